#pragma once
// TBitmap: a picture held as one DIB section of the raster layer.
// Threads: as every graphic (Graphic.h), different bitmaps may be used from
// different threads at once; one bitmap and its canvas used from two
// threads at once needs the caller's own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/graphics/Canvas.h>
#include <swivlet/platform/graphics/Graphic.h>
#include <swivlet/platform/rtl/Color.h>

namespace swivlet {

enum class TTransparentMode { tmAuto, tmFixed };

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// What a bitmap's alpha bits mean when it is drawn: nothing (every pixel
// opaque), straight alpha, or alpha by which the colours are already
// multiplied.
enum class TAlphaFormat { afIgnored, afDefined, afPremultiplied };

// Bits per pixel of a format; the device format is 32 bits here.
int BitsPerPixel(TPixelFormat format);

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  std::string_view ClassName() const override { return "TBitmap"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TBitmap>(); }

  // Takes a copy of another bitmap's image in exactly its format (bit count,
  // masks, colour table, row order) and its transparency; nil empties the
  // bitmap.
  void Assign(const TPersistent* source) override;

  // Takes a decoded picture: its format, colour table and pixels as they are.
  void AssignDib(const codecs::DibImage& dib);
  // Reads a DIB without file header (the BMP reader's ReadDib) straight into
  // a new image, which replaces the old one only once it is complete.
  void LoadDib(std::span<const std::uint8_t> data, const codecs::DibReadOptions& options = {});

  // Reads a .bmp file straight into a new image; a memory stream is read in
  // place. A file that cannot be read leaves the bitmap as it was.
  void LoadFromStream(TStream& stream) override;
  // Writes a .bmp file of the image's format (nothing for an empty bitmap).
  // 32-bit pixels whose masks leave the fourth byte unused are written with
  // it 255, so that viewers that read it as alpha show them opaque, as the
  // screen does; a bitmap drawn with alpha writes its alpha mask instead, in
  // a version 4 header, and its pixels as they are.
  void SaveToStream(TStream& stream) override;

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void SetWidth(int value) override { SetSize(value, FHeight); }
  void SetHeight(int value) override { SetSize(FWidth, value); }
  // Resizes the image, keeping the pixels that stay inside and filling new
  // ones with white. A side of 0 leaves no image. Raises
  // EInvalidGraphicOperation for a negative or too large size, leaving the
  // bitmap as it was.
  void SetSize(int width, int height);

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Changes the format of the image. An empty bitmap only records it; an
  // image is converted so that every pixel keeps its colour. A palette
  // format keeps them all when the picture has no more colours than the
  // palette has entries; otherwise each pixel takes the nearest entry of the
  // format's default palette (black and white, the 16 classic colours, or a
  // 6 x 6 x 6 cube with 40 greys).
  void SetPixelFormat(TPixelFormat value);
  bool Monochrome() const { return FPixelFormat == TPixelFormat::pf1bit; }
  // True: a 1-bit black-and-white image, each pixel the nearer of the two.
  // False: the device format.
  void SetMonochrome(bool value);

  // The key colour that transparent drawing leaves undrawn, always with bit
  // 0x02000000 set. Automatic (clDefault): white for a monochrome bitmap,
  // else the bottom-left pixel's colour (white for an empty bitmap). Fixed:
  // the colour set, resolved through ColorToRGB.
  TColor TransparentColor() const;
  // Fixes the key colour; clDefault turns the automatic choice back on.
  void SetTransparentColor(TColor value);
  TTransparentMode TransparentMode() const {
    return FTransparentColor == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
  }

  // Whether drawing blends the image by its alpha. The alpha of a 32-bit
  // image is its fourth byte, unless a file gave another mask; of a 16-bit
  // image the mask its file gave (4-4-4-4, 1-5-5-5); other images have none
  // and draw opaque whatever this says. A .bmp file that says it carries
  // alpha loads afDefined: an alpha mask in its bit fields (version 4 and 5
  // headers, BI_ALPHABITFIELDS), or 32 bits per pixel without bit fields
  // and a fourth byte that is not 0 in every pixel, as browsers and icons
  // read them (all zero is opaque). Every other image, and one set by
  // SetHandle, AssignDib or LoadDib, is afIgnored. Assign and SaveToStream
  // keep it; a change of the pixel format keeps it only from 32 bits to 32.
  TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
  void SetAlphaFormat(TAlphaFormat value);

