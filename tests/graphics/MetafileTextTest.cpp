// Metafile text played onto 32-bit bitmaps: the ink of each text (the box
// of the pixels it changes) lands where its records say, within 2 pixels:
// placed by its alignment, as tall as its font asks, turned by its
// escapement, mirrored or upright as its graphics mode says.
//
// The expectations come from the records and from the face's own
// proportions: the font service's ascent, descent and advance widths, and
// the height and side bearings of a capital H in the metric-compatible
// sans face Arial resolves to.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <swivlet/platform/gdi/TextRender.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Metafile.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>

#include "tools/metagen/Fixtures.h"

using namespace swivlet;

namespace {

using metagen::EmfWriter;
using metagen::Font;
using metagen::Out;
using metagen::Text;
namespace emr = metagen::emr;

const std::filesystem::path kData = SWIVLET_METAFILE_DATA;

constexpr std::uint32_t kWhite = 0xFFFFFF, kRedPx = 0xFF0000, kBluePx = 0x0000FF, kGreenPx = 0x00FF00;
constexpr double kCapHeight = 0.69, kBearing = 0.08;  // of the em, for the H of the face Arial resolves to
constexpr double kSlack = 2;

std::vector<std::uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(kData / name, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Drawn {
  std::unique_ptr<TBitmap> bitmap;
  graphics::MetafilePlayResult result;
};

// The picture played at (0, 0, w, h) over white.
Drawn Play(const std::vector<std::uint8_t>& bytes, int w, int h) {
  Drawn d;
  d.bitmap = std::make_unique<TBitmap>();
  d.bitmap->SetPixelFormat(TPixelFormat::pf32bit);
  d.bitmap->SetSize(w, h);
  d.bitmap->Canvas()->Brush().SetColor(static_cast<TColor>(0xFFFFFF));
  d.bitmap->Canvas()->FillRect(Rect(0, 0, w, h));
  d.result = graphics::PlayMetafile(d.bitmap->Canvas()->Handle(), codecs::ReadMetafile(bytes), Rect(0, 0, w, h));
  return d;
}

std::uint32_t Px(TBitmap& b, int x, int y) { return static_cast<std::uint32_t*>(b.ScanLine(y))[x] & 0x00FFFFFF; }

// A box with real edges, for expectations.
struct Box {
  double left, top, right, bottom;
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
}

// The bounding box of the pixels in region that are not white (or, with
// only, of that colour); empty when there are none.
std::optional<Box> Ink(TBitmap& b, const TRect& region, std::optional<std::uint32_t> only = std::nullopt) {
  std::optional<Box> box;
  for (int y = region.Top; y < region.Bottom; ++y)
    for (int x = region.Left; x < region.Right; ++x) {
      const std::uint32_t p = Px(b, x, y);
      if (only ? p != *only : p == kWhite) continue;
      if (!box) box = Box{double(x), double(y), double(x + 1), double(y + 1)};
      box->left = std::min<double>(box->left, x);
      box->top = std::min<double>(box->top, y);
      box->right = std::max<double>(box->right, x + 1);
      box->bottom = std::max<double>(box->bottom, y + 1);
    }
  return box;
}

void ExpectNear(const std::optional<Box>& got, const Box& want, const std::string& what, double slack = kSlack) {
  ASSERT_TRUE(got.has_value()) << what << ": nothing drawn";
  const bool near = std::abs(got->left - want.left) <= slack && std::abs(got->top - want.top) <= slack &&
                    std::abs(got->right - want.right) <= slack && std::abs(got->bottom - want.bottom) <= slack;
  EXPECT_TRUE(near) << what << ": ink " << *got << ", expected " << want;
}

// The face Arial resolves to, at an em of 1.
gdi::TFontRequest Arial(int weight = 400) {
  gdi::TFontRequest r;
  r.Family = "Arial";
  r.Weight = weight;
  return r;
}
double Ascent() { return gdi::FaceMetrics(Arial()).Ascent; }
double Descent() { return gdi::FaceMetrics(Arial()).Descent; }
double Width(const std::u32string& text, double em, int weight = 400) {
  gdi::TTextRun run;
  run.Font = Arial(weight);
  run.EmHeight = em;
  run.Text = text;
  return gdi::MeasureTextRun(run).Width;
}

// The ink of H's whose baseline starts at (x, y), upright, advancing by
// width in all.
Box Capitals(double x, double y, double width, double em) {
  return {x + kBearing * em, y - kCapHeight * em, x + width - kBearing * em, y};
}

// The box of a capitals' ink turned by degrees counter-clockwise about the
// start of its baseline.
Box TurnedCapitals(double x, double y, double width, double em, double degrees) {
  const double t = degrees * 3.14159265358979 / 180, c = std::cos(t), s = std::sin(t);
  Box b{1e9, 1e9, -1e9, -1e9};
  const double l = kBearing * em, r = width - kBearing * em, top = -kCapHeight * em;
  for (const auto& [u, v] : {std::pair{l, 0.0}, {r, 0.0}, {l, top}, {r, top}}) {
    const double px = x + u * c + v * s, py = y - u * s + v * c;
    b = {std::min(b.left, px), std::min(b.top, py), std::max(b.right, px), std::max(b.bottom, py)};
  }
  return b;
}

}  // namespace

// "HH" at each of the nine alignments lands with its left end, centre or
// right end at the reference point, and with the cell's top, the baseline
// or the cell's bottom there.
TEST(MetafileText, AlignmentPlacesTheTextAroundItsReferencePoint) {
  Drawn d = Play(ReadFile("text-align.emf"), 320, 160);
  EXPECT_EQ(d.result.skipped, 0);
  const double em = 20, w = Width(U"HH", em);
  const double shift[] = {0, -w / 2, -w};
  const char* hNames[] = {"left", "centre", "right"};
  const char* vNames[] = {"top", "baseline", "bottom"};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      const double x = 60 + 100 * col + shift[col];
      const double y = 30 + 50 * row;
      const double baseline = row == 0 ? y + Ascent() * em : row == 1 ? y : y - Descent() * em;
      const TRect region = Rect(10 + 100 * col, 5 + 50 * row, 110 + 100 * col, 55 + 50 * row);
      ExpectNear(Ink(*d.bitmap, region), Capitals(x, baseline, w, em), std::string(hNames[col]) + " " + vNames[row]);
    }
}

