// Blits: nearest-neighbour mapping by pixel centres, mirroring, 64-bit
// mapping, colour-key masks and the masked stretch at 1:1, enlarging and
// shrinking, alpha blending, and the row-copy fast path against the
// general path.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/Objects.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

using gditest::ExpectPixels;
using gditest::GdiTest;
using gditest::kWhite;
using gditest::Surface;

// A distinct colour for every source pixel.
COLORREF SourceColor(int x, int y) { return static_cast<COLORREF>(0x0A0000 * (x + 1) + 0x000A00 * (y + 1) + 0x33); }

void Paint(Surface& s, const std::function<COLORREF(int, int)>& color) {
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) SetPixel(s.dc(), x, y, color(x, y));
}

// The source index of destination pixel v of a blit along one axis, or -1
// outside the destination rectangle: pixels between d and d + dn take
// source pixels between s and s + sn by their centres.
std::int64_t Map(std::int64_t v, std::int64_t d, std::int64_t dn, std::int64_t s, std::int64_t sn) {
  const std::int64_t d0 = dn < 0 ? d + dn : d, n = dn < 0 ? -dn : dn;
  const std::int64_t s0 = sn < 0 ? s + sn : s, m = sn < 0 ? -sn : sn;
  if (v < d0 || v >= d0 + n) return -1;
  std::int64_t i = v - d0;
  if ((dn < 0) != (sn < 0)) i = n - 1 - i;
  return s0 + (2 * i + 1) * m / (2 * n);
}

struct Geometry {
  int x, y, w, h, sx, sy, sw, sh;
};

std::string Describe(const Geometry& g) {
  return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.w) + "x" + std::to_string(g.h) +
         " from " + std::to_string(g.sx) + "," + std::to_string(g.sy) + " " + std::to_string(g.sw) + "x" +
         std::to_string(g.sh);
}

const std::vector<Geometry>& Geometries() {
  static const std::vector<Geometry> table = {
      {2, 1, 7, 5, 0, 0, 7, 5},      // one to one
      {0, 0, 20, 16, 0, 0, 7, 5},    // enlarging
      {1, 2, 3, 2, 0, 0, 7, 5},      // shrinking: whole rows and columns dropped
      {3, 3, 11, 9, 2, 1, 4, 3},     // part of the source
      {9, 1, -7, 5, 0, 0, 7, 5},     // mirrored left to right
      {2, 9, 7, -5, 0, 0, 7, 5},     // mirrored top to bottom
      {1, 1, 14, 10, 7, 5, -7, -5},  // negative source extents: both mirrored
      {-4, -3, 12, 12, 0, 0, 7, 5},  // partly off the destination
      {4, 4, 10, 8, -2, -1, 10, 8},  // partly off the source: those pixels stay
  };
  return table;
}

}  // namespace

class BlitTest : public GdiTest {
 protected:
  void TearDown() override {
    gdi::detail::SetFastPathsEnabled(true);
    GdiTest::TearDown();
  }
};

TEST_F(BlitTest, StretchBltMapsPixelCentres) {
  Surface source(7, 5);
  Paint(source, SourceColor);
  for (const Geometry& g : Geometries()) {
    Surface dest(20, 16);
    dest.Clear(kWhite);
    EXPECT_EQ(StretchBlt(dest.dc(), g.x, g.y, g.w, g.h, source.dc(), g.sx, g.sy, g.sw, g.sh, SRCCOPY), TRUE);
    ExpectPixels(
        dest,
        [&](int x, int y) {
          const std::int64_t sx = Map(x, g.x, g.w, g.sx, g.sw), sy = Map(y, g.y, g.h, g.sy, g.sh);
          if (sx < 0 || sy < 0 || sx >= 7 || sy >= 5) return kWhite;
          return SourceColor(static_cast<int>(sx), static_cast<int>(sy));
        },
        Describe(g));
  }
}

