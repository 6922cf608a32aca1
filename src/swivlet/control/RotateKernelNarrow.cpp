// The rotation kernel for pixels of 1 and 3 bytes: the 32-bit kernel's
// layout, row spans and bands, with byte offsets into the source.

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/RotatePool.h>

namespace swivlet {

namespace detail {

namespace {

// Rows whose spans are planned at once.
constexpr std::int32_t kSpanChunk = 64;

// Everything a band of result rows needs: the rows of band b are
// [b * rows, (b + 1) * rows) within the result. base is the source centre
// pixel; offsets from it are in bytes, (V >> 16) * step + (U >> 16) * B.
struct NarrowBands {
  const RotationLayout* layout;
  const std::uint8_t* base;
  std::ptrdiff_t step;
  ByteResultRows dst;
  std::uint8_t fill[8 * 3];  // eight fill pixels
  // The largest offset from base at which 4 bytes can be read without
  // passing the end of the source's last row in memory.
  std::int32_t safe;
  bool avx2;
  std::int32_t rows;
};

// The numerators at column j, formed in 64 bits as the 32-bit paths do.
inline std::int32_t NumU(const RotationLayout& l, const RowSpan& r, std::int32_t j) {
  return static_cast<std::int32_t>(std::int64_t{r.U0} + std::int64_t{j} * l.C);
}
inline std::int32_t NumV(const RotationLayout& l, const RowSpan& r, std::int32_t j) {
  return static_cast<std::int32_t>(std::int64_t{r.V0} + std::int64_t{j} * l.S);
}

template <int B>
inline const std::uint8_t* SourceAt(const std::uint8_t* base, std::ptrdiff_t step, std::int32_t u, std::int32_t v) {
  return base + static_cast<std::ptrdiff_t>(v >> 16) * step + static_cast<std::ptrdiff_t>(u >> 16) * B;
}

template <int B>
inline void CopyPixel(std::uint8_t* out, const std::uint8_t* from) {
  std::memcpy(out, from, B);
}

// Result columns [j0, j1) of a row set to the fill pixel.
template <int B>
void FillColumns(const NarrowBands& b, std::uint8_t* out, std::int32_t j0, std::int32_t j1) {
  if constexpr (B == 1) {
    if (j1 > j0) std::memset(out + j0, b.fill[0], static_cast<std::size_t>(j1 - j0));
  } else {
    // Eight pixels at a time, in copies of a size the compiler knows.
    std::int32_t j = j0;
    for (; j + 8 <= j1; j += 8) std::memcpy(out + B * j, b.fill, 8 * B);
    for (; j < j1; ++j) std::memcpy(out + B * j, b.fill, B);
  }
}

// Rows where the mapping is a plain or mirrored copy of one source row
// (S == 0, |C| == 65536: the angles 0 and 180).
template <int B>
bool CopyRow(const RotationLayout& l, const std::uint8_t* base, std::ptrdiff_t step, const RowSpan& r,
             std::uint8_t* out) {
  if (l.S != 0 || (l.C != 65536 && l.C != -65536) || r.J0 >= r.J1) return false;
  const std::uint8_t* from = SourceAt<B>(base, step, NumU(l, r, r.J0), r.V0);
  const std::int32_t n = r.J1 - r.J0;
  if (l.C > 0) {
    std::memcpy(out + B * r.J0, from, static_cast<std::size_t>(B * n));
  } else {
    for (std::int32_t k = 0; k < n; ++k) CopyPixel<B>(out + B * (r.J0 + k), from - B * k);
  }
  return true;
}

// Columns [j, end) of the inside span, one at a time.
template <int B>
void ScalarSpan(const RotationLayout& l, const std::uint8_t* base, std::ptrdiff_t step, const RowSpan& r,
                std::uint8_t* out, std::int32_t j, std::int32_t end) {
  std::int32_t u = NumU(l, r, j);
  std::int32_t v = NumV(l, r, j);
  const std::int32_t C = l.C, S = l.S;
  for (; j < end; ++j, u += C, v += S) CopyPixel<B>(out + B * j, SourceAt<B>(base, step, u, v));
}

bool Packs(std::ptrdiff_t step) { return step > -32768 && step < 32768; }

// The byte offsets of eight consecutive columns' source pixels, as the
// 32-bit kernel forms its indices: packed into one multiply-add when the
// step fits 16 bits, else a multiply for the row and one for the column.
template <int B, bool Packed>
__attribute__((target("avx2"))) inline __m256i Offsets(__m256i u, __m256i v, __m256i factor) {
  if constexpr (Packed)
    return _mm256_madd_epi16(_mm256_blend_epi16(v, _mm256_srli_epi32(u, 16), 0x55), factor);
  else
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(v, 16), factor),
                            _mm256_mullo_epi32(_mm256_srai_epi32(u, 16), _mm256_set1_epi32(B)));
}

// The eight offsets' lanes as four 64-bit pairs, for plain loads.
__attribute__((target("avx2"))) inline void PairsOf(__m256i offsets, std::uint64_t (&p)[4]) {
  const __m128i lo = _mm256_castsi256_si128(offsets);
  const __m128i hi = _mm256_extracti128_si256(offsets, 1);
  p[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo));
  p[1] = static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1));
  p[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi));
  p[3] = static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1));
}