  // The image, 0 while the bitmap is empty.
  HBITMAP Handle();
  // Takes ownership of an image (a DIB section); 0 empties the bitmap. The
  // previous image is released. Raises EInvalidGraphic for a handle that is
  // not a live bitmap, leaving the bitmap as it was.
  void SetHandle(HBITMAP value);
  // Gives up the image without releasing it; the bitmap becomes empty.
  HBITMAP ReleaseHandle();

  // The bitmap's canvas, made on first use (also before any image exists).
  // Drawing on it changes the image and reports a change.
  TCanvas* Canvas();

  // Pixel row, counted from the top. Raises EInvalidGraphicOperation when the
  // row lies outside the image.
  void* ScanLine(int row);
  // The mask that drawing the bitmap transparently uses (bit 1 where the
  // pixel has TransparentColor), made once per change; the bitmap owns it.
  HBITMAP MaskHandle() { return Mask(); }

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) override;
  void Changed(TObject* sender) override;

 private:
  friend class TBitmapCanvas;
  void Adopt(HBITMAP image);  // installs image (may be 0), releasing the old one
  void FreeContext();         // takes the image out of the canvas's context
  void Resize(int width, int height);
  void ChangeFormat(TPixelFormat value);
  void Convert(TPixelFormat format, bool blackAndWhite);
  void AssignBitmap(const TBitmap& other);
  // Runs a reader that decodes into the memory it is given: a new image of
  // the layout it reports, adopted once the reader returns.
  void ReadImage(const std::function<void(const codecs::DibRowTarget&)>& read);
  void WriteFile(TStream& stream);
  HBITMAP Mask();  // the transparent-draw mask, made once per change
  // The bits of a pixel that drawing takes as alpha; 0 to draw opaque.
  std::uint32_t AlphaMask() const;
  HBITMAP Blended();  // the premultiplied drawing image, made once per change
  void ForgetAlpha();
  void CanvasChanged(TObject* sender);

  HBITMAP FImage = nullptr;
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::pfDevice;
  std::uint8_t* FBits = nullptr;
  std::size_t FStride = 0;
  bool FTopDown = false;
  TColor FTransparentColor = clDefault;
  std::unique_ptr<TCanvas> FCanvas;
  HBITMAP FMask = nullptr;
  TAlphaFormat FAlphaFormat = TAlphaFormat::afIgnored;
  std::uint32_t FAlphaMask = 0;  // the alpha mask a file gave; 0: the default
  HBITMAP FBlended = nullptr;
};

// Which row a buffer of pixels holds first.
enum class TRowOrder { roBottomUp, roTopDown };

// Reads the bottom rows rows of an image that is width pixels wide (all of
// it when rows is its height) as 32-bit pixels through the raster layer's
// conversion, whatever the image's own format: blue, green, red and a
// fourth byte that is the pixel's own in a 32-bit image and 0 in others.
// out receives width * rows values, its first row as order says. Raises
// EOutOfResources when the raster layer runs out of memory and
// EInvalidGraphicOperation with the message what for any other failure (a
// stale handle, a width that is not the image's).
void ReadPixels32(HBITMAP image, std::int32_t width, std::int32_t rows, TRowOrder order, std::uint32_t* out,
                  const std::string& what);

// A new 32-bit bitmap of Graphic's size filled with BackColor, with Graphic
// drawn on it at its own size: the graphic as it looks over that colour.
// Its TransparentColor is fixed at BackColor, and it is Transparent when
// Graphic was before it drew. A graphic with a side of 0 draws nothing and
// gives a bitmap of its sides without an image. Graphic is not touched
// once it has drawn (a graphic whose drawing changes the picture holding it
// may be gone by then). Raises EOutOfMemory or EOutOfResources when memory
// is short; what the graphic's drawing raises passes through.
std::unique_ptr<TBitmap> CreateBitmapFromGraphic(TGraphic& Graphic, TColor BackColor);

// Any graphic's pixels at its own size, top row first, every pixel opaque
// (fourth byte 255): a bitmap's own as the screen shows them, any other
// graphic, and a bitmap drawn by its alpha, drawn over background onto a
// 32-bit bitmap. An empty graphic gives
// an empty image. Raises EOutOfMemory (EOutOfResources for the raster layer)
// when memory runs out.
codecs::Image32 GraphicPixels32(TGraphic& graphic, TColor background);

// A DIB section in a decoded picture's layout (size, bit count, masks and
// colour table as they are), for a decoder that writes its rows straight
// in; bits receives its pixel memory. Raises EOutOfResources when the
// raster layer cannot make it.
HBITMAP CreateImageFor(const codecs::DibImage& layout, void** bits);

}  // namespace swivlet
