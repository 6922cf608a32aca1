// The rotation engine's worker pool: several callers at once, a forked
// child, a program that exits with workers parked, threads the system
// refuses, and the default thread count as the environment and the
// affinity mask give it. Everything that forks checks the child's result by its exit
// status; a child that hangs is ended by an alarm and fails the test.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/RotatePool.h>

#include "tests/threads/PoolTestSupport.h"

using namespace swivlet;
using namespace pooltest;

namespace {

// The threads of this process.
int ThreadsNow() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs the probe program with the arguments, on the given CPUs (none: as
// this process), SWIVLET_THREADS set to env or unset, and returns what it
// printed; an empty string when it failed.
std::string Probe(const std::vector<const char*>& args, const std::vector<std::size_t>& cpus,
                  const std::optional<std::string>& env = std::nullopt) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    if (!cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t cpu : cpus) CPU_SET(cpu, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(20);
    }
    if (env)
      setenv("SWIVLET_THREADS", env->c_str(), 1);
    else
      unsetenv("SWIVLET_THREADS");
    std::vector<char*> argv{const_cast<char*>(SWIVLET_THREADS_PROBE)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    alarm(60);
    execv(SWIVLET_THREADS_PROBE, argv.data());
    _exit(21);
  }
  close(ends[1]);
  std::string text;
  char buffer[64];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return text;
}

}  // namespace

// Callers on several threads, each with its own count, share the pool:
// every turn gives the single-thread pixels (and ThreadSanitizer sees no
// race in the hand-over).
TEST(Threads, SeveralCallersTurnLargePicturesAtOnce) {
  const Picture picture;
  const Extended angles[] = {30, 90, 137.5L, 0.0001L};
  std::vector<TPixelImage> alone;
  for (Extended angle : angles) alone.push_back(picture.Alone(angle));
  const std::int32_t counts[] = {2, 3, 7, 16, 4, 1};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::atomic<int> mismatches{0}, runs{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::size(counts); ++t) {
    threads.emplace_back([&, t] {
      const TRotationThreadsScope scope(counts[t]);
      for (std::size_t k = 0; k < 40 && std::chrono::steady_clock::now() < deadline; ++k) {
        const std::size_t a = (t + k) % std::size(angles);
        const TPixelImage got = CreateRotatedPixels(picture.Buffer(), 0xFF204060u, angles[a]);
        const std::size_t n = static_cast<std::size_t>(got.Width) * static_cast<std::size_t>(got.Height);
        if (got.Width != alone[a].Width || !std::equal(got.Pixels.get(), got.Pixels.get() + n, alone[a].Pixels.get()))
          ++mismatches;
        ++runs;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GE(runs.load(), static_cast<int>(std::size(counts)));
  EXPECT_GE(detail::PoolWorkers(), 1);
}

// A child forked while the parent's workers are parked, or while another
// thread of the parent is in the middle of a banded turn, turns on workers
// of its own and does not hang on the parent's lock.
TEST(RotationPool, ForkedChildTurnsOnAPoolOfItsOwn) {
  const Picture picture;
  ASSERT_TRUE(picture.TurnsRight(30, 4));
  ASSERT_GE(detail::PoolWorkers(), 3);
  const auto child = [&] {
    if (!picture.TurnsRight(45, 4)) return 1;
    // Only the forking thread came over: a turn that ran on workers must
    // have started them here.
    if (ThreadsNow() < 2) return 2;
    return 0;
  };
  EXPECT_EQ(InChild(child), 0) << "forked with the workers parked";

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread busy([&] {
    while (!stop.load())
      if (!picture.TurnsRight(137.5L, 8)) ++wrong;
  });
  for (int k = 0; k < 20; ++k) EXPECT_EQ(InChild(child), 0) << "forked during a turn, " << k;
  stop = true;
  busy.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A program may end with workers parked, by exit() with its static objects
// destroyed, or by returning from a thread that used the pool.
TEST(RotationPool, ProgramExitsWithWorkersParked) {
  const Picture picture;
  EXPECT_EQ(InChild([&] {
              if (!picture.TurnsRight(30, 8)) return 1;
              std::exit(7);
            }),
            7);
  EXPECT_EQ(InChild([&] {
              bool right = false;
              std::thread([&] { right = picture.TurnsRight(30, 8); }).join();
              if (!right) return 1;
              std::exit(7);
            }),
            7);
}

// When the system refuses a thread (here: no address space left for its
// stack), the turn runs on the calling thread.
TEST(RotationPool, ThreadsTheSystemRefusesLeaveTheTurnToTheCaller) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs address space of its own";
  EXPECT_EQ(Probe({"refused"}, {}), "pixels right, workers 0\n");
}

// The default count: SWIVLET_THREADS where it is a positive whole number,
// else the CPUs of the affinity mask (as taskset sets it), in a new program.
TEST(RotationPool, DefaultCountFromTheEnvironmentAndTheAffinityMask) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<std::size_t> cpus;
  for (std::size_t c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mine)) cpus.push_back(c);
  if (cpus.size() < 2) GTEST_SKIP() << "fewer than two CPUs to run on";

  struct Case {
    std::optional<std::string> env;
    std::size_t cpus;
    int expected;
  };
  const Case cases[] = {
      {std::nullopt, 2, 2}, {std::nullopt, 1, 1}, {"5", 2, 5},  {"1", 2, 1}, {"0", 2, 2},
      {"-3", 2, 2},         {"junk", 2, 2},       {"7x", 1, 1}, {"", 2, 2},  {"99999", 1, 1024},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> use(cpus.begin(), cpus.begin() + static_cast<std::ptrdiff_t>(c.cpus));
    EXPECT_EQ(Probe({}, use, c.env), std::to_string(c.expected) + "\n")
        << "SWIVLET_THREADS=" << c.env.value_or("(unset)") << " on " << c.cpus << " CPUs";
  }
}