// Worked cases of the centre rule: 3 to 2 keeps the outer columns, 2 to 5
// repeats the first twice and the second three times.
TEST_F(BlitTest, WorkedScalings) {
  Surface source(3, 1);
  Paint(source, [](int x, int) { return static_cast<COLORREF>(x + 1); });
  Surface dest(5, 2);
  StretchBlt(dest.dc(), 0, 0, 2, 1, source.dc(), 0, 0, 3, 1, SRCCOPY);
  StretchBlt(dest.dc(), 0, 1, 5, 1, source.dc(), 0, 0, 2, 1, SRCCOPY);
  const std::vector<COLORREF> want = {1, 3, 0, 0, 0, 1, 1, 2, 2, 2};
  EXPECT_EQ(dest.All(), want);
}

// The mapping of a destination far wider than 32-bit products allow.
TEST_F(BlitTest, MappingIsComputedIn64Bits) {
  Surface source(7, 1);
  Paint(source, SourceColor);
  Surface dest(20, 1);
  dest.Clear(kWhite);
  const int x = -1'000'000'000, w = 2'000'000'000;
  EXPECT_EQ(StretchBlt(dest.dc(), x, 0, w, 1, source.dc(), 0, 0, 7, 1, SRCCOPY), TRUE);
  ExpectPixels(
      dest, [&](int v, int) { return SourceColor(static_cast<int>(Map(v, x, w, 0, 7)), 0); }, "wide");
  EXPECT_EQ(dest.At(0, 0), SourceColor(3, 0));
  // The widest extents there are, mirrored.
  const int max = std::numeric_limits<int>::max(), min = std::numeric_limits<int>::min();
  EXPECT_EQ(StretchBlt(dest.dc(), max, 0, min, 1, source.dc(), 0, 0, 7, 1, SRCCOPY), TRUE);
  ExpectPixels(
      dest, [&](int v, int) { return SourceColor(static_cast<int>(Map(v, max, min, 0, 7)), 0); }, "widest");
}

TEST_F(BlitTest, BitBltCopiesAndHandlesOverlap) {
  Surface s(9, 7);
  Paint(s, SourceColor);
  EXPECT_EQ(BitBlt(s.dc(), 2, 1, 6, 5, s.dc(), 0, 0, SRCCOPY), TRUE);  // onto itself, overlapping
  ExpectPixels(
      s,
      [](int x, int y) {
        if (x >= 2 && x < 8 && y >= 1 && y < 6) return SourceColor(x - 2, y - 1);
        return SourceColor(x, y);
      },
      "overlapping copy");
  EXPECT_EQ(BitBlt(s.dc(), 0, 0, 2, 2, s.dc(), 0, 0, 0x00EE0086), FALSE);  // only SRCCOPY
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(BitBlt(s.dc(), 0, 0, 0, 5, s.dc(), 0, 0, SRCCOPY), TRUE);  // zero extent: nothing
  EXPECT_EQ(BitBlt(nullptr, 0, 0, 1, 1, s.dc(), 0, 0, SRCCOPY), FALSE);
}

