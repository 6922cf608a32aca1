#pragma once
// The software raster layer's public face: a flat API in the shape of the
// desktop graphics interface the system was designed on. Handles are opaque
// values checked for kind and staleness on every call; a wrong or stale
// handle makes the call fail (a null or FALSE result, GetLastError set),
// never undefined behaviour. No call throws: one that cannot get memory
// fails with ERROR_NOT_ENOUGH_MEMORY and changes nothing.
//
// Threads: two threads may use two different objects at the same time; one
// object (a context, bitmap, region, pen, brush or font) used by two
// threads at once needs the caller's lock, except that a pen, brush or font
// may be selected into contexts on several threads. An object made on one thread may be
// used and deleted on another. The stock objects are shared by all.

#include <cstddef>
#include <cstdint>

#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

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
struct HFONT__ {
  int unused;
};
using HFONT = HFONT__*;
using HGDIOBJ = void*;
using HANDLE = void*;

// Colours as the drawing calls take them: red in bits 0 to 7, green 8 to 15,
// blue 16 to 23. The top byte is ignored (so a colour with the
// palette-relative flag 0x02000000 set draws as its RGB value).
using COLORREF = DWORD;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

using RECT = TRect;
using POINT = TPoint;
using INT = int;
struct SIZE {
  LONG cx;
  LONG cy;
};

inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;
// Our own addition to CreateDIBSection's usage, with DIB_RGB_COLORS: the
// pixel memory is left uninitialised, for a caller that writes every pixel
// before anything reads one.
inline constexpr UINT DIB_NO_CLEAR = 0x100;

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

// Region types returned by the region and clipping calls.
inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// CombineRgn modes.
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

// Polygon fill modes.
inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;

// Pen styles.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_DASHDOT = 3;
inline constexpr int PS_DASHDOTDOT = 4;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;

// Brush styles.
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

// Background modes: how the gaps of styled lines are drawn.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Stretch modes. Every mode but HALFTONE drops or repeats whole rows and
// columns; HALFTONE averages when shrinking and interpolates when
// enlarging.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
inline constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
inline constexpr int STRETCH_ORSCANS = WHITEONBLACK;
inline constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
inline constexpr int STRETCH_HALFTONE = HALFTONE;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;

// Alpha blending.
inline constexpr BYTE AC_SRC_OVER = 0;
inline constexpr BYTE AC_SRC_ALPHA = 1;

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

// The header of an uncompressed 32-bit image, bottom-up for a positive
// height and top-down for a negative one; the colour entry is zero.
inline BITMAPINFO BitmapInfo32(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return info;
}

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  std::uintptr_t lbHatch;
};

// Fonts. lfHeight < 0 asks for that character (em) height, > 0 for that
// cell height (ascent plus descent), 0 for the default (a 16-pixel cell).
// lfWidth 0 keeps the face's proportions, else it is the average character
// width. lfEscapement turns the baseline, in tenths of a degree
// anticlockwise (lfOrientation is taken to be the same). lfWeight 0 is
// FW_NORMAL; 600 and more draws bold (made bold when the face is not).
// lfFaceName names a family, matched through the system's font
// configuration with substitutes for the common desktop families.
inline constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char16_t lfFaceName[LF_FACESIZE];
};

inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_THIN = 100;
inline constexpr LONG FW_LIGHT = 300;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_MEDIUM = 500;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr LONG FW_HEAVY = 900;

inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SYMBOL_CHARSET = 2;
inline constexpr BYTE OEM_CHARSET = 255;

inline constexpr BYTE DEFAULT_QUALITY = 0;
inline constexpr BYTE DRAFT_QUALITY = 1;
inline constexpr BYTE PROOF_QUALITY = 2;
inline constexpr BYTE NONANTIALIASED_QUALITY = 3;
inline constexpr BYTE ANTIALIASED_QUALITY = 4;
inline constexpr BYTE CLEARTYPE_QUALITY = 5;

inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;
inline constexpr BYTE FF_SCRIPT = 0x40;
inline constexpr BYTE FF_DECORATIVE = 0x50;

// tmPitchAndFamily bits: as on the platform, TMPF_FIXED_PITCH set means a
// variable-pitch face.
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  char16_t tmFirstChar;
  char16_t tmLastChar;
  char16_t tmDefaultChar;
  char16_t tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

