#include <cmath>
#include <cstdlib>

#include <swivlet/platform/controls/TextOut.h>
#include <swivlet/platform/gdi/TextRender.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace controls {
namespace {

// Code points of UTF-8 text; a malformed sequence is skipped byte by byte.
std::u32string Decode(const std::string& text) {
  std::u32string out;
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

// The run a font and a text make, at the font's size.
gdi::TTextRun Run(const TFont& font, const std::string& text) {
  gdi::TTextRun run;
  run.Font.Family = font.Name();
  run.Font.Weight = font.Style().Contains(fsBold) ? 700 : 400;
  run.Font.Italic = font.Style().Contains(fsItalic);
  run.Font.Underline = font.Style().Contains(fsUnderline);
  run.Font.StrikeOut = font.Style().Contains(fsStrikeOut);
  run.Font.CharSet = font.Charset();
  run.Font.PitchAndFamily = font.Pitch() == fpFixed ? 1 : font.Pitch() == fpVariable ? 2 : 0;
  // A negative height is the em height, a positive one the cell height;
  // 0 asks for the default.
  const std::int32_t height = font.Height();
  if (height < 0) {
    run.EmHeight = -static_cast<double>(height);
  } else if (height > 0) {
    const gdi::TFaceMetrics m = gdi::FaceMetrics(run.Font);
    run.EmHeight = height / std::max(m.Ascent + m.Descent, 0.01);
  } else {
    run.EmHeight = 11;
  }
  run.Text = Decode(text);
  return run;
}

}  // namespace

TTextMetrics MeasureText(const TFont& font, const std::string& text) {
  const gdi::TTextRun run = TranslateOutOfMemory([&] { return Run(font, text); });
  const gdi::TTextExtent e = gdi::MeasureTextRun(run);
  return {static_cast<int>(std::ceil(e.Width)), static_cast<int>(std::ceil(e.Ascent)),
          static_cast<int>(std::ceil(e.Descent))};
}

void DrawText(HDC dc, int x, int y, const TFont& font, const std::string& text, TColor color) {
  gdi::TTextRun run = TranslateOutOfMemory([&] { return Run(font, text); });
  run.Dx = x;
  run.Dy = y + std::ceil(gdi::MeasureTextRun(run).Ascent);
  run.Color = static_cast<COLORREF>(ColorToRGB(color));
  gdi::DrawTextRun(dc, run);
}

}  // namespace controls

}  // namespace swivlet
