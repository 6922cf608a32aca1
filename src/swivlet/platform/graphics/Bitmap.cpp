#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/gdi/PackedPixels.h>
#include <swivlet/platform/graphics/AlphaImage.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit:
      return 1;
    case TPixelFormat::pf4bit:
      return 4;
    case TPixelFormat::pf8bit:
      return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      return 16;
    case TPixelFormat::pf24bit:
      return 24;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfCustom:
      return 32;
  }
  return 32;
}

namespace {

TPixelFormat FormatOf(const DIBSECTION& ds) {
  switch (ds.dsBm.bmBitsPixel) {
    case 1:
      return TPixelFormat::pf1bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 16:
      return ds.dsBitfields[1] == 0x07E0 ? TPixelFormat::pf16bit : TPixelFormat::pf15bit;
    case 24:
      return TPixelFormat::pf24bit;
    default:
      return TPixelFormat::pf32bit;
  }
}

// The default palette of a palette format: black and white, the 16 classic
// colours, or a 6x6x6 cube with greys.
void DefaultPalette(int bpp, RGBQUAD* colors) {
  if (bpp == 1) {
    colors[1] = RGBQUAD{255, 255, 255, 0};
  } else if (bpp == 4) {
    static constexpr TColor vga[16] = {clBlack, clMaroon, clGreen, clOlive,  clNavy, clPurple,  clTeal, clSilver,
                                       clGray,  clRed,    clLime,  clYellow, clBlue, clFuchsia, clAqua, clWhite};
    for (int i = 0; i < 16; ++i) colors[i] = RGBQUAD{GetBValue(vga[i]), GetGValue(vga[i]), GetRValue(vga[i]), 0};
  } else if (bpp == 8) {
    int i = 0;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b, ++i)
          colors[i] = RGBQUAD{static_cast<BYTE>(b * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(r * 51), 0};
    for (int k = 0; i < 256; ++i, ++k) {
      const auto v = static_cast<BYTE>(k * 255 / 39);
      colors[i] = RGBQUAD{v, v, v, 0};
    }
  }
}

HBITMAP NewImage(int width, int height, TPixelFormat format, const std::vector<RGBQUAD>* palette, void** bits) {
  // The BITMAPINFO is followed by room for a full palette or three masks.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  const int bpp = BitsPerPixel(format);
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bpp);
  info.header.biCompression = BI_RGB;
  if (format == TPixelFormat::pf16bit) {
    info.header.biCompression = BI_BITFIELDS;
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(info.colors, masks, sizeof masks);
  }
  if (bpp <= 8) {
    if (palette != nullptr)
      std::copy(palette->begin(), palette->begin() + std::min<std::ptrdiff_t>(std::ssize(*palette), 256), info.colors);
    else
      DefaultPalette(bpp, info.colors);
  }
  return CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, bits, nullptr, 0);
}

// The raw value of one pixel of a row, and writing one back.
std::uint32_t GetRaw(const std::uint8_t* row, int x, int bpp) {
  return gdi::LoadPackedPixel(row, static_cast<std::size_t>(x), static_cast<unsigned>(bpp));
}

void SetRaw(std::uint8_t* row, int x, int bpp, std::uint32_t v) {
  gdi::StorePackedPixel(row, static_cast<std::size_t>(x), static_cast<unsigned>(bpp), v);
}

// The raw pixel value that shows colour in an image of this format: the
// nearest palette entry for palette formats.
std::uint32_t RawFor(TColor color, TPixelFormat format, const std::vector<RGBQUAD>& palette) {
  const TColor rgb = ColorToRGB(color);
  const std::uint32_t r = GetRValue(rgb), g = GetGValue(rgb), b = GetBValue(rgb);
  switch (BitsPerPixel(format)) {
    case 16:
      if (format == TPixelFormat::pf16bit) return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 24:
    case 32:
      return b | (g << 8) | (r << 16);
    default: {
      std::uint32_t best = 0, bestDistance = ~0u;
      for (std::size_t i = 0; i < palette.size(); ++i) {
        const auto dr = static_cast<int>(palette[i].rgbRed) - static_cast<int>(r);
        const auto dg = static_cast<int>(palette[i].rgbGreen) - static_cast<int>(g);
        const auto db = static_cast<int>(palette[i].rgbBlue) - static_cast<int>(b);
        const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
        if (d < bestDistance) bestDistance = d, best = static_cast<std::uint32_t>(i);
      }
      return best;
    }
  }
}

