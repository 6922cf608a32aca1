// The picture kinds beyond bitmaps: how each reads, reports transparency
// and draws itself over what lies beneath.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/Netpbm.h"

using namespace swivlet;

namespace {

std::vector<std::uint8_t> Data(const std::string& relative) {
  return codecs_test::ReadFile(codecs_test::DataDir() / relative);
}

// A 32-bit bitmap of the given size filled with one colour.
std::unique_ptr<TBitmap> Ground(int w, int h, TColor colour) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf32bit);
  b->Canvas()->Brush().SetColor(colour);
  b->SetSize(w, h);
  return b;
}

std::uint32_t Px(TBitmap& b, int x, int y) { return static_cast<std::uint32_t*>(b.ScanLine(y))[x] & 0x00FFFFFF; }

template <class G>
std::unique_ptr<G> Load(const std::vector<std::uint8_t>& bytes) {
  auto g = std::make_unique<G>();
  TBytesStream in(bytes);
  g->LoadFromStream(in);
  return g;
}

}  // namespace

TEST(GraphicKinds, TheBuiltInFormatsInRegistrationOrder) {
  RegisterJPEGFormat();
  RegisterPNGFormat();
  RegisterJPEGFormat();  // once only
  const char* expected[][3] = {{"wmf", "Metafiles", "TMetafile"},
                               {"emf", "Enhanced Metafiles", "TMetafile"},
                               {"ico", "Icons", "TIcon"},
                               {"bmp", "Bitmaps", "TBitmap"},
                               {"jpeg", "JPEG Image File", "TJPEGImage"},
                               {"jpg", "JPEG Image File", "TJPEGImage"},
                               {"png", "Portable Network Graphics", "TPNGObject"},
                               {"cur", "Cursors", "TIcon"}};
  const auto& formats = FileFormats();
  ASSERT_GE(formats.size(), 8u);
  std::size_t k = 0;
  for (const TFileFormat& f : formats) {
    if (f.ClassName == "TBlob") continue;  // another test's own kind
    ASSERT_LT(k, 8u);
    EXPECT_EQ(f.Extension, expected[k][0]);
    EXPECT_EQ(f.Description, expected[k][1]);
    EXPECT_EQ(f.ClassName, expected[k][2]);
    ++k;
  }
  EXPECT_EQ(FindFileFormatByClassName("TJPEGImage")->Create()->ClassName(), "TJPEGImage");
  EXPECT_EQ(FindFileFormatByExtension("PNG")->Create()->ClassName(), "TPNGObject");
}

// The compressed file is kept and written back unchanged; the size comes
// from the header; the pixels are decoded once, at the first drawing, with
// the platform's defaults.
TEST(GraphicKinds, JpegDecodesOnceAtItsFirstDrawing) {
  const auto bytes = Data("jpeg/baseline-420.jpg");
  auto jpeg = Load<TJPEGImage>(bytes);
  const codecs::JpegHeader header = codecs::ReadJpegHeader(bytes);
  EXPECT_EQ(jpeg->Width(), header.width);
  EXPECT_EQ(jpeg->Height(), header.height);
  TMemoryStream out;
  jpeg->SaveToStream(out);
  EXPECT_EQ(out.Bytes(), bytes);

  auto target = Ground(jpeg->Width(), jpeg->Height(), clBlack);
  target->Canvas()->Draw(0, 0, jpeg.get());
  TBitmap* decoded = &jpeg->Bitmap();
  target->Canvas()->Draw(0, 0, jpeg.get());
  EXPECT_EQ(&jpeg->Bitmap(), decoded);  // kept, not decoded again

  TBitmap reference;
  reference.AssignDib(codecs::DecodeJpeg(bytes, codecs::JpegDefaults));
  EXPECT_EQ(reference.PixelFormat(), TPixelFormat::pf24bit);
  for (int y = 0; y < jpeg->Height(); y += 3)
    for (int x = 0; x < jpeg->Width(); x += 3) {
      const auto* row = static_cast<const std::uint8_t*>(reference.ScanLine(y));
      const std::uint32_t expected =
          std::uint32_t{row[3 * x]} | (std::uint32_t{row[3 * x + 1]} << 8) | (std::uint32_t{row[3 * x + 2]} << 16);
      ASSERT_EQ(Px(*target, x, y), expected) << x << "," << y;
    }

  // A damaged file raises and leaves the picture as it was.
  std::vector<std::uint8_t> bad(bytes.begin(), bytes.begin() + 10);
  TBytesStream in(bad);
  EXPECT_THROW(jpeg->LoadFromStream(in), EInvalidGraphic);
  EXPECT_EQ(jpeg->Width(), header.width);
}

