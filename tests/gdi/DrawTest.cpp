// Pixel checks of each drawing operation on small DIB sections, each
// against a rule per pixel; origin and clip for every operation; every
// format; fast paths against the general path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/Objects.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

using gditest::ExpectPixels;
using gditest::GdiTest;
using gditest::kBlack;
using gditest::kBlue;
using gditest::kGreen;
using gditest::kRed;
using gditest::kWhite;
using gditest::Surface;

// Selects a pen and a brush for the lifetime of the guard.
class Tools {
 public:
  Tools(HDC dc, HGDIOBJ pen, HGDIOBJ brush) : FDC(dc), FPen(pen), FBrush(brush) {
    FOldPen = SelectObject(dc, pen);
    FOldBrush = SelectObject(dc, brush);
  }
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;
  ~Tools() {
    SelectObject(FDC, FOldPen);
    SelectObject(FDC, FOldBrush);
    DeleteObject(FPen);
    DeleteObject(FBrush);
  }

 private:
  HDC FDC;
  HGDIOBJ FPen, FBrush, FOldPen = nullptr, FOldBrush = nullptr;
};

// The pixel (x, y) lies in the round brush of width w centred on (cx, cy).
bool InDisc(int x, int y, int cx, int cy, int w) {
  const int e = w % 2 == 0 ? 1 : 0;
  const int dx = 2 * (x - cx) + e, dy = 2 * (y - cy) + e;
  return dx * dx + dy * dy <= w * w;
}

// The pixel's centre lies in the ellipse inscribed in [l, r) x [t, b).
bool InEllipse(int x, int y, int l, int t, int r, int b) {
  if (r <= l || b <= t) return false;
  const std::int64_t X = 2 * x + 1 - (l + r), Y = 2 * y + 1 - (t + b), w = r - l, h = b - t;
  return X * X * h * h + Y * Y * w * w <= w * w * h * h;
}

// Index of an outline pixel along a rectangle's path, clockwise from the
// top-left corner, or -1 off the outline.
int PathIndex(int x, int y, int l, int t, int r, int b) {
  const int R = r - 1, B = b - 1;
  if (y == t && x >= l && x < R) return x - l;
  if (x == R && y >= t && y < B) return (R - l) + (y - t);
  if (y == B && x > l && x <= R) return (R - l) + (B - t) + (R - x);
  if (x == l && y > t && y <= B) return 2 * (R - l) + (B - t) + (B - y);
  return -1;
}

}  // namespace

class DrawTest : public GdiTest {
 protected:
  void TearDown() override {
    gdi::detail::SetFastPathsEnabled(true);
    GdiTest::TearDown();
  }
};

