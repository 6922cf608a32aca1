// TMetafile: reading, and playback onto small 32-bit bitmaps checked pixel
// by pixel against where the mapping says each record lands.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Metafile.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/Netpbm.h"
#include "tests/graphics/MetafilePlayback.h"
#include "tools/metagen/MetafileWriter.h"

using namespace swivlet;
using metafiletest::Emf100;
using metafiletest::Ground;
using metafiletest::kGround;
using metafiletest::PlayOn;
using metafiletest::Px;

namespace {

using metagen::EmfWriter;
using metagen::Out;
using metagen::WmfWriter;

// EMF record types and WMF functions the tests write.
namespace emr {
enum : std::uint32_t {
  POLYPOLYGON16 = 91,
  SETWINDOWEXTEX = 9,
  SETWINDOWORGEX = 10,
  SETVIEWPORTEXTEX = 11,
  SETMAPMODE = 17,
  SETBKMODE = 18,
  SETPOLYFILLMODE = 19,
  SETROP2 = 20,
  MOVETOEX = 27,
  EXCLUDECLIPRECT = 29,
  INTERSECTCLIPRECT = 30,
  SAVEDC = 33,
  RESTOREDC = 34,
  SETWORLDTRANSFORM = 35,
  SELECTOBJECT = 37,
  CREATEPEN = 38,
  CREATEBRUSHINDIRECT = 39,
  DELETEOBJECT = 40,
  ELLIPSE = 42,
  RECTANGLE = 43,
  LINETO = 54,
  BEGINPATH = 59,
  ENDPATH = 60,
  CLOSEFIGURE = 61,
  FILLPATH = 62,
  STROKEPATH = 64,
  SELECTCLIPPATH = 67,
  EXTSELECTCLIPRGN = 75,
  BITBLT = 76,
  SETDIBITSTODEVICE = 80,
  STRETCHDIBITS = 81,
  POLYGON16 = 86,
};
}  // namespace emr
namespace wmf {
enum : std::uint16_t {
  SETWINDOWORG = 0x020B,
  SETWINDOWEXT = 0x020C,
  SELECTOBJECT = 0x012D,
  CREATEPENINDIRECT = 0x02FA,
  CREATEBRUSHINDIRECT = 0x02FC,
  RECTANGLE = 0x041B,
  POLYGON = 0x0324,
};
}  // namespace wmf

constexpr std::uint32_t kNullPen = 0x80000008;  // a stock object index in EMF
constexpr std::uint32_t kRed = 0x0000FF;        // as COLORREF
constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// Pixels as 0x00RRGGBB.
constexpr std::uint32_t kRedPx = 0xFF0000;
constexpr std::uint32_t kBluePx = 0x0000FF;

// Every pixel against the expected colour; on a mismatch, the first few
// wrong pixels and a letter grid of the picture (. ground, r red, b blue,
// # anything else).
void ExpectPixels(TBitmap& b, const std::function<std::uint32_t(int, int)>& expected) {
  std::ostringstream wrong, grid;
  int mismatches = 0;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const std::uint32_t got = Px(b, x, y), want = expected(x, y);
      if (got != want && ++mismatches <= 5)
        wrong << " (" << x << ", " << y << ") is " << std::hex << got << " not " << want << std::dec;
      grid << (got == kGround ? '.' : got == kRedPx ? 'r' : got == kBluePx ? 'b' : '#');
    }
    grid << '\n';
  }
  EXPECT_EQ(mismatches, 0) << wrong.str() << '\n' << grid.str();
}

// Red inside [l, r) x [t, b), ground elsewhere.
std::function<std::uint32_t(int, int)> Box(int l, int t, int r, int b) {
  return [=](int x, int y) { return x >= l && x < r && y >= t && y < b ? kRedPx : kGround; };
}

std::unique_ptr<TMetafile> Load(const std::vector<std::uint8_t>& bytes) {
  auto m = std::make_unique<TMetafile>();
  TBytesStream in(bytes);
  m->LoadFromStream(in);
  return m;
}

std::unique_ptr<TBitmap> Draw(const std::vector<std::uint8_t>& bytes, const TRect& rect, int w = 64, int h = 64) {
  auto b = Ground(w, h);
  auto m = Load(bytes);
  b->Canvas()->StretchDraw(rect, m.get());
  return b;
}

class Counter : public TObject {
 public:
  void Changed(TObject*) { ++count; }
  int count = 0;
};

// A red brush in slot 1 and the null pen selected, so that shapes fill
// exactly their interiors.
EmfWriter RedFill() {
  EmfWriter w;
  w.Record(emr::CREATEBRUSHINDIRECT, Out().U32(1).U32(0).U32(kRed).U32(0));
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::SELECTOBJECT, Out().U32(kNullPen));
  return w;
}

