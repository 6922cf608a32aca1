#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/RotatePool.h>
#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/control/ReferenceRotate.h"

using namespace swivlet;

using swivlet::detail::Isa;

namespace {

// A 32-bit bitmap holding the given bottom-up pixels.
std::unique_ptr<TBitmap> MakeBitmap(std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& bottomUp) {
  auto b = std::make_unique<TBitmap>();
  if (w == 0 || h == 0) return b;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  b->SetHandle(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  std::memcpy(bits, bottomUp.data(), bottomUp.size() * 4);
  return b;
}

std::vector<std::uint32_t> PixelsOf(TBitmap& b) {
  std::vector<std::uint32_t> out;
  for (int y = b.Height() - 1; y >= 0; --y) {  // bottom-up
    const auto* row = static_cast<const std::uint32_t*>(b.ScanLine(y));
    out.insert(out.end(), row, row + b.Width());
  }
  return out;
}

// Letter grids: rows top to bottom, "a b c / d e f". Each letter is stored
// as the pixel whose blue byte is its code; the fill is '*'.
constexpr TColor kStarFill = static_cast<TColor>('*') << 16;

// Memory that no pixel of a test may overwrite holds this.
constexpr std::uint32_t kCanary = 0xC0FFEE01;

std::unique_ptr<TBitmap> LetterBitmap(const std::string& grid) {
  std::vector<std::vector<std::uint32_t>> rows(1);
  for (char ch : grid) {
    if (ch == '/')
      rows.emplace_back();
    else if (ch != ' ')
      rows.back().push_back(static_cast<std::uint32_t>(ch));
  }
  const auto w = static_cast<std::int32_t>(rows[0].size()), h = static_cast<std::int32_t>(rows.size());
  std::vector<std::uint32_t> px;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) px.insert(px.end(), it->begin(), it->end());
  return MakeBitmap(w, h, px);
}

std::string LetterGrid(TBitmap& b) {
  std::string out;
  for (int y = 0; y < b.Height(); ++y) {
    if (y > 0) out += " / ";
    const auto* row = static_cast<const std::uint32_t*>(b.ScanLine(y));
    for (int x = 0; x < b.Width(); ++x) {
      if (x > 0) out += ' ';
      out += static_cast<char>(row[x]);
    }
  }
  return out;
}

std::vector<std::uint32_t> RandomPixels(std::size_t n, std::mt19937& rng) {
  std::vector<std::uint32_t> px(n);
  for (auto& p : px) p = static_cast<std::uint32_t>(rng());
  return px;
}

class RotateTest : public ::testing::Test {
 protected:
  void SetUp() override { startCount = GdiObjectCount(); }
  void TearDown() override { EXPECT_EQ(GdiObjectCount(), startCount) << "GDI objects leaked"; }
  std::size_t startCount = 0;
};

}  // namespace

TEST_F(RotateTest, WorkedLetterTables) {
  struct Case {
    const char* source;
    Extended angle;
    int DW, DH, cx, cy;
    const char* result;
  };
  const char* k43 = "a b c d / e f g h / i j k l";
  const char* k32 = "a b c / d e f";
  const Case cases[] = {
      {k43, 0, 4, 3, 1, 1, "a b c d / e f g h / i j k l"},
      {k43, 360, 4, 3, 1, 1, "a b c d / e f g h / i j k l"},
      {k43, -360, 4, 3, 1, 1, "a b c d / e f g h / i j k l"},
      {k43, 90, 3, 4, 1, 1, "d h l / c g k / b f j / a e i"},
      {k43, 450, 3, 4, 1, 1, "d h l / c g k / b f j / a e i"},
      {k43, -90, 3, 4, 1, 2, "i e a / j f b / k g c / l h d"},
      {k43, 270, 3, 4, 1, 2, "i e a / j f b / k g c / l h d"},
      {k43, -270, 3, 4, 1, 2, "* * * / d h l / c g k / b f j"},
      {k43, 180, 4, 3, 2, 1, "l k j i / h g f e / d c b a"},
      {k43, -180, 4, 3, 2, 1, "l k j i / h g f e / d c b a"},
      {k43, 45, 4, 4, 2, 2, "* d * * / c g h * / f g k * / e j * *"},
      {k32, 90, 2, 3, 1, 1, "c f / b e / a d"},
      {k32, -270, 2, 3, 1, 1, "c f / b e / a d"},
      {k32, -90, 2, 3, 0, 1, "d a / e b / f c"},
      {k32, 270, 2, 3, 1, 1, "a * / b * / c *"},
  };
  for (const Case& c : cases) {
    auto source = LetterBitmap(c.source);
    auto result = CreateRotatedBitmap(*source, kStarFill, c.angle);
    const std::string what = std::string(c.source) + " at " + std::to_string(static_cast<double>(c.angle));
    ASSERT_EQ(result->Width(), c.DW) << what;
    ASSERT_EQ(result->Height(), c.DH) << what;
    EXPECT_EQ(result->PixelFormat(), TPixelFormat::pf32bit) << what;
    EXPECT_EQ(LetterGrid(*result), c.result) << what;
    const auto layout =
        swivlet::detail::PlanRotation(source->Width(), source->Height(), swivlet::detail::NormalizeAngle(c.angle));
    EXPECT_EQ(layout.cx, c.cx) << what;
    EXPECT_EQ(layout.cy, c.cy) << what;
  }
}

TEST_F(RotateTest, NormalisedAngleAndFixedPointSineCosine) {
  struct Case {
    Extended angle, alpha;
    std::int32_t S, C;
  };
  const Case cases[] = {
      {0, 0, 0, 65536},
      {90, 90, -65536, 0},
      {-270, -270, -65536, 0},
      {-90, -90, 65536, 0},
      {270, 270, 65536, 0},
      {180, 180, 0, -65536},
      {-180, -180, 0, -65536},
      {45, 45, -46340, 46340},
      {450, 90, -65536, 0},
      {-720, 0, 0, 65536},
      {360, 0, 0, 65536},
      {0.0001L, 0.0001L, 0, 65535},
      {0.001L, 0.001L, -1, 65535},
      {135, 135, -46340, -46340},
      {-45, -45, 46340, 46340},
  };
  for (const Case& c : cases) {
    const Extended alpha = swivlet::detail::NormalizeAngle(c.angle);
    EXPECT_NEAR(static_cast<double>(alpha), static_cast<double>(c.alpha), 1e-12) << static_cast<double>(c.angle);
    const auto l = swivlet::detail::PlanRotation(1, 1, alpha);
    EXPECT_EQ(l.S, c.S) << static_cast<double>(c.angle);
    EXPECT_EQ(l.C, c.C) << static_cast<double>(c.angle);
  }
  // Where fmod and the truncated fraction part differ, the fraction rules.
  EXPECT_EQ(swivlet::detail::NormalizeAngle(-0.0L), 0.0L);
  EXPECT_NEAR(static_cast<double>(swivlet::detail::NormalizeAngle(720.25L)), 0.25, 1e-12);
  EXPECT_NEAR(static_cast<double>(swivlet::detail::NormalizeAngle(-450)), -90, 1e-12);
}

