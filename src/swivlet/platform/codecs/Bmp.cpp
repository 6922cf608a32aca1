// BMP and DIB reading and writing.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace codecs {
namespace {

using Reader = rtl::ByteReader<EInvalidGraphic>;

// Compression codes of the header.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kJpeg = 4;
constexpr std::uint32_t kPng = 5;
constexpr std::uint32_t kAlphaBitFields = 6;

// Sizes in bytes. The info header starts with its own size, and that number alone tells ReadHeader
// which layout follows.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kSrgbColorSpace = 0x73524742;  // 'sRGB'

[[noreturn]] void Fail(const std::string& problem) { Raise<EInvalidGraphic>("BMP: " + problem); }

std::string Str(std::uint64_t v) { return std::to_string(v); }

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

bool ValidBitCount(std::uint32_t bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Masks in the order red, green, blue, alpha. The 16-bit default is five bits per channel with the
// top bit unused; the 32-bit one leaves the top byte unused. Alpha is absent in both, and other
// bit counts get four zeros.
void DefaultMasks(std::uint16_t bitCount, std::uint32_t masks[4]) {
  masks[0] = masks[1] = masks[2] = masks[3] = 0;
  if (bitCount == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (bitCount == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
}

// What is wrong with a set of channel masks for bitCount-bit pixels, or
// nothing. Each mask must be one run of bits inside the pixel, and no two
// may share a bit; a zero mask is a channel that is absent.
std::optional<std::string> MaskProblem(const std::uint32_t masks[4], unsigned bitCount) {
  static const char* const names[4] = {"red", "green", "blue", "alpha"};
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t m = masks[i];
    if (m == 0) continue;
    if (bitCount == 16 && m > 0xFFFF)
      return std::string(names[i]) + " mask " + Hex(m) + " has bits outside a 16-bit pixel";
    // Shifted down, one run of bits is a power of two minus 1, so adding 1 clears it: 0x07E0
    // becomes 0x3F, and 0x3F & 0x40 is 0. Mask 5 fails, as 5 & 6 is 4. A full 32-bit mask wraps to
    // 0 and passes. Zero was skipped above because its shift count would be 32, which is
    // undefined.
    const std::uint32_t run = m >> std::countr_zero(m);
    if ((run & (run + 1)) != 0) return std::string(names[i]) + " mask " + Hex(m) + " is not one run of bits";
    for (int j = 0; j < i; ++j)
      if ((masks[j] & m) != 0)
        return std::string(names[j]) + " mask " + Hex(masks[j]) + " and " + names[i] + " mask " + Hex(m) + " overlap";
  }
  return std::nullopt;
}

// The bytes come back zeroed, which DecodeRle needs for pixels its stream never sets. Running out
// of memory here is reported with the size asked for.
std::vector<std::uint8_t> AllocateBytes(std::uint64_t count) {
  try {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    Raise<EOutOfMemory>("BMP: out of memory for " + Str(count) + " bytes of pixels");
  }
}

// Width and height are 64 bits wide so that the 16-bit unsigned and 32-bit signed fields both fit,
// and a negative height can be negated without overflow.
struct Header {
  std::uint32_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative for top-down rows
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // as the header itself carries them
};

// Leaves r just past the header, where masks or the colour table follow. Values are only collected
// here; apart from the header size, CheckHeader judges them.
Header ReadHeader(Reader& r) {
  const std::size_t start = r.Position();
  Header h;
  h.size = r.U32();
  // The short header has unsigned 16-bit dimensions and no compression or colour count, so those
  // keep their defaults: kRgb and 0.
  if (h.size == kCoreHeaderSize) {
    h.width = r.U16();
    h.height = r.U16();
    h.planes = r.U16();
    h.bitCount = r.U16();
    return h;
  }
  if (h.size != 40 && h.size != 52 && h.size != 56 && h.size != kOs2HeaderSize && h.size != kV4HeaderSize &&
      h.size != 124)
    Fail("header size " + Str(h.size) + " is not one of 12, 40, 52, 56, 64, 108 and 124");
  h.width = r.I32();
  h.height = r.I32();
  h.planes = r.U16();
  h.bitCount = r.U16();
  h.compression = r.U32();
  r.Skip(12);  // image size (recomputed), resolution
  h.colorsUsed = r.U32();
  r.Skip(4);  // important colours
  // The 64-byte OS/2 header carries other fields where the others carry masks.
  if (h.size >= 52 && h.size != kOs2HeaderSize) {
    for (int i = 0; i < 3; ++i) h.masks[i] = r.U32();
    if (h.size >= 56) h.masks[3] = r.U32();
  }
  // Skips whatever the header holds beyond the fields read: 52 bytes of a 108-byte header, where
  // 56 were read, 24 of the 64-byte one and none of a 40-byte one.
  r.Skip(h.size - (r.Position() - start));
  return h;
}

// Has to run before any size is computed: ReadDibAt relies on a positive width, a nonzero height
// and a bit count that suits the compression.
void CheckHeader(const Header& h) {
  const bool core = h.size == kCoreHeaderSize;
  if (h.width <= 0) Fail("width " + std::to_string(h.width) + " is not positive");
  // INT32_MIN is refused because its positive counterpart does not fit in 32 signed bits.
  if (h.height == 0 || h.height == INT32_MIN) Fail("height " + std::to_string(h.height) + " is not valid");
  if (h.planes != 1) Fail("header gives " + Str(h.planes) + " colour planes, but a bitmap has 1");
  if (!ValidBitCount(h.bitCount) || (core && (h.bitCount == 16 || h.bitCount == 32)))
    Fail(Str(h.bitCount) + " bits per pixel is not valid" + (core ? " with a 12-byte header" : ""));
  const std::uint32_t c = h.compression;
  // In the 64-byte header codes 3 and 4 mean other schemes than kBitFields and kJpeg, so they must
  // be caught before the switch takes them for those.
  if (h.size == kOs2HeaderSize && (c == 3 || c == 4))
    Fail(std::string("OS/2 compression ") + (c == 3 ? "3 (Huffman 1D)" : "4 (RLE24)") + " is not supported");
  switch (c) {
    case kRgb:
      break;
    case kRle8:
    case kRle4:
      if (h.bitCount != (c == kRle8 ? 8 : 4))
        Fail(std::string(c == kRle8 ? "RLE8" : "RLE4") + " compression needs " + (c == kRle8 ? "8" : "4") +
             " bits per pixel, the header gives " + Str(h.bitCount));
      if (h.height < 0) Fail("a top-down image (negative height) cannot be RLE-compressed");
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (h.bitCount != 16 && h.bitCount != 32)
        Fail("bit fields need 16 or 32 bits per pixel, the header gives " + Str(h.bitCount));
      break;
    case kJpeg:
    case kPng:
      Fail(std::string("compression ") + (c == kJpeg ? "4 (embedded JPEG)" : "5 (embedded PNG)") + " is not supported");
    default:
      Fail("compression " + Str(c) + " is unknown");
  }
}

// Decodes an RLE stream from r into zeroed bottom-up rows at bits. Pixels the
// stream never sets stay index 0. Without bits (nullptr) the stream is only
// checked: a few bytes can describe a picture of hundreds of megabytes, so
// a stream that is bad is refused before any pixel memory is taken.
void DecodeRle(Reader& r, bool rle4, const DibImage& dib, std::uint8_t* bits) {
  const auto width = static_cast<std::uint32_t>(dib.width);
  const auto rows = static_cast<std::uint32_t>(dib.height);
  const std::size_t stride = dib.Stride();
  const bool store = bits != nullptr;
  std::uint32_t x = 0, y = 0;
  // Stores one pixel and steps right. With RLE4 an even column is the high half of its byte and an
  // odd one the low half, and the other half is kept. x advances even when nothing is stored, so
  // the checking pass follows the same path as the storing one. Bounds are not tested here:
  // checkRun must come first.
  const auto put = [&](std::uint8_t v) {
    if (store) {
      std::uint8_t* row = bits + std::size_t{y} * stride;
      if (rle4)
        row[x >> 1] = (x & 1) ? static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | v)
                              : static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | (v << 4));
      else
        row[x] = v;
    }
    ++x;
  };
  // x never exceeds width, since runs are checked here and deltas below, so width - x cannot wrap.
  // At column 7 of 10 a run of 3 fits and one of 4 fails. An empty row position past the end is
  // still legal until something is drawn there.
  const auto checkRun = [&](std::size_t at, std::uint32_t count) {
    if (y >= rows) Fail("RLE pixels at offset " + Str(at) + " lie past the last row");
    if (count > width - x)
      Fail("RLE run of " + Str(count) + " pixels at offset " + Str(at) + " runs past the end of row " + Str(y) +
           " (column " + Str(x) + " of " + Str(width) + ")");
  };
  for (;;) {
    if (r.Remaining() == 0) {
      // A stream that has filled its last row may end without the marker.
      if (y >= rows) return;
      Fail("RLE data ends at offset " + Str(r.Position()) + " in row " + Str(y) + " of " + Str(rows) +
           ", before the end-of-bitmap marker");
    }
    // Commands come in byte pairs. A nonzero first byte is a run length; after a zero the second
    // byte is an escape code or a count of literal pixels.
    const std::size_t at = r.Position();
    const std::uint8_t count = r.U8();
    const std::uint8_t value = r.U8();
    if (count > 0) {
      checkRun(at, count);
      // An RLE4 run alternates between the two halves of its byte, high half first: count 5 with
      // value 0x12 gives 1, 2, 1, 2, 1.
      for (std::uint32_t i = 0; i < count; ++i)
        put(rle4 ? static_cast<std::uint8_t>((i & 1) ? value & 15 : value >> 4) : value);
      continue;
    }
    switch (value) {
      // A row may end early, and its remaining pixels keep index 0. After the last row y equals
      // rows, which the checks treat as past the end.
      case 0:  // end of line
        if (y >= rows) Fail("RLE end of line at offset " + Str(at) + " lies past the last row");
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta: right and up
        // The first byte moves right and the second up, in that order. Column width is allowed, as
        // it is where a full row ends, but the row must exist. Offsets are unsigned, so a delta
        // never moves back.
        const std::uint32_t nx = x + r.U8(), ny = y + r.U8();
        if (nx > width || ny >= rows)
          Fail("RLE delta at offset " + Str(at) + " moves to column " + Str(nx) + ", row " + Str(ny) +
               ", outside the " + Str(width) + " x " + Str(rows) + " image");
        x = nx;
        y = ny;
        break;
      }
      default: {  // absolute: value literal pixels, padded to a 16-bit boundary
        checkRun(at, value);
        // RLE4 packs two pixels per byte: 5 pixels take 3 bytes plus 1 of padding, so 4 are read.
        // In RLE8, 3 pixels also take 3 and 1. Skipping the padding byte keeps the next command
        // aligned.
        const std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
        const auto literal = r.Bytes(bytes + (bytes & 1));
        for (std::uint32_t i = 0; i < value; ++i)
          put(rle4 ? static_cast<std::uint8_t>((i & 1) ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i]);
      }
    }
  }
}

