#pragma once
// TPNGObject: a PNG picture, decoded when it is read. It reports itself
// transparent when its data carries transparency (an alpha channel or a
// tRNS chunk); drawing blends partly see-through pixels with what lies
// beneath and leaves fully transparent ones untouched.

#include <cstdint>
#include <memory>
#include <vector>

#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/graphics/AlphaImage.h>
#include <swivlet/platform/graphics/Graphic.h>

namespace swivlet {

class TPNGObject : public TGraphic {
 public:
  std::string_view ClassName() const override { return "TPNGObject"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPNGObject>(); }
  void Assign(const TPersistent* source) override;

  int Width() const override { return FPicture.Width(); }
  int Height() const override { return FPicture.Height(); }
  // A PNG picture has the size of its file; these writes change nothing.
  void SetWidth(int) override {}
  void SetHeight(int) override {}

  // Whether the data carries transparency. A write is stored (and reported
  // when it changes the stored flag) but does not change what is read here.
  bool Transparent() const override { return FCarriesTransparency; }

  // Decodes the whole file; a bad file raises and changes nothing.
  void LoadFromStream(TStream& stream) override;
  // Writes the file as it was read.
  void SaveToStream(TStream& stream) override;

  const codecs::Image32& Pixels() const { return FPicture.Image(); }

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) override { FPicture.Draw(canvas, rect); }

 private:
  std::vector<std::uint8_t> FData;
  graphics::AlphaImage FPicture;
  bool FCarriesTransparency = false;
};

// Registers the PNG format ("png") with the picture formats, as the
// platform's start-up does; once only, however often it is called.
void RegisterPNGFormat();

}  // namespace swivlet
