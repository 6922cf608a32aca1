// Feeds arbitrary bytes to the JPEG adapter: it must decode them or raise
// EInvalidGraphic, and what it returns must be a consistent bitmap of the
// shown sides. The bytes also go to the EXIF reader as an APP1 block, which
// must take anything without raising.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

using namespace codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // The last byte picks the options; libjpeg ignores bytes after the end
  // marker, so it rarely changes what is decoded.
  const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
  JpegOptions options;
  options.pixelFormat = (pick & 1) ? JpegPixelFormat::jf8Bit : JpegPixelFormat::jf24Bit;
  options.grayscale = (pick & 2) != 0;
  options.performance = (pick & 4) ? JpegPerformance::jpBestSpeed : JpegPerformance::jpBestQuality;
  options.smoothing = (pick & 8) == 0;
  options.scale = static_cast<JpegScale>((pick >> 4) & 3);
  options.autoOrient = (pick & 64) == 0;
  if (const int orientation = ExifOrientation(bytes.first(std::min<std::size_t>(size, 0xFFFF)));
      orientation < 1 || orientation > kJpegOrientations)
    std::abort();
  try {
    const JpegHeader header = ReadJpegHeader(bytes);
    // Pictures up to the caps are the unit tests' business; here each run
    // stays small so that the fuzzer explores instead of filling memory.
    if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) > (1u << 22)) return 0;
    const DibImage dib = DecodeJpeg(bytes, options);
    if (dib.width <= 0 || dib.height <= 0 || dib.width > header.ShownWidth(options.autoOrient) ||
        dib.height > header.ShownHeight(options.autoOrient))
      std::abort();
    if (dib.bits.size() != dib.Stride() * static_cast<std::size_t>(dib.height)) std::abort();
    if (dib.bitCount != 24 && !(dib.bitCount == 8 && dib.palette.size() == 256)) std::abort();
  } catch (const EInvalidGraphic&) {
  }
  return 0;
}
