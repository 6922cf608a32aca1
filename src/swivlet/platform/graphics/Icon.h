#pragma once
// TIcon: the image an icon file holds that a scaling control would want
// (the largest, then the deepest), with its mask or alpha. Pixels its mask
// marks transparent are left undrawn, 32-bit alpha is blended. An icon is
// always transparent; writes of Transparent are ignored.

#include <cstdint>
#include <memory>
#include <vector>

#include <swivlet/platform/graphics/AlphaImage.h>
#include <swivlet/platform/graphics/Graphic.h>

namespace swivlet {

class TIcon : public TGraphic {
 public:
  std::string_view ClassName() const override { return "TIcon"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TIcon>(); }
  void Assign(const TPersistent* source) override;

  int Width() const override { return FPicture.Width(); }
  int Height() const override { return FPicture.Height(); }
  // An icon has the size of its image; these writes change nothing.
  void SetWidth(int) override {}
  void SetHeight(int) override {}

  bool Transparent() const override { return true; }
  void SetTransparent(bool) override {}

  // Reads the whole file and decodes the chosen image; a bad file raises
  // and changes nothing.
  void LoadFromStream(TStream& stream) override;
  // Writes the file as it was read.
  void SaveToStream(TStream& stream) override;

  // The chosen image with straight alpha (0 where the mask is set).
  const codecs::Image32& Pixels() const { return FPicture.Image(); }

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) override { FPicture.Draw(canvas, rect); }

 private:
  std::vector<std::uint8_t> FData;
  graphics::AlphaImage FPicture;
};

}  // namespace swivlet