inline std::ptrdiff_t First(std::uint64_t pair) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(pair)); }
inline std::ptrdiff_t Second(std::uint64_t pair) { return static_cast<std::int32_t>(pair >> 32); }

// Eight pixels from their offsets to out, B * 8 bytes exactly. Three-byte
// pixels are moved as 4-byte words (the caller has checked that every word
// lies inside the source), each word's fourth byte overwritten by the next
// pixel, the last pixel's three bytes alone: on the CPUs measured this
// beats packing the words with shuffles, and a hardware gather.
template <int B>
__attribute__((target("avx2"))) inline void CopyEight(const std::uint8_t* base, __m256i offsets, std::uint8_t* out) {
  std::uint64_t p[4];
  PairsOf(offsets, p);
  if constexpr (B == 1) {
    std::uint64_t bytes = 0;
    for (int k = 0; k < 4; ++k)
      bytes |= (std::uint64_t{base[First(p[k])]} | (std::uint64_t{base[Second(p[k])]} << 8)) << (16 * k);
    std::memcpy(out, &bytes, 8);
  } else {
    for (int k = 0; k < 3; ++k) {
      std::memcpy(out + 6 * k, base + First(p[k]), 4);
      std::memcpy(out + 6 * k + 3, base + Second(p[k]), 4);
    }
    std::memcpy(out + 18, base + First(p[3]), 4);
    std::memcpy(out + 21, base + Second(p[3]), 3);
  }
}

// The inside span of a row, eight columns at a time, the rest singly.
// Eight columns any of whose 4-byte reads would pass the source's end
// (only its last pixels in memory) go singly too.
template <int B, bool Packed>
__attribute__((target("avx2"))) void Avx2Span(const NarrowBands& b, const RowSpan& r, std::uint8_t* out) {
  const RotationLayout& l = *b.layout;
  const __m256i factor = _mm256_set1_epi32(static_cast<std::int32_t>(
      Packed ? (static_cast<std::uint32_t>(b.step) << 16) | B : static_cast<std::uint32_t>(b.step)));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i safe = _mm256_set1_epi32(b.safe);
  std::int32_t j = r.J0;
  __m256i u = _mm256_add_epi32(_mm256_set1_epi32(NumU(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.C)));
  __m256i v = _mm256_add_epi32(_mm256_set1_epi32(NumV(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.S)));
  const __m256i stepU = _mm256_set1_epi32(8 * l.C), stepV = _mm256_set1_epi32(8 * l.S);
  for (; j + 8 <= r.J1; j += 8, u = _mm256_add_epi32(u, stepU), v = _mm256_add_epi32(v, stepV)) {
    const __m256i offsets = Offsets<B, Packed>(u, v, factor);
    if (B == 3 && _mm256_movemask_epi8(_mm256_cmpgt_epi32(offsets, safe)) != 0)
      ScalarSpan<B>(l, b.base, b.step, r, out, j, j + 8);
    else
      CopyEight<B>(b.base, offsets, out + B * j);
  }
  ScalarSpan<B>(l, b.base, b.step, r, out, j, r.J1);
}

