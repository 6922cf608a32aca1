/*
 * Tests the metafile reader in two ways: on fixture files stored on disk, and on small EMF and WMF
 * files built in memory. One test keeps the stored files byte-equal to what the generator makes
 * now, so the tests that read them check the same pictures that the truncation test cuts up.
 * Reading gives a header and a list of variant records, which the tests compare as whole values in
 * file order. The error tests start from a well-formed file, break one thing and look for a
 * fragment of the exception's message. Those fragments hold byte offsets and sizes, so a change to
 * what the writers emit moves the expected text too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "fuzz/MetafileInvariants.h"
#include "tools/metagen/Fixtures.h"

using namespace swivlet;

using namespace codecs;
using namespace codecs::meta;
using metagen::EmfWriter;
using metagen::Out;
using metagen::WmfWriter;
namespace emr = metagen::emr;
namespace wmf = metagen::wmf;

namespace {

const std::filesystem::path kData = SWIVLET_METAFILE_DATA;

// A file that cannot be opened is only a non-fatal failure here: the caller goes on with an empty
// vector, and the "cannot open" line explains whatever fails after it.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names the point type for a brace list nested in a record's initializer, where the list becomes
// the vector of points the record holds.
std::vector<TPoint> Pts(std::initializer_list<TPoint> points) { return points; }

// The DIB that the bitmap records are expected to carry: the info header with the pixel bits
// straight after it. At 24 bits a pixel there is no colour table, so the bits begin at 40, the
// size of the header. Fields not set here keep their defaults, and the comparison covers them as
// well.
PackedDib FixtureDib() {
  const metagen::TestDib d = metagen::FixtureDib();
  PackedDib dib;
  dib.packed = d.info.bytes;
  dib.packed.insert(dib.packed.end(), d.bits.bytes.begin(), d.bits.bytes.end());
  dib.bitsOffset = 40;
  dib.width = 2;
  dib.height = 2;
  dib.bitCount = 24;
  return dib;
}

// Compares with the variant's own equality, so a record must have both the right type and the
// right values. On a mismatch the printed index numbers tell whether the type or only a value
// differs.
void ExpectRecords(const Metafile& mf, const std::vector<MetafileRecord>& expected) {
  // The loop indexes both lists by the same number, so a difference in length has to stop here.
  // The assertion leaves only this helper; the calling test carries on after it.
  ASSERT_EQ(mf.records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(mf.records[i] == expected[i])
        << "record " << i << ": read alternative " << mf.records[i].index() << ", expected " << expected[i].index();
}

// The message of the EInvalidGraphic that reading raises, or "" when the
// read succeeds (any other exception fails the test).
std::string ReadError(const std::vector<std::uint8_t>& bytes) {
  try {
    // The result is dropped, since only the exception matters to the callers.
    ReadMetafile(bytes);
  } catch (const EInvalidGraphic& e) {
    return e.Message();
  }
  return "";
}

}  // namespace

// Compares whole files byte for byte, so a change in the generator shows up here until the
// fixtures are written again.
TEST(MetafileFixtures, CommittedFilesAreWhatMetagenWrites) {
  for (const metagen::Fixture& fixture : metagen::kFixtures)
    EXPECT_EQ(ReadFile(kData / fixture.name), fixture.make())
        << fixture.name << " is stale: run metagen tests/data/metafile";
}

TEST(MetafileFixtures, HeadersGiveKindSizeAndCounts) {
  // One row for each fixture. EMF bounds include their right and bottom edge, so 0 to 95 is 96
  // pixels wide; WMF boxes exclude them, so 10 to 210 is 200 units.
  struct Case {
    const char* name;
    MetafileKind kind;
    // The frame is in 0.01 mm whatever the format, so an inch is 2540. For the plain file, 200
    // pixels at 96 per inch give 200 / 96 x 2540 = 5291.7, rounded to 5292.
    TRect bounds, frame;
    std::uint32_t unitsPerInch;
    // The size in pixels at 96 per inch: the placeable file's 1000 units at 1000 per inch are one
    // inch, hence 96.
    std::int32_t width, height;
    // The record count covers more than the records that are kept. In shapes.emf, 36 kept records,
    // 1 skipped, the header and the end record make 39. A WMF header is not a record, so
    // placeable.wmf has 33 kept, 1 skipped and the end record, 35 in all.
    std::uint32_t objects, records, skipped;
  };
  const Case cases[] = {
      // EMF: the frame in 0.01 mm at 96 pixels per inch.
      {"shapes.emf", MetafileKind::Emf, {0, 0, 95, 47}, {0, 0, 2540, 1270}, 2540, 96, 48, 4, 39, 1},
      {"bitmaps.emf", MetafileKind::Emf, {0, 0, 47, 47}, {0, 0, 1270, 1270}, 2540, 48, 48, 2, 9, 0},
      // Placeable: 1000 x 500 units at 1000 per inch.
      {"placeable.wmf", MetafileKind::WmfPlaceable, {0, 0, 1000, 500}, {0, 0, 2540, 1270}, 1000, 96, 48, 3, 35, 1},
      // Plain: the window, one unit a pixel.
      {"plain.wmf", MetafileKind::WmfPlain, {10, 20, 210, 120}, {0, 0, 5292, 2646}, 96, 200, 100, 1, 11, 0},
      // Plain without a window: what the records draw.
      {"plain-noextent.wmf", MetafileKind::WmfPlain, {0, 5, 50, 25}, {0, 0, 1323, 529}, 96, 50, 20, 0, 3, 0},
      {"more.emf", MetafileKind::Emf, {0, 0, 47, 47}, {0, 0, 1270, 1270}, 2540, 48, 48, 5, 26, 0},
      // 200 units at 1440 per inch: 13.3 pixels.
      {"more.wmf", MetafileKind::WmfPlaceable, {-100, -100, 100, 100}, {0, 0, 353, 353}, 1440, 13, 13, 3, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = ReadFile(kData / c.name);
    // Sniffing and reading have to agree on the kind, so both are checked against the same value.
    EXPECT_EQ(SniffMetafile(bytes), c.kind);
    const Metafile mf = ReadMetafile(bytes);
    const MetafileHeader& h = mf.header;
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.bounds, c.bounds);
    EXPECT_EQ(h.frame, c.frame);
    EXPECT_EQ(h.unitsPerInch, c.unitsPerInch);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.objectCount, c.objects);
    EXPECT_EQ(h.recordCount, c.records);
    EXPECT_EQ(h.skipped, c.skipped);
    // The checker returns a description of the first thing it finds wrong, or an empty string, so
    // a failure prints the reason.
    EXPECT_EQ(metafile_check::Check(mf), "");
    // Only an EMF header records a reference device. Its 1024 pixels over 320 mm are 3.2 a
    // millimetre, which would make the 25.4 mm frame of shapes.emf about 81 pixels wide. The
    // expected 96 shows that the size does not come from this device.
    if (c.kind == MetafileKind::Emf) {
      EXPECT_EQ(h.devicePixels, (MetafileExtent{1024, 768}));
      EXPECT_EQ(h.deviceMillimeters, (MetafileExtent{320, 240}));
    }
  }
}

TEST(MetafileRecords, EmfShapesPathsAndState) {
  const Metafile mf = ReadMetafile(ReadFile(kData / "shapes.emf"));
  // EMF records name their object slots themselves, and slot 0 is never created into, so the pen
  // and brush are 1 and 2. A stock object is told apart in the file by the high bit of its handle
  // and is read as a record type of its own, with the bit removed. The text arrives as UTF-16 with
  // one advance per character, 8 and 8.
  ExpectRecords(mf, {
                        SetMapMode{8},
                        SetWindowOrg{{0, 0}},
                        SetWindowExt{{200, 100}},
                        SetViewportExt{{96, 48}},
                        CreatePen{1, 0, 2, 0x0000FF},
                        CreateBrush{2, 2, 0x00FF00, 3},
                        SelectObject{1},
                        SelectObject{2},
                        SetBkMode{1},
                        SetPolyFillMode{2},
                        Rectangle{{10, 10, 90, 60}},
                        Ellipse{{100, 10, 190, 60}},
                        RoundRect{{10, 70, 60, 95}, {8, 6}},
                        Polygon{{Pts({{120, 70}, {150, 95}, {180, 70}})}},
                        Polyline{{Pts({{0, 0}, {199, 99}})}},
                        PolyPolygon{{{3, 3}, Pts({{1, 1}, {5, 1}, {1, 5}, {10, 10}, {15, 10}, {10, 15}})}},
                        MoveTo{{5, 5}},
                        LineTo{{195, 5}},
                        Arc{{{20, 20, 60, 60}, {60, 40}, {20, 40}}},
                        Pie{{{60, 20, 100, 60}, {100, 40}, {80, 20}}},
                        Chord{{{100, 20, 140, 60}, {140, 40}, {100, 40}}},
                        SaveDC{},
                        IntersectClipRect{{0, 0, 100, 50}},
                        RestoreDC{-1},
                        SelectStockObject{8},
                        BeginPath{},
                        MoveTo{{20, 20}},
                        PolyBezierTo{{Pts({{40, 0}, {60, 40}, {80, 20}})}},
                        CloseFigure{},
                        EndPath{},
                        StrokeAndFillPath{},
                        SetTextColor{0x123456},
                        TextOut{{10, 10}, 0, true, {0, 0, 0, 0}, u"Hi", {}, {8, 8}, 1},
                        SelectClipRegion{5, {}},
                        DeleteObject{2},
                        SetWorldTransform{{1, 0, 0, 1, 5, 5}},
                    });
}

TEST(MetafileRecords, EmfBitmapsKeepTheDibAndItsGeometry) {
  const Metafile mf = ReadMetafile(ReadFile(kData / "bitmaps.emf"));
  const PackedDib dib = FixtureDib();
  // Records of different types must all yield the same packed DIB, header first and bits straight
  // after, wherever each of them places the two parts. The last two numbers of SetDibitsToDevice
  // are the first scan line and the count of lines, 0 and 2.
  ExpectRecords(mf, {
                        StretchDib{4, 4, 40, 20, 0, 0, 2, 2, metagen::kSrcCopy, dib},
                        PatBlt{0, 30, 48, 18, metagen::kPatCopy},
                        StretchDib{10, 10, 2, 2, 0, 0, 2, 2, metagen::kSrcCopy, dib},
                        SetDibitsToDevice{20, 20, 0, 0, 2, 2, 0, 2, dib},
                        CreatePatternBrush{1, dib},
                        SelectObject{1},
                        Rectangle{{30, 30, 46, 46}},
                    });
}

TEST(MetafileRecords, WmfPlaceableInCallOrderWithLowestFreeSlots) {
  const Metafile mf = ReadMetafile(ReadFile(kData / "placeable.wmf"));
  // A WMF record stores the arguments of its call from last to first, and the reader turns them
  // round. The values are mostly unequal so that a swap shows: an offset of 7, -5 read in file
  // order would come out as -5, 7. WMF slots count from 0. The text stays as bytes, in a different
  // member from EMF's UTF-16 text, and has no advances.
  ExpectRecords(mf, {
                        SetWindowOrg{{0, 0}},
                        SetWindowExt{{1000, 500}},
                        SetMapMode{8},
                        CreatePen{0, 0, 3, 0xFF0000},
                        CreateBrush{1, 0, 0x00FFFF, 0},
                        CreateFont{2, {-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, U"Arial"}},
                        SelectObject{0},
                        SelectObject{1},
                        SetBkColor{0xFFFFFF},
                        SetBkMode{2},
                        SetPolyFillMode{1},
                        SetROP2{13},
                        Rectangle{{100, 100, 900, 400}},
                        Ellipse{{300, 200, 500, 300}},
                        RoundRect{{10, 410, 990, 480}, {30, 20}},
                        Polygon{{Pts({{10, 10}, {50, 90}, {90, 10}})}},
                        Polyline{{Pts({{0, 0}, {999, 499}})}},
                        PolyPolygon{{{3, 4}, Pts({{0, 0}, {9, 0}, {0, 9}, {20, 20}, {30, 20}, {30, 30}, {20, 30}})}},
                        MoveTo{{10, 5}},
                        LineTo{{990, 495}},
                        Arc{{{600, 200, 800, 300}, {800, 250}, {600, 250}}},
                        Pie{{{700, 350, 800, 450}, {800, 400}, {700, 400}}},
                        Chord{{{700, 50, 800, 150}, {800, 100}, {700, 100}}},
                        TextOut{{20, 20}, 0, false, {}, {}, {'H', 'i'}, {}, 1},
                        DeleteObject{1},
                        CreateBrush{1, 2, 0x0000FF, 5},  // slot 1 is the lowest free one again
                        SelectObject{1},
                        SaveDC{},
                        IntersectClipRect{{200, 100, 800, 400}},
                        ExcludeClipRect{{400, 200, 500, 250}},
                        RestoreDC{-1},
                        OffsetWindowOrg{7, -5},
                        ScaleViewportExt{4, 3, 1, 2},
                    });
}

TEST(MetafileRecords, WmfPlainBitmapsAndFills) {
  const Metafile mf = ReadMetafile(ReadFile(kData / "plain.wmf"));
  const PackedDib dib = FixtureDib();
  // WMF bitmap records give no offset for the pixel bits, so the 40 in the expected DIB has to be
  // worked out from the bitmap's own header.
  ExpectRecords(mf, {
                        SetWindowOrg{{10, 20}},
                        SetWindowExt{{200, 100}},
                        StretchDib{10, 20, 100, 50, 0, 0, 2, 2, metagen::kSrcCopy, dib},
                        PatBlt{40, 30, 20, 10, metagen::kPatCopy},
                        StretchDib{70, 60, 2, 2, 0, 0, 2, 2, metagen::kSrcCopy, dib},
                        CreatePatternBrush{0, dib},
                        SelectObject{0},
                        PatBlt{110, 100, 20, 10, metagen::kPatCopy},
                        SetDibitsToDevice{90, 80, 0, 0, 2, 2, 0, 2, dib},
                        SetPixel{{15, 25}, 0x00FF00},
                    });
}

TEST(MetafileRecords, EmfLessCommonRecords) {
  const Metafile mf = ReadMetafile(ReadFile(kData / "more.emf"));
  PackedDib mono;  // the core header and its triples, then the bits
  mono.packed = metagen::MonoCoreDib().info.bytes;
  // Looping over a member of the returned object keeps that object alive until the loop ends. An
  // insert with begin and end taken from two separate calls would mix iterators of two different
  // vectors.
  for (std::uint8_t b : metagen::MonoCoreDib().bits.bytes) mono.packed.push_back(b);
  // The 12-byte core header and two 3-byte colours take 18 bytes, yet the bits begin at 20. An EMF
  // record says itself where its bits are, so the offset need not equal the one computed from the
  // header.
  mono.bitsOffset = 20;
  mono.width = 2;
  mono.height = 2;
  mono.bitCount = 1;
  // A Bezier curve needs 3n + 1 points, and the single point 7, 7 meets that with n = 0, so it is
  // kept. The StretchDib here takes a 1 x 2 part of the bitmap starting at x = 1, which shows that
  // the source rectangle is not replaced by the whole image.
  ExpectRecords(mf, {
                        SetViewportOrg{{3, 4}},
                        ScaleWindowExt{2, 3, 4, 5},
                        ModifyWorldTransform{{2, 0, 0, 2, 1, 1}, 2},
                        SetArcDirection{2},
                        SetROP2{7},
                        SetBkColor{0xABCDEF},
                        SetPixel{{1, 2}, 0x00FF00},
                        CreatePen{1, 0x12200, 4, 0x80},
                        CreatePen{2, 0x10005, 1, 0x80},  // a null brush makes a null pen
                        CreateFont{3, {-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, U""}},  // cut short after its numbers
                        PolyBezier{{Pts({{0, 0}, {10, 20}, {30, 20}, {40, 0}})}},
                        PolyBezier{{Pts({{7, 7}})}},
                        PolylineTo{{Pts({{5, 6}, {7, 8}})}},
                        PolyPolyline{{{2, 2}, Pts({{0, 0}, {1, 1}, {2, 2}, {3, 3}})}},
                        ArcTo{{{0, 0, 40, 40}, {40, 20}, {0, 20}}},
                        FillPath{},
                        StrokePath{},
                        AbortPath{},
                        SelectClipPath{5},
                        ExcludeClipRect{{5, 5, 10, 10}},
                        SelectClipRegion{1, {{0, 0, 10, 10}, {10, 10, 20, 20}}},
                        StretchDib{5, 6, 20, 10, 1, 0, 1, 2, metagen::kSrcCopy, FixtureDib()},
                        PolyPolygon{{{3}, Pts({{0, 0}, {4, 0}, {0, 4}})}},
                        CreatePatternBrush{4, mono},
                    });
}

TEST(MetafileRecords, WmfLessCommonRecords) {
  const Metafile mf = ReadMetafile(ReadFile(kData / "more.wmf"));
  // Objects of kinds the reader does not model still take a slot through CreateOtherObject. Were
  // they dropped, later creations would land in lower slots, and a select such as the one of slot
  // 2 would pick the wrong object or none.
  ExpectRecords(mf, {
                        SetViewportOrg{{1, 2}},
                        SetViewportExt{{100, -50}},
                        OffsetViewportOrg{3, 4},
                        ScaleWindowExt{8, 7, 6, 5},
                        SetTextColor{0x010203},
                        CreateOtherObject{0},  // a palette
                        CreateOtherObject{1},  // a region
                        CreateOtherObject{2},  // a pattern brush of a device-dependent bitmap
                        SelectObject{2},
                        StretchDib{6, 5, 80, 40, 0, 0, 2, 2, metagen::kSrcCopy, FixtureDib()},
                        PatBlt{6, 7, 8, 9, metagen::kPatCopy},
                    });
}

// WMF objects go to the lowest free slot, however the table has been
// filled and emptied.
TEST(MetafileRecords, WmfCreationsTakeTheLowestFreeSlot) {
  WmfWriter w;
  // The parameters of a pen: its style, a width stored as a point of which only x counts, and its
  // colour.
  const Out pen = Out().U16(0).S({1, 0}).U32(0);
  for (int i = 0; i < 4; ++i) w.Record(wmf::CREATEPENINDIRECT, pen);
  // Frees 2 before 0, so a reader that handed back the slot freed last, or first, would be caught:
  // the next two pens must get 0 and then 2.
  w.Record(wmf::DELETEOBJECT, Out().U16(2));
  w.Record(wmf::DELETEOBJECT, Out().U16(0));
  w.Record(wmf::CREATEPENINDIRECT, pen);
  w.Record(wmf::CREATEPENINDIRECT, pen);
  // The same again with 3 freed before 1, this time in a table that has already been refilled: the
  // next two pens must get 1 and then 3.
  w.Record(wmf::DELETEOBJECT, Out().U16(3));
  w.Record(wmf::DELETEOBJECT, Out().U16(1));
  w.Record(wmf::CREATEPENINDIRECT, pen);
  w.Record(wmf::CREATEPENINDIRECT, pen);
  // The table has just four slots, so the eight creations fit only if the deleted slots are used
  // again.
  const Metafile mf = ReadMetafile(w.Finish(4, metagen::Placeable{0, 0, 10, 10, 96}));
  std::vector<std::uint32_t> created;
  for (const MetafileRecord& r : mf.records)
    if (const auto* p = std::get_if<CreatePen>(&r)) created.push_back(p->index);
  // Traced through the steps: 0 to 3 fill the table, 0 and 2 come back after the first deletions,
  // 1 and 3 after the second.
  EXPECT_EQ(created, (std::vector<std::uint32_t>{0, 1, 2, 3, 0, 2, 1, 3}));
  EXPECT_EQ(metafile_check::Check(mf), "");
}

// A DIB packed in a WMF record: its bits begin after the colour table or
// masks that the header implies.
TEST(MetafileRecords, WmfDibBitsBeginAfterTheColourTable) {
  // One row for each way the header decides how much lies between it and the pixels. The last
  // field is the expected sum of both parts.
  struct Case {
    std::uint32_t headerSize;
    std::uint16_t bitCount;
    std::uint32_t compression, colorsUsed;
    std::uint16_t usage;
    std::size_t bitsOffset;
  };
  // With no colour count, the depth sets the size of the table: 8 bits give 256 entries, so 40 +
  // 256 x 4 = 1064. A count of 3 shrinks that to 52. With usage 1 the entries are 16-bit palette
  // indices, so 16 of them take 32 bytes.
  const Case cases[] = {
      {40, 8, 0, 0, 0, 40 + 256 * 4},                           // a full table
      {40, 8, 0, 3, 0, 40 + 3 * 4},                             // biClrUsed entries
      {40, 4, 0, 0, 1, 40 + 16 * 2},                            // palette indices of 2 bytes
      {40, 32, 3, 0, 0, 40 + 12},                               // BI_BITFIELDS masks
      {40, 24, 0, 0, 0, 40},          {108, 32, 3, 0, 0, 108},  // a V4 header holds its masks
      {12, 1, 0, 0, 0, 12 + 2 * 3},                             // a core header's RGB triples
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headerSize << "-byte header, " << c.bitCount << " bits");
    Out dib;
    // The core header has 16-bit width and height and nothing after the bit count, so it can't
    // share the writing code below.
    if (c.headerSize == 12) {
      dib.U32(12).U16(1).U16(1).U16(1).U16(c.bitCount);
    } else {
      // A 1 x 1 image, so at each of the depths above a row, padded to 4 bytes, is just 4 bytes
      // long.
      dib.U32(c.headerSize).I32(1).I32(1).U16(1).U16(c.bitCount).U32(c.compression).U32(0).U32(0).U32(0);
      dib.U32(c.colorsUsed).U32(0);
      while (dib.Size() < c.headerSize) dib.U8(0);
    }
    while (dib.Size() < c.bitsOffset + 4) dib.U8(0x11);  // the table, then one row
    WmfWriter w;
    // The eight numbers run from last to first: source height, width, y and x, then the same for
    // the destination. The DIB comes straight after them, up to the end of the record.
    w.Record(wmf::STRETCHDIB, Out().U32(metagen::kSrcCopy).U16(c.usage).S({1, 1, 0, 0, 1, 1, 0, 0}).Raw(dib.bytes));
    const Metafile mf = ReadMetafile(w.Finish(0, metagen::Placeable{0, 0, 10, 10, 96}));
    ASSERT_EQ(mf.records.size(), 1u);
    // If the record had another type, the get would throw and fail the test at once.
    const auto& rec = std::get<StretchDib>(mf.records[0]);
    EXPECT_EQ(rec.dib.bitsOffset, c.bitsOffset);
    EXPECT_EQ(rec.dib.bitCount, c.bitCount);
    EXPECT_EQ(rec.dib.usage, c.usage);
    // The DIB must be kept whole, table and padding included, because the offset checked above
    // counts from its first byte.
    EXPECT_EQ(rec.dib.packed, dib.bytes);
  }
}

// Values the platform's own calls refuse are dropped; the rest of the file
// plays on.
TEST(MetafileRecords, RefusedValuesAreSkipped) {
  EmfWriter w;
  // Map modes start at 1, so 0 is refused.
  w.Record(emr::SETMAPMODE, Out().U32(0));
  // The background modes are 1 and 2 only.
  w.Record(emr::SETBKMODE, Out().U32(3));
  // The second number divides the horizontal extent, so a 0 there would be a division by zero.
  w.Record(31 /* EMR_SCALEVIEWPORTEXTEX */, Out().L({1, 0, 1, 1}));
  w.Record(2 /* EMR_POLYBEZIER */, metagen::Bounds().U32(3).L({0, 0, 1, 1, 2, 2}));  // not 3n + 1 points
  w.Record(emr::SELECTOBJECT, Out().U32(0x80000009));                                // no stock object 9
  w.Record(emr::DELETEOBJECT, Out().U32(0x80000000));                                // stock objects stay
  w.Record(emr::CREATEBRUSHINDIRECT, Out().U32(1).U32(3).U32(0x0000FF).U32(0));      // BS_PATTERN: solid
  w.Record(emr::CREATEBRUSHINDIRECT, Out().U32(1).U32(2).U32(0x0000FF).U32(9));      // no hatch 9: solid
  // A table of 2 leaves slot 1 as the only one that can be used, since slot 0 can't be created
  // into. Both brushes go there, and the second simply replaces the first.
  const Metafile mf = ReadMetafile(w.Finish({0, 0, 9, 9}, {0, 0, 254, 254}, 2));
  ExpectRecords(mf, {CreateBrush{1, 0, 0x0000FF, 0}, CreateBrush{1, 0, 0x0000FF, 0}});
  // The six records before the brushes are counted as skipped. The two brushes are not, because
  // they were changed to solid ones and kept.
  EXPECT_EQ(mf.header.skipped, 6u);
}

