// Banded regions, their set operations, polygon scan conversion, and the
// region calls of the public API.

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <swivlet/platform/gdi/Objects.h>
#include <swivlet/platform/gdi/Region.h>
#include <swivlet/platform/gdi/Stepper.h>

namespace swivlet {

namespace gdi::detail {
namespace {

// Builds, combines and queries sets of pixels held as bands of rows with sorted span ends, and
// exposes them through handle-based region calls. Combine and ScanPolygon both walk downwards and
// hand each row range to AppendBand, which merges equal neighbours so that a set keeps its single
// representation. The queries depend on that order: they find a band by binary search and test
// equality by comparing the stored data. Public calls that take a handle look it up first, and
// those that build a region do so inside Guarded.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

bool Fits32(std::int64_t v) { return v >= kMin32 && v <= kMax32; }

// The x values of one band's spans.
struct SpanList {
  const std::int32_t* xs = nullptr;
  std::size_t count = 0;
};

// A null band stands for rows the region does not cover and gives an empty list, which MergeSpans
// treats as outside everywhere. The result points into r.xs, so it holds only while r is
// unchanged.
SpanList SpansOf(const Region& r, const Region::Band* band) {
  if (band == nullptr) return {};
  return {r.xs.data() + band->begin, band->end - band->begin};
}

// Outside both inputs is outside the result in every mode, which lets Combine skip rows that
// neither region covers.
bool InResult(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND:
      return a && b;
    case RGN_OR:
      return a || b;
    case RGN_XOR:
      return a != b;
    default:  // RGN_DIFF
      return a && !b;
  }
}

// The spans of a op b along one row: both inputs toggle inside/outside at
// each of their x values; an output x is written wherever the result
// toggles. Equal x values of both inputs are taken together, so touching
// spans come out merged.
void MergeSpans(SpanList a, SpanList b, int mode, std::vector<std::int32_t>& out) {
  // For RGN_OR of [0, 5) and [5, 9): 0 is written on entering a; at 5 both lists advance, a closes
  // and b opens, so the state stays inside and nothing is written; 9 closes the span. The output
  // is 0, 9.
  std::size_t i = 0, j = 0;
  bool inA = false, inB = false, inside = false;
  while (i < a.count || j < b.count) {
    // On a tie both flags are true. While the loop runs at least one list has values left, so when
    // takeA is false takeB is true and b.xs[j] can be read.
    const bool takeA = i < a.count && (j >= b.count || a.xs[i] <= b.xs[j]);
    const bool takeB = j < b.count && (i >= a.count || b.xs[j] <= a.xs[i]);
    const std::int32_t x = takeA ? a.xs[i] : b.xs[j];
    if (takeA) inA = !inA, ++i;
    if (takeB) inB = !inB, ++j;
    const bool now = InResult(mode, inA, inB);
    if (now != inside) {
      out.push_back(x);
      inside = now;
    }
  }
}

// A polygon side turned to run downwards, with its original direction kept in winding. The fields
// are 64 bits wide because the difference of two 32-bit coordinates may not fit in 32.
struct Edge {
  std::int64_t x0, y0, y1;  // top vertex, and the row below the last one crossed
  std::int64_t dx, dy;      // dy > 0
  int winding;              // +1 downwards, -1 upwards
};

// An edge crossing the rows: on row y0 + k the crossing lies at x0 + ((2k +
// 1) dx) / (2 dy), and the first pixel whose centre is at or right of it is
// x0 + ceil(((2k + 1) dx - dy) / (2 dy)).
struct ActiveEdge {
  const Edge* edge;
  FloorStepper at;

