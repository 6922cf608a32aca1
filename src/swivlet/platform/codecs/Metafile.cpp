#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace codecs {
namespace {

using Reader = rtl::ByteReader<EInvalidGraphic>;

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kEmfHeaderSize = 88;
constexpr std::size_t kWmfHeaderSize = 18;
constexpr std::size_t kPlaceableSize = 22;

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

std::string Hex(std::uint32_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int i = digits - 1; i >= 0; --i) s += kDigits[(v >> (4 * i)) & 0xF];
  return s;
}

// EMR_* names by record type, for messages.
const char* const kEmfNames[] = {
    nullptr,
    "EMR_HEADER",
    "EMR_POLYBEZIER",
    "EMR_POLYGON",
    "EMR_POLYLINE",
    "EMR_POLYBEZIERTO",
    "EMR_POLYLINETO",
    "EMR_POLYPOLYLINE",
    "EMR_POLYPOLYGON",
    "EMR_SETWINDOWEXTEX",
    "EMR_SETWINDOWORGEX",
    "EMR_SETVIEWPORTEXTEX",
    "EMR_SETVIEWPORTORGEX",
    "EMR_SETBRUSHORGEX",
    "EMR_EOF",
    "EMR_SETPIXELV",
    "EMR_SETMAPPERFLAGS",
    "EMR_SETMAPMODE",
    "EMR_SETBKMODE",
    "EMR_SETPOLYFILLMODE",
    "EMR_SETROP2",
    "EMR_SETSTRETCHBLTMODE",
    "EMR_SETTEXTALIGN",
    "EMR_SETCOLORADJUSTMENT",
    "EMR_SETTEXTCOLOR",
    "EMR_SETBKCOLOR",
    "EMR_OFFSETCLIPRGN",
    "EMR_MOVETOEX",
    "EMR_SETMETARGN",
    "EMR_EXCLUDECLIPRECT",
    "EMR_INTERSECTCLIPRECT",
    "EMR_SCALEVIEWPORTEXTEX",
    "EMR_SCALEWINDOWEXTEX",
    "EMR_SAVEDC",
    "EMR_RESTOREDC",
    "EMR_SETWORLDTRANSFORM",
    "EMR_MODIFYWORLDTRANSFORM",
    "EMR_SELECTOBJECT",
    "EMR_CREATEPEN",
    "EMR_CREATEBRUSHINDIRECT",
    "EMR_DELETEOBJECT",
    "EMR_ANGLEARC",
    "EMR_ELLIPSE",
    "EMR_RECTANGLE",
    "EMR_ROUNDRECT",
    "EMR_ARC",
    "EMR_CHORD",
    "EMR_PIE",
    "EMR_SELECTPALETTE",
    "EMR_CREATEPALETTE",
    "EMR_SETPALETTEENTRIES",
    "EMR_RESIZEPALETTE",
    "EMR_REALIZEPALETTE",
    "EMR_EXTFLOODFILL",
    "EMR_LINETO",
    "EMR_ARCTO",
    "EMR_POLYDRAW",
    "EMR_SETARCDIRECTION",
    "EMR_SETMITERLIMIT",
    "EMR_BEGINPATH",
    "EMR_ENDPATH",
    "EMR_CLOSEFIGURE",
    "EMR_FILLPATH",
    "EMR_STROKEANDFILLPATH",
    "EMR_STROKEPATH",
    "EMR_FLATTENPATH",
    "EMR_WIDENPATH",
    "EMR_SELECTCLIPPATH",
    "EMR_ABORTPATH",
    nullptr,
    "EMR_GDICOMMENT",
    "EMR_FILLRGN",
    "EMR_FRAMERGN",
    "EMR_INVERTRGN",
    "EMR_PAINTRGN",
    "EMR_EXTSELECTCLIPRGN",
    "EMR_BITBLT",
    "EMR_STRETCHBLT",
    "EMR_MASKBLT",
    "EMR_PLGBLT",
    "EMR_SETDIBITSTODEVICE",
    "EMR_STRETCHDIBITS",
    "EMR_EXTCREATEFONTINDIRECTW",
    "EMR_EXTTEXTOUTA",
    "EMR_EXTTEXTOUTW",
    "EMR_POLYBEZIER16",
    "EMR_POLYGON16",
    "EMR_POLYLINE16",
    "EMR_POLYBEZIERTO16",
    "EMR_POLYLINETO16",
    "EMR_POLYPOLYLINE16",
    "EMR_POLYPOLYGON16",
    "EMR_POLYDRAW16",
    "EMR_CREATEMONOBRUSH",
    "EMR_CREATEDIBPATTERNBRUSHPT",
    "EMR_EXTCREATEPEN",
    "EMR_POLYTEXTOUTA",
    "EMR_POLYTEXTOUTW",
};

std::string EmfName(std::uint32_t type) {
  if (type < std::size(kEmfNames) && kEmfNames[type] != nullptr) return kEmfNames[type];
  return "EMF record type " + Num(type);
}

// EMF record types the reader plays.
enum EmfType : std::uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_MOVETOEX = 27,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_ARC = 45,
  EMR_CHORD = 46,
  EMR_PIE = 47,
  EMR_CREATEPALETTE = 49,
  EMR_LINETO = 54,
  EMR_ARCTO = 55,
  EMR_SETARCDIRECTION = 57,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_SELECTCLIPPATH = 67,
  EMR_ABORTPATH = 68,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_STRETCHBLT = 77,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95,
};

// WMF record functions the reader plays or must know of (object creation
// takes a slot even when the object is not used).
enum WmfFunction : std::uint16_t {
  META_EOF = 0x0000,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETRELABS = 0x0105,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_SETTEXTCHAREXTRA = 0x0108,
  META_RESTOREDC = 0x0127,
  META_RESIZEPALETTE = 0x0139,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_SETLAYOUT = 0x0149,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_FILLREGION = 0x0228,
  META_SETMAPPERFLAGS = 0x0231,
  META_SELECTPALETTE = 0x0234,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SETTEXTJUSTIFICATION = 0x020A,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_FLOODFILL = 0x0419,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_FRAMEREGION = 0x0429,
  META_ANIMATEPALETTE = 0x0436,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_EXTFLOODFILL = 0x0548,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_BITBLT = 0x0922,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
  META_SAVEDC = 0x001E,
  META_SETTEXTALIGN = 0x012E,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPALETTE = 0x00F7,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_CREATEBITMAPINDIRECT = 0x02FD,
  META_CREATEBITMAP = 0x06FE,
};

