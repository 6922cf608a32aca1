/*
 * Validates a palette DIB, assembles both headers and the colour table in one memory buffer, then
 * sends that buffer and the DIB's rows to the stream. All the checks come before the first
 * WriteBuffer, so a rejected image adds nothing to the stream. Header numbers go through PutU16
 * and PutU32, which emit the low byte first whatever the host's byte order. Sizes are computed in
 * 64 bits and narrowed only once the total is known to fit.
 */
#include "tools/arrowgen/BmpFileWriter.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace arrowgen {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

}  // namespace

void WriteBmpFile(const codecs::Dib& dib, TStream& stream) {
  const std::string size = std::to_string(dib.width) + " x " + std::to_string(dib.height);
  if (dib.width <= 0 || dib.height <= 0) Raise<EWriteError>("BMP: cannot write a " + size + " image");
  if (dib.bitCount != 1 && dib.bitCount != 4 && dib.bitCount != 8)
    Raise<EWriteError>("BMP: cannot write " + std::to_string(dib.bitCount) + "-bit pixels, only palette formats");
  // 1, 4 and 8 bits allow 2, 16 and 256 entries.
  const std::size_t maxColours = std::size_t{1} << dib.bitCount;
  if (dib.palette.empty() || dib.palette.size() > maxColours)
    Raise<EWriteError>("BMP: a " + std::to_string(dib.bitCount) + "-bit image needs 1 to " +
                       std::to_string(maxColours) + " palette entries, not " + std::to_string(dib.palette.size()));

  const std::uint64_t imageSize = std::uint64_t{dib.Stride()} * static_cast<std::uint64_t>(dib.height);
  // The rows go out unchanged, so they must already include the padding that Stride() counts.
  if (dib.bits.size() != imageSize)
    Raise<EWriteError>("BMP: a " + size + " image needs " + std::to_string(imageSize) + " bytes of rows, not " +
                       std::to_string(dib.bits.size()));
  // Each palette entry takes 4 bytes: 16 entries put the rows at 14 + 40 + 64 = 118, 256 entries
  // at 1078.
  const std::uint64_t offset = kFileHeaderSize + kInfoHeaderSize + 4 * std::uint64_t{dib.palette.size()};
  const std::uint64_t fileSize = offset + imageSize;
  // The header fields are 32 bits wide; past this check the casts of fileSize, offset and
  // imageSize lose nothing.
  if (fileSize > std::numeric_limits<std::uint32_t>::max())
    Raise<EWriteError>("BMP: a " + size + " image does not fit in a file of at most 4 GiB");

  std::vector<std::uint8_t> head;
  head.reserve(static_cast<std::size_t>(offset));
  head.push_back('B');
  head.push_back('M');
  PutU32(head, static_cast<std::uint32_t>(fileSize));
  PutU16(head, 0);
  PutU16(head, 0);
  PutU32(head, static_cast<std::uint32_t>(offset));

  PutU32(head, kInfoHeaderSize);
  PutU32(head, static_cast<std::uint32_t>(dib.width));
  PutU32(head, static_cast<std::uint32_t>(dib.height));  // positive: bottom row first
  PutU16(head, 1);                                       // planes
  PutU16(head, dib.bitCount);
  PutU32(head, 0);  // no compression
  PutU32(head, static_cast<std::uint32_t>(imageSize));
  PutU32(head, 0);  // horizontal resolution
  PutU32(head, 0);  // vertical resolution
  PutU32(head, static_cast<std::uint32_t>(dib.palette.size()));
  PutU32(head, 0);  // important colours: all

  for (const codecs::PaletteEntry& entry : dib.palette) {
    head.push_back(entry.blue);
    head.push_back(entry.green);
    head.push_back(entry.red);
    head.push_back(entry.reserved);
  }

  stream.WriteBuffer(head);
  stream.WriteBuffer(dib.bits);
}

}  // namespace arrowgen
