#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include <swivlet/platform/controls/Controls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/Painting.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Guards.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {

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

constexpr std::int64_t MaxCoord = std::numeric_limits<std::int32_t>::max();

}  // namespace

TShiftState MakeShiftState(bool shift, bool ctrl, bool alt) {
  TShiftState s;
  if (shift) s.Include(ssShift);
  if (ctrl) s.Include(ssCtrl);
  if (alt) s.Include(ssAlt);
  return s;
}

// ---------------------------------------------------------------- TSizeConstraints

const TClassInfo& TSizeConstraints::StaticClassInfo() {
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

void TSizeConstraints::Change(int& field, int value) {
  if (value < 0) Raise<EInvalidOperation>("a size constraint cannot be negative");
  if (field == value) return;
  field = value;
  OnChange(this);
}

// A maximum below the minimum is raised to it, as the platform does.
void TSizeConstraints::SetMaxHeight(int value) {
  Change(FMaxHeight, value != 0 && value < FMinHeight ? FMinHeight : value);
}
void TSizeConstraints::SetMaxWidth(int value) {
  Change(FMaxWidth, value != 0 && value < FMinWidth ? FMinWidth : value);
}
void TSizeConstraints::SetMinHeight(int value) {
  if (FMaxHeight != 0 && value > FMaxHeight) FMaxHeight = value;
  Change(FMinHeight, value);
}
void TSizeConstraints::SetMinWidth(int value) {
  if (FMaxWidth != 0 && value > FMaxWidth) FMaxWidth = value;
  Change(FMinWidth, value);
}

void TSizeConstraints::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TSizeConstraints*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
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
  FPopupPoint = Point(x, y);
  OnPopup(this);
}

// ---------------------------------------------------------------- TControl

const TClassInfo& TControl::StaticClassInfo() {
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
  FConstraints->OnChange = TNotifyEvent(this, &TControl::ConstraintsChanged);
}

TControl::~TControl() {
  if (FParent != nullptr) {
    // The area the control covered shows what lies beneath again.
    FParent->InvalidateRect(BoundsRect());
    FParent->RemoveControl(this);
  }
}

void TControl::SetParent(TWinControl* value) {
  if (value == FParent) return;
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
    FParent->InvalidateRect(BoundsRect());
    FParent->RemoveControl(this);
  }
  if (value != nullptr) {
    value->InsertControl(this);
    ParentColorChanged();
    ParentShowHintChanged();
  }
  Invalidate();
}

TComponent* TControl::GetParentComponent() const { return FParent; }

void TControl::SetParentComponent(TComponent* value) {
  auto* parent = dynamic_cast<TWinControl*>(value);
  if (value != nullptr && parent == nullptr)
    Raise<EInvalidOperation>(std::string(value->ClassName()) + " cannot hold controls");
  SetParent(parent);
}

TPoint TControl::ClientToParent(TPoint p) const {
  const TPoint origin = ClientOrigin();
  return Point(Saturate(std::int64_t{p.X} + origin.X + FLeft), Saturate(std::int64_t{p.Y} + origin.Y + FTop));
}

bool TControl::CanAutoSize(int&, int&) { return true; }

bool TControl::CanResize(int& newWidth, int& newHeight) {
  bool resize = true;
  OnCanResize(this, newWidth, newHeight, resize);
  return resize;
}

// Auto-size, OnCanResize, then the constraints, which have the last word.
void TControl::ApplySizeRules(int& width, int& height) {
  if (FAutoSize && FAlign != alClient) {
    int w = width;
    int h = height;
    if (CanAutoSize(w, h)) {
      if (FAlign == alNone || FAlign == alLeft || FAlign == alRight) width = w;
      if (FAlign == alNone || FAlign == alTop || FAlign == alBottom) height = h;
    }
  }
  int w = width;
  int h = height;
  if (CanResize(w, h)) {
    width = w;
    height = h;
  } else {
    width = FWidth;
    height = FHeight;
  }
  int minWidth = FConstraints->MinWidth();
  int minHeight = FConstraints->MinHeight();
  int maxWidth = FConstraints->MaxWidth();
  int maxHeight = FConstraints->MaxHeight();
  OnConstrainedResize(this, minWidth, minHeight, maxWidth, maxHeight);
  if (maxWidth > 0 && width > maxWidth) width = maxWidth;
  if (minWidth > 0 && width < minWidth) width = minWidth;
  if (maxHeight > 0 && height > maxHeight) height = maxHeight;
  if (minHeight > 0 && height < minHeight) height = minHeight;
}

