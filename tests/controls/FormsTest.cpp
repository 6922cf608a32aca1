// Forms, the application loop and the stock controls, through the headless
// backend: a form read from embedded form data, focus and tab order, the
// slider's keys and mouse, painting into the window, scrolling, errors in
// handlers.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>
#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/TrackBar.h>
#include <swivlet/platform/gdi/TextRender.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/rtl/Math.h>

#include "tests/controls/DemoForm.h"
#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

using TBackendEvent = backend::TEvent;
using backend::TEventKind;
using backend::THeadlessBackend;

namespace {

using controlstest::RegisterDemoForm;
using controlstest::Rgb;
using controlstest::TDemoForm;

// Asks auto-size for 30 x 20 and counts its Resize calls.
class TAutoBox : public TGraphicControl {
  SWIVLET_PUBLISHED_CLASS(TAutoBox)

 public:
  explicit TAutoBox(TComponent* owner) : TGraphicControl(owner) {}
  int Resizes = 0;
  int ResizesWhileLoading = 0;

 protected:
  // Whatever size is passed in is overwritten, so the result does not depend on the bounds in the
  // form data. An aligned box may still keep only one of the two values.
  bool CanAutoSize(int& w, int& h) override {
    w = 30;
    h = 20;
    return true;
  }
  void Resize() override {
    ++Resizes;
    // Counted apart from the total, so a test can tell a Resize that came too early from the one
    // expected after loading.
    if (Loading()) ++ResizesWhileLoading;
    TGraphicControl::Resize();
  }
};

// The form reader creates the box by this class name. Align and AutoSize are published here
// because the form text of the loading test sets them.
const TClassInfo& TAutoBox::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TAutoBox, TGraphicControl>("TAutoBox").Publish("Align").Publish("AutoSize").Build();
  return info;
}

// A form whose client rectangles a test marks dirty directly.
class TMarkedForm : public TForm {
 public:
  using TForm::InvalidateRect;
  using TForm::TForm;
};

// A parent that records the rectangles its children ask to have repainted.
class TRecordingBoard : public TWinControl {
 public:
  using TWinControl::TWinControl;
  // In the board's own coordinates, as the children's bounds are. It grows until a test clears it.
  std::vector<TRect> Invalid;

 protected:
  // The inherited method is not called, so a request ends here and no window is needed to observe
  // it.
  void InvalidateRect(const TRect& rect) override { Invalid.push_back(rect); }
};

// Gives each test a fresh headless backend and destroys its forms afterwards, so no window or
// event queue carries over. The helpers push events into the queue; nothing happens until a test
// lets the application run.
class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<THeadlessBackend>();
    // The pointer is taken before the move, because b is empty afterwards. The application owns
    // the backend, and this pointer is good until another one is set.
    Backend = b.get();
    Application.SetBackend(std::move(b));
  }
  void TearDown() override { Application.DestroyForms(); }

  TDemoForm* CreateDemo() {
    // The form data must be registered before CreateForm looks for it. Repeated calls do no harm,
    // so every test can go through this helper.
    RegisterDemoForm();
    TDemoForm* form = nullptr;
    Application.CreateForm(form);
    return form;
  }
  // Returns a reference into the backend, so what a test reads through it follows later painting
  // and resizing.
  const backend::THeadlessWindow& Window(const TForm* form) const { return Backend->Window(form->WindowHandle()); }
  void Key(const TForm* form, WORD key, backend::TModifiers mods = {}) {
    Backend->PushKey(form->WindowHandle(), key, mods);
  }
  // Positions are in window coordinates, not those of a control. The delay is in milliseconds and
  // lets a test hold a button down for a while; held says that the left button is down during the
  // event, so it is set for presses and drags and left out for releases.
  void Mouse(const TForm* form, TEventKind kind, TPoint pos, std::uint64_t delay = 0, bool held = false) {
    TBackendEvent e;
    e.Kind = kind;
    e.Window = form->WindowHandle();
    e.Pos = pos;
    if (held) e.Buttons.Include(backend::TMouseButton::Left);
    Backend->PushEvent(e, delay);
  }

  THeadlessBackend* Backend = nullptr;
};

TEST_F(FormsTest, CreateFormReadsTheFormAndMakesItsWindowHidden) {
  TDemoForm* form = CreateDemo();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Application.MainForm(), form);
  EXPECT_TRUE(form->CreatedAfterLoading) << "OnCreate runs after every component finished loading";
  // The field starts at -1, so 0 also proves that FormCreate was called through the event named in
  // the form data.
  EXPECT_EQ(form->ChangesDuringLoad, 0) << "setting Max leaves the position and raises no OnChange";
  EXPECT_TRUE(form->Panel1->DoubleBuffered());
  const backend::THeadlessWindow& w = Window(form);
  EXPECT_FALSE(w.Visible);
  EXPECT_EQ(w.Title, "Form1");
  // The frame takes 16 pixels of width and 39 of height: 701 - 16 = 685 and 736 - 39 = 697.
  EXPECT_EQ(w.ClientSize, (backend::TSize{685, 697})) << "701 x 736 less the nominal frame";
  ASSERT_TRUE(w.Pos.has_value());
  // The window's position is that of its client area, 8 pixels in from the form's left edge and 31
  // down from its top. With 8 more at the right and at the bottom this gives the 16 and 39 above.
  EXPECT_EQ(*w.Pos, Point(216 + 8, 114 + 31));
  EXPECT_TRUE(w.Resizable);
  // Defaults of the stock components in effect.
  EXPECT_EQ(form->BorderStyle(), bsSizeable);
  EXPECT_EQ(form->BorderIcons(), (TBorderIcons{biSystemMenu, biMinimize, biMaximize}));
  EXPECT_TRUE(form->AutoScroll());
  EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(form->PixelsPerInch(), 96);
  EXPECT_EQ(form->Panel1->BevelOuter(), bvRaised);
  EXPECT_EQ(form->Panel1->BevelWidth(), 1);
  EXPECT_EQ(form->Panel1->Color(), clBtnFace);
  EXPECT_FALSE(form->Panel1->TabStop());
  // The panel is 649 x 593, and one pixel of bevel on each side leaves 647 x 591 starting at (1,
  // 1).
  EXPECT_EQ(form->Image1->BoundsRect(), Rect(1, 1, 648, 592)) << "alClient inside the 1-pixel bevel";
  EXPECT_TRUE(form->Image1->ControlStyle().Contains(csOpaque)) << "the picture covers it and is not transparent";
  const TTrackBar* t = form->TrackBar1;
  EXPECT_EQ(t->Max(), 360);
  EXPECT_EQ(t->Position(), 0);
  // The form data sets neither the page size nor the thumb length, so these are the control's
  // defaults. The paging tests below count on pages of 2.
  EXPECT_EQ(t->PageSize(), 2);
  EXPECT_EQ(t->ThumbLength(), 20);
  EXPECT_TRUE(t->TabStop());
  EXPECT_EQ(form->TrackBar3->TabOrder(), 3);
}

