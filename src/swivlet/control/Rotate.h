#pragma once
// The rotation engine: a bitmap turned about its centre by any angle, and
// the point transform the control lays its outline out with. Needs no
// display: a program that only turns pictures links the rotation target
// alone.
// Threads: every routine here may run on any thread, on different
// pictures at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

// Scale and offset for TransformPoints; the cross terms M12 and M21 are
// carried but not applied.
struct TPointTransform {
  float M11 = 1.0f;
  float M12 = 0.0f;
  float M21 = 0.0f;
  float M22 = 1.0f;
  float Dx = 0.0f;
  float Dy = 0.0f;
};

// A new 32-bit bitmap showing Graphic turned about its centre by Angle
// degrees (positive turns counter-clockwise on screen), the size of the
// turned picture's bounding box. Result pixels with no source pixel under
// them get BackColor (a system colour is resolved first). Pixels are copied
// whole by 16.16 fixed-point backward mapping, never blended.
//
// Raises EInvalidOp for a non-finite Angle and EInvalidGraphicOperation for
// a source whose diagonal reaches 32768 pixels, both before anything is
// allocated; EOutOfMemory or EOutOfResources when memory is short, and
// EInvalidGraphicOperation when the source's pixels cannot be read. Nothing
// is leaked on any path.
std::unique_ptr<TBitmap> CreateRotatedBitmap(TBitmap& Graphic, TColor BackColor, Extended Angle);

// A graphic of any kind turned as CreateRotatedBitmap turns a bitmap, with
// the same errors. A TBitmap is turned exactly as CreateRotatedBitmap does;
// any other graphic is first drawn as CreateBitmapFromGraphic (Bitmap.h) draws it over
// BackColor, and that bitmap is turned with BackColor as the fill. A graphic
// with a side of 0 gives what CreateRotatedBitmap gives for a bitmap of its
// sides without an image (at most a picture of fill). Whatever the graphic,
// the result is not Transparent and its TransparentColor is automatic, as
// for every bitmap CreateRotatedBitmap makes.
std::unique_ptr<TBitmap> CreateRotatedGraphic(TGraphic& Graphic, TColor BackColor, Extended Angle);

// A caller's pixels of BytesPerPixel bytes (1, 3 or 4): Width x Height, row
// y (y = 0 the top row, as screens, Qt, SDL, OpenCV and NumPy store them)
// at Bits + y * Stride; any stride of at least BytesPerPixel * Width in
// magnitude, negative for bottom-up memory. 4-byte pixels are read and
// written as whole 32-bit words, so for them Bits must be aligned to 4
// bytes and Stride a multiple of 4; pixels of 1 and 3 bytes may lie at any
// address and any stride. A buffer with no pixels (a side of 0) may have
// null Bits. BytesPerPixel comes last and is 4 when not given, so that
// {Bits, Width, Height, Stride} names 32-bit pixels.
struct TPixelBuffer {
  std::uint8_t* Bits;
  std::int32_t Width;
  std::int32_t Height;
  std::ptrdiff_t Stride;
  std::int32_t BytesPerPixel = 4;
};
struct TConstPixelBuffer {
  const std::uint8_t* Bits;
  std::int32_t Width;
  std::int32_t Height;
  std::ptrdiff_t Stride;
  std::int32_t BytesPerPixel = 4;
};

// Pixels of their own: Width x Height, rows from the top, BytesPerPixel *
// Width bytes each with no gap between rows, from the start of Pixels
// (whose 32-bit words are the pixels themselves when BytesPerPixel is 4).
// Pixels is null when a side is 0.
struct TPixelImage {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::unique_ptr<std::uint32_t[]> Pixels;
  std::int32_t BytesPerPixel = 4;

  std::ptrdiff_t Stride() const { return std::ptrdiff_t{BytesPerPixel} * Width; }
  TPixelBuffer Buffer() {
    return {reinterpret_cast<std::uint8_t*>(Pixels.get()), Width, Height, Stride(), BytesPerPixel};
  }
  TConstPixelBuffer ConstBuffer() const {
    return {reinterpret_cast<const std::uint8_t*>(Pixels.get()), Width, Height, Stride(), BytesPerPixel};
  }
};

// The size of the box CreateRotatedBitmap gives for a Width x Height
// picture turned by Angle, with the same errors for the angle and the size.
TSize RotatedSize(std::int32_t Width, std::int32_t Height, Extended Angle);

// Writes Source turned by Angle into Dest, exactly the pixels that
// CreateRotatedBitmap gives for a bitmap showing the same picture: each
// result pixel a copy of a source pixel, or Fill where there is none. Fill
// is a fill pixel as it lies in memory: its low BytesPerPixel bytes in
// memory order, the first byte lowest (any channel order works: whole
// pixels are moved). Pixels of 1 and 3 bytes turn exactly as 32-bit pixels
// holding them would. Reads the source in place (only its rows' pixels)
// and writes nothing but Dest's pixels (never the gaps between its rows).
//
// Raises EInvalidOp for a non-finite Angle, and EInvalidGraphicOperation
// for a buffer that breaks the rules above, buffers of different pixel
// sizes, a source whose diagonal reaches 32768 pixels, a Dest whose size is
// not RotatedSize's, or buffers whose memory overlaps, each before anything
// is written.
void RotatePixelBuffer(const TConstPixelBuffer& Source, const TPixelBuffer& Dest, std::uint32_t Fill, Extended Angle);

// The same into new pixels of RotatedSize's size and the source's pixel
// size. Raises as
// RotatePixelBuffer does, and EOutOfMemory when memory is short.
TPixelImage CreateRotatedPixels(const TConstPixelBuffer& Source, std::uint32_t Fill, Extended Angle);

// Threads for large turns. A turn whose result is large enough runs over
// row bands on a small pool of worker threads, started on first need and
// parked while idle; smaller turns stay on the calling thread. Every thread
// count gives the same pixels.
//
// The count a turn may use is, in this order: the calling thread's own
// count (TRotationThreadsScope), the process-wide count
// (SetRotationThreads), or by default the SWIVLET_THREADS environment
// variable where it holds a positive whole number, else the number of CPUs
// this process may run on (its affinity mask, as taskset, cgroups or a
// container set it), both read on first need. A count of 1 keeps every
// turn on the calling thread; 0 means "not set here" and passes on to the
// next rule.
//
// Raises ERangeError for a negative count, changing nothing.
void SetRotationThreads(std::int32_t Count);
// The count a turn started now on the calling thread may use (at least 1).
std::int32_t RotationThreads();

// Sets the calling thread's own count for the scope's lifetime and restores
// the one before it on leaving. Raises ERangeError for a negative count.
class TRotationThreadsScope {
 public:
  explicit TRotationThreadsScope(std::int32_t Count);
  ~TRotationThreadsScope();
  TRotationThreadsScope(const TRotationThreadsScope&) = delete;
  TRotationThreadsScope& operator=(const TRotationThreadsScope&) = delete;

 private:
  std::int32_t FPrevious;
};

// X' = X * M11 + Dx and Y' = Y * M22 + Dy, each rounded to the nearest
// integer with halves to even, in place, in extended precision. Raises
// EInvalidOp for a non-finite transform value and ERangeError for a result
// outside 32 bits, before any point has changed.
void TransformPoints(std::span<TPoint> Points, const TPointTransform& Transform);

}  // namespace swivlet
