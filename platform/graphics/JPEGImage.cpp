/*
 * A JPEG is kept as its compressed bytes and decoded only when pixels are wanted. Loading reads
 * the header at once and stores the data; Bitmap decodes on its first call and caches the result,
 * which Draw then uses. Loading or assigning new data drops that cache. Saving writes the stored
 * bytes back unchanged, so a load and save loses no quality.
 */
#include "platform/graphics/JPEGImage.h"

#include <string>
#include <type_traits>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/PictureFormats.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Deletes the half-made bitmap if the decoder or a later step throws.
struct ImageDeleter {
  void operator()(HBITMAP image) const { DeleteObject(image); }
};
using ImageOwner = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ImageDeleter>;

// The decoded picture as a DIB section that the decoder writes its rows
// into, so that the picture is never held twice; 8-bit output gets its
// palette once the decoder has chosen it.
HBITMAP DecodeToImage(const std::vector<std::uint8_t>& data, const codecs::JpegOptions& options) {
  ImageOwner image;
  const codecs::Dib layout = codecs::DecodeJpegInto(data, options, [&](const codecs::Dib& l) {
    // BITMAPINFO declares a single colour, so room for a full 8-bit table is laid out behind the
    // header. It stays zero here because the palette is not known yet.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[256];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = l.width;
    info.header.biHeight = l.height;
    info.header.biPlanes = 1;
    info.header.biBitCount = l.bitCount;
    info.header.biCompression = BI_RGB;
    void* bits = nullptr;
    image.reset(
        CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    if (image == nullptr)
      Raise<EOutOfResources>("Not enough memory for a " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                             " bitmap");
    return static_cast<std::uint8_t*>(bits);
  });
  if (!layout.palette.empty()) {
    RGBQUAD colors[256] = {};
    for (std::size_t k = 0; k < layout.palette.size() && k < 256; ++k)
      colors[k] = RGBQUAD{layout.palette[k].blue, layout.palette[k].green, layout.palette[k].red, 0};
    // A colour table can only be set through a context that has the bitmap selected, hence this
    // temporary one.
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) Raise<EOutOfResources>("Out of system resources: cannot create a drawing context");
    const HGDIOBJ old = SelectObject(dc, image.get());
    // The outcome is only noted here and raised after the clean-up. Raising at once would leak the
    // context and leave the bitmap selected, and DeleteObject refuses a selected bitmap.
    const bool set = old != nullptr && SetDIBColorTable(dc, 0, 256, colors) == 256;
    if (old != nullptr) SelectObject(dc, old);
    DeleteDC(dc);
    if (!set) Raise<EOutOfResources>("Out of system resources: cannot set the colours of a bitmap");
  }
  // Ownership passes to the caller, which hands the bitmap to a TBitmap.
  return image.release();
}

}  // namespace

TJPEGImage::TJPEGImage() : FOptions(codecs::JpegDefaults) {}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TPersistent* source) {
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
    if (jpeg == this) return;
    // The copy is complete before FData is replaced, so running out of memory leaves the old
    // picture whole.
    FData = TranslateOutOfMemory([&] { return jpeg->FData; });
    FHeader = jpeg->FHeader;
    FOptions = jpeg->FOptions;
    FBitmap.reset();
    // May report a change by itself, so it runs once the data, header and cache already agree.
    SetTransparent(jpeg->Transparent());
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = TranslateOutOfMemory([&] { return stream.ReadRemaining(); });
  // Parsed before any member is touched: if the header is rejected with an exception, the current
  // picture stays.
  const codecs::JpegHeader header = codecs::ReadJpegHeader(data, FOptions);
  FData = std::move(data);
  FHeader = header;
  FBitmap.reset();
  Changed(this);
}

void TJPEGImage::SaveToStream(TStream& stream) { stream.WriteBuffer(FData); }

TBitmap& TJPEGImage::Bitmap() {
  // FBitmap is set only after a successful decode, so a failed one is tried again on the next
  // call. Without data the result is an empty bitmap. The returned reference lasts until the next
  // load or assignment.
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
  // A static initialiser runs once, so repeated calls do not register the formats twice.
  static const bool once = [] {
    const TGraphicFactory create = [] { return std::unique_ptr<TGraphic>(std::make_unique<TJPEGImage>()); };
    RegisterFileFormat("jpeg", "JPEG Image File", "TJPEGImage", create);
    RegisterFileFormat("jpg", "JPEG Image File", "TJPEGImage", create);
    return true;
  }();
  (void)once;
}
