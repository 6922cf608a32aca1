// The text form and the binary layout, without component classes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/classes/FormText.h>

using namespace swivlet;

namespace {
// The length comes from the view, so Bytes("BM!") gives three bytes and no closing zero.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Every kind of value, in the form the printer writes.
const char* const CanonicalText = R"(object Form1: TForm1
  Small = -128
  Medium = 128
  Large = -32769
  Huge = 2147483647
  Real = 12.5
  Tiny = 1e-300
  Whole = 90.0
  Negative = -0.0
  Text = 'it''s'#13#10'fine'
  Empty = ''
  Utf8 = 'Grüße'
  Control = #7
  Colour = clBtnFace
  Yes = True
  No = False
  Nothing = nil
  Font.Style = [fsBold, fsItalic]
  Font.Empty = []
  Blob = {
    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
    20
  }
  NoBytes = {}
  object Panel1: TPanel
    object TPanel
      Tag = 1
    end
  end
  object Timer1: TTimer
  end
end
)";
}  // namespace

TEST(FormText, PrintingTheCompiledTextGivesItBack) {
  const auto data = ObjectTextToBinary(CanonicalText);
  EXPECT_EQ(ObjectBinaryToText(data), CanonicalText);
  EXPECT_EQ(ObjectTextToBinary(ObjectBinaryToText(data)), data);
  EXPECT_EQ(formdata::RootClassName(data), "TForm1");
}

// Pins the bytes themselves, because a round trip would not notice compiler and decoder changing
// together. A name is a length byte and its characters, and an object gives its class before its
// own name. A zero where the next name would start closes a set, a property list or a child list.
TEST(FormText, BinaryLayoutByteForByte) {
  const auto data = ObjectTextToBinary(
      "object F: TX\n"
      "  A = 1\n"
      "  B.C = 'hi' // a comment\n"
      "  D = -300\n"
      "  E = [x]\n"
      "  object TY\n"
      "  end\n"
      "end\n");
  // Numbers are little-endian: -300 is 0xFED4 in 16 bits and is stored as D4 FE. The string 'hi'
  // carries a four-byte length, unlike the single length byte of a name.
  const std::vector<std::uint8_t> expected = {
      'S', 'W', 'F', '1',  2,    'T', 'X', 1, 'F',            // root header
      1,   'A', 1,   1,                                       // A: vaInt8 1
      3,   'B', '.', 'C',  5,    2,   0,   0, 0,   'h', 'i',  // B.C: vaString
      1,   'D', 2,   0xD4, 0xFE,                              // D: vaInt16 -300
      1,   'E', 9,   1,    'x',  0,                           // E: vaSet [x]
      0,                                                      // end of properties
      2,   'T', 'Y', 0,    0,    0,                           // unnamed child, no properties, no children
      0};                                                     // end of children
  EXPECT_EQ(data, expected);
}

TEST(FormText, NumbersInEveryNotation) {
  // Hex digits give the 32-bit pattern, so $FFFFFFFF becomes -1, while $00FF8000 is 255 * 65536 +
  // 32768 = 16744448. The exponent makes 1e3 a float, so it comes back as 1000.0 and not as 1000.
  const auto data = ObjectTextToBinary("object F: TX\n  A = $00FF8000\n  B = $FFFFFFFF\n  C = +5\n  D = 1e3\nend\n");
  EXPECT_EQ(ObjectBinaryToText(data), "object F: TX\n  A = 16744448\n  B = -1\n  C = 5\n  D = 1000.0\nend\n");
}

