// TWinControl: the children it holds and aligns, the tab order and focus,
// and the painting of its windowless children, directly or off-screen.

#include <algorithm>
#include <cstdint>

#include <swivlet/platform/controls/Controls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/Painting.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Guards.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

// ---------------------------------------------------------------- TWinControl

const TClassInfo& TWinControl::StaticClassInfo() {
  // These properties are registered as unpublished; a derived class brings one back by name, as
  // TTrackBar does with TabStop, and may give it another default.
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
  // The root also lists the components it owns that have no parent component, since no control
  // would list them. Child controls follow in list order, and those with an owner other than root
  // are left out.
  if (root == this)
    for (int i = 0; i < ComponentCount(); ++i)
      if (Components(i)->GetParentComponent() == nullptr) children.push_back(Components(i));
  for (TControl* c : FControls)
    if (c->Owner() == root) children.push_back(c);
}

// No earlier entry is looked for, so the control must have left its former parent. It goes to the
// end of both lists, which makes it the topmost child and the last in tab order.
void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  control->FParent = this;
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    FTabList.push_back(win);
    // FTabOrder is the control's index in its parent's FTabList. RemoveControl and SetTabOrder
    // renumber the list to keep it so.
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

// Without a parent the number is only stored, and InsertControl later replaces it with the last
// place. With one, the control is taken out before the place is worked out: moving A to 1 in A, B,
// C gives B, A, C. A negative value or one past the end means last.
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
  // The walk starts at the control itself and goes up to the top, so one hidden or disabled
  // ancestor rules out the focus.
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
  // Each control is followed by all its descendants before its next sibling, so tabbing goes
  // through a container before it moves on.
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
  // A current control that is not in the list starts the search just outside it: the first step
  // then lands on index 0 going forward and on n - 1 going back.
  if (start == n) start = goForward ? n - 1 : 0;
  std::ptrdiff_t i = start;
  // The n-th step comes back to the start, so every entry is tried once; current itself is
  // refused, and a list with no other candidate gives null.
  for (std::ptrdiff_t step = 0; step < n; ++step) {
    // Adding n before the remainder keeps the index from going negative when stepping back from 0.
    i = goForward ? (i + 1) % n : (i - 1 + n) % n;
    TWinControl* c = list[static_cast<std::size_t>(i)];
    if ((!checkTabStop || c->TabStop()) && c->CanFocus() && c != current) return c;
  }
  return nullptr;
}