Out Bounds() { return Out().L({0, 0, 0, 0}); }

WmfWriter WmfRedFill() {
  WmfWriter w;
  w.Record(wmf::CREATEBRUSHINDIRECT, Out().U16(0).U32(kRed).U16(0));  // slot 0
  w.Record(wmf::CREATEPENINDIRECT, Out().U16(5).S({0, 0}).U32(0));    // PS_NULL, slot 1
  w.Record(wmf::SELECTOBJECT, Out().U16(0));
  w.Record(wmf::SELECTOBJECT, Out().U16(1));
  return w;
}

// A 2 x 2 DIB: red, green over blue, white.
metagen::TestDib Dib() { return metagen::MakeDib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}); }

}  // namespace

// A filled rectangle lands where the mapping puts it, scaled into a
// destination rectangle of another size and place; the ground around it
// and everything outside the destination keep their colour. A null-pen
// rectangle fills one pixel less on the right and bottom, as the raster
// layer's Rectangle does.
TEST(Metafile, ShapesLandWhereTheMappingSays) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TRect rect;
    TRect expected;
  };
  std::vector<Case> cases;
  {
    EmfWriter w = RedFill();  // MM_TEXT: reference pixels, scaled by a half into (10, 10, 60, 60)
    w.Record(emr::RECTANGLE, Out().L({20, 20, 60, 41}));
    cases.push_back({"emf text", Emf100(w), Rect(10, 10, 60, 60), Rect(20, 20, 39, 30)});
  }
  {
    EmfWriter w = RedFill();  // extents count only in the scaling modes
    w.Record(emr::SETWINDOWEXTEX, Out().L({1000, 1000}));
    w.Record(emr::SETVIEWPORTEXTEX, Out().L({10, 10}));
    w.Record(emr::RECTANGLE, Out().L({20, 20, 60, 41}));
    cases.push_back({"emf text extents", Emf100(w), Rect(10, 10, 60, 60), Rect(20, 20, 39, 30)});
  }
  {
    EmfWriter w = RedFill();  // window 1000 x 1000 at (500, 500) onto a 100 x 100 viewport
    w.Record(emr::SETMAPMODE, Out().U32(8));
    w.Record(emr::SETWINDOWORGEX, Out().L({500, 500}));
    w.Record(emr::SETWINDOWEXTEX, Out().L({1000, 1000}));
    w.Record(emr::SETVIEWPORTEXTEX, Out().L({100, 100}));
    w.Record(emr::RECTANGLE, Out().L({600, 600, 1000, 800}));
    cases.push_back({"emf anisotropic", Emf100(w), Rect(0, 0, 50, 50), Rect(5, 5, 24, 14)});
  }
  {
    EmfWriter w = RedFill();  // the smaller scale in both directions
    w.Record(emr::SETMAPMODE, Out().U32(7));
    w.Record(emr::SETWINDOWEXTEX, Out().L({100, 50}));
    w.Record(emr::SETVIEWPORTEXTEX, Out().L({50, 100}));
    w.Record(emr::RECTANGLE, Out().L({20, 20, 60, 40}));
    cases.push_back({"emf isotropic", Emf100(w), Rect(0, 0, 100, 100), Rect(10, 10, 29, 19)});
  }
  {
    EmfWriter w = RedFill();  // 0.01 mm units, y up: 0.032 pixels a unit
    w.Record(emr::SETMAPMODE, Out().U32(3));
    w.Record(emr::RECTANGLE, Out().L({250, -250, 1000, -1000}));
    cases.push_back({"emf himetric", Emf100(w), Rect(0, 0, 100, 100), Rect(8, 8, 31, 31)});
  }
  {
    EmfWriter w = RedFill();  // world transform: twice the size, moved by (5, 7)
    w.Record(emr::SETWORLDTRANSFORM, Out().F32(2).F32(0).F32(0).F32(2).F32(6).F32(8));
    w.Record(emr::RECTANGLE, Out().L({0, 0, 10, 10}));
    cases.push_back({"emf world", Emf100(w), Rect(0, 0, 50, 50), Rect(3, 4, 12, 13)});
  }
  {
    // A quarter turn: the rectangle becomes a polygon, which fills the
    // pixel centres inside it.
    EmfWriter w = RedFill();
    w.Record(emr::SETWORLDTRANSFORM, Out().F32(0).F32(1).F32(-1).F32(0).F32(100).F32(0));
    w.Record(emr::RECTANGLE, Out().L({10, 20, 30, 60}));
    cases.push_back({"emf turned", Emf100(w), Rect(0, 0, 50, 50), Rect(20, 5, 40, 15)});
  }
  {
    // A polygon fills the pixel centres inside it, the right and bottom
    // edges out; the picture is mirrored by a destination drawn right to
    // left.
    EmfWriter w = RedFill();
    w.Record(emr::POLYGON16, Bounds().U32(4).S({0, 0, 40, 0, 40, 20, 0, 20}));
    cases.push_back({"emf mirrored", Emf100(w), Rect(50, 0, 0, 50), Rect(30, 0, 50, 10)});
  }
  {
    // A placeable WMF without a window of its own: its box is the window.
    // 1000 x 500 units at 1000 an inch is 96 x 48 pixels.
    WmfWriter w = WmfRedFill();
    w.Record(wmf::RECTANGLE, Out().S({250, 500, 0, 0}));  // bottom, right, top, left
    cases.push_back({"wmf placeable", w.Finish(2, metagen::Placeable{0, 0, 1000, 500, 1000}), Rect(0, 0, 48, 24),
                     Rect(0, 0, 23, 11)});
  }
  {
    // A plain WMF: its window is the picture.
    WmfWriter w = WmfRedFill();
    w.Record(wmf::SETWINDOWORG, Out().S({100, 100}));  // y, x
    w.Record(wmf::SETWINDOWEXT, Out().S({100, 200}));  // cy, cx
    w.Record(wmf::POLYGON, Out().U16(4).S({150, 150, 250, 150, 250, 200, 150, 200}));
    cases.push_back({"wmf plain", w.Finish(2), Rect(4, 4, 44, 24), Rect(14, 14, 34, 24)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Draw(c.bytes, c.rect);
    ExpectPixels(*b, Box(c.expected.Left, c.expected.Top, c.expected.Right, c.expected.Bottom));
  }
}

// Nothing lands outside the destination, however far the metafile draws.
TEST(Metafile, NothingIsDrawnOutsideTheRectangle) {
  EmfWriter w = RedFill();
  w.Record(emr::RECTANGLE, Out().L({-100000, -100000, 100000, 100000}));
  w.Record(emr::EXTSELECTCLIPRGN, Out().U32(0).U32(5));  // removing the clip cannot widen it
  w.Record(emr::POLYGON16, Bounds().U32(3).S({-5000, -5000, 5000, -5000, 0, 5000}));
  // Nor can a clip region larger than everything.
  w.Record(emr::EXTSELECTCLIPRGN,
           Out().U32(48).U32(5).U32(32).U32(1).U32(1).U32(16).L({0, 0, 0, 0}).L({-9999, -9999, 9999, 9999}));
  w.Record(emr::POLYGON16, Bounds().U32(3).S({-5000, -5000, 5000, -5000, 0, 5000}));
  auto b = Draw(Emf100(w), Rect(10, 20, 30, 50));
  ExpectPixels(*b, Box(10, 20, 30, 50));
}

// A context that cannot save its state (none, or one already deleted)
// takes no drawing: playback plays nothing and raises nothing.
TEST(Metafile, AContextThatCannotSaveItsStateDrawsNothing) {
  const codecs::Metafile mf = codecs::ReadMetafile(Emf100(RedFill()));
  HDC deleted = CreateCompatibleDC(nullptr);
  ASSERT_NE(deleted, nullptr);
  DeleteDC(deleted);
  for (HDC dc : {static_cast<HDC>(nullptr), deleted}) {
    graphics::MetafilePlayResult result;
    EXPECT_NO_THROW(result = graphics::PlayMetafile(dc, mf, Rect(0, 0, 10, 10)));
    EXPECT_EQ(result.played, 0u);
    EXPECT_EQ(result.skipped, 0u);
  }
}

// The same self-crossing outline and the same square with a square hole,
// under each fill mode.
TEST(Metafile, PolygonsFillByTheFillMode) {
  for (const std::uint32_t mode : {1u, 2u}) {  // ALTERNATE, WINDING
    SCOPED_TRACE(mode);
    const bool winding = mode == 2;
    EmfWriter square = RedFill();
    square.Record(emr::SETPOLYFILLMODE, Out().U32(mode));
    // Two squares, one inside the other, both clockwise: the inner one is
    // inside twice.
    square.Record(
        emr::POLYPOLYGON16,
        Bounds().U32(2).U32(8).U32(4).U32(4).S({30, 20, 60, 20, 60, 50, 30, 50}).S({40, 30, 50, 30, 50, 40, 40, 40}));
    auto b = Draw(Emf100(square), Rect(0, 0, 100, 100));
    ExpectPixels(*b, [&](int x, int y) {
      const bool outer = x >= 30 && x < 60 && y >= 20 && y < 50, inner = x >= 40 && x < 50 && y >= 30 && y < 40;
      return outer && (winding || !inner) ? kRedPx : kGround;
    });
    EmfWriter star = RedFill();
    star.Record(emr::SETPOLYFILLMODE, Out().U32(mode));
    // A pentagram: its centre lies inside twice.
    star.Record(emr::POLYGON16, Bounds().U32(5).S({50, 30, 56, 48, 41, 37, 59, 37, 44, 48}));
    b = Draw(Emf100(star), Rect(0, 0, 100, 100));
    EXPECT_EQ(Px(*b, 50, 40), winding ? kRedPx : kGround);  // the centre
    EXPECT_EQ(Px(*b, 50, 33), kRedPx);                      // one of the points
    EXPECT_EQ(Px(*b, 50, 28), kGround);
  }
}

// Pens: a one-pixel line leaves out its last pixel; a pen's width is in
// logical units and scales with the picture; a null pen draws nothing.
TEST(Metafile, PenLinesScaleTheirWidth) {
  EmfWriter w;
  w.Record(emr::CREATEPEN, Out().U32(1).U32(0).L({0, 0}).U32(kRed));  // one pixel
  w.Record(emr::CREATEPEN, Out().U32(2).U32(0).L({8, 0}).U32(kRed));  // 8 units: 4 pixels at half size
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::MOVETOEX, Out().L({20, 20}));
  w.Record(emr::LINETO, Out().L({80, 20}));
  w.Record(emr::SELECTOBJECT, Out().U32(2));
  w.Record(emr::MOVETOEX, Out().L({20, 60}));
  w.Record(emr::LINETO, Out().L({80, 60}));
  w.Record(emr::SELECTOBJECT, Out().U32(kNullPen));
  w.Record(emr::MOVETOEX, Out().L({20, 80}));
  w.Record(emr::LINETO, Out().L({80, 80}));
  auto b = Draw(Emf100(w), Rect(0, 0, 50, 50));
  // The thin line: (10, 10) to (40, 10), its end left out.
  for (int x = 0; x < 50; ++x)
    for (int y = 0; y < 20; ++y)
      EXPECT_EQ(Px(*b, x, y), y == 10 && x >= 10 && x < 40 ? kRedPx : kGround) << x << ", " << y;
  // The wide line: four rows thick in its middle.
  int rows = 0;
  for (int y = 20; y < 40; ++y) rows += Px(*b, 25, y) == kRedPx ? 1 : 0;
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(Px(*b, 25, 30), kRedPx);
  for (int x = 0; x < 50; ++x) EXPECT_EQ(Px(*b, x, 40), kGround);
}

