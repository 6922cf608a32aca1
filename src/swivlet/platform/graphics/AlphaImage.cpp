#include <string>
#include <utility>

#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/graphics/AlphaImage.h>
#include <swivlet/platform/graphics/Canvas.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace graphics {

AlphaImage& AlphaImage::operator=(const AlphaImage& other) {
  if (this != &other) {
    codecs::Image32 copy = other.FImage;  // copied first: on failure this stays as it was
    Release();
    FImage = std::move(copy);
  }
  return *this;
}

AlphaImage::AlphaImage(AlphaImage&& other) noexcept
    : FImage(std::exchange(other.FImage, {})), FPremultiplied(std::exchange(other.FPremultiplied, nullptr)) {}

AlphaImage& AlphaImage::operator=(AlphaImage&& other) noexcept {
  if (this != &other) {
    Release();
    FImage = std::exchange(other.FImage, {});
    FPremultiplied = std::exchange(other.FPremultiplied, nullptr);
  }
  return *this;
}

AlphaImage::~AlphaImage() { Release(); }

void AlphaImage::Release() {
  if (FPremultiplied != nullptr) DeleteObject(FPremultiplied);
  FPremultiplied = nullptr;
}

void AlphaImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (FImage.width <= 0 || FImage.height <= 0) return;
  if (FPremultiplied == nullptr) {
    BITMAPINFO info = BitmapInfo32(FImage.width, -FImage.height);
    void* bits = nullptr;
    HBITMAP image = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (image == nullptr)
      Raise<EOutOfResources>("Not enough memory to draw a " + std::to_string(FImage.width) + " x " +
                             std::to_string(FImage.height) + " picture");
    auto* out = static_cast<std::uint32_t*>(bits);
    for (std::size_t k = 0; k < FImage.pixels.size(); ++k) {
      const std::uint32_t p = FImage.pixels[k];
      const std::uint32_t a = p >> 24;
      const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      out[k] = (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) | scale(p & 0xFF);
    }
    FPremultiplied = image;
  }
  HDC dest = canvas.Handle();
  const TScratchDC source;
  const TSelection selected(source.Get(), FPremultiplied);
  const auto w = static_cast<int>(rect.Width()), h = static_cast<int>(rect.Height());
  BOOL done;
  if (FImage.hasAlpha) {
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    done = AlphaBlend(dest, rect.Left, rect.Top, w, h, source.Get(), 0, 0, FImage.width, FImage.height, blend);
  } else {
    done = StretchBlt(dest, rect.Left, rect.Top, w, h, source.Get(), 0, 0, FImage.width, FImage.height, SRCCOPY);
  }
  if (!done) RaiseRasterFailure<EInvalidGraphicOperation>("Cannot draw the picture");
}

}  // namespace graphics

}  // namespace swivlet
