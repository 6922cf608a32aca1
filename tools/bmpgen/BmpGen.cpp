// Writes the BMP test fixtures described in BmpFixtures.h, with an encoder
// of its own (it shares no code with the codec it feeds).
//
//   bmpgen DIR          writes every fixture into DIR
//   bmpgen --check DIR  fails, naming them, if DIR's files differ

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/bmpgen/BmpFixtures.h"

namespace {

using namespace bmpgen;
using Bytes = std::vector<std::uint8_t>;

void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
void Put16(Bytes& b, unsigned v) {
  Put8(b, v & 0xFF);
  Put8(b, (v >> 8) & 0xFF);
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites four bytes that are already in the buffer, low byte first, so b must reach at least
// to at + 3. Build uses it for the two header fields whose values are known only after later parts
// are appended.
void Patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An 8-bit channel narrowed (or widened, repeating its top bits) to the
// width of mask, and moved into place.
std::uint32_t Place(std::uint8_t value, std::uint32_t mask) {
  // A zero mask means the channel is absent. Returning here also keeps the search for the lowest
  // set bit from running past bit 31.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  int bits = 0;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1) != 0) ++bits;
  std::uint32_t v = value;
  // Narrowing drops low bits: 200 under the 5-bit mask 0x7C00 becomes 200 >> 3 = 25, then moves up
  // by 10.
  if (bits <= 8) {
    v >>= 8 - bits;
  } else {
    // Widening repeats the byte until it covers the mask, then drops the excess. For 10 bits, 200
    // (0xC8) becomes 0xC8C8, and >> 6 leaves 803; 0 stays 0 and 255 becomes 1023, so both extremes
    // are kept.
    std::uint32_t wide = 0;
    for (int have = 0; have < bits; have += 8) wide = (wide << 8) | value;
    v = wide >> (((bits + 7) / 8) * 8 - bits);
  }
  return v << shift;
}

std::uint32_t PackDirect(const Fixture& f, int x, int y) {
  const Rgba c = TrueColourAt(x, y);
  return Place(c.r, f.masks[0]) | Place(c.g, f.masks[1]) | Place(c.b, f.masks[2]) | Place(c.a, f.masks[3]);
}

// One stored row of an uncompressed image, padded to 4 bytes.
Bytes Row(const Fixture& f, int y) {
  Bytes row;
  if (f.bitCount <= 8) {
    // The leftmost pixel ends up in the highest bits. Depths of 1, 4 and 8 all divide 8, so used
    // reaches exactly 8 and no pixel straddles two bytes.
    unsigned acc = 0;
    int used = 0;
    for (int x = 0; x < kWidth; ++x) {
      acc = (acc << f.bitCount) | static_cast<unsigned>(IndexAt(f, x, y));
      used += f.bitCount;
      if (used == 8) {
        Put8(row, acc);
        acc = 0;
        used = 0;
      }
    }
    // Left-aligns a partly filled last byte. At 1 bit, 13 pixels fill one byte and leave 5, which
    // are shifted up by 3; two zero bytes then pad the row to 4.
    if (used > 0) Put8(row, acc << (8 - used));
  } else if (f.bitCount == 24) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgba c = TrueColourAt(x, y);
      Put8(row, c.b);
      Put8(row, c.g);
      Put8(row, c.r);
    }
  } else {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t v = PackDirect(f, x, y);
      if (f.bitCount == 16)
        Put16(row, v);
      else
        Put32(row, v);
    }
  }
  while (row.size() % 4 != 0) Put8(row, 0);
  return row;
}

