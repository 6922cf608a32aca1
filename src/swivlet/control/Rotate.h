#pragma once
// The rotation engine: a bitmap turned about its centre by any angle, and
// the point transform the control lays its outline out with. Needs no
// display: a program that only turns pictures links the rotation target
// alone.
// Threads: CreateRotatedBitmap and TransformPoints may run on any thread,
// on different bitmaps at once.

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

// X' = X * M11 + Dx and Y' = Y * M22 + Dy, each rounded to the nearest
// integer with halves to even, in place, in extended precision. Raises
// EInvalidOp for a non-finite transform value and ERangeError for a result
// outside 32 bits, before any point has changed.
void TransformPoints(std::span<TPoint> Points, const TPointTransform& Transform);

}  // namespace swivlet
