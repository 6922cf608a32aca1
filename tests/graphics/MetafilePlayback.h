#pragma once
// Small fixtures for playing written metafiles onto 32-bit bitmaps: a
// bitmap of one ground colour, pixel access, and playback of EMF bytes
// whose picture is 100 x 100 pixels of the writer's reference device.

#include <cstdint>
#include <memory>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>

#include "tools/metagen/MetafileWriter.h"

namespace metafiletest {

using namespace swivlet;

// Pixels as 0x00RRGGBB.
inline constexpr std::uint32_t kGround = 0x336699;

inline std::unique_ptr<TBitmap> Ground(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf32bit);
  b->SetSize(w, h);
  b->Canvas()->Brush().SetColor(static_cast<TColor>(0x996633));  // kGround as a TColor
  b->Canvas()->FillRect(Rect(0, 0, w, h));
  return b;
}

inline std::uint32_t Px(TBitmap& b, int x, int y) { return static_cast<std::uint32_t*>(b.ScanLine(y))[x] & 0x00FFFFFF; }

// The writer's reference device has 3.2 pixels per mm, so a frame of 3125 x
// 3125 hundredths of a mm is 100 x 100 of its pixels: played into (0, 0,
// 100, 100) one logical unit is one pixel.
inline std::vector<std::uint8_t> Emf100(const metagen::EmfWriter& w, std::uint16_t handles = 4) {
  return w.Finish({0, 0, 99, 99}, {0, 0, 3125, 3125}, handles);
}

inline graphics::MetafilePlayResult PlayOn(TBitmap& b, const std::vector<std::uint8_t>& bytes, const TRect& rect) {
  return graphics::PlayMetafile(b.Canvas()->Handle(), codecs::ReadMetafile(bytes), rect);
}

}  // namespace metafiletest