  // The numerator is set up for k = row - y0, so an edge may join part way down when scanning
  // starts below its top. The 128-bit terms are needed because 2 * k * dx can exceed 64 bits.
  ActiveEdge(const Edge& e, std::int64_t row)
      : edge(&e), at(Int128{e.dx} - e.dy + Int128{2} * (row - e.y0) * e.dx, 2 * e.dx, 2 * e.dy) {}
  // For an edge from (0, 0) to (3, 2), row 0 gives ceil((3 - 2) / 4) = 1: the crossing is at 0.75,
  // and the first centre to its right is 1.5, in pixel 1. Row 1 gives ceil((9 - 2) / 4) = 2.
  std::int64_t Crossing() const { return edge->x0 + at.Ceil(); }
  void Step() { at.Step(); }
};

}  // namespace

Region Region::FromRect(const TRect& rect) {
  Region out;
  if (rect.Left < rect.Right && rect.Top < rect.Bottom) {
    out.bands.push_back({rect.Top, rect.Bottom, 0, 2});
    out.xs = {rect.Left, rect.Right};
  }
  return out;
}

int Region::Type() const {
  if (bands.empty()) return NULLREGION;
  return bands.size() == 1 && xs.size() == 2 ? SIMPLEREGION : COMPLEXREGION;
}

TRect Region::Box() const {
  if (bands.empty()) return {};
  // Bands are sorted downwards, so the first and last fix the top and bottom. Left and right can
  // come from any band, hence the loop, but within a band only its first and last x matter.
  TRect box{xs[bands.front().begin], bands.front().top, xs[bands.front().end - 1], bands.back().bottom};
  for (const Band& b : bands) {
    box.Left = std::min(box.Left, xs[b.begin]);
    box.Right = std::max(box.Right, xs[b.end - 1]);
  }
  return box;
}

// The binary search works because bottoms rise from band to band. With bands [0, 4) and [6, 9),
// row 4 gives index 1, as bottoms are exclusive; so does row 5, which lies in the gap, so callers
// must still check the band's top.
std::size_t Region::BandBelow(std::int32_t y) const {
  return static_cast<std::size_t>(
      std::partition_point(bands.begin(), bands.end(), [y](const Band& b) { return b.bottom <= y; }) - bands.begin());
}

bool Region::Contains(std::int32_t x, std::int32_t y) const {
  const std::size_t i = BandBelow(y);
  if (i == bands.size() || bands[i].top > y) return false;
  const auto first = xs.begin() + bands[i].begin, last = xs.begin() + bands[i].end;
  // Counts the x values at or left of x; an odd count means a span is open. For the span [2, 5), x
  // = 2 counts 1 and is inside, while x = 5 counts 2 and is outside.
  return (std::upper_bound(first, last, x) - first) % 2 == 1;
}

bool Region::Intersects(const TRect& rect) const {
  if (rect.Left >= rect.Right || rect.Top >= rect.Bottom) return false;
  for (std::size_t i = BandBelow(rect.Top); i < bands.size() && bands[i].top < rect.Bottom; ++i)
    for (std::uint32_t k = bands[i].begin; k < bands[i].end; k += 2)
      if (xs[k] < rect.Right && xs[k + 1] > rect.Left) return true;
  return false;
}

bool Region::Offset(std::int64_t dx, std::int64_t dy) {
  if (bands.empty()) return true;
  const TRect box = Box();
  // Checking the box is enough, since every other coordinate lies between its sides. The test
  // comes before any write, so a refused move leaves the region unchanged.
  if (!Fits32(box.Left + dx) || !Fits32(box.Right + dx) || !Fits32(box.Top + dy) || !Fits32(box.Bottom + dy))
    return false;
  for (Band& b : bands) {
    b.top = static_cast<std::int32_t>(b.top + dy);
    b.bottom = static_cast<std::int32_t>(b.bottom + dy);
  }
  for (std::int32_t& x : xs) x = static_cast<std::int32_t>(x + dx);
  return true;
}

bool Region::Valid() const {
  // The end of the previous band's x values. Each band must begin exactly there and the last must
  // end at xs.size(), so no x value is unowned or shared.
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& b = bands[i];
    if (b.top >= b.bottom || b.begin != next || b.end <= b.begin || (b.end - b.begin) % 2 != 0 || b.end > xs.size())
      return false;
    for (std::uint32_t k = b.begin + 1; k < b.end; ++k)
      if (xs[k - 1] >= xs[k]) return false;
    if (i > 0) {
      const Band& p = bands[i - 1];
      if (p.bottom > b.top) return false;
      if (p.bottom == b.top &&
          std::equal(xs.begin() + p.begin, xs.begin() + p.end, xs.begin() + b.begin, xs.begin() + b.end))
        return false;
    }
    next = b.end;
  }
  return next == xs.size();
}

