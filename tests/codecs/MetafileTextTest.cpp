// The metafile reader's text: fonts, text state and the text records of
// both formats read into the display list; 8-bit text decoded by charset;
// damaged text records refused with the record and the problem named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/rtl/SysUtils.h>
#include <swivlet/platform/rtl/Unicode.h>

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

// Every EMF here gets the same bounds, frame and table arguments, so only the record under test
// differs between cases.
std::vector<std::uint8_t> Emf(const EmfWriter& w) { return w.Finish({0, 0, 9, 9}, {0, 0, 254, 254}, 4); }
// A file of a single record. It starts right behind the 88-byte EMF header, which is why the
// damaged cases below expect "at offset 88".
std::vector<std::uint8_t> EmfWith(std::uint32_t type, const Out& payload) {
  EmfWriter w;
  w.Record(type, payload);
  return Emf(w);
}
// The 22-byte placeable header and the 18-byte WMF header come first, so the first record lies at
// offset 40, the offset the damaged WMF cases expect.
std::vector<std::uint8_t> Wmf(const WmfWriter& w) { return w.Finish(2, metagen::Placeable{0, 0, 100, 100, 96}); }
std::vector<std::uint8_t> WmfWith(std::uint16_t function, const Out& params) {
  WmfWriter w;
  w.Record(function, params);
  return Wmf(w);
}

// The last record a file reads to, and how many it reads.
MetafileRecord Last(const std::vector<std::uint8_t>& bytes, std::size_t& count) {
  const Metafile mf = ReadMetafile(bytes);
  // Runs for every file read through here: the invariant check returns its complaint as text, so a
  // non-empty result fails the test and prints the reason.
  EXPECT_EQ(metafile_check::Check(mf), "");
  count = mf.records.size();
  // back() on an empty vector is undefined, so a file that reads to no records yields a default
  // record; the caller's check of count then reports the real problem.
  return mf.records.empty() ? MetafileRecord{} : mf.records.back();
}

// Builds an expected TextOut. The cases fill at most one of wide and ansi: text stored as UTF-16
// goes to wide, code page bytes stay undecoded in ansi. The mode is the graphics mode, 1 unless
// the record says otherwise.
TextOut Text(TPoint at, std::uint32_t options, bool hasRect, TRect rect, std::u16string wide,
             std::vector<std::uint8_t> ansi, std::vector<std::int32_t> dx, std::int32_t mode = 1) {
  return TextOut{at, options, hasRect, rect, std::move(wide), std::move(ansi), std::move(dx), mode};
}

// Fields not set here keep LogFont's defaults, and the comparison of whole records covers them
// too.
LogFont Font(std::int32_t height, std::int32_t weight, std::u32string face, std::uint8_t charSet = 0) {
  LogFont f;
  f.height = height;
  f.weight = weight;
  f.charSet = charSet;
  f.faceName = std::move(face);
  return f;
}

}  // namespace

