// Project1: starts the application, creates the main window from its
// embedded form data and runs the message loop.

#include <exception>
#include <iostream>

#include "demo/Unit1.h"

int main() {
  RegisterDemoClasses();
  try {
    Application.Initialize();
    Application.CreateForm(Form1);
  } catch (const std::exception& e) {
    // The window is never shown when it cannot be made.
    std::cerr << "swivlet-demo: " << e.what() << "\n";
    return 1;
  }
  Application.Run();
  // The end of the program destroys the window and everything on it.
  Application.DestroyForms();
  return 0;
}
