// The font service: which face a request resolves to, where glyphs land
// under the run's transform, the extents, clipping, fallbacks and threads.
// Glyph shapes differ a little between FreeType versions, so positions are
// checked as ink boxes within a pixel or two, never as golden images.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/platform/gdi/TextRender.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;
using namespace gditest;

namespace {

using gdi::TFontRequest;
using gdi::TTextRun;

// The box of the pixels that are not white; Right and Bottom exclusive,
// empty when nothing is inked.
struct TInk {
  // The bounds start inside out, so the first inked pixel replaces all four through min and max. A
  // box that got no pixel keeps these values and falls far outside every tolerance used below, so
  // a run that drew nothing cannot pass a position check.
  int Left = 1 << 30, Top = 1 << 30, Right = -(1 << 30), Bottom = -(1 << 30);
  int Count = 0;
  // Goes by the count, not by the bounds. Code that fills the bounds by hand and leaves Count at 0
  // gets a box that still calls itself empty.
  bool Empty() const { return Count == 0; }
};

// Compares exact colours, so the faintest anti-aliased edge pixel counts as ink and can widen the
// box by a pixel beyond the outline. That is why most position checks allow 1 to 1.5 pixels. The
// background has to be the colour the surface was cleared to, or the whole surface counts as ink.
TInk InkOf(const Surface& s, COLORREF background = kWhite) {
  TInk ink;
  const std::vector<COLORREF> all = s.All();
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (all[static_cast<std::size_t>(y * s.width() + x)] != background) {
        ++ink.Count;
        ink.Left = std::min(ink.Left, x);
        ink.Top = std::min(ink.Top, y);
        // One past the pixel, since Right is exclusive: a single pixel at x = 7 gives Left 7 and
        // Right 8, a width of 1.
        ink.Right = std::max(ink.Right, x + 1);
        ink.Bottom = std::max(ink.Bottom, y + 1);
      }
  return ink;
}

std::string Print(const TInk& i) {
  return "ink [" + std::to_string(i.Left) + ", " + std::to_string(i.Top) + ") .. [" + std::to_string(i.Right) + ", " +
         std::to_string(i.Bottom) + "), " + std::to_string(i.Count) + " pixels";
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string comes
// back; an empty path stays empty.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Sets only the family, size, text and reference point; the rest of the run keeps its defaults,
// and tests change single fields afterwards. The y given is that of the baseline, not of the top
// of the text.
TTextRun MakeRun(const std::u32string& text, double em, double x, double y) {
  TTextRun run;
  run.Font.Family = "Arial";
  run.EmHeight = em;
  run.Text = text;
  run.Dx = x;
  run.Dy = y;
  return run;
}

// A fontconfig configuration that holds no face at all.
std::string EmptyConfig() {
  const std::string path = testing::TempDir() + "/text-test-no-fonts.conf";
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file != nullptr) {
    // The configuration names no font directory, so fontconfig has nothing to scan and finds no
    // face, whatever is installed on the machine.
    std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", file);
    std::fclose(file);
  }
  return path;
}

class TextTest : public GdiTest {
 protected:
  void TearDown() override {
    // The font configuration is set through a free function and outlives a single test, so a test
    // that swaps it would change the faces of the next one. TearDown also runs after a failed
    // ASSERT, which a reset at the end of the test body would not.
    gdi::detail::SetFontConfigForTesting("", {});
    GdiTest::TearDown();
  }
};

struct TResolveCase {
  const char* Family;
  // A weight of 0 leaves the choice open: the "arial" row with 0 expects the same regular face as
  // 400.
  std::int32_t Weight;
  bool Italic;
  // Non-zero only in the rows with an unknown family, where it is all that tells the wanted kind
  // of face apart.
  std::uint8_t PitchAndFamily;
  const char* File;  // the face file's name, or a part of it after '~'
};

TEST_F(TextTest, FamiliesResolveToTheirMetricSubstitutes) {
  const TResolveCase cases[] = {
      {"Arial", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"arial", 0, false, 0, "LiberationSans-Regular.ttf"},
      {"Arial", 700, false, 0, "LiberationSans-Bold.ttf"},
      {"Helvetica", 400, true, 0, "LiberationSans-Italic.ttf"},
      {"MS Sans Serif", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"Microsoft Sans Serif", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"Tahoma", 700, true, 0, "LiberationSans-BoldItalic.ttf"},
      {"Verdana", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"Segoe UI", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"MS Shell Dlg", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"MS Shell Dlg 2", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"System", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"", 400, false, 0, "LiberationSans-Regular.ttf"},
      {"Times New Roman", 400, false, 0, "LiberationSerif-Regular.ttf"},
      {"Times New Roman", 700, true, 0, "LiberationSerif-BoldItalic.ttf"},
      {"Times", 400, true, 0, "LiberationSerif-Italic.ttf"},
      {"Georgia", 400, false, 0, "LiberationSerif-Regular.ttf"},
      {"Courier New", 400, false, 0, "LiberationMono-Regular.ttf"},
      {"Courier", 700, false, 0, "LiberationMono-Bold.ttf"},
      {"Consolas", 400, false, 0, "LiberationMono-Regular.ttf"},
      {"Lucida Console", 400, false, 0, "LiberationMono-Regular.ttf"},
      {"Liberation Serif", 400, false, 0, "LiberationSerif-Regular.ttf"},
      {"DejaVu Sans Mono", 400, false, 0, "DejaVuSansMono.ttf"},
      // Unknown families: fontconfig's best face for the pitch and family.
      {"No Such Family", 400, false, 0x10, "~Serif"},
      {"No Such Family", 400, false, 0x31, "~Mono"},
      {"No Such Family", 400, false, 0x01, "~Mono"},
      {"No Such Family", 400, false, 0x20, "~Sans"},
  };
  for (const TResolveCase& c : cases) {
    TFontRequest request;
    request.Family = c.Family;
    request.Weight = c.Weight;
    request.Italic = c.Italic;
    request.PitchAndFamily = c.PitchAndFamily;
    // Only the file name is compared, as the directory the fonts are installed in differs between
    // systems.
    const std::string file = BaseName(gdi::ResolveFontFile(request));
    SCOPED_TRACE(std::string(c.Family) + " " + std::to_string(c.Weight) + (c.Italic ? " italic" : ""));
    // File + 1 skips the tilde: "~Mono" accepts any file name that contains "Mono". The unknown
    // families need this looser check because fontconfig picks among the faces installed.
    if (c.File[0] == '~')
      EXPECT_NE(file.find(c.File + 1), std::string::npos) << file;
    else
      EXPECT_EQ(file, c.File);
  }
  // Names as files may carry them: malformed UTF-8, a NUL, far too long.
  for (const std::string& name :
       {std::string("\xff\xfe\xed\xa0\x80"), std::string("Ari\0al", 6), std::string(5000, 'x')}) {
    TFontRequest request;
    request.Family = name;
    // Any face will do; what counts is that such a name still resolves. The NUL case passes its
    // length of 6 to the string constructor, which would otherwise stop after "Ari".
    EXPECT_FALSE(gdi::ResolveFontFile(request).empty());
  }
}

TEST_F(TextTest, SymbolFamiliesResolveToAFaceThatDraws) {
  for (const char* family : {"Symbol", "Wingdings", "Webdings"}) {
    SCOPED_TRACE(family);
    TFontRequest request;
    request.Family = family;
    EXPECT_FALSE(gdi::ResolveFontFile(request).empty());
    Surface s(60, 60);
    s.Clear(kWhite);
    TTextRun run = MakeRun(U"abc", 20, 5, 40);
    run.Font = request;
    gdi::DrawTextRun(s.dc(), run);
    EXPECT_FALSE(InkOf(s).Empty());
  }
  // Text for the Symbol face comes in its own encoding: Latin codes (or
  // the same at U+F0xx) stand for Greek letters on a Unicode face.
  std::vector<std::vector<COLORREF>> drawn;
  // The same five characters in three encodings. The first letter is U+0061, U+03B1 and U+F061:
  // the last is 0xF000 plus the Latin code. The plus-minus sign has the same code, U+00B1, in the
  // first two.
  for (const std::u32string text :
       {U"abgW\u00b1", U"\u03b1\u03b2\u03b3\u03a9\u00b1", U"\uf061\uf062\uf067\uf057\uf0b1"}) {
    Surface s(120, 40);
    s.Clear(kWhite);
    TTextRun run = MakeRun(text, 20, 5, 30);
    run.Font.Family = "Symbol";
    gdi::DrawTextRun(s.dc(), run);
    drawn.push_back(s.All());
  }
  // The Greek spelling is the reference for both others. Whole surfaces are compared, so glyphs,
  // advances and positions all have to agree exactly.
  EXPECT_EQ(drawn[0], drawn[1]);
  EXPECT_EQ(drawn[2], drawn[1]);
  TFontRequest symbolCharset;
  symbolCharset.Family = "Arial";
  symbolCharset.CharSet = 2;
  EXPECT_FALSE(gdi::ResolveFontFile(symbolCharset).empty());
}

TEST_F(TextTest, WithoutFacesTheFallbackFileThenBoxesAreUsed) {
  const std::string empty = EmptyConfig();
  TFontRequest request;
  request.Family = "Arial";
  TFontRequest plain;
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // The fallback files are tried in order. The first path does not exist, so the second has to be
  // reached; a lookup that gave up at the first failure would fail here.
  gdi::detail::SetFontConfigForTesting(empty, {"/nonexistent/a.ttf", dejavu});
  EXPECT_EQ(gdi::ResolveFontFile(request), dejavu);
  EXPECT_EQ(gdi::ResolveFontFile(plain), dejavu);

  // No face at all: every character is a box of a nominal cell, drawn.
  gdi::detail::SetFontConfigForTesting(empty, {"/nonexistent/a.ttf"});
  EXPECT_EQ(gdi::ResolveFontFile(request), "");
  const TTextRun run = MakeRun(U"Hi!", 20, 10, 40);
  const gdi::TTextExtent e = gdi::MeasureTextRun(run);
  // Each missing character takes 0.6 of the em: 0.6 * 20 = 12 pixels, so three take 36, and the
  // run starting at x = 10 ends at 46.
  EXPECT_DOUBLE_EQ(e.Width, 3 * 0.6 * 20);
  EXPECT_GT(e.Ascent, 0);
  EXPECT_GT(e.Descent, 0);
  Surface s(80, 60);
  s.Clear(kWhite);
  gdi::DrawTextRun(s.dc(), run);
  const TInk ink = InkOf(s);
  // The boxes are drawn a little inside their cells, so ink is expected about a pixel in from each
  // end of the run: near 11 on the left and near 45 on the right.
  EXPECT_NEAR(ink.Left, 11, 1) << Print(ink);
  EXPECT_NEAR(ink.Right, 10 + 36 - 1, 1) << Print(ink);
  EXPECT_NEAR(ink.Bottom, 40, 1) << Print(ink);
  EXPECT_LT(ink.Top, 30) << Print(ink);
  // The first cell spans x from 10 to 22 and the baseline is at y = 40, so (16, 35) lies in the
  // middle of the first box, clear of its sides and its bottom line.
  EXPECT_EQ(s.At(16, 35), kWhite) << "a box is an outline, hollow inside";
}

TEST_F(TextTest, AFaceWithoutBoldOrItalicIsEmboldenedAndSlanted) {
  // Only the regular DejaVu Sans face to be had.
  gdi::detail::SetFontConfigForTesting(EmptyConfig(), {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  // Draws a lone "I" with its baseline at y = 50 and returns the ink spans of two rows, 22 near
  // the top of the stem and 48 near its foot. Comparing the two shows a slant; the width of one
  // shows the weight.
  auto draw = [](std::int32_t weight, bool italic) {
    Surface s(80, 60);
    s.Clear(kWhite);
    TTextRun run = MakeRun(U"I", 40, 30, 50);
    run.Font.Weight = weight;
    run.Font.Italic = italic;
    gdi::DrawTextRun(s.dc(), run);
    // The ink of the top and the bottom row of the stem.
    TInk top, bottom;
    for (int x = 0; x < 80; ++x) {
      // The comma joins both updates into one statement under the if. Only Left and Right are
      // filled in, so Empty() and the vertical bounds of these two boxes mean nothing.
      if (s.At(x, 22) != kWhite) top.Left = std::min(top.Left, x), top.Right = std::max(top.Right, x + 1);
      if (s.At(x, 48) != kWhite) bottom.Left = std::min(bottom.Left, x), bottom.Right = std::max(bottom.Right, x + 1);
    }
    return std::pair{top, bottom};
  };
  const auto [top, bottom] = draw(400, false);
  EXPECT_EQ(top.Left, bottom.Left) << "an upright stem";
  const auto [boldTop, boldBottom] = draw(700, false);
  // Measured against the regular stem from the same file, so the extra pixel can only come from
  // emboldening and not from a bold face.
  EXPECT_GE(boldBottom.Right - boldBottom.Left, bottom.Right - bottom.Left + 1) << "a wider stem";
  const auto [italicTop, italicBottom] = draw(400, true);
  // The two rows are 26 pixels apart, so a shift of 4 pixels asks for a lean of at least about
  // 0.15 pixel per row.
  EXPECT_GE(italicTop.Left - italicBottom.Left, 4) << "the top leans right";
}

// The ink box of "H" (Liberation Sans, as Arial: advance 1479, stems from
// 168 to 1312 units, cap height 1409, of 2048 to the em) at em 40 with its
// reference point at (20, 60).
constexpr double kEm = 40, kUnit = kEm / 2048;
// With kUnit = 40 / 2048 = 0.01953 these come to about 23.28, 45.63 and 32.48. They include the
// reference point (20, 60); tests with another reference point subtract it first.
const double kHLeft = 20 + 168 * kUnit, kHRight = 20 + 1312 * kUnit, kHTop = 60 - 1409 * kUnit;

TEST_F(TextTest, AGlyphLandsWhereTheMetricsSay) {
  Surface s(100, 100);
  s.Clear(kWhite);
  const TTextRun run = MakeRun(U"H", kEm, 20, 60);
  gdi::DrawTextRun(s.dc(), run);
  const TInk ink = InkOf(s);
  EXPECT_NEAR(ink.Left, kHLeft, 1.5) << Print(ink);
  EXPECT_NEAR(ink.Right, kHRight, 1.5) << Print(ink);
  EXPECT_NEAR(ink.Top, kHTop, 1.5) << Print(ink);
  // Exact, unlike the other sides: the feet of "H" are flat and the baseline is on a whole pixel,
  // so the last inked row is 59 and nothing spills into row 60.
  EXPECT_EQ(ink.Bottom, 60) << "rests on the baseline: " << Print(ink);
  const gdi::TTextExtent e = gdi::MeasureTextRun(run);
  // The tolerance of 1e-9 demands extents in unrounded units: 1479 units make 28.887 pixels, and a
  // width rounded to 29 would fail.
  EXPECT_NEAR(e.Width, 1479 * kUnit, 1e-9);
  EXPECT_NEAR(e.Ascent, 1854 * kUnit, 1e-9);
  EXPECT_NEAR(e.Descent, 434 * kUnit, 1e-9);
  EXPECT_NEAR(e.InternalLeading, (1854 + 434 - 2048) * kUnit, 1e-9);
  // The stem starts at 23.28, so column 23 is only partly covered. Column 24 is the first one
  // fully inside, which is why 1 is added.
  EXPECT_EQ(s.At(static_cast<int>(kHLeft) + 1, 50), kBlack) << "the stem is solid";
}

struct TTurnCase {
  const char* Name;
  // A point (x, y) about the reference point lands at (M11 x + M21 y, M12 x + M22 y), with y
  // pointing down. The expected boxes below follow from this.
  double M11, M12, M21, M22;
  // The expected ink box from the upright one (left, top, right, bottom
  // about the reference point (50, 50)).
  double Left, Top, Right, Bottom;
};

TEST_F(TextTest, TurnedAndMirroredGlyphsLandTurnedAndMirrored) {
  // About 3.28, 25.63 and -27.52; t is negative because y points down. For "turned 90" a point (x,
  // y) goes to (y, -x), so the box runs from t to 0 across and from -r to -l down: about 22.5 to
  // 50 and 24.4 to 46.7 on the surface.
  const double l = kHLeft - 20, r = kHRight - 20, t = kHTop - 60;  // relative to the reference point
  const TTurnCase cases[] = {
      {"upright", 1, 0, 0, 1, l, t, r, 0},
      // Anticlockwise on the screen by 90 degrees: the baseline runs up, the
      // tops of the letters point left.
      {"turned 90", 0, -1, 1, 0, t, -r, 0, -l},
      {"turned 180", -1, 0, 0, -1, -r, 0, -l, -t},
      {"turned 270", 0, 1, -1, 0, 0, l, -t, r},
      {"mirrored left to right", -1, 0, 0, 1, -r, t, -l, 0},
      {"mirrored top to bottom", 1, 0, 0, -1, l, 0, r, -t},
      {"stretched twice as wide", 2, 0, 0, 1, 2 * l, t, 2 * r, 0},
      {"half as high", 1, 0, 0, 0.5, l, t / 2, r, 0},
  };
  for (const TTurnCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Surface s(120, 120);
    s.Clear(kWhite);
    // The matrix acts about the reference point and leaves the point itself where it is, so each
    // expected box is simply moved by 50.
    TTextRun run = MakeRun(U"H", kEm, 50, 50);
    run.M11 = c.M11;
    run.M12 = c.M12;
    run.M21 = c.M21;
    run.M22 = c.M22;
    gdi::DrawTextRun(s.dc(), run);
    const TInk ink = InkOf(s);
    EXPECT_NEAR(ink.Left, 50 + c.Left, 1.5) << Print(ink);
    EXPECT_NEAR(ink.Top, 50 + c.Top, 1.5) << Print(ink);
    EXPECT_NEAR(ink.Right, 50 + c.Right, 1.5) << Print(ink);
    EXPECT_NEAR(ink.Bottom, 50 + c.Bottom, 1.5) << Print(ink);
  }
}

TEST_F(TextTest, TurnedByAnyAngleTheInkKeepsItsCentre) {
  // The centre of the ink of "H" turns about the reference point with the
  // run, whatever the angle.
  const double cx = (kHLeft + kHRight) / 2 - 20, cy = (kHTop - 60) / 2;
  for (const double degrees : {15.0, 30.0, 45.0, 120.0, 200.0, 333.0}) {
    SCOPED_TRACE(degrees);
    const double a = degrees * std::numbers::pi / 180, c = std::cos(a), sn = std::sin(a);
    Surface s(120, 120);
    s.Clear(kWhite);
    TTextRun run = MakeRun(U"H", kEm, 60, 60);
    run.M11 = c;
    run.M12 = -sn;
    run.M21 = sn;
    run.M22 = c;
    gdi::DrawTextRun(s.dc(), run);
    const TInk ink = InkOf(s);
    // The centre is about (14.45, -13.76) from the reference point. At 30 degrees, with cosine
    // 0.866 and sine 0.5, it should land near x = 60 + 12.52 - 6.88 = 65.6 and y = 60 - 7.23 -
    // 11.92 = 40.9.
    const double wantX = 60 + cx * c + cy * sn, wantY = 60 - cx * sn + cy * c;
    EXPECT_NEAR((ink.Left + ink.Right) / 2.0, wantX, 1.5) << Print(ink);
    EXPECT_NEAR((ink.Top + ink.Bottom) / 2.0, wantY, 1.5) << Print(ink);
  }
}

TEST_F(TextTest, ExtentsAreTheSumOfAdvances) {
  TTextRun hello = MakeRun(U"Hello", 24, 0, 0);
  double sum = 0;
  for (char32_t c : hello.Text) sum += gdi::MeasureTextRun(MakeRun(std::u32string(1, c), 24, 0, 0)).Width;
  // Holds only while widths are neither kerned nor rounded per character; either would make the
  // whole differ from the sum of its parts.
  EXPECT_NEAR(gdi::MeasureTextRun(hello).Width, sum, 1e-9);
  hello.CharacterExtra = 2;
  // The extra is added after every character, the last included: 5 * 2 = 10.
  EXPECT_NEAR(gdi::MeasureTextRun(hello).Width, sum + 10, 1e-9);
  hello.Advances = {10, 11, 12, 13, 14};
  // The given advances replace the face's own, 10 + 11 + 12 + 13 + 14 = 60, and the extra of 10
  // still comes on top.
  EXPECT_NEAR(gdi::MeasureTextRun(hello).Width, 60 + 10, 1e-9);
  hello.CharacterExtra = 0;
  hello.Advances = {10, 20};  // fewer than the characters: the face's own for the rest
  const double own = gdi::MeasureTextRun(MakeRun(U"llo", 24, 0, 0)).Width;
  // The two given advances cover "He" and make 30; "llo" keeps the widths of the face.
  EXPECT_NEAR(gdi::MeasureTextRun(hello).Width, 30 + own, 1e-9);
  // A fixed-pitch face's advances are all equal.
  TTextRun mono = MakeRun(U"iiWW", 20, 0, 0);
  mono.Font.Family = "Courier New";
  EXPECT_NEAR(gdi::MeasureTextRun(mono).Width, 4 * 1229 * 20 / 2048.0, 1e-9);
}

TEST_F(TextTest, GivenAdvancesPlaceEachGlyph) {
  Surface s(200, 60);
  s.Clear(kWhite);
  TTextRun run = MakeRun(U"HH", kEm, 20, 50);
  run.Advances = {100, 100};
  gdi::DrawTextRun(s.dc(), run);
  const TInk ink = InkOf(s);
  EXPECT_NEAR(ink.Left, kHLeft, 1.5) << Print(ink);
  // The second glyph starts 100 pixels after the first instead of the natural 28.9, so its right
  // edge is the right edge of the first plus 100, about 145.6.
  EXPECT_NEAR(ink.Right, kHRight + 100, 1.5) << Print(ink);
  EXPECT_EQ(s.At(static_cast<int>(kHRight) + 10, 40), kWhite) << "a gap between the two";
}

TEST_F(TextTest, UnderlineAndStrikeOutRunAlongTheAdvance) {
  // Liberation Sans: underline centred 142 units below the baseline, 150
  // thick; strike-out from 530 units above it down to 428.
  struct TCase {
    bool Underline, StrikeOut;
    // From 67 to 217 units below the baseline for the underline, or about 61.3 to 64.2 on the
    // surface, and from about 49.6 to 51.6 for the strike-out.
    double Top, Bottom;  // of the line, about the baseline, y down
  } cases[] = {{true, false, (142 - 75) * kUnit, (142 + 75) * kUnit}, {false, true, -530 * kUnit, -428 * kUnit}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Underline ? "underline" : "strike-out");
    Surface s(100, 100);
    s.Clear(kWhite);
    TTextRun run = MakeRun(U"_", kEm, 20, 60);
    // Replaces the text given to MakeRun. With glyph ink present the box would no longer be that
    // of the line alone.
    run.Text = U"  ";  // spaces: only the line is inked
    run.Font.Underline = c.Underline;
    run.Font.StrikeOut = c.StrikeOut;
    gdi::DrawTextRun(s.dc(), run);
    const TInk ink = InkOf(s);
    const double width = gdi::MeasureTextRun(run).Width;
    EXPECT_NEAR(ink.Left, 20, 1) << Print(ink);
    EXPECT_NEAR(ink.Right, 20 + width, 1) << Print(ink);
    EXPECT_NEAR(ink.Top, 60 + c.Top, 1) << Print(ink);
    EXPECT_NEAR(ink.Bottom, 60 + c.Bottom, 1) << Print(ink);
  }
}

TEST_F(TextTest, OriginAndClipAreHonoured) {
  Surface plain(100, 100);
  plain.Clear(kWhite);
  gdi::DrawTextRun(plain.dc(), MakeRun(U"HH", kEm, 10, 60));
  const TInk whole = InkOf(plain);

  Surface moved(100, 100);
  moved.Clear(kWhite);
  SetViewportOrgEx(moved.dc(), 7, -5, nullptr);
  gdi::DrawTextRun(moved.dc(), MakeRun(U"HH", kEm, 10, 60));
  const TInk shifted = InkOf(moved);
  EXPECT_EQ(shifted.Left, whole.Left + 7);
  EXPECT_EQ(shifted.Top, whole.Top - 5);
  // The origin moves by whole pixels, so every glyph keeps its position within the pixel grid and
  // has to give the same coverage, pixel for pixel.
  EXPECT_EQ(shifted.Count, whole.Count);

  Surface clipped(100, 100);
  clipped.Clear(kWhite);
  IntersectClipRect(clipped.dc(), 0, 40, 40, 100);
  gdi::DrawTextRun(clipped.dc(), MakeRun(U"HH", kEm, 10, 60));
  const std::vector<COLORREF> a = plain.All(), b = clipped.All();
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * 100 + x);
      const bool inside = x < 40 && y >= 40;
      // Inside the clip the pixels must equal the unclipped ones exactly, so clipping may only
      // drop pixels and never change a glyph's edge. The clip ends at x = 40 exclusive and starts
      // at y = 40 inclusive.
      ASSERT_EQ(b[i], inside ? a[i] : kWhite) << x << ", " << y;
    }
}

