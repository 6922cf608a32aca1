#pragma once
// The control classes: TControl (bounds, alignment, auto-size, style,
// colour, visibility, mouse and keyboard events), TGraphicControl (a control
// without a surface of its own, painted on its parent's) and TWinControl (a
// control that holds other controls, paints them, and takes the keyboard
// focus), with the small value classes they publish.
//
// Coordinates: a control's Left and Top are in its parent's client area;
// its own drawing and mouse positions are in control coordinates, (0, 0)
// at its top-left corner.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/graphics/Canvas.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Set.h>
#include <swivlet/platform/rtl/Types.h>

// Xlib defines KeyPress as macro; the names below stay usable whichever order
// a program includes the headers in.
#pragma push_macro("KeyPress")
#undef KeyPress

namespace swivlet {

class TWinControl;
class TForm;

// The name table beside an enumeration holds the names form data gives its
// values, in the enumeration's order.

// A window's frame; a control's border is bsNone or bsSingle.
enum TFormBorderStyle : std::uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
inline constexpr std::array<std::string_view, 6> FormBorderStyleNames{"bsNone",   "bsSingle",     "bsSizeable",
                                                                      "bsDialog", "bsToolWindow", "bsSizeToolWin"};
using TBorderStyle = TFormBorderStyle;
// The two a control's border takes.
inline constexpr std::span<const std::string_view> BorderStyleNames = std::span(FormBorderStyleNames).first<2>();
enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
inline constexpr std::array<std::string_view, 3> AlignmentNames{"taLeftJustify", "taRightJustify", "taCenter"};

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
inline constexpr std::array<std::string_view, 7> AlignNames{"alNone",  "alTop",    "alBottom", "alLeft",
                                                            "alRight", "alClient", "alCustom"};
enum TAnchorKind : std::uint8_t { akLeft, akTop, akRight, akBottom };
inline constexpr std::array<std::string_view, 4> AnchorNames{"akLeft", "akTop", "akRight", "akBottom"};
using TAnchors = TSet<TAnchorKind, std::uint8_t>;

enum TControlStyleFlag : std::uint8_t {
  csAcceptsControls,
  csCaptureMouse,
  csDesignInteractive,
  csClickEvents,
  csFramed,
  csSetCaption,
  csOpaque,
  csDoubleClicks,
  csFixedWidth,
  csFixedHeight,
  csNoDesignVisible,
  csReplicatable,
  csNoStdEvents,
  csDisplayDragImage,
  csReflector,
  csActionClient,
  csMenuEvents,
};
using TControlStyle = TSet<TControlStyleFlag, std::uint32_t>;

using TCursor = std::int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crMultiDrag = -16;
inline constexpr TCursor crSQLWait = -17;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;

enum TDragKind : std::uint8_t { dkDrag, dkDock };
inline constexpr std::array<std::string_view, 2> DragKindNames{"dkDrag", "dkDock"};
enum TDragMode : std::uint8_t { dmManual, dmAutomatic };
inline constexpr std::array<std::string_view, 2> DragModeNames{"dmManual", "dmAutomatic"};
enum TDragState : std::uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
enum THelpType : std::uint8_t { htKeyword, htContext };
inline constexpr std::array<std::string_view, 2> HelpTypeNames{"htKeyword", "htContext"};
enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : std::uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag, std::uint8_t>;

using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TEvent<TObject*, TShiftState, int, int>;
using TKeyEvent = TEvent<TObject*, WORD&, TShiftState>;
// One typed character; a handler may change it, 0 swallows it.
using TKeyPressEvent = TEvent<TObject*, char&>;
using TCanResizeEvent = TEvent<TObject*, int&, int&, bool&>;
using TConstrainedResizeEvent = TEvent<TObject*, int&, int&, int&, int&>;
// Source is the object dragged (a control, or a drag object).
using TDragDropEvent = TEvent<TObject*, TObject*, int, int>;
using TDragOverEvent = TEvent<TObject*, TObject*, int, int, TDragState, bool&>;
using TEndDragEvent = TEvent<TObject*, TObject*, int, int>;
// The handler may hand back a drag object of its own (it stays the caller's).
using TStartDragEvent = TEvent<TObject*, TObject*&>;
using TStartDockEvent = TEvent<TObject*, TObject*&>;

// The smallest and largest size a control may take; 0 means no limit.
class TSizeConstraints : public TPersistent {
  SWIVLET_PUBLISHED_CLASS(TSizeConstraints)

