// Bitmap records under turning world transforms, and the stretch mode the
// records set: where the pixels land and which source pixels they take.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

#include "tests/graphics/MetafilePlayback.h"

using namespace swivlet;
using metafiletest::Ground;
using metafiletest::kGround;
using metafiletest::Px;

namespace {

using metagen::EmfWriter;
using metagen::Out;

constexpr std::uint32_t kSetStretchBltMode = 21, kIntersectClipRect = 30, kSetWorldTransform = 35, kStretchDibits = 81;
constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// A 2 x 2 DIB: red, green over blue, white.
const std::vector<std::uint32_t> kQuads = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// A checkerboard of black and white, white at the top left.
std::vector<std::uint32_t> Board(int n) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) pixels.push_back((x + y) % 2 == 0 ? 0xFFFFFF : 0);
  return pixels;
}

void StretchDibits(EmfWriter& w, std::initializer_list<std::int32_t> dest, std::initializer_list<std::int32_t> src,
                   int width, int height, const std::vector<std::uint32_t>& pixels) {
  const metagen::TestDib dib = metagen::MakeDib24(width, height, pixels);
  const std::int32_t* d = dest.begin();
  w.Record(kStretchDibits, Out()
                               .L({0, 0, 0, 0})
                               .L({d[0], d[1]})
                               .L(src)
                               .U32(80)
                               .U32(40)
                               .U32(120)
                               .U32(static_cast<std::uint32_t>(dib.bits.Size()))
                               .U32(0)
                               .U32(kSrcCopy)
                               .L({d[2], d[3]})
                               .Raw(dib.info.bytes)
                               .Raw(dib.bits.bytes));
}

void WorldTransform(EmfWriter& w, double degrees, double dx, double dy) {
  const double t = degrees * std::numbers::pi / 180;
  const auto f = [](double v) { return static_cast<float>(v); };
  w.Record(
      kSetWorldTransform,
      Out().F32(f(std::cos(t))).F32(f(std::sin(t))).F32(f(-std::sin(t))).F32(f(std::cos(t))).F32(f(dx)).F32(f(dy)));
}

std::string Grid(TBitmap& b) {
  std::ostringstream out;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const std::uint32_t p = Px(b, x, y);
      out << (p == kGround    ? '.'
              : p == 0xFF0000 ? 'r'
              : p == 0x00FF00 ? 'g'
              : p == 0x0000FF ? 'b'
              : p == 0xFFFFFF ? 'w'
              : p == 0        ? 'k'
                              : '#');
    }
    out << '\n';
  }
  return out.str();
}

// One logical unit to one pixel, on a bitmap of size x size.
std::unique_ptr<TBitmap> Play(const EmfWriter& w, int size = 100) {
  auto b = Ground(size, size);
  const graphics::MetafilePlayResult result = metafiletest::PlayOn(*b, metafiletest::Emf100(w), Rect(0, 0, 100, 100));
  EXPECT_EQ(result.skipped, 0u);
  return b;
}

}  // namespace

// A quarter turn maps whole pixels onto whole pixels: the turned bitmap
// fills exactly the turned rectangle, each quadrant where the turn takes it.
TEST(MetafileBitmap, AQuarterTurnLandsOnWholePixels) {
  EmfWriter w;
  // x' = 80 - y, y' = x + 5: the rectangle [10, 50) x [10, 30) lands on
  // [50, 70) x [15, 55), its top edge on the right.
  WorldTransform(w, 90, 80, 5);
  StretchDibits(w, {10, 10, 40, 20}, {0, 0, 2, 2}, 2, 2, kQuads);
  auto b = Play(w);
  int wrong = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      std::uint32_t want = kGround;
      if (x >= 50 && x < 70 && y >= 15 && y < 55) want = kQuads[(x < 60 ? 2u : 0u) + (y < 35 ? 0u : 1u)];
      if (Px(*b, x, y) != want) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << Grid(*b);
}