TEST_F(TextTest, BlendsOverWhatIsThereAndHonoursQuality) {
  for (const int quality : {0, 3}) {
    SCOPED_TRACE(quality);
    Surface s(100, 100);
    s.Clear(kBlue);
    TTextRun run = MakeRun(U"Hxo", 30, 5, 60);
    run.Color = kRed;
    run.Font.Quality = static_cast<std::uint8_t>(quality);
    gdi::DrawTextRun(s.dc(), run);
    int red = 0, mixed = 0;
    for (COLORREF c : s.All()) {
      if (c == kRed) ++red;
      if (c != kRed && c != kBlue) {
        ++mixed;
        // The mask picks the green byte of a COLORREF. Neither colour has any green, so a non-zero
        // value means that channels were mixed up or that another background was blended in.
        EXPECT_EQ(c & 0x00FF00, 0u) << "a blend of red and blue has no green";
      }
    }
    EXPECT_GT(red, 50);
    if (quality == 3)
      EXPECT_EQ(mixed, 0) << "without anti-aliasing every pixel is the text's or the background's";
    else
      EXPECT_GT(mixed, 10) << "anti-aliased edges";
  }
}

TEST_F(TextTest, TheDirect32BitPathBlendsAsTheGeneralOne) {
  // A 32-bit surface is blended in place, a 24-bit one through the
  // format's pack and unpack: the same colours either way.
  std::vector<std::vector<COLORREF>> results;
  for (const WORD bpp : {WORD{32}, WORD{24}}) {
    Surface s(90, 60, bpp);
    // The three bytes of this colour differ, as do those of the text colour, so a path that
    // swapped channels could not pass by chance.
    s.Clear(0x336699);
    TTextRun run = MakeRun(U"Blend 42", 17, 3, 40);
    run.Color = 0x10E0A0;
    run.M21 = 0.3;  // slanted, so that edges have every coverage
    run.Font.Underline = true;
    gdi::DrawTextRun(s.dc(), run);
    results.push_back(s.All());
  }
  // Exact equality: both paths have to round the blend in the same way, not just come close.
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(TextTest, APaletteSurfaceGetsTheNearestColour) {
  Surface s(60, 60, 8);
  s.Clear(kWhite);
  TTextRun run = MakeRun(U"H", 30, 5, 50);
  run.Color = kRed;
  // Without anti-aliasing there are no blended colours to map, so every text pixel should read
  // back as pure red. A wrong palette entry leaves the count at 0.
  run.Font.Quality = 3;
  gdi::DrawTextRun(s.dc(), run);
  int red = 0;
  for (COLORREF c : s.All()) red += c == kRed;
  EXPECT_GT(red, 50);
}

TEST_F(TextTest, AverageWidthStretchesTheGlyphs) {
  // The average character width of Arial's metric twin is Arial's own (904
  // of 2048 units), not the average over all its glyphs that the face's
  // table holds (1187), so a font asked for by its width gets the width
  // the desktop gives it.
  TFontRequest arial;
  arial.Family = "Arial";
  // 904 / 2048 is 0.441 and 1187 / 2048 is 0.580, so the tolerance of 0.02 accepts the first and
  // rules out the second.
  EXPECT_NEAR(gdi::FaceMetrics(arial).AverageWidth, 904 / 2048.0, 0.02);
  TFontRequest courier;
  courier.Family = "Courier New";
  EXPECT_DOUBLE_EQ(gdi::FaceMetrics(courier).AverageWidth, 1229 / 2048.0);
  const double average = gdi::FaceMetrics(arial).AverageWidth * kEm;
  Surface s(160, 100);
  s.Clear(kWhite);
  TTextRun run = MakeRun(U"H", kEm, 20, 60);
  // Asking for twice the face's own average should scale x by 2 and leave the height alone: the
  // ink runs from about 26.6 to 71.3 while its top stays at 32.5.
  run.AverageWidth = 2 * average;
  gdi::DrawTextRun(s.dc(), run);
  const TInk ink = InkOf(s);
  EXPECT_NEAR(ink.Left, 20 + 2 * (kHLeft - 20), 2) << Print(ink);
  EXPECT_NEAR(ink.Right, 20 + 2 * (kHRight - 20), 2) << Print(ink);
  EXPECT_NEAR(ink.Top, kHTop, 1.5) << Print(ink);
  EXPECT_NEAR(gdi::MeasureTextRun(run).Width, 2 * 1479 * kUnit, 0.2);
}

TEST_F(TextTest, LargeAndDegenerateRunsDrawOnlyWhatIsVisible) {
  // Far larger than the surface: drawn from the outline, limited to it.
  Surface s(100, 100);
  s.Clear(kWhite);
  // At em 2048 one font unit is one pixel. Pixel (10, 50) is 310 units right of the glyph's origin
  // and 950 above the baseline; pixel (90, 50) is 390 units right, past the left stem.
  gdi::DrawTextRun(s.dc(), MakeRun(U"H", 2048, -300, 1000));
  EXPECT_EQ(s.At(10, 50), kBlack) << "inside the left stem";
  EXPECT_EQ(s.At(90, 50), kWhite) << "between the stems";
  // Nothing for a zero, negative or not-a-number size, a flat matrix, or
  // an empty text; no failure either.
  TTextRun bad[5] = {MakeRun(U"H", 0, 20, 60), MakeRun(U"H", -5, 20, 60), MakeRun(U"H", std::nan(""), 20, 60),
                     MakeRun(U"H", 40, 20, 60), MakeRun(U"", 40, 20, 60)};
  // With the first row of the matrix zero its determinant is 0 and every glyph collapses onto a
  // line. The run is otherwise the valid one of 40 at (20, 60), so only the matrix can stop it.
  bad[3].M11 = bad[3].M12 = 0;
  for (const TTextRun& run : bad) {
    Surface t(60, 60);
    t.Clear(kWhite);
    gdi::DrawTextRun(t.dc(), run);
    EXPECT_TRUE(InkOf(t).Empty());
  }
  // Far away and huge: skipped without work.
  Surface t(60, 60);
  t.Clear(kWhite);
  // Coordinates this large would overflow an int once scaled to fractions of a pixel. The runs
  // from here on only have to return.
  gdi::DrawTextRun(t.dc(), MakeRun(U"HHHH", 40, 1e9, -1e9));
  TTextRun huge = MakeRun(U"H", 1e7, 0, 0);
  huge.Font.Underline = true;
  gdi::DrawTextRun(t.dc(), huge);
  gdi::DrawTextRun(nullptr, MakeRun(U"H", 40, 0, 0));
}

TEST_F(TextTest, ManyThreadsDrawTheSamePixelsAsOne) {
  constexpr int kThreads = 8;
  // Paints a picture that depends on n alone, so it can be repeated and compared. Family and size
  // follow n + k, so picture 0 at k = 1 and picture 1 at k = 0 ask for the same family and size at
  // different angles, and the threads compete for shared faces.
  auto paint = [](int n, Surface& s) {
    s.Clear(kWhite);
    const char* families[] = {"Arial", "Times New Roman", "Courier New", "Symbol"};
    for (int k = 0; k < 12; ++k) {
      TTextRun run = MakeRun(U"Turned text, 12345", 10 + (n + k) % 7 * 3, 10 + k * 3, 40 + k * 5);
      run.Font.Family = families[(n + k) % 4];
      run.Font.Weight = k % 2 ? 700 : 400;
      run.Font.Underline = k % 3 == 0;             // lines are rasterised straight from outlines
      run.EmHeight = k == 5 ? 300 : run.EmHeight;  // too large to cache
      const double a = (n * 37 + k * 11) * std::numbers::pi / 180;
      run.M11 = std::cos(a);
      run.M12 = -std::sin(a);
      run.M21 = std::sin(a);
      run.M22 = std::cos(a);
      gdi::DrawTextRun(s.dc(), run);
    }
  };
  std::vector<std::vector<COLORREF>> alone;
  for (int n = 0; n < kThreads; ++n) {
    Surface s(160, 160);
    paint(n, s);
    alone.push_back(s.All());
  }
  gdi::detail::SetFontConfigForTesting("", {});  // every cache empty, so the threads fill them at once
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates; no lock is needed.
  std::vector<std::vector<COLORREF>> together(kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&, n] {
      Surface s(160, 160);
      // The first round runs while the caches are being filled, the later ones mostly after that.
      // Each round clears the surface first, so the comparison sees the last one.
      for (int round = 0; round < 3; ++round) paint(n, s);
      together[static_cast<std::size_t>(n)] = s.All();
    });
  // Every thread has to finish before its result is read, and before the vectors it holds by
  // reference go out of scope.
  for (std::thread& t : threads) t.join();
  for (int n = 0; n < kThreads; ++n)
    EXPECT_EQ(together[static_cast<std::size_t>(n)], alone[static_cast<std::size_t>(n)]) << n;
}

