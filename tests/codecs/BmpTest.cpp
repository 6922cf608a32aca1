// BMP reading and writing: the generated fixtures checked by their rules and
// against ImageMagick, headerless DIBs as icons store them, the writer's
// layout, and a table of malformed files that must raise cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tools/bmpgen/BmpFixtures.h"

using namespace swivlet;

namespace bmpgen {
// Test names and failures show a fixture by its name.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }
}  // namespace bmpgen

namespace {

using bmpgen::Rgba;
using Bytes = std::vector<std::uint8_t>;

// The path of this source file comes from the compiler, so a relative one resolves against the
// directory the tests run in. Two parent_path steps climb from tests/codecs/BmpTest.cpp to tests,
// under which the fixtures lie in data/bmp.
const std::filesystem::path kSourceDir = std::filesystem::path(__FILE__).parent_path().parent_path();

// A file that will not open counts as a test failure but does not stop the caller: the result is
// then an empty vector, which goes on to the decoder. The stream buffer iterators copy raw bytes
// and skip no whitespace.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Fixture(const std::string& name) { return ReadFile(kSourceDir / "data" / "bmp" / (name + ".bmp")); }

// An n-bit channel widened to 8 bits by repeating its top bits.
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask) {
  // An absent channel must leave here. With a zero mask the shift below would be 32, which is
  // undefined for a 32-bit value, and the widening loop would step by zero bits and never end.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  // The number of set bits is the channel's width only because the mask is one unbroken run.
  const int bits = std::popcount(mask);
  const std::uint32_t v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  std::uint32_t out = 0;
  // Copies of v are appended until at least 8 bits are there, then the surplus at the bottom is
  // dropped. A 5-bit 22 (10110) is appended twice to give 1011010110, and the final shift by 2
  // leaves 10110101, which is 181. Full scale therefore becomes 255 and zero stays zero.
  for (int have = 0; have < 8; have += bits) out = (out << bits) | v;
  return static_cast<std::uint8_t>(out >> ((8 + bits - 1) / bits * bits - 8));
}

// The DibImage's pixels as colours, top row first. Alpha is 255 without an
// alpha mask.
std::vector<Rgba> Expand(const codecs::DibImage& dib) {
  std::vector<Rgba> out;
  // The rows in bits run from the bottom up, so counting y down yields the top row first, the
  // order in which the callers index the result.
  for (int y = dib.height - 1; y >= 0; --y) {
    const std::uint8_t* row = dib.bits.data() + static_cast<std::size_t>(y) * dib.Stride();
    for (int x = 0; x < dib.width; ++x) {
      const auto ux = static_cast<std::size_t>(x);
      if (dib.bitCount <= 8) {
        // Indices are packed from the high end of each byte. At 4 bits, pixel 0 takes a shift of 4
        // and pixel 1 (bit 4) a shift of 0, so the left pixel is the high nibble.
        const std::size_t bit = ux * dib.bitCount;
        const unsigned index = (row[bit / 8] >> (8 - dib.bitCount - bit % 8)) & ((1u << dib.bitCount) - 1);
        // The checked access throws when an index lies outside the palette, rather than reading
        // past it.
        const codecs::PaletteEntry& e = dib.palette.at(index);
        out.push_back({e.red, e.green, e.blue, 255});
      } else if (dib.bitCount == 24) {
        out.push_back({row[3 * ux + 2], row[3 * ux + 1], row[3 * ux], 255});
      } else {
        // The 2 or 4 bytes are joined low byte first, whatever the byte order of the host, so that
        // the masks apply to the value as the file format defines it.
        std::uint32_t v = 0;
        const unsigned bytes = dib.bitCount / 8u;
        for (unsigned i = 0; i < bytes; ++i) v |= std::uint32_t{row[bytes * ux + i]} << (8 * i);
        out.push_back({Channel(v, dib.masks[0]), Channel(v, dib.masks[1]), Channel(v, dib.masks[2]),
                       dib.masks[3] != 0 ? Channel(v, dib.masks[3]) : std::uint8_t{255}});
      }
    }
  }
  return out;
}

