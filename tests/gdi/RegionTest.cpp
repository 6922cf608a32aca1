// Regions against a naive point-in-polygon reference, set operations
// against per-pixel logic, and the region calls' edge cases.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/Objects.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

using gditest::GdiTest;

// Whether the centre of pixel (x, y) lies inside the polygon, by casting a
// ray to the left and counting the edges it meets at or left of the centre,
// all in exact integer arithmetic (coordinates doubled so centres are
// integers).
bool ReferenceInside(const std::vector<POINT>& poly, int fillMode, int x, int y) {
  const std::int64_t xc = 2 * std::int64_t{x} + 1, yc = 2 * std::int64_t{y} + 1;
  int crossings = 0, winding = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const POINT& p = poly[i];
    const POINT& q = poly[(i + 1) % poly.size()];
    if (p.Y == q.Y) continue;
    const POINT& top = p.Y < q.Y ? p : q;
    const POINT& bottom = p.Y < q.Y ? q : p;
    if (yc < 2 * std::int64_t{top.Y} || yc >= 2 * std::int64_t{bottom.Y}) continue;
    const std::int64_t dx = std::int64_t{bottom.X} - top.X, dy = std::int64_t{bottom.Y} - top.Y;
    // crossing x (doubled) = 2 top.X + (yc - 2 top.Y) dx / dy <= xc
    if (2 * top.X * dy + (yc - 2 * top.Y) * dx <= xc * dy) {
      ++crossings;
      winding += p.Y < q.Y ? 1 : -1;
    }
  }
  return fillMode == ALTERNATE ? crossings % 2 == 1 : winding != 0;
}

bool Valid(HRGN rgn) { return gdi::detail::LookupRegion(rgn)->region.Valid(); }

// A seeded table of small polygons, some convex, many self-intersecting.
std::vector<std::vector<POINT>> PolygonTable() {
  std::vector<std::vector<POINT>> table = {
      {{0, 0}, {10, 0}, {10, 10}, {0, 10}},                                      // a square
      {{2, 0}, {14, 6}, {0, 16}},                                                // a triangle
      {{8, 0}, {11, 16}, {0, 5}, {16, 5}, {5, 16}},                              // a pentagram: the modes differ
      {{0, 0}, {16, 0}, {16, 16}, {0, 16}, {0, 0}, {4, 4}},                      // a repeated vertex
      {{0, 0}, {8, 8}, {16, 16}},                                                // collinear: empty
      {{3, 3}, {3, 3}},                                                          // a point: empty
      {{0, 0}, {12, 2}, {0, 4}, {12, 6}, {0, 8}, {12, 10}},                      // a zigzag
      {{0, 0}, {16, 0}, {16, 16}, {0, 16}, {4, 4}, {12, 4}, {12, 12}, {4, 12}},  // wound twice
  };
  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> coordinate(-4, 20), size(3, 9);
  for (int k = 0; k < 300; ++k) {
    std::vector<POINT> poly(static_cast<std::size_t>(size(random)));
    for (POINT& p : poly) p = {coordinate(random), coordinate(random)};
    table.push_back(poly);
  }
  return table;
}

}  // namespace

class RegionTest : public GdiTest {};

TEST_F(RegionTest, PolygonsMatchThePointInPolygonReference) {
  for (const auto& poly : PolygonTable()) {
    for (int mode : {ALTERNATE, WINDING}) {
      HRGN rgn = CreatePolygonRgn(poly.data(), static_cast<int>(poly.size()), mode);
      ASSERT_NE(rgn, nullptr);
      EXPECT_TRUE(Valid(rgn));
      int inside = 0, wrong = 0;
      for (int y = -6; y < 23; ++y)
        for (int x = -6; x < 23; ++x) {
          const bool want = ReferenceInside(poly, mode, x, y);
          inside += want;
          if ((PtInRegion(rgn, x, y) == TRUE) != want && ++wrong <= 3)
            ADD_FAILURE() << "polygon of " << poly.size() << " points starting (" << poly[0].X << ", " << poly[0].Y
                          << "), mode " << mode << ": pixel (" << x << ", " << y << ")";
        }
      RECT box{};
      const int type = GetRgnBox(rgn, &box);
      EXPECT_EQ(type == NULLREGION, inside == 0);
      if (inside > 0) {
        EXPECT_LE(inside, box.Width() * box.Height());
      }
      DeleteObject(rgn);
    }
  }
}