 public:
  int MaxHeight() const { return FMaxHeight; }
  void SetMaxHeight(int value);
  int MaxWidth() const { return FMaxWidth; }
  void SetMaxWidth(int value);
  int MinHeight() const { return FMinHeight; }
  void SetMinHeight(int value);
  int MinWidth() const { return FMinWidth; }
  void SetMinWidth(int value);

  void Assign(const TPersistent* source) override;

  // After every change; the control re-applies its bounds.
  TNotifyEvent OnChange;

 private:
  void Change(int& field, int value);

  int FMaxHeight = 0;
  int FMaxWidth = 0;
  int FMinHeight = 0;
  int FMinWidth = 0;
};

// A shortcut menu: assigned to a control's PopupMenu, it pops up (fires
// OnPopup with the screen-independent client position) on a right click
// when AutoPopup is on. It shows no items of its own.
class TPopupMenu : public TComponent {
  SWIVLET_PUBLISHED_CLASS(TPopupMenu)

 public:
  explicit TPopupMenu(TComponent* owner) : TComponent(owner) {}
  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool value) { FAutoPopup = value; }
  // The control that the menu last popped up for, or nullptr.
  TComponent* PopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TComponent* value) { SetReference(FPopupComponent, value); }
  TPoint PopupPoint() const { return FPopupPoint; }
  virtual void Popup(int x, int y);

  TNotifyEvent OnPopup;

 private:
  bool FAutoPopup = true;
  TComponent* FPopupComponent = nullptr;
  TPoint FPopupPoint;
};

