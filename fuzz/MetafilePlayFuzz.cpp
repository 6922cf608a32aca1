// Plays random metafiles onto a small bitmap: every input either raises
// EInvalidGraphic when read or plays without crashing, leaves no
// raster-layer object behind, restores the context and draws nothing
// outside the destination rectangle.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

namespace {

constexpr int kSide = 40;
// A known colour that fills the bitmap beforehand, so any pixel playback touched outside its
// rectangle shows up as a difference.
constexpr std::uint32_t kGround = 0x00123456;

void Fail(const char* problem) {
  std::fprintf(stderr, "metafile playback: %s\n", problem);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  codecs::Metafile metafile;
  try {
    metafile = codecs::ReadMetafile(std::span<const std::uint8_t>(data, size));
  } catch (const EInvalidGraphic&) {
    return 0;
  }
  // Counted before the bitmap and context are made, so the comparison at the end covers them as
  // well as whatever playback creates.
  const std::size_t objects = GdiObjectCount();
  BITMAPINFO info{};
  // The negative height puts the top row first, so px[y * kSide + x] is the pixel at (x, y). At 32
  // bits a pixel, rows need no padding.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kSide, -kSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  if (surface == nullptr || dc == nullptr) Fail("no surface");
  auto* px = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < kSide * kSide; ++i) px[i] = kGround;
  HGDIOBJ old = SelectObject(dc, surface);
  // Leaves a margin on every side of the 40 x 40 surface: 5 pixels left, 6 above, 10 right and 15
  // below, since Right and Bottom are exclusive.
  const TRect rect{5, 6, 30, 25};
  graphics::PlayMetafile(dc, metafile, rect);
  RECT clip;
  if (GetClipBox(dc, &clip) != SIMPLEREGION || clip != TRect{0, 0, kSide, kSide}) Fail("the clip was not restored");
  POINT origin;
  GetWindowOrgEx(dc, &origin);
  // These are the values a new context starts with; nothing here changed them before playback.
  if (origin != Point(0, 0) || GetBkMode(dc) != OPAQUE || GetPolyFillMode(dc) != ALTERNATE)
    Fail("the context's state was not restored");
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      if ((x < rect.Left || x >= rect.Right || y < rect.Top || y >= rect.Bottom) && px[y * kSide + x] != kGround)
        Fail("drew outside the rectangle");
  // Order matters: a bitmap still selected into a context cannot be deleted, and would then be
  // counted as left behind below.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(surface);
  if (GdiObjectCount() != objects) Fail("raster-layer objects left behind");
  return 0;
}
