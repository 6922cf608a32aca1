// TControl, TGraphicControl and TWinControl: bounds, auto-size, alignment,
// colours, published defaults, mouse events and the painting of windowless
// children.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <swivlet/platform/controls/Controls.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

using gditest::kBlue;
using gditest::kGreen;
using gditest::kRed;
using gditest::kWhite;
using gditest::Surface;

namespace {

// Shared by the boxes of a test: each Paint appends its control's name, so the log gives the
// painting order. It outlives a test and has to be cleared before the next.
std::vector<std::string> gLog;

// Fills its rectangle and a margin beyond it (which clipping must cut), and
// asks auto-size for a fixed size.
class TBox : public TGraphicControl {
 public:
  explicit TBox(TComponent* owner, TColor fill = clRed) : TGraphicControl(owner), Fill(fill) {
    // The box listens to its own event, so Resizes counts how often it was raised for this
    // control.
    OnResize = TNotifyEvent(this, &TBox::Resized);
  }
  TColor Fill;
  int AutoWidth = 30;
  int AutoHeight = 20;
  int Resizes = 0;
  HDC PaintedOn = nullptr;
  RECT SeenClip{};  // the clip box Paint saw last, control coordinates
  using TControl::Loading;

 protected:
  void Paint() override {
    gLog.push_back(Name() + ".Paint");
    PaintedOn = Canvas()->Handle();
    // The clip box comes back in the DC's logical coordinates, whose origin is the control's
    // corner while it paints. A part starting at x = 30 on the surface is thus seen as 25 by a box
    // at x = 5.
    GetClipBox(PaintedOn, &SeenClip);
    Canvas()->Brush().SetColor(Fill);
    Canvas()->FillRect(Rect(-10, -10, Width() + 10, Height() + 10));
  }
  // Ignores the size passed in and answers with fixed numbers, so a test knows what auto-size asks
  // for; true means that the answer is to be used.
  bool CanAutoSize(int& w, int& h) override {
    w = AutoWidth;
    h = AutoHeight;
    return true;
  }

 private:
  void Resized(TObject*) { ++Resizes; }
};

// A container whose face covers the whole client area in FaceColor and
// whose aligned children share the client area less Inset on every side.
class TBoard : public TWinControl {
 public:
  // The background is white and the face blue, so a pixel tells whether the face was painted there
  // or left out.
  explicit TBoard(TComponent* owner) : TWinControl(owner) { SetColor(clWhite); }
  int Inset = 0;
  TColor FaceColor = clBlue;
  // Narrows only the area for aligned children. Children placed by hand and the painted face still
  // use the full size.
  void AdjustClientRect(TRect& r) const override {
    r.Left += Inset;
    r.Top += Inset;
    r.Right -= Inset;
    r.Bottom -= Inset;
  }

