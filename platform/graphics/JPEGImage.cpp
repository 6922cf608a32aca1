#include "platform/graphics/JPEGImage.h"

#include "platform/graphics/Canvas.h"
#include "platform/graphics/PictureFormats.h"
#include "platform/rtl/SysUtils.h"

TJPEGImage::TJPEGImage() : FOptions(codecs::JpegDefaults) {}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TPersistent* source) {
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
    if (jpeg == this) return;
    FData = TranslateOutOfMemory([&] { return jpeg->FData; });
    FHeader = jpeg->FHeader;
    FOptions = jpeg->FOptions;
    FBitmap.reset();
    SetTransparent(jpeg->Transparent());
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = TranslateOutOfMemory([&] { return stream.ReadRemaining(); });
  const codecs::JpegHeader header = codecs::ReadJpegHeader(data, FOptions);
  FData = std::move(data);
  FHeader = header;
  FBitmap.reset();
  Changed(this);
}

void TJPEGImage::SaveToStream(TStream& stream) { stream.WriteBuffer(FData); }

TBitmap& TJPEGImage::Bitmap() {
  if (FBitmap == nullptr) {
    FBitmap = TranslateOutOfMemory([&] {
      auto bitmap = std::make_unique<TBitmap>();
      if (!FData.empty()) bitmap->AssignDib(codecs::DecodeJpeg(FData, FOptions));
      return bitmap;
    });
  }
  return *FBitmap;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) { canvas.StretchDraw(rect, &Bitmap()); }

void RegisterJPEGFormat() {
  static const bool once = [] {
    const TGraphicFactory create = [] { return std::unique_ptr<TGraphic>(std::make_unique<TJPEGImage>()); };
    RegisterFileFormat("jpeg", "JPEG Image File", "TJPEGImage", create);
    RegisterFileFormat("jpg", "JPEG Image File", "TJPEGImage", create);
    return true;
  }();
  (void)once;
}