// Escapement turns the baseline counter-clockwise on the picture: at 900
// the text reads upwards with its tops to the left; at 300 it climbs.
TEST(MetafileText, EscapementTurnsTheText) {
  Drawn d = Play(ReadFile("text-turned.emf"), 200, 200);
  const double em = 20, w = Width(U"HHHH", em);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 100, 200)), TurnedCapitals(40, 180, w, em, 90), "escapement 900");
  ExpectNear(Ink(*d.bitmap, Rect(100, 0, 200, 200)), TurnedCapitals(110, 180, w, em, 30), "escapement 300");
  // Turned by a quarter, the ink is tall and narrow.
  const Box up = *Ink(*d.bitmap, Rect(0, 0, 100, 200));
  EXPECT_GT(up.bottom - up.top, 3 * (up.right - up.left));
}

// Under a y axis flipped by the window and viewport, text recorded in the
// compatible mode stays upright above its mapped baseline; in the advanced
// mode it mirrors with the axis and hangs below it.
TEST(MetafileText, FlippedAxisMirrorsOnlyAdvancedText) {
  Drawn d = Play(ReadFile("text-flip.emf"), 200, 100);
  const double em = 20, w = Width(U"HH", em);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 100, 100)), Capitals(20, 60, w, em), "compatible");
  const Box upright = Capitals(120, 60, w, em);
  ExpectNear(Ink(*d.bitmap, Rect(100, 0, 200, 100)), Box{upright.left, 60, upright.right, 60 + kCapHeight * em},
             "advanced");
}

