// The backend on a real window system, through SDL2: each window shows its
// frames through SDL's window surface (software, no renderer), updated for
// the presented rectangle only. The only code of the project that includes
// SDL.

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <swivlet/platform/backend/Backend.h>
#include <swivlet/platform/backend/sdl/X11Loss.h>

namespace swivlet {

#if !SDL_VERSION_ATLEAST(2, 26, 0)
#error "The SDL backend needs SDL 2.26 or later"
#endif

namespace backend {
namespace {

[[noreturn]] void RaiseSdl(const std::string& what) { Raise<EBackendError>(what + ": " + SDL_GetError()); }

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The displays the environment names, for messages: DISPLAY=":1" and
// WAYLAND_DISPLAY="wayland-0"; empty when it names none.
std::string NamedDisplays() {
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!EnvironmentSet(name)) continue;
    if (!named.empty()) named += " and ";
    named.append(name).append("=\"").append(std::getenv(name)).append("\"");
  }
  return named;
}

// SDL's video subsystem on a display a person can see. Left to itself, SDL
// falls back on an invisible driver (offscreen, dummy) when no display
// answers, and the program runs on, showing nothing, until it is killed.
// So unless the user names a driver (SDL_VIDEODRIVER), only the real ones
// whose display the environment names are tried, in SDL's own order.
class TSdlVideo {
 public:
  TSdlVideo() {
    if (FAlive) Raise<EInvalidOperation>("Only one SDL backend can exist at a time");
    // Closing the last window is the application's decision, reported as a
    // Close event like any other.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Signals are the backend's own (TSignalQuit).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const std::string chosen = asked != nullptr ? asked : "";
    if (chosen.empty()) {
      std::string real;
      if (EnvironmentSet("DISPLAY")) real = "x11";
      if (EnvironmentSet("WAYLAND_DISPLAY")) real += real.empty() ? "wayland" : ",wayland";
      if (real.empty())
        Raise<EBackendError>(
            "No display to show a window on: neither DISPLAY nor WAYLAND_DISPLAY is set. Run the program inside a "
            "graphical session (X11 or Wayland), or under a virtual X server such as Xvfb.");
      SDL_SetHint(SDL_HINT_VIDEODRIVER, real.c_str());
    }
    const int failed = SDL_InitSubSystem(SDL_INIT_VIDEO);
    if (failed == 0) {
      if (chosen.empty()) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
      FAlive = true;
      return;
    }
    const std::string why = SDL_GetError();
    SDL_Quit();
    const std::string named = NamedDisplays();
    if (!chosen.empty())
      Raise<EBackendError>("Cannot start the video driver \"" + chosen + "\" that SDL_VIDEODRIVER names" +
                           (named.empty() ? std::string() : " on " + named) + ": " + why);
    Raise<EBackendError>("Cannot reach the display named by " + named + ": no display server answers there (" + why +
                         "). A value left from an earlier session, such as an ssh login, names a display that is "
                         "gone; run the program inside a graphical session, or under a virtual X server such as "
                         "Xvfb.");
  }
  ~TSdlVideo() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    FAlive = false;
  }
  TSdlVideo(const TSdlVideo&) = delete;
  TSdlVideo& operator=(const TSdlVideo&) = delete;

 private:
  static inline bool FAlive = false;
};

// SIGINT, SIGTERM and SIGHUP end the program through its loop: each becomes
// a Quit event that names the signal, and the application ends as on any
// other request, tearing down in order. A signal whose disposition is not
// the default (ignored, as under nohup, or handled by the program) is left
// alone.
//
// A handler may do next to nothing, so it writes the signal's number into a
// pipe; a thread reads the pipe and queues the event, which also wakes a
// loop that waits. The handler is installed without SA_RESTART, so a wait
// it interrupts returns at once either way.
class TSignalQuit {
 public:
  TSignalQuit() {
    // One event type for the process: SDL never gives a registered one back.
    static const std::uint32_t type = SDL_RegisterEvents(1);
    if (type == static_cast<std::uint32_t>(-1)) Raise<EBackendError>("Cannot register an SDL event for signals");
    FEventType = type;
    FInstalled.reserve(Signals.size());
    const int readEnd = Pipe()[0];
    // The thread takes no signals itself: they go to the loop's thread.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      FThread = std::thread([readEnd] { Forward(readEnd, type); });
    } catch (const std::system_error& e) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      Raise<EBackendError>(std::string("Cannot start the thread that turns signals into events: ") + e.what());
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    for (const int signal : Signals) {
      struct sigaction previous {};
      if (sigaction(signal, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
          previous.sa_handler != SIG_DFL)
        continue;
      struct sigaction action {};
      action.sa_handler = &OnSignal;
      sigfillset(&action.sa_mask);
      if (sigaction(signal, &action, nullptr) == 0) FInstalled.push_back({signal, previous});
    }
  }

