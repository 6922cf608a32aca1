// Pixels of 1 and 3 bytes turn exactly as 32-bit pixels holding them do.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

using swivlet::detail::Isa;

namespace {

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::uint32_t kFill = 0xC1B2A394;

// W x H pixels of B bytes in memory of exactly the rows' reach: row y at
// Bits() + y * Stride(), rows Gap bytes apart beyond their pixels, bottom-up
// memory when BottomUp, the first byte Skew bytes into the store.
struct TLayout {
  std::int32_t Gap;
  bool BottomUp;
  std::int32_t Skew;
};

class TNarrow {
 public:
  TNarrow(std::int32_t w, std::int32_t h, std::int32_t b, TLayout l)
      : FW(w), FH(h), FB(b), FStep(std::ptrdiff_t{b} * w + l.Gap), FBottomUp(l.BottomUp), FSkew(l.Skew) {
    FStore.assign(static_cast<std::size_t>(FSkew + (h > 0 ? (h - 1) * FStep + std::ptrdiff_t{b} * w : 0)), kCanary);
  }
  std::uint8_t* Bits() { return FStore.data() + FSkew + (FBottomUp ? (FH - 1) * FStep : 0); }
  std::ptrdiff_t Stride() const { return FBottomUp ? -FStep : FStep; }
  std::uint8_t* At(std::int32_t x, std::int32_t y) { return Bits() + y * Stride() + std::ptrdiff_t{FB} * x; }
  TPixelBuffer Buffer() { return {Bits(), FW, FH, Stride(), FB}; }
  TConstPixelBuffer ConstBuffer() { return {Bits(), FW, FH, Stride(), FB}; }
  const std::vector<std::uint8_t>& Store() const { return FStore; }

  // The pixels, rows from the top, B bytes each.
  std::vector<std::uint8_t> Pixels() {
    std::vector<std::uint8_t> out;
    for (std::int32_t y = 0; y < FH; ++y) out.insert(out.end(), At(0, y), At(0, y) + std::ptrdiff_t{FB} * FW);
    return out;
  }
  // Whether the bytes outside the pixels (before them and between rows)
  // still hold the canary.
  bool GapsUntouched() const {
    const auto untouched = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
      return std::all_of(FStore.begin() + from, FStore.begin() + to, [](std::uint8_t v) { return v == kCanary; });
    };
    bool ok = untouched(0, FSkew);
    for (std::int32_t r = 0; ok && r + 1 < FH; ++r)
      ok = untouched(FSkew + r * FStep + std::ptrdiff_t{FB} * FW, FSkew + (r + 1) * FStep);
    return ok;
  }

 private:
  std::int32_t FW, FH, FB;
  std::ptrdiff_t FStep;
  bool FBottomUp;
  std::int32_t FSkew;
  std::vector<std::uint8_t> FStore;
};

// The picture turned as 32-bit pixels holding its bytes, narrowed back.
std::vector<std::uint8_t> WidenedTurn(const std::vector<std::uint8_t>& px, std::int32_t w, std::int32_t h,
                                      std::int32_t b, Extended angle) {
  const auto n = static_cast<std::size_t>(b);
  std::vector<std::uint32_t> wide(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t k = 0; k < wide.size(); ++k) std::memcpy(&wide[k], &px[k * n], n);
  const TConstPixelBuffer source{reinterpret_cast<const std::uint8_t*>(wide.data()), w, h, std::ptrdiff_t{4} * w};
  const TPixelImage turned = CreateRotatedPixels(source, kFill, angle);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(b) * static_cast<std::size_t>(turned.Width) *
                                static_cast<std::size_t>(turned.Height));
  for (std::size_t k = 0; k * n < out.size(); ++k) std::memcpy(&out[k * n], &turned.Pixels[k], n);
  return out;
}

void FillRandom(TNarrow& image, std::int32_t w, std::int32_t h, std::int32_t b, std::mt19937& rng) {
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t k = 0; k < b * w; ++k) image.At(0, y)[k] = static_cast<std::uint8_t>(rng());
}

