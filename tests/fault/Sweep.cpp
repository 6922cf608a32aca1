/*
 * Finds out how many allocations a scenario makes, then repeats it with one chosen allocation
 * failing each time and collects what went wrong. A clean run comes first, since its counts and
 * results are the yardstick for the others. Each run normally has its own forked child, which
 * sends a line-based report back through a pipe, so a crash, hang or leak spoils only that run.
 * Within a run the steps go once armed and, if a failure was asked for, once more disarmed. A hook
 * stores the failing allocation's stack in globals, to be turned into text later.
 */
#include "tests/fault/Sweep.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <sstream>
#include <typeinfo>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The nested test keeps a preprocessor that lacks it from
// having to parse the call.
#define SWEEP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// A compiler that offers both ways defines the macro twice, which is allowed because the
// definitions are identical.
#define SWEEP_ASAN 1
#endif
#ifdef SWEEP_ASAN
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace faultsweep {

// The seed is the running value, so hashing rows one after another, each with the last result,
// equals hashing them joined. With size 0 the data is not read and may be null.
std::uint64_t Hash(const void* data, std::size_t size, std::uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = seed;
  for (std::size_t k = 0; k < size; ++k) h = (h ^ p[k]) * 1099511628211ull;
  return h;
}

namespace {

// ------------------------------------------------ where the failure happened

constexpr int kMaxFrames = 64;
// Fixed storage, because it is filled at the very moment an allocation fails.
void* gFrames[kMaxFrames];
int gFrameCount = 0;

// Called as the fired hook. It stores raw addresses only; finding names for them allocates and has
// to wait until the run is disarmed.
void CaptureStack() { gFrameCount = backtrace(gFrames, kMaxFrames); }

// The project's frames of the failed allocation, innermost first.
std::string FailedAllocationSite() {
  std::string out;
  int shown = 0;
#ifdef SWEEP_ASAN
  for (int k = 0; k < gFrameCount && shown < 8; ++k) {
    char line[512];
    // Return addresses point past the call.
    __sanitizer_symbolize_pc(static_cast<char*>(gFrames[k]) - 1, "%F %S", line, sizeof line);
    const std::string frame = line;
    // Keeps only frames whose source path has one of these two directories, so test and library
    // frames do not use up the eight shown.
    if (frame.find("/platform/") == std::string::npos && frame.find("/control/") == std::string::npos) continue;
    const auto root =
        frame.find("/platform/") != std::string::npos ? frame.find("/platform/") : frame.find("/control/");
    // Looks backwards from the directory because a function's name may contain spaces. "Foo(int,
    // int) /src/platform/a.cpp:12" becomes "Foo(int, int) (platform/a.cpp:12)".
    const auto space = frame.rfind(' ', root);
    out += "\n      at " + frame.substr(0, space) + " (" + frame.substr(root + 1) + ")";
    ++shown;
  }
#else
  // Returns one block holding all the names, or null, so a single free releases everything and is
  // harmless after a failure.
  char** names = backtrace_symbols(gFrames, gFrameCount);
  for (int k = 0; names != nullptr && k < gFrameCount && shown < 12; ++k, ++shown)
    out += std::string("\n      at ") + names[k];
  std::free(names);
#endif
  return out;
}

std::string Demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails. The text is copied before the buffer,
  // which the caller owns, is freed.
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

// ------------------------------------------------------------ one run

struct TRunResult {
  std::vector<std::uint64_t> Boundaries;  // allocations counted before each step, then the total
  std::vector<std::uint64_t> Results;
  std::vector<std::string> Problems;
  std::string Site;  // the failed allocation's stack, when there were problems
  // Set when the child described its own end before dying, so that the parent does not report the
  // same death again from the exit status.
  bool ReportedDeath = false;
};

// Runs the steps armed at n (0: count only) and, after a failure, checks
// the state the failing step left and runs every step again disarmed.
TRunResult RunOnce(const TScenario& scenario, std::uint64_t n, const std::vector<std::uint64_t>* expected) {
  TRunResult out;
  const auto problem = [&](const std::string& text) { out.Problems.push_back(text); };
  // Taken before the scene exists and compared after it is destroyed, so anything still counted
  // then was left behind by the run.
  const std::size_t objectsBefore = GdiObjectCount();
  std::unique_ptr<TScene> scene;
  std::string failedStep;
  {
    // Only the scene's making and the steps run armed; the bookkeeping
    // around them is suspended, so that it neither fails nor counts.
    using rtl::fault::TSuspended;
    const rtl::fault::TArmed armed(n);
    bool stopped = false;
    const auto attempt = [&](const std::string& where, const std::function<void()>& f,
                             const std::function<std::string(TScene&)>& snapshot) {
      std::string before;
      if (snapshot) {
        const TSuspended quiet;
        before = snapshot(*scene);
      }
      try {
        // Only this call runs exposed. The name and the function arrive ready-made by reference,
        // and each handler suspends before it builds any text.
        f();
        return;
      } catch (const EOutOfMemory& e) {
        const TSuspended quiet;
        // An out-of-memory error is right only if the sweep caused it; raised without a fired
        // failure, it is a problem of its own.
        if (!rtl::fault::Fired()) problem(where + " raised " + Demangled(typeid(e)) + " with no allocation failed");
        const std::string after = snapshot ? snapshot(*scene) : std::string();
        // Without a snapshot both texts are empty and nothing is reported.
        if (after != before)
          problem(where + " raised but changed its object:\n    before: " + before + "\n    after:  " + after);
      } catch (const std::bad_alloc& e) {
        const TSuspended quiet;
        problem(where + " let a raw " + Demangled(typeid(e)) + " out");
      } catch (const std::exception& e) {
        const TSuspended quiet;
        problem(where + " raised " + Demangled(typeid(e)) + " (not EOutOfMemory): " + e.what());
      } catch (...) {
        const TSuspended quiet;
        problem(where + " raised something that is not an exception class");
      }
      const TSuspended quiet;
      failedStep = where;
      stopped = true;
    };
    // The scene is assigned only once MakeScene has returned, so a failure while making it leaves
    // the pointer null. The disarmed pass below tests for that.
    const std::function<void()> make = [&] { scene = scenario.MakeScene(); };
    std::vector<std::string> names;
    std::vector<std::function<void()>> runs;
    std::string setUp;
    {
      const TSuspended quiet;
      setUp = "setting up the scene";
      for (const TStep& step : scenario.Steps) {
        names.push_back("step '" + step.Name + "'");
        runs.emplace_back([&scene, &step] { step.Run(*scene); });
      }
      // Room for one entry per step and the total. The push_backs below run armed and not
      // suspended, so a vector growing there would shift the numbering or take the failure itself.
      out.Boundaries.reserve(scenario.Steps.size() + 1);
    }
    attempt(setUp, make, {});
    for (std::size_t k = 0; !stopped && k < scenario.Steps.size(); ++k) {
      // With counts 10, 14, 14 the scene took allocations 1 to 10, the first step 11 to 14 and the
      // second none.
      out.Boundaries.push_back(rtl::fault::Counted());
      attempt(names[k], runs[k], scenario.Steps[k].Snapshot);
    }
    out.Boundaries.push_back(rtl::fault::Counted());
  }
  if (!rtl::fault::Fired() || failedStep.empty()) {
    // Ran to the end (the failed allocation, if any, was absorbed): the
    // results must be a clean run's.
    if (expected != nullptr && scene != nullptr && scene->Results != *expected)
      problem("the run succeeded with different results than a clean run");
  }
  // Results are handed on only from a run in which no step failed and no problem was found.
  if (failedStep.empty() && out.Problems.empty() && scene != nullptr) out.Results = scene->Results;

  if (n != 0) {
    // Whatever state the failure left, the objects must still work.
    try {
      // A failure while making the scene left nothing to repeat on, so a new one is made;
      // otherwise the same objects are used again, since whether they still work is the question.
      // Old results are cleared so the full list can be compared.
      if (scene == nullptr) scene = scenario.MakeScene();
      scene->Results.clear();
      for (const TStep& step : scenario.Steps) {
        try {
          step.Run(*scene);
        } catch (const std::exception& e) {
          problem("afterwards, step '" + step.Name + "' raised " + Demangled(typeid(e)) + ": " + e.what());
          // Leaves the loop, because later steps build on this one; the outer handler then ends
          // the pass.
          throw;
        }
      }
      if (expected != nullptr && scene->Results != *expected) {
        // Finds the first index that differs, or the shorter length. Expected 7, 8, 9 against
        // recorded 7, 8 stops at 2 and reads "result 2 of 3, 2 recorded".
        std::size_t k = 0;
        while (k < scene->Results.size() && k < expected->size() && scene->Results[k] == (*expected)[k]) ++k;
        problem("afterwards, a disarmed run gives different results (first difference at result " + std::to_string(k) +
                " of " + std::to_string(expected->size()) + ", " + std::to_string(scene->Results.size()) +
                " recorded)");
      }
    } catch (...) {
    }
  }
  // Must come before the count, as a living scene still holds raster objects.
  scene.reset();
  if (GdiObjectCount() != objectsBefore)
    problem("leaked " + std::to_string(static_cast<long long>(GdiObjectCount() - objectsBefore)) + " raster objects");
  return out;
}

// ------------------------------------------------------------ child processes

int gReportFd = -1;  // the child's end of the pipe

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, hence the loop. On an error it gives up; a normal
    // report cut short lacks its closing E line, which the parent notices.
    const ssize_t k = write(fd, text.data() + done, text.size() - done);
    if (k <= 0) return;
    done += static_cast<std::size_t>(k);
  }
}