std::vector<RGBQUAD> PaletteOf(HBITMAP image) {
  std::vector<RGBQUAD> colors(256);
  TScratchDC dc;
  const TSelection selected(dc.Get(), image);
  colors.resize(GetDIBColorTable(dc.Get(), 0, 256, colors.data()));
  return colors;
}

// A new image of the given format, owned by the guard until it is adopted.
HBITMAP NewImageOrRaise(int width, int height, TPixelFormat format, const std::vector<RGBQUAD>* palette, void** bits) {
  const HBITMAP image = NewImage(width, height, format, palette, bits);
  if (image == nullptr)
    RaiseRasterFailure<EOutOfResources>("Not enough memory for a " + std::to_string(width) + " x " +
                                        std::to_string(std::abs(height)) + " bitmap");
  return image;
}

DIBSECTION Describe(HBITMAP image) {
  DIBSECTION ds{};
  if (GetObject(image, sizeof ds, &ds) != static_cast<int>(sizeof ds)) Raise<EInvalidGraphic>("Invalid bitmap handle");
  return ds;
}

// A copy of an image in exactly its format: bit count, compression, masks,
// colour table, row order and pixel bytes.
HBITMAP CopyOf(HBITMAP source) {
  const DIBSECTION ds = Describe(source);
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  info.header = ds.dsBmih;
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biSizeImage = 0;
  info.header.biClrUsed = 0;
  if (ds.dsBmih.biCompression == BI_BITFIELDS) std::memcpy(info.colors, ds.dsBitfields, sizeof ds.dsBitfields);
  if (ds.dsBm.bmBitsPixel <= 8) {
    const std::vector<RGBQUAD> palette = PaletteOf(source);
    std::copy(palette.begin(), palette.begin() + std::min<std::ptrdiff_t>(std::ssize(palette), 256), info.colors);
  }
  void* bits = nullptr;
  const HBITMAP image =
      CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (image == nullptr)
    RaiseRasterFailure<EOutOfResources>("Not enough memory for a " + std::to_string(ds.dsBm.bmWidth) + " x " +
                                        std::to_string(ds.dsBm.bmHeight) + " bitmap");
  std::memcpy(bits, ds.dsBm.bmBits,
              static_cast<std::size_t>(ds.dsBm.bmWidthBytes) * static_cast<std::size_t>(ds.dsBm.bmHeight));
  return image;
}

// The bits of a pixel that a .bmp file says hold alpha: the alpha mask of
// its bit fields, or the fourth byte of 32-bit pixels without bit fields
// when it is not 0 in every pixel (a file that leaves it 0 is opaque, as
// every viewer shows it). 0: the file has no alpha.
std::uint32_t FileAlphaMask(const codecs::DibImage& layout, const std::uint8_t* bits, std::size_t stride) {
  if (layout.bitCount != 16 && layout.bitCount != 32) return 0;
  if (layout.bitFields) return layout.masks[3];
  if (layout.bitCount == 16) return 0;
  const auto width = static_cast<std::size_t>(layout.width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(layout.height); ++y)
    for (std::size_t x = 0; x < width; ++x)
      if (bits[y * stride + 4 * x + 3] != 0) return 0xFF000000u;
  return 0;
}

}  // namespace

TBitmap::TBitmap() = default;

