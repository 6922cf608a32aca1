// The PNG adapter against netpbm's pngtopam, its writer, and its refusals.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/Netpbm.h"

using namespace swivlet;

using namespace codecs;
using codecs_test::DataDir;
using codecs_test::ReadFile;

namespace {

std::string PngPath(const std::string& name) { return (DataDir() / "png" / name).string(); }

std::vector<std::uint8_t> Fixture(const std::string& name) { return ReadFile(PngPath(name)); }

// The CRC that PNG puts on its chunks, worked out bit by bit: 0u - (crc & 1u) is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch. The register
// starts as all ones and is inverted at the end; both are part of the standard.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG numbers are big-endian: the shifts run 24, 16, 8, 0. The four bytes must already exist,
// since nothing is appended.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}

// Offset of the chunk of the given type (its length field).
std::size_t FindChunk(const std::vector<std::uint8_t>& bytes, const char* type) {
  // Chunks begin after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data and
  // a 4-byte CRC, so the next one is 12 plus the length further on. The loop condition keeps the
  // length and type readable.
  for (std::size_t at = 8; at + 8 <= bytes.size(); at += 12 + Get32(bytes, at))
    if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at + 4))) return at;
  ADD_FAILURE() << "no " << type << " chunk";
  // After the recorded failure the first chunk's offset is returned, so that callers still have a
  // position within an ordinary file.
  return 8;
}

// Call this after any change to a chunk's type or data, or the decoder stops at the CRC and never
// meets the damage a test meant to show. The CRC covers type and data but not the length, hence
// the start at chunk + 4 and the size length + 4.
void FixCrc(std::vector<std::uint8_t>& bytes, std::size_t chunk) {
  const std::uint32_t length = Get32(bytes, chunk);
  Put32(bytes, chunk + 8 + length, Crc32(bytes.data() + chunk + 4, length + 4));
}

// Works on its own copy of the file. The IHDR chunk is at 8 and its data at 16, so the width is at
// 16 and the height at 20. With fixCrc false the old CRC stays and no longer matches.
std::vector<std::uint8_t> WithSize(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                   bool fixCrc) {
  Put32(bytes, 16, width);
  Put32(bytes, 20, height);
  if (fixCrc) FixCrc(bytes, 8);
  return bytes;
}

// pngtopam's sample scaled to 8 bits, rounded to nearest.
unsigned To8(unsigned v, unsigned maxValue) { return (v * 255 + maxValue / 2) / maxValue; }

// Compares every pixel with pngtopam's reading of the file at path.
// pngtopam (netpbm 11) finds a truecolour file's tRNS colour but leaves
// such pixels opaque, so for those files the alpha is derived here from the
// samples pngtopam read and the tRNS colour (rgbKey: red, green, blue at the
// file's depth), as the format defines it.
void ExpectSameAsPngtopam(const Image32& image, const std::string& path, const unsigned* rgbKey = nullptr) {
  const codecs_test::Netpbm ref = codecs_test::ParseNetpbm(codecs_test::RunTool("pngtopam -alphapam '" + path + "'"));
  // These checks must come before the loops, which index both pictures by the reference's size. A
  // failed ASSERT returns from this function only; the calling test goes on.
  ASSERT_EQ(image.width, ref.width);
  ASSERT_EQ(image.height, ref.height);
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(ref.width) * static_cast<std::size_t>(ref.height));
  ASSERT_TRUE(ref.depth == 2 || ref.depth == 4) << "pngtopam gave depth " << ref.depth;
  bool seeThrough = false;
  int differences = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      // With -alphapam the output is gray plus alpha (depth 2) or colour plus alpha (depth 4).
      // Gray is repeated into all three colours, and alpha is the last channel.
      const bool gray = ref.depth == 2;
      // The key is compared with the unscaled samples, because two different 16-bit colours can
      // round to the same 8-bit one and only the exact match is transparent. To8 rounds: sample 1
      // of a 2-bit file gives (255 + 1) / 3 = 85.
      const unsigned r = To8(ref.At(x, y, 0), ref.maxValue), g = To8(ref.At(x, y, gray ? 0 : 1), ref.maxValue),
                     b = To8(ref.At(x, y, gray ? 0 : 2), ref.maxValue),
                     a = rgbKey ? (ref.At(x, y, 0) == rgbKey[0] && ref.At(x, y, 1) == rgbKey[1] &&
                                           ref.At(x, y, 2) == rgbKey[2]
                                       ? 0
                                       : 255)
                                : To8(ref.At(x, y, ref.depth - 1), ref.maxValue);
      seeThrough |= a != 255;
      const std::uint32_t want = (a << 24) | (r << 16) | (g << 8) | b;
      const std::uint32_t got = image.pixels[static_cast<std::size_t>(y * ref.width + x)];
      // The counter goes up for each wrong pixel, but only the first five are printed.
      if (got != want && ++differences <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << std::hex << got << " want " << want;
    }
  EXPECT_EQ(differences, 0);
  // The flag hasAlpha has to agree with the pixels: set exactly when at least one of them is not
  // fully opaque.
  EXPECT_EQ(image.hasAlpha, seeThrough);
}

