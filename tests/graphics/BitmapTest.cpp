#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/Netpbm.h"

using namespace swivlet;

namespace {

std::uint32_t& Px(TBitmap& b, int x, int y) { return static_cast<std::uint32_t*>(b.ScanLine(y))[x]; }

class Counter : public TObject {
 public:
  void Changed(TObject*) { ++count; }
  int count = 0;
};

}  // namespace

TEST(Bitmap, ResizeKeepsPixelsInsideAndFillsNewOnesWhite) {
  const std::size_t start = GdiObjectCount();
  {
    TBitmap b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Handle(), nullptr);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    b.SetSize(3, 2);
    ASSERT_NE(b.Handle(), nullptr);
    EXPECT_EQ(Px(b, 2, 1), 0x00FFFFFFu);
    Px(b, 0, 0) = 0x112233;
    Px(b, 2, 1) = 0x445566;
    b.SetWidth(4);
    EXPECT_EQ(Px(b, 0, 0), 0x112233u);
    EXPECT_EQ(Px(b, 2, 1), 0x445566u);
    EXPECT_EQ(Px(b, 3, 1), 0x00FFFFFFu);
    b.SetHeight(1);
    EXPECT_EQ(b.Height(), 1);
    EXPECT_EQ(Px(b, 0, 0), 0x112233u);
    b.SetHeight(0);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Handle(), nullptr);
    EXPECT_THROW(b.SetSize(-1, 3), EInvalidGraphicOperation);
    EXPECT_THROW(b.ScanLine(0), EInvalidGraphicOperation);
  }
  EXPECT_EQ(GdiObjectCount(), start);
}

TEST(Bitmap, PaletteFormatsKeepIndicesOnResize) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf1bit);
  b.SetSize(9, 2);
  EXPECT_TRUE(b.Monochrome());
  auto* row = static_cast<std::uint8_t*>(b.ScanLine(0));
  EXPECT_EQ(row[0], 0xFF);  // new pixels are white: index 1
  row[0] = 0x5A;
  b.SetWidth(10);
  row = static_cast<std::uint8_t*>(b.ScanLine(0));
  EXPECT_EQ(row[0], 0x5A);
  EXPECT_EQ(row[1] & 0xC0, 0xC0);
}

TEST(Bitmap, HandleTakesOwnershipAndConversionKeepsColours) {
  const std::size_t start = GdiObjectCount();
  {
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[256];
    } info{};
    info.h = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    info.colors[7] = RGBQUAD{10, 20, 30, 0};
    void* bits = nullptr;
    HBITMAP image = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    static_cast<std::uint8_t*>(bits)[0] = 7;  // bottom-left pixel

    TBitmap b;
    Counter changes;
    b.OnChange = TNotifyEvent(&changes, &Counter::Changed);
    b.SetHandle(image);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(static_cast<std::uint8_t*>(b.ScanLine(1))[0], 7);

    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(Px(b, 0, 1), 0x1E140Au);
    EXPECT_EQ(GetObjectType(image), 0u);  // the old image was released
    b.SetPixelFormat(TPixelFormat::pf24bit);
    const auto* row = static_cast<const std::uint8_t*>(b.ScanLine(1));
    EXPECT_EQ(row[0], 10);
    EXPECT_EQ(row[2], 30);

    EXPECT_THROW(b.SetHandle(reinterpret_cast<HBITMAP>(0x999)), EInvalidGraphic);
    EXPECT_EQ(b.Width(), 2);  // unchanged by the failed write
    HBITMAP released = b.ReleaseHandle();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(DeleteObject(released), TRUE);
  }
  EXPECT_EQ(GdiObjectCount(), start);
}

