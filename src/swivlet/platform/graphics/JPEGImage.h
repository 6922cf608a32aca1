#pragma once
// TJPEGImage: a JPEG file kept compressed as it was read, decoded once at
// its first drawing into a bitmap that serves every later drawing.

#include <cstdint>
#include <memory>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Graphic.h>

namespace swivlet {

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;
  std::string_view ClassName() const override { return "TJPEGImage"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TJPEGImage>(); }
  void Assign(const TPersistent* source) override;

  int Width() const override { return FHeader.width; }
  int Height() const override { return FHeader.height; }
  // A JPEG picture has the size of its file; these writes change nothing.
  void SetWidth(int) override {}
  void SetHeight(int) override {}

  // Reads and checks the header, and that the data can hold the picture
  // and that decoding it with Options() fits the picture memory budget (a
  // bad file raises and changes nothing); the pixels are decoded at the
  // first drawing, straight into the bitmap's image.
  void LoadFromStream(TStream& stream) override;
  // Writes the file exactly as it was read.
  void SaveToStream(TStream& stream) override;

  // The decoding settings, taken from the platform's defaults when the
  // picture is made.
  const codecs::JpegOptions& Options() const { return FOptions; }
  // The decoded picture, made now if it has not been yet.
  TBitmap& Bitmap();

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) override;

 private:
  std::vector<std::uint8_t> FData;
  codecs::JpegHeader FHeader;
  codecs::JpegOptions FOptions;
  std::unique_ptr<TBitmap> FBitmap;
};

// Registers the JPEG format ("jpeg" and "jpg") with the picture formats, as
// the platform's start-up does; once only, however often it is called.
void RegisterJPEGFormat();

}  // namespace swivlet
