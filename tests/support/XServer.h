#pragma once
// A private X server for the tests that drive a real window: Xvfb started
// and stopped by the test, programs run with their output collected
// (xdotool, xwd), xwd's screen dumps read back, events awaited.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/platform/backend/Backend.h>

using namespace swivlet;

namespace swivlet::backend::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// Starts program with args. The child's standard input goes to /dev/null;
// its standard output to outFd and its standard error to errFd (each
// /dev/null when -1), and the file descriptor passFd, when given, becomes its
// descriptor 3. The child dies with the test process, so no crash of the
// test leaves it behind.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int outFd, int passFd = -1,
                   int errFd = -1) {
  std::vector<char*> argv;
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, 0);
  ::dup2(outFd >= 0 ? outFd : devNull, 1);
  ::dup2(errFd >= 0 ? errFd : devNull, 2);
  if (passFd >= 0) {
    if (passFd == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(passFd, 3);
  }
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Waits for the child until the deadline; kills it after that.
inline int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a child ended: its exit status, or the signal that killed it, and
// when; Finished is false when it was still running at the deadline (it is
// killed then).
struct TExit {
  bool Finished = false;
  bool Exited = false;
  int Status = -1;
  int Signal = 0;
  Clock::time_point At;
};

inline TExit WaitForExit(pid_t pid, Clock::time_point deadline) {
  TExit result;
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  result.At = Clock::now();
  if (got == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  result.Finished = got == pid;
  result.Exited = WIFEXITED(status);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

struct TRun {
  int Status = -1;
  std::string Out;
};

// Runs a program to its end (at most timeout) and collects its output.
inline TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       Clock::duration timeout = 10s) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const Clock::time_point deadline = Clock::now() + timeout;
  const pid_t pid = Spawn(program, args, fds[1]);
  ::close(fds[1]);
  TRun run;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.Out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (pid > 0) run.Status = Reap(pid, deadline);
  return run;
}

// A private X server on a display number it picks itself (-displayfd), so
// parallel tests never collide; screen is width x height x depth. Stopped in the destructor on every path.
class TXvfb {
 public:
  explicit TXvfb(const std::string& program, const std::string& screen = "1024x768x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // -noreset: by default the server resets when its last client leaves,
    // and refuses connections for a moment, so a test that connects again
    // (a second program, a new backend) could find no server.
    FPid = Spawn(program, {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, -1, fds[1]);
    ::close(fds[1]);
    std::string number;
    const Clock::time_point deadline = Clock::now() + 20s;
    char c = 0;
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fds[0], POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    // Built by appending: g++ 12 misreads ":" + string under -O3 (-Wrestrict).
    if (const std::size_t end = number.find('\n'); end != std::string::npos)
      FDisplay.append(":").append(number, 0, end);
  }
  ~TXvfb() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    Reap(FPid, Clock::now() + 5s);
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  // Empty when the server did not come up.
  const std::string& Display() const { return FDisplay; }

  // Ends the server with signal, as a crash or a logout would, and waits
  // until it is gone.
  void Kill(int signal) {
    if (FPid <= 0) return;
    ::kill(FPid, signal);
    Reap(FPid, Clock::now() + 5s);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  std::string FDisplay;
};

// An X display that no server serves: a number far above those that
// servers pick for themselves (-displayfd takes the lowest free one), with
// neither a socket nor a lock file.
inline std::string DeadDisplay() {
  for (int number = 65500; number < 65535; ++number) {
    const std::string n = std::to_string(number);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock"))
      return ":" + n;
  }
  return ":65535";
}

// The root window as 0x00RRGGBB pixels, top row first, from xwd's dump
// format (a big-endian header, a colour table, then Z-format pixels of 24 or
// 32 bits).
struct TScreenshot {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint32_t> Pixels;
  std::uint32_t At(std::int32_t x, std::int32_t y) const {
    return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)];
  }
};

inline std::optional<TScreenshot> ParseXwd(const std::string& data, std::string& error) {
  constexpr std::size_t headerWords = 25;
  if (data.size() < headerWords * 4) {
    error = "the dump is shorter than its header";
    return std::nullopt;
  }
  const auto word = [&](std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(data[offset + i]);
    return v;
  };
  std::uint32_t h[headerWords];
  for (std::size_t i = 0; i < headerWords; ++i) h[i] = word(i * 4);
  const std::uint32_t headerSize = h[0], format = h[2], width = h[4], height = h[5], byteOrder = h[7],
                      bitsPerPixel = h[11], bytesPerLine = h[12], redMask = h[14], greenMask = h[15], blueMask = h[16],
                      colours = h[19];
  if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 || width > 8192 ||
      height > 8192) {
    error = "unexpected dump layout (format " + std::to_string(format) + ", " + std::to_string(bitsPerPixel) +
            " bits per pixel)";
    return std::nullopt;
  }
  const std::size_t start = std::size_t{headerSize} + std::size_t{colours} * 12;
  const std::uint32_t bytesPerPixel = bitsPerPixel / 8;
  if (data.size() < start + std::size_t{bytesPerLine} * height || bytesPerLine < width * bytesPerPixel) {
    error = "the dump is shorter than its pixels";
    return std::nullopt;
  }
  const auto channel = [](std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return std::uint32_t{0};
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    return ((v & mask) >> shift) & 0xFF;
  };
  TScreenshot shot;
  shot.Width = static_cast<std::int32_t>(width);
  shot.Height = static_cast<std::int32_t>(height);
  shot.Pixels.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = start + std::size_t{y} * bytesPerLine + std::size_t{x} * bytesPerPixel;
      std::uint32_t v = 0;
      for (std::uint32_t i = 0; i < bytesPerPixel; ++i) {
        const std::uint32_t byte = static_cast<std::uint8_t>(data[at + i]);
        v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (bytesPerPixel - 1 - i));
      }
      shot.Pixels.push_back(channel(v, redMask) << 16 | channel(v, greenMask) << 8 | channel(v, blueMask));
    }
  return shot;
}

// Waits (at most 10 s in all) for an event that matches, dropping the others.
template <class Match>
std::optional<TEvent> AwaitEvent(TBackend& backend, Match match) {
  const Clock::time_point deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const auto event = backend.WaitEvent(static_cast<DWORD>(std::max<long long>(left, 1)));
    if (event && match(*event)) return event;
  }
  return std::nullopt;
}

}  // namespace swivlet::backend::test