namespace {

// Finishes an EMF with a small frame of 2.54 mm a side, so the header passes and any error must
// come from the records. The four slots are 0 to 3, which makes 4 the first handle out of range.
std::vector<std::uint8_t> Emf(const EmfWriter& w, std::uint16_t handles = 4) {
  return w.Finish({0, 0, 9, 9}, {0, 0, 254, 254}, handles);
}
// One well-formed record as record 1. The EMF header is 88 bytes, which is why the expected
// messages speak of offset 88.
std::vector<std::uint8_t> EmfWith(std::uint32_t type, const Out& payload, std::uint16_t handles = 4) {
  EmfWriter w;
  w.Record(type, payload);
  return Emf(w, handles);
}
// Writes the size exactly as given, even when it does not match the body, so that a record can lie
// about its own length.
std::vector<std::uint8_t> EmfRaw(std::uint32_t type, std::uint32_t size, std::vector<std::uint8_t> body = {}) {
  EmfWriter w;
  w.RawRecord(type, size, body);
  return Emf(w);
}
// Changes one 32-bit field of a file that is otherwise valid and has no records but the header and
// a 20-byte end record, 108 bytes in all. The offsets used are those of the header: 4 its own
// size, 32 the right edge of the frame, 48 the file size, 52 the record count, 56 the object table
// size.
std::vector<std::uint8_t> EmfPatched(std::size_t at, std::uint32_t value) {
  std::vector<std::uint8_t> bytes = Emf(EmfWriter());
  metagen::Put32(bytes, at, value);
  return bytes;
}
// A StretchDIBits record of a 2 x 2 DIB with its sizes as given.
std::vector<std::uint8_t> EmfStretchDib(std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                                        std::uint32_t cbBits, const Out& dibInfo) {
  // Offsets in the record count from its start: 8 bytes of type and size, 16 of bounds, 24 of
  // position and source, 24 of offsets, sizes, usage and operation, and 8 of destination size make
  // 80. The bitmap header therefore begins at 80 and, being 40 bytes long, is followed by the bits
  // at 120. Cases that pass other numbers lie about where the parts are.
  Out p = metagen::Bounds();
  p.L({0, 0, 0, 0, 2, 2}).U32(offBmi).U32(cbBmi).U32(offBits).U32(cbBits).U32(0).U32(metagen::kSrcCopy).L({2, 2});
  p.Raw(dibInfo.bytes).Raw(metagen::FixtureDib().bits.bytes);
  return EmfWith(81, p);
}
// Writes 40 bytes whatever size is claimed, so a claim of 20 or 124 is false by design.
Out DibHeader(std::int32_t width, std::int32_t height, std::uint32_t size = 40) {
  Out o;
  o.U32(size).I32(width).I32(height).U16(1).U16(24).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  return o;
}

// The placeable header is 22 bytes and the WMF header 18, so the first record is at offset 40.
// With the default of one slot, a second creation already overflows the table.
std::vector<std::uint8_t> Wmf(const WmfWriter& w, std::uint16_t objects = 1) {
  return w.Finish(objects, metagen::Placeable{0, 0, 100, 100, 96});
}
std::vector<std::uint8_t> WmfWith(std::uint16_t function, const Out& params, std::uint16_t objects = 1) {
  WmfWriter w;
  w.Record(function, params);
  return Wmf(w, objects);
}

}  // namespace

