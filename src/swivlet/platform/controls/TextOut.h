#pragma once
// Captions through the platform's font service (gdi/TextRender.h): the
// face a TFont names (Name, Height, Pitch, Charset, Style), blended onto a
// drawing context, so the context's origin and clip apply. A missing face
// falls back to another, and without any each character is a box.

#include <string>

#include <swivlet/platform/controls/Font.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace controls {

struct TTextMetrics {
  int Width = 0;    // advance of the whole text
  int Ascent = 0;   // from the top of the line to the baseline
  int Descent = 0;  // below the baseline
  int Height() const { return Ascent + Descent; }
};

// UTF-8 text; malformed bytes draw as nothing.
TTextMetrics MeasureText(const TFont& font, const std::string& text);
// Draws text with the top of its line at (x, y).
void DrawText(HDC dc, int x, int y, const TFont& font, const std::string& text, TColor color);

}  // namespace controls

}  // namespace swivlet
