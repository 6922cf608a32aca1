// Allocation failures inside the raster layer: a scenario touching every
// kind of object and every call that allocates is run once to count its
// allocations, then once for each of them with that one failing. Each run
// must end in success or in a clean failure (null, FALSE or ERROR, with
// ERROR_NOT_ENOUGH_MEMORY), leave what it failed on exactly as it was and
// usable, and leave no object behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/FaultInjection.h>

using namespace swivlet;

namespace {

// Side of the square target, the small sources and the comparison buffers. A 24-bit row is 24 * 3
// = 72 bytes, already a multiple of four, and code below writes that 72 and many blit sizes of 24
// as literals, so a new size means changing those too.
constexpr int kSize = 24;

struct DibInfo {
  BITMAPINFOHEADER header;
  // Colour table and bit-field masks share the space right after the header, which is where a
  // BITMAPINFO reader looks for either; Create relies on that layout for its cast.
  union {
    RGBQUAD colors[256];
    DWORD masks[3];
  };
};

// A positive height gives bottom-up rows, a negative one top-down rows; callers use both.
DibInfo Header(int width, int height, WORD bpp, DWORD compression = BI_RGB) {
  DibInfo info{};
  info.header = {sizeof(BITMAPINFOHEADER), width, height, 1, bpp, compression, 0, 0, 0, 0, 0};
  if (compression == BI_BITFIELDS) {
    info.masks[0] = 0xF800, info.masks[1] = 0x07E0, info.masks[2] = 0x001F;
  } else {
    // 37 is odd, so the 256 truncated products all differ. Entry 7, for example, is 259 cut to 3,
    // giving blue 3, green 252, red 7.
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<BYTE>(i * 37);
      info.colors[i] = {v, static_cast<BYTE>(255 - v), static_cast<BYTE>(i), 0};
    }
  }
  return info;
}

// Which pixels of the target a context's drawing reaches, by PtVisible
// (which allocates nothing).
struct Reach {
  bool visible[kSize * kSize];
  friend bool operator==(const Reach& a, const Reach& b) {
    return std::memcmp(a.visible, b.visible, sizeof a.visible) == 0;
  }
};

Reach ReachOf(HDC dc) {
  Reach r{};
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) r.visible[y * kSize + x] = PtVisible(dc, x, y) != FALSE;
  return r;
}

struct RegionPixels {
  bool in[kSize * kSize];
  friend bool operator==(const RegionPixels& a, const RegionPixels& b) {
    return std::memcmp(a.in, b.in, sizeof a.in) == 0;
  }
};

// Samples only the kSize by kSize pixels at the origin, so a change outside that square would go
// unnoticed; the scenario's regions all lie inside it.
RegionPixels PixelsOf(HRGN rgn) {
  RegionPixels r{};
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) r.in[y * kSize + x] = PtInRegion(rgn, x, y) != FALSE;
  return r;
}

// Everything the scenario makes; freed at the end of every run, however it
// ended.
class Objects {
 public:
  Objects() = default;
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  // Contexts go first: GDI refuses to delete an object while it is selected into a context, and an
  // early return leaves bitmaps, pens and brushes selected.
  ~Objects() {
    for (int k = 0; k < FDcCount; ++k) EXPECT_TRUE(DeleteDC(FDcs[k]));
    for (int k = 0; k < FCount; ++k) EXPECT_TRUE(DeleteObject(FObjects[k]));
  }
  template <class H>
  H Keep(H object) {
    // Null is passed through without being stored, so a creation call can be wrapped here and its
    // result tested by the caller.
    if (object != nullptr) FObjects[FCount++] = object;
    return object;
  }
  HDC KeepDC(HDC dc) {
    if (dc != nullptr) FDcs[FDcCount++] = dc;
    return dc;
  }

 private:
  // A full run keeps 13 objects and three contexts. Nothing checks the limits, so a longer
  // scenario must stay within these arrays or enlarge them.
  HGDIOBJ FObjects[32] = {};
  int FCount = 0;
  HDC FDcs[4] = {};
  int FDcCount = 0;
};