void Region::AppendBand(std::int32_t top, std::int32_t bottom, const std::int32_t* spanXs, std::size_t count) {
  if (count == 0 || top >= bottom) return;
  if (!bands.empty()) {
    Band& last = bands.back();
    // Rows [0, 2) followed by [2, 5) with the same spans become one band [0, 5). Without this
    // merge, equal pixel sets could hold different data and operator== would tell them apart.
    if (last.bottom == top && std::equal(xs.begin() + last.begin, xs.begin() + last.end, spanXs, spanXs + count)) {
      last.bottom = bottom;
      return;
    }
  }
  const auto begin = static_cast<std::uint32_t>(xs.size());
  // spanXs must not point into this region's own xs, because the insertion may move that storage.
  xs.insert(xs.end(), spanXs, spanXs + count);
  bands.push_back({top, bottom, begin, static_cast<std::uint32_t>(xs.size())});
}

bool operator==(const Region& a, const Region& b) {
  // Band ends need no comparison: in a valid region each end is the next band's begin, or
  // xs.size() for the last, and both of those are compared.
  if (a.bands.size() != b.bands.size() || a.xs != b.xs) return false;
  for (std::size_t i = 0; i < a.bands.size(); ++i)
    if (a.bands[i].top != b.bands[i].top || a.bands[i].bottom != b.bands[i].bottom ||
        a.bands[i].begin != b.bands[i].begin)
      return false;
  return true;
}

Region Combine(const Region& a, const Region& b, int mode) {
  // Every row range between consecutive band edges of either input sees one
  // fixed band (or none) of each.
  std::vector<std::int32_t> ys;
  ys.reserve(2 * (a.bands.size() + b.bands.size()));
  for (const Region* r : {&a, &b})
    for (const Region::Band& band : r->bands) ys.push_back(band.top), ys.push_back(band.bottom);
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  Region out;
  std::vector<std::int32_t> row;
  // Both indices only move forward as y0 grows, so finding the bands takes one pass over each
  // input.
  std::size_t ia = 0, ib = 0;
  // Rows [0, 4) and [2, 6) give the edges 0, 2, 4, 6 and thus three ranges. If the merged spans
  // come out the same in all three, AppendBand joins them into one band.
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    const std::int32_t y0 = ys[k], y1 = ys[k + 1];
    while (ia < a.bands.size() && a.bands[ia].bottom <= y0) ++ia;
    while (ib < b.bands.size() && b.bands[ib].bottom <= y0) ++ib;
    const Region::Band* ba = ia < a.bands.size() && a.bands[ia].top <= y0 ? &a.bands[ia] : nullptr;
    const Region::Band* bb = ib < b.bands.size() && b.bands[ib].top <= y0 ? &b.bands[ib] : nullptr;
    if (ba == nullptr && bb == nullptr) continue;
    row.clear();
    MergeSpans(SpansOf(a, ba), SpansOf(b, bb), mode, row);
    out.AppendBand(y0, y1, row.data(), row.size());
  }
  return out;
}