TEST(FormText, FileValuesGoThroughTheLoader) {
  std::vector<std::string> asked;
  TFormTextOptions options;
  options.LoadFile = [&](const std::string& path) {
    asked.push_back(path);
    return Bytes("BM!");
  };
  // A class name after file wraps the loaded bytes in a picture record; without one they are
  // stored as they are. The bare word file, with no string behind it, is an identifier and must
  // not reach the loader, hence only two paths in asked.
  const auto data = ObjectTextToBinary(
      "object F: TX\n  Picture.Data = file TBitmap 'a/b.bmp'\n  Raw = file 'c.bin'\n  Word = file\nend\n", options);
  EXPECT_EQ(asked, (std::vector<std::string>{"a/b.bmp", "c.bin"}));
  formdata::TFormDataParser parser(data, "test");
  std::string cls, name, property;
  // The parser is pulled in the order of the layout: the object header, then the name and the
  // value of each property in turn.
  ASSERT_TRUE(parser.NextObject(cls, name));
  ASSERT_TRUE(parser.NextProperty(property));
  const formdata::TValue picture = parser.ReadValue();
  // The picture record: length byte, class name, 32-bit length, the file.
  const std::vector<std::uint8_t> record = {7, 'T', 'B', 'i', 't', 'm', 'a', 'p', 3, 0, 0, 0, 'B', 'M', '!'};
  EXPECT_EQ(std::vector<std::uint8_t>(picture.Bytes.begin(), picture.Bytes.end()), record);
  ASSERT_TRUE(parser.NextProperty(property));
  EXPECT_EQ(parser.ReadValue().Bytes.size(), 3u);
  ASSERT_TRUE(parser.NextProperty(property));
  EXPECT_EQ(parser.ReadValue().Text, "file");

  const formdata::TPictureRecord read = formdata::ReadPictureRecord(record);
  EXPECT_EQ(read.ClassName, "TBitmap");
  EXPECT_EQ(read.File.size(), 3u);
}

TEST(FormText, MistakesNameLineAndColumn) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The messages are fragments to be found in the full text. In "  A = 1 2" the stray 2 stands in
  // column 9, while an open string is reported where its line ends, in column 12, and not at its
  // quote in column 7. The pair A and a clashes because property names ignore case.
  const Case cases[] = {
      {"", "1:1: form text must begin with 'object'"},
      {"object F: TX\n  A = 1\n", "3:1: the text ends inside object F"},
      {"object F: TX\n  A 1\nend\n", "2:5: expected '='"},
      {"object F: TX\n  A = 1 2\nend\n", "2:9: expected the end of the line"},
      {"object F: TX\n  A = 1\n  a = 2\nend\n", "3:3: property a is given twice"},
      {"object F: TX\n  object G: TY\n  end\n  A = 1\nend\n", "4:3: properties must come before"},
      {"object F: TX\n  object F: TY\n  end\nend\n", "2:10: a component named F already exists"},
      {"object F: TX\n  A = 'open\nend\n", "2:12: unterminated string"},
      {"object F: TX\n  A = #256\nend\n", "a character code must lie in 0 .. 255"},
      {"object F: TX\n  A = 2147483648\nend\n", "out of the 32-bit range"},
      {"object F: TX\n  A = $123456789\nend\n", "at most 8 digits"},
      {"object F: TX\n  A = 1e99999\nend\n", "out of the extended-precision range"},
      {"object F: TX\n  A = [a, a]\nend\n", "set member a is given twice"},
      {"object F: TX\n  A = [a b]\nend\n", "expected ',' or ']'"},
      {"object F: TX\n  A = {0}\nend\n", "2:8: expected pairs of hex digits"},
      {"object F: TX\n  A = {00\nend\n", "3:1: expected pairs of hex digits"},
      {"object F: TX\n  A = {00\n", "missing '}'"},
      {"object F: TX\n  A = file 'x.bin'\nend\n", "no file loader"},
      {"object F: TX\n  A. = 1\nend\n", "expected a property name after '.'"},
      {"object F: TX\n  A = 12abc\nend\n", "unexpected character after a number"},
      {"object F: TX\n  A = ;\nend\n", "expected a value"},
      {"object F: TX\nend\nend\n", "3:1: text follows the end"},
      {"object end: TX\nend\n", "'end' cannot name a component"},
  };
  for (const Case& c : cases) {
    try {
      // LoadFile stays unset, which the "no file loader" case depends on.
      TFormTextOptions options;
      options.SourceName = "t.form";
      ObjectTextToBinary(c.text, options);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const EParserError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
      EXPECT_EQ(e.Message().rfind("t.form:", 0), 0u) << e.Message();
    }
  }
}

