/*
 * File loading and saving are built on the stream methods of the concrete graphic, and changes
 * funnel through Changed to OnChange. ReadData and WriteData wrap the same stream form in a record
 * with a 4-byte length in front, which lets a reader find the end of a graphic without decoding
 * it.
 */
#include "platform/graphics/Graphic.h"

#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

void TGraphic::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  Changed(this);
}

void TGraphic::Changed(TObject*) { OnChange(this); }

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  LoadFromStream(file);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  // Into memory first, so that a graphic that cannot be written leaves no
  // truncated file behind.
  TMemoryStream bytes;
  SaveToStream(bytes);
  TFileStream file(fileName, TFileMode::fmCreate);
  file.WriteBuffer(bytes.Bytes());
}

void TGraphic::ReadData(TStream& stream) {
  std::uint8_t size[4];
  stream.ReadBuffer(size, sizeof size);
  // Least significant byte first: 2C 01 00 00 is 300.
  const std::uint32_t length = std::uint32_t{size[0]} | (std::uint32_t{size[1]} << 8) | (std::uint32_t{size[2]} << 16) |
                               (std::uint32_t{size[3]} << 24);
  const std::int64_t remaining = stream.Size() - stream.Position();
  // Checked before the buffer is allocated, so a damaged length cannot ask for up to 4 GiB.
  if (std::int64_t{length} > remaining)
    Raise<EReadError>(std::string(ClassName()) + " data claims " + std::to_string(length) + " bytes but only " +
                      std::to_string(remaining) + " remain");
  std::vector<std::uint8_t> bytes(length);
  stream.ReadBuffer(bytes.data(), bytes.size());
  // The graphic gets a stream of its own bytes only, since a loader that reads to the end, as
  // TJPEGImage does, would swallow whatever follows the record.
  TBytesStream file(bytes);
  LoadFromStream(file);
}

void TGraphic::WriteData(TStream& stream) {
  TMemoryStream bytes;
  SaveToStream(bytes);
  const auto length = static_cast<std::uint32_t>(bytes.Size());
  const std::uint8_t size[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  stream.WriteBuffer(size, sizeof size);
  stream.WriteBuffer(bytes.Bytes());
}
