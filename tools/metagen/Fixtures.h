#pragma once
// The metafile fixtures in tests/data/metafile/: small EMF and WMF files
// holding the records ordinary clip art uses. metagen writes them; the
// metafile tests check that the committed files still equal these.

#include <string>
#include <vector>

#include "tools/metagen/MetafileWriter.h"

namespace metagen {

// Record types and functions the fixtures use.
namespace emr {
enum : std::uint32_t {
  POLYBEZIER = 2,
  POLYPOLYGON = 8,
  SETTEXTALIGN = 22,
  EXTTEXTOUTA = 83,
  POLYTEXTOUTW = 97,
  SMALLTEXTOUT = 108,
  CREATEMONOBRUSH = 93,
  POLYPOLYLINE = 7,
  SETVIEWPORTORGEX = 12,
  SETPIXELV = 15,
  SETROP2 = 20,
  SETBKCOLOR = 25,
  EXCLUDECLIPRECT = 29,
  SCALEWINDOWEXTEX = 32,
  MODIFYWORLDTRANSFORM = 36,
  ARCTO = 55,
  SETARCDIRECTION = 57,
  FILLPATH = 62,
  STROKEPATH = 64,
  SELECTCLIPPATH = 67,
  ABORTPATH = 68,
  STRETCHBLT = 77,
  EXTCREATEFONTINDIRECTW = 82,
  POLYBEZIER16 = 85,
  POLYLINETO16 = 89,
  EXTCREATEPEN = 95,
  POLYLINE = 4,
  POLYPOLYGON16 = 91,
  SETWINDOWEXTEX = 9,
  SETWINDOWORGEX = 10,
  SETVIEWPORTEXTEX = 11,
  SETMAPMODE = 17,
  SETBKMODE = 18,
  SETPOLYFILLMODE = 19,
  SETTEXTCOLOR = 24,
  MOVETOEX = 27,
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
  ROUNDRECT = 44,
  ARC = 45,
  CHORD = 46,
  PIE = 47,
  LINETO = 54,
  BEGINPATH = 59,
  ENDPATH = 60,
  CLOSEFIGURE = 61,
  STROKEANDFILLPATH = 63,
  EXTSELECTCLIPRGN = 75,
  BITBLT = 76,
  SETDIBITSTODEVICE = 80,
  STRETCHDIBITS = 81,
  EXTTEXTOUTW = 84,
  POLYGON16 = 86,
  POLYBEZIERTO16 = 88,
  CREATEDIBPATTERNBRUSHPT = 94,
};
}  // namespace emr

namespace wmf {
enum : std::uint16_t {
  CREATEPALETTE = 0x00F7,
  SETTEXTALIGN = 0x012E,
  SETTEXTCHAREXTRA = 0x0108,
  EXTTEXTOUT = 0x0A32,
  SETTEXTCOLOR = 0x0209,
  SETVIEWPORTORG = 0x020D,
  SETVIEWPORTEXT = 0x020E,
  OFFSETVIEWPORTORG = 0x0211,
  SCALEWINDOWEXT = 0x0410,
  CREATEREGION = 0x06FF,
  DIBSTRETCHBLT = 0x0B41,
  SAVEDC = 0x001E,
  SETBKMODE = 0x0102,
  SETMAPMODE = 0x0103,
  SETROP2 = 0x0104,
  SETPOLYFILLMODE = 0x0106,
  RESTOREDC = 0x0127,
  SELECTOBJECT = 0x012D,
  DIBCREATEPATTERNBRUSH = 0x0142,
  DELETEOBJECT = 0x01F0,
  SETBKCOLOR = 0x0201,
  SETWINDOWORG = 0x020B,
  SETWINDOWEXT = 0x020C,
  OFFSETWINDOWORG = 0x020F,
  LINETO = 0x0213,
  MOVETO = 0x0214,
  CREATEPENINDIRECT = 0x02FA,
  CREATEFONTINDIRECT = 0x02FB,
  CREATEBRUSHINDIRECT = 0x02FC,
  POLYGON = 0x0324,
  POLYLINE = 0x0325,
  SCALEVIEWPORTEXT = 0x0412,
  EXCLUDECLIPRECT = 0x0415,
  INTERSECTCLIPRECT = 0x0416,
  ELLIPSE = 0x0418,
  RECTANGLE = 0x041B,
  SETPIXEL = 0x041F,
  TEXTOUT = 0x0521,
  POLYPOLYGON = 0x0538,
  ROUNDRECT = 0x061C,
  PATBLT = 0x061D,
  ARC = 0x0817,
  PIE = 0x081A,
  CHORD = 0x0830,
  DIBBITBLT = 0x0940,
  SETDIBTODEV = 0x0D33,
  STRETCHDIB = 0x0F43,
};
}  // namespace wmf

inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;
inline constexpr std::uint32_t kPatCopy = 0x00F00021;

// Two by two pixels: red, green over blue, white.
inline TestDib FixtureDib() { return MakeDib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}); }

