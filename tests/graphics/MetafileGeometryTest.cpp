// The metafile player's geometry, checked against the worked examples of
// the calls it stands in for: one inch is 96 pixels at the player's
// resolution in every fixed mapping mode, LPtoDP's window-to-viewport
// formula, arcs from radial to radial, and the world-transform orders.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include <swivlet/platform/graphics/MetafileGeometry.h>

using namespace swivlet;
using namespace swivlet::graphics::detail;

namespace {

constexpr double kEps = 1e-9;

void ExpectNear(DPoint actual, DPoint expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, kEps) << what;
  EXPECT_NEAR(actual.y, expected.y, kEps) << what;
}

DPoint Map(const Mapping& m, double x, double y, PixelsPerMm perMm = {}) {
  return Apply(LogicalToDevice(m, perMm), x, y);
}

Mapping Scaling(int mode, DPoint windowOrg, DPoint windowExt, DPoint viewportOrg, DPoint viewportExt) {
  Mapping m;
  m.mode = mode;
  m.wox = windowOrg.x;
  m.woy = windowOrg.y;
  m.wex = windowExt.x;
  m.wey = windowExt.y;
  m.vox = viewportOrg.x;
  m.voy = viewportOrg.y;
  m.vex = viewportExt.x;
  m.vey = viewportExt.y;
  return m;
}

}  // namespace

// A logical point in each mapping mode: the fixed modes measure one inch
// (or its metric length) as 96 pixels with y growing upwards; the scaling
// modes follow Dx = (Lx - WOx) * VEx / WEx + VOx, isotropic with the smaller
// scale on both axes and each axis keeping its sign.
TEST(MetafileGeometry, MappingModesPlaceLogicalPoints) {
  const struct {
    const char* name;
    Mapping mapping;
    DPoint logical, device;
  } cases[] = {
      {"MM_TEXT: one unit a pixel", Scaling(MM_TEXT, {}, {1, 1}, {}, {1, 1}), {100, 100}, {100, 100}},
      {"MM_LOMETRIC: 254 tenths of a mm", Scaling(MM_LOMETRIC, {}, {1, 1}, {}, {1, 1}), {254, 254}, {96, -96}},
      {"MM_HIMETRIC: 2540 hundredths of a mm", Scaling(MM_HIMETRIC, {}, {1, 1}, {}, {1, 1}), {2540, 2540}, {96, -96}},
      {"MM_LOENGLISH: 100 hundredths of an inch", Scaling(MM_LOENGLISH, {}, {1, 1}, {}, {1, 1}), {100, 100}, {96, -96}},
      {"MM_HIENGLISH: 1000 thousandths of an inch",
       Scaling(MM_HIENGLISH, {}, {1, 1}, {}, {1, 1}),
       {1000, 500},
       {96, -48}},
      {"MM_TWIPS: 1440 twips", Scaling(MM_TWIPS, {}, {1, 1}, {}, {1, 1}), {1440, 720}, {96, -48}},
      {"fixed modes ignore the extents", Scaling(MM_LOENGLISH, {}, {7, 3}, {}, {5, 9}), {100, 100}, {96, -96}},
      {"fixed modes keep the origins",
       Scaling(MM_LOENGLISH, {100, 0}, {1, 1}, {10, 20}, {1, 1}),
       {200, 100},
       {106, -76}},
      {"MM_ANISOTROPIC: the window-to-viewport formula",
       Scaling(MM_ANISOTROPIC, {10, 20}, {100, 200}, {5, 5}, {300, -100}),
       {60, 120},
       {155, -45}},
      {"MM_ANISOTROPIC: the window's origin lands on the viewport's",
       Scaling(MM_ANISOTROPIC, {-50, 30}, {3, 7}, {11, 13}, {17, 19}),
       {-50, 30},
       {11, 13}},
      {"MM_ISOTROPIC: the smaller scale, signs kept",
       Scaling(MM_ISOTROPIC, {}, {100, 100}, {}, {400, -200}),
       {10, 10},
       {20, -20}},
      {"MM_ISOTROPIC: a negative window extent flips its axis",
       Scaling(MM_ISOTROPIC, {}, {-100, 50}, {}, {100, 100}),
       {10, 10},
       {-10, 10}},
  };
  for (const auto& c : cases) ExpectNear(Map(c.mapping, c.logical.x, c.logical.y), c.device, c.name);
}

