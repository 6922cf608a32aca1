#include <utility>

#include <swivlet/platform/codecs/Ico.h>
#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {

// The chosen image as 32-bit pixels with straight alpha, top row first. A
// DIB image's colours go through the raster layer's conversion; its alpha
// is its own when it is 32-bit and not all zero, else the mask's. The
// decoded DIB is let go once the raster layer holds it, and the pixels are
// read straight into the result, so that no more than two forms of the
// picture exist at once.
codecs::Image32 IconPixels(codecs::IconImage icon) {
  if (icon.isPng) return codecs::DecodePng(icon.png).image;
  TBitmap bitmap;
  bitmap.AssignDib(icon.dib);
  const std::uint16_t bitCount = icon.dib.bitCount;
  icon.dib = {};
  codecs::Image32 image;
  image.width = icon.width;
  image.height = icon.height;
  const auto w = static_cast<std::size_t>(icon.width), h = static_cast<std::size_t>(icon.height);
  image.pixels.resize(w * h);
  ReadPixels32(bitmap.Handle(), icon.width, icon.height, TRowOrder::roTopDown, image.pixels.data(),
               "Icon: cannot read the pixels of the icon's image");

  bool ownAlpha = false;
  if (bitCount == 32)
    for (std::uint32_t p : image.pixels)
      if ((p >> 24) != 0) {
        ownAlpha = true;
        break;
      }
  const std::size_t maskStride = icon.MaskStride();
  for (std::size_t t = 0; t < h; ++t) {  // t from the top, the mask's rows from the bottom
    const std::size_t y = h - 1 - t;
    std::uint32_t* row = image.pixels.data() + t * w;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t p = row[x];
      if (!ownAlpha) {
        const bool clear = !icon.mask.empty() && ((icon.mask[y * maskStride + x / 8] >> (7 - x % 8)) & 1) != 0;
        p = (p & 0x00FFFFFF) | (clear ? 0u : 0xFF000000u);
      }
      if ((p >> 24) != 0xFF) image.hasAlpha = true;
      row[x] = p;
    }
  }
  return image;
}

}  // namespace

void TIcon::Assign(const TPersistent* source) {
  if (const auto* icon = dynamic_cast<const TIcon*>(source)) {
    if (icon == this) return;
    // Copied completely before anything here changes.
    auto [data, picture] = TranslateOutOfMemory([&] { return std::pair(icon->FData, icon->FPicture); });
    FData = std::move(data);
    FPicture = std::move(picture);
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TIcon::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = TranslateOutOfMemory([&] { return stream.ReadRemaining(); });
  graphics::AlphaImage picture(TranslateOutOfMemory([&] { return IconPixels(codecs::ReadIco(data)); }));
  FData = std::move(data);
  FPicture = std::move(picture);
  Changed(this);
}

void TIcon::SaveToStream(TStream& stream) { stream.WriteBuffer(FData); }

}  // namespace swivlet
