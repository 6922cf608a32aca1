// Worker threads that cannot start for want of memory: the turn goes on
// with the workers that did start. A separate program because it replaces
// operator new, which ThreadSanitizer's runtime also does.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotatePool.h>
#include <swivlet/platform/rtl/FaultInjection.h>

#include "tests/threads/PoolTestSupport.h"

using namespace swivlet;
using namespace pooltest;

// Each worker start takes one allocation on the calling thread: when the
// n-th fails, the turn goes on with the n - 1 workers started before it,
// gives the right pixels and raises nothing.
TEST(RotationPool, AWorkerThatCannotStartLeavesTheTurnToFewerThreads) {
  const Picture picture;
  const TPixelImage want = picture.Alone(30);
  for (std::uint64_t n = 1; n <= 4; ++n) {
    // A fresh pool in each child: none of the parent's workers came over.
    const int status = InChild([&] {
      std::vector<std::uint32_t> out(static_cast<std::size_t>(want.Width) * static_cast<std::size_t>(want.Height));
      const TRotationThreadsScope scope(4);
      try {
        const rtl::fault::TArmed armed(n);
        RotatePixelBuffer(picture.Buffer(),
                          {reinterpret_cast<std::uint8_t*>(out.data()), want.Width, want.Height, want.Stride()},
                          0xFF204060u, 30);
        if (!rtl::fault::Fired()) return n == 4 ? 0 : 3;
      } catch (...) {
        return 4;
      }
      if (!std::equal(out.begin(), out.end(), want.Pixels.get())) return 1;
      if (detail::PoolWorkers() != static_cast<std::int32_t>(n - 1)) return 2;
      return 0;
    });
    EXPECT_EQ(status, 0) << "allocation " << n << " failing (1 wrong pixels, 2 wrong worker count, 3 nothing failed, "
                         << "4 raised)";
  }
}
