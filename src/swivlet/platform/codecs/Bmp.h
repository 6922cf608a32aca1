#pragma once
// BMP files and DIBs (a header, a colour table or masks, and pixels, as
// icons store them): read into a DibImage and written from one.
//
// Read: the 12-byte core header of OS/2 1.x, the 40-byte info header and its
// 52-, 56- and 64-byte variants, and the version 4 (108) and 5 (124) headers;
// 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, RLE8, RLE4, bit
// fields and alpha bit fields; bottom-up and top-down rows; short colour
// tables. Whatever the file, the DibImage comes back uncompressed and bottom-up
// with a full colour table: entries the file leaves out are black, and
// pixels an RLE stream never sets (skipped by a delta, or left when the
// stream ends a line or the bitmap early) are index 0. 16- and 32-bit images
// without bit fields get the default masks (5-5-5 and 8-8-8, no alpha; an
// alpha mask in a version 4 or 5 header counts only with bit fields).
// Anything malformed raises EInvalidGraphic saying what is wrong; sizes are
// checked against the caps and the picture memory budget of Image.h (the
// DibImage's bytes of pixels) before anything is allocated, and an RLE stream is
// checked whole before its pixels are. Running out of memory raises
// EOutOfMemory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <swivlet/platform/codecs/Image.h>

namespace swivlet {

namespace codecs {

struct DibReadOptions {
  // The header's height counts two images stacked, the picture and then its
  // 1-bit mask, as icons and cursors store them: read only the picture, half
  // the height (which must be even; RLE is refused), and leave the mask to
  // the caller at DibReadResult::bitsEnd.
  bool halfHeight = false;
  // Uncompressed pixels lie at this offset from the start of the data when
  // the colour table ends before it (a record that pads its header); 0: they
  // follow the table.
  std::size_t bitsAtLeast = 0;
};

struct DibReadResult {
  DibImage dib;
  // Offset, from the start of the bytes read, just past the pixel data used.
  std::size_t bitsEnd = 0;
};

// A whole .bmp file: the 14-byte file header ("BM", file size, reserved,
// offset of the pixels), then a DIB whose pixels lie at that offset. The
// size field of the file header is not checked, as real files often get it
// wrong; the pixels must lie inside the file.
DibImage ReadBmpFile(std::span<const std::uint8_t> file);

// Where ReadBmpFileInto puts the rows: called once, after every check and
// before the first pixel is read, with the picture's layout (size, bit
// count, masks, full palette; no bits), it returns memory for the bottom-up
// rows, Stride() bytes each, that stays valid until the reading returns.
// It may raise; the reading then ends with its exception.
using DibRowTarget = std::function<std::uint8_t*(const DibImage& layout)>;

// Reads as ReadBmpFile does, straight into the caller's memory, so that the
// picture is never held twice. Returns the layout, without bits.
DibImage ReadBmpFileInto(std::span<const std::uint8_t> file, const DibRowTarget& target);

// A DIB without file header: its pixels follow the colour table (or masks)
// directly.
DibReadResult ReadDib(std::span<const std::uint8_t> data, const DibReadOptions& options = {});
// Reads as ReadDib does, straight into the caller's memory; the DibImage comes
// back without bits.
DibReadResult ReadDibInto(std::span<const std::uint8_t> data, const DibReadOptions& options,
                          const DibRowTarget& target);

// Writes a .bmp file: a 40-byte info header, uncompressed, bottom-up, 0 x 0
// resolution. Palette formats carry their full table of 2^bitCount entries
// (blue, green, red, a zero byte) and say so in the colours-used field; the
// pixels follow the table directly, so an 8-bit file has its pixels at
// offset 1078. 16- and 32-bit images with their default masks are written
// without bit fields, other masks as bit fields, and masks with alpha in a
// version 4 header; a DibImage without bit fields whose masks are all 0 has the
// default ones. Raises EInvalidGraphic for a DibImage that is not consistent
// (bit count, palette size, pixel bytes, masks).
std::vector<std::uint8_t> WriteBmpFile(const DibImage& dib);

}  // namespace codecs

}  // namespace swivlet
