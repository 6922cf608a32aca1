// The real program in a real window: swivlet-demo on a private Xvfb, keys
// sent with xdotool, the screen compared pixel for pixel with the frame the
// headless backend holds for the same state; then the program is asked to
// quit and must exit cleanly (in the sanitizer build, with no error found).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>

#include "demo/Unit1.h"
#include "tests/support/XServer.h"

using namespace swivlet;

using namespace backend::test;

namespace {

// The keys a person presses: hand 1 by 3 degrees, then hand 2 by 5.
const std::vector<WORD> kKeys = {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_TAB,  VK_RIGHT,
                                 VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT};

std::string KeyName(WORD key) { return key == VK_TAB ? "Tab" : "Right"; }

// The client area's image after the keys, as the headless backend has it.
std::vector<std::uint32_t> HeadlessFrame() {
  auto headless = std::make_unique<backend::THeadlessBackend>();
  backend::THeadlessBackend* fake = headless.get();
  Application.SetBackend(std::move(headless));
  RegisterDemoClasses();
  Application.CreateForm(Form1);
  Application.Run();
  for (WORD key : kKeys) fake->PushKey(Form1->WindowHandle(), key);
  Application.ProcessMessages();
  std::vector<std::uint32_t> image = fake->Window(Form1->WindowHandle()).Image;
  Application.DestroyForms();
  Form1 = nullptr;
  for (auto& p : image) p &= 0xFFFFFF;
  return image;
}

}  // namespace

TEST(DemoWindow, KeysOnTheRealWindowGiveTheHeadlessFrameAndQuitIsClean) {
  const auto xvfb = FindProgram("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb, see scripts/install-deps)";
  const std::string xdotool = FindProgram("xdotool").value_or("");
  const std::string xwd = FindProgram("xwd").value_or("");
  ASSERT_FALSE(xdotool.empty()) << "xdotool is missing (Debian package xdotool)";
  ASSERT_FALSE(xwd.empty()) << "xwd is missing (Debian package x11-apps)";

  const std::vector<std::uint32_t> expected = HeadlessFrame();
  constexpr int kWidth = 685, kHeight = 697;
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kWidth * kHeight));

  TXvfb server(*xvfb, "1280x1024x24");
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.Display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  // SDL leaves libdbus's process-wide state behind; the leak check of a
  // sanitizer build does not count it.
  const std::string suppressions = ::testing::TempDir() + "/demo-lsan.supp";
  std::ofstream(suppressions) << "leak:libdbus-1.so\n";
  ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);

  const pid_t demo = Spawn(SWIVLET_DEMO_PROGRAM, {}, -1);
  ASSERT_GT(demo, 0);
  const TRun search = RunProgram(xdotool, {"search", "--sync", "--name", "^Form1$"}, 20s);
  ASSERT_EQ(search.Status, 0) << "the demo's window did not appear";
  const std::string window = search.Out.substr(0, search.Out.find('\n'));
  for (WORD key : kKeys) ASSERT_EQ(RunProgram(xdotool, {"key", "--window", window, KeyName(key)}).Status, 0);

  // The window's client area on the root: no window manager runs, so it
  // lies where the window was placed.
  const TRun geometry = RunProgram(xdotool, {"getwindowgeometry", "--shell", window});
  ASSERT_EQ(geometry.Status, 0);
  const auto value = [&](const std::string& name) {
    const std::size_t at = geometry.Out.find(name + "=");
    return at == std::string::npos ? -1 : std::stoi(geometry.Out.substr(at + name.size() + 1));
  };
  const int left = value("X"), top = value("Y");
  ASSERT_GE(left, 0);
  ASSERT_GE(top, 0);

  // The screen catches up with the keys within a few seconds.
  std::string mismatch = "no screenshot taken";
  const Clock::time_point deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    const TRun dump = RunProgram(xwd, {"-root", "-silent"});
    std::string error;
    const auto shot = ParseXwd(dump.Out, error);
    if (!shot) {
      mismatch = error;
    } else {
      mismatch.clear();
      for (int y = 0; y < kHeight && mismatch.empty(); ++y)
        for (int x = 0; x < kWidth; ++x) {
          const std::uint32_t want = expected[static_cast<std::size_t>(y * kWidth + x)];
          const std::uint32_t got = shot->At(left + x, top + y);
          if (want != got) {
            mismatch = "client pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
            break;
          }
        }
      if (mismatch.empty()) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(mismatch, "");

  // Asked to quit, the program ends its loop, destroys its window and
  // reports the signal in its status.
  ::kill(demo, SIGTERM);
  EXPECT_EQ(Reap(demo, Clock::now() + 20s), 128 + SIGTERM) << "the demo did not exit cleanly";
}