TEST(Bitmap, TransparentColourIsAutomaticUntilFixed) {
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info{};
  info.h = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
  info.colors[0] = RGBQUAD{255, 255, 255, 0};
  info.colors[4] = RGBQUAD{10, 20, 30, 0};
  void* bits = nullptr;
  TBitmap b;
  EXPECT_EQ(b.TransparentColor(), 0x02FFFFFF);  // empty: white
  b.SetHandle(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
  static_cast<std::uint8_t*>(bits)[0] = 4;  // bottom-left, stored first in a bottom-up image
  EXPECT_EQ(b.TransparentMode(), TTransparentMode::tmAuto);
  EXPECT_EQ(b.TransparentColor(), RGB(30, 20, 10) | 0x02000000);
  static_cast<std::uint8_t*>(bits)[0] = 0;
  EXPECT_EQ(b.TransparentColor(), 0x02FFFFFF);

  b.SetTransparentColor(clBtnFace);
  EXPECT_EQ(b.TransparentMode(), TTransparentMode::tmFixed);
  EXPECT_EQ(b.TransparentColor(), ColorToRGB(clBtnFace) | 0x02000000);
  b.SetTransparentColor(clBlack);
  EXPECT_EQ(b.TransparentColor(), 0x02000000);
  b.SetTransparentColor(clDefault);
  EXPECT_EQ(b.TransparentMode(), TTransparentMode::tmAuto);

  TBitmap mono;
  mono.SetPixelFormat(TPixelFormat::pf1bit);
  mono.SetSize(2, 2);
  std::memset(mono.ScanLine(1), 0, 1);  // a black bottom-left pixel: still white
  EXPECT_EQ(mono.TransparentColor(), 0x02FFFFFF);
}

// A bitmap file in the canonical layout reads into a bitmap of its own
// format and writes back byte for byte; a broken file changes nothing.
TEST(Bitmap, FilesRoundTripAndBadFilesLeaveTheBitmapAlone) {
  const std::size_t start = GdiObjectCount();
  {
    codecs::DibImage dib;
    dib.width = 5;
    dib.height = 3;
    dib.bitCount = 8;
    dib.palette.assign(256, codecs::PaletteEntry{});
    dib.palette[1] = {255, 255, 255, 0};
    dib.palette[7] = {10, 20, 30, 0};
    dib.bits.assign(dib.Stride() * 3, 1);
    dib.bits[0] = 7;  // bottom-left
    const std::vector<std::uint8_t> file = codecs::WriteBmpFile(dib);

    TBitmap b;
    TBytesStream in(file);
    b.LoadFromStream(in);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(b.TransparentColor(), RGB(30, 20, 10) | 0x02000000);
    TMemoryStream out;
    b.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), file);

    std::vector<std::uint8_t> truncated(file.begin(), file.begin() + 100);
    TBytesStream bad(truncated);
    EXPECT_THROW(b.LoadFromStream(bad), EInvalidGraphic);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.TransparentColor(), RGB(30, 20, 10) | 0x02000000);
  }
  EXPECT_EQ(GdiObjectCount(), start);
}

TEST(Bitmap, CanvasDrawsOnTheImageAndNewPixelsTakeItsBrush) {
  const std::size_t start = GdiObjectCount();
  {
    TBitmap b;
    Counter changes;
    b.OnChange = TNotifyEvent(&changes, &Counter::Changed);
    TCanvas* canvas = b.Canvas();  // before any image exists
    canvas->Brush().SetColor(clRed);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    b.SetSize(4, 3);
    EXPECT_EQ(Px(b, 3, 2), 0x00FF0000u);  // red, in memory order blue, green, red
    const int before = changes.count;
    canvas->Brush().SetColor(clBlue);
    canvas->FillRect(Rect(1, 1, 3, 2));
    EXPECT_GT(changes.count, before);  // drawing on the canvas is a change of the bitmap
    EXPECT_EQ(Px(b, 1, 1), 0x000000FFu);
    EXPECT_EQ(Px(b, 3, 1), 0x00FF0000u);
    EXPECT_EQ(canvas->Pixels(2, 1), clBlue);
    // Handing out the image frees it from the canvas's context, and the
    // canvas still draws afterwards.
    EXPECT_NE(b.Handle(), nullptr);
    canvas->SetPixels(0, 0, clLime);
    EXPECT_EQ(Px(b, 0, 0), 0x0000FF00u);
  }
  EXPECT_EQ(GdiObjectCount(), start);
}

