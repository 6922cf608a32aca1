#pragma once
// Edits of JPEG fixtures shared by the codec and graphics tests: finding a
// marker, rewriting the size a frame header declares, and EXIF blocks with an
// orientation, put into a file as its first segment.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>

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

// The contents of an APP1 segment holding an EXIF block whose first image
// directory has one entry: the orientation tag with value, a SHORT, in
// little-endian ("II") or big-endian ("MM") order.
inline std::vector<std::uint8_t> ExifBlock(unsigned value, bool bigEndian = false) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
  const auto u16 = [&](unsigned v) {
    const auto hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    b.push_back(bigEndian ? hi : lo);
    b.push_back(bigEndian ? lo : hi);
  };
  const auto u32 = [&](std::uint32_t v) {
    if (bigEndian) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  };
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  u16(42);
  u32(8);       // the first directory follows the 8-byte TIFF header
  u16(1);       // one entry
  u16(0x0112);  // orientation
  u16(3);       // SHORT
  u32(1);       // one value, held in the entry itself
  u16(value);
  u16(0);
  u32(0);  // no further directory
  return b;
}

// The file with an APP1 segment of the given contents right after its
// start-of-image marker, where cameras write their EXIF block.
inline std::vector<std::uint8_t> WithApp1(const std::vector<std::uint8_t>& jpeg,
                                          const std::vector<std::uint8_t>& app1) {
  const std::size_t length = app1.size() + 2;
  std::vector<std::uint8_t> out = {
      jpeg.at(0), jpeg.at(1), 0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.reserve(jpeg.size() + length + 2);
  for (std::uint8_t b : app1) out.push_back(b);
  for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
  return out;
}

// Fixtures are letter grids: each letter a 32 x 32 cell of its own colour,
// rows separated by '/'. The picture as it is shown is kUpright. Stored
// turned, it has 96 or 128 rows: more than the decoder moves at once.
constexpr int kCell = 32;
constexpr const char* kUpright = "ABCD/EFGH/IJKL";

inline std::uint32_t ColourOf(char letter) {
  static constexpr std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                              0x000000, 0xFFFFFF, 0x808080, 0x800000, 0x008000, 0x000080};
  return colours[letter - 'A'];
}

inline std::vector<std::string> Rows(const std::string& grid) {
  std::vector<std::string> rows(1);
  for (char c : grid) {
    if (c == '/')
      rows.emplace_back();
    else
      rows.back().push_back(c);
  }
  return rows;
}

// A baseline file of the grid at the best quality; cells are whole blocks
// of the subsampled colour, so every cell keeps its colour.
inline std::vector<std::uint8_t> GridJpeg(const std::string& grid) {
  const std::vector<std::string> rows = Rows(grid);
  swivlet::codecs::Image32 image;
  image.width = static_cast<std::int32_t>(rows[0].size()) * kCell;
  image.height = static_cast<std::int32_t>(rows.size()) * kCell;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.pixels.push_back(0xFF000000u |
                             ColourOf(rows[static_cast<std::size_t>(y / kCell)][static_cast<std::size_t>(x / kCell)]));
  return swivlet::codecs::EncodeJpeg(image, 100, false);
}

// The letter whose colour is nearest to (r, g, b).
inline char Nearest(unsigned r, unsigned g, unsigned b) {
  char best = '?';
  unsigned bestDistance = ~0u;
  for (char c = 'A'; c <= 'L'; ++c) {
    const std::uint32_t k = ColourOf(c);
    const auto d = [](unsigned a, unsigned e) { return a > e ? a - e : e - a; };
    const unsigned distance = d(r, k >> 16) + d(g, (k >> 8) & 0xFF) + d(b, k & 0xFF);
    if (distance < bestDistance) bestDistance = distance, best = c;
  }
  return best;
}

// How each orientation stores the upright grid: the stored pixels, shown
// as the tag says, give kUpright.
struct StoredCase {
  int orientation;
  const char* stored;
};

constexpr StoredCase kStored[] = {
    {1, "ABCD/EFGH/IJKL"},  {2, "DCBA/HGFE/LKJI"},  {3, "LKJI/HGFE/DCBA"},  {4, "IJKL/EFGH/ABCD"},
    {5, "AEI/BFJ/CGK/DHL"}, {6, "DHL/CGK/BFJ/AEI"}, {7, "LHD/KGC/JFB/IEA"}, {8, "IEA/JFB/KGC/LHD"},
};

inline std::vector<std::uint8_t> StoredFile(const StoredCase& c, bool bigEndian = false) {
  return WithApp1(GridJpeg(c.stored), ExifBlock(static_cast<unsigned>(c.orientation), bigEndian));
}

}  // namespace jpegfixtures
