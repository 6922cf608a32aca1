// The size a WMF header gives, as real writers get it wrong: accepted where
// every record is there, refused where one is missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tools/metagen/Fixtures.h"

using namespace swivlet;

using namespace codecs;
using metagen::Out;
using metagen::WmfWriter;
namespace wmf = metagen::wmf;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Three records and META_EOF: a background mode and two rectangles.
Bytes Sample(bool placeable) {
  // Lengths the size cases rely on: a header of 9 words, records of 4, 7 and 7 words and a
  // META_EOF of 3, so 30 words or 60 bytes from the standard header on.
  WmfWriter w;
  w.Record(wmf::SETBKMODE, Out().U16(1));
  w.Record(wmf::RECTANGLE, Out().S({40, 60, 10, 10}));
  w.Record(wmf::RECTANGLE, Out().S({90, 80, 50, 50}));
  if (placeable) return w.Finish(1, metagen::Placeable{0, 0, 100, 100, 96});
  return w.Finish(1);
}

// Offsets: the standard header, its size field in words, the records.
std::size_t HeaderAt(bool placeable) { return placeable ? 22 : 0; }
// Puts the field together from its highest byte down, as it is stored least significant byte
// first: 1E 00 00 00 gives 30. Behind a placeable header it starts at offset 22 + 6 = 28.
std::uint32_t SizeField(const Bytes& b, bool placeable) {
  const std::size_t at = HeaderAt(placeable) + 6;
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | b[at + static_cast<std::size_t>(k)];
  return v;
}
Bytes WithSize(Bytes b, bool placeable, std::uint32_t words) {
  metagen::Put32(b, HeaderAt(placeable) + 6, words);
  return b;
}
// Takes a copy, so the caller's file stays whole. The count must not exceed the file's length, or
// the unsigned subtraction wraps.
Bytes Cut(Bytes b, std::size_t bytes) {
  b.resize(b.size() - bytes);
  return b;
}

// Only EInvalidGraphic counts as a refusal; an exception of another type escapes and fails the
// test.
std::string ReadError(const Bytes& b) {
  try {
    (void)ReadMetafile(b);
  } catch (const EInvalidGraphic& e) {
    return e.what();
  }
  return "";
}

struct SizeCase {
  const char* name;
  Bytes (*make)(bool placeable);
  const char* error;  // nullptr: read as the sound file is
};

// Sizes are in 16-bit words, so the 22 bytes of a placeable header add 11. 9 + 4 ends just after
// the background mode, 9 + 6 two words into the first rectangle. Cutting 6 bytes removes META_EOF
// alone, cutting 9 also takes the last 3 bytes of the second rectangle.
const SizeCase kCases[] = {
    {"the size right", [](bool p) { return Sample(p); }, nullptr},
    {"the placeable header counted in", [](bool p) { return WithSize(Sample(p), p, SizeField(Sample(p), p) + 11); },
     nullptr},
    {"a size of 0", [](bool p) { return WithSize(Sample(p), p, 0); }, nullptr},
    {"a size far past the end", [](bool p) { return WithSize(Sample(p), p, 0x7FFFFFFF); }, nullptr},
    {"a size past the end, bytes after META_EOF",
     [](bool p) {
       // The header claims 130 words where 35 are present, the ten extra bytes included. Those
       // bytes must not be taken for a record, since the counts are compared with the sound
       // file's.
       Bytes b = WithSize(Sample(p), p, SizeField(Sample(p), p) + 100);
       b.insert(b.end(), 10, 0xEE);
       return b;
     },
     nullptr},
    {"a size that ends on a record", [](bool p) { return WithSize(Sample(p), p, 9 + 4); }, nullptr},
    {"a size that ends inside a record", [](bool p) { return WithSize(Sample(p), p, 9 + 6); }, nullptr},
    // Missing data.
    {"META_EOF cut off, the size past the end",
     [](bool p) { return Cut(WithSize(Sample(p), p, SizeField(Sample(p), p) + 11), 6); }, "the data is truncated"},
    {"a record cut off, the size past the end", [](bool p) { return Cut(Sample(p), 9); }, "the data is truncated"},
    {"a record cut off, a size of 0", [](bool p) { return Cut(WithSize(Sample(p), p, 0), 9); },
     "the header gives no size"},
    {"no META_EOF, a size of 0", [](bool p) { return Cut(WithSize(Sample(p), p, 0), 6); },
     "its records stop before a complete META_EOF"},
    {"a short size, a record cut off after it", [](bool p) { return Cut(WithSize(Sample(p), p, 9 + 7), 9); },
     "bytes but only"},
};

TEST(WmfSize, WrongSizesAreReadWhileEveryRecordIsThere) {
  for (const bool placeable : {true, false}) {
    const Metafile sound = ReadMetafile(Sample(placeable));
    // META_EOF is counted as a record here, hence 4 and not 3.
    ASSERT_EQ(sound.header.recordCount, 4u);
    for (const SizeCase& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (placeable ? ", placeable" : ", plain"));
      const Bytes bytes = c.make(placeable);
      if (c.error != nullptr) {
        const std::string message = ReadError(bytes);
        // The table holds only a part of each message, so the numbers around it may differ between
        // the two header forms.
        EXPECT_NE(message.find(c.error), std::string::npos) << message;
        continue;
      }
      const Metafile read = ReadMetafile(bytes);
      EXPECT_EQ(read.header.recordCount, sound.header.recordCount);
      EXPECT_EQ(read.records.size(), sound.records.size());
      EXPECT_EQ(read.header.bounds, sound.header.bounds);
    }
  }
}

// The quirk as one drawing program writes it: its 29236-byte file's header
// gives 29258 bytes.
TEST(WmfSize, ThePlaceableHeaderCountedInAsItsWriterGivesIt) {
  WmfWriter w;
  w.Record(wmf::SETBKMODE, Out().U16(1));
  // Leaves 29198 bytes, so that everything from the standard header on comes to 29236.
  const Bytes filler(29236 - 18 - 8 - 6 - 6, 0);  // header, two record heads, one record, META_EOF
  // A record's size counts its own head of 3 words: 3 + 14599 = 14602.
  w.RawRecord(wmf::SETBKMODE, static_cast<std::uint32_t>(3 + filler.size() / 2), filler);
  Bytes file = w.Finish(1, metagen::Placeable{0, 0, 100, 100, 96});
  ASSERT_EQ(file.size(), 29236u + 22);
  // 14629 words, 11 more than the 14618 that are there.
  metagen::Put32(file, 22 + 6, 29258 / 2);
  // The file has 29236 bytes from the standard header on.
  EXPECT_NO_THROW((void)ReadMetafile(file));
  // Without the 6 bytes of META_EOF, 29230 remain and the same wrong size is no longer forgiven.
  EXPECT_NE(ReadError(Cut(file, 6)).find("the header gives 29258 bytes, the file has 29230"), std::string::npos);
}

}  // namespace
