/*
 * Carries out the shared behaviour of controls: registering properties by name, keeping bounds
 * within limits, following a parent's colour and hint setting, and turning mouse input into
 * events. Geometry changes meet in SetBounds, which runs the size rules, clamps, repaints the old
 * and new rectangle, realigns the parent and then reports the resize. The constraints object feeds
 * into the same path through its change event. The loading state cuts across all of this: size
 * rules and resize events are held back while form data is read, and Loaded catches up on
 * auto-size. Painting requests travel upwards, each control handing its rectangle to its parent,
 * while colour and hint changes travel down through the children that follow them.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include <swivlet/platform/controls/Controls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {

// Shared by the Cursor and DragCursor properties. It has a row for each cr constant in the header,
// so a new constant needs a row here to have a name.
constexpr TIdentMapEntry CursorIdents[] = {
    {crDefault, "crDefault"},     {crNone, "crNone"},           {crArrow, "crArrow"},
    {crCross, "crCross"},         {crIBeam, "crIBeam"},         {crSizeNESW, "crSizeNESW"},
    {crSizeNS, "crSizeNS"},       {crSizeNWSE, "crSizeNWSE"},   {crSizeWE, "crSizeWE"},
    {crUpArrow, "crUpArrow"},     {crHourGlass, "crHourGlass"}, {crDrag, "crDrag"},
    {crNoDrop, "crNoDrop"},       {crHSplit, "crHSplit"},       {crVSplit, "crVSplit"},
    {crMultiDrag, "crMultiDrag"}, {crSQLWait, "crSQLWait"},     {crNo, "crNo"},
    {crAppStart, "crAppStart"},   {crHelp, "crHelp"},           {crHandPoint, "crHandPoint"},
    {crSizeAll, "crSizeAll"},
};

// Held in 64 bits so that sums and differences with int coordinates are computed without overflow
// before they are compared with it.
constexpr std::int64_t MaxCoord = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Covers the three modifier keys only; the button flags and ssDouble are left for the caller to
// include.
TShiftState MakeShiftState(bool shift, bool ctrl, bool alt) {
  TShiftState s;
  if (shift) s.Include(ssShift);
  if (ctrl) s.Include(ssCtrl);
  if (alt) s.Include(ssAlt);
  return s;
}

// ---------------------------------------------------------------- TSizeConstraints

const TClassInfo& TSizeConstraints::StaticClassInfo() {
  // Built on the first call and shared by later ones. Each Default equals the field's initial
  // value in the class, so change the two together.
  static const TClassInfo info =
      TClassBuilder<TSizeConstraints, TPersistent>("TSizeConstraints")
          .Integer("MaxHeight", &TSizeConstraints::MaxHeight, &TSizeConstraints::SetMaxHeight)
          .Default(0)
          .Integer("MaxWidth", &TSizeConstraints::MaxWidth, &TSizeConstraints::SetMaxWidth)
          .Default(0)
          .Integer("MinHeight", &TSizeConstraints::MinHeight, &TSizeConstraints::SetMinHeight)
          .Default(0)
          .Integer("MinWidth", &TSizeConstraints::MinWidth, &TSizeConstraints::SetMinWidth)
          .Default(0)
          .Build();
  return info;
}

// Common end of the four setters. The sign check comes before the write, so a refused value leaves
// the field alone, and OnChange fires only when the field really changes.
void TSizeConstraints::Change(int& field, int value) {
  if (value < 0) Raise<EInvalidOperation>("a size constraint cannot be negative");
  if (field == value) return;
  field = value;
  OnChange(this);
}

// A maximum below the minimum is raised to it, as the platform does.
void TSizeConstraints::SetMaxHeight(int value) {
  // With a minimum of 50, a maximum of 30 is stored as 50. Zero passes through unchanged because
  // it means no limit.
  Change(FMaxHeight, value != 0 && value < FMinHeight ? FMinHeight : value);
}
void TSizeConstraints::SetMaxWidth(int value) {
  Change(FMaxWidth, value != 0 && value < FMinWidth ? FMinWidth : value);
}
void TSizeConstraints::SetMinHeight(int value) {
  // The maximum moves first, so that OnChange fires once and finds a consistent pair: with a
  // maximum of 40, a minimum of 60 makes both 60. A maximum of 0 is no limit and stays 0.
  if (FMaxHeight != 0 && value > FMaxHeight) FMaxHeight = value;
  Change(FMinHeight, value);
}
void TSizeConstraints::SetMinWidth(int value) {
  if (FMaxWidth != 0 && value > FMaxWidth) FMaxWidth = value;
  Change(FMinWidth, value);
}

void TSizeConstraints::Assign(const TPersistent* source) {
  // Any other source, nullptr included, is left to the inherited Assign.
  const auto* other = dynamic_cast<const TSizeConstraints*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Copied field by field instead of through the setters: those would adjust one limit against a
  // value about to be replaced, and would fire OnChange up to four times instead of once.
  FMaxHeight = other->FMaxHeight;
  FMaxWidth = other->FMaxWidth;
  FMinHeight = other->FMinHeight;
  FMinWidth = other->FMinWidth;
  OnChange(this);
}

// ---------------------------------------------------------------- TPopupMenu

const TClassInfo& TPopupMenu::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TPopupMenu, TComponent>("TPopupMenu")
                                     .Boolean("AutoPopup", &TPopupMenu::AutoPopup, &TPopupMenu::SetAutoPopup)
                                     .Default(true)
                                     .Event("OnPopup", &TPopupMenu::OnPopup)
                                     .Build();
  return info;
}

void TPopupMenu::Popup(int x, int y) {
  // Stored before the event, so that an OnPopup handler can read PopupPoint.
  FPopupPoint = Point(x, y);
  OnPopup(this);
}

// ---------------------------------------------------------------- TControl

const TClassInfo& TControl::StaticClassInfo() {
  // The modifiers after a property belong to that property. Color and ShowHint are stored only
  // while the control does not follow its parent, and Anchors only when they differ from what
  // Align implies. The Default values repeat the field initialisers in the class and must change
  // with them.
  static const TClassInfo info =
      TClassBuilder<TControl, TComponent>("TControl")
          .Integer("Left", &TControl::Left, &TControl::SetLeft)
          .Integer("Top", &TControl::Top, &TControl::SetTop)
          .Integer("Width", &TControl::Width, &TControl::SetWidth)
          .Integer("Height", &TControl::Height, &TControl::SetHeight)
          .Integer("Cursor", &TControl::Cursor, &TControl::SetCursor, CursorIdents)
          .Default(crDefault)
          .String("Hint", &TControl::Hint, &TControl::SetHint)
          .Enum("HelpType", &TControl::HelpType, &TControl::SetHelpType, HelpTypeNames)
          .Default(htContext)
          .String("HelpKeyword", &TControl::HelpKeyword, &TControl::SetHelpKeyword)
          .Integer("HelpContext", &TControl::HelpContext, &TControl::SetHelpContext)
          .Default(0)
          // Declared for descendants to publish.
          .Enum("Align", &TControl::Align, &TControl::SetAlign, AlignNames)
          .Default(alNone)
          .Unpublished()
          .Set("Anchors", &TControl::Anchors, &TControl::SetAnchors, AnchorNames)
          .Default(TAnchors{akLeft, akTop})
          .Stored(&TControl::IsAnchorsStored)
          .Unpublished()
          .Boolean("AutoSize", &TControl::AutoSize, &TControl::SetAutoSize)
          .Default(false)
          .Unpublished()
          .String("Caption", &TControl::Caption, &TControl::SetCaption)
          .Unpublished()
          .Color("Color", &TControl::Color, &TControl::SetColor)
          .Default(clWindow)
          .Stored(&TControl::IsColorStored)
          .Unpublished()
          .Object("Constraints", &TControl::Constraints)
          .Unpublished()
          .Integer("DragCursor", &TControl::DragCursor, &TControl::SetDragCursor, CursorIdents)
          .Default(crDrag)
          .Unpublished()
          .Enum("DragKind", &TControl::DragKind, &TControl::SetDragKind, DragKindNames)
          .Default(dkDrag)
          .Unpublished()
          .Enum("DragMode", &TControl::DragMode, &TControl::SetDragMode, DragModeNames)
          .Default(dmManual)
          .Unpublished()
          .Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled)
          .Default(true)
          .Unpublished()
          .Boolean("ParentColor", &TControl::ParentColor, &TControl::SetParentColor)
          .Default(true)
          .Unpublished()
          .Boolean("ParentShowHint", &TControl::ParentShowHint, &TControl::SetParentShowHint)
          .Default(true)
          .Unpublished()
          .Reference("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu)
          .Unpublished()
          .Boolean("ShowHint", &TControl::ShowHint, &TControl::SetShowHint)
          .Stored(&TControl::IsShowHintStored)
          .Unpublished()
          .Boolean("Visible", &TControl::Visible, &TControl::SetVisible)
          .Default(true)
          .Unpublished()
          .Event("OnCanResize", &TControl::OnCanResize)
          .Unpublished()
          .Event("OnClick", &TControl::OnClick)
          .Unpublished()
          .Event("OnConstrainedResize", &TControl::OnConstrainedResize)
          .Unpublished()
          .Event("OnDblClick", &TControl::OnDblClick)
          .Unpublished()
          .Event("OnDragDrop", &TControl::OnDragDrop)
          .Unpublished()
          .Event("OnDragOver", &TControl::OnDragOver)
          .Unpublished()
          .Event("OnEndDock", &TControl::OnEndDock)
          .Unpublished()
          .Event("OnEndDrag", &TControl::OnEndDrag)
          .Unpublished()
          .Event("OnMouseDown", &TControl::OnMouseDown)
          .Unpublished()
          .Event("OnMouseMove", &TControl::OnMouseMove)
          .Unpublished()
          .Event("OnMouseUp", &TControl::OnMouseUp)
          .Unpublished()
          .Event("OnResize", &TControl::OnResize)
          .Unpublished()
          .Event("OnStartDock", &TControl::OnStartDock)
          .Unpublished()
          .Event("OnStartDrag", &TControl::OnStartDrag)
          .Unpublished()
          .Build();
  return info;
}

TControl::TControl(TComponent* owner) : TComponent(owner), FConstraints(std::make_unique<TSizeConstraints>()) {
  // From here on, a changed limit re-applies the bounds at once. The control owns the constraints,
  // so the handler's target lives as long as they do.
  FConstraints->OnChange = TNotifyEvent(this, &TControl::ConstraintsChanged);
}

TControl::~TControl() {
  if (FParent != nullptr) {
    // The area the control covered shows what lies beneath again.
    FParent->InvalidateRect(BoundsRect());
    // The parent keeps plain pointers to its children, so the control has to leave the lists
    // before it is gone.
    FParent->RemoveControl(this);
  }
}

void TControl::SetParent(TWinControl* value) {
  if (value == FParent) return;
  // Walks from the new parent to the top before anything is changed. If A holds B, giving A the
  // parent B visits B, then A, and raises. For nullptr the loop does not run.
  for (const TControl* p = value; p != nullptr; p = p->FParent)
    if (p == this) Raise<EInvalidOperation>("A control cannot be its own parent or the parent of its parent");
  // Room in the new parent's lists first, so that the control never ends up
  // in neither parent.
  if (value != nullptr)
    TranslateOutOfMemory([&] {
      value->FControls.reserve(value->FControls.size() + 1);
      value->FTabList.reserve(value->FTabList.size() + 1);
    });
  if (FParent != nullptr) {
    // Uses the bounds in the old parent's coordinates, so it must come before the control leaves
    // that parent.
    FParent->InvalidateRect(BoundsRect());
    FParent->RemoveControl(this);
  }
  if (value != nullptr) {
    value->InsertControl(this);
    // Both calls read the colour and hint setting through FParent, so they follow the insertion.
    ParentColorChanged();
    ParentShowHintChanged();
  }
  Invalidate();
}

TComponent* TControl::GetParentComponent() const { return FParent; }

void TControl::SetParentComponent(TComponent* value) {
  // A failed cast and a null value both give nullptr here; only the first is an error. A null
  // value goes on to SetParent and detaches the control.
  auto* parent = dynamic_cast<TWinControl*>(value);
  if (value != nullptr && parent == nullptr)
    Raise<EInvalidOperation>(std::string(value->ClassName()) + " cannot hold controls");
  SetParent(parent);
}

TPoint TControl::ClientToParent(TPoint p) const {
  const TPoint origin = ClientOrigin();
  // Client to control coordinates by the origin, then to the parent's by Left and Top: with origin
  // (2, 20) and the control at (100, 50), point (5, 5) becomes (107, 75). The sum is made in 64
  // bits and then limited to the int range.
  return Point(Saturate(std::int64_t{p.X} + origin.X + FLeft), Saturate(std::int64_t{p.Y} + origin.Y + FTop));
}

bool TControl::CanAutoSize(int&, int&) { return true; }

bool TControl::CanResize(int& newWidth, int& newHeight) {
  // Starts as true, so without a handler the size is accepted. A handler may also change the two
  // sizes through the references.
  bool resize = true;
  OnCanResize(this, newWidth, newHeight, resize);
  return resize;
}

// Auto-size, OnCanResize, then the constraints, which have the last word.
void TControl::ApplySizeRules(int& width, int& height) {
  // An alClient control gets both dimensions from its parent, so auto-size has no say in them.
  if (FAutoSize && FAlign != alClient) {
    int w = width;
    int h = height;
    if (CanAutoSize(w, h)) {
      // Only the dimension that alignment leaves free follows auto-size: the width for alLeft and
      // alRight, the height for alTop and alBottom, both for alNone, and neither for alCustom.
      if (FAlign == alNone || FAlign == alLeft || FAlign == alRight) width = w;
      if (FAlign == alNone || FAlign == alTop || FAlign == alBottom) height = h;
    }
  }
  // Works on copies, so whatever a refusing handler wrote into them is dropped.
  int w = width;
  int h = height;
  if (CanResize(w, h)) {
    width = w;
    height = h;
  } else {
    // A refusal goes back to the current size, not the requested one. The constraints below still
    // apply to it.
    width = FWidth;
    height = FHeight;
  }
  // The handler gets copies of the limits, so its changes count for this pass only and leave
  // Constraints as it was.
  int minWidth = FConstraints->MinWidth();
  int minHeight = FConstraints->MinHeight();
  int maxWidth = FConstraints->MaxWidth();
  int maxHeight = FConstraints->MaxHeight();
  OnConstrainedResize(this, minWidth, minHeight, maxWidth, maxHeight);
  if (maxWidth > 0 && width > maxWidth) width = maxWidth;
  // The minimum is applied after the maximum and so wins if a handler makes them conflict: a
  // maximum of 100 with a minimum of 120 gives 120.
  if (minWidth > 0 && width < minWidth) width = minWidth;
  if (maxHeight > 0 && height > maxHeight) height = maxHeight;
  if (minHeight > 0 && height < minHeight) height = minHeight;
}

void TControl::CheckExtent(int position, int size, const char* property) const {
  // Widened before adding: position 2147483640 with size 10 gives 2147483650, which is refused
  // here, where an int would have overflowed.
  if (std::int64_t{position} + std::max(size, 0) <= MaxCoord) return;
  // Only the first letter is examined, which suffices for the two names passed in, "Width" and
  // "Height".
  const bool horizontal = property[0] == 'W';
  Raise<ERangeError>(std::string(property) + " " + std::to_string(size) + " does not fit beside " +
                     (horizontal ? "Left " : "Top ") + std::to_string(position) +
                     ": the control would pass the largest coordinate, 2147483647");
}

void TControl::SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, Saturate(r.Width()), Saturate(r.Height())); }

void TControl::SetBounds(int left, int top, int width, int height) {
  // Sizes read from form data are taken without the rules, since the properties they depend on may
  // not have been read yet.
  if (!Loading()) ApplySizeRules(width, height);
  // The size fits between the position and the largest coordinate.
  width = static_cast<int>(std::clamp<std::int64_t>(width, 0, std::min(MaxCoord, MaxCoord - left)));
  // Top 2147483000 leaves room for 647, so a height of 1000 becomes 647. For a negative top the
  // difference exceeds MaxCoord, and the inner min caps it. This clamp is what keeps Top + Height
  // within an int in BoundsRect.
  height = static_cast<int>(std::clamp<std::int64_t>(height, 0, std::min(MaxCoord, MaxCoord - top)));
  // Compared after the rules and the clamp, so AdjustSize can pass the current bounds and cause no
  // repaint, realign or Resize when the size stands.
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  // Invalidate uses the current fields, so it is called once for the old rectangle and once more
  // below for the new one.
  Invalidate();
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  Invalidate();
  // An aligned control shares the client area with its siblings, so its new size may move them
  // too.
  if (FParent != nullptr && FAlign != alNone) FParent->Realign();
  if (!Loading()) Resize();
}

void TControl::AdjustSize() {
  if (Loading()) return;
  SetBounds(FLeft, FTop, FWidth, FHeight);
}

// Makes a new limit take effect immediately: a minimum width of 60 on a control 40 wide widens it
// to 60, unless its handlers decide otherwise.
void TControl::ConstraintsChanged(TObject*) { AdjustSize(); }

void TControl::SetAlign(TAlign value) {
  if (value == FAlign) return;
  const TAlign old = FAlign;
  FAlign = value;
  // An aligned side is anchored to its parent's edges.
  if (!Loading()) {
    switch (value) {
      case alTop:
        FAnchors = {akLeft, akTop, akRight};
        break;
      case alBottom:
        FAnchors = {akLeft, akRight, akBottom};
        break;
      case alLeft:
        FAnchors = {akLeft, akTop, akBottom};
        break;
      case alRight:
        FAnchors = {akTop, akRight, akBottom};
        break;
      case alClient:
        FAnchors = {akLeft, akTop, akRight, akBottom};
        break;
      default:
        // Only leaving an aligned state resets the anchors. A switch between alNone and alCustom
        // keeps the ones chosen by hand.
        if (old != alNone && old != alCustom) FAnchors = {akLeft, akTop};
        break;
    }
  }
  // Also needed when the new value is alNone, because the siblings then share the space this
  // control gives up.
  if (FParent != nullptr) FParent->Realign();
}

void TControl::SetAnchors(TAnchors value) { FAnchors = value; }

// The sets here must match those assigned in SetAlign: anchors that equal the set for the current
// Align are not stored.
bool TControl::IsAnchorsStored() const {
  switch (FAlign) {
    case alTop:
      return FAnchors != TAnchors{akLeft, akTop, akRight};
    case alBottom:
      return FAnchors != TAnchors{akLeft, akRight, akBottom};
    case alLeft:
      return FAnchors != TAnchors{akLeft, akTop, akBottom};
    case alRight:
      return FAnchors != TAnchors{akTop, akRight, akBottom};
    case alClient:
      return FAnchors != TAnchors{akLeft, akTop, akRight, akBottom};
    default:
      return FAnchors != TAnchors{akLeft, akTop};
  }
}

void TControl::SetAutoSize(bool value) {
  if (value == FAutoSize) return;
  FAutoSize = value;
  // Switching auto-size off keeps the size as it is.
  if (value) AdjustSize();
}

void TControl::SetColor(TColor value) {
  // Cleared before the comparison, so that setting a colour equal to the parent's still stops the
  // control from following it.
  FParentColor = false;
  if (value == FColor) return;
  FColor = value;
  Invalidate();
  // Only windowed controls have children. Each child decides for itself whether it follows the new
  // colour.
  if (auto* win = dynamic_cast<TWinControl*>(this))
    for (TControl* c : win->FControls) c->ParentColorChanged();
}

void TControl::SetParentColor(bool value) {
  if (value == FParentColor) return;
  FParentColor = value;
  // Switching it off keeps the colour last taken over.
  if (value && FParent != nullptr) ParentColorChanged();
}

void TControl::ParentColorChanged() {
  // The walk down a branch ends at a control that has its own colour or already has the parent's.
  if (!FParentColor || FParent == nullptr || FColor == FParent->Color()) return;
  FColor = FParent->Color();
  Invalidate();
  if (auto* win = dynamic_cast<TWinControl*>(this))
    for (TControl* c : win->FControls) c->ParentColorChanged();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  // Invalidate ignores a hidden control, so the request is made before hiding and, below, after
  // showing.
  if (!value) Invalidate();
  FVisible = value;
  if (value) Invalidate();
  if (FParent != nullptr && FAlign != alNone) FParent->Realign();
}

bool TControl::Showing() const {
  for (const TControl* c = this; c != nullptr; c = c->FParent)
    if (!c->FVisible) return false;
  return true;
}

void TControl::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  Invalidate();
}

void TControl::SetShowHint(bool value) {
  // As with the colour, an explicit setting stops the control from following its parent even if
  // the value is the same.
  FParentShowHint = false;
  if (value == FShowHint) return;
  FShowHint = value;
  if (auto* win = dynamic_cast<TWinControl*>(this))
    for (TControl* c : win->FControls) c->ParentShowHintChanged();
}

void TControl::SetParentShowHint(bool value) {
  if (value == FParentShowHint) return;
  FParentShowHint = value;
  if (value) ParentShowHintChanged();
}

void TControl::ParentShowHintChanged() {
  if (!FParentShowHint || FParent == nullptr || FShowHint == FParent->ShowHint()) return;
  FShowHint = FParent->ShowHint();
  if (auto* win = dynamic_cast<TWinControl*>(this))
    for (TControl* c : win->FControls) c->ParentShowHintChanged();
}

void TControl::SetCaption(const std::string& value) {
  if (value == FText) return;
  TranslateOutOfMemory([&] { FText = value; });
  TextChanged();
}

// A control whose caption still reads its name follows a rename, as long
// as the name does not come from form data.
void TControl::SetName(const std::string& value) {
  // Compared before the rename, while Name still gives the old name. Renaming Button1 to OkButton
  // changes a caption of Button1 but leaves one of Save. An empty caption matches an empty name,
  // so it takes the first name given.
  const bool follow = FControlStyle.Contains(csSetCaption) && FText == Name() &&
                      !(Owner() != nullptr && Owner()->ComponentState().Contains(csLoading)) && !Loading();
  // The caption's copy is made first, so that a rename either happens
  // whole or not at all.
  std::string caption = follow ? TranslateOutOfMemory([&] { return value; }) : std::string();
  TComponent::SetName(value);
  if (follow && caption != FText) {
    // The swap cannot fail, so once the inherited SetName has accepted the name, the caption
    // follows without a further allocation.
    FText.swap(caption);
    TextChanged();
  }
}

void TControl::Loaded() {
  TComponent::Loaded();
  if (FParent != nullptr) {
    if (FParentColor) FColor = FParent->Color();
    if (FParentShowHint) FShowHint = FParent->ShowHint();
  }
  // SetAutoSize has no effect on the size while loading, so it is made up for here. AdjustSize
  // still checks csLoading, which is why the inherited Loaded runs first.
  if (FAutoSize) AdjustSize();
}

void TControl::Resize() { OnResize(this); }

void TControl::Invalidate() {
  // Without a parent there is nowhere to paint, and a hidden or empty control covers no pixels.
  // Only the control's own FVisible is tested, not its parents'.
  if (FParent == nullptr || !FVisible || FWidth <= 0 || FHeight <= 0) return;
  FParent->InvalidateRect(BoundsRect());
}

void TControl::InvalidatePart(const TRect& rect) {
  if (FParent == nullptr || !FVisible || FWidth <= 0 || FHeight <= 0) return;
  // In 64 bits: the part may reach past the control's rectangle.
  const auto place = [](std::int64_t v, std::int64_t origin, std::int64_t size) {
    // Limited to the control first, then moved to the parent's coordinates: at Left 100 and Width
    // 50, a part from -10 to 80 becomes 100 to 150. The result fits an int because SetBounds keeps
    // position plus size in range.
    return static_cast<int>(origin + std::clamp<std::int64_t>(v, 0, size));
  };
  const TRect r = Rect(place(rect.Left, FLeft, FWidth), place(rect.Top, FTop, FHeight),
                       place(rect.Right, FLeft, FWidth), place(rect.Bottom, FTop, FHeight));
  // A part wholly outside collapses to nothing and is dropped: 60 to 80 in that control becomes
  // 150 to 150.
  if (r.Left < r.Right && r.Top < r.Bottom) FParent->InvalidateRect(r);
}

TForm* TControl::GetParentForm() const {
  const TControl* top = this;
  while (top->FParent != nullptr) top = top->FParent;
  // Gives nullptr when the topmost control is not a form, for example in a tree not yet placed on
  // one.
  return dynamic_cast<TForm*>(const_cast<TControl*>(top));
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Remembers that the left press landed on this control; MouseUp needs it to recognise a click.
  if (button == mbLeft) FMouseDownInside = true;
  OnMouseDown(this, button, shift, x, y);
  if (button == mbLeft && shift.Contains(ssDouble) && FControlStyle.Contains(csDoubleClicks)) DblClick();
}

void TControl::MouseMove(TShiftState shift, int x, int y) { OnMouseMove(this, shift, x, y); }

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // The right and bottom edges are exclusive: with a width of 50, x runs from 0 to 49.
  const bool inside = x >= 0 && y >= 0 && x < FWidth && y < FHeight;
  // Decided before OnMouseUp runs, so a handler that resizes the control does not change whether
  // this release counts as a click.
  const bool click = button == mbLeft && FMouseDownInside && inside && FControlStyle.Contains(csClickEvents);
  // Cleared on a release outside as well, so that an earlier press cannot pair with a later
  // release.
  if (button == mbLeft) FMouseDownInside = false;
  OnMouseUp(this, button, shift, x, y);
  if (click) Click();
  if (button == mbRight && inside && FPopupMenu != nullptr && FPopupMenu->AutoPopup()) {
    // Set before Popup, so that an OnPopup handler can ask which control the menu is for.
    FPopupMenu->SetPopupComponent(this);
    FPopupMenu->Popup(x, y);
  }
}

void TControl::Click() { OnClick(this); }
void TControl::DblClick() { OnDblClick(this); }

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The menu belongs to someone else, so the pointer is dropped when the menu is removed; MouseUp
  // would otherwise use it after its end.
  if (operation == opRemove && component == FPopupMenu) FPopupMenu = nullptr;
}

// ---------------------------------------------------------------- TGraphicControl

const TClassInfo& TGraphicControl::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TGraphicControl, TControl>("TGraphicControl").Build();
  return info;
}

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), FCanvas(std::make_unique<TCanvas>()) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::PaintTo(HDC dc) {
  // The canvas borrows the surface only while Paint runs.
  struct THandleGuard {
    TCanvas& Canvas;
    // Runs also when Paint raises, so the canvas does not keep dc beyond this call.
    ~THandleGuard() { Canvas.SetHandle(nullptr); }
  } guard{*FCanvas};
  FCanvas->SetHandle(dc);
  Paint();
}

}  // namespace swivlet