// Every text record and text state record of both formats, as the call
// that made it passed its arguments.
TEST(MetafileTextRecords, ReadAsRecorded) {
  metagen::Text withDx(5, 6, u"Ab", 0x6, {1, 2, 3, 4});
  withDx.dx = {7, 8};
  // Under ETO_PDY (0x2000) each character has two advances, x then y, so one character carries {7,
  // -3}.
  metagen::Text pdy(5, 6, u"A", 0x2000);
  pdy.dx = {7, -3};
  metagen::Text advanced(1, 2, u"", 0);
  advanced.graphicsMode = 2;
  Out noRect;  // EMRTEXT without its rectangle: offDx follows the options
  // The text offset counts from the start of the record: 8 bytes of type and size, 16 of bounds,
  // 12 of mode and scales, and 24 of EMRTEXT without its 16-byte rectangle, so 'Z' is at 60. An
  // offDx of 0 means no advances.
  noRect.L({0, 0, 0, 0}).U32(1).F32(1).F32(1).L({3, 4}).U32(1).U32(8 + 16 + 12 + 24).U32(0x100).U32(0).U16('Z');
  Out small;  // SMALLTEXTOUT of 8-bit characters with a rectangle
  // Flag 0x200 marks characters of one byte each. They widen directly to UTF-16 (0xE9 becomes
  // U+00E9), and the expected options are 0, so the flag describes the storage and does not reach
  // the TextOut.
  small.L({3, 4}).U32(3).U32(0x200).U32(2).F32(1).F32(1).L({0, 0, 9, 9}).U8('a').U8(0xE9).U8('c');
  Out poly;  // two strings; the second's text and advances after the first's
  // Offset of the text: 8 of record header, 16 of bounds, 12 of mode and scales, 4 for the count
  // and two 40-byte EMRTEXTs make 120. 'x' is then at 120, 'y' at 124 and the advance 9 at 128,
  // each string padded to four bytes.
  const std::uint32_t strings = 8 + 16 + 12 + 4 + 2 * 40;
  poly.L({0, 0, 0, 0}).U32(1).F32(1).F32(1).U32(2);
  poly.L({1, 1}).U32(1).U32(strings).U32(0).L({0, 0, 0, 0}).U32(0);
  poly.L({2, 2}).U32(1).U32(strings + 4).U32(0).L({0, 0, 0, 0}).U32(strings + 8);
  poly.U16('x').U16(0).U16('y').U16(0).I32(9);
  metagen::Font longer;  // a LOGFONTW followed by the longer form's names
  longer.face = u"Times New Roman";
  Out longForm = metagen::EmfFont(1, longer);
  // These 160 units must not leak into the face name: the expected font is the same as for the
  // short form with that face.
  for (int i = 0; i < 160; ++i) longForm.U16('n');
  metagen::Font cyrillic;  // a face name in code page 1251
  cyrillic.charSet = 204;
  // Byte 0xC0 is U+0410 in code page 1251 but another letter in 1252, so the expected name comes
  // out only if the font's own charset decodes it.
  cyrillic.face = {0xC0, 'r', 'i', 'a', 'l'};
  // The two formats store some values in opposite order: justification is 12, 3 in the EMF record
  // and 3, 12 in the WMF one, and both must read as {12, 3}. In a WMF TEXTOUT the position follows
  // the string, so the odd-length "abc" also checks that its pad byte is skipped.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    MetafileRecord expected;
  } cases[] = {
      {"EXTTEXTOUTW with rectangle and advances", EmfWith(emr::EXTTEXTOUTW, metagen::EmfText(withDx)),
       Text({5, 6}, 6, true, {1, 2, 3, 4}, u"Ab", {}, {7, 8})},
      {"EXTTEXTOUTA", EmfWith(emr::EXTTEXTOUTA, metagen::EmfText(withDx, false)),
       Text({5, 6}, 6, true, {1, 2, 3, 4}, u"", {'A', 'b'}, {7, 8})},
      {"ETO_PDY pairs", EmfWith(emr::EXTTEXTOUTW, metagen::EmfText(pdy)),
       Text({5, 6}, 0x2000, true, {}, u"A", {}, {7, -3})},
      {"empty advanced-mode text", EmfWith(emr::EXTTEXTOUTW, metagen::EmfText(advanced)),
       Text({1, 2}, 0, true, {}, u"", {}, {}, 2)},
      {"ETO_NO_RECT", EmfWith(emr::EXTTEXTOUTW, noRect), Text({3, 4}, 0x100, false, {}, u"Z", {}, {})},
      {"SMALLTEXTOUT 8-bit", EmfWith(emr::SMALLTEXTOUT, small),
       Text({3, 4}, 0, true, {0, 0, 9, 9}, u"a\u00E9c", {}, {}, 2)},
      {"POLYTEXTOUTW second string", EmfWith(emr::POLYTEXTOUTW, poly), Text({2, 2}, 0, true, {}, u"y", {}, {9})},
      {"SETTEXTALIGN", EmfWith(emr::SETTEXTALIGN, Out().U32(25)), SetTextAlign{25}},
      {"SETTEXTJUSTIFICATION", EmfWith(120, Out().I32(12).I32(3)), SetTextJustification{12, 3}},
      {"EXTCREATEFONTINDIRECTW", EmfWith(emr::EXTCREATEFONTINDIRECTW, metagen::EmfFont(1, metagen::Font{})),
       CreateFont{1, Font(-20, 400, U"Arial")}},
      {"EXTCREATEFONTINDIRECTW long form", EmfWith(emr::EXTCREATEFONTINDIRECTW, longForm),
       CreateFont{1, Font(-20, 400, U"Times New Roman")}},
      {"WMF CREATEFONTINDIRECT in code page 1251", WmfWith(wmf::CREATEFONTINDIRECT, metagen::WmfFont(cyrillic)),
       CreateFont{0, Font(-20, 400, U"\u0410rial", 204)}},
      {"WMF TEXTOUT of an odd length", WmfWith(wmf::TEXTOUT, metagen::WmfTextOut(7, 8, "abc")),
       Text({7, 8}, 0, false, {}, u"", {'a', 'b', 'c'}, {})},
      {"WMF EXTTEXTOUT with rectangle and advances",
       WmfWith(wmf::EXTTEXTOUT, metagen::WmfExtTextOut(7, 8, "abc", 4, {1, 2, 3, 4}, {5, 6, 7})),
       Text({7, 8}, 4, true, {1, 2, 3, 4}, u"", {'a', 'b', 'c'}, {5, 6, 7})},
      {"WMF EXTTEXTOUT without rectangle", WmfWith(wmf::EXTTEXTOUT, metagen::WmfExtTextOut(7, 8, "ab", 0)),
       Text({7, 8}, 0, false, {}, u"", {'a', 'b'}, {})},
      // Advances of another count than the string's are not the text's:
      // drawn with the font's own.
      {"WMF EXTTEXTOUT with too few advances", WmfWith(wmf::EXTTEXTOUT, metagen::WmfExtTextOut(7, 8, "ab", 0, {}, {5})),
       Text({7, 8}, 0, false, {}, u"", {'a', 'b'}, {})},
      // A 16-bit text has one advance a byte, whatever its options say.
      {"WMF EXTTEXTOUT with ETO_PDY", WmfWith(wmf::EXTTEXTOUT, metagen::WmfExtTextOut(7, 8, "ab", 0x2000, {}, {5, 6})),
       Text({7, 8}, 0, false, {}, u"", {'a', 'b'}, {5, 6})},
      {"WMF SETTEXTALIGN", WmfWith(wmf::SETTEXTALIGN, Out().U16(6)), SetTextAlign{6}},
      {"WMF SETTEXTCHAREXTRA", WmfWith(wmf::SETTEXTCHAREXTRA, Out().I16(-2)), SetTextCharExtra{-2}},
      {"WMF SETTEXTJUSTIFICATION", WmfWith(0x020A, Out().I16(3).I16(12)), SetTextJustification{12, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t count = 0;
    const MetafileRecord got = Last(c.bytes, count);
    // A POLYTEXTOUT record becomes one TextOut for each string, so the two-string case reads to
    // two records and Last returns the second.
    EXPECT_EQ(count, std::string(c.name).starts_with("POLYTEXTOUT") ? 2u : 1u);
    // Equal indices in the message mean the right kind of record with wrong fields; different ones
    // mean the record was read as another kind.
    EXPECT_TRUE(got == c.expected) << "read alternative " << got.index() << ", expected " << c.expected.index();
    // Repeats the comparison field by field, so that a failure shows the differing text, advances
    // or rectangle. A difference in position, options or mode shows only in the check above.
    if (const auto* t = std::get_if<TextOut>(&got)) {
      const auto& want = std::get<TextOut>(c.expected);
      EXPECT_EQ(t->wide, want.wide);
      EXPECT_EQ(t->ansi, want.ansi);
      EXPECT_EQ(t->dx, want.dx);
      EXPECT_EQ(t->rect, want.rect);
    }
  }
}

// 8-bit text by its font's charset: 1252 for ANSI and DEFAULT (with its
// row 0x80 .. 0x9F), symbol as is, the others through their code pages,
// each character with its first byte.
TEST(MetafileTextRecords, AnsiTextByCharset) {
  // The list first holds, for each decoded character, the index of the byte it began at. In the
  // Shift-JIS row 0x82 0xA0 is one character, so 'b' is the third character but starts at byte 3:
  // {0, 1, 3}. A lead byte with nothing after it still gives one character, U+FFFD, at its own
  // index.
  const struct {
    std::uint8_t charSet;
    std::vector<std::uint8_t> bytes;
    std::u32string text;
    std::vector<std::size_t> first;
  } cases[] = {
      {0, {'A', 0x80, 0xE9, 0x81}, U"A\u20AC\u00E9\u0081", {0, 1, 2, 3}},
      {1, {0x93, 'x', 0x94}, U"\u201Cx\u201D", {0, 1, 2}},
      {2, {'a', 0xF0}, U"a\u00F0", {0, 1}},
      {204, {0xC0, 0xFF}, U"\u0410\u044F", {0, 1}},           // Cyrillic
      {238, {0x8A, 0xB9}, U"\u0160\u0105", {0, 1}},           // Central European
      {128, {'a', 0x82, 0xA0, 'b'}, U"a\u3042b", {0, 1, 3}},  // Shift-JIS: one character of two bytes
      {128, {'a', 0x82}, U"a\uFFFD", {0, 1}},                 // cut short
      {99, {0x80}, U"\u20AC", {0}},                           // unknown: as 1252
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "charset " << int(c.charSet));
    std::vector<std::size_t> first;
    EXPECT_EQ(DecodeAnsiText(c.bytes, c.charSet, &first), c.text);
    EXPECT_EQ(first, c.first);
  }
  std::vector<std::size_t> units;
  // The emoji takes two UTF-16 units, so the next character starts at unit 3. That one is a lone
  // high surrogate, which becomes U+FFFD and uses up one unit only, leaving 'z' at 4. The escape
  // \xD800 ends at 'z' because z is no hex digit.
  EXPECT_EQ(DecodeUtf16(u"a\U0001F600\xD800z", &units), U"a\U0001F600\uFFFDz");
  EXPECT_EQ(units, (std::vector<std::size_t>{0, 1, 3, 4}));
}