 protected:
  void PaintWindow(HDC dc) override {
    // The colour goes to GDI as it stands, so FaceColor has to be a plain RGB colour. The brush
    // belongs to this function and is deleted after the fill.
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(FaceColor));
    const TRect r = Rect(0, 0, Width(), Height());
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
};

class ControlsTest : public gditest::GdiTest {
 protected:
  void SetUp() override {
    GdiTest::SetUp();
    gLog.clear();
  }
};

TEST_F(ControlsTest, SetBoundsRepaintsAndResizesOnlyOnChange) {
  TBox box(nullptr);
  box.SetBounds(1, 2, 30, 40);
  EXPECT_EQ(box.BoundsRect(), Rect(1, 2, 31, 42));
  EXPECT_EQ(box.Resizes, 1);
  box.SetBounds(1, 2, 30, 40);
  EXPECT_EQ(box.Resizes, 1) << "equal bounds change nothing";
  // The size stays 30 x 40 here, so the count rises for the move alone.
  box.SetLeft(5);  // a pure move still resizes
  EXPECT_EQ(box.Resizes, 2);
  box.SetHeight(-5);
  EXPECT_EQ(box.Height(), 0) << "negative sizes become 0";
}

TEST_F(ControlsTest, AutoSizeTakesBackTheSidesItsAlignAllows) {
  // Width and Height are the size expected once auto-size is on.
  struct Case {
    TAlign Align;
    int Width, Height;
  };
  // The parent's client area is 100 x 80; the box asks for 30 x 20.
  const Case cases[] = {
      {alNone, 30, 20},  {alTop, 100, 20},    {alBottom, 100, 20}, {alLeft, 30, 80},
      {alRight, 30, 80}, {alClient, 100, 80}, {alCustom, 50, 50},
  };
  for (const Case& c : cases) {
    TBoard board(nullptr);
    board.SetBounds(0, 0, 100, 80);
    TBox box(nullptr);
    box.SetBounds(0, 0, 50, 50);
    box.SetParent(&board);
    // The alignment comes first and stretches the box: alTop makes it 100 x 50. Auto-size then
    // takes back only the side the alignment leaves free, here the height, giving 100 x 20.
    // alClient leaves neither side free, and alCustom keeps the 50 x 50 it had.
    box.SetAlign(c.Align);
    box.SetAutoSize(true);
    EXPECT_EQ(box.Width(), c.Width) << int{c.Align};
    EXPECT_EQ(box.Height(), c.Height) << int{c.Align};
    box.SetParent(nullptr);
  }
}

TEST_F(ControlsTest, AutoSizePassesThroughOnCanResizeAndConstraints) {
  struct THandler : TObject {
    int Calls = 0;
    bool Allow = true;
    int SeenWidth = 0;
    // Adds 1 to the height so that its effect can be told from the auto size, and settles through
    // resize whether the change happens at all.
    void CanResize(TObject*, int& w, int& h, bool& resize) {
      ++Calls;
      SeenWidth = w;
      h += 1;
      resize = Allow;
    }
  } handler;
  TBox box(nullptr);
  box.SetBounds(0, 0, 50, 50);
  box.OnCanResize = TCanResizeEvent(&handler, &THandler::CanResize);
  // The limits lie on both sides of the asked size: 30 is wider than 25, so the maximum cuts it,
  // while 20 + 1 = 21 is above the minimum of 10 and passes.
  box.Constraints()->SetMaxWidth(25);
  box.Constraints()->SetMinHeight(10);
  box.SetAutoSize(true);
  EXPECT_EQ(handler.SeenWidth, 30) << "the handler sees the auto size";
  EXPECT_EQ(box.Width(), 25) << "the constraint has the last word";
  EXPECT_EQ(box.Height(), 21) << "the handler may change the size";
  handler.Allow = false;
  // A width of 5 would meet the constraint, so if 25 remains, it is the handler's refusal that
  // kept it.
  box.AutoWidth = 5;
  box.AdjustSize();
  EXPECT_EQ(box.Width(), 25) << "a refused size keeps the old one";
  // Constraints hold without auto-size too.
  box.SetAutoSize(false);
  handler.Allow = true;
  // 100 is cut to the maximum of 25 and the small height is raised to the minimum of 10.
  box.SetBounds(0, 0, 100, 2);
  EXPECT_EQ(box.Width(), 25);
  EXPECT_EQ(box.Height(), 10);
}

TEST_F(ControlsTest, AlignClientFillsTheAdjustedClientArea) {
  TBoard panel(nullptr);
  panel.Inset = 1;
  // Children are placed relative to the panel, so its position of 20, 20 does not enter: 649 x 593
  // less 1 on each side is Rect(1, 1, 648, 592).
  panel.SetBounds(20, 20, 649, 593);
  TBox image(nullptr);
  image.SetParent(&panel);
  image.SetAlign(alClient);
  EXPECT_EQ(image.BoundsRect(), Rect(1, 1, 648, 592));
  TBox top(nullptr), left(nullptr);
  top.SetBounds(0, 0, 10, 15);
  left.SetBounds(0, 0, 12, 10);
  top.SetParent(&panel);
  left.SetParent(&panel);
  // The top edge is served before the left one. The top box takes rows 1 to 16 over the full
  // width, the left box columns 1 to 13 below it, and the client box gets what remains, although
  // it was added first.
  top.SetAlign(alTop);
  left.SetAlign(alLeft);
  EXPECT_EQ(top.BoundsRect(), Rect(1, 1, 648, 16));
  EXPECT_EQ(left.BoundsRect(), Rect(1, 16, 13, 592));
  EXPECT_EQ(image.BoundsRect(), Rect(13, 16, 648, 592));
  panel.SetBounds(20, 20, 100, 100);  // realigned on resize
  EXPECT_EQ(image.BoundsRect(), Rect(13, 16, 99, 99));
  for (TControl* c : {static_cast<TControl*>(&image), static_cast<TControl*>(&top), static_cast<TControl*>(&left)})
    c->SetParent(nullptr);
}

TEST_F(ControlsTest, AnchorsFollowTheParentsSize) {
  TBoard board(nullptr);
  board.SetBounds(0, 0, 100, 100);
  TBox right(nullptr), both(nullptr);
  right.SetBounds(70, 10, 20, 20);
  right.SetAnchors({akTop, akRight});
  both.SetBounds(10, 10, 20, 20);
  both.SetAnchors({akLeft, akTop, akRight, akBottom});
  right.SetParent(&board);
  both.SetParent(&board);
  // The board grows by 30 and 10. The box held on the right moves by 30, from 70 to 100, and keeps
  // its size; the one held on four sides stays at 10, 10 and grows from 20 x 20 to 50 x 30.
  board.SetBounds(0, 0, 130, 110);
  EXPECT_EQ(right.BoundsRect(), Rect(100, 10, 120, 30));
  EXPECT_EQ(both.BoundsRect(), Rect(10, 10, 60, 40));
  right.SetParent(nullptr);
  both.SetParent(nullptr);
}

TEST_F(ControlsTest, ParentColorFollowsTheParentUntilAColorIsSet) {
  TBoard board(nullptr);
  board.SetColor(clBtnFace);
  TBox box(nullptr);
  // Without a parent there is no colour to follow, so the control reports the default although
  // ParentColor is set.
  EXPECT_EQ(box.Color(), clWindow);
  box.SetParent(&board);
  EXPECT_EQ(box.Color(), clBtnFace);
  board.SetColor(clRed);
  EXPECT_EQ(box.Color(), clRed) << "follows the parent's changes";
  box.SetColor(clGreen);
  // Setting a colour switches the following off, which is why the board's next change passes the
  // box by.
  EXPECT_FALSE(box.ParentColor());
  board.SetColor(clBlue);
  EXPECT_EQ(box.Color(), clGreen) << "a colour of its own stays";
  // Switching it on again fetches the parent's colour at once, without waiting for the next
  // change.
  box.SetParentColor(true);
  EXPECT_EQ(box.Color(), clBlue);
  // Through a container that follows its parent too, and the hint setting
  // likewise.
  TBoard outer(nullptr);
  board.SetParent(&outer);
  board.SetParentColor(true);
  // The change has to travel two levels: the board takes it from outer and passes it on to the
  // box, which has followed the board since the step above.
  outer.SetColor(clYellow);
  EXPECT_EQ(box.Color(), clYellow);
  outer.SetShowHint(true);
  EXPECT_TRUE(box.ShowHint());
  box.SetShowHint(false);
  EXPECT_FALSE(box.ParentShowHint());
  box.SetParent(nullptr);
  board.SetParent(nullptr);
}

TEST_F(ControlsTest, PublishedDefaultsAndStoredRules) {
  TBox c(nullptr);
  EXPECT_EQ(c.ControlStyle(), TControlStyle({csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks}));
  // Asks for the properties of TControl itself, so nothing a descendant publishes can hide a gap.
  const TClassInfo& info = TControl::StaticClassInfo();
  struct Case {
    const char* Name;
    bool Published;
    bool HasDefault;
    std::int64_t Default;
  };
  const Case cases[] = {
      {"Left", true, false, 0},          {"Width", true, false, 0},
      {"Cursor", true, true, crDefault}, {"HelpType", true, true, htContext},
      {"HelpContext", true, true, 0},    {"Hint", true, false, 0},
  };
  for (const Case& k : cases) {
    const TPropInfo* p = info.FindProperty(k.Name);
    // Stops the test when the property is not found, as the pointer is used in the next lines.
    ASSERT_NE(p, nullptr) << k.Name;
    EXPECT_EQ(p->HasDefault, k.HasDefault) << k.Name;
    // The default value is compared only where one is declared; for the others the 0 in the table
    // is a filler.
    if (k.HasDefault) {
      EXPECT_EQ(p->DefaultOrd, k.Default) << k.Name;
    }
  }
  // Declared but left for descendants to publish.
  EXPECT_EQ(info.FindProperty("Align"), nullptr);
  EXPECT_TRUE(c.ParentColor());
  EXPECT_EQ(c.DragCursor(), crDrag);
  EXPECT_EQ(c.DragKind(), dkDrag);
  EXPECT_EQ(c.DragMode(), dmManual);
  EXPECT_TRUE(c.ParentShowHint());
  EXPECT_TRUE(c.Visible());
  EXPECT_TRUE(c.Enabled());
  EXPECT_EQ(c.Anchors(), TAnchors({akLeft, akTop}));
}

TEST_F(ControlsTest, ClicksDoubleClicksAndThePopupMenu) {
  struct TCounter : TObject {
    int Clicks = 0, DblClicks = 0, Popups = 0;
    void Click(TObject*) { ++Clicks; }
    void Dbl(TObject*) { ++DblClicks; }
    void Popup(TObject*) { ++Popups; }
  } counter;
  TBox box(nullptr);
  box.SetBounds(0, 0, 10, 10);
  box.OnClick = TNotifyEvent(&counter, &TCounter::Click);
  box.OnDblClick = TNotifyEvent(&counter, &TCounter::Dbl);
  // A click needs the press and the release of the left button inside the 10 x 10 box: 2, 2 and 3,
  // 3 are, while 30, 3 is not.
  box.MouseDown(mbLeft, {ssLeft}, 2, 2);
  box.MouseUp(mbLeft, {}, 3, 3);
  EXPECT_EQ(counter.Clicks, 1);
  box.MouseDown(mbLeft, {ssLeft}, 2, 2);
  box.MouseUp(mbLeft, {}, 30, 3);
  EXPECT_EQ(counter.Clicks, 1) << "released outside: no click";
  // The second press of a double click arrives as a press with ssDouble, and the event is raised
  // on that press, before any release.
  box.MouseDown(mbLeft, {ssLeft, ssDouble}, 2, 2);
  EXPECT_EQ(counter.DblClicks, 1);
  // The press above is still open when the styles are taken away, so its release inside the box
  // must no longer count as a click, nor the next double press as a double click.
  box.SetControlStyle(box.ControlStyle() - TControlStyle{csClickEvents, csDoubleClicks});
  box.MouseUp(mbLeft, {}, 3, 3);
  box.MouseDown(mbLeft, {ssLeft, ssDouble}, 2, 2);
  EXPECT_EQ(counter.Clicks, 1);
  EXPECT_EQ(counter.DblClicks, 1);

  // The menu has an owner apart from the box, so it can be destroyed while the box still refers to
  // it.
  TComponent owner(nullptr);
  auto* menu = new TPopupMenu(&owner);
  menu->OnPopup = TNotifyEvent(&counter, &TCounter::Popup);
  box.SetPopupMenu(menu);
  box.MouseDown(mbRight, {ssRight}, 4, 5);
  // The box lies at 0, 0 without a parent, so the point needs no offset and is reported as 4, 5.
  box.MouseUp(mbRight, {}, 4, 5);
  EXPECT_EQ(counter.Popups, 1);
  EXPECT_EQ(menu->PopupPoint(), Point(4, 5));
  EXPECT_EQ(menu->PopupComponent(), &box);
  owner.RemoveComponent(menu);  // destroyed: the control lets go
  EXPECT_EQ(box.PopupMenu(), nullptr);
}

TEST_F(ControlsTest, ChildrenPaintInCreationOrderClippedToTheirBounds) {
  Surface s(12, 8);
  TBoard board(nullptr);
  board.SetBounds(0, 0, 12, 8);
  TBox a(nullptr, clRed), b(nullptr, clLime);
  a.SetName("A");
  b.SetName("B");
  // A covers 1, 1 to 7, 5 and B covers 4, 2 to 10, 7, so they share columns 4 to 6 and rows 2 to
  // 4. Each fills 10 pixels beyond its bounds, which would flood the 12 x 8 surface if the
  // clipping failed.
  a.SetBounds(1, 1, 6, 4);
  b.SetBounds(4, 2, 6, 5);
  a.SetParent(&board);
  b.SetParent(&board);
  board.PaintHandler(s.dc());
  EXPECT_EQ(gLog, (std::vector<std::string>{"A.Paint", "B.Paint"}));
  // The face (blue) shows everywhere but under the children; B lies over A.
  gditest::ExpectPixels(
      s,
      [](int x, int y) -> COLORREF {
        // B is tested first because it is painted last and wins where the two overlap.
        if (x >= 4 && x < 10 && y >= 2 && y < 7) return kGreen;
        if (x >= 1 && x < 7 && y >= 1 && y < 5) return kRed;
        return kBlue;
      },
      "two boxes");
  // Invisible children are not painted.
  b.SetVisible(false);
  gLog.clear();
  board.PaintHandler(s.dc());
  EXPECT_EQ(gLog, (std::vector<std::string>{"A.Paint"}));
  a.SetParent(nullptr);
  b.SetParent(nullptr);
}

TEST_F(ControlsTest, NoFaceUnderOpaqueChildrenAndDoubleBuffering) {
  Surface s(10, 6);
  TBoard board(nullptr);
  board.SetBounds(0, 0, 10, 6);
  // An opaque child that draws nothing: what shows there is the background
  // (the board's colour, white), not the face.
  struct TOpaque : TGraphicControl {
    // csOpaque declares that the control covers its whole area, which lets the parent leave its
    // face out there.
    explicit TOpaque(TComponent* o) : TGraphicControl(o) { SetControlStyle(ControlStyle() + TControlStyle{csOpaque}); }
  } opaque(nullptr);
  opaque.SetBounds(2, 1, 4, 3);
  opaque.SetParent(&board);
  TBox box(nullptr, clRed);
  box.SetBounds(8, 0, 2, 2);
  box.SetParent(&board);
  auto expected = [](int x, int y) -> COLORREF {
    if (x >= 8 && y < 2) return kRed;
    if (x >= 2 && x < 6 && y >= 1 && y < 4) return kWhite;
    return kBlue;
  };
  board.PaintHandler(s.dc());
  gditest::ExpectPixels(s, expected, "direct");
  // Without double buffering the child draws on the very DC the board was given.
  EXPECT_EQ(box.PaintedOn, s.dc());

  // Wipes the first result, so the second comparison cannot pass on pixels left from the direct
  // painting.
  s.Clear(0);
  board.SetDoubleBuffered(true);
  board.PaintHandler(s.dc());
  gditest::ExpectPixels(s, expected, "double-buffered");
  EXPECT_NE(box.PaintedOn, s.dc()) << "children paint off-screen";
  EXPECT_EQ(box.Canvas()->HandleAllocated(), false) << "the canvas lets go of the surface after Paint";
  opaque.SetParent(nullptr);
  box.SetParent(nullptr);
}

// Double-buffered, only the part being painted is composed off-screen and
// copied: a child sees its clip narrowed to that part, and the surface
// outside it is left alone.
TEST_F(ControlsTest, DoubleBufferingComposesOnlyThePartBeingPainted) {
  struct Case {
    const char* what;
    RECT part;  // on the surface
    RECT seen;  // the child's clip box, in its coordinates
  };
  // The expected clip is the part cut to the box and moved by its corner at 5, 3. For the middle,
  // 30 - 5 = 25 and 20 - 3 = 17 up to 41 - 5 = 36 and 33 - 3 = 30. Past the far edges the box ends
  // first, at 85, 67, which is 80, 64 in its own coordinates.
  const Case cases[] = {
      {"a corner", {0, 0, 12, 9}, {0, 0, 7, 6}},
      {"the middle", {30, 20, 41, 33}, {25, 17, 36, 30}},
      {"past the far edges", {80, 60, 200, 200}, {75, 57, 80, 64}},
      {"all", {0, 0, 100, 80}, {0, 0, 80, 64}},
  };
  for (const Case& c : cases) {
    Surface s(100, 80);
    // Green is painted by neither the board nor the box, so a pixel that is still green was not
    // touched.
    s.Clear(kGreen);
    TBoard board(nullptr);
    board.SetBounds(0, 0, 100, 80);
    board.SetDoubleBuffered(true);
    TBox box(nullptr, clRed);
    box.SetBounds(5, 3, 80, 64);
    box.SetParent(&board);
    {
      // The inner block puts the DC's state back at its end, so the narrowed clip is gone before
      // the pixels are checked.
      const TSavedDC saved(s.dc());
      IntersectClipRect(s.dc(), c.part.Left, c.part.Top, c.part.Right, c.part.Bottom);
      board.PaintHandler(s.dc());
    }
    EXPECT_EQ(box.SeenClip.Left, c.seen.Left) << c.what;
    EXPECT_EQ(box.SeenClip.Top, c.seen.Top) << c.what;
    EXPECT_EQ(box.SeenClip.Right, c.seen.Right) << c.what;
    EXPECT_EQ(box.SeenClip.Bottom, c.seen.Bottom) << c.what;
    gditest::ExpectPixels(
        s,
        [&](int x, int y) -> COLORREF {
          if (x < c.part.Left || x >= c.part.Right || y < c.part.Top || y >= c.part.Bottom) return kGreen;
          return x >= 5 && x < 85 && y >= 3 && y < 67 ? kRed : kBlue;
        },
        c.what);
    box.SetParent(nullptr);
  }
}

TEST_F(ControlsTest, ANestedWindowedControlIsItsChildrensSurface) {
  // A child that limits itself with a region in its parent's client
  // coordinates, as a picture control clipped to an outline does.
  struct TRegionBox : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    void Paint() override {
      HDC dc = Canvas()->Handle();
      // Saved and restored around the region, so that it does not stay behind on the DC for
      // whatever is painted next.
      const int saved = SaveDC(dc);
      // SelectClipRgn takes device coordinates, which the canvas origin does not shift. Left and
      // Top are therefore added by hand, and they fit only if the surface starts at the parent's
      // corner.
      HRGN rgn = CreateRectRgn(Left(), Top(), Left() + 2, Top() + 3);
      SelectClipRgn(dc, rgn);
      // The DC works with a copy of the region, so the handle can be deleted right after the
      // selection.
      DeleteObject(rgn);
      Canvas()->Brush().SetColor(clRed);
      Canvas()->FillRect(Rect(-50, -50, 50, 50));
      RestoreDC(dc, saved);
    }
  };
  Surface s(20, 20);
  TBoard outer(nullptr), inner(nullptr);
  outer.SetBounds(0, 0, 20, 20);
  outer.FaceColor = clWhite;
  inner.SetBounds(5, 4, 12, 12);
  inner.FaceColor = clWhite;
  inner.SetParent(&outer);
  TRegionBox box(nullptr);
  box.SetBounds(3, 2, 6, 6);
  box.SetParent(&inner);
  outer.PaintHandler(s.dc());
  // The region spans 3, 2 to 5, 5 in inner, which lies at 5, 4 in outer: red is expected from 8, 6
  // to 10, 9. Were the children drawn straight on outer's surface, the region would cut at 3, 2
  // instead.
  gditest::ExpectPixels(
      s, [](int x, int y) { return x >= 8 && x < 10 && y >= 6 && y < 9 ? kRed : kWhite; }, "region in the panel");
  box.SetParent(nullptr);
  inner.SetParent(nullptr);
}