TEST_F(FormsTest, LoadingDefersResizeAndAutoSizeToLoaded) {
  TApplication::StartPlatform();  // registers TPanel
  // The reader looks classes up by name, so the box has to be registered before the data is read.
  RegisterClass(TAutoBox::StaticClassInfo());
  const std::vector<std::uint8_t> data = ObjectTextToBinary(R"(object F: TForm
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 200
    Height = 100
    object Box1: TAutoBox
      Left = 5
      Top = 6
      Width = 50
      Height = 50
      AutoSize = True
    end
    object Box2: TAutoBox
      Width = 50
      Height = 50
      Align = alTop
      AutoSize = True
    end
  end
end
)");
  // A plain TForm serves as the root: the read fills an object that already exists, and only the
  // children are created by class name.
  TForm form(nullptr);
  ReadRootComponent(form, data);
  auto* box1 = dynamic_cast<TAutoBox*>(form.FindComponent("Box1"));
  auto* box2 = dynamic_cast<TAutoBox*>(form.FindComponent("Box2"));
  ASSERT_NE(box1, nullptr);
  ASSERT_NE(box2, nullptr);
  // Checked apart from the total below, since one early Resize and none after loading would also
  // add up to one.
  EXPECT_EQ(box1->ResizesWhileLoading, 0);
  // The top-left corner from the data stays and the asked size replaces 50 x 50: 5 + 30 = 35 and 6
  // + 20 = 26.
  EXPECT_EQ(box1->BoundsRect(), Rect(5, 6, 35, 26)) << "auto-sized once loading ended";
  // One call, not one for the size in the data and another for the automatic size.
  EXPECT_EQ(box1->Resizes, 1);
  // The panel's bevel leaves columns 1 to 198, so alTop makes the box 198 wide and ignores the 30
  // it asked for. The height of 20 is kept, which puts the bottom at 21.
  EXPECT_EQ(box2->BoundsRect(), Rect(1, 1, 199, 21)) << "top-aligned: only the height is its own";
}

TEST_F(FormsTest, RunShowsPaintsAndFocusesTheFirstTabStop) {
  TDemoForm* form = CreateDemo();
  // With the headless backend Run comes back once the queued events are handled, so a test can
  // push events and run again as often as it needs.
  Application.Run();
  const backend::THeadlessWindow& w = Window(form);
  EXPECT_TRUE(w.Visible);
  EXPECT_EQ(form->ActiveControl(), form->TrackBar1) << "Panel1 is no tab stop";
  EXPECT_GE(w.PresentCount, 1u);
  // Only the bevel of the panel shows around the photograph.
  EXPECT_EQ(w.Pixel(20, 20), Rgb(clBtnHighlight));
  // The left edge of the panel is column 20. Its last column is 20 + 649 - 1 = 668 and its last
  // row 20 + 593 - 1 = 612, which the shadow probes below use.
  EXPECT_EQ(w.Pixel(20, 300), Rgb(clBtnHighlight));
  EXPECT_EQ(w.Pixel(668, 612), Rgb(clBtnShadow));
  EXPECT_EQ(w.Pixel(300, 612), Rgb(clBtnShadow));
  EXPECT_EQ(w.Pixel(21, 21), Rgb(clBlue));
  // This is the middle of the panel, 20 + 324 across and 20 + 296 down, where a centred caption
  // would leave ink if it showed.
  EXPECT_EQ(w.Pixel(344, 316), Rgb(clBlue)) << "the caption stays under the opaque image";
  EXPECT_EQ(w.Pixel(5, 5), Rgb(clBtnFace));
  // The focus mark of the first slider.
  EXPECT_EQ(w.Pixel(24, 640), Rgb(clBtnText));
  // The same corner of the second slider, so the mark belongs to the focus and is not part of
  // every slider.
  EXPECT_NE(w.Pixel(376, 640), Rgb(clBtnText));
}

TEST_F(FormsTest, InvalidationAccumulatesAndOneTurnPaintsAndPresentsIt) {
  TDemoForm* form = CreateDemo();
  Application.Run();
  // The first run has painted everything, so what is marked next is all there is to paint.
  EXPECT_EQ(form->DirtyRect(), TRect{});
  const std::uint64_t presents = Window(form).PresentCount;
  form->TrackBar1->Invalidate();
  form->TrackBar3->Invalidate();
  // The first slider covers (24, 640) to (321, 657) and the third (208, 672) to (505, 689). They
  // are near enough to be joined, and this is the smallest rectangle around both.
  const TRect both = Rect(24, 640, 505, 689);
  EXPECT_EQ(form->DirtyRect(), both);
  Application.ProcessMessages();
  EXPECT_EQ(Window(form).PresentCount, presents + 1);
  // The joined rectangle is presented, not the whole client area and not one slider after the
  // other.
  EXPECT_EQ(Window(form).Presented.back(), both);
  EXPECT_EQ(form->DirtyRect(), TRect{});
  Application.ProcessMessages();
  EXPECT_EQ(Window(form).PresentCount, presents + 1) << "nothing invalid, nothing painted";
}