// Fully transparent pixels leave the ground, partly transparent ones blend
// with it, opaque ones replace it; Transparent says whether the data
// carries transparency, whatever is written to it.
TEST(GraphicKinds, PngBlendsOverTheGround) {
  codecs::Image32 image;
  image.width = 3;
  image.height = 1;
  image.hasAlpha = true;
  image.pixels = {0x00FF0000, 0x80FF0000, 0xFF00FF00};  // clear red, half red, opaque green
  const auto bytes = codecs::EncodePng(image);
  auto png = Load<TPNGObject>(bytes);
  EXPECT_TRUE(png->Transparent());
  png->SetTransparent(false);
  EXPECT_TRUE(png->Transparent());

  auto ground = Ground(3, 1, clBlue);  // 0x0000FF in memory order
  ground->Canvas()->Draw(0, 0, png.get());
  EXPECT_EQ(Px(*ground, 0, 0), 0x000000FFu);
  const std::uint32_t half = Px(*ground, 1, 0);
  EXPECT_NEAR(static_cast<int>(half >> 16), 0x80, 2);          // red, half
  EXPECT_NEAR(static_cast<int>(half & 0xFF), 0xFF - 0x80, 2);  // blue, the other half
  EXPECT_EQ(Px(*ground, 2, 0), 0x0000FF00u);

  auto opaque = Load<TPNGObject>(Data("png/rgb-8.png"));
  EXPECT_FALSE(opaque->Transparent());
  EXPECT_TRUE(Load<TPNGObject>(Data("png/rgb-8-trns.png"))->Transparent());
  TMemoryStream out;
  opaque->SaveToStream(out);
  EXPECT_EQ(out.Bytes(), Data("png/rgb-8.png"));
}

// An icon's mask leaves its pixels undrawn; icons are always transparent.
TEST(GraphicKinds, IconMaskLeavesTheGround) {
  // A 2 x 2 4-bit icon: palette 1 red; the mask clears the right column.
  std::vector<std::uint8_t> dib = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 4, 0};
  dib.resize(40, 0);
  dib[32] = 16;  // colours used
  std::vector<std::uint8_t> palette(64, 0);
  palette[4 + 2] = 0xFF;  // entry 1: red
  dib.insert(dib.end(), palette.begin(), palette.end());
  for (int row = 0; row < 2; ++row) dib.insert(dib.end(), {0x11, 0, 0, 0});  // both pixels index 1
  for (int row = 0; row < 2; ++row) dib.insert(dib.end(), {0x40, 0, 0, 0});  // mask: x = 1 clear
  std::vector<std::uint8_t> file = {0, 0, 1, 0, 1, 0, 2, 2, 16, 0, 1, 0, 4, 0};
  const auto size = static_cast<std::uint32_t>(dib.size());
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
  file.insert(file.end(), {22, 0, 0, 0});
  file.insert(file.end(), dib.begin(), dib.end());

  auto icon = Load<TIcon>(file);
  EXPECT_EQ(icon->Width(), 2);
  EXPECT_TRUE(icon->Transparent());
  icon->SetTransparent(false);
  EXPECT_TRUE(icon->Transparent());
  auto ground = Ground(4, 2, clBlue);
  ground->Canvas()->StretchDraw(Rect(0, 0, 4, 2), icon.get());
  EXPECT_EQ(Px(*ground, 0, 0), 0x00FF0000u);
  EXPECT_EQ(Px(*ground, 1, 1), 0x00FF0000u);
  EXPECT_EQ(Px(*ground, 2, 0), 0x000000FFu);
  EXPECT_EQ(Px(*ground, 3, 1), 0x000000FFu);
}

// A picture record of each kind reads through the registry.
TEST(GraphicKinds, PictureRecordsOfEveryRegisteredKind) {
  RegisterJPEGFormat();
  RegisterPNGFormat();
  const std::pair<std::string, std::string> kinds[] = {{"TJPEGImage", "jpeg/gray.jpg"},
                                                       {"TPNGObject", "png/rgba-8.png"}};
  for (const auto& [cls, file] : kinds) {
    const auto bytes = Data(file);
    std::vector<std::uint8_t> record;
    record.push_back(static_cast<std::uint8_t>(cls.size()));
    record.insert(record.end(), cls.begin(), cls.end());
    const auto m = static_cast<std::uint32_t>(bytes.size());
    for (int k = 0; k < 4; ++k) record.push_back(static_cast<std::uint8_t>(m >> (8 * k)));
    record.insert(record.end(), bytes.begin(), bytes.end());
    TBytesStream in(record);
    TPicture picture;
    picture.ReadData(in);
    ASSERT_NE(picture.Graphic(), nullptr) << cls;
    EXPECT_EQ(picture.Graphic()->ClassName(), cls);
    TMemoryStream out;
    picture.WriteData(out);
    EXPECT_EQ(out.Bytes(), record) << cls;
  }
}