// What the header of a fixture must say. The transparency field is true for an alpha channel as
// well as for a tRNS chunk.
struct FixtureCase {
  const char* file;
  PngColorType type;
  int depth;
  bool interlaced;
  bool transparency;
};

// Covers all 15 pairs of colour type and bit depth that PNG allows, with tRNS and interlaced
// variants of some.
const FixtureCase kFixtures[] = {
    {"gray-1.png", PngColorType::Gray, 1, false, false},
    {"gray-2.png", PngColorType::Gray, 2, false, false},
    {"gray-4.png", PngColorType::Gray, 4, false, false},
    {"gray-8.png", PngColorType::Gray, 8, false, false},
    {"gray-16.png", PngColorType::Gray, 16, false, false},
    {"gray-8-trns.png", PngColorType::Gray, 8, false, true},
    {"gray-2-trns-interlaced.png", PngColorType::Gray, 2, true, true},
    {"rgb-8.png", PngColorType::Rgb, 8, false, false},
    {"rgb-16.png", PngColorType::Rgb, 16, false, false},
    {"rgb-8-trns.png", PngColorType::Rgb, 8, false, true},
    {"rgb-16-trns.png", PngColorType::Rgb, 16, false, true},
    {"palette-1.png", PngColorType::Palette, 1, false, false},
    {"palette-2.png", PngColorType::Palette, 2, false, false},
    {"palette-4.png", PngColorType::Palette, 4, false, false},
    {"palette-8.png", PngColorType::Palette, 8, false, false},
    {"palette-8-trns.png", PngColorType::Palette, 8, false, true},
    {"palette-4-trns-interlaced.png", PngColorType::Palette, 4, true, true},
    {"gray-alpha-8.png", PngColorType::GrayAlpha, 8, false, true},
    {"gray-alpha-16.png", PngColorType::GrayAlpha, 16, false, true},
    {"rgba-8.png", PngColorType::RgbAlpha, 8, false, true},
    {"rgba-16.png", PngColorType::RgbAlpha, 16, false, true},
    {"gray-1-interlaced.png", PngColorType::Gray, 1, true, false},
    {"rgb-8-interlaced.png", PngColorType::Rgb, 8, true, false},
    {"rgba-16-interlaced.png", PngColorType::RgbAlpha, 16, true, true},
};

}  // namespace

TEST(PngDecode, EveryColourTypeDepthAndInterlaceMatchesPngtopam) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const auto bytes = Fixture(c.file);
    const PngImage png = DecodePng(bytes);
    EXPECT_EQ(png.header.colorType, c.type);
    EXPECT_EQ(png.header.bitDepth, c.depth);
    EXPECT_EQ(png.header.interlaced, c.interlaced);
    EXPECT_EQ(png.header.carriesTransparency, c.transparency);
    // At 13 pixels wide, rows of less than 8 bits a pixel end inside a byte: 13 bits at depth 1,
    // 26 at depth 2 and 52 at depth 4.
    EXPECT_EQ(png.header.width, 13);
    EXPECT_EQ(png.header.height, 11);
    // The header-only reader must give the same answer about transparency. For tRNS files that
    // means reading on past IHDR, as the chunk comes later.
    const PngHeader header = ReadPngHeader(bytes);
    EXPECT_EQ(header.carriesTransparency, c.transparency);
    EXPECT_EQ(header.bitDepth, c.depth);
    // Filled only for truecolour files with tRNS; for the others a null pointer is passed below
    // and the array is never read.
    unsigned key[3];
    const bool rgbKey = c.type == PngColorType::Rgb && c.transparency;
    if (rgbKey) {
      const std::size_t trns = FindChunk(bytes, "tRNS");
      // A truecolour tRNS holds three 16-bit big-endian values, even in an 8-bit file. They start
      // 8 bytes into the chunk, after length and type.
      for (std::size_t k = 0; k < 3; ++k) key[k] = (unsigned{bytes[trns + 8 + 2 * k]} << 8) | bytes[trns + 9 + 2 * k];
    }
    ExpectSameAsPngtopam(png.image, PngPath(c.file), rgbKey ? key : nullptr);
  }
}

