#include "Arrays.h"

#include <immintrin.h>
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

// Below this many pixels a widening or narrowing pass stays on one thread:
// starting threads would cost more than they save.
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

bool ReadsInPlace(const TArrayView& s) {
  const auto bits = reinterpret_cast<std::uintptr_t>(s.Data);
  const std::ptrdiff_t row = std::ptrdiff_t{4} * s.Width;
  return s.Channels == 4 && s.Strides[2] == 1 && s.Strides[1] == 4 && bits % 4 == 0 && s.Strides[0] % 4 == 0 &&
         (s.Strides[0] >= row || s.Strides[0] <= -row);
}

// Three-byte pixels widened and narrowed 16 at a time with SSSE3's byte
// shuffle, where the CPU has it; the scalar loops below do the rest.
bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// Widens the first 16 * (w / 16) pixels of a row of 3-byte pixels; returns
// how many it did.
__attribute__((target("ssse3"))) std::int32_t WidenRgbSsse3(const std::uint8_t* p, std::int32_t w, std::uint32_t* out) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  std::int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const std::uint8_t* q = p + 3 * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
    auto* o = reinterpret_cast<__m128i*>(out + x);
    _mm_storeu_si128(o, _mm_shuffle_epi8(a, spread));
    _mm_storeu_si128(o + 1, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread));
    _mm_storeu_si128(o + 2, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread));
    _mm_storeu_si128(o + 3, _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread));
  }
  return x;
}

// Narrows the first 16 * (w / 16) pixels of a row to 3 bytes each; returns
// how many it did.
__attribute__((target("ssse3"))) std::int32_t NarrowRgbSsse3(const std::uint32_t* in, std::int32_t w,
                                                             std::uint8_t* out) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const auto* i = reinterpret_cast<const __m128i*>(in + x);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(i), pack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(i + 1), pack);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(i + 2), pack);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(i + 3), pack);
    auto* o = reinterpret_cast<__m128i*>(out + 3 * x);
    _mm_storeu_si128(o, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  return x;
}

// One row of the source as 32-bit pixels, channel c in byte c (the bytes
// past the channels 0).
void WidenRow(const TArrayView& s, std::int32_t y, std::uint32_t* out) {
  const std::uint8_t* p = s.Data + std::ptrdiff_t{y} * s.Strides[0];
  const std::int32_t w = s.Width;
  const std::ptrdiff_t sx = s.Strides[1], sc = s.Strides[2];
  if (s.Channels == 3 && sx == 3 && sc == 1) {
    // Four bytes a pixel read at once, the fourth (the next pixel's first)
    // masked off; the last pixel alone, so as not to read past the row.
    for (std::int32_t x = HasSsse3() ? WidenRgbSsse3(p, w, out) : 0; x + 1 < w; ++x) {
      std::uint32_t v;
      std::memcpy(&v, p + 3 * x, 4);
      out[x] = v & 0xFFFFFFu;
    }
    const std::uint8_t* last = p + 3 * (w - 1);
    out[w - 1] = last[0] | (std::uint32_t{last[1]} << 8) | (std::uint32_t{last[2]} << 16);
    return;
  }
  if (s.Channels == 1 && sx == 1) {
    for (std::int32_t x = 0; x < w; ++x) out[x] = p[x];
    return;
  }
  if (s.Channels == 4 && sx == 4 && sc == 1) {
    std::memcpy(out, p, std::size_t{4} * static_cast<std::size_t>(w));
    return;
  }
  for (std::int32_t x = 0; x < w; ++x) {
    const std::uint8_t* q = p + x * sx;
    std::uint32_t v = 0;
    for (std::int32_t c = 0; c < s.Channels; ++c) v |= std::uint32_t{q[c * sc]} << (8 * c);
    out[x] = v;
  }
}