TEST_F(RotateTest, SizesNearRightAnglesAndTinySources) {
  struct Case {
    int W, H;
    Extended angle;
    int DW, DH;
  };
  const Case cases[] = {
      {301, 301, 45, 425, 425},
      {301, 301, 0.0001L, 300, 300},
      {301, 301, 0.001L, 301, 301},
      {1, 1, 0.0001L, 0, 0},
      {1, 1, 0, 1, 1},
      {1, 7, 90, 7, 1},
      {300, 200, 270, 200, 300},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    auto source = MakeBitmap(c.W, c.H, RandomPixels(static_cast<std::size_t>(c.W * c.H), rng));
    auto result = CreateRotatedBitmap(*source, clWhite, c.angle);
    EXPECT_EQ(result->Width(), c.DW) << c.W << "x" << c.H << " at " << static_cast<double>(c.angle);
    EXPECT_EQ(result->Height(), c.DH) << c.W << "x" << c.H << " at " << static_cast<double>(c.angle);
    if (c.DW == 0) {
      EXPECT_TRUE(result->Empty());
      EXPECT_EQ(result->Handle(), nullptr);
    }
  }
}

// The right angles for every parity of the sides: identity, turns without
// fill, mirrors, and the one-pixel shifts of 270 and -270 on even sides.
TEST_F(RotateTest, RightAnglesForEveryParity) {
  std::mt19937 rng(11);
  for (int W = 1; W <= 4; ++W) {
    for (int H = 1; H <= 4; ++H) {
      const auto px = RandomPixels(static_cast<std::size_t>(W * H), rng);
      auto source = MakeBitmap(W, H, px);
      const auto at = [&](int x, int yTop) { return px[static_cast<std::size_t>((H - 1 - yTop) * W + x)]; };
      const std::uint32_t fill = 0x00FFFFFF;
      for (Extended identity : {0.0L, 360.0L, -360.0L, 720.0L})
        EXPECT_EQ(PixelsOf(*CreateRotatedBitmap(*source, clWhite, identity)), px) << W << "x" << H;

      auto r90 = CreateRotatedBitmap(*source, clWhite, 90);
      ASSERT_EQ(r90->Width(), H);
      EXPECT_EQ(PixelsOf(*CreateRotatedBitmap(*source, clWhite, 450)), PixelsOf(*r90));
      auto rm90 = CreateRotatedBitmap(*source, clWhite, -90);
      auto r180 = CreateRotatedBitmap(*source, clWhite, 180);
      for (int i = 0; i < W; ++i) {    // result rows
        for (int j = 0; j < H; ++j) {  // result columns
          // 90: the source's top-right pixel lands top-left; -90: its bottom-left.
          EXPECT_EQ(static_cast<const std::uint32_t*>(r90->ScanLine(i))[j], at(W - 1 - i, j));
          EXPECT_EQ(static_cast<const std::uint32_t*>(rm90->ScanLine(i))[j], at(i, H - 1 - j));
        }
      }
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          EXPECT_EQ(static_cast<const std::uint32_t*>(r180->ScanLine(y))[x], at(W - 1 - x, H - 1 - y));
      EXPECT_EQ(PixelsOf(*CreateRotatedBitmap(*source, clWhite, -180)), PixelsOf(*r180));

      const auto p270 = PixelsOf(*CreateRotatedBitmap(*source, clWhite, 270));
      const auto pm270 = PixelsOf(*CreateRotatedBitmap(*source, clWhite, -270));
      if (H % 2 == 1) {
        EXPECT_EQ(p270, PixelsOf(*rm90)) << W << "x" << H;
      } else {  // the right column is fill
        for (int i = 0; i < W; ++i) EXPECT_EQ(p270[static_cast<std::size_t>(i * H + H - 1)], fill);
      }
      if (W % 2 == 1) {
        EXPECT_EQ(pm270, PixelsOf(*r90)) << W << "x" << H;
      } else {  // the top row is fill
        for (int j = 0; j < H; ++j) EXPECT_EQ(pm270[static_cast<std::size_t>((W - 1) * H + j)], fill);
      }
    }
  }
}

TEST_F(RotateTest, FillPixelBytes) {
  auto empty = MakeBitmap(0, 0, {});
  struct Case {
    TColor colour;
    std::uint8_t bytes[4];
  };
  const TColor face = static_cast<TColor>(GetSysColor(COLOR_BTNFACE));
  const Case cases[] = {
      {RGB(17, 34, 51), {51, 34, 17, 0}},
      {clBtnFace, {GetBValue(face), GetGValue(face), GetRValue(face), 0}},
      {static_cast<TColor>(0x12332211), {0x33, 0x22, 0x11, 0x12}},  // the fourth byte is carried
  };
  for (const Case& c : cases) {
    // A 4 x 3 source at 45 degrees has fill corners; so does an empty source.
    auto source = LetterBitmap("a b c d / e f g h / i j k l");
    auto result = CreateRotatedBitmap(*source, c.colour, 45);
    std::uint8_t corner[4];
    std::memcpy(corner, result->ScanLine(0), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(corner, corner + 4), std::vector<std::uint8_t>(c.bytes, c.bytes + 4));
  }
  // A source with no pixels turns into a bitmap of fill, or nothing at all.
  auto zero = CreateRotatedBitmap(*empty, clRed, 30);
  EXPECT_TRUE(zero->Empty());
}

