/*
 * Shifts a rectangle with overflow checks: each sum is formed in 64 bits and accepted only if it
 * fits in 32.
 */
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace {
bool AddFits(std::int32_t a, std::int32_t b, std::int32_t& out) {
  const std::int64_t sum = std::int64_t{a} + b;
  if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(sum);
  return true;
}
}  // namespace

BOOL OffsetRect(TRect& rect, std::int32_t dx, std::int32_t dy) {
  // Left may already be stored when Right fails, as with Right 2147483647 and dx 1, so rect is
  // written only after all four sums fit.
  TRect moved;
  if (!AddFits(rect.Left, dx, moved.Left) || !AddFits(rect.Right, dx, moved.Right) ||
      !AddFits(rect.Top, dy, moved.Top) || !AddFits(rect.Bottom, dy, moved.Bottom))
    return FALSE;
  rect = moved;
  return TRUE;
}

}  // namespace swivlet
