// The demo as a process: how it ends when its X server goes away, when the
// environment names a display that no server answers, and on the signals
// that ask a program to end. Each case runs the real program (built with
// AddressSanitizer in the sanitizer suite) and measures from the event to
// its exit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <swivlet/platform/backend/Backend.h>

#include "tests/support/XServer.h"

using namespace swivlet;

using namespace backend::test;

namespace {

// A lost or missing display ends the program within this time.
constexpr auto kPrompt = 2s;
// A signal ends it after the whole teardown, and in the sanitizer build
// after the leak check at exit: bounded, but generous on a loaded machine.
constexpr auto kTeardown = 30s;

long long Millis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class DemoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = FindProgram("Xvfb").value_or("");
    xdotool = FindProgram("xdotool").value_or("");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    // SDL leaves libdbus's process-wide state behind; the leak check of a
    // sanitizer build does not count it, and says nothing about it.
    const std::string suppressions = Private("lsan.supp");
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions + ":print_suppressions=0").c_str(), 1);
  }

  void TearDown() override {
    std::remove(errFile.c_str());
    std::remove(Private("lsan.supp").c_str());
  }

  // Starts the demo on display, its standard error going to a file.
  pid_t Start(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Spawn(SWIVLET_DEMO_PROGRAM, {}, -1, -1, err);
    ::close(err);
    return pid;
  }

  // Waits until the demo's window is on the display of the last Start.
  bool WindowShown() const { return RunProgram(xdotool, {"search", "--sync", "--name", "^Form1$"}, 20s).Status == 0; }

  std::string Stderr() const {
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A file of this test process's own: ctest runs the cases at once.
  static std::string Private(const std::string& name) {
    return ::testing::TempDir() + "/demo-process-" + std::to_string(::getpid()) + "-" + name;
  }

  std::string xvfb;
  std::string xdotool;
  std::string errFile = Private("stderr.txt");
};

#define REQUIRE_X_SERVER()                                                                                   \
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb, see scripts/install-deps)"; \
  ASSERT_FALSE(xdotool.empty()) << "xdotool is missing (Debian package xdotool)"

// Killed mid-run, the server leaves the program a connection that is dead:
// it must end at once, without tearing its window down over it (which could
// hang), however the server went. Repeated because where the program is at
// the moment decides which way an ending goes wrong.
TEST_F(DemoProcessTest, LosingTheXServerEndsTheDemoPromptlyWithAMessage) {
  REQUIRE_X_SERVER();
  constexpr int kTries = 5;
  for (const int serverSignal : {SIGKILL, SIGTERM}) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      SCOPED_TRACE("X server ended by signal " + std::to_string(serverSignal) + ", try " + std::to_string(attempt));
      TXvfb server(xvfb, "1280x1024x24");
      ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
      const pid_t demo = Start(server.Display());
      ASSERT_GT(demo, 0);
      ASSERT_TRUE(WindowShown()) << "the demo's window did not appear";
      const Clock::time_point killed = Clock::now();
      server.Kill(serverSignal);
      const TExit end = WaitForExit(demo, killed + kPrompt);
      std::cout << "[ measured ] X server ended by signal " << serverSignal << ": the demo exited "
                << Millis(end.At - killed) << " ms later with status " << end.Status << "\n";
      ASSERT_TRUE(end.Finished) << "the demo still ran " << Millis(kPrompt) << " ms after its X server went away";
      EXPECT_TRUE(end.Exited) << "the demo was killed by signal " << end.Signal;
      EXPECT_EQ(end.Status, backend::ExitDisplayLost);
      const std::string message = Stderr();
      EXPECT_NE(message.find("lost the connection to the X display \"" + server.Display() + "\""), std::string::npos)
          << message;
    }
  }
}

// A display variable left from an earlier session (an ssh login, say)
// names a display that nobody serves: the program says which display it
// tried and ends, instead of running on an invisible stand-in driver.
TEST_F(DemoProcessTest, ADisplayWithoutAServerEndsTheDemoPromptlyNamingIt) {
  const std::string dead = DeadDisplay();
  struct TCase {
    const char* Name;
    const char* VideoDriver;     // SDL_VIDEODRIVER, or none
    const char* WaylandDisplay;  // WAYLAND_DISPLAY, or none
  };
  const TCase cases[] = {
      {"no driver named", nullptr, nullptr},
      {"the user names x11", "x11", nullptr},
      {"a dead Wayland display too", nullptr, "swivlet-test-no-compositor"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.VideoDriver != nullptr) ::setenv("SDL_VIDEODRIVER", c.VideoDriver, 1);
    if (c.WaylandDisplay != nullptr) ::setenv("WAYLAND_DISPLAY", c.WaylandDisplay, 1);
    const Clock::time_point started = Clock::now();
    const pid_t demo = Start(dead);
    ::unsetenv("SDL_VIDEODRIVER");
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_GT(demo, 0);
    const TExit end = WaitForExit(demo, started + kPrompt);
    std::cout << "[ measured ] " << c.Name << ": the demo exited " << Millis(end.At - started)
              << " ms after its start with status " << end.Status << "\n";
    ASSERT_TRUE(end.Finished) << "the demo still ran " << Millis(kPrompt) << " ms after its start on " << dead;
    EXPECT_TRUE(end.Exited) << "the demo was killed by signal " << end.Signal;
    EXPECT_EQ(end.Status, backend::ExitNoDisplay);
    const std::string message = Stderr();
    EXPECT_NE(message.find("DISPLAY=\"" + dead + "\""), std::string::npos) << message;
    if (c.WaylandDisplay != nullptr) {
      EXPECT_NE(message.find(std::string("WAYLAND_DISPLAY=\"") + c.WaylandDisplay + "\""), std::string::npos)
          << message;
    }
  }
}

// SIGINT, SIGTERM and SIGHUP end the loop; the program tears down as when
// its window is closed and reports the signal in its status, 128 + its
// number. Nothing is reported on stderr (in the sanitizer build: no error,
// no leak).
TEST_F(DemoProcessTest, SignalsEndTheDemoCleanlyWith128PlusTheSignal) {
  REQUIRE_X_SERVER();
  TXvfb server(xvfb, "1280x1024x24");
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const pid_t demo = Start(server.Display());
    ASSERT_GT(demo, 0);
    ASSERT_TRUE(WindowShown()) << "the demo's window did not appear";
    const Clock::time_point sent = Clock::now();
    ::kill(demo, signal);
    const TExit end = WaitForExit(demo, sent + kTeardown);
    std::cout << "[ measured ] signal " << signal << ": the demo exited " << Millis(end.At - sent)
              << " ms later with status " << end.Status << "\n";
    ASSERT_TRUE(end.Finished) << "the demo still ran " << Millis(kTeardown) << " ms after the signal";
    EXPECT_TRUE(end.Exited) << "the demo was killed by signal " << end.Signal;
    EXPECT_EQ(end.Status, 128 + signal);
    EXPECT_EQ(Stderr(), "");
    // The window is gone before the next run looks for one of that name.
    ASSERT_NE(RunProgram(xdotool, {"search", "--name", "^Form1$"}).Status, 0);
  }
}

}  // namespace