// The reference device's own resolution replaces 96 pixels an inch.
TEST(MetafileGeometry, FixedModesUseTheDevicesPixelsPerMillimetre) {
  const PixelsPerMm device{1024.0 / 320, 768.0 / 240};  // 3.2 pixels a millimetre both ways
  ExpectNear(Map(Scaling(MM_LOMETRIC, {}, {1, 1}, {}, {1, 1}), 10, 20, device), {3.2, -6.4}, "MM_LOMETRIC");
  ExpectNear(Map(Scaling(MM_TEXT, {}, {1, 1}, {}, {1, 1}), 10, 20, device), {10, 20}, "MM_TEXT");
}

// The world transform applies before the page: a point is scaled by the
// world, then mapped by window and viewport.
TEST(MetafileGeometry, WorldTransformComesBeforeThePage) {
  Mapping m = Scaling(MM_ANISOTROPIC, {0, 0}, {1, 1}, {100, 0}, {2, 2});
  m.world = Affine{3, 0, 0, 3, 1, 0};  // x' = 3x + 1
  ExpectNear(Map(m, 1, 1), {100 + 2 * 4, 6}, "scale and shift, then page");
  m.world = Affine{0, 1, -1, 0, 0, 0};  // a quarter turn: (x, y) -> (-y, x)
  ExpectNear(Map(m, 1, 0), {100, 2}, "turned, then page");
}

// SetMapMode into a scaling mode starts from the scale the old mode had;
// between scaling modes the extents stay; a mode out of range changes
// nothing.
TEST(MetafileGeometry, SetMapModeKeepsTheScaleItStartsFrom) {
  Mapping m = Scaling(MM_LOENGLISH, {}, {1, 1}, {}, {1, 1});
  ASSERT_TRUE(SetMapMode(m, MM_ANISOTROPIC, {}));
  ExpectNear(Map(m, 100, 100), {96, -96}, "anisotropic from MM_LOENGLISH");
  ASSERT_TRUE(SetWindowExtent(m, 2, 2));
  ExpectNear(Map(m, 100, 100), {48, -48}, "then a window twice as large");
  ASSERT_TRUE(SetMapMode(m, MM_ISOTROPIC, {}));
  EXPECT_EQ(m.wex, 2);
  ExpectNear(Map(m, 100, 100), {48, -48}, "isotropic keeps the extents");
  for (const int bad : {0, 9, -1}) {
    const Mapping before = m;
    EXPECT_FALSE(SetMapMode(m, bad, {})) << bad;
    EXPECT_EQ(m.mode, before.mode) << bad;
  }
  ASSERT_TRUE(SetMapMode(m, MM_TEXT, {}));
  ExpectNear(Map(m, 100, 100), {100, 100}, "back to MM_TEXT");
}

// Extents count only in the scaling modes; a zero or non-finite extent is
// refused and leaves the old one.
TEST(MetafileGeometry, ExtentsAreSetOnlyWhereTheyCount) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int mode;
    double x, y;
    bool played, changed;
  } cases[] = {
      {MM_ANISOTROPIC, 4, -5, true, true},    {MM_ISOTROPIC, 4, 5, true, true},
      {MM_ANISOTROPIC, 0, 5, false, false},   {MM_ANISOTROPIC, 4, 0, false, false},
      {MM_ANISOTROPIC, inf, 5, false, false}, {MM_ISOTROPIC, 4, nan, false, false},
      {MM_TEXT, 4, 5, true, false},           {MM_TWIPS, 0, 0, true, false},
  };
  for (const auto& c : cases) {
    Mapping window = Scaling(c.mode, {}, {1, 1}, {}, {1, 1});
    Mapping viewport = window;
    EXPECT_EQ(SetWindowExtent(window, c.x, c.y), c.played) << c.mode << " " << c.x << " " << c.y;
    EXPECT_EQ(SetViewportExtent(viewport, c.x, c.y), c.played) << c.mode << " " << c.x << " " << c.y;
    EXPECT_EQ(window.wex == c.x && window.wey == c.y, c.changed) << c.mode << " " << c.x << " " << c.y;
    EXPECT_EQ(viewport.vex == c.x && viewport.vey == c.y, c.changed) << c.mode << " " << c.x << " " << c.y;
    EXPECT_EQ(window.vex, 1);
    EXPECT_EQ(viewport.wex, 1);
  }
}

