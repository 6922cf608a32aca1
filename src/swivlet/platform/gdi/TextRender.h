#pragma once
// The platform's one font service: faces found through fontconfig (with
// metric-compatible substitutes for the common desktop families), glyphs
// drawn through FreeType, anti-aliased, under any affine transform. The
// text calls of the raster layer, the controls' captions and the metafile
// player all draw through it. Internal to the library.
//
// Threads: every call may be made from any thread at once; each face is
// used under its own lock and its glyph cache with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>

namespace swivlet {

namespace gdi {

// What a logical font asks for; the face is found through fontconfig.
struct TFontRequest {
  std::string Family;         // UTF-8 family name as written ("Arial", "Times New Roman", "" = default)
  std::int32_t Weight = 400;  // 0 = default (400), 100..900
  bool Italic = false, Underline = false, StrikeOut = false;
  std::uint8_t CharSet = 1;  // DEFAULT_CHARSET; SYMBOL_CHARSET = 2 asks for a symbol face
  // Low 2 bits pitch (1 fixed, 2 variable), high 4 bits family (FF_ROMAN
  // 0x10, FF_SWISS 0x20, FF_MODERN 0x30, FF_SCRIPT 0x40, FF_DECORATIVE 0x50).
  std::uint8_t PitchAndFamily = 0;
  std::uint8_t Quality = 0;  // NONANTIALIASED_QUALITY = 3 draws without anti-aliasing; others anti-aliased
};

// One line of text laid out in text space: x along the baseline to the
// right, y down, origin at the reference point (left end of the baseline);
// one unit is one pixel of the font at EmHeight.
struct TTextRun {
  TFontRequest Font;
  double EmHeight = 0;      // the em size (character height), > 0
  double AverageWidth = 0;  // 0 = the face's own; else glyphs are stretched horizontally so the face's average char
                            // width is this
  std::u32string Text;      // code points
  std::vector<double> Advances;  // empty = the face's own advances (kerning not applied); else one per code point, in
                                 // text units
  double CharacterExtra = 0;     // added to every advance
  // Text space to device pixels of the context's logical coordinates:
  // device = (x*M11 + y*M21 + Dx, x*M12 + y*M22 + Dy).
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
  COLORREF Color = 0;
  // With Opaque, the run's cell (the advance by ascent plus descent) is
  // filled with Background first.
  bool Opaque = false;
  COLORREF Background = 0xFFFFFF;
  // When set, this rectangle of the context's logical coordinates is
  // filled with Background before anything else is drawn.
  std::optional<TRect> OpaqueRect;
};

struct TTextExtent {
  double Width = 0;                // sum of advances (with Advances / CharacterExtra applied), text units
  double Ascent = 0, Descent = 0;  // of the face at EmHeight, text units (cell height = Ascent + Descent)
  double InternalLeading = 0;      // cell height minus em height
};

// Raises EOutOfMemory; never fails for a missing font (falls back: without
// any face, each character is a box the size of a nominal cell).
TTextExtent MeasureTextRun(const TTextRun& run);
// Draws the run's glyphs (and underline / strike-out) blended in Color onto
// dc, honouring its origin and clip region; draws nothing outside them.
// Raises EOutOfMemory / EOutOfResources, and then changes no pixel; a
// handle that is no context draws nothing.
void DrawTextRun(HDC dc, const TTextRun& run);
// The face file the request resolves to (for tests and diagnostics); empty
// when no face can be had at all. Raises EOutOfMemory.
std::string ResolveFontFile(const TFontRequest& request);

// The face's proportions at an em height of 1, for callers that size a
// font by its cell height (em = cell / (Ascent + Descent)) or need its
// average character width. Raises EOutOfMemory.
struct TFaceMetrics {
  double Ascent = 0, Descent = 0;  // per em
  double AverageWidth = 0;         // per em
  double MaxWidth = 0;             // per em
  bool FixedPitch = false;
};
TFaceMetrics FaceMetrics(const TFontRequest& request);

namespace detail {
// Tests: look faces up in this fontconfig configuration file instead of the
// system's ("" = the system's again), and fall back to these files when it
// finds none. Clears every cache; no text may be drawn meanwhile.
void SetFontConfigForTesting(const std::string& configFile, const std::vector<std::string>& fallbackFiles);
}  // namespace detail

}  // namespace gdi

}  // namespace swivlet