// ---------------------------------------------------------------------------
// The text calls of the raster layer.

LOGFONTW LogFont(const char16_t* face, LONG height, LONG weight = FW_NORMAL) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = DEFAULT_CHARSET;
  // Stops one short of the array's size; the structure was zeroed above, so a name that is too
  // long is cut but still ends in a NUL.
  for (int i = 0; face[i] != 0 && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

// A surface with a font selected for the scope.
class FontSurface : public Surface {
 public:
  FontSurface(int width, int height, const LOGFONTW& lf) : Surface(width, height), FFont(CreateFontIndirectW(&lf)) {
    FOld = SelectObject(dc(), FFont);
    Clear(kWhite);
    // In opaque mode the text would fill its cells with the background colour, and InkOf could
    // then measure the cells instead of the glyphs.
    SetBkMode(dc(), TRANSPARENT);
  }
  ~FontSurface() {
    // The old font goes back first because a font still selected into a DC cannot be deleted. The
    // base class is destroyed after this body, so the DC is still there.
    SelectObject(dc(), FOld);
    DeleteObject(FFont);
  }

 private:
  HFONT FFont;
  HGDIOBJ FOld = nullptr;
};

TEST_F(TextTest, FontObjectsAreSelectedSavedAndDeletedLikeOtherObjects) {
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const LOGFONTW lf = LogFont(u"Times New Roman", -20, FW_BOLD);
  HFONT font = CreateFontIndirectW(&lf);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(GetObjectType(font), OBJ_FONT);
  LOGFONTW back{};
  // A null buffer asks for the size needed and copies nothing.
  EXPECT_EQ(GetObject(font, 0, nullptr), static_cast<int>(sizeof(LOGFONTW)));
  EXPECT_EQ(GetObject(font, sizeof back, &back), static_cast<int>(sizeof(LOGFONTW)));
  EXPECT_EQ(std::u16string(back.lfFaceName), u"Times New Roman");
  EXPECT_EQ(back.lfHeight, -20);
  EXPECT_EQ(back.lfWeight, FW_BOLD);

  Surface s(10, 10);
  EXPECT_EQ(GetCurrentObject(s.dc(), OBJ_FONT), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), OBJ_FONT);
  const int saved = SaveDC(s.dc());
  EXPECT_EQ(SelectObject(s.dc(), font), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(GetCurrentObject(s.dc(), OBJ_FONT), font);
  // The font is still selected, so deleting it is refused and it stays usable. RestoreDC then
  // selects the saved font again, which releases this one, and the same call succeeds.
  EXPECT_FALSE(DeleteObject(font));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  RestoreDC(s.dc(), saved);
  EXPECT_EQ(GetCurrentObject(s.dc(), OBJ_FONT), GetStockObject(SYSTEM_FONT));
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_TRUE(DeleteObject(GetStockObject(SYSTEM_FONT))) << "stock objects stay";
  EXPECT_EQ(GetObjectType(GetStockObject(SYSTEM_FONT)), OBJ_FONT);
}

TEST_F(TextTest, HeightSignWidthAndWeightGiveTheMetrics) {
  struct TCase {
    LONG Height, Width, Weight;
    // Whole pixels checked to within 1, since rounding may go either way. For height -40 the exact
    // values are 36.2 for the ascent, 8.5 for the descent and 4.7 for the internal leading.
    LONG WantHeight, WantAscent, WantInternalLeading, WantAverage;
  } cases[] = {
      // Character height 40: ascent 1854, descent 434 of 2048 to the em.
      {-40, 0, FW_NORMAL, 37 + 9, 37, 6, 18},
      // Cell height 46: the em is 46 / (2288 / 2048) = 41.2.
      {46, 0, FW_NORMAL, 47, 38, 6, 18},
      {0, 0, FW_NORMAL, 16 + 1, 13, 3, 6},
      {-40, 10, FW_BOLD, 46, 37, 6, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Height);
    LOGFONTW lf = LogFont(u"Arial", c.Height, c.Weight);
    lf.lfWidth = c.Width;
    FontSurface s(10, 10, lf);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(s.dc(), &tm));
    EXPECT_NEAR(tm.tmHeight, c.WantHeight, 1);
    EXPECT_NEAR(tm.tmAscent, c.WantAscent, 1);
    // Exact, so the height has to be the sum of the rounded parts and not rounded on its own: 44.7
    // would give 45 where 37 + 9 gives 46.
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_NEAR(tm.tmInternalLeading, c.WantInternalLeading, 1);
    EXPECT_NEAR(tm.tmAveCharWidth, c.WantAverage, 1);
    EXPECT_EQ(tm.tmWeight, c.Weight);
    // The flag reads the wrong way round, as in GDI: a set bit means variable pitch and a clear
    // one fixed pitch.
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, TMPF_FIXED_PITCH) << "variable pitch";
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), u"HH", 2, &size));
    EXPECT_EQ(size.cy, tm.tmHeight);
  }
  FontSurface mono(10, 10, LogFont(u"Courier New", -20));
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(mono.dc(), &tm));
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "fixed pitch";
  EXPECT_EQ(tm.tmAveCharWidth, 12) << "1229 of 2048 units at em 20";
}