// Recorded advances place each character: the third H begins 80 units
// after the first.
TEST(MetafileText, AdvancesPlaceEachCharacter) {
  Drawn d = Play(ReadFile("text-dx.emf"), 200, 100);
  const double em = 20, h = Width(U"H", em);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)), Capitals(20, 60, 80 + h, em), "HHH");
  // Nothing between the first two H's.
  EXPECT_FALSE(Ink(*d.bitmap, Rect(20 + static_cast<int>(h) + 2, 0, 58, 100)).has_value());
}

// An opaque background fills the text's cell; ETO_OPAQUE fills the
// record's rectangle; ETO_CLIPPED cuts the text to it.
TEST(MetafileText, BackgroundsAndClipping) {
  Drawn d = Play(ReadFile("text-opaque.emf"), 200, 100);
  const double em = 20, w = Width(U"HH", em);
  const double cell = (Ascent() + Descent()) * em;
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 100, 50), kBluePx), Box{20, 10, 20 + w, 10 + cell}, "opaque cell", 1);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 100, 50), kRedPx), Capitals(20, 10 + Ascent() * em, w, em), "text on it");
  ExpectNear(Ink(*d.bitmap, Rect(100, 0, 200, 100), kGreenPx), Box{110, 10, 190, 50}, "opaque rectangle", 0);
  ExpectNear(Ink(*d.bitmap, Rect(100, 0, 200, 100), kRedPx), Capitals(120, 20 + Ascent() * em, w, em),
             "text in the rectangle");
  const std::optional<Box> clipped = Ink(*d.bitmap, Rect(0, 55, 200, 100));
  ExpectNear(clipped, Box{20 + kBearing * em, 60 + (Ascent() - kCapHeight) * em, 40, 60 + Ascent() * em},
             "clipped text");
}

// WMF text: TEXTOUT; EXTTEXTOUT of an odd length with its advances and
// clip rectangle; character extra after every character.
TEST(MetafileText, WmfTextRecords) {
  Drawn d = Play(ReadFile("text.wmf"), 200, 100);
  EXPECT_EQ(d.result.skipped, 0);
  const double em = 20, w = Width(U"HH", em), h = Width(U"H", em);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 100, 50)), Capitals(20, 40, w, em), "TEXTOUT");
  ExpectNear(Ink(*d.bitmap, Rect(0, 50, 100, 100)), Box{20 + kBearing * em, 80 - kCapHeight * em, 60, 80},
             "EXTTEXTOUT cut at 60");
  EXPECT_FALSE(Ink(*d.bitmap, Rect(20 + static_cast<int>(h) + 2, 50, 48, 100)).has_value()) << "advances of 30";
  ExpectNear(Ink(*d.bitmap, Rect(100, 0, 200, 50)), Capitals(120, 40, w + 10, em), "character extra");
}

// The chart: its labels sit where a plotting program puts them, in a
// mapping of ten logical units a pixel.
TEST(MetafileText, ChartLabels) {
  Drawn d = Play(ReadFile("chart.emf"), 320, 240);
  EXPECT_EQ(d.result.skipped, 0);
  const double title = Width(U"Quarterly sales", 16, 700);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 320, 35)),
             Box{160 - title / 2, 10 + (Ascent() - kCapHeight) * 16, 160 + title / 2, 10 + (Ascent() + 0.2) * 16},
             "title", 2.5);
  for (int i = 0; i < 4; ++i) {
    const double centre = 97.5 + 55 * i, top = 205 + (Ascent() - kCapHeight) * 12;
    const std::u32string label{U'Q', static_cast<char32_t>(U'1' + static_cast<unsigned>(i))};
    const double w = Width(label, 12);
    ExpectNear(Ink(*d.bitmap, Rect(static_cast<int>(centre) - 25, 202, static_cast<int>(centre) + 25, 240)),
               Box{centre - w / 2, top, centre + w / 2, top + kCapHeight * 12 + Descent() * 12 * 0.95},
               "label Q" + std::to_string(i + 1), 2.5);
  }
  // "100": right-aligned on its baseline at (55, 104).
  const double hundred = Width(U"100", 12);
  ExpectNear(Ink(*d.bitmap, Rect(28, 85, 58, 108)), Capitals(55 - hundred, 104, hundred, 12), "tick 100");
  // The axis title reads upwards, centred on (15, 120), its cell to the right.
  const double units = Width(U"Units sold", 12);
  const std::optional<Box> axis = Ink(*d.bitmap, Rect(0, 30, 22, 200));
  ASSERT_TRUE(axis.has_value());
  EXPECT_NEAR((axis->top + axis->bottom) / 2, 120, 2);
  EXPECT_NEAR(axis->bottom - axis->top, units, 3);
  EXPECT_GT(axis->left, 15);
}

