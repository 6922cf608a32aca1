#pragma once
// One pixel's raw value in a row of a device-independent bitmap, at any bit
// count (1, 4, 8, 16, 24 or 32): palette indices and packed fields as they
// lie in memory, the leftmost pixel in the high bits of a byte for 1 and 4
// bits. The caller has checked x against the row's width.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace swivlet {

namespace gdi {

inline std::uint32_t LoadPackedPixel(const std::uint8_t* row, std::size_t x, unsigned bitCount) {
  switch (bitCount) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
    case 8:
      return row[x];
    case 16:
      return row[2 * x] | (std::uint32_t{row[2 * x + 1]} << 8);
    case 24:
      return row[3 * x] | (std::uint32_t{row[3 * x + 1]} << 8) | (std::uint32_t{row[3 * x + 2]} << 16);
    default: {
      std::uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

// Writes the low bits of value that the bit count holds; the other pixels
// sharing a byte stay as they are.
inline void StorePackedPixel(std::uint8_t* row, std::size_t x, unsigned bitCount, std::uint32_t value) {
  switch (bitCount) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
      row[x >> 3] = static_cast<std::uint8_t>((value & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4: {
      const unsigned shift = (x & 1) ? 0 : 4;
      row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(15u << shift)) | ((value & 15u) << shift));
      break;
    }
    case 8:
      row[x] = static_cast<std::uint8_t>(value);
      break;
    case 16:
      row[2 * x] = static_cast<std::uint8_t>(value);
      row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
      break;
    case 24:
      row[3 * x] = static_cast<std::uint8_t>(value);
      row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(value >> 16);
      break;
    default:
      std::memcpy(row + 4 * x, &value, 4);
  }
}

}  // namespace gdi

}  // namespace swivlet
