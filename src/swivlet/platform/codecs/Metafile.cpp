// The metafile reader's shared part and its entry points: which format the
// bytes begin, and the fields and bitmaps both formats read alike. The EMF
// and WMF records are read in EmfReader.cpp and WmfReader.cpp.

#include <bit>
#include <cmath>

#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/codecs/MetafileReader.h>
#include <swivlet/platform/codecs/MetafileRecords.h>

namespace swivlet {

namespace codecs {
namespace detail {

// Works from the most significant of the digits down, and drops higher bits: Hex(0x41B, 4) gives
// "0x041B". digits may be at most 8, since a larger one would shift a 32-bit value by 32 or more.
std::string Hex(std::uint32_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int i = digits - 1; i >= 0; --i) s += kDigits[(v >> (4 * i)) & 0xF];
  return s;
}

// Turns each entry of a record list into a case that returns the entry's own name, so a record
// added to the list gets its name here without another edit.
#define SWIVLET_RECORD_NAME(name, value) \
  case value:                            \
    return #name;

std::string EmfName(std::uint32_t type) {
  switch (type) {
    SWIVLET_EMF_RECORDS(SWIVLET_RECORD_NAME)
    default:
      return "EMF record type " + Num(type);
  }
}

// Unlisted functions still get a text, in four hex digits, which cover all 16 bits of the value.
std::string WmfName(std::uint16_t function) {
  switch (function) {
    SWIVLET_WMF_RECORDS(SWIVLET_RECORD_NAME)
    default:
      return "WMF record function " + Hex(function, 4);
  }
}

#undef SWIVLET_RECORD_NAME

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

// Takes six 32-bit fields in the order of XForm's members, m11 to dy. A NaN or an infinity fails
// the whole read, which is how XForm's promise of finite values is kept.
meta::XForm ReadXForm(Reader& r) {
  float v[6];
  for (float& f : v) {
    // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0.
    f = std::bit_cast<float>(r.U32());
    if (!std::isfinite(f)) r.Fail("holds a transform value that is not a finite number");
  }
  return meta::XForm{v[0], v[1], v[2], v[3], v[4], v[5]};
}

void ReadLogFontBytes(Reader& r, meta::LogFont& f) {
  f.italic = r.U8();
  f.underline = r.U8();
  f.strikeOut = r.U8();
  f.charSet = r.U8();
  f.outPrecision = r.U8();
  f.clipPrecision = r.U8();
  f.quality = r.U8();
  f.pitchAndFamily = r.U8();
}

std::vector<TPoint> ReadPoints(Builder& b, Reader& r, std::uint64_t count, bool small) {
  const std::uint64_t each = small ? 4 : 8;
  // Dividing what remains, rather than multiplying count, cannot overflow for a huge count. With
  // 20 bytes left and 8-byte points, 20 / 8 = 2, so a count of 3 fails.
  if (count > r.Remaining() / each)
    r.Fail("claims " + Num(count) + " points but holds " + Num(r.Remaining()) + " bytes for them");
  // Charged against the cap for the whole file before the vector is reserved, and after the size
  // check, so the count added is one the record can really hold.
  b.AddPoints(r, count);
  std::vector<TPoint> points;
  points.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) points.push_back(small ? ReadPointS(r) : ReadPointL(r));
  return points;
}

std::vector<std::uint32_t> ReadCounts(Reader& r, std::uint64_t polys, bool wide, std::uint64_t& total) {
  const std::uint64_t each = wide ? 4 : 2;
  if (polys > r.Remaining() / each)
    r.Fail("claims " + Num(polys) + " polygons but holds " + Num(r.Remaining()) + " bytes for their counts");
  std::vector<std::uint32_t> counts;
  counts.reserve(static_cast<std::size_t>(polys));
  // total is overwritten, not added to, and is 0 when there are no polygons. The sum is kept in 64
  // bits, so 32-bit counts cannot wrap it to a small number.
  total = 0;
  for (std::uint64_t i = 0; i < polys; ++i) {
    counts.push_back(wide ? r.U32() : r.U16());
    total += counts.back();
  }
  return counts;
}

namespace {

// Colour-table entries a DIB header implies, for finding where its bits
// begin when the record does not say.
std::uint64_t ColorTableBytes(std::uint32_t headerSize, std::uint16_t bitCount, std::uint32_t compression,
                              std::uint32_t colorsUsed, std::uint32_t usage) {
  // An explicit count wins; otherwise a depth up to 8 implies a full table (4 bits: 16 entries)
  // and a deeper one implies none.
  std::uint64_t entries = colorsUsed != 0 ? colorsUsed : (bitCount <= 8 ? (std::uint64_t{1} << bitCount) : 0);
  // The 12-byte header has no field for colours used, so its table follows from the depth alone.
  if (headerSize == 12) entries = bitCount <= 8 ? (std::uint64_t{1} << bitCount) : 0;
  // With palette usage the entries are 16-bit palette indices. Otherwise they are colours, of 3
  // bytes after a 12-byte header and 4 after the others.
  const std::uint64_t entrySize = usage == 1 ? 2 : (headerSize == 12 ? 3 : 4);
  std::uint64_t masks = 0;
  // Only the 40-byte header is followed by separate masks; longer headers hold them within their
  // own size.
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
  // Together with the two checks above, this keeps the field reads below inside info for either
  // header form.
  if (headerSize > info.size())
    r.Fail("holds a bitmap header claiming " + Num(headerSize) + " bytes in " + Num(info.size()));
  meta::PackedDib dib;
  dib.usage = usage;
  // This older form has unsigned 16-bit sizes and no compression field, so its height is never
  // negative and compression stays 0.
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
  // Widened to 64 bits before the sign is dropped, so a height of -2147483648 gives 2147483648
  // instead of overflowing.
  const std::int64_t absHeight = Magnitude(dib.height);
  const auto uAbsHeight = static_cast<std::uint64_t>(absHeight);
  // Must come before the casts to unsigned below, which would turn a negative width into a huge
  // one.
  if (dib.width < 0) r.Fail("holds a bitmap of negative width " + std::to_string(dib.width));
  try {
    CheckImageSize<EInvalidGraphic>("its bitmap", static_cast<std::uint64_t>(dib.width), uAbsHeight);
    // What the DIB reader will hold for it at playback, counted as for a
    // bitmap file; a bit count the reader refuses is left to it.
    const std::uint64_t depth = dib.bitCount <= 32 ? dib.bitCount : 32;
    CheckPictureMemory<EInvalidGraphic>("its bitmap", static_cast<std::uint64_t>(dib.width), uAbsHeight,
                                        (static_cast<std::uint64_t>(dib.width) * depth + 31) / 32 * 4 * uAbsHeight);
  } catch (const EInvalidGraphic& e) {
    // The size checks know nothing of the record being read, so their message is raised again
    // through its reader, like the other refusals here.
    r.Fail(e.Message());
  }
  if (usage > 1) r.Fail("holds a bitmap with colour usage " + Num(usage) + ", neither RGB (0) nor palette (1)");
  // Uncompressed bits must fill the rows; compressed ones are the DIB
  // reader's to check.
  if (dib.compression == 0 || dib.compression == 3) {
    const std::uint16_t bc = dib.bitCount;
    if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32)
      r.Fail("holds a bitmap of " + Num(bc) + " bits per pixel");
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(dib.width) * bc + 31) / 32 * 4;
    // Without rows the full height is needed. A rows value above the height counts as the height:
    // 100 scan lines of a 20-row bitmap need 20 rows.
    const std::uint64_t need = stride * std::min(rows.value_or(uAbsHeight), uAbsHeight);
    if (need > bits.size())
      r.Fail("holds a " + std::to_string(dib.width) + " x " + std::to_string(absHeight) + " bitmap needing " +
             Num(need) + " bytes of bits but only " + Num(bits.size()));
  }
  dib.packed.reserve(info.size() + bits.size());
  dib.packed.assign(info.begin(), info.end());
  dib.packed.insert(dib.packed.end(), bits.begin(), bits.end());
  // Taken from the size of info, not from the header, because an EMF record states that size
  // itself and it may exceed what the header implies.
  dib.bitsOffset = info.size();
  return dib;
}

}  // namespace