// Two by two pixels of one bit under a BITMAPCOREHEADER: black and white
// triples (padded to 20 bytes), then two rows of 4 bytes.
inline TestDib MonoCoreDib() {
  TestDib dib;
  dib.info.U32(12).U16(2).U16(2).U16(1).U16(1).U8(0).U8(0).U8(0).U8(255).U8(255).U8(255).U16(0);
  dib.bits.U32(0x40).U32(0x80);
  return dib;
}

inline Out Bounds() { return Out().L({0, 0, 0, 0}); }

// Shapes, pens, brushes, mapping, clipping and a path.
inline std::vector<std::uint8_t> EmfShapes() {
  EmfWriter w;
  w.Record(emr::SETMAPMODE, Out().U32(8));
  w.Record(emr::SETWINDOWORGEX, Out().L({0, 0}));
  w.Record(emr::SETWINDOWEXTEX, Out().L({200, 100}));
  w.Record(emr::SETVIEWPORTEXTEX, Out().L({96, 48}));
  w.Record(emr::CREATEPEN, Out().U32(1).U32(0).L({2, 0}).U32(0x0000FF));
  w.Record(emr::CREATEBRUSHINDIRECT, Out().U32(2).U32(2).U32(0x00FF00).U32(3));
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::SELECTOBJECT, Out().U32(2));
  w.Record(emr::SETBKMODE, Out().U32(1));
  w.Record(emr::SETPOLYFILLMODE, Out().U32(2));
  w.Record(emr::RECTANGLE, Out().L({10, 10, 90, 60}));
  w.Record(emr::ELLIPSE, Out().L({100, 10, 190, 60}));
  w.Record(emr::ROUNDRECT, Out().L({10, 70, 60, 95, 8, 6}));
  w.Record(emr::POLYGON16, Bounds().U32(3).S({120, 70, 150, 95, 180, 70}));
  w.Record(emr::POLYLINE, Bounds().U32(2).L({0, 0, 199, 99}));
  w.Record(emr::POLYPOLYGON16, Bounds().U32(2).U32(6).U32(3).U32(3).S({1, 1, 5, 1, 1, 5, 10, 10, 15, 10, 10, 15}));
  w.Record(emr::MOVETOEX, Out().L({5, 5}));
  w.Record(emr::LINETO, Out().L({195, 5}));
  w.Record(emr::ARC, Out().L({20, 20, 60, 60, 60, 40, 20, 40}));
  w.Record(emr::PIE, Out().L({60, 20, 100, 60, 100, 40, 80, 20}));
  w.Record(emr::CHORD, Out().L({100, 20, 140, 60, 140, 40, 100, 40}));
  w.Record(emr::SAVEDC, Out());
  w.Record(emr::INTERSECTCLIPRECT, Out().L({0, 0, 100, 50}));
  w.Record(emr::RESTOREDC, Out().I32(-1));
  w.Record(emr::SELECTOBJECT, Out().U32(0x80000008));  // NULL_PEN
  w.Record(emr::BEGINPATH, Out());
  w.Record(emr::MOVETOEX, Out().L({20, 20}));
  w.Record(emr::POLYBEZIERTO16, Bounds().U32(3).S({40, 0, 60, 40, 80, 20}));
  w.Record(emr::CLOSEFIGURE, Out());
  w.Record(emr::ENDPATH, Out());
  w.Record(emr::STROKEANDFILLPATH, Bounds());
  w.Record(emr::SETTEXTCOLOR, Out().U32(0x123456));
  // An EMR_EXTTEXTOUTW of "Hi" with its advances.
  w.Record(emr::EXTTEXTOUTW, Bounds()
                                 .U32(1)
                                 .F32(1)
                                 .F32(1)
                                 .L({10, 10})
                                 .U32(2)
                                 .U32(76)
                                 .U32(0)
                                 .L({0, 0, 0, 0})
                                 .U32(80)
                                 .U16('H')
                                 .U16('i')
                                 .U32(8)
                                 .U32(8));
  w.Record(emr::EXTSELECTCLIPRGN, Out().U32(0).U32(5));
  w.Record(emr::DELETEOBJECT, Out().U32(2));
  w.Record(emr::SELECTOBJECT, Out().U32(2));  // the slot is empty now: skipped
  w.Record(emr::SETWORLDTRANSFORM, Out().F32(1).F32(0).F32(0).F32(1).F32(5).F32(5));
  return w.Finish({0, 0, 95, 47}, {0, 0, 2540, 1270}, 4);
}

