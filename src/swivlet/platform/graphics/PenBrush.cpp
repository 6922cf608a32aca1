/*
 * Keeps pen and brush settings and turns them into raster-layer objects on demand. A setter that
 * alters a value, or Assign, stores the new settings first and then calls Changed, which drops the
 * cached handle and notifies OnChange. The next call to Handle builds a new object from the stored
 * settings, so several changes in a row cost one creation at most if no handle is requested in
 * between.
 */
#include <utility>

#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/graphics/Brush.h>
#include <swivlet/platform/graphics/Pen.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {
// The mask clears the top byte: 0x02123456 would become 0x00123456.
COLORREF ToColorRef(TColor c) { return static_cast<COLORREF>(ColorToRGB(c)) & 0x00FFFFFF; }
}  // namespace

// OnChange does not fire here, so a listener gets no cue to deselect the handle.
TPen::~TPen() {
  if (FHandle != nullptr) DeleteObject(FHandle);
}

// The listener (a canvas) deselects the old object first; only then can it
// be deleted.
void TPen::Changed() {
  // FHandle is cleared before the notification, so a listener that calls Handle() gets a pen with
  // the new settings, not the old one.
  const HPEN old = std::exchange(FHandle, nullptr);
  OnChange(this);
  if (old != nullptr) DeleteObject(old);
}

void TPen::SetColor(TColor value) {
  if (value == FColor) return;
  FColor = value;
  Changed();
}

void TPen::SetStyle(TPenStyle value) {
  if (value == FStyle) return;
  FStyle = value;
  Changed();
}

void TPen::SetWidth(int value) {
  // Clamped before the comparison: -3 on a pen of width 0 counts as no change.
  if (value < 0) value = 0;
  if (value == FWidth) return;
  FWidth = value;
  Changed();
}

void TPen::Assign(const TPersistent* source) {
  if (const auto* pen = dynamic_cast<const TPen*>(source)) {
    // Neither the handle nor OnChange is copied; each pen keeps its own. Listeners are notified
    // once, even if all three values were equal.
    FColor = pen->FColor;
    FStyle = pen->FStyle;
    FWidth = pen->FWidth;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

HPEN TPen::Handle() {
  if (FHandle == nullptr) {
    // Indexed by TPenStyle, so the order must match the enum: psClear is 5 and picks PS_NULL.
    static constexpr int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL};
    FHandle =
        TranslateOutOfMemory([&] { return CreatePen(styles[static_cast<int>(FStyle)], FWidth, ToColorRef(FColor)); });
    if (FHandle == nullptr) RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create a pen");
  }
  return FHandle;
}

TBrush::~TBrush() {
  if (FHandle != nullptr) DeleteObject(FHandle);
}

void TBrush::Changed() {
  const HBRUSH old = std::exchange(FHandle, nullptr);
  OnChange(this);
  if (old != nullptr) DeleteObject(old);
}

void TBrush::SetColor(TColor value) {
  // A clear brush given the colour it already has returns here and stays clear.
  if (value == FColor) return;
  FColor = value;
  // Setting a colour makes a clear brush solid again, as it does on the
  // platform this stands in for.
  FStyle = TBrushStyle::bsSolid;
  Changed();
}

void TBrush::SetStyle(TBrushStyle value) {
  if (value == FStyle) return;
  FStyle = value;
  Changed();
}

void TBrush::Assign(const TPersistent* source) {
  if (const auto* brush = dynamic_cast<const TBrush*>(source)) {
    FColor = brush->FColor;
    FStyle = brush->FStyle;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

HBRUSH TBrush::Handle() {
  if (FHandle == nullptr) {
    FHandle = TranslateOutOfMemory([&] {
      // NULL_BRUSH is a stock object, yet it is cached and later passed to DeleteObject like a
      // created brush.
      return FStyle == TBrushStyle::bsClear ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                                            : CreateSolidBrush(ToColorRef(FColor));
    });
    if (FHandle == nullptr) RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create a brush");
  }
  return FHandle;
}

}  // namespace swivlet