// The records that change only the mapping: origins are set or moved,
// extents scaled by num / denom where they count; a scale to nothing is
// refused.
TEST(MetafileGeometry, MappingRecordsChangeTheMapping) {
  namespace meta = codecs::meta;
  const Mapping start = Scaling(MM_ANISOTROPIC, {10, 20}, {100, 100}, {1, 2}, {50, 60});
  const struct {
    const char* name;
    std::function<bool(Mapping&)> play;
    bool played;
    Mapping after;
  } cases[] = {
      {"SetWindowOrg",
       [](Mapping& m) {
         return Remap(m, meta::SetWindowOrg{{-5, 7}}, {});
       },
       true, Scaling(MM_ANISOTROPIC, {-5, 7}, {100, 100}, {1, 2}, {50, 60})},
      {"OffsetWindowOrg",
       [](Mapping& m) {
         return Remap(m, meta::OffsetWindowOrg{-5, 7}, {});
       },
       true, Scaling(MM_ANISOTROPIC, {5, 27}, {100, 100}, {1, 2}, {50, 60})},
      {"SetViewportOrg",
       [](Mapping& m) {
         return Remap(m, meta::SetViewportOrg{{3, 4}}, {});
       },
       true, Scaling(MM_ANISOTROPIC, {10, 20}, {100, 100}, {3, 4}, {50, 60})},
      {"OffsetViewportOrg",
       [](Mapping& m) {
         return Remap(m, meta::OffsetViewportOrg{3, 4}, {});
       },
       true, Scaling(MM_ANISOTROPIC, {10, 20}, {100, 100}, {4, 6}, {50, 60})},
      {"ScaleWindowExt",
       [](Mapping& m) {
         return Remap(m, meta::ScaleWindowExt{2, 1, 3, 2}, {});
       },
       true, Scaling(MM_ANISOTROPIC, {10, 20}, {200, 150}, {1, 2}, {50, 60})},
      {"ScaleViewportExt",
       [](Mapping& m) {
         return Remap(m, meta::ScaleViewportExt{-1, 5, 1, 3}, {});
       },
       true, Scaling(MM_ANISOTROPIC, {10, 20}, {100, 100}, {1, 2}, {-10, 20})},
      {"ScaleWindowExt to nothing",
       [](Mapping& m) {
         return Remap(m, meta::ScaleWindowExt{0, 1, 1, 1}, {});
       },
       false, start},
      {"SetViewportExt of zero",
       [](Mapping& m) {
         return Remap(m, meta::SetViewportExt{{0, 4}}, {});
       },
       false, start},
      {"SetMapMode out of range", [](Mapping& m) { return Remap(m, meta::SetMapMode{9}, {}); }, false, start},
  };
  for (const auto& c : cases) {
    Mapping m = start;
    EXPECT_EQ(c.play(m), c.played) << c.name;
    EXPECT_EQ(m.mode, c.after.mode) << c.name;
    EXPECT_EQ((DPoint{m.wox, m.woy}), (DPoint{c.after.wox, c.after.woy})) << c.name;
    EXPECT_EQ((DPoint{m.wex, m.wey}), (DPoint{c.after.wex, c.after.wey})) << c.name;
    EXPECT_EQ((DPoint{m.vox, m.voy}), (DPoint{c.after.vox, c.after.voy})) << c.name;
    EXPECT_EQ((DPoint{m.vex, m.vey}), (DPoint{c.after.vex, c.after.vey})) << c.name;
  }
  // Outside the scaling modes the extents are left alone, and the record
  // still plays.
  Mapping text = Scaling(MM_TEXT, {}, {1, 1}, {}, {1, 1});
  EXPECT_TRUE(Remap(text, meta::ScaleWindowExt{2, 1, 3, 1}, {}));
  EXPECT_EQ(text.wex, 1);
}

