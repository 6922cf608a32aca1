#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/RotatePool.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace detail {

Extended NormalizeAngle(Extended angle) {
  CheckFinite(angle);
  const Extended q = angle / 360.0L;
  return (q - std::truncl(q)) * 360.0L;
}

void TurnSinCos(Extended alpha, Extended& sine, Extended& cosine) {
  // The product with pi first, then the division: the order fixes the
  // rounding of the extended-precision argument.
  constexpr Extended kPi = 3.14159265358979323846264338327950288L;
  const Extended phi = (-alpha) * kPi / 180.0L;
  sincosl(phi, &sine, &cosine);
}

std::int32_t CentreX(std::int32_t width, Extended alpha) {
  const bool correct = width % 2 == 0 && (alpha == 0.0L || alpha == -90.0L);
  return width / 2 - (correct ? 1 : 0);
}

std::int32_t CentreY(std::int32_t height, Extended alpha) {
  const bool correct = height % 2 == 0 && (alpha == 0.0L || alpha == 90.0L);
  return height / 2 - (correct ? 1 : 0);
}

RotationLayout PlanRotation(std::int32_t W, std::int32_t H, Extended alpha) {
  if (W < 0 || H < 0 || std::int64_t{W} * W + std::int64_t{H} * H >= kMaxDiagonal * kMaxDiagonal)
    Raise<EInvalidGraphicOperation>("Cannot turn a picture of " + std::to_string(W) + " x " + std::to_string(H) +
                                    " pixels: its diagonal must be shorter than " + std::to_string(kMaxDiagonal) +
                                    " pixels");
  Extended s, c;
  TurnSinCos(alpha, s, c);
  RotationLayout l;
  l.W = W;
  l.H = H;
  l.S = static_cast<std::int32_t>(Trunc(s * 65536.0L));
  l.C = static_cast<std::int32_t>(Trunc(c * 65536.0L));
  // Within the diagonal limit these sums stay below 2^31 (Cauchy-Schwarz).
  const std::int64_t absS = std::abs(l.S), absC = std::abs(l.C);
  l.DW = static_cast<std::int32_t>((absC * W + absS * H) / 65536);
  l.DH = static_cast<std::int32_t>((absS * W + absC * H) / 65536);
  l.cW = W / 2;
  l.cH = H / 2;
  l.cx = CentreX(l.DW, alpha);
  l.cy = CentreY(l.DH, alpha);
  return l;
}

bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

