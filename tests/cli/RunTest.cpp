// swivlet-rotate run as a user runs it, on a temporary directory of
// pictures: the outputs' pixels against the engine's, the bad files' reports,
// the exit status, and the files it must never replace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/Picture.h>

#include "tests/support/XServer.h"

using namespace swivlet;
namespace fs = std::filesystem;

namespace {

// An absolute path built in at compile time, so the tests do not depend on the working directory.
const fs::path kData = SWIVLET_SOURCE_DIR "/tests/data";

struct TRunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Reads raw bytes. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the tool is started.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The tool with its standard output and error kept in files.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  // Close-on-exec keeps these descriptors themselves out of the started program.
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = backend::test::Spawn(SWIVLET_ROTATE_TOOL, args, outFd, -1, errFd);
  ::close(outFd);
  ::close(errFd);
  // The process is still running or unreaped here; the caller has to wait for it.
  return pid;
}

// Gives each test a fresh directory with the inputs in "in". Outputs and captured streams go
// beside it, so passing FIn to the tool does not pick them up as inputs.
class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "swivlet-rotate-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, which is why the pattern is a
    // modifiable string and is stored in FRoot only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FRoot = pattern;
    FIn = FRoot / "in";
    fs::create_directory(FIn);
  }
  void TearDown() override { fs::remove_all(FRoot); }

  TRunResult Run(const std::vector<std::string>& args) {
    const fs::path out = FRoot / "stdout.txt", err = FRoot / "stderr.txt";
    const backend::test::TExit exit =
        backend::test::WaitForExit(Spawn(args, out, err), backend::test::Clock::now() + std::chrono::minutes(5));
    TRunResult r;
    // A death by signal becomes 128 plus its number, as shells report it: a segmentation fault,
    // signal 11, gives 139 and cannot pass for the tool's own 0, 1 or 2.
    r.Status = exit.Exited ? exit.Status : 128 + exit.Signal;
    r.Out = ReadFile(out);
    r.Err = ReadFile(err);
    // The capture files are removed so that a listing of FRoot shows only what the test and the
    // tool left there.
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path Copy(const fs::path& from, const std::string& name) {
    // The name may contain a subdirectory, which must already exist. An existing target makes
    // copy_file throw rather than be overwritten.
    fs::copy_file(from, FIn / name);
    return FIn / name;
  }

  fs::path FRoot, FIn;
};

// A picture as the screen shows it, one RGB value a pixel, top row first.
struct TPixels {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Rgb;
};

TPixels PixelsOf(TGraphic& graphic) {
  codecs::Image32 image = GraphicPixels32(graphic, clBlack);
  // Drops the top byte so that only colour is compared: 0xFF336699 and 0x00336699 count as the
  // same pixel.
  for (std::uint32_t& p : image.pixels) p &= 0xFFFFFFu;
  return {image.width, image.height, std::move(image.pixels)};
}

TPixels PixelsOfFile(const fs::path& path, std::string* className = nullptr) {
  TPicture picture;
  picture.LoadFromFile(path.string());
  // The class that the loaded graphic turned out to be tells the file's real format, whatever its
  // extension says.
  if (className != nullptr) *className = std::string(picture.Graphic()->ClassName());
  return PixelsOf(*picture.Graphic());
}

// What the engine makes of the file.
TPixels EngineResult(const fs::path& input, TColor fill, Extended angle) {
  TPicture picture;
  picture.LoadFromFile(input.string());
  // The expected picture is computed in the test process, so there are no reference images to keep
  // up to date.
  std::unique_ptr<TBitmap> turned = CreateRotatedGraphic(*picture.Graphic(), fill, angle);
  return PixelsOf(*turned);
}

