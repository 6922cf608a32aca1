// The text calls: font objects, alignment, character extra, drawing and
// measuring, on top of the font service (TextRender.h).

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/gdi/Objects.h>
#include <swivlet/platform/gdi/Painter.h>
#include <swivlet/platform/gdi/TextRender.h>
#include <swivlet/platform/rtl/Unicode.h>

namespace swivlet {

using namespace gdi::detail;

namespace {

// The cell height that lfHeight 0 stands for.
constexpr double kDefaultCellHeight = 16;

// A face name of at most capacity units, ended early by a NUL, as UTF-8.
std::string FaceName(const char16_t* name, std::size_t capacity) {
  // The bound is tested before the element is read, so a full array without a NUL is not read past
  // its end.
  std::size_t length = 0;
  while (length < capacity && name[length] != 0) ++length;
  return EncodeUtf8(DecodeUtf16(std::u16string_view(name, length)));
}

// Height, width and escapement are left out of the request because the service describes a face in
// proportions of the em; FontRun applies those three afterwards.
gdi::TFontRequest Request(const LOGFONTW& lf) {
  gdi::TFontRequest r;
  r.Family = FaceName(lf.lfFaceName, LF_FACESIZE);
  // Weight 0 is the caller's "don't care" and becomes 400, while other values are forced into 1 to
  // 1000, so 1200 becomes 1000 and -5 becomes 1.
  r.Weight = lf.lfWeight == 0 ? FW_NORMAL : std::clamp<std::int32_t>(lf.lfWeight, 1, 1000);
  r.Italic = lf.lfItalic != 0;
  r.Underline = lf.lfUnderline != 0;
  r.StrikeOut = lf.lfStrikeOut != 0;
  r.CharSet = lf.lfCharSet;
  r.PitchAndFamily = lf.lfPitchAndFamily;
  r.Quality = lf.lfQuality;
  return r;
}

// The run of the selected font (size, width and escapement applied),
// without text.
gdi::TTextRun FontRun(const DcState& s) {
  const Font* font = LookupFont(s.font);
  // If the lookup finds no font, the zeroed record still gives a usable run: empty face name,
  // normal weight and the default cell height.
  const LOGFONTW lf = font != nullptr ? font->log : LOGFONTW{};
  gdi::TTextRun run;
  run.Font = Request(lf);
  // A negative height is the em height itself. Zero or a positive height means the cell, ascent
  // plus descent, so it is divided by the face's cell per em: 23 with ascent 0.9 and descent 0.25
  // gives an em of 20.
  if (lf.lfHeight < 0) {
    run.EmHeight = -static_cast<double>(lf.lfHeight);
  } else {
    const gdi::TFaceMetrics m = gdi::FaceMetrics(run.Font);
    const double cell = lf.lfHeight > 0 ? lf.lfHeight : kDefaultCellHeight;
    // The lower bound of 0.01 keeps a face that reports no height from causing a division by zero.
    run.EmHeight = cell / std::max(m.Ascent + m.Descent, 0.01);
  }
  // Width counts by magnitude, and 0 leaves the face's own proportions unstretched.
  run.AverageWidth = std::abs(static_cast<double>(lf.lfWidth));
  // Escapement is in tenths of a degree. At 900 the baseline direction (M11, M12) is about (0,
  // -1), which is up the surface because device y grows downwards. A full turn of 3600 reduces to
  // exactly 0 and skips the rotation.
  const double angle = (lf.lfEscapement % 3600) * std::numbers::pi / 1800;
  if (angle != 0) {
    run.M11 = std::cos(angle);
    run.M12 = -std::sin(angle);
    run.M21 = std::sin(angle);
    run.M22 = std::cos(angle);
  }
  run.CharacterExtra = s.charExtra;
  run.Color = s.textColor;
  return run;
}

// UTF-16 units as code points; with dx, one advance per code point (a
// surrogate pair's two added).
void SetText(gdi::TTextRun& run, const char16_t* text, UINT count, const INT* dx) {
  std::vector<std::size_t> first;
  run.Text = DecodeUtf16(std::u16string_view(text, count), &first);
  // Leaving Advances empty makes the font service use the face's own advances.
  if (dx == nullptr) return;
  run.Advances.reserve(run.Text.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    // A code point's units end where the next one's begin, and the last one's end at count. For a
    // letter and a surrogate pair with dx 5, 7, 0, first is 0, 1 and the advances are 5 and 7.
    const std::size_t end = k + 1 < first.size() ? first[k + 1] : count;
    double advance = 0;
    for (std::size_t i = first[k]; i < end; ++i) advance += dx[i];
    run.Advances.push_back(advance);
  }
  // The service adds the character extra to every advance, so it must be cleared here or it would
  // widen the caller's explicit spacing.
  run.CharacterExtra = 0;
}

// Up to the next whole pixel, forgiving what rounding adds.
LONG Up(double v) { return static_cast<LONG>(std::ceil(v - 1e-6)); }

}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* font) noexcept {
  if (font == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Guarded<HFONT>(nullptr, [&] {
    auto f = std::make_unique<Font>();
    f->log = *font;
    // The caller's array may be full without a NUL, so the stored copy is always terminated.
    f->log.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(Register(std::move(f)));
  });
}

UINT SetTextAlign(HDC dc, UINT align) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return GDI_ERROR;
  const UINT previous = c->state.textAlign;
  // TA_CENTER and TA_BASELINE contain the bits of TA_RIGHT and TA_BOTTOM, so this mask keeps both
  // alignment fields whole and drops other flags.
  c->state.textAlign = align & (TA_UPDATECP | TA_CENTER | TA_BASELINE);
  return previous;
}