// A pen wider than the raster layer's round brush is drawn as the outline
// that brush sweeps: the pen's full width across, round ends.
TEST(Metafile, WidePensKeepTheirWidth) {
  EmfWriter w;
  w.Record(emr::CREATEPEN, Out().U32(1).U32(0).L({40, 0}).U32(kRed));  // 20 pixels at half size
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::MOVETOEX, Out().L({40, 60}));
  w.Record(emr::LINETO, Out().L({88, 60}));
  auto b = Draw(Emf100(w), Rect(0, 0, 50, 50));
  for (int y = 0; y < 64; ++y) EXPECT_EQ(Px(*b, 32, y), y >= 20 && y < 40 ? kRedPx : kGround) << y;
  EXPECT_EQ(Px(*b, 12, 30), kRedPx);
  EXPECT_EQ(Px(*b, 8, 30), kGround);
  EXPECT_EQ(Px(*b, 50, 30), kGround);  // the rectangle's edge
  EXPECT_EQ(Px(*b, 49, 30), kRedPx);
}

// StretchDIBits, BitBlt with a bitmap and SetDIBitsToDevice copy the DIB's
// pixels into the mapped destination, scaled.
TEST(Metafile, BitmapRecordsDrawTheirPixels) {
  const metagen::TestDib dib = Dib();
  EmfWriter w;
  w.Record(emr::STRETCHDIBITS, Bounds()
                                   .L({0, 0, 0, 0, 2, 2})
                                   .U32(80)
                                   .U32(40)
                                   .U32(120)
                                   .U32(16)
                                   .U32(0)
                                   .U32(kSrcCopy)
                                   .L({40, 40})
                                   .Raw(dib.info.bytes)
                                   .Raw(dib.bits.bytes));
  w.Record(emr::BITBLT, Bounds()
                            .L({50, 0, 1, 1})
                            .U32(kSrcCopy)
                            .L({1, 1})  // the white pixel only: the source's origin is its top left
                            .F32(1)
                            .F32(0)
                            .F32(0)
                            .F32(1)
                            .F32(0)
                            .F32(0)
                            .U32(0)
                            .U32(0)
                            .U32(100)
                            .U32(40)
                            .U32(140)
                            .U32(16)
                            .Raw(dib.info.bytes)
                            .Raw(dib.bits.bytes));
  // SetDIBitsToDevice's source origin is the bitmap's bottom-left pixel:
  // (0, 1) with one row is its top row.
  w.Record(emr::SETDIBITSTODEVICE, Bounds()
                                       .L({50, 50, 0, 1, 2, 1})
                                       .U32(76)
                                       .U32(40)
                                       .U32(116)
                                       .U32(16)
                                       .U32(0)
                                       .U32(0)
                                       .U32(2)
                                       .Raw(dib.info.bytes)
                                       .Raw(dib.bits.bytes));
  // Raster operations that mix, and palette-index colours, are skipped.
  const auto stretch = [&](std::uint32_t usage, std::uint32_t rop) {
    w.Record(emr::STRETCHDIBITS, Bounds()
                                     .L({0, 0, 0, 0, 2, 2})
                                     .U32(80)
                                     .U32(40)
                                     .U32(120)
                                     .U32(16)
                                     .U32(usage)
                                     .U32(rop)
                                     .L({100, 100})
                                     .Raw(dib.info.bytes)
                                     .Raw(dib.bits.bytes));
  };
  stretch(0, 0x00EE0086);  // SRCPAINT
  stretch(1, kSrcCopy);
  auto b = Ground(64, 64);
  EXPECT_EQ(PlayOn(*b, Emf100(w), Rect(0, 0, 100, 100)).skipped, 2u);
  ExpectPixels(*b, [](int x, int y) -> std::uint32_t {
    if (x < 40 && y < 40) return x < 20 ? (y < 20 ? 0xFF0000 : 0x0000FF) : (y < 20 ? 0x00FF00 : 0xFFFFFF);
    if (x == 50 && y == 0) return 0xFFFFFF;
    if (y == 50 && (x == 50 || x == 51)) return x == 50 ? 0xFF0000 : 0x00FF00;
    return kGround;
  });
}