// The bitmap records: StretchDIBits, BitBlt with and without a source,
// SetDIBitsToDevice and a DIB pattern brush.
inline std::vector<std::uint8_t> EmfBitmaps() {
  const TestDib dib = FixtureDib();
  EmfWriter w;
  // Fixed parts: 8 + 72 bytes for StretchDIBits, 8 + 92 for BitBlt, 8 + 68
  // for SetDIBitsToDevice, 8 + 24 for the brush; the bitmap follows.
  w.Record(emr::STRETCHDIBITS, Bounds()
                                   .L({4, 4, 0, 0, 2, 2})
                                   .U32(80)
                                   .U32(40)
                                   .U32(120)
                                   .U32(16)
                                   .U32(0)
                                   .U32(kSrcCopy)
                                   .L({40, 20})
                                   .Raw(dib.info.bytes)
                                   .Raw(dib.bits.bytes));
  w.Record(emr::BITBLT, Bounds()
                            .L({0, 30, 48, 18})
                            .U32(kPatCopy)
                            .L({0, 0})
                            .F32(1)
                            .F32(0)
                            .F32(0)
                            .F32(1)
                            .F32(0)
                            .F32(0)
                            .U32(0)
                            .U32(0)
                            .U32(0)
                            .U32(0)
                            .U32(0)
                            .U32(0));
  w.Record(emr::BITBLT, Bounds()
                            .L({10, 10, 2, 2})
                            .U32(kSrcCopy)
                            .L({0, 0})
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
  w.Record(emr::SETDIBITSTODEVICE, Bounds()
                                       .L({20, 20, 0, 0, 2, 2})
                                       .U32(76)
                                       .U32(40)
                                       .U32(116)
                                       .U32(16)
                                       .U32(0)
                                       .U32(0)
                                       .U32(2)
                                       .Raw(dib.info.bytes)
                                       .Raw(dib.bits.bytes));
  w.Record(emr::CREATEDIBPATTERNBRUSHPT,
           Out().U32(1).U32(0).U32(32).U32(40).U32(72).U32(16).Raw(dib.info.bytes).Raw(dib.bits.bytes));
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::RECTANGLE, Out().L({30, 30, 46, 46}));
  return w.Finish({0, 0, 47, 47}, {0, 0, 1270, 1270}, 2);
}

