#include <limits>
#include <string>
#include <vector>

#include <swivlet/control/Geometry.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace detail {

TRect CalcDisplayRect(const DisplayInputs& in) {
  std::int32_t a = in.UniqueSize ? in.DiagonalSize : in.RotatedWidth;
  std::int32_t b = in.UniqueSize ? in.DiagonalSize : in.RotatedHeight;
  const std::int32_t cw = in.ClientWidth, ch = in.ClientHeight;

  if (in.Stretch || (in.Proportional && (cw < a || ch < b))) {
    if (!in.Proportional || a <= 0 || b <= 0) {
      a = cw;
      b = ch;
    } else if (std::int64_t{ch} * a > std::int64_t{cw} * b) {
      // ch / b > cw / a: the width is fitted.
      b = MulDiv(b, cw, a);
      a = cw;
    } else {
      a = MulDiv(a, ch, b);
      b = ch;
    }
  }

  // The frame's share of the turned bitmap: what the diagonal frame holds
  // beyond the bitmap, at the frame's scale.
  std::int32_t c = 0, d = 0;
  if (in.UniqueSize && in.DiagonalSize != 0) {
    c = MulDiv(in.DiagonalSize - in.RotatedWidth, a, in.DiagonalSize);
    d = MulDiv(in.DiagonalSize - in.RotatedHeight, b, in.DiagonalSize);
    a -= c;
    b -= d;
  }

  TRect r = Rect(0, 0, a, b);
  if (in.Center)
    OffsetRect(r, (cw - a) / 2, (ch - b) / 2);
  else if (in.UniqueSize && in.DiagonalSize > 0)
    OffsetRect(r, c / 2, d / 2);
  return r;
}

void RotatePicturePoints(std::span<TPoint> points, Extended angle, std::int32_t pictureWidth,
                         std::int32_t pictureHeight, std::int32_t rotatedWidth, std::int32_t rotatedHeight) {
  if (points.empty()) return;
  const Extended alpha = NormalizeAngle(angle);
  Extended s, c;
  TurnSinCos(alpha, s, c);
  const std::int64_t cx = CentreX(rotatedWidth, alpha), cy = CentreY(rotatedHeight, alpha);
  const std::int32_t px = pictureWidth / 2, py = pictureHeight / 2;
  const auto fit = [](std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      Raise<ERangeError>("Turned point coordinate " + std::to_string(v) + " is outside the 32-bit range");
    return static_cast<std::int32_t>(v);
  };
  // All results first, so that an error leaves every point as it was.
  std::vector<TPoint> out(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto dx = static_cast<Extended>(std::int64_t{points[k].X} - px);
    const auto dy = static_cast<Extended>(std::int64_t{points[k].Y} - py);
    out[k] = TPoint{fit(cx + Round(dx * c - dy * s)), fit(cy + Round(dx * s + dy * c))};
  }
  std::copy(out.begin(), out.end(), points.begin());
}

TPointTransform DisplayTransform(const TRect& r, std::int32_t rotatedWidth, std::int32_t rotatedHeight,
                                 std::int32_t left, std::int32_t top) {
  const auto w = static_cast<Extended>(r.Width()), h = static_cast<Extended>(r.Height());
  const auto rw = static_cast<Extended>(rotatedWidth), rh = static_cast<Extended>(rotatedHeight);
  TPointTransform t;
  t.M11 = static_cast<float>(w / rw);
  t.M22 = static_cast<float>(h / rh);
  // Half of what the single-precision scale misses of the display size is
  // taken off the offset, which is in effect the rectangle's corner.
  const auto originX = static_cast<Extended>(static_cast<std::int32_t>(std::int64_t{r.Left} + left));
  const auto originY = static_cast<Extended>(static_cast<std::int32_t>(std::int64_t{r.Top} + top));
  t.Dx = static_cast<float>(originX - (w - rw * static_cast<Extended>(t.M11)) / 2);
  t.Dy = static_cast<float>(originY - (h - rh * static_cast<Extended>(t.M22)) / 2);
  return t;
}

}  // namespace detail

}  // namespace swivlet