// A record may leave a gap between the bitmap's header and its pixels: they
// are read where the record puts them, whether the gap is there or not.
TEST(Metafile, BitmapRecordsReadPixelsWhereTheRecordPutsThem) {
  const metagen::TestDib dib = Dib();
  for (const std::uint32_t gap : {0u, 8u, 12u}) {
    SCOPED_TRACE(testing::Message() << "gap of " << gap << " bytes");
    EmfWriter w;
    w.Record(emr::STRETCHDIBITS, Bounds()
                                     .L({0, 0, 0, 0, 2, 2})
                                     .U32(80)
                                     .U32(40 + gap)
                                     .U32(120 + gap)
                                     .U32(16)
                                     .U32(0)
                                     .U32(kSrcCopy)
                                     .L({40, 40})
                                     .Raw(dib.info.bytes)
                                     .Raw(std::vector<std::uint8_t>(gap, 0xEE))
                                     .Raw(dib.bits.bytes));
    auto b = Ground(64, 64);
    EXPECT_EQ(PlayOn(*b, Emf100(w), Rect(0, 0, 100, 100)).skipped, 0u);
    ExpectPixels(*b, [](int x, int y) -> std::uint32_t {
      if (x < 40 && y < 40) return x < 20 ? (y < 20 ? 0xFF0000 : 0x0000FF) : (y < 20 ? 0x00FF00 : 0xFFFFFF);
      return kGround;
    });
  }
}