// Every malformed file raises EInvalidGraphic with a message that names the
// record and the problem.
TEST(MetafileErrors, MalformedFilesRaiseWithTheRecordAndTheProblem) {
  // Every ordered comparison with a NaN is false, so range checks alone might let it through; the
  // transform has to be tested for being finite.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A header, no EMR_EOF and four bytes more.
  const std::vector<std::uint8_t> whole = Emf(EmfWriter());
  // Keeps the 88-byte header and drops the end record.
  std::vector<std::uint8_t> eofMissing(whole.begin(), whole.begin() + 88);
  for (int i = 0; i < 4; ++i) eofMissing.push_back(0);
  // The size field must agree with the 92 bytes now present. Otherwise the check for truncated
  // data would fire first, and record 1 would never be reached.
  metagen::Put32(eofMissing, 48, static_cast<std::uint32_t>(eofMissing.size()));
  WmfWriter twoCreates;
  // This record takes 6 bytes of header and 10 of parameters, so the one that overflows the table
  // starts at 40 + 16 = 56, the offset in the message.
  twoCreates.Record(wmf::CREATEPENINDIRECT, Out().U16(0).S({1, 0}).U32(0));
  twoCreates.Record(wmf::CREATEBRUSHINDIRECT, Out().U16(0).U32(0).U16(0));
  // A size past the end is trusted no further than a META_EOF: without one,
  // the file is cut.
  std::vector<std::uint8_t> wmfTruncated = Wmf(WmfWriter());
  // The WMF header gives the file size in 16-bit words at its byte 6, after the 22 placeable
  // bytes. The 1000 words are the 2000 bytes that the message reports.
  metagen::Put32(wmfTruncated, 22 + 6, 1000);
  // Removes the end record, which is 3 words long.
  wmfTruncated.resize(wmfTruncated.size() - 6);
  // A plain WMF takes its size from its window or from what it draws. Setting the background mode
  // supplies neither.
  WmfWriter noSize;
  noSize.Record(wmf::SETBKMODE, Out().U16(1));
  WmfWriter bigColourTable;
  // The header claims 1000 colours, which need 40 + 1000 x 4 = 4040 bytes, but the record stops
  // after the 40 bytes of the header.
  bigColourTable.Record(wmf::STRETCHDIB, Out()
                                             .U32(metagen::kSrcCopy)
                                             .U16(0)
                                             .S({1, 1, 0, 0, 1, 1, 0, 0})
                                             .U32(40)
                                             .I32(1)
                                             .I32(1)
                                             .U16(1)
                                             .U16(8)
                                             .U32(0)
                                             .U32(0)
                                             .U32(0)
                                             .U32(0)
                                             .U32(1000)
                                             .U32(0));
  // Each row breaks one rule and leaves the checks that come before it satisfied. The memory
  // budget row, for example, has 14000 x 14000 = 196 million pixels, under the pixel limit, but at
  // 3 bytes each they need 560.8 MiB. The poly-polygon row has two counts of 60000, whose sum of
  // 120000 doesn't fit in 16 bits. The bitmap header row has 0xFFFFFFF0 + 0x20, which wraps to
  // 0x10 in 32 bits and would look as if it lay inside the record.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // A part of the expected message. Where it holds numbers, they pin down which check fired and
    // not just that one did.
    const char* message;
  } cases[] = {
      {"not a metafile", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o'}, "neither an EMF header nor"},
      // EMF header.
      {"EMF shorter than its header",
       [] {
         auto b = Emf(EmfWriter());
         // Sixty bytes still include the EMF signature at byte 40, so the file is taken for an EMF
         // and refused for its length.
         b.resize(60);
         return b;
       }(),
       "EMF: the file is 60 bytes, shorter than the 88-byte header"},
      {"EMF header record too small", EmfPatched(4, 64), "the header record's size 64 must be a multiple of 4 from 88"},
      {"EMF file size past the data", EmfPatched(48, 5000), "EMF: the data is truncated: the header gives 5000 bytes"},
      {"EMF without records", EmfPatched(52, 0), "the header claims 0 records"},
      {"EMF with too many records", EmfPatched(52, 1000), "the header claims 1000 records, which 108 bytes"},
      {"EMF without an object table", EmfPatched(56, 0), "object table size is 0"},
      {"EMF with an empty frame", EmfPatched(32, 0), "the header's frame (0, 0, 0, 254) is empty"},
      {"EMF with a vast frame", EmfPatched(32, 0x7FFFFFFF), "larger than the 268435456-pixel limit"},
      // EMF records.
      {"EMF record of size 0", EmfRaw(33, 0), "EMF: record 1 (EMR_SAVEDC at offset 88): has size 0, less than"},
      {"EMF record size not a multiple of 4", EmfRaw(33, 10, {0, 0}), "has size 10, which is not a multiple of 4"},
      {"EMF record past the end", EmfRaw(33, 4000), "has size 4000 but only 28 bytes are left"},
      {"EMF bytes left for no record", eofMissing, "record 1 at offset 88 has 4 bytes, too few for a record header"},
      {"EMF second header", EmfRaw(1, 8), "EMR_HEADER at offset 88): is a second header"},
      {"EMF record shorter than its fixed part", EmfWith(43, Out().L({1, 2})),
       "EMF: record 1 (EMR_RECTANGLE at offset 88): data is truncated"},
      {"EMF points past the record", EmfWith(86, metagen::Bounds().U32(4000).S({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
       "EMF: record 1 (EMR_POLYGON16 at offset 88): claims 4000 points but holds 20 bytes"},
      {"EMF 32-bit points past the record", EmfWith(3, metagen::Bounds().U32(0xFFFFFFFF).L({1, 2})),
       "(EMR_POLYGON at offset 88): claims 4294967295 points but holds 8 bytes"},
      {"EMF polygon counts past the record", EmfWith(8, metagen::Bounds().U32(0xFFFFFFFF).U32(2).L({1, 1})),
       "claims 4294967295 polygons but holds 8 bytes for their counts"},
      {"EMF polygon counts that do not add up", EmfWith(91, metagen::Bounds().U32(2).U32(3).U32(2).U32(2).S({0, 0})),
       "claims 3 points but its polygon counts add up to 4"},
      {"EMF create outside the object table", EmfWith(38, Out().U32(9).U32(0).L({1, 0}).U32(0)),
       "(EMR_CREATEPEN at offset 88): creates object 9 outside the object table of 4 slots"},
      {"EMF create into slot 0", EmfWith(39, Out().U32(0).U32(0).U32(0).U32(0)), "creates object 0 outside"},
      {"EMF select outside the object table", EmfWith(37, Out().U32(7)), "selects object 7 outside the object table"},
      {"EMF delete outside the object table", EmfWith(40, Out().U32(4)), "deletes object 4 outside the object table"},
      {"EMF transform not finite", EmfWith(35, Out().F32(1).F32(0).F32(0).F32(nan).F32(0).F32(0)),
       "(EMR_SETWORLDTRANSFORM at offset 88): holds a transform value that is not a finite number"},
      {"EMF region rectangles past the data",
       EmfWith(75, Out().U32(48).U32(1).U32(32).U32(1).U32(5).U32(80).L({0, 0, 1, 1}).L({0, 0, 1, 1})),
       "claims 5 region rectangles but holds 16 bytes"},
      {"EMF region data past the record", EmfWith(75, Out().U32(400).U32(1)), "claims 400 bytes of region data"},
      // EMF bitmaps.
      {"EMF bitmap bits past the record", EmfStretchDib(80, 40, 1000, 16, DibHeader(2, 2)),
       "(EMR_STRETCHDIBITS at offset 88): places its bitmap bits at offset 1000 with 16 bytes, past the record"},
      {"EMF bitmap offset that wraps 32 bits", EmfStretchDib(0xFFFFFFF0, 0x20, 120, 16, DibHeader(2, 2)),
       "places its bitmap header at offset 4294967280 with 32 bytes"},
      {"EMF bitmap too wide", EmfStretchDib(80, 40, 120, 16, DibHeader(100000, 1)),
       "its bitmap: image is 100000 x 1, larger than the 268435456-pixel limit"},
      {"EMF bitmap over the picture memory budget", EmfStretchDib(80, 40, 120, 16, DibHeader(14000, 14000)),
       "its bitmap: image is 14000 x 14000, which needs 560.8 MiB of memory decoded, more than the picture memory "
       "budget of 512 MiB"},
      {"EMF bitmap without pixels", EmfStretchDib(80, 40, 120, 16, DibHeader(0, 2)), "image is 0 x 2, which has no"},
      {"EMF bitmap bits too few", EmfStretchDib(80, 40, 120, 8, DibHeader(2, 2)),
       "holds a 2 x 2 bitmap needing 16 bytes of bits but only 8"},
      {"EMF bitmap header of an unknown size", EmfStretchDib(80, 40, 120, 16, DibHeader(2, 2, 20)),
       "holds a bitmap header of size 20, which no bitmap header has"},
      {"EMF bitmap header larger than its bytes", EmfStretchDib(80, 40, 120, 16, DibHeader(2, 2, 124)),
       "holds a bitmap header claiming 124 bytes in 40"},
      // WMF.
      {"WMF data past the end", wmfTruncated, "WMF: the data is truncated: the header gives 2000 bytes"},
      {"WMF record of size 0", [] {
         WmfWriter w;
         // A size of 0 would leave a reader that steps by the record's size on the same record for
         // good.
         w.RawRecord(wmf::SAVEDC, 0, {});
         return Wmf(w);
       }(),
       "WMF: record 0 (META_SAVEDC at offset 40): has size 0 words, less than the 3-word record header"},
      {"WMF record past the end", [] {
         WmfWriter w;
         // WMF sizes are in words, so 5000 is 10000 bytes. What is left is this record's 6 bytes
         // and the 6 of the end record.
         w.RawRecord(wmf::SAVEDC, 5000, {});
         return Wmf(w);
       }(),
       "has size 10000 bytes but only 12 are left"},
      {"WMF points past the record", WmfWith(wmf::POLYGON, Out().U16(100).S({1, 2})),
       "WMF: record 0 (META_POLYGON at offset 40): claims 100 points but holds 4 bytes"},
      {"WMF poly-polygon points past the record", WmfWith(wmf::POLYPOLYGON, Out().U16(2).U16(60000).U16(60000)),
       "(META_POLYPOLYGON at offset 40): claims 120000 points but holds 0 bytes"},
      {"WMF object table full", Wmf(twoCreates),
       "(META_CREATEBRUSHINDIRECT at offset 56): creates an object but all 1 slots of the object table are in use"},
      {"WMF select outside the object table", WmfWith(wmf::SELECTOBJECT, Out().U16(5)),
       "selects object 5 outside the object table of 1 slots"},
      {"WMF placeable header before no WMF header",
       [] {
         auto b = Wmf(WmfWriter());
         // Sets the header's length field, which is 9 words in a real WMF header. The placeable
         // key in front is intact, so the file is still taken for a WMF.
         metagen::Put16(b, 22 + 2, 10);
         return b;
       }(),
       "WMF: the header (type 1, 10 words, version 0x0300) is not a Windows metafile header"},
      {"WMF placeable with 0 units per inch",
       [] {
         auto b = Wmf(WmfWriter());
         // Byte 14 of the placeable header holds the units per inch, which the size calculation
         // divides by.
         metagen::Put16(b, 14, 0);
         return b;
       }(),
       "WMF: the placeable header gives 0 units per inch"},
      {"WMF placeable with an empty box", WmfWriter().Finish(0, metagen::Placeable{0, 0, 0, 100, 96}),
       "the placeable header's box (0, 0, 0, 100) is empty"},
      {"WMF placeable too large", WmfWriter().Finish(0, metagen::Placeable{0, 0, 30000, 30000, 96}),
       "WMF: image is 30000 x 30000, larger than the 268435456-pixel limit"},
      {"WMF plain without a size", noSize.Finish(0), "sets no window extent and draws nothing with an area"},
      {"WMF bitmap colour table past the record", Wmf(bigColourTable),
       "(META_STRETCHDIB at offset 40): holds a bitmap whose header and colour table need 4040 bytes but has 40"},
      {"WMF bitmap too small for its header", WmfWith(wmf::STRETCHDIB, Out().U32(0).U16(0).S({1, 1, 0, 0, 1, 1, 0, 0})
                                                                           .U32(40).U32(0)),
       "holds a bitmap of 8 bytes, too small for its header"},
      {"WMF bitmap header larger than the record",
       WmfWith(wmf::STRETCHDIB, Out().U32(0).U16(0).S({1, 1, 0, 0, 1, 1, 0, 0}).U32(40).L({1, 1, 0, 0})),
       "holds a bitmap header claiming 40 bytes in 20"},
  };
  for (const auto& c : cases) {
    const std::string message = ReadError(c.bytes);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << "\n  raised: \"" << message << "\"";
  }
}

// A record too small for its own header is named in the message by its
// type: names come from each format's record list, numbers where it has none.
TEST(MetafileErrors, MessagesNameTheRecordType) {
  // Two words are less than the 3 that a WMF record header takes, so the size check refuses the
  // record whatever its function is. That way even an unknown function gets named in a message.
  const auto wmfRaw = [](std::uint16_t function) {
    WmfWriter w;
    w.RawRecord(function, 2, {});
    return Wmf(w);
  };
  // The EMF rows have size 0 for the same reason. Numbers on both sides of a gap, such as 68, 69
  // and 70, would show a table of names that had slipped by one.
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* name;
  } cases[] = {
      {EmfRaw(2, 0), "(EMR_POLYBEZIER at offset 88)"},
      {EmfRaw(13, 0), "(EMR_SETBRUSHORGEX at offset 88)"},  // read but never played
      {EmfRaw(68, 0), "(EMR_ABORTPATH at offset 88)"},
      {EmfRaw(69, 0), "(EMF record type 69 at offset 88)"},  // no record has this number
      {EmfRaw(70, 0), "(EMR_GDICOMMENT at offset 88)"},
      {EmfRaw(97, 0), "(EMR_POLYTEXTOUTW at offset 88)"},
      {EmfRaw(98, 0), "(EMF record type 98 at offset 88)"},
      {wmfRaw(0x001E), "(META_SAVEDC at offset 40)"},
      {wmfRaw(0x0F43), "(META_STRETCHDIB at offset 40)"},
      {wmfRaw(0x06FF), "(META_CREATEREGION at offset 40)"},
      {wmfRaw(0x0105), "(WMF record function 0x0105 at offset 40)"},
      {wmfRaw(0x1234), "(WMF record function 0x1234 at offset 40)"},
  };
  for (const auto& c : cases) {
    const std::string message = ReadError(c.bytes);
    EXPECT_NE(message.find(c.name), std::string::npos) << c.name << "\n  raised: \"" << message << "\"";
  }
}

// Cut anywhere, a fixture is a truncated file: never read past its end, never
// taken for a whole picture.
TEST(MetafileErrors, EveryTruncationOfAFixtureRaises) {
  // Uses the bytes made in memory, not the stored files, so this test works without the data
  // directory.
  for (const metagen::Fixture& fixture : metagen::kFixtures) {
    const std::vector<std::uint8_t> bytes = fixture.make();
    // The lengths run from 0 to one byte less than the whole, so an empty input and a file that
    // lacks only its last byte are both covered.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      // An exception of another type would leave the helper and fail the test, so a cut may end
      // only in the reader's own error.
      EXPECT_NE(ReadError(cut), "") << fixture.name << " cut to " << n << " bytes";
    }
  }
}