// The demo's 45-degree diamond, a convex case far from the origin.
TEST_F(RegionTest, LargeDiamondMatchesTheReference) {
  const std::vector<POINT> diamond = {{114, 302}, {327, 89}, {540, 302}, {327, 515}};
  HRGN rgn = CreatePolygonRgn(diamond.data(), 4, ALTERNATE);
  ASSERT_NE(rgn, nullptr);
  RECT box{};
  EXPECT_EQ(GetRgnBox(rgn, &box), COMPLEXREGION);
  EXPECT_EQ(box, Rect(114, 89, 539, 515));  // the right vertex's centres lie on right edges
  for (int y = 85; y < 520; ++y)
    for (int x = 110; x < 545; ++x)
      ASSERT_EQ(PtInRegion(rgn, x, y) == TRUE, ReferenceInside(diamond, ALTERNATE, x, y)) << x << ", " << y;
  DeleteObject(rgn);
}

// Two polygons that share an edge never share a pixel, and together they
// cover what their union covers: the tie rule gives each centre on the
// shared edge to exactly one side.
TEST_F(RegionTest, PolygonsSharingAnEdgeSplitItsPixels) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> c(0, 16);
  int tiled = 0;
  for (int k = 0; k < 400; ++k) {
    const POINT p{c(random), c(random)}, q{c(random), c(random)}, r{c(random), c(random)}, s{c(random), c(random)};
    const POINT first[3] = {p, q, r}, second[3] = {q, p, s}, both[4] = {p, s, q, r};
    HRGN a = CreatePolygonRgn(first, 3, ALTERNATE), b = CreatePolygonRgn(second, 3, ALTERNATE);
    HRGN common = CreateRectRgn(0, 0, 0, 0);
    const auto side = [](POINT a0, POINT a1, POINT t) {
      const std::int64_t v = std::int64_t{a1.X - a0.X} * (t.Y - a0.Y) - std::int64_t{a1.Y - a0.Y} * (t.X - a0.X);
      return v > 0 ? 1 : v < 0 ? -1 : 0;
    };
    // r and s on opposite sides of pq: the triangles only touch along pq.
    if (side(p, q, r) * side(p, q, s) < 0) {
      EXPECT_EQ(CombineRgn(common, a, b, RGN_AND), NULLREGION) << k;
      // When p and q also lie on opposite sides of rs, the quadrilateral
      // is convex and the two triangles tile it exactly.
      if (side(r, s, p) * side(r, s, q) < 0) {
        HRGN whole = CreatePolygonRgn(both, 4, ALTERNATE);
        CombineRgn(common, a, b, RGN_OR);
        EXPECT_EQ(EqualRgn(common, whole), TRUE) << k;
        DeleteObject(whole);
        ++tiled;
      }
    }
    DeleteObject(common);
    DeleteObject(a);
    DeleteObject(b);
  }
  EXPECT_GT(tiled, 20);
  // A square cut along its diagonal gives back the square.
  const POINT lower[3] = {{0, 0}, {9, 9}, {0, 9}}, upper[3] = {{0, 0}, {9, 0}, {9, 9}};
  HRGN a = CreatePolygonRgn(lower, 3, ALTERNATE), b = CreatePolygonRgn(upper, 3, ALTERNATE);
  HRGN square = CreateRectRgn(0, 0, 9, 9), both = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(both, a, b, RGN_OR), SIMPLEREGION);
  EXPECT_EQ(EqualRgn(both, square), TRUE);
  EXPECT_EQ(CombineRgn(both, a, b, RGN_AND), NULLREGION);
  for (HRGN h : {a, b, square, both}) DeleteObject(h);
}

