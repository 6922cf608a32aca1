/*
 * Checks the control's display geometry against integer results worked out by hand, where one
 * pixel of rounding matters. The first two tests take the steps singly: placing the turned
 * picture's box in the control, and turning points into that box. The last one chains them as an
 * outline needs it: the points are turned first, then scaled and shifted by a transform built from
 * the display rectangle and the control's position.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <swivlet/control/Geometry.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

void PrintTo(const TRect& r, std::ostream* os) {
  *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
void PrintTo(const TPoint& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ")"; }

using swivlet::detail::CalcDisplayRect;
using swivlet::detail::DisplayInputs;

namespace {
// The demo's control: a 301 x 301 picture (diagonal 426) in a 301 x 301
// control with UniqueSize on.
DisplayInputs Demo(int rotated, bool center, bool proportional) {
  // One number serves both sides because a turned square has a square box: 301 at 0 degrees, 411
  // at 30, 425 at 45. The diagonal is 301 * 1.4142 = 425.7, taken as 426, so it is a pixel more
  // than the largest box used here.
  DisplayInputs in;
  in.UniqueSize = true;
  in.Center = center;
  in.Proportional = proportional;
  in.DiagonalSize = 426;
  in.RotatedWidth = in.RotatedHeight = rotated;
  in.ClientWidth = in.ClientHeight = 301;
  return in;
}
}  // namespace

TEST(DisplayRect, WorkedValuesAndEdgeCases) {
  struct Case {
    const char* what;
    DisplayInputs in;
    TRect expected;
  };
  // Centred, the offset is half the space left: (301 - 411) / 2 = -55. Proportional, the diagonal
  // is what must fit, so 301 shrinks to 301 * 301 / 426 = 212.7, rounded to 213, at offset (301 -
  // 213) / 2 = 44. Not centred, the box sits in the middle of a 426-pixel frame: (426 - 301) / 2 =
  // 62.
  std::vector<Case> cases = {
      {"0, centred", Demo(301, true, false), Rect(0, 0, 301, 301)},
      {"30, centred", Demo(411, true, false), Rect(-55, -55, 356, 356)},
      {"45, centred", Demo(425, true, false), Rect(-62, -62, 363, 363)},
      {"0, centred, proportional", Demo(301, true, true), Rect(44, 44, 257, 257)},
      {"45, centred, proportional", Demo(425, true, true), Rect(0, 0, 300, 300)},
      {"0, in the frame", Demo(301, false, false), Rect(62, 62, 363, 363)},
      {"45, in the frame", Demo(425, false, false), Rect(0, 0, 425, 425)},
  };
  // Nothing to show still gives a position, an empty rectangle at the middle: 105 / 2 = 52.
  DisplayInputs empty;  // no picture, the default 105 x 105 control
  empty.Center = true;
  empty.ClientWidth = empty.ClientHeight = 105;
  cases.push_back({"no picture", empty, Rect(52, 52, 52, 52)});
  // Each axis scales by itself, with the diagonal filling the client area: 301 * 200 / 426 gives
  // 141 and 301 * 100 / 426 gives 71, leaving offsets of 29 and 14. At 425 both sides round up to
  // the full 200 and 100.
  for (int rotated : {301, 425}) {
    DisplayInputs s = Demo(rotated, false, false);
    s.Stretch = true;
    s.ClientWidth = 200;
    s.ClientHeight = 100;
    cases.push_back({"stretched", s, rotated == 301 ? Rect(29, 14, 170, 85) : Rect(0, 0, 200, 100)});
  }
  DisplayInputs small = Demo(301, true, true);  // proportional, fits: no scaling
  small.ClientWidth = small.ClientHeight = 500;
  cases.push_back({"proportional, fits", small, Rect(99, 99, 400, 400)});
  // With UniqueSize off the box itself is fitted and not the diagonal, so 301 and 425 both end up
  // filling the 301 pixels.
  for (int rotated : {301, 425}) {
    DisplayInputs n = Demo(rotated, true, true);
    n.UniqueSize = false;
    cases.push_back({"bounding box, proportional", n, Rect(0, 0, 301, 301)});
  }
  DisplayInputs wide = Demo(301, true, true);  // equal factors choose the height rule
  wide.UniqueSize = false;
  wide.Stretch = true;
  wide.RotatedWidth = 200;
  wide.RotatedHeight = 100;
  wide.ClientWidth = 400;
  wide.ClientHeight = 200;
  cases.push_back({"equal factors", wide, Rect(0, 0, 400, 200)});
  // The halving goes towards zero; rounding down would give -63.
  DisplayInputs odd = Demo(301, true, false);  // 426 wide in 301: -125 halves to -62
  odd.UniqueSize = false;
  odd.RotatedWidth = 426;
  odd.RotatedHeight = 301;
  cases.push_back({"negative odd offset", odd, Rect(-62, 0, 364, 301)});
  for (const Case& c : cases) EXPECT_EQ(CalcDisplayRect(c.in), c.expected) << c.what;
}

TEST(RotatePoints, WorkedCornersAndTheTwoRightAngles) {
  struct Case {
    int W, H;
    Extended angle;
    int rw, rh;
    std::vector<TPoint> corners;
  };
  // Corners lie one past the last pixel, so a turn that takes pixel 0 to pixel 300 takes corner
  // 301 to -1. Whole turns drop out: 360 acts as 0 and 450 as 90. But 270 and -90 are kept apart:
  // with the even box width of 200 their X values differ by one. Even sides also shift by -1 at 0
  // degrees, as 4 x 3 shows in X alone.
  const std::vector<Case> cases = {
      {301, 301, 0, 301, 301, {{0, 0}, {301, 0}, {301, 301}, {0, 301}}},
      {301, 301, 360, 301, 301, {{0, 0}, {301, 0}, {301, 301}, {0, 301}}},
      {301, 301, 90, 301, 301, {{0, 300}, {0, -1}, {301, -1}, {301, 300}}},
      {301, 301, 450, 301, 301, {{0, 300}, {0, -1}, {301, -1}, {301, 300}}},
      {301, 301, -90, 301, 301, {{300, 0}, {300, 301}, {-1, 301}, {-1, 0}}},
      {301, 301, 270, 301, 301, {{300, 0}, {300, 301}, {-1, 301}, {-1, 0}}},
      {301, 301, 180, 301, 301, {{300, 300}, {-1, 300}, {-1, -1}, {300, -1}}},
      {301, 301, 45, 425, 425, {{0, 212}, {213, -1}, {426, 212}, {213, 425}}},
      {4, 3, 0, 4, 3, {{-1, 0}, {3, 0}, {3, 3}, {-1, 3}}},
      {300, 200, 0, 300, 200, {{-1, -1}, {299, -1}, {299, 199}, {-1, 199}}},
      {300, 200, 270, 200, 300, {{200, 0}, {200, 300}, {0, 300}, {0, 0}}},
      {300, 200, -90, 200, 300, {{199, 0}, {199, 300}, {-1, 300}, {-1, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<TPoint> pts = {{0, 0}, {c.W, 0}, {c.W, c.H}, {0, c.H}};
    swivlet::detail::RotatePicturePoints(pts, c.angle, c.W, c.H, c.rw, c.rh);
    EXPECT_EQ(pts, c.corners) << c.W << "x" << c.H << " at " << static_cast<double>(c.angle);
  }
  // With no points the angle is not an error, even when it is not a number.
  std::vector<TPoint> none;
  swivlet::detail::RotatePicturePoints(none, std::numeric_limits<Extended>::quiet_NaN(), 1, 1, 1, 1);
  // An infinite angle raises, and the points, which are turned in place, must still hold their old
  // values afterwards.
  std::vector<TPoint> one = {{5, 6}};
  EXPECT_THROW(swivlet::detail::RotatePicturePoints(one, std::numeric_limits<Extended>::infinity(), 1, 1, 1, 1),
               EInvalidOp);
  EXPECT_EQ(one[0], (TPoint{5, 6}));
}

// The four outline polygons of the demo control at (176, 152).
TEST(DisplayTransform, CarriesTheOutlineOntoTheParent) {
  struct Case {
    Extended angle;
    bool proportional;
    int rotated;
    std::vector<TPoint> polygon;
  };
  // At 45 degrees the corner (0, 0) turns to (0, 212); the rectangle's offset of -62 and the
  // position (176, 152) take it to (114, 302). Proportional, 212 first scales by 300 / 425 to 150,
  // which gives (176, 302).
  const std::vector<Case> cases = {
      {0, false, 301, {{176, 152}, {477, 152}, {477, 453}, {176, 453}}},
      {45, false, 425, {{114, 302}, {327, 89}, {540, 302}, {327, 515}}},
      {90, false, 301, {{176, 452}, {176, 151}, {477, 151}, {477, 452}}},
      {45, true, 425, {{176, 302}, {326, 151}, {477, 302}, {326, 452}}},
  };
  for (const Case& c : cases) {
    const TRect r = CalcDisplayRect(Demo(c.rotated, true, c.proportional));
    std::vector<TPoint> pts = {{0, 0}, {301, 0}, {301, 301}, {0, 301}};
    swivlet::detail::RotatePicturePoints(pts, c.angle, 301, 301, c.rotated, c.rotated);
    const TPointTransform t = swivlet::detail::DisplayTransform(r, c.rotated, c.rotated, 176, 152);
    // The points are already turned, so the transform may only scale and shift; a term here would
    // turn or skew them again.
    EXPECT_EQ(t.M12, 0.0f);
    EXPECT_EQ(t.M21, 0.0f);
    TransformPoints(pts, t);
    EXPECT_EQ(pts, c.polygon) << static_cast<double>(c.angle) << (c.proportional ? " proportional" : "");
  }
  // The scale is the rectangle's width over the turned box's, compared exactly as a float.
  EXPECT_EQ(swivlet::detail::DisplayTransform(Rect(0, 0, 300, 300), 425, 425, 0, 0).M11, 300.0f / 425.0f);
}
