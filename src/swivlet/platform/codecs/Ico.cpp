// Icon files: the directory, the choice of image, and each image's DIB and
// mask through the BMP reader.

#include <algorithm>
#include <string>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/codecs/Ico.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace codecs {
namespace {

using Reader = rtl::ByteReader<EInvalidGraphic>;

[[noreturn]] void Fail(const std::string& problem) { Raise<EInvalidGraphic>("Icon: " + problem); }

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool IsPng(std::span<const std::uint8_t> data) {
  return data.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

// What the chooser compares, read from an image's own header.
struct Candidate {
  std::span<const std::uint8_t> data;
  std::uint64_t width = 0, height = 0;  // of the picture, without the mask
  std::uint64_t area = 0;
  unsigned bits = 0;  // bits per pixel, for PNG the channels times the depth
};

Candidate Inspect(std::span<const std::uint8_t> data, std::size_t index) {
  Candidate c;
  c.data = data;
  Reader r(data, "Icon image " + std::to_string(index));
  if (IsPng(data)) {
    // The IHDR chunk comes first: length, "IHDR", width, height, depth, type.
    r.Skip(8 + 8);
    const std::uint32_t w = __builtin_bswap32(r.U32());
    const std::uint32_t h = __builtin_bswap32(r.U32());
    const unsigned depth = r.U8();
    const unsigned type = r.U8();
    const unsigned channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    c.width = w;
    c.height = h;
    c.area = std::uint64_t{w} * h;
    c.bits = depth * channels;
    return c;
  }
  const std::uint32_t headerSize = r.U32();
  if (headerSize == 12) {
    const std::uint16_t w = r.U16();
    const std::uint16_t h = r.U16();
    r.Skip(2);
    c.bits = r.U16();
    c.width = w;
    c.height = h / 2u;
    c.area = std::uint64_t{w} * (h / 2u);
    return c;
  }
  const std::int32_t w = r.I32();
  const std::int32_t h = r.I32();
  r.Skip(2);
  c.bits = r.U16();
  const std::uint64_t absH = h < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(h)) : std::uint64_t(h);
  c.width = w > 0 ? static_cast<std::uint64_t>(w) : 0;
  c.height = absH / 2;
  c.area = c.width * c.height;
  return c;
}

IconImage Decode(const Candidate& chosen, std::size_t index) {
  // Whatever its depth, the chosen image becomes 32-bit pixels. A size
  // outside the caps is left to the image's reader to name.
  if (chosen.width <= kMaxSide && chosen.height <= kMaxSide)
    CheckPictureMemory<EInvalidGraphic>("Icon image " + std::to_string(index), chosen.width, chosen.height,
                                        chosen.area * 4);
  IconImage image;
  if (IsPng(chosen.data)) {
    image.isPng = true;
    image.png = chosen.data;
    Reader r(chosen.data, "Icon image " + std::to_string(index));
    r.Skip(16);
    const std::uint32_t w = __builtin_bswap32(r.U32());
    const std::uint32_t h = __builtin_bswap32(r.U32());
    CheckImageSize<EInvalidGraphic>("Icon image " + std::to_string(index), w, h);
    image.width = static_cast<std::int32_t>(w);
    image.height = static_cast<std::int32_t>(h);
    return image;
  }
  DibReadOptions options;
  options.halfHeight = true;
  DibReadResult read = ReadDib(chosen.data, options);
  image.dib = std::move(read.dib);
  image.width = image.dib.width;
  image.height = image.dib.height;
  const std::size_t maskBytes = image.MaskStride() * static_cast<std::size_t>(image.height);
  const std::size_t available = chosen.data.size() - read.bitsEnd;
  if (available >= maskBytes) {
    image.mask.assign(chosen.data.begin() + static_cast<std::ptrdiff_t>(read.bitsEnd),
                      chosen.data.begin() + static_cast<std::ptrdiff_t>(read.bitsEnd + maskBytes));
  } else {
    // A 32-bit image with alpha needs no mask; any other image does.
    bool alpha = false;
    if (image.dib.bitCount == 32)
      for (std::size_t k = 3; k < image.dib.bits.size() && !alpha; k += 4) alpha = image.dib.bits[k] != 0;
    if (!alpha)
      Fail("image " + std::to_string(index) + " needs a " + std::to_string(maskBytes) + "-byte mask but has only " +
           std::to_string(available) + " bytes left");
  }
  return image;
}

IconImage Read(std::span<const std::uint8_t> file) {
  Reader r(file, "Icon");
  if (r.U16() != 0) Fail("the reserved field of the directory is not 0; this is not an icon file");
  const std::uint16_t type = r.U16();
  if (type != 1 && type != 2) Fail("directory type " + std::to_string(type) + " is neither icon (1) nor cursor (2)");
  const std::uint16_t count = r.U16();
  if (count == 0) Fail("the directory lists no images");
  if (std::size_t{count} * 16 > r.Remaining())
    Fail("the directory lists " + std::to_string(count) + " images but the file holds only " +
         std::to_string(r.Remaining()) + " bytes after its header");

  Candidate best;
  std::size_t bestIndex = 0;
  for (std::size_t k = 0; k < count; ++k) {
    r.Skip(8);  // width, height, colours, reserved, planes, bit count: the headers tell
    const std::uint32_t size = r.U32();
    const std::uint32_t offset = r.U32();
    if (offset > file.size() || size > file.size() - offset)
      Fail("image " + std::to_string(k) + " claims " + std::to_string(size) + " bytes at offset " +
           std::to_string(offset) + ", outside the " + std::to_string(file.size()) + "-byte file");
    const Candidate c = Inspect(file.subspan(offset, size), k);
    if (k == 0 || c.area > best.area || (c.area == best.area && c.bits > best.bits)) {
      best = c;
      bestIndex = k;
    }
  }
  return Decode(best, bestIndex);
}

}  // namespace

IconImage ReadIco(std::span<const std::uint8_t> file) {
  return TranslateOutOfMemory([&] { return Read(file); });
}

}  // namespace codecs

}  // namespace swivlet
