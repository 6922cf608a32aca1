#pragma once
// Where drawing into a context may go, and the span writer that every
// drawing call ends in. Internal to platform/gdi.

#include <algorithm>
#include <cstdint>
#include <limits>

#include <swivlet/platform/gdi/Objects.h>

namespace swivlet {

namespace gdi::detail {

inline std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A logical rectangle in device coordinates, clamped to 32 bits (which
// keeps its intersection with any 32-bit surface the same).
inline TRect ToDeviceRect(const DcState& s, const TRect& r) {
  return {Clamp32(r.Left + s.OffsetX()), Clamp32(r.Top + s.OffsetY()), Clamp32(r.Right + s.OffsetX()),
          Clamp32(r.Bottom + s.OffsetY())};
}

// A colour (red in the low byte) as a 32-bit pixel (blue in the low byte),
// fourth byte 0, and back.
constexpr std::uint32_t ColorToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
constexpr COLORREF PixelToColor(std::uint32_t p) { return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF); }

// The selected bitmap of a context, narrowed by its clip region. Spans are
// cut against the clip region's bands; the band of the last row asked for
// is remembered, so walking down a shape finds each band in constant time.
// The stock bitmap of a new context is shared by every such context, so
// nothing is ever drawn on it.
struct Painter {
  explicit Painter(const DeviceContext& dc)
      : dib(LookupBitmap(dc.state.bitmap)), clip(dc.state.hasClip ? &dc.state.clip : nullptr) {
    bounds = dib->stock ? TRect{} : TRect{0, 0, dib->width, dib->height};
    if (clip != nullptr) {
      // The clip region's rows narrow the bounds at no cost; its columns are
      // left to the spans, so that no call pays for a walk over all bands.
      if (clip->Empty()) {
        bounds = {};
      } else {
        bounds.Top = std::max(bounds.Top, clip->bands.front().top);
        bounds.Bottom = std::min(bounds.Bottom, clip->bands.back().bottom);
      }
      if (bounds.Left >= bounds.Right || bounds.Top >= bounds.Bottom) bounds = {};
    }
  }

  // Calls f(y, x0, x1) for each visible part [x0, x1) of row y's span.
  template <class F>
  void ForVisible(std::int64_t y, std::int64_t x0, std::int64_t x1, F&& f) const {
    if (y < bounds.Top || y >= bounds.Bottom) return;
    const auto left = static_cast<std::int32_t>(std::max<std::int64_t>(x0, bounds.Left));
    const auto right = static_cast<std::int32_t>(std::min<std::int64_t>(x1, bounds.Right));
    if (left >= right) return;
    const auto row = static_cast<std::int32_t>(y);
    if (clip == nullptr) {
      f(row, left, right);
      return;
    }
    const auto& bands = clip->bands;
    const auto holds = [&](std::size_t i) { return i < bands.size() && bands[i].top <= row && row < bands[i].bottom; };
    if (!holds(cursor)) {
      cursor = holds(cursor + 1) ? cursor + 1 : clip->BandBelow(row);
      if (!holds(cursor)) return;
    }
    const Region::Band& band = bands[cursor];
    for (std::uint32_t k = band.begin; k < band.end && clip->xs[k] < right; k += 2) {
      const std::int32_t a = std::max(clip->xs[k], left), b = std::min(clip->xs[k + 1], right);
      if (a < b) f(row, a, b);
    }
  }

  void Fill(std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint32_t value) const {
    ForVisible(y, x0, x1, [&](std::int32_t row, std::int32_t a, std::int32_t b) { dib->Fill(row, a, b, value); });
  }

  bool Visible(std::int64_t x, std::int64_t y) const {
    bool visible = false;
    ForVisible(y, x, x + 1, [&](std::int32_t, std::int32_t, std::int32_t) { visible = true; });
    return visible;
  }

  std::uint32_t Encode(COLORREF color) const { return dib->Pack(ColorToPixel(color)); }

  Dib* dib;
  const Region* clip;
  TRect bounds;  // holds every pixel drawing may reach (not always tightly)
  mutable std::size_t cursor = 0;
};

}  // namespace gdi::detail

}  // namespace swivlet
