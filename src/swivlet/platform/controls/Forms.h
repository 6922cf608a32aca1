#pragma once
// TForm, a top-level window, and TApplication with the global Application:
// the message loop that turns backend events into control input, paints
// what was invalidated once per turn and presents it.
//
// The window frame is nominal, as the window system draws its own: a form's
// Width and Height are its outer size, and its client area is what the
// classic sizeable frame leaves, FrameBorder (8) pixels on the left, right
// and bottom and FrameBorder + CaptionHeight (8 + 23 = 31) at the top. A
// 701 x 736 form so has a 685 x 697 client area, and the backend window is
// made with that client size at (Left + 8, Top + 31). A form without a
// border (bsNone) has no frame.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/backend/Backend.h>
#include <swivlet/platform/classes/Reader.h>
#include <swivlet/platform/classes/Resources.h>
#include <swivlet/platform/controls/Controls.h>
#include <swivlet/platform/controls/Font.h>

namespace swivlet {

inline constexpr int FrameBorder = 8;
inline constexpr int CaptionHeight = 23;
// The width of a vertical scroll bar and the height of a horizontal one.
inline constexpr int ScrollBarSize = 17;

enum TBorderIcon : std::uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
inline constexpr std::array<std::string_view, 4> BorderIconNames{"biSystemMenu", "biMinimize", "biMaximize", "biHelp"};
using TBorderIcons = TSet<TBorderIcon, std::uint8_t>;
enum TWindowState : std::uint8_t { wsNormal, wsMinimized, wsMaximized };
inline constexpr std::array<std::string_view, 3> WindowStateNames{"wsNormal", "wsMinimized", "wsMaximized"};
enum TPosition : std::uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
inline constexpr std::array<std::string_view, 8> PositionNames{
    "poDesigned",     "poDefault",       "poDefaultPosOnly", "poDefaultSizeOnly",
    "poScreenCenter", "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"};
enum TCloseAction : std::uint8_t { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TEvent<TObject*, TCloseAction&>;

class TApplication;

class TForm : public TWinControl {
  SWIVLET_PUBLISHED_CLASS(TForm)

 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  TRect ClientRect() const override;
  TPoint ClientOrigin() const override;
  void SetClientWidth(int value);
  void SetClientHeight(int value);

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons value) { FBorderIcons = value; }
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState value) { FWindowState = value; }
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition value) { FPosition = value; }
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool value);
  bool Scaled() const { return FScaled; }
  void SetScaled(bool value) { FScaled = value; }
  int PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int value) { FPixelsPerInch = value; }
  int TextHeight() const { return FTextHeight; }
  void SetTextHeight(int value) { FTextHeight = value; }
  bool OldCreateOrder() const { return FOldCreateOrder; }
  void SetOldCreateOrder(bool value) { FOldCreateOrder = value; }
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool value) { FKeyPreview = value; }
  TFont* Font() const { return FFont.get(); }

  // The control with the keyboard focus, or nullptr. Setting it focuses
  // the control (it must lie on this form and be able to take the focus).
  TWinControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* value);
  // Moves the focus to the next (or previous) tab stop, wrapping around.
  void SelectNext(TWinControl* current, bool goForward, bool checkTabStop);

  // Creates the window, hidden; nothing when it exists.
  void HandleNeeded();
  bool HandleAllocated() const { return FWindow != backend::NoWindow; }
  backend::TWindowId WindowHandle() const { return FWindow; }
  // Shows the window and activates the form: without an ActiveControl the
  // first tab stop in tab order gets the focus.
  void Show();
  void Hide();
  // Asks OnClose; hides the form, and closing the main form ends the
  // application.
  void Close();

  // The scroll position of the content (AutoScroll) and whether each bar
  // shows.
  TPoint ScrollPos() const { return FScrollPos; }
  bool HorzScrollBarVisible() const { return FHorzBar; }
  bool VertScrollBarVisible() const { return FVertBar; }
  // Scrolls the content to pos (clamped to the range).
  void ScrollTo(TPoint pos);
  // The extent of the visible children, in unscrolled client coordinates.
  TPoint ScrollRange() const;

  // The part of the client area that waits to be painted (empty when none):
  // the bounding rectangle of the dirty rectangles.
  TRect DirtyRect() const;
  // The dirty rectangles, each painted and presented on its own: parts far
  // apart (a slider and the picture it turns) stay apart, so that the space
  // between them is neither composed nor presented.
  std::span<const TRect> DirtyRects() const { return {FDirty.data(), FDirtyCount}; }
  // Paints each dirty rectangle into the window's image and presents it.
  void PaintInvalid();
  // The window's image (client size, 32-bit bottom-up). Only the parts
  // presented last are sure to be current: a control that replaces its clip
  // region may paint beyond the part being painted, and such pixels are
  // painted over, in order, before they are ever presented.
  backend::TFrame Frame() const;

  // One backend event for this form's window.
  void DispatchEvent(const backend::TEvent& event);

  void AfterConstruction() override;
  void Loaded() override;
  // Marks the whole client area for repainting.
  void Invalidate() override;
  void SetBounds(int left, int top, int width, int height) override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TCloseEvent OnClose;

 protected:
  friend class TWinControl;
  void InvalidateRect(const TRect& rect) override;
  void PaintTo(HDC dc) override;
  void TextChanged() override;
  // A control under it goes away (possibly from its destructor): it loses
  // the focus and the mouse capture.
  void ControlGone(TControl* control);
  // The focused control going away loses the focus without being told.
  void Notification(TComponent* component, TOperation operation) override;
  bool IsClientSizeStored() const { return false; }
  bool IsScaledStored() const { return FScaled; }

 private:
  // ClientWidth and ClientHeight in the shape the property table takes.
  int FormClientWidth() const { return ClientWidth(); }
  int FormClientHeight() const { return ClientHeight(); }
  int FrameLeft() const;
  int FrameTop() const;
  int FrameRight() const { return FrameLeft(); }
  int FrameBottom() const { return FrameLeft(); }
  int OuterClientWidth() const;
  int OuterClientHeight() const;
  void UpdateScrollBars();
  void PaintScrollBars(HDC dc);
  bool ScrollBarMouseDown(TPoint pos);
  void RecreateImage();
  // Asks the backend for the client size the bounds and frame leave.
  void SyncWindowSize();
  void ReleaseImage();
  void DispatchMouse(const backend::TEvent& event);
  void DispatchKey(const backend::TEvent& event);
  TPoint ToControl(const TControl* control, TPoint clientPos) const;

  TFormBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons{biSystemMenu, biMinimize, biMaximize};
  TWindowState FWindowState = wsNormal;
  TPosition FPosition = poDesigned;
  bool FAutoScroll = true;
  bool FScaled = true;
  int FPixelsPerInch = 96;
  int FTextHeight = 13;
  bool FOldCreateOrder = false;
  bool FKeyPreview = false;
  std::unique_ptr<TFont> FFont;
  TWinControl* FActiveControl = nullptr;
  backend::TWindowId FWindow = backend::NoWindow;
  HDC FImageDC = nullptr;
  HBITMAP FImage = nullptr;
  HGDIOBJ FOldImage = nullptr;
  void* FImageBits = nullptr;
  int FImageWidth = 0;
  int FImageHeight = 0;
  // At most this many dirty rectangles are kept apart; beyond, a new one
  // joins the one it grows least.
  static constexpr std::size_t MaxDirtyRects = 8;
  std::array<TRect, MaxDirtyRects> FDirty{};
  std::size_t FDirtyCount = 0;
  TPoint FScrollPos;
  bool FHorzBar = false;
  bool FVertBar = false;
  TControl* FCaptureControl = nullptr;
};