Isa BestIsa() { return CpuHasAvx2() ? Isa::Avx2 : Isa::Scalar; }

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {  // b > 0
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// floor(N(i) / m) for N(i) = N(0) + i * D and m > 0, one i after another
// without a division: quotient and remainder step by those of D.
class FloorSteps {
 public:
  FloorSteps() = default;
  FloorSteps(std::int64_t n, std::int64_t d, std::int64_t m)
      : FQ(FloorDiv(n, m)), FR(n - FQ * m), FDq(FloorDiv(d, m)), FDr(d - FDq * m), FM(m) {}
  std::int64_t Value() const { return FQ; }
  void Next() {
    FQ += FDq;
    FR += FDr;
    if (FR >= FM) {
      FR -= FM;
      ++FQ;
    }
  }

 private:
  std::int64_t FQ = 0, FR = 0, FDq = 0, FDr = 0, FM = 1;
};

// The X for which A(i) <= k * X <= B(i), row after row, where A and B step
// by the same D: with k > 0, X from ceil(A / k) = -floor(-A / k) to
// floor(B / k); with k < 0 the same with -B, -A and -k.
class Bound {
 public:
  Bound() = default;
  Bound(std::int64_t k, std::int64_t A, std::int64_t B, std::int64_t D) : FK(k), FA(A), FB(B), FD(D) {
    if (k > 0) {
      FLo = FloorSteps(-A, -D, k);
      FHi = FloorSteps(B, D, k);
    } else if (k < 0) {
      FLo = FloorSteps(B, D, -k);
      FHi = FloorSteps(-A, -D, -k);
    }
  }
  // Narrows [lo, hi] to this row's X.
  void Narrow(std::int64_t& lo, std::int64_t& hi) const {
    if (FK != 0) {
      lo = std::max(lo, -FLo.Value());
      hi = std::min(hi, FHi.Value());
    } else if (FA > 0 || FB < 0) {
      hi = lo - 1;
    }
  }
  void Next() {
    FLo.Next();
    FHi.Next();
    FA += FD;
    FB += FD;
  }

 private:
  std::int64_t FK = 0, FA = 0, FB = 0, FD = 0;
  FloorSteps FLo, FHi;
};

// One result row: its pixels, the mapping numerators at its first column,
// and the columns [j0, j1) whose source pixel lies inside the source. The
// source index of a row is linear in the column before the shift, so the
// inside columns form one span, computed exactly from the two inequalities
// 0 <= U < W and 0 <= V < H.
struct Row {
  std::uint32_t* out;
  std::int32_t u0, v0;  // X*C - Y*S and X*S + Y*C at column 0
  std::int32_t j0, j1;
};

// The rows from i0 on, one after another: the spans' bounds are stepped
// from row to row, divisions only for the first.
class RowPlanner {
 public:
  RowPlanner(const RotationLayout& l, ResultRows dst, std::int32_t i0)
      : FL(l), FDst(dst), FI(i0), FOffset(std::int64_t{l.DW} - 1 - l.cx) {
    const std::int64_t Y = l.cy - i0;  // Y = cy - i falls by one a row
    FU = Bound(l.C, -std::int64_t{l.cW} * 65536 + Y * l.S, (std::int64_t{l.W} - l.cW) * 65536 - 1 + Y * l.S, -l.S);
    FV = Bound(l.S, -std::int64_t{l.cH} * 65536 - Y * l.C, (std::int64_t{l.H} - l.cH) * 65536 - 1 - Y * l.C, l.C);
  }

  Row Next() {
    const std::int64_t Y = FL.cy - FI;
    std::int64_t lo = -FOffset, hi = FL.cx;  // j = X + offset
    FU.Narrow(lo, hi);
    FV.Narrow(lo, hi);
    Row r;
    r.out = FDst.Row0 + static_cast<std::ptrdiff_t>(FI) * FDst.Step;
    // The numerators fit 32 bits over the whole result within the size limit.
    r.u0 = static_cast<std::int32_t>(-FOffset * FL.C - Y * FL.S);
    r.v0 = static_cast<std::int32_t>(-FOffset * FL.S + Y * FL.C);
    if (lo > hi) {
      r.j0 = r.j1 = 0;
    } else {
      r.j0 = static_cast<std::int32_t>(lo + FOffset);
      r.j1 = static_cast<std::int32_t>(hi + FOffset + 1);
    }
    ++FI;
    FU.Next();
    FV.Next();
    return r;
  }

 private:
  const RotationLayout& FL;
  ResultRows FDst;
  std::int32_t FI;
  std::int64_t FOffset;
  Bound FU, FV;
};

// The numerators at column j, formed in 64 bits: j * C alone may pass 2^31
// although the sum, a numerator inside the result, never does.
inline std::int32_t NumU(const RotationLayout& l, const Row& r, std::int32_t j) {
  return static_cast<std::int32_t>(std::int64_t{r.u0} + std::int64_t{j} * l.C);
}
inline std::int32_t NumV(const RotationLayout& l, const Row& r, std::int32_t j) {
  return static_cast<std::int32_t>(std::int64_t{r.v0} + std::int64_t{j} * l.S);
}

// The source pixel for numerators (u, v); base is the source centre. The
// one scalar form of the source index: row V >> 16, column U >> 16.
inline const std::uint32_t* SourceAt(const std::uint32_t* base, std::ptrdiff_t step, std::int32_t u, std::int32_t v) {
  return base + static_cast<std::ptrdiff_t>(v >> 16) * step + (u >> 16);
}

// Rows where the mapping is a plain or mirrored copy of one source row
// (S == 0, |C| == 65536: the angles 0 and 180).
bool CopyRow(const RotationLayout& l, const std::uint32_t* base, std::ptrdiff_t step, const Row& r) {
  if (l.S != 0 || (l.C != 65536 && l.C != -65536) || r.j0 >= r.j1) return false;
  const std::uint32_t* from = SourceAt(base, step, NumU(l, r, r.j0), r.v0);
  const auto n = static_cast<std::size_t>(r.j1 - r.j0);
  if (l.C > 0)
    std::copy_n(from, n, r.out + r.j0);
  else
    std::reverse_copy(from - (n - 1), from + 1, r.out + r.j0);
  return true;
}

// The fill on both sides of the inside span.
void FillOutside(const RotationLayout& l, const Row& r, std::uint32_t fill) {
  std::fill(r.out, r.out + r.j0, fill);
  std::fill(r.out + r.j1, r.out + l.DW, fill);
}

// Columns [j, end) of the inside span, one at a time.
void ScalarSpan(const RotationLayout& l, const std::uint32_t* base, std::ptrdiff_t step, const Row& r, std::int32_t j,
                std::int32_t end) {
  std::int32_t u = NumU(l, r, j);
  std::int32_t v = NumV(l, r, j);
  // Local steps: the stores through out could otherwise alias the plan.
  const std::int32_t C = l.C, S = l.S;
  for (; j < end; ++j, u += C, v += S) r.out[j] = *SourceAt(base, step, u, v);
}

// Result rows [i0, i1).
void ScalarRows(const RotationLayout& l, const std::uint32_t* base, std::ptrdiff_t step, ResultRows dst,
                std::uint32_t fill, std::int32_t i0, std::int32_t i1) {
  RowPlanner rows(l, dst, i0);
  for (std::int32_t i = i0; i < i1; ++i) {
    const Row r = rows.Next();
    FillOutside(l, r, fill);
    if (!CopyRow(l, base, step, r)) ScalarSpan(l, base, step, r, r.j0, r.j1);
  }
}

// The numerators of eight consecutive columns from j, and their step to
// the next eight.
struct Lanes {
  __m256i u, v, stepU, stepV;
};

__attribute__((target("avx2"))) inline Lanes LanesAt(const RotationLayout& l, const Row& r, std::int32_t j) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return Lanes{_mm256_add_epi32(_mm256_set1_epi32(NumU(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.C))),
               _mm256_add_epi32(_mm256_set1_epi32(NumV(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.S))),
               _mm256_set1_epi32(8 * l.C), _mm256_set1_epi32(8 * l.S)};
}