  ~TSignalQuit() {
    // First no new signal comes in, then the thread is told to stop (a 0
    // byte behind every signal already written) and awaited.
    for (const auto& [signal, previous] : FInstalled) sigaction(signal, &previous, nullptr);
    const unsigned char stop = 0;
    while (::write(Pipe()[1], &stop, 1) != 1 && (errno == EINTR || errno == EAGAIN)) std::this_thread::yield();
    FThread.join();
  }

  TSignalQuit(const TSignalQuit&) = delete;
  TSignalQuit& operator=(const TSignalQuit&) = delete;

  // The SDL event type of a signal's event; its code is the signal.
  std::uint32_t EventType() const { return FEventType; }

 private:
  static constexpr std::array<int, 3> Signals{SIGINT, SIGTERM, SIGHUP};

  // Made once and kept for the process's life, so that a handler running
  // on another thread while a backend goes away never writes to a closed,
  // or reused, descriptor. The write end never blocks: a handler never
  // waits, and a full pipe already holds a request to quit.
  static const std::array<int, 2>& Pipe() {
    static const std::array<int, 2> fds = [] {
      std::array<int, 2> p{};
      if (::pipe2(p.data(), O_CLOEXEC) != 0 || ::fcntl(p[1], F_SETFL, O_NONBLOCK) != 0)
        Raise<EBackendError>(std::string("Cannot make the pipe for signals: ") + std::strerror(errno));
      WriteEnd.store(p[1]);
      return p;
    }();
    return fds;
  }

  static void OnSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (::write(WriteEnd.load(std::memory_order_relaxed), &byte, 1) < 0) {
      // Full: a signal is already waiting to be read.
    }
    errno = saved;
  }

  static void Forward(int readEnd, std::uint32_t type) {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(readEnd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || byte == 0) return;
      SDL_Event event{};
      event.type = type;
      event.user.code = byte;
      SDL_PushEvent(&event);
    }
  }

  static inline std::atomic<int> WriteEnd{-1};
  static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads it");

  struct TInstalled {
    int Signal;
    struct sigaction Previous;
  };
  std::uint32_t FEventType = 0;
  std::thread FThread;
  std::vector<TInstalled> FInstalled;
};

TModifiers ModifiersOf(std::uint16_t mod) {
  TModifiers modifiers;
  if ((mod & KMOD_SHIFT) != 0) modifiers.Include(TModifier::Shift);
  if ((mod & KMOD_CTRL) != 0) modifiers.Include(TModifier::Ctrl);
  if ((mod & KMOD_ALT) != 0) modifiers.Include(TModifier::Alt);
  return modifiers;
}

TMouseButtons ButtonsOf(std::uint32_t state) {
  TMouseButtons buttons;
  if ((state & SDL_BUTTON_LMASK) != 0) buttons.Include(TMouseButton::Left);
  if ((state & SDL_BUTTON_MMASK) != 0) buttons.Include(TMouseButton::Middle);
  if ((state & SDL_BUTTON_RMASK) != 0) buttons.Include(TMouseButton::Right);
  return buttons;
}

std::optional<TMouseButton> ButtonOf(std::uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return TMouseButton::Left;
    case SDL_BUTTON_MIDDLE:
      return TMouseButton::Middle;
    case SDL_BUTTON_RIGHT:
      return TMouseButton::Right;
    default:
      return std::nullopt;
  }
}

