#pragma once
// Internals of the raster layer: the handle table and the objects behind
// the handles. Only code of platform/gdi (and its tests) includes this.
//
// Threads: the handle table, the pixel pool and the stock objects are
// process-wide and safe to use from any thread at once; an object behind a
// handle is the caller's to guard when two threads use it at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/Region.h>

namespace swivlet {

namespace gdi::detail {

enum class Kind : std::uint8_t { DC, Bitmap, Region, Pen, Brush, Font };

struct GdiObject {
  explicit GdiObject(Kind k) : kind(k) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  virtual ~GdiObject() = default;
  const Kind kind;
  bool stock = false;
  // Number of context states (current or saved) that have this object
  // selected; an object in use cannot be deleted. Atomic, so that a pen or
  // brush may be selected into contexts on several threads at once.
  std::atomic<std::uint32_t> holds{0};
};

// Pixel memory, 64-byte aligned, zeroed unless the caller overwrites it all.
// Null when memory is short (or rtl::fault makes this allocation fail).
struct PixelMemory {
  static std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> Allocate(std::size_t size, bool zeroed = true) noexcept;
  // Gives back memory that Allocate gave and its owner released.
  static void Free(std::uint8_t* pixels) noexcept;
};

struct Dib : GdiObject {
  Dib() : GdiObject(Kind::Bitmap), bits(nullptr, nullptr) {}
  std::int32_t width = 0;
  std::int32_t height = 0;  // always positive; topDown gives the row order
  bool topDown = false;
  std::uint16_t bitCount = 0;
  DWORD compression = BI_RGB;
  DWORD masks[3] = {0, 0, 0};   // red, green, blue, for 16 and 32 bits
  std::vector<RGBQUAD> colors;  // always 2^bitCount entries for <= 8 bits
  std::size_t stride = 0;       // bytes per row, a multiple of 4
  std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> bits;
  HDC selectedInto = nullptr;

  // Row y counted from the bottom of the picture.
  std::uint8_t* RowFromBottom(std::int32_t y) const {
    const auto row = static_cast<std::size_t>(topDown ? height - 1 - y : y);
    return bits.get() + row * stride;
  }
  // Uncompressed 32 bits (or bit fields equal to them): a pixel value is the
  // 32-bit blue, green, red, fourth byte pixel itself.
  bool Plain32() const { return bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF; }
  // Row y counted from the top, as drawing counts rows.
  std::uint8_t* RowFromTop(std::int32_t y) const { return RowFromBottom(height - 1 - y); }
  // Writes row y (from the bottom) as 32-bit pixels, blue, green, red, fourth
  // byte. Palette and 24-bit pixels get a zero fourth byte; uncompressed
  // 32-bit pixels are copied as they are.
  void UnpackRow32(std::int32_t y, std::uint32_t* out) const;
  // Only columns [from, to) of row y, into out[from .. to).
  void UnpackRow32(std::int32_t y, std::uint32_t* out, std::int32_t from, std::int32_t to) const;
  // The same with the colour table already packed by PackColors, for
  // callers that convert many rows.
  void UnpackRow32(std::int32_t y, std::uint32_t* out, std::int32_t from, std::int32_t to,
                   const std::uint32_t* table) const;
  // The colour table as 32-bit pixels, into table[0 .. colors.size()).
  void PackColors(std::uint32_t* table) const;

