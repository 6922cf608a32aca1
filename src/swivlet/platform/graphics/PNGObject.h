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
  // Takes a copy of another PNG picture, or the pixels of any other graphic
  // to be written as a new PNG file: an icon's with their alpha, a bitmap's
  // as the screen shows them (opaque), any other graphic drawn at its size
  // over white. A failure leaves the picture as it was.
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
  // Writes the file exactly as it was read; pixels taken from another
  // graphic are written as an 8-bit PNG (libpng), RGBA when some pixel is
  // not opaque, else RGB. An empty picture writes nothing.
  void SaveToStream(TStream& stream) override;

  const codecs::Image32& Pixels() const { return FPicture.Image(); }

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) override { FPicture.Draw(canvas, rect); }

 private:
  void Take(std::vector<std::uint8_t> data, graphics::AlphaImage picture, bool carriesTransparency);

  std::vector<std::uint8_t> FData;  // the file as read; empty when the pixels came from elsewhere
  graphics::AlphaImage FPicture;
  bool FCarriesTransparency = false;
};

// The PNG format ("png") is in the picture formats from their first use;
// the platform's start-up calls this, which adds nothing more.
void RegisterPNGFormat();

}  // namespace swivlet