// Memory for the pixels: the caller's when it gives a target, else the DibImage's
// own.
std::uint8_t* PixelsFor(DibImage& dib, std::uint64_t bytes, const DibRowTarget* target) {
  // The target is called with dib already carrying its size, bit count, masks and palette, so it
  // can set up its memory from them. dib.bits stays empty then.
  if (target != nullptr) return (*target)(dib);
  dib.bits = AllocateBytes(bytes);
  return dib.bits.data();
}

// Reads the DIB whose header starts at r's position. bitsOffset is where the
// file header puts the pixels; without one they follow the colour table (or
// lie at options.bitsAtLeast, if that is further on). With a target the
// pixels go into its memory, and the DibImage comes back without bits.
DibReadResult ReadDibAt(Reader& r, std::optional<std::uint32_t> bitsOffset, const DibReadOptions& options,
                        const DibRowTarget* target = nullptr) {
  const char* const whole = bitsOffset ? "file" : "data";
  const Header h = ReadHeader(r);
  CheckHeader(h);
  const bool core = h.size == kCoreHeaderSize;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;

  // From here on rows is a positive count, and only h.height still tells the row order. With
  // halfHeight the header counts image and mask together, so a height of 64 means 32 rows of
  // image.
  std::uint64_t rows = static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
  if (options.halfHeight) {
    if (rle) Fail("an RLE-compressed image cannot carry a mask");
    if (rows % 2 != 0) Fail("height " + Str(rows) + " is odd, so it cannot hold an image and its mask");
    rows /= 2;
  }
  CheckImageSize<EInvalidGraphic>("BMP", static_cast<std::uint64_t>(h.width), rows);
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 *
  // 4 gives 16 bytes. The memory check uses this stride and comes before any pixels are allocated.
  const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bitCount + 31) / 32 * 4;
  CheckPictureMemory<EInvalidGraphic>("BMP", static_cast<std::uint64_t>(h.width), rows, stride * rows);

  DibReadResult result;
  DibImage& dib = result.dib;
  dib.width = static_cast<std::int32_t>(h.width);
  dib.height = static_cast<std::int32_t>(rows);
  dib.bitCount = h.bitCount;

  // Masks: in the header from 52 bytes on, else right after it.
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    const bool alpha = h.compression == kAlphaBitFields;
    // Masks outside the header lie between it and the colour table, so reading them also moves r
    // to where the table starts: 12 bytes on for three masks, 16 for four.
    const bool inHeader = h.size != kOs2HeaderSize && (alpha ? h.size >= 56 : h.size >= 52);
    if (inHeader) {
      std::copy(h.masks, h.masks + 4, dib.masks);
    } else {
      for (int i = 0; i < (alpha ? 4 : 3); ++i) dib.masks[i] = r.U32();
    }
    if (auto problem = MaskProblem(dib.masks, h.bitCount)) Fail(*problem);
    // Records that the masks were given explicitly, even if they equal the defaults, so that
    // WriteBmp writes bit fields again.
    dib.bitFields = true;
  } else {
    DefaultMasks(h.bitCount, dib.masks);
  }

  // The colour table; above 8 bits per pixel one may be present to help
  // palette devices, and is skipped.
  const std::size_t entrySize = core ? 3 : 4;
  // A full table has 2, 16 or 256 entries. A colour count of 0 stands for a full table up to 8
  // bits per pixel and for no table above that. The short header has no count and starts from the
  // full size.
  const std::uint64_t fullTable = h.bitCount <= 8 ? std::uint64_t{1} << h.bitCount : 0;
  std::uint64_t entries = core ? fullTable : (h.colorsUsed == 0 ? fullTable : h.colorsUsed);
  if (h.bitCount <= 8 && entries > fullTable)
    Fail("colour table of " + Str(entries) + " entries is larger than the " + Str(fullTable) + " that " +
         Str(h.bitCount) + " bits per pixel can use");
  // OS/2 1.x files may store fewer entries than the bit count allows; the
  // pixel offset tells how many.
  if (core && bitsOffset && *bitsOffset >= r.Position() && *bitsOffset - r.Position() < entries * entrySize)
    entries = (*bitsOffset - r.Position()) / entrySize;
  // The product is 64 bits wide, so even the largest colour count cannot overflow it, and the test
  // comes before the cast to size_t.
  if (entries * entrySize > r.Remaining())
    Fail("colour table of " + Str(entries) + " entries at offset " + Str(r.Position()) + " runs past the end of the " +
         Str(r.Size()) + "-byte " + whole);
  const auto table = r.Bytes(static_cast<std::size_t>(entries * entrySize));
  if (h.bitCount <= 8) {
    // The palette gets its full size even if fewer entries are stored, so each possible pixel
    // index has an entry and WriteBmp accepts the image. The fourth byte of a stored entry is
    // dropped in favour of 0.
    dib.palette.assign(static_cast<std::size_t>(fullTable), PaletteEntry{});
    for (std::size_t i = 0; i < entries; ++i)
      dib.palette[i] = PaletteEntry{table[i * entrySize], table[i * entrySize + 1], table[i * entrySize + 2], 0};
  }

  // The earliest place where pixels can start. A given offset may leave a gap after the table but
  // may not point back into it. bitsAtLeast can only move the start further on, and RLE data
  // ignores it.
  std::size_t start = r.Position();
  if (bitsOffset) {
    if (*bitsOffset > r.Size())
      Fail("pixel data at offset " + Str(*bitsOffset) + " lies past the end of the " + Str(r.Size()) + "-byte file");
    if (*bitsOffset < start)
      Fail("pixel data at offset " + Str(*bitsOffset) + " overlaps the headers and colour table, which end at offset " +
           Str(start));
    start = *bitsOffset;
  } else if (!rle && options.bitsAtLeast > start) {
    if (options.bitsAtLeast > r.Size())
      Fail("pixel data at offset " + Str(options.bitsAtLeast) + " lies past the end of the " + Str(r.Size()) +
           "-byte data");
    start = options.bitsAtLeast;
  }

  r.Seek(start);
  // The first pass only checks, then the reader goes back and the second pass stores. A caller's
  // memory is cleared in between because it may hold old contents, while AllocateBytes returns
  // zeros already.
  if (rle) {
    DecodeRle(r, h.compression == kRle4, dib, nullptr);
    r.Seek(start);
    std::uint8_t* bits = PixelsFor(dib, stride * rows, target);
    if (target != nullptr) std::memset(bits, 0, static_cast<std::size_t>(stride * rows));
    DecodeRle(r, h.compression == kRle4, dib, bits);
    // An RLE stream has no length known beforehand, so its end is where the second pass stopped.
    result.bitsEnd = r.Position();
    return result;
  }
  // Tested before PixelsFor, so that a short input is refused without taking memory or calling the
  // target.
  if (stride * rows > r.Remaining())
    Fail("pixel data of " + Str(stride * rows) + " bytes at offset " + Str(start) + " runs past the end of the " +
         Str(r.Size()) + "-byte " + whole);
  std::uint8_t* bits = PixelsFor(dib, stride * rows, target);
  const auto pixels = r.Bytes(static_cast<std::size_t>(stride * rows));
  // Rows are kept bottom-up in memory, so a positive height allows one copy of the whole block,
  // padding included.
  if (h.height > 0) {
    std::memcpy(bits, pixels.data(), pixels.size());
  } else {
    // Top-down rows: the first stored row is the top one.
    const auto s = static_cast<std::size_t>(stride);
    // Mirrors the rows: with 3 rows, stored row 0 goes to row 2, 1 to 1 and 2 to 0.
    for (std::size_t y = 0; y < rows; ++y)
      std::memcpy(bits + (static_cast<std::size_t>(rows) - 1 - y) * s, pixels.data() + y * s, s);
  }
  result.bitsEnd = r.Position();
  return result;
}