TEST_F(DrawTest, FillRectCoversItsRectangle) {
  Surface s(12, 10);
  s.Clear(kWhite);
  HBRUSH red = CreateSolidBrush(kRed);
  const RECT r{2, 3, 7, 9}, inverted{7, 3, 2, 9};
  EXPECT_NE(FillRect(s.dc(), &r, red), 0);
  EXPECT_NE(FillRect(s.dc(), &inverted, red), 0);  // draws nothing
  EXPECT_NE(FillRect(s.dc(), &r, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
  EXPECT_EQ(FillRect(s.dc(), &r, nullptr), 0);
  ExpectPixels(
      s, [](int x, int y) { return x >= 2 && x < 7 && y >= 3 && y < 9 ? kRed : kWhite; }, "FillRect");
  DeleteObject(red);
}

TEST_F(DrawTest, RectangleOutlinesAndFills) {
  const int l = 2, t = 1, r = 11, b = 9;
  struct Case {
    const char* what;
    int penStyle, penWidth;
    bool brush;
    int bkMode;
    std::function<COLORREF(int, int)> rule;
  };
  const auto inside = [](int x, int y) { return x > l && x < r - 1 && y > t && y < b - 1; };
  const auto outline = [](int x, int y) { return PathIndex(x, y, l, t, r, b) >= 0; };
  const std::vector<Case> cases = {
      {"solid pen, brush", PS_SOLID, 1, true, OPAQUE,
       [&](int x, int y) { return outline(x, y)  ? kRed
                                  : inside(x, y) ? kGreen
                                                 : kWhite; }},
      {"solid pen, null brush", PS_SOLID, 1, false, OPAQUE,
       [&](int x, int y) { return outline(x, y) ? kRed : kWhite; }},
      {"null pen: one pixel less right and bottom", PS_NULL, 1, true, OPAQUE,
       [&](int x, int y) { return x >= l && x < r - 1 && y >= t && y < b - 1 ? kGreen : kWhite; }},
      {"dotted, opaque gaps", PS_DOT, 1, true, OPAQUE,
       [&](int x, int y) {
         const int k = PathIndex(x, y, l, t, r, b);
         if (k >= 0) return k % 6 < 3 ? kRed : kBlue;
         return inside(x, y) ? kGreen : kWhite;
       }},
      {"dashed, transparent gaps", PS_DASH, 1, false, TRANSPARENT,
       [&](int x, int y) {
         const int k = PathIndex(x, y, l, t, r, b);
         return k >= 0 && k % 24 < 18 ? kRed : kWhite;
       }},
      {"inside frame", PS_INSIDEFRAME, 3, true, OPAQUE,
       [&](int x, int y) {
         if (x < l || x >= r || y < t || y >= b) return kWhite;
         return x >= l + 3 && x < r - 3 && y >= t + 3 && y < b - 3 ? kGreen : kRed;
       }},
      {"wide pen, round corners", PS_SOLID, 3, true, OPAQUE,
       [&](int x, int y) {
         for (int py = t; py < b; ++py)
           for (int px = l; px < r; ++px)
             if (PathIndex(px, py, l, t, r, b) >= 0 && InDisc(x, y, px, py, 3)) return kRed;
         return inside(x, y) ? kGreen : kWhite;
       }},
  };
  for (const Case& c : cases) {
    Surface s(14, 12);
    s.Clear(kWhite);
    SetBkColor(s.dc(), kBlue);
    SetBkMode(s.dc(), c.bkMode);
    {
      Tools tools(s.dc(), CreatePen(c.penStyle, c.penWidth, kRed),
                  c.brush ? static_cast<HGDIOBJ>(CreateSolidBrush(kGreen)) : GetStockObject(NULL_BRUSH));
      EXPECT_EQ(Rectangle(s.dc(), r, b, l, t), TRUE);  // corners in either order
    }
    ExpectPixels(s, c.rule, c.what);
  }
}

TEST_F(DrawTest, DegenerateRectangles) {
  Surface s(8, 8);
  s.Clear(kWhite);
  HDC dc = s.dc();
  Tools tools(dc, CreatePen(PS_SOLID, 1, kRed), CreateSolidBrush(kGreen));
  Rectangle(dc, 1, 1, 2, 2);  // one pixel
  Rectangle(dc, 4, 1, 5, 6);  // one column
  Rectangle(dc, 6, 1, 6, 6);  // no width: nothing
  ExpectPixels(
      s, [](int x, int y) { return (x == 1 && y == 1) || (x == 4 && y >= 1 && y < 6) ? kRed : kWhite; }, "thin boxes");
}

TEST_F(DrawTest, EllipseFollowsTheInscribedEllipse) {
  struct Case {
    int l, t, r, b, width, style;
  };
  for (const Case& c :
       {Case{1, 1, 12, 9, 1, PS_SOLID}, Case{2, 0, 9, 14, 1, PS_DOT}, Case{0, 0, 15, 13, 3, PS_SOLID},
        Case{3, 2, 13, 12, 2, PS_SOLID}, Case{1, 1, 12, 9, 1, PS_NULL}, Case{1, 1, 15, 14, 3, PS_INSIDEFRAME}}) {
    Surface s(16, 15);
    s.Clear(kWhite);
    SetBkColor(s.dc(), kBlue);  // the gaps of a dotted outline
    const bool nullPen = c.style == PS_NULL;
    {
      Tools tools(s.dc(), nullPen ? GetStockObject(NULL_PEN) : CreatePen(c.style, c.width, kRed),
                  CreateSolidBrush(kGreen));
      EXPECT_EQ(Ellipse(s.dc(), c.l, c.t, c.r, c.b), TRUE);
    }
    const int w = c.width;
    ExpectPixels(
        s,
        [&](int x, int y) {
          if (nullPen) return InEllipse(x, y, c.l, c.t, c.r - 1, c.b - 1) ? kGreen : kWhite;
          if (c.style == PS_INSIDEFRAME) {
            if (InEllipse(x, y, c.l + w, c.t + w, c.r - w, c.b - w)) return kGreen;
            return InEllipse(x, y, c.l, c.t, c.r, c.b) ? kRed : kWhite;
          }
          const bool inner = InEllipse(x, y, c.l + (w + 1) / 2, c.t + (w + 1) / 2, c.r - 1 - w / 2, c.b - 1 - w / 2);
          const bool outer = InEllipse(x, y, c.l - w / 2, c.t - w / 2, c.r + (w - 1) / 2, c.b + (w - 1) / 2);
          if (inner || !outer) return inner ? kGreen : kWhite;
          // A dotted outline covers the same pixels, some in the gap colour.
          return c.style == PS_DOT && s.At(x, y) == kBlue ? kBlue : kRed;
        },
        "ellipse " + std::to_string(c.l) + "," + std::to_string(c.t) + "," + std::to_string(c.r) + "," +
            std::to_string(c.b) + " pen " + std::to_string(w));
    // The outline closes: every interior pixel's neighbours are painted.
    const std::vector<COLORREF> all = s.All();
    const auto at = [&](int x, int y) { return all[static_cast<std::size_t>(y * s.width() + x)]; };
    for (int y = 1; y + 1 < s.height(); ++y)
      for (int x = 1; x + 1 < s.width(); ++x)
        if (at(x, y) == kGreen && !nullPen) {
          EXPECT_TRUE(at(x - 1, y) != kWhite && at(x + 1, y) != kWhite && at(x, y - 1) != kWhite &&
                      at(x, y + 1) != kWhite)
              << x << ", " << y;
        }
  }
}

TEST_F(DrawTest, PolygonInteriorIsItsRegion) {
  const POINT star[5] = {{8, 0}, {11, 16}, {0, 5}, {16, 5}, {5, 16}};
  for (int mode : {ALTERNATE, WINDING}) {
    Surface s(18, 18);
    s.Clear(kWhite);
    SetPolyFillMode(s.dc(), mode);
    {
      Tools tools(s.dc(), GetStockObject(NULL_PEN), CreateSolidBrush(kGreen));
      EXPECT_EQ(Polygon(s.dc(), star, 5), TRUE);
    }
    HRGN rgn = CreatePolygonRgn(star, 5, mode);
    ExpectPixels(
        s, [&](int x, int y) { return PtInRegion(rgn, x, y) ? kGreen : kWhite; }, "polygon interior");
    DeleteObject(rgn);
  }
  // With a pen and no brush, the outline is the closed polyline.
  Surface a(18, 18), b(18, 18);
  a.Clear(kWhite);
  b.Clear(kWhite);
  {
    Tools tools(a.dc(), CreatePen(PS_SOLID, 1, kRed), GetStockObject(NULL_BRUSH));
    Polygon(a.dc(), star, 5);
  }
  {
    Tools tools(b.dc(), CreatePen(PS_SOLID, 1, kRed), GetStockObject(NULL_BRUSH));
    const POINT closed[6] = {star[0], star[1], star[2], star[3], star[4], star[0]};
    Polyline(b.dc(), closed, 6);
  }
  EXPECT_EQ(a.All(), b.All());
  EXPECT_EQ(Polygon(a.dc(), star, 1), FALSE);
}

// One pixel per step along the longer axis, nearest the exact line, halves
// away from the start; the end point is left out.
TEST_F(DrawTest, LinesFollowTheNearestPixelRule) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> c(0, 19);
  for (int k = 0; k < 300; ++k) {
    const int x0 = c(random), y0 = c(random), x1 = c(random), y1 = c(random);
    Surface s(20, 20);
    s.Clear(kWhite);
    Tools tools(s.dc(), CreatePen(PS_SOLID, 1, kRed), GetStockObject(NULL_BRUSH));
    MoveToEx(s.dc(), x0, y0, nullptr);
    EXPECT_EQ(LineTo(s.dc(), x1, y1), TRUE);
    POINT at{};
    GetCurrentPositionEx(s.dc(), &at);
    EXPECT_EQ(at, Point(x1, y1));
    const int dx = x1 - x0, dy = y1 - y0, n = std::max(std::abs(dx), std::abs(dy));
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    ExpectPixels(
        s,
        [&](int x, int y) {
          // The step of this pixel along the longer axis, and whether it is
          // one of the n drawn ones.
          const int step = xMajor ? (dx >= 0 ? x - x0 : x0 - x) : (dy >= 0 ? y - y0 : y0 - y);
          if (n == 0 || step < 0 || step >= n) return kWhite;
          // Twice the distance from the exact line along the shorter axis, in
          // units of 1 / n: the pixel is the one with |2 n (minor) - 2 step m|
          // <= n, the half case taken away from the start.
          const int minor = xMajor ? y - y0 : x - x0, m = xMajor ? dy : dx;
          const int twice = 2 * minor * n - 2 * step * m;
          const bool nearest = (m >= 0) ? (twice > -n && twice <= n) : (twice >= -n && twice < n);
          return nearest ? kRed : kWhite;
        },
        "line " + std::to_string(x0) + "," + std::to_string(y0) + " to " + std::to_string(x1) + "," +
            std::to_string(y1));
  }
}

TEST_F(DrawTest, StyledLinesContinueTheirPatternAndWideLinesAreRound) {
  Surface s(30, 12);
  s.Clear(kWhite);
  SetBkColor(s.dc(), kBlue);
  {
    Tools tools(s.dc(), CreatePen(PS_DOT, 1, kRed), GetStockObject(NULL_BRUSH));
    const POINT path[3] = {{0, 1}, {20, 1}, {20, 11}};  // the pattern runs on around the corner
    Polyline(s.dc(), path, 3);
  }
  ExpectPixels(
      s,
      [](int x, int y) {
        int k = -1;
        if (y == 1 && x < 20) k = x;
        if (x == 20 && y >= 1 && y < 11) k = 20 + (y - 1);
        return k < 0 ? kWhite : k % 6 < 3 ? kRed : kBlue;
      },
      "dotted polyline");

  Surface w(24, 12);
  w.Clear(kWhite);
  {
    Tools tools(w.dc(), CreatePen(PS_SOLID, 4, kRed), GetStockObject(NULL_BRUSH));
    MoveToEx(w.dc(), 4, 5, nullptr);
    LineTo(w.dc(), 18, 5);
  }
  ExpectPixels(
      w,
      [](int x, int y) {
        for (int cx = 4; cx <= 18; ++cx)
          if (InDisc(x, y, cx, 5, 4)) return kRed;
        return kWhite;
      },
      "wide line");
}

TEST_F(DrawTest, SetPixelAndGetPixel) {
  Surface s(4, 4);
  s.Clear(kWhite);
  EXPECT_EQ(SetPixel(s.dc(), 1, 2, kRed), kRed);
  EXPECT_EQ(GetPixel(s.dc(), 1, 2), kRed);
  EXPECT_EQ(SetPixel(s.dc(), 4, 0, kRed), CLR_INVALID);
  EXPECT_EQ(SetPixel(s.dc(), -1, 0, kRed), CLR_INVALID);
  EXPECT_EQ(GetPixel(s.dc(), 0, 4), CLR_INVALID);
  IntersectClipRect(s.dc(), 0, 0, 2, 2);
  EXPECT_EQ(SetPixel(s.dc(), 3, 3, kRed), CLR_INVALID);
  EXPECT_EQ(GetPixel(s.dc(), 3, 3), CLR_INVALID);
  EXPECT_EQ(s.At(3, 3), kWhite);
  EXPECT_EQ(SetPixel(s.dc(), 0, 0, 0x02000000 | kBlue), kBlue);  // the top byte is ignored

  // Palette bitmaps take the nearest entry; 16-bit ones the top bits.
  Surface p(2, 1, 8);
  EXPECT_EQ(SetPixel(p.dc(), 0, 0, 0x0000F0), kRed);       // entry 2
  EXPECT_EQ(SetPixel(p.dc(), 1, 0, 0x404040), 0x404040u);  // a grey entry
  Surface h(1, 1, 16);
  EXPECT_EQ(SetPixel(h.dc(), 0, 0, 0x123456), 0x103152u);  // 5 bits each, replicated back to 8
  Surface m(1, 1, 1);
  EXPECT_EQ(SetPixel(m.dc(), 0, 0, 0x008080), kBlack);  // nearer black than white
}

// Every operation honours the origin (the picture moves with it) and the
// clip region (nothing changes outside it).
TEST_F(DrawTest, EveryOperationHonoursOriginAndClip) {
  Surface source(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) SetPixel(source.dc(), x, y, static_cast<COLORREF>(0x102030 * (x + 5 * y + 1)));
  HBITMAP mask = CreateColorKeyMask(source.bitmap(), static_cast<COLORREF>(0x102030 * 7));
  using Op = std::function<void(HDC)>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"FillRect",
       [](HDC dc) {
         HBRUSH b = CreateSolidBrush(kGreen);
         const RECT r{1, 2, 15, 11};
         FillRect(dc, &r, b);
         DeleteObject(b);
       }},
      {"Rectangle", [](HDC dc) { Rectangle(dc, 1, 1, 14, 12); }},
      {"Ellipse", [](HDC dc) { Ellipse(dc, 0, 1, 15, 13); }},
      {"Polygon",
       [](HDC dc) {
         const POINT pts[4] = {{7, 0}, {15, 7}, {7, 14}, {0, 7}};
         Polygon(dc, pts, 4);
       }},
      {"Polyline",
       [](HDC dc) {
         const POINT pts[4] = {{0, 0}, {15, 3}, {2, 13}, {14, 12}};
         Polyline(dc, pts, 4);
       }},
      {"LineTo",
       [](HDC dc) {
         MoveToEx(dc, 1, 12, nullptr);
         LineTo(dc, 14, 2);
       }},
      {"SetPixel",
       [](HDC dc) {
         for (int k = 0; k < 14; ++k) SetPixel(dc, k, (k * 5) % 13, kBlue);
       }},
      {"StretchBlt", [&](HDC dc) { StretchBlt(dc, 1, 1, 13, 11, source.dc(), 0, 0, 5, 4, SRCCOPY); }},
      {"MaskedStretchBlt", [&](HDC dc) { MaskedStretchBlt(dc, 14, 1, -13, 11, source.dc(), 0, 0, 5, 4, mask); }},
      {"AlphaBlend",
       [&](HDC dc) {
         AlphaBlend(dc, 0, 2, 15, 9, source.dc(), 0, 0, 5, 4, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
       }},
  };
  const POINT clipShape[5] = {{2, 0}, {17, 4}, {9, 17}, {12, 6}, {0, 10}};
  for (const auto& [name, op] : ops) {
    const auto draw = [&, &op = op](Surface& s) {
      SetBkColor(s.dc(), kBlue);
      Tools tools(s.dc(), CreatePen(PS_DASH, 1, kRed), CreateSolidBrush(kGreen));
      op(s.dc());
    };
    Surface plain(18, 18), moved(18, 18), clipped(18, 18);
    for (Surface* s : {&plain, &moved, &clipped}) s->Clear(kWhite);
    draw(plain);
    SetViewportOrgEx(moved.dc(), 5, 4, nullptr);
    SetWindowOrgEx(moved.dc(), 2, 1, nullptr);  // logical (x, y) lands on (x + 3, y + 3)
    draw(moved);
    HRGN clip = CreatePolygonRgn(clipShape, 5, WINDING);
    SelectClipRgn(clipped.dc(), clip);
    SetViewportOrgEx(clipped.dc(), 0, 0, nullptr);
    draw(clipped);
    const std::vector<COLORREF> base = plain.All();
    const auto at = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < 18 && y < 18 ? base[static_cast<std::size_t>(y * 18 + x)] : kWhite;
    };
    ExpectPixels(
        moved, [&](int x, int y) { return at(x - 3, y - 3); }, std::string(name) + " with an origin");
    ExpectPixels(
        clipped, [&](int x, int y) { return PtInRegion(clip, x, y) ? at(x, y) : kWhite; },
        std::string(name) + " clipped");
    DeleteObject(clip);
  }
  DeleteObject(mask);
}