// Text alignment: where the reference point lies on the text.
inline constexpr UINT TA_NOUPDATECP = 0;
inline constexpr UINT TA_UPDATECP = 1;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT GDI_ERROR = 0xFFFFFFFF;

// ExtTextOutW options.
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;

struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;

// A memory drawing context. Only a null reference (the screen) is accepted.
// A new context has a 1 x 1 monochrome stock bitmap selected; it is shared,
// so drawing on it does nothing (and GetPixel reports CLR_INVALID).
HDC CreateCompatibleDC(HDC reference) noexcept;
BOOL DeleteDC(HDC dc) noexcept;
// Selects a bitmap, pen, brush or font and returns the object it replaced. A
// bitmap can be selected into one context at a time. Selecting a region
// does what SelectClipRgn does and returns the region type (cast to a
// handle), or null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) noexcept;
// The selected object of type OBJ_BITMAP, OBJ_PEN, OBJ_BRUSH or OBJ_FONT.
HGDIOBJ GetCurrentObject(HDC dc, UINT objectType) noexcept;
// Deletes a pen, brush, font, bitmap or region. Fails (ERROR_BUSY) for an object
// still selected into a context, in its current state or in a state that
// SaveDC keeps; stock objects are never deleted.
BOOL DeleteObject(HGDIOBJ object) noexcept;
DWORD GetObjectType(HGDIOBJ object) noexcept;
// Fills a BITMAP (or, with room for it, a DIBSECTION) for a bitmap handle,
// a LOGPEN for a pen, a LOGBRUSH for a brush and a LOGFONTW for a font. A
// null out returns the size needed.
int GetObject(HGDIOBJ object, int size, void* out) noexcept;
// Drawing is never deferred in this layer; kept for callers that must make
// pending drawing current before reading pixels.
BOOL GdiFlush() noexcept;

// A device-independent bitmap of 1, 4, 8, 16, 24 or 32 bits per pixel,
// uncompressed (16 and 32 bits also with BI_BITFIELDS masks), bottom-up or
// top-down. Rows are padded to 4 bytes; pixel memory starts zeroed and is
// returned through bits. Fails (null, *bits null) on a bad header or when
// memory is short.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) noexcept;

// Copies lines [start, start + lines) of the bitmap, counted from its bottom
// row, into bits in the format that info asks for, converting from the
// bitmap's own format through its colour table. The destination may be 32
// or 24 bits per pixel, uncompressed, bottom-up or top-down. A null bits
// fills info's header with the bitmap's own format instead. Returns the
// number of lines copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) noexcept;

// The colour table of the DIB section selected into dc.
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors) noexcept;
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors) noexcept;

// Number of live objects that are not stock objects; tests assert that it
// returns to where it started.
std::size_t GdiObjectCount() noexcept;

// ---------------------------------------------------------------------------
// Regions. Coordinates are those of whoever uses the region; a rectangle's
// Right and Bottom are exclusive. Calls returning a region type return
// ERROR (0) for a bad handle or argument.

// A rectangular region; the corners may come in either order.
HRGN CreateRectRgn(int left, int top, int right, int bottom) noexcept;
HRGN CreateRectRgnIndirect(const RECT* rect) noexcept;
// Makes rgn the rectangle; FALSE for a bad handle.
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) noexcept;
// The pixels whose centres lie inside the closed polygon through count
// points (at least 2; fewer fail), by the fill mode ALTERNATE or WINDING. A
// centre on an edge belongs to the span to the edge's right: left edges
// are in, right edges out; a centre never lies on a horizontal edge.
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) noexcept;
// dest = src1 op src2 (src2 unused for RGN_COPY); dest may be either
// source. Returns the type of the result; on failure dest is unchanged.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) noexcept;
// Moves the region; ERROR (and unchanged) when it would leave the 32-bit
// coordinate range.
int OffsetRgn(HRGN rgn, int dx, int dy) noexcept;
BOOL PtInRegion(HRGN rgn, int x, int y) noexcept;
// TRUE when the rectangle (taken as given: an empty or inverted rectangle
// holds no pixel) shares a pixel with the region.
BOOL RectInRegion(HRGN rgn, const RECT* rect) noexcept;
// The bounding box (all zero for an empty region); returns the type.
int GetRgnBox(HRGN rgn, RECT* box) noexcept;
// TRUE when both regions hold the same pixels; ERROR for a bad handle.
BOOL EqualRgn(HRGN a, HRGN b) noexcept;

