#pragma once
// The software raster layer's public face: a flat API in the shape of the
// desktop graphics interface the system was designed on. Handles are opaque
// values checked for kind and staleness on every call; a wrong or stale
// handle makes the call fail (a null or FALSE result, GetLastError set),
// never undefined behaviour. Single-threaded, like the user interface it
// serves.

#include <cstddef>
#include <cstdint>

#include "platform/rtl/Types.h"

struct HDC__ {
  int unused;
};
struct HBITMAP__ {
  int unused;
};
struct HRGN__ {
  int unused;
};
struct HPEN__ {
  int unused;
};
struct HBRUSH__ {
  int unused;
};
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HRGN = HRGN__*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HGDIOBJ = void*;
using HANDLE = void*;

inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;

// Object types reported by GetObjectType.
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_PAL = 5;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_MEMDC = 10;

// Error codes reported by GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BUSY = 170;

#pragma pack(push, 1)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// The header followed by its colour table. The declared table has one
// entry; callers with longer tables allocate room for them after it.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

DWORD GetLastError();
void SetLastError(DWORD code);

// A memory drawing context. Only a null reference (the screen) is accepted.
// A new context has a 1 x 1 monochrome stock bitmap selected.
HDC CreateCompatibleDC(HDC reference);
BOOL DeleteDC(HDC dc);
// Selects a bitmap (or, as the layer grows, a pen, brush or region) and
// returns the object it replaced. A bitmap can be selected into one
// context at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT objectType);
// Deletes a pen, brush, bitmap or region. Fails for an object still
// selected into a context; stock objects are never deleted.
BOOL DeleteObject(HGDIOBJ object);
DWORD GetObjectType(HGDIOBJ object);
// Fills a BITMAP (or, with room for it, a DIBSECTION) for a bitmap handle.
int GetObject(HGDIOBJ object, int size, void* out);
// Drawing is never deferred in this layer; kept for callers that must make
// pending drawing current before reading pixels.
BOOL GdiFlush();

// A device-independent bitmap of 1, 4, 8, 16, 24 or 32 bits per pixel,
// uncompressed (16 and 32 bits also with BI_BITFIELDS masks), bottom-up or
// top-down. Rows are padded to 4 bytes; pixel memory starts zeroed and is
// returned through bits. Fails (null, *bits null) on a bad header or when
// memory is short.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);

// Copies lines [start, start + lines) of the bitmap, counted from its bottom
// row, into bits in the format that info asks for, converting from the
// bitmap's own format through its colour table. The destination may be 32
// or 24 bits per pixel, uncompressed, bottom-up or top-down. A null bits
// fills info's header with the bitmap's own format instead. Returns the
// number of lines copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

// The colour table of the DIB section selected into dc.
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors);

// Number of live objects that are not stock objects; tests assert that it
// returns to where it started.
std::size_t GdiObjectCount();
