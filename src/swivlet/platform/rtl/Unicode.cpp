/*
 * Turns UTF-16 and UTF-8 into code points, and code points into UTF-8, in one forward pass per
 * call. Bad input raises nothing, but the decoders treat it differently: DecodeUtf16 puts a
 * replacement character where a lone surrogate stood, while DecodeUtf8 drops the bytes and leaves
 * no trace of them.
 */
#include <swivlet/platform/rtl/Unicode.h>

namespace swivlet {

std::u32string DecodeUtf16(std::u16string_view units, std::vector<std::size_t>* firstUnit) {
  std::u32string text;
  text.reserve(units.size());
  if (firstUnit != nullptr) {
    firstUnit->clear();
    firstUnit->reserve(units.size());
  }
  for (std::size_t i = 0; i < units.size();) {
    // Recorded before i moves on, which keeps one entry per code point: units 0041, D83D, DE00,
    // 0042 give indices 0, 1, 3.
    if (firstUnit != nullptr) firstUnit->push_back(i);
    const char16_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      text.push_back(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      i += 2;
    } else {
      text.push_back(u >= 0xD800 && u < 0xE000 ? kReplacementCharacter : char32_t{u});
      ++i;
    }
  }
  return text;
}

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07u;
    } else {
      ++i;
      continue;
    }
    if (i + extra >= n) break;  // cut short at the end
    bool ok = true;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char d = p[i + k];
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if (!ok) {
      // Steps over the lead byte only, so the byte that broke the sequence is tried as a start
      // itself: C3 41 still yields A.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace swivlet
