#pragma once
// The control's layout geometry as plain functions of its inputs: where the
// turned picture is drawn, how its outline turns with it, and the transform
// that carries the outline onto the parent's surface. The control's methods
// feed them from its state; the tests feed them the documented cases.

#include <cstdint>
#include <span>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace detail {

struct DisplayInputs {
  bool UniqueSize = true;
  bool Stretch = false;
  bool Proportional = false;
  bool Center = false;
  std::int32_t DiagonalSize = 0;
  std::int32_t RotatedWidth = 0;
  std::int32_t RotatedHeight = 0;
  std::int32_t ClientWidth = 0;
  std::int32_t ClientHeight = 0;
};

// The rectangle, in control coordinates, into which the turned bitmap is
// drawn. With UniqueSize the layout is made for a square frame whose side is
// the picture's diagonal, so that the drawn scale and centre stay put while
// the angle changes. Sizes scale with MulDiv; placement offsets are halved
// toward zero.
TRect CalcDisplayRect(const DisplayInputs& in);

// Maps points from picture coordinates (y downward) into the coordinates of
// the bitmap that CreateRotatedBitmap makes for angle, with the unscaled
// extended-precision sine and cosine and the same centre rules, each result
// rounded to the nearest integer, halves to even. An empty array is left
// alone whatever the angle; otherwise a non-finite angle raises EInvalidOp
// before any point changes.
void RotatePicturePoints(std::span<TPoint> points, Extended angle, std::int32_t pictureWidth,
                         std::int32_t pictureHeight, std::int32_t rotatedWidth, std::int32_t rotatedHeight);

// Carries points of the turned bitmap (rotatedWidth x rotatedHeight) onto
// display rectangle r of a control at (left, top) in its parent: the scales
// and offsets as 32-bit floats, formed in extended precision.
TPointTransform DisplayTransform(const TRect& r, std::int32_t rotatedWidth, std::int32_t rotatedHeight,
                                 std::int32_t left, std::int32_t top);

}  // namespace detail

}  // namespace swivlet
