#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Guards.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

using namespace swivlet::detail;

namespace {

std::string Size(std::int32_t w, std::int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

std::unique_ptr<TBitmap> Turn(TBitmap& Graphic, TColor BackColor, Extended alpha) {
  // The fill pixel in memory order blue, green, red, fourth byte is the
  // resolved colour with red and blue exchanged.
  const auto rgb = static_cast<std::uint32_t>(ColorToRGB(BackColor));
  const std::uint32_t fill = (rgb & 0xFF00FF00u) | ((rgb & 0xFFu) << 16) | ((rgb >> 16) & 0xFFu);

  const HBITMAP source = Graphic.Handle();
  const std::int32_t W = Graphic.Width();
  const std::int32_t H = Graphic.Height();
  const RotationLayout layout = PlanRotation(W, H, alpha);

  TScratchDC dc;
  const std::size_t sourcePixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  std::unique_ptr<std::uint32_t[]> copy;
  if (sourcePixels != 0) {
    copy.reset(new (std::nothrow) std::uint32_t[sourcePixels]);
    if (copy == nullptr) Raise<EOutOfMemory>("Out of memory: cannot copy a " + Size(W, H) + " bitmap");
  }
  GdiFlush();
  if (sourcePixels != 0) {
    BITMAPINFO info = BitmapInfo32(W, H);
    if (GetDIBits(dc.Get(), source, 0, static_cast<UINT>(H), copy.get(), &info, DIB_RGB_COLORS) != H)
      RaiseRasterFailure<EInvalidGraphicOperation>("Cannot read the pixels of the " + Size(W, H) + " bitmap to turn");
  }

  // A result with a zero side has no image: the bitmap returned is empty.
  void* bits = nullptr;
  HBITMAP created = nullptr;
  if (layout.DW > 0 && layout.DH > 0) {
    const BITMAPINFO info = BitmapInfo32(layout.DW, layout.DH);
    // The mapping writes every pixel, so the memory need not be cleared first.
    created = CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0);
    if (created == nullptr)
      RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create the " + Size(layout.DW, layout.DH) +
                                          " turned bitmap");
  }
  TOwnedObject<HBITMAP> image(created);
  dc.Release();

  if (image.Get() != nullptr) RotatePixels(layout, copy.get(), static_cast<std::uint32_t*>(bits), fill);
  copy.reset();

  auto result = std::make_unique<TBitmap>();
  result->SetHandle(image.Get());
  image.Release();
  return result;
}

}  // namespace

std::unique_ptr<TBitmap> CreateRotatedBitmap(TBitmap& Graphic, TColor BackColor, Extended Angle) {
  // The angle arithmetic first: a non-finite angle is refused before
  // anything is touched or allocated.
  const Extended alpha = NormalizeAngle(Angle);
  return TranslateOutOfMemory([&] { return Turn(Graphic, BackColor, alpha); });
}

std::unique_ptr<TBitmap> CreateRotatedGraphic(TGraphic& Graphic, TColor BackColor, Extended Angle) {
  const Extended alpha = NormalizeAngle(Angle);
  if (auto* bitmap = dynamic_cast<TBitmap*>(&Graphic))
    return TranslateOutOfMemory([&] { return Turn(*bitmap, BackColor, alpha); });
  // A picture too large to turn is refused before it is drawn.
  PlanRotation(Graphic.Width(), Graphic.Height(), alpha);
  const std::unique_ptr<TBitmap> drawn = CreateBitmapFromGraphic(Graphic, BackColor);
  return TranslateOutOfMemory([&] { return Turn(*drawn, BackColor, alpha); });
}

std::unique_ptr<TBitmap> CreateBitmapFromGraphic(TGraphic& Graphic, TColor BackColor) {
  return TranslateOutOfMemory([&] {
    // Read before the graphic draws: its drawing may free it.
    const bool transparent = Graphic.Transparent();
    const bool empty = Graphic.Empty();
    auto made = std::make_unique<TBitmap>();
    // New pixels take the brush's colour.
    made->Canvas()->Brush().SetColor(BackColor);
    made->SetPixelFormat(TPixelFormat::pf32bit);
    made->SetSize(Graphic.Width(), Graphic.Height());
    if (!empty) made->Canvas()->Draw(0, 0, &Graphic);
    made->SetTransparentColor(BackColor);
    made->SetTransparent(transparent);
    return made;
  });
}

void TransformPoints(std::span<TPoint> Points, const TPointTransform& Transform) {
  // Single-precision fields widen exactly.
  const auto m11 = static_cast<Extended>(Transform.M11), m22 = static_cast<Extended>(Transform.M22);
  const auto dx = static_cast<Extended>(Transform.Dx), dy = static_cast<Extended>(Transform.Dy);
  const auto transform = [](std::int32_t v, Extended scale, Extended offset) -> std::int32_t {
    const std::int64_t r = Round(static_cast<Extended>(v) * scale + offset);
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
      Raise<ERangeError>("Transformed point coordinate " + std::to_string(r) + " is outside the 32-bit range");
    return static_cast<std::int32_t>(r);
  };
  // All results first, so that an error leaves every point as it was.
  std::vector<TPoint> out(Points.size());
  for (std::size_t k = 0; k < Points.size(); ++k)
    out[k] = TPoint{transform(Points[k].X, m11, dx), transform(Points[k].Y, m22, dy)};
  std::copy(out.begin(), out.end(), Points.begin());
}

}  // namespace swivlet
