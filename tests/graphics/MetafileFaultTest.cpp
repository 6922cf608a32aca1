// Allocation failures while a metafile plays the records that turn
// bitmaps, smooth stretches and cut dashes: each allocation of the
// playback fails in turn, and each run ends in success or in
// EOutOfMemory / EOutOfResources, leaves no raster object behind and the
// context's state as it was, and a later playback draws what a clean one
// does.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/graphics/MetafilePlayback.h"

using namespace swivlet;

namespace {

using metagen::Out;

std::vector<std::uint8_t> Scenario() {
  metagen::EmfWriter w;
  const metagen::TestDib dib = metagen::MakeDib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  const auto stretch = [&] {
    w.Record(81, Out()
                     .L({0, 0, 0, 0})
                     .L({10, 10, 0, 0, 2, 2})
                     .U32(80)
                     .U32(40)
                     .U32(120)
                     .U32(static_cast<std::uint32_t>(dib.bits.Size()))
                     .U32(0)
                     .U32(0x00CC0020)
                     .L({30, 20})
                     .Raw(dib.info.bytes)
                     .Raw(dib.bits.bytes));
  };
  // A dashed geometric pen, wide, and a cosmetic dotted one.
  w.Record(95, Out().U32(1).U32(0).U32(0).U32(0).U32(0).U32(0x10201).U32(20).U32(0).U32(0xFF).U32(0).U32(0));
  w.Record(38, Out().U32(2).U32(2).L({0, 0}).U32(0xFF00));
  w.Record(37, Out().U32(1));
  w.Record(37, Out().U32(0x80000005));
  w.Record(45, Out().L({5, 5, 95, 95}).L({95, 50, 5, 50}));
  w.Record(37, Out().U32(2));
  w.Record(42, Out().L({20, 30, 80, 70}));
  stretch();                   // axis-aligned, nearest
  w.Record(21, Out().U32(4));  // HALFTONE
  stretch();                   // axis-aligned, enlarged smoothly
  w.Record(35, Out().F32(0.8f).F32(0.6f).F32(-0.6f).F32(0.8f).F32(50).F32(0));
  stretch();  // turned, smoothly
  w.Record(21, Out().U32(3));
  stretch();  // turned, nearest
  return metafiletest::Emf100(w);
}

std::vector<std::uint32_t> Pixels(TBitmap& b) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(metafiletest::Px(b, x, y));
  return out;
}

}  // namespace

TEST(MetafileFault, EveryFailedAllocationEndsCleanly) {
  const std::vector<std::uint8_t> bytes = Scenario();
  const codecs::Metafile metafile = codecs::ReadMetafile(bytes);
  auto clean = metafiletest::Ground(100, 100);
  graphics::PlayMetafile(clean->Canvas()->Handle(), metafile, Rect(0, 0, 100, 100));
  const std::vector<std::uint32_t> want = Pixels(*clean);

  auto b = metafiletest::Ground(100, 100);
  const HDC dc = b->Canvas()->Handle();
  const std::size_t objects = GdiObjectCount();
  SetStretchBltMode(dc, COLORONCOLOR);  // the context's own, which playback must give back
  int failures = 0;
  for (std::uint64_t n = 1;; ++n) {
    bool fired = false;
    try {
      rtl::fault::TArmed armed(n);
      graphics::PlayMetafile(dc, metafile, Rect(0, 0, 100, 100));
      fired = rtl::fault::Fired();
    } catch (const EOutOfMemory&) {  // EOutOfResources among them
      fired = true;
    }
    EXPECT_EQ(GdiObjectCount(), objects) << "allocation " << n;
    EXPECT_EQ(GetStretchBltMode(dc), COLORONCOLOR) << "allocation " << n;
    if (!fired) break;
    ++failures;
    ASSERT_LT(n, 100000u);
  }
  EXPECT_GT(failures, 10);
  // Whatever the failed runs drew, a clean playback over a fresh ground
  // draws the same as before.
  auto again = metafiletest::Ground(100, 100);
  graphics::PlayMetafile(again->Canvas()->Handle(), metafile, Rect(0, 0, 100, 100));
  EXPECT_EQ(Pixels(*again), want);
  EXPECT_NE(want, Pixels(*metafiletest::Ground(100, 100)));
}