TEST_F(RegionTest, CombineMatchesPixelLogic) {
  const auto table = PolygonTable();
  const int modes[4] = {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF};
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  for (std::size_t k = 0; k + 1 < 120; ++k) {
    HRGN a = CreatePolygonRgn(table[k].data(), static_cast<int>(table[k].size()), WINDING);
    HRGN b = CreatePolygonRgn(table[k + 1].data(), static_cast<int>(table[k + 1].size()), ALTERNATE);
    for (int mode : modes) {
      const int type = CombineRgn(out, a, b, mode);
      ASSERT_NE(type, ERROR);
      ASSERT_TRUE(Valid(out));
      int count = 0;
      for (int y = -6; y < 23; ++y)
        for (int x = -6; x < 23; ++x) {
          const bool ia = PtInRegion(a, x, y), ib = PtInRegion(b, x, y);
          const bool want = mode == RGN_AND   ? ia && ib
                            : mode == RGN_OR  ? ia || ib
                            : mode == RGN_XOR ? ia != ib
                                              : ia && !ib;
          ASSERT_EQ(PtInRegion(out, x, y) == TRUE, want)
              << "pair " << k << " mode " << mode << " at " << x << ", " << y;
          count += want;
        }
      RECT box{};
      GetRgnBox(out, &box);
      const int expectedType = count == 0                            ? NULLREGION
                               : count == box.Width() * box.Height() ? SIMPLEREGION
                                                                     : COMPLEXREGION;
      EXPECT_EQ(type, expectedType) << "pair " << k << " mode " << mode;
    }
    // The destination may be a source.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(copy, a, nullptr, RGN_COPY);
    CombineRgn(out, a, b, RGN_OR);
    CombineRgn(a, a, b, RGN_OR);
    EXPECT_EQ(EqualRgn(a, out), TRUE);
    CombineRgn(a, a, copy, RGN_AND);
    EXPECT_EQ(EqualRgn(a, copy), TRUE);
    for (HRGN h : {a, b, copy}) DeleteObject(h);
  }
  DeleteObject(out);
}

TEST_F(RegionTest, RectanglesAndQueries) {
  HRGN r = CreateRectRgn(5, 8, 1, 2);  // corners in either order
  RECT box{};
  EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
  EXPECT_EQ(box, Rect(1, 2, 5, 8));
  // Left and top edges in, right and bottom out.
  struct Case {
    int x, y;
    bool inside;
  };
  for (const Case& c : {Case{1, 2, true}, Case{4, 7, true}, Case{5, 7, false}, Case{4, 8, false}, Case{0, 2, false}})
    EXPECT_EQ(PtInRegion(r, c.x, c.y) == TRUE, c.inside) << c.x << ", " << c.y;
  const RECT touching = Rect(5, 2, 9, 8), overlapping = Rect(4, 7, 9, 9), inverted = Rect(4, 7, 2, 3);
  EXPECT_EQ(RectInRegion(r, &touching), FALSE);
  EXPECT_EQ(RectInRegion(r, &overlapping), TRUE);
  EXPECT_EQ(RectInRegion(r, &inverted), FALSE);

  HRGN empty = CreateRectRgn(3, 3, 3, 9);
  EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
  EXPECT_EQ(box, Rect(0, 0, 0, 0));
  HRGN empty2 = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(EqualRgn(empty, empty2), TRUE);

  // Canonical form: two halves make one rectangle.
  HRGN left = CreateRectRgn(0, 0, 5, 10), right = CreateRectRgn(5, 0, 10, 10), whole = CreateRectRgn(0, 0, 10, 10);
  HRGN sum = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(sum, left, right, RGN_OR), SIMPLEREGION);
  EXPECT_EQ(EqualRgn(sum, whole), TRUE);
  EXPECT_EQ(CombineRgn(sum, whole, left, RGN_DIFF), SIMPLEREGION);
  EXPECT_EQ(EqualRgn(sum, right), TRUE);
  EXPECT_EQ(SetRectRgn(sum, 0, 0, 10, 10), TRUE);
  EXPECT_EQ(EqualRgn(sum, whole), TRUE);

  // Offsets move every pixel; one that would overflow fails and changes nothing.
  EXPECT_EQ(OffsetRgn(whole, -3, 4), SIMPLEREGION);
  EXPECT_EQ(PtInRegion(whole, -3, 4), TRUE);
  EXPECT_EQ(PtInRegion(whole, 7, 4), FALSE);
  EXPECT_EQ(OffsetRgn(whole, std::numeric_limits<int>::max(), 0), ERROR);
  GetRgnBox(whole, &box);
  EXPECT_EQ(box, Rect(-3, 4, 7, 14));
  EXPECT_EQ(OffsetRgn(empty, std::numeric_limits<int>::max(), 0), NULLREGION);
  for (HRGN h : {r, empty, empty2, left, right, whole, sum}) DeleteObject(h);
}

