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
  ~TLibrary() {
    if (FLibrary != nullptr) FT_Done_Library(FLibrary);
  }
  // Raises EOutOfMemory when FreeType cannot start for lack of memory (a
  // later call tries again).
  FT_Library Get() {
    std::lock_guard guard(Lock);
    if (FLibrary == nullptr) {
      FT_Library library = nullptr;
      if (!Ok(FT_New_Library(&gFtMemory, &library))) OutOfMemory();
      FT_Add_Default_Modules(library);
      FT_Set_Default_Properties(library);
      FLibrary = library;
    }
    return FLibrary;
  }
  std::mutex Lock;

 private:
  FT_Library FLibrary = nullptr;
};

TLibrary& Library() {
  static TLibrary library;
  return library;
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
    for (long v : {long(k.Size), long(k.Xx), long(k.Xy), long(k.Yx), long(k.Yy), long(k.DeltaX), long(k.DeltaY),
                   long(k.Flags), long(k.Bold)})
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
  static TFaces faces;
  return faces;
}

TFace& FaceFor(const TFontRequest& request) { return Faces().Get(detail::ResolveFont(request)); }

FT_UInt GlyphIndex(const TFace& f, char32_t cp) {
  if (f.SymbolMap && cp < 0x100) cp += 0xF000;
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
    if (Ok(FT_Get_Advance(f.Face, GlyphIndex(f, run.Text[i]), FT_LOAD_NO_SCALE, &advance)))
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
      : FPainter(painter), FPixel(detail::ColorToPixel(color)), FValue(painter.Encode(color)), FMono(mono) {}

  // coverage[0 .. count) lands on device pixels (x, y) .. (x + count - 1, y).
  void Row(std::int64_t y, std::int64_t x, const std::uint8_t* coverage, int count) const {
    FPainter.ForVisible(y, x, x + count, [&](std::int32_t row, std::int32_t a, std::int32_t b) {
      for (std::int32_t px = a; px < b; ++px) Blend(row, px, coverage[px - x]);
    });
  }
  // One coverage value over [x, x + count).
  void Span(std::int64_t y, std::int64_t x, int count, std::uint8_t coverage) const {
    FPainter.ForVisible(y, x, x + count, [&](std::int32_t row, std::int32_t a, std::int32_t b) {
      for (std::int32_t px = a; px < b; ++px) Blend(row, px, coverage);
    });
  }
  const Painter& Target() const { return FPainter; }

 private:
  void Blend(std::int32_t y, std::int32_t x, unsigned a) const {
    if (FMono) a = a >= 128 ? 255 : 0;
    if (a == 0) return;
    detail::Dib* dib = FPainter.dib;
    if (a == 255) {
      dib->Store(x, y, FValue);
      return;
    }
    const std::uint32_t under = dib->Unpack(dib->Load(x, y));
    std::uint32_t mixed = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const unsigned f = (FPixel >> shift) & 0xFF, b = (under >> shift) & 0xFF;
      mixed |= ((f * a + b * (255 - a) + 127) / 255) << shift;
    }
    dib->Store(x, y, dib->Pack(mixed | (under & 0xFF000000u)));
  }
  const Painter& FPainter;
  std::uint32_t FPixel, FValue;
  bool FMono;
};

// Renders an outline (26.6, y up, relative to the pixel (originX,
// originY) of the device) straight onto the target, limited to what the
// target can show.
struct TSpanTarget {
  const TBlender* Blender;
  std::int64_t OriginX, OriginY;
};

void RenderSpans(int y, int count, const FT_Span* spans, void* user) {
  const auto* t = static_cast<const TSpanTarget*>(user);
  const std::int64_t row = t->OriginY - y - 1;
  for (int i = 0; i < count; ++i) t->Blender->Span(row, t->OriginX + spans[i].x, spans[i].len, spans[i].coverage);
}

void RenderOutline(FT_Outline& outline, const TBlender& blender, std::int64_t originX, std::int64_t originY) {
  const TRect& b = blender.Target().bounds;
  if (b.Left >= b.Right || b.Top >= b.Bottom) return;
  TSpanTarget target{&blender, originX, originY};
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = RenderSpans;
  params.user = &target;
  params.clip_box.xMin = static_cast<FT_Pos>(b.Left - originX);
  params.clip_box.xMax = static_cast<FT_Pos>(b.Right - originX);
  params.clip_box.yMin = static_cast<FT_Pos>(originY - b.Bottom);
  params.clip_box.yMax = static_cast<FT_Pos>(originY - b.Top);
  Ok(FT_Outline_Render(Library().Get(), &outline, &params));
}

// Fills the quadrilaterals (four text-space points each, mapped through the
// run's matrix) on the target; with hole, each second one is cut out of the
// one before it (even-odd).
struct TQuad {
  double X[4], Y[4];
};