namespace {

// One text "HH" in font f at (20, 60) on its baseline, on 200 x 100.
std::vector<std::uint8_t> OneText(const Font& f, const Text& t, std::uint32_t type = emr::EXTTEXTOUTW) {
  EmfWriter w;
  metagen::TextSetup(w, f);
  w.Record(emr::SETTEXTALIGN, Out().U32(metagen::kTaBaseline));
  w.Record(type, metagen::EmfText(t, type == emr::EXTTEXTOUTW));
  return metagen::FinishPixels(w, 200, 100, 2);
}

}  // namespace

// A negative height is the em; a positive one the cell, ascent and
// descent together; 0 asks for the default cell of 16 pixels.
TEST(MetafileText, FontHeightCountsTheEmOrTheCell) {
  struct Case {
    std::int32_t height;
    double em;
  };
  const double cell = Ascent() + Descent();
  const Case cases[] = {{-24, 24}, {24, 24 / cell}, {-10, 10}, {40, 40 / cell}, {0, 16 / cell}};
  for (const Case& c : cases) {
    Font f;
    f.height = c.height;
    Drawn d = Play(OneText(f, Text(20, 60, u"HH")), 200, 100);
    ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)), Capitals(20, 60, Width(U"HH", c.em), c.em),
               "height " + std::to_string(c.height));
  }
}

// Text records of every kind draw the same "HH": ANSI and Unicode, one of
// several strings, the small record with and without 8-bit characters.
TEST(MetafileText, EveryEmfTextRecordDraws) {
  const double em = 20, w = Width(U"HH", em);
  std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases;
  cases.push_back({"EXTTEXTOUTW", OneText(Font{}, Text(20, 60, u"HH"))});
  cases.push_back({"EXTTEXTOUTA", OneText(Font{}, Text(20, 60, u"HH"), emr::EXTTEXTOUTA)});
  {
    // POLYTEXTOUTW of two strings: "HH" and an empty one.
    EmfWriter wr;
    metagen::TextSetup(wr, Font{});
    wr.Record(emr::SETTEXTALIGN, Out().U32(metagen::kTaBaseline));
    Out o;
    o.L({0, 0, 0, 0}).U32(1).F32(1).F32(1).U32(2);
    const std::uint32_t offString = 8 + 16 + 12 + 4 + 2 * 40;
    o.L({20, 60}).U32(2).U32(offString).U32(0).L({0, 0, 0, 0}).U32(0);
    o.L({90, 60}).U32(0).U32(0).U32(0).L({0, 0, 0, 0}).U32(0);
    o.U16('H').U16('H');
    wr.Record(emr::POLYTEXTOUTW, o);
    cases.push_back({"POLYTEXTOUTW", metagen::FinishPixels(wr, 200, 100, 2)});
  }
  for (const bool small : {true, false}) {
    EmfWriter wr;
    metagen::TextSetup(wr, Font{});
    wr.Record(emr::SETTEXTALIGN, Out().U32(metagen::kTaBaseline));
    Out o;
    o.L({20, 60}).U32(2).U32(small ? 0x300 : 0x100).U32(1).F32(1).F32(1);  // ETO_NO_RECT
    if (small)
      o.U8('H').U8('H');
    else
      o.U16('H').U16('H');
    wr.Record(emr::SMALLTEXTOUT, o);
    cases.push_back({small ? "SMALLTEXTOUT 8-bit" : "SMALLTEXTOUT", metagen::FinishPixels(wr, 200, 100, 2)});
  }
  for (const auto& [name, bytes] : cases) {
    Drawn d = Play(bytes, 200, 100);
    EXPECT_EQ(d.result.skipped, 0) << name;
    ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)), Capitals(20, 60, w, em), name);
  }
}

