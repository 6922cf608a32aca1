// Pictures as files: the reader chosen by name and by signature, the
// formats known without the application, the writers for PNG, JPEG and
// BMP, and saving by extension under a temporary name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/codecs/Signature.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/Metafile.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/Netpbm.h"

using namespace swivlet;
using codecs::PictureKind;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Data(const std::string& relative) { return codecs_test::ReadFile(codecs_test::DataDir() / relative); }

// An icon file holding one PNG image.
Bytes IconOfPng(const Bytes& png, std::uint8_t side) {
  const auto size = static_cast<std::uint32_t>(png.size());
  Bytes ico = {0, 0, 1, 0, 1, 0, side, side, 0, 0, 1, 0, 32, 0};
  for (int k = 0; k < 4; ++k) ico.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
  ico.insert(ico.end(), {22, 0, 0, 0});
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

// A directory of the test's own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const std::string name = "swivlet-picture-files-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    FPath = fs::temp_directory_path() / name;
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TempDir() { fs::remove_all(FPath); }
  std::string Put(const std::string& name, const Bytes& bytes) const {
    const fs::path path = FPath / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  // The names in the directory, to show that nothing was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(FPath)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path FPath;
};

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct KindCase {
  const char* name;
  PictureKind kind;
  std::function<Bytes()> bytes;
  const char* className;
  const char* wrongName;  // an extension of another kind
};

const KindCase kKinds[] = {
    {"BMP", PictureKind::Bmp, [] { return Data("bmp/info-24bpp.bmp"); }, "TBitmap", "jpg"},
    {"PNG", PictureKind::Png, [] { return Data("png/rgba-8.png"); }, "TPNGObject", "jpg"},
    {"JPEG", PictureKind::Jpeg, [] { return Data("jpeg/baseline-420.jpg"); }, "TJPEGImage", "png"},
    {"icon", PictureKind::Icon, [] { return IconOfPng(Data("png/rgba-8.png"), 0); }, "TIcon", "bmp"},
    {"cursor", PictureKind::Icon,
     [] {
       Bytes cur = IconOfPng(Data("png/gray-8.png"), 0);
       cur[2] = 2;
       return cur;
     },
     "TIcon", "png"},
    {"EMF", PictureKind::Emf, [] { return Data("metafile/shapes.emf"); }, "TMetafile", "wmf"},
    {"placeable WMF", PictureKind::Wmf, [] { return Data("metafile/placeable.wmf"); }, "TMetafile", "emf"},
    {"standard WMF", PictureKind::Wmf, [] { return Data("metafile/plain.wmf"); }, "TMetafile", "png"},
};

}  // namespace

TEST(PictureFiles, SignaturesNameTheirKinds) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codecs::DetectPictureKind(c.bytes()), c.kind);
  }
  const struct {
    const char* name;
    Bytes bytes;
  } unknown[] = {
      {"nothing", {}},
      {"one byte of a BMP", {'B'}},
      {"two bytes of a JPEG", {0xFF, 0xD8}},
      {"a PNG signature cut short", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}},
      {"an icon directory of no images", {0, 0, 1, 0, 0, 0}},
      {"an icon directory of type 3", {0, 0, 3, 0, 1, 0}},
      {"an EMF record 1 too short for its signature", {1, 0, 0, 0, 88, 0, 0, 0}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
  };
  for (const auto& u : unknown) EXPECT_EQ(codecs::DetectPictureKind(u.bytes), PictureKind::Unknown) << u.name;
  EXPECT_EQ(codecs::KindOfExtension("JPEG"), PictureKind::Jpeg);
  EXPECT_EQ(codecs::KindOfExtension("cur"), PictureKind::Icon);
  EXPECT_EQ(codecs::KindOfExtension("blb"), PictureKind::Unknown);
}