// SaveDC keeps the mapping, the objects in use and the clip; RestoreDC
// brings them back, by relative or absolute level; a level that names no
// saved state is skipped.
TEST(Metafile, SaveAndRestoreTheMappingAndTheClip) {
  EmfWriter w = RedFill();
  w.Record(emr::SAVEDC, Out());
  w.Record(emr::SETWORLDTRANSFORM, Out().F32(1).F32(0).F32(0).F32(1).F32(50).F32(50));
  w.Record(emr::SELECTOBJECT, Out().U32(0x80000004));  // BLACK_BRUSH
  w.Record(emr::INTERSECTCLIPRECT, Out().L({0, 0, 1, 1}));
  w.Record(emr::SAVEDC, Out());
  w.Record(emr::SETMAPMODE, Out().U32(3));
  w.Record(emr::RESTOREDC, Out().I32(-3));  // no such state: skipped
  w.Record(emr::RESTOREDC, Out().I32(1));
  w.Record(emr::RECTANGLE, Out().L({10, 10, 31, 21}));
  auto b = Ground(64, 64);
  const auto result = PlayOn(*b, Emf100(w), Rect(0, 0, 100, 100));
  EXPECT_EQ(result.skipped, 1u);
  ExpectPixels(*b, Box(10, 10, 30, 20));
}