// ---------------------------------------------------------------------------
// Device context state. Drawing calls take logical coordinates; a logical
// point p lands on the surface (device) point p - window origin + viewport
// origin. The clip region is kept in device coordinates. Drawing is always
// limited to the selected bitmap and, when there is one, the clip region.

// Pushes a copy of the whole state (origins, clip region, selected bitmap,
// pen, brush and font, current position, colours, modes, text alignment
// and character extra) and returns its
// number, counted from 1; 0 on failure.
int SaveDC(HDC dc) noexcept;
// Restores the state with that number and drops it and every state saved
// after it. A negative number counts back from the newest: -1 is the state
// the last SaveDC pushed. FALSE (and nothing changed) for a number that
// names no saved state.
BOOL RestoreDC(HDC dc, int savedDC) noexcept;

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous) noexcept;
BOOL GetWindowOrgEx(HDC dc, POINT* origin) noexcept;
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* previous) noexcept;
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) noexcept;
BOOL GetViewportOrgEx(HDC dc, POINT* origin) noexcept;
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous) noexcept;
// Map points between logical and device coordinates; FALSE when a result
// would leave the 32-bit range (the points are then unchanged).
BOOL LPtoDP(HDC dc, POINT* points, int count) noexcept;
BOOL DPtoLP(HDC dc, POINT* points, int count) noexcept;

// Makes a copy of rgn, read in device coordinates (the origins do not move
// it), the clip region; the caller keeps its handle. A null rgn removes
// clipping and returns SIMPLEREGION; otherwise returns the copy's type.
int SelectClipRgn(HDC dc, HRGN rgn) noexcept;
// Combines the clip region with a copy of rgn (device coordinates) by mode
// (RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF; RGN_COPY is SelectClipRgn, the only
// mode that takes a null rgn). Without a clip region the combination
// starts from the whole coordinate plane. Returns the new type.
int ExtSelectClipRgn(HDC dc, HRGN rgn, int mode) noexcept;
// Moves the clip region; returns its type (SIMPLEREGION when there is
// none), ERROR and unchanged when it would leave the 32-bit range.
int OffsetClipRgn(HDC dc, int dx, int dy) noexcept;
// Narrow the clip region to, or cut from it, a rectangle in logical
// coordinates (taken as given: an inverted rectangle is empty). Without a
// clip region they start from the whole coordinate plane (drawing stays
// within the bitmap all the same). Return the new type.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) noexcept;
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) noexcept;
// The box, in logical coordinates, of the pixels drawing can reach (the
// clip region within the surface); returns its type.
int GetClipBox(HDC dc, RECT* box) noexcept;
// TRUE when drawing can reach the logical point, or some pixel of the
// logical rectangle.
BOOL PtVisible(HDC dc, int x, int y) noexcept;
BOOL RectVisible(HDC dc, const RECT* rect) noexcept;
// Copies the clip region (device coordinates) into an existing region:
// 1 when there is one, 0 when there is none (rgn unchanged), -1 on error.
int GetClipRgn(HDC dc, HRGN rgn) noexcept;

// ---------------------------------------------------------------------------
// Pens, brushes and colours. A new context has BLACK_PEN, WHITE_BRUSH, text
// colour black, background colour white, OPAQUE and ALTERNATE.

// Styles PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL and
// PS_INSIDEFRAME (solid; Rectangle and Ellipse keep it inside their box). A
// width of 0 or 1 draws one pixel wide; a dashed or dotted pen wider than
// one pixel draws solid. Other styles, a negative width or one above 4096
// fail.
HPEN CreatePen(int style, int width, COLORREF color) noexcept;
HBRUSH CreateSolidBrush(COLORREF color) noexcept;
// BS_SOLID or BS_NULL (BS_HOLLOW).
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) noexcept;
HGDIOBJ GetStockObject(int index) noexcept;

COLORREF SetTextColor(HDC dc, COLORREF color) noexcept;
COLORREF GetTextColor(HDC dc) noexcept;
// The background colour fills the gaps of styled lines and the cells of
// text in OPAQUE mode.
COLORREF SetBkColor(HDC dc, COLORREF color) noexcept;
COLORREF GetBkColor(HDC dc) noexcept;
int SetBkMode(HDC dc, int mode) noexcept;
int GetBkMode(HDC dc) noexcept;
// How StretchBlt scales (default BLACKONWHITE, which like COLORONCOLOR and
// WHITEONBLACK maps by pixel centres). Returns the previous mode, 0 for a
// bad mode.
int SetStretchBltMode(HDC dc, int mode) noexcept;
int GetStretchBltMode(HDC dc) noexcept;
// The fill mode Polygon uses for its interior.
int SetPolyFillMode(HDC dc, int mode) noexcept;
int GetPolyFillMode(HDC dc) noexcept;