void TControl::CheckExtent(int position, int size, const char* property) const {
  if (std::int64_t{position} + std::max(size, 0) <= MaxCoord) return;
  const bool horizontal = property[0] == 'W';
  Raise<ERangeError>(std::string(property) + " " + std::to_string(size) + " does not fit beside " +
                     (horizontal ? "Left " : "Top ") + std::to_string(position) +
                     ": the control would pass the largest coordinate, 2147483647");
}

void TControl::SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, Saturate(r.Width()), Saturate(r.Height())); }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (!Loading()) ApplySizeRules(width, height);
  // The size fits between the position and the largest coordinate.
  width = static_cast<int>(std::clamp<std::int64_t>(width, 0, std::min(MaxCoord, MaxCoord - left)));
  height = static_cast<int>(std::clamp<std::int64_t>(height, 0, std::min(MaxCoord, MaxCoord - top)));
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  Invalidate();
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  Invalidate();
  if (FParent != nullptr && FAlign != alNone) FParent->Realign();
  if (!Loading()) Resize();
}

void TControl::AdjustSize() {
  if (Loading()) return;
  SetBounds(FLeft, FTop, FWidth, FHeight);
}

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
        if (old != alNone && old != alCustom) FAnchors = {akLeft, akTop};
        break;
    }
  }
  if (FParent != nullptr) FParent->Realign();
}

void TControl::SetAnchors(TAnchors value) { FAnchors = value; }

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
  if (value) AdjustSize();
}

void TControl::SetColor(TColor value) {
  FParentColor = false;
  if (value == FColor) return;
  FColor = value;
  Invalidate();
  if (auto* win = dynamic_cast<TWinControl*>(this))
    for (TControl* c : win->FControls) c->ParentColorChanged();
}

void TControl::SetParentColor(bool value) {
  if (value == FParentColor) return;
  FParentColor = value;
  if (value && FParent != nullptr) ParentColorChanged();
}

void TControl::ParentColorChanged() {
  if (!FParentColor || FParent == nullptr || FColor == FParent->Color()) return;
  FColor = FParent->Color();
  Invalidate();
  if (auto* win = dynamic_cast<TWinControl*>(this))
    for (TControl* c : win->FControls) c->ParentColorChanged();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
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
  const bool follow = FControlStyle.Contains(csSetCaption) && FText == Name() &&
                      !(Owner() != nullptr && Owner()->ComponentState().Contains(csLoading)) && !Loading();
  // The caption's copy is made first, so that a rename either happens
  // whole or not at all.
  std::string caption = follow ? TranslateOutOfMemory([&] { return value; }) : std::string();
  TComponent::SetName(value);
  if (follow && caption != FText) {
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
  if (FAutoSize) AdjustSize();
}

void TControl::Resize() { OnResize(this); }

void TControl::Invalidate() {
  if (FParent == nullptr || !FVisible || FWidth <= 0 || FHeight <= 0) return;
  FParent->InvalidateRect(BoundsRect());
}

TForm* TControl::GetParentForm() const {
  const TControl* top = this;
  while (top->FParent != nullptr) top = top->FParent;
  return dynamic_cast<TForm*>(const_cast<TControl*>(top));
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft) FMouseDownInside = true;
  OnMouseDown(this, button, shift, x, y);
  if (button == mbLeft && shift.Contains(ssDouble) && FControlStyle.Contains(csDoubleClicks)) DblClick();
}

void TControl::MouseMove(TShiftState shift, int x, int y) { OnMouseMove(this, shift, x, y); }

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  const bool inside = x >= 0 && y >= 0 && x < FWidth && y < FHeight;
  const bool click = button == mbLeft && FMouseDownInside && inside && FControlStyle.Contains(csClickEvents);
  if (button == mbLeft) FMouseDownInside = false;
  OnMouseUp(this, button, shift, x, y);
  if (click) Click();
  if (button == mbRight && inside && FPopupMenu != nullptr && FPopupMenu->AutoPopup()) {
    FPopupMenu->SetPopupComponent(this);
    FPopupMenu->Popup(x, y);
  }
}