TEST_F(TextTest, AlignmentPlacesTheReferencePoint) {
  // "H" at em 40: its ink relative to the start of its baseline.
  const double inkLeft = 168 * kUnit, inkRight = 1312 * kUnit, inkTop = -1409 * kUnit, advance = 1479 * kUnit;
  const double ascent = 1854 * kUnit, descent = 434 * kUnit;
  struct TCase {
    UINT Align;
    // For TA_TOP the reference point is the top of the cell, so the baseline lies an ascent below
    // it; for TA_BOTTOM it lies a descent above. With TA_RIGHT | TA_TOP the text starts at 60 -
    // 28.9 = 31.1 and its baseline is at 70 + 36.2 = 106.2.
    double StartX, BaselineY;  // where the baseline starts, about the reference point
  } cases[] = {
      {TA_LEFT | TA_TOP, 0, ascent},
      {TA_LEFT | TA_BASELINE, 0, 0},
      {TA_LEFT | TA_BOTTOM, 0, -descent},
      {TA_RIGHT | TA_TOP, -advance, ascent},
      {TA_CENTER | TA_BASELINE, -advance / 2, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Align);
    FontSurface s(120, 140, LogFont(u"Arial", -40));
    // The setter returns the previous alignment, which also pins the default of a new DC.
    EXPECT_EQ(SetTextAlign(s.dc(), c.Align), TA_LEFT | TA_TOP);
    EXPECT_EQ(GetTextAlign(s.dc()), c.Align);
    ASSERT_TRUE(TextOutW(s.dc(), 60, 70, u"H", 1));
    const TInk ink = InkOf(s);
    EXPECT_NEAR(ink.Left, 60 + c.StartX + inkLeft, 1.5) << Print(ink);
    EXPECT_NEAR(ink.Right, 60 + c.StartX + inkRight, 1.5) << Print(ink);
    EXPECT_NEAR(ink.Top, 70 + c.BaselineY + inkTop, 1.5) << Print(ink);
    EXPECT_NEAR(ink.Bottom, 70 + c.BaselineY, 1) << Print(ink);
  }
}

