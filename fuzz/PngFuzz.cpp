// Feeds arbitrary bytes to the PNG adapter: it must decode them or raise
// EInvalidGraphic; what it decodes must be consistent and survive writing
// and reading back unchanged.

#include <cstdint>
#include <cstdlib>
#include <span>

#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

using namespace codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  PngImage png;
  try {
    const PngHeader header = ReadPngHeader(bytes);
    // Pictures up to the caps are the unit tests' business; here each run
    // stays small so that the fuzzer explores instead of filling memory.
    if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) > (1u << 22)) return 0;
    png = DecodePng(bytes);
  } catch (const EInvalidGraphic&) {
    return 0;
  }
  const Image32& image = png.image;
  if (image.width != png.header.width || image.height != png.header.height) std::abort();
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    std::abort();
  if (image.hasAlpha && !png.header.carriesTransparency) std::abort();
  const PngImage again = DecodePng(EncodePng(image));
  if (again.image.pixels != image.pixels || again.image.hasAlpha != image.hasAlpha) std::abort();
  return 0;
}
