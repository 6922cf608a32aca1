#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <swivlet/control/RotateKernel.h>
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
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {  // b > 0
  const std::int64_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

// Narrows [lo, hi] to the X for which A <= k * X <= B.
void Narrow(std::int64_t k, std::int64_t A, std::int64_t B, std::int64_t& lo, std::int64_t& hi) {
  if (k > 0) {
    lo = std::max(lo, CeilDiv(A, k));
    hi = std::min(hi, FloorDiv(B, k));
  } else if (k < 0) {
    lo = std::max(lo, CeilDiv(-B, -k));
    hi = std::min(hi, FloorDiv(-A, -k));
  } else if (A > 0 || B < 0) {
    hi = lo - 1;
  }
}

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

Row PlanRow(const RotationLayout& l, std::uint32_t* dst, std::int32_t i) {
  const std::int64_t Y = l.cy - i;
  const std::int64_t offset = std::int64_t{l.DW} - 1 - l.cx;  // j = X + offset
  std::int64_t lo = -offset, hi = l.cx;
  Narrow(l.C, -std::int64_t{l.cW} * 65536 + Y * l.S, (std::int64_t{l.W} - l.cW) * 65536 - 1 + Y * l.S, lo, hi);
  Narrow(l.S, -std::int64_t{l.cH} * 65536 - Y * l.C, (std::int64_t{l.H} - l.cH) * 65536 - 1 - Y * l.C, lo, hi);
  Row r;
  r.out = dst + static_cast<std::size_t>(l.DH - 1 - i) * static_cast<std::size_t>(l.DW);
  // The numerators fit 32 bits over the whole result within the size limit.
  r.u0 = static_cast<std::int32_t>(-offset * l.C - Y * l.S);
  r.v0 = static_cast<std::int32_t>(-offset * l.S + Y * l.C);
  if (lo > hi) {
    r.j0 = r.j1 = 0;
  } else {
    r.j0 = static_cast<std::int32_t>(lo + offset);
    r.j1 = static_cast<std::int32_t>(hi + offset + 1);
  }
  return r;
}

// The numerators at column j, formed in 64 bits: j * C alone may pass 2^31
// although the sum, a numerator inside the result, never does.
inline std::int32_t NumU(const RotationLayout& l, const Row& r, std::int32_t j) {
  return static_cast<std::int32_t>(std::int64_t{r.u0} + std::int64_t{j} * l.C);
}
inline std::int32_t NumV(const RotationLayout& l, const Row& r, std::int32_t j) {
  return static_cast<std::int32_t>(std::int64_t{r.v0} + std::int64_t{j} * l.S);
}

// The source pixel for numerators (u, v), with base at the source centre.
inline std::uint32_t Sample(const std::uint32_t* base, std::int32_t W, std::int32_t u, std::int32_t v) {
  return base[static_cast<std::ptrdiff_t>(v >> 16) * W + (u >> 16)];
}

// Rows where the mapping is a plain or mirrored copy of one source row
// (S == 0, |C| == 65536: the angles 0 and 180).
bool CopyRow(const RotationLayout& l, const std::uint32_t* base, const Row& r) {
  if (l.S != 0 || (l.C != 65536 && l.C != -65536) || r.j0 >= r.j1) return false;
  const std::int32_t u = NumU(l, r, r.j0);
  const std::uint32_t* from = base + static_cast<std::ptrdiff_t>(r.v0 >> 16) * l.W + (u >> 16);
  const auto n = static_cast<std::size_t>(r.j1 - r.j0);
  if (l.C > 0)
    std::copy_n(from, n, r.out + r.j0);
  else
    std::reverse_copy(from - (n - 1), from + 1, r.out + r.j0);
  return true;
}

void ScalarRow(const RotationLayout& l, const std::uint32_t* base, const Row& r, std::uint32_t fill) {
  std::fill(r.out, r.out + r.j0, fill);
  std::fill(r.out + r.j1, r.out + l.DW, fill);
  if (CopyRow(l, base, r)) return;
  std::int32_t u = NumU(l, r, r.j0);
  std::int32_t v = NumV(l, r, r.j0);
  for (std::int32_t j = r.j0; j < r.j1; ++j, u += l.C, v += l.S) r.out[j] = Sample(base, l.W, u, v);
}

// The eight pixels at the source indices idx (relative to base), read with
// plain loads, which on the CPUs measured beat a hardware gather.
__attribute__((target("avx2"))) inline __m256i LoadEight(const std::uint32_t* base, __m256i idx) {
  const __m128i lo = _mm256_castsi256_si128(idx);
  const __m128i hi = _mm256_extracti128_si256(idx, 1);
  const auto pair = [base](std::uint64_t indices) {
    const auto first = static_cast<std::int32_t>(static_cast<std::uint32_t>(indices));
    const auto second = static_cast<std::int32_t>(indices >> 32);
    return static_cast<long long>(std::uint64_t{base[first]} | (std::uint64_t{base[second]} << 32));
  };
  return _mm256_setr_epi64x(pair(static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo))),
                            pair(static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1))),
                            pair(static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi))),
                            pair(static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1))));
}

