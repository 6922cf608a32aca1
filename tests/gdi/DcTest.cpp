// Context state: the save/restore stack, origins, clipping, pens and
// brushes.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/GdiGuards.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

using gditest::ExpectPixels;
using gditest::GdiTest;
using gditest::kBlue;
using gditest::kGreen;
using gditest::kRed;
using gditest::kWhite;
using gditest::Surface;

// Everything a test can observe of a context's state.
struct Observed {
  POINT window, viewport, position;
  HGDIOBJ pen, brush, bitmap;
  COLORREF bk;
  int bkMode, stretchMode, fillMode;
  bool hasClip;
  RECT clipBox;
};

Observed Observe(HDC dc) {
  Observed o{};
  GetWindowOrgEx(dc, &o.window);
  GetViewportOrgEx(dc, &o.viewport);
  GetCurrentPositionEx(dc, &o.position);
  o.pen = GetCurrentObject(dc, OBJ_PEN);
  o.brush = GetCurrentObject(dc, OBJ_BRUSH);
  o.bitmap = GetCurrentObject(dc, OBJ_BITMAP);
  o.bk = GetBkColor(dc);
  o.bkMode = GetBkMode(dc);
  o.stretchMode = GetStretchBltMode(dc);
  o.fillMode = GetPolyFillMode(dc);
  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  o.hasClip = GetClipRgn(dc, probe) == 1;
  DeleteObject(probe);
  GetClipBox(dc, &o.clipBox);
  return o;
}

void ExpectSame(const Observed& a, const Observed& b, const char* what) {
  EXPECT_EQ(a.window, b.window) << what;
  EXPECT_EQ(a.viewport, b.viewport) << what;
  EXPECT_EQ(a.position, b.position) << what;
  EXPECT_EQ(a.pen, b.pen) << what;
  EXPECT_EQ(a.brush, b.brush) << what;
  EXPECT_EQ(a.bitmap, b.bitmap) << what;
  EXPECT_EQ(a.bk, b.bk) << what;
  EXPECT_EQ(a.bkMode, b.bkMode) << what;
  EXPECT_EQ(a.stretchMode, b.stretchMode) << what;
  EXPECT_EQ(a.fillMode, b.fillMode) << what;
  EXPECT_EQ(a.hasClip, b.hasClip) << what;
  EXPECT_EQ(a.clipBox, b.clipBox) << what;
}

}  // namespace

class DcTest : public GdiTest {};