// Rectangles far apart stay apart, each painted and presented on its own;
// overlapping and nearby ones join; a rectangle that joins brings in those
// it then reaches; beyond the places kept, new ones join old ones.
TEST_F(FormsTest, DirtyRectanglesFarApartStayApart) {
  struct Case {
    const char* what;
    std::vector<TRect> marked;
    std::vector<TRect> kept;
  };
  // Joining the two far apart would repaint 430 x 320 = 137600 pixels for 1000 marked ones, while
  // the two side by side cost 30000 for 24000. In the bridge case the third rectangle touches both
  // others, so all three end as one. In the last case a rectangle wholly outside the client area
  // leaves nothing.
  const std::vector<Case> cases = {
      {"one", {Rect(10, 10, 50, 50)}, {Rect(10, 10, 50, 50)}},
      {"far apart", {Rect(0, 0, 20, 20), Rect(400, 300, 430, 320)}, {Rect(0, 0, 20, 20), Rect(400, 300, 430, 320)}},
      {"overlapping", {Rect(0, 0, 100, 100), Rect(50, 50, 150, 150)}, {Rect(0, 0, 150, 150)}},
      {"inside", {Rect(0, 0, 100, 100), Rect(10, 10, 90, 90)}, {Rect(0, 0, 100, 100)}},
      {"side by side", {Rect(0, 0, 300, 40), Rect(0, 60, 300, 100)}, {Rect(0, 0, 300, 100)}},
      {"a bridge joins both ends",
       {Rect(0, 0, 10, 10), Rect(600, 0, 610, 10), Rect(5, 0, 605, 10)},
       {Rect(0, 0, 610, 10)}},
      {"clipped to the client", {Rect(-50, -50, 10, 10), Rect(-9, -9, -1, -1)}, {Rect(0, 0, 10, 10)}},
  };
  for (const Case& c : cases) {
    TMarkedForm* form = nullptr;
    Application.CreateForm(form);
    form->SetBounds(0, 0, 700, 500);
    form->Show();
    // The first painting of the new window has to be over, or its own dirty area would swallow the
    // rectangles marked below.
    Application.ProcessMessages();
    ASSERT_TRUE(form->DirtyRects().empty()) << c.what;
    for (const TRect& r : c.marked) form->InvalidateRect(r);
    std::vector<TRect> kept(form->DirtyRects().begin(), form->DirtyRects().end());
    // The order in which rectangles are kept or painted is not part of the rule, so both lists are
    // sorted before they are compared.
    const auto order = [](const TRect& a, const TRect& b) {
      return std::tie(a.Left, a.Top, a.Right, a.Bottom) < std::tie(b.Left, b.Top, b.Right, b.Bottom);
    };
    std::sort(kept.begin(), kept.end(), order);
    EXPECT_EQ(kept, c.kept) << c.what;
    // The window was presented before as well, so only the entries added from here on belong to
    // this case.
    const std::size_t before = Window(form).Presented.size();
    Application.ProcessMessages();
    std::vector<TRect> presented(Window(form).Presented.begin() + static_cast<std::ptrdiff_t>(before),
                                 Window(form).Presented.end());
    std::sort(presented.begin(), presented.end(), order);
    EXPECT_EQ(presented, c.kept) << c.what;
    EXPECT_TRUE(form->DirtyRects().empty()) << c.what;
    // Each case starts with a new form, so nothing dirty is left over from the one before.
    Application.DestroyForms();
  }
  // Twelve small squares on a diagonal, no two near enough to join: eight
  // places, every square in one.
  TMarkedForm* form = nullptr;
  Application.CreateForm(form);
  form->SetBounds(0, 0, 2500, 2500);
  form->Show();
  Application.ProcessMessages();
  std::vector<TRect> marked;
  // The squares are 8 x 8 and 200 pixels apart; the last ends at 2208, still inside the client
  // area of a 2500 x 2500 form.
  for (int k = 0; k < 12; ++k) marked.push_back(Rect(k * 200, k * 200, k * 200 + 8, k * 200 + 8));
  for (const TRect& r : marked) form->InvalidateRect(r);
  // Twelve squares in eight places means some were joined although they are far apart.
  EXPECT_EQ(form->DirtyRects().size(), 8u);
  for (const TRect& m : marked)
    EXPECT_TRUE(std::any_of(form->DirtyRects().begin(), form->DirtyRects().end(),
                            [&](const TRect& r) {
                              // The kept rectangle must hold the whole square. Touching it would
                              // not be enough, as the rest would then stay unpainted.
                              return r.Left <= m.Left && r.Top <= m.Top && r.Right >= m.Right && r.Bottom >= m.Bottom;
                            }))
        << m.Left << "," << m.Top;
}

TEST_F(FormsTest, TabAndShiftTabCycleTheTabStopsAndWrap) {
  TDemoForm* form = CreateDemo();
  Application.Run();
  std::vector<TWinControl*> seen;
  for (int i = 0; i < 4; ++i) {
    Key(form, VK_TAB);
    // Run after every key, so each stop on the way is seen and not just the last one. The first
    // slider has the focus at the start.
    Application.Run();
    seen.push_back(form->ActiveControl());
  }
  EXPECT_EQ(seen, (std::vector<TWinControl*>{form->TrackBar2, form->TrackBar3, form->TrackBar1, form->TrackBar2}));
  Key(form, VK_TAB, {backend::TModifier::Shift});
  Application.Run();
  // Four steps forward ended on the second slider, so one step back gives the first and the next
  // has to wrap to the third.
  EXPECT_EQ(form->ActiveControl(), form->TrackBar1);
  Key(form, VK_TAB, {backend::TModifier::Shift});
  Application.Run();
  EXPECT_EQ(form->ActiveControl(), form->TrackBar3) << "backwards wraps";
}

TEST_F(FormsTest, TypedTextReachesTheFocusedControlAndKeyPreviewSeesItFirst) {
  TDemoForm* form = CreateDemo();
  Application.Run();
  struct TTyped : TObject {
    std::string Seen;
    void Press(TObject* sender, char& key) {
      Seen += static_cast<TComponent*>(sender)->Name() + ":" + key + " ";
      // The key is passed by reference, and setting it to 0 swallows it for whoever would get it
      // next.
      if (key == 'x') key = 0;
    }
  } typed;
  form->OnKeyPress = TKeyPressEvent(&typed, &TTyped::Press);
  form->TrackBar1->OnKeyPress = TKeyPressEvent(&typed, &TTyped::Press);
  TBackendEvent text;
  text.Kind = TEventKind::TextInput;
  text.Window = form->WindowHandle();
  text.Text = "ax";
  Backend->PushEvent(text);
  Application.Run();
  // The form's handler is assigned too but stays silent, because KeyPreview is still off.
  EXPECT_EQ(typed.Seen, "TrackBar1:a TrackBar1:x ");
  typed.Seen.clear();
  form->SetKeyPreview(true);
  Backend->PushEvent(text);
  Application.Run();
  // The form gets each character first. It lets 'a' through to the slider and swallows 'x', so
  // there is no entry of the slider for that one.
  EXPECT_EQ(typed.Seen, "DemoForm:a TrackBar1:a DemoForm:x ") << "a swallowed key goes no further";
}

TEST_F(FormsTest, SliderKeysMoveAndEveryNotificationRaisesOnChange) {
  TDemoForm* form = CreateDemo();
  Application.Run();
  struct Case {
    WORD Key;
    int Position;
  };
  // Each key press and its release are two notifications.
  const Case cases[] = {
      {VK_RIGHT, 1}, {VK_DOWN, 2},  {VK_LEFT, 1},  {VK_UP, 0},      {VK_UP, 0},
      {VK_NEXT, 2},  {VK_PRIOR, 0}, {VK_END, 360}, {VK_RIGHT, 360}, {VK_HOME, 0},
  };
  // The cases build on each other, since the slider keeps its position from one to the next. Up at
  // 0 and Right at 360 cannot move it, yet both still notify twice, so the count does not depend
  // on a change of position.
  for (const Case& c : cases) {
    form->Changes = 0;
    Key(form, c.Key);
    Application.Run();
    EXPECT_EQ(form->TrackBar1->Position(), c.Position) << "key " << c.Key;
    EXPECT_EQ(form->Changes, 2) << "key " << c.Key;
  }
  EXPECT_EQ(form->TrackBar2->Position(), 0) << "only the focused slider moves";
}

