// Bitmap files that carry alpha, drawn blended over what lies beneath, and
// cursor files read as pictures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/codecs/Signature.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/Streams.h>

using namespace swivlet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 32-bit bitmap of the given size filled with one colour.
std::unique_ptr<TBitmap> Ground(int w, int h, TColor colour) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf32bit);
  b->Canvas()->Brush().SetColor(colour);
  b->SetSize(w, h);
  return b;
}

// Pixel (x, y) as 0xRRGGBB.
std::uint32_t Px(TBitmap& b, int x, int y) { return static_cast<std::uint32_t*>(b.ScanLine(y))[x] & 0x00FFFFFF; }

// What source-over gives for a straight-alpha colour over a ground colour,
// both 0xRRGGBB, as the raster layer rounds it.
std::uint32_t Over(std::uint32_t colour, std::uint32_t alpha, std::uint32_t ground) {
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const std::uint32_t c = (colour >> shift) & 0xFF, g = (ground >> shift) & 0xFF;
    const std::uint32_t v = (c * alpha + 127) / 255 + (g * (255 - alpha) + 127) / 255;
    out |= std::min<std::uint32_t>(v, 255) << shift;
  }
  return out;
}

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

void Append(Bytes& b, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t v : bytes) b.push_back(v);
}

// A one-row .bmp file: headerSize bytes of info header (40, 108 or 124),
// the compression, the masks (in the header from 108 bytes on, else after
// it when there are any) and the raw pixels, left to right.
Bytes BmpFile(std::uint32_t headerSize, std::uint16_t bitCount, std::uint32_t compression,
              std::vector<std::uint32_t> masks, const std::vector<std::uint32_t>& pixels) {
  const auto width = static_cast<std::uint32_t>(pixels.size());
  const std::uint32_t stride = (width * bitCount + 31) / 32 * 4;
  const std::uint32_t after = headerSize == 40 ? static_cast<std::uint32_t>(4 * masks.size()) : 0;
  const std::uint32_t offset = 14 + headerSize + after;
  Bytes b = {'B', 'M'};
  Put32(b, offset + stride);
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, headerSize);
  Put32(b, width);
  Put32(b, 1);  // one row
  Put16(b, 1);
  Put16(b, bitCount);
  Put32(b, compression);
  Put32(b, stride);
  for (int k = 0; k < 4; ++k) Put32(b, 0);  // resolution, colours
  if (headerSize > 40) {
    masks.resize(4);
    for (std::uint32_t m : masks) Put32(b, m);
    Put32(b, 0x73524742);  // sRGB
    b.resize(14 + headerSize, 0);
  } else {
    for (std::uint32_t m : masks) Put32(b, m);
  }
  for (std::uint32_t p : pixels) bitCount == 16 ? Put16(b, p) : Put32(b, p);
  b.resize(offset + stride, 0);
  return b;
}

std::unique_ptr<TBitmap> LoadBmp(const Bytes& file) {
  auto bitmap = std::make_unique<TBitmap>();
  TMemoryStream in(file);
  bitmap->LoadFromStream(in);
  return bitmap;
}

constexpr std::uint32_t kGround = 0x0000FF;  // blue, as 0xRRGGBB
constexpr std::uint32_t kRgb[3] = {0xFF0000, 0xFF00, 0xFF};

struct AlphaCase {
  const char* name;
  Bytes file;
  TAlphaFormat format;
  // Pixel 0 and 1 drawn over the ground, as 0xRRGGBB.
  std::uint32_t left, right;
};

