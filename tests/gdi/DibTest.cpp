#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

// A BITMAPINFO with room for a full colour table.
struct Info {
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
  const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

Info MakeInfo(LONG width, LONG height, WORD bpp, DWORD compression = BI_RGB) {
  Info i;
  i.header = {sizeof(BITMAPINFOHEADER), width, height, 1, bpp, compression, 0, 0, 0, 0, 0};
  return i;
}

std::vector<std::uint32_t> Read32(HBITMAP bmp, LONG width, LONG height) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width * height));
  Info want = MakeInfo(width, height, 32);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bmp, 0, static_cast<UINT>(height), out.data(), want.get(), DIB_RGB_COLORS), height);
  DeleteDC(dc);
  return out;
}

class DibTest : public gditest::GdiTest {};

}  // namespace

TEST_F(DibTest, RejectsBadHeaders) {
  struct Case {
    const char* what;
    Info info;
  };
  std::vector<Case> cases = {
      {"zero width", MakeInfo(0, 4, 32)},
      {"negative width", MakeInfo(-3, 4, 32)},
      {"zero height", MakeInfo(4, 0, 32)},
      {"bit count 7", MakeInfo(4, 4, 7)},
      {"RLE compression", MakeInfo(4, 4, 8, BI_RLE8)},
      {"bit fields at 24 bits", MakeInfo(4, 4, 24, BI_BITFIELDS)},
      {"more than 2 GiB of pixels", MakeInfo(40000, 40000, 32)},
  };
  Info planes = MakeInfo(4, 4, 32);
  planes.header.biPlanes = 2;
  cases.push_back({"two planes", planes});
  Info small = MakeInfo(4, 4, 32);
  small.header.biSize = 12;
  cases.push_back({"short header", small});
  for (const Case& c : cases) {
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, c.info.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
  }
}

TEST_F(DibTest, PixelsStartZeroedAndRowsArePadded) {
  void* bits = nullptr;
  const Info info = MakeInfo(5, 3, 24);
  HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  DIBSECTION ds{};
  ASSERT_EQ(GetObject(bmp, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);  // 15 bytes padded to 16
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  const auto* p = static_cast<const std::uint8_t*>(bits);
  for (int k = 0; k < 48; ++k) EXPECT_EQ(p[k], 0);
  EXPECT_EQ(DeleteObject(bmp), TRUE);
}

TEST_F(DibTest, StaleAndWrongKindHandlesFailCleanly) {
  HDC dc = CreateCompatibleDC(nullptr);
  const Info info = MakeInfo(2, 2, 32);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
  EXPECT_EQ(GetObjectType(bmp), OBJ_BITMAP);

  // A context is not an object for SelectObject or DeleteObject.
  EXPECT_EQ(SelectObject(dc, dc), nullptr);
  EXPECT_EQ(DeleteObject(dc), FALSE);
  // A bitmap is not a context.
  EXPECT_EQ(DeleteDC(reinterpret_cast<HDC>(bmp)), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A bitmap goes into one context at a time and cannot be deleted there.
  HGDIOBJ stock = SelectObject(dc, bmp);
  ASSERT_NE(stock, nullptr);
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, bmp), nullptr);
  EXPECT_EQ(DeleteObject(bmp), FALSE);
  EXPECT_EQ(SelectObject(dc, stock), bmp);
  EXPECT_EQ(DeleteObject(stock), TRUE);          // stock objects are never deleted
  EXPECT_EQ(SelectObject(other, stock), stock);  // the stock bitmap may sit in many contexts
  EXPECT_EQ(DeleteDC(other), TRUE);
  EXPECT_EQ(DeleteDC(dc), TRUE);
  EXPECT_EQ(DeleteObject(bmp), TRUE);

  // Deleted handles stay dead, even when their slots are reused.
  HBITMAP reused = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  EXPECT_EQ(DeleteObject(bmp), FALSE);
  EXPECT_EQ(DeleteDC(dc), FALSE);
  EXPECT_EQ(GetObjectType(bmp), 0u);
  EXPECT_EQ(GetObjectType(reused), OBJ_BITMAP);
  EXPECT_EQ(DeleteObject(reused), TRUE);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(0x12345)), 0u);
  EXPECT_EQ(DeleteObject(nullptr), FALSE);
}

