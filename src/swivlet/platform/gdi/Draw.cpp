// Drawing: rectangles, ellipses, polygons, lines and single pixels. Every
// shape is turned into row spans in device coordinates and handed to the
// context's Painter, which cuts them against the surface and the clip
// region.

#include <cmath>
#include <optional>
#include <vector>

#include <swivlet/platform/gdi/Painter.h>
#include <swivlet/platform/gdi/Stepper.h>

namespace swivlet {

using namespace gdi::detail;

namespace {

struct P64 {
  std::int64_t x, y;
};

// The on and off runs of a styled one-pixel pen, starting with an on run.
struct Dashes {
  int runs[6];
  std::size_t count;
  int total;
  bool On(std::int64_t position) const {
    std::int64_t p = position % total;
    for (std::size_t i = 0; i < count; ++i) {
      if (p < runs[i]) return i % 2 == 0;
      p -= runs[i];
    }
    return false;
  }
};

const Dashes* DashesOf(int style) {
  static constexpr Dashes dash{{18, 6}, 2, 24}, dot{{3, 3}, 2, 6}, dashDot{{9, 6, 3, 6}, 4, 24},
      dashDotDot{{9, 3, 3, 3, 3, 3}, 6, 24};
  switch (style) {
    case PS_DASH:
      return &dash;
    case PS_DOT:
      return &dot;
    case PS_DASHDOT:
      return &dashDot;
    case PS_DASHDOTDOT:
      return &dashDotDot;
    default:
      return nullptr;
  }
}

// Gathers the pixels of a one-pixel line into runs along a row, so that a
// line is written (and clipped) span by span.
struct RunWriter {
  explicit RunWriter(const Painter& p) : painter(p) {}
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;
  ~RunWriter() { Flush(); }

  void Add(std::int64_t x, std::int64_t y, std::uint32_t v) {
    if (open && y == row && v == value) {
      if (x == x1) return void(++x1);
      if (x == x0 - 1) return void(--x0);
    }
    Flush();
    open = true, row = y, x0 = x, x1 = x + 1, value = v;
  }
  void Flush() {
    if (open) painter.Fill(row, x0, x1, value);
    open = false;
  }

  const Painter& painter;
  bool open = false;
  std::int64_t row = 0, x0 = 0, x1 = 0;
  std::uint32_t value = 0;
};

// The row spans of a round brush w pixels wide centred on a pixel: offsets
// (ox, oy) with (2 ox + e)^2 + (2 oy + e)^2 <= w^2, e = 1 for even widths
// (whose extra pixel lies up and left) and 0 for odd ones.
struct DiscRow {
  std::int64_t dy, x0, x1;  // [x0, x1) relative to the centre
};

std::vector<DiscRow> MakeDisc(int width) {
  const std::int64_t w = width, e = (w % 2 == 0) ? 1 : 0;
  std::vector<DiscRow> rows;
  for (std::int64_t oy = -(w / 2); 2 * oy + e <= w; ++oy) {
    const std::int64_t t = w * w - (2 * oy + e) * (2 * oy + e);
    auto s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(t)));
    while (s * s > t) --s;
    while ((s + 1) * (s + 1) <= t) ++s;
    // 2 ox + e in [-s, s]
    const std::int64_t lo = -((s + e) / 2), hi = (s - e) >= 0 ? (s - e) / 2 : -1;
    if (lo <= hi) rows.push_back({oy, lo, hi + 1});
  }
  return rows;
}

// How the selected pen draws.
struct Stroke {
  Stroke(const Painter& p, const DcState& s) : painter(p) {
    const Pen* pen = LookupPen(s.pen);
    visible = pen != nullptr && pen->style != PS_NULL;
    if (!visible) return;
    ink = p.Encode(pen->color);
    gap = p.Encode(s.bkColor);
    opaqueGaps = s.bkMode == OPAQUE;
    dashes = DashesOf(pen->style);
    if (pen->width > 1) disc = MakeDisc(pen->width);
    width = pen->width;
  }

  const Painter& painter;
  bool visible = false;
  std::uint32_t ink = 0, gap = 0;
  bool opaqueGaps = true;
  const Dashes* dashes = nullptr;
  std::vector<DiscRow> disc;  // empty for a one-pixel pen
  int width = 1;
  std::int64_t patternPos = 0;
};

