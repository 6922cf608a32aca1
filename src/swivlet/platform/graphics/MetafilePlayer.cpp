#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/gdi/TextRender.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/MetafileGeometry.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>
#include <swivlet/platform/rtl/SysUtils.h>
#include <swivlet/platform/rtl/Unicode.h>

namespace swivlet {

namespace graphics {
namespace {

namespace meta = codecs::meta;
using namespace detail;

// The recorded values the player interprets beyond its geometry; the raster
// layer has no use for them, so they live here.
constexpr int R2_BLACK = 1, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16;
constexpr std::uint32_t PATCOPY = 0x00F00021, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
constexpr std::uint32_t kBrushNull = 1, kBrushHatched = 2;
constexpr std::uint32_t kPenTypeMask = 0x000F0000, kPenGeometric = 0x00010000;

// Bounds on what one file can make the player do beyond what the reader
// already bounds: saved states and rectangles in one clip region.
constexpr std::size_t kMaxSaveDepth = 1024;
constexpr std::size_t kMaxClipRects = 4096;
// Pens wider than this are drawn as filled outlines rather than by the
// raster layer's round brush.
constexpr int kNativePenWidth = 16;

struct PenDesc {
  int style = PS_SOLID;
  double width = 0;  // logical units; 0 is one pixel
  COLORREF color = 0;
  // An extended pen of the geometric type, whose dashes scale with its
  // width and end in its caps; a cosmetic pen draws its dashes one pixel
  // wide or, wider, not at all (solid), as the raster layer's pens do.
  bool geometric = false;
  EndCap cap = EndCap::Round;
  // A geometric pen's own dash and gap lengths (PS_USERSTYLE), in logical
  // units.
  std::vector<double> userDashes{};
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

using FontDesc = meta::LogFont;

struct OtherDesc {};
using ObjectDesc = std::variant<PenDesc, BrushDesc, FontDesc, OtherDesc>;

// Recorded values the raster layer has no use for.
constexpr std::uint32_t ETO_GLYPH_INDEX = 0x10, ETO_PDY = 0x2000;
constexpr std::int32_t GM_ADVANCED = 2;
// The cell height in device pixels of a font that asks for height 0.
constexpr double kDefaultCellPixels = 16;
// Text whose em or average character width is larger than this many
// pixels is not drawn: no picture needs it, and its glyphs would cost more
// than the picture.
constexpr double kMaxEmPixels = 4096;

FontDesc StockFont(const char32_t* face, std::int32_t height, std::int32_t weight, std::uint8_t pitch) {
  FontDesc f;
  f.height = height;
  f.weight = weight;
  f.pitchAndFamily = pitch;
  f.faceName = face;
  return f;
}

// The stock fonts OEM_FIXED_FONT 10 .. DEFAULT_GUI_FONT 17 (15 is the
// default palette), as the platform's logical fonts give them.
std::optional<FontDesc> StockFontOf(std::uint32_t stock) {
  switch (stock) {
    case 10:
      return StockFont(U"Terminal", 12, 400, FIXED_PITCH | FF_MODERN);
    case 11:
      return StockFont(U"Courier", 13, 400, FIXED_PITCH | FF_MODERN);
    case 12:
      return StockFont(U"MS Sans Serif", 13, 400, VARIABLE_PITCH | FF_SWISS);
    case 13:
    case 14:
      return StockFont(U"System", 16, 700, VARIABLE_PITCH | FF_SWISS);
    case 16:
      return StockFont(U"Fixedsys", 15, 400, FIXED_PITCH | FF_MODERN);
    case 17:
      return StockFont(U"MS Shell Dlg", -11, 400, VARIABLE_PITCH | FF_SWISS);
    default:
      return std::nullopt;
  }
}

gdi::TFontRequest Request(const FontDesc& f) {
  gdi::TFontRequest r;
  r.Family = EncodeUtf8(f.faceName);
  r.Weight = f.weight >= 0 && f.weight <= 1000 ? f.weight : 0;
  r.Italic = f.italic != 0;
  r.Underline = f.underline != 0;
  r.StrikeOut = f.strikeOut != 0;
  r.CharSet = f.charSet;
  r.PitchAndFamily = f.pitchAndFamily;
  r.Quality = f.quality;
  return r;
}

// What a metafile SaveDC keeps besides the raster layer's own state (clip
// region, background, fill mode), which the raster layer's SaveDC keeps.
struct State {
  Mapping map;
  PenDesc pen;
  BrushDesc brush;
  DPoint position;  // device coordinates
  int rop2 = R2_COPYPEN;
  int arcDirection = AD_COUNTERCLOCKWISE;
  FontDesc font = *StockFontOf(13);  // SYSTEM_FONT
  std::uint32_t textAlign = 0;
  std::int32_t charExtra = 0;
  std::int32_t breakExtra = 0, breakCount = 0;
};

// A raster-layer object just made: one the layer could not make for lack
// of memory raises at once, before a later call's error hides why.
template <class H>
H Made(H object) {
  if (object == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
    Raise<EOutOfResources>("Out of system resources: cannot play the metafile");
  return object;
}

HRGN EmptyRegion() { return Made(CreateRectRgn(0, 0, 0, 0)); }

// A pen or brush selected for one drawing call: one made for it, deleted
// when the call is done, or the stock object when none was made.
class Tool {
 public:
  Tool(HDC dc, HGDIOBJ made, int stock) : FMade(made), FSelection(dc, made != nullptr ? made : GetStockObject(stock)) {}

 private:
  TOwnedObject<HGDIOBJ> FMade;
  TSelection FSelection;
};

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
  try {
    ReadPixels32(bitmap.Handle(), p.width, p.height, TRowOrder::roTopDown, p.pixels.data(), "pattern");
  } catch (const EInvalidGraphicOperation&) {
    return std::nullopt;
  } catch (const EOutOfResources&) {
    return std::nullopt;
  }
  for (std::uint32_t& px : p.pixels) px &= 0x00FFFFFF;
  return p;
}

class Player {
 public:
  Player(HDC dc, const codecs::Metafile& metafile, const TRect& rect)
      : FDC(dc), FMeta(metafile), FGuard(SaveState(dc)), FObjects(metafile.header.objectCount) {
    if (!FGuard) return;
    const Placement place = PlacePicture(metafile.header, rect);
    FPerMm = place.perMm;
    FState.map = place.start;
    FToRect = place.toRect;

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
    swivlet::SetStretchBltMode(dc, BLACKONWHITE);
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

  // The state the playback restores when it ends; none when the context
  // cannot save one, which draws nothing (Run raises when memory ran out).
  static std::optional<TSavedDC> SaveState(HDC dc) {
    try {
      return std::optional<TSavedDC>(std::in_place, dc);
    } catch (const EOutOfResources&) {
      return std::nullopt;
    }
  }

  // ------------------------------------------------------------ mapping

  // Logical units to the context's coordinates.
  const Affine& Full() {
    if (FDirty) {
      FFull = Then(LogicalToDevice(FState.map, FPerMm), FToRect);
      FDirty = false;
    }
    return FFull;
  }

  DPoint Map(TPoint p) { return Apply(Full(), p.X, p.Y); }
  std::vector<DPoint> Map(const std::vector<TPoint>& points) { return MapPoints(Full(), points); }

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

  int PenWidth(const PenDesc& pen) { return detail::PenWidth(Full(), pen.width); }
  bool Wide(const PenDesc& pen) { return PenVisible(pen) && PenWidth(pen) > kNativePenWidth; }
  // A geometric pen with a dash style: its lines are cut into dashes, each
  // then drawn as a solid line of the pen's width.
  static bool Dashed(const PenDesc& pen) {
    return pen.geometric && ((pen.style >= PS_DASH && pen.style <= PS_DASHDOTDOT) || !pen.userDashes.empty());
  }

  // A pen made for one call; none for an invisible pen or when the raster
  // layer could not make one (the call then draws with the null pen).
  HGDIOBJ MadePen(const PenDesc& pen) {
    if (!PenVisible(pen)) return nullptr;
    return Made(swivlet::CreatePen(pen.style, PenWidth(pen), Ink(pen.color)));
  }

  // A solid brush; none for every other kind (which the callers fill
  // through FillSpecial, and draw with the null brush).
  HGDIOBJ MadeBrush(const BrushDesc& brush) {
    if (brush.kind != BrushKind::Solid || FState.rop2 == R2_NOP) return nullptr;
    return Made(swivlet::CreateSolidBrush(Ink(brush.color)));
  }

  // ------------------------------------------------------------ drawing

  void Stroke(const std::vector<DPoint>& points, bool closed) {
    if (!PenVisible(FState.pen) || points.size() < 2) return;
    if (Dashed(FState.pen)) return StrokeDashed(points, closed, FState.pen);
    std::vector<TPoint> p = ToPoints(points);
    if (closed) p.push_back(p.front());
    if (Wide(FState.pen)) return StrokeWide(p, FState.pen);
    const Tool pen(FDC, MadePen(FState.pen), NULL_PEN);
    const TSelection brush(FDC, GetStockObject(NULL_BRUSH));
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
    const bool wide = Wide(penDesc), dashed = outlined && Dashed(penDesc);
    if (polys.size() == 1 && (brushDesc.kind == BrushKind::Solid || !filled) && !wide && !dashed) {
      const Tool pen(FDC, MadePen(penDesc), NULL_PEN);
      const Tool brush(FDC, MadeBrush(brushDesc), NULL_BRUSH);
      swivlet::Polygon(FDC, polys[0].data(), static_cast<int>(polys[0].size()));
      return;
    }
    if (filled) {
      const std::vector<TPoint> joined = polys.size() == 1 ? polys[0] : Joined(polys);
      if (brushDesc.kind == BrushKind::Solid) {
        const TSelection pen(FDC, GetStockObject(NULL_PEN));
        const Tool brush(FDC, MadeBrush(brushDesc), NULL_BRUSH);
        swivlet::Polygon(FDC, joined.data(), static_cast<int>(joined.size()));
      } else {
        FillSpecial(joined, brushDesc);
      }
    }
    if (dashed) {
      for (const auto& poly : polygons)
        if (poly.size() >= 2) StrokeDashed(poly, true, penDesc);
    } else if (outlined && wide) {
      for (auto& poly : polys) {
        poly.push_back(poly.front());
        StrokeWide(poly, penDesc);
      }
    } else if (outlined) {
      const Tool pen(FDC, MadePen(penDesc), NULL_PEN);
      const TSelection brush(FDC, GetStockObject(NULL_BRUSH));
      for (const auto& poly : polys) swivlet::Polygon(FDC, poly.data(), static_cast<int>(poly.size()));
    }
  }

  // Lines through the points with a pen too wide for the raster layer's
  // round brush, whose cost grows with the width times the length: each
  // segment becomes the convex outline of the brush swept along it (round
  // ends, both included), filled with the pen's colour. The scan
  // conversion only visits the rows that can show.
  void StrokeWide(const std::vector<TPoint>& points, const PenDesc& penDesc) { StrokeWide({points}, penDesc, false); }
  // Each line of lines; with capped, its two ends take the pen's cap while
  // its joins stay round.
  void StrokeWide(const std::vector<std::vector<TPoint>>& lines, const PenDesc& penDesc, bool capped) {
    HBRUSH ink = Made(swivlet::CreateSolidBrush(Ink(penDesc.color)));
    if (ink == nullptr) return;
    const Tool brush(FDC, ink, NULL_BRUSH);
    const TSelection pen(FDC, GetStockObject(NULL_PEN));
    const double r = PenWidth(penDesc) / 2.0;
    const std::vector<DPoint> arc = HalfCircle(r);
    // Segments that cannot reach the visible box are left out.
    const double left = static_cast<double>(FBaseBox.Left) - FDcOffset.X - r - 1;
    const double top = static_cast<double>(FBaseBox.Top) - FDcOffset.Y - r - 1;
    const double right = static_cast<double>(FBaseBox.Right) - FDcOffset.X + r + 1;
    const double bottom = static_cast<double>(FBaseBox.Bottom) - FDcOffset.Y + r + 1;
    std::vector<TPoint> capsule;
    for (const std::vector<TPoint>& points : lines) {
      for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const DPoint a{static_cast<double>(points[i].X), static_cast<double>(points[i].Y)};
        const DPoint b{static_cast<double>(points[i + 1].X), static_cast<double>(points[i + 1].Y)};
        if (std::max(a.x, b.x) < left || std::min(a.x, b.x) > right || std::max(a.y, b.y) < top ||
            std::min(a.y, b.y) > bottom)
          continue;
        const EndCap first = capped && i == 0 ? penDesc.cap : EndCap::Round;
        const EndCap last = capped && i + 2 == points.size() ? penDesc.cap : EndCap::Round;
        SweptPen(a, b, arc, first, last, capsule);
        swivlet::Polygon(FDC, capsule.data(), static_cast<int>(capsule.size()));
      }
    }
  }

