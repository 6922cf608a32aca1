// The SDL backend on a real X server: a private Xvfb started by the test,
// screenshots taken with xwd and input sent with xdotool. Never touches the
// display of the session that runs the tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend/Backend.h"
#include "platform/backend/headless/HeadlessBackend.h"
#include "tests/backend/TestFrame.h"

// SDL reaches the session bus through libdbus and, as a library should,
// leaves libdbus's process-wide state for the application to shut down; the
// leak checker of the sanitizer build is told not to count it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace backend {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// Starts program with args. The child's standard input and error go to
// /dev/null; its standard output goes to outFd (or /dev/null), and the file
// descriptor passFd, when given, becomes its descriptor 3. The child dies
// with the test process, so no crash of the test leaves it behind.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int outFd, int passFd = -1) {
  std::vector<char*> argv;
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, 0);
  ::dup2(outFd >= 0 ? outFd : devNull, 1);
  ::dup2(devNull, 2);
  if (passFd >= 0) {
    if (passFd == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(passFd, 3);
  }
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Waits for the child until the deadline; kills it after that.
int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TRun {
  int Status = -1;
  std::string Out;
};

// Runs a program to its end (at most timeout) and collects its output.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args, Clock::duration timeout = 10s) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const Clock::time_point deadline = Clock::now() + timeout;
  const pid_t pid = Spawn(program, args, fds[1]);
  ::close(fds[1]);
  TRun run;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.Out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (pid > 0) run.Status = Reap(pid, deadline);
  return run;
}

// A private X server on a display number it picks itself (-displayfd), so
// parallel tests never collide. Stopped in the destructor on every path.
class TXvfb {
 public:
  explicit TXvfb(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    FPid = Spawn(program, {"-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, -1, fds[1]);
    ::close(fds[1]);
    std::string number;
    const Clock::time_point deadline = Clock::now() + 20s;
    char c = 0;
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fds[0], POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) FDisplay = ":" + number.substr(0, number.find('\n'));
  }
  ~TXvfb() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    Reap(FPid, Clock::now() + 5s);
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  // Empty when the server did not come up.
  const std::string& Display() const { return FDisplay; }
  // Ends the server at once; every client loses its connection.
  void Kill() const {
    if (FPid > 0) ::kill(FPid, SIGKILL);
  }

 private:
  pid_t FPid = -1;
  std::string FDisplay;
};

// The root window as 0x00RRGGBB pixels, top row first, from xwd's dump
// format (a big-endian header, a colour table, then Z-format pixels of 24 or
// 32 bits).
struct TScreenshot {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint32_t> Pixels;
  std::uint32_t At(std::int32_t x, std::int32_t y) const {
    return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)];
  }
};

std::optional<TScreenshot> ParseXwd(const std::string& data, std::string& error) {
  constexpr std::size_t headerWords = 25;
  if (data.size() < headerWords * 4) {
    error = "the dump is shorter than its header";
    return std::nullopt;
  }
  const auto word = [&](std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(data[offset + i]);
    return v;
  };
  std::uint32_t h[headerWords];
  for (std::size_t i = 0; i < headerWords; ++i) h[i] = word(i * 4);
  const std::uint32_t headerSize = h[0], format = h[2], width = h[4], height = h[5], byteOrder = h[7],
                      bitsPerPixel = h[11], bytesPerLine = h[12], redMask = h[14], greenMask = h[15], blueMask = h[16],
                      colours = h[19];
  if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 || width > 8192 ||
      height > 8192) {
    error = "unexpected dump layout (format " + std::to_string(format) + ", " + std::to_string(bitsPerPixel) +
            " bits per pixel)";
    return std::nullopt;
  }
  const std::size_t start = std::size_t{headerSize} + std::size_t{colours} * 12;
  const std::uint32_t bytesPerPixel = bitsPerPixel / 8;
  if (data.size() < start + std::size_t{bytesPerLine} * height || bytesPerLine < width * bytesPerPixel) {
    error = "the dump is shorter than its pixels";
    return std::nullopt;
  }
  const auto channel = [](std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return std::uint32_t{0};
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    return ((v & mask) >> shift) & 0xFF;
  };
  TScreenshot shot;
  shot.Width = static_cast<std::int32_t>(width);
  shot.Height = static_cast<std::int32_t>(height);
  shot.Pixels.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = start + std::size_t{y} * bytesPerLine + std::size_t{x} * bytesPerPixel;
      std::uint32_t v = 0;
      for (std::uint32_t i = 0; i < bytesPerPixel; ++i) {
        const std::uint32_t byte = static_cast<std::uint8_t>(data[at + i]);
        v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (bytesPerPixel - 1 - i));
      }
      shot.Pixels.push_back(channel(v, redMask) << 16 | channel(v, greenMask) << 8 | channel(v, blueMask));
    }
  return shot;
}