// A bitmap's canvas: a memory context with the bitmap's image selected,
// made when drawing first needs it and given up whenever the image is
// replaced or handed out. Drawing on it reports a change of the bitmap.
class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(TBitmap& owner) : FOwner(owner) {}
  ~TBitmapCanvas() override { FreeContext(); }

  void FreeContext() {
    if (!HandleAllocated()) return;
    HDC dc = Handle();
    FreeHandle();
    SelectObject(dc, FOldBitmap);
    DeleteDC(dc);
    FOldBitmap = nullptr;
  }

 protected:
  void CreateHandle() override {
    HDC dc = TranslateOutOfMemory([] { return CreateCompatibleDC(nullptr); });
    if (dc == nullptr) RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create a drawing context");
    FOldBitmap = FOwner.FImage != nullptr ? SelectObject(dc, FOwner.FImage) : nullptr;
    SetHandle(dc);
  }

 private:
  TBitmap& FOwner;
  HGDIOBJ FOldBitmap = nullptr;
};

TBitmap::~TBitmap() {
  FCanvas.reset();
  if (FBlended != nullptr) DeleteObject(FBlended);
  if (FMask != nullptr) DeleteObject(FMask);
  if (FImage != nullptr) DeleteObject(FImage);
}

HBITMAP TBitmap::Handle() {
  // Handed out free of the canvas's context, so that any context may take it.
  FreeContext();
  return FImage;
}

void TBitmap::FreeContext() {
  if (FCanvas != nullptr) static_cast<TBitmapCanvas*>(FCanvas.get())->FreeContext();
}

TCanvas* TBitmap::Canvas() {
  if (FCanvas == nullptr) {
    auto canvas = TranslateOutOfMemory([&] { return std::make_unique<TBitmapCanvas>(*this); });
    canvas->OnChange = TNotifyEvent(this, &TBitmap::CanvasChanged);
    FCanvas = std::move(canvas);
  }
  return FCanvas.get();
}

void TBitmap::CanvasChanged(TObject*) { Changed(this); }

void TBitmap::Changed(TObject* sender) {
  if (FMask != nullptr) DeleteObject(FMask);
  FMask = nullptr;
  if (FBlended != nullptr) DeleteObject(FBlended);
  FBlended = nullptr;
  TGraphic::Changed(sender);
}

void TBitmap::SetAlphaFormat(TAlphaFormat value) {
  if (value == FAlphaFormat) return;
  FAlphaFormat = value;
  Changed(this);
}

void TBitmap::ForgetAlpha() {
  FAlphaFormat = TAlphaFormat::afIgnored;
  FAlphaMask = 0;
}

std::uint32_t TBitmap::AlphaMask() const {
  if (FAlphaFormat == TAlphaFormat::afIgnored || FImage == nullptr) return 0;
  const DIBSECTION ds = Describe(FImage);
  if (ds.dsBm.bmBitsPixel == 16) return FAlphaMask;
  if (ds.dsBm.bmBitsPixel != 32) return 0;
  if (FAlphaMask != 0) return FAlphaMask;
  // The fourth byte, unless the colour masks use it.
  const std::uint32_t colours =
      ds.dsBmih.biCompression == BI_BITFIELDS ? ds.dsBitfields[0] | ds.dsBitfields[1] | ds.dsBitfields[2] : 0x00FFFFFFu;
  return (colours & 0xFF000000u) == 0 ? 0xFF000000u : 0;
}

HBITMAP TBitmap::Blended() {
  if (FBlended != nullptr) return FBlended;
  const std::uint32_t alpha = AlphaMask();
  FreeContext();
  std::uint32_t* out = nullptr;
  TOwnedObject<HBITMAP> image(graphics::NewPremultipliedImage(FWidth, FHeight, &out));
  // The colours through the raster layer's conversion, the alpha from the
  // pixels' own bits, widened to 8 bits.
  ReadPixels32(FImage, FWidth, FHeight, TRowOrder::roTopDown, out,
               "Cannot read the pixels of the " + std::to_string(FWidth) + " x " + std::to_string(FHeight) + " bitmap");
  const int bpp = Describe(FImage).dsBm.bmBitsPixel;
  const int shift = std::countr_zero(alpha);
  const std::uint32_t top = alpha >> shift;
  const bool premultiplied = FAlphaFormat == TAlphaFormat::afPremultiplied;
  const auto w = static_cast<std::size_t>(FWidth);
  for (int y = 0; y < FHeight; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(ScanLine(y));
    std::uint32_t* to = out + static_cast<std::size_t>(y) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t a = (((GetRaw(row, static_cast<int>(x), bpp) & alpha) >> shift) * 255 + top / 2) / top;
      const std::uint32_t p = (a << 24) | (to[x] & 0x00FFFFFFu);
      if (!premultiplied) {
        to[x] = graphics::Premultiply(p);
      } else {
        // Colours above their alpha are not premultiplied values; capped,
        // they cannot carry a blend past white.
        const auto cap = [a](std::uint32_t c) { return std::min(c, a); };
        to[x] = (a << 24) | (cap((p >> 16) & 0xFF) << 16) | (cap((p >> 8) & 0xFF) << 8) | cap(p & 0xFF);
      }
    }
  }
  FBlended = image.Release();
  return FBlended;
}

