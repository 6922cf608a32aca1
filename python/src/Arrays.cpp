#include "Arrays.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet::python {

namespace {

// Below this many pixels a copying pass stays on one thread: starting
// threads would cost more than they save.
constexpr std::int64_t kPixelsPerThread = std::int64_t{1} << 21;

// Runs f(first, last) over bands of rows, on as many threads as a turn on
// this thread may use. A thread that cannot be started leaves its band to
// the calling thread.
template <class F>
void ForRowBands(std::int32_t rows, std::int64_t pixelsPerRow, F f) {
  const std::int64_t pixels = std::int64_t{rows} * pixelsPerRow;
  const std::int64_t wanted = std::min<std::int64_t>(RotationThreads(), pixels / kPixelsPerThread);
  const std::int32_t bands = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 1, rows));
  if (bands <= 1) {
    f(0, rows);
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(static_cast<std::size_t>(bands - 1));
  const auto edge = [&](std::int32_t band) { return static_cast<std::int32_t>(std::int64_t{rows} * band / bands); };
  for (std::int32_t band = 1; band < bands; ++band) {
    try {
      pool.emplace_back([&f, first = edge(band), last = edge(band + 1)] { f(first, last); });
    } catch (const std::exception&) {
      f(edge(band), edge(band + 1));
    }
  }
  f(0, edge(1));
}

// Whether the kernel reads the source's memory as it is: whole pixels of
// 1, 3 or 4 bytes with their channels in order, rows apart by at least a
// row (4-byte pixels also aligned to whole words).
bool ReadsInPlace(const TArrayView& s) {
  const std::ptrdiff_t size = s.Channels;
  const std::ptrdiff_t row = size * s.Width;
  if (s.Strides[1] != size || (s.Channels > 1 && s.Strides[2] != 1) || (s.Strides[0] < row && s.Strides[0] > -row))
    return false;
  return s.Channels != 4 || (reinterpret_cast<std::uintptr_t>(s.Data) % 4 == 0 && s.Strides[0] % 4 == 0);
}

// One row of the source as contiguous pixels of Channels bytes.
void PackRow(const TArrayView& s, std::int32_t y, std::uint8_t* out) {
  const std::uint8_t* p = s.Data + std::ptrdiff_t{y} * s.Strides[0];
  const std::int32_t w = s.Width, n = s.Channels;
  const std::ptrdiff_t sx = s.Strides[1], sc = s.Strides[2];
  if (sx == n && (n == 1 || sc == 1)) {
    std::memcpy(out, p, static_cast<std::size_t>(n) * static_cast<std::size_t>(w));
    return;
  }
  for (std::int32_t x = 0; x < w; ++x, out += n) {
    const std::uint8_t* q = p + x * sx;
    for (std::int32_t c = 0; c < n; ++c) out[c] = q[c * sc];
  }
}

// Scratch pixels for one call. A buffer of up to kKept bytes is kept for
// the thread's next call: fresh memory costs a page fault every 4 KiB,
// which for pictures of this size takes longer than the pass that fills it,
// and the heap returns freed memory of this size to the system. Larger
// buffers are anonymous memory of their own that asks for transparent huge
// pages, for the same reason.
class TScratch {
 public:
  explicit TScratch(std::size_t bytes) : FBytes(bytes) {
    if (FBytes <= kKept) {
      if (Kept.Bytes < bytes) {
        Kept.Memory.reset();
        Kept.Bytes = 0;
        Kept.Memory.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (Kept.Memory == nullptr) Raise<EOutOfMemory>(SOutOfMemory);
        Kept.Bytes = bytes;
      }
      FMemory = Kept.Memory.get();
      return;
    }
    void* p = rtl::fault::AllocationFails()
                  ? MAP_FAILED
                  : ::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) Raise<EOutOfMemory>(SOutOfMemory);
    ::madvise(p, FBytes, MADV_HUGEPAGE);
    FMemory = static_cast<std::uint8_t*>(p);
  }
  ~TScratch() {
    if (FBytes > kKept) ::munmap(FMemory, FBytes);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  std::uint8_t* Get() const { return FMemory; }

 private:
  static constexpr std::size_t kKept = std::size_t{16} << 20;
  struct TKept {
    std::unique_ptr<std::uint8_t[]> Memory;
    std::size_t Bytes = 0;
  };
  static thread_local TKept Kept;

  std::size_t FBytes;
  std::uint8_t* FMemory = nullptr;
};

thread_local TScratch::TKept TScratch::Kept;

}  // namespace

std::uint64_t ScratchBytes(const TArrayView& source) {
  if (ReadsInPlace(source)) return 0;
  return std::uint64_t(source.Channels) * std::uint64_t(source.Width) * std::uint64_t(source.Height);
}

void RotateArray(const TArrayView& source, std::uint8_t* dest, std::int32_t DW, std::int32_t DH,
                 const std::uint8_t fill[4], Extended angle) {
  std::uint32_t fillWord = 0;
  for (std::int32_t c = 0; c < source.Channels; ++c) fillWord |= std::uint32_t{fill[c]} << (8 * c);

  const std::int32_t size = source.Channels;
  TConstPixelBuffer from{source.Data, source.Width, source.Height, source.Strides[0], size};
  std::optional<TScratch> packed;
  if (!ReadsInPlace(source)) {
    const std::ptrdiff_t row = std::ptrdiff_t{size} * source.Width;
    packed.emplace(static_cast<std::size_t>(row) * static_cast<std::size_t>(source.Height));
    ForRowBands(source.Height, source.Width, [&](std::int32_t first, std::int32_t last) {
      for (std::int32_t y = first; y < last; ++y) PackRow(source, y, packed->Get() + y * row);
    });
    from = TConstPixelBuffer{packed->Get(), source.Width, source.Height, row, size};
  }
  RotatePixelBuffer(from, TPixelBuffer{dest, DW, DH, std::ptrdiff_t{size} * DW, size}, fillWord, angle);
}

}  // namespace swivlet::python
