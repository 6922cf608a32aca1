#pragma once
// What the decoders hand back: plain pixels and the facts about them,
// nothing of handles or components, so that every reader can be tested and
// fuzzed alone.

#include <cstdint>
#include <string>
#include <vector>

namespace codecs {

// Decoders refuse pictures with more pixels than this before allocating.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;  // 268435456
// Nor wider or taller than this on one side.
inline constexpr std::uint32_t kMaxSide = 65535;

// A palette entry in memory order blue, green, red, reserved.
struct PaletteEntry {
  std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// A device-independent bitmap as the raster layer takes it: uncompressed
// rows of 1, 4, 8, 16, 24 or 32 bits per pixel, padded to 4 bytes, bottom
// row first. Palette formats carry a full table of 2^bitCount entries.
// 16- and 32-bit pixels are described by masks (red, green, blue, alpha;
// alpha 0 when there is none).
struct Dib {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool bitFields = false;  // the masks were given in the file (not the defaults)
  std::vector<PaletteEntry> palette;
  std::vector<std::uint8_t> bits;  // bottom-up rows of Stride() bytes
  std::size_t Stride() const { return (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4; }
};

// 32-bit pixels blue, green, red, alpha, top row first, for pictures that
// may carry transparency (PNG, icons).
struct Image32 {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;  // top-down, width * height entries
  bool hasAlpha = false;              // some pixel is not fully opaque
};

// Checks a picture's size against the caps; raises E with a message naming
// the format, the size and the cap that it passes.
template <class E>
void CheckImageSize(const std::string& format, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    throw E(format + ": image is " + std::to_string(width) + " x " + std::to_string(height) + ", which has no pixels");
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    throw E(format + ": image is " + std::to_string(width) + " x " + std::to_string(height) + ", larger than the " +
            std::to_string(kMaxPixels) + "-pixel limit");
}

}  // namespace codecs
