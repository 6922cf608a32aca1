#pragma once
// The binary form-data format (docs/FORM-DATA.md): an encoder and a
// structural decoder that know the layout but no component class. The text
// compiler, the component reader and writer and the text printer all go
// through these two, so there is one definition of the bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

namespace formdata {

inline constexpr std::uint8_t Signature[4] = {'S', 'W', 'F', '1'};
// Objects nest no deeper than this, in the text and in the binary form.
inline constexpr int MaxDepth = 64;
// The reader creates no more components than this from one form data.
inline constexpr std::size_t MaxComponents = 10000;

enum class TValueType : std::uint8_t {
  vaInt8 = 1,
  vaInt16 = 2,
  vaInt32 = 3,
  vaExtended = 4,  // 10 bytes, x87 extended precision, little-endian
  vaString = 5,    // 32-bit length, bytes
  vaIdent = 6,     // 8-bit length, identifier
  vaFalse = 7,
  vaTrue = 8,
  vaSet = 9,      // identifiers, ended by an empty one
  vaBinary = 10,  // 32-bit length, bytes
  vaNil = 11,
};

struct TValue {
  TValueType Type = TValueType::vaNil;
  std::int32_t Int = 0;
  Extended Float = 0;
  std::string Text;  // vaString, vaIdent
  std::vector<std::string> Members;
  std::span<const std::uint8_t> Bytes;  // vaBinary: a view into the decoded data

  bool IsInteger() const {
    return Type == TValueType::vaInt8 || Type == TValueType::vaInt16 || Type == TValueType::vaInt32;
  }
  // "an integer", "an identifier", ... for messages.
  std::string Describe() const;
};

// Writes one component tree: BeginObject, the properties (PropertyName and
// one value each), EndProperties, the children, EndObject. Identifiers are
// checked and raise EWriteError.
class TFormDataWriter {
 public:
  TFormDataWriter();
  void BeginObject(std::string_view className, std::string_view name);
  void PropertyName(std::string_view dottedName);
  void Integer(std::int32_t value);
  void Float(Extended value);
  void String(std::string_view value);
  void Ident(std::string_view value);
  void Boolean(bool value);
  void Set(std::span<const std::string> members);
  void Binary(std::span<const std::uint8_t> bytes);
  void Nil();
  void EndProperties();
  void EndObject();

  // The finished data; raises EWriteError unless every object was ended.
  std::vector<std::uint8_t> TakeBytes();

 private:
  void Byte(std::uint8_t b) { FStream.WriteBuffer(&b, 1); }
  void U32(std::uint32_t v);
  void ShortIdent(std::string_view ident, bool dotted, bool allowEmpty);
  TMemoryStream FStream;
  int FOpen = 0;
};

// Decodes the layout. Every read is bounded; bad data raises EReadError with
// the offset. what names the data in messages ("form data TFORM1").
class TFormDataParser {
 public:
  TFormDataParser(std::span<const std::uint8_t> data, std::string what);

  // The next object header, or false at the end of a list of objects.
  bool NextObject(std::string& className, std::string& name);
  // The next property name, or false at the end of the properties.
  bool NextProperty(std::string& name);
  TValue ReadValue();
  // Raises unless all data has been read.
  void ExpectEnd();

  std::size_t Position() const { return FReader.Position(); }
  const std::string& What() const { return FWhat; }

 private:
  std::string ReadIdent(bool dotted, bool allowEmpty);
  std::string FWhat;
  rtl::ByteReader<EReadError> FReader;
};

// The record through which picture properties carry their graphic: the
// class-name length byte, the ASCII class name, the 32-bit little-endian
// length of the file, the file's bytes. Nothing may follow the file.
struct TPictureRecord {
  std::string ClassName;
  std::span<const std::uint8_t> File;
};
TPictureRecord ReadPictureRecord(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> WritePictureRecord(std::string_view className, std::span<const std::uint8_t> file);

// The root's class name, read from the first object header.
std::string RootClassName(std::span<const std::uint8_t> data);

}  // namespace formdata

}  // namespace swivlet