// The keypad's digit keys and its decimal point act as navigation keys while
// Num Lock is off.
WORD KeypadKey(SDL_Keycode key, bool numLock) {
  struct TKeypad {
    SDL_Keycode Sdl;
    WORD Digit;
    WORD Navigation;
  };
  static constexpr TKeypad keypad[] = {
      {SDLK_KP_0, VK_NUMPAD0 + 0, VK_INSERT},  {SDLK_KP_1, VK_NUMPAD0 + 1, VK_END},
      {SDLK_KP_2, VK_NUMPAD0 + 2, VK_DOWN},    {SDLK_KP_3, VK_NUMPAD0 + 3, VK_NEXT},
      {SDLK_KP_4, VK_NUMPAD0 + 4, VK_LEFT},    {SDLK_KP_5, VK_NUMPAD0 + 5, 0},
      {SDLK_KP_6, VK_NUMPAD0 + 6, VK_RIGHT},   {SDLK_KP_7, VK_NUMPAD0 + 7, VK_HOME},
      {SDLK_KP_8, VK_NUMPAD0 + 8, VK_UP},      {SDLK_KP_9, VK_NUMPAD0 + 9, VK_PRIOR},
      {SDLK_KP_PERIOD, VK_DECIMAL, VK_DELETE},
  };
  for (const TKeypad& k : keypad)
    if (k.Sdl == key) return numLock ? k.Digit : k.Navigation;
  return 0;
}

// The virtual key of an SDL key, 0 for keys outside the set. Letters and
// digits fall back on the key's position where the layout puts another
// symbol there.
WORD VirtualKeyOf(const SDL_Keysym& keysym) {
  const SDL_Keycode key = keysym.sym;
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WORD>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WORD>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<WORD>(VK_F1 + (key - SDLK_F1));
  switch (key) {
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    case SDLK_PAUSE:
      return VK_PAUSE;
    case SDLK_CAPSLOCK:
      return VK_CAPITAL;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
      return VK_MENU;
    case SDLK_KP_MULTIPLY:
      return VK_MULTIPLY;
    case SDLK_KP_PLUS:
      return VK_ADD;
    case SDLK_KP_MINUS:
      return VK_SUBTRACT;
    case SDLK_KP_DIVIDE:
      return VK_DIVIDE;
    default:
      break;
  }
  if (const WORD keypad = KeypadKey(key, (keysym.mod & KMOD_NUM) != 0); keypad != 0) return keypad;
  const SDL_Scancode scan = keysym.scancode;
  if (scan >= SDL_SCANCODE_A && scan <= SDL_SCANCODE_Z) return static_cast<WORD>('A' + (scan - SDL_SCANCODE_A));
  if (scan >= SDL_SCANCODE_1 && scan <= SDL_SCANCODE_9) return static_cast<WORD>('1' + (scan - SDL_SCANCODE_1));
  if (scan == SDL_SCANCODE_0) return '0';
  return 0;
}