// StretchDraw of a transparent bitmap leaves its key colour undrawn, at 1:1
// and scaled; the mask follows the bitmap when it changes.
TEST(Bitmap, TransparentStretchDrawLeavesTheKeyColourUndrawn) {
  const std::size_t start = GdiObjectCount();
  {
    TBitmap src;
    src.SetPixelFormat(TPixelFormat::pf32bit);
    src.SetSize(2, 2);
    Px(src, 0, 0) = 0x00112233;
    Px(src, 1, 0) = 0x00FFFFFF;  // white, and the bottom-left pixel below is white too
    Px(src, 0, 1) = 0x00FFFFFF;
    Px(src, 1, 1) = 0x00445566;
    src.SetTransparent(true);

    TBitmap dest;
    dest.SetPixelFormat(TPixelFormat::pf32bit);
    dest.Canvas()->Brush().SetColor(clBlack);
    dest.SetSize(4, 4);
    dest.Canvas()->StretchDraw(Rect(0, 0, 4, 4), &src);
    const std::uint32_t expected[4][4] = {
        {0x112233, 0x112233, 0, 0}, {0x112233, 0x112233, 0, 0}, {0, 0, 0x445566, 0x445566}, {0, 0, 0x445566, 0x445566}};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Px(dest, x, y), expected[y][x]) << x << "," << y;

    // A new key colour is taken up at the next draw.
    src.SetTransparentColor(static_cast<TColor>(0x332211));  // the pixel 0x112233
    dest.Canvas()->Brush().SetColor(clBlack);
    dest.Canvas()->FillRect(Rect(0, 0, 4, 4));
    dest.Canvas()->Draw(1, 1, &src);
    EXPECT_EQ(Px(dest, 1, 1), 0u);
    EXPECT_EQ(Px(dest, 2, 1), 0x00FFFFFFu);
    src.SetTransparent(false);
    dest.Canvas()->Draw(1, 1, &src);
    EXPECT_EQ(Px(dest, 1, 1), 0x00112233u);
  }
  EXPECT_EQ(GdiObjectCount(), start);
}

// Every pixel keeps its colour through the formats that can hold it; a
// palette too small for the picture takes the nearest default colours.
TEST(Bitmap, PixelFormatConversionsKeepColours) {
  const std::uint32_t colours[3] = {0x00123456, 0x00ABCDEF, 0x00000000};
  const auto make = [&] {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf32bit);
    b->SetSize(5, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) Px(*b, x, y) = colours[(x + y) % 3];
    return b;
  };
  for (TPixelFormat f : {TPixelFormat::pf24bit, TPixelFormat::pf8bit, TPixelFormat::pf4bit}) {
    auto b = make();
    b->SetPixelFormat(f);
    EXPECT_EQ(b->PixelFormat(), f);
    b->SetPixelFormat(TPixelFormat::pf32bit);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(Px(*b, x, y), colours[(x + y) % 3]) << static_cast<int>(f);
  }
  // 16 bits keep the top bits of each channel.
  auto b16 = make();
  b16->SetPixelFormat(TPixelFormat::pf16bit);
  b16->SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(Px(*b16, 1, 0) & 0x00F8FCF8u, 0x00ABCDEFu & 0x00F8FCF8u);
  // Three colours do not fit two entries: black and white are chosen.
  auto mono = make();
  mono->SetMonochrome(true);
  EXPECT_TRUE(mono->Monochrome());
  mono->SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(Px(*mono, 0, 0), 0u);           // dark blue-grey to black
  EXPECT_EQ(Px(*mono, 1, 0), 0x00FFFFFFu);  // light to white
}

// Changing the pen or brush between drawings replaces the selected object
// without leaking the old one.
TEST(Bitmap, CanvasToolsChangeWithoutLeaking) {
  const std::size_t start = GdiObjectCount();
  {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf32bit);
    b.SetSize(8, 8);
    TCanvas* c = b.Canvas();
    for (TColor colour : {clRed, clLime, clBlue}) {
      c->Pen().SetColor(colour);
      c->Brush().SetColor(colour);
      c->Rectangle(0, 0, 8, 8);
      c->MoveTo(0, 0);
      c->LineTo(7, 7);
    }
    EXPECT_EQ(c->Pixels(4, 4), clBlue);
  }
  EXPECT_EQ(GdiObjectCount(), start);
}

namespace {

// The pixels of a bitmap as the raster layer draws them, 32 bits, bottom
// row first.
std::vector<std::uint32_t> Drawn(TBitmap& b) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(b.Width()) * static_cast<std::size_t>(b.Height()));
  BITMAPINFO info = BitmapInfo32(b.Width(), b.Height());
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, b.Handle(), 0, static_cast<UINT>(b.Height()), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  return pixels;
}

std::vector<std::uint8_t> Saved(TBitmap& b) {
  TMemoryStream out;
  b.SaveToStream(out);
  return out.Bytes();
}

