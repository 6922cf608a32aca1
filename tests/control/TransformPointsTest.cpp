/*
 * Runs TransformPoints over small tables and compares the vector it rewrites in place with worked
 * results. x is scaled by the transform's first field and offset by its fifth, y by the fourth and
 * sixth: {2, 7, 7, 3, -1, 1} turns (10, 10) into (19, 31). A second test covers an empty vector
 * and results that no integer can hold.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

TEST(TransformPoints, ScalesOffsetsAndRoundsHalvesToEven) {
  struct Case {
    TPointTransform t;
    std::vector<TPoint> in, out;
  };
  const Case cases[] = {
      {{1, 0, 0, 1, 176, 152}, {{0, 0}, {301, 301}}, {{176, 152}, {477, 453}}},
      {{0.5f, 0, 0, 1, 0, 0}, {{3, 0}, {5, 0}, {-1, 0}, {-3, 0}}, {{2, 0}, {2, 0}, {0, 0}, {-2, 0}}},
      {{1, 0, 0, 0.5f, 0, 0.5f}, {{0, 0}, {0, 1}, {0, 2}}, {{0, 0}, {0, 1}, {0, 2}}},  // 0.5, 1, 1.5 -> 0, 1, 2
      // The cross terms are carried but not applied.
      {{2, 7, 7, 3, -1, 1}, {{10, 10}}, {{19, 31}}},
      // Single-precision fields are widened exactly: 0.1f is a little above 0.1.
      {{0.1f, 0, 0, 1, 0, 0}, {{5, 0}, {15, 0}}, {{1, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<TPoint> pts = c.in;
    TransformPoints(pts, c.t);
    EXPECT_EQ(pts, c.out);
  }
}

TEST(TransformPoints, EmptyArrayAndBadValuesLeavePointsAlone) {
  std::vector<TPoint> none;
  TransformPoints(none, TPointTransform{});
  EXPECT_TRUE(none.empty());

  std::vector<TPoint> pts = {{1, 2}, {3, 4}};
  TPointTransform nan{};
  nan.Dy = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(TransformPoints(pts, nan), EInvalidOp);
  TPointTransform huge{};
  huge.M11 = 1e10f;
  EXPECT_THROW(TransformPoints(pts, huge), ERangeError);
  // With a NaN in Dy alone, x still computes to 0, so a point stored before its y was checked
  // would show here.
  EXPECT_EQ(pts, (std::vector<TPoint>{{1, 2}, {3, 4}}));
}
