#pragma once

namespace swivlet {
// What the SDL backend does when the connection to an X server breaks: the
// process ends at once, with a message on stderr and a status of its own.
//
// Xlib's own reaction is to call exit. The exit handlers would then tear the
// windows down over the dead connection, and a call on a connection in that
// state can wait for ever. Nothing can be done without the display, so the
// process ends without running anything more.

namespace backend::sdl {

class TExitOnDisplayLoss {
 public:
  TExitOnDisplayLoss() = default;
  TExitOnDisplayLoss(const TExitOnDisplayLoss&) = delete;
  TExitOnDisplayLoss& operator=(const TExitOnDisplayLoss&) = delete;
  // Puts the handler that was there before back.
  ~TExitOnDisplayLoss();

  // Installs the handler, ending with exitStatus, in the Xlib that SDL
  // talks through; nothing when no Xlib is loaded.
  void Install(int exitStatus);

 private:
  bool FInstalled = false;
};

}  // namespace backend::sdl

}  // namespace swivlet
