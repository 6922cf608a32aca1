// The HALFTONE stretch mode against the modes that keep whole pixels:
// shrinking averages, enlarging interpolates between pixel centres.

#include <gtest/gtest.h>

#include <vector>

#include <swivlet/platform/gdi/Gdi.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

using gditest::GdiTest;
using gditest::kBlack;
using gditest::kWhite;
using gditest::Surface;

COLORREF Grey(int v) { return 0x010101u * static_cast<COLORREF>(v); }

}  // namespace

class HalftoneTest : public GdiTest {};

// One row or column of source greys stretched to a length, in each mode.
TEST_F(HalftoneTest, StretchesARowOrColumnByTheMode) {
  struct Case {
    const char* name;
    int mode;
    std::vector<int> source;
    int length;  // negative: mirrored
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      // A 2x shrink of alternating pixels: grey, or whole pixels kept.
      {"halftone shrink", HALFTONE, {0, 255, 0, 255, 0, 255}, 3, {128, 128, 128}},
      {"colour shrink", COLORONCOLOR, {0, 255, 0, 255, 0, 255}, 3, {255, 255, 255}},
      {"black-on-white shrink", BLACKONWHITE, {0, 255, 0, 255, 0, 255}, 3, {255, 255, 255}},
      {"white-on-black shrink", WHITEONBLACK, {0, 255, 0, 255, 0, 255}, 3, {255, 255, 255}},
      // Enlarging: from centre to centre in even steps, the ends held.
      {"halftone enlarge", HALFTONE, {0, 255}, 8, {0, 0, 32, 96, 159, 223, 255, 255}},
      {"halftone enlarge three", HALFTONE, {0, 240, 120}, 6, {0, 60, 180, 210, 150, 120}},
      {"halftone enlarge mirrored", HALFTONE, {0, 255}, -8, {255, 255, 223, 159, 96, 32, 0, 0}},
      {"colour enlarge", COLORONCOLOR, {0, 255}, 8, {0, 0, 0, 0, 255, 255, 255, 255}},
      // The same size: a copy whatever the mode.
      {"halftone copy", HALFTONE, {10, 200, 30}, 3, {10, 200, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.source.size()), length = c.length < 0 ? -c.length : c.length;
    Surface row(n, 1), column(1, n);
    for (int i = 0; i < n; ++i) {
      SetPixel(row.dc(), i, 0, Grey(c.source[static_cast<std::size_t>(i)]));
      SetPixel(column.dc(), 0, i, Grey(c.source[static_cast<std::size_t>(i)]));
    }
    std::vector<COLORREF> want;
    for (int v : c.want) want.push_back(Grey(v));
    Surface across(length, 1), down(1, length);
    for (Surface* s : {&across, &down}) EXPECT_NE(SetStretchBltMode(s->dc(), c.mode), 0);
    const int at = c.length < 0 ? length : 0;
    EXPECT_EQ(StretchBlt(across.dc(), at, 0, c.length, 1, row.dc(), 0, 0, n, 1, SRCCOPY), TRUE);
    EXPECT_EQ(StretchBlt(down.dc(), 0, at, 1, c.length, column.dc(), 0, 0, 1, n, SRCCOPY), TRUE);
    EXPECT_EQ(across.All(), want);
    EXPECT_EQ(down.All(), want);
  }
}

// Enlarging in both directions mixes four pixels: a checkerboard's cell
// corners go grey while the middle of each enlarged cell is smooth, and
// source pixels outside the bitmap take no part.
TEST_F(HalftoneTest, EnlargingMixesNeighboursInBothDirections) {
  Surface board(2, 2);
  SetPixel(board.dc(), 0, 0, kWhite);
  SetPixel(board.dc(), 1, 1, kWhite);
  Surface dest(4, 4);
  SetStretchBltMode(dest.dc(), HALFTONE);
  EXPECT_EQ(StretchBlt(dest.dc(), 0, 0, 4, 4, board.dc(), 0, 0, 2, 2, SRCCOPY), TRUE);
  // Along each axis the weights are 1, 3/4 and 1/4, 1/4 and 3/4, 1.
  const auto value = [](int x, int y) {
    const double wx[4] = {1, 0.75, 0.25, 0}, wy[4] = {1, 0.75, 0.25, 0};
    const double white = wx[x] * wy[y] + (1 - wx[x]) * (1 - wy[y]);
    return Grey(static_cast<int>(white * 255 + 0.5));
  };
  gditest::ExpectPixels(dest, value, "2x2 board to 4x4");

  // Half the source lies outside the bitmap: only the part inside counts,
  // so a pixel with one neighbour inside takes it alone, and those with
  // none are left as they were.
  Surface white(2, 1), wide(8, 1);
  white.Clear(kWhite);
  wide.Clear(kBlack);
  SetStretchBltMode(wide.dc(), HALFTONE);
  EXPECT_EQ(StretchBlt(wide.dc(), 0, 0, 8, 1, white.dc(), -2, 0, 4, 1, SRCCOPY), TRUE);
  EXPECT_EQ(wide.All(), (std::vector<COLORREF>{kBlack, kBlack, kBlack, kWhite, kWhite, kWhite, kWhite, kWhite}));
}