// TA_UPDATECP: the text starts at the current position, not at its
// reference point, and leaves it at the end of its advance.
TEST(MetafileText, UpdateCurrentPositionStartsAndMovesTheText) {
  EmfWriter wr;
  metagen::TextSetup(wr, Font{});
  wr.Record(emr::MOVETOEX, Out().L({30, 60}));
  wr.Record(emr::SETTEXTALIGN, Out().U32(metagen::kTaBaseline | metagen::kTaUpdateCp));
  wr.Record(emr::EXTTEXTOUTW, metagen::EmfText(Text(150, 20, u"HH")));
  wr.Record(emr::EXTTEXTOUTW, metagen::EmfText(Text(150, 20, u"HH")));
  Drawn d = Play(metagen::FinishPixels(wr, 200, 100, 2), 200, 100);
  const double em = 20, w = Width(U"HH", em);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)), Capitals(30, 60, 2 * w, em), "two texts from (30, 60)");
}

// Advanced-mode text turns with a turning world transform; compatible-mode
// text keeps to the device's axes. ETO_PDY pairs raise each character.
TEST(MetafileText, WorldTransformAndRisingAdvances) {
  const double em = 20, w = Width(U"HH", em);
  for (const std::uint32_t mode : {1u, 2u}) {
    EmfWriter wr;
    metagen::TextSetup(wr, Font{});
    wr.Record(emr::SETTEXTALIGN, Out().U32(metagen::kTaBaseline));
    // A quarter turn counter-clockwise on the picture about (100, 80).
    wr.Record(emr::SETWORLDTRANSFORM, Out().F32(0).F32(-1).F32(1).F32(0).F32(100).F32(80));
    Text t(0, 0, u"HH");
    t.graphicsMode = mode;
    wr.Record(emr::EXTTEXTOUTW, metagen::EmfText(t));
    Drawn d = Play(metagen::FinishPixels(wr, 200, 100, 2), 200, 100);
    const Box want = mode == 2 ? TurnedCapitals(100, 80, w, em, 90) : Capitals(100, 80, w, em);
    ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)), want, mode == 2 ? "advanced" : "compatible");
  }
  Text rising(20, 60, u"HH", 0x2000);  // ETO_PDY: the second H 30 on and 20 up
  rising.dx = {30, -20, 30, -20};
  Drawn d = Play(OneText(Font{}, rising), 200, 100);
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)),
             Box{20 + kBearing * em, 40 - kCapHeight * em, 50 + Width(U"H", em) - kBearing * em, 60}, "rising");
}

// Fonts too large to be any picture's (an em or an average width of more
// than 4096 pixels) draw nothing and skip their text; the rest plays on.
TEST(MetafileText, VastFontsAreSkipped) {
  struct Case {
    const char* name;
    std::int32_t height, width;
  };
  const Case cases[] = {{"em", -5000, 0}, {"cell", 100000, 0}, {"average width", -20, -150994944}};
  for (const Case& c : cases) {
    Font f;
    f.height = c.height;
    f.width = c.width;
    Drawn d = Play(OneText(f, Text(20, 60, u"HH")), 200, 100);
    EXPECT_EQ(d.result.skipped, 1) << c.name;
    EXPECT_FALSE(Ink(*d.bitmap, Rect(0, 0, 200, 100)).has_value()) << c.name;
  }
}