TEST_F(FormsTest, SliderMouseDragAndPagingWithRepeat) {
  TDemoForm* form = CreateDemo();
  Application.Run();
  TTrackBar* t = form->TrackBar2;
  // ThumbRect is in the slider's coordinates and mouse events are in the window's, so the slider's
  // corner is added for every event.
  const TPoint origin = Point(t->Left(), t->Top());
  const TRect thumb = t->ThumbRect();
  const TPoint grab = Point(origin.X + (thumb.Left + thumb.Right) / 2, origin.Y + (thumb.Top + thumb.Bottom) / 2);

  // Dragging the thumb: a notification per move that changes the position,
  // then the end of the drag (two more, also when nothing moved).
  form->Changes = 0;
  Mouse(form, TEventKind::MouseDown, grab, 0, true);
  Mouse(form, TEventKind::MouseMove, Point(grab.X + 100, grab.Y), 0, true);
  Mouse(form, TEventKind::MouseUp, Point(grab.X + 100, grab.Y));
  Application.Run();
  EXPECT_EQ(form->ActiveControl(), t) << "a press focuses the slider";
  // The thumb was grabbed at its middle, so it must end where its middle lies 100 pixels further
  // on. PositionAt takes slider coordinates, hence no origin here.
  EXPECT_EQ(t->Position(), t->PositionAt(Point((thumb.Left + thumb.Right) / 2 + 100, 0)));
  EXPECT_GT(t->Position(), 100);
  // One for the single move and two for the end of the drag.
  EXPECT_EQ(form->Changes, 3);

  // A click on the channel left of the thumb pages once toward it.
  form->Changes = 0;
  const int before = t->Position();
  // After the drag the thumb stands well to the right of this point, so the press falls on the
  // channel.
  const TPoint left = Point(origin.X + 20, grab.Y);
  Mouse(form, TEventKind::MouseDown, left, 0, true);
  // Released after 50 ms, long before the repeat begins at 400 ms, so there is exactly one page.
  Mouse(form, TEventKind::MouseUp, left, 50);
  Application.Run();
  EXPECT_EQ(t->Position(), before - 2);
  // One for the page and one for the release.
  EXPECT_EQ(form->Changes, 2);

  // Held down, it repeats after 400 ms every 100 ms: 1 + 1 + 5 pages in
  // 1000 ms, then the release.
  form->Changes = 0;
  Mouse(form, TEventKind::MouseDown, left, 0, true);
  Mouse(form, TEventKind::MouseUp, left, 1000);
  Application.Run();
  // Pages come at 0, 400, 500, 600, 700, 800 and 900 ms: seven pages of 2 are 14, and the release
  // is the eighth notification.
  EXPECT_EQ(t->Position(), before - 2 - 14);
  EXPECT_EQ(form->Changes, 8);

  // Held long enough, paging stops where the thumb reaches the pointer.
  Mouse(form, TEventKind::MouseDown, left, 0, true);
  Mouse(form, TEventKind::MouseUp, left, 60000);
  Application.Run();
  const TRect stopped = t->ThumbRect();
  // Pixel 20 is the pointer's place on the slider. It has to lie inside the thumb, so paging
  // neither stopped short of it nor ran past it in the rest of the minute.
  EXPECT_LE(stopped.Left, 20);
  EXPECT_GT(stopped.Right, 20);
}

TEST_F(FormsTest, AnExceptionInAHandlerIsReportedAndTheLoopGoesOn) {
  TDemoForm* form = CreateDemo();
  Application.SetTitle("Demo title");
  // The handler raises when the slider reaches 1, which the first of the two keys does.
  form->FailAt = 1;
  Application.Run();
  Key(form, VK_RIGHT);
  Key(form, VK_RIGHT);
  Application.Run();
  // Errors are shown through the backend, which records the box instead of waiting for somebody to
  // close it.
  ASSERT_EQ(Backend->MessageBoxes().size(), 1u);
  const backend::TMessageBoxRecord& box = Backend->MessageBoxes()[0];
  EXPECT_EQ(box.Title, "Demo title");
  EXPECT_EQ(box.Text, "position 1 refused");
  EXPECT_EQ(box.Kind, backend::TMessageBoxKind::Error);
  // The slider kept position 1 although its handler raised, so the second key takes it to 2, a
  // position that is not refused.
  EXPECT_EQ(form->TrackBar1->Position(), 2) << "the next key was still handled";
}

TEST_F(FormsTest, ClosingTheMainFormEndsTheApplication) {
  TDemoForm* form = CreateDemo();
  TBackendEvent close;
  close.Kind = TEventKind::Close;
  close.Window = form->WindowHandle();
  Backend->PushEvent(close);
  // Queued behind the close, so it would move the slider if the loop went on for even one more
  // event.
  Key(form, VK_RIGHT);
  Application.Run();
  EXPECT_TRUE(Application.Terminated());
  EXPECT_EQ(form->TrackBar1->Position(), 0) << "the loop stopped at the close";
}

TEST_F(FormsTest, AutoScrollShowsBarsAndScrollsTheContent) {
  TDemoForm* form = CreateDemo();
  Application.Run();
  EXPECT_FALSE(form->HorzScrollBarVisible());
  EXPECT_FALSE(form->VertScrollBarVisible());
  // The range reaches to the farthest edges of the children: 376 + 297 = 673 for the second slider
  // and 672 + 17 = 689 for the third. Both fit into the client area of 685 x 697, so no bar shows
  // yet.
  EXPECT_EQ(form->ScrollRange(), Point(673, 689));
  TBackendEvent resize;
  resize.Kind = TEventKind::Resize;
  resize.Window = form->WindowHandle();
  resize.Size = {600, 500};
  Backend->PushEvent(resize);
  Application.Run();
  // The event carries the client size, and the form adds its frame again: 600 + 16 and 500 + 39.
  EXPECT_EQ(form->Width(), 616);
  EXPECT_EQ(form->Height(), 539);
  EXPECT_TRUE(form->HorzScrollBarVisible());
  EXPECT_TRUE(form->VertScrollBarVisible());
  // The vertical bar stands inside the window and takes its width from the client area.
  EXPECT_EQ(form->ClientWidth(), 600 - ScrollBarSize);
  EXPECT_EQ(form->Panel1->BoundsRect(), Rect(20, 20, 669, 613)) << "resizing moves nothing";
  // The wheel scrolls the content up; the range caps it.
  TBackendEvent wheel;
  wheel.Kind = TEventKind::MouseWheel;
  wheel.Window = form->WindowHandle();
  wheel.Pos = Point(100, 100);
  // One notch is 120 and a negative delta scrolls down. A hundred notches go far beyond the range,
  // so the cap decides where it stops.
  wheel.WheelDelta = -120 * 100;
  Backend->PushEvent(wheel);
  Application.Run();
  // The end is reached when the last row of the range meets the bottom of the visible height,
  // which the horizontal bar has shortened.
  const int maxY = 689 - (500 - ScrollBarSize);
  EXPECT_EQ(form->ScrollPos().Y, maxY);
  // Scrolling moves the children themselves, so their Top changes by the scroll position.
  EXPECT_EQ(form->Panel1->Top(), 20 - maxY);
  EXPECT_EQ(form->TrackBar3->Top(), 672 - maxY);
  // The window shows the bar along the right edge.
  const std::uint32_t a = Window(form).Pixel(598, 10), b = Window(form).Pixel(599, 10);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a == Rgb(clBtnHighlight) || b == Rgb(clBtnHighlight));
  // Scrolled to the end, the thumb ends at the bar's foot: a raised edge,
  // highlight left and top, shadow right and bottom (their corners too).
  const int ch = form->ClientHeight(), left = form->ClientWidth(), right = 599;
  // The thumb's share of the bar is the visible height's share of the range, ch * ch / range, and
  // never under 8 pixels. As it ends at the foot, its first row is ch minus that height.
  const int foot = ch - 1, head = ch - std::max(MulDiv(ch, ch, form->ScrollRange().Y), 8);
  struct Probe {
    int X, Y;
    TColor Want;
  };
  for (const Probe& p :
       {Probe{left, head, clBtnHighlight}, Probe{left + 7, head, clBtnHighlight}, Probe{right, head, clBtnShadow},
        Probe{left, head + 1, clBtnHighlight}, Probe{left + 7, head + 1, clBtnFace}, Probe{left, foot, clBtnShadow},
        Probe{left + 7, foot, clBtnShadow}, Probe{right, foot, clBtnShadow}, Probe{left, foot - 1, clBtnHighlight},
        Probe{left + 7, foot - 1, clBtnFace}, Probe{right, foot - 1, clBtnShadow}})
    EXPECT_EQ(Window(form).Pixel(p.X, p.Y), Rgb(p.Want)) << "(" << p.X << ", " << p.Y << ")";
  // Large enough again: no bars, content back in place.
  resize.Size = {700, 700};
  // 700 x 700 is larger than the range of 673 x 689, so both bars can go and the scroll position
  // returns to zero.
  Backend->PushEvent(resize);
  Application.Run();
  EXPECT_FALSE(form->VertScrollBarVisible());
  EXPECT_EQ(form->ScrollPos(), Point(0, 0));
  EXPECT_EQ(form->Panel1->Top(), 20);
}