HBITMAP TBitmap::Mask() {
  if (FMask == nullptr && FImage != nullptr) {
    FreeContext();
    FMask = CreateColorKeyMask(FImage, static_cast<COLORREF>(TransparentColor()) & 0x00FFFFFF);
    if (FMask == nullptr)
      RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot make the transparency mask");
  }
  return FMask;
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  if (FImage == nullptr) return;
  if (AlphaMask() != 0) {
    graphics::DrawPremultiplied(canvas, rect, Blended(), FWidth, FHeight);
    return;
  }
  HDC dest = canvas.Handle();
  const HBITMAP mask = Transparent() ? Mask() : nullptr;
  FreeContext();
  TScratchDC source;
  const TSelection selected(source.Get(), FImage);
  const auto w = static_cast<int>(rect.Width()), h = static_cast<int>(rect.Height());
  SetLastError(ERROR_SUCCESS);
  const BOOL done = mask != nullptr
                        ? MaskedStretchBlt(dest, rect.Left, rect.Top, w, h, source.Get(), 0, 0, FWidth, FHeight, mask)
                        : StretchBlt(dest, rect.Left, rect.Top, w, h, source.Get(), 0, 0, FWidth, FHeight, SRCCOPY);
  if (!done)
    RaiseRasterFailure<EInvalidGraphicOperation>("Cannot draw the " + std::to_string(FWidth) + " x " +
                                                 std::to_string(FHeight) + " bitmap");
}

void TBitmap::Adopt(HBITMAP image) {
  FreeContext();
  DIBSECTION ds{};
  if (image != nullptr) ds = Describe(image);
  const HBITMAP old = FImage;
  FImage = image;
  if (image == nullptr) {
    FWidth = FHeight = 0;
    FBits = nullptr;
    FStride = 0;
    FTopDown = false;
  } else {
    FWidth = ds.dsBm.bmWidth;
    FHeight = ds.dsBm.bmHeight;
    FBits = static_cast<std::uint8_t*>(ds.dsBm.bmBits);
    FStride = static_cast<std::size_t>(ds.dsBm.bmWidthBytes);
    FTopDown = ds.dsBmih.biHeight < 0;
    FPixelFormat = FormatOf(ds);
  }
  if (old != nullptr && old != image) DeleteObject(old);
}

void TBitmap::SetHandle(HBITMAP value) {
  if (value == FImage) return;
  Adopt(value);
  ForgetAlpha();
  Changed(this);
}

HBITMAP TBitmap::ReleaseHandle() {
  const HBITMAP image = FImage;
  FImage = nullptr;
  Adopt(nullptr);
  ForgetAlpha();
  return image;
}

void TBitmap::SetSize(int width, int height) {
  TranslateOutOfMemory([&] { Resize(width, height); });
}