// ModifyWorldTransform: left multiplying applies the new transform first,
// right multiplying applies it last.
TEST(MetafileGeometry, ModifyWorldOrdersTheTransforms) {
  const codecs::meta::XForm twice{2, 0, 0, 2, 0, 0};
  const Affine shift{1, 0, 0, 1, 10, 0};
  const struct {
    std::uint32_t mode;
    bool played;
    DPoint image;  // of (1, 1)
  } cases[] = {
      {MWT_IDENTITY, true, {1, 1}},
      {MWT_LEFTMULTIPLY, true, {12, 2}},
      {MWT_RIGHTMULTIPLY, true, {22, 2}},
      {MWT_SET, true, {2, 2}},
      {0, false, {11, 1}},
      {5, false, {11, 1}},
  };
  for (const auto& c : cases) {
    Affine world = shift;
    EXPECT_EQ(ModifyWorld(world, twice, c.mode), c.played) << c.mode;
    ExpectNear(Apply(world, 1, 1), c.image, "ModifyWorld");
  }
}

// An EMF's frame (0.01 mm on its reference device) fills the rectangle; a
// WMF starts with its bounds as the window onto its pixel size; a rectangle
// given right to left mirrors the picture.
TEST(MetafileGeometry, PlacePictureFillsTheRectangleWithTheFrame) {
  codecs::MetafileHeader emf;
  emf.kind = codecs::MetafileKind::Emf;
  emf.devicePixels = {1000, 1000};
  emf.deviceMillimeters = {250, 250};      // 4 pixels a millimetre
  emf.frame = TRect{1000, 0, 3500, 5000};  // 10 mm in, 25 mm x 50 mm: 40 px in, 100 x 200 px
  emf.width = 94;
  emf.height = 189;
  const Placement e = PlacePicture(emf, TRect{10, 20, 60, 120});
  EXPECT_DOUBLE_EQ(e.perMm.x, 4);
  EXPECT_EQ(e.start.mode, MM_TEXT);
  ExpectNear(Apply(e.toRect, 40, 0), {10, 20}, "EMF frame's corner");
  ExpectNear(Apply(e.toRect, 140, 200), {60, 120}, "EMF frame's far corner");

  codecs::MetafileHeader wmf;
  wmf.kind = codecs::MetafileKind::WmfPlaceable;
  wmf.bounds = TRect{100, 100, 1100, 600};  // 1000 units an inch: 96 x 48 pixels
  wmf.width = 96;
  wmf.height = 48;
  const Placement w = PlacePicture(wmf, TRect{0, 0, 96, 48});
  EXPECT_EQ(w.start.mode, MM_ANISOTROPIC);
  const Affine plain = Then(LogicalToDevice(w.start, w.perMm), w.toRect);
  ExpectNear(Apply(plain, 100, 100), {0, 0}, "WMF bounds' corner");
  ExpectNear(Apply(plain, 1100, 600), {96, 48}, "WMF bounds' far corner");
  const Placement mirrored = PlacePicture(wmf, TRect{96, 0, 0, 48});
  const Affine flipped = Then(LogicalToDevice(mirrored.start, mirrored.perMm), mirrored.toRect);
  ExpectNear(Apply(flipped, 100, 100), {96, 0}, "mirrored WMF");
}

// An arc runs from where the radial through its start point meets the
// ellipse to where the radial through its end point does, counter-clockwise
// (on the y-down surface) unless the arc direction says clockwise.
TEST(MetafileGeometry, ArcsRunFromRadialToRadial) {
  const double h = std::sqrt(0.5);
  const struct {
    const char* name;
    TRect box;
    TPoint start, end;
    int direction;
    DPoint first, last;
    double lowestY;  // the largest y the arc reaches
  } cases[] = {
      {"quarter, counter-clockwise", {0, 0, 100, 100}, {100, 50}, {50, 0}, AD_COUNTERCLOCKWISE, {100, 50}, {50, 0}, 50},
      {"three quarters, clockwise", {0, 0, 100, 100}, {100, 50}, {50, 0}, AD_CLOCKWISE, {100, 50}, {50, 0}, 100},
      {"points off the ellipse", {0, 0, 100, 100}, {300, 50}, {50, -200}, AD_COUNTERCLOCKWISE, {100, 50}, {50, 0}, 50},
      {"the radial to a corner",
       {0, 0, 200, 100},
       {200, 0},
       {0, 50},
       AD_COUNTERCLOCKWISE,
       {100 + 100 * h, 50 - 50 * h},
       {0, 50},
       50},
      {"a box given right to left", {100, 100, 0, 0}, {100, 50}, {50, 0}, AD_COUNTERCLOCKWISE, {100, 50}, {50, 0}, 50},
      {"start at end: the whole ellipse",
       {0, 0, 100, 100},
       {100, 50},
       {100, 50},
       AD_COUNTERCLOCKWISE,
       {100, 50},
       {100, 50},
       100},
  };
  for (const auto& c : cases) {
    codecs::meta::ArcBox arc;
    arc.box = c.box;
    arc.start = c.start;
    arc.end = c.end;
    const std::vector<DPoint> points = ArcPoints(Affine{}, arc, c.direction);
    ASSERT_GE(points.size(), 3u) << c.name;
    ExpectNear(points.front(), c.first, c.name);
    ExpectNear(points.back(), c.last, c.name);
    double lowest = -1e9;
    for (DPoint p : points) lowest = std::max(lowest, p.y);
    EXPECT_NEAR(lowest, c.lowestY, 0.5) << c.name;
  }
}