// Every kind loads under its own name, under another kind's name, with an
// extension of no format and with none, always as the same picture.
TEST(PictureFiles, TheReaderFollowsTheBytesWhenTheNameDoesNotTell) {
  const TempDir dir;
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.bytes();
    const std::string own = std::string(codecs::ExtensionsOf(c.kind)[0]);
    TPicture reference;
    reference.LoadFromFile(dir.Put("right." + own, bytes));
    ASSERT_NE(reference.Graphic(), nullptr);
    EXPECT_EQ(reference.Graphic()->ClassName(), c.className);
    ASSERT_GT(reference.Width(), 0);
    for (const std::string& name : {std::string("wrong.") + c.wrongName, std::string("unknown.dat"),
                                    std::string("no-extension"), std::string("UPPER.") + c.wrongName}) {
      SCOPED_TRACE(name);
      TPicture p;
      p.LoadFromFile(dir.Put(name, bytes));
      ASSERT_NE(p.Graphic(), nullptr);
      EXPECT_EQ(p.Graphic()->ClassName(), c.className);
      EXPECT_EQ(p.Width(), reference.Width());
      EXPECT_EQ(p.Height(), reference.Height());
    }
  }
}

// A file with a name of a known kind whose bytes are of no known kind goes
// to the named reader, whose own error it is; one that neither the name nor
// the bytes identify, and an empty one, raise naming the file. Each leaves
// the picture as it was.
TEST(PictureFiles, EmptyAndUnknownFilesRaiseNamingTheFile) {
  const TempDir dir;
  TPicture p;
  p.LoadFromFile(dir.Put("kept.bmp", Data("bmp/info-8bpp.bmp")));
  const int width = p.Width();
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  const struct {
    std::string file;
    Bytes bytes;
    const char* says;  // part of the message; the file's name is always in it
  } cases[] = {
      {"empty.bmp", {}, "is empty"}, {"empty.png", {}, "is empty"},
      {"empty", {}, "is empty"},     {"junk", junk, "neither the name nor the contents"},
      {"junk.dat", junk, "neither"}, {"junk.png", junk, "PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.Put(c.file, c.bytes);
    const std::string message = MessageOf([&] { p.LoadFromFile(path); });
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    if (std::string(c.says) != "PNG") {
      EXPECT_NE(message.find(path), std::string::npos) << message;
    }
    EXPECT_THROW(p.LoadFromFile(path), EInvalidGraphic);
    EXPECT_EQ(p.Width(), width);
  }
  // A graphic read from an empty file is refused too; an empty stream is
  // still what an empty bitmap writes and reads.
  TBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromFile(dir / "empty.bmp"), EInvalidGraphic);
  TMemoryStream none;
  bitmap.LoadFromStream(none);
  EXPECT_TRUE(bitmap.Empty());
  // A directory is no file.
  EXPECT_THROW(p.LoadFromFile(dir / ""), EFOpenError);
  EXPECT_EQ(p.Width(), width);
}