void TBitmap::Resize(int width, int height) {
  if (width == FWidth && height == FHeight) return;
  if (width < 0 || height < 0)
    Raise<EInvalidGraphicOperation>("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
  if (width == 0 || height == 0) {
    // Record the new sides; there is no image to hold pixels.
    Adopt(nullptr);
    FWidth = width;
    FHeight = height;
    Changed(this);
    return;
  }
  FreeContext();
  const std::vector<RGBQUAD> palette = FImage != nullptr ? PaletteOf(FImage) : std::vector<RGBQUAD>{};
  void* bits = nullptr;
  TOwnedObject<HBITMAP> image(
      NewImageOrRaise(width, height, FPixelFormat, FImage != nullptr ? &palette : nullptr, &bits));
  const DIBSECTION ds = Describe(image.Get());
  const int bpp = ds.dsBm.bmBitsPixel;
  const auto stride = static_cast<std::size_t>(ds.dsBm.bmWidthBytes);
  // New pixels take the canvas's brush colour once there is a canvas.
  const TColor ground = FCanvas != nullptr ? FCanvas->Brush().Color() : clWhite;
  const std::uint32_t fill = RawFor(ground, FPixelFormat, FImage != nullptr ? palette : PaletteOf(image.Get()));
  const int keepW = std::min(width, FWidth), keepH = std::min(height, FHeight);
  // New pixels are copied from one row of the fill colour, made once; a
  // byte that holds both kept and new pixels (1 and 4 bits) is made pixel
  // by pixel.
  std::vector<std::uint8_t> filled(stride);
  for (int x = 0; x < width; ++x) SetRaw(filled.data(), x, bpp, fill);
  const auto bitsOf = [bpp](int x) { return static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp); };
  for (int y = 0; y < height; ++y) {  // y from the top; new images are bottom-up
    std::uint8_t* dst = static_cast<std::uint8_t*>(bits) + static_cast<std::size_t>(height - 1 - y) * stride;
    if (FImage == nullptr || y >= keepH) {
      std::memcpy(dst, filled.data(), stride);
      continue;
    }
    const auto* src = static_cast<const std::uint8_t*>(ScanLine(y));
    const std::size_t keptBytes = bitsOf(keepW) / 8;
    std::memcpy(dst, src, keptBytes);
    int x = static_cast<int>(keptBytes * 8 / static_cast<std::size_t>(bpp));
    for (; x < width && (x < keepW || bitsOf(x) % 8 != 0); ++x)
      SetRaw(dst, x, bpp, x < keepW ? GetRaw(src, x, bpp) : fill);
    const std::size_t from = (bitsOf(x) + 7) / 8;
    std::memcpy(dst + from, filled.data() + from, stride - from);
  }
  Adopt(image.Get());
  image.Release();
  Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
  TranslateOutOfMemory([&] { ChangeFormat(value); });
}

void TBitmap::ChangeFormat(TPixelFormat value) {
  if (value == FPixelFormat) return;
  if (FImage == nullptr) {
    FPixelFormat = value;
    Changed(this);
    return;
  }
  Convert(value, false);
}

void TBitmap::SetMonochrome(bool value) {
  if (value == Monochrome()) return;
  if (FImage == nullptr) {
    FPixelFormat = value ? TPixelFormat::pf1bit : TPixelFormat::pfDevice;
    Changed(this);
    return;
  }
  TranslateOutOfMemory([&] {
    if (value)
      Convert(TPixelFormat::pf1bit, true);
    else
      Convert(TPixelFormat::pfDevice, false);
  });
}