void FillQuads(const TTextRun& run, const std::vector<TQuad>& quads, const TBlender& blender, double deviceX,
               double deviceY) {
  if (quads.empty()) return;
  const std::int64_t originX = static_cast<std::int64_t>(std::floor(deviceX));
  const std::int64_t originY = static_cast<std::int64_t>(std::floor(deviceY));
  std::vector<FT_Vector> points(quads.size() * 4);
  std::vector<char> tags(points.size(), FT_CURVE_TAG_ON);
  std::vector<short> contours(quads.size());
  for (std::size_t q = 0; q < quads.size(); ++q) {
    for (int k = 0; k < 4; ++k) {
      const double x = quads[q].X[k], y = quads[q].Y[k];
      const double dx = x * run.M11 + y * run.M21 + deviceX - static_cast<double>(originX);
      const double dy = x * run.M12 + y * run.M22 + deviceY - static_cast<double>(originY);
      points[q * 4 + static_cast<std::size_t>(k)] = {static_cast<FT_Pos>(std::lround(dx * 64)),
                                                     static_cast<FT_Pos>(std::lround(-dy * 64))};
    }
    contours[q] = static_cast<short>(q * 4 + 3);
  }
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(contours.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = contours.data();
  outline.flags = FT_OUTLINE_EVEN_ODD_FILL;
  RenderOutline(outline, blender, originX, originY);
}

TQuad Rect(double x0, double y0, double x1, double y1) { return {{x0, x1, x1, x0}, {y0, y0, y1, y1}}; }

// The part [from, to] of the baseline whose points can land within the
// target (with a margin), so that a long line is never handed to the
// rasteriser far beyond the surface.
void VisibleSpan(const TTextRun& run, double deviceX, double deviceY, const TRect& b, double margin, double& from,
                 double& to) {
  const double det = run.M11 * run.M22 - run.M12 * run.M21;
  if (std::fabs(det) < 1e-12) return;
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& [px, py] : {std::pair{b.Left, b.Top}, {b.Right, b.Top}, {b.Left, b.Bottom}, {b.Right, b.Bottom}}) {
    const double ex = px - deviceX, ey = py - deviceY;
    const double x = (ex * run.M22 - ey * run.M21) / det;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  from = std::max(from, lo - margin);
  to = std::min(to, hi + margin);
}

// The glyph's coverage, from the cache or rendered now; null when the face
// has no such outline or the glyph is drawn straight from its outline
// (drawn then, under the face's lock).
struct TGlyphJob {
  FT_UInt Index;
  FT_F26Dot6 Size;
  FT_Matrix Matrix;
  FT_Vector Delta;
  FT_Int32 Flags;
  bool Bold, Mono, Cached;
};

std::shared_ptr<const TCoverage> Glyph(TFace& f, const TGlyphJob& job, const TBlender& blender, std::int64_t penX,
                                       std::int64_t penY) {
  std::lock_guard guard(f.Lock);
  const TGlyphKey key{job.Index,     job.Size,    job.Matrix.xx, job.Matrix.xy, job.Matrix.yx,
                      job.Matrix.yy, job.Delta.x, job.Delta.y,   job.Flags,     job.Bold};
  if (job.Cached) {
    if (auto it = f.Glyphs.find(key); it != f.Glyphs.end()) return it->second;
  }
  FT_Face face = f.Face;
  if (!Ok(FT_Set_Char_Size(face, job.Size, job.Size, 72, 72))) return nullptr;
  FT_Matrix matrix = job.Matrix;
  FT_Vector delta = job.Delta;
  FT_Set_Transform(face, &matrix, &delta);
  const bool loaded = Ok(FT_Load_Glyph(face, job.Index, job.Flags | FT_LOAD_NO_BITMAP));
  FT_Set_Transform(face, nullptr, nullptr);
  if (!loaded || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
  FT_Outline& outline = face->glyph->outline;
  if (job.Bold) {
    const FT_Pos strength = std::max<FT_Pos>(job.Size / 24, 16);
    Ok(FT_Outline_EmboldenXY(&outline, strength, strength / 2));
  }
  if (!job.Cached) {
    RenderOutline(outline, blender, penX, penY);
    return nullptr;
  }
  if (!Ok(FT_Render_Glyph(face->glyph, job.Mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL))) return nullptr;
  const FT_Bitmap& bm = face->glyph->bitmap;
  auto coverage = TranslateOutOfMemory([&] {
    auto c = std::make_shared<TCoverage>();
    c->Left = face->glyph->bitmap_left;
    c->Top = face->glyph->bitmap_top;
    c->Width = static_cast<int>(bm.width);
    c->Rows = static_cast<int>(bm.rows);
    c->Data.resize(static_cast<std::size_t>(bm.width) * bm.rows);
    for (unsigned r = 0; r < bm.rows; ++r) {
      const unsigned char* line = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      std::uint8_t* out = c->Data.data() + static_cast<std::size_t>(r) * bm.width;
      for (unsigned x = 0; x < bm.width; ++x)
        out[x] = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[x >> 3] >> (7 - (x & 7))) & 1) * 255 : line[x];
    }
    if (f.GlyphBytes + c->Bytes() > kGlyphCacheBytes) {
      f.Glyphs.clear();
      f.GlyphBytes = 0;
    }
    f.Glyphs.emplace(key, c);
    f.GlyphBytes += c->Bytes();
    return std::shared_ptr<const TCoverage>(std::move(c));
  });
  return coverage;
}