// A placeable WMF: 1000 x 500 units at 1000 per inch, so 96 x 48 pixels.
inline std::vector<std::uint8_t> WmfPlaceable() {
  WmfWriter w;
  w.Record(wmf::SETWINDOWORG, Out().S({0, 0}));
  w.Record(wmf::SETWINDOWEXT, Out().S({500, 1000}));
  w.Record(wmf::SETMAPMODE, Out().U16(8));
  w.Record(wmf::CREATEPENINDIRECT, Out().U16(0).S({3, 0}).U32(0xFF0000));  // slot 0
  w.Record(wmf::CREATEBRUSHINDIRECT, Out().U16(0).U32(0x00FFFF).U16(0));   // slot 1
  w.Record(wmf::CREATEFONTINDIRECT, Out()
                                        .S({-12, 0, 0, 0, 400})
                                        .U32(0)
                                        .U32(0)  // slot 2
                                        .Raw(std::vector<std::uint8_t>{'A', 'r', 'i', 'a', 'l', 0}));
  w.Record(wmf::SELECTOBJECT, Out().U16(0));
  w.Record(wmf::SELECTOBJECT, Out().U16(1));
  w.Record(wmf::SETBKCOLOR, Out().U32(0xFFFFFF));
  w.Record(wmf::SETBKMODE, Out().U16(2));
  w.Record(wmf::SETPOLYFILLMODE, Out().U16(1));
  w.Record(wmf::SETROP2, Out().U16(13));
  w.Record(wmf::RECTANGLE, Out().S({400, 900, 100, 100}));
  w.Record(wmf::ELLIPSE, Out().S({300, 500, 200, 300}));
  w.Record(wmf::ROUNDRECT, Out().S({20, 30, 480, 990, 410, 10}));
  w.Record(wmf::POLYGON, Out().U16(3).S({10, 10, 50, 90, 90, 10}));
  w.Record(wmf::POLYLINE, Out().U16(2).S({0, 0, 999, 499}));
  w.Record(wmf::POLYPOLYGON, Out().U16(2).U16(3).U16(4).S({0, 0, 9, 0, 0, 9, 20, 20, 30, 20, 30, 30, 20, 30}));
  w.Record(wmf::MOVETO, Out().S({5, 10}));
  w.Record(wmf::LINETO, Out().S({495, 990}));
  w.Record(wmf::ARC, Out().S({250, 600, 250, 800, 300, 800, 200, 600}));
  w.Record(wmf::PIE, Out().S({400, 700, 400, 800, 450, 800, 350, 700}));
  w.Record(wmf::CHORD, Out().S({100, 700, 100, 800, 150, 800, 50, 700}));
  w.Record(wmf::TEXTOUT, Out().U16(2).U8('H').U8('i').S({20, 20}));
  w.Record(wmf::DELETEOBJECT, Out().U16(1));
  w.Record(wmf::CREATEBRUSHINDIRECT, Out().U16(2).U32(0x0000FF).U16(5));  // takes the freed slot 1
  w.Record(wmf::SELECTOBJECT, Out().U16(1));
  w.Record(wmf::SAVEDC, Out());
  w.Record(wmf::INTERSECTCLIPRECT, Out().S({400, 800, 100, 200}));
  w.Record(wmf::EXCLUDECLIPRECT, Out().S({250, 500, 200, 400}));
  w.Record(wmf::RESTOREDC, Out().I16(-1));
  w.Record(wmf::OFFSETWINDOWORG, Out().S({-5, 7}));
  w.Record(wmf::SCALEVIEWPORTEXT, Out().S({2, 1, 3, 4}));
  w.Record(wmf::SETMAPMODE, Out().U16(99));  // no such mode: skipped
  return w.Finish(3, Placeable{0, 0, 1000, 500, 1000});
}

// A plain WMF with a window of 200 x 100 units at (10, 20), and bitmaps.
inline std::vector<std::uint8_t> WmfPlain() {
  const TestDib dib = FixtureDib();
  WmfWriter w;
  w.Record(wmf::SETWINDOWORG, Out().S({20, 10}));
  w.Record(wmf::SETWINDOWEXT, Out().S({100, 200}));
  w.Record(wmf::STRETCHDIB,
           Out().U32(kSrcCopy).U16(0).S({2, 2, 0, 0, 50, 100, 20, 10}).Raw(dib.info.bytes).Raw(dib.bits.bytes));
  w.Record(wmf::DIBBITBLT, Out().U32(kPatCopy).U16(0).S({0, 0, 10, 20, 30, 40}));  // no bitmap
  w.Record(wmf::DIBBITBLT, Out().U32(kSrcCopy).S({0, 0, 2, 2, 60, 70}).Raw(dib.info.bytes).Raw(dib.bits.bytes));
  w.Record(wmf::DIBCREATEPATTERNBRUSH, Out().U16(5).U16(0).Raw(dib.info.bytes).Raw(dib.bits.bytes));
  w.Record(wmf::SELECTOBJECT, Out().U16(0));
  w.Record(wmf::PATBLT, Out().U32(kPatCopy).S({10, 20, 100, 110}));
  w.Record(wmf::SETDIBTODEV, Out().U16(0).S({2, 0, 0, 0, 2, 2, 80, 90}).Raw(dib.info.bytes).Raw(dib.bits.bytes));
  w.Record(wmf::SETPIXEL, Out().U32(0x00FF00).S({25, 15}));
  return w.Finish(1);
}

// A plain WMF that sets no window: its size is what it draws.
inline std::vector<std::uint8_t> WmfPlainNoExtent() {
  WmfWriter w;
  w.Record(wmf::RECTANGLE, Out().S({25, 45, 5, 5}));
  w.Record(wmf::POLYLINE, Out().U16(2).S({0, 10, 50, 12}));
  return w.Finish(0);
}