TEST_F(FormsTest, FormGeometryAtTheLimitsSaturates) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  TDemoForm* form = CreateDemo();
  // The client size plus the frame is formed in 64 bits and refused whole.
  EXPECT_THROW(form->SetClientWidth(kMax), ERangeError);
  // With the frame's 39 pixels this passes the largest int as well, even though the argument
  // itself is below it.
  EXPECT_THROW(form->SetClientHeight(kMax - 1), ERangeError);
  // Makes the client area 600 x 500 before the bars, a known size small enough to scroll in.
  form->SetBounds(form->Left(), form->Top(), 616, 539);
  // Children far out on both sides, then scrolled by the bars and the wheel:
  // the range and every move saturate instead of wrapping.
  form->Panel1->SetBounds(kMax - 10, kMax - 10, 10, 10);
  // The panel above ends exactly at the largest int in both directions, and this slider starts at
  // the smallest, so scrolling one way pushes it against the limit.
  form->TrackBar1->SetBounds(kMin, kMin, 50, 20);
  Application.Run();
  // Only the right and bottom edges count for the range; the child far out to the left and top
  // adds nothing.
  EXPECT_EQ(form->ScrollRange(), Point(kMax, kMax));
  TBackendEvent wheel;
  wheel.Kind = TEventKind::MouseWheel;
  wheel.Window = form->WindowHandle();
  wheel.Pos = Point(100, 100);
  // Down, up and down again with the largest steps there are. Negating the smallest int would
  // overflow, so this also covers the sign change inside the scrolling.
  for (const int delta : {kMin, kMax, kMin}) {
    wheel.WheelDelta = delta;
    Backend->PushEvent(wheel);
    Application.Run();
    EXPECT_GE(form->ScrollPos().Y, 0);
  }
  EXPECT_GT(form->ScrollPos().Y, 0);
  EXPECT_LT(form->Panel1->Top(), kMax - 10);
  // The last step was downward, which moves children up, and this one already stood at the
  // smallest value.
  EXPECT_EQ(form->TrackBar1->Top(), kMin) << "a move past the limit stops at it";
}

TEST_F(FormsTest, ExtremeSliderRangesStayInRange) {
  TTrackBar t(nullptr);
  t.SetMin(std::numeric_limits<int>::min());
  t.SetMax(std::numeric_limits<int>::max());
  t.SetPageSize(std::numeric_limits<int>::max());
  // One below the end, so a page of the largest int would wrap around if it were simply added.
  t.SetPosition(std::numeric_limits<int>::max() - 1);
  WORD key = VK_NEXT;
  // KeyDown takes the key by reference, hence the variable. Calling it directly needs neither a
  // window nor the focus.
  t.KeyDown(key, {});
  EXPECT_EQ(t.Position(), std::numeric_limits<int>::max());
  const TRect thumb = t.ThumbRect();
  EXPECT_LE(thumb.Right, t.Width());
  // The right edge must give exactly Max and a point left of the slider exactly Min. The range is
  // 4294967295 wide, more than an int can hold.
  EXPECT_EQ(t.PositionAt(Point(t.Width(), 0)), std::numeric_limits<int>::max());
  EXPECT_EQ(t.PositionAt(Point(-5, 0)), std::numeric_limits<int>::min());
  // Painting all those ticks is one per pixel, not four billion.
  gditest::Surface s(t.Width(), t.Height());
  // Nothing is compared here: the painting only has to come to an end in reasonable time.
  t.PaintHandler(s.dc());
}

TEST_F(FormsTest, SettingPositionAndRangeFromCode) {
  TComponent owner(nullptr);
  auto* t = new TTrackBar(&owner);
  struct TCounter : TObject {
    int N = 0;
    void Change(TObject*) { ++N; }
  } counter;
  t->OnChange = TNotifyEvent(&counter, &TCounter::Change);
  t->SetMax(360);
  // The position was 0 and still is, so the wider range gives no notification.
  EXPECT_EQ(counter.N, 0);
  t->SetPosition(400);
  // A position above Max is cut to it, not refused: 400 becomes 360, with one notification.
  EXPECT_EQ(t->Position(), 360);
  EXPECT_EQ(counter.N, 1);
  t->SetMax(100);
  EXPECT_EQ(t->Position(), 100) << "a smaller range pulls the position in";
  EXPECT_EQ(counter.N, 2);
  t->SetMin(200);
  // A Min above Max takes Max along, from 100 to 200. That leaves a range of one value, which the
  // position must then take.
  EXPECT_EQ(t->Max(), 200);
  EXPECT_EQ(t->Position(), 200);
}

