/*
 * Runs a top-level window: its frame and client sizes, scrolling, focus, input and painting.
 * Drawing goes into an off-screen image as large as the client area, scroll bars included.
 * InvalidateRect gathers dirty rectangles, and PaintInvalid paints them into that image and
 * presents them to the backend. Size changes pass through SetBounds, which updates the bars and
 * then the window and image. Backend events enter at DispatchEvent, and mouse and key events go on
 * to the captured, pointed-at or active control, or to the form itself.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/Painting.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Math.h>

namespace swivlet {

using controls::FillSolid;
using controls::Frame3D;

namespace {
// Pixels in one scroll line. DispatchMouse moves three lines for each 120 units of wheel movement,
// which makes 24 pixels.
constexpr int ScrollLine = 8;

// The keys held with an event.
TShiftState KeyShiftOf(const backend::TEvent& e) {
  return MakeShiftState(e.Modifiers.Contains(backend::TModifier::Shift), e.Modifiers.Contains(backend::TModifier::Ctrl),
                        e.Modifiers.Contains(backend::TModifier::Alt));
}

// The keys and the mouse buttons held with an event.
TShiftState ShiftOf(const backend::TEvent& e) {
  TShiftState s = KeyShiftOf(e);
  if (e.Buttons.Contains(backend::TMouseButton::Left)) s.Include(ssLeft);
  if (e.Buttons.Contains(backend::TMouseButton::Right)) s.Include(ssRight);
  if (e.Buttons.Contains(backend::TMouseButton::Middle)) s.Include(ssMiddle);
  return s;
}

// Values other than Right and Middle count as the left button.
TMouseButton ButtonOf(backend::TMouseButton b) {
  switch (b) {
    case backend::TMouseButton::Right:
      return mbRight;
    case backend::TMouseButton::Middle:
      return mbMiddle;
    default:
      return mbLeft;
  }
}

// An empty rectangle adds nothing and the other is returned unchanged, which lets DirtyRect start
// from an empty one and grow it.
TRect Union(const TRect& a, const TRect& b) {
  if (a.Left >= a.Right || a.Top >= a.Bottom) return b;
  if (b.Left >= b.Right || b.Top >= b.Bottom) return a;
  return Rect(std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
              std::max(a.Bottom, b.Bottom));
}

std::int64_t Area(const TRect& r) { return r.Width() * r.Height(); }

// What joining a and b into one rectangle adds to what they cover apart.
std::int64_t JoinCost(const TRect& a, const TRect& b) { return Area(Union(a, b)) - Area(a) - Area(b); }

// Two dirty rectangles become one when that adds at most about what one
// more paint pass costs: neighbours and overlaps join, parts far apart stay
// apart.
constexpr std::int64_t JoinSlack = 32768;
}  // namespace

// ---------------------------------------------------------------- TForm

const TClassInfo& TForm::StaticClassInfo() {
  // Visible and Color have defaults that match what the constructor sets, so the two places must
  // change together.
  static const TClassInfo info =
      TClassBuilder<TForm, TWinControl>("TForm")
          .Publish("Align")
          .Publish("Anchors")
          .Publish("AutoSize")
          .Boolean("AutoScroll", &TForm::AutoScroll, &TForm::SetAutoScroll)
          .Default(true)
          .Set("BorderIcons", &TForm::BorderIcons, &TForm::SetBorderIcons, BorderIconNames)
          .Default(TBorderIcons{biSystemMenu, biMinimize, biMaximize})
          .Enum("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle, FormBorderStyleNames)
          .Default(bsSizeable)
          .Publish("Caption")
          .Integer("ClientHeight", &TForm::FormClientHeight, &TForm::SetClientHeight)
          .Stored(&TForm::IsClientSizeStored)
          .Integer("ClientWidth", &TForm::FormClientWidth, &TForm::SetClientWidth)
          .Stored(&TForm::IsClientSizeStored)
          .Publish("Color")
          .Default(clBtnFace)
          .Publish("Constraints")
          .Publish("Enabled")
          .Object("Font", &TForm::Font)
          .Reference("ActiveControl", &TForm::ActiveControl, &TForm::SetActiveControl)
          .Boolean("KeyPreview", &TForm::KeyPreview, &TForm::SetKeyPreview)
          .Default(false)
          .Boolean("OldCreateOrder", &TForm::OldCreateOrder, &TForm::SetOldCreateOrder)
          .Publish("ParentShowHint")
          .Integer("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch)
          .Stored(&TForm::IsScaledStored)
          .Publish("PopupMenu")
          .Enum("Position", &TForm::Position, &TForm::SetPosition, PositionNames)
          .Default(poDesigned)
          .Boolean("Scaled", &TForm::Scaled, &TForm::SetScaled)
          .Default(true)
          .Publish("ShowHint")
          .Integer("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight)
          .Stored(&TForm::IsScaledStored)
          .Publish("Visible")
          .Default(false)
          .Enum("WindowState", &TForm::WindowState, &TForm::SetWindowState, WindowStateNames)
          .Default(wsNormal)
          .Event("OnActivate", &TForm::OnActivate)
          .Publish("OnCanResize")
          .Publish("OnClick")
          .Event("OnClose", &TForm::OnClose)
          .Publish("OnConstrainedResize")
          .Event("OnCreate", &TForm::OnCreate)
          .Publish("OnDblClick")
          .Event("OnDestroy", &TForm::OnDestroy)
          .Event("OnHide", &TForm::OnHide)
          .Publish("OnKeyDown")
          .Publish("OnKeyUp")
          .Publish("OnMouseDown")
          .Publish("OnMouseMove")
          .Publish("OnMouseUp")
          .Publish("OnResize")
          .Event("OnShow", &TForm::OnShow)
          .Build();
  return info;
}

TForm::TForm(TComponent* owner) : TWinControl(owner), FFont(std::make_unique<TFont>()) {
  // A form starts hidden, and Show relies on this to tell a real change to visible, which fires
  // OnShow, from a repeated call.
  SetVisible(false);
  SetColor(clBtnFace);
  SetControlStyle({csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks});
  SetBounds(0, 0, 320, 240);
}

// OnDestroy comes first so that its handler can still reach the components. The image and the
// window go last.
TForm::~TForm() {
  // The components lie on this window: they go while it still stands.
  OnDestroy(this);
  DestroyComponents();
  ReleaseImage();
  // The backend is asked for just when there is one, since a form can be destroyed while the
  // application has none.
  if (FWindow != backend::NoWindow && Application.HasBackend()) Application.Backend().DestroyWindow(FWindow);
}

int TForm::FrameLeft() const { return FBorderStyle == bsNone ? 0 : FrameBorder; }
int TForm::FrameTop() const { return FBorderStyle == bsNone ? 0 : FrameBorder + CaptionHeight; }
// Width and Height include the frame. A form smaller than its frame gets a client size of 0, not a
// negative one.
int TForm::OuterClientWidth() const { return std::max(Width() - FrameLeft() - FrameRight(), 0); }
int TForm::OuterClientHeight() const { return std::max(Height() - FrameTop() - FrameBottom(), 0); }

// A vertical bar takes width and a horizontal one takes height, so this is smaller than the outer
// client area whenever a bar shows.
TRect TForm::ClientRect() const {
  return Rect(0, 0, std::max(OuterClientWidth() - (FVertBar ? ScrollBarSize : 0), 0),
              std::max(OuterClientHeight() - (FHorzBar ? ScrollBarSize : 0), 0));
}

TPoint TForm::ClientOrigin() const { return Point(FrameLeft(), FrameTop()); }

// The value covers the client area with a scroll bar counted in, as just the frame is added. The
// sum is made in 64 bits and limited afterwards, so a huge value cannot wrap round.
void TForm::SetClientWidth(int value) { SetWidth(Saturate(std::int64_t{value} + FrameLeft() + FrameRight())); }
void TForm::SetClientHeight(int value) { SetHeight(Saturate(std::int64_t{value} + FrameTop() + FrameBottom())); }

void TForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == FBorderStyle) return;
  FBorderStyle = value;
  // While loading, the bars wait for Loaded, and a window created later takes its size from the
  // form as it then is.
  if (Loading()) return;
  UpdateScrollBars();
  SyncWindowSize();
  Invalidate();
}

void TForm::Invalidate() { InvalidateRect(Rect(0, 0, OuterClientWidth(), OuterClientHeight())); }

void TForm::SyncWindowSize() {
  // Without a window there is nothing to match; HandleNeeded reads the current size when it
  // creates one.
  if (!HandleAllocated()) return;
  const backend::TSize wanted{std::max(OuterClientWidth(), 1), std::max(OuterClientHeight(), 1)};
  // Requested just when the size differs. A resize reported by the backend comes back here through
  // SetBounds with both sizes equal, and asking again would answer a report with a new request.
  if (Application.Backend().ClientSize(FWindow) != wanted) Application.Backend().SetClientSize(FWindow, wanted);
  RecreateImage();
}

void TForm::SetAutoScroll(bool value) {
  if (value == FAutoScroll) return;
  FAutoScroll = value;
  // Scrolling back to the origin returns the controls to their unscrolled positions before the
  // bars go.
  if (!value) ScrollTo(Point(0, 0));
  UpdateScrollBars();
}

void TForm::SetActiveControl(TWinControl* value) {
  if (value == FActiveControl) return;
  // During loading the checks are skipped, because the control may not yet have its final parent,
  // visibility or enabled state.
  if (value != nullptr && !Loading()) {
    if (value->GetParentForm() != this || !value->CanFocus())
      Raise<EInvalidOperation>("Cannot focus a disabled or invisible window");
  }
  TWinControl* old = FActiveControl;
  if (old != nullptr) old->Invalidate();
  // The new control is in place before DoExit and DoEnter run, so their handlers already see it as
  // the active one.
  SetReference(FActiveControl, value);
  // Loading sets the starting focus without any enter or exit calls.
  if (Loading()) return;
  if (old != nullptr) old->DoExit();
  if (value != nullptr) {
    value->Invalidate();
    value->DoEnter();
  }
}

void TForm::SelectNext(TWinControl* current, bool goForward, bool checkTabStop) {
  if (TWinControl* next = FindNextControl(current, goForward, checkTabStop)) SetActiveControl(next);
}

void TForm::Notification(TComponent* component, TOperation operation) {
  // The pointers are cleared when a component is removed, as key and mouse events would otherwise
  // be sent to a control that no longer exists.
  if (operation == opRemove && component == FActiveControl) FActiveControl = nullptr;
  if (operation == opRemove && component == FCaptureControl) FCaptureControl = nullptr;
  TWinControl::Notification(component, operation);
}

void TForm::ControlGone(TControl* control) {
  // Walks up from the active control, so that losing a panel also drops the focus of a control
  // somewhere inside it. The pointer is cleared directly, without DoExit.
  for (const TControl* c = FActiveControl; c != nullptr; c = c->Parent())
    if (c == control) {
      FActiveControl = nullptr;
      break;
    }
  for (const TControl* c = FCaptureControl; c != nullptr; c = c->Parent())
    if (c == control) {
      FCaptureControl = nullptr;
      break;
    }
}

void TForm::InvalidateRect(const TRect& rect) {
  TRect r = rect;
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, OuterClientWidth());
  r.Bottom = std::min(r.Bottom, OuterClientHeight());
  // What lies wholly outside the client area is dropped here, so the stored rectangles are not
  // empty.
  if (r.Left >= r.Right || r.Top >= r.Bottom) return;
  // Every rectangle that r joins is taken out and r grows over it, until r
  // joins no other; then r goes in, joining the cheapest when all places
  // are taken.
  for (std::size_t k = 0; k < FDirtyCount;) {
    // Two 100 by 100 squares side by side with a gap of 100 cost 30000 - 20000 = 10000 and join.
    // At (0, 0) and (400, 400) they would cost 230000 and stay apart.
    if (JoinCost(FDirty[k], r) <= JoinSlack) {
      r = Union(FDirty[k], r);
      // The last entry fills the gap, as the order of the list has no meaning. The search restarts
      // because the larger r may now be close to entries it passed before.
      FDirty[k] = FDirty[--FDirtyCount];
      k = 0;
    } else {
      ++k;
    }
  }
  // With the list full, nothing may be lost, so the entry that grows least takes r in, even beyond
  // JoinSlack.
  if (FDirtyCount == MaxDirtyRects) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < FDirtyCount; ++k)
      if (JoinCost(FDirty[k], r) < JoinCost(FDirty[best], r)) best = k;
    FDirty[best] = Union(FDirty[best], r);
    return;
  }
  FDirty[FDirtyCount++] = r;
}

TRect TForm::DirtyRect() const {
  TRect all;
  for (const TRect& r : DirtyRects()) all = Union(all, r);
  return all;
}

void TForm::SetBounds(int left, int top, int width, int height) {
  const int oldW = Width();
  const int oldH = Height();
  TWinControl::SetBounds(left, top, width, height);
  // Compares the sizes the base class ended up with, not the arguments. A pure move needs neither
  // new bars nor a new image.
  if (Loading() || (oldW == Width() && oldH == Height())) return;
  UpdateScrollBars();
  SyncWindowSize();
}

void TForm::Loaded() {
  TWinControl::Loaded();
  // Done here because SetBounds and SetBorderStyle leave the bars alone while loading, and the
  // range depends on the controls being present.
  UpdateScrollBars();
}

// Forms are read after construction in either order, so OnCreate always
// comes once everything has loaded.
void TForm::AfterConstruction() { OnCreate(this); }

TPoint TForm::ScrollRange() const {
  int right = 0;
  int bottom = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    const TControl* c = Controls(i);
    // Aligned controls follow the client area, so counting them would tie the range to the size it
    // is compared with.
    if (!c->Visible() || c->Align() != alNone) continue;
    // Controls are really moved by scrolling, so the offset is added back. One placed at 300 with
    // width 100 sits at 250 after scrolling 50, and still gives 250 + 100 + 50 = 400.
    right = std::max(right, Saturate(std::int64_t{c->Left()} + c->Width() + FScrollPos.X));
    bottom = std::max(bottom, Saturate(std::int64_t{c->Top()} + c->Height() + FScrollPos.Y));
  }
  return Point(right, bottom);
}

// Each bar shows when the content does not fit; a bar takes room from the
// other direction, so one can bring in the other.
void TForm::UpdateScrollBars() {
  const bool oldH = FHorzBar;
  const bool oldV = FVertBar;
  if (!FAutoScroll) {
    FHorzBar = FVertBar = false;
  } else {
    const TPoint range = ScrollRange();
    const int w = OuterClientWidth();
    const int h = OuterClientHeight();
    bool horz = range.X > w;
    bool vert = range.Y > h;
    // Take a client area of 300 by 200, content of 320 by 190 and bars of 16: the width needs a
    // horizontal bar, which leaves a height of 184, so a vertical bar follows.
    if (horz && !vert) vert = range.Y > h - ScrollBarSize;
    if (vert && !horz) horz = range.X > w - ScrollBarSize;
    FHorzBar = horz;
    FVertBar = vert;
  }
  if (oldH != FHorzBar || oldV != FVertBar) {
    InvalidateRect(Rect(0, 0, OuterClientWidth(), OuterClientHeight()));
    // A bar that comes or goes changes ClientRect, so aligned controls must be placed anew.
    Realign();
  }
  // Passing the present position again limits it to the new range, for instance after the window
  // has grown.
  ScrollTo(FScrollPos);
}

void TForm::ScrollTo(TPoint pos) {
  const TPoint range = ScrollRange();
  // Without a bar the limit is 0, so that direction returns to its origin.
  const int maxX = FHorzBar ? std::max(range.X - ClientWidth(), 0) : 0;
  const int maxY = FVertBar ? std::max(range.Y - ClientHeight(), 0) : 0;
  pos.X = std::clamp(pos.X, 0, maxX);
  pos.Y = std::clamp(pos.Y, 0, maxY);
  const int dx = pos.X - FScrollPos.X;
  const int dy = pos.Y - FScrollPos.Y;
  if (dx == 0 && dy == 0) return;
  FScrollPos = pos;
  // Alignment is held off while the controls move one by one, so that it does not rearrange them
  // halfway through.
  DisableAlign();
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    c->SetBounds(Saturate(std::int64_t{c->Left()} - dx), Saturate(std::int64_t{c->Top()} - dy), c->Width(),
                 c->Height());
  }
  EnableAlign();
  InvalidateRect(Rect(0, 0, OuterClientWidth(), OuterClientHeight()));
}

void TForm::PaintScrollBars(HDC dc) {
  const int w = OuterClientWidth();
  const int h = OuterClientHeight();
  const int cw = ClientWidth();
  const int ch = ClientHeight();
  const TPoint range = ScrollRange();
  // Channel, then a raised thumb whose length shows the visible share.
  // The channel is the classic checker of face and highlight.
  const auto light = static_cast<COLORREF>(ColorToRGB(clBtnHighlight));
  auto bar = [&](const TRect& channel, bool horizontal, int visible, int total, int pos) {
    FillSolid(dc, channel, clBtnFace);
    // Each row starts at the first pixel whose x + y is even, so the pattern depends on window
    // coordinates and not on where the channel begins.
    for (int y = channel.Top; y < channel.Bottom; ++y)
      for (int x = channel.Left + ((channel.Left + y) & 1); x < channel.Right; x += 2) SetPixel(dc, x, y, light);
    const int length = static_cast<int>(horizontal ? channel.Width() : channel.Height());
    // An empty range or channel has no thumb, and total is a divisor below.
    if (total <= 0 || length <= 0) return;
    // For a channel of 200 showing 200 of 400, the thumb is 100 and can travel 100. At the last
    // position, 200, it starts at 100 and ends exactly at the channel's end. It is at least 8
    // pixels long.
    const int thumb = std::max(MulDiv(length, visible, total), 8);
    const int travel = std::max(length - thumb, 0);
    const int maxPos = std::max(total - visible, 1);
    const int start = MulDiv(travel, pos, maxPos);
    TRect t = horizontal ? Rect(channel.Left + start, channel.Top, channel.Left + start + thumb, channel.Bottom)
                         : Rect(channel.Left, channel.Top + start, channel.Right, channel.Top + start + thumb);
    FillSolid(dc, t, clBtnFace);
    Frame3D(dc, t, clBtnHighlight, clBtnShadow, 1);
  };
  if (FHorzBar) bar(Rect(0, ch, cw, h), true, cw, range.X, FScrollPos.X);
  if (FVertBar) bar(Rect(cw, 0, w, ch), false, ch, range.Y, FScrollPos.Y);
  // The square where the two bars meet belongs to neither channel and is filled here.
  if (FHorzBar && FVertBar) FillSolid(dc, Rect(cw, ch, w, h), clBtnFace);
}

// A press on a bar pages toward it; true when it hit a bar.
bool TForm::ScrollBarMouseDown(TPoint pos) {
  const int cw = ClientWidth();
  const int ch = ClientHeight();
  const TPoint range = ScrollRange();
  if (FHorzBar && pos.Y >= ch && pos.X < cw) {
    const int length = cw;
    // With 200 of 400 visible and position 100, the thumb starts at 50. A press before that pages
    // back; one on the thumb or after it pages forward, and ScrollTo limits the result.
    const int thumbStart = MulDiv(length, FScrollPos.X, std::max(range.X, 1));
    ScrollTo(Point(Saturate(std::int64_t{FScrollPos.X} + (pos.X < thumbStart ? -cw : cw)), FScrollPos.Y));
    return true;
  }
  if (FVertBar && pos.X >= cw && pos.Y < ch) {
    const int length = ch;
    const int thumbStart = MulDiv(length, FScrollPos.Y, std::max(range.Y, 1));
    ScrollTo(Point(FScrollPos.X, Saturate(std::int64_t{FScrollPos.Y} + (pos.Y < thumbStart ? -ch : ch))));
    return true;
  }
  // A press on the corner between the bars scrolls nothing but still counts as a hit.
  return pos.X >= cw || pos.Y >= ch;
}

void TForm::ReleaseImage() {
  if (FImageDC != nullptr) {
    // A bitmap cannot be deleted while it is selected into a context, so the old one goes back in
    // first.
    SelectObject(FImageDC, FOldImage);
    DeleteDC(FImageDC);
    FImageDC = nullptr;
  }
  if (FImage != nullptr) {
    DeleteObject(FImage);
    FImage = nullptr;
  }
  // The pixels belong to the bitmap and went with it. With the fields reset, a second call finds
  // nothing to release.
  FImageBits = nullptr;
  FImageWidth = FImageHeight = 0;
}

void TForm::RecreateImage() {
  const int w = std::max(OuterClientWidth(), 1);
  const int h = std::max(OuterClientHeight(), 1);
  // An image of the right size is kept with its contents, which makes repeated calls cheap.
  if (FImage != nullptr && w == FImageWidth && h == FImageHeight) return;
  const BITMAPINFO bi = BitmapInfo32(w, h);
  void* bits = nullptr;
  TOwnedBitmap image(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (image.Get() == nullptr) Raise<EOutOfResources>("Out of system resources: no image for the window");
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) Raise<EOutOfResources>("Out of system resources: no context for the window");
  // The old image is given up just after both new objects exist. If either creation fails, the
  // form keeps what it had, and image frees a bitmap that found no context.
  ReleaseImage();
  FImage = image.Release();
  FImageDC = dc;
  FOldImage = SelectObject(dc, FImage);
  FImageBits = bits;
  FImageWidth = w;
  FImageHeight = h;
  // The new image holds nothing drawn yet, so the whole of it has to be painted.
  InvalidateRect(Rect(0, 0, w, h));
}

backend::TFrame TForm::Frame() const {
  backend::TFrame f;
  f.Bits = FImageBits;
  f.Width = FImageWidth;
  f.Height = FImageHeight;
  // Four bytes a pixel need no padding at the end of a row: a width of 321 gives 1284. The frame
  // just refers to the form's pixels and must not be used after the image is replaced.
  f.Stride = static_cast<std::ptrdiff_t>(FImageWidth) * 4;
  f.RowOrder = backend::TRowOrder::BottomUp;
  return f;
}

void TForm::HandleNeeded() {
  if (HandleAllocated()) return;
  backend::TWindowParams params;
  params.Title = Caption();
  // The form's position is that of its frame, while the window is placed by its client area, so
  // the frame's left and top are added.
  params.Pos = Point(Saturate(std::int64_t{Left()} + FrameLeft()), Saturate(std::int64_t{Top()} + FrameTop()));
  params.ClientSize = {std::max(OuterClientWidth(), 1), std::max(OuterClientHeight(), 1)};
  params.Resizable = FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin;
  // Made before the window, so that a failure here leaves no window behind.
  RecreateImage();
  FWindow = Application.Backend().CreateWindow(params);
}

void TForm::Show() {
  HandleNeeded();
  // OnShow runs before the window appears, so what its handler changes is in place by then.
  // OnActivate below runs on repeated calls too.
  if (!Visible()) {
    SetVisible(true);
    OnShow(this);
  }
  Application.Backend().SetVisible(FWindow, true);
  InvalidateRect(Rect(0, 0, OuterClientWidth(), OuterClientHeight()));
  if (FActiveControl == nullptr) SelectNext(nullptr, true, true);
  OnActivate(this);
}

void TForm::Hide() {
  if (!Visible()) return;
  SetVisible(false);
  if (HandleAllocated()) Application.Backend().SetVisible(FWindow, false);
  OnHide(this);
}

void TForm::Close() {
  TCloseAction action = caHide;
  // The handler receives action by reference and can set caNone to keep the form open. Closing the
  // main form ends the application instead of just hiding the form.
  OnClose(this, action);
  if (action == caNone) return;
  if (Application.MainForm() == this) {
    Application.Terminate();
    return;
  }
  Hide();
}

void TForm::PaintTo(HDC dc) {
  PaintHandler(dc);
  // Drawn after the controls, so that a control reaching into the bar area is covered.
  if (FHorzBar || FVertBar) PaintScrollBars(dc);
}

void TForm::PaintInvalid() {
  if (!HandleAllocated() || FImageDC == nullptr || FDirtyCount == 0) return;
  // The list is copied and emptied before painting, so a rectangle invalidated by a paint handler
  // is kept for the next call instead of being wiped out.
  const std::array<TRect, MaxDirtyRects> dirty = FDirty;
  const std::size_t count = FDirtyCount;
  FDirtyCount = 0;
  // Each rectangle is painted and then presented before the next is
  // painted: what painting one spills beyond it is painted over before it
  // is ever presented.
  for (std::size_t k = 0; k < count; ++k) {
    const TRect& r = dirty[k];
    {
      // A repaint draws what it can, with a saved state or without one.
      const TSavedDC saved(FImageDC, TSavedDC::ContinueOnFailure);
      IntersectClipRect(FImageDC, r.Left, r.Top, r.Right, r.Bottom);
      PaintTo(FImageDC);
    }
    // GDI may hold drawing calls back in a batch. They must be finished before the backend reads
    // the pixels directly.
    GdiFlush();
    Application.Backend().Present(FWindow, Frame(), r);
  }
}

void TForm::TextChanged() {
  // Without a window nothing is sent; HandleNeeded passes the caption when it creates one.
  if (HandleAllocated()) Application.Backend().SetTitle(FWindow, Caption());
}

TPoint TForm::ToControl(const TControl* control, TPoint clientPos) const {
  // From this form's client coordinates down to control's own.
  std::vector<const TControl*> chain;
  for (const TControl* c = control; c != nullptr && c != this; c = c->Parent()) chain.push_back(c);
  TPoint p = clientPos;
  // Goes from the outermost parent inwards. With a panel at (10, 20), a client origin of (0, 0)
  // and a button at (5, 5) in it, the point (30, 40) becomes (20, 20) and then (15, 15).
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    p.X -= (*it)->Left();
    p.Y -= (*it)->Top();
    // The last control's client origin is not taken off, as the result is measured from its own
    // corner.
    if (it + 1 != chain.rend()) {
      const TPoint origin = (*it)->ClientOrigin();
      p.X -= origin.X;
      p.Y -= origin.Y;
    }
  }
  return p;
}

void TForm::DispatchMouse(const backend::TEvent& e) {
  TShiftState shift = ShiftOf(e);
  if (e.Kind == backend::TEventKind::MouseWheel) {
    // The division comes first and counts whole steps of 120: a delta of -240 moves the position
    // down by 2 * 3 * 8 = 48 pixels.
    if (FVertBar)
      ScrollTo(Point(FScrollPos.X, Saturate(FScrollPos.Y - std::int64_t{e.WheelDelta} / 120 * 3 * ScrollLine)));
    return;
  }
  // A press on a scroll bar is used up here and reaches no control, unless a captured control is
  // still receiving the mouse.
  if (e.Kind == backend::TEventKind::MouseDown && FCaptureControl == nullptr &&
      (e.Pos.X >= ClientWidth() || e.Pos.Y >= ClientHeight())) {
    ScrollBarMouseDown(e.Pos);
    return;
  }
  // A captured control keeps getting moves and releases even when the pointer has left it.
  TControl* target = FCaptureControl;
  if (target == nullptr) {
    target = ControlAtPos(e.Pos);
    if (target == nullptr) target = this;
  }
  const TPoint p = target == this ? e.Pos : ToControl(target, e.Pos);
  const TMouseButton button = ButtonOf(e.Button);
  switch (e.Kind) {
    case backend::TEventKind::MouseDown:
      if (e.Clicks >= 2) shift.Include(ssDouble);
      if (target->ControlStyle().Contains(csCaptureMouse)) FCaptureControl = target;
      target->MouseDown(button, shift, p.X, p.Y);
      break;
    case backend::TEventKind::MouseUp:
      // Capture lasts until no button is held, so releasing one of two keeps it. It is cleared
      // before the handler runs, and target still holds the receiver.
      if (e.Buttons.Empty()) FCaptureControl = nullptr;
      target->MouseUp(button, shift, p.X, p.Y);
      break;
    default:
      target->MouseMove(shift, p.X, p.Y);
      break;
  }
}

void TForm::DispatchKey(const backend::TEvent& e) {
  WORD key = e.Key;
  const TShiftState shift = KeyShiftOf(e);
  if (e.Kind == backend::TEventKind::KeyUp) {
    // A previewing form sees the key first and can set it to 0, which keeps it from the active
    // control.
    if (FKeyPreview) KeyUp(key, shift);
    if (key != 0 && FActiveControl != nullptr) FActiveControl->KeyUp(key, shift);
    return;
  }
  if (FKeyPreview) KeyDown(key, shift);
  if (key == 0) return;
  // Tab moves the focus, backwards with Shift, and does not reach the control. With Ctrl or Alt
  // held it is passed on like other keys.
  if (key == VK_TAB && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt)) {
    SelectNext(FActiveControl, !shift.Contains(ssShift), true);
    return;
  }
  if (FActiveControl != nullptr)
    FActiveControl->KeyDown(key, shift);
  else if (!FKeyPreview)
    KeyDown(key, shift);
}

void TForm::DispatchEvent(const backend::TEvent& e) {
  using backend::TEventKind;
  switch (e.Kind) {
    case TEventKind::MouseDown:
    case TEventKind::MouseUp:
    case TEventKind::MouseMove:
    case TEventKind::MouseWheel:
      DispatchMouse(e);
      break;
    case TEventKind::KeyDown:
    case TEventKind::KeyUp:
      DispatchKey(e);
      break;
    case TEventKind::TextInput:
      for (char c : e.Text) {
        // KeyPress can clear the character in the same way, and the loop then goes on with the
        // next one.
        if (FKeyPreview) KeyPress(c);
        if (c == 0) continue;
        if (FActiveControl != nullptr)
          FActiveControl->KeyPress(c);
        else if (!FKeyPreview)
          KeyPress(c);
      }
      break;
    case TEventKind::Resize:
      // A report that a later size request has overtaken is stale.
      if (Application.Backend().ClientSize(FWindow) != e.Size) break;
      SetBounds(Left(), Top(), Saturate(std::int64_t{e.Size.Width} + FrameLeft() + FrameRight()),
                Saturate(std::int64_t{e.Size.Height} + FrameTop() + FrameBottom()));
      // SetBounds has usually renewed the image already, and this call then returns at once; it
      // matters when the bounds did not change and no image of that size exists.
      RecreateImage();
      break;
    case TEventKind::Expose:
      InvalidateRect(e.Rect);
      break;
    case TEventKind::Close:
      // Goes through Close, so that OnClose can refuse a request that came from the window.
      Close();
      break;
    default:
      break;
  }
}

}  // namespace swivlet
