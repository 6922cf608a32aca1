/*
 * Turns a TFont and a UTF-8 string into one text run, then either measures that run or draws it.
 * Both entry points build the run through the same helper, so a measured size fits what is drawn
 * with the same font and text. Sizes are rounded up to whole pixels, and drawing puts the baseline
 * at the same rounded ascent.
 */
#include <cmath>
#include <cstdlib>

#include <swivlet/platform/controls/TextOut.h>
#include <swivlet/platform/gdi/TextRender.h>
#include <swivlet/platform/rtl/SysUtils.h>
#include <swivlet/platform/rtl/Unicode.h>

namespace swivlet {

namespace controls {
namespace {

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
    // The sum of ascent and descent is taken per unit of em height: with 0.9 and 0.3, a cell
    // height of 24 gives an em height of 20. The floor of 0.01 keeps the division finite.
    run.EmHeight = height / std::max(m.Ascent + m.Descent, 0.01);
  } else {
    run.EmHeight = 11;
  }
  run.Text = DecodeUtf8(text);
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
  // Dy is the baseline, so the caller's top of line is moved down by the ascent: y 10 with an
  // ascent of 12.3 gives 23.
  run.Dy = y + std::ceil(gdi::MeasureTextRun(run).Ascent);
  run.Color = static_cast<COLORREF>(ColorToRGB(color));
  gdi::DrawTextRun(dc, run);
}

}  // namespace controls

}  // namespace swivlet