// Encodes the set pixels of one row segment [x, end) in encoded runs and
// absolute runs. A run repeats one value (RLE8) or alternates two (RLE4);
// stretches without a run of 3 go out in absolute mode when they are 3 or
// more pixels long.
void EncodeSegment(Bytes& out, const std::vector<int>& px, int x, int end, bool rle4) {
  // In RLE4 each pixel is compared with the first or second of the run by parity, so 1 2 1 2 3
  // gives a run of 4 and any two neighbours count as a run of 2. The cap of 255 is what the count
  // byte can hold, and end keeps a run out of the hole after the segment.
  const auto runLength = [&](int at) {
    int n = 1;
    while (at + n < end && n < 255 &&
           px[static_cast<std::size_t>(at + n)] == px[static_cast<std::size_t>(at + (rle4 ? n % 2 : 0))])
      ++n;
    return n;
  };
  // Advances x, which the lambda captures by reference, so the outer loop moves on by the pixels
  // emitted. A single RLE4 pixel has no partner and leaves the low nibble 0.
  const auto emitRun = [&](int n) {
    const auto a = static_cast<unsigned>(px[static_cast<std::size_t>(x)]);
    const auto b = n > 1 ? static_cast<unsigned>(px[static_cast<std::size_t>(x + 1)]) : 0u;
    Put8(out, static_cast<unsigned>(n));
    Put8(out, rle4 ? (a << 4) | b : a);
    x += n;
  };
  while (x < end) {
    const int run = runLength(x);
    if (run >= 3 || end - x < 3) {
      emitRun(run);
      continue;
    }
    // Collects literals up to the next position where a run of 3 starts, leaving that run to the
    // next turn of the loop.
    int j = x;
    while (j < end && j - x < 255 && runLength(j) < 3) ++j;
    const int n = j - x;
    // After a zero byte the values 0, 1 and 2 mean end of line, end of bitmap and delta, so
    // absolute mode cannot express fewer than 3 pixels. In RLE8, 5 6 7 7 7 therefore starts with a
    // run of one 5.
    if (n < 3) {
      emitRun(run);
      continue;
    }
    Put8(out, 0);
    Put8(out, static_cast<unsigned>(n));
    Bytes literal;
    for (int i = 0; i < n; ++i) {
      const auto v = static_cast<unsigned>(px[static_cast<std::size_t>(x + i)]);
      if (!rle4)
        Put8(literal, v);
      else if (i % 2 == 0)
        Put8(literal, v << 4);
      else
        literal.back() = static_cast<std::uint8_t>(literal.back() | v);
    }
    // Absolute data must end on a 16-bit boundary. Five RLE4 pixels take 3 bytes plus this filler,
    // while the count stays 5.
    if (literal.size() % 2 != 0) Put8(literal, 0);
    out.insert(out.end(), literal.begin(), literal.end());
    x = j;
  }
}

// The RLE stream of a fixture, bottom row first. Pixels the rule leaves
// unset are skipped with deltas, an early end of line or the end of bitmap.
Bytes Rle(const Fixture& f) {
  const bool rle4 = f.bitCount == 4;
  Bytes out;
  // The position a decoder would have reached after the bytes written so far; every escape and run
  // below must move it in the same way.
  int x = 0, row = 0;
  // Finds the next set pixel at or after the given position in stream order, and returns false
  // once none is left.
  const auto next = [&](int fromX, int fromRow, int& nx, int& nrow) {
    for (int r = fromRow; r < kHeight; ++r)
      for (int c = (r == fromRow ? fromX : 0); c < kWidth; ++c)
        if (RleSets(c, r)) {
          nx = c;
          nrow = r;
          return true;
        }
    return false;
  };
  for (;;) {
    int nx = 0, nrow = 0;
    if (!next(x, row, nx, nrow)) break;
    // A delta moves only right and up, so a target further left needs an end of line first. Row 5
    // stops at x 11 and row 6 starts at 2: end of line, then delta 2, 0. From x 10 in row 2 to x
    // 11 in row 3, one delta of 1, 1 is enough.
    if (nrow > row && (nx < x || x == kWidth)) {
      Put8(out, 0);
      Put8(out, 0);
      x = 0;
      ++row;
    }
    if (nx != x || nrow != row) {
      Put8(out, 0);
      Put8(out, 2);
      Put8(out, static_cast<unsigned>(nx - x));
      Put8(out, static_cast<unsigned>(nrow - row));
      x = nx;
      row = nrow;
    }
    int end = x;
    while (end < kWidth && RleSets(end, row)) ++end;
    std::vector<int> px(kWidth);
    // The stream counts rows from the bottom and IndexAt from the top, hence the flip.
    for (int c = 0; c < kWidth; ++c) px[static_cast<std::size_t>(c)] = IndexAt(f, c, kHeight - 1 - row);
    EncodeSegment(out, px, x, end, rle4);
    x = end;
  }
  Put8(out, 0);
  Put8(out, 1);
  return out;
}