// Walks the pixels of the line from a towards b: for k in [kFrom, kTo) of
// n = the longer extent, the pixel k steps along the longer axis and
// round(k * m / n) (halves away from a) along the shorter one. Only the
// steps whose position on the longer axis lies in [lo, hi) are visited.
template <class F>
void WalkLine(P64 a, P64 b, bool includeEnd, std::int64_t lo, std::int64_t hi, F&& f) {
  const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
  const std::int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool xMajor = adx >= ady;
  const std::int64_t n = xMajor ? adx : ady, m = xMajor ? ady : adx;
  const std::int64_t major0 = xMajor ? a.x : a.y, minor0 = xMajor ? a.y : a.x;
  const std::int64_t sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1, sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
  std::int64_t kFrom = sMajor > 0 ? lo - major0 : major0 - hi + 1;
  std::int64_t kTo = sMajor > 0 ? hi - major0 : major0 - lo + 1;
  kFrom = std::max<std::int64_t>(kFrom, 0);
  kTo = std::min<std::int64_t>(kTo, includeEnd ? n + 1 : n);
  if (kFrom >= kTo) return;
  if (n == 0) return f(a.x, a.y, 0);
  FloorStepper minor(Int128{n} + Int128{2} * kFrom * m, 2 * m, 2 * n);
  for (std::int64_t k = kFrom; k < kTo; ++k, minor.Step()) {
    const std::int64_t major = major0 + sMajor * k, off = minor0 + sMinor * minor.Floor();
    f(xMajor ? major : off, xMajor ? off : major, k);
  }
}

void StrokeSegment(Stroke& s, RunWriter& out, P64 a, P64 b) {
  const TRect& bounds = s.painter.bounds;
  const bool xMajor = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
  const std::int64_t lo = xMajor ? bounds.Left : bounds.Top, hi = xMajor ? bounds.Right : bounds.Bottom;
  if (s.disc.empty()) {
    WalkLine(a, b, false, lo, hi, [&](std::int64_t x, std::int64_t y, std::int64_t k) {
      const bool on = s.dashes == nullptr || s.dashes->On(s.patternPos + k);
      if (on || s.opaqueGaps) out.Add(x, y, on ? s.ink : s.gap);
    });
    s.patternPos += std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    return;
  }
  const std::int64_t margin = s.width;
  WalkLine(a, b, true, lo - margin, hi + margin, [&](std::int64_t x, std::int64_t y, std::int64_t) {
    for (const DiscRow& r : s.disc) s.painter.Fill(y + r.dy, x + r.x0, x + r.x1, s.ink);
  });
}

// Lines through the points, each without its last pixel, or for a wide pen
// the round brush along them.
void StrokePath(Stroke& s, const P64* points, std::size_t count, bool closed) {
  if (!s.visible || count == 0) return;
  RunWriter out(s.painter);
  for (std::size_t i = 0; i + 1 < count; ++i) StrokeSegment(s, out, points[i], points[i + 1]);
  if (closed && count > 1) StrokeSegment(s, out, points[count - 1], points[0]);
}

std::vector<P64> ToDevice(const DcState& s, const POINT* points, int count) {
  std::vector<P64> out(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {points[i].X + s.OffsetX(), points[i].Y + s.OffsetY()};
  return out;
}

// The selected brush's pixel value, or false for a null brush.
bool BrushInk(const Painter& p, HBRUSH handle, std::uint32_t& ink) {
  const Brush* brush = LookupBrush(handle);
  if (brush == nullptr || brush->style == BS_NULL) return false;
  ink = p.Encode(brush->color);
  return true;
}

void FillBox(const Painter& p, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
             std::uint32_t ink) {
  const std::int64_t from = std::max<std::int64_t>(top, p.bounds.Top);
  const std::int64_t to = std::min<std::int64_t>(bottom, p.bounds.Bottom);
  for (std::int64_t y = from; y < to; ++y) p.Fill(y, left, right, ink);
}

// The pixels whose centres lie in the ellipse inscribed in [left, right) x
// [top, bottom): on row y, |2x + 1 - (left + right)| <= X where X^2 (h)^2
// <= w^2 (h^2 - Y^2), Y = 2y + 1 - (top + bottom), w and h the box's sides.
// Returns the span [x0, x1) of row y (empty when x0 >= x1).
struct EllipseRows {
  std::int64_t left, top, right, bottom;
  std::pair<std::int64_t, std::int64_t> Row(std::int64_t y) const {
    const std::int64_t w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0 || y < top || y >= bottom) return {0, 0};
    const Int128 Y = 2 * y + 1 - (top + bottom);
    const Int128 limit = (Int128{w} * w * (Int128{h} * h - Y * Y)) / (Int128{h} * h);
    if (limit < 0) return {0, 0};
    auto s = static_cast<std::int64_t>(std::sqrt(static_cast<long double>(limit)));
    while (s > 0 && Int128{s} * s > limit) --s;
    while (Int128{s + 1} * (s + 1) <= limit) ++s;
    const std::int64_t c = left + right - 1;  // 2x + 1 - (left + right) = 2x - c
    return {CeilHalf(c - s), FloorHalf(c + s) + 1};
  }
  static std::int64_t CeilHalf(std::int64_t v) { return static_cast<std::int64_t>(-FloorDiv(-v, 2)); }
  static std::int64_t FloorHalf(std::int64_t v) { return static_cast<std::int64_t>(FloorDiv(v, 2)); }
};

