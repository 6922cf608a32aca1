#pragma once
// The one seam between the component library and the outside world: top-level
// windows that show finished frames, the input and window events they
// receive, message boxes and a millisecond clock. backend/sdl drives a real
// window system; backend/headless keeps everything in memory for tests.
//
// Everything is single-threaded: a backend is used from the thread that made
// it. Client coordinates have their origin at the top-left pixel of a
// window's client area, x to the right, y downward.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <swivlet/platform/backend/Keys.h>
#include <swivlet/platform/rtl/Set.h>
#include <swivlet/platform/rtl/SysUtils.h>
#include <swivlet/platform/rtl/Types.h>

// Xlib defines Expose as macro; the names below stay usable whichever order
// a program includes the headers in.
#pragma push_macro("Expose")
#undef Expose

namespace swivlet {

// The window system cannot be reached or refused a request (no display, the
// video driver failed to start, a window could not be made).
class EBackendError : public Exception {
 public:
  using Exception::Exception;
};

// Wait without a time limit.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

namespace backend {

// Identifies a window of one backend; never NoWindow for a live window.
using TWindowId = std::uint32_t;
inline constexpr TWindowId NoWindow = 0;

using swivlet::TSize;

enum class TMouseButton : std::uint8_t { Left, Right, Middle };
using TMouseButtons = TSet<TMouseButton, std::uint8_t>;

enum class TModifier : std::uint8_t { Shift, Ctrl, Alt };
using TModifiers = TSet<TModifier, std::uint8_t>;

enum class TEventKind : std::uint8_t {
  MouseDown,   // Button pressed at Pos; Clicks is 2 for a double click
  MouseUp,     // Button released at Pos
  MouseMove,   // pointer at Pos; while a button is held the window keeps
               // receiving moves outside its client area
  MouseWheel,  // WheelDelta at Pos: 120 per notch, positive away from the user
  KeyDown,     // Key pressed (Repeat when held down and repeating)
  KeyUp,       // Key released
  TextInput,   // Text typed, UTF-8; comes after the KeyDown that produced it
  Resize,      // the client area is now Size; the content is lost, an Expose
               // of the whole client area follows
  Expose,      // Rect of the client area must be presented again
  Close,       // the user asks to close the window; it stays until destroyed
  Quit,        // the program is asked to end (no window): by the session, or
               // by SIGINT, SIGTERM or SIGHUP under SDL (Signal says which)
};

// One event. Fields that do not belong to the event's kind keep their
// defaults. Buttons are the mouse buttons held after the event, Modifiers the
// modifier keys held during it (mouse and key events).
struct TEvent {
  TEventKind Kind = TEventKind::Expose;
  TWindowId Window = NoWindow;
  TPoint Pos;
  TMouseButton Button = TMouseButton::Left;
  TMouseButtons Buttons;
  TModifiers Modifiers;
  std::int32_t Clicks = 1;
  std::int32_t WheelDelta = 0;
  WORD Key = 0;
  bool Repeat = false;
  std::string Text;
  TSize Size;
  TRect Rect;
  // Quit: the signal that asked the program to end, 0 for any other request.
  std::int32_t Signal = 0;
};

// A finished picture to show: 32-bit pixels, bytes blue, green, red and a
// fourth byte that is ignored; Stride bytes from the start of one row to the
// next in memory. A bottom-up frame (as a DIB section with a positive
// height) holds its bottom row first.
enum class TRowOrder : std::uint8_t { TopDown, BottomUp };
struct TFrame {
  const void* Bits = nullptr;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::ptrdiff_t Stride = 0;
  TRowOrder RowOrder = TRowOrder::BottomUp;
};

struct TWindowParams {
  std::string Title;          // UTF-8
  std::optional<TPoint> Pos;  // screen position asked for the client area's
                              // corner (a window manager may move it); none
                              // lets the window system choose
  TSize ClientSize;
  bool Resizable = false;
};

// Limits of a client area: each side from 1 to MaxClientSide pixels, at most
// MaxClientArea pixels in all.
inline constexpr std::int32_t MaxClientSide = 16384;
inline constexpr std::int64_t MaxClientArea = std::int64_t{1} << 26;

enum class TMessageBoxKind : std::uint8_t { Information, Warning, Error };

class TBackend {
 public:
  TBackend() = default;
  TBackend(const TBackend&) = delete;
  TBackend& operator=(const TBackend&) = delete;
  virtual ~TBackend() = default;

