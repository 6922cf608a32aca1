/*
 * Does the arithmetic for playing metafile records: coordinate maps, and the point lists that
 * stand in for curves, wide pens and dashes. A Mapping carries the state that records change; each
 * Remap overload applies one kind of record to it, and LogicalToDevice turns the result into a
 * single affine map. PlacePicture supplies the starting mapping and the further map into the
 * target rectangle. Shapes are worked out in doubles and rounded to whole coordinates late,
 * through ToPoint, so that errors do not add up. FigurePath gathers figures between Begin and End
 * and hands them over once through Take.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/graphics/MetafileGeometry.h>

namespace swivlet {

namespace graphics {
namespace detail {

// The map that applies f first and s second. Points are row vectors, so this is the matrix product
// f times s, and swapping the arguments gives a different map: doubling and then moving by 10
// takes 3 to 16, the other order takes it to 26.
Affine Then(const Affine& f, const Affine& s) {
  return {f.m11 * s.m11 + f.m12 * s.m21, f.m11 * s.m12 + f.m12 * s.m22,      f.m21 * s.m11 + f.m22 * s.m21,
          f.m21 * s.m12 + f.m22 * s.m22, f.dx * s.m11 + f.dy * s.m21 + s.dx, f.dx * s.m12 + f.dy * s.m22 + s.dy};
}

Affine FromXForm(const codecs::meta::XForm& x) {
  const auto d = [](float v) { return static_cast<double>(v); };
  return {d(x.m11), d(x.m12), d(x.m21), d(x.m22), d(x.dx), d(x.dy)};
}

DPoint Apply(const Affine& m, double x, double y) {
  return {x * m.m11 + y * m.m21 + m.dx, x * m.m12 + y * m.m22 + m.dy};
}

// Compared exactly, and a quarter turn does not count although it keeps rectangles upright, since
// its m12 and m21 are not zero.
bool AxisAligned(const Affine& m) { return m.m12 == 0 && m.m21 == 0; }

std::optional<Affine> Inverse(const Affine& m) {
  const double det = m.m11 * m.m22 - m.m12 * m.m21;
  // A map that flattens the plane to a line or a point cannot be undone.
  if (!std::isfinite(det) || det == 0) return std::nullopt;
  Affine r{m.m22 / det, -m.m12 / det, -m.m21 / det, m.m11 / det, 0, 0};
  // The move is undone after the inverse scaling and turning: for a scale of 2 and a dx of 10 the
  // inverse has m11 0.5 and dx -5, so 16 goes back to 3.
  r.dx = -(m.dx * r.m11 + m.dy * r.m21);
  r.dy = -(m.dx * r.m12 + m.dy * r.m22);
  // A tiny but nonzero determinant can still make the quotients overflow.
  if (!std::isfinite(r.m11) || !std::isfinite(r.m12) || !std::isfinite(r.m21) || !std::isfinite(r.m22) ||
      !std::isfinite(r.dx) || !std::isfinite(r.dy))
    return std::nullopt;
  return r;
}

bool ModifyWorld(Affine& world, const codecs::meta::XForm& xform, std::uint32_t mode) {
  switch (mode) {
    case MWT_IDENTITY:
      world = Affine{};
      return true;
    case MWT_LEFTMULTIPLY:
      // Left multiplying puts the new transform before the existing world transform, so it acts on
      // the logical coordinates first; right multiplying below puts it after.
      world = Then(FromXForm(xform), world);
      return true;
    case MWT_RIGHTMULTIPLY:
      world = Then(world, FromXForm(xform));
      return true;
    case MWT_SET:
      world = FromXForm(xform);
      return true;
    default:
      // An unknown mode leaves the world transform unchanged and lets the caller know.
      return false;
  }
}

int ToInt(double v) {
  // NaN would pass through the clamp, and converting it to an integer has no defined result. The
  // clamp keeps huge values within the integer range, and lround takes halves away from zero: 2.5
  // becomes 3 and -2.5 becomes -3.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -kCoordLimit, kCoordLimit)));
}

TPoint ToPoint(DPoint p) { return {ToInt(p.x), ToInt(p.y)}; }

std::vector<TPoint> ToPoints(const std::vector<DPoint>& points) {
  std::vector<TPoint> out;
  out.reserve(points.size());
  for (DPoint p : points) out.push_back(ToPoint(p));
  return out;
}

std::vector<DPoint> MapPoints(const Affine& m, const std::vector<TPoint>& points) {
  std::vector<DPoint> out;
  out.reserve(points.size());
  for (TPoint p : points) out.push_back(Apply(m, p.X, p.Y));
  return out;
}

// The map from a text's own axes, x along the baseline and y down, to device directions, without
// any move. The angle is in tenths of a degree and counts counterclockwise on a y-down surface:
// 900 turns (1, 0) into (0, -1), which is upwards.
Affine TextBasis(const Affine& full, bool advanced, double angle) {
  const double t = angle * std::numbers::pi / 1800;
  const double c = std::cos(t), s = std::sin(t);
  const Affine turn{c, -s, s, c, 0, 0};
  // Here the text is turned in logical space, so the full map can shear or mirror it as it does
  // other shapes.
  if (advanced) return Then(turn, Affine{full.m11, full.m12, full.m21, full.m22, 0, 0});
  // Otherwise only the lengths of the two mapped axes count. Scaling comes before turning, so
  // unequal scales do not bend the angle, and a mirrored map does not mirror the text.
  const double sx = std::hypot(full.m11, full.m12), sy = std::hypot(full.m21, full.m22);
  return Then(Affine{sx, 0, 0, sy, 0, 0}, turn);
}

// The step from the reference point to the start of the baseline, with y down. For a width of 40,
// no y advance and an ascent of 12, right and top alignment give (-40, 12).
DPoint TextAlignOffset(std::uint32_t align, double width, double yAdvance, double ascent, double descent) {
  DPoint o;
  // TA_CENTER contains the bit of TA_RIGHT and so serves as the mask for the horizontal choice;
  // TA_BASELINE does the same for the vertical one below.
  switch (align & TA_CENTER) {
    case TA_RIGHT:
      o = {-width, -yAdvance};
      break;
    case TA_CENTER:
      o = {-width / 2, -yAdvance / 2};
      break;
    default:
      break;
  }
  switch (align & TA_BASELINE) {
    case 0:  // TA_TOP
      o.y += ascent;
      break;
    case TA_BOTTOM:
      o.y -= descent;
      break;
    default:
      break;
  }
  return o;
}

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

namespace {

// Device pixels per logical unit of a fixed mapping mode, along one axis.
double FixedScale(int mode, double perMm) {
  switch (mode) {
    case MM_LOMETRIC:
      return 0.1 * perMm;
    case MM_HIMETRIC:
      return 0.01 * perMm;
    case MM_LOENGLISH:
      return 0.254 * perMm;
    case MM_HIENGLISH:
      return 0.0254 * perMm;
    case MM_TWIPS:
      return 25.4 / 1440 * perMm;
    default:
      return 1;
  }
}

bool SetExtent(const Mapping& m, double& ex, double& ey, double x, double y) {
  // The extents have no effect in the fixed modes, so the call is accepted and ignored.
  if (!Scalable(m.mode)) return true;
  // Window extents are divisors in PageScale, so a zero is refused here. The finite check also
  // catches a scaling record with a zero denominator, whose quotient is infinite or NaN.
  if (x == 0 || y == 0 || !std::isfinite(x) || !std::isfinite(y)) return false;
  ex = x;
  ey = y;
  return true;
}

}  // namespace

bool Scalable(int mode) { return mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC; }

void PageScale(const Mapping& m, PixelsPerMm perMm, double& sx, double& sy) {
  if (Scalable(m.mode)) {
    sx = m.vex / m.wex;
    sy = m.vey / m.wey;
    if (m.mode == MM_ISOTROPIC) {
      // Both axes take the smaller scale but keep their own directions: a 100 by 100 window on a
      // 300 by -200 viewport gives 3 and -2, which become 2 and -2.
      const double s = std::min(std::abs(sx), std::abs(sy));
      sx = std::copysign(s, sx);
      sy = std::copysign(s, sy);
    }
  } else if (m.mode == MM_TEXT) {
    sx = sy = 1;
  } else {
    sx = FixedScale(m.mode, perMm.x);
    // The fixed metric and English modes have y pointing up while device y points down, hence the
    // minus sign.
    sy = -FixedScale(m.mode, perMm.y);
  }
}

Affine LogicalToDevice(const Mapping& m, PixelsPerMm perMm) {
  double sx = 1, sy = 1;
  PageScale(m, perMm, sx, sy);
  // Written out, x becomes (x - wox) * sx + vox, so the window origin lands on the viewport
  // origin. With wox 10, sx 2 and vox 5, dx is -15 and x = 10 lands on 5. The world transform
  // comes before this page step.
  const Affine page{sx, 0, 0, sy, m.vox - m.wox * sx, m.voy - m.woy * sy};
  return Then(m.world, page);
}

bool SetMapMode(Mapping& m, int mode, PixelsPerMm perMm) {
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return false;
  // On the way from a fixed mode to a scalable one the extents take over the scale in force, so
  // the picture keeps its size until the file sets extents of its own. A change between the two
  // scalable modes keeps the extents as they are.
  if (Scalable(mode) && !Scalable(m.mode)) {
    double sx = 1, sy = 1;
    PageScale(m, perMm, sx, sy);
    m.wex = m.wey = 1;
    m.vex = sx;
    m.vey = sy;
  }
  m.mode = mode;
  return true;
}

bool SetWindowExtent(Mapping& m, double x, double y) { return SetExtent(m, m.wex, m.wey, x, y); }
bool SetViewportExtent(Mapping& m, double x, double y) { return SetExtent(m, m.vex, m.vey, x, y); }

bool Remap(Mapping& m, const codecs::meta::SetMapMode& r, PixelsPerMm perMm) { return SetMapMode(m, r.mode, perMm); }
bool Remap(Mapping& m, const codecs::meta::SetWindowOrg& r, PixelsPerMm) {
  m.wox = r.origin.X;
  m.woy = r.origin.Y;
  return true;
}
bool Remap(Mapping& m, const codecs::meta::SetViewportOrg& r, PixelsPerMm) {
  m.vox = r.origin.X;
  m.voy = r.origin.Y;
  return true;
}
bool Remap(Mapping& m, const codecs::meta::OffsetWindowOrg& r, PixelsPerMm) {
  m.wox += r.dx;
  m.woy += r.dy;
  return true;
}
bool Remap(Mapping& m, const codecs::meta::OffsetViewportOrg& r, PixelsPerMm) {
  m.vox += r.dx;
  m.voy += r.dy;
  return true;
}
bool Remap(Mapping& m, const codecs::meta::SetWindowExt& r, PixelsPerMm) {
  return SetWindowExtent(m, r.extent.cx, r.extent.cy);
}
bool Remap(Mapping& m, const codecs::meta::SetViewportExt& r, PixelsPerMm) {
  return SetViewportExtent(m, r.extent.cx, r.extent.cy);
}
bool Remap(Mapping& m, const codecs::meta::ScaleWindowExt& r, PixelsPerMm) {
  // Extents are doubles, so repeated scaling loses no fractions: 5 scaled by 1/2 and then by 2/1
  // is 5 again.
  return SetWindowExtent(m, m.wex * r.xNum / r.xDenom, m.wey * r.yNum / r.yDenom);
}
bool Remap(Mapping& m, const codecs::meta::ScaleViewportExt& r, PixelsPerMm) {
  return SetViewportExtent(m, m.vex * r.xNum / r.xDenom, m.vey * r.yNum / r.yDenom);
}
bool Remap(Mapping& m, const codecs::meta::SetWorldTransform& r, PixelsPerMm) {
  m.world = FromXForm(r.xform);
  return true;
}
bool Remap(Mapping& m, const codecs::meta::ModifyWorldTransform& r, PixelsPerMm) {
  return ModifyWorld(m.world, r.xform, r.mode);
}

// Finds where the picture lies in playing coordinates and the map from there to rect. For an EMF
// with 1920 pixels on 480 mm there are 4 pixels per mm; a frame from 1000 to 6000 then starts at
// 40 and is 200 wide, and on a rect 100 wide m11 is 0.5 and dx is rect.Left - 20.
Placement PlacePicture(const codecs::MetafileHeader& h, const TRect& rect) {
  Placement p;
  double left = 0, top = 0, width = h.width, height = h.height;
  if (h.kind == codecs::MetafileKind::Emf) {
    // Records draw in the reference device's pixels; the frame (0.01 mm)
    // says which part of that device the picture is.
    if (h.devicePixels.cx > 0 && h.deviceMillimeters.cx > 0)
      p.perMm.x = static_cast<double>(h.devicePixels.cx) / h.deviceMillimeters.cx;
    if (h.devicePixels.cy > 0 && h.deviceMillimeters.cy > 0)
      p.perMm.y = static_cast<double>(h.devicePixels.cy) / h.deviceMillimeters.cy;
    left = h.frame.Left / 100.0 * p.perMm.x;
    top = h.frame.Top / 100.0 * p.perMm.y;
    width = static_cast<double>(h.frame.Width()) / 100 * p.perMm.x;
    height = static_cast<double>(h.frame.Height()) / 100 * p.perMm.y;
  } else {
    // A WMF plays as onto a picture of its pixel size whose window is the
    // picture's bounds, until the file sets its own window.
    Mapping& m = p.start;
    m.mode = MM_ANISOTROPIC;
    m.wox = h.bounds.Left;
    m.woy = h.bounds.Top;
    // A window extent of zero would be divided by in PageScale.
    m.wex = h.bounds.Width() != 0 ? static_cast<double>(h.bounds.Width()) : 1;
    m.wey = h.bounds.Height() != 0 ? static_cast<double>(h.bounds.Height()) : 1;
    m.vex = h.width;
    m.vey = h.height;
  }
  // A picture without a width or a height counts as one unit each way, which keeps the divisions
  // below defined.
  if (!(width != 0 && height != 0)) width = height = 1;
  p.toRect.m11 = static_cast<double>(rect.Width()) / width;
  p.toRect.m22 = static_cast<double>(rect.Height()) / height;
  p.toRect.dx = rect.Left - left * p.toRect.m11;
  p.toRect.dy = rect.Top - top * p.toRect.m22;
  return p;
}

int PenWidth(const Affine& m, double width) {
  if (width <= 0) return 1;
  // The width is scaled by the length of the mapped x axis alone, so a pen has one thickness even
  // where the axes scale differently. The result lies within 1 to 4096 pixels.
  const double w = std::hypot(m.m11, m.m12) * width;
  return std::isnan(w) ? 1 : static_cast<int>(std::lround(std::clamp(w, 1.0, 4096.0)));
}

// The number of straight pieces for a curve grows with the square root of its device radius, so
// large curves stay smooth without too many points: a radius of 100 gives about 60 pieces for a
// full turn and about 15 for a quarter.
int CurveSegments(const Affine& m, double rx, double ry, double sweep) {
  const double scale = std::sqrt(std::abs(m.m11 * m.m22 - m.m12 * m.m21));
  const double radius = std::max(std::abs(rx), std::abs(ry)) * scale;
  const double n = std::ceil(std::sqrt(std::max(radius, 0.0)) * 6 * std::abs(sweep) / (2 * std::numbers::pi));
  // Written as a negation so that NaN also ends up with two pieces.
  if (!(n >= 2)) return 2;
  return static_cast<int>(std::min(n, static_cast<double>(kMaxCurveSegments)));
}

void EllipsePoints(const Affine& m, double cx, double cy, double rx, double ry, double t0, double sweep,
                   std::vector<DPoint>& out) {
  const int n = CurveSegments(m, rx, ry, sweep);
  for (int i = 0; i <= n; ++i) {
    const double t = t0 + sweep * i / n;
    // Subtracting the sine makes growing angles run counterclockwise with y down. Both ends are
    // included, so n pieces add n + 1 points to what out already holds.
    out.push_back(Apply(m, cx + rx * std::cos(t), cy - ry * std::sin(t)));
  }
}

namespace {

double Centre(double a, double b) { return (a + b) / 2; }
double Radius(double a, double b) { return std::abs(b - a) / 2; }

void BoxEllipsePoints(const Affine& m, const TRect& box, double t0, double sweep, std::vector<DPoint>& out) {
  EllipsePoints(m, Centre(box.Left, box.Right), Centre(box.Top, box.Bottom), Radius(box.Left, box.Right),
                Radius(box.Top, box.Bottom), t0, sweep, out);
}

}  // namespace

std::vector<DPoint> WholeEllipse(const Affine& m, const TRect& box) {
  std::vector<DPoint> out;
  BoxEllipsePoints(m, box, 0, 2 * std::numbers::pi, out);
  // After a full turn the last point falls on the first, and a polygon closes itself.
  out.pop_back();
  return out;
}

std::vector<DPoint> ArcPoints(const Affine& m, const codecs::meta::ArcBox& a, int direction) {
  const double cx = Centre(a.box.Left, a.box.Right), cy = Centre(a.box.Top, a.box.Bottom);
  const double rx = Radius(a.box.Left, a.box.Right), ry = Radius(a.box.Top, a.box.Bottom);
  // The angle of the ellipse's parameter rather than of the ray: the offsets are scaled by the
  // other axis's radius, which matches dividing each by its own but has no division by zero in a
  // flat box.
  const auto angle = [&](TPoint p) { return std::atan2(-(p.Y - cy) * rx, (p.X - cx) * ry); };
  const double t0 = angle(a.start), t1 = angle(a.end);
  const double full = 2 * std::numbers::pi;
  // The sweep is made positive in the asked direction first, so equal start and end angles give
  // the whole ellipse. From 0 to a quarter turn, counterclockwise sweeps a quarter; clockwise
  // starts at minus a quarter, becomes three quarters and is negated below.
  double sweep = direction == AD_COUNTERCLOCKWISE ? t1 - t0 : t0 - t1;
  while (sweep <= 0) sweep += full;
  if (direction != AD_COUNTERCLOCKWISE) sweep = -sweep;
  std::vector<DPoint> out;
  BoxEllipsePoints(m, a.box, t0, sweep, out);
  return out;
}

DPoint BoxCentre(const Affine& m, const TRect& box) {
  // The leading 0.0 makes the sum a double, so large box coordinates cannot overflow an integer.
  return Apply(m, (0.0 + box.Left + box.Right) / 2, (0.0 + box.Top + box.Bottom) / 2);
}

std::vector<DPoint> RoundRectPoints(const Affine& m, const TRect& box, codecs::MetafileExtent corner) {
  const double l = std::min(box.Left, box.Right), t = std::min(box.Top, box.Bottom);
  const double rr = std::max(box.Left, box.Right), b = std::max(box.Top, box.Bottom);
  // A corner ellipse cannot exceed the box: with a 100 by 40 box and a 60 by 60 corner, rx is 30
  // and ry is 20.
  const double rx = std::min(std::abs(static_cast<double>(corner.cx)), rr - l) / 2;
  const double ry = std::min(std::abs(static_cast<double>(corner.cy)), b - t) / 2;
  std::vector<DPoint> points;
  const double q = std::numbers::pi / 2;
  // The quarter arcs follow one another counterclockwise from the right side, so the straight
  // sides arise from joining the end of one arc to the start of the next.
  EllipsePoints(m, rr - rx, t + ry, rx, ry, 0, q, points);
  EllipsePoints(m, l + rx, t + ry, rx, ry, q, q, points);
  EllipsePoints(m, l + rx, b - ry, rx, ry, 2 * q, q, points);
  EllipsePoints(m, rr - rx, b - ry, rx, ry, 3 * q, q, points);
  return points;
}

void BezierPoints(DPoint start, const std::vector<DPoint>& controls, std::vector<DPoint>& out) {
  DPoint p0 = start;
  // Each curve takes two control points and an end point; one or two points left over are ignored.
  for (std::size_t i = 0; i + 2 < controls.size(); i += 3) {
    const DPoint p1 = controls[i], p2 = controls[i + 1], p3 = controls[i + 2];
    const double length = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                          std::hypot(p3.x - p2.x, p3.y - p2.y);
    // The control polygon is at least as long as the curve, so its length serves as the measure:
    // 100 gives 20 pieces.
    double nd = std::ceil(std::sqrt(std::isfinite(length) ? length : 0.0) * 2);
    const int n = nd >= 2 ? static_cast<int>(std::min(nd, static_cast<double>(kMaxCurveSegments))) : 2;
    // Starts at 1 because the start point is already the caller's, or the end of the curve before.
    for (int k = 1; k <= n; ++k) {
      const double t = static_cast<double>(k) / n, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      out.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    p0 = p3;
  }
}

// The front half of a round pen of radius r, from (0, -r) through (r, 0) to (0, r). SweptPen
// relies on this order and takes the radius from the first point.
std::vector<DPoint> HalfCircle(double r) {
  const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(r) * 2)), 3, 32);
  std::vector<DPoint> arc;
  for (int k = 0; k <= n; ++k) {
    const double t = std::numbers::pi * k / n - std::numbers::pi / 2;
    arc.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return arc;
}

void SweptPen(DPoint a, DPoint b, const std::vector<DPoint>& halfCircle, std::vector<TPoint>& out) {
  SweptPen(a, b, halfCircle, EndCap::Round, EndCap::Round, out);
}

void SweptPen(DPoint a, DPoint b, const std::vector<DPoint>& halfCircle, EndCap capA, EndCap capB,
              std::vector<TPoint>& out) {
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  // A segment without length gets the direction (1, 0), so a round pen still leaves a full dot.
  const double c = length > 0 ? (b.x - a.x) / length : 1, sn = length > 0 ? (b.y - a.y) / length : 0;
  // The end's outline in the segment's own frame: x along it, y across.
  const double r = halfCircle.empty() ? 0 : std::hypot(halfCircle.front().x, halfCircle.front().y);
  const auto end = [&](EndCap cap) -> std::vector<DPoint> {
    if (cap == EndCap::Flat) return {{0, -r}, {0, r}};
    if (cap == EndCap::Square) return {{r, -r}, {r, r}};
    return halfCircle;
  };
  out.clear();
  // The cap at b is turned into the segment's direction, and the one at a by a further half turn,
  // so together they form one outline in order. From (0, 0) to (10, 0) with radius 2 and square
  // caps this is (12, -2), (12, 2), (-2, 2), (-2, -2).
  for (DPoint o : end(capB)) out.push_back(ToPoint({b.x + o.x * c - o.y * sn, b.y + o.x * sn + o.y * c}));
  for (DPoint o : end(capA)) out.push_back(ToPoint({a.x - o.x * c + o.y * sn, a.y - o.x * sn - o.y * c}));
}

std::vector<double> GeometricDashes(int style, double width) {
  std::vector<double> runs;
  switch (style) {
    case 1:  // PS_DASH
      runs = {3, 1};
      break;
    case 2:  // PS_DOT
      runs = {1, 1};
      break;
    case 3:  // PS_DASHDOT
      runs = {3, 1, 1, 1};
      break;
    case 4:  // PS_DASHDOTDOT
      runs = {3, 1, 1, 1, 1, 1};
      break;
    default:
      return runs;
  }
  // Runs alternate between drawn and blank and are counted in pen widths: style 3 at width 5 gives
  // 15, 5, 5, 5. Other styles return no runs, for which DashPieces yields no pieces.
  for (double& v : runs) v *= std::max(width, 1.0);
  return runs;
}

namespace {

// Where a dash pattern stands: the run it is in and what is left of it.
struct DashPhase {
  const std::vector<double>& runs;
  double period = 0;
  std::size_t run = 0;
  double left = 0;
  bool On() const { return run % 2 == 0; }
  void Next() {
    run = (run + 1) % runs.size();
    left = runs[run];
  }
  // Moves on by distance without drawing.
  void Skip(double distance) {
    if (distance < left) return void(left -= distance);
    // Whole periods change nothing and are dropped, so a long distance costs at most about one
    // pass over the runs. With runs 3 and 1 at the start, skipping 10 leaves 3 after the fmod,
    // then 2 after the blank, and so 1 left of the drawn run.
    distance = std::fmod(distance - left, period);
    Next();
    while (distance >= left && distance > 0) {
      distance -= left;
      Next();
    }
    left -= distance;
  }
};

// The part [t0, t1] (fractions of the segment) of a to b inside box; false
// when none is.
bool ClipSegment(DPoint a, DPoint b, double left, double top, double right, double bottom, double& t0, double& t1) {
  t0 = 0, t1 = 1;
  const double d[2] = {b.x - a.x, b.y - a.y}, lo[2] = {left - a.x, top - a.y}, hi[2] = {right - a.x, bottom - a.y};
  for (int axis = 0; axis < 2; ++axis) {
    // A segment parallel to this axis's edges never crosses them, so it is either wholly between
    // them or outside, and dividing by zero is avoided.
    if (d[axis] == 0) {
      if (lo[axis] > 0 || hi[axis] < 0) return false;
      continue;
    }
    double e0 = lo[axis] / d[axis], e1 = hi[axis] / d[axis];
    if (e0 > e1) std::swap(e0, e1);
    // The visible part is where both axes are inside at once, so the latest entry and the earliest
    // exit count; t0 beyond t1 means the segment misses the box.
    t0 = std::max(t0, e0), t1 = std::min(t1, e1);
  }
  return t0 <= t1;
}

}  // namespace

// Cuts a line into the drawn pieces of its dash pattern near box. Parts outside are stepped over
// by arithmetic instead of dash by dash, yet they still advance the pattern, so the dashes inside
// stand where they would without the box.
std::vector<std::vector<DPoint>> DashPieces(const std::vector<DPoint>& line, const std::vector<double>& runs,
                                            const TRect& box, double margin) {
  std::vector<std::vector<DPoint>> pieces;
  DashPhase phase{runs};
  for (double v : runs) phase.period += v;
  if (line.size() < 2 || runs.empty() || !(phase.period > 0) || !std::isfinite(phase.period)) return pieces;
  phase.left = runs[0];
  const double left = box.Left - margin, top = box.Top - margin, right = box.Right + margin,
               bottom = box.Bottom + margin;
  std::vector<DPoint> current;
  const auto lerp = [](DPoint a, DPoint b, double t) { return DPoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
  const auto finish = [&] {
    if (current.size() >= 2) pieces.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const DPoint a = line[i], b = line[i + 1];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (!std::isfinite(length)) return pieces;
    if (length == 0) continue;
    double t0 = 0, t1 = 0;
    if (!ClipSegment(a, b, left, top, right, bottom, t0, t1)) {
      finish();
      phase.Skip(length);
      continue;
    }
    // Up to the visible part, the pattern only moves on.
    double at = t0 * length;
    if (at > 0) {
      finish();
      phase.Skip(at);
    }
    const double end = t1 * length;
    // A piece still open from the segment before goes on round the corner; only a fresh one needs
    // a starting point.
    if (phase.On() && current.empty()) current.push_back(lerp(a, b, at / length));
    while (end - at > phase.left) {
      at += phase.left;
      const DPoint p = lerp(a, b, at / length);
      if (phase.On()) {
        // A run that ends exactly on a corner has nothing left when the next segment starts, so
        // its end would repeat the corner point already stored.
        if (current.empty() || !(current.back() == p)) current.push_back(p);
        finish();
      } else {
        current = {p};
      }
      phase.Next();
    }
    phase.left -= end - at;
    if (phase.On()) current.push_back(lerp(a, b, end / length));
    if (end < length) {
      finish();
      phase.Skip(length - end);
    }
  }
  finish();
  return pieces;
}

// Links several polygons into one by returning to the first point of all after each. Each link is
// thus walked once in each direction and encloses no area: ABC and DEF become A B C A A D E F D A.
// The list and its first polygon must not be empty, and neither may the others.
std::vector<TPoint> Joined(const std::vector<std::vector<TPoint>>& polys) {
  std::vector<TPoint> out;
  const TPoint anchor = polys.front().front();
  for (const auto& poly : polys) {
    out.insert(out.end(), poly.begin(), poly.end());
    out.push_back(poly.front());
    out.push_back(anchor);
  }
  return out;
}

// Cuts the polygon at the left, top, right and bottom edge in turn, each pass working on the
// result of the last. A concave shape that falls apart stays one polygon, linked along the box's
// edges; one wholly outside comes back empty.
std::vector<TPoint> CutToBox(const std::vector<TPoint>& polygon, const TRect& box) {
  std::vector<DPoint> current;
  for (TPoint p : polygon) current.push_back({static_cast<double>(p.X), static_cast<double>(p.Y)});
  const double edges[4] = {static_cast<double>(box.Left), static_cast<double>(box.Top), static_cast<double>(box.Right),
                           static_cast<double>(box.Bottom)};
  for (int side = 0; side < 4 && !current.empty(); ++side) {
    const bool vertical = side % 2 == 0, low = side < 2;
    const double edge = edges[side];
    const auto inside = [&](DPoint p) {
      const double v = vertical ? p.x : p.y;
      return low ? v >= edge : v <= edge;
    };
    std::vector<DPoint> next;
    for (std::size_t i = 0; i < current.size(); ++i) {
      const DPoint a = current[i], b = current[(i + 1) % current.size()];
      const bool ina = inside(a), inb = inside(b);
      if (ina) next.push_back(a);
      if (ina != inb) {
        // The ends lie on different sides of the edge here, so the divisor is not zero. The cut
        // coordinate is set to the edge itself, free of rounding error.
        const double t = vertical ? (edge - a.x) / (b.x - a.x) : (edge - a.y) / (b.y - a.y);
        next.push_back(vertical ? DPoint{edge, a.y + t * (b.y - a.y)} : DPoint{a.x + t * (b.x - a.x), edge});
      }
    }
    current = std::move(next);
  }
  return ToPoints(current);
}

// Starting again discards any earlier path, including a finished one that was never taken.
void FigurePath::Begin() {
  FFigures.clear();
  FPoints = 0;
  FRecording = true;
  FReady = false;
}

bool FigurePath::End() {
  if (!FRecording) return false;
  FRecording = false;
  FReady = true;
  return true;
}

void FigurePath::Abort() {
  FFigures.clear();
  FPoints = 0;
  FRecording = FReady = false;
}

// Checks the limit before anything is stored, so a refused Add or Extend leaves the path
// unchanged.
bool FigurePath::Count(std::size_t points) {
  if (FPoints + points > kMaxPathPoints) return false;
  FPoints += points;
  return true;
}

bool FigurePath::Add(std::vector<DPoint> points, bool closed) {
  if (!Count(points.size())) return false;
  FFigures.push_back({std::move(points), closed});
  return true;
}

bool FigurePath::Extend(DPoint from, const std::vector<DPoint>& points) {
  // One extra point is counted for from, even when an open figure is continued and from is not
  // stored.
  if (!Count(points.size() + 1)) return false;
  if (FFigures.empty() || FFigures.back().closed) FFigures.push_back({{from}, false});
  auto& figure = FFigures.back().points;
  figure.insert(figure.end(), points.begin(), points.end());
  return true;
}

std::optional<DPoint> FigurePath::Close() {
  // Only an open last figure can be closed; its first point is returned, as that is where the
  // closing line ends.
  if (!FRecording || FFigures.empty() || FFigures.back().closed) return std::nullopt;
  FFigures.back().closed = true;
  return FFigures.back().points.front();
}

std::optional<std::vector<Figure>> FigurePath::Take() {
  // A path can be taken once after End. A finished path without figures gives an empty list, which
  // differs from the nullopt for no path.
  if (!FReady) return std::nullopt;
  std::vector<Figure> path = std::move(FFigures);
  FFigures.clear();
  FPoints = 0;
  FReady = false;
  return path;
}

std::vector<std::vector<DPoint>> Areas(const std::vector<Figure>& path) {
  std::vector<std::vector<DPoint>> out;
  for (const Figure& f : path) out.push_back(f.points);
  return out;
}

std::vector<std::vector<DPoint>> SplitMapped(const Affine& m, const codecs::meta::PolyPointList& list) {
  std::vector<std::vector<DPoint>> out;
  std::size_t at = 0;
  for (std::uint32_t count : list.counts) {
    std::vector<DPoint> poly;
    poly.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) poly.push_back(Apply(m, list.points[at + i].X, list.points[at + i].Y));
    // Counts run through one shared point list: with counts 3 and 4 the second polygon starts at
    // index 3. Their sum must not exceed the number of points.
    at += count;
    out.push_back(std::move(poly));
  }
  return out;
}

// Rounds down to a multiple of a positive step, also below zero where division rounds towards
// zero: -5 with step 4 gives -8, not -4.
std::int64_t FloorTo(std::int64_t v, std::int64_t step) {
  const std::int64_t q = v / step;
  return (q * step > v ? q - 1 : q) * step;
}

// Brings an index into 0 to n - 1 for a positive n; adding n repairs the negative remainder, so -1
// with n = 8 gives 7.
std::size_t Wrap(std::int64_t v, int n) { return static_cast<std::size_t>(((v % n) + n) % n); }

}  // namespace detail
}  // namespace graphics

}  // namespace swivlet