// How many bits of each channel the fixture keeps: comparisons look at
// those top bits only, as decoders widen narrow channels differently.
std::array<int, 4> KeptBits(const bmpgen::Fixture& f) {
  // Palette entries and 24-bit pixels carry full 8-bit channels, so nothing is left out of the
  // comparison.
  if (f.bitCount <= 8 || f.bitCount == 24) return {8, 8, 8, 8};
  std::array<int, 4> bits{};
  // A 5-6-5 layout gives 5, 6 and 5, and a 10-bit channel is capped at 8 because Expand has
  // already cut it to a byte.
  for (int i = 0; i < 4; ++i) bits[static_cast<std::size_t>(i)] = std::min(8, std::popcount(f.masks[i]));
  // An empty alpha mask would otherwise give 0 bits, and SameColour would shift alpha away
  // entirely. With 8 bits, the opaque 255 is checked in full.
  if (f.encoding == bmpgen::Encoding::Rgb || f.masks[3] == 0) bits[3] = 8;
  return bits;
}

// Channels wider than 8 bits may differ by one, as decoders round them
// down to 8 bits differently.
bool SameColour(Rgba a, Rgba b, const std::array<int, 4>& bits, const std::array<bool, 4>& wide = {}) {
  const std::uint8_t x[4] = {a.r, a.g, a.b, a.a}, y[4] = {b.r, b.g, b.b, b.a};
  for (std::size_t i = 0; i < 4; ++i) {
    // Dropping the low bits hides differences in widening: for a 5-bit channel, 181 and 180 both
    // become 22 and compare equal.
    const int shift = 8 - bits[i];
    const int d = (x[i] >> shift) - (y[i] >> shift);
    // By default no channel is wide, so the check against the painting rule allows no difference
    // in the kept bits. Only the ImageMagick comparison passes the flags that allow one step.
    if (d != 0 && !(wide[i] && (d == 1 || d == -1))) return false;
  }
  return true;
}

std::string Describe(Rgba c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

// The parameter supplies both the name of the file to load and the format facts to check it
// against, so the fixture list and the files in data/bmp must stay in step.
class BmpFixtureTest : public testing::TestWithParam<bmpgen::Fixture> {};

// Every pixel of every fixture, against the rule it was painted with.
TEST_P(BmpFixtureTest, DecodesEveryPixelByRule) {
  const bmpgen::Fixture& f = GetParam();
  const codecs::DibImage dib = codecs::ReadBmpFile(Fixture(f.name));
  // The size checks are fatal because the loops below index the pixels by the fixture's width and
  // height, and a smaller image would be read out of bounds.
  ASSERT_EQ(dib.width, bmpgen::kWidth);
  ASSERT_EQ(dib.height, bmpgen::kHeight);
  EXPECT_EQ(dib.bitCount, f.bitCount);
  EXPECT_EQ(dib.bits.size(), dib.Stride() * static_cast<std::size_t>(dib.height));
  // The palette is expected at full length for its depth, such as 256 entries at 8 bits, even when
  // the file stores fewer colours.
  EXPECT_EQ(dib.palette.size(), f.bitCount <= 8 ? std::size_t{1} << f.bitCount : 0u);
  // The flag records how the file was encoded, not whether masks are present: a plain RGB image of
  // 16 or 32 bits has masks too, but must read back with the flag false.
  const bool fileMasks = f.encoding == bmpgen::Encoding::BitFields || f.encoding == bmpgen::Encoding::AlphaBitFields;
  EXPECT_EQ(dib.bitFields, fileMasks);
  if (f.bitCount == 16 || f.bitCount == 32) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dib.masks[i], f.masks[i]) << "mask " << i;
  }
  const std::vector<Rgba> pixels = Expand(dib);
  const auto bits = KeptBits(f);
  for (int y = 0; y < bmpgen::kHeight; ++y)
    for (int x = 0; x < bmpgen::kWidth; ++x) {
      const Rgba got = pixels[static_cast<std::size_t>(y * bmpgen::kWidth + x)];
      const Rgba want = bmpgen::ExpectedAt(f, x, y);
      // A fatal check ends the test at the first wrong pixel instead of reporting the whole
      // picture.
      ASSERT_TRUE(SameColour(got, want, bits))
          << f.name << " pixel (" << x << ", " << y << "): " << Describe(got) << ", expected " << Describe(want);
    }
}

// Why ImageMagick 6 cannot serve as the reference for a fixture, or null.
const char* ImageMagickCannotRead(const bmpgen::Fixture& f) {
  if (f.encoding == bmpgen::Encoding::AlphaBitFields)
    return "ImageMagick 6 does not read compression 6 (alpha bit fields)";
  // OS/2 2.x colour tables hold 4-byte entries (blue, green, red, a flags
  // byte), as other readers take them; ImageMagick 6 reads 3-byte ones.
  if (f.header == bmpgen::HeaderKind::Os2) return "ImageMagick 6 reads an OS/2 2.x colour table as 3-byte entries";
  // Null means the comparison can run; a text becomes the skip message.
  return nullptr;
}

