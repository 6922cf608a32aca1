// Feeds arbitrary bytes to the BMP reader, as a file and as a headerless DIB
// with and without an icon's mask. Anything but EInvalidGraphic escaping is
// a failure, and so is a decoded image that breaks the DibImage's invariants or
// does not come back unchanged through the writer.

#include <cstdint>
#include <cstdlib>
#include <span>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

namespace {

void Check(const codecs::DibImage& dib) {
  if (dib.width <= 0 || dib.height <= 0) std::abort();
  if (dib.bits.size() != dib.Stride() * static_cast<std::size_t>(dib.height)) std::abort();
  if (dib.palette.size() != (dib.bitCount <= 8 ? std::size_t{1} << dib.bitCount : 0)) std::abort();
  // Huge images (an RLE stream of a few bytes can declare one) would slow
  // every run down through two more copies while adding nothing new.
  if (dib.bits.size() > (std::size_t{1} << 22)) return;
  const codecs::DibImage again = codecs::ReadBmpFile(codecs::WriteBmpFile(dib));
  if (again.width != dib.width || again.height != dib.height || again.bitCount != dib.bitCount ||
      again.bitFields != dib.bitFields || again.bits != dib.bits || again.palette.size() != dib.palette.size())
    std::abort();
  for (int i = 0; i < 4; ++i)
    if (again.masks[i] != dib.masks[i]) std::abort();
  for (std::size_t i = 0; i < dib.palette.size(); ++i) {
    const auto &a = again.palette[i], &b = dib.palette[i];
    if (a.blue != b.blue || a.green != b.green || a.red != b.red) std::abort();
  }
}

// Whether a read's picture is small enough for every run to stay fast: up
// to 4M pixels (an RLE stream of a few bytes may declare a 256M-pixel
// picture, all of which the reader must fill; the size caps are tested in
// the unit tests). The reader hands its row target the layout once every
// header check has passed and before it reads a pixel; the probe stops the
// read there with the layout's area. A header the reader refuses counts as
// small: reading it again raises at once.
struct TLayoutArea {
  std::uint64_t Area;
};

template <class Read>
bool Small(Read&& read) {
  try {
    read([](const codecs::DibImage& layout) -> std::uint8_t* {
      throw TLayoutArea{static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height)};
    });
  } catch (const TLayoutArea& seen) {
    return seen.Area <= (std::uint64_t{1} << 22);
  } catch (const EInvalidGraphic&) {
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (Small([&](const codecs::DibRowTarget& probe) { codecs::ReadBmpFileInto(bytes, probe); })) {
    try {
      Check(codecs::ReadBmpFile(bytes));
    } catch (const EInvalidGraphic&) {
    }
  }
  if (size < 14) return 0;
  for (bool halfHeight : {false, true}) {
    if (!Small([&](const codecs::DibRowTarget& probe) {
          codecs::ReadDibInto(bytes.subspan(14), {.halfHeight = halfHeight}, probe);
        }))
      continue;
    try {
      const codecs::DibReadResult r = codecs::ReadDib(bytes.subspan(14), {.halfHeight = halfHeight});
      if (r.bitsEnd > size - 14) std::abort();
      Check(r.dib);
    } catch (const EInvalidGraphic&) {
    }
  }
  return 0;
}