std::string WmfName(std::uint16_t function) {
  switch (function) {
#define SWIVLET_WMF_NAME(n) \
  case n:                   \
    return #n;
    SWIVLET_WMF_NAME(META_EOF)
    SWIVLET_WMF_NAME(META_SETBKMODE)
    SWIVLET_WMF_NAME(META_SETMAPMODE)
    SWIVLET_WMF_NAME(META_SETROP2)
    SWIVLET_WMF_NAME(META_SETPOLYFILLMODE)
    SWIVLET_WMF_NAME(META_RESTOREDC)
    SWIVLET_WMF_NAME(META_DIBCREATEPATTERNBRUSH)
    SWIVLET_WMF_NAME(META_SETBKCOLOR)
    SWIVLET_WMF_NAME(META_SETTEXTCOLOR)
    SWIVLET_WMF_NAME(META_OFFSETVIEWPORTORG)
    SWIVLET_WMF_NAME(META_LINETO)
    SWIVLET_WMF_NAME(META_MOVETO)
    SWIVLET_WMF_NAME(META_POLYGON)
    SWIVLET_WMF_NAME(META_POLYLINE)
    SWIVLET_WMF_NAME(META_SETWINDOWORG)
    SWIVLET_WMF_NAME(META_SETWINDOWEXT)
    SWIVLET_WMF_NAME(META_SETVIEWPORTORG)
    SWIVLET_WMF_NAME(META_SETVIEWPORTEXT)
    SWIVLET_WMF_NAME(META_OFFSETWINDOWORG)
    SWIVLET_WMF_NAME(META_SCALEWINDOWEXT)
    SWIVLET_WMF_NAME(META_SCALEVIEWPORTEXT)
    SWIVLET_WMF_NAME(META_EXCLUDECLIPRECT)
    SWIVLET_WMF_NAME(META_INTERSECTCLIPRECT)
    SWIVLET_WMF_NAME(META_ELLIPSE)
    SWIVLET_WMF_NAME(META_RECTANGLE)
    SWIVLET_WMF_NAME(META_SETPIXEL)
    SWIVLET_WMF_NAME(META_TEXTOUT)
    SWIVLET_WMF_NAME(META_POLYPOLYGON)
    SWIVLET_WMF_NAME(META_ROUNDRECT)
    SWIVLET_WMF_NAME(META_PATBLT)
    SWIVLET_WMF_NAME(META_ESCAPE)
    SWIVLET_WMF_NAME(META_CREATEREGION)
    SWIVLET_WMF_NAME(META_ARC)
    SWIVLET_WMF_NAME(META_PIE)
    SWIVLET_WMF_NAME(META_CHORD)
    SWIVLET_WMF_NAME(META_BITBLT)
    SWIVLET_WMF_NAME(META_DIBBITBLT)
    SWIVLET_WMF_NAME(META_EXTTEXTOUT)
    SWIVLET_WMF_NAME(META_STRETCHBLT)
    SWIVLET_WMF_NAME(META_DIBSTRETCHBLT)
    SWIVLET_WMF_NAME(META_SETDIBTODEV)
    SWIVLET_WMF_NAME(META_STRETCHDIB)
    SWIVLET_WMF_NAME(META_SAVEDC)
    SWIVLET_WMF_NAME(META_SETTEXTALIGN)
    SWIVLET_WMF_NAME(META_SELECTCLIPREGION)
    SWIVLET_WMF_NAME(META_SELECTOBJECT)
    SWIVLET_WMF_NAME(META_DELETEOBJECT)
    SWIVLET_WMF_NAME(META_CREATEPALETTE)
    SWIVLET_WMF_NAME(META_CREATEPATTERNBRUSH)
    SWIVLET_WMF_NAME(META_CREATEPENINDIRECT)
    SWIVLET_WMF_NAME(META_CREATEFONTINDIRECT)
    SWIVLET_WMF_NAME(META_CREATEBRUSHINDIRECT)
    SWIVLET_WMF_NAME(META_CREATEBITMAPINDIRECT)
    SWIVLET_WMF_NAME(META_CREATEBITMAP)
#undef SWIVLET_WMF_NAME
    default:
      return "WMF record function " + Hex(function, 4);
  }
}

std::int64_t Magnitude(std::int64_t v) { return v < 0 ? -v : v; }

bool InRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// The object table as the file uses it, so that indices are checked while
// reading and WMF creations get the slot the platform would give them.
// Slots from FHighWater up have never been used; freed ones below it wait in
// FFreed, so the lowest free slot is found in logarithmic time however a
// file churns its table.
class ObjectTable {
 public:
  explicit ObjectTable(std::uint32_t size) : FUsed(size, false) {}
  std::uint32_t Size() const { return static_cast<std::uint32_t>(FUsed.size()); }
  bool Used(std::uint32_t index) const { return FUsed[index]; }
  void Set(std::uint32_t index, bool used) {
    if (FUsed[index] == used) return;
    FUsed[index] = used;
    if (used) {
      FFreed.erase(index);
      for (std::uint32_t i = FHighWater; i < index; ++i) FFreed.insert(i);
      FHighWater = std::max(FHighWater, index + 1);
    } else {
      FFreed.insert(index);
    }
  }
  // The lowest free slot, or Size() when every slot is in use.
  std::uint32_t LowestFree() const { return FFreed.empty() ? FHighWater : *FFreed.begin(); }

 private:
  std::vector<bool> FUsed;
  std::set<std::uint32_t> FFreed;
  std::uint32_t FHighWater = 0;
};

// What both formats share while records are read.
class Builder {
 public:
  Builder(MetafileKind kind, std::uint32_t objects) : FObjects(objects) {
    FResult.header.kind = kind;
    FResult.header.objectCount = objects;
  }
  Metafile& Result() { return FResult; }
  ObjectTable& Objects() { return FObjects; }

  template <class T>
  void Emit(T record) {
    FResult.records.emplace_back(std::move(record));
    FEmitted = true;
  }
  // Starts a record: counts it against the cap and resets the emitted flag.
  void Begin(Reader& r) {
    if (++FResult.header.recordCount > kMaxMetafileRecords)
      r.Fail("the file holds more than " + Num(kMaxMetafileRecords) + " records");
    FEmitted = false;
  }
  void End() {
    if (!FEmitted) ++FResult.header.skipped;
  }
  void NotSkipped() { FEmitted = true; }
  void AddPoints(Reader& r, std::uint64_t count) {
    FPoints += count;
    if (FPoints > kMaxMetafilePoints) r.Fail("the file holds more than " + Num(kMaxMetafilePoints) + " points");
  }

 private:
  Metafile FResult;
  ObjectTable FObjects;
  std::size_t FPoints = 0;
  bool FEmitted = false;
};

TRect ReadRectL(Reader& r) {
  TRect rect;
  rect.Left = r.I32();
  rect.Top = r.I32();
  rect.Right = r.I32();
  rect.Bottom = r.I32();
  return rect;
}
TPoint ReadPointL(Reader& r) {
  TPoint p;
  p.X = r.I32();
  p.Y = r.I32();
  return p;
}
TPoint ReadPointS(Reader& r) {
  TPoint p;
  p.X = r.I16();
  p.Y = r.I16();
  return p;
}