// No application is started in this program: every format is there, in
// start-up's order, and a user's own later registration wins. Run in a
// child process so that the user's format stays there.
TEST(PictureFiles, EveryFormatIsKnownWithoutTheApplication) {
  const char* expected[] = {"wmf", "emf", "ico", "bmp", "jpeg", "jpg", "png"};
  const std::vector<TFileFormat> formats = FileFormats();
  ASSERT_GE(formats.size(), 7u);
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(formats[k].Extension, expected[k]);
  EXPECT_EQ(FindFileFormatByExtension("jpg")->ClassName, "TJPEGImage");
  EXPECT_EQ(FindFileFormatByExtension("png")->ClassName, "TPNGObject");
  EXPECT_EXIT(
      {
        RegisterFileFormat("png", "My PNG", "TMyPng", [] { return std::unique_ptr<TGraphic>(new TPNGObject); });
        RegisterPNGFormat();  // as start-up would, after the user's registration
        RegisterJPEGFormat();
        const bool userWins = FindFileFormatByExtension("png")->ClassName == "TMyPng";
        const bool stillSeven = FileFormats().size() == formats.size() + 1;
        std::exit(userWins && stillSeven ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A bitmap becomes a PNG file that our reader and libpng (through
// pngtopam) read as the same pixels, opaque; a PNG read and not changed is
// written exactly as it was read.
TEST(PictureFiles, PngWriterRoundTrips) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(5, 3);
  const TColor colours[] = {clRed, clLime, clBlue, RGB(12, 34, 56), clWhite};
  for (int x = 0; x < 5; ++x) {
    bitmap.Canvas()->Brush().SetColor(colours[x]);
    bitmap.Canvas()->FillRect(TRect{x, 0, x + 1, 3});
  }
  bitmap.Canvas()->Brush().SetColor(clBlack);
  bitmap.Canvas()->FillRect(TRect{0, 2, 1, 3});  // bottom-left black: rows are not swapped
  TPNGObject png;
  png.Assign(&bitmap);
  EXPECT_EQ(png.Width(), 5);
  EXPECT_FALSE(png.Transparent());
  TMemoryStream out;
  png.SaveToStream(out);
  const codecs::PngImage decoded = codecs::DecodePng(out.Bytes());
  EXPECT_EQ(decoded.header.colorType, codecs::PngColorType::Rgb);
  const codecs::Image32 expected = GraphicPixels32(bitmap, clWhite);
  EXPECT_EQ(decoded.image.pixels, expected.pixels);
  EXPECT_EQ(decoded.image.pixels[10], 0xFF000000u);
  EXPECT_EQ(decoded.image.pixels[3], 0xFF000000u | 0x0C2238u);

  const TempDir dir;
  const std::string path = dir.Put("bitmap.png", out.Bytes());
  const codecs_test::Netpbm ref = codecs_test::ParseNetpbm(codecs_test::RunTool("pngtopam '" + path + "'"));
  ASSERT_EQ(ref.width, 5);
  ASSERT_EQ(ref.height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const std::uint32_t p = expected.pixels[static_cast<std::size_t>(y * 5 + x)];
      EXPECT_EQ(ref.At(x, y, 0), (p >> 16) & 0xFF);
      EXPECT_EQ(ref.At(x, y, 1), (p >> 8) & 0xFF);
      EXPECT_EQ(ref.At(x, y, 2), p & 0xFF);
    }

  const Bytes file = Data("png/palette-4-trns-interlaced.png");
  TPNGObject read;
  TBytesStream in(file);
  read.LoadFromStream(in);
  TPNGObject copy;
  copy.Assign(&read);
  TMemoryStream again;
  copy.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), file);
}

// An icon's alpha survives into the PNG file: RGBA, and pngtopam reads the
// same alpha; an opaque picture is written as RGB.
TEST(PictureFiles, PngWriterKeepsAlpha) {
  TIcon icon;
  const Bytes ico = IconOfPng(Data("png/rgba-8.png"), 0);
  TBytesStream in(ico);
  icon.LoadFromStream(in);
  ASSERT_TRUE(icon.Pixels().hasAlpha);
  TPNGObject png;
  png.Assign(&icon);
  EXPECT_TRUE(png.Transparent());
  TMemoryStream out;
  png.SaveToStream(out);
  const codecs::PngImage decoded = codecs::DecodePng(out.Bytes());
  EXPECT_EQ(decoded.header.colorType, codecs::PngColorType::RgbAlpha);
  EXPECT_EQ(decoded.image.pixels, icon.Pixels().pixels);

  const TempDir dir;
  const std::string path = dir.Put("alpha.png", out.Bytes());
  const codecs_test::Netpbm ref = codecs_test::ParseNetpbm(codecs_test::RunTool("pngtopam -alphapam '" + path + "'"));
  ASSERT_EQ(ref.depth, 4);
  ASSERT_EQ(ref.width, icon.Width());
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x)
      ASSERT_EQ(ref.At(x, y, 3), icon.Pixels().pixels[static_cast<std::size_t>(y * ref.width + x)] >> 24)
          << x << "," << y;
}

// A bitmap compressed at a quality decodes, by our reader and by djpeg,
// close to its pixels; higher quality is closer and larger; grayscale
// gives one component; the quality is range-checked.
TEST(PictureFiles, JpegWriterCompressesWithTheQualityAsked) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf32bit);
  bitmap.SetSize(32, 16);
  for (int y = 0; y < 16; ++y) {  // smooth gradients, which JPEG keeps well
    auto* row = static_cast<std::uint32_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < 32; ++x)
      row[x] = (static_cast<std::uint32_t>(x * 8) << 16) | (static_cast<std::uint32_t>(y * 16) << 8) | 0x80u;
  }
  const codecs::Image32 original = GraphicPixels32(bitmap, clWhite);
  const auto worst = [&](const codecs::Image32& image) {
    int most = 0;
    for (std::size_t k = 0; k < image.pixels.size(); ++k)
      for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((image.pixels[k] >> shift) & 0xFF);
        const int b = static_cast<int>((original.pixels[k] >> shift) & 0xFF);
        most = std::max(most, std::abs(a - b));
      }
    return most;
  };
  TJPEGImage jpeg;
  EXPECT_EQ(jpeg.CompressionQuality(), 90);
  std::size_t lowSize = 0;
  int lowError = 0;
  const TempDir dir;
  for (int quality : {20, 95}) {
    SCOPED_TRACE(quality);
    jpeg.SetCompressionQuality(quality);
    jpeg.Assign(&bitmap);
    EXPECT_EQ(jpeg.Width(), 32);
    EXPECT_EQ(jpeg.Height(), 16);
    TMemoryStream out;
    jpeg.SaveToStream(out);
    const int error = worst(GraphicPixels32(jpeg, clWhite));
    EXPECT_LE(error, quality == 95 ? 10 : 48);
    if (quality == 20) {
      lowSize = out.Bytes().size();
      lowError = error;
    } else {
      EXPECT_GT(out.Bytes().size(), lowSize);
      EXPECT_LT(error, lowError);
      const codecs_test::Netpbm ref =
          codecs_test::ParseNetpbm(codecs_test::RunTool("djpeg -pnm '" + dir.Put("q.jpg", out.Bytes()) + "'"));
      ASSERT_EQ(ref.width, 32);
      ASSERT_EQ(ref.height, 16);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
          const std::uint32_t p = original.pixels[static_cast<std::size_t>(y * 32 + x)];
          EXPECT_NEAR(static_cast<int>(ref.At(x, y, 0)), static_cast<int>((p >> 16) & 0xFF), 10);
          EXPECT_NEAR(static_cast<int>(ref.At(x, y, 2)), static_cast<int>(p & 0xFF), 10);
        }
    }
  }
  jpeg.SetGrayscale(true);
  jpeg.Assign(&bitmap);
  TMemoryStream gray;
  jpeg.SaveToStream(gray);
  EXPECT_EQ(codecs::ReadJpegHeader(gray.Bytes()).components, 1);

  for (int bad : {0, 101, -5}) {
    EXPECT_THROW(jpeg.SetCompressionQuality(bad), ERangeError);
    EXPECT_EQ(jpeg.CompressionQuality(), 95);
  }
  EXPECT_THROW(codecs::EncodeJpeg(original, 0, false), EInvalidGraphicOperation);
}

