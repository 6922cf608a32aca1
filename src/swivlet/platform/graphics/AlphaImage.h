#pragma once
// Pictures with per-pixel alpha (PNG pictures, icons): the decoded pixels
// and, made at the first drawing, a premultiplied 32-bit image that the
// raster layer blends over what lies beneath. Fully transparent pixels
// leave the surface as it was; opaque pictures are copied.

#include <cstdint>

#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

class TCanvas;

namespace graphics {

// The one drawing path for per-pixel alpha, shared by every graphic that
// has it: a 32-bit top-down image of premultiplied pixels, blended by the
// raster layer's AlphaBlend.
//
// A new premultiplied image of width x height; pixels receives its memory,
// width * height values, top row first. Raises EOutOfResources when the
// raster layer cannot make it.
HBITMAP NewPremultipliedImage(int width, int height, std::uint32_t** pixels);
// A straight-alpha pixel (blue, green, red, alpha) premultiplied, each
// colour times alpha / 255 rounded to nearest.
constexpr std::uint32_t Premultiply(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) | scale(p & 0xFF);
}
// Draws the width x height premultiplied image scaled to fill rect, nearest
// neighbour, blended by its alpha. Raises EInvalidGraphicOperation when the
// raster layer fails.
void DrawPremultiplied(TCanvas& canvas, const TRect& rect, HBITMAP image, int width, int height);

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