TControl* TWinControl::ControlAtPos(TPoint point, bool allowDisabled) const {
  // Children are painted in list order, so the last one lies on top and is tried first.
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    // A child skipped here does not block the point: a sibling lying beneath it may still be
    // found.
    if (!c->Visible() || (!allowDisabled && !c->Enabled())) continue;
    const TRect r = c->BoundsRect();
    if (point.X < r.Left || point.Y < r.Top || point.X >= r.Right || point.Y >= r.Bottom) continue;
    if (auto* win = dynamic_cast<TWinControl*>(c)) {
      const TPoint origin = win->ClientOrigin();
      // Into the child's client coordinates: for a child at (10, 10) with its client area at (2,
      // 20), the point (30, 50) becomes (18, 20).
      const TPoint inside = Point(Saturate(std::int64_t{point.X} - r.Left - origin.X),
                                  Saturate(std::int64_t{point.Y} - r.Top - origin.Y));
      // The deepest match wins. When nothing inside is hit, the child itself is the answer.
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
  // Calls nest, and only the one that brings the level to zero realigns. The level stops at zero,
  // so a surplus call just realigns again.
  if (FAlignLevel > 0) --FAlignLevel;
  if (FAlignLevel == 0) Realign();
}

void TWinControl::Realign() {
  // A request made in any of these states is dropped and not queued: EnableAlign and Loaded make
  // up for theirs, and the pass already running places the children itself.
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
  // In an area of 200 by 100, a top child of 20, a bottom one of 10 and a left one of 50 leave
  // alClient 150 by 70 at (50, 20). The order is what makes the left and right children fit
  // between the top and bottom ones.
  constexpr TAlign order[] = {alTop, alBottom, alLeft, alRight, alClient};
  for (TAlign align : order) {
    for (TControl* c : FControls) {
      if (c->Align() != align || !c->Visible()) continue;
      const int w = Saturate(right - left);
      const int h = Saturate(bottom - top);
      switch (align) {
        case alTop:
          c->SetBounds(Saturate(left), Saturate(top), w, c->Height());
          // Height is read again after SetBounds, so the space taken is what the child really has,
          // even if it did not accept the size asked for.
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
          // The aligned children may need more than there is, which leaves a negative remainder;
          // it counts as zero. Nothing is deducted here, so several alClient children get the same
          // rectangle.
          c->SetBounds(Saturate(left), Saturate(top), std::max(w, 0), std::max(h, 0));
          break;
      }
    }
  }
  // The caller gets back what the four edges left over, with the alClient area still included.
  rect = Rect(Saturate(left), Saturate(top), Saturate(right), Saturate(bottom));
}

// Moves or stretches the unaligned children by the change in client size. If the width grows by
// 40, a child anchored right moves by 40, one anchored left and right widens by 40, one with
// neither moves by 20, and one anchored left alone stays. The vertical anchors work the same way.
void TWinControl::AnchorChildren(int oldWidth, int oldHeight) {
  const std::int64_t dw = std::int64_t{ClientWidth()} - oldWidth;
  const std::int64_t dh = std::int64_t{ClientHeight()} - oldHeight;
  if (dw == 0 && dh == 0) return;
  // Holds back realignment while the children move; SetBounds calls Realign after this method
  // returns.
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
  // The old client size has to be read before the inherited call changes it, because the anchors
  // work on the difference.
  const int oldWidth = ClientWidth();
  const int oldHeight = ClientHeight();
  TControl::SetBounds(left, top, width, height);
  // While loading, the children keep the bounds they were given: shifting them by a size change
  // now would distort the layout.
  if (Loading()) return;
  // A move alone leaves the children as they are, since their bounds are relative to this control.
  if (oldWidth != ClientWidth() || oldHeight != ClientHeight()) {
    AnchorChildren(oldWidth, oldHeight);
    Realign();
  }
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Catches up on the alignment that was skipped while loading.
  Realign();
}

void TWinControl::InvalidateRect(const TRect& rect) {
  if (Parent() == nullptr || !Visible()) return;
  // In the parent's coordinates, limited to this control's own rectangle;
  // in 64 bits until the limits bring it back into 32.
  const TPoint origin = ClientOrigin();
  // A left edge of 5 in a client area starting at 2, on a control at 10, becomes 17 in the parent.
  const std::int64_t x = std::int64_t{rect.Left} + origin.X + Left();
  const std::int64_t y = std::int64_t{rect.Top} + origin.Y + Top();
  const TRect bounds = BoundsRect();
  const std::int64_t left = std::max<std::int64_t>(x, bounds.Left);
  const std::int64_t top = std::max<std::int64_t>(y, bounds.Top);
  const std::int64_t right = std::min<std::int64_t>(x + rect.Width(), bounds.Right);
  const std::int64_t bottom = std::min<std::int64_t>(y + rect.Height(), bounds.Bottom);
  // What is left goes on to the parent, which limits it again to its own rectangle. A rectangle
  // lying wholly outside this control ends here without a repaint.
  if (left < right && top < bottom)
    Parent()->InvalidateRect(
        Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)));
}

void TWinControl::EraseBackground(HDC dc) {
  controls::FillSolid(dc, Rect(0, 0, ClientWidth(), ClientHeight()), Color());
}

void TWinControl::PaintHandler(HDC dc) {
  // A client area without size has nothing to paint and could not get a bitmap either.
  if (ClientWidth() <= 0 || ClientHeight() <= 0) return;
  if (FDoubleBuffered)
    PaintBuffered(dc);
  else
    PaintControls(dc);
}