// Waits (at most 10 s in all) for an event that matches, dropping the others.
template <class Match>
std::optional<TEvent> AwaitEvent(TBackend& backend, Match match) {
  const Clock::time_point deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const auto event = backend.WaitEvent(static_cast<DWORD>(std::max<long long>(left, 1)));
    if (event && match(*event)) return event;
  }
  return std::nullopt;
}

TEST(SdlBackendSelectorTest, WithoutADisplayTheSelectorSaysSo) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  try {
    CreateBackend();
    FAIL() << "a backend was made without a display";
  } catch (const EBackendError& e) {
    EXPECT_NE(e.Message().find("DISPLAY"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("WAYLAND_DISPLAY"), std::string::npos) << e.Message();
  }
}

class SdlBackendXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto xvfb = FindProgram("Xvfb");
    if (!xvfb)
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb, see scripts/install-deps); the SDL "
                      "backend is not tested on a real X server";
    xdotool = FindProgram("xdotool").value_or("");
    xwd = FindProgram("xwd").value_or("");
    ASSERT_FALSE(xdotool.empty()) << "xdotool is missing (Debian package xdotool, see scripts/install-deps)";
    ASSERT_FALSE(xwd.empty()) << "xwd is missing (Debian package x11-apps, see scripts/install-deps)";
    server.emplace(*xvfb);
    ASSERT_FALSE(server->Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server->Display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    backend = CreateBackend();
  }
  void TearDown() override {
    backend.reset();
    server.reset();
  }

  TScreenshot Screenshot() {
    const TRun run = RunProgram(xwd, {"-root", "-silent"});
    EXPECT_EQ(run.Status, 0) << "xwd failed";
    std::string error;
    auto shot = ParseXwd(run.Out, error);
    EXPECT_TRUE(shot.has_value()) << "cannot read xwd's dump: " << error;
    return shot.value_or(TScreenshot{});
  }

  // Every client pixel of the window on screen equals the headless image.
  void ExpectOnScreen(TPoint corner, const THeadlessWindow& expected) {
    const TScreenshot shot = Screenshot();
    ASSERT_GE(shot.Width, corner.X + expected.ClientSize.Width);
    ASSERT_GE(shot.Height, corner.Y + expected.ClientSize.Height);
    int wrong = 0;
    for (std::int32_t y = 0; y < expected.ClientSize.Height; ++y)
      for (std::int32_t x = 0; x < expected.ClientSize.Width; ++x)
        if (shot.At(corner.X + x, corner.Y + y) != expected.Pixel(x, y) && ++wrong <= 5)
          ADD_FAILURE() << "client pixel (" << x << ", " << y << ") is " << std::hex
                        << shot.At(corner.X + x, corner.Y + y) << " on screen, " << expected.Pixel(x, y) << " expected";
    EXPECT_EQ(wrong, 0);
  }

  std::string xdotool;
  std::string xwd;
  std::optional<TXvfb> server;
  std::unique_ptr<TBackend> backend;
};

