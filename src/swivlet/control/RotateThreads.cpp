#include <sched.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {

// Counts beyond this are taken as this many: more threads than any machine
// here has CPUs only add start-up and hand-over cost.
constexpr std::int32_t kMaxThreads = 1024;

std::atomic<std::int32_t> ProcessCount{0};
thread_local std::int32_t ThreadCount = 0;

void CheckCount(std::int32_t count) {
  if (count < 0)
    Raise<ERangeError>("A thread count of " + std::to_string(count) +
                       " is negative; give 1 or more, or 0 for the default");
}

// The number of CPUs this process may run on; 1 when it cannot be learnt.
std::int32_t AffinityCpus() {
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int got = sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count > 0 ? count : 1;
    if (errno != EINVAL) return 1;
  }
  return 1;
}

// SWIVLET_THREADS where it is a positive whole number, else the affinity
// mask's CPUs.
std::int32_t DefaultCount() {
  if (const char* text = std::getenv("SWIVLET_THREADS")) {
    std::int32_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec == std::errc{} && ptr == end && value > 0) return value;
  }
  return AffinityCpus();
}

}  // namespace

void SetRotationThreads(std::int32_t Count) {
  CheckCount(Count);
  ProcessCount.store(Count, std::memory_order_relaxed);
}

std::int32_t RotationThreads() {
  std::int32_t count = ThreadCount;
  if (count == 0) count = ProcessCount.load(std::memory_order_relaxed);
  if (count == 0) {
    static const std::int32_t fallback = DefaultCount();
    count = fallback;
  }
  return count < kMaxThreads ? count : kMaxThreads;
}

TRotationThreadsScope::TRotationThreadsScope(std::int32_t Count) : FPrevious(ThreadCount) {
  CheckCount(Count);
  ThreadCount = Count;
}

TRotationThreadsScope::~TRotationThreadsScope() { ThreadCount = FPrevious; }

}  // namespace swivlet
