#include <ft2build.h>

#include <swivlet/platform/gdi/TextRender.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>

#include <swivlet/platform/gdi/FontResolve.h>
#include <swivlet/platform/gdi/Painter.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace gdi {
namespace {

using detail::DeviceContext;
using detail::Painter;
using detail::TFontFile;

[[noreturn]] void OutOfMemory() { Raise<EOutOfMemory>(SOutOfMemory); }

// FreeType's memory comes from the C heap through the fault switch, so a
// test that fails each allocation in turn reaches FreeType's too.
void* FtAlloc(FT_Memory, long size) {
  return rtl::fault::AllocationFails() ? nullptr : std::malloc(static_cast<std::size_t>(size));
}
void FtFree(FT_Memory, void* block) { std::free(block); }
void* FtRealloc(FT_Memory, long, long size, void* block) {
  return rtl::fault::AllocationFails() ? nullptr : std::realloc(block, static_cast<std::size_t>(size));
}
FT_MemoryRec_ gFtMemory = {nullptr, FtAlloc, FtFree, FtRealloc};

// An error FreeType reports: out of memory raises, anything else means the
// glyph or face cannot be had.
bool Ok(FT_Error error) {
  if (error == FT_Err_Out_Of_Memory) OutOfMemory();
  return error == 0;
}

// The one FreeType library. Faces are opened and closed under its lock;
// everything else a face does needs only the face's own lock.
class TLibrary {
 public:
  // Raises EOutOfMemory when FreeType cannot start for lack of memory (a
  // later call tries again).
  FT_Library Get() {
    std::lock_guard guard(Lock);
    if (FLibrary == nullptr) {
      FT_Library library = nullptr;
      if (!Ok(FT_New_Library(&gFtMemory, &library))) OutOfMemory();
      // Adding a module can fail for want of memory without a word; a
      // library without the modules that read and render outline faces
      // would draw every text as boxes, so it is given up and tried again.
      FT_Add_Default_Modules(library);
      for (const char* module :
           {"sfnt", "truetype", "cff", "type1", "psaux", "psnames", "pshinter", "smooth", "autofitter"}) {
        if (FT_Get_Module(library, module) == nullptr) {
          FT_Done_Library(library);
          OutOfMemory();
        }
      }
      FT_Set_Default_Properties(library);
      FLibrary = library;
    }
    return FLibrary;
  }
  std::mutex Lock;

