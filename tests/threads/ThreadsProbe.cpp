// A fresh process for tests of the rotation threads. With no argument it
// prints the thread count a turn on its first thread may use, for runs
// with another environment or affinity mask. With "refused" it turns a
// large picture on four threads after limiting its address space so that
// no thread stack fits (a fresh process has no stacks of exited threads to
// reuse), and prints "pixels right, workers N" or what went wrong.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotatePool.h>

using namespace swivlet;

namespace {

int Refused() {
  const int W = 700, H = 500;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(W * H));
  std::mt19937 rng(43);
  for (auto& p : pixels) p = static_cast<std::uint32_t>(rng());
  const TConstPixelBuffer source{reinterpret_cast<const std::uint8_t*>(pixels.data()), W, H, 4 * W};
  TPixelImage want;
  {
    const TRotationThreadsScope one(1);
    want = CreateRotatedPixels(source, 0xFF000000u, 30);
  }
  std::vector<std::uint32_t> out(static_cast<std::size_t>(want.Width) * static_cast<std::size_t>(want.Height));
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // Room for small allocations, none for an 8 MiB thread stack.
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{2} << 20);
  const rlimit room{limit, limit};
  if (setrlimit(RLIMIT_AS, &room) != 0) {
    std::printf("no limit\n");
    return 1;
  }
  const TRotationThreadsScope four(4);
  try {
    RotatePixelBuffer(source, {reinterpret_cast<std::uint8_t*>(out.data()), want.Width, want.Height, want.Stride()},
                      0xFF000000u, 30);
  } catch (const std::exception& e) {
    std::printf("raised %s\n", e.what());
    return 1;
  }
  const bool right = std::equal(out.begin(), out.end(), want.Pixels.get());
  std::printf("pixels %s, workers %d\n", right ? "right" : "wrong", static_cast<int>(detail::PoolWorkers()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "refused") == 0) return Refused();
  std::printf("%d\n", static_cast<int>(RotationThreads()));
  return 0;
}