TEST_F(ControlsTest, TabOrderRenumbersSiblings) {
  TBoard board(nullptr);
  TBoard a(nullptr), b(nullptr), c(nullptr);
  for (TBoard* w : {&a, &b, &c}) w->SetParent(&board);
  EXPECT_EQ(a.TabOrder(), 0);
  EXPECT_EQ(c.TabOrder(), 2);
  // The others move up to make room: the order a, b, c becomes c, a, b with the numbers 0, 1, 2.
  c.SetTabOrder(0);
  EXPECT_EQ(c.TabOrder(), 0);
  EXPECT_EQ(a.TabOrder(), 1);
  EXPECT_EQ(b.TabOrder(), 2);
  // A number past the end means the last place, so the order is now c, b, a.
  a.SetTabOrder(99);
  EXPECT_EQ(a.TabOrder(), 2);
  b.SetTabStop(true);
  a.SetTabStop(true);
  // c comes first in the order but is no tab stop, so the search passes it by. Going backwards
  // from b it is skipped too, and the search wraps round to a.
  EXPECT_EQ(board.FindNextControl(nullptr, true, true), &b);
  EXPECT_EQ(board.FindNextControl(&b, true, true), &a);
  EXPECT_EQ(board.FindNextControl(&a, true, true), &b) << "wraps";
  EXPECT_EQ(board.FindNextControl(&b, false, true), &a) << "backwards wraps";
  // Leaving the parent closes the gap: c keeps 0 and a moves from 2 to 1.
  b.SetParent(nullptr);
  EXPECT_EQ(a.TabOrder(), 1);
  for (TBoard* w : {&a, &c}) w->SetParent(nullptr);
}

TEST_F(ControlsTest, AParentCannotBeInsideItsChild) {
  TBoard outer(nullptr), inner(nullptr);
  inner.SetParent(&outer);
  // Either call would close a loop of parents, in which a walk up to the root would never end. The
  // second is the shortest loop, a control inside itself.
  EXPECT_THROW(outer.SetParent(&inner), EInvalidOperation);
  EXPECT_THROW(outer.SetParent(&outer), EInvalidOperation);
  inner.SetParent(nullptr);
}

TEST_F(ControlsTest, DestroyingEitherSideUnlinks) {
  // Held by pointers so that the test chooses the order of destruction; with local variables it
  // would be fixed by the order of declaration.
  auto board = std::make_unique<TBoard>(nullptr);
  auto box = std::make_unique<TBox>(nullptr);
  auto box2 = std::make_unique<TBox>(nullptr);
  box->SetParent(board.get());
  box2->SetParent(board.get());
  box.reset();
  EXPECT_EQ(board->ControlCount(), 1);
  // A parent does not own its children. box2 must survive the board, since its own pointer deletes
  // it later, and it must no longer refer to the board.
  board.reset();
  EXPECT_EQ(box2->Parent(), nullptr);
}

}  // namespace