// Whole ellipses and rounded rectangles stay inside their box and touch
// each of its sides; corners larger than the box make an ellipse.
TEST(MetafileGeometry, EllipsesAndRoundRectsFillTheirBox) {
  const auto bounds = [](const std::vector<DPoint>& points) {
    TRect b{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (DPoint p : points) {
      b.Left = std::min(b.Left, static_cast<int>(std::lround(p.x)));
      b.Top = std::min(b.Top, static_cast<int>(std::lround(p.y)));
      b.Right = std::max(b.Right, static_cast<int>(std::lround(p.x)));
      b.Bottom = std::max(b.Bottom, static_cast<int>(std::lround(p.y)));
    }
    return b;
  };
  const TRect box{10, 20, 110, 70};
  EXPECT_EQ(bounds(WholeEllipse(Affine{}, box)), box);
  EXPECT_EQ(bounds(RoundRectPoints(Affine{}, box, {20, 10})), box);
  const std::vector<DPoint> round = RoundRectPoints(Affine{}, TRect{0, 0, 10, 10}, {100, 100});
  for (DPoint p : round) EXPECT_NEAR(std::hypot(p.x - 5, p.y - 5), 5, kEps);
  // A mapped ellipse: twice as wide.
  EXPECT_EQ(bounds(WholeEllipse(Affine{2, 0, 0, 1, 0, 0}, box)), (TRect{20, 20, 220, 70}));
}

// Curves are cut into segments by their mapped size, within bounds.
TEST(MetafileGeometry, CurveSegmentsGrowWithTheMappedSize) {
  const double full = 2 * std::numbers::pi, nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Affine m;
    double r, sweep;
    int segments;
  } cases[] = {
      {Affine{}, 0, full, 2},
      {Affine{}, 100, full, 60},                 // sqrt(100) * 6
      {Affine{2, 0, 0, 2, 0, 0}, 25, full, 43},  // mapped radius 50: sqrt(50) * 6 = 42.4
      {Affine{}, 100, full / 4, 15},
      {Affine{}, 1e12, full, kMaxCurveSegments},
      {Affine{nan, 0, 0, 1, 0, 0}, 100, full, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(CurveSegments(c.m, c.r, c.r, c.sweep), c.segments) << c.r << " " << c.sweep;
}

// A Bezier ends on its last control point, a straight one stays on its line,
// and a chain starts each curve where the last one ended.
TEST(MetafileGeometry, BeziersEndOnTheirControlPoints) {
  std::vector<DPoint> out;
  BezierPoints({0, 0}, {{10, 0}, {20, 0}, {30, 0}}, out);
  ASSERT_GE(out.size(), 2u);
  ExpectNear(out.back(), {30, 0}, "straight Bezier");
  for (DPoint p : out) EXPECT_EQ(p.y, 0);
  out.clear();
  BezierPoints({0, 0}, {{0, 10}, {10, 10}, {10, 0}, {10, -10}, {20, -10}, {20, 0}, {99, 99}}, out);
  ExpectNear(out.back(), {20, 0}, "two curves; a spare point is left");
  bool passedFirstEnd = false;
  for (DPoint p : out) passedFirstEnd = passedFirstEnd || (p.x == 10 && p.y == 0);
  EXPECT_TRUE(passedFirstEnd);
}

// The pen's width is its logical width along the mapped x axis, at least
// one pixel and at most 4096.
TEST(MetafileGeometry, PenWidthFollowsTheMappedXAxis) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Affine m;
    double width;
    int pixels;
  } cases[] = {
      {Affine{}, 0, 1},
      {Affine{}, 7, 7},
      {Affine{2, 0, 0, 5, 0, 0}, 10, 20},
      {Affine{0, 3, -3, 0, 0, 0}, 10, 30},  // turned a quarter: the x axis has length 3
      {Affine{0.01, 0, 0, 1, 0, 0}, 10, 1},
      {Affine{1e6, 0, 0, 1, 0, 0}, 10, 4096},
      {Affine{nan, 0, 0, 1, 0, 0}, 10, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(PenWidth(c.m, c.width), c.pixels) << c.m.m11 << " " << c.width;
}

// Coordinates round to the nearest integer, halves away from zero, held
// inside the coordinate limit; NaN is 0.
TEST(MetafileGeometry, ToIntRoundsAndHoldsCoordinates) {
  const double limit = kCoordLimit;
  const struct {
    double v;
    int i;
  } cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {2.49, 2},
      {0, 0},
      {1e300, static_cast<int>(limit)},
      {-1e300, -static_cast<int>(limit)},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInt(c.v), c.i) << c.v;
}

// A wide pen's outline: a capsule round both ends, of the pen's radius.
TEST(MetafileGeometry, SweptPenIsACapsule) {
  const std::vector<DPoint> half = HalfCircle(4);
  ExpectNear(half.front(), {0, -4}, "half circle starts at -90 degrees");
  ExpectNear(half.back(), {0, 4}, "and ends at +90");
  std::vector<TPoint> capsule{{99, 99}};
  SweptPen({0, 0}, {20, 0}, half, capsule);
  EXPECT_EQ(capsule.size(), 2 * half.size());
  TRect b{1000, 1000, -1000, -1000};
  for (TPoint p : capsule) {
    b.Left = std::min(b.Left, p.X);
    b.Top = std::min(b.Top, p.Y);
    b.Right = std::max(b.Right, p.X);
    b.Bottom = std::max(b.Bottom, p.Y);
  }
  EXPECT_EQ(b, (TRect{-4, -4, 24, 4}));
  SweptPen({5, 5}, {5, 5}, half, capsule);  // a dot: a circle about it
  for (TPoint p : capsule) EXPECT_LE(std::hypot(p.X - 5, p.Y - 5), 4.5);
}

// Polygons joined by bridges there and back to the first one's start, and
// cut to a box.
TEST(MetafileGeometry, JoinedAndCutPolygons) {
  const std::vector<TPoint> a{{0, 0}, {4, 0}, {4, 4}}, b{{10, 10}, {12, 10}, {12, 12}};
  const std::vector<TPoint> joined = Joined({a, b});
  EXPECT_EQ(joined, (std::vector<TPoint>{
                        {0, 0}, {4, 0}, {4, 4}, {0, 0}, {0, 0}, {10, 10}, {12, 10}, {12, 12}, {10, 10}, {0, 0}}));

  const TRect box{0, 0, 10, 10};
  const struct {
    const char* name;
    std::vector<TPoint> polygon, cut;
  } cases[] = {
      {"inside: unchanged", {{1, 1}, {9, 1}, {9, 9}}, {{1, 1}, {9, 1}, {9, 9}}},
      {"around: the box", {{-5, -5}, {15, -5}, {15, 15}, {-5, 15}}, {{0, 10}, {0, 0}, {10, 0}, {10, 10}}},
      {"outside: nothing", {{20, 20}, {30, 20}, {30, 30}}, {}},
      {"across the right side", {{5, 2}, {15, 2}, {15, 8}, {5, 8}}, {{5, 2}, {10, 2}, {10, 8}, {5, 8}}},
  };
  for (const auto& c : cases) {
    const std::vector<TPoint> cut = CutToBox(c.polygon, box);
    ASSERT_EQ(cut.size(), c.cut.size()) << c.name;
    // The same ring, from wherever the cut starts it.
    if (cut.empty()) continue;
    std::size_t at = 0;
    while (at < cut.size() && !(cut[at] == c.cut[0])) ++at;
    ASSERT_LT(at, cut.size()) << c.name;
    for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_EQ(cut[(at + i) % cut.size()], c.cut[i]) << c.name << " " << i;
  }
}

TEST(MetafileGeometry, FloorToAndWrapNeverGoTheWrongWay) {
  const struct {
    std::int64_t v, floor8;
    std::size_t wrap3;
  } cases[] = {{0, 0, 0}, {7, 0, 1}, {8, 8, 2}, {-1, -8, 2}, {-8, -8, 1}, {-9, -16, 0}, {-3, -8, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(FloorTo(c.v, 8), c.floor8) << c.v;
    EXPECT_EQ(Wrap(c.v, 3), c.wrap3) << c.v;
  }
}

// Hatch lines lie every 8 pixels of the surface, however the context's
// origin is moved, and span the box from edge to edge.
TEST(MetafileGeometry, HatchLinesKeepToTheSurfacesGrid) {
  struct Line {
    std::int64_t x0, y0, x1, y1;
    bool operator==(const Line&) const = default;
  };
  const auto lines = [](const TRect& box, std::int64_t ox, std::int64_t oy, int hatch) {
    std::vector<Line> out;
    ForEachHatchLine(box, ox, oy, hatch, [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
      out.push_back({x0, y0, x1, y1});
    });
    return out;
  };
  const TRect box{0, 0, 16, 16};
  EXPECT_EQ(lines(box, 0, 0, 0), (std::vector<Line>{{0, 0, 16, 0}, {0, 8, 16, 8}}));
  // The grid line before the box comes too; the clip keeps it from showing.
  EXPECT_EQ(lines(box, 3, 5, 0), (std::vector<Line>{{0, -5, 16, -5}, {0, 3, 16, 3}, {0, 11, 16, 11}}));
  EXPECT_EQ(lines(box, 3, 5, 1), (std::vector<Line>{{-3, 0, -3, 16}, {5, 0, 5, 16}, {13, 0, 13, 16}}));
  EXPECT_EQ(lines(box, 3, 5, 4).size(), 6u);  // the cross: both
  EXPECT_TRUE(lines(box, 0, 0, 6).empty());
  for (const int hatch : {2, 3, 5}) {
    const std::vector<Line> found = lines(box, 3, 5, hatch);
    EXPECT_FALSE(found.empty()) << hatch;
    for (const Line& l : found) {
      EXPECT_EQ(l.y0, box.Top) << hatch;
      EXPECT_EQ(l.y1, box.Bottom) << hatch;
      const bool falling = l.x1 > l.x0;  // x - y constant
      const std::int64_t c = falling ? (l.x0 + 3) - (l.y0 + 5) : (l.x0 + 3) + (l.y0 + 5);
      EXPECT_EQ(((c % 8) + 8) % 8, 0) << hatch << " " << l.x0;
    }
  }
}

// A path collects figures between BeginPath and EndPath; drawing on starts
// a figure at the current position, CloseFigure says where drawing goes on,
// and only a finished path can be taken, once.
TEST(MetafileGeometry, FigurePathCollectsFiguresUntilTaken) {
  FigurePath path;
  EXPECT_FALSE(path.End());
  EXPECT_FALSE(path.Take());
  path.Begin();
  EXPECT_FALSE(path.Close());  // no figure yet
  ASSERT_TRUE(path.Extend({1, 1}, {{5, 1}, {5, 5}}));
  ASSERT_TRUE(path.Extend({9, 9}, {{1, 5}}));  // the open figure goes on; from is not used
  EXPECT_EQ(path.Close(), (DPoint{1, 1}));
  EXPECT_FALSE(path.Close());                  // already closed
  ASSERT_TRUE(path.Extend({7, 7}, {{8, 8}}));  // a new figure from the current position
  EXPECT_FALSE(path.Take());                   // not finished
  ASSERT_TRUE(path.End());
  const std::optional<std::vector<Figure>> figures = path.Take();
  ASSERT_TRUE(figures);
  ASSERT_EQ(figures->size(), 2u);
  EXPECT_EQ((*figures)[0].points, (std::vector<DPoint>{{1, 1}, {5, 1}, {5, 5}, {1, 5}}));
  EXPECT_TRUE((*figures)[0].closed);
  EXPECT_EQ((*figures)[1].points, (std::vector<DPoint>{{7, 7}, {8, 8}}));
  EXPECT_FALSE((*figures)[1].closed);
  EXPECT_FALSE(path.Take());  // taken once

  path.Begin();
  ASSERT_TRUE(path.Add({{0, 0}}, false));
  path.Abort();
  EXPECT_FALSE(path.Recording());
  EXPECT_FALSE(path.End());
  EXPECT_FALSE(path.Take());
}