// Drawing on every format gives, pixel for pixel, the colour that format
// holds for what the 32-bit surface shows.
TEST_F(DrawTest, EveryFormatTakesTheNearestColour) {
  const auto draw = [](HDC dc) {
    Tools tools(dc, CreatePen(PS_SOLID, 2, 0x3080F0), CreateSolidBrush(0x20C040));
    Ellipse(dc, 1, 1, 14, 11);
    Rectangle(dc, 6, 4, 16, 12);
  };
  Surface reference(16, 12);
  reference.Clear(kWhite);
  draw(reference.dc());
  const std::vector<COLORREF> want = reference.All();
  for (WORD bpp : {WORD{1}, WORD{4}, WORD{8}, WORD{16}, WORD{24}}) {
    for (bool topDown : {true, false}) {
      Surface s(16, 12, bpp, topDown);
      s.Clear(kWhite);
      draw(s.dc());
      // What this format makes of a colour: set it on a one-pixel copy.
      Surface probe(1, 1, bpp);
      ExpectPixels(
          s, [&](int x, int y) { return SetPixel(probe.dc(), 0, 0, want[static_cast<std::size_t>(y * 16 + x)]); },
          std::to_string(bpp) + " bits" + (topDown ? " top-down" : " bottom-up"));
    }
  }
}