  // A geometric dashed pen: the outline (flattened already) is cut into
  // dashes, the pattern running on along the whole figure, and then each
  // dash is drawn solid: one pixel wide by the raster layer's line, wider
  // as the pen's outline with its caps.
  void StrokeDashed(const std::vector<DPoint>& points, bool closed, const PenDesc& penDesc) {
    std::vector<DPoint> line(points);
    if (closed) line.push_back(line.front());
    const int width = PenWidth(penDesc);
    // Surface coordinates less the context's offset: the context's own.
    const TRect visible{
        Clamp32(std::int64_t{FBaseBox.Left} - FDcOffset.X), Clamp32(std::int64_t{FBaseBox.Top} - FDcOffset.Y),
        Clamp32(std::int64_t{FBaseBox.Right} - FDcOffset.X), Clamp32(std::int64_t{FBaseBox.Bottom} - FDcOffset.Y)};
    std::vector<double> runs = GeometricDashes(penDesc.style, width);
    if (!penDesc.userDashes.empty()) {
      const double scale = std::hypot(Full().m11, Full().m12);
      runs.clear();
      for (double v : penDesc.userDashes) runs.push_back(v * scale);
    }
    const std::vector<std::vector<DPoint>> dashes = DashPieces(line, runs, visible, width + 2.0);
    std::vector<std::vector<TPoint>> pieces;
    pieces.reserve(dashes.size());
    for (const auto& dash : dashes) pieces.push_back(ToPoints(dash));
    if (width > 1) return StrokeWide(pieces, penDesc, true);
    PenDesc solid = penDesc;
    solid.style = PS_SOLID;
    const Tool pen(FDC, MadePen(solid), NULL_PEN);
    const TSelection brush(FDC, GetStockObject(NULL_BRUSH));
    for (const auto& piece : pieces) swivlet::Polyline(FDC, piece.data(), static_cast<int>(piece.size()));
  }
  void Fill(const std::vector<std::vector<DPoint>>& polygons) { Fill(polygons, FState.pen, FState.brush); }