meta::XForm ReadXForm(Reader& r) {
  float v[6];
  for (float& f : v) {
    f = std::bit_cast<float>(r.U32());
    if (!std::isfinite(f)) r.Fail("holds a transform value that is not a finite number");
  }
  return meta::XForm{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// count points of 4 (16-bit) or 8 (32-bit) bytes each, checked against what
// the record holds before anything is allocated.
std::vector<TPoint> ReadPoints(Builder& b, Reader& r, std::uint64_t count, bool small) {
  const std::uint64_t each = small ? 4 : 8;
  if (count > r.Remaining() / each)
    r.Fail("claims " + Num(count) + " points but holds " + Num(r.Remaining()) + " bytes for them");
  b.AddPoints(r, count);
  std::vector<TPoint> points;
  points.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) points.push_back(small ? ReadPointS(r) : ReadPointL(r));
  return points;
}

// Polygon counts of 4 (EMF) or 2 (WMF) bytes each; their sum is returned.
std::vector<std::uint32_t> ReadCounts(Reader& r, std::uint64_t polys, bool wide, std::uint64_t& total) {
  const std::uint64_t each = wide ? 4 : 2;
  if (polys > r.Remaining() / each)
    r.Fail("claims " + Num(polys) + " polygons but holds " + Num(r.Remaining()) + " bytes for their counts");
  std::vector<std::uint32_t> counts;
  counts.reserve(static_cast<std::size_t>(polys));
  total = 0;
  for (std::uint64_t i = 0; i < polys; ++i) {
    counts.push_back(wide ? r.U32() : r.U16());
    total += counts.back();
  }
  return counts;
}

// Colour-table entries a DIB header implies, for finding where its bits
// begin when the record does not say.
std::uint64_t ColorTableBytes(std::uint32_t headerSize, std::uint16_t bitCount, std::uint32_t compression,
                              std::uint32_t colorsUsed, std::uint32_t usage) {
  std::uint64_t entries = colorsUsed != 0 ? colorsUsed : (bitCount <= 8 ? (std::uint64_t{1} << bitCount) : 0);
  if (headerSize == 12) entries = bitCount <= 8 ? (std::uint64_t{1} << bitCount) : 0;
  const std::uint64_t entrySize = usage == 1 ? 2 : (headerSize == 12 ? 3 : 4);
  std::uint64_t masks = 0;
  if (headerSize == 40 && compression == 3) masks = 12;  // BI_BITFIELDS
  if (headerSize == 40 && compression == 6) masks = 16;  // BI_ALPHABITFIELDS
  return masks + entries * entrySize;
}

// A DIB from its BITMAPINFO bytes and its bits. rows is how many rows the
// bits must hold (all of them, or the scan lines SetDIBitsToDevice names).
meta::PackedDib MakeDib(Reader& r, std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                        std::uint32_t usage, std::optional<std::uint64_t> rows) {
  if (info.size() < 12) r.Fail("holds a bitmap header of " + Num(info.size()) + " bytes, too small for one");
  Reader h(info, "bitmap header");
  const std::uint32_t headerSize = h.U32();
  if (headerSize != 12 && headerSize < 40)
    r.Fail("holds a bitmap header of size " + Num(headerSize) + ", which no bitmap header has");
  if (headerSize > info.size())
    r.Fail("holds a bitmap header claiming " + Num(headerSize) + " bytes in " + Num(info.size()));
  meta::PackedDib dib;
  dib.usage = usage;
  if (headerSize == 12) {
    dib.width = h.U16();
    dib.height = h.U16();
    h.Skip(2);
    dib.bitCount = h.U16();
  } else {
    dib.width = h.I32();
    dib.height = h.I32();
    h.Skip(2);
    dib.bitCount = h.U16();
    dib.compression = h.U32();
  }
  const std::int64_t absHeight = Magnitude(dib.height);
  const auto uAbsHeight = static_cast<std::uint64_t>(absHeight);
  if (dib.width < 0) r.Fail("holds a bitmap of negative width " + std::to_string(dib.width));
  try {
    CheckImageSize<EInvalidGraphic>("its bitmap", static_cast<std::uint64_t>(dib.width), uAbsHeight);
    // What the DIB reader will hold for it at playback, counted as for a
    // bitmap file; a bit count the reader refuses is left to it.
    const std::uint64_t depth = dib.bitCount <= 32 ? dib.bitCount : 32;
    CheckPictureMemory<EInvalidGraphic>("its bitmap", static_cast<std::uint64_t>(dib.width), uAbsHeight,
                                        (static_cast<std::uint64_t>(dib.width) * depth + 31) / 32 * 4 * uAbsHeight);
  } catch (const EInvalidGraphic& e) {
    r.Fail(e.Message());
  }
  if (usage > 1) r.Fail("holds a bitmap with colour usage " + Num(usage) + ", neither RGB (0) nor palette (1)");
  // Uncompressed bits must fill the rows; compressed ones are the DIB
  // reader's to check.
  if (dib.compression == 0 || dib.compression == 3) {
    const std::uint16_t bc = dib.bitCount;
    if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32)
      r.Fail("holds a bitmap of " + Num(bc) + " bits per pixel");
    const std::uint64_t stride = (static_cast<std::uint64_t>(dib.width) * bc + 31) / 32 * 4;
    const std::uint64_t need = stride * std::min(rows.value_or(uAbsHeight), uAbsHeight);
    if (need > bits.size())
      r.Fail("holds a " + std::to_string(dib.width) + " x " + std::to_string(absHeight) + " bitmap needing " +
             Num(need) + " bytes of bits but only " + Num(bits.size()));
  }
  dib.packed.reserve(info.size() + bits.size());
  dib.packed.assign(info.begin(), info.end());
  dib.packed.insert(dib.packed.end(), bits.begin(), bits.end());
  dib.bitsOffset = info.size();
  return dib;
}

// A packed DIB that fills the rest of a WMF record: the header says where
// the bits begin.
meta::PackedDib ReadPackedDib(Reader& r, std::uint32_t usage, std::optional<std::uint64_t> rows) {
  const std::span<const std::uint8_t> rest = r.Bytes(r.Remaining());
  if (rest.size() < 12) r.Fail("holds a bitmap of " + Num(rest.size()) + " bytes, too small for its header");
  const std::uint32_t headerSize = Le32(rest, 0);
  std::uint64_t infoSize = headerSize;
  if (headerSize == 12) {
    infoSize += ColorTableBytes(12, Le16(rest, 10), 0, 0, usage);
  } else if (headerSize >= 40) {
    if (rest.size() < 40) r.Fail("holds a bitmap header claiming " + Num(headerSize) + " bytes in " + Num(rest.size()));
    infoSize += ColorTableBytes(headerSize, Le16(rest, 14), Le32(rest, 16), Le32(rest, 32), usage);
  } else {
    r.Fail("holds a bitmap header of size " + Num(headerSize) + ", which no bitmap header has");
  }
  if (infoSize > rest.size())
    r.Fail("holds a bitmap whose header and colour table need " + Num(infoSize) + " bytes but has " + Num(rest.size()));
  const auto n = static_cast<std::size_t>(infoSize);
  return MakeDib(r, rest.first(n), rest.subspan(n), usage, rows);
}

// A DIB given by offsets and sizes within an EMF record.
meta::PackedDib ReadDibAt(Reader& r, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                          std::uint32_t cbBits, std::uint32_t usage, std::optional<std::uint64_t> rows = std::nullopt) {
  const auto where = [&](std::uint32_t off, std::uint32_t cb, const char* what) {
    if (std::uint64_t{off} + cb > r.Size())
      r.Fail(std::string("places its ") + what + " at offset " + Num(off) + " with " + Num(cb) +
             " bytes, past the record's " + Num(r.Size()) + " bytes");
    return r.At(off, cb);
  };
  const auto info = where(offBmi, cbBmi, "bitmap header");
  const auto bits = where(offBits, cbBits, "bitmap bits");
  return MakeDib(r, info, bits, usage, rows);
}

// ---------------------------------------------------------------- EMF

template <class T>
void EmfPoly(Builder& b, Reader& r, bool small, std::uint32_t bezierRemainder = 3) {
  r.Skip(16);  // rclBounds
  const std::uint32_t count = r.U32();
  T record;
  record.points = ReadPoints(b, r, count, small);
  if (bezierRemainder != 3 && count % 3 != bezierRemainder) return;  // the platform refuses such a curve
  b.Emit(std::move(record));
}

template <class T>
void EmfPolyPoly(Builder& b, Reader& r, bool small) {
  r.Skip(16);
  const std::uint32_t polys = r.U32();
  const std::uint32_t count = r.U32();
  std::uint64_t total = 0;
  T record;
  record.counts = ReadCounts(r, polys, true, total);
  if (total != count) r.Fail("claims " + Num(count) + " points but its polygon counts add up to " + Num(total));
  record.points = ReadPoints(b, r, count, small);
  b.Emit(std::move(record));
}

// Creates an object in an EMF slot, which the record names.
std::uint32_t EmfCreate(Builder& b, Reader& r, std::uint32_t index) {
  if (index == 0 || index >= b.Objects().Size())
    r.Fail("creates object " + Num(index) + " outside the object table of " + Num(b.Objects().Size()) +
           " slots (1 to " + Num(b.Objects().Size() - 1) + ")");
  b.Objects().Set(index, true);
  return index;
}