struct TCase {
  std::int32_t W, H;
  Extended Angle;
};

std::string Name(const TCase& c, std::int32_t b, const TLayout& l) {
  return std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(b) + " at " +
         std::to_string(static_cast<double>(c.Angle)) + " (gap " + std::to_string(l.Gap) +
         (l.BottomUp ? ", bottom-up" : "") + ", skew " + std::to_string(l.Skew) + ")";
}

}  // namespace

// Random pictures of many sizes and angles, in several memory layouts: the
// kernel on each path and thread count, and the public routines, give the
// widened turn's bytes, and write nothing outside the result's pixels.
TEST(NarrowPixels, TurnAsTheWidenedPicture) {
  std::vector<TCase> cases;
  const Extended angles[] = {0, 90, 180, 270, -90, 30, 45, 137.5L, 200, 0.0001L, -0.001L, 359.9999L};
  for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {3, 2}, {7, 5}, {17, 9}, {64, 1}, {1, 64}, {33, 40}})
    for (Extended a : angles) cases.push_back({w, h, a});
  for (auto [w, h] : {std::pair{800, 600}, {601, 499}, {30, 5000}})
    for (Extended a : {0.0L, 90.0L, 180.0L, 30.0L, 0.0001L, 271.0L}) cases.push_back({w, h, a});
  const TLayout layouts[] = {{0, false, 0}, {0, true, 1}, {7, false, 3}, {2, true, 2}};
  const std::int32_t threads[] = {1, 4};
  const bool avx2 = swivlet::detail::CpuHasAvx2();
  std::mt19937 rng(41);
  for (const TCase& c : cases) {
    for (std::int32_t b : {1, 3}) {
      const auto layout = swivlet::detail::PlanRotation(c.W, c.H, swivlet::detail::NormalizeAngle(c.Angle));
      // Large pictures in two of the layouts, to keep the test short.
      const bool large = std::int64_t{c.W} * c.H > 10000;
      for (const TLayout& l : large ? std::span(layouts).subspan(2) : std::span(layouts)) {
        const std::string what = Name(c, b, l);
        TNarrow source(c.W, c.H, b, l);
        FillRandom(source, c.W, c.H, b, rng);
        const std::vector<std::uint8_t> expected = WidenedTurn(source.Pixels(), c.W, c.H, b, c.Angle);
        for (std::int32_t count : threads) {
          const TRotationThreadsScope scope(count);
          for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
            if (isa == Isa::Avx2 && !avx2) continue;
            TNarrow dest(layout.DW, layout.DH, b, l);
            const TConstPixelBuffer s = source.ConstBuffer();
            const TPixelBuffer d = dest.Buffer();
            swivlet::detail::RotateNarrowPixels(layout, {s.Bits + (std::ptrdiff_t{c.H} - 1) * s.Stride, -s.Stride},
                                                {d.Bits, d.Stride}, b, kFill, isa);
            ASSERT_EQ(dest.Pixels(), expected)
                << what << " on " << count << " threads" << (isa == Isa::Avx2 ? " (AVX2)" : " (scalar)");
            ASSERT_TRUE(dest.GapsUntouched()) << what;
          }
          TNarrow dest(layout.DW, layout.DH, b, l);
          RotatePixelBuffer(source.ConstBuffer(), dest.Buffer(), kFill, c.Angle);
          ASSERT_EQ(dest.Pixels(), expected) << what << " through RotatePixelBuffer";
          ASSERT_TRUE(dest.GapsUntouched()) << what;
        }
        const TPixelImage image = CreateRotatedPixels(source.ConstBuffer(), kFill, c.Angle);
        ASSERT_EQ(image.BytesPerPixel, b);
        ASSERT_EQ(image.Stride() * image.Height, static_cast<std::ptrdiff_t>(expected.size())) << what;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.Pixels.get());
        ASSERT_EQ(std::vector<std::uint8_t>(bytes, bytes + expected.size()), expected) << what << " (new pixels)";
      }
    }
  }
}

