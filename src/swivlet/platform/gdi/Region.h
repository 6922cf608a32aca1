#pragma once
// Regions: sets of pixels stored as sorted bands of rectangles, and the
// polygon scan converter that makes them. Internal to platform/gdi.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace gdi::detail {

// A region is a list of bands. A band covers the rows [top, bottom) and holds
// spans [xs[2k], xs[2k + 1]) that are the same on each of its rows.
// Invariants, checked by Valid():
//   - bands are sorted downwards and do not overlap: top < bottom, and a
//     band's bottom is at most the next band's top;
//   - every band holds at least one span; its x values rise strictly, so
//     spans are never empty, never overlap and never touch;
//   - two bands that touch (one's bottom is the next one's top) differ in
//     their spans, otherwise they would be one band.
// Every set of pixels thus has exactly one representation, and two regions
// are equal exactly when their data is.
struct Region {
  struct Band {
    std::int32_t top;
    std::int32_t bottom;
    std::uint32_t begin;  // index of the band's first x value in xs
    std::uint32_t end;    // one past its last
  };
  std::vector<Band> bands;
  std::vector<std::int32_t> xs;

  static Region FromRect(const TRect& rect);  // empty when the rectangle is

  bool Empty() const { return bands.empty(); }
  // NULLREGION, SIMPLEREGION (one rectangle) or COMPLEXREGION.
  int Type() const;
  // The smallest rectangle holding the region; all zero when it is empty.
  TRect Box() const;
  bool Contains(std::int32_t x, std::int32_t y) const;
  // True when the region and the rectangle share a pixel.
  bool Intersects(const TRect& rect) const;
  // Moves the region; false (and unchanged) when a coordinate would leave
  // the 32-bit range.
  bool Offset(std::int64_t dx, std::int64_t dy);
  // Index of the first band whose bottom lies below row y (bands.size()
  // when none does). The band holds y when its top is at most y.
  std::size_t BandBelow(std::int32_t y) const;
  bool Valid() const;

  // Appends rows [top, bottom) with the given sorted span ends below every
  // band so far, merging with the last band when it touches and matches.
  // Empty span lists are skipped.
  void AppendBand(std::int32_t top, std::int32_t bottom, const std::int32_t* spanXs, std::size_t count);

  friend bool operator==(const Region& a, const Region& b);
};

// RGN_AND, RGN_OR, RGN_XOR or RGN_DIFF of two regions.
Region Combine(const Region& a, const Region& b, int mode);

// Most bands a polygon may produce; a polygon that would need more is
// refused as too large rather than exhausting memory.
inline constexpr std::size_t kMaxPolygonBands = std::size_t{1} << 22;

// Scan converts the closed polygon through points (fill mode ALTERNATE or
// WINDING) over the rows [rowFrom, rowTo). A pixel belongs to the polygon
// when its centre (x + 1/2, y + 1/2) lies inside. Vertices are integers and
// centres half-integers, so a centre never lies on a vertex or on a
// horizontal edge; a centre exactly on a sloped or vertical edge is inside
// when the edge is a left boundary of the span it opens and outside when
// it closes one (left and top edges in, right and bottom edges out, so two
// polygons sharing an edge never share a pixel). Throws std::length_error
// when the polygon needs more than kMaxPolygonBands bands.
Region ScanPolygon(const TPoint* points, std::size_t count, int fillMode, std::int64_t rowFrom, std::int64_t rowTo);

}  // namespace gdi::detail

}  // namespace swivlet
