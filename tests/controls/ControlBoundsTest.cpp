// Geometry at the ends of the 32-bit range, from form data and from calls:
// what would overflow is refused with the property named, or clamped; the
// sanitize preset (UBSan) proves that nothing on the way overflows.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <swivlet/platform/backend/Keys.h>
#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/classes/Reader.h>
#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/TrackBar.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

namespace {

constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

// The root class that the form texts below name. It publishes nothing of its own, so Left and Top
// of the root are read as inherited properties.
class TRangeForm : public TForm {
  SWIVLET_PUBLISHED_CLASS(TRangeForm)

 public:
  explicit TRangeForm(TComponent* owner) : TForm(owner) {}
};

// The function-local static is built on the first call and shared by later ones, so registration
// and the form see one and the same object.
const TClassInfo& TRangeForm::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TRangeForm, TForm>("TRangeForm").Build();
  return info;
}

// Every control below root keeps its bounds inside 32 bits.
void ExpectBoundsFit(const TWinControl& parent, const std::string& what) {
  // Goes down the tree by parentage. The control passed in is not checked itself, only what lies
  // below it, so the root form's own bounds are left out.
  for (int i = 0; i < parent.ControlCount(); ++i) {
    const TControl* c = parent.Controls(i);
    EXPECT_GE(c->Width(), 0) << what << ": " << c->Name();
    EXPECT_GE(c->Height(), 0) << what << ": " << c->Name();
    // The sum is taken in 64 bits because the check must not overflow on the very values it looks
    // for: Left = kMax - 5 with Width = 6 gives 2147483648, which an int cannot hold.
    EXPECT_LE(std::int64_t{c->Left()} + c->Width(), kMax) << what << ": " << c->Name();
    EXPECT_LE(std::int64_t{c->Top()} + c->Height(), kMax) << what << ": " << c->Name();
    // Windowless controls such as TImage fail this cast and end the recursion.
    if (const auto* win = dynamic_cast<const TWinControl*>(c)) ExpectBoundsFit(*win, what);
  }
}

// Paints, invalidates, hit-tests and scrolls every slider with the keys:
// the paths through which geometry flows on.
void Exercise(TForm& form) {
  // The surface is tiny beside the controls, so painting has to cope with rectangles that reach
  // billions of pixels past it.
  gditest::Surface s(64, 48);
  form.PaintHandler(s.dc());
  // Goes by ownership, not parentage: the tests that build controls in code pass the form as owner
  // even for those inside a panel, so one flat loop reaches them.
  for (int i = 0; i < form.ComponentCount(); ++i) {
    if (auto* c = dynamic_cast<TControl*>(form.Components(i))) {
      c->Invalidate();
      (void)c->ClientToParent(Point(kMax, kMin));
    }
    if (auto* t = dynamic_cast<TTrackBar*>(form.Components(i))) {
      // The keys run before the mouse, so the drag below starts from wherever they have left the
      // slider.
      for (WORD key : {VK_NEXT, VK_PRIOR, VK_END, VK_HOME, VK_RIGHT, VK_LEFT}) {
        WORD k = key;
        t->KeyDown(k, {});
      }
      (void)t->ThumbRect();
      (void)t->ChannelRect();
      (void)t->PositionAt(Point(kMax, kMax));
      (void)t->PositionAt(Point(kMin, kMin));
      // Asked for again after the keys, so that the press lands on the thumb's present corner and
      // the two moves that follow act as a drag to both ends of the range.
      const TRect thumb = t->ThumbRect();
      t->MouseDown(mbLeft, {}, thumb.Left, thumb.Top);
      t->MouseMove({}, kMin, kMin);
      t->MouseMove({}, kMax, kMax);
      t->MouseUp(mbLeft, {}, kMax, kMax);
    }
  }
  (void)form.ControlAtPos(Point(kMax - 1, kMax - 1));
  (void)form.ControlAtPos(Point(kMin, kMin));
  // Painted a second time because the keys and the drag may have changed the positions since the
  // first painting.
  form.PaintHandler(s.dc());
}

class ControlBounds : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the platform start and the registration are repeated
  // within one process and have to tolerate that.
  void SetUp() override {
    TApplication::StartPlatform();
    RegisterClass(TRangeForm::StaticClassInfo());
  }
};

