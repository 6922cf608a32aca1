/*
 * Keeps a decoded picture together with a bitmap of its premultiplied pixels, which Draw builds on
 * first use and reuses after that. Draw then blends that bitmap through DrawPremultiplied when the
 * picture has alpha, or copies it otherwise. The bitmap belongs to one object: copying leaves it
 * behind, moving hands it over, and Release deletes it.
 */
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
    // Draw tests the cached bitmap only for null, so one made from the old pixels must go before
    // new ones arrive.
    Release();
    FImage = std::move(copy);
  }
  return *this;
}

// Nulling the source's handle keeps its destructor from deleting the bitmap now owned here.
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

HBITMAP NewPremultipliedImage(int width, int height, std::uint32_t** pixels) {
  // The negative height makes the rows run top-down, so Draw can fill the memory with one running
  // index.
  BITMAPINFO info = BitmapInfo32(width, -height);
  void* bits = nullptr;
  HBITMAP image = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (image == nullptr)
    RaiseRasterFailure<EOutOfResources>("Not enough memory to draw a " + std::to_string(width) + " x " +
                                        std::to_string(height) + " picture");
  *pixels = static_cast<std::uint32_t*>(bits);
  return image;
}

void DrawPremultiplied(TCanvas& canvas, const TRect& rect, HBITMAP image, int width, int height) {
  HDC dest = canvas.Handle();
  const TScratchDC source;
  const TSelection selected(source.Get(), image);
  // The constant 255 leaves the blending to each pixel's alpha: colour 200 at alpha 128 is stored
  // as 100 and gives about 227 over white.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!AlphaBlend(dest, rect.Left, rect.Top, static_cast<int>(rect.Width()), static_cast<int>(rect.Height()),
                  source.Get(), 0, 0, width, height, blend))
    RaiseRasterFailure<EInvalidGraphicOperation>("Cannot draw the picture");
}

void AlphaImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (FImage.width <= 0 || FImage.height <= 0) return;
  if (FPremultiplied == nullptr) {
    std::uint32_t* out = nullptr;
    FPremultiplied = NewPremultipliedImage(FImage.width, FImage.height, &out);
    for (std::size_t k = 0; k < FImage.pixels.size(); ++k) out[k] = Premultiply(FImage.pixels[k]);
  }
  // At alpha 255 Premultiply changes nothing, (200 * 255 + 127) / 255 = 200, so opaque pixels can
  // be copied from the same bitmap.
  if (FImage.hasAlpha) {
    DrawPremultiplied(canvas, rect, FPremultiplied, FImage.width, FImage.height);
    return;
  }
  HDC dest = canvas.Handle();
  const TScratchDC source;
  const TSelection selected(source.Get(), FPremultiplied);
  if (!StretchBlt(dest, rect.Left, rect.Top, static_cast<int>(rect.Width()), static_cast<int>(rect.Height()),
                  source.Get(), 0, 0, FImage.width, FImage.height, SRCCOPY))
    RaiseRasterFailure<EInvalidGraphicOperation>("Cannot draw the picture");
}

}  // namespace graphics

}  // namespace swivlet