// ---------------------------------------------------------------------------
// Drawing. Every call takes logical coordinates, honours the origins and the
// clip region, and writes into the selected bitmap in its own format: a
// colour drawn on a palette bitmap becomes the nearest palette entry (least
// squared distance in RGB, the first on ties), on a 16-bit or masked
// 32-bit bitmap each channel keeps its top bits, on a 32-bit bitmap the
// fourth byte becomes 0.

// Fills [left, right) x [top, bottom) with the brush (nothing for an empty
// or inverted rectangle or a null brush). Returns nonzero on success.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
// The corners may come in either order. With a one-pixel pen the outline
// covers columns left to right - 1 and rows top to bottom - 1, and the
// brush fills [left + 1, right - 1) x [top + 1, bottom - 1). A pen of
// width w > 1 draws its round brush along that outline (see LineTo), so
// its corners are round. A PS_INSIDEFRAME pen of width w draws a square
// frame w pixels thick inside [left, right) x [top, bottom) and the brush
// fills what it encloses. With a null pen the brush fills [left, right - 1)
// x [top, bottom - 1), one pixel less on the right and bottom.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) noexcept;
// A pixel is in an ellipse when its centre is inside the ellipse inscribed
// in a box. For a pen of width w the outline is what lies in the ellipse
// of the box [left - w / 2, right + (w - 1) / 2) (rows alike) and not in
// the one of [left + (w + 1) / 2, right - 1 - w / 2), which the brush fills;
// for w = 1 these are [left, right) and [left + 1, right - 1), the boxes of
// Rectangle's outline and interior. A PS_INSIDEFRAME pen uses the boxes
// [left, right) and [left + w, right - w) instead. A dashed or dotted
// one-pixel pen runs its pattern once around the outline, from its
// rightmost point counter-clockwise, each pixel counting as far along as
// its angle lies on the ellipse (steps measured as a line counts them); a
// wider pen draws solid. With a null pen the brush fills the ellipse of
// [left, right - 1) x [top, bottom - 1). The corners may come in either order; a
// box side above 2^30 fails.
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) noexcept;
// Interior with the brush by the polygon fill mode (the pixels
// CreatePolygonRgn would hold), then the closed outline with the pen.
BOOL Polygon(HDC dc, const POINT* points, int count) noexcept;
// Lines through the points, each leaving out its last pixel (so the final
// point is not drawn, and a closed figure draws each pixel once). A styled
// pen's pattern runs on from one segment to the next.
BOOL Polyline(HDC dc, const POINT* points, int count) noexcept;
// Sets the current position, reporting the old one when previous is given.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) noexcept;
BOOL GetCurrentPositionEx(HDC dc, POINT* position) noexcept;
// A line from the current position to (x, y), (x, y) itself left out; the
// current position moves to (x, y). A one-pixel line has one pixel per
// step along its longer axis, the one nearest the exact line, halves
// rounded away from the start. A wider pen draws a round brush of its
// width along the line, both ends included.
BOOL LineTo(HDC dc, int x, int y) noexcept;
// Returns the colour actually set (the nearest the bitmap can hold), or
// CLR_INVALID when the pixel lies outside the surface or the clip region.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) noexcept;
// CLR_INVALID outside the surface or the clip region.
COLORREF GetPixel(HDC dc, int x, int y) noexcept;

// ---------------------------------------------------------------------------
// Blits. Source coordinates are logical coordinates of the source context
// (its origins apply, its clip region does not). A rectangle is the pixels
// between x and x + width (and y and y + height), so a negative extent
// covers the pixels just before x; when the signs of the destination and
// source extents differ along an axis, the picture is mirrored along it.
// Scaling is nearest neighbour by pixel centres: destination pixel i of n
// takes source pixel floor((2i + 1) * m / (2n)) of m, computed in 64 bits,
// so whole rows and columns are dropped or repeated, never mixed.
// Destination pixels whose source pixel lies outside the source bitmap are
// left alone. A zero extent draws nothing and succeeds.