__attribute__((target("avx2"))) inline void Advance(Lanes& n) {
  n.u = _mm256_add_epi32(n.u, n.stepU);
  n.v = _mm256_add_epi32(n.v, n.stepV);
}

// The vector form of SourceAt's index, in 32-bit lanes: the caller has made
// sure that every offset from the centre fits (Avx2Fits). When the row
// step fits 16 bits (Packs), the row V >> 16 and the column U >> 16 of
// each lane, both within 16 bits inside the source, are packed into one
// pair of 16-bit words and one multiply-add gives row * step + column;
// otherwise a 32-bit multiply and an add do. factor is IndexFactor's.
template <bool Packed>
__attribute__((target("avx2"))) inline __m256i SourceIndex(const Lanes& n, __m256i factor) {
  if constexpr (Packed)
    return _mm256_madd_epi16(_mm256_blend_epi16(n.v, _mm256_srli_epi32(n.u, 16), 0x55), factor);
  else
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(n.v, 16), factor), _mm256_srai_epi32(n.u, 16));
}

bool Packs(std::ptrdiff_t step) { return step > -32768 && step < 32768; }

__attribute__((target("avx2"))) inline __m256i IndexFactor(std::ptrdiff_t step) {
  // Packed: the low word of each lane multiplies the column by 1, the high
  // word the row by step.
  const auto s = static_cast<std::uint32_t>(step);
  return _mm256_set1_epi32(static_cast<std::int32_t>(Packs(step) ? (s << 16) | 1u : s));
}

// The eight lanes of a vector of source indices as four 64-bit pairs, each
// holding two signed 32-bit indices, for plain loads: on the CPUs measured
// they beat a hardware gather.
struct IndexPairs {
  std::uint64_t p[4];
  static std::int32_t First(std::uint64_t pair) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(pair)); }
  static std::int32_t Second(std::uint64_t pair) { return static_cast<std::int32_t>(pair >> 32); }
};

__attribute__((target("avx2"))) inline IndexPairs PairsOf(__m256i idx) {
  const __m128i lo = _mm256_castsi256_si128(idx);
  const __m128i hi = _mm256_extracti128_si256(idx, 1);
  return IndexPairs{
      {static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo)), static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1)),
       static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi)), static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1))}};
}