// Collects the output in little-endian order whatever the host's byte order: U16 of 0x1234 appends
// 0x34, then 0x12. The reserved size is only a hint, as the vector still grows. Take moves the
// bytes out, so it comes last.
class Writer {
 public:
  explicit Writer(std::size_t size) { FBytes.reserve(size); }
  void U8(std::uint8_t v) { FBytes.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void Zeros(std::size_t count) { FBytes.insert(FBytes.end(), count, 0); }
  void Bytes(std::span<const std::uint8_t> bytes) { FBytes.insert(FBytes.end(), bytes.begin(), bytes.end()); }
  std::vector<std::uint8_t> Take() { return std::move(FBytes); }

 private:
  std::vector<std::uint8_t> FBytes;
};

DibImage ReadBmp(std::span<const std::uint8_t> file, const DibRowTarget* target) {
  Reader r(file, "BMP");
  // The length test has to come first, since the two signature bytes are read straight from the
  // span.
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') Fail("file does not start with the signature \"BM\"");
  r.Skip(2);
  r.Skip(8);  // file size (often wrong in real files), two reserved words
  const std::uint32_t bitsOffset = r.U32();
  // The reader now stands at offset 14, on the info header, while bitsOffset counts from the start
  // of the file. Both fit ReadDibAt because r covers the whole file.
  return ReadDibAt(r, bitsOffset, {}, target).dib;
}

}  // namespace