TEST(PngDecode, TransparencyInTheDataIsReportedEvenWhenNoPixelUsesIt) {
  // A palette whose tRNS entries belong to colours no pixel uses.
  auto bytes = Fixture("palette-8-trns.png");
  const PngImage before = DecodePng(bytes);
  // Makes sure the fixture has see-through pixels to begin with; without them the last check would
  // prove nothing.
  ASSERT_TRUE(before.image.hasAlpha);
  const std::size_t trns = FindChunk(bytes, "tRNS");
  // Makes every listed palette entry opaque but leaves the chunk in place. The header's flag
  // follows the chunk and stays true, while the image's flag follows the pixels and must become
  // false.
  for (std::uint32_t i = 0; i < Get32(bytes, trns); ++i) bytes[trns + 8 + i] = 255;
  FixCrc(bytes, trns);
  const PngImage after = DecodePng(bytes);
  EXPECT_TRUE(after.header.carriesTransparency);
  EXPECT_FALSE(after.image.hasAlpha);
}

TEST(PngEncode, WritesFilesThatDecodeToTheSamePixels) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    // The decoded image is the yardstick, not the file: 16-bit samples have already been reduced
    // to 8 bits here, so writing and reading once more must lose nothing further.
    const Image32 original = DecodePng(Fixture(c.file)).image;
    const std::vector<std::uint8_t> encoded = EncodePng(original);
    const PngImage again = DecodePng(encoded);
    EXPECT_EQ(again.header.colorType, original.hasAlpha ? PngColorType::RgbAlpha : PngColorType::Rgb);
    EXPECT_EQ(again.header.bitDepth, 8);
    EXPECT_EQ(again.image.pixels, original.pixels);
    EXPECT_EQ(again.image.hasAlpha, original.hasAlpha);
  }
}

TEST(PngEncode, IgnoresTheFourthByteWithoutAlphaAndIsReadByOtherTools) {
  Image32 image;
  image.width = 3;
  image.height = 2;
  // Each top byte is different and none is 0xFF. While hasAlpha is false they must have no effect,
  // and all six pixels read back with 0xFF.
  image.pixels = {0x00FF0000, 0x1200FF00, 0x340000FF, 0x56FFFFFF, 0x78000000, 0x9A808080};
  const auto encoded = EncodePng(image);
  const Image32 decoded = DecodePng(encoded).image;
  const std::vector<std::uint32_t> opaque = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  EXPECT_EQ(decoded.pixels, opaque);
  EXPECT_FALSE(decoded.hasAlpha);

  // The same pixels again, but now the top byte counts as alpha. The first pixel has alpha 0 and
  // must still keep its red, since colours are compared as well.
  image.hasAlpha = true;
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "swivlet-png-encode-test.png";
  {
    const auto withAlpha = EncodePng(image);
    // The inner block closes the stream, and so flushes the file, before pngtopam opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(withAlpha.data()), static_cast<std::streamsize>(withAlpha.size()));
  }
  ExpectSameAsPngtopam(image, path.string());
  std::filesystem::remove(path);
}

TEST(PngEncode, RefusesImagesWhoseSizeAndPixelsDisagree) {
  Image32 image;
  EXPECT_THROW(EncodePng(image), EInvalidGraphicOperation);
  image.width = 2;
  image.height = 2;
  image.pixels.resize(3);
  EXPECT_THROW(EncodePng(image), EInvalidGraphicOperation);
  // Here the pixel count matches the size, so it is the width of 70000 itself that must be
  // refused.
  image.width = 70000;
  image.height = 1;
  image.pixels.resize(70000);
  EXPECT_THROW(EncodePng(image), EInvalidGraphicOperation);
}