class TSdlBackend final : public TBackend {
 public:
  TSdlBackend() {
    // X11 shows window surfaces through its own image transfer; a renderer
    // would only add a texture upload. Other drivers (Wayland) need SDL's
    // renderer behind the surface, so there SDL chooses.
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      FDisplayLoss.Install(ExitDisplayLost);
    }
  }

  ~TSdlBackend() override {
    for (const auto& [id, window] : FWindows) SDL_DestroyWindow(window);
  }

  TSdlBackend(const TSdlBackend&) = delete;
  TSdlBackend& operator=(const TSdlBackend&) = delete;

  TWindowId CreateWindow(const TWindowParams& params) override {
    detail::CheckClientSize(params.ClientSize);
    const int x = params.Pos ? params.Pos->X : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    const int y = params.Pos ? params.Pos->Y : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    std::uint32_t flags = SDL_WINDOW_HIDDEN;
    if (params.Resizable) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* window =
        SDL_CreateWindow(params.Title.c_str(), x, y, params.ClientSize.Width, params.ClientSize.Height, flags);
    if (window == nullptr) RaiseSdl("Cannot create the window \"" + params.Title + "\"");
    const TWindowId id = SDL_GetWindowID(window);
    if (id == NoWindow) {
      SDL_DestroyWindow(window);
      RaiseSdl("Cannot identify the new window \"" + params.Title + "\"");
    }
    FWindows.emplace(id, window);
    return id;
  }

  void DestroyWindow(TWindowId window) override {
    SDL_DestroyWindow(Live(window));
    FWindows.erase(window);
    std::erase_if(FPending, [window](const TEvent& e) { return e.Window == window; });
  }

  void SetTitle(TWindowId window, const std::string& title) override {
    SDL_SetWindowTitle(Live(window), title.c_str());
  }

  void SetVisible(TWindowId window, bool visible) override {
    if (visible)
      SDL_ShowWindow(Live(window));
    else
      SDL_HideWindow(Live(window));
  }

  void SetClientSize(TWindowId window, TSize size) override {
    SDL_Window* w = Live(window);
    detail::CheckClientSize(size);
    SDL_SetWindowSize(w, size.Width, size.Height);
  }

  TSize ClientSize(TWindowId window) const override {
    TSize size;
    SDL_GetWindowSize(Live(window), &size.Width, &size.Height);
    return size;
  }

  void Present(TWindowId window, const TFrame& frame, const TRect& dirty) override {
    SDL_Window* w = Live(window);
    detail::CheckFrame(frame);
    // Fetched on every present: SDL replaces the surface after a resize.
    SDL_Surface* surface = SDL_GetWindowSurface(w);
    if (surface == nullptr) RaiseSdl("Cannot reach the window's surface");
    const TRect area = detail::PresentArea(frame, TSize{surface->w, surface->h}, dirty);
    if (area.Left == area.Right) return;
    const int width = static_cast<int>(area.Width());
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) RaiseSdl("Cannot lock the window's surface");
    auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
    const std::ptrdiff_t bytesPerPixel = surface->format->BytesPerPixel;
    int converted = 0;
    for (std::int32_t y = area.Top; y < area.Bottom && converted == 0; ++y)
      converted =
          SDL_ConvertPixels(width, 1, SDL_PIXELFORMAT_XRGB8888, detail::FramePixel(frame, area.Left, y), width * 4,
                            surface->format->format,
                            pixels + std::ptrdiff_t{y} * surface->pitch + area.Left * bytesPerPixel, surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (converted != 0) RaiseSdl("Cannot convert the frame to the window's pixel format");
    const SDL_Rect rect{area.Left, area.Top, width, static_cast<int>(area.Height())};
    if (SDL_UpdateWindowSurfaceRects(w, &rect, 1) != 0) RaiseSdl("Cannot update the window");
  }

  std::optional<TEvent> WaitEvent(DWORD timeoutMs) override {
    const std::uint64_t start = SDL_GetTicks64();
    for (;;) {
      if (!FPending.empty()) return Next();
      SDL_Event event;
      if (timeoutMs == INFINITE) {
        if (SDL_WaitEvent(&event) == 0) RaiseSdl("Waiting for events failed");
      } else {
        const std::uint64_t elapsed = SDL_GetTicks64() - start;
        const std::uint64_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        const int got = left == 0
                            ? SDL_PollEvent(&event)
                            : SDL_WaitEventTimeout(&event, static_cast<int>(std::min<std::uint64_t>(left, INT_MAX)));
        if (got == 0) {
          if (left == 0) return std::nullopt;
          continue;
        }
      }
      Translate(event);
    }
  }

  std::optional<TEvent> PollEvent() override {
    SDL_Event event;
    while (FPending.empty() && SDL_PollEvent(&event) != 0) Translate(event);
    if (FPending.empty()) return std::nullopt;
    return Next();
  }

  void ShowMessageBox(TWindowId parent, TMessageBoxKind kind, const std::string& title,
                      const std::string& text) override {
    SDL_Window* owner = parent == NoWindow ? nullptr : Live(parent);
    std::uint32_t flags = SDL_MESSAGEBOX_INFORMATION;
    if (kind == TMessageBoxKind::Warning) flags = SDL_MESSAGEBOX_WARNING;
    if (kind == TMessageBoxKind::Error) flags = SDL_MESSAGEBOX_ERROR;
    if (SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), owner) != 0)
      RaiseSdl("Cannot show the message box \"" + title + "\"");
  }

  std::uint64_t TickCount() const override { return SDL_GetTicks64(); }

 private:
  SDL_Window* Live(TWindowId window) const {
    const auto it = FWindows.find(window);
    if (it == FWindows.end()) Raise<EInvalidOperation>("No window with id " + std::to_string(window));
    return it->second;
  }

  bool Ours(TWindowId window) const { return FWindows.contains(window); }

  TEvent Next() {
    TEvent event = std::move(FPending.front());
    FPending.pop_front();
    return event;
  }

  void Queue(TEventKind kind, TWindowId window, auto&& fill) {
    TEvent event;
    event.Kind = kind;
    event.Window = window;
    fill(event);
    FPending.push_back(std::move(event));
  }

  void QueueExpose(TWindowId window, TSize size) {
    Queue(TEventKind::Expose, window, [&](TEvent& e) { e.Rect = Rect(0, 0, size.Width, size.Height); });
  }

  // Turns one SDL event into our events (none for events we do not use or
  // for windows that are not ours).
  void Translate(const SDL_Event& event) {
    const auto none = [](TEvent&) {};
    if (event.type == FSignals.EventType()) {
      Queue(TEventKind::Quit, NoWindow, [&](TEvent& e) { e.Signal = event.user.code; });
      return;
    }
    switch (event.type) {
      case SDL_QUIT:
        Queue(TEventKind::Quit, NoWindow, none);
        return;
      case SDL_WINDOWEVENT: {
        const TWindowId id = event.window.windowID;
        if (!Ours(id)) return;
        switch (event.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            const TSize size{event.window.data1, event.window.data2};
            Queue(TEventKind::Resize, id, [&](TEvent& e) { e.Size = size; });
            QueueExpose(id, size);
            return;
          }
          case SDL_WINDOWEVENT_EXPOSED:
            QueueExpose(id, ClientSize(id));
            return;
          case SDL_WINDOWEVENT_CLOSE:
            Queue(TEventKind::Close, id, none);
            return;
          default:
            return;
        }
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const WORD key = VirtualKeyOf(event.key.keysym);
        if (!Ours(event.key.windowID) || key == 0) return;
        Queue(event.type == SDL_KEYDOWN ? TEventKind::KeyDown : TEventKind::KeyUp, event.key.windowID, [&](TEvent& e) {
          e.Key = key;
          e.Repeat = event.key.repeat != 0;
          e.Modifiers = ModifiersOf(event.key.keysym.mod);
        });
        return;
      }
      case SDL_TEXTINPUT:
        if (!Ours(event.text.windowID)) return;
        Queue(TEventKind::TextInput, event.text.windowID, [&](TEvent& e) { e.Text = event.text.text; });
        return;
      case SDL_MOUSEMOTION:
        FButtons = ButtonsOf(event.motion.state);
        if (!Ours(event.motion.windowID)) return;
        Queue(TEventKind::MouseMove, event.motion.windowID, [&](TEvent& e) {
          e.Pos = Point(event.motion.x, event.motion.y);
          e.Buttons = FButtons;
          e.Modifiers = ModifiersOf(static_cast<std::uint16_t>(SDL_GetModState()));
        });
        return;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const std::optional<TMouseButton> button = ButtonOf(event.button.button);
        if (!button) return;
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        if (down)
          FButtons.Include(*button);
        else
          FButtons.Exclude(*button);
        if (!Ours(event.button.windowID)) return;
        Queue(down ? TEventKind::MouseDown : TEventKind::MouseUp, event.button.windowID, [&](TEvent& e) {
          e.Pos = Point(event.button.x, event.button.y);
          e.Button = *button;
          e.Buttons = FButtons;
          e.Clicks = std::max(1, int{event.button.clicks});
          e.Modifiers = ModifiersOf(static_cast<std::uint16_t>(SDL_GetModState()));
        });
        return;
      }
      case SDL_MOUSEWHEEL: {
        const std::int32_t notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (!Ours(event.wheel.windowID) || notches == 0) return;
        Queue(TEventKind::MouseWheel, event.wheel.windowID, [&](TEvent& e) {
          e.Pos = Point(event.wheel.mouseX, event.wheel.mouseY);
          e.WheelDelta = notches * 120;
          e.Buttons = FButtons;
          e.Modifiers = ModifiersOf(static_cast<std::uint16_t>(SDL_GetModState()));
        });
        return;
      }
      default:
        return;
    }
  }

  // Declared in the order they start; they stop in reverse. The handler for
  // a lost display stays until SDL has closed its connection.
  sdl::TExitOnDisplayLoss FDisplayLoss;
  TSdlVideo FVideo;
  TSignalQuit FSignals;
  std::map<TWindowId, SDL_Window*> FWindows;
  std::deque<TEvent> FPending;
  TMouseButtons FButtons;
};

}  // namespace

std::unique_ptr<TBackend> CreateBackend() {
  return TranslateOutOfMemory([] { return std::make_unique<TSdlBackend>(); });
}

}  // namespace backend

}  // namespace swivlet