// Every format converts to 32-bit pixels through its colour table or masks;
// the source rows are written top-down or bottom-up as the header says.
TEST_F(DibTest, GetDIBitsConvertsEveryFormat) {
  const RGBQUAD red{0, 0, 255, 0}, green{0, 255, 0, 0}, blue{255, 0, 0, 0}, grey{100, 110, 120, 0};
  struct Case {
    WORD bpp;
    bool topDown;
    std::vector<std::uint8_t> row0, row1;  // rows from the top, unpadded
  };
  // A 3 x 2 picture: top row red green blue, bottom row grey red grey.
  const std::vector<Case> cases = {
      {1, false, {0b10100000}, {0b01000000}},  // palette 0 = grey, 1 = red, mixed so both rows differ
      {4, false, {0x12, 0x30}, {0x01, 0x00}},
      {8, true, {1, 2, 3}, {0, 1, 0}},
      {24, false, {0, 0, 255, 0, 255, 0, 255, 0, 0}, {100, 110, 120, 0, 0, 255, 100, 110, 120}},
      {32, true, {0, 0, 255, 7, 0, 255, 0, 7, 255, 0, 0, 7}, {100, 110, 120, 9, 0, 0, 255, 9, 100, 110, 120, 9}},
      {16, false, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}, {0x00, 0x00, 0x00, 0x7C, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Info info = MakeInfo(3, c.topDown ? -2 : 2, c.bpp);
    // 1 bit: 0 grey, 1 red. 4 and 8 bits: 0 grey, 1 red, 2 green, 3 blue.
    info.colors[0] = grey, info.colors[1] = red, info.colors[2] = green, info.colors[3] = blue;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr) << c.bpp;
    DIBSECTION ds{};
    GetObject(bmp, sizeof ds, &ds);
    auto* p = static_cast<std::uint8_t*>(bits);
    const auto stride = static_cast<std::size_t>(ds.dsBm.bmWidthBytes);
    std::memcpy(p + (c.topDown ? 0 : stride), c.row0.data(), c.row0.size());
    std::memcpy(p + (c.topDown ? stride : 0), c.row1.data(), c.row1.size());
    const std::vector<std::uint32_t> px = Read32(bmp, 3, 2);  // bottom-up
    std::vector<std::uint32_t> expected;
    if (c.bpp == 1) {
      expected = {0x786E64, 0xFF0000, 0x786E64, 0xFF0000, 0x786E64, 0xFF0000};
    } else if (c.bpp == 16) {
      expected = {0, 0xFF0000, 0, 0xFF0000, 0x00FF00, 0x0000FF};
    } else {
      const std::uint32_t a = c.bpp == 32 ? 0x09000000u : 0, b = c.bpp == 32 ? 0x07000000u : 0;
      expected = {0x786E64 | a, 0xFF0000 | a, 0x786E64 | a, 0xFF0000 | b, 0x00FF00 | b, 0x0000FF | b};
    }
    EXPECT_EQ(px, expected) << c.bpp << " bits";
    DeleteObject(bmp);
  }
}