// Span fills and the one-pixel rectangle outline have fast paths; the
// general path (pixel by pixel, outlines as lines) must give the same bytes.
TEST_F(DrawTest, FastPathsMatchTheGeneralPath) {
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> c(-5, 40);
  for (WORD bpp : {WORD{8}, WORD{16}, WORD{24}, WORD{32}}) {
    for (int round = 0; round < 20; ++round) {
      const int seed = c(random) * 1000 + round;
      std::vector<std::vector<std::uint8_t>> results;
      for (bool fast : {true, false}) {
        gdi::detail::SetFastPathsEnabled(fast);
        std::mt19937 ops(static_cast<unsigned>(seed));
        std::uniform_int_distribution<int> v(-5, 40), colour(0, 0xFFFFFF);
        Surface s(37, 29, bpp, round % 2 == 0);
        s.Clear(kWhite);
        if (round % 3 == 0) {
          const POINT shape[4] = {{3, 1}, {36, 10}, {20, 28}, {0, 20}};
          HRGN clip = CreatePolygonRgn(shape, 4, ALTERNATE);
          SelectClipRgn(s.dc(), clip);
          DeleteObject(clip);
        }
        for (int k = 0; k < 8; ++k) {
          Tools tools(s.dc(), CreatePen(PS_SOLID, 1, static_cast<COLORREF>(colour(ops))),
                      CreateSolidBrush(static_cast<COLORREF>(colour(ops))));
          Rectangle(s.dc(), v(ops), v(ops), v(ops), v(ops));
          HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(colour(ops)));
          const RECT r{v(ops), v(ops), v(ops), v(ops)};
          FillRect(s.dc(), &r, b);
          DeleteObject(b);
        }
        results.push_back(s.Bytes());
      }
      EXPECT_EQ(results[0], results[1]) << bpp << " bits, round " << round;
    }
  }
}

