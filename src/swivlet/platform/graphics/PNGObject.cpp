#include <utility>

#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

void TPNGObject::Assign(const TPersistent* source) {
  if (const auto* png = dynamic_cast<const TPNGObject*>(source)) {
    if (png == this) return;
    // Copied completely before anything here changes.
    auto [data, picture] = TranslateOutOfMemory([&] { return std::pair(png->FData, png->FPicture); });
    FData = std::move(data);
    FPicture = std::move(picture);
    FCarriesTransparency = png->FCarriesTransparency;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TPNGObject::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = TranslateOutOfMemory([&] { return stream.ReadRemaining(); });
  codecs::PngImage png = codecs::DecodePng(data);
  FData = std::move(data);
  FCarriesTransparency = png.header.carriesTransparency;
  FPicture = graphics::AlphaImage(std::move(png.image));  // moved, not copied
  Changed(this);
}

void TPNGObject::SaveToStream(TStream& stream) { stream.WriteBuffer(FData); }

void RegisterPNGFormat() {
  static const bool once = [] {
    RegisterFileFormat("png", "Portable Network Graphics", "TPNGObject",
                       [] { return std::unique_ptr<TGraphic>(std::make_unique<TPNGObject>()); });
    return true;
  }();
  (void)once;
}

}  // namespace swivlet
