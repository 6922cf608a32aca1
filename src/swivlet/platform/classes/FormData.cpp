/*
 * Encodes and decodes binary form data piece by piece. The writer appends the signature,
 * length-prefixed names, tagged values and list-ending zero bytes to a memory stream; the parser
 * walks the same sequence with a cursor. Both leave the order of calls to the caller: an object
 * header, names each followed by a value, the end of the properties, the child objects, the end of
 * the object. A zero byte can end a list because class and property names are never empty. The
 * functions at the end handle picture records and the root's class name.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/FormData.h>

namespace swivlet {

namespace formdata {
namespace {
bool IsDottedIdent(std::string_view name) {
  // Each part between the dots must pass on its own. For "Font.Size" the first round checks "Font"
  // and moves start to 5, and the second finds no dot and checks "Size". After a trailing dot,
  // start equals the length of the name, where substr still gives an empty part instead of
  // throwing.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    if (!IsValidIdent(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string TValue::Describe() const {
  switch (Type) {
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
      return "the integer " + std::to_string(Int);
    case TValueType::vaExtended:
      return "a floating-point number";
    case TValueType::vaString:
      return "a string";
    case TValueType::vaIdent:
      return "the identifier " + Text;
    case TValueType::vaFalse:
    case TValueType::vaTrue:
      return "a Boolean";
    case TValueType::vaSet:
      return "a set";
    case TValueType::vaBinary:
      return "binary data";
    case TValueType::vaNil:
      return "nil";
  }
  return "an unknown value";
}

TFormDataWriter::TFormDataWriter() { FStream.WriteBuffer(Signature, sizeof Signature); }

void TFormDataWriter::U32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  FStream.WriteBuffer(b, 4);
}

void TFormDataWriter::ShortIdent(std::string_view ident, bool dotted, bool allowEmpty) {
  // An empty name is judged by allowEmpty alone and is written as a single zero byte. The limit of
  // 255 comes from the one-byte length: a longer name would have its length cut, and the rest
  // would be read as other data.
  const bool valid = ident.empty() ? allowEmpty : (dotted ? IsDottedIdent(ident) : IsValidIdent(ident));
  if (!valid || ident.size() > 255) Raise<EWriteError>("\"" + std::string(ident) + "\" is not a valid identifier");
  Byte(static_cast<std::uint8_t>(ident.size()));
  FStream.WriteBuffer(ident.data(), ident.size());
}

void TFormDataWriter::BeginObject(std::string_view className, std::string_view name) {
  // The class name may not be empty, since its length byte is what NextObject tests: zero there
  // means that no further object follows. The component name may be empty, for an unnamed
  // component.
  ShortIdent(className, false, false);
  ShortIdent(name, false, true);
  ++FOpen;
}

void TFormDataWriter::PropertyName(std::string_view dottedName) { ShortIdent(dottedName, true, false); }

void TFormDataWriter::Integer(std::int32_t value) {
  // The shortest form, so that every writer produces the same bytes.
  if (value >= -128 && value <= 127) {
    Byte(static_cast<std::uint8_t>(TValueType::vaInt8));
    Byte(static_cast<std::uint8_t>(value));
  } else if (value >= -32768 && value <= 32767) {
    Byte(static_cast<std::uint8_t>(TValueType::vaInt16));
    // The conversion to unsigned is modulo 65536, so the shifts work on plain bits: 300 becomes
    // 012C and is stored as 2C 01, while -200 becomes FF38 and is stored as 38 FF.
    const auto v = static_cast<std::uint16_t>(value);
    Byte(static_cast<std::uint8_t>(v));
    Byte(static_cast<std::uint8_t>(v >> 8));
  } else {
    Byte(static_cast<std::uint8_t>(TValueType::vaInt32));
    U32(static_cast<std::uint32_t>(value));
  }
}

void TFormDataWriter::Float(Extended value) {
  if (!std::isfinite(value)) Raise<EWriteError>("A floating-point value must be finite");
  Byte(static_cast<std::uint8_t>(TValueType::vaExtended));
  // Extended can take more than ten bytes in memory because of padding. The value lies in the
  // first ten, and just those are written.
  std::uint8_t bytes[sizeof(Extended)] = {};
  std::memcpy(bytes, &value, sizeof value);
  FStream.WriteBuffer(bytes, 10);
}

void TFormDataWriter::String(std::string_view value) {
  if (value.size() > std::numeric_limits<std::uint32_t>::max()) Raise<EWriteError>("A string is too long");
  Byte(static_cast<std::uint8_t>(TValueType::vaString));
  U32(static_cast<std::uint32_t>(value.size()));
  FStream.WriteBuffer(value.data(), value.size());
}

void TFormDataWriter::Ident(std::string_view value) {
  Byte(static_cast<std::uint8_t>(TValueType::vaIdent));
  ShortIdent(value, false, false);
}

void TFormDataWriter::Boolean(bool value) {
  Byte(static_cast<std::uint8_t>(value ? TValueType::vaTrue : TValueType::vaFalse));
}

void TFormDataWriter::Set(std::span<const std::string> members) {
  Byte(static_cast<std::uint8_t>(TValueType::vaSet));
  for (const std::string& m : members) ShortIdent(m, false, false);
  // The empty identifier that ends the set. Members are written with allowEmpty false, so none of
  // them can end the list early.
  Byte(0);
}

void TFormDataWriter::Binary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) Raise<EWriteError>("Binary data is too long");
  Byte(static_cast<std::uint8_t>(TValueType::vaBinary));
  U32(static_cast<std::uint32_t>(bytes.size()));
  FStream.WriteBuffer(bytes);
}

void TFormDataWriter::Nil() { Byte(static_cast<std::uint8_t>(TValueType::vaNil)); }

void TFormDataWriter::EndProperties() { Byte(0); }

void TFormDataWriter::EndObject() {
  // Checked before the decrement, so the count cannot turn negative and let a later BeginObject
  // bring it back to zero for TakeBytes.
  if (FOpen == 0) Raise<EWriteError>("EndObject without an open object");
  --FOpen;
  // Ends the list of children even when there are none, so an object closes with two zero bytes if
  // it has no children: the one from EndProperties and this one.
  Byte(0);
}

std::vector<std::uint8_t> TFormDataWriter::TakeBytes() {
  if (FOpen != 0) Raise<EWriteError>("Form data ends inside an object");
  return FStream.TakeBytes();
}

TFormDataParser::TFormDataParser(std::span<const std::uint8_t> data, std::string what)
    : FWhat(std::move(what)), FReader(data, FWhat) {
  if (data.size() < sizeof Signature || std::memcmp(data.data(), Signature, sizeof Signature) != 0)
    FReader.Fail("not form data (the signature SWF1 is missing)");
  FReader.Skip(sizeof Signature);
}

std::string TFormDataParser::ReadIdent(bool dotted, bool allowEmpty) {
  const std::size_t at = FReader.Position();
  const std::uint8_t length = FReader.U8();
  const auto bytes = FReader.Bytes(length);
  std::string ident(bytes.begin(), bytes.end());
  const bool valid = ident.empty() ? allowEmpty : (dotted ? IsDottedIdent(ident) : IsValidIdent(ident));
  if (!valid) FReader.Fail("offset " + std::to_string(at) + ": a name must be an identifier");
  return ident;
}

bool TFormDataParser::NextObject(std::string& className, std::string& name) {
  // Looks at the length byte of the class name. Zero ends the list and stays consumed, so the next
  // read starts after it; otherwise the cursor goes back, because ReadIdent needs that byte as its
  // length.
  const std::size_t at = FReader.Position();
  if (FReader.U8() == 0) return false;
  FReader.Seek(at);
  className = ReadIdent(false, false);
  name = ReadIdent(false, true);
  return true;
}

bool TFormDataParser::NextProperty(std::string& name) {
  // Works like NextObject. After it returns true, the value must be read before the next property
  // is asked for, or the value's type byte would be taken for the length of a name.
  const std::size_t at = FReader.Position();
  if (FReader.U8() == 0) return false;
  FReader.Seek(at);
  name = ReadIdent(true, false);
  return true;
}

TValue TFormDataParser::ReadValue() {
  const std::size_t at = FReader.Position();
  TValue v;
  v.Type = static_cast<TValueType>(FReader.U8());
  switch (v.Type) {
    case TValueType::vaInt8:
      v.Int = static_cast<std::int8_t>(FReader.U8());
      break;
    case TValueType::vaInt16:
      v.Int = FReader.I16();
      break;
    case TValueType::vaInt32:
      v.Int = FReader.I32();
      break;
    case TValueType::vaExtended: {
      const auto bytes = FReader.Bytes(10);
      // The explicit integer bit of the mantissa must be set exactly when the
      // exponent is not zero: the other encodings (unnormals, pseudo-
      // denormals) are invalid operands that would turn into NaN later.
      const int exponent = ((bytes[9] & 0x7F) << 8) | bytes[8];
      // The mask above dropped the sign bit. For 1.0, bytes 8 and 9 are FF 3F, giving the exponent
      // 3FFF, and byte 7 is 80, so the two agree; zero has neither an exponent nor the bit.
      const bool integerBit = (bytes[7] & 0x80) != 0;
      if ((exponent != 0) != integerBit)
        FReader.Fail("offset " + std::to_string(at) + ": not a valid extended-precision value");
      std::memcpy(&v.Float, bytes.data(), 10);
      // Infinity has the integer bit set and the highest exponent, so it passes the test above and
      // is caught here.
      if (!std::isfinite(v.Float))
        FReader.Fail("offset " + std::to_string(at) + ": a floating-point value is not finite");
      break;
    }
    case TValueType::vaString: {
      const auto bytes = FReader.Bytes(FReader.U32());
      v.Text.assign(bytes.begin(), bytes.end());
      break;
    }
    case TValueType::vaIdent:
      v.Text = ReadIdent(false, false);
      break;
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      break;
    case TValueType::vaSet:
      while (true) {
        std::string member = ReadIdent(false, true);
        if (member.empty()) break;
        v.Members.push_back(std::move(member));
      }
      break;
    case TValueType::vaBinary:
      // Not copied: the span can be used only as long as the data given to the parser exists.
      v.Bytes = FReader.Bytes(FReader.U32());
      break;
    default:
      FReader.Fail("offset " + std::to_string(at) + ": unknown value type " + std::to_string(static_cast<int>(v.Type)));
  }
  return v;
}

void TFormDataParser::ExpectEnd() {
  if (FReader.Remaining() != 0)
    FReader.Fail(std::to_string(FReader.Remaining()) + " bytes follow the end of the root object at offset " +
                 std::to_string(FReader.Position()));
}

namespace {
TPictureRecord ReadPictureRecordOf(std::span<const std::uint8_t> bytes) {
  rtl::ByteReader<EReadError> reader(bytes, "picture record");
  TPictureRecord record;
  const auto name = reader.Bytes(reader.U8());
  record.ClassName.assign(name.begin(), name.end());
  if (!IsValidIdent(record.ClassName)) reader.Fail("the graphic class name is not an identifier");
  const std::uint32_t length = reader.U32();
  // File refers into bytes, so the record must not be used after they are gone; the class name is
  // a copy.
  record.File = reader.Bytes(length);
  if (reader.Remaining() != 0)
    reader.Fail(std::to_string(reader.Remaining()) + " bytes follow the " + std::to_string(length) + "-byte file");
  return record;
}

std::vector<std::uint8_t> WritePictureRecordOf(std::string_view className, std::span<const std::uint8_t> file) {
  if (!IsValidIdent(className) || className.size() > 255)
    Raise<EWriteError>("\"" + std::string(className) + "\" is not a valid graphic class name");
  if (file.size() > std::numeric_limits<std::uint32_t>::max()) Raise<EWriteError>("The picture file is too long");
  std::vector<std::uint8_t> out;
  // Five bytes come on top of the name and the file: the length byte and the 32-bit file length.
  // TBitmap with a 100-byte file makes 5 + 7 + 100 = 112.
  out.reserve(5 + className.size() + file.size());
  out.push_back(static_cast<std::uint8_t>(className.size()));
  out.insert(out.end(), className.begin(), className.end());
  const auto m = static_cast<std::uint32_t>(file.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(m >> shift));
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

}  // namespace

TPictureRecord ReadPictureRecord(std::span<const std::uint8_t> bytes) {
  return TranslateOutOfMemory([&] { return ReadPictureRecordOf(bytes); });
}

std::vector<std::uint8_t> WritePictureRecord(std::string_view className, std::span<const std::uint8_t> file) {
  return TranslateOutOfMemory([&] { return WritePictureRecordOf(className, file); });
}

std::string RootClassName(std::span<const std::uint8_t> data) {
  return TranslateOutOfMemory([&] {
    // Checks the signature and the first object header and stops there, so success says nothing
    // about the rest of the data.
    TFormDataParser parser(data, "form data");
    std::string className, name;
    if (!parser.NextObject(className, name)) Raise<EReadError>("form data: there is no root object");
    return className;
  });
}

}  // namespace formdata

}  // namespace swivlet
