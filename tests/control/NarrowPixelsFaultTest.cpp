// Narrow turns when memory runs out: EOutOfMemory, never a raw
// std::bad_alloc, and the destination of a failed call left as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

// Fails the first allocation of a turn, then the second and so on, until a turn finishes with no
// failure left to strike. The wanted pixels are made beforehand, while nothing is armed.
TEST(NarrowPixelsFaults, EveryFailingAllocationRaisesOutOfMemory) {
  for (std::int32_t b : {1, 3}) {
    const std::int32_t W = 37, H = 23;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(b * W * H));
    for (std::size_t k = 0; k < px.size(); ++k) px[k] = static_cast<std::uint8_t>(k * 7);
    const TConstPixelBuffer source{px.data(), W, H, b * W, b};
    const TPixelImage want = CreateRotatedPixels(source, 0x123456, 30);
    const std::size_t bytes = static_cast<std::size_t>(want.Stride() * want.Height);
    const auto* wanted = reinterpret_cast<const std::uint8_t*>(want.Pixels.get());
    bool completed = false;
    // The limit ends the loop even if every turn keeps failing.
    for (std::uint64_t n = 1; !completed && n < 100; ++n) {
      try {
        const rtl::fault::TArmed armed(n);
        const TPixelImage got = CreateRotatedPixels(source, 0x123456, 30);
        // Not fired means the turn needed fewer than n allocations, so all of them have been
        // tried. A turn that survives a fired failure must still give the right pixels, and the
        // loop goes on.
        completed = !rtl::fault::Fired();
        const auto* gotBytes = reinterpret_cast<const std::uint8_t*>(got.Pixels.get());
        EXPECT_TRUE(std::equal(wanted, wanted + bytes, gotBytes)) << b << " bytes, allocation " << n;
      } catch (const EOutOfMemory&) {
        // The expected failure.
      } catch (...) {
        ADD_FAILURE() << b << " bytes: allocation " << n << " failing raised something else";
      }
    }
    // Catches a loop that ran into its limit.
    EXPECT_TRUE(completed) << b;
  }
}