// The source's last pixels in memory end where the readable memory ends:
// no path reads a byte beyond them.
TEST(NarrowPixels, ReadNothingPastTheSource) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* memory = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* guard = static_cast<std::uint8_t*>(memory) + 3 * page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  const bool avx2 = swivlet::detail::CpuHasAvx2();
  std::mt19937 rng(5);
  for (std::int32_t b : {1, 3}) {
    for (bool bottomUp : {false, true}) {
      for (auto [w, h] : {std::pair{41, 23}, {9, 1}, {1, 9}, {100, 3}}) {
        // The row highest in memory ends at the guard page.
        const std::ptrdiff_t row = std::ptrdiff_t{b} * w + 1;
        std::uint8_t* high = guard - std::ptrdiff_t{b} * w;
        std::uint8_t* top = bottomUp ? high : high - (h - 1) * row;
        const TConstPixelBuffer s{top, w, h, bottomUp ? -row : row, b};
        for (std::int32_t y = 0; y < h; ++y)
          for (std::int32_t k = 0; k < b * w; ++k) const_cast<std::uint8_t*>(top + y * s.Stride)[k] = rng() & 0xFF;
        std::vector<std::uint8_t> px;
        for (std::int32_t y = 0; y < h; ++y) px.insert(px.end(), top + y * s.Stride, top + y * s.Stride + b * w);
        for (Extended angle : {0.0L, 90.0L, 180.0L, 270.0L, 30.0L, 333.0L, 0.0001L}) {
          const auto layout = swivlet::detail::PlanRotation(w, h, swivlet::detail::NormalizeAngle(angle));
          const std::vector<std::uint8_t> expected = WidenedTurn(px, w, h, b, angle);
          for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
            if (isa == Isa::Avx2 && !avx2) continue;
            std::vector<std::uint8_t> out(expected.size());
            swivlet::detail::RotateNarrowPixels(layout, {top + (std::ptrdiff_t{h} - 1) * s.Stride, -s.Stride},
                                                {out.data(), std::ptrdiff_t{b} * layout.DW}, b, kFill, isa);
            EXPECT_EQ(out, expected) << w << "x" << h << "x" << b << " at " << static_cast<double>(angle);
          }
        }
      }
    }
  }
  munmap(memory, 4 * page);
}

