#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Guards.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

using namespace swivlet::detail;

namespace {

std::string Size(std::int32_t w, std::int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The rows of a W x H image whose pixels are plain 32-bit words in the
// memory order blue, green, red, fourth byte (what GetDIBits would copy
// unchanged), bottom row first; none for any other image.
SourceRows PlainRows(HBITMAP image, std::int32_t W, std::int32_t H) {
  DIBSECTION ds{};
  if (W == 0 || H == 0 || image == nullptr || GetObject(image, sizeof ds, &ds) != static_cast<int>(sizeof ds))
    return {};
  if (ds.dsBm.bmBitsPixel != 32 || ds.dsBm.bmWidth != W || ds.dsBm.bmHeight != H || ds.dsBm.bmBits == nullptr ||
      ds.dsBitfields[0] != 0xFF0000 || ds.dsBitfields[1] != 0xFF00 || ds.dsBitfields[2] != 0xFF)
    return {};
  const std::ptrdiff_t step = ds.dsBm.bmWidthBytes / 4;
  const auto* bits = static_cast<const std::uint32_t*>(ds.dsBm.bmBits);
  if (ds.dsBmih.biHeight < 0) return SourceRows{bits + (std::ptrdiff_t{H} - 1) * step, -step};
  return SourceRows{bits, step};
}

std::unique_ptr<TBitmap> Turn(TBitmap& Graphic, TColor BackColor, Extended alpha) {
  // The fill pixel in memory order blue, green, red, fourth byte is the
  // resolved colour with red and blue exchanged.
  const auto rgb = static_cast<std::uint32_t>(ColorToRGB(BackColor));
  const std::uint32_t fill = (rgb & 0xFF00FF00u) | ((rgb & 0xFFu) << 16) | ((rgb >> 16) & 0xFFu);

  const HBITMAP source = Graphic.Handle();
  const std::int32_t W = Graphic.Width();
  const std::int32_t H = Graphic.Height();
  const RotationLayout layout = PlanRotation(W, H, alpha);

  TScratchDC dc;
  GdiFlush();
  // A plain 32-bit image is read in place; any other is first expanded to
  // 32-bit pixels, bottom row first, into a scratch image of the raster
  // layer, whose memory comes from the same pool as the result's: a turn
  // repeated at another angle finds it there, warm, instead of faulting in
  // fresh memory for a large picture.
  SourceRows rows = PlainRows(source, W, H);
  void* copyBits = nullptr;
  HBITMAP copied = nullptr;
  if (rows.Row0 == nullptr && W != 0 && H != 0) {
    const BITMAPINFO info = BitmapInfo32(W, H);
    // The read writes every pixel, so the memory need not be cleared first.
    copied = CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS | DIB_NO_CLEAR, &copyBits, nullptr, 0);
    if (copied == nullptr)
      RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot copy the " + Size(W, H) + " bitmap to turn");
  }
  TOwnedObject<HBITMAP> copy(copied);
  if (copied != nullptr) {
    ReadPixels32(source, W, H, TRowOrder::roBottomUp, static_cast<std::uint32_t*>(copyBits),
                 "Cannot read the pixels of the " + Size(W, H) + " bitmap to turn");
    rows = SourceRows{static_cast<const std::uint32_t*>(copyBits), W};
  }

  // A result with a zero side has no image: the bitmap returned is empty.
  void* bits = nullptr;
  HBITMAP created = nullptr;
  if (layout.DW > 0 && layout.DH > 0) {
    const BITMAPINFO info = BitmapInfo32(layout.DW, layout.DH);
    // The mapping writes every pixel, so the memory need not be cleared first.
    created = CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0);
    if (created == nullptr)
      RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create the " + Size(layout.DW, layout.DH) +
                                          " turned bitmap");
  }
  TOwnedObject<HBITMAP> image(created);
  dc.Release();

  if (image.Get() != nullptr) {
    // The new image's rows are bottom-up and without gaps.
    auto* top = static_cast<std::uint32_t*>(bits) + std::ptrdiff_t{layout.DH - 1} * layout.DW;
    RotatePixels(layout, rows, ResultRows{top, -layout.DW}, fill, BestIsa());
  }
  if (copied != nullptr) DeleteObject(copy.Release());

  auto result = std::make_unique<TBitmap>();
  result->SetHandle(image.Get());
  image.Release();
  return result;
}