std::string Escape(std::string s) {
  // The report is read line by line, while problems and stacks span several lines. Unescape
  // reverses this in the parent.
  std::replace(s.begin(), s.end(), '\n', '\x1f');
  return s;
}

std::string Unescape(std::string s) {
  std::replace(s.begin(), s.end(), '\x1f', '\n');
  return s;
}

// Runs n in a child and reads its report back; a child that dies is a
// problem of its own.
TRunResult RunInChild(const TScenario& scenario, std::uint64_t n, const std::vector<std::uint64_t>* expected) {
  int fds[2];
  if (pipe(fds) != 0) return {{}, {}, {"cannot make a pipe"}, {}, false};
  // Flushed before the fork so that the child does not inherit buffered text and print it a second
  // time.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return {{}, {}, {"cannot fork"}, {}, false};
  if (pid == 0) {
    close(fds[0]);
    gReportFd = fds[1];
    // After 60 seconds the signal ends the child, and the parent reports it as a death by signal.
    alarm(60);  // a hang is a failure too
    // A run that ends the process still says where its allocation failed.
    std::set_terminate([] {
      // Disarmed first, since building the report allocates and must not fail in turn.
      rtl::fault::Disarm();
      const std::string site = FailedAllocationSite();
      std::fprintf(stderr, "std::terminate was called; the failed allocation%s\n", site.c_str());
      WriteAll(gReportFd, "P std::terminate was called\nS " + Escape(site) + "\nD\n");
      std::abort();
    });
#ifdef SWEEP_ASAN
    __sanitizer_set_death_callback([] {
      rtl::fault::Disarm();
      WriteAll(gReportFd, "P a sanitizer report (see the output above)\nS " + Escape(FailedAllocationSite()) + "\nD\n");
    });
#endif
    std::string report;
    try {
      const TRunResult r = RunOnce(scenario, n, expected);
      for (std::uint64_t b : r.Boundaries) report += "B " + std::to_string(b) + "\n";
      for (std::uint64_t h : r.Results) report += "R " + std::to_string(h) + "\n";
      for (const std::string& p : r.Problems) report += "P " + Escape(p) + "\n";
      if (!r.Problems.empty() && rtl::fault::Fired()) report += "S " + Escape(FailedAllocationSite()) + "\n";
    } catch (...) {
      rtl::fault::Disarm();
      report += "P the sweep's own bookkeeping raised\n";
    }
#ifdef SWEEP_ASAN
    // This form of the check returns instead of ending the process, so the finding can still go
    // into the report. The run's own results are already destroyed here.
    if (__lsan_do_recoverable_leak_check() != 0) report += "P heap memory leaked (see the report above)\n";
#endif
    report += "E\n";
    WriteAll(fds[1], report);
    close(fds[1]);
    // Skips exit handlers and static destructors, which belong to the parent's test program.
    _exit(0);
  }
  // The parent must drop its own copy of the write end, or the read loop below would never see the
  // end of the pipe.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t k = read(fds[0], buffer, sizeof buffer);
    if (k <= 0) break;
    text.append(buffer, static_cast<std::size_t>(k));
  }
  close(fds[0]);
  int status = 0;
  // Waited for only after the pipe is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  TRunResult r;
  std::istringstream lines(text);
  std::string line;
  bool ended = false;
  while (std::getline(lines, line)) {
    if (line.rfind("B ", 0) == 0) r.Boundaries.push_back(std::stoull(line.substr(2)));
    if (line.rfind("R ", 0) == 0) r.Results.push_back(std::stoull(line.substr(2)));
    if (line.rfind("P ", 0) == 0) r.Problems.push_back(Unescape(line.substr(2)));
    if (line.rfind("S ", 0) == 0) r.Site = Unescape(line.substr(2));
    if (line == "D") r.ReportedDeath = true;
    if (line == "E") ended = true;
  }
  // A death the child has described needs nothing more. Otherwise a signal, a nonzero status or a
  // missing E line each count as a problem.
  if (r.ReportedDeath) {
  } else if (WIFSIGNALED(status))
    r.Problems.push_back("the run died of signal " + std::to_string(WTERMSIG(status)) + " (" +
                         strsignal(WTERMSIG(status)) + "); see the output above");
  else if (!ended || WEXITSTATUS(status) != 0)
    r.Problems.push_back("the run ended with status " + std::to_string(WEXITSTATUS(status)) +
                         " before it finished (a sanitizer report or std::terminate; see the output above)");
  return r;
}