// One run of the scenario. Returns false at the first call that failed,
// after checking that it failed cleanly; *finalPixels gets the target's
// pixels when every call succeeded.
class Scenario {
 public:
  // Calls that may allocate go through Made, Done, Combined, Clipped or Drawn, or test their
  // result and call Failed. These check the state after a failure and make Run return, and the
  // destructor of own then frees whatever had been made.
  bool Run(std::uint8_t* finalPixels) {
    Objects own;
    const DibInfo i32 = Header(kSize, -kSize, 32), i8 = Header(kSize, kSize, 8), i24 = Header(kSize, kSize, 24),
                  i1 = Header(kSize, -kSize, 1), i16 = Header(kSize, kSize, 16, BI_BITFIELDS),
                  big = Header(160, 160, 32);  // 100 KiB: pooled pixel memory
    void* bits = nullptr;
    HBITMAP target = own.Keep(Create(i32, &bits));
    if (target == nullptr) return false;
    // The target is top-down with 4 bytes a pixel, so pixel (x, y) starts at 4 * (y * kSize + x).
    // Clipped and Drawn count on this. The pointer is good only while own keeps the bitmap.
    FBits = static_cast<std::uint8_t*>(bits);
    HBITMAP pal = own.Keep(Create(i8, &bits));
    if (pal == nullptr) return false;
    std::memset(bits, 7, kSize * kSize);
    HBITMAP rgb = own.Keep(Create(i24, &bits));
    if (rgb == nullptr) return false;
    for (int k = 0; k < kSize * 72; ++k) static_cast<std::uint8_t*>(bits)[k] = static_cast<std::uint8_t>(k * 13);
    HBITMAP mono = own.Keep(Create(i1, &bits));
    if (mono == nullptr) return false;
    HBITMAP masked16 = own.Keep(Create(i16, &bits));
    if (masked16 == nullptr) return false;
    HBITMAP large = own.Keep(Create(big, &bits));
    if (large == nullptr) return false;

    HDC dc = own.KeepDC(Made(CreateCompatibleDC(nullptr)));
    if (dc == nullptr) return false;
    HDC src = own.KeepDC(Made(CreateCompatibleDC(nullptr)));
    if (src == nullptr) return false;
    HDC other = own.KeepDC(Made(CreateCompatibleDC(dc)));
    if (other == nullptr) return false;
    // Selecting a bitmap, pen or brush is expected to succeed even in a run with a failing
    // allocation, so a null here is a test failure and not a clean end.
    EXPECT_NE(SelectObject(dc, target), nullptr);
    EXPECT_NE(SelectObject(src, rgb), nullptr);
    EXPECT_NE(SelectObject(other, large), nullptr);

    HPEN pen = own.Keep(Made(CreatePen(PS_SOLID, 3, 0x0000FF)));
    if (pen == nullptr) return false;
    HPEN dashed = own.Keep(Made(CreatePen(PS_DASHDOT, 1, 0x00FF00)));
    if (dashed == nullptr) return false;
    HBRUSH brush = own.Keep(Made(CreateSolidBrush(0xFF8000)));
    if (brush == nullptr) return false;
    EXPECT_NE(SelectObject(dc, pen), nullptr);
    EXPECT_NE(SelectObject(dc, brush), nullptr);

    // The outline crosses itself, so the WINDING region includes the middle of the star and its
    // edges are not plain rectangles.
    const POINT star[5] = {{12, 1}, {19, 22}, {1, 8}, {23, 8}, {5, 22}};
    HRGN rect = own.Keep(Made(CreateRectRgn(2, 3, 21, 20)));
    if (rect == nullptr) return false;
    HRGN poly = own.Keep(Made(CreatePolygonRgn(star, 5, WINDING)));
    if (poly == nullptr) return false;
    HRGN mix = own.Keep(Made(CreateRectRgnIndirect(&kWhole)));
    if (mix == nullptr) return false;
    // The four steps give the rectangle and star without their overlap, then their union, then the
    // star alone, then the star minus the rectangle. The second and fourth use mix as both source
    // and destination, where a failure could most easily spoil it.
    if (!Combined(mix, rect, poly, RGN_XOR)) return false;
    if (!Combined(mix, mix, rect, RGN_OR)) return false;
    if (!Combined(mix, poly, nullptr, RGN_COPY)) return false;
    if (!Combined(mix, mix, rect, RGN_DIFF)) return false;
    if (!Done(SetRectRgn(rect, 3, 2, 20, 21) != FALSE)) return false;

    if (!Drawn(dc, [&] { return FillRect(dc, &kWhole, brush) != 0; })) return false;
    // The returned level is kept for the RestoreDC near the end, which undoes the clip, pen, brush
    // and stretch mode together. After a failed save there must be no state to pop.
    const int saved = SaveDC(dc);
    if (!Done(saved != 0)) {
      EXPECT_FALSE(RestoreDC(dc, -1)) << "a failed SaveDC pushed a state";
      return false;
    }
    if (!Clipped(dc, [&] { return SelectClipRgn(dc, rect); })) return false;
    if (!Clipped(dc, [&] { return ExtSelectClipRgn(dc, poly, RGN_AND); })) return false;
    if (!Clipped(dc, [&] { return ExtSelectClipRgn(dc, mix, RGN_OR); })) return false;
    if (!Clipped(dc, [&] { return IntersectClipRect(dc, 1, 2, 22, 21); })) return false;
    if (!Clipped(dc, [&] { return ExcludeClipRect(dc, 8, 8, 11, 12); })) return false;
    // A second, nested save, so that RestoreDC(dc, -1) below drops just the region selected next
    // and brings back the clip built by the five calls above.
    if (SaveDC(dc) == 0) return Failed();
    if (!Clipped(dc, [&] {
          // Given a region, SelectObject returns its complexity code in place of a handle; as an
          // int it can be compared with ERROR like the other clip calls.
          const auto type = reinterpret_cast<std::intptr_t>(SelectObject(dc, mix));
          return static_cast<int>(type);
        }))
      return false;
    EXPECT_TRUE(RestoreDC(dc, -1));

    SetStretchBltMode(dc, HALFTONE);
    if (!Drawn(dc, [&] { return Rectangle(dc, 2, 2, 20, 18) != FALSE; })) return false;
    if (!Drawn(dc, [&] { return Ellipse(dc, 4, 3, 22, 21) != FALSE; })) return false;
    if (!Drawn(dc, [&] { return Polygon(dc, star, 5) != FALSE; })) return false;
    SelectObject(dc, dashed);
    if (!Drawn(dc, [&] { return Polyline(dc, star, 5) != FALSE; })) return false;
    SelectObject(dc, pen);
    if (!Drawn(dc, [&] { return BitBlt(dc, 1, 1, 20, 20, src, 0, 0, SRCCOPY) != FALSE; })) return false;
    if (!Drawn(dc, [&] { return StretchBlt(dc, 0, 0, 24, 24, src, 2, 2, 17, 13, SRCCOPY) != FALSE; })) return false;
    // Source and destination are the same bitmap and overlap, and the negative width mirrors the
    // picture onto columns 0 to 19, so pixels must be read before they are overwritten.
    if (!Drawn(dc, [&] { return StretchBlt(dc, 20, 0, -20, 24, dc, 0, 0, 24, 24, SRCCOPY) != FALSE; })) return false;
    EXPECT_NE(SelectObject(src, pal), nullptr);
    if (!Drawn(dc, [&] { return TransparentBlt(dc, 0, 0, 24, 24, src, 0, 0, 24, 24, 0) != FALSE; })) return false;
    HBITMAP mask = own.Keep(Made(CreateColorKeyMask(pal, 0xFFFFFF)));
    if (mask == nullptr) return false;
    if (!Drawn(dc, [&] { return MaskedStretchBlt(dc, 3, 3, 15, 15, src, 0, 0, 24, 24, mask) != FALSE; })) return false;
    EXPECT_NE(SelectObject(src, masked16), nullptr);
    // Constant alpha 128 with a format of 0: the source's own alpha is not used.
    const BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
    if (!Drawn(dc, [&] { return AlphaBlend(dc, 0, 0, 24, 24, src, 0, 0, 12, 12, half) != FALSE; })) return false;
    if (!Drawn(dc, [&] { return StretchBlt(dc, 0, 0, 24, 24, other, 0, 0, 160, 160, SRCCOPY) != FALSE; })) return false;
    EXPECT_NE(SelectObject(src, mono), nullptr);
    if (!Drawn(dc, [&] { return BitBlt(dc, 0, 0, 24, 24, src, 0, 0, SRCCOPY) != FALSE; })) return false;

    RECT box{};
    if (!Done(GetClipBox(dc, &box) != ERROR)) return false;
    const RegionPixels before = PixelsOf(mix);
    // 1 means a clip region was copied, 0 that there is none and -1 an error. A clip is in force
    // here, so -1 is the only failure accepted, and mix must keep its old contents.
    const int got = GetClipRgn(dc, mix);
    if (!Done(got == 1)) {
      EXPECT_EQ(got, -1);
      EXPECT_TRUE(PixelsOf(mix) == before) << "a failed GetClipRgn changed the region";
      return false;
    }
    std::uint8_t rows[kSize * 72];
    const DibInfo want24 = Header(kSize, kSize, 24);
    BITMAPINFO info{};
    // A 24-bit format needs no colour table, so the plain BITMAPINFO is big enough.
    info.bmiHeader = want24.header;
    if (!Done(GetDIBits(dc, pal, 0, kSize, rows, &info, DIB_RGB_COLORS) == kSize)) return false;

    EXPECT_TRUE(RestoreDC(dc, saved));
    EXPECT_TRUE(RectVisible(dc, &kWhole));
    // Copied before own goes out of scope and frees the bitmap behind FBits.
    if (finalPixels != nullptr) std::memcpy(finalPixels, FBits, kSize * kSize * 4);
    return true;
  }