// The less common records: extended pens, curves, more paths and clipping,
// transforms and StretchBlt.
inline std::vector<std::uint8_t> EmfMore() {
  const TestDib dib = FixtureDib();
  EmfWriter w;
  w.Record(emr::SETVIEWPORTORGEX, Out().L({3, 4}));
  w.Record(emr::SCALEWINDOWEXTEX, Out().L({2, 3, 4, 5}));
  w.Record(emr::MODIFYWORLDTRANSFORM, Out().F32(2).F32(0).F32(0).F32(2).F32(1).F32(1).U32(2));
  w.Record(emr::SETARCDIRECTION, Out().U32(2));
  w.Record(emr::SETROP2, Out().U32(7));
  w.Record(emr::SETBKCOLOR, Out().U32(0xABCDEF));
  w.Record(emr::SETPIXELV, Out().L({1, 2}).U32(0x00FF00));
  // A geometric solid pen with flat ends and mitred joins, and one whose
  // brush is null.
  w.Record(emr::EXTCREATEPEN,
           Out().U32(1).U32(0).U32(0).U32(0).U32(0).U32(0x12200).U32(4).U32(0).U32(0x80).U32(0).U32(0));
  w.Record(emr::EXTCREATEPEN,
           Out().U32(2).U32(0).U32(0).U32(0).U32(0).U32(0x10000).U32(1).U32(1).U32(0x80).U32(0).U32(0));
  w.Record(emr::EXTCREATEFONTINDIRECTW, Out().U32(3).L({-12, 0, 0, 0, 400}).U32(0).U32(0));
  w.Record(emr::POLYBEZIER, Bounds().U32(4).L({0, 0, 10, 20, 30, 20, 40, 0}));
  w.Record(emr::POLYBEZIER16, Bounds().U32(1).S({7, 7}));
  w.Record(emr::POLYLINETO16, Bounds().U32(2).S({5, 6, 7, 8}));
  w.Record(emr::POLYPOLYLINE, Bounds().U32(2).U32(4).U32(2).U32(2).L({0, 0, 1, 1, 2, 2, 3, 3}));
  w.Record(emr::ARCTO, Out().L({0, 0, 40, 40, 40, 20, 0, 20}));
  w.Record(emr::FILLPATH, Bounds());
  w.Record(emr::STROKEPATH, Bounds());
  w.Record(emr::ABORTPATH, Out());
  w.Record(emr::SELECTCLIPPATH, Out().U32(5));
  w.Record(emr::EXCLUDECLIPRECT, Out().L({5, 5, 10, 10}));
  // RGN_AND with a region of two rectangles.
  w.Record(emr::EXTSELECTCLIPRGN,
           Out().U32(64).U32(1).U32(32).U32(1).U32(2).U32(32).L({0, 0, 20, 20}).L({0, 0, 10, 10}).L({10, 10, 20, 20}));
  w.Record(emr::STRETCHBLT, Bounds()
                                .L({5, 6, 20, 10})
                                .U32(kSrcCopy)
                                .L({1, 0})
                                .F32(1)
                                .F32(0)
                                .F32(0)
                                .F32(1)
                                .F32(0)
                                .F32(0)
                                .U32(0)
                                .U32(0)
                                .U32(108)
                                .U32(40)
                                .U32(148)
                                .U32(16)
                                .L({1, 2})
                                .Raw(dib.info.bytes)
                                .Raw(dib.bits.bytes));
  w.Record(emr::POLYPOLYGON, Bounds().U32(1).U32(3).U32(3).L({0, 0, 4, 0, 0, 4}));
  // A two-colour brush from a core-header bitmap, rows padded to 4 bytes.
  w.Record(
      emr::CREATEMONOBRUSH,
      Out().U32(4).U32(2).U32(32).U32(20).U32(52).U32(8).Raw(MonoCoreDib().info.bytes).Raw(MonoCoreDib().bits.bytes));
  return w.Finish({0, 0, 47, 47}, {0, 0, 1270, 1270}, 5);
}

