#include "control/Swivlet.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "control/RotateKernel.h"
#include "platform/gdi/Gdi.h"
#include "platform/rtl/Math.h"
#include "platform/rtl/SysUtils.h"

using namespace swivlet::detail;

namespace {

// Deletes the scratch context on every path out of the routine.
class ScratchDC {
 public:
  ScratchDC() : FDC(CreateCompatibleDC(nullptr)) {
    if (FDC == nullptr) Raise<EOutOfResources>("Out of system resources: cannot create a drawing context");
  }
  ~ScratchDC() { Release(); }
  ScratchDC(const ScratchDC&) = delete;
  ScratchDC& operator=(const ScratchDC&) = delete;
  HDC Get() const { return FDC; }
  void Release() {
    if (FDC != nullptr) DeleteDC(FDC);
    FDC = nullptr;
  }

 private:
  HDC FDC;
};

// Holds a new image until a bitmap takes it over.
class ImageGuard {
 public:
  explicit ImageGuard(HBITMAP image) : FImage(image) {}
  ~ImageGuard() {
    if (FImage != nullptr) DeleteObject(FImage);
  }
  ImageGuard(const ImageGuard&) = delete;
  ImageGuard& operator=(const ImageGuard&) = delete;
  HBITMAP Release() { return std::exchange(FImage, nullptr); }

 private:
  HBITMAP FImage;
};

// The 44-byte header of the pixel read and the image creation: 32 bits per
// pixel, uncompressed, bottom-up.
BITMAPINFO Header32(std::int32_t width, std::int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

std::string Size(std::int32_t w, std::int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

std::unique_ptr<TBitmap> CreateRotatedBitmap(TBitmap& Graphic, TColor BackColor, Extended Angle) {
  // The angle arithmetic first: a non-finite angle is refused before
  // anything is touched or allocated.
  const Extended alpha = NormalizeAngle(Angle);

  // The fill pixel in memory order blue, green, red, fourth byte is the
  // resolved colour with red and blue exchanged.
  const auto rgb = static_cast<std::uint32_t>(ColorToRGB(BackColor));
  const std::uint32_t fill = (rgb & 0xFF00FF00u) | ((rgb & 0xFFu) << 16) | ((rgb >> 16) & 0xFFu);

  const HBITMAP source = Graphic.Handle();
  const std::int32_t W = Graphic.Width();
  const std::int32_t H = Graphic.Height();
  const RotationLayout layout = PlanRotation(W, H, alpha);

  ScratchDC dc;
  const std::size_t sourcePixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  std::unique_ptr<std::uint32_t[]> copy;
  if (sourcePixels != 0) {
    copy.reset(new (std::nothrow) std::uint32_t[sourcePixels]);
    if (copy == nullptr) Raise<EOutOfMemory>("Out of memory: cannot copy a " + Size(W, H) + " bitmap");
  }
  GdiFlush();
  if (sourcePixels != 0) {
    BITMAPINFO info = Header32(W, H);
    if (GetDIBits(dc.Get(), source, 0, static_cast<UINT>(H), copy.get(), &info, DIB_RGB_COLORS) != H)
      Raise<EInvalidGraphicOperation>("Cannot read the pixels of the " + Size(W, H) + " bitmap to turn");
  }

  // A result with a zero side has no image: the bitmap returned is empty.
  void* bits = nullptr;
  HBITMAP created = nullptr;
  if (layout.DW > 0 && layout.DH > 0) {
    const BITMAPINFO info = Header32(layout.DW, layout.DH);
    // The mapping writes every pixel, so the memory need not be cleared first.
    created = CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0);
    if (created == nullptr)
      Raise<EOutOfResources>("Out of system resources: cannot create the " + Size(layout.DW, layout.DH) +
                             " turned bitmap");
  }
  ImageGuard image(created);
  dc.Release();

  if (created != nullptr) RotatePixels(layout, copy.get(), static_cast<std::uint32_t*>(bits), fill);
  copy.reset();

  auto result = std::make_unique<TBitmap>();
  result->SetHandle(created);
  image.Release();
  return result;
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