// How far along a one-pixel ellipse outline each of its pixels lies, from
// the rightmost point counter-clockwise: the length of the arc of the
// outline's centre line (half a pixel inside the box's ellipse) up to the
// point at the pixel centre's angle. The outline has about one pixel per
// unit of that length, so the pattern counts pixels as a line's does.
// Computed per pixel from a table of one quarter's arc lengths, so the
// pattern does not depend on what is clipped.
class EllipsePath {
 public:
  explicit EllipsePath(const EllipseRows& e)
      : FCx(static_cast<double>(e.left + e.right) / 2),
        FCy(static_cast<double>(e.top + e.bottom) / 2),
        FA(std::max(static_cast<double>(e.right - e.left) / 2 - 0.5, 0.25)),
        FB(std::max(static_cast<double>(e.bottom - e.top) / 2 - 0.5, 0.25)) {
    FLength[0] = 0;
    double x = FA, y = 0;
    for (std::size_t k = 1; k <= kSteps; ++k) {
      const double t = kQuarter * static_cast<double>(k) / kSteps;
      const double nx = FA * std::cos(t), ny = FB * std::sin(t);
      FLength[k] = FLength[k - 1] + std::hypot(nx - x, ny - y);
      x = nx, y = ny;
    }
  }
  std::int64_t Position(std::int64_t x, std::int64_t y) const {
    const double X = static_cast<double>(x) + 0.5 - FCx, Y = FCy - (static_cast<double>(y) + 0.5);
    const double t = std::atan2(std::abs(Y) / FB, std::abs(X) / FA) / kQuarter * kSteps;
    const auto k = std::min(static_cast<std::size_t>(t), kSteps - 1);
    const double along = FLength[k] + (FLength[k + 1] - FLength[k]) * (t - static_cast<double>(k));
    const double quarter = FLength[kSteps];
    const double position =
        X >= 0 ? (Y >= 0 ? along : 4 * quarter - along) : (Y >= 0 ? 2 * quarter - along : 2 * quarter + along);
    return static_cast<std::int64_t>(std::floor(position));
  }

 private:
  static constexpr std::size_t kSteps = 256;
  static constexpr double kQuarter = 1.5707963267948966;
  double FCx, FCy, FA, FB;
  double FLength[kSteps + 1];
};

// Ellipse boxes are limited so that the products above stay in 128 bits.
constexpr std::int64_t kMaxEllipseSide = std::int64_t{1} << 30;

void FillEllipse(const Painter& p, const EllipseRows& e, std::uint32_t ink) {
  const std::int64_t from = std::max<std::int64_t>(e.top, p.bounds.Top);
  const std::int64_t to = std::min<std::int64_t>(e.bottom, p.bounds.Bottom);
  for (std::int64_t y = from; y < to; ++y) {
    const auto [x0, x1] = e.Row(y);
    p.Fill(y, x0, x1, ink);
  }
}