  // Hatched and pattern brushes, which the raster layer does not have: the
  // shape becomes a clip region and the hatch lines or the tiled pattern
  // are painted through it.
  void FillSpecial(const std::vector<TPoint>& points, const BrushDesc& brush) {
    const std::vector<TPoint> device = ToSurfaceCut(points);
    if (device.size() < 2) return;
    const TOwnedObject<HRGN> shape(
        Made(CreatePolygonRgn(device.data(), static_cast<int>(device.size()), swivlet::GetPolyFillMode(FDC))));
    if (shape.Get() == nullptr) return;
    const TOwnedObject<HRGN> clip(EmptyRegion());
    if (swivlet::GetClipRgn(FDC, clip.Get()) == 1) CombineRgn(shape.Get(), shape.Get(), clip.Get(), RGN_AND);
    RECT box;
    const int type = GetRgnBox(shape.Get(), &box);
    if (type == ERROR || type == NULLREGION) return;
    box = {Clamp32(std::int64_t{box.Left} - FDcOffset.X), Clamp32(std::int64_t{box.Top} - FDcOffset.Y),
           Clamp32(std::int64_t{box.Right} - FDcOffset.X), Clamp32(std::int64_t{box.Bottom} - FDcOffset.Y)};
    const TSavedDC inner(FDC);
    if (swivlet::SelectClipRgn(FDC, shape.Get()) == ERROR) return;
    if (brush.kind == BrushKind::Hatch)
      PaintHatch(box, brush);
    else if (brush.pattern != nullptr)
      PaintPattern(box, *brush.pattern);
  }

  void Line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    swivlet::MoveToEx(FDC, static_cast<int>(x0), static_cast<int>(y0), nullptr);
    swivlet::LineTo(FDC, static_cast<int>(x1), static_cast<int>(y1));
  }

  // Hatch lines over the background colour when the background mode is
  // opaque.
  void PaintHatch(const RECT& box, const BrushDesc& brush) {
    if (swivlet::GetBkMode(FDC) == OPAQUE) {
      const TOwnedObject<HBRUSH> ground(Made(swivlet::CreateSolidBrush(swivlet::GetBkColor(FDC))));
      if (ground.Get() != nullptr) swivlet::FillRect(FDC, &box, ground.Get());
    }
    HPEN handle = Made(swivlet::CreatePen(PS_SOLID, 1, Ink(brush.color)));
    if (handle == nullptr) return;
    const Tool pen(FDC, handle, NULL_PEN);
    ForEachHatchLine(
        box, FDcOffset.X, FDcOffset.Y, brush.hatch,
        [this](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) { Line(x0, y0, x1, y1); });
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
      const TSelection selected(scratch.Get(), tile.Get());
      auto* px = static_cast<std::uint32_t*>(bits);
      for (int top = box.Top; top < box.Bottom; top += band) {
        const int rows = std::min(band, box.Bottom - top);
        for (int y = 0; y < rows; ++y) {
          const std::size_t py = Wrap(std::int64_t{top} + y + FDcOffset.Y, pattern.height);
          for (int x = 0; x < width; ++x) {
            const std::size_t pxIndex = Wrap(std::int64_t{box.Left} + x + FDcOffset.X, pattern.width);
            px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                pattern.pixels[py * static_cast<std::size_t>(pattern.width) + pxIndex];
          }
        }
        swivlet::BitBlt(FDC, box.Left, top, width, rows, scratch.Get(), 0, 0, SRCCOPY);
      }
    }
  }

  // ------------------------------------------------------------ paths

  // An open figure: into the path, or stroked.
  bool Open(std::vector<DPoint> points) {
    if (FPath.Recording()) return FPath.Add(std::move(points), false);
    Stroke(points, false);
    return true;
  }
  // Drawing on from the current position, which moves to last: the path's
  // open figure goes on, or the line is stroked.
  bool DrawOn(std::vector<DPoint> points, DPoint last) {
    bool ok = true;
    if (FPath.Recording()) {
      ok = FPath.Extend(FState.position, points);
    } else {
      points.insert(points.begin(), FState.position);
      Stroke(points, false);
    }
    FState.position = last;
    return ok;
  }