meta::PackedDib ReadPackedDib(Reader& r, std::uint32_t usage, std::optional<std::uint64_t> rows) {
  const std::span<const std::uint8_t> rest = r.Bytes(r.Remaining());
  // 12 bytes cover the size field and the 12-byte header's bit count at offset 10, both read
  // before MakeDib checks anything.
  if (rest.size() < 12) r.Fail("holds a bitmap of " + Num(rest.size()) + " bytes, too small for its header");
  const std::uint32_t headerSize = Le32(rest, 0);
  std::uint64_t infoSize = headerSize;
  if (headerSize == 12) {
    infoSize += ColorTableBytes(12, Le16(rest, 10), 0, 0, usage);
  } else if (headerSize >= 40) {
    // The size field only claims 40 bytes or more; the fields up to offset 35 are read next, so
    // they must be present.
    if (rest.size() < 40) r.Fail("holds a bitmap header claiming " + Num(headerSize) + " bytes in " + Num(rest.size()));
    infoSize += ColorTableBytes(headerSize, Le16(rest, 14), Le32(rest, 16), Le32(rest, 32), usage);
  } else {
    r.Fail("holds a bitmap header of size " + Num(headerSize) + ", which no bitmap header has");
  }
  // Compared in 64 bits before narrowing. A 40-byte header at 8 bits with no colour count needs 40
  // + 256 * 4 = 1064 bytes, and the bits begin there.
  if (infoSize > rest.size())
    r.Fail("holds a bitmap whose header and colour table need " + Num(infoSize) + " bytes but has " + Num(rest.size()));
  const auto n = static_cast<std::size_t>(infoSize);
  return MakeDib(r, rest.first(n), rest.subspan(n), usage, rows);
}