TEST_F(RegionTest, BadArgumentsFailCleanly) {
  const POINT pts[3] = {{0, 0}, {5, 0}, {0, 5}};
  EXPECT_EQ(CreatePolygonRgn(pts, 1, ALTERNATE), nullptr);
  EXPECT_EQ(CreatePolygonRgn(nullptr, 3, ALTERNATE), nullptr);
  EXPECT_EQ(CreatePolygonRgn(pts, 3, 7), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6);
  EXPECT_EQ(CombineRgn(a, a, b, 99), ERROR);
  EXPECT_EQ(CombineRgn(a, a, nullptr, RGN_OR), ERROR);
  EXPECT_EQ(CombineRgn(nullptr, a, b, RGN_OR), ERROR);
  RECT box{};
  GetRgnBox(a, &box);
  EXPECT_EQ(box, Rect(0, 0, 4, 4));  // unchanged
  EXPECT_EQ(GetRgnBox(a, nullptr), ERROR);
  EXPECT_EQ(EqualRgn(a, nullptr), ERROR);

  // A region handle is not a bitmap, and a deleted one is dead.
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetObjectType(a), OBJ_REGION);
  EXPECT_EQ(DeleteObject(b), TRUE);
  EXPECT_EQ(PtInRegion(b, 3, 3), FALSE);
  EXPECT_EQ(OffsetRgn(b, 1, 1), ERROR);
  EXPECT_EQ(SelectClipRgn(dc, b), ERROR);
  DeleteDC(dc);
  DeleteObject(a);
}

// A very tall polygon with vertical sides is one band, made at once.
TEST_F(RegionTest, TallVerticalPolygonIsOneBand) {
  const int big = 1 << 30;
  const POINT pts[4] = {{0, -big}, {10, -big}, {10, big}, {0, big}};
  HRGN rgn = CreatePolygonRgn(pts, 4, ALTERNATE);
  ASSERT_NE(rgn, nullptr);
  EXPECT_EQ(gdi::detail::LookupRegion(rgn)->region.bands.size(), 1u);
  EXPECT_EQ(PtInRegion(rgn, 9, big - 1), TRUE);
  EXPECT_EQ(PtInRegion(rgn, 9, big), FALSE);
  DeleteObject(rgn);
  // Extreme coordinates do not overflow the edge arithmetic.
  const int max = std::numeric_limits<int>::max(), min = std::numeric_limits<int>::min();
  const POINT wide[3] = {{min, 0}, {max, 0}, {min, 4}};
  rgn = CreatePolygonRgn(wide, 3, ALTERNATE);
  ASSERT_NE(rgn, nullptr);
  EXPECT_TRUE(Valid(rgn));
  EXPECT_EQ(PtInRegion(rgn, 0, 0), TRUE);
  EXPECT_EQ(PtInRegion(rgn, max - 1, 3), FALSE);
  DeleteObject(rgn);
}

// A polygon whose region would need millions of bands is refused as out of
// memory; drawing it converts only the rows the surface shows.
TEST_F(RegionTest, AbsurdPolygonIsRefusedButDrawable) {
  const POINT huge[3] = {{0, 0}, {1 << 30, 1 << 30}, {0, 1 << 30}};
  EXPECT_EQ(CreatePolygonRgn(huge, 3, ALTERNATE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  gditest::Surface s(6, 6);
  s.Clear(gditest::kWhite);
  HGDIOBJ pen = SelectObject(s.dc(), GetStockObject(NULL_PEN));
  HGDIOBJ brush = SelectObject(s.dc(), GetStockObject(BLACK_BRUSH));
  EXPECT_EQ(Polygon(s.dc(), huge, 3), TRUE);
  SelectObject(s.dc(), pen);
  SelectObject(s.dc(), brush);
  // Below the diagonal, x < y; the diagonal closes each row's span (a right
  // edge), so the centres on it are out.
  gditest::ExpectPixels(
      s, [](int x, int y) { return x < y ? gditest::kBlack : gditest::kWhite; }, "huge triangle");
}
