#pragma once
// Enhanced metafiles (EMF) and Windows metafiles (WMF, with or without the
// placeable header) read into a checked display list. The reader knows
// nothing of device contexts: it turns records into typed values whose
// sizes, counts, offsets and object indices have all been checked, so that
// a player can turn each into drawing calls without checking them again.
//
// Coordinates and arguments are kept as the recorded call passed them, in
// the call's own argument order, widened to 32 bits (WMF records hold 16-bit
// values). Colours are COLORREFs (0x00bbggrr). Records that use features the
// player does not have are skipped (MetafileHeader::skipped counts them);
// docs/METAFILES.md lists what is read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace codecs {

// The reader refuses files with more records or points than these; together
// with the file size they bound what a file can make it allocate.
inline constexpr std::size_t kMaxMetafileRecords = std::size_t{1} << 20;
inline constexpr std::size_t kMaxMetafilePoints = std::size_t{1} << 24;

enum class MetafileKind { Emf, WmfPlaceable, WmfPlain };

struct MetafileExtent {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  friend bool operator==(const MetafileExtent&, const MetafileExtent&) = default;
};

struct MetafileHeader {
  MetafileKind kind = MetafileKind::Emf;
  // EMF: the header's rclBounds, in reference-device pixels, inclusive as
  // recorded. WMF: the picture's rectangle in the metafile's logical units
  // (the placeable header's box; for a plain file see docs/METAFILES.md).
  TRect bounds;
  // The picture's rectangle in 0.01 mm: EMF rclFrame (inclusive as recorded);
  // WMF: the bounds' size converted through unitsPerInch (rounded), at (0, 0).
  TRect frame;
  // Logical units per inch: the placeable header's value, 96 for a plain
  // WMF, 2540 (the frame's 0.01 mm) for EMF.
  std::uint32_t unitsPerInch = 0;
  // The picture's size in pixels at 96 pixels per inch; both at least 1 and
  // within the decoders' caps (codecs::CheckImageSize).
  std::int32_t width = 0;
  std::int32_t height = 0;
  // EMF: the reference device the picture was recorded for (szlDevice in
  // pixels, szlMillimeters in mm); both 0 for WMF.
  MetafileExtent devicePixels;
  MetafileExtent deviceMillimeters;
  // Size of the object table: EMF nHandles (index 0 is the metafile itself
  // and never holds an object), WMF mtNoObjects.
  std::uint32_t objectCount = 0;
  // Records in the file (EMF: counting the header record) and how many of
  // them the reader skipped.
  std::uint32_t recordCount = 0;
  std::uint32_t skipped = 0;
};