// The corners of a shape call's box in device coordinates, top-left first.
void ShapeBox(const DcState& s, int left, int top, int right, int bottom, P64& a, P64& b) {
  a = {std::min(left, right) + s.OffsetX(), std::min(top, bottom) + s.OffsetY()};
  b = {std::max(left, right) + s.OffsetX(), std::max(top, bottom) + s.OffsetY()};
}

}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return 0;
  if (rect == nullptr || LookupBrush(brush) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Painter p(*c);
  std::uint32_t ink = 0;
  if (BrushInk(p, brush, ink)) {
    const std::int64_t dx = c->state.OffsetX(), dy = c->state.OffsetY();
    FillBox(p, rect->Left + dx, rect->Top + dy, rect->Right + dx, rect->Bottom + dy, ink);
  }
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  return Guarded(FALSE, [&] {
    const Painter p(*c);
    P64 a, b;
    ShapeBox(c->state, left, top, right, bottom, a, b);
    Stroke stroke(p, c->state);
    std::uint32_t ink = 0;
    const bool filled = BrushInk(p, c->state.brush, ink);
    if (!stroke.visible) {
      if (filled) FillBox(p, a.x, a.y, b.x - 1, b.y - 1, ink);
      return TRUE;
    }
    const Pen* pen = LookupPen(c->state.pen);
    if (pen->style == PS_INSIDEFRAME && pen->width > 1) {
      // A frame w thick inside the box; the brush fills what it encloses.
      const std::int64_t w = pen->width;
      if (filled) FillBox(p, a.x + w, a.y + w, b.x - w, b.y - w, ink);
      const std::int64_t innerTop = std::min(a.y + w, b.y), innerBottom = std::max(b.y - w, innerTop);
      FillBox(p, a.x, a.y, b.x, innerTop, stroke.ink);
      FillBox(p, a.x, innerBottom, b.x, b.y, stroke.ink);
      FillBox(p, a.x, innerTop, std::min(a.x + w, b.x), innerBottom, stroke.ink);
      FillBox(p, std::max(b.x - w, a.x + w), innerTop, b.x, innerBottom, stroke.ink);
      return TRUE;
    }
    if (filled) FillBox(p, a.x + 1, a.y + 1, b.x - 1, b.y - 1, ink);
    if (b.x - a.x < 1 || b.y - a.y < 1) return TRUE;
    const P64 last{b.x - 1, b.y - 1};
    if (FastPathsEnabled() && stroke.disc.empty() && stroke.dashes == nullptr) {
      // A solid one-pixel outline is four spans wide.
      FillBox(p, a.x, a.y, b.x, a.y + 1, stroke.ink);
      FillBox(p, a.x, last.y, b.x, b.y, stroke.ink);
      FillBox(p, a.x, a.y + 1, a.x + 1, last.y, stroke.ink);
      FillBox(p, last.x, a.y + 1, b.x, last.y, stroke.ink);
      return TRUE;
    }
    if (last.x > a.x && last.y > a.y) {
      const P64 corners[4] = {a, {last.x, a.y}, last, {a.x, last.y}};
      StrokePath(stroke, corners, 4, true);
    } else {
      // A one-pixel-thin box: its line with both ends.
      const P64 line[2] = {a, last};
      StrokePath(stroke, line, 2, false);
      if (stroke.disc.empty()) {
        RunWriter out(p);
        const bool on = stroke.dashes == nullptr || stroke.dashes->On(stroke.patternPos);
        if (on || stroke.opaqueGaps) out.Add(last.x, last.y, on ? stroke.ink : stroke.gap);
      }
    }
    return TRUE;
  });
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  P64 a, b;
  ShapeBox(c->state, left, top, right, bottom, a, b);
  if (b.x - a.x > kMaxEllipseSide || b.y - a.y > kMaxEllipseSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Painter p(*c);
  const Pen* pen = LookupPen(c->state.pen);
  const bool outlined = pen != nullptr && pen->style != PS_NULL;
  std::uint32_t ink = 0;
  const bool filled = BrushInk(p, c->state.brush, ink);
  if (!outlined) {
    if (filled) FillEllipse(p, {a.x, a.y, b.x - 1, b.y - 1}, ink);
    return TRUE;
  }
  const std::int64_t w = pen->width;
  const bool insideFrame = pen->style == PS_INSIDEFRAME;
  const EllipseRows outer = insideFrame ? EllipseRows{a.x, a.y, b.x, b.y}
                                        : EllipseRows{a.x - w / 2, a.y - w / 2, b.x + (w - 1) / 2, b.y + (w - 1) / 2};
  const EllipseRows inner = insideFrame
                                ? EllipseRows{a.x + w, a.y + w, b.x - w, b.y - w}
                                : EllipseRows{a.x + (w + 1) / 2, a.y + (w + 1) / 2, b.x - 1 - w / 2, b.y - 1 - w / 2};
  const std::uint32_t penInk = p.Encode(pen->color);
  // A styled one-pixel pen runs its pattern once around the outline.
  const Dashes* dashes = w <= 1 ? DashesOf(pen->style) : nullptr;
  const std::uint32_t gap = p.Encode(c->state.bkColor);
  const bool opaqueGaps = c->state.bkMode == OPAQUE;
  std::optional<EllipsePath> path;  // its table is made only for a styled pen
  if (dashes != nullptr) path.emplace(outer);
  const auto outline = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
    if (dashes == nullptr) return p.Fill(y, x0, x1, penInk);
    RunWriter out(p);
    for (std::int64_t x = std::max<std::int64_t>(x0, p.bounds.Left); x < std::min<std::int64_t>(x1, p.bounds.Right);
         ++x) {
      const bool on = dashes->On(path->Position(x, y));
      if (on || opaqueGaps) out.Add(x, y, on ? penInk : gap);
    }
  };
  const std::int64_t from = std::max<std::int64_t>(outer.top, p.bounds.Top);
  const std::int64_t to = std::min<std::int64_t>(outer.bottom, p.bounds.Bottom);
  for (std::int64_t y = from; y < to; ++y) {
    const auto [o0, o1] = outer.Row(y);
    const auto [i0, i1] = inner.Row(y);
    if (i0 < i1) {
      if (filled) p.Fill(y, i0, i1, ink);
      outline(y, o0, i0);
      outline(y, i1, o1);
    } else {
      outline(y, o0, o1);
    }
  }
  return TRUE;
}