// Clipping: IntersectClipRect and ExcludeClipRect in logical units, a clip
// region in the picture's device units, a clip from a path.
TEST(Metafile, ClipRecordsLimitDrawing) {
  {
    EmfWriter w = RedFill();
    w.Record(emr::SETWINDOWORGEX, Out().L({-10, -10}));
    w.Record(emr::INTERSECTCLIPRECT, Out().L({0, 0, 40, 40}));
    w.Record(emr::EXCLUDECLIPRECT, Out().L({0, 0, 20, 40}));
    w.Record(emr::RECTANGLE, Out().L({-100, -100, 200, 200}));
    auto b = Draw(Emf100(w), Rect(0, 0, 100, 100));
    ExpectPixels(*b, Box(30, 10, 50, 50));
  }
  {
    EmfWriter w = RedFill();  // RGN_COPY of one rectangle, then RGN_OR of another
    w.Record(emr::EXTSELECTCLIPRGN,
             Out().U32(48).U32(5).U32(32).U32(1).U32(1).U32(16).L({0, 0, 20, 20}).L({10, 10, 20, 20}));
    w.Record(emr::EXTSELECTCLIPRGN,
             Out().U32(48).U32(2).U32(32).U32(1).U32(1).U32(16).L({0, 0, 20, 20}).L({40, 40, 50, 50}));
    w.Record(emr::RECTANGLE, Out().L({0, 0, 100, 100}));
    auto b = Draw(Emf100(w), Rect(0, 0, 50, 50));
    ExpectPixels(*b, [](int x, int y) {
      return (x >= 5 && x < 10 && y >= 5 && y < 10) || (x >= 20 && x < 25 && y >= 20 && y < 25) ? kRedPx : kGround;
    });
  }
  {
    EmfWriter w = RedFill();
    w.Record(emr::BEGINPATH, Out());
    w.Record(emr::RECTANGLE, Out().L({10, 10, 30, 30}));
    w.Record(emr::ENDPATH, Out());
    w.Record(emr::SELECTCLIPPATH, Out().U32(5));
    w.Record(emr::CREATEBRUSHINDIRECT, Out().U32(2).U32(0).U32(0xFF0000).U32(0));  // blue
    w.Record(emr::SELECTOBJECT, Out().U32(2));
    w.Record(emr::RECTANGLE, Out().L({0, 0, 100, 100}));
    auto b = Draw(Emf100(w), Rect(0, 0, 100, 100));
    ExpectPixels(*b, [](int x, int y) { return x >= 10 && x < 30 && y >= 10 && y < 30 ? kBluePx : kGround; });
  }
}

// A path collects its figures without drawing; FillPath fills them by the
// fill mode, StrokePath outlines them with the pen.
TEST(Metafile, PathsFillAndStroke) {
  EmfWriter w = RedFill();
  w.Record(emr::BEGINPATH, Out());
  w.Record(emr::MOVETOEX, Out().L({10, 10}));
  w.Record(emr::LINETO, Out().L({30, 10}));
  w.Record(emr::LINETO, Out().L({30, 20}));
  w.Record(emr::LINETO, Out().L({10, 20}));
  w.Record(emr::CLOSEFIGURE, Out());
  w.Record(emr::ENDPATH, Out());
  w.Record(emr::FILLPATH, Bounds());
  w.Record(emr::FILLPATH, Bounds());                                      // the path is used up: skipped
  w.Record(emr::CREATEPEN, Out().U32(2).U32(0).L({0, 0}).U32(0xFF0000));  // blue
  w.Record(emr::SELECTOBJECT, Out().U32(2));
  w.Record(emr::BEGINPATH, Out());
  w.Record(emr::MOVETOEX, Out().L({40, 40}));
  w.Record(emr::LINETO, Out().L({50, 40}));
  w.Record(emr::LINETO, Out().L({50, 50}));
  w.Record(emr::ENDPATH, Out());
  w.Record(emr::STROKEPATH, Bounds());
  auto b = Ground(64, 64);
  const auto result = PlayOn(*b, Emf100(w), Rect(0, 0, 100, 100));
  EXPECT_EQ(result.skipped, 1u);
  ExpectPixels(*b, [](int x, int y) {
    if (x >= 10 && x < 30 && y >= 10 && y < 20) return kRedPx;
    if ((y == 40 && x >= 40 && x <= 50) || (x == 50 && y >= 40 && y < 50)) return kBluePx;
    return kGround;
  });
}