void TControl::Click() { OnClick(this); }
void TControl::DblClick() { OnDblClick(this); }

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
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
    ~THandleGuard() { Canvas.SetHandle(nullptr); }
  } guard{*FCanvas};
  FCanvas->SetHandle(dc);
  Paint();
}

// ---------------------------------------------------------------- TWinControl

const TClassInfo& TWinControl::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TWinControl, TControl>("TWinControl")
                                     .Integer("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
                                     .Default(-1)
                                     .Unpublished()
                                     .Boolean("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop)
                                     .Default(false)
                                     .Unpublished()
                                     .Event("OnEnter", &TWinControl::OnEnter)
                                     .Unpublished()
                                     .Event("OnExit", &TWinControl::OnExit)
                                     .Unpublished()
                                     .Event("OnKeyDown", &TWinControl::OnKeyDown)
                                     .Unpublished()
                                     .Event("OnKeyPress", &TWinControl::OnKeyPress)
                                     .Unpublished()
                                     .Event("OnKeyUp", &TWinControl::OnKeyUp)
                                     .Unpublished()
                                     .Build();
  return info;
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  // Children owned elsewhere outlive this parent: they let go of it.
  for (TControl* c : FControls) c->FParent = nullptr;
  FControls.clear();
  FTabList.clear();
}

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount())
    Raise<ERangeError>("control index " + std::to_string(index) + " out of range");
  return FControls[static_cast<std::size_t>(index)];
}

void TWinControl::GetChildren(std::vector<TComponent*>& children, const TComponent* root) const {
  if (root == this)
    for (int i = 0; i < ComponentCount(); ++i)
      if (Components(i)->GetParentComponent() == nullptr) children.push_back(Components(i));
  for (TControl* c : FControls)
    if (c->Owner() == root) children.push_back(c);
}

void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  control->FParent = this;
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    FTabList.push_back(win);
    win->FTabOrder = static_cast<int>(FTabList.size()) - 1;
  }
  if (control->Align() != alNone) Realign();
}

// Runs from the control's destructor too, when it is no longer of its
// derived class: pointers are compared as TControl, never cast down.
void TWinControl::RemoveControl(TControl* control) {
  std::erase(FControls, control);
  const auto before = FTabList.size();
  std::erase_if(FTabList, [control](TWinControl* w) { return static_cast<TControl*>(w) == control; });
  if (FTabList.size() != before)
    for (std::size_t i = 0; i < FTabList.size(); ++i) FTabList[i]->FTabOrder = static_cast<int>(i);
  if (TForm* form = GetParentForm()) form->ControlGone(control);
  control->FParent = nullptr;
  if (control->Align() != alNone) Realign();
}

void TWinControl::SetTabOrder(int value) {
  if (Parent() == nullptr) {
    FTabOrder = value;
    return;
  }
  std::vector<TWinControl*>& list = Parent()->FTabList;
  std::erase(list, this);
  const auto place =
      value < 0 || static_cast<std::size_t>(value) > list.size() ? list.size() : static_cast<std::size_t>(value);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(place), this);
  for (std::size_t i = 0; i < list.size(); ++i) list[i]->FTabOrder = static_cast<int>(i);
}

bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c != nullptr; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  TForm* form = GetParentForm();
  if (form == nullptr || !CanFocus()) Raise<EInvalidOperation>("Cannot focus a disabled or invisible window");
  form->SetActiveControl(this);
}

bool TWinControl::Focused() const {
  const TForm* form = GetParentForm();
  return form != nullptr && form->ActiveControl() == this;
}

void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) const {
  for (TWinControl* c : FTabList) {
    list.push_back(c);
    c->GetTabOrderList(list);
  }
}

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop) const {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  std::ptrdiff_t start = std::find(list.begin(), list.end(), current) - list.begin();
  if (start == n) start = goForward ? n - 1 : 0;
  std::ptrdiff_t i = start;
  for (std::ptrdiff_t step = 0; step < n; ++step) {
    i = goForward ? (i + 1) % n : (i - 1 + n) % n;
    TWinControl* c = list[static_cast<std::size_t>(i)];
    if ((!checkTabStop || c->TabStop()) && c->CanFocus() && c != current) return c;
  }
  return nullptr;
}