void TBitmap::Convert(TPixelFormat value, bool blackAndWhite) {
  const int bpp = BitsPerPixel(value);
  // Alpha in the fourth byte stays there from 32 bits to 32; any other is
  // lost with the old pixels.
  const bool keepAlpha = bpp == 32 && AlphaMask() == 0xFF000000u;
  // The old image as 32-bit pixels, bottom row first.
  const auto w = static_cast<std::size_t>(FWidth);
  std::vector<std::uint32_t> pixels(w * static_cast<std::size_t>(FHeight));
  FreeContext();
  ReadPixels32(FImage, FWidth, FHeight, TRowOrder::roBottomUp, pixels.data(),
               "Cannot read the pixels of the bitmap to convert");

  // A palette format keeps every colour when the picture has no more
  // colours than the palette has entries; otherwise (or for black and
  // white) each pixel takes the nearest entry of the format's default
  // palette.
  std::vector<RGBQUAD> palette;
  std::unordered_map<std::uint32_t, std::uint32_t> index;
  if (bpp <= 8 && !blackAndWhite) {
    const std::size_t entries = std::size_t{1} << bpp;
    for (std::uint32_t p : pixels) {
      const std::uint32_t rgb = p & 0x00FFFFFF;
      if (index.contains(rgb)) continue;
      if (index.size() == entries) break;
      index.emplace(rgb, static_cast<std::uint32_t>(palette.size()));
      palette.push_back(RGBQUAD{static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16), 0});
    }
    bool fits = true;
    for (std::uint32_t p : pixels)
      if (!index.contains(p & 0x00FFFFFF)) {
        fits = false;
        break;
      }
    if (!fits) {
      palette.clear();
      index.clear();
    } else {
      palette.resize(entries, RGBQUAD{0, 0, 0, 0});
    }
  }
  void* bits = nullptr;
  TOwnedObject<HBITMAP> image(NewImageOrRaise(FWidth, FHeight, value, palette.empty() ? nullptr : &palette, &bits));
  const DIBSECTION ds = Describe(image.Get());
  const auto stride = static_cast<std::size_t>(ds.dsBm.bmWidthBytes);
  const std::vector<RGBQUAD> target = bpp <= 8 ? PaletteOf(image.Get()) : std::vector<RGBQUAD>{};
  for (std::size_t y = 0; y < static_cast<std::size_t>(FHeight); ++y) {
    std::uint8_t* dst = static_cast<std::uint8_t*>(bits) + y * stride;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t p = pixels[y * w + x];
      std::uint32_t raw = p;
      if (bpp != 32) {
        auto it = index.find(p & 0x00FFFFFF);
        if (it != index.end()) {
          raw = it->second;
        } else {
          raw = RawFor(
              RGB(static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)),
              value, target);
          if (bpp <= 8) index.emplace(p & 0x00FFFFFF, raw);  // nearest entries, remembered
        }
      }
      SetRaw(dst, static_cast<int>(x), bpp, raw);
    }
  }
  Adopt(image.Get());
  image.Release();
  FPixelFormat = value;
  if (keepAlpha)
    FAlphaMask = 0;
  else
    ForgetAlpha();
  Changed(this);
}

TColor TBitmap::TransparentColor() const {
  constexpr TColor kKeyBit = 0x02000000;
  if (FTransparentColor != clDefault) return ColorToRGB(FTransparentColor) | kKeyBit;
  if (Monochrome() || FImage == nullptr) return clWhite | kKeyBit;
  // The bottom-left pixel, read as 32 bits through the image's own format.
  // The image may be selected in the canvas's context; GetDIBits reads it
  // all the same.
  const std::uint32_t p = TranslateOutOfMemory([&] {
    std::vector<std::uint32_t> row(static_cast<std::size_t>(FWidth));
    ReadPixels32(FImage, FWidth, 1, TRowOrder::roBottomUp, row.data(),
                 "Cannot read the bottom-left pixel of the bitmap");
    return row[0];
  });
  return RGB(static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)) |
         kKeyBit;
}

void TBitmap::SetTransparentColor(TColor value) {
  if (value == FTransparentColor) return;
  FTransparentColor = value;
  Changed(this);
}

void* TBitmap::ScanLine(int row) {
  if (FImage == nullptr || row < 0 || row >= FHeight)
    Raise<EInvalidGraphicOperation>("Scan line index " + std::to_string(row) + " out of range");
  const auto r = static_cast<std::size_t>(FTopDown ? row : FHeight - 1 - row);
  return FBits + r * FStride;
}

void TBitmap::Assign(const TPersistent* source) {
  if (source == nullptr) {
    SetHandle(nullptr);
    return;
  }
  const auto* other = dynamic_cast<const TBitmap*>(source);
  if (other == nullptr) {
    TGraphic::Assign(source);
    return;
  }
  if (other == this) return;
  TranslateOutOfMemory([&] { AssignBitmap(*other); });
}

void TBitmap::AssignBitmap(const TBitmap& other) {
  // The colour table is read through a context of our own, so the image
  // must not stay selected in the other bitmap's canvas (a cache it makes
  // again when drawn on).
  const_cast<TBitmap&>(other).FreeContext();
  HBITMAP made = other.FImage != nullptr ? CopyOf(other.FImage) : nullptr;
  TOwnedObject<HBITMAP> copy(made);
  Adopt(copy.Get());
  copy.Release();
  FPixelFormat = other.FPixelFormat;
  FWidth = other.FWidth;
  FHeight = other.FHeight;
  FTransparentColor = other.FTransparentColor;
  FAlphaFormat = other.FAlphaFormat;
  FAlphaMask = other.FAlphaMask;
  SetTransparent(other.Transparent());
  Changed(this);
}