void ExpectSamePixels(const TPixels& actual, const TPixels& expected) {
  // The loop below indexes both vectors with one counter, so the sizes must agree first. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(actual.Width, expected.Width);
  ASSERT_EQ(actual.Height, expected.Height);
  std::size_t differing = 0;
  // Counting gives one message per picture instead of one for each wrong pixel.
  for (std::size_t i = 0; i < actual.Rgb.size(); ++i) differing += actual.Rgb[i] != expected.Rgb[i];
  EXPECT_EQ(differing, 0u) << "of " << actual.Rgb.size() << " pixels";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  // Lists one level, directories and dot files included, so a leftover temporary shows up. The
  // iterator's order is unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CliRun, MixedDirectoryGivesTheEnginesPixelsAndNamesEachBadFile) {
  const std::vector<fs::path> good = {
      Copy(kData / "bmp/info-24bpp.bmp", "photo.bmp"),
      Copy(kData / "bmp/rle8.bmp", "rle.bmp"),
      Copy(SWIVLET_SOURCE_DIR "/fuzz/corpus/ico_fuzz/rgb24.ico", "icon.ico"),
      Copy(kData / "metafile/placeable.wmf", "drawing.wmf"),
      Copy(kData / "metafile/shapes.emf", "shapes.emf"),
      Copy(kData / "png/palette-8-trns.png", "see-through.png"),
      Copy(kData / "jpeg/baseline-420.jpg", "camera.jpg"),
      Copy(kData / "png/rgb-8-interlaced.png", "liar.jpg"),  // a PNG named as a JPEG
      Copy(kData / "png/gray-8.png", "scan"),                // a PNG with no extension
  };
  // Sixty bytes cover the PNG signature (8) and the header chunk (25) and break off soon after, so
  // the file is recognisable as a PNG but has no complete image.
  WriteFile(FIn / "broken.png", ReadFile(kData / "png/rgb-16.png").substr(0, 60));
  WriteFile(FIn / "empty.bmp", "");
  WriteFile(FIn / "notes.txt", "not a picture\n");
  fs::create_directory(FIn / "sub");
  Copy(kData / "bmp/info-8bpp.bmp", "sub/deeper.bmp");
  const fs::path missing = FRoot / "missing.png";
  const fs::path out = FRoot / "out";
  // The same colour as the "#336699" given on the command line below.
  const TColor fill = RGB(0x33, 0x66, 0x99);

  // The output directory does not exist yet, so the tool has to create it. The missing file is
  // named explicitly, since a directory scan could not find it.
  const TRunResult r = Run({"--angle", "30", "--fill", "#336699", "--format", "bmp", "--out-dir", out, FIn, missing});

  // Failed inputs make the status 1, but the good ones must still be written, as the rest of the
  // test checks.
  EXPECT_EQ(r.Status, 1) << r.Err;
  for (const fs::path& bad : {FIn / "broken.png", FIn / "empty.bmp", missing}) {
    const std::string prefix = "swivlet-rotate: " + bad.string() + ": ";
    const std::size_t at = r.Err.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.Err;
    // The character right after the prefix must not end the line, so a bare file name without a
    // reason fails.
    EXPECT_NE(r.Err[at + prefix.size()], '\n') << "no reason given for " << bad;
  }
  EXPECT_TRUE(Contains(r.Err, (FIn / "notes.txt").string() + ": skipped")) << r.Err;
  EXPECT_FALSE(Contains(r.Err, "deeper")) << "subdirectories are not entered";
  EXPECT_FALSE(Contains(r.Err, "\r")) << "a progress bar on a stream that is no terminal";

  std::vector<std::string> expectedNames;
  for (const fs::path& input : good) {
    SCOPED_TRACE(input.filename().string());
    // The stem drops only the last extension: "liar.jpg" gives "liar.bmp", and "scan", which has
    // none, gives "scan.bmp".
    const std::string name = input.stem().string() + ".bmp";
    expectedNames.push_back(name);
    EXPECT_FALSE(Contains(r.Err, input.string() + ":")) << r.Err;
    // Loading an absent file would end the test early. A missing output is skipped here and
    // reported by the comparison of names at the end.
    if (fs::exists(out / name)) ExpectSamePixels(PixelsOfFile(out / name), EngineResult(input, fill, 30));
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(Names(out), expectedNames) << "no output for a bad file, no temporary left";
}

TEST_F(CliRun, EachOutputFormatHoldsTheTurnedPicture) {
  const fs::path input = Copy(kData / "bmp/info-24bpp.bmp", "in.bmp");
  // Computed once and shared by the cases: the format must not change the picture beyond what its
  // compression loses.
  const TPixels expected = EngineResult(input, clWhite, -45);
  const struct {
    std::string Name;
    std::vector<std::string> Options;
    std::string ClassName;
    int Tolerance;  // largest mean difference per channel; 0: exact
  } cases[] = {
      {"out.png", {}, "TPNGObject", 0},
      {"out.bmp", {}, "TBitmap", 0},
      // The fixture's hard colour edges cost JPEG about 11 a channel even at
      // full quality; a wrong fill in the corners would cost ten times that.
      {"out.JPEG", {"--quality", "100"}, "TJPEGImage", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path output = FRoot / c.Name;
    std::vector<std::string> args = c.Options;
    args.insert(args.end(), {"--angle=-45", "-o", output, input});
    const TRunResult r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::string className;
    const TPixels actual = PixelsOfFile(output, &className);
    // Proves that the extension chose the encoder; the pixels alone would not tell a PNG from a
    // BMP.
    EXPECT_EQ(className, c.ClassName);
    if (c.Tolerance == 0) {
      ExpectSamePixels(actual, expected);
      continue;
    }
    ASSERT_EQ(actual.Width, expected.Width);
    ASSERT_EQ(actual.Height, expected.Height);
    long total = 0;
    // Sums the differences of the three 8-bit channels at shifts 0, 8 and 16. The casts to int
    // come before the subtraction, because an unsigned difference would wrap instead of going
    // negative.
    for (std::size_t i = 0; i < actual.Rgb.size(); ++i)
      for (int shift = 0; shift < 24; shift += 8)
        total += std::abs(static_cast<int>((actual.Rgb[i] >> shift) & 0xFF) -
                          static_cast<int>((expected.Rgb[i] >> shift) & 0xFF));
    // Dividing by three times the pixel count gives the mean per channel. Integer division drops
    // the fraction, so 16.9 counts as 16.
    EXPECT_LE(total / static_cast<long>(3 * actual.Rgb.size()), c.Tolerance) << total;
  }
}

TEST_F(CliRun, JpegQualityReachesTheWriter) {
  const fs::path input = Copy(kData / "jpeg/baseline-444.jpg", "in.jpg");
  ASSERT_EQ(Run({"--quality", "10", "-o", FRoot / "low.jpg", input}).Status, 0);
  ASSERT_EQ(Run({"--quality", "100", "-o", FRoot / "high.jpg", input}).Status, 0);
  // Both runs differ only in quality, so a quality that was ignored would give files of equal
  // size.
  EXPECT_LT(fs::file_size(FRoot / "low.jpg"), fs::file_size(FRoot / "high.jpg"));
}

TEST_F(CliRun, OutputsTakeTheInputsOwnFormatOrPng) {
  Copy(kData / "bmp/info-8bpp.bmp", "a.bmp");
  Copy(kData / "jpeg/gray.jpg", "b.jpg");
  Copy(kData / "png/gray-8.png", "c.png");
  Copy(kData / "metafile/plain.wmf", "d.wmf");
  Copy(SWIVLET_SOURCE_DIR "/fuzz/corpus/ico_fuzz/mono.ico", "e.ico");
  const TRunResult r = Run({"--angle", "90", "--out-dir", FRoot / "out", FIn});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // BMP, JPEG and PNG inputs keep their format, while the metafile and the icon come out as PNG.
  EXPECT_EQ(Names(FRoot / "out"), (std::vector<std::string>{"a.bmp", "b.jpg", "c.png", "d.png", "e.png"}));
}

TEST_F(CliRun, ExistingOutputIsKeptUnlessForced) {
  const fs::path input = Copy(kData / "bmp/info-24bpp.bmp", "in.bmp");
  const fs::path output = FRoot / "out.bmp";
  // The content is not a picture, so finding these same bytes later shows that the file was not
  // rewritten.
  WriteFile(output, "keep me");

  TRunResult r = Run({"--angle", "10", "-o", output, input});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Contains(r.Err, "swivlet-rotate: " + input.string() + ": ")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "exists")) << r.Err;
  EXPECT_EQ(ReadFile(output), "keep me");

  r = Run({"--angle", "10", "--force", "-o", output, input});
  EXPECT_EQ(r.Status, 0) << r.Err;
  ExpectSamePixels(PixelsOfFile(output), EngineResult(input, clWhite, 10));
  EXPECT_EQ(Names(FRoot), (std::vector<std::string>{"in", "out.bmp"})) << "a temporary was left";
}