// Form data whose geometry would overflow is refused, naming the component
// and the property; geometry at the very ends that fits is read and used.
TEST_F(ControlBounds, HostileFormData) {
  // A null refused marks a case that must load; component is read only when refused is set.
  struct Case {
    const char* what;
    const char* body;       // objects inside the root
    const char* refused;    // the property named in the error, or nullptr
    const char* component;  // the component named in the error
  };
  // Properties take effect in the order of the text, which decides the outcome. Left = 2147483600
  // leaves room for 47, so a later Width of 1000 is refused and one of 47 fits. The other way
  // round, a Width of 2147483647 is accepted at Left 0, and Left = 1 then cuts it to 2147483646.
  // In the nested case 2147483000 + 648 is 2147483648, one too many, while 647 ends exactly on the
  // last coordinate. From -2147483648 the largest width reaches just -1.
  const Case cases[] = {
      {"Left then Width past the end", "object Image1: TImage\n Left = 2147483600\n Width = 1000\nend", "Width",
       "Image1 (TImage)"},
      {"Left to a small room, then a Width that fits it",
       "object Image1: TImage\n Left = 2147483600\n Top = 2147483600\n Width = 47\n Height = 47\nend", nullptr,
       nullptr},
      {"Top then Height past the end", "object Panel1: TPanel\n Top = 2147483647\n Height = 1\nend", "Height",
       "Panel1 (TPanel)"},
      {"a position after the size shrinks the size",
       "object TrackBar1: TTrackBar\n Width = 2147483647\n Height = 2147483647\n Left = 1\n"
       " Top = 2147483647\nend",
       nullptr, nullptr},
      {"nested past the end",
       "object Panel1: TPanel\n object Panel2: TPanel\n  Left = 2147483000\n  Width = 648\n end\nend", "Width",
       "Panel2 (TPanel)"},
      {"the whole range, from the lowest coordinate",
       "object Image1: TImage\n Left = -2147483648\n Top = -2147483648\n Width = 2147483647\n Height = 2147483647\nend",
       nullptr, nullptr},
      {"up to the largest coordinate",
       "object Panel1: TPanel\n Left = 2147483000\n Top = 2147483000\n Width = 647\n Height = 647\n"
       " object Image1: TImage\n  Left = 2147483000\n  Width = 647\n  Height = 647\n end\nend",
       nullptr, nullptr},
      {"aligned children whose sizes add up past 32 bits",
       "object Panel1: TPanel\n Width = 2147483647\n Height = 2147483647\n"
       " object A: TPanel\n  Align = alTop\n  Height = 2147483647\n end\n"
       " object B: TPanel\n  Align = alTop\n  Height = 2147483647\n end\n"
       " object C: TPanel\n  Align = alBottom\n  Height = 2147483647\n end\n"
       " object D: TPanel\n  Align = alLeft\n  Width = 2147483647\n end\n"
       " object E: TPanel\n  Align = alRight\n  Width = 2147483647\n end\n"
       " object F: TImage\n  Align = alClient\n end\nend",
       nullptr, nullptr},
      {"frames wider than the panel",
       "object Panel1: TPanel\n Left = -3\n Width = 2147483647\n Height = 2147483647\n"
       " BevelInner = bvRaised\n BevelOuter = bvLowered\n BevelWidth = 2147483647\n BorderWidth = 2147483647\n"
       " BorderStyle = bsSingle\n object Image1: TImage\n  Align = alClient\n end\nend",
       nullptr, nullptr},
      {"a slider over the whole integer range",
       "object TrackBar1: TTrackBar\n Width = 2147483647\n Height = 2147483647\n Min = -2147483648\n"
       " Max = 2147483647\n Position = 2147483647\n PageSize = 2147483647\n LineSize = -2147483648\n"
       " Frequency = 1\n ThumbLength = -2147483648\n SelStart = -2147483648\n SelEnd = 2147483647\n"
       " TickMarks = tmBoth\nend\n"
       "object TrackBar2: TTrackBar\n Left = 10\n Top = 10\n Width = 40\n Height = 30\n Min = -2147483648\n"
       " Max = 2147483647\n Position = -2147483648\n PageSize = -2147483648\n Frequency = 2147483647\n"
       " ThumbLength = 2147483647\n Orientation = trVertical\n TickStyle = tsManual\nend",
       nullptr, nullptr},
      {"constraints and auto-size near the end",
       "object Panel1: TPanel\n Left = 2147483000\n Width = 10\n Constraints.MinWidth = 2147483647\n"
       " Constraints.MinHeight = 2147483647\n AutoSize = True\nend",
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The root itself sits at 2147483000, which leaves 647 for its own size, so adding a child's
    // offset to the form's position starts close to the end as well.
    const std::string text =
        "object RangeForm: TRangeForm\n Left = 2147483000\n Top = 2147483000\n" + std::string(c.body) + "\nend\n";
    // A new form for each case keeps the counts below meaningful: they start from zero and nothing
    // is left over from the case before.
    TRangeForm form(nullptr);
    const std::vector<std::uint8_t> data = ObjectTextToBinary(text);
    if (c.refused != nullptr) {
      try {
        ReadRootComponent(form, data, "form data TRANGEFORM");
        // Reached only when the read did not throw. An exception of another type is not caught
        // here and fails the test by itself.
        ADD_FAILURE() << c.what << ": read";
      } catch (const EReadError& e) {
        // The message has to carry three things: the component with its class, the property, and
        // the limit that was exceeded.
        for (const std::string& part :
             {std::string(c.component), "property " + std::string(c.refused), std::string("2147483647")})
          EXPECT_NE(e.Message().find(part), std::string::npos) << c.what << ": " << e.Message();
      }
      // A refused read must leave nothing half built. In the nested case Panel1 already exists
      // when the Width of Panel2 fails, and it has to be gone from both lists.
      EXPECT_EQ(form.ComponentCount(), 0) << c.what;
      EXPECT_EQ(form.ControlCount(), 0) << c.what;
    } else {
      // An assertion rather than an expectation, because the steps after it make sense only on a
      // form that was read in full.
      ASSERT_NO_THROW(ReadRootComponent(form, data)) << c.what;
      ExpectBoundsFit(form, c.what);
      Exercise(form);
      // Checked again because the keys, the drag and the painting may have caused layout that the
      // first check could not see.
      ExpectBoundsFit(form, c.what);
    }
  }
}

// Calls from code: SetWidth and SetHeight refuse a size that does not fit
// and leave the control alone; the position setters, SetBounds and
// SetBoundsRect clamp the size to the room there is.
TEST_F(ControlBounds, SetterCalls) {
  // In refused cases what is more than a label: it is also the property name looked for in the
  // error message, so it must be spelled as the property is.
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*call)(TControl&);
    bool refused;
    TRect expected;  // the bounds afterwards
  };
  // The image starts at 10, 20 with size 30 x 40, that is Rect(10, 20, 40, 60). A Height of kMax -
  // 19 would end at 20 + kMax - 19 = kMax + 1 and is refused; kMax - 20 ends on kMax and is taken.
  // SetBoundsRect from kMin to kMax asks for a width of 4294967295, which is clamped to kMax, so
  // the right edge is kMin + kMax = -1.
  const Case cases[] = {
      {"Width", [](TControl& c) { c.SetWidth(kMax); }, true, Rect(10, 20, 40, 60)},
      {"Width beside a low Left",
       [](TControl& c) {
         // Left goes first because it makes the room: at 10 a width of kMax is refused, at kMin it
         // ends at -1. The -1 in between turns into 0, so the last call is a real change again.
         c.SetLeft(kMin);
         c.SetWidth(kMax);
         c.SetWidth(-1);
         c.SetWidth(kMax);
       },
       false, Rect(kMin, 20, -1, 60)},
      {"Left shrinks the size", [](TControl& c) { c.SetLeft(kMax - 5); }, false, Rect(kMax - 5, 20, kMax, 60)},
      {"Top shrinks the size", [](TControl& c) { c.SetTop(kMax); }, false, Rect(10, kMax, 40, kMax)},
      {"Height", [](TControl& c) { c.SetHeight(kMax - 19); }, true, Rect(10, 20, 40, 60)},
      {"Height to the last coordinate", [](TControl& c) { c.SetHeight(kMax - 20); }, false, Rect(10, 20, 40, kMax)},
      {"negative Width at the end",
       [](TControl& c) {
         // At Left = kMax the room is 0. A negative width counts as 0 there and is accepted, not
         // reported as out of range.
         c.SetWidth(0);
         c.SetLeft(kMax);
         c.SetWidth(-5);
       },
       false, Rect(kMax, 20, kMax, 60)},
      {"SetBounds clamps the size", [](TControl& c) { c.SetBounds(kMax - 5, kMax - 1, kMax, kMax); }, false,
       Rect(kMax - 5, kMax - 1, kMax, kMax)},
      {"SetBounds from the lowest coordinate", [](TControl& c) { c.SetBounds(kMin, kMin, kMax, kMax); }, false,
       Rect(kMin, kMin, -1, -1)},
      {"SetBoundsRect wider than 32 bits", [](TControl& c) { c.SetBoundsRect(Rect(kMin, kMin, kMax, kMax)); }, false,
       Rect(kMin, kMin, -1, -1)},
      {"constraints beyond the room",
       [](TControl& c) {
         // The minimum asks for kMax, but only 100 is left between kMax - 100 and the end. The
         // room wins over the constraint, so both sides become 100.
         c.SetBounds(kMax - 100, kMax - 100, 10, 10);
         c.Constraints()->SetMinWidth(kMax);
         c.Constraints()->SetMinHeight(kMax);
       },
       false, Rect(kMax - 100, kMax - 100, kMax, kMax)},
  };
  for (const Case& c : cases) {
    TRangeForm form(nullptr);
    // The form owns the controls made with new and destroys them at the end of each round.
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    // The panel ends exactly on kMax in the form. A child that goes further right in the panel's
    // coordinates therefore passes the 32-bit range once its offset is added to the panel's, which
    // Exercise brings about.
    panel->SetBounds(kMax - 1000, kMax - 1000, 1000, 1000);
    auto* image = new TImage(&form);
    image->SetParent(panel);
    image->SetBounds(10, 20, 30, 40);
    if (c.refused) {
      try {
        c.call(*image);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const ERangeError& e) {
        EXPECT_NE(e.Message().find(c.what), std::string::npos) << c.what << ": " << e.Message();
        EXPECT_NE(e.Message().find("2147483647"), std::string::npos) << c.what << ": " << e.Message();
      }
    } else {
      c.call(*image);
    }
    // Compared after refused calls too, where the expected bounds are the starting ones: a setter
    // that throws must not have changed anything.
    EXPECT_EQ(image->BoundsRect(), c.expected) << c.what;
    Exercise(form);
  }
}