// The slot of a select or delete; nothing for a stock object or an empty
// slot (the platform's call fails there and playback goes on).
std::optional<std::uint32_t> EmfUse(Builder& b, Reader& r, std::uint32_t index, const char* action) {
  if ((index & 0x80000000u) != 0) return std::nullopt;
  if (index == 0 || index >= b.Objects().Size())
    r.Fail(std::string(action) + " object " + Num(index) + " outside the object table of " + Num(b.Objects().Size()) +
           " slots");
  if (!b.Objects().Used(index)) return std::nullopt;
  return index;
}

bool IsStockObject(std::uint32_t stock) { return stock <= 8 || (stock >= 10 && stock <= 19); }

meta::CreateBrush Brush(std::uint32_t index, std::uint32_t style, std::uint32_t color, std::uint32_t hatch) {
  // Styles that need a bitmap handle cannot be recorded this way; they and
  // hatches the platform does not know draw solid in the brush's colour.
  if (style > 2 || (style == 2 && hatch > 5)) style = 0;
  return meta::CreateBrush{index, style, color, style == 2 ? hatch : 0};
}

void ReadEmfRecord(Builder& b, Reader& r, std::uint32_t type) {
  switch (type) {
    case EMR_POLYBEZIER:
      return EmfPoly<meta::PolyBezier>(b, r, false, 1);
    case EMR_POLYGON:
      return EmfPoly<meta::Polygon>(b, r, false);
    case EMR_POLYLINE:
      return EmfPoly<meta::Polyline>(b, r, false);
    case EMR_POLYBEZIERTO:
      return EmfPoly<meta::PolyBezierTo>(b, r, false, 0);
    case EMR_POLYLINETO:
      return EmfPoly<meta::PolylineTo>(b, r, false);
    case EMR_POLYBEZIER16:
      return EmfPoly<meta::PolyBezier>(b, r, true, 1);
    case EMR_POLYGON16:
      return EmfPoly<meta::Polygon>(b, r, true);
    case EMR_POLYLINE16:
      return EmfPoly<meta::Polyline>(b, r, true);
    case EMR_POLYBEZIERTO16:
      return EmfPoly<meta::PolyBezierTo>(b, r, true, 0);
    case EMR_POLYLINETO16:
      return EmfPoly<meta::PolylineTo>(b, r, true);
    case EMR_POLYPOLYLINE:
      return EmfPolyPoly<meta::PolyPolyline>(b, r, false);
    case EMR_POLYPOLYGON:
      return EmfPolyPoly<meta::PolyPolygon>(b, r, false);
    case EMR_POLYPOLYLINE16:
      return EmfPolyPoly<meta::PolyPolyline>(b, r, true);
    case EMR_POLYPOLYGON16:
      return EmfPolyPoly<meta::PolyPolygon>(b, r, true);
    case EMR_SETWINDOWEXTEX: {
      const TPoint e = ReadPointL(r);
      return b.Emit(meta::SetWindowExt{{e.X, e.Y}});
    }
    case EMR_SETWINDOWORGEX:
      return b.Emit(meta::SetWindowOrg{ReadPointL(r)});
    case EMR_SETVIEWPORTEXTEX: {
      const TPoint e = ReadPointL(r);
      return b.Emit(meta::SetViewportExt{{e.X, e.Y}});
    }
    case EMR_SETVIEWPORTORGEX:
      return b.Emit(meta::SetViewportOrg{ReadPointL(r)});
    case EMR_SETPIXELV: {
      const TPoint p = ReadPointL(r);
      return b.Emit(meta::SetPixel{p, r.U32()});
    }
    case EMR_SETMAPMODE: {
      const std::int32_t mode = r.I32();
      if (InRange(mode, 1, 8)) b.Emit(meta::SetMapMode{mode});
      return;
    }
    case EMR_SETBKMODE: {
      const std::int32_t mode = r.I32();
      if (InRange(mode, 1, 2)) b.Emit(meta::SetBkMode{mode});
      return;
    }
    case EMR_SETPOLYFILLMODE: {
      const std::int32_t mode = r.I32();
      if (InRange(mode, 1, 2)) b.Emit(meta::SetPolyFillMode{mode});
      return;
    }
    case EMR_SETROP2: {
      const std::int32_t mode = r.I32();
      if (InRange(mode, 1, 16)) b.Emit(meta::SetROP2{mode});
      return;
    }
    case EMR_SETARCDIRECTION: {
      const std::int32_t dir = r.I32();
      if (InRange(dir, 1, 2)) b.Emit(meta::SetArcDirection{dir});
      return;
    }
    case EMR_SETTEXTCOLOR:
      return b.Emit(meta::SetTextColor{r.U32()});
    case EMR_SETBKCOLOR:
      return b.Emit(meta::SetBkColor{r.U32()});
    case EMR_MOVETOEX:
      return b.Emit(meta::MoveTo{ReadPointL(r)});
    case EMR_LINETO:
      return b.Emit(meta::LineTo{ReadPointL(r)});
    case EMR_EXCLUDECLIPRECT:
      return b.Emit(meta::ExcludeClipRect{ReadRectL(r)});
    case EMR_INTERSECTCLIPRECT:
      return b.Emit(meta::IntersectClipRect{ReadRectL(r)});
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
      const std::int32_t xNum = r.I32(), xDenom = r.I32(), yNum = r.I32(), yDenom = r.I32();
      if (xDenom == 0 || yDenom == 0) return;
      if (type == EMR_SCALEWINDOWEXTEX) return b.Emit(meta::ScaleWindowExt{xNum, xDenom, yNum, yDenom});
      return b.Emit(meta::ScaleViewportExt{xNum, xDenom, yNum, yDenom});
    }
    case EMR_SAVEDC:
      return b.Emit(meta::SaveDC{});
    case EMR_RESTOREDC:
      return b.Emit(meta::RestoreDC{r.I32()});
    case EMR_SETWORLDTRANSFORM:
      return b.Emit(meta::SetWorldTransform{ReadXForm(r)});
    case EMR_MODIFYWORLDTRANSFORM: {
      const meta::XForm xform = ReadXForm(r);
      const std::uint32_t mode = r.U32();
      if (InRange(mode, 1, 4)) b.Emit(meta::ModifyWorldTransform{xform, mode});
      return;
    }
    case EMR_SELECTOBJECT: {
      const std::uint32_t index = r.U32();
      if ((index & 0x80000000u) != 0) {
        const std::uint32_t stock = index & 0x7FFFFFFFu;
        if (IsStockObject(stock)) b.Emit(meta::SelectStockObject{stock});
        return;
      }
      if (const auto slot = EmfUse(b, r, index, "selects")) b.Emit(meta::SelectObject{*slot});
      return;
    }
    case EMR_DELETEOBJECT: {
      if (const auto slot = EmfUse(b, r, r.U32(), "deletes")) {
        b.Objects().Set(*slot, false);
        b.Emit(meta::DeleteObject{*slot});
      }
      return;
    }
    case EMR_CREATEPEN: {
      const std::uint32_t index = r.U32();
      const std::uint32_t style = r.U32();
      const std::int32_t width = r.I32();
      r.Skip(4);  // the width's unused y
      const std::uint32_t color = r.U32();
      return b.Emit(meta::CreatePen{EmfCreate(b, r, index), style, width, color});
    }
    case EMR_EXTCREATEPEN: {
      const std::uint32_t index = r.U32();
      r.Skip(16);  // a pattern bitmap for the pen's brush, drawn as its colour
      const std::uint32_t style = r.U32();
      const std::uint32_t width = r.U32();
      const std::uint32_t brushStyle = r.U32();
      const std::uint32_t color = r.U32();
      const std::uint32_t penStyle = brushStyle == 1 ? (style & ~0xFu) | 5u : style;  // a null brush: PS_NULL
      return b.Emit(meta::CreatePen{EmfCreate(b, r, index), penStyle,
                                    static_cast<std::int32_t>(std::min<std::uint32_t>(width, 0x7FFFFFFF)), color});
    }
    case EMR_CREATEBRUSHINDIRECT: {
      const std::uint32_t index = r.U32();
      const std::uint32_t style = r.U32(), color = r.U32(), hatch = r.U32();
      return b.Emit(Brush(EmfCreate(b, r, index), style, color, hatch));
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
      const std::uint32_t index = r.U32();
      const std::uint32_t usage = r.U32();
      const std::uint32_t offBmi = r.U32(), cbBmi = r.U32(), offBits = r.U32(), cbBits = r.U32();
      meta::PackedDib dib = ReadDibAt(r, offBmi, cbBmi, offBits, cbBits, type == EMR_CREATEMONOBRUSH ? 0 : usage);
      return b.Emit(meta::CreatePatternBrush{EmfCreate(b, r, index), std::move(dib)});
    }
    case EMR_CREATEPALETTE:
    case EMR_EXTCREATEFONTINDIRECTW:
      return b.Emit(meta::CreateOtherObject{EmfCreate(b, r, r.U32())});
    case EMR_ELLIPSE:
      return b.Emit(meta::Ellipse{ReadRectL(r)});
    case EMR_RECTANGLE:
      return b.Emit(meta::Rectangle{ReadRectL(r)});
    case EMR_ROUNDRECT: {
      const TRect box = ReadRectL(r);
      const TPoint corner = ReadPointL(r);
      return b.Emit(meta::RoundRect{box, {corner.X, corner.Y}});
    }
    case EMR_ARC:
    case EMR_ARCTO:
    case EMR_CHORD:
    case EMR_PIE: {
      meta::ArcBox a;
      a.box = ReadRectL(r);
      a.start = ReadPointL(r);
      a.end = ReadPointL(r);
      if (type == EMR_ARC) return b.Emit(meta::Arc{a});
      if (type == EMR_ARCTO) return b.Emit(meta::ArcTo{a});
      if (type == EMR_CHORD) return b.Emit(meta::Chord{a});
      return b.Emit(meta::Pie{a});
    }
    case EMR_BEGINPATH:
      return b.Emit(meta::BeginPath{});
    case EMR_ENDPATH:
      return b.Emit(meta::EndPath{});
    case EMR_ABORTPATH:
      return b.Emit(meta::AbortPath{});
    case EMR_CLOSEFIGURE:
      return b.Emit(meta::CloseFigure{});
    case EMR_FILLPATH:
      return b.Emit(meta::FillPath{});
    case EMR_STROKEPATH:
      return b.Emit(meta::StrokePath{});
    case EMR_STROKEANDFILLPATH:
      return b.Emit(meta::StrokeAndFillPath{});
    case EMR_SELECTCLIPPATH: {
      const std::int32_t mode = r.I32();
      if (InRange(mode, 1, 5)) b.Emit(meta::SelectClipPath{mode});
      return;
    }
    case EMR_EXTSELECTCLIPRGN: {
      const std::uint32_t cbRgnData = r.U32();
      const std::int32_t mode = r.I32();
      if (cbRgnData > r.Remaining())
        r.Fail("claims " + Num(cbRgnData) + " bytes of region data but holds " + Num(r.Remaining()));
      if (!InRange(mode, 1, 5)) return;
      meta::SelectClipRegion clip{mode, {}};
      if (cbRgnData == 0) {
        if (mode == 5) b.Emit(std::move(clip));  // only RGN_COPY may come without a region
        return;
      }
      const std::span<const std::uint8_t> data = r.Bytes(cbRgnData);
      const std::uint32_t headerSize = cbRgnData >= 32 ? Le32(data, 0) : 0;
      if (headerSize < 32 || headerSize > cbRgnData)
        r.Fail("holds a region header of size " + Num(headerSize) + " in " + Num(cbRgnData) + " bytes");
      Reader rgn(data, "region");
      rgn.Skip(8);  // dwSize, iType
      const std::uint32_t count = rgn.U32();
      rgn.Seek(headerSize);
      if (count > rgn.Remaining() / 16)
        r.Fail("claims " + Num(count) + " region rectangles but holds " + Num(rgn.Remaining()) + " bytes for them");
      b.AddPoints(r, std::uint64_t{count} * 2);
      clip.rects.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) clip.rects.push_back(ReadRectL(rgn));
      return b.Emit(std::move(clip));
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT: {
      r.Skip(16);
      const std::int32_t xDest = r.I32(), yDest = r.I32(), cxDest = r.I32(), cyDest = r.I32();
      const std::uint32_t rop = r.U32();
      const std::int32_t xSrc = r.I32(), ySrc = r.I32();
      r.Skip(24 + 4);  // xformSrc, crBkColorSrc
      const std::uint32_t usage = r.U32();
      const std::uint32_t offBmi = r.U32(), cbBmi = r.U32(), offBits = r.U32(), cbBits = r.U32();
      std::int32_t cxSrc = cxDest, cySrc = cyDest;
      if (type == EMR_STRETCHBLT) {
        cxSrc = r.I32();
        cySrc = r.I32();
      }
      if (cbBmi == 0) return b.Emit(meta::PatBlt{xDest, yDest, cxDest, cyDest, rop});
      meta::PackedDib dib = ReadDibAt(r, offBmi, cbBmi, offBits, cbBits, usage);
      return b.Emit(meta::StretchDib{xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, rop, std::move(dib)});
    }
    case EMR_STRETCHDIBITS: {
      r.Skip(16);
      const std::int32_t xDest = r.I32(), yDest = r.I32(), xSrc = r.I32(), ySrc = r.I32();
      const std::int32_t cxSrc = r.I32(), cySrc = r.I32();
      const std::uint32_t offBmi = r.U32(), cbBmi = r.U32(), offBits = r.U32(), cbBits = r.U32();
      const std::uint32_t usage = r.U32(), rop = r.U32();
      const std::int32_t cxDest = r.I32(), cyDest = r.I32();
      meta::PackedDib dib = ReadDibAt(r, offBmi, cbBmi, offBits, cbBits, usage);
      return b.Emit(meta::StretchDib{xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, rop, std::move(dib)});
    }
    case EMR_SETDIBITSTODEVICE: {
      r.Skip(16);
      const std::int32_t xDest = r.I32(), yDest = r.I32(), xSrc = r.I32(), ySrc = r.I32();
      const std::int32_t cxSrc = r.I32(), cySrc = r.I32();
      const std::uint32_t offBmi = r.U32(), cbBmi = r.U32(), offBits = r.U32(), cbBits = r.U32();
      const std::uint32_t usage = r.U32(), startScan = r.U32(), scans = r.U32();
      meta::PackedDib dib = ReadDibAt(r, offBmi, cbBmi, offBits, cbBits, usage, scans);
      return b.Emit(meta::SetDibitsToDevice{xDest, yDest, xSrc, ySrc, cxSrc, cySrc, startScan, scans, std::move(dib)});
    }
    default:
      return;  // text, palettes, colour management and the rest: skipped
  }
}

