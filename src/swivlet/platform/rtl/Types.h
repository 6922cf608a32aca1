#pragma once
// Base value types of the platform: fixed-width integers under their
// platform names, extended precision, points, sizes and rectangles.

#include <cstdint>
#include <limits>

namespace swivlet {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = int;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Extended precision: the x87 80-bit format with a 64-bit mantissa. Every
// angle computation relies on it.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64, "Extended needs a 64-bit mantissa (x87 long double)");

struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

constexpr TPoint Point(std::int32_t x, std::int32_t y) { return TPoint{x, y}; }

struct TSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  friend constexpr bool operator==(const TSize&, const TSize&) = default;
};

// Right and Bottom are exclusive.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  // Widths in 64 bits: a rectangle spanning the whole int32 range is legal.
  constexpr std::int64_t Width() const { return std::int64_t{Right} - Left; }
  constexpr std::int64_t Height() const { return std::int64_t{Bottom} - Top; }
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect Rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return TRect{left, top, right, bottom};
}

// Moves the rectangle by (dx, dy). Returns FALSE and leaves it unchanged when
// a coordinate would leave the 32-bit range (the sums are never allowed to wrap).
BOOL OffsetRect(TRect& rect, std::int32_t dx, std::int32_t dy);

}  // namespace swivlet