void ReadPixels32(HBITMAP image, std::int32_t width, std::int32_t rows, TRowOrder order, std::uint32_t* out,
                  const std::string& what) {
  if (width <= 0 || rows <= 0) return;
  BITMAPINFO info = BitmapInfo32(width, order == TRowOrder::roTopDown ? -rows : rows);
  TScratchDC dc;
  SetLastError(ERROR_SUCCESS);
  if (GetDIBits(dc.Get(), image, 0, static_cast<UINT>(rows), out, &info, DIB_RGB_COLORS) != rows)
    RaiseRasterFailure<EInvalidGraphicOperation>(what);
}

std::unique_ptr<TBitmap> CreateBitmapFromGraphic(TGraphic& Graphic, TColor BackColor) {
  return TranslateOutOfMemory([&] {
    // Read before the graphic draws: its drawing may free it.
    const bool transparent = Graphic.Transparent();
    const bool empty = Graphic.Empty();
    auto made = std::make_unique<TBitmap>();
    // New pixels take the brush's colour.
    made->Canvas()->Brush().SetColor(BackColor);
    made->SetPixelFormat(TPixelFormat::pf32bit);
    made->SetSize(Graphic.Width(), Graphic.Height());
    if (!empty) made->Canvas()->Draw(0, 0, &Graphic);
    made->SetTransparentColor(BackColor);
    made->SetTransparent(transparent);
    return made;
  });
}

codecs::Image32 GraphicPixels32(TGraphic& graphic, TColor background) {
  return TranslateOutOfMemory([&] {
    codecs::Image32 image;
    if (graphic.Empty()) return image;
    std::unique_ptr<TBitmap> drawn;
    auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
    // A bitmap drawn by its alpha shows as drawn over the background.
    if (bitmap == nullptr || bitmap->AlphaFormat() != TAlphaFormat::afIgnored) {
      drawn = CreateBitmapFromGraphic(graphic, background);
      bitmap = drawn.get();
    }
    image.width = bitmap->Width();
    image.height = bitmap->Height();
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    ReadPixels32(bitmap->Handle(), image.width, image.height, TRowOrder::roTopDown, image.pixels.data(),
                 "Cannot read the pixels of the " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                     " picture");
    // Opaque, as the screen shows them: it ignores the fourth byte.
    for (std::uint32_t& p : image.pixels) p |= 0xFF000000u;
    return image;
  });
}

HBITMAP CreateImageFor(const codecs::DibImage& layout, void** bits) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = layout.width;
  info.header.biHeight = layout.height;
  info.header.biPlanes = 1;
  info.header.biBitCount = layout.bitCount;
  info.header.biCompression = BI_RGB;
  if (layout.bitCount == 16 || layout.bitCount == 32) {
    info.header.biCompression = BI_BITFIELDS;
    std::memcpy(info.colors, layout.masks, 3 * sizeof(DWORD));
  }
  for (std::size_t k = 0; k < layout.palette.size() && k < 256; ++k)
    info.colors[k] = RGBQUAD{layout.palette[k].blue, layout.palette[k].green, layout.palette[k].red, 0};
  const HBITMAP image =
      CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, bits, nullptr, 0);
  if (image == nullptr)
    RaiseRasterFailure<EOutOfResources>("Not enough memory for a " + std::to_string(layout.width) + " x " +
                                        std::to_string(layout.height) + " bitmap");
  return image;
}