TEST_F(FormsTest, InheritedPropertiesKeepTheirDefaultsAndStoredRules) {
  // TImage publishes most of what a windowless control inherits.
  const TClassInfo& info = TImage::StaticClassInfo();
  struct Case {
    const char* Name;
    bool HasDefault;
    std::int64_t Default;
  };
  // ShowHint has no fixed default because it may follow the parent. The 0 in its row only fills
  // the field and is not compared.
  const Case cases[] = {
      {"Align", true, alNone},     {"Anchors", true, TAnchors{akLeft, akTop}.Bits()},
      {"AutoSize", true, 0},       {"DragCursor", true, crDrag},
      {"DragKind", true, dkDrag},  {"DragMode", true, dmManual},
      {"Enabled", true, 1},        {"ParentShowHint", true, 1},
      {"Visible", true, 1},        {"ShowHint", false, 0},
      {"Cursor", true, crDefault}, {"HelpType", true, htContext},
      {"HelpContext", true, 0},    {"Tag", true, 0},
  };
  for (const Case& c : cases) {
    const TPropInfo* p = info.FindProperty(c.Name);
    ASSERT_NE(p, nullptr) << c.Name;
    // Checked first, since DefaultOrd says something only when there is a default.
    EXPECT_EQ(p->HasDefault, c.HasDefault) << c.Name;
    if (c.HasDefault) {
      EXPECT_EQ(p->DefaultOrd, c.Default) << c.Name;
    }
  }
  for (const char* name : {"Constraints", "PopupMenu", "OnClick", "OnDblClick", "OnMouseDown", "OnStartDrag", "Left",
                           "Width", "Hint", "HelpKeyword"})
    EXPECT_NE(info.FindProperty(name), nullptr) << name;
  // Asks an image that was never given a name.
  EXPECT_EQ(info.FindProperty("Name")->IsStored(TImage(nullptr)), false);
  TPanel parent(nullptr);
  TImage image(nullptr);
  image.SetParent(&parent);
  const TPropInfo* color = info.FindProperty("Color");
  const TPropInfo* showHint = info.FindProperty("ShowHint");
  const TPropInfo* anchors = info.FindProperty("Anchors");
  ASSERT_EQ(color, nullptr) << "TImage leaves Color unpublished";
  EXPECT_FALSE(showHint->IsStored(image)) << "follows the parent";
  image.SetShowHint(false);
  // Setting the property ends following the parent, so even a plain false has to be stored from
  // now on.
  EXPECT_TRUE(showHint->IsStored(image));
  EXPECT_FALSE(anchors->IsStored(image));
  // alClient implies anchors that differ from the default of left and top, so comparing with the
  // default alone would store them.
  image.SetAlign(alClient);
  EXPECT_FALSE(anchors->IsStored(image)) << "the anchors alClient implies are not stored";
  image.SetAnchors({akLeft});
  EXPECT_TRUE(anchors->IsStored(image));
  const TPropInfo* panelColor = TPanel::StaticClassInfo().FindProperty("Color");
  // Being stored and being equal to the default are separate questions: the property may be
  // written, and yet its value is the default.
  EXPECT_TRUE(panelColor->IsStored(parent));
  EXPECT_TRUE(panelColor->IsDefaultValue(parent)) << "clBtnFace is the panel's default";
  image.SetParent(nullptr);
}

// What goes at the end of the program says so on stderr, where the death
// test reads the order.
void SayGone(const char* what) { std::fprintf(stderr, "%s gone\n", what); }

class TLoggedForm : public TForm {
 public:
  using TForm::TForm;
  // A derived destructor's body runs before its members and bases are destroyed, so the line
  // appears when the teardown of the form begins, ahead of anything it owns.
  ~TLoggedForm() override { SayGone("form"); }
};

class TLoggedComponent : public TComponent {
 public:
  using TComponent::TComponent;
  // Belongs to the application and not to a form, so it marks the second stage of the teardown.
  ~TLoggedComponent() override { SayGone("component"); }
};

class TLoggedBackend : public THeadlessBackend {
 public:
  // Must print last: forms still need the backend while their windows are being closed.
  ~TLoggedBackend() override { SayGone("backend"); }
};

// A program that ends with forms, components and a backend left, with or
// without running its loop: the application goes in one teardown, forms
// first, then its other components, then the backend, while the raster
// layer still stands (the form holds a picture whose pixels come from the
// pool of large images), and the process exits with its own status (in
// the sanitizer build, with no error or leak found).
TEST_F(FormsTest, FormsLeftAtTheEndOfTheProgramGoInOneTeardownInOrder) {
  // In this style the child process starts the test program anew instead of going on from a fork,
  // so static objects are built and destroyed in it as in a normal run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run ? "after the loop ran" : "the loop never ran");
    // The child replaces the fixture's backend with one that reports its end. std::exit destroys
    // static objects but not the locals of this block, so the form, the image and the component
    // are left to the application. Status 3 shows that the teardown did not change the exit code,
    // and the pattern checks the order on stderr.
    EXPECT_EXIT(
        {
          Application.SetBackend(std::make_unique<TLoggedBackend>());
          TLoggedForm* form = nullptr;
          Application.CreateForm(form);
          auto* image = new TImage(form);
          image->SetParent(form);
          image->Picture()->Bitmap()->SetSize(256, 256);
          // Made after the form, so not simply the last made first.
          new TLoggedComponent(&Application);
          if (run) Application.Run();
          std::exit(3);
        },
        ::testing::ExitedWithCode(3), "^form gone\n.*component gone\n.*backend gone\n");
  }
}

TEST_F(FormsTest, QuitEndsTheLoopAndTheExitCodeNamesTheSignal) {
  struct TCase {
    int Signal;
    int ExitCode;
  };
  // A signal gives 128 plus its number: SIGINT is 2 and gives 130, SIGTERM 15 gives 143, SIGHUP 1
  // gives 129. Quitting without a signal gives 0.
  const TCase cases[] = {{0, 0}, {SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.Signal));
    TDemoForm* form = CreateDemo();
    TBackendEvent quit;
    quit.Kind = TEventKind::Quit;
    quit.Signal = c.Signal;
    Backend->PushEvent(quit);
    // Waits behind the quit event, so a slider still at 0 shows that nothing after it was handled.
    Key(form, VK_RIGHT);
    Application.Run();
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(form->TrackBar1->Position(), 0) << "the loop stopped at the quit";
    // Has to be read before the forms are destroyed, as that sets the code back to 0 for the next
    // case.
    EXPECT_EQ(Application.ExitCode(), c.ExitCode);
    Application.DestroyForms();
    EXPECT_EQ(Application.ExitCode(), 0) << "the application is as after Initialize";
  }
}

TEST_F(FormsTest, TheFrameFollowsTheBorderStyle) {
  TForm* form = nullptr;
  Application.CreateForm(form);
  form->SetBounds(0, 0, 200, 100);
  // The usual frame is taken off: 200 - 16 = 184 and 100 - 39 = 61.
  EXPECT_EQ(Window(form).ClientSize, (backend::TSize{184, 61}));
  form->SetBorderStyle(bsNone);
  Application.ProcessMessages();
  // Without a border there is no frame to take off, so the client area grows to the whole 200 x
  // 100 while the form's bounds stay.
  EXPECT_EQ(Window(form).ClientSize, (backend::TSize{200, 100}));
  EXPECT_EQ(form->ClientWidth(), 200);
  form->SetClientHeight(50);
  // With no frame the client height and the form's height are the same number.
  EXPECT_EQ(form->Height(), 50);
}

TEST_F(FormsTest, InitializeCallsTheInstalledHook) {
  int calls = 0;
  InitProc = [&] { ++calls; };
  Application.Initialize();
  // The hook refers to a local variable and would outlive this test, so it is taken out again. The
  // second Initialize shows that an empty hook is allowed and that the count stays at 1.
  InitProc = nullptr;
  Application.Initialize();
  EXPECT_EQ(calls, 1);
}