// Picks the first three and the last allocation of every step, then spreads the rest of the budget
// evenly. Boundaries 10, 14, 14 with a budget of 8 give 11 to 14 from the first step and none from
// the second; the spread of 4 makes a stride of 3 and adds 2, 5 and 8. The boundaries must not be
// empty.
std::vector<std::uint64_t> Sample(const std::vector<std::uint64_t>& boundaries, std::size_t budget) {
  const std::uint64_t total = boundaries.back();
  std::set<std::uint64_t> picked;
  for (std::size_t k = 0; k + 1 < boundaries.size(); ++k) {
    const std::uint64_t first = boundaries[k] + 1, last = boundaries[k + 1];
    for (std::uint64_t n = first; n <= last && n < first + 3; ++n) picked.insert(n);
    if (last >= first) picked.insert(last);
  }
  // Step picks are kept even when they use up the budget; the spread is then left out. Allocations
  // of the scene's making are reached only through this spread.
  if (picked.size() < budget && total > 0) {
    const std::uint64_t spread = budget - picked.size();
    const std::uint64_t stride = std::max<std::uint64_t>(1, total / std::max<std::uint64_t>(1, spread));
    for (std::uint64_t n = 1 + stride / 2; n <= total; n += stride) picked.insert(n);
  }
  return {picked.begin(), picked.end()};
}

}  // namespace

