// The EMF half of the metafile reader: the header and each record type the
// player draws, read into the display list.

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/codecs/MetafileReader.h>
#include <swivlet/platform/codecs/MetafileRecords.h>
#include <swivlet/platform/rtl/Unicode.h>

namespace swivlet {

namespace codecs {
namespace detail {
namespace {

// The fixed fields ReadEmf reads add up to this: 8 bytes of type and size, 32 of rectangles, 8 of
// signature and version, 8 of byte and record counts, 16 from the handle count to the palette
// entries, and 16 of device sizes. Longer headers are accepted and their extra bytes stepped over.
constexpr std::size_t kEmfHeaderSize = 88;

// Reads the records that hold one list of points; T picks the display list entry and small is
// handed to ReadPoints for the 16-bit forms. A remainder of count % 3 cannot be 3, so the default
// bezierRemainder means that any count will do.
template <class T>
void EmfPoly(Builder& b, Reader& r, bool small, std::uint32_t bezierRemainder = 3) {
  r.Skip(16);  // rclBounds
  const std::uint32_t count = r.U32();
  T record;
  record.points = ReadPoints(b, r, count, small);
  // With remainder 1, 4 or 7 points pass and 5 are dropped; with remainder 0, 3 or 6 pass. The
  // record is dropped without an error, so playback goes on with the next one.
  if (bezierRemainder != 3 && count % 3 != bezierRemainder) return;  // the platform refuses such a curve
  b.Emit(std::move(record));
}

// Reads the records that hold several point lists: first the number of points in each list, then
// the points of all of them in one run. Both the polygon total and the polygon count precede the
// counts themselves.
template <class T>
void EmfPolyPoly(Builder& b, Reader& r, bool small) {
  r.Skip(16);
  const std::uint32_t polys = r.U32();
  const std::uint32_t count = r.U32();
  std::uint64_t total = 0;
  T record;
  record.counts = ReadCounts(r, polys, true, total);
  // The counts later divide up record.points, so their sum must match exactly: counts of 3 and 4
  // need a count of 7, and 8 is refused. The sum is kept in 64 bits so that large counts cannot
  // wrap round to a matching value.
  if (total != count) r.Fail("claims " + Num(count) + " points but its polygon counts add up to " + Num(total));
  record.points = ReadPoints(b, r, count, small);
  b.Emit(std::move(record));
}

// Creates an object in an EMF slot, which the record names.
std::uint32_t EmfCreate(Builder& b, Reader& r, std::uint32_t index) {
  // Slot 0 stands for the metafile itself and cannot be created into. An index outside the table
  // is a malformed file and ends the reading, unlike the empty slot that EmfUse lets pass.
  if (index == 0 || index >= b.Objects().Size())
    r.Fail("creates object " + Num(index) + " outside the object table of " + Num(b.Objects().Size()) +
           " slots (1 to " + Num(b.Objects().Size() - 1) + ")");
  // Marks the slot as occupied so that later selects and deletes find it through EmfUse. A slot
  // that is already occupied is not refused: the new object takes it over.
  b.Objects().Set(index, true);
  return index;
}

// The slot of a select or delete; nothing for a stock object or an empty
// slot (the platform's call fails there and playback goes on).
std::optional<std::uint32_t> EmfUse(Builder& b, Reader& r, std::uint32_t index, const char* action) {
  // The high bit marks a stock object. EMR_SELECTOBJECT handles those before it calls here, so in
  // practice this makes the deletion of a stock object do nothing.
  if ((index & 0x80000000u) != 0) return std::nullopt;
  if (index == 0 || index >= b.Objects().Size())
    r.Fail(std::string(action) + " object " + Num(index) + " outside the object table of " + Num(b.Objects().Size()) +
           " slots");
  if (!b.Objects().Used(index)) return std::nullopt;
  return index;
}

// ExtTextOut options the reader reads the layout by.
constexpr std::uint32_t ETO_NO_RECT = 0x100, ETO_SMALL_CHARS = 0x200, ETO_PDY = 0x2000;
// The characters of LOGFONTW's face name.
constexpr std::size_t kFaceNameChars = 32;

// A LOGFONTW. Writers keep the longer forms (with a full name, style and
// script, a design vector or PANOSE data) after it, which the font needs
// none of; a face name cut short by the record's end ends there.
meta::LogFont ReadLogFontW(Reader& r) {
  meta::LogFont f;
  f.height = r.I32();
  f.width = r.I32();
  f.escapement = r.I32();
  f.orientation = r.I32();
  f.weight = r.I32();
  ReadLogFontBytes(r, f);
  std::u16string face;
  // Rounds down to whole characters: 21 bytes left give 10 characters and leave the odd byte
  // unread. A full 64 bytes without a terminating zero give all 32.
  const std::size_t chars = std::min(kFaceNameChars, r.Remaining() / 2);
  for (std::size_t i = 0; i < chars; ++i) {
    const char16_t c = r.U16();
    // Stopping here leaves the rest of the name field unread, which does no harm because ReadEmf
    // finds the next record by its size and not by where this reader stands.
    if (c == 0) break;
    face.push_back(c);
  }
  f.faceName = DecodeUtf16(face);
  return f;
}

// count units of each bytes at offset off of the record, checked against
// its size in an order that cannot overflow.
std::span<const std::uint8_t> TextBytes(Reader& r, std::uint32_t off, std::uint64_t count, std::uint64_t each,
                                        const char* what) {
  // An empty run is accepted before its offset is looked at, so an empty string may carry an
  // offset that points nowhere.
  if (count == 0) return {};
  // Testing off first keeps the subtraction from wrapping, and dividing avoids a product that
  // could overflow. In a record of 100 bytes with off at 76, 24 bytes remain, so 12 two-byte
  // characters fit and 13 fail. each must not be 0.
  if (off > r.Size() || count > (r.Size() - off) / each)
    r.Fail(std::string("places ") + Num(count) + " " + what + " at offset " + Num(off) + ", past the record's " +
           Num(r.Size()) + " bytes");
  return r.At(off, static_cast<std::size_t>(count * each));
}

// An EMRTEXT, with its string and advances at the offsets it gives from
// the record's start. The rectangle is absent under ETO_NO_RECT.
meta::TextOut ReadEmrText(Builder& b, Reader& r, bool wide, std::int32_t graphicsMode) {
  meta::TextOut t;
  t.graphicsMode = graphicsMode;
  t.reference = ReadPointL(r);
  const std::uint32_t chars = r.U32();
  const std::uint32_t offString = r.U32();
  t.options = r.U32();
  // The rectangle's 16 bytes are missing from the record under ETO_NO_RECT, not just unused.
  // Reading them regardless would take offDx from the wrong place; the fixed part is 40 bytes with
  // the rectangle and 24 without.
  if ((t.options & ETO_NO_RECT) == 0) {
    t.hasRect = true;
    t.rect = ReadRectL(r);
  }
  const std::uint32_t offDx = r.U32();
  const auto text = TextBytes(r, offString, chars, wide ? 2 : 1, "characters");
  // Characters go through the same AddPoints call as region corners do, after TextBytes has shown
  // that they fit the record and before memory is reserved for them.
  b.AddPoints(r, chars);
  if (wide) {
    t.wide.reserve(chars);
    for (std::size_t i = 0; i < text.size(); i += 2) t.wide.push_back(static_cast<char16_t>(Le16(text, i)));
  } else {
    // Narrow text is kept as the raw bytes of the record; no character set is applied here.
    t.ansi.assign(text.begin(), text.end());
  }
  // An offset of 0 is a text without advances, as some writers record one.
  if (offDx != 0) {
    // Under ETO_PDY each character has a horizontal and a vertical advance, stored in turn. Ten
    // characters then take 80 bytes and leave 20 entries in t.dx, against 40 bytes and 10 entries
    // otherwise.
    const std::uint64_t per = (t.options & ETO_PDY) != 0 ? 2 : 1;
    const auto dx = TextBytes(r, offDx, chars, 4 * per, "advances");
    t.dx.reserve(dx.size() / 4);
    for (std::size_t i = 0; i < dx.size(); i += 4) t.dx.push_back(static_cast<std::int32_t>(Le32(dx, i)));
  }
  return t;
}

// The graphics mode a text was recorded in; one the platform does not have
// reads as the compatible mode.
std::int32_t GraphicsMode(std::uint32_t mode) { return mode == 2 ? 2 : 1; }

// Windows numbers its stock objects 0 to 8 and 10 to 19; there is no 9.
bool IsStockObject(std::uint32_t stock) { return stock <= 8 || (stock >= 10 && stock <= 19); }

// Turns one record into display list entries. The reader must stand just past the 8-byte type and
// size, as ReadEmf leaves it. Two kinds of bad input are kept apart: sizes and counts that do not
// fit the record go to Fail and end the reading, while values such as an unknown transform mode or
// stock number just drop the record. Bytes left unread at the end of a record are ignored.
void ReadEmfRecord(Builder& b, Reader& r, std::uint32_t type) {
  switch (type) {
    case EMR_POLYBEZIER:
      // A curve has a starting point and then three points for each segment, so its count leaves
      // remainder 1.
      return EmfPoly<meta::PolyBezier>(b, r, false, 1);
    case EMR_POLYGON:
      return EmfPoly<meta::Polygon>(b, r, false);
    case EMR_POLYLINE:
      return EmfPoly<meta::Polyline>(b, r, false);
    case EMR_POLYBEZIERTO:
      // The current position serves as the starting point here, so the record holds whole groups
      // of three.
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
      // An extent is stored as two 32-bit values just as a point is, so the point reader serves
      // and the pair is repacked as a size.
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
    case EMR_SETMAPMODE:
      // The last two arguments are the lowest and highest mode Windows defines, here MM_TEXT (1)
      // to MM_ANISOTROPIC (8). The setters below follow the same pattern with their own ranges.
      return EmitIn<meta::SetMapMode>(b, r.I32(), 1, 8);
    case EMR_SETBKMODE:
      return EmitIn<meta::SetBkMode>(b, r.I32(), 1, 2);
    case EMR_SETPOLYFILLMODE:
      return EmitIn<meta::SetPolyFillMode>(b, r.I32(), 1, 2);
    case EMR_SETROP2:
      return EmitIn<meta::SetROP2>(b, r.I32(), 1, 16);
    case EMR_SETARCDIRECTION:
      return EmitIn<meta::SetArcDirection>(b, r.I32(), 1, 2);
    case EMR_SETSTRETCHBLTMODE:
      return EmitIn<meta::SetStretchBltMode>(b, r.I32(), 1, 4);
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
      // Read into variables first because C++ leaves the order of evaluation of function arguments
      // open; reading inside the call could swap the fields.
      const std::int32_t xNum = r.I32(), xDenom = r.I32(), yNum = r.I32(), yDenom = r.I32();
      return EmitScale(b, type == EMR_SCALEWINDOWEXTEX, xNum, xDenom, yNum, yDenom);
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
      // Windows knows the modes 1 to 4: identity, left multiply, right multiply and set.
      if (InRange(mode, 1, 4)) b.Emit(meta::ModifyWorldTransform{xform, mode});
      return;
    }
    case EMR_SELECTOBJECT: {
      const std::uint32_t index = r.U32();
      // Stock objects have no slot, so they bypass the object table. For example, 0x80000005
      // selects stock object 5, the null brush.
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
        // Frees the slot as the list is built, so a later select of it is skipped until another
        // create fills it.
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
      // The low four bits hold the line style and the higher ones the pen type, caps and joins,
      // which are kept: 0x10002 becomes 0x10005. Since the style is then no longer 7, the style
      // array below is not read either.
      const std::uint32_t penStyle = brushStyle == 1 ? (style & ~0xFu) | 5u : style;  // a null brush: PS_NULL
      std::vector<std::uint32_t> entries;
      // The array's header takes 8 bytes. A record that ends before it still makes a pen, with no
      // entries.
      if ((penStyle & 0xFu) == 7 && r.Remaining() >= 8) {  // PS_USERSTYLE, with its style array
        r.Skip(4);                                         // elpHatch
        const std::uint32_t count = r.U32();
        if (count > r.Remaining() / 4)
          r.Fail("claims " + Num(count) + " pen style entries but holds " + Num(r.Remaining()) + " bytes for them");
        // Windows allows at most 16 style entries. A longer array leaves entries empty, but the
        // pen is still created so that its slot is filled for later selects.
        if (count <= 16)
          for (std::uint32_t i = 0; i < count; ++i) entries.push_back(r.U32());
      }
      // The width is unsigned in the record and signed in the display list. Clamping keeps
      // 0xFFFFFFFF from turning into -1.
      return b.Emit(meta::CreatePen{EmfCreate(b, r, index), penStyle,
                                    static_cast<std::int32_t>(std::min<std::uint32_t>(width, 0x7FFFFFFF)), color,
                                    std::move(entries)});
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
      // A monochrome brush is read with usage 0, DIB_RGB_COLORS, whatever its usage field says.
      // The header and the pixels are each given by an offset and a length within the record.
      meta::PackedDib dib = ReadDibAt(r, offBmi, cbBmi, offBits, cbBits, type == EMR_CREATEMONOBRUSH ? 0 : usage);
      return b.Emit(meta::CreatePatternBrush{EmfCreate(b, r, index), std::move(dib)});
    }
    case EMR_CREATEPALETTE:
      // The palette's colours are not read, but its slot is still claimed: a later select or
      // delete of that index then finds an occupied slot, as it does for other objects.
      return b.Emit(meta::CreateOtherObject{EmfCreate(b, r, r.U32())});
    case EMR_EXTCREATEFONTINDIRECTW: {
      const std::uint32_t index = r.U32();
      meta::LogFont font = ReadLogFontW(r);
      return b.Emit(meta::CreateFont{EmfCreate(b, r, index), std::move(font)});
    }
    case EMR_SETTEXTALIGN:
      return b.Emit(meta::SetTextAlign{r.U32()});
    case EMR_SETTEXTJUSTIFICATION: {
      const std::int32_t extra = r.I32(), count = r.I32();
      return b.Emit(meta::SetTextJustification{extra, count});
    }
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW: {
      r.Skip(16);  // rclBounds
      const std::int32_t mode = GraphicsMode(r.U32());
      r.Skip(8);  // exScale, eyScale: the page's scale at recording, which the mapping gives again
      return b.Emit(ReadEmrText(b, r, type == EMR_EXTTEXTOUTW, mode));
    }
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW: {
      r.Skip(16);
      const std::int32_t mode = GraphicsMode(r.U32());
      r.Skip(8);
      const std::uint32_t strings = r.U32();
      constexpr std::size_t kShortestEmrText = 24;  // without its rectangle
      // Bounds the count before memory is reserved for it: 240 bytes left allow at most 10
      // strings. The strings' characters lie elsewhere in the record and are checked one string at
      // a time by ReadEmrText.
      if (strings > r.Remaining() / kShortestEmrText)
        r.Fail("claims " + Num(strings) + " strings but holds " + Num(r.Remaining()) + " bytes for them");
      std::vector<meta::TextOut> texts;
      texts.reserve(strings);
      for (std::uint32_t i = 0; i < strings; ++i) texts.push_back(ReadEmrText(b, r, type == EMR_POLYTEXTOUTW, mode));
      // Each string becomes an entry of its own, so the display list needs no form for several
      // texts.
      for (meta::TextOut& t : texts) b.Emit(std::move(t));
      return;
    }
    // A compact text record: the graphics mode comes after the options, the characters follow the
    // fixed part directly instead of lying at an offset, and there are no advances, so t.dx stays
    // empty.
    case EMR_SMALLTEXTOUT: {
      meta::TextOut t;
      t.reference = ReadPointL(r);
      const std::uint32_t chars = r.U32();
      t.options = r.U32();
      t.graphicsMode = GraphicsMode(r.U32());
      r.Skip(8);
      if ((t.options & ETO_NO_RECT) == 0) {
        t.hasRect = true;
        t.rect = ReadRectL(r);
      }
      // 8-bit characters are the low bytes of UTF-16 ones.
      const bool small = (t.options & ETO_SMALL_CHARS) != 0;
      // The text starts where the reader now stands, which depends on whether a rectangle was
      // read. The cast loses nothing, since a record's size is itself a 32-bit value.
      const auto text = TextBytes(r, static_cast<std::uint32_t>(r.Position()), chars, small ? 1 : 2, "characters");
      b.AddPoints(r, chars);
      t.wide.reserve(chars);
      for (std::size_t i = 0; i < text.size(); i += small ? 1 : 2)
        t.wide.push_back(small ? char16_t{text[i]} : static_cast<char16_t>(Le16(text, i)));
      // The characters have been widened by now, so the flag no longer describes t.wide and must
      // not reach the display list.
      t.options &= ~ETO_SMALL_CHARS;
      return b.Emit(std::move(t));
    }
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
      // The four arc records share one layout: box, start point, end point. They differ just in
      // the entry they produce.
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
    case EMR_SELECTCLIPPATH:
      return EmitIn<meta::SelectClipPath>(b, r.I32(), 1, 5);
    case EMR_EXTSELECTCLIPRGN: {
      const std::uint32_t cbRgnData = r.U32();
      const std::int32_t mode = r.I32();
      // The size is checked before the mode, so a record whose region data overruns it is an error
      // even if its mode would have had it skipped.
      if (cbRgnData > r.Remaining())
        r.Fail("claims " + Num(cbRgnData) + " bytes of region data but holds " + Num(r.Remaining()));
      if (!InRange(mode, 1, 5)) return;
      meta::SelectClipRegion clip{mode, {}};
      if (cbRgnData == 0) {
        if (mode == 5) b.Emit(std::move(clip));  // only RGN_COPY may come without a region
        return;
      }
      const std::span<const std::uint8_t> data = r.Bytes(cbRgnData);
      // Data too short for a 32-byte region header counts as having header size 0, which the next
      // test refuses; Le32 is thus not used on fewer than 4 bytes.
      const std::uint32_t headerSize = cbRgnData >= 32 ? Le32(data, 0) : 0;
      if (headerSize < 32 || headerSize > cbRgnData)
        r.Fail("holds a region header of size " + Num(headerSize) + " in " + Num(cbRgnData) + " bytes");
      Reader rgn(data, "region");
      rgn.Skip(8);  // dwSize, iType
      const std::uint32_t count = rgn.U32();
      // The rectangles start after the header's own stated size, so a header longer than 32 bytes
      // is stepped over. Each rectangle takes 16 bytes: with a 32-byte header, 80 bytes of data
      // hold at most 3.
      rgn.Seek(headerSize);
      if (count > rgn.Remaining() / 16)
        r.Fail("claims " + Num(count) + " region rectangles but holds " + Num(rgn.Remaining()) + " bytes for them");
      // A rectangle counts as two points. Widening count first keeps the doubling from overflowing
      // 32 bits.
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
      // EMR_BITBLT has no source size because it does not scale, so the source takes the
      // destination's. EMR_STRETCHBLT adds the two values at the very end, after the bitmap's
      // offsets, which is why they are read last.
      std::int32_t cxSrc = cxDest, cySrc = cyDest;
      if (type == EMR_STRETCHBLT) {
        cxSrc = r.I32();
        cySrc = r.I32();
      }
      // No bitmap header means that the operation has no source and works with the brush and the
      // destination alone. The source position and usage read above are then dropped.
      if (cbBmi == 0) return b.Emit(meta::PatBlt{xDest, yDest, cxDest, cyDest, rop});
      meta::PackedDib dib = ReadDibAt(r, offBmi, cbBmi, offBits, cbBits, usage);
      return b.Emit(meta::StretchDib{xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, rop, std::move(dib)});
    }
    case EMR_STRETCHDIBITS: {
      r.Skip(16);
      // The order differs from the blits above: both positions and the source size come first, and
      // the destination size ends the record, after usage and rop.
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
      // The record may carry just a band of the bitmap, scans rows beginning at row startScan, so
      // ReadDibAt is also told how many rows to expect. There is no destination size, as this call
      // does not scale.
      meta::PackedDib dib = ReadDibAt(r, offBmi, cbBmi, offBits, cbBits, usage, scans);
      return b.Emit(meta::SetDibitsToDevice{xDest, yDest, xSrc, ySrc, cxSrc, cySrc, startScan, scans, std::move(dib)});
    }
    default:
      return;  // palettes, colour management and the rest: skipped
  }
}

}  // namespace

// Works in three steps: reads the fixed header, checks its values against each other and the data,
// then walks the records by their sizes and has ReadEmfRecord add to the display list. The checks
// come before the Builder because it needs the handle count and the loop relies on the sizes.
Metafile ReadEmf(std::span<const std::uint8_t> data) {
  Reader file(data, "EMF");
  if (data.size() < kEmfHeaderSize)
    file.Fail("the file is " + Num(data.size()) + " bytes, shorter than the " + Num(kEmfHeaderSize) + "-byte header");
  file.Skip(4);
  const std::uint32_t headerSize = file.U32();
  // Holds the rectangles until the checks are done; the header that is returned belongs to the
  // Builder, which does not exist yet.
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
  // More data than the header gives is accepted, and the excess is not read.
  if (nBytes > data.size())
    file.Fail("the data is truncated: the header gives " + Num(nBytes) + " bytes, the file has " + Num(data.size()));
  // Lets the loop start with pos no greater than end, so that end - pos cannot wrap.
  if (nBytes < headerSize)
    file.Fail("the header gives a file size of " + Num(nBytes) + " bytes, less than its own " + Num(headerSize));
  if (nRecords == 0) file.Fail("the header claims 0 records, though it is one itself");
  // A record takes at least 8 bytes, so 800 bytes hold no more than 100. The claimed count is used
  // for these two checks and nothing else; the loop is bounded by nBytes.
  if (nRecords > nBytes / 8)
    file.Fail("the header claims " + Num(nRecords) + " records, which " + Num(nBytes) + " bytes cannot hold");
  if (nHandles == 0) file.Fail("the header's object table size is 0; it must count at least the metafile itself");
  // Widened before subtracting, since the edges may span the full 32-bit range, where the
  // difference would overflow.
  const std::int64_t frameW = std::int64_t{h.frame.Right} - h.frame.Left;
  const std::int64_t frameH = std::int64_t{h.frame.Bottom} - h.frame.Top;
  if (frameW <= 0 || frameH <= 0)
    file.Fail("the header's frame (" + std::to_string(h.frame.Left) + ", " + std::to_string(h.frame.Top) + ", " +
              std::to_string(h.frame.Right) + ", " + std::to_string(h.frame.Bottom) + ") is empty");

  Builder b(MetafileKind::Emf, nHandles);
  MetafileHeader& out = b.Result().header;
  out.bounds = h.bounds;
  out.frame = h.frame;
  // The frame is in hundredths of a millimetre, and an inch is 25.4 mm. A frame 5080 wide is thus
  // 2 inches.
  out.unitsPerInch = 2540;
  out.devicePixels = {device.X, device.Y};
  out.deviceMillimeters = {millimeters.X, millimeters.Y};
  SetSize(out, "EMF", frameW, frameH, 2540);
  // The header counts as a record, so the first one after it is named record 1 in messages.
  out.recordCount = 1;
  out.skipped = 0;

  const std::size_t end = nBytes;
  std::size_t pos = headerSize;
  // Running out of data exactly at a record's end is accepted even if no EMR_EOF has come.
  while (pos < end) {
    const std::string where = "record " + Num(out.recordCount) + " at offset " + Num(pos);
    if (end - pos < 8) file.Fail(where + " has " + Num(end - pos) + " bytes, too few for a record header");
    const std::uint32_t type = Le32(data, pos);
    const std::uint32_t size = Le32(data, pos + 4);
    // The size has not been checked yet, so the span is cut to what is left. This gives the checks
    // below a reader whose messages name the record, even when its size is wrong.
    Reader r(data.subspan(pos, std::min<std::size_t>(size, end - pos)),
             "EMF: record " + Num(out.recordCount) + " (" + EmfName(type) + " at offset " + Num(pos) + ")");
    b.Begin(r);
    // This also guarantees progress: a size of 0 would leave pos where it is and repeat the same
    // record for ever.
    if (size < 8) r.Fail("has size " + Num(size) + ", less than the 8-byte record header");
    if (size % 4 != 0) r.Fail("has size " + Num(size) + ", which is not a multiple of 4");
    if (size > end - pos) r.Fail("has size " + Num(size) + " but only " + Num(end - pos) + " bytes are left");
    r.Seek(8);
    // Whatever follows this record is ignored. The break passes by b.End(), so NotSkipped is
    // called here for a record that adds nothing to the display list.
    if (type == EMR_EOF) {
      b.NotSkipped();
      break;
    }
    if (type == EMR_HEADER) r.Fail("is a second header");
    ReadEmfRecord(b, r, type);
    b.End();
    // Moves on by the stated size, however much of the record was read. The checks above keep pos
    // from passing end.
    pos += size;
  }
  return std::move(b.Result());
}

}  // namespace detail
}  // namespace codecs

}  // namespace swivlet