// The less common WMF records: viewport calls, objects that only hold a
// slot, and DIBSTRETCHBLT with and without a bitmap.
inline std::vector<std::uint8_t> WmfMore() {
  const TestDib dib = FixtureDib();
  WmfWriter w;
  w.Record(wmf::SETVIEWPORTORG, Out().S({2, 1}));
  w.Record(wmf::SETVIEWPORTEXT, Out().S({-50, 100}));
  w.Record(wmf::OFFSETVIEWPORTORG, Out().S({4, 3}));
  w.Record(wmf::SCALEWINDOWEXT, Out().S({5, 6, 7, 8}));
  w.Record(wmf::SETTEXTCOLOR, Out().U32(0x010203));
  w.Record(wmf::CREATEPALETTE, Out().U16(0x300).U16(1).U32(0x00FF0000));               // slot 0
  w.Record(wmf::CREATEREGION, Out().S({0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));          // slot 1
  w.Record(wmf::DIBCREATEPATTERNBRUSH, Out().U16(3).U16(0).S({0, 0, 0, 0, 0, 0, 0}));  // BS_PATTERN: slot 2
  w.Record(wmf::SELECTOBJECT, Out().U16(2));
  w.Record(wmf::DIBSTRETCHBLT,
           Out().U32(kSrcCopy).S({2, 2, 0, 0, 40, 80, 5, 6}).Raw(dib.info.bytes).Raw(dib.bits.bytes));
  w.Record(wmf::DIBSTRETCHBLT, Out().U32(kPatCopy).U16(0).S({0, 0, 0, 0, 9, 8, 7, 6}));  // no bitmap
  return w.Finish(3, Placeable{-100, -100, 100, 100, 1440});
}

// ------------------------------------------------------------ text

// Text alignment and ExtTextOut options the text fixtures use.
inline constexpr std::uint32_t kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24;
inline constexpr std::uint32_t kEtoOpaque = 2, kEtoClipped = 4;
inline constexpr std::uint32_t kTextRed = 0x0000FF, kBkBlue = 0xFF0000, kBkGreen = 0x00FF00;

// An EMF whose reference device is 3.2 pixels per millimetre: a frame of
// w x h pixels there is 31.25 w x 31.25 h in 0.01 mm (w and h multiples of
// 4), so that drawn at w x h one MM_TEXT unit is one pixel.
inline std::vector<std::uint8_t> FinishPixels(const EmfWriter& w, std::int32_t width, std::int32_t height,
                                              std::uint16_t handles) {
  return w.Finish({0, 0, width - 1, height - 1}, {0, 0, width * 125 / 4, height * 125 / 4}, handles);
}

// Transparent red text in a font of slot 1.
inline void TextSetup(EmfWriter& w, const Font& font) {
  w.Record(emr::EXTCREATEFONTINDIRECTW, EmfFont(1, font));
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::SETBKMODE, Out().U32(1));
  w.Record(emr::SETTEXTCOLOR, Out().U32(kTextRed));
}

// "HH" at the nine points of a 320 x 160 grid, each in one of the nine
// alignments: columns left, centre, right at x 60, 160, 260; rows top,
// baseline, bottom at y 30, 80, 130.
inline std::vector<std::uint8_t> EmfTextAlign() {
  EmfWriter w;
  TextSetup(w, Font{});
  const std::uint32_t horizontal[] = {0, kTaCenter, kTaRight};
  const std::uint32_t vertical[] = {0, kTaBaseline, kTaBottom};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      w.Record(emr::SETTEXTALIGN, Out().U32(horizontal[col] | vertical[row]));
      w.Record(emr::EXTTEXTOUTW, EmfText({60 + 100 * col, 30 + 50 * row, u"HH"}));
    }
  return FinishPixels(w, 320, 160, 2);
}

// Turned text on 200 x 200: "HHHH" at escapement 900 from (40, 180) and at
// escapement 300 from (110, 180), both on their baseline.
inline std::vector<std::uint8_t> EmfTextTurned() {
  EmfWriter w;
  Font up;
  up.escapement = up.orientation = 900;
  TextSetup(w, up);
  w.Record(emr::SETTEXTALIGN, Out().U32(kTaBaseline));
  w.Record(emr::EXTTEXTOUTW, EmfText({40, 180, u"HHHH"}));
  Font slant;
  slant.escapement = slant.orientation = 300;
  w.Record(emr::EXTCREATEFONTINDIRECTW, EmfFont(2, slant));
  w.Record(emr::SELECTOBJECT, Out().U32(2));
  w.Record(emr::EXTTEXTOUTW, EmfText({110, 180, u"HHHH"}));
  return FinishPixels(w, 200, 200, 3);
}