class TControl : public TComponent {
  SWIVLET_PUBLISHED_CLASS(TControl)

 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  // Moves the control into value's list of controls (last in it); nullptr
  // takes it out. Raises EInvalidOperation for a parent inside the control
  // itself.
  virtual void SetParent(TWinControl* value);
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* value) override;
  bool HasParent() const { return FParent != nullptr; }

  // The bounds always fit 32-bit coordinates: Left + Width and Top + Height
  // never pass 2147483647. SetWidth and SetHeight raise ERangeError for a
  // size that does not fit beside the position (so form data that gives
  // one is refused, naming the property); a position that leaves less room
  // than the size shrinks the size, as SetBounds does (form data gives the
  // position first, while the size is still the class's default).
  int Left() const { return FLeft; }
  void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
  int Top() const { return FTop; }
  void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
  int Width() const { return FWidth; }
  void SetWidth(int value) {
    CheckExtent(FLeft, value, "Width");
    SetBounds(FLeft, FTop, value, FHeight);
  }
  int Height() const { return FHeight; }
  void SetHeight(int value) {
    CheckExtent(FTop, value, "Height");
    SetBounds(FLeft, FTop, FWidth, value);
  }
  TRect BoundsRect() const { return Rect(FLeft, FTop, FLeft + FWidth, FTop + FHeight); }
  // A rectangle wider or higher than 2147483647 gets that size.
  void SetBoundsRect(const TRect& r);
  // Sets all four at once. Outside loading the size first goes through
  // auto-size (unless Align is alClient), OnCanResize and Constraints. The
  // size that results is clamped to 0 .. the room the position leaves below
  // 2147483647, as the window system clamps a window's size. A change of
  // any of the four repaints, realigns the parent and, unless loading,
  // calls Resize.
  virtual void SetBounds(int left, int top, int width, int height);
  // Re-applies the current bounds through SetBounds; nothing while loading.
  virtual void AdjustSize();

  // The client area in control coordinates; the whole control by default.
  virtual TRect ClientRect() const { return Rect(0, 0, FWidth, FHeight); }
  int ClientWidth() const { return static_cast<int>(ClientRect().Width()); }
  int ClientHeight() const { return static_cast<int>(ClientRect().Height()); }
  // The origin of the client area in the control's own coordinates.
  virtual TPoint ClientOrigin() const { return Point(0, 0); }
  // Between this control's client coordinates and its parent's.
  TPoint ClientToParent(TPoint p) const;

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign value);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors value);
  bool AutoSize() const { return FAutoSize; }
  virtual void SetAutoSize(bool value);
  TSizeConstraints* Constraints() const { return FConstraints.get(); }

  TControlStyle ControlStyle() const { return FControlStyle; }
  void SetControlStyle(TControlStyle value) { FControlStyle = value; }

  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  // Visible, and every parent up to the top visible.
  bool Showing() const;
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool value);
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& value) { FHint = value; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool value);
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool value);
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor value) { FCursor = value; }
  const std::string& Caption() const { return FText; }
  void SetCaption(const std::string& value);

  TCursor DragCursor() const { return FDragCursor; }
  void SetDragCursor(TCursor value) { FDragCursor = value; }
  TDragKind DragKind() const { return FDragKind; }
  void SetDragKind(TDragKind value) { FDragKind = value; }
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode value) { FDragMode = value; }
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* value) { SetReference(FPopupMenu, value); }
  THelpType HelpType() const { return FHelpType; }
  void SetHelpType(THelpType value) { FHelpType = value; }
  const std::string& HelpKeyword() const { return FHelpKeyword; }
  void SetHelpKeyword(const std::string& value) { FHelpKeyword = value; }
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int value) { FHelpContext = value; }

  // Queues a repaint of the control's rectangle on its window; the parent
  // paints what lies beneath unless the control is opaque.
  virtual void Invalidate();
  // Queues a repaint of part of the control: rect in control coordinates,
  // limited to the control's rectangle.
  void InvalidatePart(const TRect& rect);

  // The form the control sits on (the control itself for a form), or
  // nullptr.
  TForm* GetParentForm() const;

  void SetName(const std::string& value) override;
  void Loaded() override;

  // Mouse input, in control coordinates, as the window delivers it. They
  // fire the events and, with csClickEvents, turn a press and release over
  // the control into Click (and with csDoubleClicks a double press into
  // DblClick).
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void Click();
  virtual void DblClick();

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TCanResizeEvent OnCanResize;
  TConstrainedResizeEvent OnConstrainedResize;
  TDragDropEvent OnDragDrop;
  TDragOverEvent OnDragOver;
  TEndDragEvent OnEndDock;
  TEndDragEvent OnEndDrag;
  TStartDockEvent OnStartDock;
  TStartDragEvent OnStartDrag;

 protected:
  friend class TWinControl;

  // The size auto-size asks for, given the proposed one; false keeps the
  // proposal. The default keeps it.
  virtual bool CanAutoSize(int& newWidth, int& newHeight);
  // OnCanResize; false refuses the new size.
  virtual bool CanResize(int& newWidth, int& newHeight);
  // Fires OnResize.
  virtual void Resize();
  // The caption changed; repaints by default.
  virtual void TextChanged() { Invalidate(); }
  // The parent's colour or hint setting changed: a control that follows
  // it takes it over and passes it on to its own children.
  void ParentColorChanged();
  void ParentShowHintChanged();
  // Whether the control is being read from form data.
  bool Loading() const { return ComponentState().Contains(csLoading); }
  // Whether the control covers its rectangle completely when it paints, so
  // the parent may leave that part out; csOpaque by default.
  virtual bool IsOpaque() const { return FControlStyle.Contains(csOpaque); }
  // Paints the control on dc, whose origin is already at the control's
  // top-left corner and whose clip is limited to its bounds.
  virtual void PaintTo(HDC dc) = 0;
  void Notification(TComponent* component, TOperation operation) override;

  bool IsColorStored() const { return !FParentColor; }
  bool IsShowHintStored() const { return !FParentShowHint; }
  bool IsAnchorsStored() const;

 private:
  void ApplySizeRules(int& width, int& height);
  // Raises ERangeError, naming the size being set, when position + size (a
  // negative size counting as 0) would pass 2147483647.
  void CheckExtent(int position, int size, const char* property) const;
  void ConstraintsChanged(TObject*);

  TWinControl* FParent = nullptr;
  int FLeft = 0;
  int FTop = 0;
  int FWidth = 0;
  int FHeight = 0;
  TAlign FAlign = alNone;
  TAnchors FAnchors{akLeft, akTop};
  bool FAutoSize = false;
  std::unique_ptr<TSizeConstraints> FConstraints;
  TControlStyle FControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  TColor FColor = clWindow;
  bool FParentColor = true;
  bool FVisible = true;
  bool FEnabled = true;
  std::string FHint;
  bool FShowHint = false;
  bool FParentShowHint = true;
  TCursor FCursor = crDefault;
  std::string FText;
  TCursor FDragCursor = crDrag;
  TDragKind FDragKind = dkDrag;
  TDragMode FDragMode = dmManual;
  TPopupMenu* FPopupMenu = nullptr;
  THelpType FHelpType = htContext;
  std::string FHelpKeyword;
  int FHelpContext = 0;
  bool FMouseDownInside = false;
};

