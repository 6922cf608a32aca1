#pragma once
// Rounding and scaling rules shared by the whole system.

#include <cstdint>

#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

// Nearest integer, an exact half going to the even neighbour. Raises
// EInvalidOp for NaN, an infinity or a value outside the 64-bit range.
std::int64_t Round(Extended value);

// Toward zero. Same errors as Round.
std::int64_t Trunc(Extended value);

// Raises EInvalidOp unless the value is finite: no NaN or infinity flows on.
void CheckFinite(Extended value);

// a * b / c with a 64-bit product and the quotient rounded to nearest, halves
// away from zero. Returns -1 when c is 0 or the result leaves the 32-bit range.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// A 64-bit coordinate held to the 32-bit range: layout arithmetic runs in 64
// bits and saturates where a control's bounds would clamp anyway.
constexpr std::int32_t Saturate(std::int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v);
}

}  // namespace swivlet
