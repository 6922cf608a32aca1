#pragma once
// Pictures with per-pixel alpha (PNG pictures, icons): the decoded pixels
// and, made at the first drawing, a premultiplied 32-bit image that the
// raster layer blends over what lies beneath. Fully transparent pixels
// leave the surface as it was; opaque pictures are copied.

#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

class TCanvas;

namespace graphics {

class AlphaImage {
 public:
  AlphaImage() = default;
  explicit AlphaImage(codecs::Image32 image) : FImage(std::move(image)) {}
  AlphaImage(const AlphaImage& other) : FImage(other.FImage) {}
  AlphaImage& operator=(const AlphaImage& other);
  // Moves take the pixels and the drawing image without copying; the
  // source is left empty.
  AlphaImage(AlphaImage&& other) noexcept;
  AlphaImage& operator=(AlphaImage&& other) noexcept;
  ~AlphaImage();

  const codecs::Image32& Image() const { return FImage; }
  int Width() const { return FImage.width; }
  int Height() const { return FImage.height; }

  // Scaled to fill rect, nearest neighbour, blended by alpha.
  void Draw(TCanvas& canvas, const TRect& rect);

 private:
  void Release();
  codecs::Image32 FImage;
  HBITMAP FPremultiplied = nullptr;
};

}  // namespace graphics

}  // namespace swivlet
