#pragma once
// PNG reading and writing over libpng: bytes in, 32-bit pixels out, and
// back. libpng's errors jump back to the adapter, which raises
// EInvalidGraphic once libpng has let go; no C++ exception crosses its
// frames.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <swivlet/platform/codecs/Image.h>

namespace swivlet {

namespace codecs {

// The reader lets libpng read only the chunks that make the pixels (IHDR,
// PLTE, tRNS, IDAT, IEND); every other chunk, text, profiles and unknown
// ones included, is skipped unread but for its CRC, so none is buffered or
// decompressed. These limits stay as a second line: at most this many
// ancillary chunks would be stored...
inline constexpr std::uint32_t kPngMaxCachedChunks = 128;
// ...and no single block of libpng's may be larger than this (its own
// allocator refuses it, and the file with it).
inline constexpr std::size_t kPngMaxChunkBytes = 8 * 1024 * 1024;

enum class PngColorType { Gray, Rgb, Palette, GrayAlpha, RgbAlpha };

struct PngHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitDepth = 0;  // 1, 2, 4, 8 or 16 bits per sample
  PngColorType colorType = PngColorType::Rgb;
  bool interlaced = false;
  // The data carries transparency: an alpha channel or a tRNS chunk, even
  // when no pixel turns out to be see-through.
  bool carriesTransparency = false;
};

// Reads the chunks before the image data, decoding no pixels. Raises
// EInvalidGraphic for data that is not a PNG file, a damaged chunk (a bad
// CRC on any chunk included) or a size outside the caps of Image.h, e.g.
// "PNG: image is 100000 x 100000, larger than the 268435456-pixel limit".
PngHeader ReadPngHeader(std::span<const std::uint8_t> bytes);

struct PngImage {
  PngHeader header;
  // Straight (not premultiplied) alpha; hasAlpha is true when some pixel is
  // not fully opaque. Every colour type and depth becomes 8 bits per
  // channel: low depths are scaled up exactly, 16 bits are rounded to the
  // nearest 8-bit value, greys are copied to red, green and blue, palettes
  // and tRNS colours are expanded. No gamma or colour profile is applied.
  Image32 image;
};

// Decodes the whole file, interlaced or not. Raises EInvalidGraphic as
// ReadPngHeader does, for damaged or truncated image data, and, before any
// pixel memory is taken, for a picture whose 32-bit pixels are over the
// picture memory budget or whose image data is too short to hold it (deflate
// packs at most 1032 bytes into one). Raises EOutOfMemory when memory runs
// out, in libpng or here.
PngImage DecodePng(std::span<const std::uint8_t> bytes);

// Writes a non-interlaced 8-bit PNG: RGBA when image.hasAlpha, RGB
// otherwise (the fourth byte is then ignored). Raises
// EInvalidGraphicOperation for an image whose size and pixels disagree or
// lie outside the caps.
std::vector<std::uint8_t> EncodePng(const Image32& image);

}  // namespace codecs

}  // namespace swivlet
