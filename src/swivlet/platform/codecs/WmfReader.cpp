// The WMF half of the metafile reader, placeable or plain: the header and
// each record function the player draws, read into the display list, and a
// plain file's picture rectangle.

#include <algorithm>
#include <type_traits>
#include <variant>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/codecs/MetafileReader.h>
#include <swivlet/platform/codecs/MetafileRecords.h>

namespace swivlet {

namespace codecs {
namespace detail {
namespace {

constexpr std::size_t kWmfHeaderSize = 18;
constexpr std::size_t kPlaceableSize = 22;

// Parameters of a WMF call come in reverse order; these read them back into
// the call's order.
TPoint WmfPoint(Reader& r) {
  const std::int32_t y = r.I16();
  const std::int32_t x = r.I16();
  return {x, y};
}
TRect WmfRect(Reader& r) {
  const TPoint bottomRight = WmfPoint(r);
  const TPoint topLeft = WmfPoint(r);
  return {topLeft.X, topLeft.Y, bottomRight.X, bottomRight.Y};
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

constexpr std::uint32_t ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4, kEtoPdy = 0x2000;

// A LOGFONT16; its face name, up to 32 bytes or the record's end and the
// first NUL, is in the font's own charset.
meta::LogFont ReadLogFont16(Reader& r) {
  meta::LogFont f;
  f.height = r.I16();
  f.width = r.I16();
  f.escapement = r.I16();
  f.orientation = r.I16();
  f.weight = r.I16();
  ReadLogFontBytes(r, f);
  std::span<const std::uint8_t> face = r.Bytes(std::min<std::size_t>(32, r.Remaining()));
  face = face.first(static_cast<std::size_t>(std::find(face.begin(), face.end(), 0) - face.begin()));
  f.faceName = DecodeAnsiText(face, f.charSet);
  return f;
}

// A string of length bytes, padded to a whole word.
std::vector<std::uint8_t> WmfString(Builder& b, Reader& r, std::uint16_t length) {
  if (length > r.Remaining()) r.Fail("claims a string of " + Num(length) + " bytes but holds " + Num(r.Remaining()));
  b.AddPoints(r, length);
  const auto text = r.Bytes(length);
  if (length % 2 != 0 && r.Remaining() > 0) r.Skip(1);
  return {text.begin(), text.end()};
}

meta::TextOut WmfExtTextOut(Builder& b, Reader& r) {
  meta::TextOut t;
  t.reference = WmfPoint(r);
  const std::uint16_t length = r.U16();
  t.options = r.U16() & ~kEtoPdy;  // a 16-bit text has one advance a byte
  if ((t.options & (ETO_OPAQUE | ETO_CLIPPED)) != 0) {
    t.hasRect = true;
    const std::int32_t left = r.I16(), top = r.I16(), right = r.I16(), bottom = r.I16();
    t.rect = TRect{left, top, right, bottom};
  }
  t.ansi = WmfString(b, r, length);
  // Advances follow when the record has room for exactly one a byte; with
  // any other rest the text is drawn with the font's own, as players do.
  if (r.Remaining() / 2 == length && length > 0) {
    t.dx.reserve(length);
    for (std::uint16_t i = 0; i < length; ++i) t.dx.push_back(r.I16());
  }
  return t;
}

void ReadWmfRecord(Builder& b, Reader& r, std::uint16_t function) {
  switch (function) {
    case META_SETBKMODE:
      return EmitIn<meta::SetBkMode>(b, r.U16(), 1, 2);
    case META_SETMAPMODE:
      return EmitIn<meta::SetMapMode>(b, r.U16(), 1, 8);
    case META_SETROP2:
      return EmitIn<meta::SetROP2>(b, r.U16(), 1, 16);
    case META_SETPOLYFILLMODE:
      return EmitIn<meta::SetPolyFillMode>(b, r.U16(), 1, 2);
    case META_SETSTRETCHBLTMODE:
      return EmitIn<meta::SetStretchBltMode>(b, r.U16(), 1, 4);
    case META_SETTEXTALIGN:
      return b.Emit(meta::SetTextAlign{r.U16()});
    case META_SETTEXTCHAREXTRA:
      return b.Emit(meta::SetTextCharExtra{r.I16()});
    case META_SETTEXTJUSTIFICATION: {
      const std::int32_t count = r.I16(), extra = r.I16();
      return b.Emit(meta::SetTextJustification{extra, count});
    }
    case META_TEXTOUT: {
      meta::TextOut t;
      t.ansi = WmfString(b, r, r.U16());
      t.reference = WmfPoint(r);
      return b.Emit(std::move(t));
    }
    case META_EXTTEXTOUT:
      return b.Emit(WmfExtTextOut(b, r));
    case META_CREATEFONTINDIRECT: {
      meta::LogFont font = ReadLogFont16(r);
      return b.Emit(meta::CreateFont{WmfCreate(b, r), std::move(font)});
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
      return EmitScale(b, function == META_SCALEWINDOWEXT, xNum, xDenom, yNum, yDenom);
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
      return;  // palettes, regions, escapes and the rest: skipped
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

// Where the records end if they run, each whole, from first up to a
// complete META_EOF record inside the data: the offset just past that
// record; 0 when they do not (a record cut off or of an impossible size,
// or the data ends first). Only record sizes and functions are looked at.
std::size_t EndOfRecords(std::span<const std::uint8_t> data, std::size_t first) {
  std::size_t pos = first;
  while (data.size() - pos >= 6) {
    const std::uint64_t size = std::uint64_t{Le32(data, pos)} * 2;
    if (size < 6 || size > data.size() - pos) return 0;
    if (Le16(data, pos + 4) == META_EOF) return pos + static_cast<std::size_t>(size);
    pos += static_cast<std::size_t>(size);
  }
  return 0;
}

}  // namespace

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
  // Writers get the size in the header wrong in ways that other readers
  // accept, and so does this one, as long as no record is missing: a size
  // of 0; the placeable header counted in (22 bytes more than the file has
  // from the standard header on); any other size past the end of the file;
  // a size short of the records. A size that cannot be trusted (0, or past
  // the end) needs records that run whole up to a META_EOF; a short one is
  // passed when they do. Records cut off, or that stop with the data before
  // any META_EOF, are refused as truncated.
  if (totalBytes != 0 && totalBytes < kWmfHeaderSize)
    file.Fail("the header gives a size of " + Num(totalBytes) + " bytes, less than the header itself");
  const std::size_t available = data.size() - start;
  const std::size_t recordsEnd = EndOfRecords(data, start + kWmfHeaderSize);
  std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(totalBytes, available));
  if (totalBytes == 0 || totalBytes > available) {
    if (recordsEnd == 0)
      file.Fail("the data is truncated: the header gives " +
                (totalBytes == 0 ? "no size" : Num(totalBytes) + " bytes") + ", the file has " + Num(available) +
                ", and its records stop before a complete META_EOF");
    end = recordsEnd;
  } else if (recordsEnd > end) {
    end = recordsEnd;
  }

  Builder b(placeable ? MetafileKind::WmfPlaceable : MetafileKind::WmfPlain, objects);
  MetafileHeader& out = b.Result().header;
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

}  // namespace detail
}  // namespace codecs

}  // namespace swivlet
