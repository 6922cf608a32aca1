#include <ft2build.h>

#include <swivlet/platform/controls/TextOut.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace controls {
namespace {

// The library and the face, loaded on first use; a failure is remembered
// so that a missing file is looked for once per font file. A FreeType face
// serves one caller at a time (sizing and loading a glyph change it), so
// every use holds Lock for as long as it reads the face.
class TFace {
 public:
  ~TFace() { Release(); }
  FT_Face Get() {
    if (!FTried) {
      FTried = true;
      if (FT_Init_FreeType(&FLibrary) != 0) {
        FLibrary = nullptr;
      } else if (FT_New_Face(FLibrary, FFile.c_str(), 0, &FFace) != 0) {
        FFace = nullptr;
      }
    }
    return FFace;
  }
  void SetFile(const std::string& file) {
    Release();
    FFile = file;
    FTried = false;
  }
  std::mutex Lock;

 private:
  void Release() {
    if (FFace != nullptr) FT_Done_Face(FFace);
    if (FLibrary != nullptr) FT_Done_FreeType(FLibrary);
    FFace = nullptr;
    FLibrary = nullptr;
  }
  std::string FFile = DefaultFontFile;
  bool FTried = false;
  FT_Library FLibrary = nullptr;
  FT_Face FFace = nullptr;
};

TFace& Face() {
  static TFace face;
  return face;
}

// Code points of UTF-8 text; a malformed sequence is skipped byte by byte.
std::vector<char32_t> Decode(const std::string& text) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07u;
    } else {
      ++i;
      continue;
    }
    if (i + static_cast<std::size_t>(extra) >= n) break;  // cut short at the end
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = p[i + static_cast<std::size_t>(k)];
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if (!ok) {
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// The face at that size; the caller holds the face's lock.
FT_Face Sized(int pixelHeight) {
  FT_Face face = Face().Get();
  if (face == nullptr || pixelHeight <= 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::min(pixelHeight, 1000))) != 0) return nullptr;
  return face;
}

int Ceil26(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

// Loads a glyph into the face's slot; false for a character the face cannot
// show, which is left out. Running out of memory raises instead, so that
// text is never drawn with characters silently missing.
bool LoadGlyph(FT_Face face, char32_t cp, FT_Int32 flags) {
  const FT_Error error = FT_Load_Char(face, cp, flags);
  if (error == FT_Err_Out_Of_Memory) Raise<EOutOfMemory>(SOutOfMemory);
  return error == 0;
}

}  // namespace

bool TextAvailable() {
  std::lock_guard guard(Face().Lock);
  return Face().Get() != nullptr;
}

void SetFontFile(const std::string& fileName) {
  std::lock_guard guard(Face().Lock);
  Face().SetFile(fileName);
}

TTextMetrics MeasureText(const std::string& text, int pixelHeight) {
  TTextMetrics m;
  const std::vector<char32_t> codes = TranslateOutOfMemory([&] { return Decode(text); });
  std::lock_guard guard(Face().Lock);
  FT_Face face = Sized(pixelHeight);
  if (face == nullptr) return m;
  m.Ascent = Ceil26(face->size->metrics.ascender);
  m.Descent = Ceil26(-face->size->metrics.descender);
  FT_Pos advance = 0;
  for (char32_t cp : codes)
    if (LoadGlyph(face, cp, FT_LOAD_DEFAULT)) advance += face->glyph->advance.x;
  m.Width = Ceil26(advance);
  return m;
}

void DrawText(HDC dc, int x, int y, const std::string& text, int pixelHeight, TColor color) {
  const std::vector<char32_t> codes = TranslateOutOfMemory([&] { return Decode(text); });
  std::lock_guard guard(Face().Lock);
  FT_Face face = Sized(pixelHeight);
  if (face == nullptr) return;
  const auto rgb = static_cast<COLORREF>(ColorToRGB(color));
  const int baseline = y + Ceil26(face->size->metrics.ascender);
  FT_Pos penX = static_cast<FT_Pos>(x) * 64;
  for (char32_t cp : codes) {
    if (!LoadGlyph(face, cp, FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const int left = static_cast<int>(penX >> 6) + g->bitmap_left;
    const int top = baseline - g->bitmap_top;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < bm.rows; ++row) {
        const unsigned char* line = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
          const unsigned a = line[col];
          if (a == 0) continue;
          const int px = left + static_cast<int>(col);
          const int py = top + static_cast<int>(row);
          if (a == 255) {
            SetPixel(dc, px, py, rgb);
            continue;
          }
          const COLORREF under = GetPixel(dc, px, py);
          if (under == CLR_INVALID) continue;
          auto mix = [a](COLORREF fg, COLORREF bg, int shift) {
            const unsigned f = (fg >> shift) & 0xFF;
            const unsigned b = (bg >> shift) & 0xFF;
            return ((f * a + b * (255 - a) + 127) / 255) << shift;
          };
          SetPixel(dc, px, py, mix(rgb, under, 0) | mix(rgb, under, 8) | mix(rgb, under, 16));
        }
      }
    }
    penX += g->advance.x;
  }
}

}  // namespace controls

}  // namespace swivlet