// Layout that moves children by the change of the parent's size: anchored
// children at the ends of the range, a panel grown by the whole range.
TEST_F(ControlBounds, AnchorsAndAlignmentSaturate) {
  TRangeForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  // The lowest corner is the one place from which a panel can grow to a size of kMax, since kMin +
  // kMax is still -1.
  panel->SetBounds(kMin, kMin, 10, 10);
  struct Child {
    TAnchors anchors;
    TRect bounds;
  };
  // The children lie far outside the 10 x 10 panel on purpose. Growing it by kMax - 10 would push
  // the first one's right edge from kMax to 2 * kMax - 10, and stretch the second by as much; both
  // have to stop at the end of the range.
  const Child children[] = {
      {{akRight, akBottom}, Rect(kMax - 10, kMax - 10, kMax, kMax)},
      {{akLeft, akTop, akRight, akBottom}, Rect(0, 0, kMax, kMax)},
      {{}, Rect(kMax - 1, kMax - 1, kMax, kMax)},
      {{akRight}, Rect(kMin, kMin, kMin + 5, kMin + 5)},
  };
  std::vector<TImage*> images;
  for (const Child& c : children) {
    auto* image = new TImage(&form);
    image->SetParent(panel);
    image->SetBoundsRect(c.bounds);
    image->SetAnchors(c.anchors);
    images.push_back(image);
  }
  auto* top = new TPanel(&form);
  top->SetParent(panel);
  top->SetAlign(alTop);
  top->SetHeight(kMax - 1);                  // below the panel's frame
  panel->SetBounds(kMin, kMin, kMax, kMax);  // grows by almost the whole range
  ExpectBoundsFit(form, "grown");
  panel->SetBounds(kMin, kMin, 0, 0);  // and shrinks back
  ExpectBoundsFit(form, "shrunk");
  panel->SetBounds(kMin, kMin, kMax, kMax);
  // The child anchored on four sides is already kMax wide, so the first growth cannot widen it.
  // Shrinking the panel by kMax takes it to 0 and growing it by kMax brings it back, with no drift
  // left from the clamped step.
  EXPECT_EQ(images[1]->BoundsRect(), Rect(0, 0, kMax, kMax));
  Exercise(form);
}