TEST_F(CliRun, AnInputIsNeverReplacedEvenWhenForced) {
  const fs::path input = Copy(kData / "bmp/info-24bpp.bmp", "in.bmp");
  const std::string original = ReadFile(input);
  // A hard link is the same file under an unrelated path, so comparing path names would not reveal
  // that the output is the input.
  fs::create_hard_link(input, FRoot / "link.bmp");
  const std::vector<std::vector<std::string>> cases = {
      {"--force", "--format", "bmp", "--out-dir", FIn, input},          // the output's name is the input's
      {"--force", "-o", FRoot / "link.bmp", input},                     // another name for the same file
      {"--force", "-o", FRoot / "in" / ".." / "in" / "in.bmp", input},  // the same name spelled otherwise
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const TRunResult r = Run(args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Contains(r.Err, "is an input")) << r.Err;
    // Checked after each case, so the trace names the argument list that damaged the input.
    EXPECT_EQ(ReadFile(input), original);
  }
  EXPECT_EQ(Names(FIn), std::vector<std::string>{"in.bmp"});
}

TEST_F(CliRun, TwoInputsNeverWriteOneOutput) {
  Copy(kData / "bmp/info-24bpp.bmp", "same.bmp");
  Copy(kData / "bmp/info-8bpp.bmp", "same.dib.bmp");
  Copy(kData / "jpeg/gray.jpg", "same.jpg");
  // With BMP output, same.bmp and same.jpg both lead to same.bmp, and even --force must not let
  // one overwrite the other. The stem of same.dib.bmp is same.dib, so that file keeps a name of
  // its own.
  const TRunResult r = Run({"--force", "--format", "bmp", "--out-dir", FRoot / "out", FIn});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Contains(r.Err, "is also made from")) << r.Err;
  EXPECT_EQ(Names(FRoot / "out"), (std::vector<std::string>{"same.bmp", "same.dib.bmp"}));
}

