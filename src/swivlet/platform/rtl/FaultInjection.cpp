#include <swivlet/platform/rtl/FaultInjection.h>

namespace swivlet {

namespace rtl::fault {
namespace {

// Constant-initialised, so reading them needs no thread-local guard, even
// from inside operator new while a thread starts or ends.
thread_local bool armed = false;
thread_local bool fired = false;
thread_local std::uint64_t target = 0;
thread_local std::uint64_t counted = 0;
thread_local TFiredHook firedHook = nullptr;

}  // namespace

void Arm(std::uint64_t n) noexcept {
  armed = true;
  fired = false;
  target = n;
  counted = 0;
}

void Disarm() noexcept { armed = false; }

std::uint64_t Counted() noexcept { return counted; }

bool Fired() noexcept { return fired; }

bool AllocationFails() noexcept {
  if (!armed) return false;
  ++counted;
  if (fired || target == 0 || counted != target) return false;
  fired = true;
  if (firedHook != nullptr) {
    // The hook may allocate; those allocations must not count.
    TSuspended quiet;
    firedHook();
  }
  return true;
}

void SetFiredHook(TFiredHook hook) noexcept { firedHook = hook; }

TSuspended::TSuspended() noexcept : FWasArmed(armed) { armed = false; }

TSuspended::~TSuspended() { armed = FWasArmed; }

}  // namespace rtl::fault

}  // namespace swivlet