// A 32-bit bitmap whose fourth bytes are 0 (as the raster layer fills and
// turns them) is written so that viewers show it opaque, as the screen
// does; our reader reads the same colours back.
TEST(PictureFiles, ThirtyTwoBitBmpShowsOpaqueInViewers) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf32bit);
  bitmap.Canvas()->Brush().SetColor(clWhite);
  bitmap.SetSize(4, 2);
  static_cast<std::uint32_t*>(bitmap.ScanLine(0))[0] = 0xFFFF0000u;  // one pixel with its fourth byte set
  TMemoryStream out;
  bitmap.SaveToStream(out);
  const codecs::DibImage dib = codecs::ReadBmpFile(out.Bytes());
  ASSERT_EQ(dib.bitCount, 32);
  for (std::size_t k = 3; k < dib.bits.size(); k += 4) EXPECT_EQ(dib.bits[k], 0xFF) << k;
  TBitmap back;
  TBytesStream in(out.Bytes());
  back.LoadFromStream(in);
  EXPECT_EQ(GraphicPixels32(back, clBlack).pixels, GraphicPixels32(bitmap, clBlack).pixels);

  if (std::system("identify -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's identify is not here";
  const TempDir dir;
  const std::string path = dir.Put("opaque.bmp", out.Bytes());
  const Bytes opaque = codecs_test::RunTool("identify -format '%[opaque]' '" + path + "'");
  EXPECT_EQ(std::string(opaque.begin(), opaque.end()), "true");
}

// SaveToFile writes the format its extension names, whatever the picture
// holds; the file reads back as that kind with the picture's size.
TEST(PictureFiles, SaveToFileWritesTheFormatTheExtensionNames) {
  const TempDir dir;
  const struct {
    const char* name;
    std::string source;
  } sources[] = {
      {"bitmap", dir.Put("s.bmp", Data("bmp/info-8bpp.bmp"))},
      {"PNG", dir.Put("s.png", Data("png/rgba-8.png"))},
      {"JPEG", dir.Put("s.jpg", Data("jpeg/baseline-444.jpg"))},
      {"icon", dir.Put("s.ico", IconOfPng(Data("png/gray-8.png"), 0))},
      {"metafile", dir.Put("s.emf", Data("metafile/shapes.emf"))},
  };
  const struct {
    const char* extension;
    PictureKind kind;
    const char* className;
  } targets[] = {
      {"png", PictureKind::Png, "TPNGObject"},
      {"jpg", PictureKind::Jpeg, "TJPEGImage"},
      {"JPEG", PictureKind::Jpeg, "TJPEGImage"},
      {"bmp", PictureKind::Bmp, "TBitmap"},
  };
  for (const auto& s : sources) {
    TPicture picture;
    picture.LoadFromFile(s.source);
    for (const auto& t : targets) {
      // Through the picture and through its graphic alike: a bitmap saved
      // as out.png is a PNG, never BMP bytes under a PNG name.
      for (const bool throughGraphic : {false, true}) {
        SCOPED_TRACE(std::string(s.name) + " as ." + t.extension + (throughGraphic ? " by the graphic" : ""));
        const std::string path = dir / (std::string("out.") + t.extension);
        if (throughGraphic)
          picture.Graphic()->SaveToFile(path);
        else
          picture.SaveToFile(path);
        const Bytes written = codecs_test::ReadFile(path);
        EXPECT_EQ(codecs::DetectPictureKind(written), t.kind);
        TPicture back;
        back.LoadFromFile(path);
        EXPECT_EQ(back.Graphic()->ClassName(), t.className);
        EXPECT_EQ(back.Width(), picture.Width());
        EXPECT_EQ(back.Height(), picture.Height());
      }
    }
  }
  // A picture saved under its own kind's extension, or none, is written as
  // SaveToStream writes it.
  TPicture jpeg;
  jpeg.LoadFromFile(dir / "s.jpg");
  jpeg.SaveToFile(dir / "same.jpeg");
  jpeg.SaveToFile(dir / "noextension");
  EXPECT_EQ(codecs_test::ReadFile(dir / "same.jpeg"), Data("jpeg/baseline-444.jpg"));
  EXPECT_EQ(codecs_test::ReadFile(dir / "noextension"), Data("jpeg/baseline-444.jpg"));
}

// An extension with no writer for the picture, and an empty picture, raise
// before anything is written; a write that fails leaves neither a partial
// file nor a temporary one, and an existing file as it was.
TEST(PictureFiles, FailedSavesLeaveNoFileBehind) {
  const TempDir dir;
  TPicture picture;
  picture.LoadFromFile(dir.Put("s.bmp", Data("bmp/info-8bpp.bmp")));
  const Bytes kept = {'k', 'e', 'p', 't'};
  dir.Put("existing.xyz", kept);
  const std::vector<std::string> before = dir.Names();
  for (const char* name : {"out.ico", "out.emf", "out.wmf", "out.xyz", "existing.xyz"}) {
    SCOPED_TRACE(name);
    const std::string message = MessageOf([&] { picture.SaveToFile(dir / name); });
    EXPECT_NE(message.find("no writer"), std::string::npos) << message;
    EXPECT_THROW(picture.SaveToFile(dir / name), EInvalidGraphicOperation);
  }
  TPicture empty;
  EXPECT_THROW(empty.SaveToFile(dir / "empty.bmp"), EInvalidGraphicOperation);
  empty.Bitmap();
  EXPECT_THROW(empty.SaveToFile(dir / "empty.bmp"), EInvalidGraphicOperation);
  EXPECT_EQ(dir.Names(), before);
  EXPECT_EQ(codecs_test::ReadFile(dir / "existing.xyz"), kept);

  // The target is a directory: the rename fails and the temporary file goes.
  fs::create_directory(dir / "folder.png");
  EXPECT_THROW(picture.SaveToFile(dir / "folder.png"), EWriteError);
  EXPECT_THROW(picture.Graphic()->SaveToFile(dir / "folder.png"), EWriteError);
  EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
  EXPECT_THROW(picture.SaveToFile(dir / "no/such/dir/out.bmp"), EFCreateError);
  std::vector<std::string> after = before;
  after.push_back("folder.png");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(dir.Names(), after);

  // A good save replaces an existing file whole.
  picture.SaveToFile(dir / "existing.bmp");
  picture.SaveToFile(dir / "existing.bmp");
  EXPECT_EQ(codecs::DetectPictureKind(codecs_test::ReadFile(dir / "existing.bmp")), PictureKind::Bmp);
}
