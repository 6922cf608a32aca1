// Reads the committed assets with a reader of its own (nothing of the
// generator or the codecs) and checks their headers and the arrows' geometry.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened records a non-fatal failure and gives an empty vector, so each
// caller asserts the size before it indexes the bytes.
Bytes ReadAsset(const std::string& name) {
  std::ifstream in(std::string(SWIVLET_ASSETS_DIR) + "/" + name, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot open assets/" << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works from the highest byte down, so each shift makes room for the next lower one: 36 04 00 00
// gives 0x436 = 1078. The size may be at most 4, and at() throws when the range leaves the data.
std::uint32_t LittleEndian(const Bytes& b, std::size_t at, std::size_t size) {
  std::uint32_t v = 0;
  for (std::size_t i = size; i-- > 0;) v = (v << 8) | b.at(at + i);
  return v;
}

std::uint32_t BigEndian16(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 8) | std::uint32_t{b.at(at + 1)};
}

constexpr int kSide = 301;
// A BMP row is padded to a multiple of 4 bytes, so 301 one-byte pixels take 304.
constexpr std::size_t kStride = 304;
// The pixels follow a 14-byte file header, a 40-byte info header and 256 palette entries of 4
// bytes: 14 + 40 + 1024 = 1078.
constexpr std::size_t kPixelOffset = 1078;
// 1078 + 301 rows * 304 bytes = 92582.
constexpr std::size_t kFileSize = 92582;
constexpr std::uint8_t kWhiteIndex = 1;

struct Rgb {
  std::uint8_t red, green, blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kVioletBlue{72, 0, 255};

// An arrow file as display pixels: x to the right, y downward.
class ArrowFile {
 public:
  explicit ArrowFile(Bytes bytes) : FBytes(std::move(bytes)) {}
  const Bytes& Data() const { return FBytes; }
  // Rows are stored bottom-up, so y = 300 is the first row in the file and y = 0 the last. Both
  // coordinates must lie in 0..300: at() checks only the end of the file, and x = 301 would read a
  // padding byte.
  std::uint8_t Index(int x, int y) const {
    return FBytes.at(kPixelOffset + static_cast<std::size_t>(kSide - 1 - y) * kStride + static_cast<std::size_t>(x));
  }
  bool IsArrow(int x, int y) const { return Index(x, y) != kWhiteIndex; }
  // The palette starts at byte 54, after both headers, and stores each entry as blue, green, red
  // and a reserved byte, hence the reversed offsets.
  Rgb Colour(std::uint8_t index) const {
    const std::size_t at = 54 + 4 * std::size_t{index};
    return Rgb{FBytes.at(at + 2), FBytes.at(at + 1), FBytes.at(at)};
  }

 private:
  Bytes FBytes;
};

// All four edges are inclusive: left 139 and right 161 span 23 pixels.
struct Box {
  int left, top, right, bottom;
  friend bool operator==(const Box&, const Box&) = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "x " << b.left << ".." << b.right << ", y " << b.top << ".." << b.bottom;
}

// The extents of each arrow. A line runs across the arrow's axis: a row for
// the arrows that point up or down, a column for arrow 2. headRun(line) is
// the run of arrow pixels that a line of the head holds: each side steps
// inward by one pixel every two lines from the base to the one-pixel tip.
struct ArrowCase {
  const char* file;
  Rgb colour;
  bool blackBody;  // black with violet-blue details, else all in the colour
  bool vertical;
  std::pair<int, int> tip;
  // Steps from the pivot at (150, 150) to the tip; for arrow 1 this is 150 - 61 = 89.
  int tipDistance;
  Box shaft, head, dot;
  std::pair<int, int> (*headRun)(int line);
  // All pixels that are not white. For arrow 1 the head holds 311 and the shaft 61 * 5 = 305,
  // which leaves 68 of the 684 for the dot.
  int pixels;
};

const std::array<ArrowCase, 3> kArrows = {{
    {.file = "arrow1.bmp",
     .colour = {204, 170, 0},
     .blackBody = false,
     .vertical = true,
     .tip = {150, 61},
     .tipDistance = 89,
     .shaft = {148, 86, 152, 146},
     .head = {139, 61, 161, 85},
     .dot = {146, 147, 155, 155},
     .headRun =
         [](int y) {
           // The cap matters only on row 85, where (85 - 61) / 2 = 12 would reach one pixel beyond
           // the base of 139..161.
           const int half = std::min(11, (y - 61) / 2);
           return std::pair{150 - half, 150 + half};
         },
     .pixels = 684},
    {.file = "arrow2.bmp",
     .colour = kVioletBlue,
     .blackBody = false,
     .vertical = false,
     .tip = {289, 150},
     .tipDistance = 139,
     .shaft = {146, 148, 264, 152},
     .head = {265, 139, 289, 162},
     .dot = {146, 146, 154, 155},
     .headRun =
         [](int x) {  // the lower side steps one column ahead
           // Columns 265 and 266 both hold the full 139..162. Column 267 has steps = 1 and gives
           // 139..161, column 268 gives 140..161, and column 289 has steps = 23 and closes at
           // 150..150.
           const int steps = std::max(0, x - 266);
           return std::pair{139 + steps / 2, 162 - (steps + 1) / 2};
         },
     .pixels = 946},
    {.file = "arrow3.bmp",
     .colour = kVioletBlue,
     .blackBody = true,
     .vertical = true,
     .tip = {150, 285},
     .tipDistance = 135,
     .shaft = {149, 153, 151, 270},
     .head = {143, 271, 157, 285},
     .dot = {148, 148, 153, 152},
     .headRun =
         [](int y) {
           // This head points down, so the run narrows as y grows: row 271 gives 143..157 and row
           // 285 gives 150..150.
           const int half = 7 - (y - 271) / 2;
           return std::pair{150 - half, 150 + half};
         },
     .pixels = 507},
}};

// GoogleTest finds this overload by argument lookup and prints the file name for a parameter
// instead of its raw bytes.
void PrintTo(const ArrowCase& c, std::ostream* os) { *os << c.file; }

class Arrows : public testing::TestWithParam<ArrowCase> {
 protected:
  // A fatal failure here keeps the test body from running, so A() is not called on a null pointer.
  // The size check also keeps the unchecked indexing of headers, palette and padding in range.
  void SetUp() override {
    Bytes bytes = ReadAsset(GetParam().file);
    ASSERT_EQ(bytes.size(), kFileSize);
    FArrow = std::make_unique<ArrowFile>(std::move(bytes));
  }
  const ArrowFile& A() const { return *FArrow; }
  std::unique_ptr<ArrowFile> FArrow;
};

TEST_P(Arrows, HeadersPaletteAndPadding) {
  const ArrowCase& c = GetParam();
  const Bytes& b = A().Data();
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  struct Field {
    const char* name;
    std::size_t offset, size;
    std::uint32_t value;
  };
  const Field fields[] = {
      {"file size", 2, 4, 92582},    {"reserved 1", 6, 2, 0},      {"reserved 2", 8, 2, 0},
      {"pixel offset", 10, 4, 1078}, {"info size", 14, 4, 40},     {"width", 18, 4, 301},
      {"height", 22, 4, 301},        {"planes", 26, 2, 1},         {"bits per pixel", 28, 2, 8},
      {"compression", 30, 4, 0},     {"image size", 34, 4, 91504}, {"x resolution", 38, 4, 0},
      {"y resolution", 42, 4, 0},    {"colours used", 46, 4, 256}, {"important colours", 50, 4, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(LittleEndian(b, f.offset, f.size), f.value) << f.name;

  EXPECT_EQ(A().Colour(0), c.colour);
  EXPECT_EQ(A().Colour(1), kWhite);
  for (int i = 2; i < 256; ++i) EXPECT_EQ(A().Colour(static_cast<std::uint8_t>(i)), kBlack) << "entry " << i;
  // The fourth byte of each entry, which Colour() leaves out.
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(b[54 + 4 * i + 3], 0) << "reserved byte of entry " << i;

  for (std::size_t row = 0; row < kSide; ++row)
    for (std::size_t pad = kSide; pad < kStride; ++pad)
      ASSERT_EQ(b[kPixelOffset + row * kStride + pad], 0) << "row " << row << " byte " << pad;
}

TEST_P(Arrows, WhiteGroundAndArrowColours) {
  const ArrowCase& c = GetParam();
  EXPECT_EQ(A().Index(0, kSide - 1), kWhiteIndex) << "bottom-left pixel";
  // Entry 0 holds the violet-blue of the black arrow, so its body uses entry 2, the first black
  // one. The other arrows draw everything with entry 0.
  const std::uint8_t body = c.blackBody ? 2 : 0;
  int count = 0;
  int bodyCount = 0;
  int farthest = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      if (!A().IsArrow(x, y)) continue;
      const std::uint8_t index = A().Index(x, y);
      ASSERT_TRUE(index == 0 || index == body) << "index " << int{index} << " at (" << x << ", " << y << ")";
      ASSERT_NE(A().Colour(index), kWhite) << "(" << x << ", " << y << ")";
      ++count;
      bodyCount += index == body;
      // Squared distance from the pivot, which avoids a square root. The limit of 139 * 139 below
      // is reached exactly by the tip of arrow 2, at x = 289.
      farthest = std::max(farthest, (x - 150) * (x - 150) + (y - 150) * (y - 150));
    }
  EXPECT_EQ(count, c.pixels);
  EXPECT_LE(farthest, 139 * 139);
  // When the body index is 0, each arrow pixel counts as body and the difference is 0.
  EXPECT_EQ(count - bodyCount, c.blackBody ? 29 : 0) << "violet-blue pixels in a black arrow";

  const auto [tipX, tipY] = c.tip;
  EXPECT_TRUE(A().IsArrow(tipX, tipY));
  // Each tip shares a row or column with the pivot, so one term is 0 and the sum is the straight
  // distance.
  EXPECT_EQ(std::abs(tipX - 150) + std::abs(tipY - 150), c.tipDistance);
  EXPECT_TRUE(A().IsArrow(150, 150)) << "pivot";
}

TEST_P(Arrows, ShaftHeadAndDotExtents) {
  const ArrowCase& c = GetParam();
  const bool v = c.vertical;
  // Pixel at position `along` on line `line`.
  const auto at = [&](int line, int along) { return v ? A().IsArrow(along, line) : A().IsArrow(line, along); };
  // The extent of the arrow pixels on a line, or {1, 0} when it has none;
  // fails unless they form one run.
  const auto run = [&](int line) {
    // The start lies after the end, so an empty line cannot match an expected run by accident.
    std::pair<int, int> r{1, 0};
    bool found = false;
    for (int i = 0; i < kSide; ++i)
      if (at(line, i)) {
        if (!found) r.first = i;
        EXPECT_TRUE(!found || r.second == i - 1) << "gap on line " << line << " before " << i;
        r.second = i;
        found = true;
      }
    return r;
  };
  const auto lines = [v](const Box& b) { return v ? std::pair{b.top, b.bottom} : std::pair{b.left, b.right}; };
  const auto across = [v](const Box& b) { return v ? std::pair{b.left, b.right} : std::pair{b.top, b.bottom}; };

  const auto [headFirst, headLast] = lines(c.head);
  // Starts inverted, so that the first line replaces both ends.
  std::pair<int, int> widest{kSide, -1};
  for (int line = headFirst; line <= headLast; ++line) {
    const std::pair<int, int> r = run(line);
    EXPECT_EQ(r, c.headRun(line)) << "head line " << line;
    widest = {std::min(widest.first, r.first), std::max(widest.second, r.second)};
  }
  EXPECT_EQ(widest, across(c.head)) << "head base";
  const int tipLine = v ? c.tip.second : c.tip.first;
  const int tipAcross = v ? c.tip.first : c.tip.second;
  // The tip is the first head line for arrow 1 (row 61) and the last for arrows 2 and 3 (column
  // 289 and row 285).
  EXPECT_TRUE(tipLine == headFirst || tipLine == headLast);
  EXPECT_EQ(run(tipLine), std::pair(tipAcross, tipAcross)) << "tip";

  const auto [dotFirst, dotLast] = lines(c.dot);
  const auto [shaftFirst, shaftLast] = lines(c.shaft);
  for (int line = shaftFirst; line <= shaftLast; ++line) {
    // Where shaft and dot share lines, the run may be wider than the shaft, so only the shaft's
    // own pixels are required. This happens for arrow 2, in columns 146 to 154.
    if (line >= dotFirst && line <= dotLast) {
      for (int i = across(c.shaft).first; i <= across(c.shaft).second; ++i) EXPECT_TRUE(at(line, i)) << line;
    } else {
      EXPECT_EQ(run(line), across(c.shaft)) << "shaft line " << line;
    }
  }

  Box dot{kSide, kSide, -1, -1};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int line = v ? y : x;
      if (!A().IsArrow(x, y)) continue;
      // Checking the line number is enough here: on head lines and on shaft lines outside the dot,
      // the run checks above have already fixed the extent across.
      const bool known = (line >= headFirst && line <= headLast) || (line >= shaftFirst && line <= shaftLast) ||
                         (line >= dotFirst && line <= dotLast);
      EXPECT_TRUE(known) << "stray pixel (" << x << ", " << y << ")";
      // Only pixels on dot lines widen the box, which must end up equal to the expected dot on all
      // four sides.
      if (line >= dotFirst && line <= dotLast)
        dot = {std::min(dot.left, x), std::min(dot.top, y), std::max(dot.right, x), std::max(dot.bottom, y)};
    }
  EXPECT_EQ(dot, c.dot);
}

INSTANTIATE_TEST_SUITE_P(Assets, Arrows, testing::ValuesIn(kArrows),
                         [](const testing::TestParamInfo<ArrowCase>& param) {
                           // Test names may hold only letters, digits and underscores, which rules
                           // out the file name with its dot. The index counts from 0, so 1 is
                           // added.
                           return "Arrow" + std::to_string(param.index + 1);
                         });

// Arrow 3's violet-blue pixels: the base row of the head, the outermost
// pixel of a head row on either slanted edge, and the pivot on the dot.
TEST(Arrow3, VioletBluePixelsLieOnTheHeadOutlineAndThePivot) {
  Bytes bytes = ReadAsset("arrow3.bmp");
  ASSERT_EQ(bytes.size(), kFileSize);
  const ArrowFile a(std::move(bytes));
  std::set<std::pair<int, int>> violet;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      if (a.Index(x, y) == 0) violet.insert({x, y});
  // The loop below checks one direction only: a violet-blue pixel must lie on the outline or the
  // pivot, but an outline pixel may be black. Base row, slanted edges and pivot offer 15 + 27 + 1
  // = 43 places for these 29 pixels.
  EXPECT_EQ(violet.size(), 29u);
  for (const auto& [x, y] : violet) {
    const bool baseRow = y == 271;
    // A neighbour that is not part of the arrow marks the pixel as the outermost one of its row.
    const bool slanted = y > 271 && y <= 285 && (!a.IsArrow(x - 1, y) || !a.IsArrow(x + 1, y));
    EXPECT_TRUE(baseRow || slanted || (x == 150 && y == 150)) << "(" << x << ", " << y << ")";
  }
  // The two base corners, the tip and the pivot must be violet-blue in any case.
  for (const std::pair<int, int>& p : {std::pair{143, 271}, {157, 271}, {150, 285}, {150, 150}})
    EXPECT_TRUE(violet.count(p)) << "(" << p.first << ", " << p.second << ")";
}

// The backdrop: a baseline JFIF 1.01 file of 1600 x 1200 pixels in three
// components sampled 2 x 2, 1 x 1, 1 x 1, with two quantisation and four
// Huffman tables and no restart interval.
TEST(Backdrop, IsTheBaselineJfifPhotograph) {
  const Bytes b = ReadAsset("backdrop.jpg");
  ASSERT_EQ(b.size(), 410463u);
  ASSERT_EQ(BigEndian16(b, 0), 0xFFD8u) << "start of image";
  std::vector<std::uint8_t> markers;
  std::size_t pos = 2;
  int quantTables = 0;
  int huffmanTables = 0;
  // Walks the segments up to the first scan. Each one is 0xFF, a marker byte and a big-endian
  // length that counts its own two bytes but not the marker, so the next segment starts at pos + 2
  // + length.
  while (true) {
    ASSERT_LT(pos + 4, b.size());
    ASSERT_EQ(b[pos], 0xFF) << "marker expected at offset " << pos;
    const std::uint8_t marker = b[pos + 1];
    const std::size_t length = BigEndian16(b, pos + 2);
    const std::size_t body = pos + 4;
    // A smaller length would make length - 2 wrap in the table count below.
    ASSERT_GE(length, 2u);
    ASSERT_LE(pos + 2 + length, b.size());
    markers.push_back(marker);
    // Compressed image data follows this segment's header, and it is not divided into segments
    // with lengths.
    if (marker == 0xDA) break;
    if (marker == 0xE0) {
      // The explicit length of 5 keeps the zero byte that ends the identifier in the comparison.
      EXPECT_EQ(
          std::string(b.begin() + static_cast<std::ptrdiff_t>(body), b.begin() + static_cast<std::ptrdiff_t>(body + 5)),
          std::string("JFIF\0", 5));
      EXPECT_EQ(BigEndian16(b, body + 5), 0x0101u) << "JFIF version";
      EXPECT_EQ(BigEndian16(b, body + 8), BigEndian16(b, body + 10)) << "square pixels";
      // Reads the thumbnail's width and height, one byte each, as a single number that is 0 only
      // if both are.
      EXPECT_EQ(BigEndian16(b, body + 12), 0u) << "no thumbnail";
    } else if (marker == 0xDB) {
      // An 8-bit table takes 1 + 64 bytes, and one segment may hold several: a length of 132 gives
      // 130 / 65 = 2.
      quantTables += static_cast<int>((length - 2) / 65);
    } else if (marker == 0xC4) {
      ++huffmanTables;
    } else if (marker == 0xC0) {
      EXPECT_EQ(b[body], 8) << "bits per sample";
      EXPECT_EQ(BigEndian16(b, body + 1), 1200u) << "height";
      EXPECT_EQ(BigEndian16(b, body + 3), 1600u) << "width";
      ASSERT_EQ(b[body + 5], 3) << "components";
      // The high four bits give the horizontal factor and the low four the vertical one, so 0x22
      // is 2 x 2.
      const std::uint8_t sampling[] = {0x22, 0x11, 0x11};
      // Each component takes three bytes from body + 6 on, with the sampling in the second:
      // component 1 is read at body + 10.
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(b[body + 6 + 3 * i + 1], sampling[i]) << "component " << i;
    }
    pos += 2 + length;
  }
  EXPECT_EQ(markers.front(), 0xE0) << "JFIF segment first";
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), 1) << "one baseline frame";
  for (const std::uint8_t m : markers) {
    // The range 0xC0 to 0xCF holds the frame markers, except for 0xC4 (Huffman tables), 0xC8
    // (reserved) and 0xCC (arithmetic coding conditions). 0xC0 itself is counted above.
    const bool otherFrame = m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    EXPECT_FALSE(otherFrame) << "frame marker " << std::hex << int{m};
    EXPECT_NE(m, 0xDD) << "restart interval";
  }
  EXPECT_EQ(quantTables, 2);
  EXPECT_EQ(huffmanTables, 4);
}

}  // namespace
