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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/platform/backend/Backend.h>
#include <swivlet/platform/backend/headless/HeadlessBackend.h>

#include "tests/backend/TestFrame.h"
#include "tests/support/XServer.h"

using namespace swivlet;

// SDL reaches the session bus through libdbus and, as a library should,
// leaves libdbus's process-wide state for the application to shut down; the
// leak checker of the sanitizer build is told not to count it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace swivlet::backend {
namespace {

using namespace backend::test;

TEST(SdlBackendSelectorTest, WithoutADisplayTheSelectorSaysSo) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("SDL_VIDEODRIVER");
  try {
    CreateBackend();
    FAIL() << "a backend was made without a display";
  } catch (const EBackendError& e) {
    EXPECT_NE(e.Message().find("DISPLAY"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("WAYLAND_DISPLAY"), std::string::npos) << e.Message();
  }
}

// A display variable that names a display nobody serves fails at once,
// naming it, rather than SDL falling back on an invisible driver; so does
// the driver the user names. A failed start leaves nothing behind: the next
// try fails the same way.
TEST(SdlBackendSelectorTest, ADisplayThatNoServerAnswersIsNamed) {
  const std::string dead = DeadDisplay();
  ::setenv("DISPLAY", dead.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  const std::vector<const char*> drivers = {nullptr, "x11", nullptr};
  for (const char* driver : drivers) {
    SCOPED_TRACE(driver != nullptr ? driver : "no driver named");
    if (driver != nullptr)
      ::setenv("SDL_VIDEODRIVER", driver, 1);
    else
      ::unsetenv("SDL_VIDEODRIVER");
    try {
      CreateBackend();
      FAIL() << "a backend was made on a display without a server";
    } catch (const EBackendError& e) {
      EXPECT_NE(e.Message().find("DISPLAY=\"" + dead + "\""), std::string::npos) << e.Message();
      if (driver != nullptr) {
        EXPECT_NE(e.Message().find("SDL_VIDEODRIVER"), std::string::npos) << e.Message();
      }
    }
  }
  ::unsetenv("SDL_VIDEODRIVER");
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
  ASSERT_EQ(RunProgram(xdotool, {"windowfocus", "--sync", window}).Status, 0);
  ASSERT_EQ(RunProgram(xdotool, {"key", "Right"}).Status, 0);
  const auto right = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::KeyDown; });
  ASSERT_TRUE(right.has_value()) << "no key arrived";
  EXPECT_EQ(right->Key, VK_RIGHT);
  EXPECT_EQ(right->Window, id);
  EXPECT_TRUE(right->Modifiers.Empty());

  ASSERT_EQ(RunProgram(xdotool, {"key", "shift+Tab", "End", "Prior", "z", "7"}).Status, 0);
  const std::pair<WORD, bool> keys[] = {{VK_TAB, true}, {VK_END, false}, {VK_PRIOR, false}, {'Z', false}, {'7', false}};
  for (const auto& [key, shift] : keys) {
    const auto e =
        AwaitEvent(*backend, [](const TEvent& ev) { return ev.Kind == TEventKind::KeyDown && ev.Key != VK_SHIFT; });
    ASSERT_TRUE(e.has_value()) << "key " << key << " did not arrive";
    EXPECT_EQ(e->Key, key);
    EXPECT_EQ(e->Modifiers.Contains(TModifier::Shift), shift) << "key " << key;
  }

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

// SIGINT, SIGTERM and SIGHUP come as a Quit event that names the signal,
// also to a loop that sleeps in a wait for events; once the backend is gone
// they have their default effect again.
TEST_F(SdlBackendXvfbTest, SignalsBecomeAQuitEventNamingThem) {
  const TWindowId id = backend->CreateWindow(TWindowParams{"signals", std::nullopt, TSize{32, 32}, false});
  backend->SetVisible(id, true);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    std::thread sender([signal] {
      std::this_thread::sleep_for(100ms);
      ::kill(::getpid(), signal);
    });
    const auto quit = AwaitEvent(*backend, [](const TEvent& e) { return e.Kind == TEventKind::Quit; });
    sender.join();
    ASSERT_TRUE(quit.has_value()) << "no Quit event came";
    EXPECT_EQ(quit->Signal, signal);
    EXPECT_EQ(quit->Window, NoWindow);
  }
  backend.reset();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal " << signal;
  }
}

// A signal that the program ignores (as under nohup) stays ignored.
TEST_F(SdlBackendXvfbTest, AnIgnoredSignalStaysIgnored) {
  backend.reset();
  ::signal(SIGHUP, SIG_IGN);
  backend = CreateBackend();
  ::raise(SIGHUP);
  EXPECT_FALSE(backend->WaitEvent(300).has_value()) << "an ignored signal became an event";
  backend.reset();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace swivlet::backend
