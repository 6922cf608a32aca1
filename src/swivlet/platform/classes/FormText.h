#pragma once
// The text form of form data (docs/FORM-DATA.md) and its conversion to and
// from the binary form. Both directions need no component class: the text
// says by its syntax what kind each value is, and the reader checks values
// against the property tables at run time.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/classes/Classes.h>  // EParserError

namespace swivlet {

struct TFormTextOptions {
  // Names the text in error messages ("demo/Unit1.form").
  std::string SourceName = "form text";
  // Returns the bytes of a file that a `file` value names, exactly as the
  // text spells its path; raises to refuse it. Without a loader, `file`
  // values are an error.
  std::function<std::vector<std::uint8_t>(const std::string& path)> LoadFile;
};

// Compiles form text to binary form data. Raises EParserError with
// "source:line:column: problem" for any mistake.
std::vector<std::uint8_t> ObjectTextToBinary(std::string_view text, const TFormTextOptions& options = {});

// Prints binary form data as form text; binary values come out as hex.
// Compiling the result gives back the same bytes. Raises EReadError for bad
// data.
std::string ObjectBinaryToText(std::span<const std::uint8_t> data);

}  // namespace swivlet
