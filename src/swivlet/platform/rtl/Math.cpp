#include <cfenv>
#include <cmath>
#include <limits>

#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {
// 2^63 is exact in Extended; the valid range is [-2^63, 2^63).
constexpr Extended kTwo63 = 9223372036854775808.0L;

std::int64_t ToInt64(Extended integral) {
  if (!(integral >= -kTwo63 && integral < kTwo63)) Raise<EInvalidOp>("Invalid floating point operation");
  return static_cast<std::int64_t>(integral);
}
}  // namespace

void CheckFinite(Extended value) {
  if (!std::isfinite(value)) Raise<EInvalidOp>("Invalid floating point operation");
}

std::int64_t Round(Extended value) {
  CheckFinite(value);
  // Under the default rounding mode nearbyintl rounds halves to even; the
  // mode is set explicitly so that no caller's setting can change the rule.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const Extended r = std::nearbyintl(value);
  std::fesetround(saved);
  return ToInt64(r);
}

std::int64_t Trunc(Extended value) {
  CheckFinite(value);
  return ToInt64(std::truncl(value));
}

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c == 0) return -1;
  const std::int64_t product = std::int64_t{a} * b;
  std::int64_t quotient = product / c;
  const std::int64_t remainder = product % c;
  // |remainder| * 2 >= |c| rounds away from zero; both fit easily in 64 bits.
  const std::int64_t absRem = remainder < 0 ? -remainder : remainder;
  const std::int64_t absDiv = c < 0 ? -std::int64_t{c} : std::int64_t{c};
  if (absRem * 2 >= absDiv) quotient += ((product < 0) != (c < 0)) ? -1 : 1;
  if (quotient < std::numeric_limits<std::int32_t>::min() || quotient > std::numeric_limits<std::int32_t>::max())
    return -1;
  return static_cast<std::int32_t>(quotient);
}

}  // namespace swivlet
