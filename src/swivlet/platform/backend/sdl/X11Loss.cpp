#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <swivlet/platform/backend/sdl/X11Loss.h>

namespace swivlet {

namespace backend::sdl {
namespace {

// The calls needed, from the Xlib already in the process (SDL's). Looked up
// rather than linked, so that the handler goes to the very Xlib that SDL
// uses, whether SDL links it or loads it itself.
struct TXlib {
  XIOErrorHandler (*SetIOErrorHandler)(XIOErrorHandler) = nullptr;
  char* (*NameOf)(Display*) = nullptr;

  static TXlib Loaded() {
    TXlib xlib;
    void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return xlib;
    xlib.SetIOErrorHandler = reinterpret_cast<decltype(xlib.SetIOErrorHandler)>(::dlsym(library, "XSetIOErrorHandler"));
    xlib.NameOf = reinterpret_cast<decltype(xlib.NameOf)>(::dlsym(library, "XDisplayString"));
    // SDL keeps the library loaded; this reference only balances the lookup.
    ::dlclose(library);
    return xlib;
  }
};

TXlib Xlib;
XIOErrorHandler Previous = nullptr;
int ExitStatus = 1;

[[noreturn]] int ExitOnLoss(Display* display) {
  const char* name = Xlib.NameOf != nullptr ? Xlib.NameOf(display) : nullptr;
  std::fprintf(stderr, "%s: lost the connection to the X display \"%s\" (the X server went away); the program ends\n",
               program_invocation_short_name, name != nullptr ? name : "");
  ::_exit(ExitStatus);
}

}  // namespace

void TExitOnDisplayLoss::Install(int exitStatus) {
  if (FInstalled) return;
  const TXlib xlib = TXlib::Loaded();
  if (xlib.SetIOErrorHandler == nullptr) return;
  Xlib = xlib;
  ExitStatus = exitStatus;
  Previous = Xlib.SetIOErrorHandler(&ExitOnLoss);
  FInstalled = true;
}

TExitOnDisplayLoss::~TExitOnDisplayLoss() {
  if (!FInstalled) return;
  // Xlib is still there after SDL's teardown when SDL links it; when SDL
  // loaded it and let it go, nothing is left to restore.
  if (const TXlib xlib = TXlib::Loaded(); xlib.SetIOErrorHandler != nullptr) xlib.SetIOErrorHandler(Previous);
}

}  // namespace backend::sdl

}  // namespace swivlet