 private:
  FT_Library FLibrary = nullptr;
};

// The library and the faces live as long as the process (never destroyed,
// still reachable), so that text drawn by the teardown of other objects
// of static or thread storage duration finds them.
TLibrary& Library() {
  static TLibrary* const library = TranslateOutOfMemory([] { return new TLibrary; });
  return *library;
}

// Anti-aliased coverage of one glyph, 0 .. 255 a pixel, rows top down;
// (Left, Top) is its top left pixel relative to the pen's pixel, Top
// counted up.
struct TCoverage {
  int Left = 0, Top = 0, Width = 0, Rows = 0;
  std::vector<std::uint8_t> Data;
  std::size_t Bytes() const { return Data.size() + sizeof(TCoverage) + 64; }
};

struct TGlyphKey {
  FT_UInt Index;
  FT_F26Dot6 Size;
  FT_Fixed Xx, Xy, Yx, Yy;
  FT_Pos DeltaX, DeltaY;
  FT_Int32 Flags;
  bool Bold;
  bool operator==(const TGlyphKey&) const = default;
};
struct TGlyphKeyHash {
  std::size_t operator()(const TGlyphKey& k) const noexcept {
    std::size_t h = k.Index;
    for (const long v : {static_cast<long>(k.Size), static_cast<long>(k.Xx), static_cast<long>(k.Xy),
                         static_cast<long>(k.Yx), static_cast<long>(k.Yy), static_cast<long>(k.DeltaX),
                         static_cast<long>(k.DeltaY), static_cast<long>(k.Flags), static_cast<long>(k.Bold)})
      h = h * 1000003u ^ static_cast<std::size_t>(v);
    return h;
  }
};

// Glyph bitmaps of one face at most this large in all are kept; when a new
// one would pass it, the cache starts over.
constexpr std::size_t kGlyphCacheBytes = std::size_t{4} << 20;
// Glyphs up to this many pixels to the em are cached as bitmaps; larger
// ones are drawn straight from their outlines, limited to what is visible.
constexpr double kCachedEm = 256;
// Glyphs beyond this size are not drawn (no glyph of a real page is).
constexpr double kMaxEm = 32768;

// A face and what is known about it. Without a FreeType face (no file could
// be loaded) text is drawn as boxes with nominal metrics.
struct TFace {
  ~TFace() {
    if (Face != nullptr) {
      std::lock_guard guard(Library().Lock);
      FT_Done_Face(Face);
    }
  }
  std::mutex Lock;
  FT_Face Face = nullptr;
  bool SymbolMap = false;  // characters 0x20 .. 0xFF are looked up at 0xF020 .. 0xF0FF
  bool IsBold = false, IsItalic = false;
  TFaceMetrics Metrics{0.8, 0.2, 0.5, 1, false};
  double UnderlinePosition = 0.1, UnderlineThickness = 0.05;  // per em, y down, centre of the line
  double StrikeOutPosition = -0.3, StrikeOutSize = 0.05;      // per em, y down, top of the line
  std::unordered_map<TGlyphKey, std::shared_ptr<const TCoverage>, TGlyphKeyHash> Glyphs;
  std::size_t GlyphBytes = 0;
};

// The average character width as the first definition of the OS/2 table
// had it (and as the desktop faces still give it): the lower-case letters
// and the space weighted by their frequency in English text. Newer faces,
// the metric-compatible ones among them, average all their glyphs instead,
// which would make a font asked for by its average width too narrow; their
// advances are the same, so this gives the width the original face gives.
// 0 when the face lacks one of the letters.
double WeightedAverageWidth(FT_Face face) {
  constexpr int kWeights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6,  35, 20, 56,
                                56, 17, 4,  49, 56,  71, 31, 10, 18, 3, 18, 2,  166};
  double sum = 0;
  for (int i = 0; i < 27; ++i) {
    const FT_ULong c = i < 26 ? static_cast<FT_ULong>('a' + i) : ' ';
    const FT_UInt index = FT_Get_Char_Index(face, c);
    FT_Fixed advance = 0;
    if (index == 0 || FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    sum += static_cast<double>(advance) * kWeights[i];
  }
  return sum / 1000 / face->units_per_EM;
}

// Reads the face's proportions; false for a face that cannot be drawn
// (bitmap only, or without units).
bool ReadFace(TFace& f) {
  FT_Face face = f.Face;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return false;
  const double upem = face->units_per_EM;
  f.IsBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  f.IsItalic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  TFaceMetrics& m = f.Metrics;
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    m.Ascent = os2->usWinAscent / upem;
    m.Descent = os2->usWinDescent / upem;
  } else {
    m.Ascent = face->ascender / upem;
    m.Descent = -face->descender / upem;
  }
  m.MaxWidth = face->max_advance_width / upem;
  m.FixedPitch = FT_IS_FIXED_WIDTH(face);
  m.AverageWidth =
      os2 != nullptr && os2->version != 0xFFFF && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth / upem : m.MaxWidth / 2;
  if (os2 != nullptr && os2->version != 0xFFFF) {
    f.IsBold = f.IsBold || os2->usWeightClass >= 600;
    if (os2->yStrikeoutSize > 0) {
      f.StrikeOutPosition = -os2->yStrikeoutPosition / upem;
      f.StrikeOutSize = os2->yStrikeoutSize / upem;
    }
  }
  if (face->underline_thickness > 0) {
    f.UnderlinePosition = -face->underline_position / upem;
    f.UnderlineThickness = face->underline_thickness / upem;
  }
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    f.SymbolMap = FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0;
    if (!f.SymbolMap && face->num_charmaps > 0) FT_Set_Charmap(face, face->charmaps[0]);
  }
  if (!f.SymbolMap) {
    const double weighted = WeightedAverageWidth(face);
    if (weighted > 0) m.AverageWidth = weighted;
  }
  return true;
}

struct TFileOrder {
  bool operator()(const TFontFile& a, const TFontFile& b) const {
    return std::tie(a.Path, a.Index) < std::tie(b.Path, b.Index);
  }
};