bool SanitizedBuild() {
#ifdef SWEEP_ASAN
  return true;
#else
  return false;
#endif
}

TSweepReport Sweep(const TScenario& scenario, std::size_t budget) {
  TSweepReport report;
  void* warm[4];
  backtrace(warm, 4);  // loads what backtrace needs before any run is armed
  rtl::fault::SetFiredHook(&CaptureStack);

  // Runs one chosen N in this process, without a fork, which suits a debugger. The hook is
  // replaced after the clean run so that the stack is printed at the moment of failure.
  if (const char* single = std::getenv("SWIVLET_FAULT_N")) {
    const std::uint64_t n = std::strtoull(single, nullptr, 10);
    const TRunResult clean = RunOnce(scenario, 0, nullptr);
    rtl::fault::SetFiredHook([] {
#ifdef SWEEP_ASAN
      __sanitizer_print_stack_trace();
#endif
      CaptureStack();
    });
    const TRunResult r = RunOnce(scenario, n, &clean.Results);
    report.Allocations = clean.Boundaries.back();
    report.Swept = {n};
    for (const std::string& p : r.Problems) report.Problems.push_back("N=" + std::to_string(n) + ": " + p);
    if (!r.Problems.empty() && rtl::fault::Fired())
      report.Problems.push_back("N=" + std::to_string(n) + ": the failed allocation" + FailedAllocationSite());
    rtl::fault::SetFiredHook(nullptr);
    return report;
  }

  const TRunResult clean = RunInChild(scenario, 0, nullptr);
  for (const std::string& p : clean.Problems) report.Problems.push_back("clean run: " + p);
  // No boundaries means the child ended before reporting, so there is nothing to choose from.
  // Allocations stays at its initial value.
  if (clean.Boundaries.empty()) return report;
  report.Allocations = clean.Boundaries.back();
  const char* mode = std::getenv("SWIVLET_FAULT_SWEEP");
  const bool full = mode != nullptr && std::string(mode) == "full";
  if (full || report.Allocations <= budget) {
    for (std::uint64_t n = 1; n <= report.Allocations; ++n) report.Swept.push_back(n);
  } else {
    report.Swept = Sample(clean.Boundaries, budget);
  }
  for (std::uint64_t n : report.Swept) {
    const TRunResult r = RunInChild(scenario, n, &clean.Results);
    // Name the step the failed allocation belongs to.
    std::string at = "N=" + std::to_string(n) + " (allocation " + std::to_string(n) + " of setting up the scene): ";
    // A step owns the allocations after its boundary up to and including the next. With boundaries
    // 10 and 14, N = 12 is allocation 2 of the first step; an N of 10 or less keeps the scene's
    // label above.
    for (std::size_t k = 0; k < scenario.Steps.size(); ++k)
      if (n > clean.Boundaries[k] && n <= clean.Boundaries[k + 1])
        at = "N=" + std::to_string(n) + " (allocation " + std::to_string(n - clean.Boundaries[k]) + " of step '" +
             scenario.Steps[k].Name + "'): ";
    for (const std::string& p : r.Problems) report.Problems.push_back(at + p);
    if (!r.Problems.empty() && !r.Site.empty()) report.Problems.push_back(at + "  the failed allocation" + r.Site);
  }
  rtl::fault::SetFiredHook(nullptr);
  return report;
}

}  // namespace faultsweep