  // A pixel's value in this bitmap's format (a palette index, or the packed
  // bits), for a 32-bit blue, green, red, fourth byte pixel: the nearest
  // palette entry, each channel's top bits for masked formats; the fourth
  // byte survives only in uncompressed 32 bits.
  std::uint32_t Pack(std::uint32_t pixel) const;
  // The 32-bit pixel a value of this format stands for (the inverse of
  // Pack on the values Pack makes).
  std::uint32_t Unpack(std::uint32_t value) const;
  // The value at (x, y), y counted from the top; no bounds checks.
  std::uint32_t Load(std::int32_t x, std::int32_t y) const;
  void Store(std::int32_t x, std::int32_t y, std::uint32_t value);
  // Stores value at x0 <= x < x1 of row y (from the top).
  void Fill(std::int32_t y, std::int32_t x0, std::int32_t x1, std::uint32_t value);
};

struct RegionObject : GdiObject {
  RegionObject() : GdiObject(Kind::Region) {}
  Region region;
};

// Widest pen; a wider one is refused rather than drawn for minutes.
inline constexpr int kMaxPenWidth = 4096;

struct Pen : GdiObject {
  Pen() : GdiObject(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;  // at least 1
  COLORREF color = 0;
};

struct Brush : GdiObject {
  Brush() : GdiObject(Kind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
};

struct Font : GdiObject {
  Font() : GdiObject(Kind::Font) {}
  LOGFONTW log{};
};

// Everything SaveDC saves and RestoreDC brings back.
struct DcState {
  HBITMAP bitmap = nullptr;  // never null: a new context holds the stock bitmap
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  TPoint windowOrg;
  TPoint viewportOrg;
  bool hasClip = false;
  Region clip;  // device coordinates; meaningful while hasClip
  TPoint position;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  int polyFillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  UINT textAlign = TA_LEFT | TA_TOP;
  int charExtra = 0;

  // Device minus logical coordinates.
  std::int64_t OffsetX() const { return std::int64_t{viewportOrg.X} - windowOrg.X; }
  std::int64_t OffsetY() const { return std::int64_t{viewportOrg.Y} - windowOrg.Y; }
};

struct DeviceContext : GdiObject {
  DeviceContext() : GdiObject(Kind::DC) {}
  DcState state;
  std::vector<DcState> saved;  // saved[n - 1] is state number n
};

// The handle table. Handles encode a slot and that slot's generation, so a
// handle to a deleted object never reaches a newer one in the same slot.
// Register takes the object over and throws std::bad_alloc when no slot
// can be had (the object is then freed). Lookup never throws and never
// touches an object's memory before the handle is known to be live: a
// stale, made-up or wrong-kind handle gives null with ERROR_INVALID_HANDLE,
// whatever other threads create and delete meanwhile.
void* Register(std::unique_ptr<GdiObject> object);
GdiObject* Lookup(const void* handle) noexcept;
GdiObject* Lookup(const void* handle, Kind kind) noexcept;
template <class T>
T* Lookup(const void* handle, Kind kind) noexcept {
  return static_cast<T*>(Lookup(handle, kind));
}
// Takes the object out of the table and frees it. Two threads deleting the
// same handle at once free it once.
void Unregister(const void* handle) noexcept;
// Slots ever taken into use, the stock ones included: how far the table has
// grown, for tests that check that freed slots are reused.
std::uint32_t ClaimedSlots() noexcept;

Dib* LookupBitmap(const void* handle) noexcept;
DeviceContext* LookupDC(const void* handle) noexcept;
RegionObject* LookupRegion(const void* handle) noexcept;
Pen* LookupPen(const void* handle) noexcept;
Brush* LookupBrush(const void* handle) noexcept;
Font* LookupFont(const void* handle) noexcept;
// Stock objects are made on first use (which can throw std::bad_alloc) and
// live as long as the process.
HBITMAP StockBitmap();
// The stock object of that index (WHITE_BRUSH ... NULL_PEN, SYSTEM_FONT,
// DEFAULT_GUI_FONT), or null.
HGDIOBJ StockObject(int index);

// Runs the body of a public call. The only exceptions this layer meets are
// shortages (std::bad_alloc, or std::length_error for a size no container
// holds); with any of them the call returns failure and GetLastError gives
// ERROR_NOT_ENOUGH_MEMORY. A body that changes an object builds what it
// needs aside and moves it in last, so a failure leaves everything as it was.
template <class R, class F>
R Guarded(R failure, F&& body) noexcept {
  try {
    return static_cast<F&&>(body)();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failure;
  }
}

// Fast paths (whole-row copies and fills) are on unless a test turns them
// off to compare them with the general path.
bool FastPathsEnabled() noexcept;
void SetFastPathsEnabled(bool enabled) noexcept;

}  // namespace gdi::detail

}  // namespace swivlet