// The faces, one per file, opened on first use and kept.
class TFaces {
 public:
  TFace& Get(const TFontFile& file) {
    {
      std::shared_lock shared(FLock);
      if (auto it = FFaces.find(file); it != FFaces.end()) return *it->second;
    }
    std::unique_lock exclusive(FLock);
    if (auto it = FFaces.find(file); it != FFaces.end()) return *it->second;
    auto face = TranslateOutOfMemory([] { return std::make_unique<TFace>(); });
    if (!file.Path.empty()) {
      FT_Library library = Library().Get();
      FT_Face ft = nullptr;
      FT_Error error = 0;
      {
        std::lock_guard guard(Library().Lock);
        error = FT_New_Face(library, file.Path.c_str(), file.Index, &ft);
      }
      if (Ok(error)) {
        face->Face = ft;
        if (!ReadFace(*face)) {
          face.reset();
          face = TranslateOutOfMemory([] { return std::make_unique<TFace>(); });
        }
      }
    }
    TFace& result = *face;
    TranslateOutOfMemory([&] { FFaces.emplace(file, std::move(face)); });
    return result;
  }
  void Clear() {
    std::unique_lock exclusive(FLock);
    FFaces.clear();
  }

 private:
  std::shared_mutex FLock;
  std::map<TFontFile, std::unique_ptr<TFace>, TFileOrder> FFaces;
};

TFaces& Faces() {
  static TFaces* const faces = TranslateOutOfMemory([] { return new TFaces; });
  return *faces;
}

TFace& FaceFor(const TFontRequest& request) {
  const TFontFile file = detail::ResolveFont(request);
  return TranslateOutOfMemory([&]() -> TFace& { return Faces().Get(file); });
}

// The glyph of a character; symbolText: the text is in the Symbol face's
// encoding.
FT_UInt GlyphIndex(const TFace& f, char32_t cp, bool symbolText) {
  if (f.SymbolMap && cp < 0x100) cp += 0xF000;
  if (!f.SymbolMap && symbolText) cp = detail::SymbolToUnicode(cp);
  return FT_Get_Char_Index(f.Face, cp);
}

// The face's horizontal stretch for a run.
double Stretch(const TFace& f, const TTextRun& run) {
  if (!(run.AverageWidth > 0) || !(f.Metrics.AverageWidth > 0)) return 1;
  return run.AverageWidth / (f.Metrics.AverageWidth * run.EmHeight);
}

// Advances of the face's own, in text units at the run's em; the caller
// holds the face's lock.
constexpr double kBoxAdvance = 0.6;  // per em, of a box drawn for want of a face

std::vector<double> OwnAdvances(TFace& f, const TTextRun& run) {
  std::vector<double> out(run.Text.size());
  const double scale = f.Face == nullptr ? 0 : run.EmHeight * Stretch(f, run) / f.Face->units_per_EM;
  for (std::size_t i = 0; i < run.Text.size(); ++i) {
    if (f.Face == nullptr) {
      out[i] = kBoxAdvance * run.EmHeight;
      continue;
    }
    FT_Fixed advance = 0;
    if (Ok(FT_Get_Advance(f.Face, GlyphIndex(f, run.Text[i], detail::UsesSymbolEncoding(run.Font)), FT_LOAD_NO_SCALE,
                          &advance)))
      out[i] = static_cast<double>(advance) * scale;
  }
  return out;
}

// The pen positions along the baseline, one per code point and one after
// the last, in text units.
std::vector<double> PenPositions(TFace& f, const TTextRun& run) {
  std::vector<double> advances;
  if (run.Advances.size() >= run.Text.size()) {
    advances.assign(run.Advances.begin(), run.Advances.begin() + static_cast<std::ptrdiff_t>(run.Text.size()));
  } else {
    std::lock_guard guard(f.Lock);
    advances = OwnAdvances(f, run);
    std::copy(run.Advances.begin(), run.Advances.end(), advances.begin());
  }
  std::vector<double> pens(run.Text.size() + 1);
  for (std::size_t i = 0; i < advances.size(); ++i) {
    const double a = std::isfinite(advances[i]) ? advances[i] : 0;
    pens[i + 1] = pens[i] + a + (std::isfinite(run.CharacterExtra) ? run.CharacterExtra : 0);
  }
  return pens;
}

