#pragma once
// A switch that makes one allocation fail, for tests that prove every
// failure point of a scenario ends cleanly. Arm(n) makes the n-th counted
// allocation after it fail once (1 = the next one); the raster layer asks
// AllocationFails() before it takes pixel memory, and test programs link a
// replacement operator new (tests/support) that asks too. The switch is
// per thread, so an armed test never makes another thread's work fail;
// disarmed, a check is one thread-local load.

#include <cstdint>

namespace swivlet {

namespace rtl::fault {

// The n-th allocation from now on this thread fails (n >= 1); Arm(0)
// counts allocations without failing any.
void Arm(std::uint64_t n) noexcept;
void Disarm() noexcept;
// Allocations counted on this thread since the last Arm.
std::uint64_t Counted() noexcept;
// Whether the armed failure has happened.
bool Fired() noexcept;
// Called before each allocation: true when this one is to fail.
bool AllocationFails() noexcept;

// Called on this thread at the moment the armed failure happens (nullptr:
// nothing); a test that hunts a failure point prints a stack trace here.
using TFiredHook = void (*)();
void SetFiredHook(TFiredHook hook) noexcept;

// Arms for the extent of a scope.
class TArmed {
 public:
  explicit TArmed(std::uint64_t n) noexcept { Arm(n); }
  ~TArmed() { Disarm(); }
  TArmed(const TArmed&) = delete;
  TArmed& operator=(const TArmed&) = delete;
};

// Turns the switch off for the extent of a scope without losing its place:
// allocations inside are neither counted nor failed, so a test can inspect
// its objects in the middle of an armed run.
class TSuspended {
 public:
  TSuspended() noexcept;
  ~TSuspended();
  TSuspended(const TSuspended&) = delete;
  TSuspended& operator=(const TSuspended&) = delete;

 private:
  bool FWasArmed;
};

}  // namespace rtl::fault

}  // namespace swivlet
