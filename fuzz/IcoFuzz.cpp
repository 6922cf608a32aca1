// Icon files from the wild: the reader must raise cleanly or give an image
// whose parts agree with each other.

#include <cstdint>
#include <cstdlib>

#include <swivlet/platform/codecs/Ico.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A small budget keeps each run small, so that the fuzzer explores instead
  // of filling memory, and sends large images down the refusal path.
  static const bool budgetSet = (codecs::SetPictureMemoryBudget(std::uint64_t{64} << 20), true);
  (void)budgetSet;
  try {
    const codecs::IconImage icon = codecs::ReadIco({data, size});
    if (icon.width <= 0 || icon.height <= 0) std::abort();
    if (!icon.isPng) {
      if (icon.dib.width != icon.width || icon.dib.height != icon.height) std::abort();
      if (icon.dib.bits.size() != icon.dib.Stride() * static_cast<std::size_t>(icon.height)) std::abort();
      if (!icon.mask.empty() && icon.mask.size() != icon.MaskStride() * static_cast<std::size_t>(icon.height))
        std::abort();
    } else if (icon.png.data() < data || icon.png.data() + icon.png.size() > data + size) {
      std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