UINT GetTextAlign(HDC dc) noexcept {
  const DeviceContext* c = LookupDC(dc);
  return c == nullptr ? GDI_ERROR : c->state.textAlign;
}

int SetTextCharacterExtra(HDC dc, int extra) noexcept {
  DeviceContext* c = LookupDC(dc);
  // Failure needs a value of its own, since 0 is an ordinary previous extra.
  if (c == nullptr) return static_cast<int>(0x80000000u);
  const int previous = c->state.charExtra;
  c->state.charExtra = extra;
  return previous;
}

int GetTextCharacterExtra(HDC dc) noexcept {
  const DeviceContext* c = LookupDC(dc);
  return c == nullptr ? static_cast<int>(0x80000000u) : c->state.charExtra;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const INT* dx) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  if (text == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Guarded(FALSE, [&] {
    gdi::TTextRun run = FontRun(c->state);
    SetText(run, text, count, dx);
    // The text is measured before it is placed, because centre and right alignment need its full
    // width.
    const gdi::TTextExtent e = gdi::MeasureTextRun(run);
    const UINT align = c->state.textAlign;
    const bool updateCP = (align & TA_UPDATECP) != 0;
    const double refX = updateCP ? c->state.position.X : x, refY = updateCP ? c->state.position.Y : y;
    // The reference point's place on the text, in text space: the start of
    // the baseline moves left by the part of the advance before it and
    // down by the ascent for top alignment (up by the descent for bottom),
    // both in whole pixels as the metrics give them.
    const UINT horizontal = align & TA_CENTER, vertical = align & TA_BASELINE;
    const double along = horizontal == TA_CENTER ? -e.Width / 2 : horizontal == TA_RIGHT ? -e.Width : 0;
    const double across = vertical == TA_BASELINE ? 0 : vertical == TA_BOTTOM ? -Up(e.Descent) : Up(e.Ascent);
    // The offsets go through the run's matrix so that alignment follows rotated text. With an
    // identity matrix, centred text 50 wide at x 100 starts at 75, and an ascent of 14.2 puts the
    // baseline 15 below y.
    run.Dx = refX + along * run.M11 + across * run.M21;
    run.Dy = refY + along * run.M12 + across * run.M22;
    run.Opaque = c->state.bkMode == OPAQUE;
    run.Background = c->state.bkColor;

    // This rectangle is filled even when there is no text, so a count of 0 with ETO_OPAQUE is a
    // plain fill in the background colour.
    if ((options & ETO_OPAQUE) != 0 && rect != nullptr) run.OpaqueRect = *rect;
    if ((options & ETO_CLIPPED) != 0 && rect != nullptr) {
      // The clip is narrowed in a saved state that the drawing alone uses.
      const TSavedDC saved(dc);
      if (IntersectClipRect(dc, rect->Left, rect->Top, rect->Right, rect->Bottom) == ERROR) return FALSE;
      gdi::DrawTextRun(dc, run);
    } else {
      gdi::DrawTextRun(dc, run);
    }
    // The position moves along the baseline, and only after drawing, so an earlier failure leaves
    // it in place. Right-aligned text moves it back: from 100 with width 30 to 70. Centred text
    // leaves it alone.
    if (updateCP && horizontal != TA_CENTER) {
      const double sign = horizontal == TA_RIGHT ? -1 : 1;
      c->state.position = {Clamp32(std::llround(refX + sign * e.Width * run.M11)),
                           Clamp32(std::llround(refY + sign * e.Width * run.M12))};
    }
    return TRUE;
  });
}

