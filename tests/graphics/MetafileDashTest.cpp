// The geometry behind styled geometric pens and turned bitmaps: dash
// pieces along a polyline with the pattern running on, culled outside a
// box; end caps of a swept pen; the inverse of a transform.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <swivlet/platform/graphics/MetafileGeometry.h>

using namespace swivlet;
using namespace swivlet::graphics::detail;

namespace {

using Pieces = std::vector<std::vector<DPoint>>;

void ExpectPieces(const Pieces& got, const Pieces& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << what << ", piece " << i;
    for (std::size_t k = 0; k < want[i].size(); ++k) {
      EXPECT_NEAR(got[i][k].x, want[i][k].x, 1e-9) << what << ", piece " << i << " point " << k;
      EXPECT_NEAR(got[i][k].y, want[i][k].y, 1e-9) << what << ", piece " << i << " point " << k;
    }
  }
}

const TRect kEverywhere{-1000, -1000, 1000, 1000};

}  // namespace

TEST(MetafileDash, PiecesFollowThePatternAlongTheLine) {
  struct Case {
    const char* name;
    std::vector<DPoint> line;
    std::vector<double> runs;
    TRect box;
    Pieces want;
  };
  const std::vector<Case> cases = {
      {"straight", {{0, 0}, {10, 0}}, {3, 1}, kEverywhere, {{{0, 0}, {3, 0}}, {{4, 0}, {7, 0}}, {{8, 0}, {10, 0}}}},
      // The dash that reaches the corner goes round it as one piece.
      {"round a corner", {{0, 0}, {4, 0}, {4, 4}}, {6, 2}, kEverywhere, {{{0, 0}, {4, 0}, {4, 2}}}},
      {"the pattern runs on across segments",
       {{0, 0}, {2, 0}, {2, 2}, {0, 2}},
       {1, 2},
       kEverywhere,
       {{{0, 0}, {1, 0}}, {{2, 1}, {2, 2}}}},
      {"zero-length segments are passed over",
       {{0, 0}, {0, 0}, {4, 0}},
       {1, 1},
       kEverywhere,
       {{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}}},
      // A line reaching far beyond the box: the pattern advances over the
      // part outside (999999 = 3 mod 4: the box's margin at -1 is in a
      // gap), and only the part inside is cut up.
      {"culled outside the box",
       {{-1000000, 0}, {10, 0}},
       {3, 1},
       TRect{0, -5, 20, 5},
       {{{0, 0}, {3, 0}}, {{4, 0}, {7, 0}}, {{8, 0}, {10, 0}}}},
      {"a segment wholly outside advances the pattern",
       {{0, 100}, {5, 100}, {5, 0}, {10, 0}},
       {3, 1},
       TRect{0, -5, 20, 5},
       {{{5, 5}, {5, 2}}, {{5, 1}, {5, 0}, {7, 0}}, {{8, 0}, {10, 0}}}},
      {"no line", {{3, 3}}, {1, 1}, kEverywhere, {}},
      {"no pattern", {{0, 0}, {5, 0}}, {0, 0}, kEverywhere, {}},
  };
  for (const Case& c : cases) ExpectPieces(DashPieces(c.line, c.runs, c.box, 1), c.want, c.name);
}

// A long line of tiny dashes far outside the box makes no pieces.
TEST(MetafileDash, ALongLineOutsideTheBoxCostsNothing) {
  const std::vector<DPoint> line{{-1e8, 50}, {1e8, 50}};
  EXPECT_TRUE(DashPieces(line, {1, 1}, TRect{0, 0, 10, 10}, 2).empty());
  const Pieces inside = DashPieces(line, {1, 1}, TRect{0, 45, 10, 55}, 2);
  EXPECT_GE(inside.size(), 6u);
  EXPECT_LE(inside.size(), 8u);
}

TEST(MetafileDash, GeometricStylesScaleWithTheWidth) {
  struct Case {
    int style;
    double width;
    std::vector<double> want;
  };
  for (const Case& c : std::vector<Case>{{1, 4, {12, 4}},
                                         {2, 3, {3, 3}},
                                         {3, 2, {6, 2, 2, 2}},
                                         {4, 1, {3, 1, 1, 1, 1, 1}},
                                         {4, 0.5, {3, 1, 1, 1, 1, 1}},  // never below one pixel
                                         {0, 4, {}},
                                         {5, 4, {}}})
    EXPECT_EQ(GeometricDashes(c.style, c.width), c.want) << c.style << " " << c.width;
}

// Each end of a swept pen takes its cap: round reaches the radius past the
// end, square as far with straight sides, flat stops at the end.
TEST(MetafileDash, SweptPenEndsTakeTheirCaps) {
  const std::vector<DPoint> half = HalfCircle(4);
  struct Case {
    EndCap a, b;
    TRect box;
  };
  for (const Case& c :
       {Case{EndCap::Round, EndCap::Round, {-4, -4, 24, 4}}, Case{EndCap::Flat, EndCap::Flat, {0, -4, 20, 4}},
        Case{EndCap::Square, EndCap::Flat, {-4, -4, 20, 4}}, Case{EndCap::Flat, EndCap::Square, {0, -4, 24, 4}}}) {
    std::vector<TPoint> outline;
    SweptPen({0, 0}, {20, 0}, half, c.a, c.b, outline);
    TRect b{1000, 1000, -1000, -1000};
    for (TPoint p : outline) {
      b.Left = std::min(b.Left, p.X);
      b.Top = std::min(b.Top, p.Y);
      b.Right = std::max(b.Right, p.X);
      b.Bottom = std::max(b.Bottom, p.Y);
    }
    EXPECT_EQ(b, c.box) << static_cast<int>(c.a) << " " << static_cast<int>(c.b);
  }
}

TEST(MetafileDash, InverseUndoesTheTransform) {
  const std::vector<Affine> invertible = {
      {}, {0, 1, -1, 0, 80, 5}, {0.866, 0.5, -0.5, 0.866, 30, -7}, {2, 0.5, 0.25, -3, 1e6, 4}};
  for (const Affine& m : invertible) {
    const std::optional<Affine> back = Inverse(m);
    ASSERT_TRUE(back.has_value());
    for (const DPoint p : {DPoint{0, 0}, DPoint{17, -3}, DPoint{-250, 999}}) {
      const DPoint q = Apply(m, p.x, p.y), r = Apply(*back, q.x, q.y);
      EXPECT_NEAR(r.x, p.x, 1e-6);
      EXPECT_NEAR(r.y, p.y, 1e-6);
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (const Affine& m : {Affine{1, 2, 2, 4, 0, 0}, Affine{0, 0, 0, 0, 1, 1}, Affine{inf, 0, 0, 1, 0, 0},
                          Affine{1e-200, 0, 0, 1e-200, 0, 0}})
    EXPECT_FALSE(Inverse(m).has_value());
}
