// Project1: starts the application, creates the main window from its
// embedded form data and runs the message loop.
//
// Exit status: 0 when the window was closed; 128 + the signal's number when
// SIGINT, SIGTERM or SIGHUP ended it (after the same teardown); 69 when no
// display could be reached (a message on stderr names the display tried);
// 74 when the connection to the display was lost (with a message; the
// process ends at once); 1 when the window could not be made for another
// reason. The application tears itself down when main returns.

#include <exception>
#include <iostream>

#include "demo/Unit1.h"

using namespace swivlet;

int main() {
  RegisterDemoClasses();
  try {
    Application.Initialize();
    Application.CreateForm(Form1);
  } catch (const EBackendError& e) {
    std::cerr << "swivlet-demo: " << e.what() << "\n";
    return backend::ExitNoDisplay;
  } catch (const std::exception& e) {
    // The window is never shown when it cannot be made.
    std::cerr << "swivlet-demo: " << e.what() << "\n";
    return 1;
  }
  Application.Run();
  return Application.ExitCode();
}
