// The demo layout in a real SDL window on a private Xvfb: keys sent with
// xdotool reach the focused slider, and the screen shows exactly the frame
// the headless backend holds for the same state.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>
#include <swivlet/platform/controls/Forms.h>

#include "tests/controls/DemoForm.h"
#include "tests/support/XServer.h"

using namespace swivlet;

// SDL leaves libdbus's process-wide state to the application (see the
// backend's own test); the sanitizer's leak check does not count it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace backend::test;
using controlstest::TDemoForm;

// Runs the loop without blocking until done() or the time is up.
bool PumpUntil(const std::function<bool()>& done, Clock::duration timeout = 10s) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    Application.ProcessMessages();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(SdlFormTest, KeysFromTheXServerAndTheScreenMatchTheHeadlessFrame) {
  const auto xvfb = FindProgram("Xvfb");
  if (!xvfb)
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb, see scripts/install-deps); the form is not "
                    "tested in a real window";
  const std::string xdotool = FindProgram("xdotool").value_or("");
  const std::string xwd = FindProgram("xwd").value_or("");
  ASSERT_FALSE(xdotool.empty()) << "xdotool is missing (Debian package xdotool, see scripts/install-deps)";
  ASSERT_FALSE(xwd.empty()) << "xwd is missing (Debian package x11-apps, see scripts/install-deps)";
  controlstest::RegisterDemoForm();

  // The state to reach, headless: the form shown, Right pressed once.
  auto headless = std::make_unique<backend::THeadlessBackend>();
  backend::THeadlessBackend* fake = headless.get();
  Application.SetBackend(std::move(headless));
  TDemoForm* form = nullptr;
  Application.CreateForm(form);
  Application.Run();
  fake->PushKey(form->WindowHandle(), VK_RIGHT);
  Application.Run();
  ASSERT_EQ(form->TrackBar1->Position(), 1);
  const backend::THeadlessWindow expected = fake->Window(form->WindowHandle());
  Application.DestroyForms();

  // The same on a real X server, large enough for the whole window.
  TXvfb server(*xvfb, "1280x1024x24");
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.Display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  Application.SetBackend(backend::CreateBackend());
  struct TCleanup {
    ~TCleanup() { Application.SetBackend(std::make_unique<backend::THeadlessBackend>()); }
  } cleanup;
  Application.CreateForm(form);
  form->Show();
  ASSERT_TRUE(PumpUntil([&] { return form->DirtyRect().Width() == 0; })) << "the window was never painted";

  const TRun found = RunProgram(xdotool, {"search", "--sync", "--name", "^Form1$"});
  ASSERT_EQ(found.Status, 0) << "xdotool cannot find the window";
  const std::string window = found.Out.substr(0, found.Out.find('\n'));
  ASSERT_EQ(RunProgram(xdotool, {"windowfocus", "--sync", window}).Status, 0);
  ASSERT_EQ(RunProgram(xdotool, {"key", "Right"}).Status, 0);
  ASSERT_TRUE(PumpUntil([&] { return form->Changes == 2; })) << "the key press and release did not arrive";
  EXPECT_EQ(form->TrackBar1->Position(), 1);
  ASSERT_TRUE(PumpUntil([&] { return form->DirtyRect().Width() == 0; }));
  // Let the server take the last frame.
  PumpUntil([] { return false; }, 300ms);

  const TRun dump = RunProgram(xwd, {"-root", "-silent"});
  ASSERT_EQ(dump.Status, 0) << "xwd failed";
  std::string error;
  const std::optional<TScreenshot> shot = ParseXwd(dump.Out, error);
  ASSERT_TRUE(shot.has_value()) << error;
  const TPoint corner = Point(216 + FrameBorder, 114 + FrameBorder + CaptionHeight);
  ASSERT_GE(shot->Width, corner.X + expected.ClientSize.Width);
  ASSERT_GE(shot->Height, corner.Y + expected.ClientSize.Height);
  int wrong = 0;
  for (std::int32_t y = 0; y < expected.ClientSize.Height; ++y)
    for (std::int32_t x = 0; x < expected.ClientSize.Width; ++x)
      if (shot->At(corner.X + x, corner.Y + y) != expected.Pixel(x, y) && ++wrong <= 5)
        ADD_FAILURE() << "client pixel (" << x << ", " << y << ") is " << std::hex
                      << shot->At(corner.X + x, corner.Y + y) << " on screen, " << expected.Pixel(x, y) << " headless";
  EXPECT_EQ(wrong, 0);
  Application.DestroyForms();
}

}  // namespace
