#pragma once
// Frames for the backend tests: pixels from a function of the top-down
// position, stored in either row order, with optional padding after each row
// and a fourth byte that backends must ignore.

#include <cstdint>
#include <functional>
#include <vector>

#include <swivlet/platform/backend/Backend.h>

using namespace swivlet;

namespace swivlet::backend::test {

using TPixelAt = std::function<std::uint32_t(std::int32_t x, std::int32_t y)>;

class TTestFrame {
 public:
  TTestFrame(std::int32_t width, std::int32_t height, TRowOrder order, const TPixelAt& pixelAt,
             std::int32_t padBytes = 0)
      : FFrame{nullptr, width, height, std::ptrdiff_t{width} * 4 + padBytes, order},
        FBytes(static_cast<std::size_t>(FFrame.Stride * height), 0xEE) {
    FFrame.Bits = FBytes.data();
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint32_t rgb = pixelAt(x, y);
        const std::int32_t row = order == TRowOrder::BottomUp ? height - 1 - y : y;
        std::uint8_t* p = &FBytes[static_cast<std::size_t>(row * FFrame.Stride + x * 4)];
        p[0] = static_cast<std::uint8_t>(rgb);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb >> 16);
        p[3] = 0xA5;
      }
  }
  const TFrame& Frame() const { return FFrame; }

 private:
  TFrame FFrame;
  std::vector<std::uint8_t> FBytes;
};

// A pattern in which every pixel of a small frame differs from its
// neighbours in each channel, so flipped rows or swapped channels show.
inline std::uint32_t Pattern(std::int32_t x, std::int32_t y) {
  const auto r = static_cast<std::uint32_t>((x * 37 + y * 11 + 5) & 0xFF);
  const auto g = static_cast<std::uint32_t>((y * 53 + 17) & 0xFF);
  const auto b = static_cast<std::uint32_t>((x * 29 + y * 71 + 3) & 0xFF);
  return r << 16 | g << 8 | b;
}

inline TPixelAt Solid(std::uint32_t rgb) {
  return [rgb](std::int32_t, std::int32_t) { return rgb; };
}

}  // namespace swivlet::backend::test
