#include <optional>
#include <string>

#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Canvas.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {

// The decoded picture as a DIB section that the decoder writes its rows
// into, so that the picture is never held twice; 8-bit output gets its
// palette once the decoder has chosen it.
HBITMAP DecodeToImage(const std::vector<std::uint8_t>& data, const codecs::JpegOptions& options) {
  std::optional<TOwnedObject<HBITMAP>> image;
  const codecs::DibImage layout = codecs::DecodeJpegInto(data, options, [&](const codecs::DibImage& l) {
    void* bits = nullptr;
    image.emplace(CreateImageFor(l, &bits));
    return static_cast<std::uint8_t*>(bits);
  });
  if (!layout.palette.empty()) {
    RGBQUAD colors[256] = {};
    for (std::size_t k = 0; k < layout.palette.size() && k < 256; ++k)
      colors[k] = RGBQUAD{layout.palette[k].blue, layout.palette[k].green, layout.palette[k].red, 0};
    const TScratchDC dc;
    const TSelection selected(dc.Get(), image->Get());
    if (SetDIBColorTable(dc.Get(), 0, 256, colors) != 256)
      RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot set the colours of a bitmap");
  }
  return image->Release();
}

}  // namespace

TJPEGImage::TJPEGImage() : FOptions(codecs::JpegDefaults) {}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TPersistent* source) {
  if (source == this) return;
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
    FData = TranslateOutOfMemory([&] { return jpeg->FData; });
    FHeader = jpeg->FHeader;
    FOptions = jpeg->FOptions;
    FCompressionQuality = jpeg->FCompressionQuality;
    FBitmap.reset();
    SetTransparent(jpeg->Transparent());
    Changed(this);
    return;
  }
  if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    // Reading or drawing a graphic changes no more than its caches.
    // An empty graphic leaves an empty picture.
    const codecs::Image32 pixels = GraphicPixels32(const_cast<TGraphic&>(*graphic), clWhite);
    std::vector<std::uint8_t> data;
    codecs::JpegHeader header;
    if (!pixels.pixels.empty()) {
      data = codecs::EncodeJpeg(pixels, FCompressionQuality, FOptions.grayscale);
      header = codecs::ReadJpegHeader(data, FOptions);
    }
    FData = std::move(data);
    FHeader = header;
    FBitmap.reset();
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::SetCompressionQuality(int value) {
  if (value < 1 || value > 100)
    Raise<ERangeError>("JPEG compression quality " + std::to_string(value) + " lies outside 1..100");
  FCompressionQuality = value;
}

void TJPEGImage::SetGrayscale(bool value) {
  if (value == FOptions.grayscale) return;
  FOptions.grayscale = value;
  FBitmap.reset();  // decoded again, in the new colours, at the next drawing
  Changed(this);
}

void TJPEGImage::SetAutoOrient(bool value) {
  if (value == FOptions.autoOrient) return;
  FOptions.autoOrient = value;
  FBitmap.reset();  // decoded again, turned or not, at the next drawing
  Changed(this);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = TranslateOutOfMemory([&] { return stream.ReadRemaining(); });
  const codecs::JpegHeader header = codecs::ReadJpegHeader(data, FOptions);
  FData = std::move(data);
  FHeader = header;
  FBitmap.reset();
  Changed(this);
}

void TJPEGImage::SaveToStream(TStream& stream) {
  TranslateOutOfMemory([&] { stream.WriteBuffer(FData); });
}

TBitmap& TJPEGImage::Bitmap() {
  if (FBitmap == nullptr) {
    FBitmap = TranslateOutOfMemory([&] {
      auto bitmap = std::make_unique<TBitmap>();
      if (!FData.empty()) bitmap->SetHandle(DecodeToImage(FData, FOptions));
      return bitmap;
    });
  }
  return *FBitmap;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) { canvas.StretchDraw(rect, &Bitmap()); }

void RegisterJPEGFormat() {
  // The format list holds JPEG from its first use; this only makes sure it
  // exists, adding nothing, so a user's own later registration still wins.
  (void)FindFileFormatByClassName("TJPEGImage");
}

}  // namespace swivlet