// The inside span of a row, eight columns at a time: the source indices are
// computed in vector registers and the pixels read with plain loads, which
// on the CPUs measured beat a hardware gather.
__attribute__((target("avx2"))) void Avx2Span(const RotationLayout& l, const std::uint32_t* base, const Row& r) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i widthv = _mm256_set1_epi32(l.W);
  const __m256i stepU = _mm256_set1_epi32(8 * l.C);
  const __m256i stepV = _mm256_set1_epi32(8 * l.S);
  std::int32_t j = r.j0;
  __m256i u = _mm256_add_epi32(_mm256_set1_epi32(NumU(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.C)));
  __m256i v = _mm256_add_epi32(_mm256_set1_epi32(NumV(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.S)));
  std::uint32_t* out = r.out;
  for (; j + 8 <= r.j1; j += 8) {
    const __m256i idx =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(v, 16), widthv), _mm256_srai_epi32(u, 16));
    const __m128i lo = _mm256_castsi256_si128(idx);
    const __m128i hi = _mm256_extracti128_si256(idx, 1);
    const auto a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo));
    const auto b = static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1));
    const auto c = static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi));
    const auto d = static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1));
    // Each 64-bit lane pair holds two signed 32-bit indices.
    const auto first = [](std::uint64_t pair) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(pair)); };
    const auto second = [](std::uint64_t pair) { return static_cast<std::int32_t>(pair >> 32); };
    out[j] = base[first(a)];
    out[j + 1] = base[second(a)];
    out[j + 2] = base[first(b)];
    out[j + 3] = base[second(b)];
    out[j + 4] = base[first(c)];
    out[j + 5] = base[second(c)];
    out[j + 6] = base[first(d)];
    out[j + 7] = base[second(d)];
    u = _mm256_add_epi32(u, stepU);
    v = _mm256_add_epi32(v, stepV);
  }
  for (; j < r.j1; ++j) out[j] = Sample(base, l.W, NumU(l, r, j), NumV(l, r, j));
}

// A row written with streaming stores, eight columns at a time: lanes
// outside [j0, j1) keep the fill pixel and are not read.
__attribute__((target("avx2"))) void Avx2StreamRow(const RotationLayout& l, const std::uint32_t* base, const Row& r,
                                                   std::uint32_t fill) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i fillv = _mm256_set1_epi32(static_cast<int>(fill));
  const __m256i widthv = _mm256_set1_epi32(l.W);
  const __m256i stepU = _mm256_set1_epi32(8 * l.C);
  const __m256i stepV = _mm256_set1_epi32(8 * l.S);
  const __m256i lo = _mm256_set1_epi32(r.j0 - 1);
  const __m256i hi = _mm256_set1_epi32(r.j1);
  const auto pixel = [&](std::int32_t j) {
    return (j >= r.j0 && j < r.j1) ? Sample(base, l.W, NumU(l, r, j), NumV(l, r, j)) : fill;
  };

  // Streaming stores need 32-byte alignment: the row's head goes singly.
  std::int32_t j = 0;
  while (j < l.DW && (reinterpret_cast<std::uintptr_t>(r.out + j) & 31) != 0) {
    r.out[j] = pixel(j);
    ++j;
  }
  __m256i u = _mm256_add_epi32(_mm256_set1_epi32(NumU(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.C)));
  __m256i v = _mm256_add_epi32(_mm256_set1_epi32(NumV(l, r, j)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(l.S)));
  for (; j + 8 <= l.DW; j += 8) {
    __m256i px = fillv;
    if (j >= r.j0 && j + 8 <= r.j1) {
      // All eight inside: plain loads, as in Avx2Span, then one vector.
      const __m256i idx =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(v, 16), widthv), _mm256_srai_epi32(u, 16));
      px = LoadEight(base, idx);
    } else if (j + 8 > r.j0 && j < r.j1) {
      const __m256i col = _mm256_add_epi32(_mm256_set1_epi32(j), lane);
      const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(col, lo), _mm256_cmpgt_epi32(hi, col));
      const __m256i idx =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(v, 16), widthv), _mm256_srai_epi32(u, 16));
      px = _mm256_mask_i32gather_epi32(fillv, reinterpret_cast<const int*>(base), idx, inside, 4);
    }
    _mm256_stream_si256(reinterpret_cast<__m256i*>(r.out + j), px);
    u = _mm256_add_epi32(u, stepU);
    v = _mm256_add_epi32(v, stepV);
  }
  for (; j < l.DW; ++j) r.out[j] = pixel(j);
}

__attribute__((target("avx2"))) void Avx2Rows(const RotationLayout& l, const std::uint32_t* base, std::uint32_t* dst,
                                              std::uint32_t fill) {
  const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(l.DW) * static_cast<std::size_t>(l.DH);
  if (bytes >= kStreamingThreshold) {
    for (std::int32_t i = 0; i < l.DH; ++i) Avx2StreamRow(l, base, PlanRow(l, dst, i), fill);
    _mm_sfence();
    return;
  }
  for (std::int32_t i = 0; i < l.DH; ++i) {
    const Row r = PlanRow(l, dst, i);
    std::fill(r.out, r.out + r.j0, fill);
    std::fill(r.out + r.j1, r.out + l.DW, fill);
    if (!CopyRow(l, base, r)) Avx2Span(l, base, r);
  }
}

}  // namespace

void RotatePixels(const RotationLayout& l, const std::uint32_t* src, std::uint32_t* dst, std::uint32_t fill, Isa isa) {
  if (l.DW <= 0 || l.DH <= 0) return;
  // The source centre; with an empty source no column is inside and base is
  // never read.
  const std::uint32_t* base = (l.W > 0 && l.H > 0) ? src + static_cast<std::ptrdiff_t>(l.cH) * l.W + l.cW : nullptr;
  if (isa == Isa::Avx2) {
    Avx2Rows(l, base, dst, fill);
    return;
  }
  for (std::int32_t i = 0; i < l.DH; ++i) ScalarRow(l, base, PlanRow(l, dst, i), fill);
}

}  // namespace detail

}  // namespace swivlet