DibImage ReadBmpFile(std::span<const std::uint8_t> file) {
  return TranslateOutOfMemory([&] { return ReadBmp(file, nullptr); });
}

DibImage ReadBmpFileInto(std::span<const std::uint8_t> file, const DibRowTarget& target) {
  return TranslateOutOfMemory([&] { return ReadBmp(file, &target); });
}

// Here the data starts at the info header, with no file header and so no pixel offset. The result
// also carries bitsEnd, which tells a caller where data after the pixels, such as a mask, begins.
DibReadResult ReadDib(std::span<const std::uint8_t> data, const DibReadOptions& options) {
  return TranslateOutOfMemory([&] {
    Reader r(data, "BMP");
    return ReadDibAt(r, std::nullopt, options);
  });
}

DibReadResult ReadDibInto(std::span<const std::uint8_t> data, const DibReadOptions& options,
                          const DibRowTarget& target) {
  return TranslateOutOfMemory([&] {
    Reader r(data, "BMP");
    return ReadDibAt(r, std::nullopt, options, &target);
  });
}

namespace {

// Writes uncompressed bottom-up rows, so an image read from RLE comes out unpacked. All checks are
// made before the first byte is written, and dib itself is not changed.
std::vector<std::uint8_t> WriteBmp(const DibImage& dib) {
  const auto fail = [](const std::string& problem) { Fail("cannot write the image: " + problem); };
  if (dib.width <= 0 || dib.height <= 0)
    fail("its size " + std::to_string(dib.width) + " x " + std::to_string(dib.height) + " is not positive");
  CheckImageSize<EInvalidGraphic>("BMP", static_cast<std::uint64_t>(dib.width), static_cast<std::uint64_t>(dib.height));
  if (!ValidBitCount(dib.bitCount)) fail(Str(dib.bitCount) + " bits per pixel is not valid");
  // Up to 8 bits per pixel the palette must be exactly full, for instance 256 entries for 8 bits.
  // Above that a palette is ignored and no table is written.
  const std::size_t tableSize = dib.bitCount <= 8 ? std::size_t{1} << dib.bitCount : 0;
  if (dib.palette.size() != tableSize && dib.bitCount <= 8)
    fail(Str(dib.bitCount) + " bits per pixel need " + Str(tableSize) + " palette entries, it has " +
         Str(dib.palette.size()));
  const std::uint64_t imageSize = std::uint64_t{dib.Stride()} * static_cast<std::uint64_t>(dib.height);
  if (dib.bits.size() != imageSize)
    fail("it has " + Str(dib.bits.size()) + " bytes of pixels, its size needs " + Str(imageSize));

  std::uint32_t masks[4];
  std::copy(dib.masks, dib.masks + 4, masks);
  std::uint32_t defaults[4];
  DefaultMasks(dib.bitCount, defaults);
  bool bitFields = false;
  if (dib.bitCount == 16 || dib.bitCount == 32) {
    // A DibImage made without masks means the defaults; one read with bit fields
    // keeps what the file gave, even none.
    if (!dib.bitFields && std::all_of(masks, masks + 4, [](std::uint32_t m) { return m == 0; }))
      std::copy(defaults, defaults + 4, masks);
    if (auto problem = MaskProblem(masks, dib.bitCount)) fail(*problem);
    // Bit fields are written if the image was read with them or its masks differ from the
    // defaults. A 16-bit image with masks 0xF800, 0x07E0 and 0x001F needs them; one with the
    // default masks and no flag is written as kRgb.
    bitFields = dib.bitFields || !std::equal(masks, masks + 4, defaults);
  }
  // An alpha mask needs the 108-byte header, which has room for four masks. Otherwise three masks
  // of 4 bytes follow the 40-byte header, which is the 12 in extra.
  const bool v4 = bitFields && masks[3] != 0;
  const std::uint32_t headerSize = v4 ? kV4HeaderSize : kInfoHeaderSize;
  const std::uint32_t extra = bitFields && !v4 ? 12 : 0;
  // An 8-bit image has its pixels at 14 + 40 + 4 * 256 = 1078, a plain 24-bit one at 54, and one
  // with an alpha mask at 14 + 108 = 122. What is written below must add up to this offset.
  const auto bitsOffset = static_cast<std::uint32_t>(kFileHeaderSize + headerSize + extra + 4 * tableSize);
  const auto fileSize = static_cast<std::uint32_t>(bitsOffset + imageSize);

  Writer w(fileSize);
  w.U8('B');
  w.U8('M');
  w.U32(fileSize);
  w.U32(0);
  w.U32(bitsOffset);

  w.U32(headerSize);
  w.U32(static_cast<std::uint32_t>(dib.width));
  // The height is written as positive, which marks the rows as bottom-up; that is why dib.bits can
  // be appended unchanged at the end.
  w.U32(static_cast<std::uint32_t>(dib.height));
  w.U16(1);
  w.U16(dib.bitCount);
  w.U32(bitFields ? kBitFields : kRgb);
  w.U32(static_cast<std::uint32_t>(imageSize));
  w.U32(0);  // resolution
  w.U32(0);
  w.U32(static_cast<std::uint32_t>(tableSize));
  w.U32(0);  // important colours
  // Completes the 108 bytes: 40 so far, 16 of masks, 4 of colour space and 48 of zeros.
  if (v4) {
    for (std::uint32_t m : masks) w.U32(m);
    w.U32(kSrgbColorSpace);
    w.Zeros(36 + 12);  // end points, gammas: unused with sRGB
  } else if (bitFields) {
    for (int i = 0; i < 3; ++i) w.U32(masks[i]);
  }
  // Entries are stored blue first, and the fourth byte is written as 0 whatever the palette holds
  // there.
  for (std::size_t i = 0; i < tableSize; ++i) {
    w.U8(dib.palette[i].blue);
    w.U8(dib.palette[i].green);
    w.U8(dib.palette[i].red);
    w.U8(0);
  }
  w.Bytes(dib.bits);
  return w.Take();
}

}  // namespace

std::vector<std::uint8_t> WriteBmpFile(const DibImage& dib) {
  return TranslateOutOfMemory([&] { return WriteBmp(dib); });
}

}  // namespace codecs

}  // namespace swivlet