// A hatched brush draws its lines every 8 pixels and, in transparent
// background mode, leaves the ground between them.
TEST(Metafile, HatchedBrushLeavesTheGapsWhenTransparent) {
  EmfWriter w;
  w.Record(emr::CREATEBRUSHINDIRECT, Out().U32(1).U32(2).U32(kRed).U32(1));  // HS_VERTICAL
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::SELECTOBJECT, Out().U32(kNullPen));
  w.Record(emr::SETBKMODE, Out().U32(1));
  w.Record(emr::POLYGON16, Bounds().U32(4).S({3, 3, 40, 3, 40, 20, 3, 20}));
  // A shape reaching far beyond the rectangle is hatched where it is seen.
  w.Record(emr::POLYGON16, Bounds().U32(3).S({-30000, 30, 30000, 30, 0, 30000}));
  auto b = Draw(Emf100(w), Rect(0, 0, 100, 100));
  ExpectPixels(*b, [](int x, int y) {
    return ((x >= 3 && x < 40 && y >= 3 && y < 20) || y >= 30) && x % 8 == 0 ? kRedPx : kGround;
  });
}

// R2_NOP draws nothing; drawing modes the raster layer cannot mix are
// played as the copy pen and counted as skipped.
// Each stock pen and brush draws in its own colour; the DC pen and brush
// are black and white until set, the null ones draw nothing, and fonts
// select without drawing.
TEST(Metafile, StockObjectsDrawInTheirColours) {
  constexpr std::uint32_t kStock = 0x80000000, kNullBrush = kStock | 5;
  const struct {
    std::uint32_t stock;
    bool pen;
    std::uint32_t pixel;  // inside the rectangle for a brush, on its left edge for a pen
  } cases[] = {
      {0, false, 0xFFFFFF}, {1, false, 0xC0C0C0},  {2, false, 0x808080}, {3, false, 0x404040}, {4, false, 0x000000},
      {5, false, kGround},  {18, false, 0xFFFFFF}, {6, true, 0xFFFFFF},  {7, true, 0x000000},  {8, true, kGround},
      {19, true, 0x000000}, {13, false, 0xFFFFFF},  // a font leaves the white default brush
  };
  for (const auto& c : cases) {
    EmfWriter w;
    w.Record(emr::SELECTOBJECT, Out().U32(c.pen ? kNullBrush : kNullPen));
    w.Record(emr::SELECTOBJECT, Out().U32(kStock | c.stock));
    w.Record(emr::RECTANGLE, Out().L({20, 20, 80, 80}));
    auto b = Ground(100, 100);
    const graphics::MetafilePlayResult result = PlayOn(*b, Emf100(w), Rect(0, 0, 100, 100));
    EXPECT_EQ(result.skipped, 0u) << c.stock;
    EXPECT_EQ(Px(*b, c.pen ? 20 : 50, 50), c.pixel) << std::hex << c.stock;
  }
}

TEST(Metafile, RasterModesThatCannotBeMixed) {
  EmfWriter w = RedFill();
  w.Record(emr::SETROP2, Out().U32(11));  // R2_NOP
  w.Record(emr::RECTANGLE, Out().L({0, 0, 50, 50}));
  w.Record(emr::SETROP2, Out().U32(7));  // R2_XORPEN
  w.Record(emr::RECTANGLE, Out().L({10, 10, 21, 21}));
  auto b = Ground(64, 64);
  const auto result = PlayOn(*b, Emf100(w), Rect(0, 0, 100, 100));
  EXPECT_EQ(result.skipped, 1u);
  ExpectPixels(*b, Box(10, 10, 20, 20));
}

TEST(Metafile, TransparentIsAlwaysTrue) {
  TMetafile m;
  EXPECT_TRUE(m.Transparent());
  Counter counter;
  m.OnChange = TNotifyEvent(&counter, &Counter::Changed);
  m.SetTransparent(false);
  EXPECT_TRUE(m.Transparent());
  EXPECT_EQ(counter.count, 0);
  m.Assign(Load(codecs_test::ReadFile(codecs_test::DataDir() / "metafile/more.wmf")).get());
  EXPECT_EQ(counter.count, 1);
  m.SetTransparent(false);
  EXPECT_TRUE(m.Transparent());
  EXPECT_EQ(counter.count, 1);
}