// Pixels at 96 per inch from a length in units of perInch, halves away from
// zero, at least 1 for a length that is not 0.
std::uint64_t ToPixels(std::int64_t length, std::uint64_t perInch) {
  const std::uint64_t units = static_cast<std::uint64_t>(Magnitude(length));
  if (units == 0) return 0;
  return std::max<std::uint64_t>(1, (units * 96 + perInch / 2) / perInch);
}

void SetSize(MetafileHeader& h, const std::string& what, std::int64_t w, std::int64_t hgt, std::uint64_t perInch) {
  const std::uint64_t pw = ToPixels(w, perInch), ph = ToPixels(hgt, perInch);
  CheckImageSize<EInvalidGraphic>(what, pw, ph);
  h.width = static_cast<std::int32_t>(pw);
  h.height = static_cast<std::int32_t>(ph);
}

Metafile ReadEmf(std::span<const std::uint8_t> data) {
  Reader file(data, "EMF");
  if (data.size() < kEmfHeaderSize)
    file.Fail("the file is " + Num(data.size()) + " bytes, shorter than the " + Num(kEmfHeaderSize) + "-byte header");
  file.Skip(4);
  const std::uint32_t headerSize = file.U32();
  MetafileHeader h;
  h.bounds = ReadRectL(file);
  h.frame = ReadRectL(file);
  file.Skip(8);  // signature and version, checked by SniffMetafile
  const std::uint32_t nBytes = file.U32();
  const std::uint32_t nRecords = file.U32();
  const std::uint16_t nHandles = file.U16();
  file.Skip(2 + 12);  // reserved, description, palette entries
  const TPoint device = ReadPointL(file);
  const TPoint millimeters = ReadPointL(file);

  if (headerSize < kEmfHeaderSize || headerSize % 4 != 0 || headerSize > data.size())
    file.Fail("the header record's size " + Num(headerSize) + " must be a multiple of 4 from " + Num(kEmfHeaderSize) +
              " up to the file's " + Num(data.size()) + " bytes");
  if (nBytes > data.size())
    file.Fail("the data is truncated: the header gives " + Num(nBytes) + " bytes, the file has " + Num(data.size()));
  if (nBytes < headerSize)
    file.Fail("the header gives a file size of " + Num(nBytes) + " bytes, less than its own " + Num(headerSize));
  if (nRecords == 0) file.Fail("the header claims 0 records, though it is one itself");
  if (nRecords > nBytes / 8)
    file.Fail("the header claims " + Num(nRecords) + " records, which " + Num(nBytes) + " bytes cannot hold");
  if (nHandles == 0) file.Fail("the header's object table size is 0; it must count at least the metafile itself");
  const std::int64_t frameW = std::int64_t{h.frame.Right} - h.frame.Left;
  const std::int64_t frameH = std::int64_t{h.frame.Bottom} - h.frame.Top;
  if (frameW <= 0 || frameH <= 0)
    file.Fail("the header's frame (" + std::to_string(h.frame.Left) + ", " + std::to_string(h.frame.Top) + ", " +
              std::to_string(h.frame.Right) + ", " + std::to_string(h.frame.Bottom) + ") is empty");

  Builder b(MetafileKind::Emf, nHandles);
  MetafileHeader& out = b.Result().header;
  out.bounds = h.bounds;
  out.frame = h.frame;
  out.unitsPerInch = 2540;
  out.devicePixels = {device.X, device.Y};
  out.deviceMillimeters = {millimeters.X, millimeters.Y};
  SetSize(out, "EMF", frameW, frameH, 2540);
  out.recordCount = 1;
  out.skipped = 0;

  const std::size_t end = nBytes;
  std::size_t pos = headerSize;
  while (pos < end) {
    const std::string where = "record " + Num(out.recordCount) + " at offset " + Num(pos);
    if (end - pos < 8) file.Fail(where + " has " + Num(end - pos) + " bytes, too few for a record header");
    const std::uint32_t type = Le32(data, pos);
    const std::uint32_t size = Le32(data, pos + 4);
    Reader r(data.subspan(pos, std::min<std::size_t>(size, end - pos)),
             "EMF: record " + Num(out.recordCount) + " (" + EmfName(type) + " at offset " + Num(pos) + ")");
    b.Begin(r);
    if (size < 8) r.Fail("has size " + Num(size) + ", less than the 8-byte record header");
    if (size % 4 != 0) r.Fail("has size " + Num(size) + ", which is not a multiple of 4");
    if (size > end - pos) r.Fail("has size " + Num(size) + " but only " + Num(end - pos) + " bytes are left");
    r.Seek(8);
    if (type == EMR_EOF) {
      b.NotSkipped();
      break;
    }
    if (type == EMR_HEADER) r.Fail("is a second header");
    ReadEmfRecord(b, r, type);
    b.End();
    pos += size;
  }
  return std::move(b.Result());
}

