#pragma once
// Small fixtures for the raster layer's tests: a context drawing into a
// DIB section of any format, pixel access by coordinates, letter grids for
// readable failures, and the object-count check.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/GdiGuards.h>

using namespace swivlet;

namespace gditest {

inline constexpr COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

// A context with a DIB section selected, top-down unless asked otherwise.
// Palette formats get a table whose first entries are black, white, red,
// green, blue, then greys.
class Surface {
 public:
  Surface(int width, int height, WORD bpp = 32, bool topDown = true) : FWidth(width), FHeight(height) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[256];
    } info{};
    info.header = {sizeof(BITMAPINFOHEADER), width, topDown ? -height : height, 1, bpp, BI_RGB, 0, 0, 0, 0, 0};
    const RGBQUAD first[5] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    for (int i = 0; i < 256; ++i) {
      const auto g = static_cast<BYTE>(i);
      info.colors[i] = i < 5 ? first[i] : RGBQUAD{g, g, g, 0};
    }
    FBitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &FBits, nullptr, 0);
    FDC = CreateCompatibleDC(nullptr);
    FOld = SelectObject(FDC, FBitmap);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface() {
    SelectObject(FDC, FOld);
    DeleteDC(FDC);
    DeleteObject(FBitmap);
  }

  HDC dc() const { return FDC; }
  HBITMAP bitmap() const { return FBitmap; }
  int width() const { return FWidth; }
  int height() const { return FHeight; }

  // Every pixel, row by row from the top, as colours, read with GetDIBits
  // so that the surface's own origin and clip do not matter.
  std::vector<COLORREF> All() const {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(FWidth * FHeight));
    BITMAPINFO want{};
    want.bmiHeader = {sizeof(BITMAPINFOHEADER), FWidth, -FHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC probe = CreateCompatibleDC(nullptr);
    GetDIBits(probe, FBitmap, 0, static_cast<UINT>(FHeight), pixels.data(), &want, DIB_RGB_COLORS);
    DeleteDC(probe);
    std::vector<COLORREF> out;
    for (std::uint32_t p : pixels) out.push_back(((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
    return out;
  }
  COLORREF At(int x, int y) const { return All()[static_cast<std::size_t>(y * FWidth + x)]; }
  void Clear(COLORREF color) {
    const TOwnedObject<HBRUSH> brush(CreateSolidBrush(color));
    const TSavedDC saved(FDC);
    SelectClipRgn(FDC, nullptr);
    SetViewportOrgEx(FDC, 0, 0, nullptr);
    SetWindowOrgEx(FDC, 0, 0, nullptr);
    const RECT all{0, 0, FWidth, FHeight};
    FillRect(FDC, &all, brush.Get());
  }
  // The raw bytes of the pixel memory.
  std::vector<std::uint8_t> Bytes() const {
    DIBSECTION ds{};
    GetObject(FBitmap, sizeof ds, &ds);
    const auto* p = static_cast<const std::uint8_t*>(FBits);
    return {p, p + ds.dsBm.bmWidthBytes * FHeight};
  }

 private:
  int FWidth, FHeight;
  void* FBits = nullptr;
  HBITMAP FBitmap = nullptr;
  HDC FDC = nullptr;
  HGDIOBJ FOld = nullptr;
};

// A letter grid of the surface: each pixel as the letter of its colour in
// the legend, '?' for others; failures print it.
inline std::string Grid(const Surface& s, const std::vector<std::pair<COLORREF, char>>& legend) {
  std::string out = "\n";
  const std::vector<COLORREF> all = s.All();
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) {
      char c = '?';
      for (const auto& [color, letter] : legend)
        if (all[static_cast<std::size_t>(y * s.width() + x)] == color) c = letter;
      out += c;
    }
    out += '\n';
  }
  return out;
}

// Checks every pixel against a rule giving its expected colour; reports
// the first few mismatches with the grid.
inline void ExpectPixels(const Surface& s, const std::function<COLORREF(int, int)>& rule, const std::string& what) {
  const std::vector<COLORREF> all = s.All();
  int failures = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) {
      const COLORREF want = rule(x, y), got = all[static_cast<std::size_t>(y * s.width() + x)];
      if (want != got && ++failures <= 5)
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << got << ", expected " << want;
    }
  if (failures > 0)
    ADD_FAILURE() << what << ": " << failures << " wrong pixels"
                  << Grid(s, {{kWhite, '.'}, {kBlack, '#'}, {kRed, 'r'}, {kGreen, 'g'}, {kBlue, 'b'}});
}

// Checks that the test leaves no GDI object behind.
class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override { FStartCount = GdiObjectCount(); }
  void TearDown() override { EXPECT_EQ(GdiObjectCount(), FStartCount) << "GDI objects leaked"; }

 private:
  std::size_t FStartCount = 0;
};

}  // namespace gditest
