// The demo end to end, through the headless backend and the real embedded
// form data: what it builds at start, what a person sees, how the sliders
// turn the hands, and that closing leaves nothing behind.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>
#include <swivlet/platform/codecs/Jpeg.h>

#include "demo/Unit1.h"
#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

using backend::THeadlessBackend;

namespace {

// Colours as the window's image holds them, 0x00RRGGBB.
constexpr std::uint32_t kGold = 0xCCAA00, kViolet = 0x4800FF, kBlack = 0x000000;
// The common centre of the hands, in the window's client area.
constexpr int kCx = 346, kCy = 322;

// Closing leaves no raster object behind (the base's check).
class DemoTest : public gditest::GdiTest {
 protected:
  void SetUp() override {
    GdiTest::SetUp();
    auto b = std::make_unique<THeadlessBackend>();
    backendPtr = b.get();
    Application.SetBackend(std::move(b));
    RegisterDemoClasses();
    Application.CreateForm(Form1);
    Application.Run();  // shows, activates and paints; the empty script ends the loop
  }
  void TearDown() override {
    Application.DestroyForms();
    Form1 = nullptr;
    GdiTest::TearDown();
  }
  const backend::THeadlessWindow& Window() const { return backendPtr->Window(Form1->WindowHandle()); }
  std::uint32_t Px(int x, int y) const { return Window().Pixel(x, y) & 0xFFFFFF; }
  void Keys(WORD key, int count = 1) {
    for (int k = 0; k < count; ++k) backendPtr->PushKey(Form1->WindowHandle(), key);
    Application.ProcessMessages();
  }
  // The photograph's pixel under client point (x, y): Image1 sits at (1, 1)
  // in Panel1, which sits at (20, 20).
  std::uint32_t Photo(int x, int y) {
    if (photo.bits.empty()) {
      std::ifstream in(SWIVLET_ASSETS_DIR "/backdrop.jpg", std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      photo = codecs::DecodeJpeg(bytes, codecs::JpegDefaults);
    }
    const int px = x - 21, py = y - 21;
    const std::uint8_t* p = photo.bits.data() + static_cast<std::size_t>(photo.height - 1 - py) * photo.Stride() +
                            3 * static_cast<std::size_t>(px);
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }

  THeadlessBackend* backendPtr = nullptr;
  codecs::DibImage photo;
};

}  // namespace

TEST_F(DemoTest, StartUpState) {
  ASSERT_NE(Form1, nullptr);
  EXPECT_EQ(Form1->Caption(), "Form1");
  EXPECT_EQ(Form1->ComponentCount(), 8);
  EXPECT_EQ(Form1->Panel1->Parent(), Form1);
  for (TControl* c : {static_cast<TControl*>(Form1->Image1), static_cast<TControl*>(Form1->Swivlet1),
                      static_cast<TControl*>(Form1->Swivlet2), static_cast<TControl*>(Form1->Swivlet3)})
    EXPECT_EQ(c->Parent(), Form1->Panel1);
  EXPECT_EQ(Form1->Image1->BoundsRect(), Rect(1, 1, 648, 592));
  for (TSwivlet* s : {Form1->Swivlet1, Form1->Swivlet2, Form1->Swivlet3}) {
    EXPECT_EQ(s->BoundsRect(), Rect(176, 152, 477, 453));
    EXPECT_TRUE(s->Center());
    EXPECT_TRUE(s->Transparent());
    EXPECT_EQ(s->Angle(), 0.0L);
  }
  for (TTrackBar* t : {Form1->TrackBar1, Form1->TrackBar2, Form1->TrackBar3}) {
    EXPECT_EQ(t->Position(), 0);
    EXPECT_EQ(t->Max(), 360);
  }
  EXPECT_TRUE(Form1->TrackBar1->Focused());
  EXPECT_TRUE(Form1->Panel1->DoubleBuffered());
  EXPECT_EQ(Window().ClientSize, (backend::TSize{685, 697}));
}

TEST_F(DemoTest, WhatAPersonSeesAtStart) {
  // The tips: arrow 1 up, arrow 2 right, arrow 3 down, from one centre.
  EXPECT_EQ(Px(kCx, kCy - 89), kGold);
  EXPECT_EQ(Px(kCx + 139, kCy), kViolet);
  const std::uint32_t tip3 = Px(kCx, kCy + 135);
  EXPECT_TRUE(tip3 == kBlack || tip3 == kViolet) << std::hex << tip3;
  EXPECT_EQ(Px(kCx, kCy - 40), kGold);    // shaft 1
  EXPECT_EQ(Px(kCx + 60, kCy), kViolet);  // shaft 2
  EXPECT_EQ(Px(kCx, kCy + 60), kBlack);   // shaft 3
  // The white around the arrows shows the sky.
  for (auto [x, y] : {std::pair{kCx + 60, kCy - 60}, std::pair{kCx - 100, kCy + 100}, std::pair{200, 180}})
    EXPECT_EQ(Px(x, y), Photo(x, y)) << x << "," << y;
  // The panel's bevel frames the photograph; its caption never shows.
  EXPECT_EQ(Px(20, 300), 0xFFFFFFu);   // clBtnHighlight, left edge
  EXPECT_EQ(Px(300, 20), 0xFFFFFFu);   // top edge
  EXPECT_EQ(Px(668, 300), 0x808080u);  // clBtnShadow, right edge
  EXPECT_EQ(Px(300, 612), 0x808080u);  // bottom edge
}

TEST_F(DemoTest, TrackBar2TurnsOnlyItsHand) {
  const std::vector<std::uint32_t> before = Window().Image;
  Keys(VK_TAB);
  ASSERT_TRUE(Form1->TrackBar2->Focused());
  Keys(VK_RIGHT, 90);
  EXPECT_EQ(Form1->TrackBar2->Position(), 90);
  EXPECT_EQ(Form1->Swivlet2->Angle(), 90.0L);
  EXPECT_EQ(Form1->Swivlet1->Angle(), 0.0L);
  EXPECT_EQ(Form1->Swivlet3->Angle(), 0.0L);
  EXPECT_EQ(Px(kCx, kCy - 139), kViolet);  // hand 2 now points up
  EXPECT_EQ(Px(kCx + 139, kCy), Photo(kCx + 139, kCy));
  EXPECT_EQ(Px(kCx, kCy + 60), kBlack);  // hand 3 unchanged
  EXPECT_NE(Window().Image, before);
}

TEST_F(DemoTest, ZeroAndFullCircleLookAlikeAndAnUnchangedPositionCostsNothing) {
  const auto panel = [this] {  // the panel's pixels, client (20, 20) to (669, 613)
    std::vector<std::uint32_t> out;
    for (int y = 20; y < 613; ++y)
      for (int x = 20; x < 669; ++x) out.push_back(Px(x, y));
    return out;
  };
  const std::vector<std::uint32_t> atZero = panel();
  Keys(VK_END);
  EXPECT_EQ(Form1->TrackBar1->Position(), 360);
  EXPECT_EQ(panel(), atZero);
  // End again: the slider reports it and the handler runs, but the hand is
  // neither turned again nor repainted.
  struct TCounter : TObject {
    int Rotations = 0;
    void Rotated(TObject*) { ++Rotations; }
  } counter;
  Form1->Swivlet1->OnRotation = TNotifyEvent(&counter, &TCounter::Rotated);
  const std::size_t presented = Window().Presented.size();
  Keys(VK_END);
  EXPECT_EQ(Form1->Swivlet1->Angle(), 360.0L);
  EXPECT_EQ(counter.Rotations, 0);
  for (std::size_t k = presented; k < Window().Presented.size(); ++k) {
    const TRect r = Window().Presented[k];
    EXPECT_FALSE(r.Left < 669 && r.Right > 20 && r.Top < 613 && r.Bottom > 20)
        << "the panel was repainted: " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
  Form1->Swivlet1->OnRotation = TNotifyEvent();
}

TEST_F(DemoTest, HandsStackInCreationOrder) {
  // Hand 1 down over hand 3: hand 3's black shaft lies on top of hand 1's
  // broader gold one.
  Form1->TrackBar1->SetPosition(180);
  Application.ProcessMessages();
  EXPECT_EQ(Form1->Swivlet1->Angle(), 180.0L);
  EXPECT_EQ(Px(kCx, kCy + 40), kBlack);
  const std::uint32_t beside = Px(kCx + 2, kCy + 40);
  EXPECT_TRUE(beside == kGold) << std::hex << beside;
}

TEST_F(DemoTest, AtFortyFiveDegreesNothingIsDrawnOutsideTheControls) {
  for (TTrackBar* t : {Form1->TrackBar1, Form1->TrackBar2, Form1->TrackBar3}) t->SetPosition(45);
  Application.ProcessMessages();
  // The controls cover client (196, 172) to (497, 473); outside them, on
  // the photograph, every pixel is the photograph's.
  int gold = 0;
  for (int y = 21; y < 612; y += 3)
    for (int x = 21; x < 668; x += 3) {
      const bool inside = x >= 196 && x < 497 && y >= 172 && y < 473;
      if (!inside) {
        ASSERT_EQ(Px(x, y), Photo(x, y)) << x << "," << y;
      }
      if (Px(x, y) == kGold) ++gold;
    }
  EXPECT_GT(gold, 10);
  // Hand 1 at 45 degrees points up and to the left.
  const int d = static_cast<int>(std::lround(60 / std::sqrt(2.0)));
  EXPECT_EQ(Px(kCx - d, kCy - d), kGold);
}

// Slider steps by key and by jumps, on every slider, with hands over one
// another: after each step the window shows exactly what a repaint of the
// whole window shows, and the step presents less than half of one hand's
// square.
TEST_F(DemoTest, EachSliderStepShowsWhatAWholeRepaintShows) {
  TTrackBar* const bars[] = {Form1->TrackBar1, Form1->TrackBar2, Form1->TrackBar3};
  struct Step {
    int slider;
    int position;  // -1 and +1: a left or right arrow key on the focused slider
  };
  const Step steps[] = {
      {0, +1},  {0, +1},  {0, 45},  {0, 46}, {1, +1},  {1, 90},  {1, 91},  {1, -1},  {2, 180},
      {2, 179}, {0, 180}, {0, 181}, {0, -1}, {1, 180}, {1, 270}, {2, 359}, {2, 360}, {0, 0},
      {1, 0},   {2, 90},  {0, 90},  {1, 91}, {2, 270}, {0, 271}, {1, 1},   {2, +1},  {0, 359},
  };
  for (const Step& step : steps) {
    TTrackBar* bar = bars[step.slider];
    const std::size_t presentedBefore = Window().Presented.size();
    if (step.position == -1 || step.position == +1) {
      bar->SetFocus();
      Application.ProcessMessages();
      Keys(step.position < 0 ? VK_LEFT : VK_RIGHT);
    } else {
      bar->SetPosition(step.position);
      Application.ProcessMessages();
    }
    const std::string what = "slider " + std::to_string(step.slider + 1) + " at " + std::to_string(bar->Position());
    ASSERT_EQ(static_cast<int>(std::lround(static_cast<double>((step.slider == 0   ? Form1->Swivlet1
                                                                : step.slider == 1 ? Form1->Swivlet2
                                                                                   : Form1->Swivlet3)
                                                                   ->Angle()))),
              bar->Position())
        << what;
    std::int64_t area = 0;
    for (std::size_t k = presentedBefore; k < Window().Presented.size(); ++k) {
      const TRect r = Window().Presented[k];
      area += r.Width() * r.Height();
    }
    EXPECT_LT(area, 301 * 301 / 2) << what;
    const std::vector<std::uint32_t> shown = Window().Image;
    Form1->Invalidate();
    Application.ProcessMessages();
    const std::vector<std::uint32_t>& whole = Window().Image;
    ASSERT_EQ(shown.size(), whole.size());
    std::size_t differ = 0, first = 0;
    for (std::size_t k = shown.size(); k-- > 0;)
      if (shown[k] != whole[k]) ++differ, first = k;
    const int width = Window().ClientSize.Width;
    ASSERT_EQ(differ, 0u) << what << ": first at " << first % static_cast<std::size_t>(width) << ","
                          << first / static_cast<std::size_t>(width) << std::hex << ", shown " << shown[first]
                          << ", whole repaint " << whole[first];
  }
}

TEST_F(DemoTest, TabCyclesTheSliders) {
  EXPECT_TRUE(Form1->TrackBar1->Focused());
  Keys(VK_TAB);
  EXPECT_TRUE(Form1->TrackBar2->Focused());
  Keys(VK_TAB);
  EXPECT_TRUE(Form1->TrackBar3->Focused());
  Keys(VK_TAB);
  EXPECT_TRUE(Form1->TrackBar1->Focused());
  backendPtr->PushKey(Form1->WindowHandle(), VK_TAB, backend::TModifiers{backend::TModifier::Shift});
  Application.ProcessMessages();
  EXPECT_TRUE(Form1->TrackBar3->Focused());
  Keys(VK_RIGHT);
  EXPECT_EQ(Form1->Swivlet3->Angle(), 1.0L);
}
