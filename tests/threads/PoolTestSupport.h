#pragma once
// What the tests of the rotation pool share: a picture large enough to be
// split over several threads, and a forked child's result by exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <swivlet/control/Rotate.h>

namespace pooltest {

using namespace swivlet;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A picture large enough to be split over several threads, and its turns.
struct Picture {
  static constexpr int W = 700, H = 500;
  std::vector<std::uint32_t> pixels;
  Picture() : pixels(static_cast<std::size_t>(W * H)) {
    std::mt19937 rng(41);
    for (auto& p : pixels) p = static_cast<std::uint32_t>(rng());
  }
  TConstPixelBuffer Buffer() const { return {reinterpret_cast<const std::uint8_t*>(pixels.data()), W, H, 4 * W}; }
  // The turn by angle on the calling thread alone.
  TPixelImage Alone(Extended angle) const {
    const TRotationThreadsScope one(1);
    return CreateRotatedPixels(Buffer(), 0xFF204060u, angle);
  }
  // Whether a turn by angle into a buffer of the caller's, on count
  // threads, gives what the calling thread alone gives.
  bool TurnsRight(Extended angle, std::int32_t count) const {
    const TPixelImage want = Alone(angle);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(want.Width) * static_cast<std::size_t>(want.Height));
    const TRotationThreadsScope scope(count);
    RotatePixelBuffer(Buffer(), {reinterpret_cast<std::uint8_t*>(out.data()), want.Width, want.Height, want.Stride()},
                      0xFF204060u, angle);
    return std::equal(out.begin(), out.end(), want.Pixels.get());
  }
};

// Runs child in a forked process with an alarm against hangs; returns its
// exit status, or -signal when a signal ended it.
template <class F>
int InChild(F child) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    _exit(child());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace pooltest