bool Finite(const TTextRun& run) {
  return std::isfinite(run.EmHeight) && run.EmHeight > 0 && std::isfinite(run.M11) && std::isfinite(run.M12) &&
         std::isfinite(run.M21) && std::isfinite(run.M22) && std::isfinite(run.Dx) && std::isfinite(run.Dy);
}

// ---------------------------------------------------------------------------
// Drawing.

// Blends colour into the context's bitmap over one row of coverage.
class TBlender {
 public:
  TBlender(const Painter& painter, COLORREF color, bool mono)
      : FPainter(painter),
        FPixel(detail::ColorToPixel(color)),
        FValue(painter.Encode(color)),
        FMono(mono),
        FPlain32(painter.dib->Plain32() && !painter.dib->stock) {}

  // coverage[0 .. count) lands on device pixels (x, y) .. (x + count - 1, y).
  void Row(std::int64_t y, std::int64_t x, const std::uint8_t* coverage, int count) const {
    FPainter.ForVisible(y, x, x + count, [&](std::int32_t row, std::int32_t a, std::int32_t b) {
      if (FPlain32) {
        auto* line = reinterpret_cast<std::uint32_t*>(FPainter.dib->RowFromTop(row));
        for (std::int32_t px = a; px < b; ++px) Blend32(line[px], coverage[px - x]);
        return;
      }
      for (std::int32_t px = a; px < b; ++px) Blend(row, px, coverage[px - x]);
    });
  }
  // One coverage value over [x, x + count).
  void Span(std::int64_t y, std::int64_t x, int count, std::uint8_t coverage) const {
    FPainter.ForVisible(y, x, x + count, [&](std::int32_t row, std::int32_t a, std::int32_t b) {
      if (FPlain32) {
        auto* line = reinterpret_cast<std::uint32_t*>(FPainter.dib->RowFromTop(row));
        for (std::int32_t px = a; px < b; ++px) Blend32(line[px], coverage);
        return;
      }
      for (std::int32_t px = a; px < b; ++px) Blend(row, px, coverage);
    });
  }
  const Painter& Target() const { return FPainter; }

 private:
  // The text colour over a 32-bit pixel at coverage a (0 .. 255), each
  // channel rounded to nearest; the fourth byte becomes 0, as with every
  // drawing call.
  std::uint32_t Mix(std::uint32_t under, unsigned a) const {
    std::uint32_t mixed = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const unsigned f = (FPixel >> shift) & 0xFF, b = (under >> shift) & 0xFF;
      mixed |= ((f * a + b * (255 - a) + 127) / 255) << shift;
    }
    return mixed;
  }
  unsigned Coverage(unsigned a) const { return FMono ? (a >= 128 ? 255 : 0) : a; }
  void Blend(std::int32_t y, std::int32_t x, unsigned coverage) const {
    const unsigned a = Coverage(coverage);
    if (a == 0) return;
    detail::Dib* dib = FPainter.dib;
    dib->Store(x, y, a == 255 ? FValue : dib->Pack(Mix(dib->Unpack(dib->Load(x, y)), a)));
  }
  // The same straight on the pixel of an uncompressed 32-bit bitmap.
  void Blend32(std::uint32_t& pixel, unsigned coverage) const {
    const unsigned a = Coverage(coverage);
    if (a != 0) pixel = a == 255 ? FValue : Mix(pixel, a);
  }
  const Painter& FPainter;
  std::uint32_t FPixel, FValue;
  bool FMono, FPlain32;
};

// An outline kept for the painting: points in 26.6, y up, relative to the
// device pixel (OriginX, OriginY).
struct TShape {
  std::vector<FT_Vector> Points;
  std::vector<char> Tags;
  std::vector<short> Contours;
  int Flags = FT_OUTLINE_NONE;
  std::int64_t OriginX = 0, OriginY = 0;
};

struct TSpanTarget {
  const TBlender* Blender;
  std::int64_t OriginX, OriginY;
};

void RenderSpans(int y, int count, const FT_Span* spans, void* user) {
  const auto* t = static_cast<const TSpanTarget*>(user);
  const std::int64_t row = t->OriginY - y - 1;
  for (int i = 0; i < count; ++i) t->Blender->Span(row, t->OriginX + spans[i].x, spans[i].len, spans[i].coverage);
}