// Palette and 24-bit sources are read as 32-bit pixels first.
TEST_F(RotateTest, SourcesOfOtherFormatsAreConverted) {
  for (int bpp : {1, 4, 8, 24}) {
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[256];
    } info{};
    info.h = {sizeof(BITMAPINFOHEADER), 5, 3, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
    for (int k = 0; k < 256; ++k)
      info.colors[k] = RGBQUAD{static_cast<BYTE>(k), static_cast<BYTE>(255 - k), static_cast<BYTE>(k / 2), 0};
    void* bits = nullptr;
    TBitmap source;
    source.SetHandle(
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    auto* p = static_cast<std::uint8_t*>(bits);
    for (int k = 0; k < 48; ++k) p[k] = static_cast<std::uint8_t>(k * 37 + 5);

    // The same pixels through GetDIBits, turned by the reference.
    std::vector<std::uint32_t> px(15);
    BITMAPINFO want{};
    want.bmiHeader = {sizeof(BITMAPINFOHEADER), 5, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_EQ(GetDIBits(dc, source.Handle(), 0, 3, px.data(), &want, DIB_RGB_COLORS), 3);
    DeleteDC(dc);
    for (Extended angle : {0.0L, 90.0L, 33.0L}) {
      const auto expected = ReferenceRotate(px, 5, 3, 0x00FFFFFF, angle);
      EXPECT_EQ(PixelsOf(*CreateRotatedBitmap(source, clWhite, angle)), expected.pixels) << bpp << " bits";
    }
  }
}

// 32-bit sources of every layout, rows bottom-up or top-down, plain or
// other channel masks: each turns as its pixels read through GetDIBits do.
TEST_F(RotateTest, ThirtyTwoBitSourcesOfEveryLayout) {
  struct Case {
    const char* what;
    LONG height;
    DWORD compression;
    DWORD masks[3];
  };
  const Case cases[] = {
      {"bottom-up", 5, BI_RGB, {}},
      {"top-down", -5, BI_RGB, {}},
      {"plain masks, top-down", -5, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
      {"10-10-10 masks", 5, BI_BITFIELDS, {0x3FF00000, 0xFFC00, 0x3FF}},
      {"blue and red swapped", -5, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}},
  };
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    struct {
      BITMAPINFOHEADER h;
      DWORD masks[3];
    } info{};
    info.h = {sizeof(BITMAPINFOHEADER), 11, c.height, 1, 32, c.compression, 0, 0, 0, 0, 0};
    std::copy_n(c.masks, 3, info.masks);
    void* bits = nullptr;
    TBitmap source;
    source.SetHandle(
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_NE(bits, nullptr) << c.what;
    const auto random = RandomPixels(55, rng);
    std::memcpy(bits, random.data(), 55 * 4);

    std::vector<std::uint32_t> px(55);
    BITMAPINFO want{};
    want.bmiHeader = {sizeof(BITMAPINFOHEADER), 11, 5, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_EQ(GetDIBits(dc, source.Handle(), 0, 5, px.data(), &want, DIB_RGB_COLORS), 5);
    DeleteDC(dc);
    for (Extended angle : {0.0L, 10.0L, 90.0L, 180.0L, -147.0L}) {
      const auto expected = ReferenceRotate(px, 11, 5, 0x00FFFFFF, angle);
      EXPECT_EQ(PixelsOf(*CreateRotatedBitmap(source, clWhite, angle)), expected.pixels)
          << c.what << " at " << static_cast<double>(angle);
    }
  }
}

// A bitmap that reports a size it holds no image for: the pixel read fails.
class HollowBitmap : public TBitmap {
 public:
  HollowBitmap(int w, int h) : FW(w), FH(h) {}
  int Width() const override { return FW; }
  int Height() const override { return FH; }

 private:
  int FW, FH;
};

TEST_F(RotateTest, RefusesBadAnglesAndSizesBeforeAllocating) {
  auto source = LetterBitmap("a b / c d");
  for (Extended bad : {std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity(),
                       -std::numeric_limits<Extended>::infinity()})
    EXPECT_THROW(CreateRotatedBitmap(*source, clWhite, bad), EInvalidOp);

  for (auto [w, h] : {std::pair{32768, 0}, std::pair{23170, 23171}, std::pair{0, 40000}}) {
    HollowBitmap huge(w, h);
    try {
      CreateRotatedBitmap(huge, clWhite, 30);
      ADD_FAILURE() << "accepted " << w << " x " << h;
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_NE(e.Message().find(std::to_string(w) + " x " + std::to_string(h)), std::string::npos) << e.Message();
    }
  }
  // Just inside the limit with no pixels: nothing to read, an empty result.
  HollowBitmap line(32767, 0);
  auto result = CreateRotatedBitmap(line, clWhite, 0);
  EXPECT_TRUE(result->Empty());
  EXPECT_EQ(result->Handle(), nullptr);

  HollowBitmap hollow(5, 5);
  EXPECT_THROW(CreateRotatedBitmap(hollow, clWhite, 10), EInvalidGraphicOperation);
}

// The turned image would pass the raster layer's 2 GiB limit: its creation
// fails, and nothing is left behind.
TEST_F(RotateTest, FailedImageCreationRaises) {
  TBitmap source;
  source.SetPixelFormat(TPixelFormat::pf32bit);
  source.SetSize(32000, 1000);
  EXPECT_THROW(CreateRotatedBitmap(source, clWhite, 45), EOutOfResources);
}

// The production paths, scalar and vector, against the plain reference, on
// random pixels over a seeded table of sizes and angles.
TEST_F(RotateTest, ProductionMatchesReferencePixelForPixel) {
  const std::pair<int, int> sizes[] = {{1, 1},   {1, 7},   {7, 1},     {2, 3},     {3, 2},      {4, 3},
                                       {16, 16}, {64, 63}, {300, 200}, {301, 301}, {1600, 1200}};
  std::vector<Extended> angles = {0.0001L, 0.001L, 30, 150, 137.5L, 359.9L, 420, 720.25L};
  for (int k = -8; k <= 8; ++k) angles.push_back(45.0L * k);
  std::mt19937_64 seeded(20261223);
  for (int k = 0; k < 100; ++k) {
    const auto thousandths = static_cast<std::int64_t>(seeded() % 2000001) - 1000000;
    angles.push_back(static_cast<Extended>(thousandths) / 1000.0L);
  }
  std::mt19937 rng(3);
  const bool avx2 = swivlet::detail::CpuHasAvx2();
  for (auto [W, H] : sizes) {
    const auto px = RandomPixels(static_cast<std::size_t>(W * H), rng);
    auto source = MakeBitmap(W, H, px);
    for (std::size_t a = 0; a < angles.size(); ++a) {
      // The large source is checked at every tenth angle to bound the time.
      if (W == 1600 && a % 10 != 0) continue;
      const Extended angle = angles[a];
      const auto expected = ReferenceRotate(px, W, H, 0x00112233, angle);
      const std::string what =
          std::to_string(W) + "x" + std::to_string(H) + " at " + std::to_string(static_cast<double>(angle));
      auto result = CreateRotatedBitmap(*source, RGB(0x11, 0x22, 0x33), angle);
      if (expected.pixels.empty()) {  // a zero side: no image at all
        ASSERT_TRUE(result->Empty()) << what;
        continue;
      }
      ASSERT_EQ(result->Width(), expected.DW) << what;
      ASSERT_EQ(result->Height(), expected.DH) << what;
      ASSERT_EQ(PixelsOf(*result), expected.pixels) << what;

      const auto layout = swivlet::detail::PlanRotation(W, H, swivlet::detail::NormalizeAngle(angle));
      std::vector<std::uint32_t> scalar(expected.pixels.size());
      swivlet::detail::RotatePixels(layout, px.data(), scalar.data(), 0x00112233, Isa::Scalar);
      ASSERT_EQ(scalar, expected.pixels) << what << " (scalar)";
      if (avx2) {
        std::vector<std::uint32_t> vec(expected.pixels.size());
        swivlet::detail::RotatePixels(layout, px.data(), vec.data(), 0x00112233, Isa::Avx2);
        ASSERT_EQ(vec, expected.pixels) << what << " (AVX2)";
      }

      // The same through row steps: the source's rows going down in memory
      // with a gap after each (a negative step from the bottom row), the
      // result's going down with another gap. Small sources also take steps
      // either way on both sides of the largest that the vector path packs
      // into 16 bits.
      std::vector<std::ptrdiff_t> sourceSteps = {-(W + 3)};
      if (W * H <= 64 * 63 && a % 4 == 0) sourceSteps.insert(sourceSteps.end(), {32767, 32768, -32767, -32768});
      for (const std::ptrdiff_t sourceStep : sourceSteps) {
        const std::ptrdiff_t sourcePitch = std::abs(sourceStep), resultPitch = expected.DW + 5;
        std::vector<std::uint32_t> gapped(static_cast<std::size_t>(sourcePitch * H), kCanary);
        for (int y = 0; y < H; ++y)  // y from the bottom
          std::copy_n(px.data() + static_cast<std::ptrdiff_t>(y) * W, W,
                      gapped.data() + static_cast<std::ptrdiff_t>(sourceStep > 0 ? y : H - 1 - y) * sourcePitch);
        const swivlet::detail::SourceRows rows{gapped.data() + (sourceStep > 0 ? 0 : (H - 1) * sourcePitch),
                                               sourceStep};
        for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
          if (isa == Isa::Avx2 && !avx2) continue;
          std::vector<std::uint32_t> out(static_cast<std::size_t>(resultPitch * expected.DH), kCanary);
          swivlet::detail::RotatePixels(layout, rows, swivlet::detail::ResultRows{out.data(), resultPitch}, 0x00112233,
                                        isa);
          for (int i = 0; i < expected.DH; ++i) {  // i from the top
            const std::uint32_t* want =
                expected.pixels.data() + static_cast<std::ptrdiff_t>(expected.DH - 1 - i) * expected.DW;
            const std::uint32_t* got = out.data() + i * resultPitch;
            ASSERT_TRUE(std::equal(want, want + expected.DW, got))
                << what << " row " << i << " source step " << sourceStep
                << (isa == Isa::Avx2 ? " (AVX2, steps)" : " (scalar, steps)");
            ASSERT_TRUE(std::all_of(got + expected.DW, got + resultPitch, [](std::uint32_t p) { return p == kCanary; }))
                << what << " gap of row " << i;
          }
        }
      }
    }
  }
}

namespace {

// A graphic that draws a letter grid pixel by pixel at its own size,
// leaving the cells marked '.' undrawn; it counts its drawings and can
// raise instead of drawing.
class TLetterGraphic : public TGraphic {
 public:
  explicit TLetterGraphic(std::string grid) : FGrid(std::move(grid)) {
    int x = 0;
    for (char ch : FGrid) {
      if (ch == '/') {
        ++FH;
        x = 0;
      } else if (ch != ' ') {
        FW = std::max(FW, ++x);
      }
    }
    ++FH;
  }
  // A graphic of the given sides that draws nothing.
  TLetterGraphic(int w, int h) : FW(w), FH(h) {}
  std::string_view ClassName() const override { return "TLetterGraphic"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TLetterGraphic>(0, 0); }
  int Width() const override { return FW; }
  int Height() const override { return FH; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
  int Drawings = 0;
  bool Fail = false;

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) override {
    ++Drawings;
    if (Fail) Raise<EInvalidGraphic>("drawing failed");
    int x = 0, y = 0;
    for (char ch : FGrid) {
      if (ch == '/') {
        ++y;
        x = 0;
      } else if (ch != ' ') {
        if (ch != '.') canvas.SetPixels(rect.Left + x, rect.Top + y, static_cast<TColor>(ch) << 16);
        ++x;
      }
    }
  }

 private:
  std::string FGrid;
  int FW = 0, FH = 0;
};

}  // namespace

// A bitmap turns exactly as CreateRotatedBitmap turns it; any other graphic
// turns as the bitmap of its drawing over the fill colour would, with the
// cells it leaves undrawn in the fill colour.
TEST_F(RotateTest, AnyGraphicTurnsAsItsDrawingOverTheFill) {
  struct Case {
    const char* drawn;   // '.' left undrawn
    const char* bitmap;  // the same picture as a bitmap over the fill
  };
  const Case cases[] = {
      {"a b c d / e f g h / i j k l", "a b c d / e f g h / i j k l"},
      {"a . c / . e . / g h .", "a * c / * e * / g h *"},
      {". . / . .", "* * / * *"},
      {"a", "a"},
  };
  for (const Case& c : cases) {
    for (Extended angle : {0.0L, 90.0L, -90.0L, 33.0L, 45.0L, 180.0L, 270.0L, 1000.5L}) {
      const std::string what = std::string(c.drawn) + " at " + std::to_string(static_cast<double>(angle));
      auto bitmap = LetterBitmap(c.bitmap);
      auto expected = CreateRotatedBitmap(*bitmap, kStarFill, angle);

      TLetterGraphic graphic(c.drawn);
      auto turned = CreateRotatedGraphic(graphic, kStarFill, angle);
      EXPECT_EQ(graphic.Drawings, 1) << what;
      ASSERT_EQ(turned->Width(), expected->Width()) << what;
      ASSERT_EQ(turned->Height(), expected->Height()) << what;
      EXPECT_EQ(turned->PixelFormat(), TPixelFormat::pf32bit) << what;
      EXPECT_EQ(LetterGrid(*turned), LetterGrid(*expected)) << what;
      EXPECT_FALSE(turned->Transparent()) << what;
      EXPECT_EQ(turned->TransparentMode(), TTransparentMode::tmAuto) << what;

      // A bitmap, even a see-through one with its own key, is turned as
      // CreateRotatedBitmap turns it, flags included.
      bitmap->SetTransparentColor(clRed);
      bitmap->SetTransparent(true);
      auto same = CreateRotatedGraphic(*bitmap, kStarFill, angle);
      EXPECT_EQ(PixelsOf(*same), PixelsOf(*expected)) << what;
      EXPECT_FALSE(same->Transparent()) << what;
      EXPECT_EQ(same->TransparentMode(), TTransparentMode::tmAuto) << what;
    }
  }
}

// A graphic with a side of 0 is never drawn and gives what a bitmap of its
// sides gives: nothing, or at most a picture of fill.
TEST_F(RotateTest, GraphicsWithoutAnAreaAreNotDrawn) {
  struct Case {
    int w, h;
    Extended angle;
  };
  for (const Case& c : {Case{0, 0, 30}, Case{5, 0, 0}, Case{0, 5, 90}, Case{5, 0, 45}}) {
    TLetterGraphic graphic(c.w, c.h);
    TBitmap bitmap;
    bitmap.SetSize(c.w, c.h);
    auto expected = CreateRotatedBitmap(bitmap, clRed, c.angle);
    auto turned = CreateRotatedGraphic(graphic, clRed, c.angle);
    EXPECT_EQ(graphic.Drawings, 0);
    EXPECT_EQ(turned->Width(), expected->Width()) << c.w << "x" << c.h;
    EXPECT_EQ(turned->Height(), expected->Height()) << c.w << "x" << c.h;
    EXPECT_EQ(turned->Empty(), expected->Empty());
    if (!expected->Empty()) {
      EXPECT_EQ(PixelsOf(*turned), PixelsOf(*expected));
    }
  }
}

// Bad angles and sizes are refused before the graphic draws; a drawing that
// raises passes through and leaves nothing behind.
TEST_F(RotateTest, AnyGraphicRefusesAsCreateRotatedBitmapDoes) {
  TLetterGraphic graphic("a b / c d");
  for (Extended bad : {std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity()})
    EXPECT_THROW(CreateRotatedGraphic(graphic, clWhite, bad), EInvalidOp);
  for (auto [w, h] : {std::pair{32768, 0}, std::pair{23170, 23171}, std::pair{-1, 3}}) {
    TLetterGraphic huge(w, h);
    EXPECT_THROW(CreateRotatedGraphic(huge, clWhite, 30), EInvalidGraphicOperation) << w << "x" << h;
    EXPECT_EQ(huge.Drawings, 0);
  }
  EXPECT_EQ(graphic.Drawings, 0);
  graphic.Fail = true;
  EXPECT_THROW(CreateRotatedGraphic(graphic, clWhite, 30), EInvalidGraphic);
}

// The drawn bitmap keeps the graphic's see-through flag, read before it
// draws, and takes the fill as its fixed key colour.
TEST_F(RotateTest, BitmapOfAGraphicCarriesItsTransparency) {
  for (bool transparent : {false, true}) {
    TLetterGraphic graphic("a . / . b");
    graphic.SetTransparent(transparent);
    auto drawn = CreateBitmapFromGraphic(graphic, clBtnFace);
    EXPECT_EQ(drawn->Transparent(), transparent);
    EXPECT_EQ(drawn->TransparentMode(), TTransparentMode::tmFixed);
    EXPECT_EQ(drawn->TransparentColor(), ColorToRGB(clBtnFace) | 0x02000000);
    EXPECT_EQ(drawn->PixelFormat(), TPixelFormat::pf32bit);
    ASSERT_EQ(drawn->Width(), 2);
    const TColor face = ColorToRGB(clBtnFace);
    const std::uint32_t facePixel =
        std::uint32_t{GetBValue(face)} | std::uint32_t{GetGValue(face)} << 8 | std::uint32_t{GetRValue(face)} << 16;
    const auto* top = static_cast<const std::uint32_t*>(drawn->ScanLine(0));
    EXPECT_EQ(top[0], std::uint32_t{'a'});
    EXPECT_EQ(top[1], facePixel);
  }
}

namespace {

// A caller's buffer: Width x Height pixels with a gap of `pad` pixels after
// each row, its rows top-down or bottom-up in memory; the gaps and any
// pixel not written hold kCanary.
class TStrided {
 public:
  TStrided(std::int32_t w, std::int32_t h, std::int32_t pad, bool bottomUp)
      : FW(w),
        FH(h),
        FPitch(w + pad),
        FBottomUp(bottomUp),
        FStore(static_cast<std::size_t>(std::max(h, 1)) * static_cast<std::size_t>(std::max(FPitch, 1)), kCanary) {}

  std::uint32_t* Row(std::int32_t y) {  // y from the top
    const std::int32_t r = FBottomUp ? FH - 1 - y : y;
    return FStore.data() + static_cast<std::ptrdiff_t>(r) * FPitch;
  }
  std::ptrdiff_t Stride() const { return (FBottomUp ? -4 : 4) * std::ptrdiff_t{FPitch}; }
  std::uint8_t* Bits() { return FH > 0 ? reinterpret_cast<std::uint8_t*>(Row(0)) : nullptr; }
  TPixelBuffer Buffer() { return {Bits(), FW, FH, Stride()}; }
  TConstPixelBuffer ConstBuffer() { return {Bits(), FW, FH, Stride()}; }
  const std::vector<std::uint32_t>& Store() const { return FStore; }

  // The picture of a bitmap, row y of the buffer its scan line y.
  void Fill(TBitmap& b) {
    for (std::int32_t y = 0; y < FH; ++y) std::memcpy(Row(y), b.ScanLine(y), static_cast<std::size_t>(FW) * 4);
  }
  // Whether the buffer shows the bitmap's picture, with its gaps untouched.
  ::testing::AssertionResult Shows(TBitmap& b) {
    if (b.Width() != FW || b.Height() != FH)
      return ::testing::AssertionFailure() << "size " << FW << "x" << FH << " for " << b.Width() << "x" << b.Height();
    for (std::int32_t y = 0; y < FH; ++y) {
      const auto* want = static_cast<const std::uint32_t*>(b.ScanLine(y));
      for (std::int32_t x = 0; x < FPitch; ++x)
        if (Row(y)[x] != (x < FW ? want[x] : kCanary))
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << Row(y)[x];
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::int32_t FW, FH, FPitch;
  bool FBottomUp;
  std::vector<std::uint32_t> FStore;
};

struct TLayout {
  std::int32_t pad;
  bool bottomUp;
};
constexpr TLayout kLayouts[] = {{0, false}, {3, false}, {0, true}, {5, true}};

std::string LayoutName(const TLayout& l) {
  return std::string(l.bottomUp ? "bottom-up" : "top-down") + (l.pad != 0 ? " padded" : "");
}

}  // namespace

// A caller's buffer turns into exactly the pixels of CreateRotatedBitmap for
// a bitmap showing the same picture, for every row order and gap of source
// and destination; the gaps are never written.
TEST_F(RotateTest, PixelBuffersTurnAsBitmapsDo) {
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {4, 3}, {17, 5}, {64, 63}};
  const Extended angles[] = {0, 90, -90, 180, 270, -270, 33, 45, 137.5L, -0.001L};
  std::mt19937 rng(5);
  for (auto [W, H] : sizes) {
    auto bitmap = MakeBitmap(W, H, RandomPixels(static_cast<std::size_t>(W * H), rng));
    for (Extended angle : angles) {
      auto expected = CreateRotatedBitmap(*bitmap, RGB(0x11, 0x22, 0x33), angle);
      const TSize size = RotatedSize(W, H, angle);
      ASSERT_EQ(size, (TSize{expected->Width(), expected->Height()}));
      for (const TLayout& from : kLayouts) {
        TStrided source(W, H, from.pad, from.bottomUp);
        source.Fill(*bitmap);
        const std::vector<std::uint32_t> before = source.Store();
        for (const TLayout& to : kLayouts) {
          const std::string what = std::to_string(W) + "x" + std::to_string(H) + " at " +
                                   std::to_string(static_cast<double>(angle)) + ", " + LayoutName(from) + " into " +
                                   LayoutName(to);
          TStrided dest(size.Width, size.Height, to.pad, to.bottomUp);
          RotatePixelBuffer(source.ConstBuffer(), dest.Buffer(), 0x00112233, angle);
          EXPECT_TRUE(dest.Shows(*expected)) << what;
        }
        EXPECT_EQ(source.Store(), before) << "the source was written";

        TPixelImage made = CreateRotatedPixels(source.ConstBuffer(), 0x00112233, angle);
        ASSERT_EQ(made.Width, size.Width);
        ASSERT_EQ(made.Height, size.Height);
        ASSERT_EQ(made.Stride(), 4 * size.Width);
        TStrided copy(made.Width, made.Height, 0, false);
        if (made.Pixels != nullptr)
          std::memcpy(copy.Row(0), made.Pixels.get(), static_cast<std::size_t>(made.Width * made.Height) * 4);
        EXPECT_TRUE(copy.Shows(*expected)) << W << "x" << H << " at " << static_cast<double>(angle);
      }
    }
  }
}

// Each broken rule is refused before anything is written.
TEST_F(RotateTest, PixelBufferRulesAreCheckedBeforeWriting) {
  struct Case {
    const char* what;
    std::function<void(TConstPixelBuffer&, TPixelBuffer&)> spoil;
  };
  const Case cases[] = {
      {"negative width", [](TConstPixelBuffer& s, TPixelBuffer&) { s.Width = -1; }},
      {"negative height", [](TConstPixelBuffer&, TPixelBuffer& d) { d.Height = -2; }},
      {"no memory", [](TConstPixelBuffer& s, TPixelBuffer&) { s.Bits = nullptr; }},
      {"unaligned", [](TConstPixelBuffer& s, TPixelBuffer&) { s.Bits += 2; }},
      {"stride not whole pixels", [](TConstPixelBuffer& s, TPixelBuffer&) { s.Stride += 2; }},
      {"stride shorter than a row", [](TConstPixelBuffer& s, TPixelBuffer&) { s.Stride = 4 * (s.Width - 1); }},
      {"negative stride shorter than a row", [](TConstPixelBuffer&, TPixelBuffer& d) { d.Stride = -4; }},
      {"stride reaching past memory",
       [](TConstPixelBuffer& s, TPixelBuffer&) { s.Stride = std::numeric_limits<std::ptrdiff_t>::max() / 8 * 4; }},
      {"negative stride reaching below memory",
       [](TConstPixelBuffer& s, TPixelBuffer&) { s.Stride = -(std::numeric_limits<std::ptrdiff_t>::max() / 8 * 4); }},
      {"destination too wide", [](TConstPixelBuffer&, TPixelBuffer& d) { d.Width -= 1; }},
      {"destination without pixels", [](TConstPixelBuffer&, TPixelBuffer& d) { d.Height = 0; }},
      {"source too large",
       [](TConstPixelBuffer& s, TPixelBuffer&) {
         s.Width = 32768;
         s.Height = 1;
         s.Stride = 4 * 32768;
       }},
  };
  for (const Case& c : cases) {
    TStrided source(5, 4, 1, false), dest(6, 6, 2, true);
    TConstPixelBuffer s = source.ConstBuffer();
    TPixelBuffer d = dest.Buffer();
    ASSERT_NO_THROW(RotatePixelBuffer(s, TStrided(6, 6, 0, false).Buffer(), 0, 33));
    c.spoil(s, d);
    EXPECT_THROW(RotatePixelBuffer(s, d, 0, 33), EInvalidGraphicOperation) << c.what;
    EXPECT_EQ(dest.Store(), std::vector<std::uint32_t>(dest.Store().size(), kCanary)) << c.what;
  }
  TStrided source(5, 4, 1, false), dest(6, 6, 0, false);
  EXPECT_THROW(RotatePixelBuffer(source.ConstBuffer(), dest.Buffer(), 0, std::numeric_limits<Extended>::infinity()),
               EInvalidOp);
  EXPECT_THROW(CreateRotatedPixels(source.ConstBuffer(), 0, std::numeric_limits<Extended>::quiet_NaN()), EInvalidOp);
  TConstPixelBuffer odd = source.ConstBuffer();
  odd.Stride = 18;
  EXPECT_THROW(CreateRotatedPixels(odd, 0, 10), EInvalidGraphicOperation);

  // Overlapping memory: the same buffer, or a destination inside the
  // source's gaps, is refused; buffers side by side are not.
  TStrided shared(12, 12, 0, false);
  TConstPixelBuffer s{shared.Bits(), 4, 3, 48};
  for (std::ptrdiff_t at : {0, 4, 16, 80, 96}) {
    TPixelBuffer d{shared.Bits() + at, 3, 4, 48};
    EXPECT_THROW(RotatePixelBuffer(s, d, 0, 90), EInvalidGraphicOperation) << at;
  }
  TPixelBuffer after{shared.Bits() + 2 * 48 + 16, 3, 4, 48};  // starts where the source's last row ends
  EXPECT_NO_THROW(RotatePixelBuffer(s, after, 0, 90));
  TConstPixelBuffer upward{shared.Bits() + 11 * 48, 4, 3, -48};
  // Its rows lie at rows 9 to 11 of the shared memory.
  EXPECT_THROW(RotatePixelBuffer(upward, {shared.Bits() + 8 * 48, 3, 4, 48}, 0, 90), EInvalidGraphicOperation);
  EXPECT_NO_THROW(RotatePixelBuffer(upward, {shared.Bits() + 5 * 48, 3, 4, 48}, 0, 90));
}

// A source whose rows lie gigabytes apart (a window on a huge picture):
// its pixel offsets pass 32 bits, which the vector path cannot hold.
TEST_F(RotateTest, SourceRowsFarApart) {
  const std::size_t apart = std::size_t{1} << 33;
  const std::size_t bytes = 2 * apart + 4096;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) GTEST_SKIP() << "no room for 16 GiB of address space";
  std::mt19937 rng(9);
  auto bitmap = MakeBitmap(20, 3, RandomPixels(60, rng));
  auto* bits = static_cast<std::uint8_t*>(memory);
  for (int y = 0; y < 3; ++y) std::memcpy(bits + static_cast<std::size_t>(y) * apart, bitmap->ScanLine(y), 80);
  for (Extended angle : {0.0L, 10.0L, 170.0L, 200.0L}) {
    auto expected = CreateRotatedBitmap(*bitmap, RGB(0x11, 0x22, 0x33), angle);
    const TSize size = RotatedSize(20, 3, angle);
    TStrided dest(size.Width, size.Height, 0, false);
    RotatePixelBuffer({bits, 20, 3, static_cast<std::ptrdiff_t>(apart)}, dest.Buffer(), 0x00112233, angle);
    EXPECT_TRUE(dest.Shows(*expected)) << static_cast<double>(angle);
    const auto layout = swivlet::detail::PlanRotation(20, 3, swivlet::detail::NormalizeAngle(angle));
    for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
      if (isa == Isa::Avx2 && !swivlet::detail::CpuHasAvx2()) continue;
      TStrided out(size.Width, size.Height, 0, false);
      swivlet::detail::RotatePixels(
          layout,
          swivlet::detail::SourceRows{reinterpret_cast<const std::uint32_t*>(bits + 2 * apart),
                                      -static_cast<std::ptrdiff_t>(apart / 4)},
          swivlet::detail::ResultRows{out.Row(0), size.Width}, 0x00112233, isa);
      EXPECT_TRUE(out.Shows(*expected)) << static_cast<double>(angle);
    }
  }
  munmap(memory, bytes);
}

// Threads turning their own buffers at once get what one thread gets.
TEST_F(RotateTest, PixelBuffersTurnOnManyThreadsAtOnce) {
  std::mt19937 rng(13);
  const int W = 120, H = 90;
  const std::vector<std::uint32_t> px = RandomPixels(static_cast<std::size_t>(W * H), rng);
  const TConstPixelBuffer source{reinterpret_cast<const std::uint8_t*>(px.data()), W, H, 4 * W};
  const Extended angles[] = {17, 45, 100, 250};
  std::vector<TPixelImage> alone;
  for (Extended angle : angles) alone.push_back(CreateRotatedPixels(source, 0xFF00FF00u, angle));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        const std::size_t a = static_cast<std::size_t>(t + k) % 4;
        const TPixelImage& want = alone[a];
        std::vector<std::uint32_t> out(static_cast<std::size_t>(want.Width * want.Height));
        RotatePixelBuffer(source, {reinterpret_cast<std::uint8_t*>(out.data()), want.Width, want.Height, want.Stride()},
                          0xFF00FF00u, angles[a]);
        if (!std::equal(out.begin(), out.end(), want.Pixels.get())) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(RotationThreads, SettingsAndScopes) {
  const std::int32_t initial = RotationThreads();
  EXPECT_GE(initial, 1);
  EXPECT_THROW(SetRotationThreads(-1), ERangeError);
  EXPECT_EQ(RotationThreads(), initial);
  SetRotationThreads(3);
  EXPECT_EQ(RotationThreads(), 3);
  {
    TRotationThreadsScope one(1);
    EXPECT_EQ(RotationThreads(), 1);
    {
      TRotationThreadsScope inherit(0);  // passes on to the process-wide count
      EXPECT_EQ(RotationThreads(), 3);
    }
    EXPECT_EQ(RotationThreads(), 1);
    EXPECT_THROW(TRotationThreadsScope(-2), ERangeError);
    EXPECT_EQ(RotationThreads(), 1);
    // Another thread sees the process-wide count, not this thread's own.
    std::int32_t other = 0;
    std::thread([&] { other = RotationThreads(); }).join();
    EXPECT_EQ(other, 3);
  }
  EXPECT_EQ(RotationThreads(), 3);
  SetRotationThreads(0);
  EXPECT_EQ(RotationThreads(), initial);
}

// A source of each bit count other than plain 32, rows stored either way,
// wide enough that palette rows end inside a byte and inside the eight
// pixels expanded at a time: the turn gives exactly the reference's turn of
// the pixels the format defines, each read bit by bit from the memory here.
TEST_F(RotateTest, EveryBitCountAndRowOrderTurnsAsItsPixels) {
  struct Case {
    int bpp;
    bool topDown;
    int width, height;
  };
  const Case cases[] = {{1, false, 21, 6}, {1, true, 21, 6},   {4, false, 19, 5},  {4, true, 19, 5},
                        {8, false, 17, 7}, {8, true, 17, 7},   {8, false, 301, 3}, {16, false, 11, 4},
                        {16, true, 11, 4}, {24, false, 13, 5}, {24, true, 13, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bits, " << c.width << " x " << c.height << ", "
                                    << (c.topDown ? "top-down" : "bottom-up"));
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[256];
    } info{};
    info.h = {sizeof(BITMAPINFOHEADER),
              c.width,
              c.topDown ? -c.height : c.height,
              1,
              static_cast<WORD>(c.bpp),
              BI_RGB,
              0,
              0,
              0,
              0,
              0};
    for (int k = 0; k < 256; ++k)
      info.colors[k] = RGBQUAD{static_cast<BYTE>(k * 5), static_cast<BYTE>(255 - k), static_cast<BYTE>(k ^ 0x5A), 0};
    void* bits = nullptr;
    TBitmap source;
    source.SetHandle(
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_NE(bits, nullptr);
    const std::size_t stride = (static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.bpp) + 31) / 32 * 4;
    std::mt19937 rng(static_cast<std::uint32_t>(c.bpp * 100 + c.width));
    auto* p = static_cast<std::uint8_t*>(bits);
    for (std::size_t k = 0; k < stride * static_cast<std::size_t>(c.height); ++k)
      p[k] = static_cast<std::uint8_t>(rng());

    // The pixels, bottom row first: palette entries, 5-5-5 channels widened
    // by repeating their top bits, or blue, green, red bytes.
    std::vector<std::uint32_t> px;
    for (int y = 0; y < c.height; ++y) {
      const std::uint8_t* row = p + stride * static_cast<std::size_t>(c.topDown ? c.height - 1 - y : y);
      for (int x = 0; x < c.width; ++x) {
        const auto bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(c.bpp);
        if (c.bpp <= 8) {
          const unsigned index = (row[bit / 8] >> (8 - static_cast<unsigned>(c.bpp) - bit % 8)) & ((1u << c.bpp) - 1);
          const RGBQUAD& q = info.colors[index];
          px.push_back(q.rgbBlue | (std::uint32_t{q.rgbGreen} << 8) | (std::uint32_t{q.rgbRed} << 16));
        } else if (c.bpp == 16) {
          const std::uint32_t v = row[bit / 8] | (std::uint32_t{row[bit / 8 + 1]} << 8);
          const auto wide = [](std::uint32_t five) { return (five << 3) | (five >> 2); };
          px.push_back(wide(v & 31) | (wide((v >> 5) & 31) << 8) | (wide((v >> 10) & 31) << 16));
        } else {
          px.push_back(row[bit / 8] | (std::uint32_t{row[bit / 8 + 1]} << 8) | (std::uint32_t{row[bit / 8 + 2]} << 16));
        }
      }
    }
    for (Extended angle : {0.0L, 33.0L, 90.0L, -135.0L}) {
      const auto expected = ReferenceRotate(px, c.width, c.height, 0x00FFFFFF, angle);
      EXPECT_EQ(PixelsOf(*CreateRotatedBitmap(source, clWhite, angle)), expected.pixels) << angle << " degrees";
    }
  }
}

// Large results are split into row bands over several threads; every count
// gives the reference's pixels, through the kernel on each path and through
// the public routines.
TEST(RotationBands, EveryThreadCountGivesTheSamePixels) {
  struct Case {
    int W, H;
    Extended angle;
  };
  const Case cases[] = {
      {800, 600, 30},   {800, 600, 90},     {800, 600, 180}, {800, 600, 270}, {800, 600, 0.0001L}, {800, 600, -0.001L},
      {601, 499, 45},   {601, 499, 137.5L}, {30, 12000, 0},  {30, 12000, 90}, {30, 12000, 1},      {12000, 30, 0},
      {12000, 30, -90}, {12000, 30, 179},   {1, 3000, 45},   {1, 30000, 0},   {3000, 1, 45},       {3000, 1, 0.0001L},
  };
  const std::int32_t counts[] = {1, 2, 3, 7, 16};
  const bool avx2 = swivlet::detail::CpuHasAvx2();
  std::mt19937 rng(29);
  for (const Case& c : cases) {
    const auto px = RandomPixels(static_cast<std::size_t>(c.W) * static_cast<std::size_t>(c.H), rng);
    const auto expected = ReferenceRotate(px, c.W, c.H, 0x00445566, c.angle);
    const auto layout = swivlet::detail::PlanRotation(c.W, c.H, swivlet::detail::NormalizeAngle(c.angle));
    const std::string what =
        std::to_string(c.W) + "x" + std::to_string(c.H) + " at " + std::to_string(static_cast<double>(c.angle));
    for (std::int32_t count : counts) {
      const TRotationThreadsScope scope(count);
      for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
        if (isa == Isa::Avx2 && !avx2) continue;
        std::vector<std::uint32_t> out(expected.pixels.size(), kCanary);
        swivlet::detail::RotatePixels(layout, px.data(), out.data(), 0x00445566, isa);
        ASSERT_EQ(out, expected.pixels) << what << " on " << count << " threads"
                                        << (isa == Isa::Avx2 ? " (AVX2)" : " (scalar)");
      }
    }
  }
}

