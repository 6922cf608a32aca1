#pragma once
// The metafile player's geometry, which needs no drawing context: real
// transforms, the mapping from a record's logical units to the picture's
// device (mapping mode, window, viewport, world transform) and from there
// to the destination rectangle, the points of ellipses, arcs and curves,
// wide-pen outlines, polygon cutting and hatch lines. Internal to the
// player; not part of the public surface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace graphics {
namespace detail {

// The recorded values the geometry interprets.
inline constexpr int MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6,
                     MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
inline constexpr int AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2;
inline constexpr std::uint32_t MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4;

// Segments of one flattened curve at the most.
inline constexpr int kMaxCurveSegments = 1024;
// Device coordinates are held well inside 32 bits, so that the raster
// layer's own arithmetic (origins, pen margins) cannot overflow.
inline constexpr double kCoordLimit = static_cast<double>(1 << 28);

struct DPoint {
  double x = 0, y = 0;
  friend bool operator==(const DPoint&, const DPoint&) = default;
};

// x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy, as the
// metafile's world transforms are written.
struct Affine {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  friend bool operator==(const Affine&, const Affine&) = default;
};

// first, then second.
Affine Then(const Affine& first, const Affine& second);
Affine FromXForm(const codecs::meta::XForm& x);
DPoint Apply(const Affine& m, double x, double y);
bool AxisAligned(const Affine& m);
// The transform that undoes m; nothing when m flattens the plane (or is not
// finite).
std::optional<Affine> Inverse(const Affine& m);
// The world transform after a ModifyWorldTransform of the mode; false for
// a mode the platform refuses (the transform is then unchanged).
bool ModifyWorld(Affine& world, const codecs::meta::XForm& xform, std::uint32_t mode);

// Rounded to the nearest integer, held inside kCoordLimit; NaN is 0.
int ToInt(double v);
TPoint ToPoint(DPoint p);
std::vector<TPoint> ToPoints(const std::vector<DPoint>& points);
std::vector<DPoint> MapPoints(const Affine& m, const std::vector<TPoint>& points);
std::int32_t Clamp32(std::int64_t v);

// Pixels of the picture's device per millimetre.
struct PixelsPerMm {
  double x = 96 / 25.4, y = 96 / 25.4;
};

// The mapping from logical units to the picture's device.
struct Mapping {
  int mode = MM_TEXT;
  double wox = 0, woy = 0, wex = 1, wey = 1;
  double vox = 0, voy = 0, vex = 1, vey = 1;
  Affine world;
};

// The modes in which the window and viewport extents scale.
bool Scalable(int mode);
// Device pixels per logical unit along x and y; y grows upwards in the
// fixed metric and English modes.
void PageScale(const Mapping& m, PixelsPerMm perMm, double& sx, double& sy);
// Logical units to the picture's device: world transform, then page.
Affine LogicalToDevice(const Mapping& m, PixelsPerMm perMm);
// SetMapMode: a scaling mode starts from the scale the old mode had.
// False for a mode outside MM_TEXT .. MM_ANISOTROPIC.
bool SetMapMode(Mapping& m, int mode, PixelsPerMm perMm);
// SetWindowExt / SetViewportExt: the extents count only in the scaling
// modes (elsewhere the call does nothing and succeeds); false for a zero
// or non-finite extent.
bool SetWindowExtent(Mapping& m, double x, double y);
bool SetViewportExtent(Mapping& m, double x, double y);

// The mapping after a record that changes only the mapping; false for a
// record the platform refuses, which leaves the mapping as it was.
bool Remap(Mapping& m, const codecs::meta::SetMapMode& r, PixelsPerMm perMm);
bool Remap(Mapping& m, const codecs::meta::SetWindowOrg& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::SetViewportOrg& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::OffsetWindowOrg& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::OffsetViewportOrg& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::SetWindowExt& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::SetViewportExt& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::ScaleWindowExt& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::ScaleViewportExt& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::SetWorldTransform& r, PixelsPerMm);
bool Remap(Mapping& m, const codecs::meta::ModifyWorldTransform& r, PixelsPerMm);

// Where a picture lands: its device's pixels per millimetre, the mapping
// its records start with, and the transform from its device to the
// destination rectangle (given in the context's logical coordinates).
struct Placement {
  PixelsPerMm perMm;
  Mapping start;
  Affine toRect;
};
Placement PlacePicture(const codecs::MetafileHeader& h, const TRect& rect);

// The pen's width in pixels: its logical width along the mapped x axis,
// 1 to 4096; a width of 0 is one pixel.
int PenWidth(const Affine& m, double width);

// How many segments flatten an arc of the given radii and sweep (radians)
// under the mapping: 2 to kMaxCurveSegments.
int CurveSegments(const Affine& m, double rx, double ry, double sweep);
// Points of the ellipse centred at (cx, cy) from angle t0 through sweep
// (radians, counter-clockwise on a y-down surface), mapped; both ends.
void EllipsePoints(const Affine& m, double cx, double cy, double rx, double ry, double t0, double sweep,
                   std::vector<DPoint>& out);
// The ellipse inscribed in box, mapped, as a closed polygon.
std::vector<DPoint> WholeEllipse(const Affine& m, const TRect& box);
// The arc of an Arc, ArcTo, Chord or Pie record: from the radial through
// start to the radial through end, in the arc direction; both ends.
std::vector<DPoint> ArcPoints(const Affine& m, const codecs::meta::ArcBox& arc, int direction);
// The centre of a box, mapped: the point a Pie's arc is closed through.
DPoint BoxCentre(const Affine& m, const TRect& box);
// The outline of a rounded rectangle, mapped.
std::vector<DPoint> RoundRectPoints(const Affine& m, const TRect& box, codecs::MetafileExtent corner);
// Beziers from start through each three control points (already mapped:
// the mapping is affine, so it commutes with the curve); the points after
// start are appended.
void BezierPoints(DPoint start, const std::vector<DPoint>& controls, std::vector<DPoint>& out);

// A list of polylines or polygons, mapped, one point list each.
std::vector<std::vector<DPoint>> SplitMapped(const Affine& m, const codecs::meta::PolyPointList& list);

// The half circle of radius r from -90 to +90 degrees, in n segments (3 to
// 32, more for a wider pen).
std::vector<DPoint> HalfCircle(double r);
// The convex outline of a round pen swept from a to b (round ends, both
// included) from its half circle; replaces out.
void SweptPen(DPoint a, DPoint b, const std::vector<DPoint>& halfCircle, std::vector<TPoint>& out);

// How a geometric pen's line ends: PS_ENDCAP_ROUND, PS_ENDCAP_SQUARE or
// PS_ENDCAP_FLAT, as the style's bits 8 to 11 give them.
enum class EndCap { Round = 0, Square = 1, Flat = 2 };
// SweptPen with each end shaped by its cap: a half circle, a half square
// reaching r past the end, or cut off square at the end.
void SweptPen(DPoint a, DPoint b, const std::vector<DPoint>& halfCircle, EndCap capA, EndCap capB,
              std::vector<TPoint>& out);

// The on and off lengths of a geometric pen's style (PS_DASH .. PS_DASHDOTDOT)
// for a pen width pixels wide, starting with an on run: its dashes scale
// with its width. Empty for any other style.
std::vector<double> GeometricDashes(int style, double width);

// The pieces of the polyline that a dash pattern (on, off, ... lengths in
// the points' units, not all zero) keeps, the pattern starting at the first
// point and running on along the whole line. Pieces that cannot reach box
// (grown by margin) are left out, the pattern advancing over them, so that
// a long line costs only what can show.
std::vector<std::vector<DPoint>> DashPieces(const std::vector<DPoint>& line, const std::vector<double>& runs,
                                            const TRect& box, double margin);

// Several polygons as one, each joined to the first one's start by a
// bridge walked there and back: the bridges cancel under both fill modes,
// so one Polygon call fills the set as the platform's PolyPolygon would.
std::vector<TPoint> Joined(const std::vector<std::vector<TPoint>>& polys);
// The polygon cut to a rectangle (Sutherland and Hodgman, side by side).
// Inside the rectangle every point keeps its winding number, so both fill
// modes fill there as before; the cut keeps scan conversion to the
// rectangle's rows however far the polygon reaches.
std::vector<TPoint> CutToBox(const std::vector<TPoint>& polygon, const TRect& box);

// Text space (x along the baseline, y down, logical units) to the
// context, origin left out. In the advanced graphics mode the text is
// turned by angle (tenths of a degree, counter-clockwise as the logical
// axes are drawn) in logical space and then mapped as everything else, so
// it scales, turns, shears and mirrors with the picture. In the compatible
// mode only the mapping's scale along each axis applies and the turn is
// counter-clockwise on the device: glyphs stay upright and unmirrored
// however the axes are flipped, while the positions they are drawn at map.
Affine TextBasis(const Affine& full, bool advanced, double angle);
// Where in text space a run's baseline starts, from the reference point,
// for the alignment (TA_LEFT, TA_RIGHT or TA_CENTER with TA_TOP,
// TA_BASELINE or TA_BOTTOM): width and yAdvance are the run's total advance.
DPoint TextAlignOffset(std::uint32_t align, double width, double yAdvance, double ascent, double descent);

// Points a path may collect at the most.
inline constexpr std::size_t kMaxPathPoints = std::size_t{1} << 22;

// A figure of a path, in device coordinates.
struct Figure {
  std::vector<DPoint> points;
  bool closed = false;
};

// The path a metafile records between BeginPath and EndPath, for a later
// fill, stroke or clip to take. A figure that would take it past
// kMaxPathPoints is refused.
class FigurePath {
 public:
  // Between BeginPath and EndPath.
  bool Recording() const { return FRecording; }
  // BeginPath: a new, empty path.
  void Begin();
  // EndPath: the path is finished; false when none was begun.
  bool End();
  // AbortPath: no path.
  void Abort();
  // A figure of its own.
  bool Add(std::vector<DPoint> points, bool closed);
  // Continues the open figure with points, or starts one at from.
  bool Extend(DPoint from, const std::vector<DPoint>& points);
  // CloseFigure: the open figure's first point, where drawing goes on;
  // nothing when no figure is open.
  std::optional<DPoint> Close();
  // The finished path, taken; nothing when there is none.
  std::optional<std::vector<Figure>> Take();