// A slider computes its tick marks and focus mark only for the part being
// painted: in that part it paints what a whole painting does.
TEST_F(ControlBounds, ASliderPaintedInPartsPaintsAsAWhole) {
  struct Case {
    int min, max, frequency;
    TTrackBarOrientation orientation;
    TTickMark marks;
  };
  const Case cases[] = {
      {0, 10, 1, trHorizontal, tmBottomRight},   // a tick for each value
      {0, 360, 7, trHorizontal, tmBoth},         // ticks a few pixels apart
      {0, 100000, 1, trHorizontal, tmTopLeft},   // more values than pixels
      {kMin, kMax, 1, trVertical, tmBoth},       // the whole range
      {-50, 50, 3, trVertical, tmBottomRight},   // negative values
      {kMin, kMax, kMax, trHorizontal, tmBoth},  // a step wider than the range's half
  };
  // Given for a slider lying 150 x 45: the left end, a middle strip, a piece that leaves out the
  // top and lower rows, and a single pixel.
  const TRect parts[] = {Rect(0, 0, 7, 45), Rect(37, 0, 81, 45), Rect(100, 3, 150, 30), Rect(13, 13, 14, 14)};
  for (const Case& c : cases) {
    TRangeForm form(nullptr);
    auto* t = new TTrackBar(&form);
    t->SetParent(&form);
    t->SetOrientation(c.orientation);
    // The long side is 150 along the slider's direction and the short side 45 across it.
    t->SetBounds(0, 0, c.orientation == trHorizontal ? 150 : 45, c.orientation == trHorizontal ? 45 : 150);
    t->SetMin(c.min);
    t->SetMax(c.max);
    t->SetFrequency(c.frequency);
    t->SetTickMarks(c.marks);
    // Halving before adding gives the middle of the range: 180 for 0 .. 360, and -1073741824 +
    // 1073741823 = -1 for the whole range.
    t->SetPosition(c.min / 2 + c.max / 2);
    // The form has to be visible before the slider takes the focus. Without the focus no focus
    // mark would be painted, and the comparison would pass without having covered it; hence the
    // assertion below.
    form.SetVisible(true);
    t->SetFocus();
    ASSERT_TRUE(t->Focused());
    gditest::Surface whole(t->Width(), t->Height());
    t->PaintHandler(whole.dc());
    const std::vector<COLORREF> all = whole.All();
    for (TRect part : parts) {
      // The loop variable is a copy, so swapping x and y for an upright slider does not spoil the
      // table for the next case.
      if (c.orientation == trVertical) part = Rect(part.Top, part.Left, part.Bottom, part.Right);
      gditest::Surface piece(t->Width(), t->Height());
      // The clip is what tells the slider which part is being painted. It is never undone, as each
      // part gets a surface of its own.
      IntersectClipRect(piece.dc(), part.Left, part.Top, part.Right, part.Bottom);
      t->PaintHandler(piece.dc());
      const std::vector<COLORREF> got = piece.All();
      for (int y = part.Top; y < part.Bottom; ++y)
        for (int x = part.Left; x < part.Right; ++x) {
          // Pixels are stored row by row: at width 150, the pixel 13, 13 has index 13 * 150 + 13 =
          // 1963. Pixels outside the part are not compared.
          const auto i = static_cast<std::size_t>(y * t->Width() + x);
          ASSERT_EQ(got[i], all[i]) << "range " << c.min << " .. " << c.max << " every " << c.frequency << ", pixel "
                                    << x << ", " << y;
        }
    }
  }
}

