#pragma once
// The metafile reader's shared part, used by its EMF and WMF halves: the
// bounded reader records are read through, the builder that collects the
// display list and counts it against the caps, the object table, and the
// readers of the fields and bitmaps both formats hold. Internal to the
// reader; not part of the public surface.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace codecs {
namespace detail {

using Reader = rtl::ByteReader<EInvalidGraphic>;

inline constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
inline constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

inline std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::string Num(std::uint64_t v) { return std::to_string(v); }
std::string Hex(std::uint32_t v, int digits);

inline std::int64_t Magnitude(std::int64_t v) { return v < 0 ? -v : v; }
inline bool InRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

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

// Emits a record of one enumerated value (SetMapMode, SetBkMode, ...), or
// skips it when the value is outside lo .. hi: the platform refuses it.
template <class T>
void EmitIn(Builder& b, std::int64_t value, std::int64_t lo, std::int64_t hi) {
  if (InRange(value, lo, hi)) b.Emit(T{static_cast<std::int32_t>(value)});
}

// Emits a ScaleWindowExt (window) or ScaleViewportExt, or skips it for a
// zero denominator, which the platform refuses.
inline void EmitScale(Builder& b, bool window, std::int32_t xNum, std::int32_t xDenom, std::int32_t yNum,
                      std::int32_t yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  if (window) return b.Emit(meta::ScaleWindowExt{xNum, xDenom, yNum, yDenom});
  b.Emit(meta::ScaleViewportExt{xNum, xDenom, yNum, yDenom});
}

TRect ReadRectL(Reader& r);
TPoint ReadPointL(Reader& r);
TPoint ReadPointS(Reader& r);
meta::XForm ReadXForm(Reader& r);
// The eight one-byte fields of a logical font, italic to pitch and family,
// which both formats store alike after their sized fields.
void ReadLogFontBytes(Reader& r, meta::LogFont& f);

// count points of 4 (16-bit) or 8 (32-bit) bytes each, checked against what
// the record holds before anything is allocated.
std::vector<TPoint> ReadPoints(Builder& b, Reader& r, std::uint64_t count, bool small);
// Polygon counts of 4 (EMF) or 2 (WMF) bytes each; their sum is returned.
std::vector<std::uint32_t> ReadCounts(Reader& r, std::uint64_t polys, bool wide, std::uint64_t& total);

// A packed DIB that fills the rest of a WMF record: the header says where
// the bits begin. rows is how many rows the bits must hold (all of them, or
// the scan lines SetDIBitsToDevice names).
meta::PackedDib ReadPackedDib(Reader& r, std::uint32_t usage, std::optional<std::uint64_t> rows);
// A DIB given by offsets and sizes within an EMF record.
meta::PackedDib ReadDibAt(Reader& r, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                          std::uint32_t cbBits, std::uint32_t usage, std::optional<std::uint64_t> rows = std::nullopt);

// A brush as either format records it.
meta::CreateBrush Brush(std::uint32_t index, std::uint32_t style, std::uint32_t color, std::uint32_t hatch);

// Sets the header's pixel size at 96 per inch from a picture w x hgt units of
// perInch; raises when it is outside the decoders' caps.
void SetSize(MetafileHeader& h, const std::string& what, std::int64_t w, std::int64_t hgt, std::uint64_t perInch);

// The two halves; each takes the whole file, whose kind SniffMetafile told.
Metafile ReadEmf(std::span<const std::uint8_t> data);
Metafile ReadWmf(std::span<const std::uint8_t> data);

}  // namespace detail
}  // namespace codecs

}  // namespace swivlet