// The bytes that a buffer's rows reach, [First, Last); none for a buffer
// without pixels.
struct TReach {
  std::uintptr_t First = 0, Last = 0;
};

// Checks a caller's buffer against the rules of TPixelBuffer, in an order
// that cannot overflow.
template <class Buffer>
TReach CheckBuffer(const Buffer& b, const char* what) {
  const auto fail = [&](const std::string& why) {
    Raise<EInvalidGraphicOperation>(std::string("The ") + what + " pixel buffer of " + Size(b.Width, b.Height) +
                                    " pixels " + why);
  };
  if (b.Width < 0 || b.Height < 0) fail("has a negative side");
  if (b.BytesPerPixel != 1 && b.BytesPerPixel != 3 && b.BytesPerPixel != 4)
    fail("has pixels of " + std::to_string(b.BytesPerPixel) + " bytes; pixels of 1, 3 or 4 bytes turn");
  if (b.Width == 0 || b.Height == 0) return {};
  const std::int32_t size = b.BytesPerPixel;
  const auto bits = reinterpret_cast<std::uintptr_t>(b.Bits);
  if (b.Bits == nullptr) fail("has no memory");
  // Only 32-bit pixels are moved as whole aligned words.
  if (size == 4 && bits % 4 != 0) fail("is not aligned to 4 bytes");
  const auto stride = [&] { return "has a stride of " + std::to_string(b.Stride) + " bytes"; };
  if (size == 4 && b.Stride % 4 != 0) fail(stride() + ", which is not a multiple of 4");
  const std::ptrdiff_t row = std::ptrdiff_t{size} * b.Width;
  if (-row < b.Stride && b.Stride < row) fail(stride() + ", shorter than a row");
  std::ptrdiff_t last = 0;  // from the first row to the last
  TReach r{bits, bits};
  bool wraps = __builtin_mul_overflow(std::ptrdiff_t{b.Height} - 1, b.Stride, &last);
  if (!wraps && last >= 0) wraps = __builtin_add_overflow(bits, static_cast<std::uintptr_t>(last), &r.Last);
  if (!wraps && last < 0)
    wraps = __builtin_sub_overflow(bits, std::uintptr_t{0} - static_cast<std::uintptr_t>(last), &r.First);
  if (!wraps) wraps = __builtin_add_overflow(r.Last, static_cast<std::uintptr_t>(row), &r.Last);
  if (wraps) fail(stride() + " that reaches past the end of memory");
  return r;
}

// The mapping from a checked source into a checked result of the plan's size.
void Rotate(const RotationLayout& layout, const TConstPixelBuffer& Source, const TPixelBuffer& Dest,
            std::uint32_t Fill) {
  if (layout.DW == 0 || layout.DH == 0) return;
  if (Source.BytesPerPixel != 4) {
    ByteSourceRows src;
    if (Source.Width > 0 && Source.Height > 0)
      src = ByteSourceRows{Source.Bits + (std::ptrdiff_t{Source.Height} - 1) * Source.Stride, -Source.Stride};
    RotateNarrowPixels(layout, src, ByteResultRows{Dest.Bits, Dest.Stride}, Source.BytesPerPixel, Fill, BestIsa());
    return;
  }
  // The kernel's source rows go up from the picture's bottom row. Both
  // buffers are aligned to whole pixels (checked), so the casts are sound.
  SourceRows src;
  if (Source.Width > 0 && Source.Height > 0) {
    const std::uint8_t* bottom = Source.Bits + (std::ptrdiff_t{Source.Height} - 1) * Source.Stride;
    src = SourceRows{static_cast<const std::uint32_t*>(static_cast<const void*>(bottom)), -Source.Stride / 4};
  }
  RotatePixels(layout, src, ResultRows{static_cast<std::uint32_t*>(static_cast<void*>(Dest.Bits)), Dest.Stride / 4},
               Fill, BestIsa());
}

}  // namespace

TSize RotatedSize(std::int32_t Width, std::int32_t Height, Extended Angle) {
  return TranslateOutOfMemory([&] {
    const RotationLayout layout = PlanRotation(Width, Height, NormalizeAngle(Angle));
    return TSize{layout.DW, layout.DH};
  });
}

