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
  const codecs::Dib layout = codecs::DecodeJpegInto(data, options, [&](const codecs::Dib& l) {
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
      if (!FData.empty()) bitmap->SetHandle(DecodeToImage(FData, FOptions));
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

}  // namespace swivlet
