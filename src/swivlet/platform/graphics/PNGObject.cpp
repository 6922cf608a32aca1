#include <utility>

#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

void TPNGObject::Take(std::vector<std::uint8_t> data, graphics::AlphaImage picture, bool carriesTransparency) {
  FData = std::move(data);
  FPicture = std::move(picture);
  FCarriesTransparency = carriesTransparency;
  Changed(this);
}

void TPNGObject::Assign(const TPersistent* source) {
  if (source == this) return;
  if (const auto* png = dynamic_cast<const TPNGObject*>(source)) {
    // Copied completely before anything here changes.
    auto [data, picture] = TranslateOutOfMemory([&] { return std::pair(png->FData, png->FPicture); });
    Take(std::move(data), std::move(picture), png->FCarriesTransparency);
    return;
  }
  if (const auto* icon = dynamic_cast<const TIcon*>(source)) {
    graphics::AlphaImage picture(TranslateOutOfMemory([&] { return icon->Pixels(); }));
    const bool alpha = picture.Image().hasAlpha;
    Take({}, std::move(picture), alpha);
    return;
  }
  if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    // Reading or drawing a graphic changes no more than its caches (a JPEG
    // decodes at its first drawing).
    graphics::AlphaImage picture(GraphicPixels32(const_cast<TGraphic&>(*graphic), clWhite));
    Take({}, std::move(picture), false);
    return;
  }
  TGraphic::Assign(source);
}

void TPNGObject::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = TranslateOutOfMemory([&] { return stream.ReadRemaining(); });
  codecs::PngImage png = codecs::DecodePng(data);
  // The pixels are moved, not copied.
  Take(std::move(data), graphics::AlphaImage(std::move(png.image)), png.header.carriesTransparency);
}

void TPNGObject::SaveToStream(TStream& stream) {
  if (!FData.empty() || FPicture.Image().pixels.empty()) {
    TranslateOutOfMemory([&] { stream.WriteBuffer(FData); });
    return;
  }
  TranslateOutOfMemory([&] { stream.WriteBuffer(codecs::EncodePng(FPicture.Image())); });
}

void RegisterPNGFormat() {
  // The format list holds PNG from its first use; this only makes sure it
  // exists, adding nothing, so a user's own later registration still wins.
  (void)FindFileFormatByClassName("TPNGObject");
}

}  // namespace swivlet