// An image of the given layout: a palette of distinct colours and pixel
// bytes (padding included) from a fixed sequence.
HBITMAP PatternImage(int width, int height, WORD bitCount, DWORD compression, const DWORD (&masks)[3]) {
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info{};
  info.h = {sizeof(BITMAPINFOHEADER), width, height, 1, bitCount, compression, 0, 0, 0, 0, 0};
  if (compression == BI_BITFIELDS) std::memcpy(info.colors, masks, sizeof masks);
  if (bitCount <= 8)
    for (int i = 0; i < 256; ++i)
      info.colors[i] = RGBQUAD{static_cast<BYTE>(i * 7), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 13), 0};
  void* bits = nullptr;
  HBITMAP image = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  DIBSECTION ds{};
  GetObject(image, sizeof ds, &ds);
  auto* p = static_cast<std::uint8_t*>(bits);
  std::uint32_t seed = 12345;
  for (std::size_t k = 0;
       k < static_cast<std::size_t>(ds.dsBm.bmWidthBytes) * static_cast<std::size_t>(std::abs(height)); ++k) {
    seed = seed * 1103515245u + 12345u;
    p[k] = static_cast<std::uint8_t>(seed >> 16);
  }
  return image;
}

}  // namespace

// A copy draws the same pixels and saves the same file as its original,
// whatever the format: bit count, masks, colour table and row order.
TEST(Bitmap, AssignKeepsTheFormatExactly) {
  const struct Case {
    const char* name;
    int height;  // negative: top-down rows
    WORD bitCount;
    DWORD compression;
    DWORD masks[3];
  } cases[] = {
      {"1 bit", 5, 1, BI_RGB, {}},
      {"4 bits", 5, 4, BI_RGB, {}},
      {"8 bits", 5, 8, BI_RGB, {}},
      {"8 bits, top-down", -5, 8, BI_RGB, {}},
      {"16 bits, plain 5-5-5", 5, 16, BI_RGB, {}},
      {"16 bits, 5-5-5 bit fields", 5, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}},
      {"16 bits, 5-6-5 bit fields", 5, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
      {"16 bits, 4-4-4 bit fields (alpha in the top bits)", 5, 16, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F}},
      {"24 bits", 5, 24, BI_RGB, {}},
      {"24 bits, top-down", -5, 24, BI_RGB, {}},
      {"32 bits, plain", 5, 32, BI_RGB, {}},
      {"32 bits, default bit fields", 5, 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
      {"32 bits, swapped bit fields", 5, 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}},
      {"32 bits, 10-10-10 bit fields", 5, 32, BI_BITFIELDS, {0x3FF00000, 0xFFC00, 0x3FF}},
  };
  const std::size_t start = GdiObjectCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap original;
    original.SetHandle(PatternImage(7, c.height, c.bitCount, c.compression, c.masks));
    TBitmap copy;
    copy.Assign(&original);
    EXPECT_EQ(copy.PixelFormat(), original.PixelFormat());
    EXPECT_EQ(Drawn(copy), Drawn(original));
    EXPECT_EQ(Saved(copy), Saved(original));
    EXPECT_EQ(std::memcmp(copy.ScanLine(0), original.ScanLine(0), 4), 0);  // the rows in the same order
  }
  {
    // A file with alpha bit fields in a version 5 header.
    TBitmap original;
    original.LoadFromFile((codecs_test::DataDir() / "bmp/v5-32bpp-alpha.bmp").string());
    TBitmap copy;
    copy.Assign(&original);
    EXPECT_EQ(Drawn(copy), Drawn(original));
    EXPECT_EQ(Saved(copy), Saved(original));
  }
  EXPECT_EQ(GdiObjectCount(), start);
}