// The eight pixels at idx (relative to base) stored at out, one by one.
__attribute__((target("avx2"))) inline void CopyEight(const std::uint32_t* base, __m256i idx, std::uint32_t* out) {
  const IndexPairs ix = PairsOf(idx);
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = base[IndexPairs::First(ix.p[k])];
    out[2 * k + 1] = base[IndexPairs::Second(ix.p[k])];
  }
}

// The eight pixels at idx (relative to base) as one vector.
__attribute__((target("avx2"))) inline __m256i LoadEight(const std::uint32_t* base, __m256i idx) {
  const IndexPairs ix = PairsOf(idx);
  const auto pair = [base](std::uint64_t indices) {
    return static_cast<long long>(std::uint64_t{base[IndexPairs::First(indices)]} |
                                  (std::uint64_t{base[IndexPairs::Second(indices)]} << 32));
  };
  return _mm256_setr_epi64x(pair(ix.p[0]), pair(ix.p[1]), pair(ix.p[2]), pair(ix.p[3]));
}

// The inside span of a row, eight columns at a time, the rest singly.
template <bool Packed>
__attribute__((target("avx2"))) void Avx2Span(const RotationLayout& l, const std::uint32_t* base, std::ptrdiff_t step,
                                              const Row& r) {
  const __m256i factor = IndexFactor(step);
  std::int32_t j = r.j0;
  Lanes n = LanesAt(l, r, j);
  for (; j + 8 <= r.j1; j += 8, Advance(n)) CopyEight(base, SourceIndex<Packed>(n, factor), r.out + j);
  ScalarSpan(l, base, step, r, j, r.j1);
}

// A row written with streaming stores, eight columns at a time: lanes
// outside [j0, j1) keep the fill pixel and are not read.
template <bool Packed>
__attribute__((target("avx2"))) void Avx2StreamRow(const RotationLayout& l, const std::uint32_t* base,
                                                   std::ptrdiff_t step, const Row& r, std::uint32_t fill) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i fillv = _mm256_set1_epi32(static_cast<int>(fill));
  const __m256i factor = IndexFactor(step);
  const __m256i lo = _mm256_set1_epi32(r.j0 - 1);
  const __m256i hi = _mm256_set1_epi32(r.j1);
  const auto pixel = [&](std::int32_t j) {
    return (j >= r.j0 && j < r.j1) ? *SourceAt(base, step, NumU(l, r, j), NumV(l, r, j)) : fill;
  };

  // Streaming stores need 32-byte alignment: the row's head goes singly.
  std::int32_t j = 0;
  while (j < l.DW && (reinterpret_cast<std::uintptr_t>(r.out + j) & 31) != 0) {
    r.out[j] = pixel(j);
    ++j;
  }
  Lanes n = LanesAt(l, r, j);
  for (; j + 8 <= l.DW; j += 8, Advance(n)) {
    __m256i px = fillv;
    if (j >= r.j0 && j + 8 <= r.j1) {
      px = LoadEight(base, SourceIndex<Packed>(n, factor));
    } else if (j + 8 > r.j0 && j < r.j1) {
      const __m256i col = _mm256_add_epi32(_mm256_set1_epi32(j), lane);
      const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(col, lo), _mm256_cmpgt_epi32(hi, col));
      px = _mm256_mask_i32gather_epi32(fillv, reinterpret_cast<const int*>(base), SourceIndex<Packed>(n, factor),
                                       inside, 4);
    }
    _mm256_stream_si256(reinterpret_cast<__m256i*>(r.out + j), px);
  }
  for (; j < l.DW; ++j) r.out[j] = pixel(j);
}

// Result rows [i0, i1), with streaming stores when stream is set. The
// fence orders this thread's streaming stores before whatever tells another
// thread that the rows are done.
template <bool Packed>
__attribute__((target("avx2"))) void Avx2Rows(const RotationLayout& l, const std::uint32_t* base, std::ptrdiff_t step,
                                              ResultRows dst, std::uint32_t fill, bool stream, std::int32_t i0,
                                              std::int32_t i1) {
  RowPlanner rows(l, dst, i0);
  if (stream) {
    for (std::int32_t i = i0; i < i1; ++i) Avx2StreamRow<Packed>(l, base, step, rows.Next(), fill);
    _mm_sfence();
    return;
  }
  for (std::int32_t i = i0; i < i1; ++i) {
    const Row r = rows.Next();
    FillOutside(l, r, fill);
    if (!CopyRow(l, base, step, r)) Avx2Span<Packed>(l, base, step, r);
  }
}