// Renders a shape straight onto the target, limited to what the target can
// show (the rasteriser needs no memory of its own).
void Paint(const TShape& shape, const TBlender& blender, FT_Library library) {
  const TRect& b = blender.Target().bounds;
  if (b.Left >= b.Right || b.Top >= b.Bottom || shape.Contours.empty()) return;
  FT_Outline outline{};
  outline.n_points = static_cast<short>(shape.Points.size());
  outline.n_contours = static_cast<short>(shape.Contours.size());
  outline.points = const_cast<FT_Vector*>(shape.Points.data());
  outline.tags = const_cast<char*>(shape.Tags.data());
  outline.contours = const_cast<short*>(shape.Contours.data());
  outline.flags = shape.Flags;
  TSpanTarget target{&blender, shape.OriginX, shape.OriginY};
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = RenderSpans;
  params.user = &target;
  params.clip_box.xMin = static_cast<FT_Pos>(b.Left - shape.OriginX);
  params.clip_box.xMax = static_cast<FT_Pos>(b.Right - shape.OriginX);
  params.clip_box.yMin = static_cast<FT_Pos>(shape.OriginY - b.Bottom);
  params.clip_box.yMax = static_cast<FT_Pos>(shape.OriginY - b.Top);
  Ok(FT_Outline_Render(library, &outline, &params));
}

// A quadrilateral in text space.
struct TQuad {
  double X[4], Y[4];
};
TQuad Rect(double x0, double y0, double x1, double y1) { return {{x0, x1, x1, x0}, {y0, y0, y1, y1}}; }

// The quadrilaterals mapped through the run's matrix from the reference
// point (deviceX, deviceY), filled even-odd (so a quad inside another cuts
// a hole).
TShape Quads(const TTextRun& run, const std::vector<TQuad>& quads, double deviceX, double deviceY) {
  TShape shape;
  shape.OriginX = static_cast<std::int64_t>(std::floor(deviceX));
  shape.OriginY = static_cast<std::int64_t>(std::floor(deviceY));
  shape.Flags = FT_OUTLINE_EVEN_ODD_FILL;
  shape.Points.resize(quads.size() * 4);
  shape.Tags.assign(shape.Points.size(), FT_CURVE_TAG_ON);
  shape.Contours.resize(quads.size());
  for (std::size_t q = 0; q < quads.size(); ++q) {
    for (std::size_t k = 0; k < 4; ++k) {
      const double x = quads[q].X[k], y = quads[q].Y[k];
      const double dx = x * run.M11 + y * run.M21 + deviceX - static_cast<double>(shape.OriginX);
      const double dy = x * run.M12 + y * run.M22 + deviceY - static_cast<double>(shape.OriginY);
      shape.Points[q * 4 + k] = {static_cast<FT_Pos>(std::lround(dx * 64)), static_cast<FT_Pos>(std::lround(-dy * 64))};
    }
    shape.Contours[q] = static_cast<short>(q * 4 + 3);
  }
  return shape;
}

// The part [from, to] of the baseline whose points can land within the
// target (with a margin), so that a long line or box is never handed to
// the rasteriser far beyond the surface.
void VisibleSpan(const TTextRun& run, double deviceX, double deviceY, const TRect& b, double margin, double& from,
                 double& to) {
  const double det = run.M11 * run.M22 - run.M12 * run.M21;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& [px, py] : {std::pair{b.Left, b.Top}, {b.Right, b.Top}, {b.Left, b.Bottom}, {b.Right, b.Bottom}}) {
    const double ex = px - deviceX, ey = py - deviceY;
    const double x = (ex * run.M22 - ey * run.M21) / det;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  from = std::max(from, lo - margin);
  to = std::min(to, hi + margin);
}

// How one glyph is rendered: its index, the size and the transform in
// FreeType's terms, the pen's fraction of a pixel.
struct TGlyphJob {
  FT_UInt Index;
  FT_F26Dot6 Size;
  FT_Matrix Matrix;
  FT_Vector Delta;
  FT_Int32 Flags;
  bool Bold, Mono, Cached;
};

// What one run puts on the surface, made before any pixel changes so that
// running out of memory leaves the surface as it was.
struct TDrawList {
  struct TPlaced {
    std::shared_ptr<const TCoverage> Glyph;
    std::int64_t X, Y;  // the pen's pixel
  };
  std::vector<TShape> Background;  // filled with the background colour
  std::vector<TPlaced> Glyphs;
  std::vector<TShape> Ink;  // outlines of large glyphs, boxes, lines
};