// SetSize fills new pixels a row at a time: the bytes are those of filling
// each pixel with the brush colour's value, kept pixels are copied, and
// padding stays zero, for every format, several colours and sizes that
// split bytes between kept and new pixels.
TEST(Bitmap, ResizeFillsEveryFormatAsPixelByPixel) {
  const auto raw = [](const std::uint8_t* row, int x, int bpp) -> std::uint32_t {
    const auto bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
    const auto ubpp = static_cast<std::size_t>(bpp);
    if (bpp < 8) return (row[bit / 8] >> (8 - ubpp - bit % 8)) & ((1u << ubpp) - 1);
    std::uint32_t v = 0;
    std::memcpy(&v, row + bit / 8, static_cast<std::size_t>(bpp / 8));
    return v;
  };
  const struct Format {
    TPixelFormat format;
    int bpp;
    // The value of white, black, red and 0x123456 (as RGB 56 34 12).
    std::uint32_t values[4];
  } formats[] = {
      {TPixelFormat::pf1bit, 1, {1, 0, 0, 0}},
      {TPixelFormat::pf4bit, 4, {15, 0, 9, 1}},
      {TPixelFormat::pf8bit, 8, {215, 0, 180, 78}},
      {TPixelFormat::pf15bit, 16, {0x7FFF, 0, 0x7C00, (0x56u >> 3 << 10) | (0x34u >> 3 << 5) | (0x12u >> 3)}},
      {TPixelFormat::pf16bit, 16, {0xFFFF, 0, 0xF800, (0x56u >> 3 << 11) | (0x34u >> 2 << 5) | (0x12u >> 3)}},
      {TPixelFormat::pf24bit, 24, {0xFFFFFF, 0, 0xFF0000, 0x563412}},
      {TPixelFormat::pf32bit, 32, {0xFFFFFF, 0, 0xFF0000, 0x563412}},
  };
  const TColor colours[4] = {clWhite, clBlack, clRed, static_cast<TColor>(RGB(0x56, 0x34, 0x12))};
  const struct Sizes {
    int w0, h0, w1, h1;
  } sizes[] = {{0, 0, 11, 3}, {3, 2, 13, 5}, {9, 4, 17, 3}, {10, 3, 10, 6}, {1, 1, 33, 2}, {20, 5, 7, 9}, {5, 5, 8, 5}};
  for (const Format& f : formats) {
    for (int c = 0; c < 4; ++c) {
      for (const Sizes& s : sizes) {
        SCOPED_TRACE(testing::Message() << f.bpp << " bits, colour " << c << ", " << s.w0 << " x " << s.h0 << " to "
                                        << s.w1 << " x " << s.h1);
        TBitmap b;
        b.SetPixelFormat(f.format);
        std::vector<std::vector<std::uint8_t>> old;
        if (s.w0 > 0) {
          b.SetSize(s.w0, s.h0);
          const std::size_t stride = (static_cast<std::size_t>(s.w0) * static_cast<std::size_t>(f.bpp) + 31) / 32 * 4;
          std::uint32_t seed = static_cast<std::uint32_t>(c + 1);
          for (int y = 0; y < s.h0; ++y) {
            auto* row = static_cast<std::uint8_t*>(b.ScanLine(y));
            for (std::size_t k = 0; k < stride; ++k) {  // the padding too, which is not copied
              seed = seed * 1103515245u + 12345u;
              row[k] = static_cast<std::uint8_t>(seed >> 16);
            }
            old.emplace_back(row, row + stride);
          }
        }
        b.Canvas()->Brush().SetColor(colours[c]);
        b.SetSize(s.w1, s.h1);
        const std::size_t stride = (static_cast<std::size_t>(s.w1) * static_cast<std::size_t>(f.bpp) + 31) / 32 * 4;
        const std::size_t used = (static_cast<std::size_t>(s.w1) * static_cast<std::size_t>(f.bpp) + 7) / 8;
        for (int y = 0; y < s.h1; ++y) {
          const auto* row = static_cast<const std::uint8_t*>(b.ScanLine(y));
          for (int x = 0; x < s.w1; ++x) {
            const bool kept = y < std::min(s.h0, s.h1) && x < std::min(s.w0, s.w1);
            const std::uint32_t expected = kept ? raw(old[static_cast<std::size_t>(y)].data(), x, f.bpp) : f.values[c];
            ASSERT_EQ(raw(row, x, f.bpp), expected) << "pixel " << x << ", " << y;
          }
          const std::size_t bits = static_cast<std::size_t>(s.w1) * static_cast<std::size_t>(f.bpp);
          if (bits % 8 != 0) {
            ASSERT_EQ(row[used - 1] & ((1u << (8 - bits % 8)) - 1), 0u) << "row " << y;
          }
          for (std::size_t k = used; k < stride; ++k) ASSERT_EQ(row[k], 0) << "row " << y << ", byte " << k;
        }
      }
    }
  }
}