TEST_F(TextTest, TheCurrentPositionMovesPastTheText) {
  FontSurface s(200, 60, LogFont(u"Arial", -20));
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), u"Hello", 5, &size));
  SetTextAlign(s.dc(), TA_UPDATECP | TA_BASELINE);
  MoveToEx(s.dc(), 10, 40, nullptr);
  // With TA_UPDATECP the coordinates passed are ignored. These lie far off the surface, so using
  // them would leave no ink at all.
  ASSERT_TRUE(TextOutW(s.dc(), 999, 999, u"Hello", 5));
  POINT p{};
  GetCurrentPositionEx(s.dc(), &p);
  EXPECT_NEAR(p.X, 10 + size.cx, 1);
  EXPECT_EQ(p.Y, 40);
  const TInk first = InkOf(s);
  EXPECT_LT(first.Left, 14) << "drawn at the current position, not at (999, 999): " << Print(first);
  ASSERT_TRUE(TextOutW(s.dc(), 0, 0, u"Hello", 5));
  // Both texts are on the surface now, so the right edge of all the ink should have moved by about
  // one text width; 3 pixels are left for rounding.
  EXPECT_GT(InkOf(s).Right, first.Right + size.cx - 3) << "the second text follows the first";
  // Replaces all the flags, so the baseline alignment is gone as well. Only the x of the current
  // position is looked at from here on.
  SetTextAlign(s.dc(), TA_UPDATECP | TA_RIGHT);
  GetCurrentPositionEx(s.dc(), &p);
  const LONG before = p.X;
  ASSERT_TRUE(TextOutW(s.dc(), 0, 0, u"Hello", 5));
  GetCurrentPositionEx(s.dc(), &p);
  EXPECT_NEAR(p.X, before - size.cx, 1) << "right-aligned text moves it back";
}