// A text of glyph indices cannot be drawn with another machine's font: its
// opaque rectangle fills and the record counts as skipped. Text inside a
// path is skipped too.
TEST(MetafileText, GlyphIndicesAndPathsAreSkipped) {
  EmfWriter gw;
  metagen::TextSetup(gw, Font{});
  gw.Record(emr::SETBKCOLOR, Out().U32(metagen::kBkBlue));
  gw.Record(emr::EXTTEXTOUTW, metagen::EmfText(Text(20, 60, u"HH", 0x12, {10, 10, 50, 30})));
  Drawn glyphs = Play(metagen::FinishPixels(gw, 200, 100, 2), 200, 100);
  EXPECT_EQ(glyphs.result.skipped, 1);
  ExpectNear(Ink(*glyphs.bitmap, Rect(0, 0, 200, 100)), Box{10, 10, 50, 30}, "opaque rectangle only", 0);
  EmfWriter wr;
  metagen::TextSetup(wr, Font{});
  wr.Record(emr::BEGINPATH, Out());
  wr.Record(emr::EXTTEXTOUTW, metagen::EmfText(Text(20, 60, u"HH")));
  wr.Record(emr::ENDPATH, Out());
  Drawn path = Play(metagen::FinishPixels(wr, 200, 100, 2), 200, 100);
  EXPECT_EQ(path.result.skipped, 1);
  EXPECT_FALSE(Ink(*path.bitmap, Rect(0, 0, 200, 100)).has_value());
}

// The fixed mapping modes scale the font and the position by the
// reference device's 3.2 pixels a millimetre, with y growing upwards; the
// compatible-mode text stays upright.
TEST(MetafileText, FixedMappingModesScaleTheText) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    double pixelsPerUnit;
    std::int32_t height;
  };
  const Case cases[] = {
      {"MM_LOMETRIC", 2, 0.32, -50},             // 5 mm: 16 pixels
      {"MM_HIMETRIC", 3, 0.032, -500},           // 5 mm
      {"MM_TWIPS", 6, 3.2 * 25.4 / 1440, -240},  // 12 points: 13.5 pixels
  };
  for (const Case& c : cases) {
    EmfWriter wr;
    wr.Record(emr::SETMAPMODE, Out().U32(c.mode));
    Font f;
    f.height = c.height;
    metagen::TextSetup(wr, f);
    wr.Record(emr::SETTEXTALIGN, Out().U32(metagen::kTaBaseline));
    const auto x = static_cast<std::int32_t>(std::lround(30 / c.pixelsPerUnit));
    const auto y = static_cast<std::int32_t>(std::lround(-60 / c.pixelsPerUnit));
    wr.Record(emr::EXTTEXTOUTW, metagen::EmfText(Text(x, y, u"HH")));
    Drawn d = Play(metagen::FinishPixels(wr, 200, 100, 2), 200, 100);
    const double em = -c.height * c.pixelsPerUnit;
    ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)), Capitals(30, 60, Width(U"HH", em), em), c.name);
  }
}

// In the advanced mode an orientation apart from the escapement turns each
// glyph about its pen position while the baseline keeps its direction:
// "HH" along a level baseline, each H standing on its side.
TEST(MetafileText, OrientationTurnsGlyphsApartFromTheBaseline) {
  Font f;
  f.orientation = 900;
  Text t(40, 60, u"HH");
  t.graphicsMode = 2;
  Drawn d = Play(OneText(f, t), 200, 100);
  const double em = 20, h = Width(U"H", em), b = kBearing * em;
  ExpectNear(Ink(*d.bitmap, Rect(0, 0, 200, 100)), Box{40 - kCapHeight * em, 60 - h + b, 40 + h, 60 - b}, "turned H's");
}

// Underline reaches below the baseline; bold strokes cover more pixels.
TEST(MetafileText, UnderlineAndWeight) {
  Font underlined;
  underlined.underline = 1;
  Drawn u = Play(OneText(underlined, Text(20, 60, u"HH")), 200, 100);
  const std::optional<Box> line = Ink(*u.bitmap, Rect(0, 0, 200, 100));
  ASSERT_TRUE(line.has_value());
  EXPECT_GT(line->bottom, 61);
  const auto inked = [](TBitmap& b) {
    int n = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) n += Px(b, x, y) != kWhite;
    return n;
  };
  Font bold;
  bold.weight = 700;
  Drawn regular = Play(OneText(Font{}, Text(20, 60, u"HHHH")), 200, 100);
  Drawn heavy = Play(OneText(bold, Text(20, 60, u"HHHH")), 200, 100);
  EXPECT_GT(inked(*heavy.bitmap), inked(*regular.bitmap) * 5 / 4);
}
