/*
 * Each list is a macro that takes another macro, X, and applies it to every (name, number) pair,
 * so one table can be expanded into different kinds of code. The header expands both lists once,
 * into two unscoped enums, and declares two functions that turn a raw number back into text. The
 * lists stay defined for whoever includes the header, while the helper that builds the enums is
 * removed after use. A record type added to a list therefore becomes an enumerator with no second
 * edit here, and its number must be right because nothing else in the header checks it.
 */
#pragma once
// The record types of the two metafile formats, each format's one list:
// it makes both the enum the reader switches on and the names its messages
// give. Internal to the metafile reader; not part of the public surface.

#include <cstdint>
#include <string>

namespace swivlet {

namespace codecs {
namespace detail {

// EMF record types by number, as the format numbers them (69 is unused).
#define SWIVLET_EMF_RECORDS(X)       \
  X(EMR_HEADER, 1)                   \
  X(EMR_POLYBEZIER, 2)               \
  X(EMR_POLYGON, 3)                  \
  X(EMR_POLYLINE, 4)                 \
  X(EMR_POLYBEZIERTO, 5)             \
  X(EMR_POLYLINETO, 6)               \
  X(EMR_POLYPOLYLINE, 7)             \
  X(EMR_POLYPOLYGON, 8)              \
  X(EMR_SETWINDOWEXTEX, 9)           \
  X(EMR_SETWINDOWORGEX, 10)          \
  X(EMR_SETVIEWPORTEXTEX, 11)        \
  X(EMR_SETVIEWPORTORGEX, 12)        \
  X(EMR_SETBRUSHORGEX, 13)           \
  X(EMR_EOF, 14)                     \
  X(EMR_SETPIXELV, 15)               \
  X(EMR_SETMAPPERFLAGS, 16)          \
  X(EMR_SETMAPMODE, 17)              \
  X(EMR_SETBKMODE, 18)               \
  X(EMR_SETPOLYFILLMODE, 19)         \
  X(EMR_SETROP2, 20)                 \
  X(EMR_SETSTRETCHBLTMODE, 21)       \
  X(EMR_SETTEXTALIGN, 22)            \
  X(EMR_SETCOLORADJUSTMENT, 23)      \
  X(EMR_SETTEXTCOLOR, 24)            \
  X(EMR_SETBKCOLOR, 25)              \
  X(EMR_OFFSETCLIPRGN, 26)           \
  X(EMR_MOVETOEX, 27)                \
  X(EMR_SETMETARGN, 28)              \
  X(EMR_EXCLUDECLIPRECT, 29)         \
  X(EMR_INTERSECTCLIPRECT, 30)       \
  X(EMR_SCALEVIEWPORTEXTEX, 31)      \
  X(EMR_SCALEWINDOWEXTEX, 32)        \
  X(EMR_SAVEDC, 33)                  \
  X(EMR_RESTOREDC, 34)               \
  X(EMR_SETWORLDTRANSFORM, 35)       \
  X(EMR_MODIFYWORLDTRANSFORM, 36)    \
  X(EMR_SELECTOBJECT, 37)            \
  X(EMR_CREATEPEN, 38)               \
  X(EMR_CREATEBRUSHINDIRECT, 39)     \
  X(EMR_DELETEOBJECT, 40)            \
  X(EMR_ANGLEARC, 41)                \
  X(EMR_ELLIPSE, 42)                 \
  X(EMR_RECTANGLE, 43)               \
  X(EMR_ROUNDRECT, 44)               \
  X(EMR_ARC, 45)                     \
  X(EMR_CHORD, 46)                   \
  X(EMR_PIE, 47)                     \
  X(EMR_SELECTPALETTE, 48)           \
  X(EMR_CREATEPALETTE, 49)           \
  X(EMR_SETPALETTEENTRIES, 50)       \
  X(EMR_RESIZEPALETTE, 51)           \
  X(EMR_REALIZEPALETTE, 52)          \
  X(EMR_EXTFLOODFILL, 53)            \
  X(EMR_LINETO, 54)                  \
  X(EMR_ARCTO, 55)                   \
  X(EMR_POLYDRAW, 56)                \
  X(EMR_SETARCDIRECTION, 57)         \
  X(EMR_SETMITERLIMIT, 58)           \
  X(EMR_BEGINPATH, 59)               \
  X(EMR_ENDPATH, 60)                 \
  X(EMR_CLOSEFIGURE, 61)             \
  X(EMR_FILLPATH, 62)                \
  X(EMR_STROKEANDFILLPATH, 63)       \
  X(EMR_STROKEPATH, 64)              \
  X(EMR_FLATTENPATH, 65)             \
  X(EMR_WIDENPATH, 66)               \
  X(EMR_SELECTCLIPPATH, 67)          \
  X(EMR_ABORTPATH, 68)               \
  X(EMR_GDICOMMENT, 70)              \
  X(EMR_FILLRGN, 71)                 \
  X(EMR_FRAMERGN, 72)                \
  X(EMR_INVERTRGN, 73)               \
  X(EMR_PAINTRGN, 74)                \
  X(EMR_EXTSELECTCLIPRGN, 75)        \
  X(EMR_BITBLT, 76)                  \
  X(EMR_STRETCHBLT, 77)              \
  X(EMR_MASKBLT, 78)                 \
  X(EMR_PLGBLT, 79)                  \
  X(EMR_SETDIBITSTODEVICE, 80)       \
  X(EMR_STRETCHDIBITS, 81)           \
  X(EMR_EXTCREATEFONTINDIRECTW, 82)  \
  X(EMR_EXTTEXTOUTA, 83)             \
  X(EMR_EXTTEXTOUTW, 84)             \
  X(EMR_POLYBEZIER16, 85)            \
  X(EMR_POLYGON16, 86)               \
  X(EMR_POLYLINE16, 87)              \
  X(EMR_POLYBEZIERTO16, 88)          \
  X(EMR_POLYLINETO16, 89)            \
  X(EMR_POLYPOLYLINE16, 90)          \
  X(EMR_POLYPOLYGON16, 91)           \
  X(EMR_POLYDRAW16, 92)              \
  X(EMR_CREATEMONOBRUSH, 93)         \
  X(EMR_CREATEDIBPATTERNBRUSHPT, 94) \
  X(EMR_EXTCREATEPEN, 95)            \
  X(EMR_POLYTEXTOUTA, 96)            \
  X(EMR_POLYTEXTOUTW, 97)            \
  X(EMR_SMALLTEXTOUT, 108)           \
  X(EMR_SETTEXTJUSTIFICATION, 120)

// WMF record functions the reader plays or must know of (object creation
// takes a slot even when the object is not used).
#define SWIVLET_WMF_RECORDS(X)          \
  X(META_EOF, 0x0000)                   \
  X(META_SAVEDC, 0x001E)                \
  X(META_CREATEPALETTE, 0x00F7)         \
  X(META_SETBKMODE, 0x0102)             \
  X(META_SETMAPMODE, 0x0103)            \
  X(META_SETROP2, 0x0104)               \
  X(META_SETPOLYFILLMODE, 0x0106)       \
  X(META_SETSTRETCHBLTMODE, 0x0107)     \
  X(META_SETTEXTCHAREXTRA, 0x0108)      \
  X(META_RESTOREDC, 0x0127)             \
  X(META_SELECTCLIPREGION, 0x012C)      \
  X(META_SELECTOBJECT, 0x012D)          \
  X(META_SETTEXTALIGN, 0x012E)          \
  X(META_DIBCREATEPATTERNBRUSH, 0x0142) \
  X(META_DELETEOBJECT, 0x01F0)          \
  X(META_CREATEPATTERNBRUSH, 0x01F9)    \
  X(META_SETBKCOLOR, 0x0201)            \
  X(META_SETTEXTCOLOR, 0x0209)          \
  X(META_SETTEXTJUSTIFICATION, 0x020A)  \
  X(META_SETWINDOWORG, 0x020B)          \
  X(META_SETWINDOWEXT, 0x020C)          \
  X(META_SETVIEWPORTORG, 0x020D)        \
  X(META_SETVIEWPORTEXT, 0x020E)        \
  X(META_OFFSETWINDOWORG, 0x020F)       \
  X(META_OFFSETVIEWPORTORG, 0x0211)     \
  X(META_LINETO, 0x0213)                \
  X(META_MOVETO, 0x0214)                \
  X(META_CREATEPENINDIRECT, 0x02FA)     \
  X(META_CREATEFONTINDIRECT, 0x02FB)    \
  X(META_CREATEBRUSHINDIRECT, 0x02FC)   \
  X(META_CREATEBITMAPINDIRECT, 0x02FD)  \
  X(META_POLYGON, 0x0324)               \
  X(META_POLYLINE, 0x0325)              \
  X(META_SCALEWINDOWEXT, 0x0410)        \
  X(META_SCALEVIEWPORTEXT, 0x0412)      \
  X(META_EXCLUDECLIPRECT, 0x0415)       \
  X(META_INTERSECTCLIPRECT, 0x0416)     \
  X(META_ELLIPSE, 0x0418)               \
  X(META_RECTANGLE, 0x041B)             \
  X(META_SETPIXEL, 0x041F)              \
  X(META_TEXTOUT, 0x0521)               \
  X(META_POLYPOLYGON, 0x0538)           \
  X(META_ROUNDRECT, 0x061C)             \
  X(META_PATBLT, 0x061D)                \
  X(META_ESCAPE, 0x0626)                \
  X(META_CREATEBITMAP, 0x06FE)          \
  X(META_CREATEREGION, 0x06FF)          \
  X(META_ARC, 0x0817)                   \
  X(META_PIE, 0x081A)                   \
  X(META_CHORD, 0x0830)                 \
  X(META_BITBLT, 0x0922)                \
  X(META_DIBBITBLT, 0x0940)             \
  X(META_EXTTEXTOUT, 0x0A32)            \
  X(META_STRETCHBLT, 0x0B23)            \
  X(META_DIBSTRETCHBLT, 0x0B41)         \
  X(META_SETDIBTODEV, 0x0D33)           \
  X(META_STRETCHDIB, 0x0F43)

// Turns one list entry into one enumerator: X(EMR_EOF, 14) becomes "EMR_EOF = 14,". The comma
// after the last entry is legal in an enum, so the lists need no special final item. The name is
// used without # or ##, so the preprocessor expands it first: if the Windows GDI headers came
// earlier in the same source file, their own EMR_* and META_* macros would replace the names with
// numbers and the enums would not compile.
#define SWIVLET_RECORD_ENUMERATOR(name, value) name = value,
// The underlying type is fixed at 32 bits, so any type number read from a file can be held in this
// enum, including the gaps at 69, 98 to 107 and 109 to 119. A switch over it thus still needs a
// path for values without an enumerator. Being unscoped, the enumerators convert to plain integers
// and can label the cases of a switch on a raw std::uint32_t.
enum EmfType : std::uint32_t { SWIVLET_EMF_RECORDS(SWIVLET_RECORD_ENUMERATOR) };
// Both enums put their enumerators straight into namespace detail, so the EMR_ and META_ prefixes
// are what keep the names apart. The numbers do overlap: 30 is EMR_INTERSECTCLIPRECT in one list
// and META_SAVEDC (0x001E) in the other, so a number means nothing until its format is known. Zero
// is a real entry here, META_EOF, whereas the EMF list starts at 1. An entry above 0xFFFF would
// not compile, as it does not fit the 16-bit type.
enum WmfFunction : std::uint16_t { SWIVLET_WMF_RECORDS(SWIVLET_RECORD_ENUMERATOR) };
#undef SWIVLET_RECORD_ENUMERATOR

// The record's EMR_* or META_* name, for messages; a type the list does not
// name is given by its number.
std::string EmfName(std::uint32_t type);
// Takes the raw number and not the enum, so a function missing from the list can be passed without
// a cast, and an enumerator converts by itself. The parameter has 16 bits: a wider value is cut to
// its low half on the way in, so 0x1001E would arrive as 0x001E and be taken for META_SAVEDC.
std::string WmfName(std::uint16_t function);

}  // namespace detail
}  // namespace codecs

}  // namespace swivlet