TEST_F(FormsTest, VerticalSliderRunsDownward) {
  TTrackBar t(nullptr);
  t.SetOrientation(trVertical);
  // A new slider is 150 x 45, and turning it swaps the two.
  EXPECT_EQ(t.Width(), 45) << "the control turns with the slider";
  EXPECT_EQ(t.Height(), 150);
  t.SetMax(100);
  const TRect top = t.ThumbRect();
  t.SetPosition(100);
  const TRect bottom = t.ThumbRect();
  // The thumb moves along one axis only: its left edge stays and its top grows with the position.
  EXPECT_EQ(top.Left, bottom.Left);
  EXPECT_GT(bottom.Top, top.Top);
  EXPECT_GE(top.Top, 0);
  EXPECT_LE(bottom.Bottom, t.Height());
  // The way back: the middle of the thumb at the end has to map to the position that put it there.
  EXPECT_EQ(t.PositionAt(Point(0, (bottom.Top + bottom.Bottom) / 2)), 100);
  WORD key = VK_UP;
  t.KeyDown(key, {});
  EXPECT_EQ(t.Position(), 99) << "up moves toward Min";
}

// A position write repaints every pixel it changes and, on a long slider,
// only a small part of it: painted whole before and after, the two pictures
// differ only inside the rectangles asked for.
TEST_F(FormsTest, APositionWriteRepaintsWhatTheThumbLeftAndCovers) {
  struct Case {
    const char* what;
    std::function<void(TTrackBar&)> setUp;
  };
  const std::vector<Case> cases = {
      {"the demo's", [](TTrackBar& t) { t.SetBounds(10, 10, 297, 17); }},
      {"ticks on both sides", [](TTrackBar& t) { t.SetTickMarks(tmBoth); }},
      {"vertical", [](TTrackBar& t) { t.SetOrientation(trVertical); }},
      {"no ticks, a selection",
       [](TTrackBar& t) {
         t.SetTickStyle(tsNone);
         t.SetSelStart(20);
         t.SetSelEnd(300);
       }},
      {"a long thumb, ticks every tenth",
       [](TTrackBar& t) {
         t.SetThumbLength(40);
         t.SetFrequency(10);
       }},
  };
  for (const Case& c : cases) {
    gditest::Surface before(340, 200), after(340, 200);
    TRecordingBoard board(nullptr);
    board.SetBounds(0, 0, 340, 200);
    TTrackBar t(nullptr);
    t.SetBounds(10, 10, 300, 45);
    t.SetMax(360);
    // Runs after the common bounds and range are set, so a case can replace them, as the first one
    // does with 297 x 17.
    c.setUp(t);
    t.SetParent(&board);
    // Single steps, long jumps and both ends, in either direction. Each step starts from the
    // position before it, and the first from 0.
    for (int position : {1, 2, 90, 91, 0, 360, 359, 180}) {
      board.PaintHandler(before.dc());
      // The list must hold only what the position write itself asks for, so earlier requests from
      // the set-up or from a previous step are dropped.
      board.Invalid.clear();
      t.SetPosition(position);
      board.PaintHandler(after.dc());
      const auto was = before.All(), is = after.All();
      std::int64_t asked = 0;
      for (const TRect& r : board.Invalid) asked += r.Width() * r.Height();
      // Overlapping rectangles count twice in the sum, which makes this limit of a quarter of the
      // slider stricter, not looser.
      EXPECT_LT(asked, std::int64_t{t.Width()} * t.Height() / 4) << c.what << ", at " << position;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 340; ++x) {
          // Both surfaces are 340 pixels wide and stored row by row, so y * 340 + x is the same
          // pixel in each.
          if (was[static_cast<std::size_t>(y * 340 + x)] == is[static_cast<std::size_t>(y * 340 + x)]) continue;
          // Right and bottom edges do not belong to a rectangle, so a change exactly on one of
          // them counts as missed.
          const bool covered = std::any_of(board.Invalid.begin(), board.Invalid.end(), [&](const TRect& r) {
            return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
          });
          ASSERT_TRUE(covered) << c.what << ", at " << position << ": pixel " << x << "," << y
                               << " changed outside every rectangle asked for";
        }
    }
    t.SetParent(nullptr);
  }
}

TEST_F(FormsTest, ImageLayoutAndAutoSize) {
  TImage image(nullptr);
  image.SetBounds(0, 0, 100, 50);
  image.Picture()->Bitmap()->SetSize(40, 20);
  struct Case {
    bool Stretch, Center, Proportional;
    TRect Dest;
  };
  // Centring splits the free space: (100 - 40) / 2 = 30 and (50 - 20) / 2 = 15. The picture and
  // the control are both twice as wide as high, so stretching gives the full 100 x 50 with or
  // without Proportional. Proportional alone does not enlarge a picture that fits.
  const Case cases[] = {
      {false, false, false, Rect(0, 0, 40, 20)}, {false, true, false, Rect(30, 15, 70, 35)},
      {true, false, false, Rect(0, 0, 100, 50)}, {true, false, true, Rect(0, 0, 100, 50)},
      {false, false, true, Rect(0, 0, 40, 20)},  {true, true, true, Rect(0, 0, 100, 50)},
  };
  for (const Case& c : cases) {
    image.SetStretch(c.Stretch);
    image.SetCenter(c.Center);
    image.SetProportional(c.Proportional);
    EXPECT_EQ(image.DestRect(), c.Dest) << c.Stretch << c.Center << c.Proportional;
  }
  // A picture larger than the control shrinks to fit with Proportional.
  image.SetStretch(false);
  image.SetCenter(true);
  image.Picture()->Bitmap()->SetSize(200, 50);
  // 200 x 50 is halved to 100 x 25. The 25 rows left over put it at 12, rounded down from 12.5,
  // and so it ends at 37.
  EXPECT_EQ(image.DestRect(), Rect(0, 12, 100, 37));
  // The strips above and below the picture show what lies behind, so the control may not claim to
  // cover its area.
  EXPECT_FALSE(image.ControlStyle().Contains(csOpaque));
  image.SetCenter(false);
  image.SetProportional(false);
  EXPECT_TRUE(image.ControlStyle().Contains(csOpaque)) << "200 x 50 at the top-left covers 100 x 50";
  image.SetTransparent(true);
  // A transparent picture may let the background through even where it reaches over the whole
  // control.
  EXPECT_FALSE(image.ControlStyle().Contains(csOpaque));
  image.SetAutoSize(true);
  EXPECT_EQ(image.BoundsRect(), Rect(0, 0, 200, 50));
  // The control follows a change of the picture by itself, without AutoSize being set again.
  image.Picture()->Bitmap()->SetSize(30, 10);
  EXPECT_EQ(image.BoundsRect(), Rect(0, 0, 30, 10));
}

