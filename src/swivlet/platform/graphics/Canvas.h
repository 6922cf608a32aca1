#pragma once
// TCanvas: drawing on a raster-layer context with a pen and a brush. A
// canvas either owns its context (a bitmap's canvas makes one on demand) or
// is handed one for a while (a control's canvas while it paints).

#include <memory>
#include <span>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/graphics/Brush.h>
#include <swivlet/platform/graphics/Pen.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

class TGraphic;

class TCanvas : public TPersistent {
 public:
  TCanvas();
  ~TCanvas() override;
  std::string_view ClassName() const override { return "TCanvas"; }

  // The context drawn on; a canvas that makes its own creates it here.
  // Raises EInvalidOperation when there is none to be had.
  HDC Handle();
  // Hands the canvas a context it does not own (null takes it back). The
  // pen and brush are selected into it for drawing and deselected when it
  // is taken back.
  void SetHandle(HDC dc);
  bool HandleAllocated() const { return FHandle != nullptr; }

  TPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }

  TColor Pixels(int x, int y);
  void SetPixels(int x, int y, TColor color);

  void FillRect(const TRect& rect);
  void Rectangle(int left, int top, int right, int bottom);
  void Rectangle(const TRect& rect) { Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom); }
  void Ellipse(int left, int top, int right, int bottom);
  void Polygon(std::span<const TPoint> points);
  void Polyline(std::span<const TPoint> points);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);

  // Draws the graphic at its own size with its top-left corner at (x, y),
  // or scaled to fill rect, in the graphic's own manner (see TGraphic).
  // Nothing happens for a null or empty graphic.
  void Draw(int x, int y, TGraphic* graphic);
  void StretchDraw(const TRect& rect, TGraphic* graphic);

  // The part of the canvas that drawing can reach, in its coordinates.
  TRect ClipRect();

  // Before and after every drawing operation.
  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

 protected:
  // Makes a context for a canvas that owns one; the default has none.
  virtual void CreateHandle() {}
  // Gives up the context: deselects what the canvas selected.
  void FreeHandle();
  void Changing();
  void Changed();

 private:
  HDC Prepared();  // the context with the current pen and brush selected
  template <class F>
  void Drawing(F&& draw);
  void PenOrBrushChanged(TObject*);

  HDC FHandle = nullptr;
  TPen FPen;
  TBrush FBrush;
  HGDIOBJ FOldPen = nullptr;
  HGDIOBJ FOldBrush = nullptr;
  bool FToolsSelected = false;
};

}  // namespace swivlet