BOOL TextOutW(HDC dc, int x, int y, const char16_t* text, int count) noexcept {
  // The check must precede the cast, which would turn -1 into 4294967295 units.
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  if (size == nullptr || count < 0 || (text == nullptr && count > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Guarded(FALSE, [&] {
    gdi::TTextRun run = FontRun(c->state);
    SetText(run, text, static_cast<UINT>(count), nullptr);
    // Escapement does not affect the size, which is measured along the baseline. Ascent and
    // descent are rounded up separately, so 14.2 and 3.3 give 15 + 4 = 19, agreeing with tmHeight.
    const gdi::TTextExtent e = gdi::MeasureTextRun(run);
    *size = {static_cast<LONG>(std::lround(e.Width)), Up(e.Ascent) + Up(e.Descent)};
    return TRUE;
  });
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  if (metrics == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Guarded(FALSE, [&] {
    const gdi::TTextRun run = FontRun(c->state);
    const gdi::TFaceMetrics m = gdi::FaceMetrics(run.Font);
    // The run has no text, so only the ascent and descent of this extent mean anything.
    const gdi::TTextExtent e = gdi::MeasureTextRun(run);
    // This must match the stretch used for drawing. A face averaging 0.5 per em at em 20 is 10
    // wide, so a requested width of 8 gives 0.8.
    const double stretch =
        run.AverageWidth > 0 && m.AverageWidth > 0 ? run.AverageWidth / (m.AverageWidth * run.EmHeight) : 1;
    // The record is built locally and copied out last, so a failure midway does not leave the
    // caller's half filled.
    TEXTMETRICW tm{};
    tm.tmAscent = Up(e.Ascent);
    tm.tmDescent = Up(e.Descent);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - static_cast<LONG>(std::lround(run.EmHeight)));
    tm.tmAveCharWidth = static_cast<LONG>(std::lround(m.AverageWidth * run.EmHeight * stretch));
    tm.tmMaxCharWidth = Up(m.MaxWidth * run.EmHeight * stretch);
    tm.tmWeight = run.Font.Weight;
    tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = run.Font.Italic ? 1 : 0;
    tm.tmUnderlined = run.Font.Underline ? 1 : 0;
    tm.tmStruckOut = run.Font.StrikeOut ? 1 : 0;
    // Despite its name, TMPF_FIXED_PITCH is set in Windows for variable pitch fonts, hence the
    // inverted choice.
    tm.tmPitchAndFamily = static_cast<BYTE>((run.Font.PitchAndFamily & 0xF0) | TMPF_VECTOR | TMPF_TRUETYPE |
                                            (m.FixedPitch ? 0 : TMPF_FIXED_PITCH));
    tm.tmCharSet = run.Font.CharSet;
    *metrics = tm;
    return TRUE;
  });
}

}  // namespace swivlet