// Pixel 0 is red at alpha 128 (0x88, 8 of 15, in 4-4-4-4), pixel 1 green
// and fully transparent in the files with alpha.
const AlphaCase kAlphaCases[] = {
    {"version 5, bit fields", BmpFile(124, 32, 3, {kRgb[0], kRgb[1], kRgb[2], 0xFF000000}, {0x80FF0000, 0x0000FF00}),
     TAlphaFormat::afDefined, Over(0xFF0000, 128, kGround), kGround},
    {"version 4, bit fields", BmpFile(108, 32, 3, {kRgb[0], kRgb[1], kRgb[2], 0xFF000000}, {0x80FF0000, 0x0000FF00}),
     TAlphaFormat::afDefined, Over(0xFF0000, 128, kGround), kGround},
    {"alpha bit fields", BmpFile(40, 32, 6, {kRgb[0], kRgb[1], kRgb[2], 0xFF000000}, {0x80FF0000, 0x0000FF00}),
     TAlphaFormat::afDefined, Over(0xFF0000, 128, kGround), kGround},
    {"alpha in the low byte", BmpFile(40, 32, 6, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, {0xFF000080, 0x00FF0000}),
     TAlphaFormat::afDefined, Over(0xFF0000, 128, kGround), kGround},
    {"16-bit 4-4-4-4", BmpFile(108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x8F00, 0x00F0}), TAlphaFormat::afDefined,
     Over(0xFF0000, 136, kGround), kGround},
    {"16-bit alpha bit fields", BmpFile(40, 16, 6, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x8F00, 0x00F0}),
     TAlphaFormat::afDefined, Over(0xFF0000, 136, kGround), kGround},
    {"16-bit 1-5-5-5", BmpFile(108, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0xFC00, 0x03E0}), TAlphaFormat::afDefined,
     0xFF0000, kGround},
    {"32-bit without bit fields, some alpha", BmpFile(40, 32, 0, {}, {0x80FF0000, 0x0000FF00}), TAlphaFormat::afDefined,
     Over(0xFF0000, 128, kGround), kGround},
    // Files that say nothing of alpha draw opaque.
    {"32-bit without bit fields, no alpha", BmpFile(40, 32, 0, {}, {0x00FF0000, 0x0000FF00}), TAlphaFormat::afIgnored,
     0xFF0000, 0x00FF00},
    {"version 5 without bit fields", BmpFile(124, 32, 0, {}, {0x00FF0000, 0x0000FF00}), TAlphaFormat::afIgnored,
     0xFF0000, 0x00FF00},
    {"bit fields without an alpha mask", BmpFile(40, 32, 3, {kRgb[0], kRgb[1], kRgb[2]}, {0x80FF0000, 0x0000FF00}),
     TAlphaFormat::afIgnored, 0xFF0000, 0x00FF00},
    {"16-bit 5-5-5 without bit fields", BmpFile(40, 16, 0, {}, {0xFC00, 0x03E0}), TAlphaFormat::afIgnored, 0xFF0000,
     0x00FF00},
};

// Each file drawn at its own size and stretched to twice it.
TEST(BmpAlpha, FilesWithAlphaBlendAndOthersDrawOpaque) {
  for (const AlphaCase& c : kAlphaCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TBitmap> bmp = LoadBmp(c.file);
    EXPECT_EQ(bmp->AlphaFormat(), c.format);
    const std::unique_ptr<TBitmap> ground = Ground(2, 1, TColor(0xFF0000));  // TColor is 0xBBGGRR
    ground->Canvas()->Draw(0, 0, bmp.get());
    const auto near = [](std::uint32_t got, std::uint32_t want) {
      for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 1)
          return false;
      return true;
    };
    EXPECT_PRED2(near, Px(*ground, 0, 0), c.left);
    EXPECT_PRED2(near, Px(*ground, 1, 0), c.right);
    const std::unique_ptr<TBitmap> wide = Ground(4, 2, TColor(0xFF0000));
    wide->Canvas()->StretchDraw(TRect{0, 0, 4, 2}, bmp.get());
    EXPECT_PRED2(near, Px(*wide, 1, 1), c.left);
    EXPECT_PRED2(near, Px(*wide, 2, 0), c.right);
  }
}

