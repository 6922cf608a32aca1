// Compiles arbitrary text as form text. Whatever compiles must print as
// text that compiles to the very same bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TFormTextOptions options;
  options.LoadFile = [](const std::string& path) -> std::vector<std::uint8_t> {
    if (path.size() > 8) Raise<EFOpenError>("Cannot use file '" + path + "'");
    return {path.begin(), path.end()};
  };
  std::vector<std::uint8_t> compiled;
  try {
    compiled = ObjectTextToBinary(text, options);
  } catch (const EParserError&) {
    return 0;
  }
  if (ObjectTextToBinary(ObjectBinaryToText(compiled)) != compiled) std::abort();
  return 0;
}