BOOL Polygon(HDC dc, const POINT* points, int count) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  if (points == nullptr || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Guarded(FALSE, [&] {
    const Painter p(*c);
    const std::vector<P64> device = ToDevice(c->state, points, count);
    // Everything that allocates comes before the first pixel is written.
    Stroke stroke(p, c->state);
    std::uint32_t ink = 0;
    if (BrushInk(p, c->state.brush, ink) && p.bounds.Top < p.bounds.Bottom) {
      std::vector<TPoint> shifted(device.size());
      for (std::size_t i = 0; i < device.size(); ++i) {
        if (device[i].x != Clamp32(device[i].x) || device[i].y != Clamp32(device[i].y)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        shifted[i] = {static_cast<std::int32_t>(device[i].x), static_cast<std::int32_t>(device[i].y)};
      }
      const Region inside =
          ScanPolygon(shifted.data(), shifted.size(), c->state.polyFillMode, p.bounds.Top, p.bounds.Bottom);
      for (const Region::Band& band : inside.bands)
        for (std::int32_t y = band.top; y < band.bottom; ++y)
          for (std::uint32_t k = band.begin; k < band.end; k += 2) p.Fill(y, inside.xs[k], inside.xs[k + 1], ink);
    }
    StrokePath(stroke, device.data(), device.size(), true);
    return TRUE;
  });
}

BOOL Polyline(HDC dc, const POINT* points, int count) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  if (points == nullptr || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Guarded(FALSE, [&] {
    const Painter p(*c);
    const std::vector<P64> device = ToDevice(c->state, points, count);
    Stroke stroke(p, c->state);
    StrokePath(stroke, device.data(), device.size(), false);
    return TRUE;
  });
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  if (previous != nullptr) *previous = c->state.position;
  c->state.position = {x, y};
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC dc, POINT* position) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr || position == nullptr) return FALSE;
  *position = c->state.position;
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  const POINT line[2] = {c->state.position, {x, y}};
  const BOOL ok = Polyline(dc, line, 2);
  if (ok) c->state.position = {x, y};
  return ok;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return CLR_INVALID;
  const Painter p(*c);
  const std::int64_t dx = x + c->state.OffsetX(), dy = y + c->state.OffsetY();
  if (!p.Visible(dx, dy)) return CLR_INVALID;
  const std::uint32_t value = p.Encode(color);
  p.dib->Store(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), value);
  return PixelToColor(p.dib->Unpack(value));
}

COLORREF GetPixel(HDC dc, int x, int y) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return CLR_INVALID;
  const Painter p(*c);
  const std::int64_t dx = x + c->state.OffsetX(), dy = y + c->state.OffsetY();
  if (!p.Visible(dx, dy)) return CLR_INVALID;
  return PixelToColor(p.dib->Unpack(p.dib->Load(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy))));
}

}  // namespace swivlet