// At 30 degrees (and with a shear) the drawn pixels are the turned
// parallelogram: each corner has a drawn pixel within a pixel of it,
// nothing lies further than half a pixel's diagonal outside it, and points
// well inside each quadrant of the source show that quadrant's colour.
// Under the nearest rule every drawn pixel is one of the source colours.
TEST(MetafileBitmap, TurnedAndShearedBitmapsFillTheirParallelogram) {
  struct Case {
    const char* name;
    double m11, m12, m21, m22, dx, dy;  // as floats hold them
  };
  const auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  const double c = f(std::cos(std::numbers::pi / 6)), s = f(std::sin(std::numbers::pi / 6));
  const std::vector<Case> cases = {
      {"30 degrees", c, s, -s, c, 30, 5},
      {"-30 degrees, mirrored", -c, -s, -s, c, 90, 30},
      {"sheared", 1, 0.5, 0.25, 1, 10, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EmfWriter w;
    Out xform;
    for (double v : {k.m11, k.m12, k.m21, k.m22, k.dx, k.dy}) xform.F32(static_cast<float>(v));
    w.Record(kSetWorldTransform, xform);
    StretchDibits(w, {10, 10, 40, 30}, {0, 0, 2, 2}, 2, 2, kQuads);
    auto b = Play(w);
    const auto map = [&](double x, double y) {
      return std::pair<double, double>{x * k.m11 + y * k.m21 + k.dx, x * k.m12 + y * k.m22 + k.dy};
    };
    // Where (u, v) of the destination rectangle lands.
    const auto at = [&](double u, double v) { return map(10 + 40 * u, 10 + 30 * v); };
    for (const auto& [u, v] : std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
      const auto [cx, cy] = at(u, v);
      bool near = false;
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
          if (Px(*b, x, y) != kGround && std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= 1.0 + 0.71) near = true;
      EXPECT_TRUE(near) << "no drawn pixel near corner " << u << "," << v << "\n" << Grid(*b);
    }
    // (u, v) of a point of the destination, from the inverse transform.
    const double det = k.m11 * k.m22 - k.m12 * k.m21;
    int outside = 0, foreign = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const std::uint32_t p = Px(*b, x, y);
        if (p == kGround) continue;
        const double px = x + 0.5 - k.dx, py = y + 0.5 - k.dy;
        const double lx = (px * k.m22 - py * k.m21) / det, ly = (py * k.m11 - px * k.m12) / det;
        const double u = (lx - 10) / 40, v = (ly - 10) / 30;
        const double slack = 0.71 / 30;
        if (u < -slack || u > 1 + slack || v < -slack || v > 1 + slack) ++outside;
        if (p != 0xFF0000 && p != 0x00FF00 && p != 0x0000FF && p != 0xFFFFFF) ++foreign;
      }
    EXPECT_EQ(outside, 0) << Grid(*b);
    EXPECT_EQ(foreign, 0) << Grid(*b);
    for (int q = 0; q < 4; ++q) {
      const auto [x, y] = at(q % 2 == 0 ? 0.25 : 0.75, q < 2 ? 0.25 : 0.75);
      EXPECT_EQ(Px(*b, static_cast<int>(x), static_cast<int>(y)), kQuads[static_cast<std::size_t>(q)])
          << "quadrant " << q << "\n"
          << Grid(*b);
    }
  }
}

// The context's clip applies to a turned bitmap as to any drawing.
TEST(MetafileBitmap, ATurnedBitmapKeepsToTheClip) {
  EmfWriter w;
  w.Record(kIntersectClipRect, Out().L({0, 0, 60, 40}));
  WorldTransform(w, 90, 80, 5);
  StretchDibits(w, {10, 10, 40, 20}, {0, 0, 2, 2}, 2, 2, kQuads);
  auto b = Play(w);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      std::uint32_t want = kGround;
      if (x >= 50 && x < 60 && y >= 15 && y < 40) want = y < 35 ? 0x0000FF : 0xFFFFFF;
      ASSERT_EQ(Px(*b, x, y), want) << x << "," << y << "\n" << Grid(*b);
    }
}

// The stretch mode a record sets: HALFTONE averages a shrunk checkerboard
// to grey and smooths an enlargement, the other modes keep whole pixels;
// turned or not.
TEST(MetafileBitmap, StretchModeRecordsChooseTheFilter) {
  struct Case {
    const char* name;
    std::int32_t mode;  // 0: none set
    bool turned;
    bool grey;
  };
  const std::vector<Case> cases = {
      {"default", 0, false, false},        {"colour on colour", 3, false, false}, {"halftone", 4, false, true},
      {"turned, default", 0, true, false}, {"turned, halftone", 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfWriter w;
    if (c.mode != 0) w.Record(kSetStretchBltMode, Out().U32(static_cast<std::uint32_t>(c.mode)));
    if (c.turned) WorldTransform(w, 90, 60, 0);  // x' = 60 - y, y' = x
    // An 8 x 8 board into 4 x 4 pixels at (10, 10).
    StretchDibits(w, {10, 10, 4, 4}, {0, 0, 8, 8}, 8, 8, Board(8));
    auto b = Play(w, 64);
    const int left = c.turned ? 46 : 10, top = 10;
    for (int y = top; y < top + 4; ++y)
      for (int x = left; x < left + 4; ++x) {
        const std::uint32_t p = Px(*b, x, y);
        if (c.grey)
          EXPECT_TRUE(p == 0x808080 || p == 0x7F7F7F) << std::hex << p << " at " << x << "," << y << "\n" << Grid(*b);
        else
          EXPECT_TRUE(p == 0 || p == 0xFFFFFF) << std::hex << p << " at " << x << "," << y << "\n" << Grid(*b);
      }
  }
  // Enlarged under HALFTONE, a black and a white pixel become a ramp.
  EmfWriter w;
  w.Record(kSetStretchBltMode, Out().U32(4));
  StretchDibits(w, {0, 0, 8, 1}, {0, 0, 2, 1}, 2, 1, {0, 0xFFFFFF});
  auto b = Play(w, 16);
  std::vector<std::uint32_t> row;
  for (int x = 0; x < 8; ++x) row.push_back(Px(*b, x, 0) & 0xFF);
  EXPECT_EQ(row, (std::vector<std::uint32_t>{0, 0, 32, 96, 159, 223, 255, 255}));
}
