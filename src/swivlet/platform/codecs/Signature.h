#pragma once
// Which picture format a file's first bytes say it is, for choosing a
// reader when the file's name does not tell or tells wrong. Only the
// signature is looked at; whether the rest of the file is sound is the
// reader's business.

#include <cstdint>
#include <span>
#include <string_view>

namespace swivlet {

namespace codecs {

enum class PictureKind { Unknown, Bmp, Png, Jpeg, Icon, Emf, Wmf };

// BMP: "BM". PNG: its eight-byte signature. JPEG: FF D8 FF. Icon or cursor:
// a zero reserved word, type 1 or 2 and at least one image. EMF: a first
// record of type 1 with " EMF" at offset 40. WMF: the placeable key
// D7 CD C6 9A, or a standard header (type 1 or 2, a header of 9 words,
// version 0x100 or 0x300).
PictureKind DetectPictureKind(std::span<const std::uint8_t> bytes) noexcept;

// The file extensions (lower case, without the dot) that name a kind, the
// usual one first; empty for Unknown.
std::span<const std::string_view> ExtensionsOf(PictureKind kind) noexcept;

// The kind an extension names (any case, without the dot); Unknown for
// extensions of no kind listed here.
PictureKind KindOfExtension(std::string_view extension) noexcept;

}  // namespace codecs

}  // namespace swivlet