// A control without a surface of its own: its parent paints it on the
// parent's surface, through Canvas and Paint.
class TGraphicControl : public TControl {
  SWIVLET_PUBLISHED_CLASS(TGraphicControl)

 public:
  explicit TGraphicControl(TComponent* owner);
  ~TGraphicControl() override;

  // Draws on the parent's surface while Paint runs (control coordinates,
  // clipped to the control's bounds); no context at other times.
  TCanvas* Canvas() const { return FCanvas.get(); }

 protected:
  // The painting hook; draws nothing by default.
  virtual void Paint() {}
  void PaintTo(HDC dc) override;

 private:
  std::unique_ptr<TCanvas> FCanvas;
};

// A control that holds other controls, paints them on its surface and can
// take the keyboard focus.
class TWinControl : public TControl {
  SWIVLET_PUBLISHED_CLASS(TWinControl)

 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // The controls whose Parent this is, in the order they were inserted;
  // they are painted in this order, the last on top.
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  // Raises ERangeError for an index outside 0 .. ControlCount - 1.
  TControl* Controls(int index) const;
  void GetChildren(std::vector<TComponent*>& children, const TComponent* root) const override;

  // Places the aligned children in the client area (less AdjustClientRect)
  // and moves anchored ones after a change of the client size.
  void Realign();
  void DisableAlign() { ++FAlignLevel; }
  void EnableAlign();
  // The area that aligned children share, in client coordinates.
  virtual void AdjustClientRect(TRect& rect) const { (void)rect; }

  bool DoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool value) { FDoubleBuffered = value; }

  int TabOrder() const { return FTabOrder; }
  // Moves the control to that place among its siblings' tab stops; the
  // others are renumbered so the orders stay 0 .. n - 1. Out-of-range
  // values put it last.
  void SetTabOrder(int value);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool value) { FTabStop = value; }
  // Visible, enabled, and so every parent.
  bool CanFocus() const;
  // Makes this the focused control of its form; EInvalidOperation when it
  // cannot take the focus.
  void SetFocus();
  bool Focused() const;
  // The windowed controls below this one in tab order, depth first.
  void GetTabOrderList(std::vector<TWinControl*>& list) const;
  // The next (or previous) control after current in tab order, wrapping
  // around; only tab stops that can take the focus when checkTabStop.
  TWinControl* FindNextControl(TWinControl* current, bool goForward, bool checkTabStop) const;
  // The topmost visible, enabled child control at point (client
  // coordinates), searching inside windowed children; nullptr for none.
  TControl* ControlAtPos(TPoint point, bool allowDisabled = false) const;

  // Keyboard input while the control has the focus; the default fires the
  // events.
  virtual void KeyDown(WORD& key, TShiftState shift);
  virtual void KeyUp(WORD& key, TShiftState shift);
  // Typed text, byte by byte of its UTF-8 (after the KeyDown that typed it).
  virtual void KeyPress(char& key);
  virtual void DoEnter() { OnEnter(this); }
  virtual void DoExit() { OnExit(this); }

  // Paints the control's client area on dc, whose origin is at the client
  // area's corner: the background, the face under everything but opaque
  // children, then each visible child in insertion order with the origin
  // moved to its corner and drawing clipped to its bounds. Double-buffered
  // controls compose all of it off-screen and copy it over in one blit;
  // so does every windowed control nested in another (see PaintTo).
  void PaintHandler(HDC dc);

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

 public:
  void Loaded() override;
  void SetBounds(int left, int top, int width, int height) override;

 protected:
  friend class TControl;
  // Fills the client area with Color.
  virtual void EraseBackground(HDC dc);
  // Paints the control's own face over the background; clipped so that no
  // pixel lands under an opaque child. Nothing by default.
  virtual void PaintWindow(HDC dc) { (void)dc; }
  void PaintTo(HDC dc) override;
  virtual void AlignControls(TControl* control, TRect& rect);
  // Marks rect (client coordinates) for repainting on the top window.
  virtual void InvalidateRect(const TRect& rect);

  bool IsTabOrderStored() const { return true; }

 private:
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void PaintControls(HDC dc);
  void PaintBuffered(HDC dc);
  void AnchorChildren(int oldWidth, int oldHeight);

  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  int FAlignLevel = 0;
  bool FAligning = false;
  bool FDoubleBuffered = false;
  int FTabOrder = -1;
  bool FTabStop = false;
};

// Mouse button and modifier state as the control events take it.
TShiftState MakeShiftState(bool shift, bool ctrl, bool alt);

}  // namespace swivlet

#pragma pop_macro("KeyPress")