  // A closed shape: into the path, or filled and outlined.
  bool Shape(std::vector<DPoint> points) {
    if (FPath.Recording()) return FPath.Add(std::move(points), true);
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
    const TOwnedObject<HRGN> current(EmptyRegion());
    if (swivlet::GetClipRgn(FDC, current.Get()) != 1) CombineRgn(current.Get(), FBaseClip.Get(), nullptr, RGN_COPY);
    int type = ERROR;
    switch (mode) {
      case RGN_AND:
      case RGN_DIFF:
        type = CombineRgn(current.Get(), current.Get(), shape, mode);
        break;
      case RGN_OR:
      case RGN_XOR: {
        const TOwnedObject<HRGN> part(EmptyRegion());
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
    if (polys.empty()) return EmptyRegion();
    const std::vector<TPoint> device = ToSurfaceCut(Joined(polys));
    if (device.size() < 2) return EmptyRegion();
    return Made(CreatePolygonRgn(device.data(), static_cast<int>(device.size()), swivlet::GetPolyFillMode(FDC)));
  }

  bool ClipRect(const TRect& box, int mode) {
    const TOwnedObject<HRGN> shape(PolygonRegion({Corners(box)}));
    return shape.Get() != nullptr && Clip(shape.Get(), mode);
  }

  // ------------------------------------------------------------ records

  // Records that change only the mapping.
  template <class R>
  requires requires(Mapping& m, const R& r, PixelsPerMm perMm) { Remap(m, r, perMm); }
  bool Play(const R& r) {
    FDirty = true;
    return Remap(FState.map, r, FPerMm);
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
    if (!swivlet::RestoreDC(FDC, FGuard->State() + static_cast<int>(level))) return false;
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
  // Kept by the raster layer's saved states, and used by its StretchBlt.
  bool Play(const meta::SetStretchBltMode& r) { return swivlet::SetStretchBltMode(FDC, r.mode) != 0; }

  ObjectDesc* Slot(std::uint32_t index) {
    if (index >= FObjects.size()) return nullptr;
    auto& slot = FObjects[index];
    return slot ? &*slot : nullptr;
  }
  template <class T>
  bool Create(std::uint32_t index, T object) {
    if (index >= FObjects.size()) return false;
    FObjects[index].emplace(std::in_place_type<T>, std::move(object));
    return true;
  }
  bool Play(const meta::CreatePen& r) {
    PenDesc pen;
    pen.style = static_cast<int>(r.style & 0x0F);
    if (pen.style > PS_NULL) pen.style = PS_SOLID;  // inside-frame, user and alternate styles
    pen.width = std::abs(static_cast<double>(r.width));
    pen.color = r.color;
    pen.geometric = (r.style & kPenTypeMask) == kPenGeometric;
    const std::uint32_t cap = (r.style >> 8) & 0x0F;
    pen.cap = cap == 1 ? EndCap::Square : cap == 2 ? EndCap::Flat : EndCap::Round;
    double total = 0;
    for (std::uint32_t v : r.styleEntries) total += v;
    if (pen.geometric && total > 0)
      for (std::uint32_t v : r.styleEntries) pen.userDashes.push_back(v);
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
  bool Play(const meta::CreateFont& r) { return Create(r.index, r.font); }
  bool Play(const meta::SelectObject& r) {
    ObjectDesc* object = Slot(r.index);
    if (object == nullptr) return false;
    if (auto* pen = std::get_if<PenDesc>(object)) FState.pen = *pen;
    if (auto* brush = std::get_if<BrushDesc>(object)) FState.brush = *brush;
    if (auto* font = std::get_if<FontDesc>(object)) FState.font = *font;
    return true;
  }
  bool Play(const meta::SelectStockObject& r) {
    constexpr std::uint32_t kDcBrush = 18, kDcPen = 19;  // white and black until set
    // WHITE_BRUSH .. BLACK_BRUSH.
    constexpr COLORREF kBrushColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
    if (r.stock <= BLACK_BRUSH || r.stock == kDcBrush)
      FState.brush = BrushDesc{BrushKind::Solid, r.stock == kDcBrush ? 0xFFFFFF : kBrushColours[r.stock], 0, nullptr};
    else if (r.stock == NULL_BRUSH)
      FState.brush = BrushDesc{BrushKind::Null, 0, 0, nullptr};
    else if (r.stock == WHITE_PEN || r.stock == BLACK_PEN || r.stock == kDcPen)
      FState.pen = PenDesc{PS_SOLID, 0, r.stock == WHITE_PEN ? 0xFFFFFFu : 0u};
    else if (r.stock == NULL_PEN)
      FState.pen = PenDesc{PS_NULL, 0, 0};
    else if (const std::optional<FontDesc> font = StockFontOf(r.stock))
      FState.font = *font;
    else
      return r.stock == 15;  // the default palette: nothing to draw with
    return true;
  }
  bool Play(const meta::DeleteObject& r) {
    if (Slot(r.index) == nullptr) return false;
    FObjects[r.index].reset();
    return true;
  }

  bool Play(const meta::MoveTo& r) {
    FState.position = Map(r.point);
    if (FPath.Recording()) return FPath.Add({FState.position}, false);
    return true;
  }
  bool Play(const meta::LineTo& r) {
    const DPoint to = Map(r.point);
    return DrawOn({to}, to);
  }
  bool Play(const meta::Polyline& r) { return Open(Map(r.points)); }
  bool Play(const meta::PolylineTo& r) {
    std::vector<DPoint> points = Map(r.points);
    if (points.empty()) return true;
    const DPoint last = points.back();
    return DrawOn(std::move(points), last);
  }
  bool Play(const meta::Polygon& r) { return Shape(Map(r.points)); }
  bool Play(const meta::PolyBezier& r) {
    if (r.points.empty()) return true;
    const std::vector<DPoint> controls = Map(r.points);
    std::vector<DPoint> points{controls.front()};
    BezierPoints(controls.front(), std::vector<DPoint>(controls.begin() + 1, controls.end()), points);
    return Open(std::move(points));
  }
  bool Play(const meta::PolyBezierTo& r) {
    if (r.points.empty()) return true;
    std::vector<DPoint> points;
    BezierPoints(FState.position, Map(r.points), points);
    return DrawOn(std::move(points), Map(r.points.back()));
  }
  bool Play(const meta::PolyPolyline& r) {
    for (auto& line : SplitMapped(Full(), r))
      if (!Open(std::move(line))) return false;
    return true;
  }
  bool Play(const meta::PolyPolygon& r) {
    auto polys = SplitMapped(Full(), r);
    if (FPath.Recording()) {
      for (auto& poly : polys)
        if (!FPath.Add(std::move(poly), true)) return false;
      return true;
    }
    Fill(polys);
    return true;
  }

  // Axis-aligned shapes with a plain brush go to the raster layer's own
  // Rectangle and Ellipse; everything else becomes polygons.
  bool Native() {
    return !FPath.Recording() && AxisAligned(Full()) && FState.brush.kind != BrushKind::Hatch &&
           FState.brush.kind != BrushKind::Pattern && !(PenVisible(FState.pen) && Dashed(FState.pen));
  }
  bool Play(const meta::Rectangle& r) {
    if (!Native()) return Shape(Corners(r.box));
    const TPoint a = ToPoint(Map({r.box.Left, r.box.Top})), b = ToPoint(Map({r.box.Right, r.box.Bottom}));
    const Tool pen(FDC, MadePen(FState.pen), NULL_PEN);
    const Tool brush(FDC, MadeBrush(FState.brush), NULL_BRUSH);
    swivlet::Rectangle(FDC, a.X, a.Y, b.X, b.Y);
    return true;
  }
  bool Play(const meta::Ellipse& r) {
    if (!Native()) return Shape(WholeEllipse(Full(), r.box));
    const TPoint a = ToPoint(Map({r.box.Left, r.box.Top})), b = ToPoint(Map({r.box.Right, r.box.Bottom}));
    const Tool pen(FDC, MadePen(FState.pen), NULL_PEN);
    const Tool brush(FDC, MadeBrush(FState.brush), NULL_BRUSH);
    if (!swivlet::Ellipse(FDC, a.X, a.Y, b.X, b.Y)) {
      // Wider than the raster layer draws natively.
      Fill({WholeEllipse(Full(), r.box)});
    }
    return true;
  }
  bool Play(const meta::RoundRect& r) { return Shape(RoundRectPoints(Full(), r.box, r.corner)); }
  bool Play(const meta::Arc& r) { return Open(ArcPoints(Full(), r, FState.arcDirection)); }
  bool Play(const meta::ArcTo& r) {
    std::vector<DPoint> points = ArcPoints(Full(), r, FState.arcDirection);
    const DPoint last = points.back();
    return DrawOn(std::move(points), last);
  }
  bool Play(const meta::Chord& r) { return Shape(ArcPoints(Full(), r, FState.arcDirection)); }
  bool Play(const meta::Pie& r) {
    std::vector<DPoint> points = ArcPoints(Full(), r, FState.arcDirection);
    points.push_back(BoxCentre(Full(), r.box));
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
    FPath.Begin();
    return true;
  }
  bool Play(const meta::EndPath&) { return FPath.End(); }
  bool Play(const meta::AbortPath&) {
    FPath.Abort();
    return true;
  }
  bool Play(const meta::CloseFigure&) {
    const std::optional<DPoint> start = FPath.Close();
    if (start) FState.position = *start;
    return start.has_value();
  }
  void StrokeFigures(const std::vector<Figure>& path) {
    for (const Figure& f : path) Stroke(f.points, f.closed);
  }
  bool Play(const meta::FillPath&) {
    auto path = FPath.Take();
    if (!path) return false;
    Fill(Areas(*path), PenDesc{PS_NULL, 0, 0}, FState.brush);
    return true;
  }
  bool Play(const meta::StrokePath&) {
    auto path = FPath.Take();
    if (!path) return false;
    StrokeFigures(*path);
    return true;
  }
  bool Play(const meta::StrokeAndFillPath&) {
    auto path = FPath.Take();
    if (!path) return false;
    Fill(Areas(*path), PenDesc{PS_NULL, 0, 0}, FState.brush);
    StrokeFigures(*path);
    return true;
  }
  bool Play(const meta::SelectClipPath& r) {
    auto path = FPath.Take();
    if (!path) return false;
    const TOwnedObject<HRGN> shape(PolygonRegion(Areas(*path)));
    return shape.Get() != nullptr && Clip(shape.Get(), r.mode);
  }

  bool Play(const meta::IntersectClipRect& r) { return ClipRect(r.box, RGN_AND); }
  bool Play(const meta::ExcludeClipRect& r) { return ClipRect(r.box, RGN_DIFF); }
  // Region rectangles are in the picture's device units: only the
  // picture-to-rectangle scaling applies.
  bool Play(const meta::SelectClipRegion& r) {
    if (r.rects.empty()) return r.mode == RGN_COPY && Clip(nullptr, RGN_COPY);
    if (r.rects.size() > kMaxClipRects) return false;
    const TOwnedObject<HRGN> shape(EmptyRegion());
    for (const TRect& box : r.rects) {
      const TPoint a = ToPoint(Apply(FToRect, box.Left, box.Top)), b = ToPoint(Apply(FToRect, box.Right, box.Bottom));
      const TPoint sa = ToSurface(a), sb = ToSurface(b);
      const TOwnedObject<HRGN> piece(Made(CreateRectRgn(sa.X, sa.Y, sb.X, sb.Y)));
      if (piece.Get() == nullptr || CombineRgn(shape.Get(), shape.Get(), piece.Get(), RGN_OR) == ERROR) return false;
    }
    return Clip(shape.Get(), r.mode);
  }

  // ------------------------------------------------------------ text

  bool Play(const meta::SetTextAlign& r) {
    FState.textAlign = r.align;
    return true;
  }
  bool Play(const meta::SetTextCharExtra& r) {
    FState.charExtra = r.extra;
    return true;
  }
  bool Play(const meta::SetTextJustification& r) {
    FState.breakExtra = r.count > 0 ? r.extra : 0;
    FState.breakCount = r.count > 0 ? r.count : 0;
    return true;
  }

  // A polygon filled with one colour, whatever the pen, brush and ROP2.
  void FillColour(const std::vector<DPoint>& polygon, COLORREF color) {
    const std::vector<TPoint> p = ToPoints(polygon);
    const Tool brush(FDC, Made(swivlet::CreateSolidBrush(color & 0x00FFFFFF)), NULL_BRUSH);
    const TSelection pen(FDC, GetStockObject(NULL_PEN));
    swivlet::Polygon(FDC, p.data(), static_cast<int>(p.size()));
  }

  // The em height in text units of the selected font, whose recorded
  // height counts the em (negative), the cell (positive: the face's
  // ascent and descent give the em) or asks for the default; yScale is how
  // many pixels a text unit across the baseline is.
  double EmHeight(const gdi::TFontRequest& request, double yScale) {
    const std::int64_t h = FState.font.height;
    if (h < 0) return static_cast<double>(-h);
    const double cell = h > 0 ? static_cast<double>(h) : kDefaultCellPixels / yScale;
    const gdi::TFaceMetrics face = gdi::FaceMetrics(request);
    const double perEm = face.Ascent + face.Descent;
    return perEm > 0 ? cell / perEm : cell;
  }

  // A text record: its characters, each with its advance along and across
  // the baseline in logical units (nothing when the font's own apply).
  struct Glyphs {
    std::u32string text;
    std::vector<double> advances, rises;
  };
  Glyphs Characters(const meta::TextOut& r) const {
    Glyphs g;
    std::vector<std::size_t> first;
    g.text = r.ansi.empty() ? DecodeUtf16(r.wide, &first) : codecs::DecodeAnsiText(r.ansi, FState.font.charSet, &first);
    if (r.dx.empty()) return g;
    // An advance is recorded for each code unit or byte: a character
    // that takes several moves by their sum.
    const std::size_t per = (r.options & ETO_PDY) != 0 ? 2 : 1;
    const std::size_t units = r.dx.size() / per;
    g.advances.assign(g.text.size(), 0);
    g.rises.assign(g.text.size(), 0);
    for (std::size_t i = 0; i < g.text.size(); ++i) {
      const std::size_t end = i + 1 < first.size() ? first[i + 1] : units;
      for (std::size_t u = first[i]; u < end && u < units; ++u) {
        g.advances[i] += r.dx[u * per];
        if (per == 2) g.rises[i] += r.dx[u * per + 1];
      }
    }
    return g;
  }

  // The font's own advance of each character, for a text that needs them
  // one by one.
  static std::vector<double> OwnAdvances(const gdi::TTextRun& run) {
    std::vector<double> advances;
    advances.reserve(run.Text.size());
    gdi::TTextRun one = run;
    one.CharacterExtra = 0;
    for (char32_t c : run.Text) {
      one.Text.assign(1, c);
      advances.push_back(gdi::MeasureTextRun(one).Width);
    }
    return advances;
  }

  bool Play(const meta::TextOut& r) {
    if (FPath.Recording()) return false;  // glyph outlines cannot join a path
    const bool clipped = r.hasRect && (r.options & ETO_CLIPPED) != 0;
    std::optional<TSavedDC> inner;
    if (clipped) {
      inner.emplace(FDC);
      if (!ClipRect(r.rect, RGN_AND)) return false;
    }
    if (r.hasRect && (r.options & ETO_OPAQUE) != 0) FillColour(Corners(r.rect), swivlet::GetBkColor(FDC));
    // Glyph indices belong to the font of the machine that recorded them.
    if ((r.options & ETO_GLYPH_INDEX) != 0) return false;
    if (r.wide.empty() && r.ansi.empty()) return true;  // a rectangle filled, or nothing

    const bool advanced = r.graphicsMode == GM_ADVANCED;
    const Affine basis = TextBasis(Full(), advanced, FState.font.escapement);
    const double yScale = std::hypot(basis.m21, basis.m22), xScale = std::hypot(basis.m11, basis.m12);
    if (!(yScale > 0) || !(xScale > 0)) return false;

    gdi::TTextRun run;
    run.Font = Request(FState.font);
    run.EmHeight = EmHeight(run.Font, yScale);
    if (!(run.EmHeight * yScale <= kMaxEmPixels) || run.EmHeight <= 0) return false;
    run.AverageWidth = std::abs(static_cast<double>(FState.font.width));
    if (!(run.AverageWidth * xScale <= kMaxEmPixels)) return false;
    run.Color = swivlet::GetTextColor(FDC) & 0x00FFFFFF;
    Glyphs glyphs = Characters(r);
    run.Text = std::move(glyphs.text);
    run.CharacterExtra = FState.charExtra;
    // Justification widens each break character; it needs advances one by
    // one, as do glyphs that rise or turn apart from the baseline.
    const bool rises = std::any_of(glyphs.rises.begin(), glyphs.rises.end(), [](double v) { return v != 0; });
    const bool turned = advanced && FState.font.orientation != FState.font.escapement;
    if (glyphs.advances.empty() && (FState.breakCount > 0 || turned)) glyphs.advances = OwnAdvances(run);
    if (FState.breakCount > 0) {
      std::int64_t left = FState.breakExtra;
      const std::int64_t each = left / FState.breakCount;
      std::int64_t remainder = left - each * FState.breakCount;
      for (std::size_t i = 0; i < run.Text.size(); ++i) {
        if (run.Text[i] != U' ') continue;
        glyphs.advances[i] += static_cast<double>(each + (remainder > 0 ? 1 : 0));
        if (remainder > 0) --remainder;
      }
    }
    run.Advances = glyphs.advances;
    const gdi::TTextExtent extent = gdi::MeasureTextRun(run);
    double rise = 0;
    for (double v : glyphs.rises) rise += v;

    // The reference point: the record's, or the current position.
    const bool updateCp = (FState.textAlign & TA_UPDATECP) != 0;
    const DPoint reference = updateCp ? FState.position : Map(r.reference);
    const DPoint offset = TextAlignOffset(FState.textAlign, extent.Width, rise, extent.Ascent, extent.Descent);
    const DPoint origin = {reference.x + offset.x * basis.m11 + offset.y * basis.m21,
                           reference.y + offset.x * basis.m12 + offset.y * basis.m22};
    if (!(std::abs(origin.x) <= kCoordLimit && std::abs(origin.y) <= kCoordLimit)) return false;
    if (updateCp && (FState.textAlign & TA_CENTER) != TA_CENTER) {
      const double sign = (FState.textAlign & TA_CENTER) == TA_RIGHT ? -1 : 1;
      FState.position = {reference.x + sign * (extent.Width * basis.m11 + rise * basis.m21),
                         reference.y + sign * (extent.Width * basis.m12 + rise * basis.m22)};
    }
    const auto at = [&](double x, double y) {
      return DPoint{origin.x + x * basis.m11 + y * basis.m21, origin.y + x * basis.m12 + y * basis.m22};
    };

    const double top = -extent.Ascent, bottom = extent.Descent;
    if (swivlet::GetBkMode(FDC) == OPAQUE)
      FillColour({at(0, top), at(extent.Width, top + rise), at(extent.Width, bottom + rise), at(0, bottom)},
                 swivlet::GetBkColor(FDC));
    // Only glyphs whose cell can reach the clip are drawn: a long text or
    // large glyphs mostly outside it cost nothing there.
    RECT clip;
    if (swivlet::GetClipBox(FDC, &clip) == NULLREGION) return true;
    const double margin = extent.Ascent + extent.Descent;  // italics and accents reach past the cell
    const auto visible = [&](double x0, double y0, double x1, double y1) {
      double l = kCoordLimit, t = kCoordLimit, rr = -kCoordLimit, b = -kCoordLimit;
      for (const DPoint p : {at(x0 - margin, y0 + top - margin), at(x1 + margin, y1 + top - margin),
                             at(x1 + margin, y1 + bottom + margin), at(x0 - margin, y0 + bottom + margin)}) {
        l = std::min(l, p.x), t = std::min(t, p.y), rr = std::max(rr, p.x), b = std::max(b, p.y);
      }
      return rr >= clip.Left && l <= clip.Right && b >= clip.Top && t <= clip.Bottom;
    };
    if (!visible(0, 0, extent.Width, rise)) return true;
    const bool inside = [&] {
      const DPoint corners[] = {at(0, top), at(extent.Width, top + rise), at(extent.Width, bottom + rise),
                                at(0, bottom)};
      return std::all_of(std::begin(corners), std::end(corners), [&](DPoint p) {
        return p.x >= clip.Left && p.x <= clip.Right && p.y >= clip.Top && p.y <= clip.Bottom;
      });
    }();
    if (!rises && !turned && inside) {
      run.M11 = basis.m11;
      run.M12 = basis.m12;
      run.M21 = basis.m21;
      run.M22 = basis.m22;
      run.Dx = origin.x;
      run.Dy = origin.y;
      gdi::DrawTextRun(FDC, run);
      return true;
    }
    // Glyph by glyph, each at its pen position, turned by the orientation;
    // those whose cells lie outside the clip are left out.
    if (glyphs.advances.empty()) glyphs.advances = OwnAdvances(run);
    const Affine glyphBasis = turned ? TextBasis(Full(), true, FState.font.orientation) : basis;
    gdi::TTextRun one = run;
    one.Advances.clear();
    one.CharacterExtra = 0;
    one.M11 = glyphBasis.m11;
    one.M12 = glyphBasis.m12;
    one.M21 = glyphBasis.m21;
    one.M22 = glyphBasis.m22;
    double x = 0, y = 0;
    for (std::size_t i = 0; i < run.Text.size(); ++i) {
      const double advance = glyphs.advances[i] + run.CharacterExtra;
      const double nextY = y + (i < glyphs.rises.size() ? glyphs.rises[i] : 0);
      if (visible(x, y, x + advance, nextY)) {
        one.Text.assign(1, run.Text[i]);
        const DPoint pen = at(x, y);
        one.Dx = pen.x;
        one.Dy = pen.y;
        gdi::DrawTextRun(FDC, one);
      }
      x += advance;
      y = nextY;
    }
    return true;
  }

  // A DIB copied into the mapped destination; source coordinates count
  // from the bitmap's top-left pixel.
  bool Blit(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sx, std::int32_t sy,
            std::int32_t sw, std::int32_t sh, const meta::PackedDib& packed) {
    TBitmap bitmap;
    if (!LoadDib(bitmap, packed)) return false;
    if (!AxisAligned(Full())) return BlitTurned(x, y, w, h, sx, sy, sw, sh, bitmap);
    const TPoint a = ToPoint(Apply(Full(), x, y));
    const TPoint b = ToPoint(Apply(Full(), static_cast<double>(x) + w, static_cast<double>(y) + h));
    TScratchDC source;
    const TSelection selected(source.Get(), bitmap.Handle());
    return swivlet::StretchBlt(FDC, a.X, a.Y, b.X - a.X, b.Y - a.Y, source.Get(), sx, sy, sw, sh, SRCCOPY) != FALSE;
  }
  // A bitmap under a turning or shearing transform, which the raster
  // layer's blits cannot draw: each pixel of the destination whose centre
  // lies in the mapped parallelogram takes the source pixel its centre maps
  // back to (nearest, or under HALFTONE bilinear between the four around it,
  // averaged over a grid of points across the pixel when the bitmap
  // shrinks). The pixels are made in a scratch bitmap over the visible part
  // of the parallelogram's box and copied through a mask that leaves the
  // rest alone, so the context's clip applies as to any blit. Source pixels
  // outside the bitmap leave their destination pixels alone.
  bool BlitTurned(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sx, std::int32_t sy,
                  std::int32_t sw, std::int32_t sh, TBitmap& bitmap) {
    if (w == 0 || h == 0 || sw == 0 || sh == 0) return true;
    // (u, v) in [0, 1)^2 across the destination rectangle, to the context.
    const Affine toContext = Then(
        Affine{static_cast<double>(w), 0, 0, static_cast<double>(h), static_cast<double>(x), static_cast<double>(y)},
        Full());
    const std::optional<Affine> back = Inverse(toContext);
    if (!back) return true;  // a flattened rectangle covers no pixel centre
    constexpr double kFar = std::numeric_limits<double>::infinity();
    double left = kFar, top = kFar, right = -kFar, bottom = -kFar;
    for (const DPoint corner :
         {Apply(toContext, 0, 0), Apply(toContext, 1, 0), Apply(toContext, 0, 1), Apply(toContext, 1, 1)}) {
      left = std::min(left, corner.x), right = std::max(right, corner.x);
      top = std::min(top, corner.y), bottom = std::max(bottom, corner.y);
    }
    // The box's pixels that can show, in context coordinates.
    const double visibleLeft = static_cast<double>(FBaseBox.Left) - FDcOffset.X;
    const double visibleTop = static_cast<double>(FBaseBox.Top) - FDcOffset.Y;
    const double visibleRight = static_cast<double>(FBaseBox.Right) - FDcOffset.X;
    const double visibleBottom = static_cast<double>(FBaseBox.Bottom) - FDcOffset.Y;
    const double boxLeft = std::max(std::floor(left), visibleLeft), boxTop = std::max(std::floor(top), visibleTop);
    const double boxRight = std::min(std::ceil(right), visibleRight);
    const double boxBottom = std::min(std::ceil(bottom), visibleBottom);
    if (!(boxLeft < boxRight && boxTop < boxBottom)) return true;
    const auto bx = static_cast<std::int32_t>(boxLeft), by = static_cast<std::int32_t>(boxTop);
    const auto bw = static_cast<std::int32_t>(boxRight - boxLeft), bh = static_cast<std::int32_t>(boxBottom - boxTop);

    const std::int32_t width = bitmap.Width(), height = bitmap.Height();
    std::vector<std::uint32_t> source(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    ReadPixels32(bitmap.Handle(), width, height, TRowOrder::roTopDown, source.data(), "bitmap record");
    BITMAPINFO info = BitmapInfo32(bw, -bh);
    void* bits = nullptr;
    const TOwnedObject<HBITMAP> scratch(Made(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)));
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[2];
    } maskInfo{{sizeof(BITMAPINFOHEADER), bw, -bh, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    void* maskBits = nullptr;
    const TOwnedObject<HBITMAP> mask(Made(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&maskInfo),
                                                           DIB_RGB_COLORS, &maskBits, nullptr, 0)));
    if (scratch.Get() == nullptr || mask.Get() == nullptr) return false;

    // Source pixel columns and rows of the record's source rectangle that
    // lie in the bitmap, for the bilinear taps.
    const std::int64_t columnFrom = std::max<std::int64_t>(std::min<std::int64_t>(sx, std::int64_t{sx} + sw), 0);
    const std::int64_t columnTo = std::min<std::int64_t>(std::max<std::int64_t>(sx, std::int64_t{sx} + sw), width);
    const std::int64_t rowFrom = std::max<std::int64_t>(std::min<std::int64_t>(sy, std::int64_t{sy} + sh), 0);
    const std::int64_t rowTo = std::min<std::int64_t>(std::max<std::int64_t>(sy, std::int64_t{sy} + sh), height);
    const bool smooth = swivlet::GetStretchBltMode(FDC) == HALFTONE;
    // Source pixels one destination pixel spans, along each source axis.
    const double spanX = std::hypot(back->m11, back->m21) * std::abs(sw);
    const double spanY = std::hypot(back->m12, back->m22) * std::abs(sh);
    const int grid = smooth ? static_cast<int>(std::clamp(std::ceil(std::max(spanX, spanY)), 1.0, 8.0)) : 1;
    const auto at = [&](std::int64_t c, std::int64_t r) {
      return source[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)];
    };
    // The source pixel at (fx, fy), in pixels from the bitmap's top left.
    const auto sample = [&](double fx, double fy, double sum[4]) {
      const double gx = fx - 0.5, gy = fy - 0.5;
      const double x0 = std::floor(gx), y0 = std::floor(gy);
      const double wx = gx - x0, wy = gy - y0;
      const auto clampTo = [](double v, std::int64_t lo, std::int64_t hi) {
        return static_cast<std::int64_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi - 1)));
      };
      const std::int64_t c0 = clampTo(x0, columnFrom, columnTo), c1 = clampTo(x0 + 1, columnFrom, columnTo);
      const std::int64_t r0 = clampTo(y0, rowFrom, rowTo), r1 = clampTo(y0 + 1, rowFrom, rowTo);
      const std::uint32_t p[4] = {at(c0, r0), at(c1, r0), at(c0, r1), at(c1, r1)};
      const double k[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
      for (int i = 0; i < 4; ++i)
        for (unsigned ch = 0; ch < 4; ++ch) sum[ch] += k[i] * static_cast<double>((p[i] >> (8 * ch)) & 0xFF);
    };
    auto* out = static_cast<std::uint32_t*>(bits);
    auto* keep = static_cast<std::uint8_t*>(maskBits);
    const std::size_t maskStride = (static_cast<std::size_t>(bw) + 31) / 32 * 4;
    for (std::int32_t row = 0; row < bh; ++row) {
      for (std::int32_t column = 0; column < bw; ++column) {
        const DPoint centre{static_cast<double>(bx + column) + 0.5, static_cast<double>(by + row) + 0.5};
        const DPoint uv = Apply(*back, centre.x, centre.y);
        const double fx = sx + uv.x * sw, fy = sy + uv.y * sh;
        const bool inside = uv.x >= 0 && uv.x < 1 && uv.y >= 0 && uv.y < 1 && fx >= 0 && fx < width && fy >= 0 &&
                            fy < height && columnFrom < columnTo && rowFrom < rowTo;
        if (!inside) {
          keep[static_cast<std::size_t>(row) * maskStride + static_cast<std::size_t>(column) / 8] |=
              static_cast<std::uint8_t>(0x80u >> (column % 8));
          continue;
        }
        std::uint32_t pixel = 0;
        if (!smooth) {
          pixel = at(static_cast<std::int64_t>(fx), static_cast<std::int64_t>(fy));
        } else {
          double sum[4] = {0, 0, 0, 0};
          for (int j = 0; j < grid; ++j)
            for (int i = 0; i < grid; ++i) {
              const DPoint q = Apply(*back, static_cast<double>(bx + column) + (i + 0.5) / grid,
                                     static_cast<double>(by + row) + (j + 0.5) / grid);
              sample(sx + q.x * sw, sy + q.y * sh, sum);
            }
          for (unsigned ch = 0; ch < 4; ++ch)
            pixel |= static_cast<std::uint32_t>(std::lround(sum[ch] / (grid * grid))) << (8 * ch);
        }
        out[static_cast<std::size_t>(row) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(column)] = pixel;
      }
    }
    TScratchDC scratchDC;
    const TSelection selected(scratchDC.Get(), scratch.Get());
    return swivlet::MaskedStretchBlt(FDC, bx, by, bw, bh, scratchDC.Get(), 0, 0, bw, bh, mask.Get()) != FALSE;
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
  std::optional<TSavedDC> FGuard;               // restores the context's state when playback ends
  TOwnedObject<HRGN> FBaseClip{EmptyRegion()};  // the rectangle within the context's clip, in surface coordinates
  TRect FBaseBox;                               // its bounding box
  TPoint FDcOffset;                             // context coordinates to surface coordinates
  bool FReady = false;
  PixelsPerMm FPerMm;
  Affine FToRect;  // the picture's device to the context's coordinates
  State FState;
  std::vector<State> FSaved;
  std::vector<std::optional<ObjectDesc>> FObjects;
  Affine FFull;
  bool FDirty = true;
  FigurePath FPath;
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