TEST_F(DibTest, GetDIBitsReportsFormatAndRejectsBadRequests) {
  Info info = MakeInfo(4, 3, 8);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  Info query = MakeInfo(0, 0, 0);
  EXPECT_EQ(GetDIBits(dc, bmp, 0, 3, nullptr, query.get(), DIB_RGB_COLORS), 3);
  EXPECT_EQ(query.header.biWidth, 4);
  EXPECT_EQ(query.header.biHeight, 3);
  EXPECT_EQ(query.header.biBitCount, 8);

  std::vector<std::uint32_t> out(12);
  Info want = MakeInfo(4, 3, 32);
  EXPECT_EQ(GetDIBits(nullptr, bmp, 0, 3, out.data(), want.get(), DIB_RGB_COLORS), 0);  // no context
  EXPECT_EQ(GetDIBits(dc, nullptr, 0, 3, out.data(), want.get(), DIB_RGB_COLORS), 0);   // no bitmap
  Info wrongWidth = MakeInfo(5, 3, 32);
  EXPECT_EQ(GetDIBits(dc, bmp, 0, 3, out.data(), wrongWidth.get(), DIB_RGB_COLORS), 0);
  Info to8 = MakeInfo(4, 3, 8);
  EXPECT_EQ(GetDIBits(dc, bmp, 0, 3, out.data(), to8.get(), DIB_RGB_COLORS), 0);
  // Lines past the bottom are clipped to the bitmap.
  EXPECT_EQ(GetDIBits(dc, bmp, 1, 10, out.data(), want.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(GetDIBits(dc, bmp, 3, 1, out.data(), want.get(), DIB_RGB_COLORS), 0);
  DeleteDC(dc);
  DeleteObject(bmp);
}

TEST_F(DibTest, ColourTablesOfTheSelectedBitmap) {
  Info info = MakeInfo(2, 2, 4);
  info.header.biClrUsed = 2;  // a short table: the rest reads as black
  info.colors[0] = RGBQUAD{1, 2, 3, 0};
  info.colors[1] = RGBQUAD{4, 5, 6, 0};
  info.colors[2] = RGBQUAD{9, 9, 9, 0};  // beyond biClrUsed: not taken
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  RGBQUAD colors[16];
  ASSERT_EQ(GetDIBColorTable(dc, 0, 16, colors), 16u);
  EXPECT_EQ(colors[1].rgbRed, 6);
  EXPECT_EQ(colors[2].rgbRed, 0);
  const RGBQUAD white{255, 255, 255, 0};
  EXPECT_EQ(SetDIBColorTable(dc, 15, 4, &white), 1u);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bmp);
}

// Pixel memory of deleted bitmaps is recycled; a new bitmap still starts
// with every pixel zero.
TEST_F(DibTest, RecycledPixelMemoryStartsZeroed) {
  const Info info = MakeInfo(300, 300, 32);
  for (int round = 0; round < 3; ++round) {
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    auto* p = static_cast<std::uint32_t*>(bits);
    for (std::size_t k = 0; k < 300 * 300; ++k) ASSERT_EQ(p[k], 0u) << "round " << round << " pixel " << k;
    std::memset(bits, 0xAB, 300 * 300 * 4);
    DeleteObject(bmp);
  }
}

// A photograph-sized result (a 12-megapixel photo turned 30 degrees needs
// about 91 MB) costs next to no page faults the second time: its memory is
// kept when freed and handed to the next bitmap of its size, and fresh
// blocks of that size come in huge pages.
TEST_F(DibTest, PhotographSizedPixelMemoryFaultsNothingInTheSecondTime) {
  const Info info = MakeInfo(5060, 4500, 32);
  const std::size_t bytes = std::size_t{5060} * 4500 * 4;
  const auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  long second = 0;
  for (int round = 0; round < 2; ++round) {
    const long before = faults();
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    std::memset(bits, 0x5A, bytes);  // as the rotation writes every pixel
    DeleteObject(bmp);
    second = faults() - before;
  }
  // 4 KiB pages would fault about 22,000 times.
  EXPECT_LT(second, static_cast<long>(bytes / 4096 / 100));
}

TEST_F(DibTest, NoClearIsTheOnlyExtraUsageFlag) {
  const Info info = MakeInfo(64, 64, 32);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  ASSERT_NE(bits, nullptr);
  std::memset(bits, 0x5A, 64 * 64 * 4);  // the caller writes every pixel
  DeleteObject(bmp);
  EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_PAL_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS | 0x200, &bits, nullptr, 0), nullptr);
}