TControl* TWinControl::ControlAtPos(TPoint point, bool allowDisabled) const {
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible() || (!allowDisabled && !c->Enabled())) continue;
    const TRect r = c->BoundsRect();
    if (point.X < r.Left || point.Y < r.Top || point.X >= r.Right || point.Y >= r.Bottom) continue;
    if (auto* win = dynamic_cast<TWinControl*>(c)) {
      const TPoint origin = win->ClientOrigin();
      const TPoint inside = Point(Saturate(std::int64_t{point.X} - r.Left - origin.X),
                                  Saturate(std::int64_t{point.Y} - r.Top - origin.Y));
      if (TControl* inner = win->ControlAtPos(inside, allowDisabled)) return inner;
    }
    return c;
  }
  return nullptr;
}

void TWinControl::KeyDown(WORD& key, TShiftState shift) { OnKeyDown(this, key, shift); }
void TWinControl::KeyUp(WORD& key, TShiftState shift) { OnKeyUp(this, key, shift); }
void TWinControl::KeyPress(char& key) { OnKeyPress(this, key); }

void TWinControl::EnableAlign() {
  if (FAlignLevel > 0) --FAlignLevel;
  if (FAlignLevel == 0) Realign();
}

void TWinControl::Realign() {
  if (FAlignLevel > 0 || FAligning || Loading()) return;
  // Placing the children moves them, which asks for realignment again.
  TFlagGuard guard(FAligning);
  TRect rect = ClientRect();
  AdjustClientRect(rect);
  AlignControls(nullptr, rect);
}

// Top-aligned controls take the top of what is left in insertion order,
// then the bottom, left and right ones; alClient takes the rest.
void TWinControl::AlignControls(TControl*, TRect& rect) {
  // In 64 bits: the sizes of many aligned children may add up past 32 bits.
  std::int64_t left = rect.Left, top = rect.Top, right = rect.Right, bottom = rect.Bottom;
  constexpr TAlign order[] = {alTop, alBottom, alLeft, alRight, alClient};
  for (TAlign align : order) {
    for (TControl* c : FControls) {
      if (c->Align() != align || !c->Visible()) continue;
      const int w = Saturate(right - left);
      const int h = Saturate(bottom - top);
      switch (align) {
        case alTop:
          c->SetBounds(Saturate(left), Saturate(top), w, c->Height());
          top += c->Height();
          break;
        case alBottom:
          c->SetBounds(Saturate(left), Saturate(bottom - c->Height()), w, c->Height());
          bottom -= c->Height();
          break;
        case alLeft:
          c->SetBounds(Saturate(left), Saturate(top), c->Width(), h);
          left += c->Width();
          break;
        case alRight:
          c->SetBounds(Saturate(right - c->Width()), Saturate(top), c->Width(), h);
          right -= c->Width();
          break;
        default:
          c->SetBounds(Saturate(left), Saturate(top), std::max(w, 0), std::max(h, 0));
          break;
      }
    }
  }
  rect = Rect(Saturate(left), Saturate(top), Saturate(right), Saturate(bottom));
}

void TWinControl::AnchorChildren(int oldWidth, int oldHeight) {
  const std::int64_t dw = std::int64_t{ClientWidth()} - oldWidth;
  const std::int64_t dh = std::int64_t{ClientHeight()} - oldHeight;
  if (dw == 0 && dh == 0) return;
  TFlagGuard guard(FAligning);
  for (TControl* c : FControls) {
    if (c->Align() != alNone) continue;
    const TAnchors a = c->Anchors();
    std::int64_t left = c->Left();
    std::int64_t top = c->Top();
    std::int64_t width = c->Width();
    std::int64_t height = c->Height();
    if (a.Contains(akRight)) {
      if (a.Contains(akLeft))
        width += dw;
      else
        left += dw;
    } else if (!a.Contains(akLeft)) {
      left += dw / 2;
    }
    if (a.Contains(akBottom)) {
      if (a.Contains(akTop))
        height += dh;
      else
        top += dh;
    } else if (!a.Contains(akTop)) {
      top += dh / 2;
    }
    c->SetBounds(Saturate(left), Saturate(top), Saturate(width), Saturate(height));
  }
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  const int oldWidth = ClientWidth();
  const int oldHeight = ClientHeight();
  TControl::SetBounds(left, top, width, height);
  if (Loading()) return;
  if (oldWidth != ClientWidth() || oldHeight != ClientHeight()) {
    AnchorChildren(oldWidth, oldHeight);
    Realign();
  }
}