// The same pixels as an independent decoder gives them.
TEST_P(BmpFixtureTest, MatchesImageMagick) {
  const bmpgen::Fixture& f = GetParam();
  if (!std::filesystem::exists("/usr/bin/convert"))
    GTEST_SKIP() << "ImageMagick's /usr/bin/convert is not installed (scripts/install-deps installs it)";
  if (const char* why = ImageMagickCannotRead(f)) GTEST_SKIP() << why;
  const auto path = kSourceDir / "data" / "bmp" / (std::string(f.name) + ".bmp");
  // The rgba output is bare pixels, four bytes each from the top row down, with no header, which
  // is the order of Expand's result. Error text is discarded.
  const std::string command = "/usr/bin/convert '" + path.string() + "' -depth 8 rgba:- 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  Bytes rgba;
  std::uint8_t buffer[4096];
  // The pipe is read until nothing more comes, and only then closed, because pclose waits for the
  // child, which could be stuck writing to a full pipe. A failed read also ends the loop, and the
  // size check below then catches the short data.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    rgba.insert(rgba.end(), buffer, buffer + n);
  pclose(pipe);
  // ImageMagick reports some warnings through its exit status (an index past
  // a short colour table, RLE data that ends at the file's end) and still
  // writes the picture; what counts is that it wrote all of it.
  ASSERT_EQ(rgba.size(), std::size_t{bmpgen::kWidth * bmpgen::kHeight * 4}) << command;

  const std::vector<Rgba> ours = Expand(codecs::ReadBmpFile(Fixture(f.name)));
  const auto bits = KeptBits(f);
  std::array<bool, 4> wide{};
  for (std::size_t c = 0; c < 4; ++c) wide[c] = std::popcount(f.masks[c]) > 8;
  // ImageMagick treats every fourth byte of a 32-bit image as alpha only
  // with an alpha mask; without one, compare colour alone.
  const bool alpha = f.masks[3] != 0 && f.encoding != bmpgen::Encoding::Rgb;
  for (int y = 0; y < bmpgen::kHeight; ++y)
    for (int x = 0; x < bmpgen::kWidth; ++x) {
      // ImageMagick does not fill a short colour table; we make the rest black.
      if (f.colorsUsed != 0 && f.bitCount <= 8 && static_cast<std::uint32_t>(bmpgen::IndexAt(f, x, y)) >= f.colorsUsed)
        continue;
      const std::size_t i = static_cast<std::size_t>(y * bmpgen::kWidth + x);
      Rgba theirs{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};
      Rgba mine = ours[i];
      // KeptBits asks for all 8 bits of alpha when there is no mask, so both sides are set to the
      // same value to take alpha out of the comparison.
      if (!alpha) theirs.a = mine.a = 255;
      ASSERT_TRUE(SameColour(mine, theirs, bits, wide)) << f.name << " pixel (" << x << ", " << y << "): ours "
                                                        << Describe(mine) << ", ImageMagick " << Describe(theirs);
    }
}