TEST_F(FormsTest, PanelCaptionIsCentredWithOrWithoutAnyFont) {
  auto paint = [&](TPanel& panel) {
    TForm* form = nullptr;
    Application.CreateForm(form);
    form->SetClientWidth(120);
    form->SetClientHeight(40);
    panel.SetParent(form);
    panel.SetBounds(0, 0, 120, 40);
    panel.SetCaption("Panel1");
    Application.Run();
    const backend::THeadlessWindow& w = Window(form);
    // Start values outside the panel, so the first inked pixel replaces both.
    int minX = 1000, maxX = -1, inked = 0;
    // The outermost pixel on each side is bevel and would count as ink, so it is left out.
    for (int y = 1; y < 39; ++y)
      for (int x = 1; x < 119; ++x)
        if (w.Pixel(x, y) != Rgb(clBtnFace)) {
          ++inked;
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
        }
    // The panel is a local of the caller, so it has to leave the form before the form is
    // destroyed.
    panel.SetParent(nullptr);
    Application.DestroyForms();
    return std::tuple{inked, minX, maxX};
  };
  // With the system's faces, then with none at all (a configuration that
  // holds no face, no fallback file): boxes stand in for the characters.
  const std::string emptyConfig = testing::TempDir() + "/no-fonts.conf";
  std::FILE* file = std::fopen(emptyConfig.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", file);
  std::fclose(file);
  for (const bool fonts : {true, false}) {
    SCOPED_TRACE(fonts ? "system fonts" : "no font at all");
    // The fallback path names a file that does not exist. Otherwise a face could still be found
    // without the configuration.
    if (!fonts) gdi::detail::SetFontConfigForTesting(emptyConfig, {"/nonexistent/font.ttf"});
    TPanel panel(nullptr);
    const auto [inked, minX, maxX] = paint(panel);
    // Boxes drawn in place of characters count as ink too, so the same limit holds for both runs.
    EXPECT_GT(inked, 20);
    // Compares the margin on the left, counted from column 1, with the one on the right, counted
    // to column 118. Side bearings and rounding may make them differ by a few pixels.
    EXPECT_LE(std::abs((minX - 1) - (118 - maxX)), 3) << "centred: " << minX << ".." << maxX;
  }
  gdi::detail::SetFontConfigForTesting("", {});
}

// The ink of a caption painted on a 200 x 60 panel in the given font.
struct TCaptionInk {
  // Right and Bottom are one past the last inked pixel, so a plain difference gives the size. The
  // start values lie outside the panel and are replaced by the first inked pixel.
  int Count = 0, Left = 1000, Top = 1000, Right = -1, Bottom = -1;
  int WidestRow = 0;  // the most inked pixels in one row
  int Dark = 0;       // pixels darker than half way
};

TEST_F(FormsTest, PanelCaptionFollowsTheFontsFaceSizeAndStyle) {
  // Each call builds its own form and panel, so only the three font settings differ between two
  // results.
  auto paint = [&](const char* name, std::int32_t height, TFontStyles style) {
    TForm* form = nullptr;
    Application.CreateForm(form);
    form->SetClientWidth(200);
    form->SetClientHeight(60);
    TPanel panel(nullptr);
    panel.SetParent(form);
    panel.SetBounds(0, 0, 200, 60);
    panel.SetCaption("Panel1");
    panel.Font()->SetName(name);
    panel.Font()->SetHeight(height);
    panel.Font()->SetStyle(style);
    Application.Run();
    const backend::THeadlessWindow& w = Window(form);
    TCaptionInk ink;
    for (int y = 1; y < 59; ++y) {
      int row = 0;
      for (int x = 1; x < 199; ++x)
        if (w.Pixel(x, y) != Rgb(clBtnFace)) {
          ++ink.Count;
          ++row;
          // Only the lowest byte, blue, is looked at. It leaves out the light pixels at the
          // smoothed edges of glyphs, so weight can be told from size.
          if ((w.Pixel(x, y) & 0xFF) < 0x60) ++ink.Dark;
          ink.Left = std::min(ink.Left, x);
          ink.Right = std::max(ink.Right, x + 1);
          ink.Top = std::min(ink.Top, y);
          ink.Bottom = std::max(ink.Bottom, y + 1);
        }
      ink.WidestRow = std::max(ink.WidestRow, row);
    }
    panel.SetParent(nullptr);
    Application.DestroyForms();
    return ink;
  };
  const TCaptionInk plain = paint("MS Sans Serif", -20, {});
  ASSERT_GT(plain.Count, 50);
  // "Panel1" in Liberation Sans, the metric twin of Arial: ink from 168
  // to 6277 units of 2048 to the em, from 1484 above the baseline to 20
  // below.
  EXPECT_NEAR(plain.Right - plain.Left, (6277 - 168) * 20 / 2048.0, 2);
  // A negative height is the size of the em, here 20 pixels: 1504 units are 14.7 pixels high and
  // the 6109 units of width are 59.7. Two pixels are allowed for rounding and smoothed edges.
  EXPECT_NEAR(plain.Bottom - plain.Top, 1504 * 20 / 2048.0, 2);

  const TCaptionInk bold = paint("MS Sans Serif", -20, TFontStyles{fsBold});
  // A quarter more dark pixels is required, since the wider bold caption alone would add a few.
  EXPECT_GT(bold.Dark, plain.Dark * 5 / 4);
  EXPECT_NEAR(bold.Right - bold.Left, (6546 - 137) * 20 / 2048.0, 2) << "Liberation Sans Bold's advances";
  const TCaptionInk italic = paint("MS Sans Serif", -20, TFontStyles{fsItalic});
  EXPECT_NE(italic.Left, plain.Left) << "slanted glyphs have other boxes";
  const TCaptionInk underlined = paint("MS Sans Serif", -20, TFontStyles{fsUnderline});
  // Rows through letters have gaps between the strokes, so only a continuous line can ink nearly
  // the whole width of the caption in one row.
  EXPECT_GE(underlined.WidestRow, plain.Right - plain.Left - 2) << "a line under the whole caption";
  // None of the characters reaches far below the baseline, so the underline sets a new bottom
  // edge.
  EXPECT_GT(underlined.Bottom, plain.Bottom);
  const TCaptionInk struck = paint("MS Sans Serif", -20, TFontStyles{fsStrikeOut});
  EXPECT_GE(struck.WidestRow, plain.Right - plain.Left - 2) << "a line through the whole caption";
  // This line runs through the letters and leaves the bottom edge where it was, which tells it
  // from an underline.
  EXPECT_EQ(struck.Bottom, plain.Bottom);

  const TCaptionInk large = paint("MS Sans Serif", -40, {});
  // Twice the em gives twice the width. The tolerance is larger because rounding in the plain
  // caption is doubled as well.
  EXPECT_NEAR(large.Right - large.Left, 2 * (plain.Right - plain.Left), 3);
  // A positive height is the cell height: 2288 units per 2048 of em.
  const TCaptionInk cell = paint("MS Sans Serif", 2288 * 20 / 2048, {});
  EXPECT_NEAR(cell.Right - cell.Left, plain.Right - plain.Left, 2);
  const TCaptionInk mono = paint("Courier New", -20, {});
  // In a face of fixed width the last of six characters starts after five equal advances of 1229
  // units. The whole sum is 7113 units, or 69.5 pixels, clearly wider than the 59.7 of the plain
  // caption, so a face that was not changed would be noticed.
  EXPECT_NEAR(mono.Right - mono.Left, (5 * 1229 + 1130 - 162) * 20 / 2048.0, 2) << "Liberation Mono's advances";
}

}  // namespace