// The rules for each pixel size, checked before anything is written.
TEST(NarrowPixels, BufferRules) {
  struct Case {
    const char* what;
    std::int32_t sourceBytes, destBytes;
    std::ptrdiff_t sourceStride;  // 0: the layout's own
    std::int32_t skew;
    bool accepted;
  };
  const Case cases[] = {
      {"3-byte pixels at any address and stride", 3, 3, 3 * 5 + 1, 1, true},
      {"1-byte pixels rows apart by a row", 1, 1, 5, 3, true},
      {"1-byte pixels bottom-up", 1, 1, -5, 0, true},
      {"3-byte stride shorter than a row", 3, 3, 3 * 5 - 1, 0, false},
      {"1-byte negative stride shorter than a row", 1, 1, -4, 0, false},
      {"pixels of 2 bytes", 2, 2, 0, 0, false},
      {"pixels of 0 bytes", 0, 0, 0, 0, false},
      {"pixels of 5 bytes", 5, 5, 0, 0, false},
      {"pixels of -3 bytes", -3, -3, 0, 0, false},
      {"source 3 bytes, destination 4", 3, 4, 0, 0, false},
      {"source 1 byte, destination 3", 1, 3, 0, 0, false},
      {"source 4 bytes, destination 1", 4, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> from(4096, 7), to(4096, kCanary);
    const TSize size = RotatedSize(5, 4, 33);
    std::ptrdiff_t stride = c.sourceStride != 0 ? c.sourceStride : std::ptrdiff_t{4} * 5;
    const std::uint8_t* bits = from.data() + 64 + c.skew + (stride < 0 ? -3 * stride : 0);
    const TConstPixelBuffer s{bits, 5, 4, stride, c.sourceBytes};
    const TPixelBuffer d{to.data() + c.skew, size.Width, size.Height, std::ptrdiff_t{4} * size.Width, c.destBytes};
    if (c.accepted) {
      EXPECT_NO_THROW(RotatePixelBuffer(s, d, 0, 33)) << c.what;
      EXPECT_NO_THROW(CreateRotatedPixels(s, 0, 33)) << c.what;
      continue;
    }
    EXPECT_THROW(RotatePixelBuffer(s, d, 0, 33), EInvalidGraphicOperation) << c.what;
    EXPECT_EQ(to, std::vector<std::uint8_t>(to.size(), kCanary)) << c.what;
    if (c.sourceBytes == c.destBytes) {
      EXPECT_THROW(CreateRotatedPixels(s, 0, 33), EInvalidGraphicOperation) << c.what;
    }
  }
  // A source without pixels turns to a box of fill (a side of 0 may still
  // give a box at other angles than the right ones).
  for (std::int32_t b : {1, 3}) {
    const TSize box = RotatedSize(0, 9, 45);
    ASSERT_GT(box.Width * box.Height, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(b * box.Width * box.Height), kCanary);
    RotatePixelBuffer({nullptr, 0, 9, 0, b}, {out.data(), box.Width, box.Height, b * box.Width, b}, 0x00332211, 45);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], 0x11 * (k % static_cast<std::size_t>(b) + 1)) << b;
  }
  // Buffers of narrow pixels that overlap are refused as 32-bit ones are.
  std::vector<std::uint8_t> shared(200);
  EXPECT_THROW(RotatePixelBuffer({shared.data(), 4, 3, 13, 3}, {shared.data() + 25, 3, 4, 9, 3}, 0, 90),
               EInvalidGraphicOperation);
  EXPECT_NO_THROW(RotatePixelBuffer({shared.data(), 4, 3, 13, 3}, {shared.data() + 38, 3, 4, 9, 3}, 0, 90));
}

// The fill pixel is Fill's low bytes in memory order.
TEST(NarrowPixels, FillBytes) {
  const std::uint8_t zeros[3 * 5 * 5] = {};
  for (std::int32_t b : {1, 3}) {
    const TPixelImage image = CreateRotatedPixels({zeros, 5, 5, 5 * b, b}, 0x44332211, 45);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.Pixels.get());
    const std::uint8_t fill[3] = {0x11, 0x22, 0x33};
    // The turned square's box has its corners outside it and its centre inside.
    const auto n = static_cast<std::size_t>(b);
    const std::size_t centre = n * static_cast<std::size_t>(image.Height / 2 * image.Width + image.Width / 2);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + b), std::vector<std::uint8_t>(fill, fill + b)) << b;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + centre, bytes + centre + n), std::vector<std::uint8_t>(n, 0)) << b;
  }
}

// Narrow turns on several threads at once, each large enough to use the
// pool: every thread gets the pixels a turn alone gives.
TEST(NarrowPixels, TurnOnManyThreadsAtOnce) {
  std::mt19937 rng(17);
  const std::int32_t W = 700, H = 500;
  const TLayout layout{1, false, 1};
  TNarrow source(W, H, 3, layout);
  FillRandom(source, W, H, 3, rng);
  const Extended angles[] = {17, 45, 100, 250};
  std::vector<std::vector<std::uint8_t>> alone;
  for (Extended angle : angles) alone.push_back(WidenedTurn(source.Pixels(), W, H, 3, angle));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  const TRotationThreadsScope scope(4);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const TRotationThreadsScope own(4);
      for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t a = (t + k) % 4;
        const TPixelImage got = CreateRotatedPixels(source.ConstBuffer(), kFill, angles[a]);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(got.Pixels.get());
        if (!std::equal(alone[a].begin(), alone[a].end(), bytes)) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