TEST_F(BlitTest, ColorKeyMaskMarksTheKeyPixels) {
  const COLORREF key = 0x00FF00;
  // Widths below, at and past the sixteen pixels formed at once.
  for (int width : {11, 16, 37})
    for (WORD bpp : {WORD{8}, WORD{24}, WORD{32}}) {
      for (bool topDown : {true, false}) {
        Surface s(width, 4, bpp, topDown);
        Paint(s, [&](int x, int y) { return (x + y) % 3 == 0 ? key : 0x0000FF; });
        if (bpp == 32) {
          // The fourth byte does not take part in the comparison.
          std::vector<std::uint8_t> bytes = s.Bytes();
          DIBSECTION ds{};
          GetObject(s.bitmap(), sizeof ds, &ds);
          auto* p = static_cast<std::uint8_t*>(ds.dsBm.bmBits);
          for (std::size_t k = 3; k < bytes.size(); k += 4) p[k] = 0x7F;
        }
        HBITMAP mask = CreateColorKeyMask(s.bitmap(), 0x02000000 | key);  // the top byte is ignored
        ASSERT_NE(mask, nullptr);
        DIBSECTION ds{};
        ASSERT_EQ(GetObject(mask, sizeof ds, &ds), static_cast<int>(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmBitsPixel, 1);
        EXPECT_EQ(ds.dsBm.bmWidth, width);
        EXPECT_EQ(ds.dsBmih.biHeight, topDown ? -4 : 4);  // the bitmap's row order
        const auto* bits = static_cast<const std::uint8_t*>(ds.dsBm.bmBits);
        for (int y = 0; y < 4; ++y) {
          const int row = topDown ? y : 3 - y;
          for (int x = 0; x < width; ++x) {
            const bool set = (bits[row * ds.dsBm.bmWidthBytes + x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(set, (x + y) % 3 == 0) << width << " wide, " << bpp << " bits, " << x << ", " << y;
          }
        }
        DeleteObject(mask);
      }
    }
  EXPECT_EQ(CreateColorKeyMask(nullptr, key), nullptr);
}

// Key-coloured source pixels leave the destination alone, at 1:1, when
// enlarging, when shrinking and when mirrored; TransparentBlt does the same
// through a mask of its own.
TEST_F(BlitTest, MaskedStretchLeavesKeyPixelsUndrawn) {
  const COLORREF key = 0xFFFFFF;
  Surface source(7, 5, 8);  // a palette source: white is entry 1
  const auto sourceColor = [&](int x, int y) { return (x * y) % 3 == 1 || x == 3 ? key : gditest::kRed; };
  Paint(source, sourceColor);
  HBITMAP mask = CreateColorKeyMask(source.bitmap(), key);
  const COLORREF ground = 0x808080;
  for (const Geometry& g : Geometries()) {
    for (bool viaTransparentBlt : {false, true}) {
      Surface dest(20, 16);
      dest.Clear(ground);
      const BOOL ok = viaTransparentBlt
                          ? TransparentBlt(dest.dc(), g.x, g.y, g.w, g.h, source.dc(), g.sx, g.sy, g.sw, g.sh, key)
                          : MaskedStretchBlt(dest.dc(), g.x, g.y, g.w, g.h, source.dc(), g.sx, g.sy, g.sw, g.sh, mask);
      EXPECT_EQ(ok, TRUE);
      ExpectPixels(
          dest,
          [&](int x, int y) {
            const std::int64_t sx = Map(x, g.x, g.w, g.sx, g.sw), sy = Map(y, g.y, g.h, g.sy, g.sh);
            if (sx < 0 || sy < 0 || sx >= 7 || sy >= 5) return ground;
            const COLORREF c = sourceColor(static_cast<int>(sx), static_cast<int>(sy));
            return c == key ? ground : c;
          },
          Describe(g) + (viaTransparentBlt ? " TransparentBlt" : " masked"));
    }
  }
  // A mask that does not fit the source is refused.
  Surface dest(4, 4);
  Surface wrong(6, 5, 1);
  EXPECT_EQ(MaskedStretchBlt(dest.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 7, 5, wrong.bitmap()), FALSE);
  EXPECT_EQ(MaskedStretchBlt(dest.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 7, 5, source.bitmap()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DeleteObject(mask);
}

TEST_F(BlitTest, AlphaBlendPremultipliedAndConstant) {
  // Source pixels as blue, green, red, alpha (premultiplied).
  const std::uint8_t src[4][4] = {{0, 0, 0, 0}, {0, 0, 128, 128}, {10, 20, 30, 255}, {64, 32, 0, 64}};
  Surface source(4, 1);
  DIBSECTION ds{};
  GetObject(source.bitmap(), sizeof ds, &ds);
  std::memcpy(ds.dsBm.bmBits, src, sizeof src);
  struct Case {
    BYTE format, constant;
    std::uint8_t want[4][4];
  };
  // Destination: every channel 200, fourth byte 100.
  const std::vector<Case> cases = {
      {AC_SRC_ALPHA, 255, {{200, 200, 200, 100}, {100, 100, 228, 178}, {10, 20, 30, 255}, {214, 182, 150, 139}}},
      {AC_SRC_ALPHA, 128, {{200, 200, 200, 100}, {150, 150, 214, 139}, {105, 110, 115, 178}, {207, 191, 175, 119}}},
      {0, 128, {{100, 100, 100, 178}, {100, 100, 164, 178}, {105, 110, 115, 178}, {132, 116, 100, 178}}},
  };
  for (const Case& c : cases) {
    Surface dest(4, 1);
    DIBSECTION dd{};
    GetObject(dest.bitmap(), sizeof dd, &dd);
    std::memset(dd.dsBm.bmBits, 200, 16);
    for (int k = 0; k < 4; ++k) static_cast<std::uint8_t*>(dd.dsBm.bmBits)[4 * k + 3] = 100;
    EXPECT_EQ(
        AlphaBlend(dest.dc(), 0, 0, 4, 1, source.dc(), 0, 0, 4, 1, BLENDFUNCTION{AC_SRC_OVER, 0, c.constant, c.format}),
        TRUE);
    EXPECT_EQ(std::memcmp(dd.dsBm.bmBits, c.want, 16), 0)
        << "format " << int{c.format} << " constant " << int{c.constant} << ": got "
        << testing::PrintToString(dest.Bytes());
  }
  Surface rgb(4, 1, 24), dest(4, 1);
  EXPECT_EQ(AlphaBlend(dest.dc(), 0, 0, 4, 1, rgb.dc(), 0, 0, 4, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}),
            FALSE);
  EXPECT_EQ(AlphaBlend(dest.dc(), 0, 0, 4, 1, source.dc(), 0, 0, 4, 1, BLENDFUNCTION{1, 0, 255, AC_SRC_ALPHA}), FALSE);
  // Without per-pixel alpha any source format blends.
  EXPECT_EQ(AlphaBlend(dest.dc(), 0, 0, 4, 1, rgb.dc(), 0, 0, 4, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, 0}), TRUE);
}

// HALFTONE averages the source under each destination pixel's footprint,
// weighted by shared area; the other modes keep the centre rule.
TEST_F(BlitTest, HalftoneAveragesFootprints) {
  Surface board(4, 4);
  Paint(board, [](int x, int y) { return (x + y) % 2 == 0 ? kWhite : gditest::kBlack; });
  Surface row(3, 1);
  Paint(row, [](int x, int) { return 0x010101u * static_cast<COLORREF>(90 * x); });
  for (WORD bpp : {WORD{32}, WORD{8}}) {
    Surface dest(4, 3, bpp);
    dest.Clear(kWhite);
    EXPECT_EQ(SetStretchBltMode(dest.dc(), HALFTONE), BLACKONWHITE);
    StretchBlt(dest.dc(), 0, 0, 2, 2, board.dc(), 0, 0, 4, 4, SRCCOPY);
    // 3 to 2: (2 * 0 + 90) / 3 and (90 + 2 * 180) / 3.
    StretchBlt(dest.dc(), 0, 2, 2, 1, row.dc(), 0, 0, 3, 1, SRCCOPY);
    // Mirrored, and one to one (a plain copy).
    StretchBlt(dest.dc(), 4, 2, -2, 1, row.dc(), 0, 0, 3, 1, SRCCOPY);
    BitBlt(dest.dc(), 2, 0, 2, 2, board.dc(), 0, 0, SRCCOPY);
    const std::vector<COLORREF> want = {0x808080,        0x808080, kWhite,   gditest::kBlack, 0x808080, 0x808080,
                                        gditest::kBlack, kWhite,   0x1E1E1E, 0x969696,        0x969696, 0x1E1E1E};
    EXPECT_EQ(dest.All(), want) << bpp << " bits";
  }
  Surface dest(2, 1);
  EXPECT_EQ(SetStretchBltMode(dest.dc(), 9), 0);
  EXPECT_EQ(SetStretchBltMode(dest.dc(), COLORONCOLOR), BLACKONWHITE);
  StretchBlt(dest.dc(), 0, 0, 2, 1, row.dc(), 0, 0, 3, 1, SRCCOPY);
  EXPECT_EQ(dest.All(), (std::vector<COLORREF>{0, 0xB4B4B4}));
}

// The fast paths (rows of bytes at 1:1 between equal layouts, pixels
// stored directly into 32-bit destinations) must give the bytes the
// general pixel-by-pixel path gives: copies, stretches and masked
// stretches, with and without clipping, from sources of the destination's
// format and of 32 bits.
TEST_F(BlitTest, FastPathsMatchTheGeneralPath) {
  std::mt19937 random(31337);
  std::uniform_int_distribution<int> offset(-6, 12), size(1, 20), extent(-20, 20);
  for (WORD bpp : {WORD{8}, WORD{16}, WORD{24}, WORD{32}}) {
    Surface same(13, 11, bpp, false), wide(13, 11, 32, true);
    Paint(same, SourceColor);
    Paint(wide, [](int x, int y) { return (x + y) % 4 == 0 ? kWhite : SourceColor(x, y); });
    HBITMAP masks[2] = {CreateColorKeyMask(same.bitmap(), kWhite), CreateColorKeyMask(wide.bitmap(), kWhite)};
    for (int round = 0; round < 60; ++round) {
      const int x = offset(random), y = offset(random), w = size(random), h = size(random);
      const int sx = offset(random), sy = offset(random), sw = extent(random), sh = extent(random);
      const int kind = round % 3, from = (round / 3) % 2;
      const bool clipped = (round / 6) % 2 == 1;
      const Surface& source = from == 0 ? same : wide;
      std::vector<std::vector<std::uint8_t>> results;
      for (bool fast : {true, false}) {
        gdi::detail::SetFastPathsEnabled(fast);
        Surface dest(17, 15, bpp, round % 4 == 0);
        dest.Clear(0x808080);
        if (clipped) {
          const POINT shape[3] = {{0, 0}, {17, 4}, {5, 15}};
          HRGN clip = CreatePolygonRgn(shape, 3, ALTERNATE);
          SelectClipRgn(dest.dc(), clip);
          DeleteObject(clip);
        }
        if (kind == 0) BitBlt(dest.dc(), x, y, w, h, source.dc(), sx, sy, SRCCOPY);
        if (kind == 1) StretchBlt(dest.dc(), x, y, w, h, source.dc(), sx, sy, sw, sh, SRCCOPY);
        if (kind == 2) MaskedStretchBlt(dest.dc(), x, y, w, h, source.dc(), sx, sy, sw, sh, masks[from]);
        results.push_back(dest.Bytes());
      }
      EXPECT_EQ(results[0], results[1]) << bpp << " bits, round " << round;
    }
    for (HBITMAP m : masks) DeleteObject(m);
  }
}

// A 24-bit source into a 32-bit surface (a decoded photograph into an
// off-screen image): the converted runs equal the general path's pixels.
TEST_F(BlitTest, TwentyFourBitSourcesMatchTheGeneralPath) {
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> offset(-6, 12), size(1, 20), extent(-20, 20);
  Surface source(37, 11, 24, false);
  Paint(source, SourceColor);
  for (int round = 0; round < 80; ++round) {
    const int x = offset(random), y = offset(random), w = size(random), h = size(random);
    const int sx = offset(random), sy = offset(random), sw = round % 2 ? w : extent(random), sh = extent(random);
    std::vector<std::vector<std::uint8_t>> results;
    for (bool fast : {true, false}) {
      gdi::detail::SetFastPathsEnabled(fast);
      Surface dest(41, 15, 32, round % 3 == 0);
      dest.Clear(0x808080);
      StretchBlt(dest.dc(), x, y, w, h, source.dc(), sx, sy, sw, sh, SRCCOPY);
      results.push_back(dest.Bytes());
    }
    EXPECT_EQ(results[0], results[1]) << "round " << round;
  }
}