TEST_F(TextTest, EscapementTurnsTheBaseline) {
  LOGFONTW lf = LogFont(u"Arial", -40);
  // Angles are in tenths of a degree, so 900 is a quarter turn anticlockwise. The orientation gets
  // the same value so that the letters turn together with the baseline.
  lf.lfEscapement = 900;
  lf.lfOrientation = 900;
  FontSurface s(120, 120, lf);
  SetTextAlign(s.dc(), TA_BASELINE);
  ASSERT_TRUE(TextOutW(s.dc(), 50, 100, u"H", 1));
  const TInk ink = InkOf(s);
  // The baseline runs up from (50, 100); the letter's top points left.
  EXPECT_NEAR(ink.Left, 50 - 1409 * kUnit, 1.5) << Print(ink);
  EXPECT_NEAR(ink.Right, 50, 1) << Print(ink);
  EXPECT_NEAR(ink.Top, 100 - 1312 * kUnit, 1.5) << Print(ink);
  EXPECT_NEAR(ink.Bottom, 100 - 168 * kUnit, 1.5) << Print(ink);
}

TEST_F(TextTest, OpaqueRectanglesCellsAndClipping) {
  const RECT rect{10, 10, 30, 25};
  struct TCase {
    const char* Name;
    UINT Options;
    int BkMode;
    // What the background colour covers (the cells when Right < 0); with
    // ClippedToRect the text's ink stays inside the rectangle.
    TRect Filled;
    bool ClippedToRect;
  } cases[] = {
      {"ETO_OPAQUE", ETO_OPAQUE, TRANSPARENT, rect, false},
      {"ETO_OPAQUE | ETO_CLIPPED", ETO_OPAQUE | ETO_CLIPPED, TRANSPARENT, rect, true},
      {"ETO_CLIPPED", ETO_CLIPPED, TRANSPARENT, {}, true},
      {"OPAQUE mode fills the cells", 0, OPAQUE, {5, 5, -1, -1}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FontSurface s(100, 60, LogFont(u"Arial", -20));
    SetBkMode(s.dc(), c.BkMode);
    SetBkColor(s.dc(), kGreen);
    SetTextColor(s.dc(), kRed);
    ASSERT_TRUE(ExtTextOutW(s.dc(), 5, 5, c.Options, &rect, u"HHH", 3, nullptr));
    TEXTMETRICW tm{};
    GetTextMetricsW(s.dc(), &tm);
    SIZE size{};
    GetTextExtentPoint32W(s.dc(), u"HHH", 3, &size);
    TRect filled = c.Filled;
    // The cells can only be known once the font is selected, so the row marks them with a negative
    // Right and the measured text size is filled in here.
    if (filled.Right < 0) filled = {5, 5, 5 + size.cx, 5 + tm.tmHeight};
    int covered = 0, wrongGreen = 0, outsideInk = 0;
    const std::vector<COLORREF> all = s.All();
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) {
        const COLORREF p = all[static_cast<std::size_t>(y * 100 + x)];
        const bool inFill = x >= filled.Left && x < filled.Right && y >= filled.Top && y < filled.Bottom;
        const bool inRect = x >= rect.Left && x < rect.Right && y >= rect.Top && y < rect.Bottom;
        // Text over the fill counts as covered too, so any white pixel left inside makes the count
        // fall short. For the rectangle of 20 by 15 it has to be exactly 300.
        if (p != kWhite && inFill) ++covered;
        if (p == kGreen && !inFill) ++wrongGreen;
        // The text is wider than the rectangle, about 43 pixels from x = 5 against 10 to 30, so
        // without clipping there would be ink on both sides of it.
        if (p != kWhite && p != kGreen && c.ClippedToRect && !inRect) ++outsideInk;
      }
    EXPECT_EQ(covered, filled.Width() * filled.Height()) << "the background is filled under the text";
    EXPECT_EQ(wrongGreen, 0);
    EXPECT_EQ(outsideInk, 0);
  }
  {
    // No text at all: the rectangle is still filled.
    Surface s(40, 40);
    s.Clear(kWhite);
    SetBkColor(s.dc(), kBlue);
    ASSERT_TRUE(ExtTextOutW(s.dc(), 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr));
    EXPECT_EQ(s.At(10, 10), kBlue);
    // The last pixel inside; its neighbour at x = 30 is outside, as the right edge is exclusive.
    EXPECT_EQ(s.At(29, 24), kBlue);
    EXPECT_EQ(s.At(30, 24), kWhite);
  }
  Surface s(10, 10);
  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  ExtTextOutW(s.dc(), 0, 0, ETO_CLIPPED, &rect, u"H", 1, nullptr);
  // A return of 0 means that the DC has no clip region, so the clipping for the one call must not
  // stay behind.
  EXPECT_EQ(GetClipRgn(s.dc(), probe), 0) << "the clip is as it was";
  DeleteObject(probe);
}

