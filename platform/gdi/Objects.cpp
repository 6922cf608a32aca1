/*
 * Objects live in one table of slots shared by the process, and callers hold only numeric handles
 * made of a slot number and a generation. Register fills a slot, Lookup checks that a handle still
 * matches it, and Unregister destroys the object and queues the slot for reuse. Bitmap pixels come
 * from PixelMemory, whose deleter keeps large blocks in a small pool instead of freeing them.
 * Stock objects are built on first use and go through the same table, but are left out of the live
 * count.
 */
#include "platform/gdi/Objects.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace gdi::detail {
namespace {

struct Slot {
  // Raised by each Register into the slot, so the first object placed here has generation 1.
  std::uint32_t generation = 0;
  std::unique_ptr<GdiObject> object;
};

struct Table {
  std::vector<Slot> slots;
  std::vector<std::uint32_t> freeList;
  std::size_t live = 0;  // objects that are not stock
};

Table& TheTable() {
  static Table table;
  return table;
}

// The low 24 bits of a handle hold the slot index plus one, so that no valid handle is null; the
// bits above hold the generation. Index 4 in its third generation gives (3 << 24) | 5 =
// 0x03000005.
constexpr unsigned kIndexBits = 24;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

namespace {

// Pixel memory is recycled: a freed block of 64 KiB or more is kept (up to
// kPoolBytes in all) and handed to the next DIB section that fits it, so
// that a picture rebuilt again and again reuses memory that is already
// mapped instead of faulting fresh pages in every time. Each block starts
// with one cache line that records its capacity.
constexpr std::size_t kAlign = 64;
constexpr std::size_t kPoolMinBlock = std::size_t{64} << 10;
constexpr std::size_t kPoolBytes = std::size_t{64} << 20;
constexpr std::size_t kPoolBlocks = 8;

struct Pool {
  std::vector<std::uint8_t*> blocks;  // each points at its header
  // Sum of the kept blocks' capacities, without their 64-byte headers; it must change together
  // with blocks.
  std::size_t bytes = 0;
  ~Pool() {
    for (std::uint8_t* b : blocks) std::free(b);
  }
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

std::size_t Capacity(const std::uint8_t* block) {
  std::size_t c;
  std::memcpy(&c, block, sizeof c);
  return c;
}

void Release(std::uint8_t* pixels) {
  // Callers hold a pointer one header past the start of the allocation, and only the start may be
  // passed to free.
  std::uint8_t* block = pixels - kAlign;
  const std::size_t capacity = Capacity(block);
  Pool& pool = ThePool();
  if (capacity < kPoolMinBlock || capacity > kPoolBytes) {
    std::free(block);
    return;
  }
  // Drops the oldest blocks until both limits hold with the new one added. With 60 MiB kept and 10
  // MiB coming back, at most 54 MiB may stay. Larger blocks were freed above, so an empty pool
  // always has room.
  while (!pool.blocks.empty() && (pool.blocks.size() >= kPoolBlocks || pool.bytes + capacity > kPoolBytes)) {
    pool.bytes -= Capacity(pool.blocks.front());
    std::free(pool.blocks.front());
    pool.blocks.erase(pool.blocks.begin());
  }
  pool.blocks.push_back(block);
  pool.bytes += capacity;
}

}  // namespace

std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> PixelMemory::Allocate(std::size_t size, bool zeroed) {
  // Rounds up to whole 64-byte units: 100 bytes become 128, and a request for 0 still gets 64.
  const std::size_t capacity = size == 0 ? kAlign : (size + kAlign - 1) / kAlign * kAlign;
  std::uint8_t* block = nullptr;
  if (capacity >= kPoolMinBlock) {
    // The smallest kept block that fits without wasting more than half.
    Pool& pool = ThePool();
    std::size_t best = pool.blocks.size();
    for (std::size_t k = 0; k < pool.blocks.size(); ++k) {
      const std::size_t c = Capacity(pool.blocks[k]);
      // The best fit wins. A request for 100 KiB may take a kept block of 200 KiB, since half of
      // that is not above 100, but not one of 256 KiB.
      if (c >= capacity && c / 2 <= capacity && (best == pool.blocks.size() || c < Capacity(pool.blocks[best])))
        best = k;
    }
    if (best != pool.blocks.size()) {
      block = pool.blocks[best];
      pool.bytes -= Capacity(block);
      pool.blocks.erase(pool.blocks.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
  if (block == nullptr) {
    // The extra 64 bytes hold the header and keep the pixels behind it aligned. The total stays a
    // multiple of the alignment, as aligned_alloc asks.
    block = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, capacity + kAlign));
    if (block == nullptr) return {nullptr, &Release};
    std::memcpy(block, &capacity, sizeof capacity);
  }
  std::uint8_t* pixels = block + kAlign;
  // Clears the block's whole capacity, which in a recycled block can exceed the request, so no
  // earlier picture shows through.
  if (zeroed) std::memset(pixels, 0, Capacity(block));
  return {pixels, &Release};
}

// Takes ownership and returns the new handle. When the table is full it returns null and the
// object is destroyed with the parameter.
void* Register(std::unique_ptr<GdiObject> object) {
  Table& t = TheTable();
  std::uint32_t index;
  if (!t.freeList.empty()) {
    index = t.freeList.back();
    t.freeList.pop_back();
  } else {
    if (t.slots.size() >= kIndexMask) return nullptr;
    t.slots.emplace_back();
    index = static_cast<std::uint32_t>(t.slots.size() - 1);
  }
  // Taken only after emplace_back, which may move the slots and leave an earlier reference
  // dangling.
  Slot& slot = t.slots[index];
  ++slot.generation;
  if (!object->stock) ++t.live;
  slot.object = std::move(object);
  const std::uintptr_t value = (std::uintptr_t{slot.generation} << kIndexBits) | (index + 1);
  return reinterpret_cast<void*>(value);
}

// The pointer stays good until the object is unregistered, even if the table grows, because slots
// own their objects on the heap. A null handle has index 0 and fails the first test.
GdiObject* Lookup(const void* handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t index1 = value & kIndexMask;
  Table& t = TheTable();
  if (index1 == 0 || index1 > t.slots.size()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Slot& slot = t.slots[index1 - 1];
  if (slot.object == nullptr || (value >> kIndexBits) != slot.generation) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return slot.object.get();
}

void Unregister(const void* handle) {
  if (Lookup(handle) == nullptr) return;
  Table& t = TheTable();
  const auto index = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(handle) & kIndexMask) - 1);
  Slot& slot = t.slots[index];
  // Must read the stock flag before reset destroys the object.
  if (!slot.object->stock) --t.live;
  slot.object.reset();
  t.freeList.push_back(index);
}

Dib* LookupBitmap(const void* handle) { return Lookup<Dib>(handle, Kind::Bitmap); }
DeviceContext* LookupDC(const void* handle) { return Lookup<DeviceContext>(handle, Kind::DC); }
RegionObject* LookupRegion(const void* handle) { return Lookup<RegionObject>(handle, Kind::Region); }
Pen* LookupPen(const void* handle) { return Lookup<Pen>(handle, Kind::Pen); }
Brush* LookupBrush(const void* handle) { return Lookup<Brush>(handle, Kind::Brush); }

namespace {
bool fastPaths = true;
}
bool FastPathsEnabled() { return fastPaths; }
void SetFastPathsEnabled(bool enabled) { fastPaths = enabled; }

HGDIOBJ StockObject(int index) {
  static const std::vector<HGDIOBJ> stock = [] {
    std::vector<HGDIOBJ> objects;
    const auto brush = [&](UINT style, COLORREF color) {
      auto b = std::make_unique<Brush>();
      b->stock = true;
      b->style = style;
      b->color = color;
      objects.push_back(Register(std::move(b)));
    };
    const auto pen = [&](int style, COLORREF color) {
      auto p = std::make_unique<Pen>();
      p->stock = true;
      p->style = style;
      p->color = color;
      objects.push_back(Register(std::move(p)));
    };
    // The order of these calls is the index callers pass: six brushes take 0 to 5, so index 6
    // gives the white pen. A new entry in the middle would shift those after it.
    brush(BS_SOLID, 0xFFFFFF);  // WHITE_BRUSH
    brush(BS_SOLID, 0xC0C0C0);  // LTGRAY_BRUSH
    brush(BS_SOLID, 0x808080);  // GRAY_BRUSH
    brush(BS_SOLID, 0x404040);  // DKGRAY_BRUSH
    brush(BS_SOLID, 0x000000);  // BLACK_BRUSH
    brush(BS_NULL, 0);          // NULL_BRUSH
    pen(PS_SOLID, 0xFFFFFF);    // WHITE_PEN
    pen(PS_SOLID, 0x000000);    // BLACK_PEN
    pen(PS_NULL, 0);            // NULL_PEN
    return objects;
  }();
  if (index < 0 || static_cast<std::size_t>(index) >= stock.size()) return nullptr;
  return stock[static_cast<std::size_t>(index)];
}

// One black pixel, created once and shared by every new context. The stock flag is set before
// Register so that the live count ignores it.
HBITMAP StockBitmap() {
  static const HBITMAP stock = [] {
    auto dib = std::make_unique<Dib>();
    dib->stock = true;
    dib->width = 1;
    dib->height = 1;
    dib->bitCount = 1;
    dib->colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    dib->stride = 4;
    dib->bits = PixelMemory::Allocate(4);
    return static_cast<HBITMAP>(Register(std::move(dib)));
  }();
  return stock;
}

}  // namespace gdi::detail

DWORD GetLastError() { return gdi::detail::lastError; }
void SetLastError(DWORD code) { gdi::detail::lastError = code; }
std::size_t GdiObjectCount() { return gdi::detail::TheTable().live; }