// SRCCOPY only; other raster operations fail with ERROR_INVALID_PARAMETER.
// When the destination context's stretch mode is HALFTONE and the blit
// scales, StretchBlt instead gives each destination pixel the average of
// the source pixels under its footprint (the source rectangle divided
// evenly among the destination pixels), weighted by the area they share
// and taken over the part inside the source bitmap, then the nearest
// colour the destination holds. Along an axis that the blit enlarges the
// footprint is instead the two source pixels nearest the destination
// pixel's centre, weighted by distance (bilinear), with the source
// rectangle's edge pixels repeated beyond their centres.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) noexcept;
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop) noexcept;
// A 1-bit-per-pixel DIB section of the bitmap's size and row order whose
// bit is 1 where the bitmap's pixel has the key colour (RGB compared, the
// key's top byte and a 32-bit pixel's fourth byte ignored) and 0
// elsewhere; its colour table is black, white. Made once, it can be kept
// and reused until the bitmap changes. Null on failure.
HBITMAP CreateColorKeyMask(HBITMAP bitmap, COLORREF key) noexcept;
// StretchBlt with SRCCOPY that leaves the destination alone wherever the
// mask bit of the source pixel is 1. The mask is a 1-bit DIB section of the
// source bitmap's width and height (as CreateColorKeyMask makes), indexed
// by source pixel; any other mask fails with ERROR_INVALID_PARAMETER.
BOOL MaskedStretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                      int sourceWidth, int sourceHeight, HBITMAP mask) noexcept;
// MaskedStretchBlt through a mask made for the call from the key colour.
BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                    int sourceWidth, int sourceHeight, UINT transparentColor) noexcept;
// Source-over blending, scaled like StretchBlt. BlendOp must be AC_SRC_OVER
// and BlendFlags 0. Each source channel (alpha included) is first scaled by
// SourceConstantAlpha / 255. With AlphaFormat AC_SRC_ALPHA the source must
// be 32 bits per pixel with PREMULTIPLIED colours (each channel at most its
// alpha) and its fourth byte is the alpha; without it the alpha is
// SourceConstantAlpha alone. Then dest = source + dest * (255 - alpha) /
// 255 on every channel, the fourth byte of a 32-bit destination included,
// each product rounded to nearest and each sum capped at 255.
BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, BLENDFUNCTION blend) noexcept;

// ---------------------------------------------------------------------------
// Text, drawn with the selected font in the text colour, anti-aliased
// unless the font asks for NONANTIALIASED_QUALITY, in logical coordinates
// (one logical unit is one pixel). A face the font names that the system
// lacks is replaced by a similar one; without any face at all each
// character is drawn as the outline of a box.

// A font object from the description; null (ERROR_INVALID_PARAMETER) for
// a null pointer.
HFONT CreateFontIndirectW(const LOGFONTW* font) noexcept;
// TA_LEFT, TA_RIGHT or TA_CENTER with TA_TOP, TA_BASELINE or TA_BOTTOM,
// and TA_UPDATECP: the text starts at the current position, which moves
// past it (left-aligned text) or back before it (right-aligned). Returns
// the previous alignment, GDI_ERROR for a bad handle.
UINT SetTextAlign(HDC dc, UINT align) noexcept;
UINT GetTextAlign(HDC dc) noexcept;
// Added to every character's advance when no advances are given. Returns
// the previous value, 0x80000000 for a bad handle.
int SetTextCharacterExtra(HDC dc, int extra) noexcept;
int GetTextCharacterExtra(HDC dc) noexcept;
// Draws count UTF-16 units of text (a surrogate pair is one character)
// with its reference point at (x, y) by the text alignment. dx, when
// given, holds one advance per unit (a pair's two are added). ETO_OPAQUE
// fills rect with the background colour first; ETO_CLIPPED clips the text
// to rect; both take rect in logical coordinates. In OPAQUE background
// mode the text's cells are filled with the background colour. FALSE for
// a bad handle, a null text with count > 0, or lack of memory (nothing is
// drawn then).
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const INT* dx) noexcept;
BOOL TextOutW(HDC dc, int x, int y, const char16_t* text, int count) noexcept;
// The advance (with character extra) and the cell height of the text.
BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size) noexcept;
// The selected font's metrics, rounded up to whole pixels.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) noexcept;

}  // namespace swivlet