TEST_F(TextTest, SpacingFromTheExtraAndTheAdvanceArray) {
  FontSurface s(200, 60, LogFont(u"Arial", -20));
  SIZE plain{}, spaced{};
  GetTextExtentPoint32W(s.dc(), u"Hello", 5, &plain);
  EXPECT_EQ(SetTextCharacterExtra(s.dc(), 3), 0);
  EXPECT_EQ(GetTextCharacterExtra(s.dc()), 3);
  GetTextExtentPoint32W(s.dc(), u"Hello", 5, &spaced);
  EXPECT_EQ(spaced.cx, plain.cx + 15);
  SetTextCharacterExtra(s.dc(), 0);
  // The advance array places each character; a surrogate pair is one.
  const INT dx[] = {60, 0, 0};
  SetTextAlign(s.dc(), TA_BASELINE);
  ASSERT_TRUE(ExtTextOutW(s.dc(), 10, 40, 0, nullptr, u"HH", 2, dx));
  const TInk ink = InkOf(s);
  // The second "H" starts at 10 + 60 = 70 and its right stem ends 12.8 pixels further on, near
  // 82.8.
  EXPECT_NEAR(ink.Right, 10 + 60 + 1312 * 20 / 2048.0, 1.5) << Print(ink);
  SIZE pair{}, one{};
  // The character lies outside the 16-bit range and takes two UTF-16 units, hence the count of 2
  // for one character.
  GetTextExtentPoint32W(s.dc(), u"\U0001F600", 2, &pair);
  GetTextExtentPoint32W(s.dc(), u"x", 1, &one);
  EXPECT_GT(pair.cx, 0);
  EXPECT_EQ(pair.cy, one.cy);
}

