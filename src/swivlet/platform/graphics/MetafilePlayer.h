#pragma once
// Plays a metafile's display list onto a raster-layer context, scaled so
// that the picture's frame fills a rectangle. The player does the whole
// mapping itself (mapping mode, window and viewport, world transform, and
// the picture-to-rectangle scaling) and hands the raster layer points,
// pen widths and rectangles in the context's own coordinates. Pixels the
// metafile does not draw keep what lay beneath; nothing lands outside the
// rectangle; the context's state is as it was when playback ends, however
// it ends.

#include <cstddef>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace graphics {

struct MetafilePlayResult {
  std::size_t played = 0;
  // Records the player could not carry out (an unsupported raster
  // operation, a bitmap it cannot decode, a transform it cannot draw a
  // bitmap under, ...); playback went on past each.
  std::size_t skipped = 0;
};

// Draws the metafile into rect (given in dc's logical coordinates; a rect
// with Right < Left or Bottom < Top mirrors the picture). An empty rect
// draws nothing. Raises EOutOfResources (or EOutOfMemory) when memory runs
// out, rather than skip what it could not draw.
MetafilePlayResult PlayMetafile(HDC dc, const codecs::Metafile& metafile, const TRect& rect);

}  // namespace graphics

}  // namespace swivlet