TEST(FormText, DeepNestingIsRefused) {
  std::string text;
  // One object more than the limit is open at once. The matching ends keep the text well formed,
  // so that only the depth is left to refuse.
  for (int i = 0; i < formdata::MaxDepth + 1; ++i) text += "object TX\n";
  for (int i = 0; i < formdata::MaxDepth + 1; ++i) text += "end\n";
  EXPECT_THROW(ObjectTextToBinary(text), EParserError);
}

TEST(FormText, LoaderRefusalIsReportedAtTheValue) {
  TFormTextOptions options;
  // The return type must be spelled out: a body without a return statement would deduce void,
  // which does not fit LoadFile.
  options.LoadFile = [](const std::string& path) -> std::vector<std::uint8_t> {
    Raise<EFOpenError>("Cannot use file '" + path + "'");
  };
  try {
    ObjectTextToBinary("object F: TX\n  A = file '../x'\nend\n", options);
    FAIL();
  } catch (const EParserError& e) {
    // The loader raises EFOpenError, but the caller gets an EParserError that adds the line and
    // keeps the loader's message.
    EXPECT_NE(e.Message().find("2:"), std::string::npos);
    EXPECT_NE(e.Message().find("'../x'"), std::string::npos);
  }
}

TEST(FormData, DecoderRejectsBrokenLayouts) {
  struct Case {
    std::vector<std::uint8_t> data;
    const char* message;
  };
  // Each entry breaks one rule. The string that claims 0xFFFFFFFF bytes has none behind it and
  // must come out as truncated. The entry ending in four zeros has one too many: an empty name, no
  // properties and no children take three.
  const Case cases[] = {
      {{}, "signature"},
      {{'S', 'W', 'F', '2', 1, 'X', 0, 0, 0}, "signature"},
      {{'S', 'W', 'F', '1'}, "truncated"},
      {{'S', 'W', 'F', '1', 1, '1', 0, 0, 0}, "identifier"},
      {{'S', 'W', 'F', '1', 1, 'X', 0, 1, 'A', 42}, "unknown value type 42"},
      {{'S', 'W', 'F', '1', 1, 'X', 0, 1, 'A', 5, 0xFF, 0xFF, 0xFF, 0xFF}, "truncated"},
      {{'S', 'W', 'F', '1', 1, 'X', 0, 0, 0, 0}, "follow the end"},
      // 1.0 with its integer bit cleared: an unnormal, not a number.
      {{'S', 'W', 'F', '1', 1, 'X', 0, 1, 'A', 4, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0x3F}, "extended-precision"},
      // +infinity
      {{'S', 'W', 'F', '1', 1, 'X', 0, 1, 'A', 4, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}, "not finite"},
  };
  for (const Case& c : cases) {
    try {
      ObjectBinaryToText(c.data);
      ADD_FAILURE() << "no error for case " << c.message;
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
  }
}

TEST(FormData, PictureRecordMustBeExact) {
  const std::vector<std::uint8_t> good = {2, 'T', 'X', 1, 0, 0, 0, 9};
  EXPECT_EQ(formdata::ReadPictureRecord(good).File.size(), 1u);
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_THROW(formdata::ReadPictureRecord(longer), EReadError);
  // A good record here is 1 + 2 + 4 + 1 = 8 bytes, and each shorter prefix, the empty one
  // included, must throw.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(formdata::ReadPictureRecord(std::span(good).first(n)), EReadError) << n;
  EXPECT_THROW(formdata::ReadPictureRecord(std::vector<std::uint8_t>{2, '9', 'X', 0, 0, 0, 0}), EReadError);
}
