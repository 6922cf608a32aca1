#pragma once
// NumPy-shaped pixels for the rotation engine: uint8 arrays of 1, 3 or 4
// channels at any strides, turned by the engine's kernel for pixels of
// that many bytes. Nothing
// here knows about Python, so it runs with the interpreter's lock released.

#include <cstddef>
#include <cstdint>

#include <swivlet/platform/rtl/Types.h>

namespace swivlet::python {

// An array's memory: element (y, x, c) at Data + y * Strides[0] +
// x * Strides[1] + c * Strides[2], any of them negative or 0.
struct TArrayView {
  const std::uint8_t* Data = nullptr;
  std::int32_t Height = 0;
  std::int32_t Width = 0;
  std::int32_t Channels = 0;  // 1, 3 or 4
  std::ptrdiff_t Strides[3] = {0, 0, 0};
};

// The bytes beyond the result that RotateArray takes for a source of that
// layout, so that a caller can check them against the memory budget
// before anything is allocated.
std::uint64_t ScratchBytes(const TArrayView& source);

// Writes source turned by angle into dest, DH rows of DW * Channels bytes
// with no gaps: exactly the pixels the engine gives for the same picture
// as 32-bit pixels, each channel of a pixel moved with it. fill holds the
// fill pixel's channels in the array's order. A source the kernel can read
// in place (whole pixels with their channels in order, rows apart by at
// least a row, 4-channel pixels aligned to 4 bytes) is read in place; any
// other is first copied to contiguous pixels of as many bytes. Raises as
// RotatePixelBuffer does, and EOutOfMemory.
void RotateArray(const TArrayView& source, std::uint8_t* dest, std::int32_t DW, std::int32_t DH,
                 const std::uint8_t fill[4], Extended angle);

}  // namespace swivlet::python