// Writing what was read and reading it again gives the same image.
TEST_P(BmpFixtureTest, RoundTripsThroughTheWriter) {
  const codecs::DibImage dib = codecs::ReadBmpFile(Fixture(GetParam().name));
  // The comparison is between decoded images, not file bytes: the writer chooses its header from
  // the masks, so its output may be laid out differently from the fixture. Comparing the pixel
  // bytes whole includes the row padding.
  const codecs::DibImage again = codecs::ReadBmpFile(codecs::WriteBmpFile(dib));
  EXPECT_EQ(again.width, dib.width);
  EXPECT_EQ(again.height, dib.height);
  EXPECT_EQ(again.bitCount, dib.bitCount);
  EXPECT_EQ(again.bitFields, dib.bitFields);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(again.masks[i], dib.masks[i]);
  EXPECT_EQ(again.palette, dib.palette);
  EXPECT_EQ(again.bits, dib.bits);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BmpFixtureTest, testing::ValuesIn(bmpgen::Fixtures()),
                         [](const testing::TestParamInfo<bmpgen::Fixture>& param) {
                           std::string name = param.param.name;
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so info-8bpp becomes info_8bpp. The names must still be unique
                           // after the change.
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Stores v low byte first, as BMP fields are. The checked access makes an offset beyond the buffer
// throw instead of overwriting other memory, so a patch needs a base file long enough to hold its
// field.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
// The counterpart of Put32. Each byte is widened to unsigned before its shift, so a top byte of
// 0x80 or more does not reach the sign bit of an int.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
         std::uint32_t{b.at(at + 3)} << 24;
}

// The 8-bit layout of the demo's arrows: 301 x 301, full table of 256
// colours, pixels at 1078, rows of 304 bytes.
TEST(BmpWriter, WritesThe8BitLayoutByteForByte) {
  codecs::DibImage dib;
  dib.width = dib.height = 301;
  dib.bitCount = 8;
  dib.palette.assign(256, codecs::PaletteEntry{});
  dib.palette[0] = {0, 170, 204, 0};
  dib.palette[1] = {255, 255, 255, 0};
  dib.bits.assign(dib.Stride() * 301, 1);
  // Rows of 301 pixels are padded to 304 bytes. Clearing the three spare bytes lets the final
  // comparison hold whether the writer copies the padding or writes zeros.
  for (std::size_t y = 0; y < 301; ++y)
    for (std::size_t pad = 301; pad < 304; ++pad) dib.bits[y * 304 + pad] = 0;
  // One pixel that differs from its neighbours makes displaced pixel data visible in the byte
  // comparison.
  dib.bits[150 * 304 + 150] = 0;

  const Bytes file = codecs::WriteBmpFile(dib);
  // The size is 14 bytes of file header, 40 of info header, 1024 of colour table and 301 rows of
  // 304, or 1078 + 91504. The check is fatal because the lines below index the file directly.
  ASSERT_EQ(file.size(), 92582u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Get32(file, 2), 92582u);
  EXPECT_EQ(Get32(file, 6), 0u);  // both reserved words
  EXPECT_EQ(Get32(file, 10), 1078u);
  // The ten 32-bit words of the info header. Planes and bit count are 16-bit fields that share the
  // fourth word, with 1 in the low half and 8 in the high half; 91504 is the size of the pixel
  // data.
  const std::uint32_t header[] = {40, 301, 301, 1 | (8u << 16), 0, 91504, 0, 0, 256, 0};
  for (std::size_t i = 0; i < std::size(header); ++i) EXPECT_EQ(Get32(file, 14 + 4 * i), header[i]) << "field " << i;
  EXPECT_EQ(Get32(file, 54), 0x00CCAA00u);  // entry 0: blue 0, green 170, red 204, zero
  EXPECT_EQ(Get32(file, 58), 0x00FFFFFFu);
  for (std::size_t i = 2; i < 256; ++i) EXPECT_EQ(Get32(file, 54 + 4 * i), 0u);
  EXPECT_TRUE(std::equal(dib.bits.begin(), dib.bits.end(), file.begin() + 1078));
}

TEST(BmpWriter, ChoosesTheHeaderForTheMasks) {
  codecs::DibImage dib;
  dib.width = 3;
  dib.height = 2;
  dib.bitCount = 32;
  dib.bits.assign(dib.Stride() * 2, 0x5A);
  // Compression 3 is expected when the flag is set or the masks differ from the defaults. Without
  // alpha, three masks follow the 40-byte header, so pixels start at 14 + 40 + 12 = 66. An alpha
  // mask calls for the 108-byte header, which holds the masks itself, so pixels start at 14 + 108
  // = 122.
  struct Case {
    std::uint32_t masks[4];
    bool bitFields;
    std::uint32_t headerSize, compression, bitsOffset;
  } cases[] = {
      {{0, 0, 0, 0}, false, 40, 0, 54},  // no masks: the defaults
      {{0xFF0000, 0xFF00, 0xFF, 0}, false, 40, 0, 54},
      {{0, 0, 0, 0}, true, 40, 3, 66},  // bit fields that give no channel stay so
      {{0xFF0000, 0xFF00, 0xFF, 0}, true, 40, 3, 66},
      {{0xFF, 0xFF00, 0xFF0000, 0}, false, 40, 3, 66},
      {{0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true, 108, 3, 122},
  };
  for (const Case& c : cases) {
    std::copy(c.masks, c.masks + 4, dib.masks);
    dib.bitFields = c.bitFields;
    const Bytes file = codecs::WriteBmpFile(dib);
    EXPECT_EQ(Get32(file, 14), c.headerSize);
    EXPECT_EQ(Get32(file, 30), c.compression);
    EXPECT_EQ(Get32(file, 10), c.bitsOffset);
    const codecs::DibImage back = codecs::ReadBmpFile(file);
    EXPECT_EQ(back.bits, dib.bits);
    // The flag need not survive the trip: masks in swapped order with the flag false are written
    // as bit fields and come back with it true.
    EXPECT_EQ(back.bitFields, c.compression == 3);
    const std::uint32_t defaults[4] = {0xFF0000, 0xFF00, 0xFF, 0};
    // A file with compression 0 holds no masks, so the reader supplies the defaults, even for an
    // image whose masks were all zero.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back.masks[i], c.compression == 3 ? c.masks[i] : defaults[i]);
  }
}

TEST(BmpWriter, RefusesAnInconsistentImage) {
  codecs::DibImage good;
  good.width = 5;
  good.height = 2;
  good.bitCount = 4;
  good.palette.assign(16, {});
  good.bits.assign(good.Stride() * 2, 0);
  // The unspoiled image must be writable, or the refusals below would not show that the spoiled
  // field was the cause.
  ASSERT_NO_THROW(codecs::WriteBmpFile(good));
  struct Case {
    const char* what;
    void (*spoil)(codecs::DibImage&);
    const char* message;
  } cases[] = {
      {"no width", [](codecs::DibImage& d) { d.width = 0; }, "is not positive"},
      {"bit count", [](codecs::DibImage& d) { d.bitCount = 2; }, "2 bits per pixel is not valid"},
      {"short palette", [](codecs::DibImage& d) { d.palette.resize(3); }, "need 16 palette entries, it has 3"},
      {"pixel bytes", [](codecs::DibImage& d) { d.bits.pop_back(); }, "bytes of pixels"},
      {"masks",
       [](codecs::DibImage& d) {
         // The image is first made a consistent 16-bit one, so that only the masks can be at
         // fault: 0xF000 and 0x1F00 share bit 0x1000. The bit count has to be set before Stride is
         // called for the new size.
         d.bitCount = 16;
         d.palette.clear();
         d.bits.assign(d.Stride() * 2, 0);
         d.masks[0] = 0xF000, d.masks[1] = 0x1F00, d.masks[2] = 0x1F;
       },
       "overlap"},
  };
  for (const Case& c : cases) {
    // Every case spoils a fresh copy, so the changes do not add up.
    codecs::DibImage d = good;
    c.spoil(d);
    try {
      codecs::WriteBmpFile(d);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// A DIB as an icon stores it: header with twice the height, a colour
// table, the picture's rows and then the 1-bit mask.
TEST(BmpDib, ReadsHalfTheHeightAndLeavesTheMask) {
  const std::int32_t w = 5, h = 3;
  Bytes dib(40, 0);
  Put32(dib, 0, 40);
  Put32(dib, 4, w);
  Put32(dib, 8, 2 * h);
  Put16(dib, 12, 1);
  Put16(dib, 14, 4);
  Put32(dib, 32, 2);  // two colours used
  for (int v : {10, 20, 30, 0, 40, 50, 60, 0}) dib.push_back(static_cast<std::uint8_t>(v));
  // Five 4-bit pixels take 3 bytes, padded to 4. The mask's five 1-bit pixels take 1 byte, also
  // padded to 4. Equal row sizes are what allow the same data to be read further down as six
  // picture rows.
  const Bytes xorRows = {0x01, 0x10, 0x10, 0x00, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
  const Bytes andRows = {0xF8, 0, 0, 0, 0x00, 0, 0, 0, 0x88, 0, 0, 0};
  dib.insert(dib.end(), xorRows.begin(), xorRows.end());
  dib.insert(dib.end(), andRows.begin(), andRows.end());

  const codecs::DibReadResult r = codecs::ReadDib(dib, {.halfHeight = true});
  EXPECT_EQ(r.dib.width, w);
  EXPECT_EQ(r.dib.height, h);
  EXPECT_EQ(r.dib.bits, xorRows);
  // The offset counts from the start of the DIB: 40 header bytes, 8 for two colours and 12 for the
  // picture make 60. A caller finds the mask there.
  EXPECT_EQ(r.bitsEnd, 48u + xorRows.size());
  EXPECT_EQ(Bytes(dib.begin() + static_cast<std::ptrdiff_t>(r.bitsEnd), dib.end()), andRows);
  // The two stored colours are filled up to the 16 that 4 bits can index, and the added entries
  // are zero.
  ASSERT_EQ(r.dib.palette.size(), 16u);
  EXPECT_EQ(r.dib.palette[1], (codecs::PaletteEntry{40, 50, 60, 0}));
  EXPECT_EQ(r.dib.palette[2], (codecs::PaletteEntry{}));

  // Read whole, the same bytes are a 6-row picture that takes the mask as rows.
  const codecs::DibReadResult whole = codecs::ReadDib(dib);
  EXPECT_EQ(whole.dib.height, 2 * h);
  EXPECT_EQ(whole.bitsEnd, dib.size());

  // An odd stored height cannot be split into picture and mask, so it is refused in this mode.
  Put32(dib, 8, 5);
  EXPECT_THROW(codecs::ReadDib(dib, {.halfHeight = true}), EInvalidGraphic);
}

// Without its file header, a fixture is a DIB whose pixels follow the table.
TEST(BmpDib, ReadsAFileBodyAsADib) {
  const Bytes file = Fixture("info-8bpp");
  const codecs::DibReadResult r = codecs::ReadDib(std::span(file).subspan(14));
  EXPECT_EQ(r.dib.bits, codecs::ReadBmpFile(file).bits);
  EXPECT_EQ(r.bitsEnd, file.size() - 14);
  try {
    // The span starts after the 14-byte file header and stops one byte early. The whole body is 40
    // + 1024 + 112 = 1176 bytes, which gives the 1175 in the message.
    codecs::ReadDib(std::span(file).subspan(14, file.size() - 15));
    ADD_FAILURE() << "a DIB cut short was read";
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(std::string(e.what()).find("runs past the end of the 1175-byte data"), std::string::npos) << e.what();
  }
}

// An OS/2 1.x file may store fewer colours than its depth allows; its pixel
// offset says how many, and the rest of the table is black.
TEST(BmpCore, TakesAShortTableFromThePixelOffset) {
  Bytes file = Fixture("core-8bpp");
  // The headers end at 14 + 12 = 26 and the table's entries take 3 bytes, so an offset of 41
  // leaves room for five colours. Nothing is moved: what used to be later table entries is now
  // read as pixels, and the last check compares from byte 41 accordingly.
  Put32(file, 10, 26 + 5 * 3);
  const codecs::DibImage dib = codecs::ReadBmpFile(file);
  for (int i = 0; i < 5; ++i) {
    const Rgba c = bmpgen::PaletteColour(i);
    EXPECT_EQ(dib.palette[static_cast<std::size_t>(i)], (codecs::PaletteEntry{c.b, c.g, c.r, 0})) << i;
  }
  for (std::size_t i = 5; i < 256; ++i) EXPECT_EQ(dib.palette[i], codecs::PaletteEntry{}) << i;
  EXPECT_TRUE(std::equal(dib.bits.begin(), dib.bits.end(), file.begin() + 41));
}

// A case loads a valid fixture, lets spoil patch it in place and expects message somewhere in the
// error text. The offsets count from the start of the file and depend on the base's header. With
// the 40-byte one, pixel offset is at 10, header size 14, width 18, height 22, planes 26, bit
// count 28, compression 30, colours used 46 and masks from 54. The 12-byte header has a 16-bit
// width at 18 and its bit count at 24.
struct Malformed {
  const char* name;
  const char* base;  // fixture the bytes start from
  void (*spoil)(Bytes&);
  const char* message;  // part of the error message
};

// Files that must raise EInvalidGraphic, each with what its message names.
const Malformed kMalformed[] = {
    {"empty", "info-24bpp", [](Bytes& b) { b.clear(); }, "signature \"BM\""},
    {"wrong signature", "info-24bpp", [](Bytes& b) { b[1] = 'A'; }, "signature \"BM\""},
    {"cut in the file header", "info-24bpp", [](Bytes& b) { b.resize(9); }, "truncated"},
    {"cut in the info header", "info-24bpp", [](Bytes& b) { b.resize(30); }, "truncated"},
    {"cut in the V5 header", "v5-32bpp-alpha", [](Bytes& b) { b.resize(100); }, "truncated"},
    {"unknown header size", "info-24bpp", [](Bytes& b) { Put32(b, 14, 20); }, "header size 20"},
    {"zero width", "info-24bpp", [](Bytes& b) { Put32(b, 18, 0); }, "width 0 is not positive"},
    {"negative width", "info-24bpp", [](Bytes& b) { Put32(b, 18, 0xFFFFFFFF); }, "width -1 is not positive"},
    {"zero height", "info-24bpp", [](Bytes& b) { Put32(b, 22, 0); }, "height 0"},
    {"most negative height", "info-24bpp", [](Bytes& b) { Put32(b, 22, 0x80000000); }, "height -2147483648"},
    {"zero core width", "core-8bpp", [](Bytes& b) { Put16(b, 18, 0); }, "width 0 is not positive"},
    {"area over the cap", "info-8bpp", [](Bytes& b) { Put32(b, 18, 65535), Put32(b, 22, 65535); }, "limit"},
    {"side over the cap", "info-8bpp", [](Bytes& b) { Put32(b, 18, 70000), Put32(b, 22, 1); }, "limit"},
    {"RLE area over the cap", "rle8", [](Bytes& b) { Put32(b, 18, 40000), Put32(b, 22, 40000); }, "limit"},
    {"two planes", "info-24bpp", [](Bytes& b) { Put16(b, 26, 2); }, "2 colour planes"},
    {"bit count 0", "info-24bpp", [](Bytes& b) { Put16(b, 28, 0); }, "0 bits per pixel"},
    {"bit count 2", "info-24bpp", [](Bytes& b) { Put16(b, 28, 2); }, "2 bits per pixel"},
    {"bit count 64", "info-24bpp", [](Bytes& b) { Put16(b, 28, 64); }, "64 bits per pixel"},
    {"core 32 bits", "core-24bpp", [](Bytes& b) { Put16(b, 24, 32); }, "with a 12-byte header"},
    {"unknown compression", "info-24bpp", [](Bytes& b) { Put32(b, 30, 9); }, "compression 9 is unknown"},
    {"embedded JPEG", "info-24bpp", [](Bytes& b) { Put32(b, 30, 4); }, "embedded JPEG"},
    {"embedded PNG", "info-24bpp", [](Bytes& b) { Put32(b, 30, 5); }, "embedded PNG"},
    {"RLE8 at 4 bits", "info-4bpp", [](Bytes& b) { Put32(b, 30, 1); }, "RLE8 compression needs 8"},
    {"RLE4 at 8 bits", "rle8", [](Bytes& b) { Put32(b, 30, 2); }, "RLE4 compression needs 4"},
    {"bit fields at 24 bits", "info-24bpp", [](Bytes& b) { Put32(b, 30, 3); }, "bit fields need 16 or 32"},
    {"bit fields at 8 bits", "info-8bpp", [](Bytes& b) { Put32(b, 30, 3); }, "bit fields need 16 or 32"},
    {"OS/2 Huffman", "os2-8bpp", [](Bytes& b) { Put32(b, 30, 3); }, "Huffman"},
    {"top-down RLE", "rle8", [](Bytes& b) { Put32(b, 22, static_cast<std::uint32_t>(-7)); }, "top-down"},
    {"table too large", "info-8bpp", [](Bytes& b) { Put32(b, 46, 257); }, "257 entries is larger than the 256"},
    {"4-bit table too large", "info-4bpp", [](Bytes& b) { Put32(b, 46, 17); }, "larger than the 16"},
    {"table past the end", "info-24bpp", [](Bytes& b) { Put32(b, 46, 0xFFFFFFFF); }, "runs past the end"},
    {"pixels past the end", "info-24bpp", [](Bytes& b) { Put32(b, 10, 5000); },
     "pixel data at offset 5000 lies past the end of the 334-byte file"},
    {"pixels inside the header", "info-24bpp", [](Bytes& b) { Put32(b, 10, 20); }, "overlaps the headers"},
    {"pixels inside the table", "info-8bpp", [](Bytes& b) { Put32(b, 10, 100); }, "which end at offset 1078"},
    {"pixels cut short", "info-24bpp", [](Bytes& b) { b.pop_back(); }, "runs past the end of the 333-byte file"},
    {"masks cut short", "info-16bpp-565-bitfields", [](Bytes& b) { b.resize(60); }, "truncated"},
    {"overlapping masks", "info-16bpp-565-bitfields", [](Bytes& b) { Put32(b, 58, 0x0FE0); }, "overlap"},
    {"mask with a hole", "info-32bpp-bgr-bitfields", [](Bytes& b) { Put32(b, 54, 0xF0F); }, "not one run"},
    {"16-bit mask too wide", "info-16bpp-565-bitfields", [](Bytes& b) { Put32(b, 54, 0x1F0000); },
     "outside a 16-bit pixel"},
    {"V4 masks overlapping", "v4-32bpp-alpha", [](Bytes& b) { Put32(b, 66, 0xFFFF0000); }, "overlap"},
};

// RLE streams spliced into the rle8 fixture (after its 1024-byte table).
Bytes WithRle8(const Bytes& stream) {
  Bytes b = Fixture("rle8");
  // Cutting at 14 + 40 + 1024 = 1078 removes the fixture's own pixel data but keeps its header, so
  // the stream is decoded as a 13 x 7 image. Offsets in the messages count from the start of the
  // file and therefore begin at 1078.
  b.resize(1078);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

struct BadRle {
  const char* name;
  Bytes stream;
  const char* message;
};

// A pair is a count and a colour index. After a zero byte, 0 ends the line, 1 ends the bitmap, 2
// moves by the next two bytes, and 3 or more copies that many literal indices, padded to an even
// length. In the absolute run case, three literals and a pad byte leave the column at 3, so a run
// of 11 would reach 14 in a row of 13.
const BadRle kBadRle[] = {
    {"run past the row", {14, 1, 0, 1}, "run of 14 pixels at offset 1078 runs past the end of row 0"},
    {"run after a run past the row", {10, 1, 4, 1, 0, 1}, "run of 4 pixels at offset 1080"},
    {"absolute run past the row", {0, 3, 1, 2, 3, 0, 11, 5, 0, 1}, "run of 11 pixels"},
    {"delta past the row", {0, 2, 14, 0, 0, 1}, "moves to column 14, row 0"},
    {"delta past the last row", {0, 2, 0, 7, 0, 1}, "outside the 13 x 7 image"},
    {"pixels past the last row", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 1}, "past the last row"},
    {"end of line past the last row", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "end of line"},
    {"no end of bitmap", {13, 1, 0, 0}, "before the end-of-bitmap marker"},
    {"empty stream", {}, "before the end-of-bitmap marker"},
    {"odd byte at the end", {13, 1, 0}, "truncated"},
    {"cut absolute run", {0, 5, 1, 2, 3}, "truncated"},
    {"cut delta", {0, 2, 1}, "truncated"},
};

TEST(BmpMalformed, RaisesWithAMessageThatSaysWhatIsWrong) {
  // Only EInvalidGraphic is caught, so another exception type escapes and fails the test.
  const auto expectRaise = [](const std::string& name, const Bytes& bytes, const std::string& message) {
    try {
      const codecs::DibImage dib = codecs::ReadBmpFile(bytes);
      ADD_FAILURE() << name << ": read as " << dib.width << " x " << dib.height;
    } catch (const EInvalidGraphic& e) {
      const std::string what = e.what();
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the prefix.
      EXPECT_EQ(what.rfind("BMP: ", 0), 0u) << name << ": " << what;
      EXPECT_NE(what.find(message), std::string::npos) << name << ": \"" << what << "\" lacks \"" << message << "\"";
    }
  };
  for (const Malformed& m : kMalformed) {
    // The fixture is loaded again for every case, since spoil changes the bytes in place.
    Bytes b = Fixture(m.base);
    m.spoil(b);
    expectRaise(m.name, b, m.message);
  }
  for (const BadRle& r : kBadRle) expectRaise(r.name, WithRle8(r.stream), r.message);
}

// A stream that fills its last row may end there without the marker, and
// bytes after the marker are ignored.
TEST(BmpRle, AcceptsAStreamThatEndsAfterItsLastRow) {
  Bytes stream;
  // Each row is one run of 13 pixels and an end of line. After the seventh, the position is just
  // below the last row, which is accepted as an end; one more end of line would be an error, as
  // the table above expects.
  for (int row = 0; row < 7; ++row) stream.insert(stream.end(), {13, static_cast<std::uint8_t>(row), 0, 0});
  const codecs::DibImage dib = codecs::ReadBmpFile(WithRle8(stream));
  // Rows are 16 bytes apart, and column 12 is the last pixel, so this shows that the run reached
  // the end of its row.
  for (int row = 0; row < 7; ++row) EXPECT_EQ(dib.bits[static_cast<std::size_t>(row) * 16 + 12], row);
  // The same picture now has an end-of-bitmap marker and three stray bytes after it, and must
  // decode identically.
  stream.insert(stream.end(), {0, 1, 0xAB, 0xCD, 0xEF});
  EXPECT_EQ(codecs::ReadBmpFile(WithRle8(stream)).bits, dib.bits);
}

}  // namespace