TEST_F(CliRun, UsageErrorsWriteNothing) {
  const fs::path a = Copy(kData / "bmp/info-8bpp.bmp", "a.bmp");
  const fs::path b = Copy(kData / "bmp/info-24bpp.bmp", "b.bmp");
  const std::vector<std::vector<std::string>> cases = {
      {"-o", FRoot / "x.png", a, b},
      {"-o", FRoot / "x.png", FIn},
      {"--angle", "nan", "-o", FRoot / "x.png", a},
      {"-o", FRoot / "x.tiff", a},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const TRunResult r = Run(args);
    // Status 2 marks a wrong command line, as distinct from 1 for inputs that failed. A directory
    // given with -o belongs here too.
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(Contains(r.Err, "Try 'swivlet-rotate --help'")) << r.Err;
    // Only the input directory may remain, without even an empty output file.
    EXPECT_EQ(Names(FRoot), std::vector<std::string>{"in"});
  }
}

TEST_F(CliRun, HelpAndVersionGoToStandardOutput) {
  TRunResult r = Run({"--help"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Contains(r.Out, "Usage: swivlet-rotate")) << r.Out;
  r = Run({"--version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Contains(r.Out, "swivlet-rotate ")) << r.Out;
}

TEST_F(CliRun, ProgressBarOnATerminal) {
  Copy(kData / "bmp/info-8bpp.bmp", "a.bmp");
  // Starts with the BMP signature but has no usable header, so it counts as a failed picture and
  // not as a skipped file.
  WriteFile(FIn / "b.bmp", "BM broken");
  int master = -1;
  std::vector<std::string> args = {SWIVLET_ROTATE_TOOL, "--out-dir", FRoot / "out", FIn};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until execv. The array is
  // finished before the fork, leaving the child only the exec to do.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's standard streams become a pseudo-terminal, which Run's files are not, so the
  // progress bar is drawn.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buffer[512];
  // Output is drained before waiting, since a child blocked on a full terminal buffer would not
  // exit. On Linux the read fails with EIO once the child's side is closed, so the loop ends on an
  // error as well as on zero.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The broken file makes this 1; a 127 would mean that execv itself failed.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The first number counts finished files including failures, so it reaches 2 of 2 with one
  // failed.
  EXPECT_TRUE(Contains(seen, "2/2 files, 1 failed")) << seen;
  EXPECT_TRUE(Contains(seen, (FIn / "b.bmp").string() + ": ")) << seen;
}

TEST_F(CliRun, AnInterruptedRunLeavesOnlyCompleteOutputs) {
  {
    TBitmap big;
    big.SetPixelFormat(TPixelFormat::pf24bit);
    // At three bytes a pixel this is about 3.2 MB. Sixteen such files shared by two jobs are meant
    // to keep the tool busy when the signal arrives.
    big.SetSize(1200, 900);
    big.SaveToFile((FIn / "p0.bmp").string());
  }
  for (int i = 1; i < 16; ++i) fs::copy_file(FIn / "p0.bmp", (FIn / "p").concat(std::to_string(i) + ".bmp"));
  const fs::path out = FRoot / "out";
  const pid_t pid = Spawn({"--angle", "33", "--jobs", "2", "--out-dir", out, FIn}, FRoot / "o.txt", FRoot / "e.txt");
  // The signal may land before, during or after the work, depending on the machine, so the checks
  // below hold for each of these and the exit status is not tested.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ::kill(pid, SIGINT);
  // The process must have ended before the directory is examined, or a file still being written
  // would be taken for a leftover.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Being stopped before the first output is a valid result.
  if (!fs::exists(out)) return;
  for (const std::string& name : Names(out)) {
    SCOPED_TRACE(name);
    EXPECT_NE(name.front(), '.') << "a temporary was left";
    const TPixels p = PixelsOfFile(out / name);
    // Turned by 33 degrees, the picture needs about 1200·cos 33° + 900·sin 33° ≈ 1497 columns, so
    // a complete output is wider than its input. Loading it also shows that the file is not cut
    // short.
    EXPECT_GT(p.Width, 1200);
  }
}

TEST(CliBinary, NeedsNoDisplayLibrary) {
  // The tool's path is quoted for the shell, and pclose as the deleter also reaps the child when
  // an assertion leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("readelf -d '" SWIVLET_ROTATE_TOOL "'", "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) dynamic.append(buffer, n);
  // Without this check, a failed readelf with empty output would pass the search below.
  ASSERT_TRUE(Contains(dynamic, "(NEEDED)")) << dynamic;
  for (const char* library : {"libSDL", "libX11", "libxcb", "libwayland"})
    EXPECT_FALSE(Contains(dynamic, library)) << library << " in\n" << dynamic;
}

}  // namespace