TEST_F(DcTest, SaveAndRestoreNestExactly) {
  Surface s(16, 16);
  HDC dc = s.dc();
  HPEN pen1 = CreatePen(PS_DASH, 1, kRed), pen2 = CreatePen(PS_SOLID, 3, kBlue);
  HBRUSH brush1 = CreateSolidBrush(kGreen);
  HRGN clip = CreateRectRgn(2, 2, 9, 7);
  const Observed start = Observe(dc);
  EXPECT_EQ(SaveDC(dc), 1);

  SetViewportOrgEx(dc, 2, 3, nullptr);
  IntersectClipRect(dc, 0, 0, 5, 5);
  SelectObject(dc, pen1);
  SelectObject(dc, brush1);
  SetBkColor(dc, kRed);
  SetStretchBltMode(dc, HALFTONE);
  MoveToEx(dc, 4, 4, nullptr);
  const Observed second = Observe(dc);
  EXPECT_EQ(SaveDC(dc), 2);

  SetWindowOrgEx(dc, 1, 1, nullptr);
  SelectClipRgn(dc, clip);
  SelectObject(dc, pen2);
  SetBkMode(dc, TRANSPARENT);
  SetPolyFillMode(dc, WINDING);
  const Observed third = Observe(dc);
  EXPECT_EQ(SaveDC(dc), 3);

  OffsetViewportOrgEx(dc, 5, 5, nullptr);
  ExcludeClipRect(dc, 0, 0, 2, 2);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SetBkColor(dc, kBlue);
  MoveToEx(dc, 9, 9, nullptr);

  // Objects held only by saved states are still in use.
  EXPECT_EQ(DeleteObject(pen1), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  EXPECT_EQ(DeleteObject(pen2), FALSE);

  EXPECT_EQ(RestoreDC(dc, -1), TRUE);  // back to the third state
  ExpectSame(Observe(dc), third, "restore -1");
  EXPECT_EQ(SaveDC(dc), 3);            // numbering goes on from the depth
  EXPECT_EQ(RestoreDC(dc, 0), FALSE);  // names no state
  EXPECT_EQ(RestoreDC(dc, 4), FALSE);
  EXPECT_EQ(RestoreDC(dc, -4), FALSE);
  ExpectSame(Observe(dc), third, "failed restores change nothing");
  EXPECT_EQ(RestoreDC(dc, -2), TRUE);  // the second state; the third is dropped
  ExpectSame(Observe(dc), second, "restore -2");
  EXPECT_EQ(DeleteObject(pen2), TRUE);  // no state holds it any more
  EXPECT_EQ(RestoreDC(dc, 2), FALSE);
  EXPECT_EQ(RestoreDC(dc, 1), TRUE);
  ExpectSame(Observe(dc), start, "restore 1");
  EXPECT_EQ(RestoreDC(dc, 1), FALSE);
  EXPECT_EQ(DeleteObject(pen1), TRUE);
  EXPECT_EQ(DeleteObject(brush1), TRUE);
  DeleteObject(clip);
}

// A bitmap stays with the context while a saved state holds it: it cannot
// go elsewhere or be deleted, and RestoreDC brings it back.
TEST_F(DcTest, SavedStatesKeepTheirBitmap) {
  Surface s(4, 4);
  Surface spare(2, 2);
  HDC dc = s.dc();
  HDC free = CreateCompatibleDC(nullptr);
  // Take the spare bitmap out of its own context.
  HGDIOBJ spareBitmap = spare.bitmap();
  HGDIOBJ stock = GetCurrentObject(free, OBJ_BITMAP);
  SelectObject(spare.dc(), stock);

  EXPECT_EQ(SaveDC(dc), 1);
  EXPECT_EQ(SelectObject(dc, spareBitmap), s.bitmap());
  EXPECT_EQ(SelectObject(free, s.bitmap()), nullptr);  // held by the saved state
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  EXPECT_EQ(DeleteObject(s.bitmap()), FALSE);
  EXPECT_EQ(RestoreDC(dc, 1), TRUE);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), s.bitmap());
  // The spare bitmap is free again.
  EXPECT_EQ(SelectObject(free, spareBitmap), stock);
  SelectObject(free, stock);
  SelectObject(spare.dc(), spareBitmap);
  DeleteDC(free);
}

TEST_F(DcTest, ClipRegionIsACopyInDeviceCoordinates) {
  Surface s(10, 10);
  HDC dc = s.dc();
  s.Clear(kWhite);
  HRGN rgn = CreateRectRgn(0, 0, 4, 4);
  EXPECT_EQ(SelectClipRgn(dc, rgn), SIMPLEREGION);
  OffsetRgn(rgn, 5, 5);  // the caller's handle is its own
  DeleteObject(rgn);
  SetViewportOrgEx(dc, 3, 3, nullptr);  // origins do not move the clip region
  HBRUSH red = CreateSolidBrush(kRed);
  const RECT all{-20, -20, 20, 20};
  FillRect(dc, &all, red);
  ExpectPixels(
      s, [](int x, int y) { return x < 4 && y < 4 ? kRed : kWhite; }, "device clip");

  RECT box{};
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box, Rect(-3, -3, 1, 1));  // logical

  // IntersectClipRect and ExcludeClipRect take logical coordinates.
  s.Clear(kWhite);
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(IntersectClipRect(dc, 0, 0, 5, 4), SIMPLEREGION);  // device (3, 3) to (8, 7)
  EXPECT_EQ(ExcludeClipRect(dc, 1, 1, 3, 2), COMPLEXREGION);   // device (4, 4) to (6, 5)
  FillRect(dc, &all, red);
  ExpectPixels(
      s,
      [](int x, int y) {
        const bool in = x >= 3 && x < 8 && y >= 3 && y < 7, cut = x >= 4 && x < 6 && y == 4;
        return in && !cut ? kRed : kWhite;
      },
      "logical clip rectangles");
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetClipRgn(dc, copy), 1);
  EXPECT_EQ(PtInRegion(copy, 3, 3), TRUE);  // device coordinates
  EXPECT_EQ(PtInRegion(copy, 4, 4), FALSE);

  // Without a clip region the box is the whole surface, in logical terms.
  EXPECT_EQ(SelectClipRgn(dc, nullptr), SIMPLEREGION);
  EXPECT_EQ(GetClipRgn(dc, copy), 0);
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box, Rect(-3, -3, 7, 7));
  // An empty clip draws nothing; a region selected with SelectObject works too.
  EXPECT_EQ(IntersectClipRect(dc, 0, 0, 0, 5), NULLREGION);
  EXPECT_EQ(GetClipBox(dc, &box), NULLREGION);
  HRGN none = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(SelectObject(dc, none), reinterpret_cast<HGDIOBJ>(NULLREGION));
  DeleteObject(none);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(copy), static_cast<HGDIOBJ>(red)}) DeleteObject(o);
}