// Record types of the display list, named after the calls they record.
namespace meta {

// A real transform in the world-transform order of the platform:
// x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy. Always finite.
struct XForm {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  friend bool operator==(const XForm&, const XForm&) = default;
};

// A device-independent bitmap kept as recorded, for the DIB reader to decode
// at playback: packed holds the BITMAPINFO (header and colour table or
// masks) followed by the pixel bits, which begin at bitsOffset (use it; do
// not recompute it from the header). width, height (negative: top-down),
// bitCount and compression are the header's, width and |height| checked
// against the decoders' caps. usage is DIB_RGB_COLORS (0) or DIB_PAL_COLORS
// (1), as recorded.
struct PackedDib {
  std::vector<std::uint8_t> packed;
  std::size_t bitsOffset = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t usage = 0;
  friend bool operator==(const PackedDib&, const PackedDib&) = default;
};

// Device context state. Enumerated values are checked: a record with a value
// the platform would refuse (the call fails there) is skipped.
struct SetMapMode {
  friend bool operator==(const SetMapMode&, const SetMapMode&) = default;
  std::int32_t mode;  // MM_TEXT 1 .. MM_ANISOTROPIC 8
};
struct SetWindowOrg {
  friend bool operator==(const SetWindowOrg&, const SetWindowOrg&) = default;
  TPoint origin;
};
struct SetWindowExt {
  friend bool operator==(const SetWindowExt&, const SetWindowExt&) = default;
  MetafileExtent extent;
};
struct SetViewportOrg {
  friend bool operator==(const SetViewportOrg&, const SetViewportOrg&) = default;
  TPoint origin;
};
struct SetViewportExt {
  friend bool operator==(const SetViewportExt&, const SetViewportExt&) = default;
  MetafileExtent extent;
};
struct OffsetWindowOrg {
  friend bool operator==(const OffsetWindowOrg&, const OffsetWindowOrg&) = default;
  std::int32_t dx, dy;
};
struct OffsetViewportOrg {
  friend bool operator==(const OffsetViewportOrg&, const OffsetViewportOrg&) = default;
  std::int32_t dx, dy;
};
// Denominators are never 0.
struct ScaleWindowExt {
  friend bool operator==(const ScaleWindowExt&, const ScaleWindowExt&) = default;
  std::int32_t xNum, xDenom, yNum, yDenom;
};
struct ScaleViewportExt {
  friend bool operator==(const ScaleViewportExt&, const ScaleViewportExt&) = default;
  std::int32_t xNum, xDenom, yNum, yDenom;
};
struct SetWorldTransform {
  friend bool operator==(const SetWorldTransform&, const SetWorldTransform&) = default;
  XForm xform;
};
struct ModifyWorldTransform {
  friend bool operator==(const ModifyWorldTransform&, const ModifyWorldTransform&) = default;
  XForm xform;
  std::uint32_t mode;  // MWT_IDENTITY 1, MWT_LEFTMULTIPLY 2, MWT_RIGHTMULTIPLY 3, MWT_SET 4
};
struct SaveDC {
  friend bool operator==(const SaveDC&, const SaveDC&) = default;
};
struct RestoreDC {
  friend bool operator==(const RestoreDC&, const RestoreDC&) = default;
  std::int32_t savedDC;  // negative: relative to the current state; WMF may also give a positive level
};
struct SetBkMode {
  friend bool operator==(const SetBkMode&, const SetBkMode&) = default;
  std::int32_t mode;  // TRANSPARENT 1, OPAQUE 2
};
struct SetBkColor {
  friend bool operator==(const SetBkColor&, const SetBkColor&) = default;
  std::uint32_t color;
};
struct SetTextColor {
  friend bool operator==(const SetTextColor&, const SetTextColor&) = default;
  std::uint32_t color;
};
struct SetPolyFillMode {
  friend bool operator==(const SetPolyFillMode&, const SetPolyFillMode&) = default;
  std::int32_t mode;  // ALTERNATE 1, WINDING 2
};
struct SetROP2 {
  friend bool operator==(const SetROP2&, const SetROP2&) = default;
  std::int32_t mode;  // R2_BLACK 1 .. R2_WHITE 16
};
struct SetTextAlign {
  friend bool operator==(const SetTextAlign&, const SetTextAlign&) = default;
  std::uint32_t align;  // TA_UPDATECP 1, TA_RIGHT 2, TA_CENTER 6, TA_BOTTOM 8, TA_BASELINE 24, TA_RTLREADING 256
};
// Extra logical units after every character of the texts that follow (WMF).
struct SetTextCharExtra {
  friend bool operator==(const SetTextCharExtra&, const SetTextCharExtra&) = default;
  std::int32_t extra;
};
// extra logical units spread over the break characters of each text that
// follows; count 0 ends the justification.
struct SetTextJustification {
  friend bool operator==(const SetTextJustification&, const SetTextJustification&) = default;
  std::int32_t extra, count;
};
struct SetArcDirection {
  friend bool operator==(const SetArcDirection&, const SetArcDirection&) = default;
  std::int32_t direction;  // AD_COUNTERCLOCKWISE 1, AD_CLOCKWISE 2
};
struct SetStretchBltMode {
  friend bool operator==(const SetStretchBltMode&, const SetStretchBltMode&) = default;
  std::int32_t mode;  // BLACKONWHITE 1 .. HALFTONE 4
};

// Objects. index is a slot of the object table, checked against its size:
// below MetafileHeader::objectCount (and not 0 in EMF). WMF slots are those
// the platform's lowest-free-slot rule gives. A create into a slot that
// holds an object replaces it. Selects and deletes of empty slots are
// skipped, so every SelectObject and DeleteObject names a created object.
struct CreatePen {
  friend bool operator==(const CreatePen&, const CreatePen&) = default;
  std::uint32_t index;
  std::uint32_t style;  // PS_* with the end-cap, join and type bits of an extended pen
  std::int32_t width;   // in logical units, 0: one pixel
  std::uint32_t color;
  // PS_USERSTYLE's dash and gap lengths, as an extended pen records them
  // (at most 16); empty for every other style.
  std::vector<std::uint32_t> styleEntries{};
};
struct CreateBrush {
  friend bool operator==(const CreateBrush&, const CreateBrush&) = default;
  std::uint32_t index;
  std::uint32_t style;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2
  std::uint32_t color;
  std::uint32_t hatch;  // HS_HORIZONTAL 0 .. HS_DIAGCROSS 5 when hatched
};
struct CreatePatternBrush {
  friend bool operator==(const CreatePatternBrush&, const CreatePatternBrush&) = default;
  std::uint32_t index;
  PackedDib dib;
};
// A logical font as recorded (EMF LOGFONTW, WMF LOGFONT16 widened): height
// and width in logical units (a negative height is the character height, a
// positive one the cell height, 0 the default), angles in tenths of a
// degree counter-clockwise, the face name decoded (at most 32 characters,
// up to the first NUL).
struct LogFont {
  std::int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
  std::uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0;
  std::uint8_t outPrecision = 0, clipPrecision = 0, quality = 0, pitchAndFamily = 0;
  std::u32string faceName;
  friend bool operator==(const LogFont&, const LogFont&) = default;
};
struct CreateFont {
  friend bool operator==(const CreateFont&, const CreateFont&) = default;
  std::uint32_t index;
  LogFont font;
};
// A palette, region or other object the player does not use: it holds its
// slot, and selecting it changes neither pen, brush nor font.
struct CreateOtherObject {
  friend bool operator==(const CreateOtherObject&, const CreateOtherObject&) = default;
  std::uint32_t index;
};
struct SelectObject {
  friend bool operator==(const SelectObject&, const SelectObject&) = default;
  std::uint32_t index;
};
struct SelectStockObject {
  friend bool operator==(const SelectStockObject&, const SelectStockObject&) = default;
  std::uint32_t stock;  // WHITE_BRUSH 0 .. NULL_PEN 8, fonts 10 .. 17, DC_BRUSH 18, DC_PEN 19
};
struct DeleteObject {
  friend bool operator==(const DeleteObject&, const DeleteObject&) = default;
  std::uint32_t index;
};

// Drawing.
struct MoveTo {
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
  TPoint point;
};
struct LineTo {
  friend bool operator==(const LineTo&, const LineTo&) = default;
  TPoint point;
};
struct PointList {
  friend bool operator==(const PointList&, const PointList&) = default;
  std::vector<TPoint> points;
};
struct Polyline : PointList {
  friend bool operator==(const Polyline&, const Polyline&) = default;
};
struct Polygon : PointList {
  friend bool operator==(const Polygon&, const Polygon&) = default;
};
struct PolylineTo : PointList {
  friend bool operator==(const PolylineTo&, const PolylineTo&) = default;
};
// 3n + 1 points for PolyBezier, 3n for PolyBezierTo.
struct PolyBezier : PointList {
  friend bool operator==(const PolyBezier&, const PolyBezier&) = default;
};
struct PolyBezierTo : PointList {
  friend bool operator==(const PolyBezierTo&, const PolyBezierTo&) = default;
};
// counts sum to points.size().
struct PolyPointList {
  friend bool operator==(const PolyPointList&, const PolyPointList&) = default;
  std::vector<std::uint32_t> counts;
  std::vector<TPoint> points;
};
struct PolyPolyline : PolyPointList {
  friend bool operator==(const PolyPolyline&, const PolyPolyline&) = default;
};
struct PolyPolygon : PolyPointList {
  friend bool operator==(const PolyPolygon&, const PolyPolygon&) = default;
};
struct Rectangle {
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
  TRect box;
};
struct Ellipse {
  friend bool operator==(const Ellipse&, const Ellipse&) = default;
  TRect box;
};
struct RoundRect {
  friend bool operator==(const RoundRect&, const RoundRect&) = default;
  TRect box;
  MetafileExtent corner;
};
struct ArcBox {
  friend bool operator==(const ArcBox&, const ArcBox&) = default;
  TRect box;
  TPoint start, end;
};
struct Arc : ArcBox {
  friend bool operator==(const Arc&, const Arc&) = default;
};
struct ArcTo : ArcBox {
  friend bool operator==(const ArcTo&, const ArcTo&) = default;
};
struct Chord : ArcBox {
  friend bool operator==(const Chord&, const Chord&) = default;
};
struct Pie : ArcBox {
  friend bool operator==(const Pie&, const Pie&) = default;
};
struct SetPixel {
  friend bool operator==(const SetPixel&, const SetPixel&) = default;
  TPoint point;
  std::uint32_t color;
};
// Fills (x, y, width, height) with the brush through a raster operation.
struct PatBlt {
  friend bool operator==(const PatBlt&, const PatBlt&) = default;
  std::int32_t x, y, width, height;
  std::uint32_t rop;
};

// Paths.
struct BeginPath {
  friend bool operator==(const BeginPath&, const BeginPath&) = default;
};
struct EndPath {
  friend bool operator==(const EndPath&, const EndPath&) = default;
};
struct AbortPath {
  friend bool operator==(const AbortPath&, const AbortPath&) = default;
};
struct CloseFigure {
  friend bool operator==(const CloseFigure&, const CloseFigure&) = default;
};
struct FillPath {
  friend bool operator==(const FillPath&, const FillPath&) = default;
};
struct StrokePath {
  friend bool operator==(const StrokePath&, const StrokePath&) = default;
};
struct StrokeAndFillPath {
  friend bool operator==(const StrokeAndFillPath&, const StrokeAndFillPath&) = default;
};
struct SelectClipPath {
  friend bool operator==(const SelectClipPath&, const SelectClipPath&) = default;
  std::int32_t mode;  // RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5
};

// Clipping. Rectangles in logical units as the call passed them.
struct IntersectClipRect {
  friend bool operator==(const IntersectClipRect&, const IntersectClipRect&) = default;
  TRect box;
};
struct ExcludeClipRect {
  friend bool operator==(const ExcludeClipRect&, const ExcludeClipRect&) = default;
  TRect box;
};
// A region combined with the clip, as device-unit rectangles (right and
// bottom exclusive); RGN_COPY with no rectangles removes the clip.
struct SelectClipRegion {
  friend bool operator==(const SelectClipRegion&, const SelectClipRegion&) = default;
  std::int32_t mode;  // RGN_AND 1 .. RGN_COPY 5
  std::vector<TRect> rects;
};

// Bitmaps: StretchDIBits, and BitBlt and StretchBlt with a source bitmap
// (BitBlt's source size is its destination size).
struct StretchDib {
  friend bool operator==(const StretchDib&, const StretchDib&) = default;
  std::int32_t destX, destY, destWidth, destHeight;
  std::int32_t srcX, srcY, srcWidth, srcHeight;
  std::uint32_t rop;
  PackedDib dib;
};
// SetDIBitsToDevice: no scaling; the bits hold scanCount rows (at least
// min(scanCount, |height|) when uncompressed) starting at row startScan of
// the bitmap, both as recorded.
struct SetDibitsToDevice {
  friend bool operator==(const SetDibitsToDevice&, const SetDibitsToDevice&) = default;
  std::int32_t destX, destY, srcX, srcY, width, height;
  std::uint32_t startScan, scanCount;
  PackedDib dib;
};

// Text: EMF EXTTEXTOUTW/A, POLYTEXTOUTW/A (one record each string) and
// SMALLTEXTOUT, WMF TEXTOUT and EXTTEXTOUT. The text is either UTF-16 as
// recorded (the Unicode records; SMALLTEXTOUT's 8-bit characters widened)
// or 8-bit in the charset of the font selected when it is drawn (the ANSI
// records), never both. dx is empty or holds one advance (ETO_PDY: one
// pair of x and y advances) for each recorded code unit or byte, in
// logical units. rect is in logical units; hasRect is false when the
// record holds none.
struct TextOut {
  friend bool operator==(const TextOut&, const TextOut&) = default;
  TPoint reference;
  std::uint32_t options = 0;  // ETO_OPAQUE 2, ETO_CLIPPED 4, ETO_GLYPH_INDEX 0x10, ETO_PDY 0x2000, ...
  bool hasRect = false;
  TRect rect;
  std::u16string wide;
  std::vector<std::uint8_t> ansi;
  std::vector<std::int32_t> dx;
  std::int32_t graphicsMode = 1;  // GM_COMPATIBLE 1 (always for WMF), GM_ADVANCED 2
};

}  // namespace meta