void TBitmap::LoadFromStream(TStream& stream) {
  TranslateOutOfMemory([&] {
    // A memory stream is read in place; other streams are read into memory
    // first.
    std::vector<std::uint8_t> read;
    std::span<const std::uint8_t> file;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
      const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(memory->Position(), 0, memory->Size()));
      file = std::span(memory->Bytes()).subspan(at);
      memory->Seek(0, TSeekOrigin::soEnd);
    } else {
      read = stream.ReadRemaining();
      file = read;
    }
    if (file.empty()) {  // what an empty bitmap writes
      Adopt(nullptr);
      ForgetAlpha();
      return;
    }
    codecs::DibImage layout;
    ReadImage([&](const codecs::DibRowTarget& target) { layout = codecs::ReadBmpFileInto(file, target); });
    ForgetAlpha();
    FAlphaMask = FileAlphaMask(layout, FBits, FStride);
    if (FAlphaMask != 0) FAlphaFormat = TAlphaFormat::afDefined;
  });
  Changed(this);
}

void TBitmap::LoadDib(std::span<const std::uint8_t> data, const codecs::DibReadOptions& options) {
  TranslateOutOfMemory(
      [&] { ReadImage([&](const codecs::DibRowTarget& target) { codecs::ReadDibInto(data, options, target); }); });
  ForgetAlpha();
  Changed(this);
}

void TBitmap::ReadImage(const std::function<void(const codecs::DibRowTarget&)>& read) {
  // Decoded straight into a new image, which replaces the old one only when
  // it is complete.
  std::optional<TOwnedObject<HBITMAP>> image;
  read([&](const codecs::DibImage& layout) {
    void* bits = nullptr;
    image.emplace(CreateImageFor(layout, &bits));
    return static_cast<std::uint8_t*>(bits);
  });
  if (!image) Raise<EInvalidGraphic>("The picture has no pixels");  // every reader asks for its memory
  Adopt(image->Get());
  image->Release();
}

void TBitmap::AssignDib(const codecs::DibImage& dib) {
  TranslateOutOfMemory([&] {
    void* bits = nullptr;
    TOwnedObject<HBITMAP> image(CreateImageFor(dib, &bits));
    std::memcpy(bits, dib.bits.data(), std::min(dib.bits.size(), dib.Stride() * static_cast<std::size_t>(dib.height)));
    Adopt(image.Get());
    image.Release();
  });
  ForgetAlpha();
  Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) {
  TranslateOutOfMemory([&] { WriteFile(stream); });
}

void TBitmap::WriteFile(TStream& stream) {
  if (FImage == nullptr) return;
  FreeContext();
  const DIBSECTION ds = Describe(FImage);
  codecs::DibImage dib;
  dib.width = FWidth;
  dib.height = FHeight;
  dib.bitCount = ds.dsBm.bmBitsPixel;
  if (dib.bitCount == 16 || dib.bitCount == 32) std::memcpy(dib.masks, ds.dsBitfields, sizeof ds.dsBitfields);
  for (const RGBQUAD& q : PaletteOf(FImage)) dib.palette.push_back({q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
  const std::size_t stride = dib.Stride();
  dib.bits.resize(stride * static_cast<std::size_t>(FHeight));
  for (int y = 0; y < FHeight; ++y)  // bottom-up, from the top of the image
    std::memcpy(dib.bits.data() + static_cast<std::size_t>(FHeight - 1 - y) * stride, ScanLine(y), stride);
  // Alpha that drawing blends by is written as its mask, so that the file
  // says it has alpha. Else the fourth byte of 32-bit pixels, which the
  // screen ignores but viewers read as alpha, is written as 255: every pixel
  // shows as it does on screen.
  if (const std::uint32_t alpha = AlphaMask(); alpha != 0) {
    if (dib.bitCount == 32 && (dib.masks[0] | dib.masks[1] | dib.masks[2]) == 0)
      dib.masks[0] = 0xFF0000, dib.masks[1] = 0xFF00, dib.masks[2] = 0xFF;
    dib.masks[3] = alpha;
    dib.bitFields = true;
  } else if (dib.bitCount == 32 && ((dib.masks[0] | dib.masks[1] | dib.masks[2]) & 0xFF000000u) == 0) {
    for (std::size_t k = 3; k < dib.bits.size(); k += 4) dib.bits[k] = 0xFF;
  }
  stream.WriteBuffer(codecs::WriteBmpFile(dib));
}

}  // namespace swivlet
