#pragma once
// The stock controls' painting toolkit: a solid rectangle and a 3-D frame,
// both in the context's coordinates, with its origin and clip applied.

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace controls {

// Fills r with color; an empty rectangle draws nothing. Raises
// EOutOfResources when the brush cannot be made.
void FillSolid(HDC dc, const TRect& r, TColor color);

// One ring of width pixels: top and left in topColor, bottom and right in
// bottomColor (the top-right and bottom-left corners go to bottomColor);
// rect shrinks by width on every side, or until it is empty. Only the
// one-pixel rings that meet the part being painted are drawn, so a frame
// far wider than the surface costs no more than the surface.
void Frame3D(HDC dc, TRect& rect, TColor topColor, TColor bottomColor, int width);

}  // namespace controls

}  // namespace swivlet
