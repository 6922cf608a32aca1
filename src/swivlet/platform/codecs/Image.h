#pragma once
// What the decoders hand back: plain pixels and the facts about them,
// nothing of handles or components, so that every reader can be tested and
// fuzzed alone.

#include <cstdint>
#include <string>
#include <vector>

#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace codecs {

// Decoders refuse pictures with more pixels than this before allocating.
// The caps hold whatever the memory budget below is set to.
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
struct DibImage {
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
    Raise<E>(format + ": image is " + std::to_string(width) + " x " + std::to_string(height) + ", which has no pixels");
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    Raise<E>(format + ": image is " + std::to_string(width) + " x " + std::to_string(height) + ", larger than the " +
             std::to_string(kMaxPixels) + "-pixel limit");
}

// The memory budget for one decoded picture: the bytes of pixels a decoder
// will hold for it (width x height x bytes per pixel of its output; for
// JPEG also the most libjpeg may take for its own buffers). Every decoder
// checks it from the header, before it takes any pixel memory, and refuses
// a picture over it as bad input.
//
// The default, 512 MiB, is 134,217,728 pixels at 4 bytes each (11585 x
// 11585, or a 100-megapixel photograph), between the 89,478,485 pixels above
// which Pillow warns of a decompression bomb and the twice that it refuses.
// A picture shown by the platform costs a few times its decoded size more
// (the bitmap it is drawn from, the turned copy whose side is the diagonal),
// so 512 MiB keeps the worst single picture within the memory of an ordinary
// desktop, while a file of a few kilobytes can no longer ask for gigabytes.
inline constexpr std::uint64_t kDefaultPictureMemoryBudget = std::uint64_t{512} << 20;

// Sets the budget for every thread; pictures already decoded are kept.
// SetPictureMemoryBudget(std::numeric_limits<std::uint64_t>::max()) leaves
// only the caps above. A budget of 0 refuses every picture.
void SetPictureMemoryBudget(std::uint64_t bytes) noexcept;
std::uint64_t PictureMemoryBudget() noexcept;

// "1.5 GiB", "768 MiB", "12 KiB" or "100 bytes": a size a person can read,
// rounded to one decimal.
std::string ReadableBytes(std::uint64_t bytes);

// Raises E when a width x height picture whose decoded pixels take bytes is
// over the budget, with a message naming its size, what it needs and the
// budget, e.g. "PNG: image is 16384 x 16384, which needs 1 GiB of memory
// decoded, more than the picture memory budget of 512 MiB (a program can
// raise it with codecs::SetPictureMemoryBudget)".
template <class E>
void CheckPictureMemory(const std::string& format, std::uint64_t width, std::uint64_t height, std::uint64_t bytes) {
  const std::uint64_t budget = PictureMemoryBudget();
  if (bytes <= budget) return;
  Raise<E>(format + ": image is " + std::to_string(width) + " x " + std::to_string(height) + ", which needs " +
           ReadableBytes(bytes) + " of memory decoded, more than the picture memory budget of " +
           ReadableBytes(budget) + " (a program can raise it with codecs::SetPictureMemoryBudget)");
}

}  // namespace codecs

}  // namespace swivlet