// Damaged text records raise with the record and the problem named:
// counts past the record, offsets outside it, records too short.
TEST(MetafileTextRecords, DamagedRecordsRaise) {
  // Lays out a record of 88 bytes: the fixed part ends at 76, two UTF-16 characters fill 76 to 80
  // and two advances 80 to 88. Offsets 76 and 80 are therefore right, and each case spoils one
  // thing. Four one-byte characters at 76 still fit, but their four advances need 16 bytes where 8
  // remain. With ETO_PDY two characters need two pairs, again 16 bytes.
  const auto emrText = [](std::uint32_t chars, std::uint32_t offString, std::uint32_t offDx, std::uint32_t options) {
    Out o;
    o.L({0, 0, 0, 0}).U32(1).F32(1).F32(1).L({0, 0}).U32(chars).U32(offString).U32(options).L({0, 0, 0, 0});
    return o.U32(offDx).U16('a').U16('b').U32(1).U32(2);
  };
  Out polyMany;
  // The count sits at offset 36, so 12 bytes are left for 1000 entries of 40 bytes each; the claim
  // has to be refused from the count alone.
  polyMany.L({0, 0, 0, 0}).U32(1).F32(1).F32(1).U32(1000).L({0, 0}).U32(0);
  Out smallPast;
  // Options 0x300 mean one-byte characters and no rectangle, so the text starts at 36. The single
  // unit written ends at 38 and padding brings the record to 40 bytes.
  smallPast.L({0, 0}).U32(50).U32(0x300).U32(1).F32(1).F32(1).U16('a');
  Out wmfExtPast;
  wmfExtPast.S({0, 0}).U16(40).U16(0).U16('a');
  Out wmfRectMissing;
  // Option 4 (ETO_CLIPPED) calls for a rectangle of four 16-bit values ahead of the string, but
  // only two follow.
  wmfRectMissing.S({0, 0}).U16(2).U16(4).S({1, 2});
  // Each message is a part of the full text, so a case can leave out the record name where another
  // case already checks it.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"EXTTEXTOUTW characters past the record", EmfWith(emr::EXTTEXTOUTW, emrText(100, 76, 0, 0)),
       "(EMR_EXTTEXTOUTW at offset 88): places 100 characters at offset 76, past the record's 88 bytes"},
      {"EXTTEXTOUTW string offset outside", EmfWith(emr::EXTTEXTOUTW, emrText(2, 0xFFFFFFF0, 0, 0)),
       "places 2 characters at offset 4294967280, past the record's 88 bytes"},
      {"EXTTEXTOUTA advances past the record", EmfWith(emr::EXTTEXTOUTA, emrText(4, 76, 80, 0)),
       "(EMR_EXTTEXTOUTA at offset 88): places 4 advances at offset 80, past the record's 88 bytes"},
      {"EXTTEXTOUTW advance pairs past the record", EmfWith(emr::EXTTEXTOUTW, emrText(2, 76, 80, 0x2000)),
       "places 2 advances at offset 80"},
      {"EXTTEXTOUTW advances offset outside", EmfWith(emr::EXTTEXTOUTW, emrText(1, 76, 4000, 0)),
       "places 1 advances at offset 4000"},
      {"EXTTEXTOUTW shorter than its fixed part", EmfWith(emr::EXTTEXTOUTW, Out().L({0, 0, 0, 0}).U32(1)),
       "(EMR_EXTTEXTOUTW at offset 88): data is truncated"},
      {"POLYTEXTOUTW strings past the record", EmfWith(emr::POLYTEXTOUTW, polyMany),
       "(EMR_POLYTEXTOUTW at offset 88): claims 1000 strings but holds 12 bytes for them"},
      {"SMALLTEXTOUT characters past the record", EmfWith(emr::SMALLTEXTOUT, smallPast),
       "(EMR_SMALLTEXTOUT at offset 88): places 50 characters at offset 36, past the record's 40 bytes"},
      {"EXTCREATEFONTINDIRECTW without its numbers", EmfWith(emr::EXTCREATEFONTINDIRECTW, Out().U32(1).L({-12, 0})),
       "(EMR_EXTCREATEFONTINDIRECTW at offset 88): data is truncated"},
      {"EXTCREATEFONTINDIRECTW outside the object table",
       EmfWith(emr::EXTCREATEFONTINDIRECTW, metagen::EmfFont(9, metagen::Font{})), "creates object 9 outside"},
      {"WMF TEXTOUT string past the record", WmfWith(wmf::TEXTOUT, Out().U16(30).U16('a')),
       "(META_TEXTOUT at offset 40): claims a string of 30 bytes but holds 2"},
      {"WMF TEXTOUT without its position", WmfWith(wmf::TEXTOUT, Out().U16(2).U16('a')),
       "(META_TEXTOUT at offset 40): data is truncated"},
      {"WMF EXTTEXTOUT string past the record", WmfWith(wmf::EXTTEXTOUT, wmfExtPast),
       "(META_EXTTEXTOUT at offset 40): claims a string of 40 bytes but holds 2"},
      {"WMF EXTTEXTOUT rectangle cut short", WmfWith(wmf::EXTTEXTOUT, wmfRectMissing),
       "(META_EXTTEXTOUT at offset 40): data is truncated"},
      {"WMF CREATEFONTINDIRECT without its numbers", WmfWith(wmf::CREATEFONTINDIRECT, Out().S({-12, 0, 0})),
       "(META_CREATEFONTINDIRECT at offset 40): data is truncated"},
  };
  for (const auto& c : cases) {
    // Stays empty when nothing is raised. No expected text is found in an empty string, so a
    // damaged file that reads without an error fails as well.
    std::string message;
    try {
      ReadMetafile(c.bytes);
    } catch (const EInvalidGraphic& e) {
      message = e.Message();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << "\n  raised: \"" << message << "\"";
  }
}
