// Metafile text as Unicode: 8-bit strings by their font's charset, and
// UTF-16 strings, each with the index of every character's first unit.

#include <iconv.h>

#include <array>
#include <cerrno>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/rtl/Unicode.h>

namespace swivlet {

namespace codecs {
namespace {

constexpr char32_t kReplacement = kReplacementCharacter;

// Windows-1252's row 0x80 .. 0x9F; the five bytes it leaves undefined read
// as their own code points, as the platform reads them.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Cp1252(std::uint8_t b) { return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b; }

// The code page of a charset other than ANSI, DEFAULT and SYMBOL; nothing
// for one the platform does not define.
const char* CodePage(std::uint8_t charSet) {
  switch (charSet) {
    case 77:
      return "MACINTOSH";
    case 128:
      return "CP932";
    case 129:
      return "CP949";
    case 130:
      return "JOHAB";
    case 134:
      return "CP936";
    case 136:
      return "CP950";
    case 161:
      return "CP1253";
    case 162:
      return "CP1254";
    case 163:
      return "CP1258";
    case 177:
      return "CP1255";
    case 178:
      return "CP1256";
    case 186:
      return "CP1257";
    case 204:
      return "CP1251";
    case 222:
      return "CP874";
    case 238:
      return "CP1250";
    case 255:
      return "CP437";
    default:
      return nullptr;
  }
}

class Converter {
 public:
  explicit Converter(const char* codePage) : FHandle(iconv_open("UTF-32LE", codePage)) {}
  ~Converter() {
    if (Ok()) iconv_close(FHandle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Ok() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

  // One character from the front of bytes: its code point and how many
  // bytes it took (at least 1).
  std::pair<char32_t, std::size_t> Next(std::span<const std::uint8_t> bytes) {
    unsigned char out[4] = {};
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(FHandle, &in, &inLeft, &outPtr, &outLeft);
    const std::size_t used = bytes.size() - inLeft;
    if (outLeft == 0 && used > 0) {
      const char32_t c =
          char32_t{out[0]} | (char32_t{out[1]} << 8) | (char32_t{out[2]} << 16) | (char32_t{out[3]} << 24);
      return {c, used};
    }
    (void)r;
    return {kReplacement, 1};  // a byte the code page does not hold, or a sequence cut short
  }

 private:
  iconv_t FHandle;
};

}  // namespace

std::u32string DecodeAnsiText(std::span<const std::uint8_t> bytes, std::uint8_t charSet,
                              std::vector<std::size_t>* firstByte) {
  std::u32string text;
  text.reserve(bytes.size());
  if (firstByte != nullptr) {
    firstByte->clear();
    firstByte->reserve(bytes.size());
  }
  const char* codePage = CodePage(charSet);
  std::optional<Converter> converter;
  if (codePage != nullptr) {
    converter.emplace(codePage);
    if (!converter->Ok()) converter.reset();  // no such converter here: read as 1252
  }
  for (std::size_t i = 0; i < bytes.size();) {
    if (firstByte != nullptr) firstByte->push_back(i);
    if (charSet == 2) {  // SYMBOL_CHARSET
      text.push_back(bytes[i++]);
    } else if (!converter) {
      text.push_back(Cp1252(bytes[i++]));
    } else {
      const auto [c, used] = converter->Next(bytes.subspan(i));
      text.push_back(c);
      i += used;
    }
  }
  return text;
}

}  // namespace codecs

}  // namespace swivlet
