// The command line of swivlet-rotate: what each argument list becomes, and
// what each wrong one is told.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Options.h"

using namespace swivlet;
using namespace swivlet::cli;

namespace {

// Options mean something only for acRun. The check is an EXPECT because an ASSERT cannot be used
// in a function that returns a value; a usage error thrown by the parser passes through and fails
// the test.
TOptions Parsed(const std::vector<std::string>& args) {
  const TCommand command = ParseCommandLine(args);
  EXPECT_EQ(command.Action, TAction::acRun);
  return command.Options;
}

// Each case brings its own check, so it can look at just the options it is about.
struct TAccepted {
  std::vector<std::string> Args;
  std::function<void(const TOptions&)> Check;
};

TEST(Options, AcceptedCommandLines) {
  // Plain equality is enough for the angles, as -12.5 and 1000 are exact in binary. Out.JPEG shows
  // that the extension's case is ignored, and dir.v2/out.jpg that a dot in a directory name does
  // not disturb it.
  const std::vector<TAccepted> cases = {
      {{"-o", "out.png", "in.bmp"},
       [](const TOptions& o) {
         EXPECT_EQ(o.Angle, 0);
         EXPECT_EQ(o.Fill, clWhite);
         // Zero means that no job count was given. It cannot be confused with a request, since
         // "--jobs 0" is refused.
         EXPECT_EQ(o.Jobs, 0);
         EXPECT_FALSE(o.Force);
         EXPECT_FALSE(o.Quiet);
         // Quality is empty when not given, rather than holding a default number.
         EXPECT_FALSE(o.Quality);
         EXPECT_EQ(o.Output, "out.png");
         EXPECT_EQ(o.Format, TOutputFormat::ofPng);
         EXPECT_EQ(o.Inputs, std::vector<std::string>{"in.bmp"});
       }},
      {{"--angle", "30", "-o", "a.bmp", "in.png"}, [](const TOptions& o) { EXPECT_EQ(o.Angle, 30); }},
      // A negative value after the option is a value, not an option.
      {{"--angle", "-90", "-o", "a.bmp", "in.png"}, [](const TOptions& o) { EXPECT_EQ(o.Angle, -90); }},
      {{"--angle=-12.5", "-o", "a.bmp", "in.png"}, [](const TOptions& o) { EXPECT_EQ(o.Angle, -12.5L); }},
      {{"-a", "+1e3", "-o", "a.bmp", "in.png"}, [](const TOptions& o) { EXPECT_EQ(o.Angle, 1000); }},
      {{"-o", "Out.JPEG", "in.png"}, [](const TOptions& o) { EXPECT_EQ(o.Format, TOutputFormat::ofJpeg); }},
      {{"-o", "dir.v2/out.jpg", "in.png"}, [](const TOptions& o) { EXPECT_EQ(o.Format, TOutputFormat::ofJpeg); }},
      {{"--output=out.bmp", "in.png"}, [](const TOptions& o) { EXPECT_EQ(o.Format, TOutputFormat::ofBmp); }},
      {{"--out-dir", "d", "a.png", "b.jpg"},
       [](const TOptions& o) {
         EXPECT_EQ(o.OutDir, "d");
         EXPECT_TRUE(o.Output.empty());
         EXPECT_FALSE(o.Format);  // each input's own
         EXPECT_EQ(o.Inputs, (std::vector<std::string>{"a.png", "b.jpg"}));
       }},
      {{"--out-dir=d", "--format", "JPG", "a.png"},
       [](const TOptions& o) { EXPECT_EQ(o.Format, TOutputFormat::ofJpeg); }},
      {{"--out-dir", "d", "--quality", "1", "--jobs", "256", "-f", "--quiet", "a.png"},
       [](const TOptions& o) {
         // Quality 1 and 256 jobs are the ends of their ranges; the refused cases hold the
         // neighbours, 0 for quality and 257 for jobs.
         EXPECT_EQ(o.Quality, 1);
         EXPECT_EQ(o.Jobs, 256);
         EXPECT_TRUE(o.Force);
         EXPECT_TRUE(o.Quiet);
       }},
      // After "--" everything is an input; a lone "-" is one too.
      {{"--out-dir", "d", "--", "-x.png", "--force"},
       [](const TOptions& o) {
         EXPECT_FALSE(o.Force);
         EXPECT_EQ(o.Inputs, (std::vector<std::string>{"-x.png", "--force"}));
       }},
      {{"--out-dir", "d", "-"}, [](const TOptions& o) { EXPECT_EQ(o.Inputs, std::vector<std::string>{"-"}); }},
  };
  for (const TAccepted& c : cases) {
    // Names the failing argument list, which the lambda's own line number would not show.
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    c.Check(Parsed(c.Args));
  }
}

TEST(Options, FillColours) {
  // Names match in either case, as Black and FUCHSIA show. Hex digits run red, green, blue:
  // #0a0b0c has three different channels, so a swapped pair would be noticed.
  const struct {
    std::string Text;
    TColor Expected;
  } cases[] = {
      {"white", clWhite},
      {"Black", clBlack},
      {"navy", RGB(0, 0, 0x80)},  // the web's basic colours, by the library's names
      {"FUCHSIA", RGB(0xFF, 0, 0xFF)},
      {"clSkyBlue", clSkyBlue},
      {"clBtnFace", ColorToRGB(clBtnFace)},  // a system colour as it is now
      {"#FF8000", RGB(0xFF, 0x80, 0x00)},
      {"#0a0b0c", RGB(0x0A, 0x0B, 0x0C)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Each text is tried on the colour parser alone and then through --fill, which shows that the
    // option passes the result on unchanged.
    EXPECT_EQ(ParseColour(c.Text), c.Expected);
    EXPECT_EQ(Parsed({"--fill", c.Text, "-o", "a.png", "b.png"}).Fill, c.Expected);
  }
}

TEST(Options, RefusedCommandLines) {
  // Many cases sit just past a limit: five and seven hex digits around the six required, quality 0
  // and 101, jobs 0 and 257. The value 1e99999 is too large even for an extended-precision long
  // double. An empty angle counts as a bad number, while --angle as the last argument counts as a
  // missing value, so the messages differ.
  const struct {
    std::vector<std::string> Args;
    std::string Message;  // a part of what the user is told
  } cases[] = {
      {{}, "no input"},
      {{"-o", "a.png"}, "no input"},
      {{"a.png"}, "give -o OUTPUT"},
      {{"-o", "x.png", "a.png", "b.png"}, "-o takes one input"},
      {{"-o", "x.png", "--out-dir", "d", "a.png"}, "cannot be used together"},
      {{"-o", "x.gif", "a.png"}, "cannot tell the format of 'x.gif'"},
      {{"-o", "noextension", "a.png"}, "cannot tell the format"},
      {{"-o", "dir.png/out", "a.png"}, "cannot tell the format"},
      {{"-o", "x.png", "--format", "png", "a.png"}, "--format applies to --out-dir"},
      {{"--out-dir", "d", "--format", "gif", "a.png"}, "--format takes png, jpg or bmp"},
      {{"--out-dir", "", "a.png"}, "--out-dir needs"},
      {{"--angle", "nan", "-o", "x.png", "a.png"}, "finite number"},
      {{"--angle", "inf", "-o", "x.png", "a.png"}, "finite number"},
      {{"--angle", "1e99999", "-o", "x.png", "a.png"}, "finite number"},
      {{"--angle", "30deg", "-o", "x.png", "a.png"}, "finite number"},
      {{"--angle", "", "-o", "x.png", "a.png"}, "finite number"},
      {{"-o", "x.png", "a.png", "--angle"}, "--angle needs a value"},
      {{"--fill", "transparent", "-o", "x.png", "a.png"}, "opaque"},
      {{"--fill", "chartreuse", "-o", "x.png", "a.png"}, "unknown colour 'chartreuse'"},
      {{"--fill", "clNone", "-o", "x.png", "a.png"}, "unknown colour"},
      {{"--fill", "default", "-o", "x.png", "a.png"}, "unknown colour"},
      {{"--fill", "#12345", "-o", "x.png", "a.png"}, "#rrggbb"},
      {{"--fill", "#1234567", "-o", "x.png", "a.png"}, "#rrggbb"},
      {{"--fill", "#GG0000", "-o", "x.png", "a.png"}, "#rrggbb"},
      {{"--quality", "0", "-o", "x.jpg", "a.png"}, "from 1 to 100"},
      {{"--quality", "101", "-o", "x.jpg", "a.png"}, "from 1 to 100"},
      {{"--quality", "9x", "-o", "x.jpg", "a.png"}, "from 1 to 100"},
      {{"--jobs", "0", "-o", "x.png", "a.png"}, "from 1 to 256"},
      {{"-j", "257", "-o", "x.png", "a.png"}, "from 1 to 256"},
      {{"--force=yes", "-o", "x.png", "a.png"}, "--force takes no value"},
      {{"--bogus", "-o", "x.png", "a.png"}, "unknown option '--bogus'"},
      {{"-x", "-o", "x.png", "a.png"}, "unknown option '-x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    try {
      ParseCommandLine(c.Args);
      // Reached only when the parser returns normally, which would otherwise pass unnoticed. An
      // exception of another type is not caught here and fails the test through the framework.
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& e) {
      // Only a fragment is compared, so the wording around it can change; the full message is
      // printed on a mismatch.
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

TEST(Options, HelpAndVersionWinOverWhatFollows) {
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"--help", "--bogus"}).Action, TAction::acHelp);
  // Two inputs with -o are refused on their own, yet the -h at the end still wins. Checks on the
  // combination of arguments therefore have to wait until the whole list has been read.
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"-o", "x.png", "a", "b", "-h"}).Action, TAction::acHelp);
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"--version"}).Action, TAction::acVersion);
  // Checks only the program's name, so a new version number needs no change here.
  EXPECT_NE(VersionText().find("swivlet-rotate "), std::string::npos);
}

}  // namespace