// ---------------------------------------------------------------- WMF

// Parameters of a WMF call come in reverse order; these read them back into
// the call's order.
TRect WmfRect(Reader& r) {
  TRect rect;
  rect.Bottom = r.I16();
  rect.Right = r.I16();
  rect.Top = r.I16();
  rect.Left = r.I16();
  return rect;
}
TPoint WmfPoint(Reader& r) {
  TPoint p;
  p.Y = r.I16();
  p.X = r.I16();
  return p;
}

std::uint32_t WmfCreate(Builder& b, Reader& r) {
  const std::uint32_t slot = b.Objects().LowestFree();
  if (slot >= b.Objects().Size())
    r.Fail("creates an object but all " + Num(b.Objects().Size()) + " slots of the object table are in use");
  b.Objects().Set(slot, true);
  return slot;
}

std::optional<std::uint32_t> WmfUse(Builder& b, Reader& r, const char* action) {
  const std::uint32_t index = r.U16();
  if (index >= b.Objects().Size())
    r.Fail(std::string(action) + " object " + Num(index) + " outside the object table of " + Num(b.Objects().Size()) +
           " slots");
  if (!b.Objects().Used(index)) return std::nullopt;
  return index;
}

void ReadWmfRecord(Builder& b, Reader& r, std::uint16_t function) {
  switch (function) {
    case META_SETBKMODE: {
      const std::int32_t mode = r.U16();
      if (InRange(mode, 1, 2)) b.Emit(meta::SetBkMode{mode});
      return;
    }
    case META_SETMAPMODE: {
      const std::int32_t mode = r.U16();
      if (InRange(mode, 1, 8)) b.Emit(meta::SetMapMode{mode});
      return;
    }
    case META_SETROP2: {
      const std::int32_t mode = r.U16();
      if (InRange(mode, 1, 16)) b.Emit(meta::SetROP2{mode});
      return;
    }
    case META_SETPOLYFILLMODE: {
      const std::int32_t mode = r.U16();
      if (InRange(mode, 1, 2)) b.Emit(meta::SetPolyFillMode{mode});
      return;
    }
    case META_SETBKCOLOR:
      return b.Emit(meta::SetBkColor{r.U32()});
    case META_SETTEXTCOLOR:
      return b.Emit(meta::SetTextColor{r.U32()});
    case META_SETWINDOWORG:
      return b.Emit(meta::SetWindowOrg{WmfPoint(r)});
    case META_SETWINDOWEXT: {
      const TPoint e = WmfPoint(r);
      return b.Emit(meta::SetWindowExt{{e.X, e.Y}});
    }
    case META_SETVIEWPORTORG:
      return b.Emit(meta::SetViewportOrg{WmfPoint(r)});
    case META_SETVIEWPORTEXT: {
      const TPoint e = WmfPoint(r);
      return b.Emit(meta::SetViewportExt{{e.X, e.Y}});
    }
    case META_OFFSETWINDOWORG: {
      const TPoint d = WmfPoint(r);
      return b.Emit(meta::OffsetWindowOrg{d.X, d.Y});
    }
    case META_OFFSETVIEWPORTORG: {
      const TPoint d = WmfPoint(r);
      return b.Emit(meta::OffsetViewportOrg{d.X, d.Y});
    }
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
      const std::int32_t yDenom = r.I16(), yNum = r.I16(), xDenom = r.I16(), xNum = r.I16();
      if (xDenom == 0 || yDenom == 0) return;
      if (function == META_SCALEWINDOWEXT) return b.Emit(meta::ScaleWindowExt{xNum, xDenom, yNum, yDenom});
      return b.Emit(meta::ScaleViewportExt{xNum, xDenom, yNum, yDenom});
    }
    case META_SAVEDC:
      return b.Emit(meta::SaveDC{});
    case META_RESTOREDC:
      return b.Emit(meta::RestoreDC{r.I16()});
    case META_MOVETO:
      return b.Emit(meta::MoveTo{WmfPoint(r)});
    case META_LINETO:
      return b.Emit(meta::LineTo{WmfPoint(r)});
    case META_EXCLUDECLIPRECT:
      return b.Emit(meta::ExcludeClipRect{WmfRect(r)});
    case META_INTERSECTCLIPRECT:
      return b.Emit(meta::IntersectClipRect{WmfRect(r)});
    case META_ELLIPSE:
      return b.Emit(meta::Ellipse{WmfRect(r)});
    case META_RECTANGLE:
      return b.Emit(meta::Rectangle{WmfRect(r)});
    case META_ROUNDRECT: {
      const std::int32_t height = r.I16(), width = r.I16();
      return b.Emit(meta::RoundRect{WmfRect(r), {width, height}});
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      meta::ArcBox a;
      a.end = WmfPoint(r);
      a.start = WmfPoint(r);
      a.box = WmfRect(r);
      if (function == META_ARC) return b.Emit(meta::Arc{a});
      if (function == META_PIE) return b.Emit(meta::Pie{a});
      return b.Emit(meta::Chord{a});
    }
    case META_SETPIXEL: {
      const std::uint32_t color = r.U32();
      return b.Emit(meta::SetPixel{WmfPoint(r), color});
    }
    case META_PATBLT: {
      const std::uint32_t rop = r.U32();
      const std::int32_t height = r.I16(), width = r.I16(), y = r.I16(), x = r.I16();
      return b.Emit(meta::PatBlt{x, y, width, height, rop});
    }
    case META_POLYGON:
    case META_POLYLINE: {
      const std::uint16_t count = r.U16();
      std::vector<TPoint> points = ReadPoints(b, r, count, true);
      if (function == META_POLYGON) return b.Emit(meta::Polygon{{std::move(points)}});
      return b.Emit(meta::Polyline{{std::move(points)}});
    }
    case META_POLYPOLYGON: {
      const std::uint16_t polys = r.U16();
      std::uint64_t total = 0;
      meta::PolyPolygon record;
      record.counts = ReadCounts(r, polys, false, total);
      record.points = ReadPoints(b, r, total, true);
      return b.Emit(std::move(record));
    }
    case META_SELECTOBJECT:
      if (const auto slot = WmfUse(b, r, "selects")) b.Emit(meta::SelectObject{*slot});
      return;
    case META_DELETEOBJECT:
      if (const auto slot = WmfUse(b, r, "deletes")) {
        b.Objects().Set(*slot, false);
        b.Emit(meta::DeleteObject{*slot});
      }
      return;
    case META_CREATEPENINDIRECT: {
      const std::uint32_t style = r.U16();
      const std::int32_t width = r.I16();
      r.Skip(2);
      const std::uint32_t color = r.U32();
      return b.Emit(meta::CreatePen{WmfCreate(b, r), style, width, color});
    }
    case META_CREATEBRUSHINDIRECT: {
      const std::uint32_t style = r.U16();
      const std::uint32_t color = r.U32();
      const std::uint32_t hatch = r.U16();
      return b.Emit(Brush(WmfCreate(b, r), style, color, hatch));
    }
    case META_DIBCREATEPATTERNBRUSH: {
      const std::uint16_t style = r.U16();
      const std::uint16_t usage = r.U16();
      if (style == 3) return b.Emit(meta::CreateOtherObject{WmfCreate(b, r)});  // a device-dependent bitmap
      meta::PackedDib dib = ReadPackedDib(r, usage, std::nullopt);
      return b.Emit(meta::CreatePatternBrush{WmfCreate(b, r), std::move(dib)});
    }
    case META_CREATEPALETTE:
    case META_CREATEPATTERNBRUSH:
    case META_CREATEFONTINDIRECT:
    case META_CREATEREGION:
    case META_CREATEBITMAPINDIRECT:
    case META_CREATEBITMAP:
      return b.Emit(meta::CreateOtherObject{WmfCreate(b, r)});
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT: {
      // Without a bitmap the record is a pattern fill with one spare word.
      const bool stretch = function == META_DIBSTRETCHBLT;
      const bool noBitmap = r.Size() == (std::size_t{function} >> 8) * 2 + 6;
      const std::uint32_t rop = r.U32();
      if (noBitmap) r.Skip(2);
      std::int32_t srcHeight = 0, srcWidth = 0;
      if (stretch) {
        srcHeight = r.I16();
        srcWidth = r.I16();
      }
      const std::int32_t ySrc = r.I16(), xSrc = r.I16();
      const std::int32_t height = r.I16(), width = r.I16(), yDest = r.I16(), xDest = r.I16();
      if (!stretch) {
        srcHeight = height;
        srcWidth = width;
      }
      if (noBitmap) return b.Emit(meta::PatBlt{xDest, yDest, width, height, rop});
      meta::PackedDib dib = ReadPackedDib(r, 0, std::nullopt);
      return b.Emit(
          meta::StretchDib{xDest, yDest, width, height, xSrc, ySrc, srcWidth, srcHeight, rop, std::move(dib)});
    }
    case META_STRETCHDIB: {
      const std::uint32_t rop = r.U32();
      const std::uint16_t usage = r.U16();
      const std::int32_t srcHeight = r.I16(), srcWidth = r.I16(), ySrc = r.I16(), xSrc = r.I16();
      const std::int32_t destHeight = r.I16(), destWidth = r.I16(), yDest = r.I16(), xDest = r.I16();
      meta::PackedDib dib = ReadPackedDib(r, usage, std::nullopt);
      return b.Emit(
          meta::StretchDib{xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, rop, std::move(dib)});
    }
    case META_SETDIBTODEV: {
      const std::uint16_t usage = r.U16();
      const std::uint32_t scans = r.U16(), startScan = r.U16();
      const std::int32_t yDib = r.I16(), xDib = r.I16(), height = r.I16(), width = r.I16();
      const std::int32_t yDest = r.I16(), xDest = r.I16();
      meta::PackedDib dib = ReadPackedDib(r, usage, scans);
      return b.Emit(meta::SetDibitsToDevice{xDest, yDest, xDib, yDib, width, height, startScan, scans, std::move(dib)});
    }
    default:
      return;  // text, palettes, regions, escapes and the rest: skipped
  }
}