TEST_F(DcTest, CombinedClipsAndVisibility) {
  Surface s(10, 10);
  HDC dc = s.dc();
  SetViewportOrgEx(dc, 2, 0, nullptr);
  const RECT inside{0, 0, 3, 3}, edge{7, 0, 20, 20}, outside{8, 0, 20, 20};
  EXPECT_EQ(RectVisible(dc, &edge), TRUE);  // device column 9 is the last on the surface
  EXPECT_EQ(RectVisible(dc, &outside), FALSE);
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6);
  EXPECT_EQ(ExtSelectClipRgn(dc, a, RGN_AND), SIMPLEREGION);  // from the whole surface
  EXPECT_EQ(ExtSelectClipRgn(dc, b, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(PtVisible(dc, 3, 5), TRUE);                         // device (5, 5)
  EXPECT_EQ(PtVisible(dc, -2, 5), FALSE);                       // device (0, 5)
  EXPECT_EQ(ExtSelectClipRgn(dc, b, RGN_DIFF), COMPLEXREGION);  // an L: a without b
  RECT box{};
  GetClipBox(dc, &box);
  EXPECT_EQ(box, Rect(-2, 0, 2, 4));
  EXPECT_EQ(RectVisible(dc, &inside), TRUE);
  EXPECT_EQ(OffsetClipRgn(dc, 1, 2), COMPLEXREGION);
  GetClipBox(dc, &box);
  EXPECT_EQ(box, Rect(-1, 2, 3, 6));
  EXPECT_EQ(OffsetClipRgn(dc, std::numeric_limits<int>::max(), 0), ERROR);
  EXPECT_EQ(ExtSelectClipRgn(dc, nullptr, RGN_AND), ERROR);
  EXPECT_EQ(ExtSelectClipRgn(dc, nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_EQ(OffsetClipRgn(dc, 1, 1), SIMPLEREGION);
  DeleteObject(a);
  DeleteObject(b);
}

// Clipping set up before a bitmap is selected applies to the bitmap that
// comes later: the clip does not depend on the surface at hand.
TEST_F(DcTest, ClipMadeBeforeTheBitmapApplies) {
  Surface s(6, 6);
  s.Clear(kWhite);
  HDC dc = CreateCompatibleDC(nullptr);
  RECT box{};
  EXPECT_EQ(GetClipBox(dc, &box), NULLREGION);  // the stock bitmap takes no drawing
  EXPECT_EQ(ExcludeClipRect(dc, 0, 0, 2, 6), COMPLEXREGION);
  EXPECT_EQ(IntersectClipRect(dc, 0, 0, 4, 4), SIMPLEREGION);
  // Move the surface's bitmap into this context.
  HGDIOBJ stock = GetCurrentObject(dc, OBJ_BITMAP);
  SelectObject(s.dc(), stock);
  EXPECT_EQ(SelectObject(dc, s.bitmap()), stock);
  HBRUSH red = CreateSolidBrush(kRed);
  const RECT all{0, 0, 6, 6};
  FillRect(dc, &all, red);
  ExpectPixels(
      s, [](int x, int y) { return x >= 2 && x < 4 && y < 4 ? kRed : kWhite; }, "early clip");
  SelectObject(dc, stock);
  SelectObject(s.dc(), s.bitmap());
  DeleteObject(red);
  DeleteDC(dc);
}

// The way a parent paints a windowless child and the child clips to a
// polygon: save, move the origin to the child, clip to its bounds, and
// inside the child's paint save again, select a polygon given in the
// parent's coordinates, narrow it to the child's rectangle, draw, restore.
TEST_F(DcTest, ChildPaintSequenceClipsToPolygonAndBounds) {
  Surface s(40, 30);
  HDC dc = s.dc();
  s.Clear(kWhite);
  const int left = 10, top = 5, width = 20, height = 15;
  const POINT diamond[4] = {{20, -2}, {33, 12}, {20, 26}, {7, 12}};  // reaches outside the child
  HRGN polygon = CreatePolygonRgn(diamond, 4, ALTERNATE);
  HBRUSH red = CreateSolidBrush(kRed), green = CreateSolidBrush(kGreen);

  const int outer = SaveDC(dc);
  SetViewportOrgEx(dc, left, top, nullptr);
  IntersectClipRect(dc, 0, 0, width, height);
  {
    const int inner = SaveDC(dc);
    EXPECT_NE(SelectClipRgn(dc, polygon), ERROR);  // replaces the child's bounds
    EXPECT_NE(IntersectClipRect(dc, 0, 0, width, height), ERROR);
    const RECT big{-100, -100, 100, 100};
    FillRect(dc, &big, red);
    EXPECT_EQ(RestoreDC(dc, inner), TRUE);
  }
  // Back to the child's bounds only.
  const RECT strip{-100, 14, 100, 100};
  FillRect(dc, &strip, green);
  EXPECT_EQ(RestoreDC(dc, outer), TRUE);
  POINT origin{};
  GetViewportOrgEx(dc, &origin);
  EXPECT_EQ(origin, Point(0, 0));

  HRGN reference = CreatePolygonRgn(diamond, 4, ALTERNATE);
  ExpectPixels(
      s,
      [&](int x, int y) {
        const bool inChild = x >= left && x < left + width && y >= top && y < top + height;
        if (!inChild) return kWhite;
        if (y == top + 14) return kGreen;
        return PtInRegion(reference, x, y) ? kRed : kWhite;
      },
      "child paint");
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(polygon), static_cast<HGDIOBJ>(reference), static_cast<HGDIOBJ>(red),
                    static_cast<HGDIOBJ>(green)})
    DeleteObject(o);
}

TEST_F(DcTest, OriginsMapPoints) {
  HDC dc = CreateCompatibleDC(nullptr);
  POINT previous{};
  EXPECT_EQ(SetWindowOrgEx(dc, 5, 7, &previous), TRUE);
  EXPECT_EQ(previous, Point(0, 0));
  EXPECT_EQ(SetViewportOrgEx(dc, 100, 200, nullptr), TRUE);
  EXPECT_EQ(OffsetWindowOrgEx(dc, 1, 1, &previous), TRUE);
  EXPECT_EQ(previous, Point(5, 7));
  POINT pts[2] = {{0, 0}, {6, 8}};
  EXPECT_EQ(LPtoDP(dc, pts, 2), TRUE);
  EXPECT_EQ(pts[0], Point(94, 192));
  EXPECT_EQ(pts[1], Point(100, 200));
  EXPECT_EQ(DPtoLP(dc, pts, 2), TRUE);
  EXPECT_EQ(pts[1], Point(6, 8));
  // Results outside 32 bits fail and leave everything as it was.
  const int max = std::numeric_limits<int>::max();
  POINT far[2] = {{1, 1}, {max, 0}};
  EXPECT_EQ(LPtoDP(dc, far, 2), FALSE);
  EXPECT_EQ(far[0], Point(1, 1));
  EXPECT_EQ(OffsetViewportOrgEx(dc, max, 0, nullptr), FALSE);
  GetViewportOrgEx(dc, &previous);
  EXPECT_EQ(previous, Point(100, 200));
  DeleteDC(dc);
}

TEST_F(DcTest, PensBrushesAndStockObjects) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetBkColor(dc), kWhite);
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(GetPolyFillMode(dc), ALTERNATE);
  EXPECT_EQ(GetStockObject(99), nullptr);
  // The shared stock bitmap of a new context takes no drawing.
  EXPECT_EQ(SetPixel(dc, 0, 0, kWhite), CLR_INVALID);
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  EXPECT_EQ(DeleteObject(GetStockObject(NULL_PEN)), TRUE);  // never really deleted
  EXPECT_EQ(GetObjectType(GetStockObject(NULL_PEN)), OBJ_PEN);

  struct Case {
    int style, width;
    bool ok;
    UINT style2;
    LONG width2;
  };
  for (const Case& c :
       {Case{PS_SOLID, 0, true, PS_SOLID, 1}, Case{PS_DOT, 1, true, PS_DOT, 1}, Case{PS_DASH, 3, true, PS_SOLID, 3},
        Case{PS_NULL, 5, true, PS_NULL, 5}, Case{PS_INSIDEFRAME, 4, true, PS_INSIDEFRAME, 4},
        Case{PS_SOLID, -1, false, 0, 0}, Case{7, 1, false, 0, 0}, Case{PS_SOLID, 5000, false, 0, 0}}) {
    HPEN pen = CreatePen(c.style, c.width, kRed);
    EXPECT_EQ(pen != nullptr, c.ok) << c.style << " " << c.width;
    if (pen == nullptr) continue;
    LOGPEN lp{};
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
    EXPECT_EQ(lp.lopnStyle, c.style2);
    EXPECT_EQ(lp.lopnWidth.X, c.width2);
    EXPECT_EQ(lp.lopnColor, kRed);
    DeleteObject(pen);
  }
  const LOGBRUSH hatched{2, 0, 0};
  EXPECT_EQ(CreateBrushIndirect(&hatched), nullptr);
  HBRUSH brush = CreateSolidBrush(kBlue);
  LOGBRUSH lb{};
  EXPECT_EQ(GetObject(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, kBlue);
  // A selected pen or brush is in use; the previous object comes back.
  EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(DeleteObject(brush), FALSE);
  EXPECT_EQ(SelectObject(dc, GetStockObject(NULL_BRUSH)), brush);
  EXPECT_EQ(DeleteObject(brush), TRUE);
  EXPECT_EQ(SetBkMode(dc, 7), 0);
  EXPECT_EQ(SetPolyFillMode(dc, WINDING), ALTERNATE);
  DeleteDC(dc);
}

// The guards put the context back on every way out of a scope, an
// exception included, and raise when they cannot do their part.
TEST_F(DcTest, GuardsRestoreOnEveryPath) {
  Surface s(4, 4);
  HDC dc = s.dc();
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  try {
    TSavedDC saved(dc);
    EXPECT_EQ(saved.State(), 1);
    TSelection selection(dc, pen);
    SetViewportOrgEx(dc, 3, 3, nullptr);
    IntersectClipRect(dc, 0, 0, 1, 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
    throw EAbort("leaving early");
  } catch (const EAbort&) {
  }
  POINT origin{};
  GetViewportOrgEx(dc, &origin);
  EXPECT_EQ(origin, Point(0, 0));
  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetClipRgn(dc, probe), 0);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(DeleteObject(pen), TRUE);
  EXPECT_THROW(TSavedDC(nullptr), EOutOfResources);
  EXPECT_NO_THROW(TSavedDC(nullptr, TSavedDC::ContinueOnFailure));
  EXPECT_THROW(TSelection(dc, pen), EOutOfResources);  // the pen is gone
  DeleteObject(probe);
}
