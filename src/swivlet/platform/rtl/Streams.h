#pragma once
// Byte streams and a bounded reader for outside data.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns how many were read.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes count bytes; returns how many were written.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();

  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);
  void WriteBuffer(std::span<const std::uint8_t> bytes) { WriteBuffer(bytes.data(), bytes.size()); }
  // Everything from the current position to the end.
  std::vector<std::uint8_t> ReadRemaining();
  // Copies count bytes (all remaining bytes of source when count is 0).
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

  const std::vector<std::uint8_t>& Bytes() const { return FData; }
  std::vector<std::uint8_t> TakeBytes();
  void Clear();

 private:
  std::vector<std::uint8_t> FData;
  std::size_t FPos = 0;
};

// Reads from caller-owned bytes without copying them.
class TBytesStream : public TStream {
 public:
  explicit TBytesStream(std::span<const std::uint8_t> bytes) : FData(bytes) {}
  // The bytes must outlive the stream: a temporary would leave it dangling.
  explicit TBytesStream(std::vector<std::uint8_t>&&) = delete;
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

 private:
  std::span<const std::uint8_t> FData;
  std::size_t FPos = 0;
};

enum class TFileMode { fmOpenRead, fmCreate };

class TFileStream : public TStream {
 public:
  // Raises EFOpenError or EFCreateError naming the file and the reason.
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

 private:
  std::FILE* FFile = nullptr;
  std::string FName;
};

namespace rtl {
// Little-endian reads from a byte span that raise E on truncation instead of
// reading past the end. Every reader of outside data goes through it. what
// names the data in messages ("BMP", "icon", ...).
template <class E>
class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> data, std::string what) : FData(data), FWhat(std::move(what)) {}

  std::size_t Size() const { return FData.size(); }
  std::size_t Position() const { return FPos; }
  std::size_t Remaining() const { return FData.size() - FPos; }
  void Seek(std::size_t pos) {
    if (pos > FData.size()) Fail("offset " + std::to_string(pos) + " lies past the end of the data");
    FPos = pos;
  }
  void Skip(std::size_t count) {
    Need(count);
    FPos += count;
  }

  std::uint8_t U8() {
    Need(1);
    return FData[FPos++];
  }
  std::uint16_t U16() {
    Need(2);
    const auto v = static_cast<std::uint16_t>(FData[FPos] | (FData[FPos + 1] << 8));
    FPos += 2;
    return v;
  }
  std::uint32_t U32() {
    Need(4);
    const std::uint32_t v = std::uint32_t{FData[FPos]} | (std::uint32_t{FData[FPos + 1]} << 8) |
                            (std::uint32_t{FData[FPos + 2]} << 16) | (std::uint32_t{FData[FPos + 3]} << 24);
    FPos += 4;
    return v;
  }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    Need(count);
    auto view = FData.subspan(FPos, count);
    FPos += count;
    return view;
  }
  // A view of count bytes at offset, checked against the data's end.
  std::span<const std::uint8_t> At(std::size_t offset, std::size_t count) const {
    if (offset > FData.size() || count > FData.size() - offset)
      Fail("needs " + std::to_string(count) + " bytes at offset " + std::to_string(offset) + " but has only " +
           std::to_string(FData.size()));
    return FData.subspan(offset, count);
  }

  [[noreturn]] void Fail(const std::string& problem) const { Raise<E>(FWhat + ": " + problem); }

 private:
  void Need(std::size_t count) const {
    if (count > FData.size() - FPos)
      Fail("data is truncated: needs " + std::to_string(count) + " more bytes at offset " + std::to_string(FPos) +
           ", has " + std::to_string(FData.size() - FPos));
  }
  std::span<const std::uint8_t> FData;
  std::size_t FPos = 0;
  std::string FWhat;
};
}  // namespace rtl

}  // namespace swivlet