TEST_F(SdlBackendXvfbTest, ShowsFramesAndDeliversInput) {
  const std::string title = "swivlet backend test " + std::to_string(::getpid());
  const TPoint corner = Point(40, 30);
  const TWindowParams params{title, corner, TSize{96, 64}, true};
  const TWindowId id = backend->CreateWindow(params);
  backend->SetVisible(id, true);
  ASSERT_TRUE(AwaitEvent(*backend, [&](const TEvent& e) { return e.Kind == TEventKind::Expose && e.Window == id; }))
      << "the shown window was never exposed";
  EXPECT_EQ(backend->ClientSize(id), (TSize{96, 64}));
  EXPECT_THROW(CreateBackend(), EInvalidOperation) << "SDL is process-wide: one backend at a time";

  // The same presents through the headless backend give the expected image.
  THeadlessBackend headless;
  const TWindowId twin = headless.CreateWindow(params);
  const test::TTestFrame first(96, 64, TRowOrder::BottomUp, test::Pattern);
  const test::TTestFrame second(96, 64, TRowOrder::TopDown, test::Solid(0x20C040), 8);
  for (TBackend* b : {static_cast<TBackend*>(backend.get()), static_cast<TBackend*>(&headless)}) {
    const TWindowId w = b == &headless ? twin : id;
    b->Present(w, first.Frame());
    b->Present(w, second.Frame(), Rect(50, 10, 120, 20));
  }
  for (std::int32_t y = 0; y < 64; ++y)
    for (std::int32_t x = 0; x < 96; ++x)
      ASSERT_EQ(headless.Window(twin).Pixel(x, y), x >= 50 && y >= 10 && y < 20 ? 0x20C040u : test::Pattern(x, y));
  ExpectOnScreen(corner, headless.Window(twin));

  const TRun found = RunProgram(xdotool, {"search", "--sync", "--name", "^" + title + "$"});
  ASSERT_EQ(found.Status, 0) << "xdotool cannot find the window";
  const std::string window = found.Out.substr(0, found.Out.find('\n'));
  backend->SetTitle(id, title + " renamed");
  std::string shownTitle;
  for (const Clock::time_point deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    shownTitle = RunProgram(xdotool, {"getwindowname", window}).Out;
    if (shownTitle == title + " renamed\n") break;
  }
  EXPECT_EQ(shownTitle, title + " renamed\n");
  ASSERT_EQ(RunProgram(xdotool, {"windowfocus", "--sync", window}).Status, 0);
  ASSERT_EQ(RunProgram(xdotool, {"key", "Right"}).Status, 0);
  const auto right = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::KeyDown; });
  ASSERT_TRUE(right.has_value()) << "no key arrived";
  EXPECT_EQ(right->Key, VK_RIGHT);
  EXPECT_EQ(right->Window, id);
  EXPECT_TRUE(right->Modifiers.Empty());

  ASSERT_EQ(RunProgram(xdotool, {"key", "shift+Tab", "End", "Prior", "z", "7"}).Status, 0);
  std::vector<TEvent> keyDowns;
  std::string text;
  while (keyDowns.empty() || keyDowns.back().Key != '7') {
    const auto e = AwaitEvent(*backend, [](const TEvent& ev) {
      return (ev.Kind == TEventKind::KeyDown && ev.Key != VK_SHIFT) || ev.Kind == TEventKind::TextInput;
    });
    ASSERT_TRUE(e.has_value()) << "only " << keyDowns.size() << " of the keys arrived";
    if (e->Kind == TEventKind::TextInput)
      text += e->Text;
    else
      keyDowns.push_back(*e);
  }
  const std::pair<WORD, bool> keys[] = {{VK_TAB, true}, {VK_END, false}, {VK_PRIOR, false}, {'Z', false}, {'7', false}};
  ASSERT_EQ(keyDowns.size(), std::size(keys));
  for (std::size_t i = 0; i < keyDowns.size(); ++i) {
    EXPECT_EQ(keyDowns[i].Key, keys[i].first);
    EXPECT_EQ(keyDowns[i].Modifiers.Contains(TModifier::Shift), keys[i].second) << "key " << keys[i].first;
  }
  EXPECT_EQ(text, "z") << "the text of the last key may follow its key-down";
  const auto seven = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::TextInput; });
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->Text, "7");

  ASSERT_EQ(
      RunProgram(xdotool, {"mousemove", std::to_string(corner.X + 10), std::to_string(corner.Y + 20), "click", "1"})
          .Status,
      0);
  const auto down = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::MouseDown; });
  ASSERT_TRUE(down.has_value()) << "no click arrived";
  EXPECT_EQ(down->Pos, Point(10, 20));
  EXPECT_EQ(down->Button, TMouseButton::Left);
  EXPECT_EQ(down->Buttons, (TMouseButtons{TMouseButton::Left}));
  const auto up = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::MouseUp; });
  ASSERT_TRUE(up.has_value());
  EXPECT_TRUE(up->Buttons.Empty());
  ASSERT_EQ(RunProgram(xdotool, {"click", "4"}).Status, 0);
  const auto wheel = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::MouseWheel; });
  ASSERT_TRUE(wheel.has_value()) << "no wheel turn arrived";
  EXPECT_EQ(wheel->WheelDelta, 120);
  EXPECT_EQ(wheel->Pos, Point(10, 20));

  // A resize replaces the window's surface; presents go to the new one.
  backend->SetClientSize(id, TSize{120, 80});
  const auto resized = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::Resize; });
  ASSERT_TRUE(resized.has_value()) << "the resize was not reported";
  EXPECT_EQ(resized->Size, (TSize{120, 80}));
  headless.SetClientSize(twin, TSize{120, 80});
  const test::TTestFrame large(120, 80, TRowOrder::BottomUp, test::Pattern);
  backend->Present(id, large.Frame());
  headless.Present(twin, large.Frame());
  ExpectOnScreen(corner, headless.Window(twin));

  backend->DestroyWindow(id);
  EXPECT_THROW(backend->Present(id, large.Frame()), EInvalidOperation);
}

