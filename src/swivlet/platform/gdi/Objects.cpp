#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <swivlet/platform/gdi/Objects.h>
#include <swivlet/platform/rtl/FaultInjection.h>

namespace swivlet {

namespace gdi::detail {
namespace {

// Process-wide state lives in storage that is constant-initialised and never
// destroyed: objects still alive at exit, or freed by any static destructor
// in any order, always find the table and the pool intact. Whatever it
// holds at exit stays reachable from it, so leak checkers stay quiet.
template <class T>
union Immortal {
  constexpr Immortal() : value() {}
  ~Immortal() {}
  T value;
};

// ---------------------------------------------------------------------------
// The handle table. Slots live in fixed chunks that never move, so Lookup
// needs no lock: each slot has a tag (generation, live bit, kind) and an
// object pointer, both atomic, and a lookup checks the tag on both sides of
// reading the pointer. Free slots are kept in per-shard lists under short
// mutexes; each thread takes and returns slots through its own shard. A
// thread whose list is empty takes the whole list of another shard before
// it claims unused slots, so that slots freed on one thread come back to
// the thread that makes objects (one thread making, another deleting, is
// common).

constexpr unsigned kIndexBits = 24;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;
constexpr std::uint32_t kSlots = static_cast<std::uint32_t>(kIndexMask);  // index + 1 fits in 24 bits
constexpr std::uint32_t kChunkSlots = 4096;
constexpr std::uint32_t kChunks = (kSlots + kChunkSlots - 1) / kChunkSlots;
constexpr std::uint32_t kBatch = 64;  // slots a shard takes from the unused ones at a time
constexpr unsigned kShards = 16;
constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
// Slots 0 .. kStockSlots - 1 hold the stock objects.
constexpr std::uint32_t kStockBrushes = 6, kStockPens = 3, kStockFonts = 2;
constexpr std::uint32_t kStockSlots = kStockBrushes + kStockPens + 1 + kStockFonts;

// tag = generation << 16 | live << 8 | kind
constexpr std::uint64_t kLive = 0x100;
constexpr std::uint64_t Tag(std::uint32_t generation, bool live, Kind kind) {
  return (std::uint64_t{generation} << 16) | (live ? kLive : 0) | static_cast<std::uint8_t>(kind);
}

struct Slot {
  std::atomic<std::uint64_t> tag{0};
  std::atomic<GdiObject*> object{nullptr};
  std::uint32_t next = kNoSlot;  // the next free slot while free; under the lock of its shard's list
};

struct Chunk {
  Slot slots[kChunkSlots];
};

struct alignas(64) Shard {
  std::mutex lock;
  // Free slots, linked through Slot::next, under the lock. The head is
  // atomic only so that a thread looking for free slots can pass over an
  // empty shard without taking its lock.
  std::atomic<std::uint32_t> freeHead{kNoSlot};
  std::uint32_t freeTail = kNoSlot;  // meaningful while the list is not empty
  // Objects (not stock) registered minus unregistered through this shard;
  // written under the lock, summed without it.
  std::atomic<std::int64_t> live{0};
};

struct Table {
  Chunk first;                            // chunk 0, so the stock objects never need an allocation
  std::atomic<Chunk*> chunks[kChunks]{};  // chunk k > 0, made when first needed
  Shard shards[kShards];
  std::mutex growLock;
  // Slots ever handed to a shard; written under growLock.
  std::atomic<std::uint32_t> used{kStockSlots};
};

constinit Immortal<Table> theTable;
Table& TheTable() { return theTable.value; }

// The slot of index, or null for an index no chunk holds yet.
Slot* SlotAt(std::uint32_t index) noexcept {
  Table& t = TheTable();
  if (index < kChunkSlots) return &t.first.slots[index];
  Chunk* chunk = t.chunks[index / kChunkSlots].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk->slots[index % kChunkSlots];
}

constinit std::atomic<unsigned> nextShard{0};
constinit thread_local unsigned myShard = kShards;

unsigned MyShardIndex() noexcept;
Shard& ThisShard() noexcept { return TheTable().shards[MyShardIndex()]; }

// Whether a shard has free slots: exact under its lock, a hint without it.
bool HasFree(const Shard& shard) noexcept { return shard.freeHead.load(std::memory_order_relaxed) != kNoSlot; }

// Free-list changes; the caller holds the shard's lock.
void PushFree(Shard& shard, std::uint32_t index) noexcept {
  const std::uint32_t head = shard.freeHead.load(std::memory_order_relaxed);
  SlotAt(index)->next = head;
  if (head == kNoSlot) shard.freeTail = index;
  shard.freeHead.store(index, std::memory_order_relaxed);
}

std::uint32_t PopFree(Shard& shard) noexcept {
  const std::uint32_t index = shard.freeHead.load(std::memory_order_relaxed);
  shard.freeHead.store(SlotAt(index)->next, std::memory_order_relaxed);
  return index;
}

// A run of free slots taken out of a shard: head to tail through Slot::next.
struct FreeRun {
  std::uint32_t head = kNoSlot;
  std::uint32_t tail = kNoSlot;
};

// Takes another shard's whole list, for the shard mine that has none. The
// caller holds no lock, so waiting cannot deadlock; a busy shard is passed
// over while another can be had without waiting.
FreeRun TakeOthers(unsigned mine) noexcept {
  Table& t = TheTable();
  Shard* busy = nullptr;
  const auto take = [](Shard& other) {
    FreeRun run{other.freeHead.load(std::memory_order_relaxed), other.freeTail};
    other.freeHead.store(kNoSlot, std::memory_order_relaxed);
    return run;
  };
  for (unsigned k = 1; k < kShards; ++k) {
    Shard& other = t.shards[(mine + k) % kShards];
    if (!HasFree(other)) continue;
    std::unique_lock<std::mutex> hold(other.lock, std::try_to_lock);
    if (!hold.owns_lock()) {
      if (busy == nullptr) busy = &other;
      continue;
    }
    if (HasFree(other)) return take(other);
  }
  if (busy == nullptr) return {};
  std::lock_guard<std::mutex> hold(busy->lock);
  return take(*busy);
}

// Puts a run at the front of a shard's list; the caller holds its lock.
void PushFree(Shard& shard, FreeRun run) noexcept {
  if (run.head == kNoSlot) return;
  const std::uint32_t head = shard.freeHead.load(std::memory_order_relaxed);
  SlotAt(run.tail)->next = head;
  if (head == kNoSlot) shard.freeTail = run.tail;
  shard.freeHead.store(run.head, std::memory_order_relaxed);
}

// Gives the shard (whose lock the caller holds) a batch of unused slots.
void Refill(Shard& shard) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> grow(t.growLock);
  const std::uint32_t first = t.used.load(std::memory_order_relaxed);
  if (first >= kSlots) throw std::bad_alloc();
  // A batch stays within one chunk.
  const std::uint32_t count = std::min({kBatch, kSlots - first, kChunkSlots - first % kChunkSlots});
  const std::uint32_t chunk = first / kChunkSlots;
  if (chunk > 0 && t.chunks[chunk].load(std::memory_order_relaxed) == nullptr)
    t.chunks[chunk].store(new Chunk, std::memory_order_release);
  t.used.store(first + count, std::memory_order_relaxed);
  for (std::uint32_t k = count; k-- > 0;) PushFree(shard, first + k);
}

void* HandleOf(std::uint32_t generation, std::uint32_t index) {
  return reinterpret_cast<void*>((std::uintptr_t{generation} << kIndexBits) | (index + 1));
}

// Puts object into its slot and returns the new handle; the slot is the
// caller's alone.
void* Publish(Slot& slot, std::uint32_t index, GdiObject* object) noexcept {
  const auto generation = static_cast<std::uint32_t>((slot.tag.load(std::memory_order_relaxed) >> 16) + 1);
  slot.object.store(object, std::memory_order_release);
  slot.tag.store(Tag(generation, true, object->kind), std::memory_order_release);
  return HandleOf(generation, index);
}

// The live slot a handle names and its tag, or null.
Slot* LiveSlot(const void* handle, std::uint64_t& tag) noexcept {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t index1 = value & kIndexMask;
  const std::uintptr_t generation = value >> kIndexBits;
  if (index1 == 0 || generation > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  Slot* slot = SlotAt(static_cast<std::uint32_t>(index1 - 1));
  if (slot == nullptr) return nullptr;
  tag = slot->tag.load(std::memory_order_acquire);
  if ((tag >> 8) != ((std::uint64_t{generation} << 8) | 1)) return nullptr;
  return slot;
}

// The object of a live handle. The tag is read again after the pointer:
// a pointer stored by a later reuse of the slot is published after the tag
// changed, so it is never taken for the handle's object.
GdiObject* Find(const void* handle, std::uint64_t& tag) noexcept {
  Slot* slot = LiveSlot(handle, tag);
  if (slot == nullptr) return nullptr;
  GdiObject* object = slot->object.load(std::memory_order_acquire);
  if (slot->tag.load(std::memory_order_relaxed) != tag) return nullptr;
  return object;
}

// ---------------------------------------------------------------------------
// Pixel memory is recycled: a freed block of 64 KiB or more is kept (up to
// kPoolBytes and kPoolBlocks in all, process-wide) and handed to the next
// DIB section that fits it, so that a picture rebuilt again and again
// reuses memory that is already mapped instead of faulting fresh pages in
// every time. The byte bound is large enough for the source and the result
// of a turned 12-megapixel photograph, and it is the most a long-running
// program holds beyond what it uses: kept blocks are never more than that.
// Each block starts with one cache line that records its capacity.
//
// Blocks of kHugeBlock bytes and more are aligned to it and asked for as
// transparent huge pages, so that faulting a fresh photograph-sized block
// in costs a few hundred page faults instead of tens of thousands.
//
// Kept blocks sit in per-shard lists, one shard per thread as for handle
// slots, so a thread mostly gets back the memory it freed, still in its own
// cache, under a lock no other thread wants. A thread that finds nothing in
// its own list looks into the others (without waiting for their locks).
// The limits hold for all lists together: a block is kept only when a
// reservation of its size fits the budget, taking the place of the oldest
// blocks of its own list if need be. Memory is taken, cleared and freed
// outside every lock.
constexpr std::size_t kAlign = 64;
constexpr std::size_t kPoolMinBlock = std::size_t{64} << 10;
constexpr std::size_t kPoolBytes = std::size_t{192} << 20;
constexpr std::size_t kPoolBlocks = 8;
constexpr std::size_t kHugeBlock = std::size_t{2} << 20;
static_assert(kPoolBytes < (std::uint64_t{1} << 32), "kept bytes are counted in 32 bits");

struct alignas(64) PoolShard {
  std::mutex lock;
  std::uint8_t* blocks[kPoolBlocks]{};  // each points at its header, oldest first
  std::size_t count = 0;

  void Remove(std::size_t k) {
    std::memmove(blocks + k, blocks + k + 1, (count - k - 1) * sizeof blocks[0]);
    --count;
  }
};

struct Pool {
  PoolShard shards[kShards];
  // Blocks kept in all lists (high 32 bits) and their bytes (low 32 bits).
  std::atomic<std::uint64_t> kept{0};
};

constinit Immortal<Pool> thePool;

std::size_t Capacity(const std::uint8_t* block) {
  std::size_t c;
  std::memcpy(&c, block, sizeof c);
  return c;
}

constexpr std::uint64_t Kept(std::size_t capacity) { return (std::uint64_t{1} << 32) | capacity; }

// Reserves room for one more kept block of capacity; false when the budget
// has none.
bool Reserve(std::size_t capacity) noexcept {
  std::atomic<std::uint64_t>& kept = thePool.value.kept;
  std::uint64_t now = kept.load(std::memory_order_relaxed);
  do {
    if ((now >> 32) + 1 > kPoolBlocks || (now & 0xFFFFFFFF) + capacity > kPoolBytes) return false;
  } while (!kept.compare_exchange_weak(now, now + Kept(capacity), std::memory_order_relaxed));
  return true;
}

void Unreserve(std::size_t capacity) noexcept {
  thePool.value.kept.fetch_sub(Kept(capacity), std::memory_order_relaxed);
}

unsigned MyShardIndex() noexcept {
  if (myShard == kShards) myShard = nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return myShard;
}

void Release(std::uint8_t* pixels) noexcept {
  std::uint8_t* block = pixels - kAlign;
  const std::size_t capacity = Capacity(block);
  if (capacity < kPoolMinBlock || capacity > kPoolBytes) {
    std::free(block);
    return;
  }
  std::uint8_t* evicted[kPoolBlocks];
  std::size_t dropped = 0;
  {
    PoolShard& shard = thePool.value.shards[MyShardIndex()];
    std::lock_guard<std::mutex> hold(shard.lock);
    while (!Reserve(capacity)) {
      if (shard.count == 0) {
        evicted[dropped++] = block;  // the budget is taken by other threads' blocks
        block = nullptr;
        break;
      }
      evicted[dropped++] = shard.blocks[0];
      Unreserve(Capacity(shard.blocks[0]));
      shard.Remove(0);
    }
    if (block != nullptr) shard.blocks[shard.count++] = block;
  }
  for (std::size_t k = 0; k < dropped; ++k) std::free(evicted[k]);
}

// From a shard whose lock the caller holds: a kept block that fits capacity
// without wasting more than half (the smallest such), or null.
std::uint8_t* TakeFrom(PoolShard& shard, std::size_t capacity) noexcept {
  std::size_t best = shard.count;
  for (std::size_t k = 0; k < shard.count; ++k) {
    const std::size_t c = Capacity(shard.blocks[k]);
    if (c >= capacity && c / 2 <= capacity && (best == shard.count || c < Capacity(shard.blocks[best]))) best = k;
  }
  if (best == shard.count) return nullptr;
  std::uint8_t* block = shard.blocks[best];
  Unreserve(Capacity(block));
  shard.Remove(best);
  return block;
}

std::uint8_t* TakeKept(std::size_t capacity) noexcept {
  Pool& pool = thePool.value;
  const unsigned mine = MyShardIndex();
  {
    std::lock_guard<std::mutex> hold(pool.shards[mine].lock);
    if (std::uint8_t* block = TakeFrom(pool.shards[mine], capacity)) return block;
  }
  if ((pool.kept.load(std::memory_order_relaxed) >> 32) == 0) return nullptr;
  for (unsigned k = 1; k < kShards; ++k) {
    PoolShard& other = pool.shards[(mine + k) % kShards];
    std::unique_lock<std::mutex> hold(other.lock, std::try_to_lock);
    if (!hold.owns_lock()) continue;
    if (std::uint8_t* block = TakeFrom(other, capacity)) return block;
  }
  return nullptr;
}

void NoRelease(std::uint8_t*) noexcept {}

// ---------------------------------------------------------------------------
// Stock objects: made once, in place, and put into the slots kept for them.
struct Stock {
  Brush brushes[kStockBrushes];
  Pen pens[kStockPens];
  Dib bitmap;
  alignas(kAlign) std::uint8_t bitmapBits[4] = {};
  Font fonts[kStockFonts];
  HGDIOBJ handles[kStockBrushes + kStockPens] = {};
  HBITMAP bitmapHandle = nullptr;
  HGDIOBJ fontHandles[kStockFonts] = {};

  Stock() {
    // The only allocation; everything after it cannot fail.
    bitmap.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    const COLORREF brushColors[kStockBrushes] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
    for (std::uint32_t k = 0; k < kStockBrushes; ++k) {
      brushes[k].stock = true;
      brushes[k].style = k == NULL_BRUSH ? BS_NULL : BS_SOLID;
      brushes[k].color = brushColors[k];
    }
    const int penStyles[kStockPens] = {PS_SOLID, PS_SOLID, PS_NULL};
    const COLORREF penColors[kStockPens] = {0xFFFFFF, 0x000000, 0};
    for (std::uint32_t k = 0; k < kStockPens; ++k) {
      pens[k].stock = true;
      pens[k].style = penStyles[k];
      pens[k].color = penColors[k];
    }
    bitmap.stock = true;
    bitmap.width = 1;
    bitmap.height = 1;
    bitmap.bitCount = 1;
    bitmap.stride = 4;
    bitmap.bits = {bitmapBits, &NoRelease};
    Table& t = TheTable();
    std::uint32_t index = 0;
    for (Brush& b : brushes) handles[index] = Publish(t.first.slots[index], index, &b), ++index;
    for (Pen& p : pens) handles[index] = Publish(t.first.slots[index], index, &p), ++index;
    bitmapHandle = static_cast<HBITMAP>(Publish(t.first.slots[index], index, &bitmap));
    ++index;
    // SYSTEM_FONT: a bold 16-pixel cell; DEFAULT_GUI_FONT: the dialog face
    // at 8 points.
    const LONG heights[kStockFonts] = {16, -11}, weights[kStockFonts] = {FW_BOLD, FW_NORMAL};
    const char16_t* names[kStockFonts] = {u"System", u"MS Shell Dlg"};
    for (std::uint32_t k = 0; k < kStockFonts; ++k) {
      fonts[k].stock = true;
      fonts[k].log.lfHeight = heights[k];
      fonts[k].log.lfWeight = weights[k];
      fonts[k].log.lfCharSet = DEFAULT_CHARSET;
      for (std::size_t c = 0; names[k][c] != 0; ++c) fonts[k].log.lfFaceName[c] = names[k][c];
      fontHandles[k] = Publish(t.first.slots[index], index, &fonts[k]);
      ++index;
    }
  }
};

// Storage for the stock objects, made in place later and never destroyed.
alignas(Stock) unsigned char stockStorage[sizeof(Stock)];

const Stock& TheStock() {
  // Made once, thread-safely; a first attempt that runs out of memory
  // leaves the storage empty and the next call tries again.
  static Stock* const stock = new (stockStorage) Stock();
  return *stock;
}

constinit std::atomic<bool> fastPaths{true};
constinit thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> PixelMemory::Allocate(std::size_t size, bool zeroed) noexcept {
  if (rtl::fault::AllocationFails()) return {nullptr, &Release};
  const std::size_t capacity = size == 0 ? kAlign : (size + kAlign - 1) / kAlign * kAlign;
  std::uint8_t* block = capacity >= kPoolMinBlock ? TakeKept(capacity) : nullptr;
  if (block == nullptr) {
    const std::size_t bytes = capacity + kAlign;
    if (bytes >= kHugeBlock) {
      const std::size_t rounded = (bytes + kHugeBlock - 1) / kHugeBlock * kHugeBlock;
      block = static_cast<std::uint8_t*>(std::aligned_alloc(kHugeBlock, rounded));
      if (block == nullptr) return {nullptr, &Release};
      // Only advice: where huge pages are off, the block works as it is.
      madvise(block, rounded, MADV_HUGEPAGE);
    } else {
      block = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, bytes));
      if (block == nullptr) return {nullptr, &Release};
    }
    std::memcpy(block, &capacity, sizeof capacity);
  }
  std::uint8_t* pixels = block + kAlign;
  if (zeroed) std::memset(pixels, 0, Capacity(block));
  return {pixels, &Release};
}

void PixelMemory::Free(std::uint8_t* pixels) noexcept { Release(pixels); }

void* Register(std::unique_ptr<GdiObject> object) {
  const unsigned mine = MyShardIndex();
  Shard& shard = TheTable().shards[mine];
  std::uint32_t index;
  {
    std::unique_lock<std::mutex> hold(shard.lock);
    if (!HasFree(shard)) {
      hold.unlock();
      const FreeRun taken = TakeOthers(mine);
      hold.lock();
      PushFree(shard, taken);
      if (!HasFree(shard)) Refill(shard);
    }
    index = PopFree(shard);
    if (!object->stock) shard.live.store(shard.live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  return Publish(*SlotAt(index), index, object.release());
}

GdiObject* Lookup(const void* handle) noexcept {
  std::uint64_t tag;
  GdiObject* object = Find(handle, tag);
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

GdiObject* Lookup(const void* handle, Kind kind) noexcept {
  std::uint64_t tag;
  GdiObject* object = Find(handle, tag);
  if (object == nullptr || (tag & 0xFF) != static_cast<std::uint8_t>(kind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

void Unregister(const void* handle) noexcept {
  std::uint64_t tag;
  Slot* slot = LiveSlot(handle, tag);
  if (slot == nullptr) return;
  const auto index = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(handle) & kIndexMask) - 1);
  if (index < kStockSlots) return;  // stock objects are never freed
  // Whoever clears the live bit frees the object.
  if (!slot->tag.compare_exchange_strong(tag, tag & ~kLive, std::memory_order_acq_rel)) return;
  GdiObject* object = slot->object.load(std::memory_order_acquire);
  slot->object.store(nullptr, std::memory_order_release);
  {
    Shard& shard = ThisShard();
    std::lock_guard<std::mutex> hold(shard.lock);
    PushFree(shard, index);
    shard.live.store(shard.live.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  }
  delete object;
}

std::uint32_t ClaimedSlots() noexcept { return TheTable().used.load(std::memory_order_relaxed); }

Dib* LookupBitmap(const void* handle) noexcept { return Lookup<Dib>(handle, Kind::Bitmap); }
DeviceContext* LookupDC(const void* handle) noexcept { return Lookup<DeviceContext>(handle, Kind::DC); }
RegionObject* LookupRegion(const void* handle) noexcept { return Lookup<RegionObject>(handle, Kind::Region); }
Pen* LookupPen(const void* handle) noexcept { return Lookup<Pen>(handle, Kind::Pen); }
Brush* LookupBrush(const void* handle) noexcept { return Lookup<Brush>(handle, Kind::Brush); }
Font* LookupFont(const void* handle) noexcept { return Lookup<Font>(handle, Kind::Font); }

bool FastPathsEnabled() noexcept { return fastPaths.load(std::memory_order_relaxed); }
void SetFastPathsEnabled(bool enabled) noexcept { fastPaths.store(enabled, std::memory_order_relaxed); }

HGDIOBJ StockObject(int index) {
  const Stock& stock = TheStock();
  if (index == SYSTEM_FONT) return stock.fontHandles[0];
  if (index == DEFAULT_GUI_FONT) return stock.fontHandles[1];
  if (index < 0 || static_cast<std::size_t>(index) >= std::size(stock.handles)) return nullptr;
  return stock.handles[static_cast<std::size_t>(index)];
}

HBITMAP StockBitmap() { return TheStock().bitmapHandle; }

}  // namespace gdi::detail

DWORD GetLastError() noexcept { return gdi::detail::lastError; }
void SetLastError(DWORD code) noexcept { gdi::detail::lastError = code; }

std::size_t GdiObjectCount() noexcept {
  std::int64_t live = 0;
  for (const auto& shard : gdi::detail::TheTable().shards) live += shard.live.load(std::memory_order_relaxed);
  return static_cast<std::size_t>(live);
}

}  // namespace swivlet