TEST(BmpAlpha, TheFormatCanBeChangedAndTravelsWithThePixels) {
  const Bytes file = kAlphaCases[0].file;
  const std::unique_ptr<TBitmap> bmp = LoadBmp(file);
  // Switched off, the same pixels draw opaque.
  bmp->SetAlphaFormat(TAlphaFormat::afIgnored);
  std::unique_ptr<TBitmap> ground = Ground(2, 1, TColor(0xFF0000));
  ground->Canvas()->Draw(0, 0, bmp.get());
  EXPECT_EQ(Px(*ground, 1, 0), 0x00FF00u);
  // Premultiplied: the colours are taken as already multiplied by alpha.
  bmp->SetAlphaFormat(TAlphaFormat::afPremultiplied);
  ground = Ground(2, 1, TColor(0xFF0000));
  ground->Canvas()->Draw(0, 0, bmp.get());
  EXPECT_EQ(Px(*ground, 0, 0), 0x80007Fu);  // red capped at its alpha, 128, plus 127 of the blue
  bmp->SetAlphaFormat(TAlphaFormat::afDefined);

  // A copy, a file written and read back, a change to 32 bits of another
  // kind all keep the alpha; a change to 24 bits and a new handle lose it.
  TBitmap copy;
  copy.Assign(bmp.get());
  EXPECT_EQ(copy.AlphaFormat(), TAlphaFormat::afDefined);
  TMemoryStream saved;
  bmp->SaveToStream(saved);
  const std::unique_ptr<TBitmap> again = LoadBmp(saved.TakeBytes());
  EXPECT_EQ(again->AlphaFormat(), TAlphaFormat::afDefined);
  ground = Ground(2, 1, TColor(0xFF0000));
  ground->Canvas()->Draw(0, 0, again.get());
  EXPECT_EQ(Px(*ground, 1, 0), kGround);
  again->SetPixelFormat(TPixelFormat::pfDevice);
  EXPECT_EQ(again->AlphaFormat(), TAlphaFormat::afDefined);
  again->SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(again->AlphaFormat(), TAlphaFormat::afIgnored);
  copy.SetHandle(nullptr);
  EXPECT_EQ(copy.AlphaFormat(), TAlphaFormat::afIgnored);

  // Taken as pixels for another kind of file, it is as drawn over the
  // background: the transparent pixel is the background's.
  const codecs::Image32 pixels = GraphicPixels32(*bmp, clWhite);
  EXPECT_EQ(pixels.pixels.at(1), 0xFFFFFFFFu);
  EXPECT_EQ(pixels.pixels.at(0) & 0x00FFFFFFu, Over(0xFF0000, 128, 0xFFFFFF));

  // 4-4-4-4 pixels round-trip with their mask.
  TMemoryStream saved16;
  LoadBmp(kAlphaCases[4].file)->SaveToStream(saved16);
  const codecs::DibImage dib = codecs::ReadBmpFile(saved16.Bytes());
  EXPECT_EQ(dib.masks[3], 0xF000u);
}

// A 2 x 2 cursor of 24-bit pixels and an AND mask that clears the top-right
// pixel, with its hot spot at (1, 1).
Bytes Cursor() {
  Bytes b = {0, 0, 2, 0, 1, 0};                   // a cursor directory of one image
  Append(b, {2, 2, 0, 0, 1, 0, 1, 0});            // 2 x 2, hot spot (1, 1)
  const std::uint32_t size = 40 + 2 * 8 + 2 * 4;  // header, pixel rows, mask rows
  Put32(b, size);
  Put32(b, 22);
  Put32(b, 40);
  Put32(b, 2);
  Put32(b, 4);  // twice the height: the picture and its mask
  Put16(b, 1);
  Put16(b, 24);
  for (int k = 0; k < 6; ++k) Put32(b, 0);
  // Bottom row first: red, green; then blue, white. Rows padded to 8 bytes.
  Append(b, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0});
  // The mask, bottom row first: nothing cleared, then the right pixel.
  Append(b, {0, 0, 0, 0, 0x40, 0, 0, 0});
  return b;
}

TEST(CursorFiles, LoadByNameAndDrawLikeIcons) {
  const TFileFormat* format = FindFileFormatByExtension("CUR");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->ClassName, "TIcon");
  const auto& names = codecs::ExtensionsOf(codecs::PictureKind::Icon);
  EXPECT_NE(std::find(names.begin(), names.end(), "cur"), names.end());
  EXPECT_EQ(codecs::DetectPictureKind(Cursor()), codecs::PictureKind::Icon);

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("swivlet-cursor-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"pointer.cur", "POINTER.CUR"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir / name;
    {
      const Bytes bytes = Cursor();
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    TPicture picture;
    picture.LoadFromFile(path.string());
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->ClassName(), "TIcon");
    EXPECT_EQ(picture.Width(), 2);
    // Drawn from its top-left corner, whatever the hot spot; the masked
    // pixel leaves the ground.
    const std::unique_ptr<TBitmap> ground = Ground(2, 2, clBlack);
    ground->Canvas()->Draw(0, 0, picture.Graphic());
    EXPECT_EQ(Px(*ground, 0, 0), 0x0000FFu);
    EXPECT_EQ(Px(*ground, 1, 0), 0x000000u);
    EXPECT_EQ(Px(*ground, 0, 1), 0xFF0000u);
    EXPECT_EQ(Px(*ground, 1, 1), 0x00FF00u);
  }
  fs::remove_all(dir);
}

}  // namespace