void TWinControl::Loaded() {
  TControl::Loaded();
  Realign();
}

void TWinControl::InvalidateRect(const TRect& rect) {
  if (Parent() == nullptr || !Visible()) return;
  // In the parent's coordinates, limited to this control's own rectangle;
  // in 64 bits until the limits bring it back into 32.
  const TPoint origin = ClientOrigin();
  const std::int64_t x = std::int64_t{rect.Left} + origin.X + Left();
  const std::int64_t y = std::int64_t{rect.Top} + origin.Y + Top();
  const TRect bounds = BoundsRect();
  const std::int64_t left = std::max<std::int64_t>(x, bounds.Left);
  const std::int64_t top = std::max<std::int64_t>(y, bounds.Top);
  const std::int64_t right = std::min<std::int64_t>(x + rect.Width(), bounds.Right);
  const std::int64_t bottom = std::min<std::int64_t>(y + rect.Height(), bounds.Bottom);
  if (left < right && top < bottom)
    Parent()->InvalidateRect(
        Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)));
}

void TWinControl::EraseBackground(HDC dc) {
  controls::FillSolid(dc, Rect(0, 0, ClientWidth(), ClientHeight()), Color());
}

void TWinControl::PaintHandler(HDC dc) {
  if (ClientWidth() <= 0 || ClientHeight() <= 0) return;
  if (FDoubleBuffered)
    PaintBuffered(dc);
  else
    PaintControls(dc);
}

// Composes off-screen in a 32-bit bitmap of the client size, then copies the
// whole of it in one transfer. The bitmap ends where the part being painted
// ends: a control far larger than the surface it shows on needs no more.
void TWinControl::PaintBuffered(HDC dc) {
  int w = ClientWidth();
  int h = ClientHeight();
  RECT clip{};
  if (GetClipBox(dc, &clip) != ERROR) {
    w = std::min(w, std::max(clip.Right, 0));
    h = std::min(h, std::max(clip.Bottom, 0));
  }
  if (w <= 0 || h <= 0) return;
  const BITMAPINFO bi = BitmapInfo32(w, h);
  void* bits = nullptr;
  const TOwnedBitmap image(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (image.Get() == nullptr) Raise<EOutOfResources>("Out of system resources: no off-screen bitmap for painting");
  const TScratchDC memory(dc);
  const HDC memDC = memory.Get();
  const TSelection selected(memDC, image.Get());
  PaintControls(memDC);
  BitBlt(dc, 0, 0, w, h, memDC, 0, 0, SRCCOPY);
}

void TWinControl::PaintControls(HDC dc) {
  EraseBackground(dc);
  {
    TSavedDC saved(dc);
    for (TControl* c : FControls)
      if (c->Visible() && c->IsOpaque()) {
        const TRect b = c->BoundsRect();
        ExcludeClipRect(dc, b.Left, b.Top, b.Right, b.Bottom);
      }
    PaintWindow(dc);
  }
  // Children outside the part being painted are left alone.
  RECT clip{};
  const bool clipped = GetClipBox(dc, &clip) != ERROR;
  for (TControl* c : FControls) {
    if (!c->Visible() || c->Width() <= 0 || c->Height() <= 0) continue;
    const TRect b = c->BoundsRect();
    if (clipped && (b.Right <= clip.Left || b.Left >= clip.Right || b.Bottom <= clip.Top || b.Top >= clip.Bottom))
      continue;
    const TSavedDC saved(dc);
    OffsetViewportOrgEx(dc, c->Left(), c->Top(), nullptr);
    // Unclipped, the child would paint over its siblings and the parent.
    if (IntersectClipRect(dc, 0, 0, c->Width(), c->Height()) == ERROR)
      RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot clip a control's painting");
    c->PaintTo(dc);
  }
}

// A windowed control inside another paints on a surface of its own, as a
// child window would: there device coordinates are its client coordinates,
// which is what a clip region its children select is read in.
void TWinControl::PaintTo(HDC dc) {
  const TPoint origin = ClientOrigin();
  TSavedDC saved(dc);
  OffsetViewportOrgEx(dc, origin.X, origin.Y, nullptr);
  PaintBuffered(dc);
}

}  // namespace swivlet