// One row of 32-bit pixels as `channels` bytes each.
void NarrowRow(const std::uint32_t* in, std::int32_t w, std::int32_t channels, std::uint8_t* out) {
  if (channels == 1) {
    for (std::int32_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(in[x]);
    return;
  }
  // Four bytes a pixel written at once, the fourth overwritten by the next
  // pixel; the last pixel alone, so as not to write past the row.
  for (std::int32_t x = HasSsse3() ? NarrowRgbSsse3(in, w, out) : 0; x + 1 < w; ++x)
    std::memcpy(out + 3 * x, in + x, 4);
  std::memcpy(out + 3 * (w - 1), in + (w - 1), 3);
}

// Scratch pixels for one call. Buffers of up to kKept bytes are kept for
// the thread's next call, one per role: fresh memory costs a page fault
// every 4 KiB, which for pictures of this size takes longer than the pass
// that fills it, and the heap returns freed memory of this size to the
// system. Larger buffers are anonymous memory of their own that asks for
// transparent huge pages, for the same reason.
enum class TScratchRole { srWidened, srTurned };

class TScratch {
 public:
  TScratch(TScratchRole role, std::int64_t count) : FBytes(static_cast<std::size_t>(count) * 4) {
    if (FBytes <= kKept) {
      TKept& kept = Kept[static_cast<int>(role)];
      if (kept.Count < static_cast<std::size_t>(count)) {
        kept.Pixels.reset();
        kept.Count = 0;
        kept.Pixels.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(count)]);
        if (kept.Pixels == nullptr) Raise<EOutOfMemory>(SOutOfMemory);
        kept.Count = static_cast<std::size_t>(count);
      }
      FPixels = kept.Pixels.get();
      return;
    }
    void* p = rtl::fault::AllocationFails()
                  ? MAP_FAILED
                  : ::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) Raise<EOutOfMemory>(SOutOfMemory);
    ::madvise(p, FBytes, MADV_HUGEPAGE);
    FPixels = static_cast<std::uint32_t*>(p);
  }
  ~TScratch() {
    if (FBytes > kKept) ::munmap(FPixels, FBytes);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  std::uint32_t* Get() const { return FPixels; }

 private:
  static constexpr std::size_t kKept = std::size_t{16} << 20;
  struct TKept {
    std::unique_ptr<std::uint32_t[]> Pixels;
    std::size_t Count = 0;
  };
  static thread_local TKept Kept[2];

  std::size_t FBytes;
  std::uint32_t* FPixels = nullptr;
};

thread_local TScratch::TKept TScratch::Kept[2];

}  // namespace

std::uint64_t ScratchBytes(const TArrayView& source, std::int32_t DW, std::int32_t DH) {
  std::uint64_t bytes = 0;
  if (!ReadsInPlace(source)) bytes += std::uint64_t{4} * std::uint64_t(source.Width) * std::uint64_t(source.Height);
  if (source.Channels != 4) bytes += std::uint64_t{4} * std::uint64_t(DW) * std::uint64_t(DH);
  return bytes;
}

void RotateArray(const TArrayView& source, std::uint8_t* dest, std::int32_t DW, std::int32_t DH,
                 const std::uint8_t fill[4], Extended angle) {
  std::uint32_t fillWord = 0;
  for (std::int32_t c = 0; c < source.Channels; ++c) fillWord |= std::uint32_t{fill[c]} << (8 * c);

  TConstPixelBuffer from{source.Data, source.Width, source.Height, source.Strides[0]};
  std::optional<TScratch> widened;
  if (!ReadsInPlace(source)) {
    widened.emplace(TScratchRole::srWidened, std::int64_t{source.Width} * source.Height);
    ForRowBands(source.Height, source.Width, [&](std::int32_t first, std::int32_t last) {
      for (std::int32_t y = first; y < last; ++y)
        WidenRow(source, y, widened->Get() + std::ptrdiff_t{y} * source.Width);
    });
    from = TConstPixelBuffer{reinterpret_cast<const std::uint8_t*>(widened->Get()), source.Width, source.Height,
                             std::ptrdiff_t{4} * source.Width};
  }

  if (source.Channels == 4) {
    RotatePixelBuffer(from, TPixelBuffer{dest, DW, DH, std::ptrdiff_t{4} * DW}, fillWord, angle);
    return;
  }
  const TScratch turned(TScratchRole::srTurned, std::int64_t{DW} * DH);
  RotatePixelBuffer(from, TPixelBuffer{reinterpret_cast<std::uint8_t*>(turned.Get()), DW, DH, std::ptrdiff_t{4} * DW},
                    fillWord, angle);
  widened.reset();
  const std::ptrdiff_t rowBytes = std::ptrdiff_t{DW} * source.Channels;
  ForRowBands(DH, DW, [&](std::int32_t first, std::int32_t last) {
    for (std::int32_t y = first; y < last; ++y)
      NarrowRow(turned.Get() + std::ptrdiff_t{y} * DW, DW, source.Channels, dest + y * rowBytes);
  });
}

}  // namespace swivlet::python