 private:
  static constexpr RECT kWhole{0, 0, kSize, kSize};

  HBITMAP Create(const DibInfo& info, void** bits) {
    return Made(
        CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, bits, nullptr, 0));
  }

  // A failure must say why.
  bool Failed() {
    // Callers do their own state checks first, so the error code has to survive the successful
    // calls made in those checks.
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool Done(bool ok) { return ok || Failed(); }
  template <class H>
  H Made(H object) {
    if (object == nullptr) Failed();
    return object;
  }

  // A region combination that fails leaves dest as it was.
  bool Combined(HRGN dest, HRGN a, HRGN b, int mode) {
    const RegionPixels before = PixelsOf(dest);
    if (CombineRgn(dest, a, b, mode) != ERROR) return true;
    EXPECT_TRUE(PixelsOf(dest) == before) << "a failed CombineRgn changed its destination";
    return Failed();
  }

  // A clip change that fails leaves the clip as it was, and drawing still
  // goes exactly where it went before.
  template <class F>
  bool Clipped(HDC dc, F&& change) {
    const Reach before = ReachOf(dc);
    // ERROR is the only failure value; an empty clip is reported as NULLREGION and counts as
    // success.
    if (change() != ERROR) return true;
    EXPECT_TRUE(ReachOf(dc) == before) << "a failed clip change moved the clip";
    // With every byte set to 0xFF and black then filled in, a pixel reads 0 exactly where the fill
    // reached it. Index 50, for example, is x = 50 % 24 = 2 and y = 50 / 24 = 2, and must be 0
    // only if PtVisible said so before the change.
    std::memset(FBits, 0xFF, kSize * kSize * 4);
    EXPECT_NE(FillRect(dc, &kWhole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    for (int p = 0; p < kSize * kSize; ++p) {
      std::uint32_t pixel;
      std::memcpy(&pixel, FBits + 4 * p, 4);
      EXPECT_EQ(pixel == 0, before.visible[p]) << "pixel " << p % kSize << ", " << p / kSize;
    }
    return Failed();
  }

  // A drawing call that fails leaves every pixel as it was.
  template <class F>
  bool Drawn(HDC dc, F&& draw) {
    std::uint8_t before[kSize * kSize * 4];
    std::memcpy(before, FBits, sizeof before);
    if (draw()) return true;
    EXPECT_EQ(std::memcmp(before, FBits, sizeof before), 0) << "a failed drawing call drew";
    const Reach reach = ReachOf(dc);
    // One visible pixel is enough to show the context still draws; with nothing visible the check
    // is skipped. Writing to the target does no harm, as the run ends here.
    for (int p = 0; p < kSize * kSize; ++p)
      if (reach.visible[p]) {
        EXPECT_NE(SetPixel(dc, p % kSize, p / kSize, 0), CLR_INVALID) << "the context is no longer usable";
        break;
      }
    return Failed();
  }

  std::uint8_t* FBits = nullptr;
};

TEST(GdiFaultTest, EveryAllocationFailureEndsCleanly) {
  std::uint8_t expected[kSize * kSize * 4], got[kSize * kSize * 4];
  ASSERT_TRUE(Scenario().Run(expected));  // also makes the stock objects
  // Taken after the first run, so that stock objects, which stay alive, are part of the baseline
  // and do not look like leaks.
  const std::size_t start = GdiObjectCount();
  // Armed with 0 the run is counted and none of its allocations fails, so the sweep below starts
  // at 1.
  rtl::fault::Arm(0);
  ASSERT_TRUE(Scenario().Run(got));
  const std::uint64_t allocations = rtl::fault::Counted();
  rtl::fault::Disarm();
  EXPECT_EQ(std::memcmp(expected, got, sizeof got), 0);
  // Guards against an empty sweep: with a count of zero the loop would do nothing and the test
  // would pass without testing.
  ASSERT_GT(allocations, 50u);
  std::uint64_t failures = 0;
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << allocations << " fails");
    bool ok;
    {
      // The inner block ends the arming before objects are counted and pixels compared; Fired is
      // read while it still holds.
      rtl::fault::TArmed armed(n);
      ok = Scenario().Run(got);
      EXPECT_TRUE(rtl::fault::Fired());
    }
    if (ok) {
      EXPECT_EQ(std::memcmp(expected, got, sizeof got), 0) << "a run that succeeded drew something else";
    } else {
      ++failures;
    }
    EXPECT_EQ(GdiObjectCount(), start);
    // One bad point stops the sweep, since later ones would mostly repeat its messages. The total
    // below then fails too.
    if (::testing::Test::HasFailure()) break;
  }
  // Every failed allocation shows as a failed call: none is swallowed.
  EXPECT_EQ(failures, allocations);
  std::printf("%llu allocation failure points swept, %llu of them made a call fail\n",
              static_cast<unsigned long long>(allocations), static_cast<unsigned long long>(failures));
}

}  // namespace
