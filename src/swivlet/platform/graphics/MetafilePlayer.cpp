#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <variant>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace graphics {
namespace {

namespace meta = codecs::meta;

// The recorded values the player interprets; the raster layer has no use
// for them, so they live here.
constexpr int MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6,
              MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
constexpr int R2_BLACK = 1, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16;
constexpr int AD_COUNTERCLOCKWISE = 1;
constexpr std::uint32_t MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4;
constexpr std::uint32_t PATCOPY = 0x00F00021, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
constexpr std::uint32_t kBrushNull = 1, kBrushHatched = 2;

// Bounds on what one file can make the player do beyond what the reader
// already bounds: saved states, points collected in a path, rectangles in
// one clip region, segments of one flattened curve.
constexpr std::size_t kMaxSaveDepth = 1024;
constexpr std::size_t kMaxPathPoints = std::size_t{1} << 22;
constexpr std::size_t kMaxClipRects = 4096;
constexpr int kMaxCurveSegments = 1024;
// Device coordinates are held well inside 32 bits, so that the raster
// layer's own arithmetic (origins, pen margins) cannot overflow.
constexpr double kCoordLimit = static_cast<double>(1 << 28);
constexpr int kHatchSpacing = 8;
// Pens wider than this are drawn as filled outlines rather than by the
// raster layer's round brush.
constexpr int kNativePenWidth = 16;

struct DPoint {
  double x = 0, y = 0;
};

// x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy, as the
// metafile's world transforms are written.
struct Affine {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

// first, then second.
Affine Then(const Affine& f, const Affine& s) {
  return {f.m11 * s.m11 + f.m12 * s.m21, f.m11 * s.m12 + f.m12 * s.m22,      f.m21 * s.m11 + f.m22 * s.m21,
          f.m21 * s.m12 + f.m22 * s.m22, f.dx * s.m11 + f.dy * s.m21 + s.dx, f.dx * s.m12 + f.dy * s.m22 + s.dy};
}

Affine FromXForm(const meta::XForm& x) {
  const auto d = [](float v) { return static_cast<double>(v); };
  return {d(x.m11), d(x.m12), d(x.m21), d(x.m22), d(x.dx), d(x.dy)};
}

DPoint Apply(const Affine& m, double x, double y) {
  return {x * m.m11 + y * m.m21 + m.dx, x * m.m12 + y * m.m22 + m.dy};
}

bool AxisAligned(const Affine& m) { return m.m12 == 0 && m.m21 == 0; }

int ToInt(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -kCoordLimit, kCoordLimit)));
}

TPoint ToPoint(DPoint p) { return {ToInt(p.x), ToInt(p.y)}; }

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::vector<TPoint> ToPoints(const std::vector<DPoint>& points) {
  std::vector<TPoint> out;
  out.reserve(points.size());
  for (DPoint p : points) out.push_back(ToPoint(p));
  return out;
}

struct PenDesc {
  int style = PS_SOLID;
  double width = 0;  // logical units; 0 is one pixel
  COLORREF color = 0;
};

// A pattern brush's pixels, 0x00RRGGBB, top row first.
struct Pattern {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

enum class BrushKind { Solid, Null, Hatch, Pattern };
struct BrushDesc {
  BrushKind kind = BrushKind::Solid;
  COLORREF color = 0xFFFFFF;
  int hatch = 0;
  std::shared_ptr<const Pattern> pattern;
};

struct OtherDesc {};
using ObjectDesc = std::variant<PenDesc, BrushDesc, OtherDesc>;

// The mapping from logical units to the picture's device.
struct Mapping {
  int mode = MM_TEXT;
  double wox = 0, woy = 0, wex = 1, wey = 1;
  double vox = 0, voy = 0, vex = 1, vey = 1;
  Affine world;
};

// What a metafile SaveDC keeps besides the raster layer's own state (clip
// region, background, fill mode), which the raster layer's SaveDC keeps.
struct State {
  Mapping map;
  PenDesc pen;
  BrushDesc brush;
  DPoint position;  // device coordinates
  int rop2 = R2_COPYPEN;
  int arcDirection = AD_COUNTERCLOCKWISE;
};

struct Figure {
  std::vector<DPoint> points;
  bool closed = false;
};

// A raster-layer object just made: one the layer could not make for lack
// of memory raises at once, before a later call's error hides why.
template <class H>
H Made(H object) {
  if (object == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
    Raise<EOutOfResources>("Out of system resources: cannot play the metafile");
  return object;
}

// Scoped raster-layer resources.
class Region {
 public:
  explicit Region(HRGN rgn = Made(CreateRectRgn(0, 0, 0, 0))) : FRgn(rgn) {}
  ~Region() {
    if (FRgn != nullptr) swivlet::DeleteObject(FRgn);
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  HRGN Get() const { return FRgn; }

 private:
  HRGN FRgn;
};

class SavedState {
 public:
  explicit SavedState(HDC dc) : FDC(dc), FLevel(swivlet::SaveDC(dc)) {}
  ~SavedState() {
    if (FLevel > 0) swivlet::RestoreDC(FDC, FLevel);
  }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;
  int Level() const { return FLevel; }

 private:
  HDC FDC;
  int FLevel;
};

// A pen or brush to select for one drawing call, made for it or stock.
struct Tool {
  HGDIOBJ handle = nullptr;
  bool owned = false;
};

class Selected {
 public:
  Selected(HDC dc, Tool tool) : FDC(dc), FTool(tool), FOld(swivlet::SelectObject(dc, tool.handle)) {}
  ~Selected() {
    if (FOld != nullptr) swivlet::SelectObject(FDC, FOld);
    if (FTool.owned) swivlet::DeleteObject(FTool.handle);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC FDC;
  Tool FTool;
  HGDIOBJ FOld;
};

Tool Stock(int index) { return {GetStockObject(index), false}; }

// Decodes a recorded DIB straight into the bitmap's image; false when it
// cannot be drawn, or when the raster layer has no room for it, which skips
// the one record that needs it. A record may pad its bitmap header:
// uncompressed pixels are read at the record's offset of the bits when the
// colour table ends before it.
bool LoadDib(TBitmap& bitmap, const meta::PackedDib& packed) {
  if (packed.usage != DIB_RGB_COLORS) return false;  // palette indices need a palette we do not have
  codecs::DibReadOptions options;
  if (packed.compression == BI_RGB || packed.compression == BI_BITFIELDS) options.bitsAtLeast = packed.bitsOffset;
  try {
    bitmap.LoadDib(packed.packed, options);
    return bitmap.Handle() != nullptr;
  } catch (const EInvalidGraphic&) {
    return false;
  } catch (const EOutOfResources&) {
    return false;
  }
}

// A recorded DIB as top-down 0x00RRGGBB pixels, through the raster layer's
// own conversion.
std::optional<Pattern> PatternPixels(const meta::PackedDib& packed) {
  TBitmap bitmap;
  if (!LoadDib(bitmap, packed)) return std::nullopt;
  Pattern p;
  p.width = bitmap.Width();
  p.height = bitmap.Height();
  p.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
  BITMAPINFO info = BitmapInfo32(p.width, -p.height);
  TScratchDC dc;
  const int read =
      GetDIBits(dc.Get(), bitmap.Handle(), 0, static_cast<UINT>(p.height), p.pixels.data(), &info, DIB_RGB_COLORS);
  if (read != p.height) return std::nullopt;
  for (std::uint32_t& px : p.pixels) px &= 0x00FFFFFF;
  return p;
}

// Several polygons as one, each joined to the first one's start by a
// bridge walked there and back: the bridges cancel under both fill modes,
// so one Polygon call fills the set as the platform's PolyPolygon would.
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

// The polygon cut to a rectangle (Sutherland and Hodgman, side by side).
// Inside the rectangle every point keeps its winding number, so both fill
// modes fill there as before; the cut keeps scan conversion to the
// rectangle's rows however far the polygon reaches.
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
        const double t = vertical ? (edge - a.x) / (b.x - a.x) : (edge - a.y) / (b.y - a.y);
        next.push_back(vertical ? DPoint{edge, a.y + t * (b.y - a.y)} : DPoint{a.x + t * (b.x - a.x), edge});
      }
    }
    current = std::move(next);
  }
  return ToPoints(current);
}

