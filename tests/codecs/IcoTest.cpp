/*
 * Builds small icon files in memory and checks which image ReadIco picks from them and how it
 * refuses damaged ones. DibImage and PngImage each make one image, and Icon puts the 6-byte header
 * and a 16-byte directory entry per image in front. The refusal cases patch single bytes of a
 * finished file, so their offsets hold only while that layout stays as it is.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/codecs/Ico.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as icon files store numbers: 0x1234 is appended as 34 12. Bits above the
// sixteenth are dropped.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// An icon image as a DIB: the BMP writer's output without its file header,
// the height doubled, the AND mask after the pixels (every fourth pixel of
// each row marked transparent).
Bytes DibImage(int w, int h, int bpp, bool withMask = true) {
  codecs::DibImage dib;
  dib.width = w;
  dib.height = h;
  dib.bitCount = static_cast<std::uint16_t>(bpp);
  if (bpp <= 8) dib.palette.assign(std::size_t{1} << bpp, codecs::PaletteEntry{});
  if (bpp == 32) dib.masks[0] = 0xFF0000, dib.masks[1] = 0xFF00, dib.masks[2] = 0xFF;
  dib.bits.assign(dib.Stride() * static_cast<std::size_t>(h), 0);
  const Bytes file = codecs::WriteBmpFile(dib);
  Bytes image(file.begin() + 14, file.end());
  const std::int32_t doubled = 2 * h;
  // Offset 8 of the DIB header is the height, after the 4-byte header size and the 4-byte width.
  std::memcpy(image.data() + 8, &doubled, 4);
  if (withMask) {
    // Mask rows hold one bit per pixel, padded to 32 bits: a width of 16 gives 47 / 32 * 4 = 4
    // bytes, so 16 rows take 64.
    const std::size_t stride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
    for (int y = 0; y < h; ++y)
      for (std::size_t x = 0; x < stride; ++x) image.push_back(0x88);
  }
  return image;
}

Bytes PngImage(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  b.push_back(8);  // depth
  b.push_back(6);  // RGBA
  // Three zero header fields (compression, filter, interlace) and a zero checksum. No pixel data
  // follows, so this serves only where the header is enough.
  b.resize(b.size() + 7, 0);
  return b;
}

Bytes Icon(const std::vector<Bytes>& images) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<unsigned>(images.size()));
  // Image data starts behind the whole directory: with two images the first lies at 6 + 32 = 38.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Bytes& img : images) {
    b.insert(b.end(), {0, 0, 0, 0});  // the directory's sizes are ignored
    Put16(b, 1);
    Put16(b, 0);
    Put32(b, static_cast<std::uint32_t>(img.size()));
    Put32(b, offset);
    offset += static_cast<std::uint32_t>(img.size());
  }
  for (const Bytes& img : images) b.insert(b.end(), img.begin(), img.end());
  return b;
}

}  // namespace

TEST(Icon, ChoosesTheLargestThenTheDeepestImage) {
  struct Case {
    std::vector<Bytes> images;
    int width, bpp;
    bool png;
  };
  // The first row shows size winning over depth: 32 x 32 at 8 bits beats 24 x 24 at 32 bits. The
  // second settles equal sizes by depth, with the winner in the middle so that its position cannot
  // decide.
  const std::vector<Case> cases = {
      {{DibImage(16, 16, 4), DibImage(32, 32, 8), DibImage(24, 24, 32)}, 32, 8, false},
      {{DibImage(32, 32, 8), DibImage(32, 32, 32), DibImage(32, 32, 4)}, 32, 32, false},
      {{DibImage(32, 32, 32), PngImage(48, 48)}, 48, 0, true},
      {{DibImage(8, 8, 1)}, 8, 1, false},
  };
  for (const Case& c : cases) {
    const Bytes file = Icon(c.images);
    const codecs::IconImage icon = codecs::ReadIco(file);
    EXPECT_EQ(icon.width, c.width);
    EXPECT_EQ(icon.height, c.width);
    EXPECT_EQ(icon.isPng, c.png);
    if (!c.png) {
      EXPECT_EQ(icon.dib.bitCount, c.bpp);
      EXPECT_EQ(icon.dib.height, c.width);  // the picture only, not the mask
      ASSERT_EQ(icon.mask.size(), icon.MaskStride() * static_cast<std::size_t>(c.width));
      EXPECT_EQ(icon.mask[0], 0x88);
    } else {
      EXPECT_EQ(icon.png.size(), c.images[1].size());
    }
  }
}

TEST(Icon, MalformedFilesRaiseClearly) {
  Bytes good = Icon({DibImage(16, 16, 8)});
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "truncated"});
  Bytes reserved = good;
  reserved[0] = 1;
  cases.push_back({"reserved", reserved, "not an icon file"});
  Bytes type = good;
  type[2] = 3;
  cases.push_back({"type", type, "neither icon"});
  Bytes none = good;
  none[4] = 0;
  cases.push_back({"no images", none, "lists no images"});
  Bytes many = good;
  many[4] = 0xFF, many[5] = 0xFF;
  cases.push_back({"too many entries", many, "lists 65535 images"});
  Bytes outside = good;
  // The entry starts at 6 and its offset field 12 bytes later. The offset goes from 22 to 240,
  // which pushes the image's end past the end of the file.
  outside[18] = 0xF0;  // the offset of image 0
  cases.push_back({"outside", outside, "outside the"});
  cases.push_back({"no mask", Icon({DibImage(16, 16, 8, false)}), "needs a 64-byte mask"});
  // Only 8 bytes of a header, with a huge width. Its empty message matches any text, so just the
  // exception type is checked.
  Bytes badHeader = Icon({Bytes{40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}});
  cases.push_back({"bad image header", badHeader, ""});
  for (const Case& c : cases) {
    try {
      codecs::ReadIco(c.file);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const EInvalidGraphic& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.what << ": " << e.Message();
    }
  }
  // A 32-bit image with alpha may leave its mask out.
  Bytes alpha = DibImage(4, 4, 32, false);
  alpha[40 + 3] = 0x80;  // the first pixel's alpha byte
  EXPECT_NO_THROW(codecs::ReadIco(Icon({alpha})));
}
