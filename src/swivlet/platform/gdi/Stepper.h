#pragma once
// Exact stepping of a rational sequence, shared by the polygon scan
// converter and the line walker. Internal to platform/gdi.

#include <cstdint>

namespace swivlet {

namespace gdi::detail {

__extension__ typedef __int128 Int128;

// Floor division by a positive divisor.
inline Int128 FloorDiv(Int128 n, Int128 d) {
  Int128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  return q;
}

// Follows (start + k * step) / den for k = 0, 1, 2, ... (den > 0), kept as a
// quotient and a remainder 0 <= r < den so that stepping needs no product.
// The start is taken in 128 bits, so it may be far along the sequence; the
// step and the divisor must stay below 2^62.
struct FloorStepper {
  std::int64_t q = 0, r = 0, den = 1, stepQ = 0, stepR = 0;

  FloorStepper(Int128 start, std::int64_t step, std::int64_t divisor) : den(divisor) {
    const Int128 qq = FloorDiv(start, den);
    q = static_cast<std::int64_t>(qq);
    r = static_cast<std::int64_t>(start - qq * den);
    stepQ = static_cast<std::int64_t>(FloorDiv(step, den));
    stepR = step - stepQ * den;
  }
  std::int64_t Floor() const { return q; }
  std::int64_t Ceil() const { return q + (r != 0 ? 1 : 0); }
  void Step() {
    q += stepQ;
    r += stepR;
    if (r >= den) r -= den, ++q;
  }
};

}  // namespace gdi::detail

}  // namespace swivlet