using MetafileRecord =
    std::variant<meta::SetMapMode, meta::SetWindowOrg, meta::SetWindowExt, meta::SetViewportOrg, meta::SetViewportExt,
                 meta::OffsetWindowOrg, meta::OffsetViewportOrg, meta::ScaleWindowExt, meta::ScaleViewportExt,
                 meta::SetWorldTransform, meta::ModifyWorldTransform, meta::SaveDC, meta::RestoreDC, meta::SetBkMode,
                 meta::SetBkColor, meta::SetTextColor, meta::SetPolyFillMode, meta::SetROP2, meta::SetArcDirection,
                 meta::CreatePen, meta::CreateBrush, meta::CreatePatternBrush, meta::CreateOtherObject,
                 meta::SelectObject, meta::SelectStockObject, meta::DeleteObject, meta::MoveTo, meta::LineTo,
                 meta::Polyline, meta::Polygon, meta::PolylineTo, meta::PolyBezier, meta::PolyBezierTo,
                 meta::PolyPolyline, meta::PolyPolygon, meta::Rectangle, meta::Ellipse, meta::RoundRect, meta::Arc,
                 meta::ArcTo, meta::Chord, meta::Pie, meta::SetPixel, meta::PatBlt, meta::BeginPath, meta::EndPath,
                 meta::AbortPath, meta::CloseFigure, meta::FillPath, meta::StrokePath, meta::StrokeAndFillPath,
                 meta::SelectClipPath, meta::IntersectClipRect, meta::ExcludeClipRect, meta::SelectClipRegion,
                 meta::StretchDib, meta::SetDibitsToDevice, meta::CreateFont, meta::SetTextAlign,
                 meta::SetTextCharExtra, meta::SetTextJustification, meta::TextOut, meta::SetStretchBltMode>;

struct Metafile {
  MetafileHeader header;
  std::vector<MetafileRecord> records;
};

// The kind of metafile the bytes begin with, from its first bytes alone;
// nothing when they begin no metafile.
std::optional<MetafileKind> SniffMetafile(std::span<const std::uint8_t> bytes);

// 8-bit text in a font's charset (LOGFONT lfCharSet) as Unicode.
// ANSI_CHARSET and DEFAULT_CHARSET read as Windows-1252, SYMBOL_CHARSET as
// is (each byte its own code point), the other Windows charsets through
// their code pages (OEM as code page 437), an unknown charset as 1252;
// a byte sequence the code page does not hold reads as U+FFFD. When
// firstByte is given it receives, for each character, the index of its
// first byte, so that per-byte advances can be summed per character.
std::u32string DecodeAnsiText(std::span<const std::uint8_t> bytes, std::uint8_t charSet,
                              std::vector<std::size_t>* firstByte = nullptr);

// Reads a whole EMF or WMF file. Raises EInvalidGraphic with a message that
// names the record (its number, counting from 0, its type and its offset)
// and the problem when the data is not a sound metafile.
Metafile ReadMetafile(std::span<const std::uint8_t> bytes);

}  // namespace codecs

}  // namespace swivlet
