/*
 * Drawing goes to a device context that is obtained on demand, with the canvas's pen and brush
 * selected into it just before they are needed. Prepared selects them and remembers what they
 * replaced; a changed tool or a released handle puts the old objects back. Operations that alter
 * pixels run between Changing and Changed, while reading a pixel, moving the pen position and
 * asking for the clip box use the bare handle and raise neither.
 */
#include "platform/graphics/Canvas.h"

#include "platform/graphics/Graphic.h"
#include "platform/rtl/SysUtils.h"

TCanvas::TCanvas() {
  FPen.OnChange = TNotifyEvent(this, &TCanvas::PenOrBrushChanged);
  FBrush.OnChange = TNotifyEvent(this, &TCanvas::PenOrBrushChanged);
}

TCanvas::~TCanvas() { FreeHandle(); }

HDC TCanvas::Handle() {
  if (FHandle == nullptr) CreateHandle();
  if (FHandle == nullptr) Raise<EInvalidOperation>("Canvas does not allow drawing");
  return FHandle;
}

void TCanvas::SetHandle(HDC dc) {
  if (dc == FHandle) return;
  FreeHandle();
  FHandle = dc;
}

void TCanvas::FreeHandle() {
  // The canvas's tools leave the context before it is forgotten. The context itself is not deleted
  // here.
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
    SelectObject(FHandle, FOldPen);
    SelectObject(FHandle, FOldBrush);
    FToolsSelected = false;
  }
}

HDC TCanvas::Prepared() {
  HDC dc = Handle();
  // The replaced objects are saved only on the first selection. A second pass would record the
  // canvas's own pen and brush as the old ones, and FreeHandle would then leave them selected.
  if (!FToolsSelected) {
    FOldPen = SelectObject(dc, FPen.Handle());
    FOldBrush = SelectObject(dc, FBrush.Handle());
    FToolsSelected = true;
  }
  return dc;
}

void TCanvas::Changing() { OnChanging(this); }
void TCanvas::Changed() { OnChange(this); }

TColor TCanvas::Pixels(int x, int y) {
  const COLORREF c = GetPixel(Handle(), x, y);
  return c == CLR_INVALID ? clNone : static_cast<TColor>(c);
}

void TCanvas::SetPixels(int x, int y, TColor color) {
  // Comes before Prepared, so a handler that swaps the handle or a tool still affects this
  // drawing.
  Changing();
  SetPixel(Prepared(), x, y, static_cast<COLORREF>(ColorToRGB(color)) & 0x00FFFFFF);
  Changed();
}

void TCanvas::FillRect(const TRect& rect) {
  Changing();
  ::FillRect(Prepared(), &rect, FBrush.Handle());
  Changed();
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  Changing();
  ::Rectangle(Prepared(), left, top, right, bottom);
  Changed();
}

void TCanvas::Ellipse(int left, int top, int right, int bottom) {
  Changing();
  ::Ellipse(Prepared(), left, top, right, bottom);
  Changed();
}

void TCanvas::Polygon(std::span<const TPoint> points) {
  Changing();
  ::Polygon(Prepared(), points.data(), static_cast<int>(points.size()));
  Changed();
}

void TCanvas::Polyline(std::span<const TPoint> points) {
  Changing();
  ::Polyline(Prepared(), points.data(), static_cast<int>(points.size()));
  Changed();
}

void TCanvas::MoveTo(int x, int y) { MoveToEx(Handle(), x, y, nullptr); }

void TCanvas::LineTo(int x, int y) {
  Changing();
  ::LineTo(Prepared(), x, y);
  Changed();
}

void TCanvas::Draw(int x, int y, TGraphic* graphic) {
  if (graphic == nullptr || graphic->Empty()) return;
  // The graphic keeps its own size: 30 x 40 drawn at (10, 20) fills the rectangle from (10, 20) to
  // (40, 60).
  StretchDraw(Rect(x, y, x + graphic->Width(), y + graphic->Height()), graphic);
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
  if (graphic == nullptr || graphic->Empty()) return;
  Changing();
  // The graphic may call back into this canvas, as TJPEGImage does with its decoded bitmap, so
  // Changing and Changed can nest.
  graphic->Draw(*this, rect);
  Changed();
}

TRect TCanvas::ClipRect() {
  TRect box;
  GetClipBox(Handle(), &box);
  return box;
}
