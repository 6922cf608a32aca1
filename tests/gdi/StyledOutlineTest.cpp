// Styled one-pixel pens on ellipses: the pattern runs once around the
// outline, over the same pixels a solid pen draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

using gditest::GdiTest;
using gditest::kBlue;
using gditest::kRed;
using gditest::kWhite;
using gditest::Surface;

struct Stretch {
  bool on;
  int length;
};

// The outline's pixels (those of neither colour given) in order of their
// angle about the box centre, counter-clockwise on the screen from the
// rightmost point, as runs of ink and gap.
std::vector<Stretch> RunsAround(const Surface& s, double cx, double cy, COLORREF ink) {
  struct Pixel {
    double angle;
    bool on;
  };
  std::vector<Pixel> pixels;
  const std::vector<COLORREF> all = s.All();
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) {
      const COLORREF c = all[static_cast<std::size_t>(y * s.width() + x)];
      if (c == kWhite) continue;
      double angle = std::atan2(cy - (y + 0.5), x + 0.5 - cx);
      if (angle < 0) angle += 2 * 3.14159265358979;
      pixels.push_back({angle, c == ink});
    }
  std::sort(pixels.begin(), pixels.end(), [](const Pixel& a, const Pixel& b) { return a.angle < b.angle; });
  std::vector<Stretch> runs;
  for (const Pixel& p : pixels) {
    if (runs.empty() || runs.back().on != p.on)
      runs.push_back({p.on, 1});
    else
      ++runs.back().length;
  }
  return runs;
}

std::string Describe(const std::vector<Stretch>& runs) {
  std::ostringstream out;
  for (const Stretch& r : runs) out << (r.on ? '+' : '-') << r.length << ' ';
  return out.str();
}

class Pen {
 public:
  Pen(HDC dc, int style) : FDC(dc), FPen(CreatePen(style, 1, kRed)), FOld(SelectObject(dc, FPen)) {
    FOldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  }
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;
  ~Pen() {
    SelectObject(FDC, FOld);
    SelectObject(FDC, FOldBrush);
    DeleteObject(FPen);
  }

 private:
  HDC FDC;
  HPEN FPen;
  HGDIOBJ FOld, FOldBrush = nullptr;
};

}  // namespace

class StyledOutlineTest : public GdiTest {};

// Each style's on and off runs come round the outline in its lengths (a
// run may gain or lose up to two pixels where the outline's pixels lie
// closer or further apart than its length), with the pattern's phase restarting only
// once, at the rightmost point; gaps take the background colour when it is
// opaque and leave the surface alone when transparent.
TEST_F(StyledOutlineTest, DashedEllipsesRunTheirPatternAroundTheOutline) {
  struct Case {
    const char* name;
    int style;
    std::vector<int> pattern;  // on, off, on, off ...
    int left, top, right, bottom;
  };
  const std::vector<Case> cases = {
      {"dash", PS_DASH, {18, 6}, 2, 3, 70, 51},
      {"dot", PS_DOT, {3, 3}, 1, 1, 41, 27},
      {"dash dot", PS_DASHDOT, {9, 6, 3, 6}, 5, 2, 60, 58},
      {"dash dot dot", PS_DASHDOTDOT, {9, 3, 3, 3, 3, 3}, 3, 4, 69, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface solid(72, 60), dashed(72, 60), clear(72, 60);
    for (Surface* s : {&solid, &dashed, &clear}) {
      s->Clear(kWhite);
      SetBkColor(s->dc(), kBlue);
    }
    SetBkMode(clear.dc(), TRANSPARENT);
    {
      Pen pen(solid.dc(), PS_SOLID);
      Ellipse(solid.dc(), c.left, c.top, c.right, c.bottom);
    }
    for (Surface* s : {&dashed, &clear}) {
      Pen pen(s->dc(), c.style);
      Ellipse(s->dc(), c.left, c.top, c.right, c.bottom);
    }
    // The same pixels as the solid outline: ink or gap in the opaque mode,
    // ink or untouched in the transparent one.
    const std::vector<COLORREF> a = solid.All(), b = dashed.All(), t = clear.All();
    int mismatches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const bool outline = a[i] == kRed;
      if (outline ? (b[i] != kRed && b[i] != kBlue) : b[i] != kWhite) ++mismatches;
      if (t[i] != (outline && b[i] == kRed ? kRed : kWhite)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);

    const double cx = (c.left + c.right) / 2.0, cy = (c.top + c.bottom) / 2.0;
    std::vector<Stretch> runs = RunsAround(dashed, cx, cy, kRed);
    ASSERT_GE(runs.size(), 4u) << Describe(runs);
    // The first run starts the pattern; the last may be cut short where
    // the outline closes. The pattern goes round as many times as the
    // outline has pixels for.
    const auto pixels = static_cast<std::size_t>(std::count(a.begin(), a.end(), kRed));
    std::size_t period = 0;
    for (int v : c.pattern) period += static_cast<std::size_t>(v);
    const std::size_t whole = pixels / period * c.pattern.size();
    EXPECT_GE(runs.size(), whole) << Describe(runs);
    EXPECT_LE(runs.size(), whole + c.pattern.size() + 1) << Describe(runs);
    EXPECT_TRUE(runs.front().on) << Describe(runs);
    for (std::size_t i = 0; i + 1 < runs.size() && i < whole; ++i) {
      const int want = c.pattern[i % c.pattern.size()];
      EXPECT_NEAR(runs[i].length, want, 2) << "run " << i << ": " << Describe(runs);
      EXPECT_EQ(runs[i].on, i % 2 == 0) << "run " << i << ": " << Describe(runs);
    }
  }
}
