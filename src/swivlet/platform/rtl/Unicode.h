#pragma once
// Text encodings the platform meets: UTF-16 from files and wide-character
// calls, UTF-8 from programs and font names, and code points for glyphs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace swivlet {

// The code point shown for a unit sequence that is not valid text.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Code points of UTF-16 units: a surrogate pair is one code point, a lone
// surrogate U+FFFD. With firstUnit, also the index of each code point's
// first unit.
std::u32string DecodeUtf16(std::u16string_view units, std::vector<std::size_t>* firstUnit = nullptr);
// Code points of UTF-8 text; a malformed or cut-short sequence is skipped
// byte by byte.
std::u32string DecodeUtf8(std::string_view text);
// UTF-8 of code points.
std::string EncodeUtf8(std::u32string_view text);

}  // namespace swivlet
