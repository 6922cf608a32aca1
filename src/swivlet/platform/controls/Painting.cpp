#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <swivlet/platform/controls/Painting.h>
#include <swivlet/platform/gdi/GdiGuards.h>

namespace swivlet {

namespace controls {

void FillSolid(HDC dc, const TRect& r, TColor color) {
  if (r.Left >= r.Right || r.Top >= r.Bottom) return;
  const TOwnedObject<HBRUSH> brush(CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(color))));
  if (brush.Get() == nullptr) RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create a brush");
  FillRect(dc, &r, brush.Get());
}

void Frame3D(HDC dc, TRect& rect, TColor topColor, TColor bottomColor, int width) {
  const std::int64_t l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  const std::int64_t rings =
      std::max<std::int64_t>(0, std::min({std::int64_t{width}, (r - l + 1) / 2, (b - t + 1) / 2}));
  // Ring i has its left side at l + i, its right side at r - 1 - i, its top
  // at t + i and its bottom at b - 1 - i: it shows when one of them falls
  // inside the clip box.
  // Without a clip box every ring is drawn. Painting allocates nothing
  // here, so it fails only where the raster layer does.
  std::array<std::pair<std::int64_t, std::int64_t>, 4> spans{};
  std::size_t count = 1;
  spans[0] = {0, rings};
  RECT clip{};
  if (GetClipBox(dc, &clip) != ERROR) {
    spans = {{{clip.Left - l, clip.Right - l},
              {r - clip.Right, r - clip.Left},
              {clip.Top - t, clip.Bottom - t},
              {b - clip.Bottom, b - clip.Top}}};
    count = spans.size();
  }
  std::sort(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(count));
  std::int64_t next = 0;  // the first ring not yet drawn
  for (std::size_t k = 0; k < count; ++k) {
    const auto [from, to] = spans[k];
    for (std::int64_t i = std::max(from, next); i < std::min(to, rings); ++i) {
      const auto x0 = static_cast<int>(l + i), y0 = static_cast<int>(t + i);
      const auto x1 = static_cast<int>(r - i), y1 = static_cast<int>(b - i);
      FillSolid(dc, Rect(x0, y0, x1 - 1, y0 + 1), topColor);
      FillSolid(dc, Rect(x0, y0, x0 + 1, y1 - 1), topColor);
      FillSolid(dc, Rect(x1 - 1, y0, x1, y1), bottomColor);
      FillSolid(dc, Rect(x0, y1 - 1, x1, y1), bottomColor);
    }
    next = std::max(next, std::min(to, rings));
  }
  rect = Rect(static_cast<int>(l + rings), static_cast<int>(t + rings), static_cast<int>(r - rings),
              static_cast<int>(b - rings));
}

}  // namespace controls

}  // namespace swivlet
