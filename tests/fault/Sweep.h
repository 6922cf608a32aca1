#pragma once
// The allocation-failure sweep: a scenario is a list of steps; a run arms
// the fault switch at N, runs the steps until one raises, and then checks
// what a failed call must leave behind. Each run happens in a child process,
// so a crash, std::terminate or sanitizer report at one N is reported with
// that N and the sweep goes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace faultsweep {

// What a scenario's steps act on; each scenario keeps its objects in a
// subclass. Destroying it must free every raster object the steps made.
struct TScene {
  virtual ~TScene() = default;
  // Results the steps record (pixel hashes); a run that succeeds, and the
  // disarmed run after any failure, must record the same as a clean run.
  std::vector<std::uint64_t> Results;
};

struct TStep {
  std::string Name;
  std::function<void(TScene&)> Run;
  // The state the step must leave as it was when it raises, read with the
  // switch suspended before and after the step; empty when nothing is
  // checked.
  std::function<std::string(TScene&)> Snapshot;
};

struct TScenario {
  std::function<std::unique_ptr<TScene>()> MakeScene;
  std::vector<TStep> Steps;
};

struct TSweepReport {
  std::uint64_t Allocations = 0;      // failure points of the scenario
  std::vector<std::uint64_t> Swept;   // the N that were run
  std::vector<std::string> Problems;  // what went wrong, by N
};

// Which N to run: every one, or a deterministic sample (the first few
// allocations of every step and an even spread of the rest, at most about
// `budget` runs). SWIVLET_FAULT_SWEEP=full in the environment forces every
// N; SWIVLET_FAULT_N=n runs that one N in this process and prints the
// stack of the failed allocation, for debugging.
TSweepReport Sweep(const TScenario& scenario, std::size_t budget);

// Whether this program runs under AddressSanitizer, which names the file
// and line of each frame of a failed allocation.
bool SanitizedBuild();

// FNV-1a over bytes, for pixel results.
std::uint64_t Hash(const void* data, std::size_t size, std::uint64_t seed = 1469598103934665603ull);

}  // namespace faultsweep