// A DIB given by offsets and sizes within an EMF record.
meta::PackedDib ReadDibAt(Reader& r, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                          std::uint32_t cbBits, std::uint32_t usage, std::optional<std::uint64_t> rows) {
  const auto where = [&](std::uint32_t off, std::uint32_t cb, const char* what) {
    // The sum is made in 64 bits: offset 0xFFFFFFF0 with 0x20 bytes would wrap to 0x10 in 32 bits
    // and pass.
    if (std::uint64_t{off} + cb > r.Size())
      r.Fail(std::string("places its ") + what + " at offset " + Num(off) + " with " + Num(cb) +
             " bytes, past the record's " + Num(r.Size()) + " bytes");
    return r.At(off, cb);
  };
  // A size of 0 can pass the range check, but MakeDib then refuses the header as too small, so
  // callers must deal with records that carry no bitmap first.
  const auto info = where(offBmi, cbBmi, "bitmap header");
  const auto bits = where(offBits, cbBits, "bitmap bits");
  return MakeDib(r, info, bits, usage, rows);
}

meta::CreateBrush Brush(std::uint32_t index, std::uint32_t style, std::uint32_t color, std::uint32_t hatch) {
  // Styles that need a bitmap handle cannot be recorded this way; they and
  // hatches the platform does not know draw solid in the brush's colour.
  if (style > 2 || (style == 2 && hatch > 5)) style = 0;
  // hatch is kept for style 2 only. Style 2 with hatch 6 has become solid above, and is stored
  // with hatch 0.
  return meta::CreateBrush{index, style, color, style == 2 ? hatch : 0};
}

namespace {

// Pixels at 96 per inch from a length in units of perInch, halves away from
// zero, at least 1 for a length that is not 0.
std::uint64_t ToPixels(std::int64_t length, std::uint64_t perInch) {
  const std::uint64_t units = static_cast<std::uint64_t>(Magnitude(length));
  // A zero length stays 0 instead of being raised to 1, so SetSize passes it to the size check as
  // it is.
  if (units == 0) return 0;
  // At 2540 units per inch, 2540 gives 96 pixels, while 10 gives (960 + 1270) / 2540 = 0 and is
  // raised to 1. perInch must not be 0.
  return std::max<std::uint64_t>(1, (units * 96 + perInch / 2) / perInch);
}

}  // namespace

void SetSize(MetafileHeader& h, const std::string& what, std::int64_t w, std::int64_t hgt, std::uint64_t perInch) {
  const std::uint64_t pw = ToPixels(w, perInch), ph = ToPixels(hgt, perInch);
  // Checked while still 64 bits wide, because the casts below could cut an oversized value down to
  // one that looks valid.
  CheckImageSize<EInvalidGraphic>(what, pw, ph);
  h.width = static_cast<std::int32_t>(pw);
  h.height = static_cast<std::int32_t>(ph);
}

}  // namespace detail

std::optional<MetafileKind> SniffMetafile(std::span<const std::uint8_t> bytes) {
  using detail::Le16;
  using detail::Le32;
  // The signature ends at byte 44, and the size test comes first so that neither read runs past
  // the end.
  if (bytes.size() >= 44 && Le32(bytes, 0) == detail::EMR_HEADER && Le32(bytes, 40) == detail::kEmfSignature)
    return MetafileKind::Emf;
  if (bytes.size() >= 4 && Le32(bytes, 0) == detail::kPlaceableKey) return MetafileKind::WmfPlaceable;
  if (bytes.size() >= 6) {
    const std::uint16_t type = Le16(bytes, 0), words = Le16(bytes, 2), version = Le16(bytes, 4);
    // A plain WMF has no signature, so type, header size (9 words, 18 bytes) and version must all
    // agree.
    if ((type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300))
      return MetafileKind::WmfPlain;
  }
  return std::nullopt;
}

Metafile ReadMetafile(std::span<const std::uint8_t> bytes) {
  const std::optional<MetafileKind> kind = SniffMetafile(bytes);
  if (!kind)
    Raise<EInvalidGraphic>("Metafile: the data begins with neither an EMF header nor a placeable or plain WMF header");
  // Sniffing looked at the first bytes only; the chosen half gets the whole data from its start.
  // Both WMF kinds go to ReadWmf.
  return *kind == MetafileKind::Emf ? detail::ReadEmf(bytes) : detail::ReadWmf(bytes);
}

}  // namespace codecs

}  // namespace swivlet
