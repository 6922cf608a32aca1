#pragma once
// Edits of JPEG fixtures shared by the codec tests: finding a marker and
// rewriting the size a frame header declares.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegfixtures {

inline std::size_t FindMarker(const std::vector<std::uint8_t>& bytes, std::uint8_t code, std::size_t from = 2) {
  for (std::size_t i = from; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
  ADD_FAILURE() << "marker not found";
  return 0;
}

// The same file with the frame header (marker sof) declaring width x height.
inline std::vector<std::uint8_t> WithSize(std::vector<std::uint8_t> bytes, std::uint8_t sof, unsigned width,
                                          unsigned height) {
  const std::size_t at = FindMarker(bytes, sof);
  bytes[at + 5] = static_cast<std::uint8_t>(height >> 8);
  bytes[at + 6] = static_cast<std::uint8_t>(height);
  bytes[at + 7] = static_cast<std::uint8_t>(width >> 8);
  bytes[at + 8] = static_cast<std::uint8_t>(width);
  return bytes;
}

}  // namespace jpegfixtures
