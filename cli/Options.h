#pragma once
// The command line of swivlet-rotate, parsed into options without touching
// any file, so that every rule of it can be checked alone.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet::cli {

enum class TOutputFormat { ofPng, ofJpeg, ofBmp };

// The file extension an output of the format gets, without the dot.
std::string_view ExtensionOf(TOutputFormat format);
// The format a file extension (with or without the dot, any case) names.
std::optional<TOutputFormat> FormatOfExtension(std::string_view extension);

// The largest --jobs: each worker keeps one temporary file name that an
// interrupting signal must be able to remove.
inline constexpr int kMaxJobs = 256;

struct TOptions {
  Extended Angle = 0;     // degrees, anticlockwise on screen
  TColor Fill = clWhite;  // an RGB value, never a system colour
  std::string Output;     // -o: the one output file
  std::string OutDir;     // --out-dir: where the outputs of many inputs go
  // --format, or the format of -o's extension; unset: each input's own
  // format when it is PNG, JPEG or BMP, else PNG.
  std::optional<TOutputFormat> Format;
  std::optional<int> Quality;  // JPEG quality 1..100
  int Jobs = 0;                // worker threads; 0 = one per core
  bool Force = false;          // replace existing outputs (never an input)
  bool Quiet = false;          // no progress bar, no notes; errors still
  std::vector<std::string> Inputs;
};

enum class TAction { acRun, acHelp, acVersion };

struct TCommand {
  TAction Action = TAction::acRun;
  TOptions Options;
};

// A command line the tool cannot run; the message says what is wrong.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name. Raises EUsageError.
TCommand ParseCommandLine(std::span<const std::string> args);

// #rrggbb, a basic colour name (white, black, red, navy, ...) or one of the
// library's colour identifiers (clWhite, clBtnFace, ...), in any case;
// system colours are resolved to their RGB value. Raises EUsageError.
TColor ParseColour(std::string_view text);

std::string HelpText();
std::string VersionText();

}  // namespace swivlet::cli