// A palette image of random indices, its colour table distinct in every
// entry and with a non-zero reserved byte (which reads as 0), rows in either
// order; each pixel's expected 32-bit value taken bit by bit from the
// memory as the format defines it. With few colours, an 8-bit image's
// indices stay within one run of 16 entries for 45 pixels at a time (the
// first, a middle and the last run of the table in turn), with a stray
// index of any value every 53 pixels.
struct PaletteImage {
  PaletteImage(int bpp, int width, int height, bool topDown, std::uint32_t seed, bool fewColours = false)
      : Bpp(bpp), Width(width) {
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[256];
    } info{};
    info.h = {
        sizeof(BITMAPINFOHEADER), width, topDown ? -height : height, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
    for (int k = 0; k < 256; ++k)
      info.colors[k] = RGBQUAD{static_cast<BYTE>(k), static_cast<BYTE>(k * 7 + 3), static_cast<BYTE>(255 - k), 0x77};
    void* bits = nullptr;
    Image = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32 * 4;
    auto* p = static_cast<std::uint8_t*>(bits);
    for (std::size_t k = 0; k < stride * static_cast<std::size_t>(height); ++k) {
      seed = seed * 1103515245u + 12345u;
      p[k] = static_cast<std::uint8_t>(seed >> 16);
    }
    if (fewColours && bpp == 8) {
      const std::uint8_t runs[3] = {0x00, 0x50, 0xF0};
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          std::uint8_t& index = p[stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)];
          if (x % 53 != 7) index = static_cast<std::uint8_t>(runs[x / 45 % 3] | (index & 15));
        }
    }
    // Expected, bottom row first.
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = p + stride * static_cast<std::size_t>(topDown ? height - 1 - y : y);
      for (int x = 0; x < width; ++x) {
        const auto bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
        const unsigned index = (row[bit / 8] >> (8 - static_cast<unsigned>(bpp) - bit % 8)) & ((1u << bpp) - 1);
        const RGBQUAD& q = info.colors[index];
        Expected.push_back(q.rgbBlue | (std::uint32_t{q.rgbGreen} << 8) | (std::uint32_t{q.rgbRed} << 16));
      }
    }
  }
  ~PaletteImage() { DeleteObject(Image); }
  std::uint32_t At(int x, int yFromBottom) const {
    return Expected[static_cast<std::size_t>(yFromBottom) * static_cast<std::size_t>(Width) +
                    static_cast<std::size_t>(x)];
  }
  int Bpp, Width;
  HBITMAP Image = nullptr;
  std::vector<std::uint32_t> Expected;
};

// Widths around the eight and 32 pixels the palette rows are expanded by
// at a time and the bytes that hold them, and the demo's arrow width.
TEST(Bitmap, ReadPixels32ExpandsPaletteImagesPixelForPixel) {
  const int widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 301};
  for (int bpp : {1, 4, 8})
    for (int width : widths)
      for (bool topDown : {false, true})
        for (TRowOrder order : {TRowOrder::roBottomUp, TRowOrder::roTopDown})
          for (bool few : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << bpp << " bits, " << width << " wide, " << (topDown ? "top-down" : "bottom-up")
                         << " image, read " << (order == TRowOrder::roTopDown ? "top" : "bottom") << " row first"
                         << (few ? ", few colours" : ""));
            const int height = 3;
            const PaletteImage image(bpp, width, height, topDown, static_cast<std::uint32_t>(width * 31 + bpp), few);
            ASSERT_NE(image.Image, nullptr);
            std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height, 0xDEADBEEF);
            ReadPixels32(image.Image, width, height, order, out.data(), "read");
            for (int y = 0; y < height; ++y)
              for (int x = 0; x < width; ++x) {
                const int stored = order == TRowOrder::roTopDown ? height - 1 - y : y;
                ASSERT_EQ(out[static_cast<std::size_t>(stored) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)],
                          image.At(x, y))
                    << "pixel " << x << ", " << y << " from the bottom";
              }
          }
}

// A copy that starts and ends inside a byte of indices, or at any pixel of
// the eight or 32 expanded at a time, reads only the columns asked for, each as
// its table entry.
TEST(Bitmap, PaletteColumnsCopyAsTheirEntriesFromAnyColumn) {
  const int width = 141;
  for (int bpp : {1, 4, 8}) {
    const PaletteImage image(bpp, width, 1, false, static_cast<std::uint32_t>(bpp), true);
    HDC from = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFrom = SelectObject(from, image.Image);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC to = CreateCompatibleDC(nullptr);
    HGDIOBJ oldTo = SelectObject(to, target);
    auto* px = static_cast<std::uint32_t*>(bits);
    for (int first = 0; first < 10; ++first)
      for (int count : {1, 2, 7, 8, 9, 17, 31, 32, 33, 65, 131}) {
        SCOPED_TRACE(testing::Message() << bpp << " bits, columns " << first << " to " << first + count);
        std::fill(px, px + width, 0xDEADBEEFu);
        ASSERT_TRUE(BitBlt(to, 0, 0, count, 1, from, first, 0, SRCCOPY));
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(px[x], x < count ? image.At(first + x, 0) : 0xDEADBEEFu) << "pixel " << x;
      }
    SelectObject(to, oldTo);
    DeleteDC(to);
    DeleteObject(target);
    SelectObject(from, oldFrom);
    DeleteDC(from);
  }
}