// A bad file raises and leaves the metafile as it was: its size, its bytes
// and its picture.
TEST(Metafile, ABadFileLeavesTheMetafileAsItWas) {
  const auto good = codecs_test::ReadFile(codecs_test::DataDir() / "metafile/shapes.emf");
  auto m = Load(good);
  const int w = m->Width(), h = m->Height();
  std::vector<std::uint8_t> bad = good;
  bad.resize(bad.size() / 2);
  metagen::Put32(bad, 48, static_cast<std::uint32_t>(bad.size()));  // a header that fits, records that do not
  for (const auto& bytes : {bad, std::vector<std::uint8_t>{1, 2, 3}, std::vector<std::uint8_t>{}}) {
    TBytesStream in(bytes);
    EXPECT_THROW(m->LoadFromStream(in), EInvalidGraphic);
    EXPECT_EQ(m->Width(), w);
    EXPECT_EQ(m->Height(), h);
    EXPECT_TRUE(m->Enhanced());
  }
  TMemoryStream out;
  m->SaveToStream(out);
  EXPECT_EQ(out.Bytes(), good);
}

TEST(Metafile, AssignSharesThePicture) {
  const auto bytes = codecs_test::ReadFile(codecs_test::DataDir() / "metafile/placeable.wmf");
  auto source = Load(bytes);
  TMetafile copy;
  copy.Assign(source.get());
  EXPECT_EQ(copy.Width(), 96);
  EXPECT_EQ(copy.Height(), 48);
  EXPECT_FALSE(copy.Enhanced());
  TMemoryStream out;
  copy.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), bytes);
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
  TBitmap bitmap;
  EXPECT_THROW(copy.Assign(&bitmap), EConvertError);
}

// Both metafile kinds come in through the registry, and drawing every
// fixture leaves no raster-layer object behind and the canvas's context as
// it was.
TEST(Metafile, PicturesOfBothKindsThroughTheRegistry) {
  const std::pair<const char*, std::pair<int, int>> files[] = {
      {"metafile/shapes.emf", {96, 48}}, {"metafile/placeable.wmf", {96, 48}}, {"metafile/plain.wmf", {200, 100}}};
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    TPicture picture;
    picture.LoadFromFile((codecs_test::DataDir() / name).string());
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->ClassName(), "TMetafile");
    EXPECT_EQ(picture.Width(), size.first);
    EXPECT_EQ(picture.Height(), size.second);
    EXPECT_TRUE(picture.Graphic()->Transparent());
    // The picture record: the class name, then the file as it was read.
    const auto bytes = codecs_test::ReadFile(codecs_test::DataDir() / name);
    std::vector<std::uint8_t> record{9, 'T', 'M', 'e', 't', 'a', 'f', 'i', 'l', 'e'};
    for (int k = 0; k < 4; ++k) record.push_back(static_cast<std::uint8_t>(bytes.size() >> (8 * k)));
    record.insert(record.end(), bytes.begin(), bytes.end());
    TMemoryStream out;
    picture.WriteData(out);
    EXPECT_EQ(out.Bytes(), record);
    TPicture copy;
    TBytesStream in(record);
    copy.ReadData(in);
    ASSERT_NE(copy.Graphic(), nullptr);
    EXPECT_EQ(copy.Width(), size.first);
  }
  for (const char* name :
       {"shapes.emf", "bitmaps.emf", "more.emf", "placeable.wmf", "plain.wmf", "more.wmf", "plain-noextent.wmf"}) {
    SCOPED_TRACE(name);
    auto m = Load(codecs_test::ReadFile(codecs_test::DataDir() / "metafile" / name));
    auto b = Ground(64, 64);
    HDC dc = b->Canvas()->Handle();
    SetViewportOrgEx(dc, 3, 2, nullptr);
    IntersectClipRect(dc, 0, 0, 40, 40);
    RECT clipBefore;
    GetClipBox(dc, &clipBefore);
    const HGDIOBJ penBefore = GetCurrentObject(dc, OBJ_PEN), brushBefore = GetCurrentObject(dc, OBJ_BRUSH);
    const std::size_t objects = GdiObjectCount();
    b->Canvas()->StretchDraw(Rect(-5, -5, 50, 30), m.get());
    b->Canvas()->Draw(0, 0, m.get());
    EXPECT_EQ(GdiObjectCount(), objects);
    RECT clipAfter;
    GetClipBox(dc, &clipAfter);
    EXPECT_EQ(clipAfter, clipBefore);
    POINT origin;
    GetViewportOrgEx(dc, &origin);
    EXPECT_EQ(origin, Point(3, 2));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), penBefore);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brushBefore);
    EXPECT_EQ(GetPolyFillMode(dc), ALTERNATE);
    // Nothing beyond the context's clip.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (x >= 43 || y >= 42) {
          ASSERT_EQ(Px(*b, x, y), kGround) << x << ", " << y;
        }
  }
}