TEST_F(SdlBackendXvfbTest, MessageBoxShowsItsTitleAndReturnsWhenDismissed) {
  const auto xwininfo = FindProgram("xwininfo");
  ASSERT_TRUE(xwininfo.has_value()) << "xwininfo is missing (Debian package x11-utils, see scripts/install-deps)";
  const TWindowId id = backend->CreateWindow(TWindowParams{"owner", Point(300, 200), TSize{200, 150}, false});
  backend->SetVisible(id, true);
  const std::string title = "swivlet message " + std::to_string(::getpid());

  // The box blocks this thread; a helper finds it by its title in the window
  // tree (xdotool's search does not read the UTF-8 title SDL gives it) and
  // presses Return. Should the box not go away, the helper ends the X server,
  // which ends the box (and the test) rather than leaving it hanging.
  std::atomic<bool> returned{false};
  std::string box;
  bool pressed = false;
  std::thread helper([&] {
    const Clock::time_point deadline = Clock::now() + 15s;
    while (box.empty() && Clock::now() < deadline) {
      const std::string tree = RunProgram(*xwininfo, {"-root", "-tree"}).Out;
      const std::size_t at = tree.find(" \"" + title + "\"");
      if (at != std::string::npos) {
        const std::size_t lineStart = tree.rfind('\n', at) + 1;
        const std::size_t idStart = tree.find_first_not_of(' ', lineStart);
        box = tree.substr(idStart, tree.find(' ', idStart) - idStart);
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
    if (!box.empty())
      pressed = RunProgram(xdotool, {"windowfocus", "--sync", box}).Status == 0 &&
                RunProgram(xdotool, {"key", "Return"}).Status == 0;
    const Clock::time_point giveUp = Clock::now() + 10s;
    while (!returned && Clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    if (!returned) server->Kill();
  });
  std::string error;
  try {
    backend->ShowMessageBox(id, TMessageBoxKind::Error, title, "Something went wrong");
  } catch (const Exception& e) {
    error = e.Message();
  }
  returned = true;
  helper.join();
  EXPECT_FALSE(box.empty()) << "no window titled \"" << title << "\" appeared";
  EXPECT_TRUE(pressed) << "xdotool could not press Return in the message box";
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace backend