// Whether every source offset from the centre, row times step plus column,
// fits the 32-bit lanes of the vector path.
bool Avx2Fits(const RotationLayout& l, std::ptrdiff_t step) {
  const std::int64_t rows = std::max(l.cH, l.H - l.cH);
  const std::int64_t columns = std::max(l.cW, l.W - l.cW);
  return step >= -std::numeric_limits<std::int32_t>::max() && step <= std::numeric_limits<std::int32_t>::max() &&
         std::abs(static_cast<std::int64_t>(step)) * rows + columns <= std::numeric_limits<std::int32_t>::max();
}

// Everything a band of result rows needs: the rows of band b are
// [b * rows, (b + 1) * rows) within the result.
struct Bands {
  const RotationLayout* layout;
  const std::uint32_t* base;
  std::ptrdiff_t step;
  ResultRows dst;
  std::uint32_t fill;
  bool avx2, stream;
  std::int32_t rows;
};

void RunBand(void* context, std::int32_t band) noexcept {
  const Bands& b = *static_cast<const Bands*>(context);
  const RotationLayout& l = *b.layout;
  const std::int32_t i0 = band * b.rows;
  const std::int32_t i1 = std::min(l.DH, i0 + b.rows);
  if (b.avx2 && Packs(b.step))
    Avx2Rows<true>(l, b.base, b.step, b.dst, b.fill, b.stream, i0, i1);
  else if (b.avx2)
    Avx2Rows<false>(l, b.base, b.step, b.dst, b.fill, b.stream, i0, i1);
  else
    ScalarRows(l, b.base, b.step, b.dst, b.fill, i0, i1);
}

}  // namespace

std::int32_t TurnThreads(const RotationLayout& l, std::int32_t threads) {
  const std::int64_t enough = std::int64_t{l.DW} * l.DH / kPixelsPerThread;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(enough, 1, std::max(threads, 1)));
}

std::int32_t BandCount(const RotationLayout& l, std::int32_t threads) {
  if (threads <= 1) return 1;
  // Several bands a thread even out the rows' unequal costs (the turned
  // picture's corners are mostly fill), but no band is so thin that handing
  // it over costs more than turning it.
  const std::int64_t bands = std::min<std::int64_t>(std::int64_t{threads} * kBandsPerThread, l.DH / kMinBandRows);
  return static_cast<std::int32_t>(std::max<std::int64_t>(bands, 1));
}

void PlanRowSpans(const RotationLayout& l, std::int32_t i0, std::int32_t count, RowSpan* spans) {
  RowPlanner rows(l, ResultRows{}, i0);
  for (std::int32_t k = 0; k < count; ++k) {
    const Row r = rows.Next();
    spans[k] = RowSpan{r.u0, r.v0, r.j0, r.j1};
  }
}

void RotatePixels(const RotationLayout& l, SourceRows src, ResultRows dst, std::uint32_t fill, Isa isa) {
  if (l.DW <= 0 || l.DH <= 0) return;
  // The source centre; with an empty source no column is inside and base is
  // never read.
  const std::uint32_t* base =
      (l.W > 0 && l.H > 0) ? src.Row0 + static_cast<std::ptrdiff_t>(l.cH) * src.Step + l.cW : nullptr;
  const bool avx2 = isa == Isa::Avx2 && Avx2Fits(l, src.Step);
  // Streaming or not is decided for the whole result: a band alone may be
  // under the threshold although the result, which is what the caches must
  // hold, is not.
  const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(l.DW) * static_cast<std::size_t>(l.DH);
  const std::int32_t threads = TurnThreads(l, RotationThreads());
  const std::int32_t count = BandCount(l, threads);
  Bands bands{&l, base, src.Step, dst, fill, avx2, avx2 && bytes >= kStreamingThreshold, (l.DH + count - 1) / count};
  RunBands((l.DH + bands.rows - 1) / bands.rows, threads, RunBand, &bands);
}

}  // namespace detail

}  // namespace swivlet