Region ScanPolygon(const TPoint* points, std::size_t count, int fillMode, std::int64_t rowFrom, std::int64_t rowTo) {
  std::vector<Edge> edges;
  edges.reserve(count);
  // The modulo closes the polygon by joining the last point to the first; with a count of 0 the
  // loop body, and so the division, is not reached.
  for (std::size_t i = 0; i < count; ++i) {
    const TPoint& p = points[i];
    const TPoint& q = points[(i + 1) % count];
    if (p.Y == q.Y) continue;  // a horizontal edge crosses no row centre
    const TPoint& top = p.Y < q.Y ? p : q;
    const TPoint& bottom = p.Y < q.Y ? q : p;
    edges.push_back(
        {top.X, top.Y, bottom.Y, std::int64_t{bottom.X} - top.X, std::int64_t{bottom.Y} - top.Y, p.Y < q.Y ? 1 : -1});
  }
  // Active edges keep pointers into this vector, so it must not be sorted or grown after this
  // point.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });

  Region out;
  if (edges.empty()) return out;
  std::int64_t lastRow = edges.front().y1;
  // The edges are sorted by top only, so the lowest bottom has to be searched for.
  for (const Edge& e : edges) lastRow = std::max(lastRow, e.y1);
  const std::int64_t end = std::min(rowTo, lastRow);
  std::int64_t y = std::max(rowFrom, edges.front().y0);
  std::size_t next = 0;
  std::vector<ActiveEdge> active;
  std::vector<std::pair<std::int64_t, int>> crossings;
  std::vector<std::int32_t> row;
  while (y < end) {
    while (next < edges.size() && edges[next].y0 <= y) {
      // An edge that ended above the first requested row is passed over; one that began above it
      // joins at row y.
      if (edges[next].y1 > y) active.emplace_back(edges[next], y);
      ++next;
    }
    // Edges are half-open in y: at a shared vertex the upper edge leaves on the row where the
    // lower one enters. Keeping both would count one crossing twice and upset the pairing below.
    std::erase_if(active, [y](const ActiveEdge& a) { return a.edge->y1 <= y; });
    if (active.empty()) {
      if (next == edges.size()) break;
      y = edges[next].y0;
      continue;
    }
    // While only vertical edges are active and none starts or ends, every
    // row is the same: take them as one band.
    std::int64_t run = 1;
    if (std::all_of(active.begin(), active.end(), [](const ActiveEdge& a) { return a.edge->dx == 0; })) {
      // The run is at least 1, because edges starting at or above y have been taken and those
      // ending there erased. An upright rectangle of 1000 rows is therefore done in one pass.
      std::int64_t stop = end;
      if (next < edges.size()) stop = std::min(stop, edges[next].y0);
      for (const ActiveEdge& a : active) stop = std::min(stop, a.edge->y1);
      run = stop - y;
    }
    crossings.clear();
    for (const ActiveEdge& a : active) crossings.emplace_back(a.Crossing(), a.edge->winding);
    std::sort(crossings.begin(), crossings.end());
    // Spans between the crossings by the fill mode; empty ones are dropped
    // and touching ones merged, as a band's spans must be.
    row.clear();
    const auto addSpan = [&row](std::int64_t x0, std::int64_t x1) {
      if (x0 >= x1) return;
      // Two spans meeting at one x, such as [2, 5) and [5, 9), become [2, 9). Crossings arrive
      // sorted, so only the last span written can touch the new one.
      if (!row.empty() && row.back() >= x0) {
        row.back() = std::max(row.back(), static_cast<std::int32_t>(x1));
      } else {
        // The cast loses nothing: a crossing rounds to a value between the x values of its edge's
        // two vertices.
        row.push_back(static_cast<std::int32_t>(x0));
        row.push_back(static_cast<std::int32_t>(x1));
      }
    };
    // A span lasts while the winding sum is nonzero. Crossings 1, 3, 6, 8 with windings +1, +1,
    // -1, -1 give the single span [1, 8), where ALTERNATE gives [1, 3) and [6, 8).
    if (fillMode == WINDING) {
      int wind = 0;
      std::int64_t start = 0;
      for (const auto& [x, w] : crossings) {
        const int before = wind;
        wind += w;
        if (before == 0 && wind != 0) start = x;
        if (before != 0 && wind == 0) addSpan(start, x);
      }
    } else {
      for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) addSpan(crossings[k].first, crossings[k + 1].first);
    }
    out.AppendBand(static_cast<std::int32_t>(y), static_cast<std::int32_t>(y + run), row.data(), row.size());
    if (out.bands.size() > kMaxPolygonBands) throw std::length_error("polygon region too large");
    // A longer run occurs only when all active edges are vertical, and their crossings are the
    // same on every row, so there is nothing to step.
    if (run == 1)
      for (ActiveEdge& a : active) a.Step();
    y += run;
  }
  return out;
}

}  // namespace gdi::detail