 private:
  bool Count(std::size_t points);
  std::vector<Figure> FFigures;
  std::size_t FPoints = 0;
  bool FRecording = false, FReady = false;
};
// The figures as areas to fill, closed or not.
std::vector<std::vector<DPoint>> Areas(const std::vector<Figure>& path);

// The largest multiple of step (> 0) not above v.
std::int64_t FloorTo(std::int64_t v, std::int64_t step);
// v modulo n (> 0), never negative: where a tiled pattern's column or row
// falls.
std::size_t Wrap(std::int64_t v, int n);

inline constexpr int kHatchSpacing = 8;
// Calls line(x0, y0, x1, y1) for the lines of hatch style hatch
// (HS_HORIZONTAL 0 .. HS_DIAGCROSS 5) over box (context coordinates), from
// edge to edge: lines every kHatchSpacing pixels of the surface, whose
// origin is at (ox, oy) in the context, so that hatches of neighbouring
// shapes meet. The first line may lie just before the box; the caller clips.
template <class F>
void ForEachHatchLine(const TRect& box, std::int64_t ox, std::int64_t oy, int hatch, F&& line) {
  const std::int64_t s = kHatchSpacing;
  const std::int64_t l = box.Left, t = box.Top, r = box.Right, b = box.Bottom;
  if (hatch == 0 || hatch == 4)
    for (std::int64_t y = FloorTo(t + oy, s) - oy; y < b; y += s) line(l, y, r, y);
  if (hatch == 1 || hatch == 4)
    for (std::int64_t x = FloorTo(l + ox, s) - ox; x < r; x += s) line(x, t, x, b);
  if (hatch == 2 || hatch == 5)  // x - y constant
    for (std::int64_t c = FloorTo(l - b + ox - oy, s) - (ox - oy); c < r - t; c += s) line(c + t, t, c + b, b);
  if (hatch == 3 || hatch == 5)  // x + y constant
    for (std::int64_t c = FloorTo(l + t + ox + oy, s) - (ox + oy); c < r + b; c += s) line(c - t, t, c - b, b);
}

}  // namespace detail
}  // namespace graphics

}  // namespace swivlet
