#pragma once
// Caption text through FreeType with the DejaVu Sans face, blended onto a
// drawing context pixel by pixel (so the context's origin and clip apply).
// Without the font file nothing is drawn and every extent is 0: captions
// vanish, nothing fails.

#include <string>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace controls {

// Where the face is looked for.
inline constexpr const char* DefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TTextMetrics {
  int Width = 0;    // advance of the whole text
  int Ascent = 0;   // from the top of the line to the baseline
  int Descent = 0;  // below the baseline
  int Height() const { return Ascent + Descent; }
};

// pixelHeight: the em size in pixels (a font Height of -11 gives 11).
// UTF-8 text; malformed bytes draw as nothing.
TTextMetrics MeasureText(const std::string& text, int pixelHeight);
// Draws text with the top of its line at (x, y).
void DrawText(HDC dc, int x, int y, const std::string& text, int pixelHeight, TColor color);
// Whether the face could be loaded.
bool TextAvailable();
// Uses another font file from now on (tests: a missing one).
void SetFontFile(const std::string& fileName);

}  // namespace controls

}  // namespace swivlet