class TApplication : public TComponent {
  SWIVLET_PUBLISHED_CLASS(TApplication)

 public:
  explicit TApplication(TComponent* owner);
  ~TApplication() override;

  // The backend that windows are made with; the SDL one is made on first
  // use unless a test installed another.
  backend::TBackend& Backend();
  void SetBackend(std::unique_ptr<backend::TBackend> value);
  bool HasBackend() const { return FBackend != nullptr; }

  // Runs the platform's start-up (once) and the installed InitProc.
  void Initialize();
  // Creates a form of class F owned by the application and reads it from
  // its embedded form data (the resource named after its class in upper
  // case, when there is one); the first form made this way becomes the main
  // form, its window created, still hidden.
  template <class F>
  void CreateForm(F*& reference) {
    StartPlatform();
    F* form = new F(this);
    try {
      ReadForm(*form);
      // A form whose window cannot be made is dropped as well.
      FormCreated(*form);
    } catch (...) {
      RemoveComponent(form);
      throw;
    }
    reference = form;
  }
  // Shows the main form and handles messages until the application
  // terminates (or the backend has nothing more to deliver).
  void Run();
  // The status the program ends with after Run: 0, or 128 + the signal's
  // number when a signal (SIGINT, SIGTERM, SIGHUP) ended the loop, as a
  // shell reports a program that a signal stopped.
  int ExitCode() const { return FExitCode; }
  // Waits for one event (or a due timer), handles it, and paints.
  void HandleMessage();
  // Handles the events already waiting, then paints.
  void ProcessMessages();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }

  TForm* MainForm() const { return FMainForm; }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& value) { FTitle = value; }

  // Reports e in a message box with the title as caption.
  void HandleException(const std::exception& e);

  // A timer for the message loop: callback runs on the loop's thread every
  // intervalMs until KillTimer. Returns its id (never 0).
  int SetTimer(std::function<void()> callback, DWORD intervalMs);
  void KillTimer(int id);

  // Destroys every form (the last made first), then the application's
  // other components, and forgets the main form, leaving the backend: the
  // application as after Initialize (used between tests).
  void DestroyForms();
  // The application's teardown: DestroyForms, then the backend (closing
  // the display). Runs by itself when the program ends, by returning from
  // main or calling exit, before any object of static storage duration is
  // destroyed, so everything the forms use on the way still stands (the
  // property tables, the raster layer, the font); a program may call it
  // earlier. Does nothing more when nothing is left.
  void Shutdown();

  // The platform's start-up: registers the picture formats and the
  // control classes. Runs once; later calls do nothing.
  static void StartPlatform();

  // Paints every form with a dirty area.
  void PaintForms();

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct TTimer {
    int Id;
    std::function<void()> Callback;
    DWORD Interval;
    std::uint64_t Due;
  };
  static void ReadForm(TForm& form);
  void FormCreated(TForm& form);
  void Dispatch(const backend::TEvent& event);
  // One turn of the loop; false when the backend has nothing more to
  // deliver and no timer runs.
  bool HandleOne();
  bool RunDueTimers();
  DWORD NextTimeout() const;

  std::unique_ptr<backend::TBackend> FBackend;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  int FExitCode = 0;
  std::string FTitle;
  std::vector<TTimer> FTimers;
  int FNextTimer = 1;
};

// The application's initialisation hook, called by Initialize when set.
extern std::function<void()> InitProc;
extern TApplication Application;

}  // namespace swivlet
