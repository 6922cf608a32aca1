// The process-wide memory budget for one decoded picture.

#include <atomic>
#include <cstdio>

#include <swivlet/platform/codecs/Image.h>

namespace swivlet {

namespace codecs {
namespace {

// Read once per decoded picture from any thread; relaxed order is enough,
// since no other data is published through it.
std::atomic<std::uint64_t> budget{kDefaultPictureMemoryBudget};

}  // namespace

void SetPictureMemoryBudget(std::uint64_t bytes) noexcept { budget.store(bytes, std::memory_order_relaxed); }

std::uint64_t PictureMemoryBudget() noexcept { return budget.load(std::memory_order_relaxed); }

std::string ReadableBytes(std::uint64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 5) value /= 1024, ++unit;
  char text[32];
  // One decimal, dropped when it is 0: "1 GiB", "1.5 GiB".
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string number = text;
  if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
  return number + " " + units[unit];
}

}  // namespace codecs

}  // namespace swivlet