// Loads the glyph into the face's slot, transformed and emboldened; the
// caller holds the face's lock. False when the face has no outline for it.
bool LoadOutline(TFace& f, const TGlyphJob& job) {
  FT_Face face = f.Face;
  if (!Ok(FT_Set_Char_Size(face, job.Size, job.Size, 72, 72))) return false;
  FT_Matrix matrix = job.Matrix;
  FT_Vector delta = job.Delta;
  FT_Set_Transform(face, &matrix, &delta);
  const FT_Error error = FT_Load_Glyph(face, job.Index, job.Flags | FT_LOAD_NO_BITMAP);
  FT_Set_Transform(face, nullptr, nullptr);
  if (!Ok(error) || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  if (job.Bold) {
    const FT_Pos strength = std::max<FT_Pos>(job.Size / 24, 16);
    Ok(FT_Outline_EmboldenXY(&face->glyph->outline, strength, strength / 2));
  }
  return true;
}

// Adds the glyph to the list: its coverage from the cache or rendered now,
// or, too large to cache, its outline.
void AddGlyph(TFace& f, const TGlyphJob& job, std::int64_t penX, std::int64_t penY, TDrawList& list) {
  std::lock_guard guard(f.Lock);
  const TGlyphKey key{job.Index,     job.Size,    job.Matrix.xx, job.Matrix.xy, job.Matrix.yx,
                      job.Matrix.yy, job.Delta.x, job.Delta.y,   job.Flags,     job.Bold};
  if (job.Cached) {
    if (auto it = f.Glyphs.find(key); it != f.Glyphs.end()) {
      list.Glyphs.push_back({it->second, penX, penY});
      return;
    }
  }
  if (!LoadOutline(f, job)) return;
  FT_GlyphSlot slot = f.Face->glyph;
  if (!job.Cached) {
    const FT_Outline& o = slot->outline;
    TShape shape;
    shape.Points.assign(o.points, o.points + o.n_points);
    shape.Tags.assign(o.tags, o.tags + o.n_points);
    shape.Contours.assign(o.contours, o.contours + o.n_contours);
    shape.Flags = o.flags;
    shape.OriginX = penX;
    shape.OriginY = penY;
    list.Ink.push_back(std::move(shape));
    return;
  }
  if (!Ok(FT_Render_Glyph(slot, job.Mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL))) return;
  const FT_Bitmap& bm = slot->bitmap;
  auto c = std::make_shared<TCoverage>();
  c->Left = slot->bitmap_left;
  c->Top = slot->bitmap_top;
  c->Width = static_cast<int>(bm.width);
  c->Rows = static_cast<int>(bm.rows);
  c->Data.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  for (unsigned r = 0; r < bm.rows; ++r) {
    const unsigned char* line = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
    std::uint8_t* out = c->Data.data() + static_cast<std::size_t>(r) * bm.width;
    for (unsigned x = 0; x < bm.width; ++x)
      out[x] = bm.pixel_mode == FT_PIXEL_MODE_MONO
                   ? static_cast<std::uint8_t>(((line[x >> 3] >> (7 - (x & 7))) & 1) * 255)
                   : line[x];
  }
  list.Glyphs.push_back({c, penX, penY});
  if (f.GlyphBytes + c->Bytes() > kGlyphCacheBytes) {
    f.Glyphs.clear();
    f.GlyphBytes = 0;
  }
  f.Glyphs.emplace(key, c);
  f.GlyphBytes += c->Bytes();
}

FT_Fixed Fixed(double v) { return static_cast<FT_Fixed>(std::lround(std::clamp(v, -32767.0, 32767.0) * 65536)); }

// Everything a run draws on a target of these bounds.
void Build(TFace& f, const TTextRun& run, const std::vector<double>& pens, const TRect& b, double originX,
           double originY, TDrawList& list) {
  const double det = run.M11 * run.M22 - run.M12 * run.M21;
  const double scale = std::sqrt(std::fabs(det));
  const double deviceEm = run.EmHeight * scale;
  const double em = run.EmHeight;
  const double stretch = f.Face == nullptr ? 1 : Stretch(f, run);
  // How far from its pen a glyph's ink can reach, in device pixels.
  const double reach = deviceEm * (2 + std::fabs(stretch)) + 2;
  const double total = pens.back();
  // The text-space stretch of the baseline that can reach the target.
  double from = std::min(0.0, total), to = std::max(0.0, total);
  VisibleSpan(run, originX, originY, b, 2 * em * (1 + std::fabs(stretch)), from, to);

  if (run.Opaque && from < to) {
    // The cell in whole text units, as the rounded metrics give it.
    const double ascent = std::ceil(f.Metrics.Ascent * em - 1e-6), descent = std::ceil(f.Metrics.Descent * em - 1e-6);
    list.Background.push_back(Quads(run, {Rect(from, -ascent, to, descent)}, originX, originY));
  }

  if (f.Face == nullptr) {
    // No face: each character is the outline of its cell, so that text is
    // never silently absent.
    const double line = std::max(em / 16, 1 / scale);
    std::vector<TQuad> quads;
    for (std::size_t i = 0; i < run.Text.size(); ++i) {
      if (pens[i] + kBoxAdvance * em < from || pens[i] > to) continue;
      const double x0 = pens[i] + em * 0.05, x1 = pens[i] + std::max(kBoxAdvance * em - em * 0.05, 2 * line);
      const double y0 = -f.Metrics.Ascent * em * 0.9, y1 = 0;
      quads.push_back(Rect(x0, y0, x1, y1));
      quads.push_back(Rect(x0 + line, y0 + line, x1 - line, y1 - line));
    }
    if (!quads.empty()) list.Ink.push_back(Quads(run, quads, originX, originY));
  } else {
    // The glyph transform: the run's matrix with the device scale taken out
    // (it becomes the size), the stretch and a synthetic slant, in
    // FreeType's y-up space.
    const double size = std::clamp(deviceEm, 1.0, kMaxEm);
    const double k = deviceEm / size / scale;
    const double slant = run.Font.Italic && !f.IsItalic ? 0.2 : 0;
    const double a = run.M11 * stretch * k, bb = -run.M21 * k, c = -run.M12 * stretch * k, d = run.M22 * k;
    const bool mono = run.Font.Quality == 3;
    const bool symbolText = detail::UsesSymbolEncoding(run.Font);
    TGlyphJob job{};
    job.Matrix = {Fixed(a), Fixed(a * slant + bb), Fixed(c), Fixed(c * slant + d)};
    job.Size = static_cast<FT_F26Dot6>(std::lround(size * 64));
    job.Bold = run.Font.Weight >= 600 && !f.IsBold;
    job.Mono = mono;
    job.Cached = deviceEm <= kCachedEm;
    const bool upright = job.Matrix.xy == 0 && job.Matrix.yx == 0 && job.Matrix.xx > 0 && job.Matrix.yy > 0;
    job.Flags = mono ? FT_LOAD_TARGET_MONO : upright ? FT_LOAD_TARGET_LIGHT : FT_LOAD_NO_HINTING;
    for (std::size_t i = 0; i < run.Text.size(); ++i) {
      const double px = pens[i] * run.M11 + originX, py = pens[i] * run.M12 + originY;
      if (px < b.Left - reach || px > b.Right + reach || py < b.Top - reach || py > b.Bottom + reach) continue;
      const auto ix = static_cast<std::int64_t>(std::floor(px));
      const auto iy = static_cast<std::int64_t>(std::floor(py));
      // The pen's fraction of a pixel, in quarters.
      job.Delta = {static_cast<FT_Pos>(std::lround((px - static_cast<double>(ix)) * 4)) * 16,
                   -static_cast<FT_Pos>(std::lround((py - static_cast<double>(iy)) * 4)) * 16};
      {
        std::lock_guard guard(f.Lock);
        job.Index = GlyphIndex(f, run.Text[i], symbolText);
      }
      AddGlyph(f, job, ix, iy, list);
    }
  }

  // Underline and strike-out run along the whole advance.
  if ((run.Font.Underline || run.Font.StrikeOut) && from < to) {
    const double least = 1 / scale;
    // On upright text a line covers whole rows of pixels (as thick as the
    // face says, rounded, at least one), so that it is crisp.
    const bool upright = run.M12 == 0 && run.M21 == 0;
    const auto line = [&](double top, double thickness) {
      if (upright) {
        const double rows = std::max(1.0, std::round(thickness * std::fabs(run.M22)));
        const double deviceTop = std::round(originY + top * run.M22 - (run.M22 < 0 ? rows : 0));
        const double y0 = (deviceTop - originY) / run.M22, y1 = (deviceTop + rows - originY) / run.M22;
        return Rect(from, std::min(y0, y1), to, std::max(y0, y1));
      }
      return Rect(from, top, to, top + std::max(thickness, least));
    };
    std::vector<TQuad> quads;
    if (run.Font.Underline)
      quads.push_back(line(f.UnderlinePosition * em - f.UnderlineThickness * em / 2, f.UnderlineThickness * em));
    if (run.Font.StrikeOut) quads.push_back(line(f.StrikeOutPosition * em, f.StrikeOutSize * em));
    // Each line its own shape: the two never cut each other.
    for (const TQuad& q : quads) list.Ink.push_back(Quads(run, {q}, originX, originY));
  }
}

void Draw(const DeviceContext& dc, const TTextRun& run) {
  const Painter painter(dc);
  const TRect& b = painter.bounds;
  if (b.Left >= b.Right || b.Top >= b.Bottom) return;
  const double scale = std::sqrt(std::fabs(run.M11 * run.M22 - run.M12 * run.M21));
  const bool text = Finite(run) && !run.Text.empty() && scale > 1e-9 && run.EmHeight * scale <= kMaxEm;
  if (!text && !run.OpaqueRect) return;
  TFace& f = FaceFor(run.Font);
  FT_Library library = Library().Get();
  const double originX = run.Dx + static_cast<double>(dc.state.OffsetX());
  const double originY = run.Dy + static_cast<double>(dc.state.OffsetY());
  TDrawList list;
  if (text) TranslateOutOfMemory([&] { Build(f, run, PenPositions(f, run), b, originX, originY, list); });

  // Nothing below allocates: the surface changes only now.
  const bool mono = run.Font.Quality == 3;
  if (run.OpaqueRect) {
    const TRect r = detail::ToDeviceRect(dc.state, *run.OpaqueRect);
    const std::uint32_t value = painter.Encode(run.Background);
    for (std::int64_t row = r.Top; row < r.Bottom; ++row) painter.Fill(row, r.Left, r.Right, value);
  }
  if (!list.Background.empty()) {
    const TBlender background(painter, run.Background, true);
    for (const TShape& shape : list.Background) Paint(shape, background, library);
  }
  const TBlender ink(painter, run.Color, mono);
  for (const TDrawList::TPlaced& p : list.Glyphs) {
    const TCoverage& g = *p.Glyph;
    for (int r = 0; r < g.Rows; ++r)
      ink.Row(p.Y - g.Top + r, p.X + g.Left,
              g.Data.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(g.Width), g.Width);
  }
  for (const TShape& shape : list.Ink) Paint(shape, ink, library);
}

}  // namespace

