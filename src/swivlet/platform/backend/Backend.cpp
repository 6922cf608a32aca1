/*
 * Checks and clips the input of a present so that a copy loop stays inside both the frame and the
 * window. The order matters: CheckFrame, then PresentArea, then FramePixel with coordinates from
 * the clipped area, since FramePixel checks nothing itself. CheckClientSize stands apart and
 * limits window sizes.
 */
#include <algorithm>
#include <limits>

#include <swivlet/platform/backend/Backend.h>

namespace swivlet {

namespace backend::detail {

void CheckFrame(const TFrame& frame) {
  if (frame.Width < 0 || frame.Height < 0)
    Raise<EInvalidOperation>("Cannot present a frame of " + std::to_string(frame.Width) + " x " +
                             std::to_string(frame.Height) + " pixels: the size is negative");
  // An empty frame passes even with null bits; returning here also keeps the division by Height
  // below from dividing by zero.
  if (frame.Width == 0 || frame.Height == 0) return;
  if (frame.Bits == nullptr) Raise<EInvalidOperation>("Cannot present a frame without pixels");
  const std::int64_t row = std::int64_t{frame.Width} * 4;
  if (frame.Stride < row)
    Raise<EInvalidOperation>("Cannot present a frame whose stride (" + std::to_string(frame.Stride) +
                             " bytes) is shorter than a row of " + std::to_string(row) + " bytes");
  if (frame.Stride > std::numeric_limits<std::ptrdiff_t>::max() / frame.Height)
    Raise<EInvalidOperation>("Cannot present a frame larger than the address space");
}

TRect PresentArea(const TFrame& frame, TSize client, const TRect& dirty) {
  const TRect area =
      Rect(std::max(dirty.Left, 0), std::max(dirty.Top, 0), std::min({dirty.Right, frame.Width, client.Width}),
           std::min({dirty.Bottom, frame.Height, client.Height}));
  // Clipping can leave edges crossed, such as Left 50 and Right 40; the zero rectangle spares
  // callers negative widths.
  if (area.Left >= area.Right || area.Top >= area.Bottom) return TRect{};
  return area;
}

const std::uint8_t* FramePixel(const TFrame& frame, std::int32_t x, std::int32_t y) {
  // In a bottom-up frame of height 100, y = 0 is memory row 99.
  const std::int32_t memoryRow = frame.RowOrder == TRowOrder::BottomUp ? frame.Height - 1 - y : y;
  return static_cast<const std::uint8_t*>(frame.Bits) + memoryRow * frame.Stride + std::ptrdiff_t{x} * 4;
}

void CheckClientSize(TSize size) {
  // 8192 x 8192 just fits the area limit; 16384 x 16384 passes the side checks but not this one.
  if (size.Width < 1 || size.Height < 1 || size.Width > MaxClientSide || size.Height > MaxClientSide ||
      std::int64_t{size.Width} * size.Height > MaxClientArea)
    Raise<EInvalidOperation>("A window's client area cannot be " + std::to_string(size.Width) + " x " +
                             std::to_string(size.Height) + " pixels: each side must be 1 to " +
                             std::to_string(MaxClientSide) + " and the area at most " + std::to_string(MaxClientArea) +
                             " pixels");
}

}  // namespace backend::detail

}  // namespace swivlet
