#pragma once
// JPEG decoding and encoding over libjpeg-turbo: bytes in, a
// device-independent bitmap out, and 32-bit pixels back to bytes. libjpeg's errors never travel through its frames as
// C++ exceptions; they jump back to the adapter, which raises EInvalidGraphic after the library has let go of the data.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <swivlet/platform/codecs/Image.h>

namespace swivlet {

namespace codecs {

enum class JpegPixelFormat { jf24Bit, jf8Bit };
enum class JpegScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
// jpBestQuality: the accurate integer DCT and fancy (smooth) upsampling of
// subsampled colour; jpBestSpeed: the fast integer DCT and plain upsampling.
enum class JpegPerformance { jpBestQuality, jpBestSpeed };

// How a JPEG file is decoded.
struct JpegOptions {
  // jf24Bit gives 24-bit BGR pixels. jf8Bit gives 8-bit pixels with a
  // palette: 236 colours chosen for the picture (two passes, Floyd-Steinberg
  // dithering), or 256 greys for greyscale output. CMYK and YCCK files are
  // always decoded to 24 bits.
  JpegPixelFormat pixelFormat = JpegPixelFormat::jf24Bit;
  JpegScale scale = JpegScale::jsFullSize;
  bool grayscale = false;
  JpegPerformance performance = JpegPerformance::jpBestQuality;
  // Block smoothing of coarse coefficients; only progressive files have any.
  bool smoothing = true;
  // The picture is put out as its EXIF orientation says it is shown, as
  // viewers, browsers and cameras show it: mirrored, turned, or both (see
  // JpegOrientation). Off: the stored pixels as they are.
  bool autoOrient = true;
};

// The defaults that the platform's start-up chooses for a screen of the
// given depth (bits per pixel times planes): 24-bit output, unless the
// screen has 8 or fewer bits per pixel, then 8-bit with a palette; full
// size, colour, best quality, smoothing on. Every file is decoded whole
// before it is shown, so there is no progressive display.
JpegOptions StartupJpegDefaults(int screenBitsPerPixel);

// The defaults every new JPEG picture starts from. Initialised for the
// platform's 32-bit screens, so its output is 24-bit.
extern JpegOptions JpegDefaults;

// libjpeg's own working memory (not counting the returned bitmap) is held
// below this, or below the picture memory budget when that is smaller; a
// progressive file whose coefficients need more is refused.
inline constexpr long kJpegMaxMemory = 512L * 1024 * 1024;
// A file with more scans than this is refused: real files have a few dozen
// at most, and each scan of a progressive file passes over the whole image.
inline constexpr int kJpegMaxScans = 1000;

enum class JpegColorSpace { Grayscale, YCbCr, Rgb, Cmyk, Ycck, Unknown };

// The EXIF orientation values: how the stored pixels are turned to be shown.
// 1 top-left (as stored), 2 mirrored left to right, 3 turned 180 degrees, 4
// mirrored top to bottom, 5 transposed (mirrored about the top-left to
// bottom-right diagonal), 6 turned 90 degrees clockwise, 7 transversed
// (mirrored about the other diagonal), 8 turned 90 degrees anticlockwise.
// 5 to 8 swap width and height.
inline constexpr int kJpegOrientations = 8;
constexpr bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The orientation an EXIF block gives in its first image directory: the
// contents of an APP1 segment, from its "Exif\0\0" header on. 1 for a block
// without the tag and for one that cannot be read or holds a value outside
// 1..8: a damaged block changes nothing. Raises EOutOfMemory only.
int ExifOrientation(std::span<const std::uint8_t> app1);

struct JpegHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int components = 0;
  JpegColorSpace colorSpace = JpegColorSpace::Unknown;
  bool progressive = false;
  bool adobe = false;  // the file has an Adobe marker
  // The EXIF orientation of the first APP1 segment that holds an EXIF
  // block; 1 for a file without one. width and height are as stored.
  int orientation = 1;
  // The sides of the picture as shown, with or without its orientation.
  std::int32_t ShownWidth(bool autoOrient) const {
    return autoOrient && OrientationSwapsSides(orientation) ? height : width;
  }
  std::int32_t ShownHeight(bool autoOrient) const {
    return autoOrient && OrientationSwapsSides(orientation) ? width : height;
  }
};

// Reads the header up to the first scan, decoding no pixels. Raises
// EInvalidGraphic for data that is not a JPEG file, a damaged header or a
// size outside the caps of Image.h.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes);

// The same, and refuses as DecodeJpeg would, before decoding, a file whose
// data is too short to hold the picture it declares or whose output with
// these options is over the picture memory budget, so that a bad file is
// refused when it is read rather than when it is first drawn.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes, const JpegOptions& options);

// Decodes the whole file. With options.autoOrient the pixels are put out
// mirrored and turned as the file's EXIF orientation says, so the result has
// the sides ShownWidth and ShownHeight give (after scaling). The result is a
// bottom-up DibImage of 24 bits (blue, green, red; masks zero) or of 8 bits
// with a 256-entry palette, the layout of a TBitmap's DIB section of that
// format. Greyscale files and greyscale
// output come out as equal blue, green and red in 24 bits. CMYK and YCCK are
// converted to RGB as R = (255 - C) * (255 - K) / 255, rounded, with the
// samples taken as stored inverted (255 - C), as Adobe's programs write
// them and as djpeg reads every CMYK file.
//
// Raises EInvalidGraphic, naming the problem, for a corrupt or truncated
// file: libjpeg's warnings that data is missing or damaged count as errors,
// so a cut file is never shown with grey filler (a sequential file that
// lacks only its end marker has every pixel and is decoded); for a size
// outside the caps (checked on the header, before decoding starts); for a
// file whose data cannot hold the picture it declares (a Huffman-coded file
// needs at least one bit for every block of a component, a file of several
// scans its end marker), whose output (width x height at 24 or 8 bits per
// pixel, after scaling) is over the picture memory budget, both checked
// before anything is allocated for the pixels; for a file that needs more
// than kJpegMaxMemory or the budget, or has more than kJpegMaxScans scans.
// Raises EOutOfMemory when memory runs out, in libjpeg or here.
DibImage DecodeJpeg(std::span<const std::uint8_t> bytes, const JpegOptions& options);

// Where DecodeJpegInto puts the rows: called once, after every check and
// before the first row is decoded, with the output's layout (width, height,
// bitCount; no bits, no palette yet), it returns memory for the bottom-up
// rows, Stride() bytes each, that stays valid until the decoding returns.
// It may raise; the decoding then ends with its exception.
using JpegRowTarget = std::function<std::uint8_t*(const DibImage& layout)>;

// Decodes as DecodeJpeg does, straight into the caller's memory, so that the
// picture is never held twice. Returns the layout and, for 8 bits, the
// palette, without bits.
DibImage DecodeJpegInto(std::span<const std::uint8_t> bytes, const JpegOptions& options, const JpegRowTarget& target);

// Writes a baseline JFIF file of 8-bit samples from the pixels' blue, green
// and red (the fourth byte is ignored): YCbCr with 2x2 subsampled colour,
// or one grey component when grayscale; quality 1..100 as libjpeg's quality
// scale sets the quantization tables. Raises EInvalidGraphicOperation for a
// quality outside 1..100 or an image whose size and pixels disagree or lie
// outside the caps, EOutOfMemory when memory runs out, in libjpeg or here.
std::vector<std::uint8_t> EncodeJpeg(const Image32& image, int quality, bool grayscale);

}  // namespace codecs

}  // namespace swivlet