TTextExtent MeasureTextRun(const TTextRun& run) {
  TTextExtent e;
  if (!(std::isfinite(run.EmHeight) && run.EmHeight > 0)) return e;
  TFace& f = FaceFor(run.Font);
  const std::vector<double> pens = TranslateOutOfMemory([&] { return PenPositions(f, run); });
  e.Width = pens.back();
  e.Ascent = f.Metrics.Ascent * run.EmHeight;
  e.Descent = f.Metrics.Descent * run.EmHeight;
  e.InternalLeading = e.Ascent + e.Descent - run.EmHeight;
  return e;
}

void DrawTextRun(HDC dc, const TTextRun& run) {
  const DeviceContext* c = detail::LookupDC(dc);
  if (c == nullptr) return;
  Draw(*c, run);
}

std::string ResolveFontFile(const TFontRequest& request) { return detail::ResolveFont(request).Path; }

TFaceMetrics FaceMetrics(const TFontRequest& request) { return FaceFor(request).Metrics; }

namespace detail {
void SetFontConfigForTesting(const std::string& configFile, const std::vector<std::string>& fallbackFiles) {
  Faces().Clear();
  ResetFontLookup(configFile, fallbackFiles);
}
}  // namespace detail

}  // namespace gdi

}  // namespace swivlet
