// Reads arbitrary bytes as form data into a test form, and as form data to
// print as text. Whatever reads must write back and read again to the same
// bytes; whatever fails must leave the form as it was (no components, and
// written out the same as a fresh one); printed text must compile to data
// that prints the same.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/classes/Reader.h>
#include <swivlet/platform/classes/Writer.h>

#include "tests/classes/TestComponents.h"

using namespace swivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (RegisterTestClasses(), true);
  (void)registered;
  const std::span<const std::uint8_t> bytes(data, size);
  {
    TTestForm form(nullptr);
    bool read = false;
    try {
      ReadRootComponent(form, bytes);
      read = true;
    } catch (const Exception&) {
      if (form.ComponentCount() != 0 || form.Panel1 != nullptr || form.Image1 != nullptr || form.Image2 != nullptr)
        std::abort();
      const TTestForm fresh(nullptr);
      if (WriteRootComponent(form) != WriteRootComponent(fresh) || !form.ComponentState().Empty()) std::abort();
    }
    if (read) {
      const std::vector<std::uint8_t> written = WriteRootComponent(form);
      TTestForm again(nullptr);
      ReadRootComponent(again, written);
      if (WriteRootComponent(again) != written) std::abort();
    }
  }
  std::string text;
  try {
    text = ObjectBinaryToText(bytes);
  } catch (const EReadError&) {
    return 0;
  }
  std::vector<std::uint8_t> compiled;
  try {
    compiled = ObjectTextToBinary(text);
  } catch (const EParserError&) {
    // Data the compiler refuses to produce (a name given twice, a reserved
    // word as a name) prints as text that it refuses to compile.
    return 0;
  }
  if (ObjectBinaryToText(compiled) != text) std::abort();
  return 0;
}