// A y axis flipped by MM_ANISOTROPIC on 200 x 100: logical (x, y) lands on
// (x, 100 - y). "HH" on its baseline at logical (20, 40), recorded in the
// compatible mode (upright), and at (120, 40) in the advanced mode
// (mirrored with the axis).
inline std::vector<std::uint8_t> EmfTextFlip() {
  EmfWriter w;
  w.Record(emr::SETMAPMODE, Out().U32(8));
  w.Record(emr::SETWINDOWEXTEX, Out().L({200, -100}));
  w.Record(emr::SETVIEWPORTORGEX, Out().L({0, 100}));
  w.Record(emr::SETVIEWPORTEXTEX, Out().L({200, 100}));
  TextSetup(w, Font{});
  w.Record(emr::SETTEXTALIGN, Out().U32(kTaBaseline));
  w.Record(emr::EXTTEXTOUTW, EmfText({20, 40, u"HH"}));
  Text advanced{120, 40, u"HH"};
  advanced.graphicsMode = 2;
  w.Record(emr::EXTTEXTOUTW, EmfText(advanced));
  return FinishPixels(w, 200, 100, 2);
}

// "HHH" on its baseline at (20, 60) with advances of 40: the last H
// begins at 100.
inline std::vector<std::uint8_t> EmfTextDx() {
  EmfWriter w;
  TextSetup(w, Font{});
  w.Record(emr::SETTEXTALIGN, Out().U32(kTaBaseline));
  Text t{20, 60, u"HHH"};
  t.dx = {40, 40, 40};
  w.Record(emr::EXTTEXTOUTW, EmfText(t));
  return FinishPixels(w, 200, 100, 2);
}

// On 200 x 100: "HH" from (20, 10), top-aligned, over a blue opaque
// background; "HH" from (120, 20) in a green ETO_OPAQUE rectangle (110, 10,
// 190, 50), transparent; "HHHH" from (20, 60) clipped to (20, 60, 40, 90).
inline std::vector<std::uint8_t> EmfTextOpaque() {
  EmfWriter w;
  TextSetup(w, Font{});
  w.Record(emr::SETBKMODE, Out().U32(2));
  w.Record(emr::SETBKCOLOR, Out().U32(kBkBlue));
  w.Record(emr::EXTTEXTOUTW, EmfText({20, 10, u"HH"}));
  w.Record(emr::SETBKMODE, Out().U32(1));
  w.Record(emr::SETBKCOLOR, Out().U32(kBkGreen));
  w.Record(emr::EXTTEXTOUTW, EmfText({120, 20, u"HH", kEtoOpaque, {110, 10, 190, 50}}));
  w.Record(emr::EXTTEXTOUTW, EmfText({20, 60, u"HHHH", kEtoClipped, {20, 60, 40, 90}}));
  return FinishPixels(w, 200, 100, 2);
}

// A placeable WMF of 200 x 100 units at 96 per inch: META_TEXTOUT "HH" on
// its baseline at (20, 40); META_EXTTEXTOUT "HHH" (an odd length, padded)
// at (20, 80) with advances of 30, clipped to (20, 60, 60, 90); character
// extra of 10 for a last TEXTOUT "HH" at (120, 40).
inline std::vector<std::uint8_t> WmfText() {
  WmfWriter w;
  w.Record(wmf::CREATEFONTINDIRECT, WmfFont(Font{}));
  w.Record(wmf::SELECTOBJECT, Out().U16(0));
  w.Record(wmf::SETBKMODE, Out().U16(1));
  w.Record(wmf::SETTEXTCOLOR, Out().U32(kTextRed));
  w.Record(wmf::SETTEXTALIGN, Out().U16(kTaBaseline));
  w.Record(wmf::TEXTOUT, WmfTextOut(20, 40, "HH"));
  w.Record(wmf::EXTTEXTOUT, WmfExtTextOut(20, 80, "HHH", kEtoClipped, {20, 60, 60, 90}, {30, 30, 30}));
  w.Record(wmf::SETTEXTCHAREXTRA, Out().U16(10));
  w.Record(wmf::TEXTOUT, WmfTextOut(120, 40, "HH"));
  return w.Finish(1, Placeable{0, 0, 200, 100, 96});
}

