#pragma once
// The rotation engine's arithmetic: the normalised angle, the fixed-point
// sine and cosine, the size and centre rules, and the pixel mapping with its
// fast paths. Internal to the control; the public routines are in Rotate.h.

#include <cstddef>
#include <cstdint>

#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace detail {

// The fractional part of angle/360 with angle's sign, times 360. Raises
// EInvalidOp for a NaN or an infinity.
Extended NormalizeAngle(Extended angle);

// sin and cos of the turning angle (-alpha) * pi / 180, in extended precision.
void TurnSinCos(Extended alpha, Extended& sine, Extended& cosine);

// Where the source lands: sizes, centres and the 16.16 sine and cosine.
struct RotationLayout {
  std::int32_t W = 0, H = 0;    // source
  std::int32_t DW = 0, DH = 0;  // result
  std::int32_t cW = 0, cH = 0;  // source centre
  std::int32_t cx = 0, cy = 0;  // result centre
  std::int32_t S = 0, C = 0;    // sine and cosine times 65536, truncated
};

// Sources whose diagonal reaches this many pixels are refused: beyond it the
// 32-bit fixed-point sums of the mapping no longer fit.
inline constexpr std::int64_t kMaxDiagonal = 32768;

// The centre rules of the result for a side of the given length: halved,
// rounded down, one less when even and the normalised angle is exactly one
// of the two right angles named for that axis.
std::int32_t CentreX(std::int32_t width, Extended alpha);
std::int32_t CentreY(std::int32_t height, Extended alpha);

// Plans a turn of a W x H source by the normalised angle alpha. Raises
// EInvalidGraphicOperation when the source's diagonal reaches kMaxDiagonal.
RotationLayout PlanRotation(std::int32_t W, std::int32_t H, Extended alpha);

enum class Isa { Scalar, Avx2 };
bool CpuHasAvx2();
// The best path this CPU runs.
Isa BestIsa();

// Rows of 32-bit pixels in memory: Row0 is the first row and Step the
// distance in pixels (either sign) from one row to the next. A source's
// first row is the picture's bottom row and its rows go up; a result's
// first row is its top row and its rows go down.
struct SourceRows {
  const std::uint32_t* Row0 = nullptr;
  std::ptrdiff_t Step = 0;
};
struct ResultRows {
  std::uint32_t* Row0 = nullptr;
  std::ptrdiff_t Step = 0;
};

// Writes all DW x DH result pixels from the W x H source: a copy of the
// source pixel under each result pixel, or fill where there is none. Every
// path gives the same pixels; isa only picks the instructions (a source
// whose pixel offsets pass 32 bits takes the scalar path). Avx2 requires
// CpuHasAvx2(). The rows are split into BandCount bands, run on the
// TurnThreads(layout, RotationThreads()) threads: the calling thread and
// the rotation pool's workers; the call returns when all are written.
void RotatePixels(const RotationLayout& layout, SourceRows src, ResultRows dst, std::uint32_t fill, Isa isa);

// The same for a source and a result that are both contiguous bottom-up
// rows (4 * W and 4 * DW bytes each), as a bottom-up DIB section holds them.
inline void RotatePixels(const RotationLayout& layout, const std::uint32_t* src, std::uint32_t* dst, std::uint32_t fill,
                         Isa isa) {
  const std::ptrdiff_t top = std::ptrdiff_t{layout.DH - 1} * layout.DW;
  RotatePixels(layout, SourceRows{src, layout.W}, ResultRows{layout.DH > 0 ? dst + top : dst, -layout.DW}, fill, isa);
}
inline void RotatePixels(const RotationLayout& layout, const std::uint32_t* src, std::uint32_t* dst,
                         std::uint32_t fill) {
  RotatePixels(layout, src, dst, fill, BestIsa());
}

// Pixels of 1 or 3 bytes, rows as above with Step in bytes.
struct ByteSourceRows {
  const std::uint8_t* Row0 = nullptr;
  std::ptrdiff_t Step = 0;
};
struct ByteResultRows {
  std::uint8_t* Row0 = nullptr;
  std::ptrdiff_t Step = 0;
};

// The inside span of one result row, as the 32-bit paths compute it: the
// mapping numerators at column 0 and the columns [J0, J1) whose source
// pixel lies inside the source.
struct RowSpan {
  std::int32_t U0, V0, J0, J1;
};
// The spans of result rows [i0, i0 + count), stepped row to row.
void PlanRowSpans(const RotationLayout& layout, std::int32_t i0, std::int32_t count, RowSpan* spans);

// RotatePixels for pixels of bytesPerPixel (1 or 3) bytes: the same
// mapping, bands and threads, each result pixel the bytes of one source
// pixel. fill's low bytesPerPixel bytes in memory order are the fill
// pixel. Reads nothing outside the source's rows (their first W pixels)
// and writes nothing outside the result's. Every isa gives the same bytes.
void RotateNarrowPixels(const RotationLayout& layout, ByteSourceRows src, ByteResultRows dst,
                        std::int32_t bytesPerPixel, std::uint32_t fill, Isa isa);

// A turn uses one thread for each this many result pixels, up to the
// count it may use: below it, waking a worker and handing it rows costs
// about what the worker saves. Smaller results stay on the calling thread.
inline constexpr std::int64_t kPixelsPerThread = std::int64_t{1} << 17;
// Bands per thread, and the fewest rows of a band.
inline constexpr std::int64_t kBandsPerThread = 4;
inline constexpr std::int64_t kMinBandRows = 8;

// The threads a turn that may use the given count takes, and its number of
// row bands.
std::int32_t TurnThreads(const RotationLayout& layout, std::int32_t threads);
std::int32_t BandCount(const RotationLayout& layout, std::int32_t threads);

// Results at least this large (in bytes) are written with streaming stores,
// which bypass the caches that the result would only flush out.
inline constexpr std::size_t kStreamingThreshold = std::size_t{8} << 20;

}  // namespace detail

}  // namespace swivlet
