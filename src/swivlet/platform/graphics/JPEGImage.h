#pragma once
// TJPEGImage: a JPEG file kept compressed as it was read (or as a graphic
// assigned to it was compressed), decoded once at its first drawing into a
// bitmap that serves every later drawing.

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
  // Takes a copy of another JPEG picture, or compresses any other graphic
  // into a new JPEG file with CompressionQuality and Grayscale: a bitmap's
  // pixels, any other graphic drawn at its size over white; an empty graphic
  // empties the picture. A failure leaves the picture as it was.
  void Assign(const TPersistent* source) override;

  // The quality a graphic is compressed with by Assign, 1..100 (libjpeg's
  // quality scale); 90 by default. A value outside raises ERangeError and
  // changes nothing. It does not change a file already held.
  int CompressionQuality() const { return FCompressionQuality; }
  void SetCompressionQuality(int value);
  // Decoding and compressing in greys: the picture is drawn in greys, and
  // Assign writes a one-component file. Off by default.
  bool Grayscale() const { return FOptions.grayscale; }
  void SetGrayscale(bool value);

  // Showing the picture as its EXIF orientation says, as viewers and
  // cameras show it: Width, Height, every drawing and the decoded Bitmap
  // are the picture mirrored and turned so. Off: the stored pixels as they
  // are. On by default; a program that wants the stored pixels everywhere
  // sets codecs::JpegDefaults.autoOrient = false before it makes pictures.
  bool AutoOrient() const { return FOptions.autoOrient; }
  void SetAutoOrient(bool value);
  // The file's EXIF orientation, 1..8 (Jpeg.h); 1 without one.
  int Orientation() const { return FHeader.orientation; }

  // The sides as shown.
  int Width() const override { return FHeader.ShownWidth(FOptions.autoOrient); }
  int Height() const override { return FHeader.ShownHeight(FOptions.autoOrient); }
  // A JPEG picture has the size of its file; these writes change nothing.
  void SetWidth(int) override {}
  void SetHeight(int) override {}

  // Reads and checks the header, and that the data can hold the picture
  // and that decoding it with Options() fits the picture memory budget (a
  // bad file raises and changes nothing); the pixels are decoded at the
  // first drawing, straight into the bitmap's image.
  void LoadFromStream(TStream& stream) override;
  // Writes the file exactly as it was read or compressed. A file read
  // with its orientation keeps it, so that a viewer turns its pixels once,
  // as this picture shows them; Assign writes a file without orientation.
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
  int FCompressionQuality = 90;
};

// The JPEG format ("jpeg" and "jpg") is in the picture formats from their
// first use; the platform's start-up calls this, which adds nothing more.
void RegisterJPEGFormat();

}  // namespace swivlet