// Encodes the pixels first, because the info header stores their size ahead of them, then appends
// header, masks, colour table, gap and pixels in file order.
Bytes Build(const Fixture& f) {
  const bool core = f.header == HeaderKind::Core;
  Bytes pixels;
  if (f.encoding == Encoding::Rle) {
    pixels = Rle(f);
  } else {
    for (int i = 0; i < kHeight; ++i) {
      const Bytes row = Row(f, f.topDown ? i : kHeight - 1 - i);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }

  Bytes b;
  Put8(b, 'B');
  Put8(b, 'M');
  Put32(b, 0);  // file size, patched below
  Put32(b, 0);
  Put32(b, 0);  // pixel offset, patched below

  const std::uint32_t headerSize = HeaderSize(f.header);
  Put32(b, headerSize);
  const std::int32_t height = f.topDown ? -kHeight : kHeight;
  // The core header has 16-bit dimensions and ends after the bit count, with no room for
  // compression or a colour count.
  if (core) {
    Put16(b, kWidth);
    Put16(b, kHeight);
    Put16(b, 1);
    Put16(b, static_cast<unsigned>(f.bitCount));
  } else {
    std::uint32_t compression = 0;
    if (f.encoding == Encoding::Rle) compression = f.bitCount == 8 ? 1 : 2;
    if (f.encoding == Encoding::BitFields) compression = 3;
    if (f.encoding == Encoding::AlphaBitFields) compression = 6;
    Put32(b, kWidth);
    Put32(b, static_cast<std::uint32_t>(height));
    Put16(b, 1);
    Put16(b, static_cast<unsigned>(f.bitCount));
    Put32(b, compression);
    Put32(b, static_cast<std::uint32_t>(pixels.size()));
    Put32(b, 2835);  // 72 dots per inch
    Put32(b, 2835);
    Put32(b, f.colorsUsed);
    Put32(b, 0);
    const bool masksInHeader = f.header == HeaderKind::V2 || f.header == HeaderKind::V3 || f.header == HeaderKind::V4 ||
                               f.header == HeaderKind::V5;
    if (masksInHeader) {
      // V2 holds three masks (40 + 12 = 52 bytes), the later kinds four (40 + 16 = 56). They are
      // part of the header, so they are written as zeros even when the encoding does not use them.
      for (int i = 0; i < (f.header == HeaderKind::V2 ? 3 : 4); ++i)
        Put32(b, f.encoding == Encoding::BitFields ? f.masks[i] : 0);
    }
    if (f.header == HeaderKind::V4 || f.header == HeaderKind::V5) {
      Put32(b, 0x73524742);                      // sRGB
      for (int i = 0; i < 12; ++i) Put32(b, 0);  // end points, gammas
    }
    if (f.header == HeaderKind::V5) {
      Put32(b, 4);  // rendering intent: images
      Put32(b, 0);  // no profile
      Put32(b, 0);
      Put32(b, 0);
    }
    while (b.size() < 14 + headerSize) Put8(b, 0);  // the rest of the OS/2 header
    // Here the masks follow the header and are not counted in headerSize, yet they push the colour
    // table and the pixels further back.
    if (f.encoding == Encoding::BitFields && !masksInHeader)
      for (int i = 0; i < 3; ++i) Put32(b, f.masks[i]);
    if (f.encoding == Encoding::AlphaBitFields)
      for (int i = 0; i < 4; ++i) Put32(b, f.masks[i]);
  }

  // For direct colour the table is optional, and 0 means none rather than the full set.
  const std::uint32_t entries = f.bitCount <= 8 ? (f.colorsUsed != 0 ? f.colorsUsed : 1u << f.bitCount) : f.colorsUsed;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const Rgba c = PaletteColour(static_cast<int>(i));
    Put8(b, c.b);
    Put8(b, c.g);
    Put8(b, c.r);
    if (!core) Put8(b, 0);
  }
  for (std::uint32_t i = 0; i < f.gap; ++i) Put8(b, 0xEE);
  // Taken before the pixels are appended, while the buffer's length equals their offset; the file
  // size is taken after. For info-1bpp these are 54 + 8 = 62 and 62 + 7 * 4 = 90.
  Patch32(b, 10, static_cast<std::uint32_t>(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  Patch32(b, 2, static_cast<std::uint32_t>(b.size()));
  return b;
}

// A file that cannot be opened reads as empty. Build never returns an empty buffer, so the check
// reports a missing file as a difference.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: bmpgen DIR | bmpgen --check DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  int stale = 0;
  for (const Fixture& f : Fixtures()) {
    const Bytes bytes = Build(f);
    const auto path = dir / (std::string(f.name) + ".bmp");
    if (check) {
      if (ReadFile(path) != bytes) {
        std::fprintf(stderr, "bmpgen: %s is missing or out of date\n", path.string().c_str());
        ++stale;
      }
      // Checking goes on to the next fixture so that every stale file is named; writing stops at
      // the first failure.
      continue;
    }
    std::filesystem::create_directories(dir);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "bmpgen: cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  if (stale > 0) std::fprintf(stderr, "bmpgen: run `bmpgen %s` to regenerate\n", dir.string().c_str());
  return stale > 0 ? 1 : 0;
}
