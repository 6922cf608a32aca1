// Feeds arbitrary bytes to the BMP reader, as a file and as a headerless DIB
// with and without an icon's mask. Anything but EInvalidGraphic escaping is
// a failure, and so is a decoded image that breaks the Dib's invariants or
// does not come back unchanged through the writer.

#include <cstdint>
#include <cstdlib>
#include <span>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

namespace {

void Check(const codecs::Dib& dib) {
  if (dib.width <= 0 || dib.height <= 0) std::abort();
  if (dib.bits.size() != dib.Stride() * static_cast<std::size_t>(dib.height)) std::abort();
  if (dib.palette.size() != (dib.bitCount <= 8 ? std::size_t{1} << dib.bitCount : 0)) std::abort();
  // Huge images (an RLE stream of a few bytes can declare one) would slow
  // every run down through two more copies while adding nothing new.
  if (dib.bits.size() > (std::size_t{1} << 22)) return;
  const codecs::Dib again = codecs::ReadBmpFile(codecs::WriteBmpFile(dib));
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

// The picture's area as the header at offset 14 declares it, or 0. The
// size caps are tested in the unit tests; here pictures over 4M pixels are
// skipped so that each run stays fast (an RLE stream of a few bytes may
// declare a 256M-pixel picture, all of which the reader must allocate).
std::uint64_t DeclaredArea(const std::uint8_t* data, std::size_t size) {
  const auto u16 = [&](std::size_t at) { return std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8); };
  const auto i32 = [&](std::size_t at) { return static_cast<std::int32_t>(u16(at) | (u16(at + 2) << 16)); };
  if (size < 18) return 0;
  const std::uint32_t header = u16(14) | (u16(16) << 16);
  if (header == 12 && size >= 22) return std::uint64_t{u16(18)} * u16(20);
  if (header >= 40 && size >= 26) {
    const std::int64_t w = i32(18), h = i32(22);
    return static_cast<std::uint64_t>(w < 0 ? -w : w) * static_cast<std::uint64_t>(h < 0 ? -h : h);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (DeclaredArea(data, size) > (std::uint64_t{1} << 22)) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    Check(codecs::ReadBmpFile(bytes));
  } catch (const EInvalidGraphic&) {
  }
  if (size < 14) return 0;
  for (bool halfHeight : {false, true}) {
    try {
      const codecs::DibReadResult r = codecs::ReadDib(bytes.subspan(14), {.halfHeight = halfHeight});
      if (r.bitsEnd > size - 14) std::abort();
      Check(r.dib);
    } catch (const EInvalidGraphic&) {
    }
  }
  return 0;
}