TEST_F(TextTest, BadArgumentsFail) {
  EXPECT_FALSE(TextOutW(nullptr, 0, 0, u"H", 1));
  EXPECT_EQ(SetTextAlign(nullptr, TA_LEFT), GDI_ERROR);
  EXPECT_EQ(GetTextAlign(nullptr), GDI_ERROR);
  // Zero and negative extras are ordinary values here, so failure is reported as the smallest int
  // instead.
  EXPECT_EQ(SetTextCharacterExtra(nullptr, 1), static_cast<int>(0x80000000u));
  Surface s(10, 10);
  EXPECT_FALSE(TextOutW(s.dc(), 0, 0, nullptr, 2));
  EXPECT_FALSE(TextOutW(s.dc(), 0, 0, u"H", -1));
  // A null text is refused only when characters are asked for; with a count of 0 there is nothing
  // to read and the call succeeds.
  EXPECT_TRUE(TextOutW(s.dc(), 0, 0, nullptr, 0));
  SIZE size{};
  EXPECT_FALSE(GetTextExtentPoint32W(s.dc(), u"H", 1, nullptr));
  EXPECT_FALSE(GetTextExtentPoint32W(nullptr, u"H", 1, &size));
  EXPECT_FALSE(GetTextMetricsW(s.dc(), nullptr));
}

}  // namespace
