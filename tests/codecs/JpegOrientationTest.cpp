// The EXIF orientation of JPEG files: read from the APP1 block, applied to
// the decoded pixels, ignored when it is damaged or switched off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/JpegFixtures.h"

using namespace swivlet;

using namespace codecs;

namespace {

using namespace jpegfixtures;

// The decoded picture read back as a grid, from the centre of each cell of
// cell pixels.
std::string GridOf(const DibImage& dib, int cell = kCell) {
  std::string grid;
  for (int y = cell / 2; y < dib.height; y += cell) {
    if (!grid.empty()) grid += '/';
    const std::uint8_t* row = dib.bits.data() + static_cast<std::size_t>(dib.height - 1 - y) * dib.Stride();
    for (int x = cell / 2; x < dib.width; x += cell) {
      if (dib.bitCount == 8) {
        const PaletteEntry& e = dib.palette.at(row[x]);
        grid += Nearest(e.red, e.green, e.blue);
      } else {
        const std::uint8_t* p = row + 3 * x;
        grid += Nearest(p[2], p[1], p[0]);
      }
    }
  }
  return grid;
}

struct OutputCase {
  const char* name;
  JpegPixelFormat format;
  JpegScale scale;
  int cell;
};

constexpr OutputCase kOutputs[] = {
    {"24-bit", JpegPixelFormat::jf24Bit, JpegScale::jsFullSize, kCell},
    {"8-bit", JpegPixelFormat::jf8Bit, JpegScale::jsFullSize, kCell},
    {"24-bit at half size", JpegPixelFormat::jf24Bit, JpegScale::jsHalf, kCell / 2},
};

TEST(JpegOrientation, EveryOrientationIsShownUpright) {
  for (const StoredCase& c : kStored)
    for (const bool bigEndian : {false, true})
      for (const OutputCase& out : kOutputs) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (bigEndian ? " (MM)" : " (II)") + ", " +
                     out.name);
        const std::vector<std::uint8_t> file = StoredFile(c, bigEndian);
        const JpegHeader header = ReadJpegHeader(file);
        EXPECT_EQ(header.orientation, c.orientation);
        EXPECT_EQ(header.ShownWidth(true), 4 * kCell);
        EXPECT_EQ(header.ShownHeight(true), 3 * kCell);
        JpegOptions options;
        options.pixelFormat = out.format;
        options.scale = out.scale;
        const DibImage dib = DecodeJpeg(file, options);
        EXPECT_EQ(dib.width, 4 * out.cell);
        EXPECT_EQ(dib.height, 3 * out.cell);
        EXPECT_EQ(GridOf(dib, out.cell), kUpright);
      }
}

TEST(JpegOrientation, SwitchedOffGivesTheStoredPixels) {
  EXPECT_TRUE(JpegDefaults.autoOrient);
  for (const StoredCase& c : kStored) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    JpegOptions options;
    options.autoOrient = false;
    const std::vector<std::uint8_t> file = StoredFile(c);
    EXPECT_EQ(GridOf(DecodeJpeg(file, options)), c.stored);
    EXPECT_EQ(ReadJpegHeader(file).ShownWidth(false), ReadJpegHeader(file).width);
  }
}

TEST(JpegOrientation, ReadsTheExifBlockNotOtherApp1Segments) {
  // An XMP packet, also in APP1, comes first; the EXIF block after it counts.
  std::vector<std::uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, '<', 'x', '/', '>'};
  const std::vector<std::uint8_t> file = jpegfixtures::WithApp1(StoredFile(kStored[5]), xmp);
  EXPECT_EQ(ReadJpegHeader(file).orientation, 6);
  EXPECT_EQ(GridOf(DecodeJpeg(file, {})), kUpright);
  // A file without any EXIF block is shown as stored.
  EXPECT_EQ(ReadJpegHeader(GridJpeg(kUpright)).orientation, 1);
}

// EXIF blocks that cannot be read, or that hold no usable orientation: each
// is ignored, and the file decodes as if it had none; never an error.
std::vector<std::uint8_t> Edited(std::vector<std::uint8_t> block, std::size_t at, std::uint8_t value) {
  block.at(at) = value;
  return block;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> block, std::size_t size) {
  block.resize(size);
  return block;
}

TEST(JpegOrientation, DamagedOrUselessBlocksAreIgnored) {
  const std::vector<std::uint8_t> six = jpegfixtures::ExifBlock(6);
  // Offsets in the block: 6 the TIFF header, 14 the entry count, 16 the
  // entry (tag, type, count, value at 24).
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    int orientation = 1;
  };
  const Case cases[] = {
      {"value 0", jpegfixtures::ExifBlock(0)},
      {"value 9", jpegfixtures::ExifBlock(9)},
      {"value 65535", jpegfixtures::ExifBlock(0xFFFF)},
      {"the header alone", Cut(six, 6)},
      {"cut in the TIFF header", Cut(six, 10)},
      {"cut in the entry", Cut(six, 20)},
      {"cut before the value", Cut(six, 24)},
      {"unknown byte order", Edited(six, 6, 'X')},
      {"wrong TIFF magic", Edited(six, 8, 43)},
      {"directory past the end", Edited(six, 10, 0xF0)},
      // A count past the end of the block: the entries that are there whole
      // are read, as other readers do.
      {"65535 entries", Edited(Edited(six, 14, 0xFF), 15, 0xFF), 6},
      {"a LONG, not a SHORT", Edited(six, 18, 4)},
      {"no value", Edited(six, 20, 0)},
      {"another tag", Edited(six, 16, 0x13)},
  };
  const std::vector<std::uint8_t> plain = GridJpeg(kStored[5].stored);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExifOrientation(c.block), c.orientation);
    const std::vector<std::uint8_t> file = jpegfixtures::WithApp1(plain, c.block);
    EXPECT_EQ(ReadJpegHeader(file).orientation, c.orientation);
    EXPECT_EQ(GridOf(DecodeJpeg(file, {})), c.orientation == 1 ? kStored[5].stored : kUpright);
  }
  EXPECT_EQ(ExifOrientation(six), 6);  // the block the damaged ones come from is sound
  EXPECT_EQ(ExifOrientation({}), 1);
}

}  // namespace
