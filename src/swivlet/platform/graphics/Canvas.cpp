/*
 * Draws through a device context that is obtained only when first needed. Shape and pixel-writing
 * calls pass through Drawing, which fires OnChanging, has Prepared select the pen and brush, runs
 * the call and fires OnChange. The tools stay selected between calls until one of them changes or
 * the context is replaced, and then the context gets its former objects back.
 */
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/graphics/Canvas.h>
#include <swivlet/platform/graphics/Graphic.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

TCanvas::TCanvas() {
  FPen.OnChange = TNotifyEvent(this, &TCanvas::PenOrBrushChanged);
  FBrush.OnChange = TNotifyEvent(this, &TCanvas::PenOrBrushChanged);
}

TCanvas::~TCanvas() { FreeHandle(); }

HDC TCanvas::Handle() {
  if (FHandle == nullptr) TranslateOutOfMemory([&] { CreateHandle(); });
  if (FHandle == nullptr) Raise<EInvalidOperation>("Canvas does not allow drawing");
  return FHandle;
}

// Setting the handle already held changes nothing, so the selected tools stay in place.
void TCanvas::SetHandle(HDC dc) {
  if (dc == FHandle) return;
  FreeHandle();
  FHandle = dc;
}

// Puts back the objects the context held before Prepared, then forgets the context without
// deleting it; releasing it is left to others.
void TCanvas::FreeHandle() {
  if (FHandle != nullptr && FToolsSelected) {
    SelectObject(FHandle, FOldPen);
    SelectObject(FHandle, FOldBrush);
  }
  FToolsSelected = false;
  FOldPen = FOldBrush = nullptr;
  FHandle = nullptr;
}

void TCanvas::PenOrBrushChanged(TObject*) {
  // The old pen or brush object is gone; select the new one before drawing.
  if (FHandle != nullptr && FToolsSelected) {
    // Both go back even when only one changed, because FToolsSelected stands for the pair.
    SelectObject(FHandle, FOldPen);
    SelectObject(FHandle, FOldBrush);
    FToolsSelected = false;
  }
}

HDC TCanvas::Prepared() {
  HDC dc = Handle();
  if (!FToolsSelected) {
    FOldPen = SelectObject(dc, FPen.Handle());
    FOldBrush = SelectObject(dc, FBrush.Handle());
    FToolsSelected = true;
  }
  return dc;
}

// Runs one drawing call between the change events; a call the raster layer
// could not finish for lack of memory raises rather than leave the picture
// half drawn without a word.
template <class F>
void TCanvas::Drawing(F&& draw) {
  Changing();
  TranslateOutOfMemory([&] {
    HDC dc = Prepared();
    // Clears an error left by an earlier call, which would otherwise make a failure for another
    // reason look like lack of memory.
    SetLastError(ERROR_SUCCESS);
    // Any other failure is passed over and OnChange still fires; an exception skips OnChange,
    // though OnChanging has already fired.
    if (!draw(dc) && GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
      Raise<EOutOfResources>("Out of system resources: cannot draw on the canvas");
  });
  Changed();
}

void TCanvas::Changing() { OnChanging(this); }
void TCanvas::Changed() { OnChange(this); }

TColor TCanvas::Pixels(int x, int y) {
  const COLORREF c = GetPixel(Handle(), x, y);
  return c == CLR_INVALID ? clNone : static_cast<TColor>(c);
}

void TCanvas::SetPixels(int x, int y, TColor color) {
  // The mask keeps only the three colour bytes: 0x02FFFFFF would become 0x00FFFFFF.
  const auto rgb = static_cast<COLORREF>(ColorToRGB(color)) & 0x00FFFFFF;
  Drawing([&](HDC dc) { return SetPixel(dc, x, y, rgb) != CLR_INVALID; });
}

void TCanvas::FillRect(const TRect& rect) {
  Drawing([&](HDC dc) { return swivlet::FillRect(dc, &rect, FBrush.Handle()) != 0; });
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  Drawing([&](HDC dc) { return swivlet::Rectangle(dc, left, top, right, bottom) != FALSE; });
}

void TCanvas::Ellipse(int left, int top, int right, int bottom) {
  Drawing([&](HDC dc) { return swivlet::Ellipse(dc, left, top, right, bottom) != FALSE; });
}

void TCanvas::Polygon(std::span<const TPoint> points) {
  Drawing([&](HDC dc) { return swivlet::Polygon(dc, points.data(), static_cast<int>(points.size())) != FALSE; });
}

void TCanvas::Polyline(std::span<const TPoint> points) {
  Drawing([&](HDC dc) { return swivlet::Polyline(dc, points.data(), static_cast<int>(points.size())) != FALSE; });
}

// Moves the context's current position without change events, as no pixel changes.
void TCanvas::MoveTo(int x, int y) { MoveToEx(Handle(), x, y, nullptr); }

void TCanvas::LineTo(int x, int y) {
  Drawing([&](HDC dc) { return swivlet::LineTo(dc, x, y) != FALSE; });
}

void TCanvas::Draw(int x, int y, TGraphic* graphic) {
  if (graphic == nullptr || graphic->Empty()) return;
  // A 30 by 20 graphic at (10, 5) gets the rectangle 10, 5, 40, 25.
  StretchDraw(Rect(x, y, x + graphic->Width(), y + graphic->Height()), graphic);
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
  if (graphic == nullptr || graphic->Empty()) return;
  Changing();
  // If the graphic draws through this canvas's own methods, their change events fire nested inside
  // this pair.
  TranslateOutOfMemory([&] { graphic->Draw(*this, rect); });
  Changed();
}

TRect TCanvas::ClipRect() {
  TRect box;
  GetClipBox(Handle(), &box);
  return box;
}

}  // namespace swivlet