// A bar chart as a plotting program writes one, on 320 x 240 pixels in
// MM_ANISOTROPIC at ten logical units a pixel: a centred bold title, axes,
// four bars with centred labels under them, right-aligned tick labels and
// a turned axis title.
inline std::vector<std::uint8_t> EmfChart() {
  EmfWriter w;
  w.Record(emr::SETMAPMODE, Out().U32(8));
  w.Record(emr::SETWINDOWEXTEX, Out().L({3200, 2400}));
  w.Record(emr::SETVIEWPORTEXTEX, Out().L({320, 240}));
  w.Record(emr::SETBKMODE, Out().U32(1));
  // Axes and bars.
  w.Record(emr::CREATEPEN, Out().U32(1).U32(0).L({10, 0}).U32(0));
  w.Record(emr::SELECTOBJECT, Out().U32(1));
  w.Record(emr::MOVETOEX, Out().L({600, 400}));
  w.Record(emr::LINETO, Out().L({600, 2000}));
  w.Record(emr::LINETO, Out().L({3000, 2000}));
  const std::uint32_t colours[] = {0x0000C0, 0x00A000, 0xC00000, 0x00A0C0};
  const std::int32_t heights[] = {800, 1200, 600, 1400};
  for (int i = 0; i < 4; ++i) {
    w.Record(emr::CREATEBRUSHINDIRECT, Out().U32(2).U32(0).U32(colours[i]).U32(0));
    w.Record(emr::SELECTOBJECT, Out().U32(2));
    const std::int32_t left = 800 + 550 * i;
    w.Record(emr::RECTANGLE, Out().L({left, 2000 - heights[i], left + 350, 2000}));
  }
  // Title: bold 16 pixels, centred at the top.
  Font title;
  title.height = -160;
  title.weight = 700;
  w.Record(emr::EXTCREATEFONTINDIRECTW, EmfFont(3, title));
  w.Record(emr::SELECTOBJECT, Out().U32(3));
  w.Record(emr::SETTEXTCOLOR, Out().U32(0));
  w.Record(emr::SETTEXTALIGN, Out().U32(kTaCenter));
  w.Record(emr::EXTTEXTOUTW, EmfText({1600, 100, u"Quarterly sales"}));
  // Bar labels and tick labels: 12 pixels.
  Font label;
  label.height = -120;
  w.Record(emr::EXTCREATEFONTINDIRECTW, EmfFont(4, label));
  w.Record(emr::SELECTOBJECT, Out().U32(4));
  const char16_t* quarters[] = {u"Q1", u"Q2", u"Q3", u"Q4"};
  for (int i = 0; i < 4; ++i) w.Record(emr::EXTTEXTOUTW, EmfText({975 + 550 * i, 2050, quarters[i]}));
  w.Record(emr::SETTEXTALIGN, Out().U32(kTaRight | kTaBaseline));
  const char16_t* ticks[] = {u"0", u"50", u"100", u"150"};
  for (int i = 0; i < 4; ++i) w.Record(emr::EXTTEXTOUTW, EmfText({550, 2040 - 500 * i, ticks[i]}));
  // The axis title, turned to read upwards.
  Font turned = label;
  turned.escapement = turned.orientation = 900;
  w.Record(emr::EXTCREATEFONTINDIRECTW, EmfFont(5, turned));
  w.Record(emr::SELECTOBJECT, Out().U32(5));
  w.Record(emr::SETTEXTALIGN, Out().U32(kTaCenter));
  w.Record(emr::EXTTEXTOUTW, EmfText({150, 1200, u"Units sold"}));
  return FinishPixels(w, 320, 240, 6);
}

struct Fixture {
  const char* name;
  std::vector<std::uint8_t> (*make)();
};
inline constexpr Fixture kFixtures[] = {
    {"shapes.emf", EmfShapes},
    {"bitmaps.emf", EmfBitmaps},
    {"placeable.wmf", WmfPlaceable},
    {"plain.wmf", WmfPlain},
    {"plain-noextent.wmf", WmfPlainNoExtent},
    {"more.emf", EmfMore},
    {"more.wmf", WmfMore},
    {"text-align.emf", EmfTextAlign},
    {"text-turned.emf", EmfTextTurned},
    {"text-flip.emf", EmfTextFlip},
    {"text-dx.emf", EmfTextDx},
    {"text-opaque.emf", EmfTextOpaque},
    {"text.wmf", WmfText},
    {"chart.emf", EmfChart},
};

}  // namespace metagen