  // Makes a top-level window, hidden. Raises EInvalidOperation for a client
  // size outside MaxClientSide or MaxClientArea, EBackendError when the
  // window system refuses.
  virtual TWindowId CreateWindow(const TWindowParams& params) = 0;
  // Destroys the window; its queued events are dropped. Every call below
  // that names a window raises EInvalidOperation for an id that is not a
  // live window of this backend.
  virtual void DestroyWindow(TWindowId window) = 0;
  virtual void SetTitle(TWindowId window, const std::string& title) = 0;
  // Showing a hidden window leads to an Expose of its whole client area.
  virtual void SetVisible(TWindowId window, bool visible) = 0;
  // Asks for a new client size (limits as CreateWindow); a change is
  // reported by a Resize event like one the user makes.
  virtual void SetClientSize(TWindowId window, TSize size) = 0;
  virtual TSize ClientSize(TWindowId window) const = 0;

  // Copies the part dirty of frame into the window and shows it. The frame's
  // pixel (0, 0) lands on the client area's top-left pixel; dirty is in the
  // same coordinates and is clipped to both the frame and the client area,
  // so a frame of another size than the window (say, painted just before a
  // resize) shows where they overlap and nothing else. Raises
  // EInvalidOperation for a malformed frame (negative size, null bits for a
  // non-empty frame, a stride shorter than a row).
  virtual void Present(TWindowId window, const TFrame& frame, const TRect& dirty) = 0;
  void Present(TWindowId window, const TFrame& frame) { Present(window, frame, Rect(0, 0, frame.Width, frame.Height)); }

  // Returns the next event, sleeping until one arrives or timeoutMs has
  // passed (INFINITE: no limit); none after the time-out. Never polls busily.
  virtual std::optional<TEvent> WaitEvent(DWORD timeoutMs = INFINITE) = 0;
  // Returns the next event if one is ready, without waiting.
  virtual std::optional<TEvent> PollEvent() = 0;

  // Shows a message box over parent (or NoWindow) and returns when it is
  // dismissed. Raises EBackendError when no box can be shown.
  virtual void ShowMessageBox(TWindowId parent, TMessageBoxKind kind, const std::string& title,
                              const std::string& text) = 0;

  // Milliseconds on a monotonic clock; the origin is arbitrary.
  virtual std::uint64_t TickCount() const = 0;
};

// The program's backend: SDL on a display a person can see, else
// EBackendError saying which display it tried and why it failed. Only the
// real video drivers are tried, X11 when DISPLAY is set and Wayland when
// WAYLAND_DISPLAY is, never an invisible stand-in; a driver the user names
// in SDL_VIDEODRIVER is used as it is. Defined in swivlet_backend_sdl; tests
// make a THeadlessBackend instead.
//
// While it exists, the SDL backend turns SIGINT, SIGTERM and SIGHUP into a
// Quit event naming the signal (unless the program ignores or handles the
// signal itself), and a lost connection to the X server ends the process at
// once with ExitDisplayLost and a message on stderr: nothing can be done on
// a dead connection, and tearing windows down over it would hang.
std::unique_ptr<TBackend> CreateBackend();

// Exit statuses of a program on a backend (the values of sysexits.h).
inline constexpr int ExitNoDisplay = 69;    // no display could be reached (EX_UNAVAILABLE)
inline constexpr int ExitDisplayLost = 74;  // the connection to the display was lost (EX_IOERR)

// Shared by the backends.
namespace detail {
// Raises EInvalidOperation unless frame is well formed.
void CheckFrame(const TFrame& frame);
// dirty clipped to the frame and to a client area of the given size; empty
// (all zero) when nothing is left.
TRect PresentArea(const TFrame& frame, TSize client, const TRect& dirty);
// The address of pixel (x, y) of the frame, counted from its top row.
const std::uint8_t* FramePixel(const TFrame& frame, std::int32_t x, std::int32_t y);
// Raises EInvalidOperation unless size is a usable client size.
void CheckClientSize(TSize size);
}  // namespace detail

}  // namespace backend

}  // namespace swivlet

#pragma pop_macro("Expose")
