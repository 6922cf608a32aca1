#pragma once
// The BMP test fixtures: one small file per header kind, bit depth and
// encoding, each painted by a rule so that a test can tell every pixel's
// colour without a stored picture. bmpgen writes the files from these
// descriptions with its own encoder; the tests read them back with the
// codec and check them against the rules.

#include <cstdint>
#include <vector>

namespace bmpgen {

// Odd width, so that rows of every depth carry padding.
inline constexpr int kWidth = 13;
inline constexpr int kHeight = 7;

enum class HeaderKind { Core, Info, V2, V3, Os2, V4, V5 };
enum class Encoding { Rgb, Rle, BitFields, AlphaBitFields };

inline std::uint32_t HeaderSize(HeaderKind kind) {
  switch (kind) {
    case HeaderKind::Core:
      return 12;
    case HeaderKind::Info:
      return 40;
    case HeaderKind::V2:
      return 52;
    case HeaderKind::V3:
      return 56;
    case HeaderKind::Os2:
      return 64;
    case HeaderKind::V4:
      return 108;
    case HeaderKind::V5:
      return 124;
  }
  return 0;
}

struct Fixture {
  const char* name;  // file name without ".bmp"
  HeaderKind header;
  int bitCount;
  Encoding encoding;
  std::uint32_t masks[4];    // red, green, blue, alpha of direct-colour pixels
  bool topDown;              // negative height, top row first
  std::uint32_t colorsUsed;  // colour table entries stored (0: as many as the depth allows)
  std::uint32_t gap;         // bytes between the colour table and the pixels
};

inline constexpr std::uint32_t k555[4] = {0x7C00, 0x03E0, 0x001F, 0};
inline constexpr std::uint32_t k565[4] = {0xF800, 0x07E0, 0x001F, 0};
inline constexpr std::uint32_t k888[4] = {0xFF0000, 0xFF00, 0xFF, 0};

inline const std::vector<Fixture>& Fixtures() {
  using enum HeaderKind;
  using enum Encoding;
  static const std::vector<Fixture> fixtures = {
      {"core-1bpp", Core, 1, Rgb, {}, false, 0, 0},
      {"core-4bpp", Core, 4, Rgb, {}, false, 0, 0},
      {"core-8bpp", Core, 8, Rgb, {}, false, 0, 0},
      {"core-24bpp", Core, 24, Rgb, {}, false, 0, 0},
      {"info-1bpp", Info, 1, Rgb, {}, false, 0, 0},
      {"info-1bpp-topdown", Info, 1, Rgb, {}, true, 0, 0},
      {"info-4bpp", Info, 4, Rgb, {}, false, 0, 0},
      {"info-4bpp-short-palette", Info, 4, Rgb, {}, false, 6, 0},
      {"info-8bpp", Info, 8, Rgb, {}, false, 256, 0},
      {"info-8bpp-offset", Info, 8, Rgb, {}, false, 0, 10},
      {"info-16bpp", Info, 16, Rgb, {0x7C00, 0x03E0, 0x001F, 0}, false, 0, 0},
      {"info-16bpp-555-bitfields", Info, 16, BitFields, {0x7C00, 0x03E0, 0x001F, 0}, false, 0, 0},
      {"info-16bpp-565-bitfields", Info, 16, BitFields, {0xF800, 0x07E0, 0x001F, 0}, false, 0, 0},
      {"info-24bpp", Info, 24, Rgb, {}, false, 0, 0},
      {"info-24bpp-topdown", Info, 24, Rgb, {}, true, 0, 0},
      {"info-24bpp-color-table", Info, 24, Rgb, {}, false, 3, 2},
      {"info-32bpp", Info, 32, Rgb, {0xFF0000, 0xFF00, 0xFF, 0}, false, 0, 0},
      {"info-32bpp-bgr-bitfields", Info, 32, BitFields, {0xFF, 0xFF00, 0xFF0000, 0}, false, 0, 0},
      {"info-32bpp-101010-bitfields", Info, 32, BitFields, {0x3FF00000, 0xFFC00, 0x3FF, 0}, false, 0, 0},
      {"info-32bpp-alphabitfields", Info, 32, AlphaBitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, 0},
      {"v2-16bpp-565-bitfields", V2, 16, BitFields, {0xF800, 0x07E0, 0x001F, 0}, false, 0, 0},
      {"v3-32bpp-alpha", V3, 32, BitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, 0},
      {"os2-8bpp", Os2, 8, Rgb, {}, false, 0, 0},
      {"v4-32bpp-alpha", V4, 32, BitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, 0},
      {"v4-16bpp-565-bitfields", V4, 16, BitFields, {0xF800, 0x07E0, 0x001F, 0}, false, 0, 0},
      {"v5-32bpp-alpha", V5, 32, BitFields, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, false, 0, 0},
      {"v5-8bpp", V5, 8, Rgb, {}, false, 0, 0},
      {"v5-24bpp-topdown", V5, 24, Rgb, {}, true, 0, 0},
      {"rle8", Info, 8, Rle, {}, false, 0, 0},
      {"rle4", Info, 4, Rle, {}, false, 0, 0},
  };
  return fixtures;
}

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Entry i of every fixture's colour table.
inline Rgba PaletteColour(int i) {
  return {static_cast<std::uint8_t>(i * 41 + 7), static_cast<std::uint8_t>(255 - i * 23),
          static_cast<std::uint8_t>(i * 97 + 50), 255};
}

// Whether the RLE stream sets pixel (x, row), rows counted from the bottom
// as the stream stores them. The holes make the encoder use a delta within
// a row, a delta across rows, an end of line early, an end of line followed
// by a delta, and an end of bitmap before the last row is full.
inline bool RleSets(int x, int row) {
  switch (row) {
    case 1:
      return x < 6 || x > 8;
    case 2:
      return x < 10;
    case 3:
      return x > 10;
    case 4:
      return x < 9;
    case 5:
      return x < 11;
    case 6:
      return x >= 2 && x < 4;
    default:
      return true;
  }
}

// Palette index of pixel (x, y), y counted from the top; the y / 2 term
// makes even 1-bit rows change when turned upside down.
inline int IndexAt(const Fixture& f, int x, int y) {
  if (f.encoding == Encoding::Rle) {
    const int row = kHeight - 1 - y;
    if (!RleSets(x, row)) return 0;
    // Runs on the left, mixed values on the right; never 0, so that pixels
    // the stream leaves alone stand out.
    const int colours = f.bitCount == 4 ? 15 : 255;
    if (x < 5) return 1 + row % 3;
    return 1 + (x * 7 + row * 5) % colours;
  }
  return (x * 5 + y * 3 + y / 2) % (1 << f.bitCount);
}

// Colour of pixel (x, y) of a direct-colour fixture before it is narrowed
// to the masks. Alpha takes both extremes.
inline Rgba TrueColourAt(int x, int y) {
  return {static_cast<std::uint8_t>(x * 19 + 3), static_cast<std::uint8_t>(y * 37 + 11),
          static_cast<std::uint8_t>((x * y * 7 + 100) % 256),
          static_cast<std::uint8_t>(x == 0            ? 0
                                    : x == kWidth - 1 ? 255
                                                      : x * 20 + y * 3)};
}

// The colour a decoder must give pixel (x, y). Entries past a short colour
// table are black; alpha is 255 where the file has no alpha channel.
inline Rgba ExpectedAt(const Fixture& f, int x, int y) {
  if (f.bitCount <= 8) {
    const int i = IndexAt(f, x, y);
    if (f.colorsUsed != 0 && static_cast<std::uint32_t>(i) >= f.colorsUsed) return {0, 0, 0, 255};
    return PaletteColour(i);
  }
  Rgba c = TrueColourAt(x, y);
  if (f.masks[3] == 0 || f.encoding == Encoding::Rgb) c.a = 255;
  return c;
}

}  // namespace bmpgen
