/*
 * Turns the argument list into a TCommand and refuses what the tool cannot run. ParseCommandLine
 * walks the arguments once from left to right, converting each value with a small parser as it
 * meets it. Rules that involve several options are checked after the loop, so they hold in
 * whatever order the options came. Errors found here leave through Usage as an EUsageError, and
 * nothing here opens a file.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <swivlet/platform/classes/TypInfo.h>

#ifndef SWIVLET_VERSION
// A definition given by the build must be a string literal or similar, because VersionText joins
// it to other text.
#define SWIVLET_VERSION "unknown"
#endif

namespace swivlet::cli {

namespace {

// Being noreturn, it lets callers carry on without an else: after the check in ParseFormat, for
// example, the optional is known to hold a value.
[[noreturn]] void Usage(const std::string& message) { throw EUsageError(message); }

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of other
// characters stay as they are.
std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// std::from_chars accepts no leading plus sign, so one is dropped first. The end pointer must
// reach the end of the text, which refuses "45deg", and the isfinite test is needed because
// from_chars also reads "inf" and "nan".
Extended ParseAngle(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Extended value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(value))
    Usage("--angle takes a finite number of degrees, not '" + std::string(text) + "'");
  return value;
}

// Both bounds are allowed values. Trailing text ("4x"), a plus sign and numbers too large for int
// are refused along with those out of range. With a low bound of 1, "--jobs 0" is an error,
// although 0 is the field's default for one thread per core.
int ParseInt(std::string_view option, std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    Usage(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
          ", not '" + std::string(text) + "'");
  return value;
}

TOutputFormat ParseFormat(std::string_view text) {
  const std::optional<TOutputFormat> format = FormatOfExtension(text);
  if (!format) Usage("--format takes png, jpg or bmp, not '" + std::string(text) + "'");
  return *format;
}

// Gives -1 for a character that is no hex digit; ParseColour tests for this before it combines
// digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view ExtensionOf(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::ofPng:
      return "png";
    case TOutputFormat::ofJpeg:
      return "jpg";
    case TOutputFormat::ofBmp:
      return "bmp";
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // result.
  return "png";
}

std::optional<TOutputFormat> FormatOfExtension(std::string_view extension) {
  // ParseCommandLine passes the extension with its dot and --format usually comes without, so
  // "out.JPG" and "--format jpg" meet in the same comparison.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const std::string e = Lower(extension);
  if (e == "png") return TOutputFormat::ofPng;
  if (e == "jpg" || e == "jpeg") return TOutputFormat::ofJpeg;
  if (e == "bmp") return TOutputFormat::ofBmp;
  return std::nullopt;
}

TColor ParseColour(std::string_view text) {
  if (!text.empty() && text.front() == '#') {
    // The length must be exactly seven, and the loop stops at the first character that is no hex
    // digit. Past the check below, byte can combine digits without looking for -1.
    bool hex = text.size() == 7;
    for (std::size_t i = 1; hex && i < text.size(); ++i) hex = HexDigit(text[i]) >= 0;
    if (!hex) Usage("--fill: '" + std::string(text) + "' is not a #rrggbb colour");
    // Reads two digits starting at the given position: "#ff8000" gives 255 at 1, 128 at 3 and 0 at
    // 5.
    const auto byte = [&](std::size_t at) {
      return static_cast<std::uint8_t>(HexDigit(text[at]) * 16 + HexDigit(text[at + 1]));
    };
    return RGB(byte(1), byte(3), byte(5));
  }
  // Tested ahead of the name lookup so that this word gets its own explanation and not the message
  // for an unknown colour.
  if (Lower(text) == "transparent")
    Usage("--fill: the turned picture is opaque, so 'transparent' cannot be kept; give a colour");
  // The library's identifiers are the basic colour names with a "cl" prefix
  // (clWhite, clNavy, ...), with the same values as the web's basic colours.
  const TIdentMapEntry* ident = FindIdent(ColorIdents(), text);
  // The text is tried as written first, which finds "clBtnFace"; "navy" fails there and is found
  // as "clnavy".
  if (ident == nullptr) ident = FindIdent(ColorIdents(), "cl" + std::string(text));
  if (ident == nullptr || ident->Value == clNone || ident->Value == clDefault)
    Usage("--fill: unknown colour '" + std::string(text) + "'; give a name such as white or black, or #rrggbb");
  // Resolving here keeps the rule that TOptions::Fill is an RGB value and not a system colour.
  return ColorToRGB(ident->Value);
}

// An option given twice keeps its last value, while inputs add up in the order given.
TCommand ParseCommandLine(std::span<const std::string> args) {
  TCommand command;
  TOptions& o = command.Options;
  bool formatGiven = false;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as inputs, and after "--" so does everything else,
    // which allows names that begin with a dash.
    if (optionsEnd || arg.size() < 2 || arg.front() != '-') {
      o.Inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // --name=value or --name value; short options take the next argument.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only the first equals sign splits, so "--output=a=b.png" names the file "a=b.png". Short
    // options are not split, so "-a=5" is an unknown option.
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    // Taking the next argument moves i past it, so this may be called only once per option. The
    // argument is taken whatever it looks like, which lets "-a -30" give a negative angle.
    const auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) Usage(name + " needs a value");
      return args[++i];
    };
    const auto flag = [&](bool& field) {
      if (inlineValue) Usage(name + " takes no value");
      field = true;
    };
    // Returns before the checks after the loop, so help needs no input or output. An error in an
    // earlier argument is still raised first.
    if (name == "--help" || name == "-h") {
      command.Action = TAction::acHelp;
      return command;
    }
    if (name == "--version") {
      command.Action = TAction::acVersion;
      return command;
    }
    if (name == "--angle" || name == "-a")
      o.Angle = ParseAngle(value());
    else if (name == "--fill")
      o.Fill = ParseColour(value());
    else if (name == "-o" || name == "--output") {
      o.Output = value();
      // An empty string stands for "not given" in the checks after the loop, so an empty name must
      // be refused here.
      if (o.Output.empty()) Usage("-o needs a file name");
    } else if (name == "--out-dir") {
      o.OutDir = value();
      if (o.OutDir.empty()) Usage("--out-dir needs a directory name");
    } else if (name == "--format") {
      o.Format = ParseFormat(value());
      formatGiven = true;
    } else if (name == "--quality")
      o.Quality = ParseInt(name, value(), 1, 100);
    else if (name == "--jobs" || name == "-j")
      o.Jobs = ParseInt(name, value(), 1, kMaxJobs);
    else if (name == "--force" || name == "-f")
      flag(o.Force);
    else if (name == "--quiet" || name == "-q")
      flag(o.Quiet);
    else
      Usage("unknown option '" + name + "'");
  }

  // From here on the rules between options are checked; past the first three, there is an input
  // and exactly one of Output and OutDir is set.
  if (o.Inputs.empty()) Usage("no input given");
  if (!o.Output.empty() && !o.OutDir.empty()) Usage("-o and --out-dir cannot be used together");
  if (o.Output.empty() && o.OutDir.empty()) Usage("give -o OUTPUT for one input or --out-dir DIR");
  if (!o.Output.empty()) {
    if (o.Inputs.size() != 1) Usage("-o takes one input; use --out-dir DIR for many");
    if (formatGiven) Usage("--format applies to --out-dir; -o takes the format from its extension");
    // Looks for the last dot or slash, whichever comes later, so that a dot in a directory name is
    // not taken for an extension: "out.d/pic" stops at the slash and has no format, while
    // "out.d/pic.png" gives ".png".
    const std::size_t dot = o.Output.find_last_of("./");
    const std::optional<TOutputFormat> format = dot != std::string::npos && o.Output[dot] == '.'
                                                    ? FormatOfExtension(std::string_view(o.Output).substr(dot))
                                                    : std::nullopt;
    if (!format) Usage("cannot tell the format of '" + o.Output + "': name it .png, .jpg, .jpeg or .bmp");
    o.Format = format;
  }
  return command;
}

// Written by hand, so a change to an option in ParseCommandLine or to an exit status in main has
// to be repeated here.
std::string HelpText() {
  return "Usage: swivlet-rotate [OPTIONS] INPUT...\n"
         "Turns pictures about their centre and writes each turned picture to a new file.\n"
         "\n"
         "  -o, --output FILE  the output for a single INPUT; its extension (.png, .jpg,\n"
         "                     .jpeg, .bmp) chooses the format\n"
         "      --out-dir DIR  where the outputs of many INPUTs go (made if missing), each\n"
         "                     named after its input with the output format's extension\n"
         "  -a, --angle DEG    degrees to turn, anticlockwise; any finite number (default 0)\n"
         "      --fill COLOUR  colour of the corners the picture leaves uncovered: a name\n"
         "                     (white, black, red, navy, ...), a library colour (clBtnFace)\n"
         "                     or #rrggbb (default white)\n"
         "      --format FMT   png, jpg or bmp for --out-dir (default: the input's own\n"
         "                     format when it is one of these, else png)\n"
         "      --quality N    JPEG quality, 1 to 100\n"
         "  -j, --jobs N       files turned at once (default: one per processor core)\n"
         "  -f, --force        replace existing outputs (an input is never replaced)\n"
         "  -q, --quiet        no progress bar and no notes; errors are still reported\n"
         "  -h, --help         show this help and exit\n"
         "      --version      show the version and exit\n"
         "\n"
         "An INPUT may be a directory: the pictures directly in it are turned (not those\n"
         "in its subdirectories), other files are skipped with a note. Metafiles are drawn\n"
         "at their natural size before they turn.\n"
         "\n"
         "Each output is written under a temporary name and renamed when complete. Every\n"
         "file that fails is reported as 'swivlet-rotate: FILE: reason' and the others go\n"
         "on. Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage\n"
         "error.\n";
}

std::string VersionText() { return std::string("swivlet-rotate ") + SWIVLET_VERSION + "\n"; }

}  // namespace swivlet::cli