using namespace gdi::detail;

namespace {

// A region object for the region that make builds, or null.
template <class F>
HRGN NewRegion(F&& make) noexcept {
  return Guarded<HRGN>(nullptr, [&] {
    auto object = std::make_unique<RegionObject>();
    // The region is built before Register is called, so a build that throws leaves no handle
    // behind.
    object->region = make();
    return static_cast<HRGN>(Register(std::move(object)));
  });
}

// Lets callers give opposite corners in either order: (10, 0, 2, 5) becomes (2, 0, 10, 5). Equal
// sides stay equal and make an empty region.
TRect Normalized(int left, int top, int right, int bottom) {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) noexcept {
  return NewRegion([&] { return Region::FromRect(Normalized(left, top, right, bottom)); });
}

HRGN CreateRectRgnIndirect(const RECT* rect) noexcept {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->Left, rect->Top, rect->Right, rect->Bottom);
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) noexcept {
  RegionObject* r = LookupRegion(rgn);
  if (r == nullptr) return FALSE;
  return Guarded(FALSE, [&] {
    r->region = Region::FromRect(Normalized(left, top, right, bottom));
    return TRUE;
  });
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) noexcept {
  // Two points are accepted; their two edges coincide, every span is empty, and so is the region.
  if (points == nullptr || count < 2 || (fillMode != ALTERNATE && fillMode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The row limit is exclusive, so it is one past the largest 32-bit value and has to be passed as
  // 64 bits.
  return NewRegion([&] { return ScanPolygon(points, static_cast<std::size_t>(count), fillMode, kMin32, kMax32 + 1); });
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) noexcept {
  RegionObject* d = LookupRegion(dest);
  const RegionObject* a = LookupRegion(src1);
  if (d == nullptr || a == nullptr) return ERROR;
  const RegionObject* b = nullptr;
  // RGN_COPY does not look at src2, so any value may be passed there. Other modes must be
  // range-checked here, as InResult treats a mode it does not know as RGN_DIFF.
  if (mode != RGN_COPY) {
    b = LookupRegion(src2);
    if (b == nullptr) return ERROR;
    if (mode < RGN_AND || mode > RGN_DIFF) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
  }
  // The result is made whole before it replaces dest, which may be a source.
  return Guarded(ERROR, [&] {
    // Only copying a region onto itself is skipped; its type is still returned.
    if (d != a || b != nullptr) {
      Region result = b == nullptr ? a->region : Combine(a->region, b->region, mode);
      d->region = std::move(result);
    }
    return d->region.Type();
  });
}

int OffsetRgn(HRGN rgn, int dx, int dy) noexcept {
  RegionObject* r = LookupRegion(rgn);
  if (r == nullptr) return ERROR;
  if (!r->region.Offset(dx, dy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  return r->region.Type();
}

BOOL PtInRegion(HRGN rgn, int x, int y) noexcept {
  const RegionObject* r = LookupRegion(rgn);
  // A failed lookup and a point outside the region both return FALSE.
  return r != nullptr && r->region.Contains(x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN rgn, const RECT* rect) noexcept {
  const RegionObject* r = LookupRegion(rgn);
  return r != nullptr && rect != nullptr && r->region.Intersects(*rect) ? TRUE : FALSE;
}

int GetRgnBox(HRGN rgn, RECT* box) noexcept {
  const RegionObject* r = LookupRegion(rgn);
  if (r == nullptr) return ERROR;
  if (box == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  *box = r->region.Box();
  // An empty region is not a failure: the box is all zero and the result is NULLREGION.
  return r->region.Type();
}

BOOL EqualRgn(HRGN a, HRGN b) noexcept {
  const RegionObject* ra = LookupRegion(a);
  const RegionObject* rb = LookupRegion(b);
  if (ra == nullptr || rb == nullptr) return ERROR;
  return ra->region == rb->region ? TRUE : FALSE;
}

}  // namespace swivlet