template <int B>
void RunNarrowBand(void* context, std::int32_t band) noexcept {
  const NarrowBands& b = *static_cast<const NarrowBands*>(context);
  const RotationLayout& l = *b.layout;
  const std::int32_t i0 = band * b.rows;
  const std::int32_t i1 = std::min(l.DH, i0 + b.rows);
  RowSpan spans[kSpanChunk];
  for (std::int32_t i = i0; i < i1; i += kSpanChunk) {
    const std::int32_t n = std::min(kSpanChunk, i1 - i);
    PlanRowSpans(l, i, n, spans);
    for (std::int32_t k = 0; k < n; ++k) {
      const RowSpan& r = spans[k];
      std::uint8_t* out = b.dst.Row0 + static_cast<std::ptrdiff_t>(i + k) * b.dst.Step;
      FillColumns<B>(b, out, 0, r.J0);
      FillColumns<B>(b, out, std::max(r.J0, r.J1), l.DW);
      if (CopyRow<B>(l, b.base, b.step, r, out))
        continue;
      else if (!b.avx2)
        ScalarSpan<B>(l, b.base, b.step, r, out, r.J0, r.J1);
      else if (Packs(b.step))
        Avx2Span<B, true>(b, r, out);
      else
        Avx2Span<B, false>(b, r, out);
    }
  }
}

}  // namespace

void RotateNarrowPixels(const RotationLayout& l, ByteSourceRows src, ByteResultRows dst, std::int32_t bytesPerPixel,
                        std::uint32_t fill, Isa isa) {
  if (l.DW <= 0 || l.DH <= 0) return;
  const std::int32_t B = bytesPerPixel;
  NarrowBands bands{};
  bands.layout = &l;
  bands.step = src.Step;
  bands.dst = dst;
  for (std::int32_t k = 0; k < 8 * B; ++k) bands.fill[k] = static_cast<std::uint8_t>(fill >> (8 * (k % B)));
  // The vector path holds offsets from the centre, and 4 bytes past each,
  // in 32-bit lanes.
  const std::int64_t rows = std::max(l.cH, l.H - l.cH);
  const std::int64_t columns = std::max(l.cW, l.W - l.cW);
  const bool fits = src.Step >= -std::numeric_limits<std::int32_t>::max() &&
                    src.Step <= std::numeric_limits<std::int32_t>::max() &&
                    std::abs(static_cast<std::int64_t>(src.Step)) * rows + B * columns + 4 <=
                        std::numeric_limits<std::int32_t>::max();
  bands.avx2 = isa == Isa::Avx2 && fits;
  if (l.W > 0 && l.H > 0) {
    // With an empty source no column is inside and base is never read.
    bands.base = src.Row0 + static_cast<std::ptrdiff_t>(l.cH) * src.Step + std::ptrdiff_t{l.cW} * B;
    // The source's row highest in memory ends its reach.
    const std::ptrdiff_t highest = src.Step > 0 ? static_cast<std::ptrdiff_t>(l.H - 1 - l.cH) * src.Step
                                                : -static_cast<std::ptrdiff_t>(l.cH) * src.Step;
    const std::int64_t safe = std::int64_t{highest} + std::int64_t{B} * (l.W - l.cW) - 4;
    bands.safe = static_cast<std::int32_t>(std::min<std::int64_t>(safe, std::numeric_limits<std::int32_t>::max()));
  }
  const std::int32_t threads = TurnThreads(l, RotationThreads());
  const std::int32_t count = BandCount(l, threads);
  bands.rows = (l.DH + count - 1) / count;
  RunBands((l.DH + bands.rows - 1) / bands.rows, threads, B == 1 ? RunNarrowBand<1> : RunNarrowBand<3>, &bands);
}

}  // namespace detail

}  // namespace swivlet