TEST(PngDecode, BadFilesRaiseCleanlyWithAMessage) {
  const auto rgb = Fixture("rgb-8.png");
  const auto palette = Fixture("palette-8-trns.png");
  const std::size_t idat = FindChunk(rgb, "IDAT");

  auto badIdatCrc = rgb;
  // The CRC follows the data, so its first byte is at chunk + 8 + length; the image data stays
  // intact.
  badIdatCrc[idat + 8 + Get32(rgb, idat)] ^= 0x01;
  auto badTrnsCrc = palette;
  // Changes the second data byte of tRNS and leaves the CRC as it was.
  badTrnsCrc[FindChunk(palette, "tRNS") + 9] ^= 0x40;
  auto badZlib = rgb;
  badZlib[idat + 8 + 20] ^= 0xFF;
  // With a matching CRC the damage gets as far as the decompressor. Its wording is not fixed, so
  // the case expects just the "PNG: IDAT: " prefix.
  FixCrc(badZlib, idat);
  auto badHeader = rgb;
  // Width and height take bytes 16 to 23 of the file, which puts the bit depth at 24.
  badHeader[24] = 7;  // bit depth 7
  FixCrc(badHeader, 8);
  auto missingPalette = palette;
  const std::size_t plte = FindChunk(palette, "PLTE");
  // A lower-case first letter marks a chunk as ancillary, so a decoder skips it and the missing
  // palette is noticed only at the image data. The type is part of the CRC, which has to be
  // redone.
  missingPalette[plte + 4] = 'x';  // an unknown ancillary chunk instead
  missingPalette[plte + 5] = 'x';
  FixCrc(missingPalette, plte);

  auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // Cutting 12 bytes removes exactly the IEND chunk, which has no data. The size cases refuse by
  // side as well as by area: 70000 x 1 is far below 268435456 pixels and still gets the limit
  // message. 0x80000000 is one more than the largest size PNG can state, 2147483647.
  const struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;  // a part of the message
  } cases[] = {
      {"empty", {}, "PNG: the data is not a PNG file"},
      {"not a PNG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0}, "PNG: the data is not a PNG file"},
      {"signature only", cut(rgb, 8), "PNG: the data is truncated"},
      {"header cut", cut(rgb, 20), "PNG: the data is truncated"},
      {"image data cut", cut(rgb, idat + 40), "PNG: the data is truncated"},
      {"end chunk missing", cut(rgb, rgb.size() - 12), "PNG: the data is truncated"},
      {"bad CRC on the image data", badIdatCrc, "PNG: IDAT: CRC error"},
      {"bad CRC on the transparency", badTrnsCrc, "PNG: tRNS: CRC error"},
      {"bad CRC on the header", WithSize(rgb, 14, 11, false), "PNG: IHDR: CRC error"},
      {"damaged deflate data", badZlib, "PNG: IDAT: "},
      {"bad bit depth", badHeader, "PNG: Invalid IHDR data"},
      {"palette missing", missingPalette, "PNG: IDAT: Missing PLTE"},
      {"huge", WithSize(rgb, 100000, 100000, true),
       "PNG: image is 100000 x 100000, larger than the 268435456-pixel limit"},
      {"too wide", WithSize(rgb, 70000, 1, true), "PNG: image is 70000 x 1, larger than the 268435456-pixel limit"},
      {"no width", WithSize(rgb, 0, 11, true), "PNG: image is 0 x 11, which has no pixels"},
      {"beyond the format's range", WithSize(rgb, 0x80000000u, 1, true), "PNG: image is 2147483648 x 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DecodePng(c.bytes);
      // Reached only when nothing was raised. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "decoded without an error";
    } catch (const EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(PngDecode, EveryCutOfAFileRaises) {
  for (const char* file : {"rgb-8-interlaced.png", "palette-4-trns-interlaced.png", "rgba-16.png", "gray-1.png"}) {
    SCOPED_TRACE(file);
    const auto bytes = Fixture(file);
    // Tries every length from 0 to one byte short of the whole file. The last cuts lose only part
    // of IEND, so having all the pixels is not enough: the end chunk has to be read too.
    for (std::size_t size = 0; size < bytes.size(); ++size)
      EXPECT_THROW(DecodePng(std::span(bytes.data(), size)), EInvalidGraphic) << "cut to " << size << " bytes";
  }
}

TEST(PngHeader, ChecksTheSizeButReadsNoPixels) {
  const auto rgb = Fixture("rgb-8.png");
  try {
    // The size limit must hold in the header-only reader too, with the very same message as from
    // DecodePng.
    ReadPngHeader(WithSize(rgb, 100000, 100000, true));
    ADD_FAILURE() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "PNG: image is 100000 x 100000, larger than the 268435456-pixel limit");
  }
  auto badPixels = rgb;
  const std::size_t idat = FindChunk(rgb, "IDAT");
  // Overwrites the compressed data but keeps its first two bytes, the zlib header. With the CRC
  // redone the file is sound apart from its pixels, so ReadPngHeader succeeds only if it does not
  // decompress them, while DecodePng must raise.
  for (std::size_t i = idat + 10; i < idat + 8 + Get32(rgb, idat); ++i) badPixels[i] = 0x5A;
  FixCrc(badPixels, idat);
  EXPECT_EQ(ReadPngHeader(badPixels).width, 13);
  EXPECT_THROW(DecodePng(badPixels), EInvalidGraphic);
}
