#pragma once
// Internals of the raster layer: the handle table and the objects behind
// the handles. Only code of platform/gdi (and its tests) includes this.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace gdi::detail {

enum class Kind : std::uint8_t { DC, Bitmap, Region, Pen, Brush };

struct GdiObject {
  explicit GdiObject(Kind k) : kind(k) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  virtual ~GdiObject() = default;
  const Kind kind;
  bool stock = false;
};

// Pixel memory, 64-byte aligned, zeroed unless the caller overwrites it all.
struct PixelMemory {
  static std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> Allocate(std::size_t size, bool zeroed = true);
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
  // Writes row y (from the bottom) as 32-bit pixels, blue, green, red, fourth
  // byte. Palette and 24-bit pixels get a zero fourth byte; uncompressed
  // 32-bit pixels are copied as they are.
  void UnpackRow32(std::int32_t y, std::uint32_t* out) const;
};

struct DeviceContext : GdiObject {
  DeviceContext() : GdiObject(Kind::DC) {}
  HBITMAP bitmap = nullptr;  // never null: a new context holds the stock bitmap
};

// The handle table. Handles encode a slot and that slot's generation, so a
// handle to a deleted object never reaches a newer one in the same slot.
void* Register(std::unique_ptr<GdiObject> object);
GdiObject* Lookup(const void* handle);
template <class T>
T* Lookup(const void* handle, Kind kind) {
  GdiObject* object = Lookup(handle);
  if (object == nullptr || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(object);
}
void Unregister(const void* handle);

Dib* LookupBitmap(const void* handle);
DeviceContext* LookupDC(const void* handle);
HBITMAP StockBitmap();

}  // namespace gdi::detail