// A panel draws only the rings of its frame that meet the part being
// painted: in that part it paints what a whole painting does.
TEST_F(ControlBounds, APanelPaintedInPartsPaintsAsAWhole) {
  // The last part is the bottom right corner, where the far edges of the rings meet.
  const TRect parts[] = {Rect(0, 0, 7, 45), Rect(37, 0, 81, 45), Rect(100, 3, 150, 30), Rect(13, 13, 14, 14),
                         Rect(140, 35, 150, 45)};
  // With 30 on both sides the border needs 60 of the panel's 45 rows, so its rings close over the
  // middle and no inner area is left.
  for (const int border : {0, 1, 3, 30}) {
    TRangeForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, 0, 150, 45);
    // Border, bevels and border width are set together so that a part can cut through several
    // kinds of ring at once.
    panel->SetBorderStyle(bsSingle);
    panel->SetBevelInner(bvLowered);
    panel->SetBevelWidth(2);
    panel->SetBorderWidth(border);
    gditest::Surface whole(150, 45);
    panel->PaintHandler(whole.dc());
    const std::vector<COLORREF> all = whole.All();
    for (const TRect& part : parts) {
      gditest::Surface piece(150, 45);
      IntersectClipRect(piece.dc(), part.Left, part.Top, part.Right, part.Bottom);
      panel->PaintHandler(piece.dc());
      const std::vector<COLORREF> got = piece.All();
      for (int y = part.Top; y < part.Bottom; ++y)
        for (int x = part.Left; x < part.Right; ++x)
          ASSERT_EQ(got[static_cast<std::size_t>(y * 150 + x)], all[static_cast<std::size_t>(y * 150 + x)])
              << "border " << border << ", pixel " << x << ", " << y;
    }
  }
}

}  // namespace