// The rectangle that the drawing records of a plain WMF touch, for a file
// that sets no window extent.
struct Box {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty = true;
  void Add(std::int64_t x, std::int64_t y) {
    if (empty) {
      left = right = x;
      top = bottom = y;
      empty = false;
      return;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
};

void AddDrawing(const MetafileRecord& record, Box& box) {
  std::visit(
      [&](const auto& rec) {
        using T = std::decay_t<decltype(rec)>;
        if constexpr (std::is_base_of_v<meta::PointList, T> || std::is_base_of_v<meta::PolyPointList, T>) {
          for (const TPoint& p : rec.points) box.Add(p.X, p.Y);
        } else if constexpr (std::is_same_v<T, meta::Rectangle> || std::is_same_v<T, meta::Ellipse> ||
                             std::is_same_v<T, meta::RoundRect> || std::is_base_of_v<meta::ArcBox, T>) {
          box.Add(rec.box.Left, rec.box.Top);
          box.Add(rec.box.Right, rec.box.Bottom);
        } else if constexpr (std::is_same_v<T, meta::MoveTo> || std::is_same_v<T, meta::LineTo> ||
                             std::is_same_v<T, meta::SetPixel>) {
          box.Add(rec.point.X, rec.point.Y);
        } else if constexpr (std::is_same_v<T, meta::PatBlt>) {
          box.Add(rec.x, rec.y);
          box.Add(std::int64_t{rec.x} + rec.width, std::int64_t{rec.y} + rec.height);
        } else if constexpr (std::is_same_v<T, meta::StretchDib>) {
          box.Add(rec.destX, rec.destY);
          box.Add(std::int64_t{rec.destX} + rec.destWidth, std::int64_t{rec.destY} + rec.destHeight);
        } else if constexpr (std::is_same_v<T, meta::SetDibitsToDevice>) {
          box.Add(rec.destX, rec.destY);
          box.Add(std::int64_t{rec.destX} + rec.width, std::int64_t{rec.destY} + rec.height);
        }
      },
      record);
}

// A plain WMF's picture rectangle: the window its first SetWindowExt (and
// first SetWindowOrg) set, else what its drawing touches; one logical unit
// a pixel.
void PlainWmfBounds(Metafile& mf, Reader& file) {
  std::optional<TPoint> origin;
  std::optional<MetafileExtent> extent;
  Box box;
  for (const MetafileRecord& record : mf.records) {
    if (const auto* o = std::get_if<meta::SetWindowOrg>(&record); o != nullptr && !origin) origin = o->origin;
    if (const auto* e = std::get_if<meta::SetWindowExt>(&record); e != nullptr && !extent) extent = e->extent;
    AddDrawing(record, box);
  }
  TRect& bounds = mf.header.bounds;
  if (extent && extent->cx != 0 && extent->cy != 0) {
    const TPoint o = origin.value_or(TPoint{});
    bounds = TRect{o.X, o.Y, o.X + extent->cx, o.Y + extent->cy};  // 16-bit values: the sums cannot overflow
  } else if (!box.empty && box.right > box.left && box.bottom > box.top) {
    // 16-bit coordinates plus 16-bit sizes stay far inside 32 bits.
    bounds = TRect{static_cast<std::int32_t>(box.left), static_cast<std::int32_t>(box.top),
                   static_cast<std::int32_t>(box.right), static_cast<std::int32_t>(box.bottom)};
  } else {
    file.Fail("the metafile sets no window extent and draws nothing with an area, so it has no size");
  }
}

Metafile ReadWmf(std::span<const std::uint8_t> data) {
  Reader file(data, "WMF");
  const bool placeable = Le32(data, 0) == kPlaceableKey;
  TRect box;
  std::uint32_t inch = 0;
  std::size_t start = 0;
  if (placeable) start = kPlaceableSize;
  if (data.size() < start + kWmfHeaderSize)
    file.Fail("the file is " + Num(data.size()) + " bytes, too short for its " + Num(start + kWmfHeaderSize) +
              "-byte header");
  if (placeable) {
    file.Seek(6);
    box.Left = file.I16();
    box.Top = file.I16();
    box.Right = file.I16();
    box.Bottom = file.I16();
    inch = file.U16();
    file.Skip(6);  // reserved and checksum
    if (inch == 0) file.Fail("the placeable header gives 0 units per inch");
    if (box.Width() == 0 || box.Height() == 0)
      file.Fail("the placeable header's box (" + std::to_string(box.Left) + ", " + std::to_string(box.Top) + ", " +
                std::to_string(box.Right) + ", " + std::to_string(box.Bottom) + ") is empty");
  }
  file.Seek(start);
  const std::uint16_t type = file.U16();
  const std::uint16_t headerWords = file.U16();
  const std::uint16_t version = file.U16();
  const std::uint64_t totalBytes = std::uint64_t{file.U32()} * 2;
  const std::uint16_t objects = file.U16();
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300))
    file.Fail("the header (type " + Num(type) + ", " + Num(headerWords) + " words, version " + Hex(version, 4) +
              ") is not a Windows metafile header");
  if (totalBytes < kWmfHeaderSize)
    file.Fail("the header gives a size of " + Num(totalBytes) + " bytes, less than the header itself");
  if (totalBytes > data.size() - start)
    file.Fail("the data is truncated: the header gives " + Num(totalBytes) + " bytes, the file has " +
              Num(data.size() - start));