// Composes off-screen in a 32-bit bitmap, then copies the part being
// painted in one transfer. The off-screen surface keeps this control's
// client coordinates as its device coordinates (what a clip region its
// children select is read in), is clipped to the part being painted so that
// nothing outside it is composed, and ends where that part ends: a control
// far larger than the surface it shows on needs no more.
void TWinControl::PaintBuffered(HDC dc) {
  TRect part = Rect(0, 0, ClientWidth(), ClientHeight());
  RECT clip{};
  const int kind = GetClipBox(dc, &clip);
  if (kind == NULLREGION) return;
  // Without a clip box the whole client area is composed.
  if (kind != ERROR)
    part = Rect(std::max(part.Left, clip.Left), std::max(part.Top, clip.Top), std::min(part.Right, clip.Right),
                std::min(part.Bottom, clip.Bottom));
  if (part.Left >= part.Right || part.Top >= part.Bottom) return;
  // The bitmap is measured from the client origin, not from the corner of the part: a part from
  // (100, 40) to (150, 60) takes 150 by 60 pixels. That is the price of keeping the coordinates
  // unshifted.
  const BITMAPINFO bi = BitmapInfo32(part.Right, part.Bottom);
  void* bits = nullptr;
  const TOwnedBitmap image(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (image.Get() == nullptr) Raise<EOutOfResources>("Out of system resources: no off-screen bitmap for painting");
  const TScratchDC memory(dc);
  const HDC memDC = memory.Get();
  // Declared after the bitmap and the context, so it is destroyed before them; GDI does not delete
  // a bitmap that is still selected into a context.
  const TSelection selected(memDC, image.Get());
  if (IntersectClipRect(memDC, part.Left, part.Top, part.Right, part.Bottom) == ERROR)
    RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot clip an off-screen picture");
  PaintControls(memDC);
  // Source and target use the same corner because both contexts are in client coordinates; the
  // target's own origin puts the picture in its place.
  if (!BitBlt(dc, part.Left, part.Top, static_cast<int>(part.Width()), static_cast<int>(part.Height()), memDC,
              part.Left, part.Top, SRCCOPY))
    RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot copy an off-screen picture");
}

void TWinControl::PaintControls(HDC dc) {
  // The background is filled before any child is cut out of the clip, so it also lies beneath the
  // opaque children.
  EraseBackground(dc);
  {
    // The inner block ends the exclusion before the children are painted; otherwise the opaque
    // ones would be clipped away from their own area.
    TSavedDC saved(dc);
    for (TControl* c : FControls)
      if (c->Visible() && c->IsOpaque()) {
        const TRect b = c->BoundsRect();
        if (ExcludeClipRect(dc, b.Left, b.Top, b.Right, b.Bottom) == ERROR)
          RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot clip a control's face");
      }
    PaintWindow(dc);
  }
  // Children outside the part being painted are left alone.
  RECT clip{};
  // Read after the exclusions are undone, and in the same coordinates as the children's bounds.
  const bool clipped = GetClipBox(dc, &clip) != ERROR;
  for (TControl* c : FControls) {
    if (!c->Visible() || c->Width() <= 0 || c->Height() <= 0) continue;
    const TRect b = c->BoundsRect();
    // Right and bottom edges are exclusive, so a child that merely touches the clip box is
    // skipped.
    if (clipped && (b.Right <= clip.Left || b.Left >= clip.Right || b.Bottom <= clip.Top || b.Top >= clip.Bottom))
      continue;
    // Origin and clip are restored after each child, so the next one starts again from this
    // control's coordinates.
    const TSavedDC saved(dc);
    // The origin moves before the clip is set, because the clip rectangle is given in the shifted
    // coordinates, where (0, 0) is the child's corner.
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
  // The caller has placed the origin at the control's outer corner; this moves it to the client
  // area, which PaintBuffered works in. The off-screen path is taken whatever FDoubleBuffered
  // says.
  OffsetViewportOrgEx(dc, origin.X, origin.Y, nullptr);
  PaintBuffered(dc);
}

}  // namespace swivlet