TEST(RotationBands, PublicRoutinesUseTheBands) {
  const int W = 900, H = 700;
  std::mt19937 rng(31);
  const auto px = RandomPixels(static_cast<std::size_t>(W * H), rng);
  const Extended angle = 33.3L;
  const auto expected = ReferenceRotate(px, W, H, 0x00112233, angle);
  const auto layout = swivlet::detail::PlanRotation(W, H, swivlet::detail::NormalizeAngle(angle));
  ASSERT_GT(swivlet::detail::TurnThreads(layout, 7), 1) << "the picture must be large enough for bands";
  auto source = MakeBitmap(W, H, px);
  const TConstPixelBuffer buffer{reinterpret_cast<const std::uint8_t*>(px.data()) + 4 * W * (H - 1), W, H, -4 * W};
  for (std::int32_t count : {1, 7}) {
    const TRotationThreadsScope scope(count);
    auto bitmap = CreateRotatedBitmap(*source, RGB(0x11, 0x22, 0x33), angle);
    EXPECT_EQ(PixelsOf(*bitmap), expected.pixels) << "CreateRotatedBitmap on " << count;
    // The buffers are top-down; the reference's rows are bottom-up.
    std::vector<std::uint32_t> flipped(expected.pixels.size());
    for (int i = 0; i < expected.DH; ++i)
      std::copy_n(expected.pixels.data() + std::ptrdiff_t{expected.DH - 1 - i} * expected.DW, expected.DW,
                  flipped.data() + std::ptrdiff_t{i} * expected.DW);
    const TPixelImage image = CreateRotatedPixels(buffer, 0x00112233, angle);
    EXPECT_TRUE(std::equal(flipped.begin(), flipped.end(), image.Pixels.get())) << "CreateRotatedPixels on " << count;
    std::vector<std::uint32_t> out(flipped.size(), kCanary);
    RotatePixelBuffer(buffer, {reinterpret_cast<std::uint8_t*>(out.data()), expected.DW, expected.DH, 4 * expected.DW},
                      0x00112233, angle);
    EXPECT_EQ(out, flipped) << "RotatePixelBuffer on " << count;
  }
  EXPECT_GE(swivlet::detail::PoolWorkers(), 1) << "the seven-thread turns ran on the pool";
}

// Small pictures, such as the demo's arrows and a 301 x 301 photo, stay on
// the calling thread whatever the count; large ones spread, never over more
// bands than the result has rows.
TEST(RotationBands, ThreadsAndBandsBySize) {
  struct Case {
    int W, H;
    Extended angle;
    std::int32_t count, threads;
  };
  const Case cases[] = {
      {64, 64, 30, 16, 1},      {301, 301, 30, 16, 1},  {301, 301, 45, 16, 1},       {1600, 1200, 30, 1, 1},
      {1600, 1200, 30, 16, 16}, {4000, 3000, 30, 7, 7}, {4000, 3000, 30, 1024, 174}, {600, 600, 0, 16, 2},
  };
  for (const Case& c : cases) {
    const auto layout = swivlet::detail::PlanRotation(c.W, c.H, swivlet::detail::NormalizeAngle(c.angle));
    const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " on " + std::to_string(c.count);
    const std::int32_t threads = swivlet::detail::TurnThreads(layout, c.count);
    EXPECT_EQ(threads, c.threads) << what;
    const std::int32_t bands = swivlet::detail::BandCount(layout, threads);
    EXPECT_EQ(bands == 1, threads == 1) << what;
    EXPECT_LE(bands, layout.DH) << what;
  }
}