  Builder b(placeable ? MetafileKind::WmfPlaceable : MetafileKind::WmfPlain, objects);
  MetafileHeader& out = b.Result().header;
  const std::size_t end = start + static_cast<std::size_t>(totalBytes);
  std::size_t pos = start + kWmfHeaderSize;
  while (pos < end) {
    if (end - pos < 6)
      file.Fail("record " + Num(out.recordCount) + " at offset " + Num(pos) + " has " + Num(end - pos) +
                " bytes, too few for a record header");
    const std::uint64_t size = std::uint64_t{Le32(data, pos)} * 2;
    const std::uint16_t function = Le16(data, pos + 4);
    Reader r(data.subspan(pos, static_cast<std::size_t>(std::min<std::uint64_t>(size, end - pos))),
             "WMF: record " + Num(out.recordCount) + " (" + WmfName(function) + " at offset " + Num(pos) + ")");
    b.Begin(r);
    if (size < 6) r.Fail("has size " + Num(size / 2) + " words, less than the 3-word record header");
    if (size > end - pos) r.Fail("has size " + Num(size) + " bytes but only " + Num(end - pos) + " are left");
    r.Seek(6);
    if (function == META_EOF) {
      b.NotSkipped();
      break;
    }
    ReadWmfRecord(b, r, function);
    b.End();
    pos += static_cast<std::size_t>(size);
  }

  if (placeable) {
    out.bounds = box;
    out.unitsPerInch = inch;
  } else {
    PlainWmfBounds(b.Result(), file);
    out.unitsPerInch = 96;
  }
  const TRect& bounds = out.bounds;
  SetSize(out, "WMF", bounds.Width(), bounds.Height(), out.unitsPerInch);
  // 16-bit lengths times 2540 stay inside 32 bits.
  const auto toFrame = [&](std::int64_t length) {
    return static_cast<std::int32_t>((Magnitude(length) * 2540 + out.unitsPerInch / 2) / out.unitsPerInch);
  };
  out.frame = TRect{0, 0, toFrame(bounds.Width()), toFrame(bounds.Height())};
  return std::move(b.Result());
}

}  // namespace

std::optional<MetafileKind> SniffMetafile(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 44 && Le32(bytes, 0) == EMR_HEADER && Le32(bytes, 40) == kEmfSignature) return MetafileKind::Emf;
  if (bytes.size() >= 4 && Le32(bytes, 0) == kPlaceableKey) return MetafileKind::WmfPlaceable;
  if (bytes.size() >= 6) {
    const std::uint16_t type = Le16(bytes, 0), words = Le16(bytes, 2), version = Le16(bytes, 4);
    if ((type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300))
      return MetafileKind::WmfPlain;
  }
  return std::nullopt;
}

Metafile ReadMetafile(std::span<const std::uint8_t> bytes) {
  const std::optional<MetafileKind> kind = SniffMetafile(bytes);
  if (!kind)
    Raise<EInvalidGraphic>("Metafile: the data begins with neither an EMF header nor a placeable or plain WMF header");
  return *kind == MetafileKind::Emf ? ReadEmf(bytes) : ReadWmf(bytes);
}

}  // namespace codecs

}  // namespace swivlet
