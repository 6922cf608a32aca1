/*
 * Builds the shared stream helpers on the virtual Read, Write and Seek, and implements those three
 * for an owned byte vector, a borrowed read-only span and a C file. Read may come back short;
 * ReadBuffer and WriteBuffer turn a short count into an exception, and ReadRemaining and CopyFrom
 * go through them. The in-memory streams keep a position that may lie past the end, and take it
 * from SeekTarget, which rejects negative or overflowing results.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

// Measures by seeking to the end and back, so the position must be saved first. TFileStream relies
// on this version; the in-memory streams override it.
std::int64_t TStream::Size() {
  const std::int64_t pos = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (count != 0 && Read(buffer, count) != count) Raise<EReadError>("Stream read error: the data ends too soon");
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count != 0 && Write(buffer, count) != count) Raise<EWriteError>("Stream write error");
}

std::vector<std::uint8_t> TStream::ReadRemaining() {
  const std::int64_t remaining = Size() - Position();
  // A position past the end makes the difference negative, say 10 - 12 = -2; the clamp then gives
  // an empty vector instead of a huge unsigned size.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0)));
  ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 rewinds the source and copies it whole, wherever its position was. A negative
  // count copies nothing and is returned as given.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::int64_t left = count;
  while (left > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= static_cast<std::int64_t>(n);
  }
  return count;
}

namespace {
std::int64_t SeekTarget(std::int64_t offset, TSeekOrigin origin, std::size_t pos, std::size_t size) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = static_cast<std::int64_t>(pos);
  if (origin == TSeekOrigin::soEnd) base = static_cast<std::int64_t>(size);
  // The base is not negative, so only a positive offset can overflow, and comparing by subtraction
  // avoids forming that sum. With size 10 and soEnd, an offset of -3 gives 7 and -11 raises.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0)
    Raise<EStreamError>("Stream seek to an invalid position");
  return base + offset;
}
}  // namespace

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  // Also covers a position past the end, where the unsigned subtraction below would wrap.
  if (FPos >= FData.size()) return 0;
  const std::size_t n = std::min(count, FData.size() - FPos);
  std::memcpy(buffer, FData.data() + FPos, n);
  FPos += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  // After a seek past the end, resize fills the gap with zeros: 4 bytes written at position 10
  // into 6 existing ones leave 14, with bytes 6 to 9 zero.
  if (FPos + count > FData.size()) FData.resize(FPos + count);
  std::memcpy(FData.data() + FPos, buffer, count);
  FPos += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPos = static_cast<std::size_t>(SeekTarget(offset, origin, FPos, FData.size()));
  return static_cast<std::int64_t>(FPos);
}

std::vector<std::uint8_t> TMemoryStream::TakeBytes() {
  FPos = 0;
  return std::exchange(FData, {});
}

void TMemoryStream::Clear() {
  FData.clear();
  FPos = 0;
}

std::size_t TBytesStream::Read(void* buffer, std::size_t count) {
  if (FPos >= FData.size()) return 0;
  const std::size_t n = std::min(count, FData.size() - FPos);
  std::memcpy(buffer, FData.data() + FPos, n);
  FPos += n;
  return n;
}

std::size_t TBytesStream::Write(const void*, std::size_t) {
  Raise<EWriteError>("Stream write error: the stream is read-only");
}

std::int64_t TBytesStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPos = static_cast<std::size_t>(SeekTarget(offset, origin, FPos, FData.size()));
  return static_cast<std::int64_t>(FPos);
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FName(fileName) {
  FFile = std::fopen(fileName.c_str(), mode == TFileMode::fmCreate ? "wb" : "rb");
  if (FFile == nullptr) {
    // Taken before the message is built, since later library calls may change errno.
    const std::string reason = std::strerror(errno);
    if (mode == TFileMode::fmCreate) Raise<EFCreateError>("Cannot create file \"" + fileName + "\": " + reason);
    Raise<EFOpenError>("Cannot open file \"" + fileName + "\": " + reason);
  }
}

TFileStream::~TFileStream() {
  if (FFile != nullptr) std::fclose(FFile);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) { return std::fread(buffer, 1, count, FFile); }

std::size_t TFileStream::Write(const void* buffer, std::size_t count) { return std::fwrite(buffer, 1, count, FFile); }

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  if (fseeko(FFile, static_cast<off_t>(offset), whence) != 0)
    Raise<EStreamError>("Cannot seek in file \"" + FName + "\": " + std::strerror(errno));
  return static_cast<std::int64_t>(ftello(FFile));
}

}  // namespace swivlet