void RotatePixelBuffer(const TConstPixelBuffer& Source, const TPixelBuffer& Dest, std::uint32_t Fill, Extended Angle) {
  TranslateOutOfMemory([&] {
    const Extended alpha = NormalizeAngle(Angle);
    const TReach from = CheckBuffer(Source, "source");
    const TReach to = CheckBuffer(Dest, "destination");
    const RotationLayout layout = PlanRotation(Source.Width, Source.Height, alpha);
    if (Dest.BytesPerPixel != Source.BytesPerPixel)
      Raise<EInvalidGraphicOperation>("The source pixel buffer has pixels of " + std::to_string(Source.BytesPerPixel) +
                                      " bytes and the destination of " + std::to_string(Dest.BytesPerPixel));
    if (Dest.Width != layout.DW || Dest.Height != layout.DH)
      Raise<EInvalidGraphicOperation>("The destination pixel buffer is " + Size(Dest.Width, Dest.Height) +
                                      " pixels; the turned picture is " + Size(layout.DW, layout.DH));
    if (from.First < to.Last && to.First < from.Last)
      Raise<EInvalidGraphicOperation>("The source and destination pixel buffers overlap");
    Rotate(layout, Source, Dest, Fill);
  });
}

TPixelImage CreateRotatedPixels(const TConstPixelBuffer& Source, std::uint32_t Fill, Extended Angle) {
  return TranslateOutOfMemory([&] {
    const Extended alpha = NormalizeAngle(Angle);
    CheckBuffer(Source, "source");
    const RotationLayout layout = PlanRotation(Source.Width, Source.Height, alpha);
    TPixelImage image;
    image.BytesPerPixel = Source.BytesPerPixel;
    if (layout.DW > 0 && layout.DH > 0) {
      // The mapping writes every pixel, so the memory need not be cleared.
      // Whole 32-bit words hold the pixels' bytes.
      const std::size_t bytes = static_cast<std::size_t>(Source.BytesPerPixel) * static_cast<std::size_t>(layout.DW) *
                                static_cast<std::size_t>(layout.DH);
      image.Pixels = std::make_unique_for_overwrite<std::uint32_t[]>((bytes + 3) / 4);
      image.Width = layout.DW;
      image.Height = layout.DH;
    }
    Rotate(layout, Source, image.Buffer(), Fill);
    return image;
  });
}

std::unique_ptr<TBitmap> CreateRotatedBitmap(TBitmap& Graphic, TColor BackColor, Extended Angle) {
  // The angle arithmetic first: a non-finite angle is refused before
  // anything is touched or allocated.
  const Extended alpha = NormalizeAngle(Angle);
  return TranslateOutOfMemory([&] { return Turn(Graphic, BackColor, alpha); });
}

std::unique_ptr<TBitmap> CreateRotatedGraphic(TGraphic& Graphic, TColor BackColor, Extended Angle) {
  const Extended alpha = NormalizeAngle(Angle);
  if (auto* bitmap = dynamic_cast<TBitmap*>(&Graphic))
    return TranslateOutOfMemory([&] { return Turn(*bitmap, BackColor, alpha); });
  // A picture too large to turn is refused before it is drawn.
  PlanRotation(Graphic.Width(), Graphic.Height(), alpha);
  const std::unique_ptr<TBitmap> drawn = CreateBitmapFromGraphic(Graphic, BackColor);
  return TranslateOutOfMemory([&] { return Turn(*drawn, BackColor, alpha); });
}

void TransformPoints(std::span<TPoint> Points, const TPointTransform& Transform) {
  // Single-precision fields widen exactly.
  const auto m11 = static_cast<Extended>(Transform.M11), m22 = static_cast<Extended>(Transform.M22);
  const auto dx = static_cast<Extended>(Transform.Dx), dy = static_cast<Extended>(Transform.Dy);
  const auto transform = [](std::int32_t v, Extended scale, Extended offset) -> std::int32_t {
    const std::int64_t r = Round(static_cast<Extended>(v) * scale + offset);
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
      Raise<ERangeError>("Transformed point coordinate " + std::to_string(r) + " is outside the 32-bit range");
    return static_cast<std::int32_t>(r);
  };
  // All results first, so that an error leaves every point as it was.
  std::vector<TPoint> out(Points.size());
  for (std::size_t k = 0; k < Points.size(); ++k)
    out[k] = TPoint{transform(Points[k].X, m11, dx), transform(Points[k].Y, m22, dy)};
  std::copy(out.begin(), out.end(), Points.begin());
}

}  // namespace swivlet