FT_Fixed Fixed(double v) { return static_cast<FT_Fixed>(std::lround(std::clamp(v, -32767.0, 32767.0) * 65536)); }

void Draw(const DeviceContext& dc, const TTextRun& run) {
  if (!Finite(run) || run.Text.empty()) return;
  const Painter painter(dc);
  if (painter.bounds.Left >= painter.bounds.Right || painter.bounds.Top >= painter.bounds.Bottom) return;
  TFace& f = FaceFor(run.Font);
  const double det = run.M11 * run.M22 - run.M12 * run.M21;
  const double scale = std::sqrt(std::fabs(det));
  const double deviceEm = run.EmHeight * scale;
  if (!(scale > 1e-9) || deviceEm > kMaxEm) return;
  const bool mono = run.Font.Quality == 3;
  const TBlender blender(painter, run.Color, mono);
  const std::vector<double> pens = TranslateOutOfMemory([&] { return PenPositions(f, run); });
  const double originX = run.Dx + static_cast<double>(dc.state.OffsetX());
  const double originY = run.Dy + static_cast<double>(dc.state.OffsetY());
  const double stretch = f.Face == nullptr ? 1 : Stretch(f, run);
  const TRect& b = painter.bounds;
  // How far from its pen a glyph's ink can reach, in device pixels.
  const double reach = deviceEm * (2 + std::fabs(stretch)) + 2;

  if (f.Face == nullptr) {
    // No face: each character is the outline of its cell, so that text is
    // never silently absent.
    const double em = run.EmHeight, line = std::max(em / 16, 1 / scale);
    std::vector<TQuad> quads;
    TranslateOutOfMemory([&] {
      for (std::size_t i = 0; i < run.Text.size(); ++i) {
        const double x0 = pens[i] + em * 0.05, x1 = pens[i] + std::max(kBoxAdvance * em - em * 0.05, 2 * line);
        const double y0 = -f.Metrics.Ascent * em * 0.9, y1 = 0;
        quads.push_back(Rect(x0, y0, x1, y1));
        quads.push_back(Rect(x0 + line, y0 + line, x1 - line, y1 - line));
      }
      FillQuads(run, quads, blender, originX, originY);
    });
  } else {
    // The glyph transform: the run's matrix with the device scale taken out
    // (it becomes the size), the stretch and a synthetic slant, in
    // FreeType's y-up space.
    const double size = std::clamp(deviceEm, 1.0, kMaxEm);
    const double k = deviceEm / size / scale;
    const double slant = run.Font.Italic && !f.IsItalic ? 0.2 : 0;
    const double a = run.M11 * stretch * k, bb = -run.M21 * k, c = -run.M12 * stretch * k, d = run.M22 * k;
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
      const std::int64_t ix = static_cast<std::int64_t>(std::floor(px));
      const std::int64_t iy = static_cast<std::int64_t>(std::floor(py));
      // The pen's fraction of a pixel, in quarters.
      job.Delta = {static_cast<FT_Pos>(std::lround((px - static_cast<double>(ix)) * 4)) * 16,
                   -static_cast<FT_Pos>(std::lround((py - static_cast<double>(iy)) * 4)) * 16};
      {
        std::lock_guard guard(f.Lock);
        job.Index = GlyphIndex(f, run.Text[i]);
      }
      const std::shared_ptr<const TCoverage> g = Glyph(f, job, blender, ix, iy);
      if (g == nullptr) continue;
      for (int r = 0; r < g->Rows; ++r)
        blender.Row(iy - g->Top + r, ix + g->Left,
                    g->Data.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(g->Width), g->Width);
    }
  }

  // Underline and strike-out run along the whole advance.
  if (run.Font.Underline || run.Font.StrikeOut) {
    double from = std::min(0.0, pens.back()), to = std::max(0.0, pens.back());
    VisibleSpan(run, originX, originY, b, run.EmHeight, from, to);
    if (from < to) {
      const double em = run.EmHeight, least = 1 / scale;
      std::vector<TQuad> quads;
      TranslateOutOfMemory([&] {
        if (run.Font.Underline) {
          const double t = std::max(f.UnderlineThickness * em, least), y = f.UnderlinePosition * em;
          quads.push_back(Rect(from, y - t / 2, to, y + t / 2));
          FillQuads(run, quads, blender, originX, originY);
          quads.clear();
        }
        if (run.Font.StrikeOut) {
          const double t = std::max(f.StrikeOutSize * em, least), y = f.StrikeOutPosition * em;
          quads.push_back(Rect(from, y, to, y + t));
          FillQuads(run, quads, blender, originX, originY);
        }
      });
    }
  }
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
