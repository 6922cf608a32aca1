// Draws the demo's three arrow bitmaps and writes them as arrow1.bmp,
// arrow2.bmp and arrow3.bmp into the directory given on the command line.
//
// Each picture is 301 x 301 pixels, 8 bits per pixel, on a white ground
// (palette index 1), with its pivot on the centre pixel (150, 150).
// Coordinates below are display coordinates: x to the right, y downward from
// the top-left pixel; all ranges are inclusive. Every head is a staircase
// whose sides step inward by one pixel every two lines, and every pivot dot is
// the set of pixels whose centres lie within a radius of a centre point.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/rtl/Streams.h>

using namespace swivlet;

namespace {

constexpr std::int32_t kSide = 301;
constexpr std::uint8_t kArrowIndex = 0;
constexpr std::uint8_t kWhiteIndex = 1;
constexpr std::uint8_t kBlackIndex = 2;

constexpr codecs::PaletteEntry Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return codecs::PaletteEntry{blue, green, red, 0};
}

// A white picture whose palette holds the arrow colour at index 0, white at
// index 1 and black at every other index.
codecs::DibImage NewPicture(codecs::PaletteEntry arrowColour) {
  codecs::DibImage dib;
  dib.width = kSide;
  dib.height = kSide;
  dib.bitCount = 8;
  dib.palette.assign(256, Rgb(0, 0, 0));
  dib.palette[kArrowIndex] = arrowColour;
  dib.palette[kWhiteIndex] = Rgb(255, 255, 255);
  const std::size_t stride = dib.Stride();
  dib.bits.assign(stride * static_cast<std::size_t>(kSide), 0);
  for (std::size_t row = 0; row < static_cast<std::size_t>(kSide); ++row)
    std::fill_n(dib.bits.begin() + static_cast<std::ptrdiff_t>(row * stride), kSide, kWhiteIndex);
  return dib;
}

void SetPixel(codecs::DibImage& dib, std::int32_t x, std::int32_t y, std::uint8_t index) {
  const auto row = static_cast<std::size_t>(kSide - 1 - y);  // rows are stored bottom-up
  dib.bits[row * dib.Stride() + static_cast<std::size_t>(x)] = index;
}

void FillRect(codecs::DibImage& dib, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
              std::uint8_t index) {
  for (std::int32_t y = top; y <= bottom; ++y)
    for (std::int32_t x = left; x <= right; ++x) SetPixel(dib, x, y, index);
}

// A pivot dot: every pixel whose centre lies within sqrt(radiusSquared) of
// the point (centreX4 / 4, centreY4 / 4). Quarter-pixel units keep the test
// exact in integers.
void FillDisc(codecs::DibImage& dib, std::int32_t centreX4, std::int32_t centreY4, std::int32_t radiusSquared,
              std::uint8_t index) {
  for (std::int32_t y = 0; y < kSide; ++y)
    for (std::int32_t x = 0; x < kSide; ++x) {
      const std::int32_t dx = 4 * x - centreX4;
      const std::int32_t dy = 4 * y - centreY4;
      if (dx * dx + dy * dy <= 16 * radiusSquared) SetPixel(dib, x, y, index);
    }
}

// Dark gold, pointing up: shaft x 148..152, y 86..146; head from the tip
// (150, 61) to the base x 139..161 in rows 83..85, one pixel wide in rows 61
// and 62 and two wider every two rows below; dot about (150.5, 150.75) with
// radius sqrt(21), x 146..155, y 147..155. 305 + 311 + 68 = 684 pixels.
codecs::DibImage DrawArrow1() {
  codecs::DibImage dib = NewPicture(Rgb(204, 170, 0));
  FillRect(dib, 148, 86, 152, 146, kArrowIndex);
  for (std::int32_t y = 61; y <= 85; ++y) {
    const std::int32_t half = std::min(11, (y - 61) / 2);
    FillRect(dib, 150 - half, y, 150 + half, y, kArrowIndex);
  }
  FillDisc(dib, 602, 603, 21, kArrowIndex);
  return dib;
}

// Violet blue, pointing right: shaft y 148..152, x 146..264; head from the
// base y 139..162 in columns 265 and 266 to the tip (289, 150). From column
// 267 on, the lower side steps up one pixel in every odd-numbered column and
// the upper side steps down one pixel in every even-numbered column, so each
// side steps once every two columns and the 24-pixel base ends in a
// one-pixel tip; dot about (150, 150.5) with radius sqrt(22), x 146..154,
// y 146..155. 595 + 324 + 27 (the dot's 70 less the 43 the shaft already
// covers) = 946 pixels.
codecs::DibImage DrawArrow2() {
  codecs::DibImage dib = NewPicture(Rgb(72, 0, 255));
  FillRect(dib, 146, 148, 264, 152, kArrowIndex);
  for (std::int32_t x = 265; x <= 289; ++x) {
    const std::int32_t steps = std::max(0, x - 266);
    FillRect(dib, x, 139 + steps / 2, x, 162 - (steps + 1) / 2, kArrowIndex);
  }
  FillDisc(dib, 600, 602, 22, kArrowIndex);
  return dib;
}

// Black (index 2), pointing down: shaft x 149..151, y 153..270; head from
// the base x 143..157 in rows 271 and 272, two narrower every two rows below,
// to the one-pixel tip (150, 285); dot about (150.5, 150) with radius
// sqrt(8), x 148..153, y 148..152 (its 6 x 5 box less the four corners).
// 354 + 127 + 26 = 507 pixels. In violet blue (index 0): the 28 pixels whose
// centres lie on the head's outline (the base row, and the two slanted edges
// from the base's ends to the tip, which pass through a pixel centre every two
// rows) and the pivot pixel (150, 150) on the dot: 29 pixels.
codecs::DibImage DrawArrow3() {
  codecs::DibImage dib = NewPicture(Rgb(72, 0, 255));
  FillRect(dib, 149, 153, 151, 270, kBlackIndex);
  for (std::int32_t y = 271; y <= 285; ++y) {
    const std::int32_t half = 7 - (y - 271) / 2;
    FillRect(dib, 150 - half, y, 150 + half, y, kBlackIndex);
  }
  FillDisc(dib, 602, 600, 8, kBlackIndex);

  FillRect(dib, 143, 271, 157, 271, kArrowIndex);
  for (std::int32_t step = 1; step <= 7; ++step) {
    SetPixel(dib, 143 + step, 271 + 2 * step, kArrowIndex);
    SetPixel(dib, 157 - step, 271 + 2 * step, kArrowIndex);
  }
  SetPixel(dib, 150, 150, kArrowIndex);
  return dib;
}

void WriteArrow(const codecs::DibImage& dib, const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmCreate);
  file.WriteBuffer(codecs::WriteBmpFile(dib));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: arrowgen OUTPUT_DIRECTORY (writes arrow1.bmp, arrow2.bmp and arrow3.bmp there)\n";
    return 2;
  }
  const std::string directory = argv[1];
  try {
    WriteArrow(DrawArrow1(), directory + "/arrow1.bmp");
    WriteArrow(DrawArrow2(), directory + "/arrow2.bmp");
    WriteArrow(DrawArrow3(), directory + "/arrow3.bmp");
  } catch (const std::exception& error) {
    std::cerr << "arrowgen: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