std::int64_t FloorTo(std::int64_t v, std::int64_t step) {
  const std::int64_t q = v / step;
  return (q * step > v ? q - 1 : q) * step;
}

class Player {
 public:
  Player(HDC dc, const codecs::Metafile& metafile, const TRect& rect)
      : FDC(dc), FMeta(metafile), FGuard(dc), FObjects(metafile.header.objectCount) {
    if (FGuard.Level() == 0) return;
    const codecs::MetafileHeader& h = metafile.header;
    double left = 0, top = 0, width = h.width, height = h.height;
    if (h.kind == codecs::MetafileKind::Emf) {
      // Records draw in the reference device's pixels; the frame (0.01 mm)
      // says which part of that device the picture is.
      if (h.devicePixels.cx > 0 && h.deviceMillimeters.cx > 0)
        FPxPerMmX = static_cast<double>(h.devicePixels.cx) / h.deviceMillimeters.cx;
      if (h.devicePixels.cy > 0 && h.deviceMillimeters.cy > 0)
        FPxPerMmY = static_cast<double>(h.devicePixels.cy) / h.deviceMillimeters.cy;
      left = h.frame.Left / 100.0 * FPxPerMmX;
      top = h.frame.Top / 100.0 * FPxPerMmY;
      width = static_cast<double>(h.frame.Width()) / 100 * FPxPerMmX;
      height = static_cast<double>(h.frame.Height()) / 100 * FPxPerMmY;
    } else {
      // A WMF plays as onto a picture of its pixel size whose window is
      // the picture's bounds, until the file sets its own window.
      Mapping& m = FState.map;
      m.mode = MM_ANISOTROPIC;
      m.wox = h.bounds.Left;
      m.woy = h.bounds.Top;
      m.wex = h.bounds.Width() != 0 ? static_cast<double>(h.bounds.Width()) : 1;
      m.wey = h.bounds.Height() != 0 ? static_cast<double>(h.bounds.Height()) : 1;
      m.vex = h.width;
      m.vey = h.height;
    }
    if (!(width != 0 && height != 0)) width = height = 1;
    FToRect.m11 = static_cast<double>(rect.Width()) / width;
    FToRect.m22 = static_cast<double>(rect.Height()) / height;
    FToRect.dx = rect.Left - left * FToRect.m11;
    FToRect.dy = rect.Top - top * FToRect.m22;

    swivlet::IntersectClipRect(dc, std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom),
                               std::max(rect.Left, rect.Right), std::max(rect.Top, rect.Bottom));
    if (swivlet::GetClipRgn(dc, FBaseClip.Get()) != 1 || GetRgnBox(FBaseClip.Get(), &FBaseBox) == ERROR) return;
    POINT origin{0, 0};
    swivlet::LPtoDP(dc, &origin, 1);
    FDcOffset = origin;
    swivlet::SetBkMode(dc, OPAQUE);
    swivlet::SetBkColor(dc, 0xFFFFFF);
    swivlet::SetTextColor(dc, 0);
    swivlet::SetPolyFillMode(dc, ALTERNATE);
    FReady = true;
  }

  // A record the raster layer could not carry out for lack of memory ends
  // the playback with EOutOfResources: a picture with parts silently
  // missing would pass for a drawn one.
  MetafilePlayResult Run() {
    MetafilePlayResult result;
    RaiseIfOutOfMemory();
    if (!FReady) return result;
    for (const codecs::MetafileRecord& record : FMeta.records) {
      SetLastError(ERROR_SUCCESS);
      const bool played = std::visit([this](const auto& r) { return Play(r); }, record);
      RaiseIfOutOfMemory();
      ++(played ? result.played : result.skipped);
    }
    return result;
  }

 private:
  static void RaiseIfOutOfMemory() {
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
      Raise<EOutOfResources>("Out of system resources: cannot play the metafile");
  }

  // ------------------------------------------------------------ mapping

  // Picture-device pixels per logical unit of a fixed mapping mode; y grows
  // upwards in all of them.
  double FixedScale(int mode, bool y) const {
    const double perMm = y ? FPxPerMmY : FPxPerMmX;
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

  static bool Scalable(int mode) { return mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC; }

  void PageScale(double& sx, double& sy) const {
    const Mapping& m = FState.map;
    if (Scalable(m.mode)) {
      sx = m.vex / m.wex;
      sy = m.vey / m.wey;
      if (m.mode == MM_ISOTROPIC) {
        const double s = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(s, sx);
        sy = std::copysign(s, sy);
      }
    } else if (m.mode == MM_TEXT) {
      sx = sy = 1;
    } else {
      sx = FixedScale(m.mode, false);
      sy = -FixedScale(m.mode, true);
    }
  }

  // Logical units to the context's coordinates.
  const Affine& Full() {
    if (FDirty) {
      const Mapping& m = FState.map;
      double sx = 1, sy = 1;
      PageScale(sx, sy);
      const Affine page{sx, 0, 0, sy, m.vox - m.wox * sx, m.voy - m.woy * sy};
      FFull = Then(Then(m.world, page), FToRect);
      FDirty = false;
    }
    return FFull;
  }

  DPoint Map(TPoint p) { return Apply(Full(), p.X, p.Y); }
  std::vector<DPoint> Map(const std::vector<TPoint>& points) {
    std::vector<DPoint> out;
    out.reserve(points.size());
    for (TPoint p : points) out.push_back(Map(p));
    return out;
  }

  TPoint ToSurface(TPoint p) const {
    return {Clamp32(std::int64_t{p.X} + FDcOffset.X), Clamp32(std::int64_t{p.Y} + FDcOffset.Y)};
  }

  // A polygon in surface coordinates, cut to a little more than the base
  // clip: nothing outside that can show.
  std::vector<TPoint> ToSurfaceCut(const std::vector<TPoint>& points) const {
    std::vector<TPoint> device(points);
    for (TPoint& p : device) p = ToSurface(p);
    const TRect box{FBaseBox.Left - 2, FBaseBox.Top - 2, FBaseBox.Right + 2, FBaseBox.Bottom + 2};
    return CutToBox(device, box);
  }

  // ------------------------------------------------------------ tools

  COLORREF Ink(COLORREF color) const {
    if (FState.rop2 == R2_BLACK) return 0;
    if (FState.rop2 == R2_WHITE) return 0xFFFFFF;
    return color & 0x00FFFFFF;
  }
  bool PenVisible(const PenDesc& pen) const { return pen.style != PS_NULL && FState.rop2 != R2_NOP; }
  bool BrushVisible(const BrushDesc& brush) const { return brush.kind != BrushKind::Null && FState.rop2 != R2_NOP; }

  // The pen's width in pixels: its logical width along the mapped x axis.
  int PenWidth(const PenDesc& pen) {
    if (pen.width <= 0) return 1;
    const Affine& m = Full();
    const double w = std::hypot(m.m11, m.m12) * pen.width;
    return std::isnan(w) ? 1 : static_cast<int>(std::lround(std::clamp(w, 1.0, 4096.0)));
  }
  bool Wide(const PenDesc& pen) { return PenVisible(pen) && PenWidth(pen) > kNativePenWidth; }

  Tool PenTool(const PenDesc& pen) {
    if (!PenVisible(pen)) return Stock(NULL_PEN);
    HPEN handle = Made(swivlet::CreatePen(pen.style, PenWidth(pen), Ink(pen.color)));
    return handle != nullptr ? Tool{handle, true} : Stock(NULL_PEN);
  }

  // A solid brush, or the null brush for every other kind (which the
  // callers fill through FillSpecial).
  Tool BrushTool(const BrushDesc& brush) {
    if (brush.kind != BrushKind::Solid || FState.rop2 == R2_NOP) return Stock(NULL_BRUSH);
    HBRUSH handle = Made(swivlet::CreateSolidBrush(Ink(brush.color)));
    return handle != nullptr ? Tool{handle, true} : Stock(NULL_BRUSH);
  }

  // ------------------------------------------------------------ drawing

  void Stroke(const std::vector<DPoint>& points, bool closed) {
    if (!PenVisible(FState.pen) || points.size() < 2) return;
    std::vector<TPoint> p = ToPoints(points);
    if (closed) p.push_back(p.front());
    if (Wide(FState.pen)) return StrokeWide(p, FState.pen);
    Selected pen(FDC, PenTool(FState.pen));
    Selected brush(FDC, Stock(NULL_BRUSH));
    swivlet::Polyline(FDC, p.data(), static_cast<int>(p.size()));
  }

  // Fills the polygons together with the brush by the fill mode, then
  // outlines each with the pen.
  void Fill(const std::vector<std::vector<DPoint>>& polygons, const PenDesc& penDesc, const BrushDesc& brushDesc) {
    std::vector<std::vector<TPoint>> polys;
    for (const auto& poly : polygons)
      if (poly.size() >= 2) polys.push_back(ToPoints(poly));
    if (polys.empty()) return;
    const bool filled = BrushVisible(brushDesc), outlined = PenVisible(penDesc);
    const bool wide = Wide(penDesc);
    if (polys.size() == 1 && (brushDesc.kind == BrushKind::Solid || !filled) && !wide) {
      Selected pen(FDC, PenTool(penDesc));
      Selected brush(FDC, BrushTool(brushDesc));
      swivlet::Polygon(FDC, polys[0].data(), static_cast<int>(polys[0].size()));
      return;
    }
    if (filled) {
      const std::vector<TPoint> joined = polys.size() == 1 ? polys[0] : Joined(polys);
      if (brushDesc.kind == BrushKind::Solid) {
        Selected pen(FDC, Stock(NULL_PEN));
        Selected brush(FDC, BrushTool(brushDesc));
        swivlet::Polygon(FDC, joined.data(), static_cast<int>(joined.size()));
      } else {
        FillSpecial(joined, brushDesc);
      }
    }
    if (outlined && wide) {
      for (auto& poly : polys) {
        poly.push_back(poly.front());
        StrokeWide(poly, penDesc);
      }
    } else if (outlined) {
      Selected pen(FDC, PenTool(penDesc));
      Selected brush(FDC, Stock(NULL_BRUSH));
      for (const auto& poly : polys) swivlet::Polygon(FDC, poly.data(), static_cast<int>(poly.size()));
    }
  }

  // Lines through the points with a pen too wide for the raster layer's
  // round brush, whose cost grows with the width times the length: each
  // segment becomes the convex outline of the brush swept along it (round
  // ends, both included), filled with the pen's colour. The scan
  // conversion only visits the rows that can show.
  void StrokeWide(const std::vector<TPoint>& points, const PenDesc& penDesc) {
    HBRUSH ink = Made(swivlet::CreateSolidBrush(Ink(penDesc.color)));
    if (ink == nullptr) return;
    Selected brush(FDC, Tool{ink, true});
    Selected pen(FDC, Stock(NULL_PEN));
    const double r = PenWidth(penDesc) / 2.0;
    const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(r) * 2)), 3, 32);
    // The half circle from -90 to +90 degrees about the segment's direction.
    std::vector<DPoint> arc;
    for (int k = 0; k <= n; ++k) {
      const double t = std::numbers::pi * k / n - std::numbers::pi / 2;
      arc.push_back({r * std::cos(t), r * std::sin(t)});
    }
    // Segments that cannot reach the visible box are left out.
    const double left = static_cast<double>(FBaseBox.Left) - FDcOffset.X - r - 1;
    const double top = static_cast<double>(FBaseBox.Top) - FDcOffset.Y - r - 1;
    const double right = static_cast<double>(FBaseBox.Right) - FDcOffset.X + r + 1;
    const double bottom = static_cast<double>(FBaseBox.Bottom) - FDcOffset.Y + r + 1;
    std::vector<TPoint> capsule;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const DPoint a{static_cast<double>(points[i].X), static_cast<double>(points[i].Y)};
      const DPoint b{static_cast<double>(points[i + 1].X), static_cast<double>(points[i + 1].Y)};
      if (std::max(a.x, b.x) < left || std::min(a.x, b.x) > right || std::max(a.y, b.y) < top ||
          std::min(a.y, b.y) > bottom)
        continue;
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      const double c = length > 0 ? (b.x - a.x) / length : 1, sn = length > 0 ? (b.y - a.y) / length : 0;
      capsule.clear();
      for (DPoint o : arc) capsule.push_back(ToPoint({b.x + o.x * c - o.y * sn, b.y + o.x * sn + o.y * c}));
      for (DPoint o : arc) capsule.push_back(ToPoint({a.x - o.x * c + o.y * sn, a.y - o.x * sn - o.y * c}));
      swivlet::Polygon(FDC, capsule.data(), static_cast<int>(capsule.size()));
    }
  }
  void Fill(const std::vector<std::vector<DPoint>>& polygons) { Fill(polygons, FState.pen, FState.brush); }

  // Hatched and pattern brushes, which the raster layer does not have: the
  // shape becomes a clip region and the hatch lines or the tiled pattern
  // are painted through it.
  void FillSpecial(const std::vector<TPoint>& points, const BrushDesc& brush) {
    const std::vector<TPoint> device = ToSurfaceCut(points);
    if (device.size() < 2) return;
    Region shape(Made(CreatePolygonRgn(device.data(), static_cast<int>(device.size()), swivlet::GetPolyFillMode(FDC))));
    if (shape.Get() == nullptr) return;
    Region clip;
    if (swivlet::GetClipRgn(FDC, clip.Get()) == 1) CombineRgn(shape.Get(), shape.Get(), clip.Get(), RGN_AND);
    RECT box;
    const int type = GetRgnBox(shape.Get(), &box);
    if (type == ERROR || type == NULLREGION) return;
    box = {Clamp32(std::int64_t{box.Left} - FDcOffset.X), Clamp32(std::int64_t{box.Top} - FDcOffset.Y),
           Clamp32(std::int64_t{box.Right} - FDcOffset.X), Clamp32(std::int64_t{box.Bottom} - FDcOffset.Y)};
    SavedState inner(FDC);
    if (inner.Level() == 0 || swivlet::SelectClipRgn(FDC, shape.Get()) == ERROR) return;
    if (brush.kind == BrushKind::Hatch)
      PaintHatch(box, brush);
    else if (brush.pattern != nullptr)
      PaintPattern(box, *brush.pattern);
  }

  void Line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    swivlet::MoveToEx(FDC, static_cast<int>(x0), static_cast<int>(y0), nullptr);
    swivlet::LineTo(FDC, static_cast<int>(x1), static_cast<int>(y1));
  }

  // Lines every kHatchSpacing pixels of the surface, over the background
  // colour when the background mode is opaque.
  void PaintHatch(const RECT& box, const BrushDesc& brush) {
    if (swivlet::GetBkMode(FDC) == OPAQUE) {
      HBRUSH ground = Made(swivlet::CreateSolidBrush(swivlet::GetBkColor(FDC)));
      if (ground != nullptr) {
        swivlet::FillRect(FDC, &box, ground);
        swivlet::DeleteObject(ground);
      }
    }
    HPEN handle = Made(swivlet::CreatePen(PS_SOLID, 1, Ink(brush.color)));
    if (handle == nullptr) return;
    Selected pen(FDC, Tool{handle, true});
    const std::int64_t ox = FDcOffset.X, oy = FDcOffset.Y, s = kHatchSpacing;
    const std::int64_t l = box.Left, t = box.Top, r = box.Right, b = box.Bottom;
    const int h = brush.hatch;
    if (h == 0 || h == 4)
      for (std::int64_t y = FloorTo(t + oy, s) - oy; y < b; y += s) Line(l, y, r, y);
    if (h == 1 || h == 4)
      for (std::int64_t x = FloorTo(l + ox, s) - ox; x < r; x += s) Line(x, t, x, b);
    if (h == 2 || h == 5)  // x - y constant
      for (std::int64_t c = FloorTo(l - b + ox - oy, s) - (ox - oy); c < r - t; c += s) Line(c + t, t, c + b, b);
    if (h == 3 || h == 5)  // x + y constant
      for (std::int64_t c = FloorTo(l + t + ox + oy, s) - (ox + oy); c < r + b; c += s) Line(c - t, t, c - b, b);
  }

  // The pattern tiled from the surface's origin, painted band by band
  // through a 32-bit scratch bitmap.
  void PaintPattern(const RECT& box, const Pattern& pattern) {
    const int width = box.Right - box.Left;
    if (width <= 0 || pattern.width <= 0 || pattern.height <= 0) return;
    const int band = std::max(1, std::min(box.Bottom - box.Top, (1 << 20) / width));
    BITMAPINFO info = BitmapInfo32(width, -band);
    void* bits = nullptr;
    const TOwnedObject<HBITMAP> tile(Made(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)));
    if (tile.Get() == nullptr) return;
    TScratchDC scratch;
    {
      Selected selected(scratch.Get(), Tool{tile.Get(), false});
      auto* px = static_cast<std::uint32_t*>(bits);
      const auto mod = [](std::int64_t v, int n) { return static_cast<std::size_t>(((v % n) + n) % n); };
      for (int top = box.Top; top < box.Bottom; top += band) {
        const int rows = std::min(band, box.Bottom - top);
        for (int y = 0; y < rows; ++y) {
          const std::size_t py = mod(std::int64_t{top} + y + FDcOffset.Y, pattern.height);
          for (int x = 0; x < width; ++x) {
            const std::size_t pxIndex = mod(std::int64_t{box.Left} + x + FDcOffset.X, pattern.width);
            px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                pattern.pixels[py * static_cast<std::size_t>(pattern.width) + pxIndex];
          }
        }
        swivlet::BitBlt(FDC, box.Left, top, width, rows, scratch.Get(), 0, 0, SRCCOPY);
      }
    }
  }

  // ------------------------------------------------------------ curves

  int Segments(double rx, double ry, double sweep) {
    const Affine& m = Full();
    const double scale = std::sqrt(std::abs(m.m11 * m.m22 - m.m12 * m.m21));
    const double radius = std::max(std::abs(rx), std::abs(ry)) * scale;
    const double n = std::ceil(std::sqrt(std::max(radius, 0.0)) * 6 * std::abs(sweep) / (2 * std::numbers::pi));
    if (!(n >= 2)) return 2;
    return static_cast<int>(std::min(n, static_cast<double>(kMaxCurveSegments)));
  }

  // Points of the ellipse inscribed in box from angle t0 through sweep
  // (radians, counter-clockwise on a y-down surface), mapped.
  void EllipsePoints(const TRect& box, double t0, double sweep, std::vector<DPoint>& out) {
    EllipsePoints(Centre(box.Left, box.Right), Centre(box.Top, box.Bottom), Radius(box.Left, box.Right),
                  Radius(box.Top, box.Bottom), t0, sweep, out);
  }
  static double Centre(double a, double b) { return (a + b) / 2; }
  static double Radius(double a, double b) { return std::abs(b - a) / 2; }
  void EllipsePoints(double cx, double cy, double rx, double ry, double t0, double sweep, std::vector<DPoint>& out) {
    const int n = Segments(rx, ry, sweep);
    const Affine& m = Full();
    for (int i = 0; i <= n; ++i) {
      const double t = t0 + sweep * i / n;
      out.push_back(Apply(m, cx + rx * std::cos(t), cy - ry * std::sin(t)));
    }
  }

  std::vector<DPoint> WholeEllipse(const TRect& box) {
    std::vector<DPoint> out;
    EllipsePoints(box, 0, 2 * std::numbers::pi, out);
    out.pop_back();
    return out;
  }

  // The arc of an Arc, ArcTo, Chord or Pie record: from the radial through
  // start to the radial through end, in the arc direction.
  std::vector<DPoint> ArcPoints(const meta::ArcBox& a) {
    const double cx = Centre(a.box.Left, a.box.Right), cy = Centre(a.box.Top, a.box.Bottom);
    const double rx = Radius(a.box.Left, a.box.Right), ry = Radius(a.box.Top, a.box.Bottom);
    const auto angle = [&](TPoint p) { return std::atan2(-(p.Y - cy) * rx, (p.X - cx) * ry); };
    const double t0 = angle(a.start), t1 = angle(a.end);
    const double full = 2 * std::numbers::pi;
    double sweep = FState.arcDirection == AD_COUNTERCLOCKWISE ? t1 - t0 : t0 - t1;
    while (sweep <= 0) sweep += full;
    if (FState.arcDirection != AD_COUNTERCLOCKWISE) sweep = -sweep;
    std::vector<DPoint> out;
    EllipsePoints(a.box, t0, sweep, out);
    return out;
  }

  // Beziers from start through each three control points, mapped first
  // (the mapping is affine, so it commutes with the curve).
  void BezierPoints(DPoint start, const std::vector<DPoint>& controls, std::vector<DPoint>& out) {
    DPoint p0 = start;
    for (std::size_t i = 0; i + 2 < controls.size(); i += 3) {
      const DPoint p1 = controls[i], p2 = controls[i + 1], p3 = controls[i + 2];
      const double length = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                            std::hypot(p3.x - p2.x, p3.y - p2.y);
      double nd = std::ceil(std::sqrt(std::isfinite(length) ? length : 0.0) * 2);
      const int n = nd >= 2 ? static_cast<int>(std::min(nd, static_cast<double>(kMaxCurveSegments))) : 2;
      for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        out.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
      }
      p0 = p3;
    }
  }

  // ------------------------------------------------------------ paths

  bool AddPathPoints(std::size_t count) {
    if (FPathPoints + count > kMaxPathPoints) return false;
    FPathPoints += count;
    return true;
  }
  bool PathFigure(std::vector<DPoint> points, bool closed) {
    if (!AddPathPoints(points.size())) return false;
    FPath.push_back({std::move(points), closed});
    return true;
  }
  // Continues the open figure (or starts one at the current position).
  bool PathExtend(const std::vector<DPoint>& points) {
    if (!AddPathPoints(points.size() + 1)) return false;
    if (FPath.empty() || FPath.back().closed) FPath.push_back({{FState.position}, false});
    auto& figure = FPath.back().points;
    figure.insert(figure.end(), points.begin(), points.end());
    return true;
  }

  // A closed shape: into the path, or filled and outlined.
  bool Shape(std::vector<DPoint> points) {
    if (FInPath) return PathFigure(std::move(points), true);
    Fill({points});
    return true;
  }

  std::vector<DPoint> Corners(const TRect& b) {
    return {Map({b.Left, b.Top}), Map({b.Right, b.Top}), Map({b.Right, b.Bottom}), Map({b.Left, b.Bottom})};
  }

  // ------------------------------------------------------------ clipping

  // Combines a region (surface coordinates) with the metafile's clip. The
  // clip never reaches outside the rectangle and the context's own clip:
  // the region is cut to that base before it can widen anything.
  bool Clip(HRGN shape, int mode) {
    Region current;
    if (swivlet::GetClipRgn(FDC, current.Get()) != 1) CombineRgn(current.Get(), FBaseClip.Get(), nullptr, RGN_COPY);
    int type = ERROR;
    switch (mode) {
      case RGN_AND:
      case RGN_DIFF:
        type = CombineRgn(current.Get(), current.Get(), shape, mode);
        break;
      case RGN_OR:
      case RGN_XOR: {
        Region part;
        if (CombineRgn(part.Get(), shape, FBaseClip.Get(), RGN_AND) != ERROR)
          type = CombineRgn(current.Get(), current.Get(), part.Get(), mode);
        break;
      }
      case RGN_COPY:
        type = shape == nullptr ? CombineRgn(current.Get(), FBaseClip.Get(), nullptr, RGN_COPY)
                                : CombineRgn(current.Get(), shape, FBaseClip.Get(), RGN_AND);
        break;
      default:
        return false;
    }
    return type != ERROR && swivlet::SelectClipRgn(FDC, current.Get()) != ERROR;
  }

  HRGN PolygonRegion(const std::vector<std::vector<DPoint>>& polygons) {
    std::vector<std::vector<TPoint>> polys;
    for (const auto& poly : polygons)
      if (poly.size() >= 2) polys.push_back(ToPoints(poly));
    if (polys.empty()) return Made(CreateRectRgn(0, 0, 0, 0));
    const std::vector<TPoint> device = ToSurfaceCut(Joined(polys));
    if (device.size() < 2) return Made(CreateRectRgn(0, 0, 0, 0));
    return Made(CreatePolygonRgn(device.data(), static_cast<int>(device.size()), swivlet::GetPolyFillMode(FDC)));
  }

  bool ClipRect(const TRect& box, int mode) {
    Region shape(PolygonRegion({Corners(box)}));
    return shape.Get() != nullptr && Clip(shape.Get(), mode);
  }

  // ------------------------------------------------------------ records

  bool Play(const meta::SetMapMode& r) {
    Mapping& m = FState.map;
    if (r.mode < MM_TEXT || r.mode > MM_ANISOTROPIC) return false;
    if (Scalable(r.mode) && !Scalable(m.mode)) {
      // The scaling modes start from the scale the old mode had.
      double sx = 1, sy = 1;
      PageScale(sx, sy);
      m.wex = m.wey = 1;
      m.vex = sx;
      m.vey = sy;
    }
    m.mode = r.mode;
    FDirty = true;
    return true;
  }
  bool Play(const meta::SetWindowOrg& r) {
    FState.map.wox = r.origin.X;
    FState.map.woy = r.origin.Y;
    FDirty = true;
    return true;
  }
  bool Play(const meta::SetViewportOrg& r) {
    FState.map.vox = r.origin.X;
    FState.map.voy = r.origin.Y;
    FDirty = true;
    return true;
  }
  bool Play(const meta::OffsetWindowOrg& r) {
    FState.map.wox += r.dx;
    FState.map.woy += r.dy;
    FDirty = true;
    return true;
  }
  bool Play(const meta::OffsetViewportOrg& r) {
    FState.map.vox += r.dx;
    FState.map.voy += r.dy;
    FDirty = true;
    return true;
  }
  // Extents count only in the scaling modes; elsewhere the platform
  // ignores them.
  bool SetExtent(double& ex, double& ey, double x, double y) {
    if (!Scalable(FState.map.mode)) return true;
    if (x == 0 || y == 0 || !std::isfinite(x) || !std::isfinite(y)) return false;
    ex = x;
    ey = y;
    FDirty = true;
    return true;
  }
  bool Play(const meta::SetWindowExt& r) { return SetExtent(FState.map.wex, FState.map.wey, r.extent.cx, r.extent.cy); }
  bool Play(const meta::SetViewportExt& r) {
    return SetExtent(FState.map.vex, FState.map.vey, r.extent.cx, r.extent.cy);
  }
  bool Play(const meta::ScaleWindowExt& r) {
    Mapping& m = FState.map;
    return SetExtent(m.wex, m.wey, m.wex * r.xNum / r.xDenom, m.wey * r.yNum / r.yDenom);
  }
  bool Play(const meta::ScaleViewportExt& r) {
    Mapping& m = FState.map;
    return SetExtent(m.vex, m.vey, m.vex * r.xNum / r.xDenom, m.vey * r.yNum / r.yDenom);
  }
  bool Play(const meta::SetWorldTransform& r) {
    FState.map.world = FromXForm(r.xform);
    FDirty = true;
    return true;
  }
  bool Play(const meta::ModifyWorldTransform& r) {
    Affine& w = FState.map.world;
    switch (r.mode) {
      case MWT_IDENTITY:
        w = Affine{};
        break;
      case MWT_LEFTMULTIPLY:
        w = Then(FromXForm(r.xform), w);
        break;
      case MWT_RIGHTMULTIPLY:
        w = Then(w, FromXForm(r.xform));
        break;
      case MWT_SET:
        w = FromXForm(r.xform);
        break;
      default:
        return false;
    }
    FDirty = true;
    return true;
  }

  bool Play(const meta::SaveDC&) {
    if (FSaved.size() >= kMaxSaveDepth || swivlet::SaveDC(FDC) == 0) return false;
    FSaved.push_back(FState);
    return true;
  }
  bool Play(const meta::RestoreDC& r) {
    const auto depth = static_cast<std::int64_t>(FSaved.size());
    const std::int64_t level = r.savedDC < 0 ? depth + 1 + r.savedDC : r.savedDC;
    if (level < 1 || level > depth) return false;
    if (!swivlet::RestoreDC(FDC, FGuard.Level() + static_cast<int>(level))) return false;
    FState = FSaved[static_cast<std::size_t>(level - 1)];
    FSaved.resize(static_cast<std::size_t>(level - 1));
    FDirty = true;
    return true;
  }

  bool Play(const meta::SetBkMode& r) { return swivlet::SetBkMode(FDC, r.mode) != 0; }
  bool Play(const meta::SetBkColor& r) {
    swivlet::SetBkColor(FDC, r.color & 0x00FFFFFF);
    return true;
  }
  bool Play(const meta::SetTextColor& r) {
    swivlet::SetTextColor(FDC, r.color & 0x00FFFFFF);
    return true;
  }
  bool Play(const meta::SetPolyFillMode& r) { return swivlet::SetPolyFillMode(FDC, r.mode) != 0; }
  // Only the modes that draw a fixed colour or nothing are told apart; the
  // raster layer has no mixing, so the others draw as the copy pen.
  bool Play(const meta::SetROP2& r) {
    FState.rop2 = r.mode;
    return r.mode == R2_COPYPEN || r.mode == R2_BLACK || r.mode == R2_WHITE || r.mode == R2_NOP;
  }
  bool Play(const meta::SetArcDirection& r) {
    FState.arcDirection = r.direction;
    return true;
  }

  ObjectDesc* Slot(std::uint32_t index) {
    if (index >= FObjects.size()) return nullptr;
    auto& slot = FObjects[index];
    return slot ? &*slot : nullptr;
  }
  bool Create(std::uint32_t index, ObjectDesc object) {
    if (index >= FObjects.size()) return false;
    FObjects[index] = std::move(object);
    return true;
  }
  bool Play(const meta::CreatePen& r) {
    PenDesc pen;
    pen.style = static_cast<int>(r.style & 0x0F);
    if (pen.style > PS_NULL) pen.style = PS_SOLID;  // inside-frame, user and alternate styles
    pen.width = std::abs(static_cast<double>(r.width));
    pen.color = r.color;
    return Create(r.index, pen);
  }
  bool Play(const meta::CreateBrush& r) {
    BrushDesc brush;
    brush.color = r.color;
    brush.kind = r.style == kBrushNull ? BrushKind::Null : BrushKind::Solid;
    if (r.style == kBrushHatched && r.hatch <= 5) {
      brush.kind = BrushKind::Hatch;
      brush.hatch = static_cast<int>(r.hatch);
    }
    return Create(r.index, brush);
  }
  bool Play(const meta::CreatePatternBrush& r) {
    BrushDesc brush;
    brush.kind = BrushKind::Null;
    std::optional<Pattern> pattern = PatternPixels(r.dib);
    if (pattern) {
      brush.kind = BrushKind::Pattern;
      brush.pattern = std::make_shared<const Pattern>(std::move(*pattern));
    }
    // A pattern that cannot be decoded still takes its slot, and fills nothing.
    return Create(r.index, brush) && pattern.has_value();
  }
  bool Play(const meta::CreateOtherObject& r) { return Create(r.index, OtherDesc{}); }
  bool Play(const meta::SelectObject& r) {
    ObjectDesc* object = Slot(r.index);
    if (object == nullptr) return false;
    if (auto* pen = std::get_if<PenDesc>(object)) FState.pen = *pen;
    if (auto* brush = std::get_if<BrushDesc>(object)) FState.brush = *brush;
    return true;
  }
  bool Play(const meta::SelectStockObject& r) {
    const auto solid = [](COLORREF c) { return BrushDesc{BrushKind::Solid, c, 0, nullptr}; };
    switch (r.stock) {
      case WHITE_BRUSH:
      case 18:  // DC_BRUSH, white until set
        FState.brush = solid(0xFFFFFF);
        return true;
      case LTGRAY_BRUSH:
        FState.brush = solid(0xC0C0C0);
        return true;
      case GRAY_BRUSH:
        FState.brush = solid(0x808080);
        return true;
      case DKGRAY_BRUSH:
        FState.brush = solid(0x404040);
        return true;
      case BLACK_BRUSH:
        FState.brush = solid(0);
        return true;
      case NULL_BRUSH:
        FState.brush = BrushDesc{BrushKind::Null, 0, 0, nullptr};
        return true;
      case WHITE_PEN:
        FState.pen = PenDesc{PS_SOLID, 0, 0xFFFFFF};
        return true;
      case BLACK_PEN:
      case 19:  // DC_PEN, black until set
        FState.pen = PenDesc{PS_SOLID, 0, 0};
        return true;
      case NULL_PEN:
        FState.pen = PenDesc{PS_NULL, 0, 0};
        return true;
      default:
        return r.stock >= 10 && r.stock <= 17;  // fonts and the default palette: nothing to draw with
    }
  }
  bool Play(const meta::DeleteObject& r) {
    if (Slot(r.index) == nullptr) return false;
    FObjects[r.index].reset();
    return true;
  }

  bool Play(const meta::MoveTo& r) {
    FState.position = Map(r.point);
    if (FInPath) return PathFigure({FState.position}, false);
    return true;
  }
  bool Play(const meta::LineTo& r) {
    const DPoint to = Map(r.point);
    bool ok = true;
    if (FInPath)
      ok = PathExtend({to});
    else
      Stroke({FState.position, to}, false);
    FState.position = to;
    return ok;
  }
  bool Play(const meta::Polyline& r) {
    std::vector<DPoint> points = Map(r.points);
    if (FInPath) return PathFigure(std::move(points), false);
    Stroke(points, false);
    return true;
  }
  bool Play(const meta::PolylineTo& r) {
    std::vector<DPoint> points = Map(r.points);
    if (points.empty()) return true;
    const DPoint last = points.back();
    bool ok = true;
    if (FInPath) {
      ok = PathExtend(points);
    } else {
      points.insert(points.begin(), FState.position);
      Stroke(points, false);
    }
    FState.position = last;
    return ok;
  }
  bool Play(const meta::Polygon& r) { return Shape(Map(r.points)); }
  bool Play(const meta::PolyBezier& r) {
    if (r.points.empty()) return true;
    const std::vector<DPoint> controls = Map(r.points);
    std::vector<DPoint> points{controls.front()};
    BezierPoints(controls.front(), std::vector<DPoint>(controls.begin() + 1, controls.end()), points);
    if (FInPath) return PathFigure(std::move(points), false);
    Stroke(points, false);
    return true;
  }
  bool Play(const meta::PolyBezierTo& r) {
    if (r.points.empty()) return true;
    std::vector<DPoint> points;
    BezierPoints(FState.position, Map(r.points), points);
    bool ok = true;
    if (FInPath) {
      ok = PathExtend(points);
    } else {
      points.insert(points.begin(), FState.position);
      Stroke(points, false);
    }
    FState.position = Map(r.points.back());
    return ok;
  }
  std::vector<std::vector<DPoint>> Split(const meta::PolyPointList& r) {
    std::vector<std::vector<DPoint>> out;
    std::size_t at = 0;
    for (std::uint32_t count : r.counts) {
      std::vector<DPoint> poly;
      poly.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) poly.push_back(Map(r.points[at + i]));
      at += count;
      out.push_back(std::move(poly));
    }
    return out;
  }
  bool Play(const meta::PolyPolyline& r) {
    for (auto& line : Split(r)) {
      if (FInPath) {
        if (!PathFigure(std::move(line), false)) return false;
      } else {
        Stroke(line, false);
      }
    }
    return true;
  }
  bool Play(const meta::PolyPolygon& r) {
    auto polys = Split(r);
    if (FInPath) {
      for (auto& poly : polys)
        if (!PathFigure(std::move(poly), true)) return false;
      return true;
    }
    Fill(polys);
    return true;
  }

  // Axis-aligned shapes with a plain brush go to the raster layer's own
  // Rectangle and Ellipse; everything else becomes polygons.
  bool Native() {
    return !FInPath && AxisAligned(Full()) && FState.brush.kind != BrushKind::Hatch &&
           FState.brush.kind != BrushKind::Pattern;
  }
  bool Play(const meta::Rectangle& r) {
    if (!Native()) return Shape(Corners(r.box));
    const TPoint a = ToPoint(Map({r.box.Left, r.box.Top})), b = ToPoint(Map({r.box.Right, r.box.Bottom}));
    Selected pen(FDC, PenTool(FState.pen));
    Selected brush(FDC, BrushTool(FState.brush));
    swivlet::Rectangle(FDC, a.X, a.Y, b.X, b.Y);
    return true;
  }
  bool Play(const meta::Ellipse& r) {
    if (!Native()) return Shape(WholeEllipse(r.box));
    const TPoint a = ToPoint(Map({r.box.Left, r.box.Top})), b = ToPoint(Map({r.box.Right, r.box.Bottom}));
    Selected pen(FDC, PenTool(FState.pen));
    Selected brush(FDC, BrushTool(FState.brush));
    if (!swivlet::Ellipse(FDC, a.X, a.Y, b.X, b.Y)) {
      // Wider than the raster layer draws natively.
      Fill({WholeEllipse(r.box)});
    }
    return true;
  }
  bool Play(const meta::RoundRect& r) {
    const double l = std::min(r.box.Left, r.box.Right), t = std::min(r.box.Top, r.box.Bottom);
    const double rr = std::max(r.box.Left, r.box.Right), b = std::max(r.box.Top, r.box.Bottom);
    const double rx = std::min(std::abs(static_cast<double>(r.corner.cx)), rr - l) / 2;
    const double ry = std::min(std::abs(static_cast<double>(r.corner.cy)), b - t) / 2;
    std::vector<DPoint> points;
    const double q = std::numbers::pi / 2;
    EllipsePoints(rr - rx, t + ry, rx, ry, 0, q, points);
    EllipsePoints(l + rx, t + ry, rx, ry, q, q, points);
    EllipsePoints(l + rx, b - ry, rx, ry, 2 * q, q, points);
    EllipsePoints(rr - rx, b - ry, rx, ry, 3 * q, q, points);
    return Shape(std::move(points));
  }
  bool Play(const meta::Arc& r) {
    std::vector<DPoint> points = ArcPoints(r);
    if (FInPath) return PathFigure(std::move(points), false);
    Stroke(points, false);
    return true;
  }
  bool Play(const meta::ArcTo& r) {
    std::vector<DPoint> points = ArcPoints(r);
    const DPoint last = points.back();
    bool ok = true;
    if (FInPath) {
      ok = PathExtend(points);
    } else {
      points.insert(points.begin(), FState.position);
      Stroke(points, false);
    }
    FState.position = last;
    return ok;
  }
  bool Play(const meta::Chord& r) { return Shape(ArcPoints(r)); }
  bool Play(const meta::Pie& r) {
    std::vector<DPoint> points = ArcPoints(r);
    points.push_back(Apply(Full(), (0.0 + r.box.Left + r.box.Right) / 2, (0.0 + r.box.Top + r.box.Bottom) / 2));
    return Shape(std::move(points));
  }
  bool Play(const meta::SetPixel& r) {
    const TPoint p = ToPoint(Map(r.point));
    swivlet::SetPixel(FDC, p.X, p.Y, r.color & 0x00FFFFFF);
    return true;
  }
  bool Play(const meta::PatBlt& r) {
    BrushDesc brush;
    if (r.rop == PATCOPY)
      brush = FState.brush;
    else if (r.rop == BLACKNESS)
      brush.color = 0;
    else if (r.rop == WHITENESS)
      brush.color = 0xFFFFFF;
    else
      return false;
    const double l = r.x, t = r.y, rr = l + r.width, b = t + r.height;
    const Affine& m = Full();
    Fill({{Apply(m, l, t), Apply(m, rr, t), Apply(m, rr, b), Apply(m, l, b)}}, PenDesc{PS_NULL, 0, 0}, brush);
    return true;
  }

  bool Play(const meta::BeginPath&) {
    FPath.clear();
    FPathPoints = 0;
    FInPath = true;
    FPathReady = false;
    return true;
  }
  bool Play(const meta::EndPath&) {
    if (!FInPath) return false;
    FInPath = false;
    FPathReady = true;
    return true;
  }
  bool Play(const meta::AbortPath&) {
    FPath.clear();
    FPathPoints = 0;
    FInPath = FPathReady = false;
    return true;
  }
  bool Play(const meta::CloseFigure&) {
    if (!FInPath || FPath.empty() || FPath.back().closed) return false;
    FPath.back().closed = true;
    FState.position = FPath.back().points.front();
    return true;
  }
  // Takes the finished path, or nothing when there is none.
  std::optional<std::vector<Figure>> TakePath() {
    if (!FPathReady) return std::nullopt;
    std::vector<Figure> path = std::move(FPath);
    FPath.clear();
    FPathPoints = 0;
    FPathReady = false;
    return path;
  }
  void StrokeFigures(const std::vector<Figure>& path) {
    for (const Figure& f : path) Stroke(f.points, f.closed);
  }
  static std::vector<std::vector<DPoint>> Areas(const std::vector<Figure>& path) {
    std::vector<std::vector<DPoint>> out;
    for (const Figure& f : path) out.push_back(f.points);
    return out;
  }
  bool Play(const meta::FillPath&) {
    auto path = TakePath();
    if (!path) return false;
    Fill(Areas(*path), PenDesc{PS_NULL, 0, 0}, FState.brush);
    return true;
  }
  bool Play(const meta::StrokePath&) {
    auto path = TakePath();
    if (!path) return false;
    StrokeFigures(*path);
    return true;
  }
  bool Play(const meta::StrokeAndFillPath&) {
    auto path = TakePath();
    if (!path) return false;
    Fill(Areas(*path), PenDesc{PS_NULL, 0, 0}, FState.brush);
    StrokeFigures(*path);
    return true;
  }
  bool Play(const meta::SelectClipPath& r) {
    auto path = TakePath();
    if (!path) return false;
    Region shape(PolygonRegion(Areas(*path)));
    return shape.Get() != nullptr && Clip(shape.Get(), r.mode);
  }

  bool Play(const meta::IntersectClipRect& r) { return ClipRect(r.box, RGN_AND); }
  bool Play(const meta::ExcludeClipRect& r) { return ClipRect(r.box, RGN_DIFF); }
  // Region rectangles are in the picture's device units: only the
  // picture-to-rectangle scaling applies.
  bool Play(const meta::SelectClipRegion& r) {
    if (r.rects.empty()) return r.mode == RGN_COPY && Clip(nullptr, RGN_COPY);
    if (r.rects.size() > kMaxClipRects) return false;
    Region shape;
    for (const TRect& box : r.rects) {
      const TPoint a = ToPoint(Apply(FToRect, box.Left, box.Top)), b = ToPoint(Apply(FToRect, box.Right, box.Bottom));
      const TPoint sa = ToSurface(a), sb = ToSurface(b);
      Region piece(Made(CreateRectRgn(sa.X, sa.Y, sb.X, sb.Y)));
      if (piece.Get() == nullptr || CombineRgn(shape.Get(), shape.Get(), piece.Get(), RGN_OR) == ERROR) return false;
    }
    return Clip(shape.Get(), r.mode);
  }

  // A DIB copied into the mapped destination; source coordinates count
  // from the bitmap's top-left pixel.
  bool Blit(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sx, std::int32_t sy,
            std::int32_t sw, std::int32_t sh, const meta::PackedDib& packed) {
    if (!AxisAligned(Full())) return false;  // a turned or sheared bitmap: no such blit in the raster layer
    TBitmap bitmap;
    if (!LoadDib(bitmap, packed)) return false;
    const TPoint a = ToPoint(Apply(Full(), x, y));
    const TPoint b = ToPoint(Apply(Full(), static_cast<double>(x) + w, static_cast<double>(y) + h));
    TScratchDC source;
    if (source.Get() == nullptr) return false;
    Selected selected(source.Get(), Tool{bitmap.Handle(), false});
    return swivlet::StretchBlt(FDC, a.X, a.Y, b.X - a.X, b.Y - a.Y, source.Get(), sx, sy, sw, sh, SRCCOPY) != FALSE;
  }
  bool Play(const meta::StretchDib& r) {
    if (r.rop != SRCCOPY) return false;
    return Blit(r.destX, r.destY, r.destWidth, r.destHeight, r.srcX, r.srcY, r.srcWidth, r.srcHeight, r.dib);
  }
  // The bits hold every row, or the record is skipped. The source origin
  // is the DIB's own: its bottom-left pixel for a bottom-up bitmap.
  bool Play(const meta::SetDibitsToDevice& r) {
    const std::int64_t rows = r.dib.height < 0 ? -std::int64_t{r.dib.height} : r.dib.height;
    if (r.startScan != 0 || r.scanCount < rows) return false;
    const std::int64_t top = r.dib.height < 0 ? r.srcY : rows - r.srcY - r.height;
    if (top < INT32_MIN || top > INT32_MAX) return false;
    return Blit(r.destX, r.destY, r.width, r.height, r.srcX, static_cast<std::int32_t>(top), r.width, r.height, r.dib);
  }

  HDC FDC;
  const codecs::Metafile& FMeta;
  SavedState FGuard;  // restores the context's state when playback ends
  Region FBaseClip;   // the rectangle within the context's clip, in surface coordinates
  TRect FBaseBox;     // its bounding box
  TPoint FDcOffset;   // context coordinates to surface coordinates
  bool FReady = false;
  double FPxPerMmX = 96 / 25.4, FPxPerMmY = 96 / 25.4;
  Affine FToRect;  // the picture's device to the context's coordinates
  State FState;
  std::vector<State> FSaved;
  std::vector<std::optional<ObjectDesc>> FObjects;
  Affine FFull;
  bool FDirty = true;
  bool FInPath = false, FPathReady = false;
  std::vector<Figure> FPath;
  std::size_t FPathPoints = 0;
};

}  // namespace

MetafilePlayResult PlayMetafile(HDC dc, const codecs::Metafile& metafile, const TRect& rect) {
  if (rect.Right == rect.Left || rect.Bottom == rect.Top) return {};
  return TranslateOutOfMemory([&] {
    SetLastError(ERROR_SUCCESS);
    Player player(dc, metafile, rect);
    return player.Run();
  });
}

}  // namespace graphics

}  // namespace swivlet