// Shapes reaching to the ends of the 32-bit range are cut to the surface
// without overflow and without walking their whole length.
TEST_F(DrawTest, ExtremeCoordinatesAreClippedSafely) {
  const int max = std::numeric_limits<int>::max(), min = std::numeric_limits<int>::min();
  Surface s(8, 8);
  s.Clear(kWhite);
  HDC dc = s.dc();
  {
    Tools tools(dc, CreatePen(PS_DASH, 1, kRed), GetStockObject(NULL_BRUSH));
    EXPECT_EQ(Rectangle(dc, min, min, max, max), TRUE);
    MoveToEx(dc, min, min, nullptr);
    EXPECT_EQ(LineTo(dc, max, max), TRUE);  // the diagonal through the surface
  }
  {
    Tools tools(dc, CreatePen(PS_SOLID, 3, kBlue), CreateSolidBrush(kGreen));
    const POINT huge[3] = {{min, min}, {max, 0}, {min, max}};
    EXPECT_EQ(Polygon(dc, huge, 3), TRUE);
    MoveToEx(dc, min, 3, nullptr);
    EXPECT_EQ(LineTo(dc, max, 3), TRUE);
    EXPECT_EQ(Ellipse(dc, min, min, max, max), FALSE);  // a box beyond 2^30
    SetViewportOrgEx(dc, max, 0, nullptr);
    EXPECT_EQ(Polygon(dc, huge, 3), FALSE);  // the origin pushes points beyond 32 bits
  }
  const std::vector<COLORREF> all = s.All();
  EXPECT_EQ(all[0], kGreen);  // the polygon covers the surface
  for (int x = 0; x < 8; ++x) EXPECT_EQ(all[static_cast<std::size_t>(2 * 8 + x)], kBlue);
  EXPECT_EQ(all[5 * 8 + 1], kGreen);
}
