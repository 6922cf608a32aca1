#pragma once
// The rotation engine: a bitmap turned about its centre by any angle, and
// the point transform the control lays its outline out with. Needs no
// display: a program that only turns pictures links the rotation target
// alone.
// Threads: every routine here may run on any thread, on different
// pictures at once.

#include <span>

#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

// Scale and offset for TransformPoints; the cross terms M12 and M21 are
// carried but not applied.
struct TPointTransform {
  float M11 = 1.0f;
  float M12 = 0.0f;
  float M21 = 0.0f;
  float M22 = 1.0f;
  float Dx = 0.0f;
  float Dy = 0.0f;
};

// A new 32-bit bitmap showing Graphic turned about its centre by Angle
// degrees (positive turns counter-clockwise on screen), the size of the
// turned picture's bounding box. Result pixels with no source pixel under
// them get BackColor (a system colour is resolved first). Pixels are copied
// whole by 16.16 fixed-point backward mapping, never blended.
//
// Raises EInvalidOp for a non-finite Angle and EInvalidGraphicOperation for
// a source whose diagonal reaches 32768 pixels, both before anything is
// allocated; EOutOfMemory or EOutOfResources when memory is short, and
// EInvalidGraphicOperation when the source's pixels cannot be read. Nothing
// is leaked on any path.
std::unique_ptr<TBitmap> CreateRotatedBitmap(TBitmap& Graphic, TColor BackColor, Extended Angle);

// A graphic of any kind turned as CreateRotatedBitmap turns a bitmap, with
// the same errors. A TBitmap is turned exactly as CreateRotatedBitmap does;
// any other graphic is first drawn as CreateBitmapFromGraphic draws it over
// BackColor, and that bitmap is turned with BackColor as the fill. A graphic
// with a side of 0 gives what CreateRotatedBitmap gives for a bitmap of its
// sides without an image (at most a picture of fill). Whatever the graphic,
// the result is not Transparent and its TransparentColor is automatic, as
// for every bitmap CreateRotatedBitmap makes.
std::unique_ptr<TBitmap> CreateRotatedGraphic(TGraphic& Graphic, TColor BackColor, Extended Angle);

// A new 32-bit bitmap of Graphic's size filled with BackColor, with Graphic
// drawn on it at its own size: the graphic as it looks over that colour.
// Its TransparentColor is fixed at BackColor, and it is Transparent when
// Graphic was before it drew. A graphic with a side of 0 draws nothing and
// gives a bitmap of its sides without an image. Graphic is not touched
// once it has drawn (a graphic whose drawing changes the picture holding it
// may be gone by then). Raises EOutOfMemory or EOutOfResources when memory
// is short; what the graphic's drawing raises passes through.
std::unique_ptr<TBitmap> CreateBitmapFromGraphic(TGraphic& Graphic, TColor BackColor);

// X' = X * M11 + Dx and Y' = Y * M22 + Dy, each rounded to the nearest
// integer with halves to even, in place, in extended precision. Raises
// EInvalidOp for a non-finite transform value and ERangeError for a result
// outside 32 bits, before any point has changed.
void TransformPoints(std::span<TPoint> Points, const TPointTransform& Transform);

}  // namespace swivlet
