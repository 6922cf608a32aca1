// Reading form data while memory runs out: every allocation of reading the
// demo's form data and the test form fails in turn. Each run must end in
// success or EOutOfMemory, with the root as it was after a failure, no
// raster object left behind, and the root readable again. The program links
// the failing operator new; under the sanitize preset leaks fail it too.
// Creating components, setting their properties and repainting a window
// are swept the same way.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>
#include <swivlet/platform/rtl/FaultInjection.h>

#include "demo/Unit1.h"
#include "tests/controls/DemoForm.h"

using namespace swivlet;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWIVLET_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SWIVLET_LEAK_CHECK 1
#endif
#ifdef SWIVLET_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The roots, told apart from a read that failed by what AfterConstruction
// saw: it runs only when the read succeeded.
class TProbeForm1 : public TForm1 {
 public:
  using TForm1::TForm1;
  void AfterConstruction() override {
    Completed = true;
    TForm1::AfterConstruction();
  }
  bool Completed = false;
};

class TProbeDemoForm : public controlstest::TDemoForm {
 public:
  using TDemoForm::TDemoForm;
  void AfterConstruction() override {
    Completed = true;
    TDemoForm::AfterConstruction();
  }
  bool Completed = false;
};

// What a root holds that a failed read must leave alone.
struct TRootState {
  int Components;
  int Controls;
  std::string Name;
  std::string Caption;
  int Left, Top, Width, Height;
  TColor Color;
  bool Loading;
  bool operator==(const TRootState&) const = default;
};

TRootState StateOf(const TForm& form) {
  return {form.ComponentCount(), form.ControlCount(),
          form.Name(),           form.Caption(),
          form.Left(),           form.Top(),
          form.Width(),          form.Height(),
          form.Color(),          !form.ComponentState().Empty()};
}

struct TSweepResult {
  std::uint64_t Points = 0;     // failure points swept
  std::uint64_t Succeeded = 0;  // runs whose failed allocation the read absorbed
  std::vector<std::string> Faults;
};

// Reads a fresh root with the n-th allocation failing, for n = 1, 2, ...
// until a read makes no allocation fail. fields lists the root's component
// fields, which a failed read must leave empty.
template <class Form>
TSweepResult Sweep(int components, const std::function<std::vector<TComponent*>(const Form&)>& fields) {
  TSweepResult result;
  for (std::uint64_t n = 1;; ++n) {
    const std::size_t objects = GdiObjectCount();
    auto form = std::make_unique<Form>(nullptr);
    const TRootState before = StateOf(*form);
    std::string outcome;
    bool raised = false;
    {
      rtl::fault::TArmed armed(n);
      try {
        ReadComponentResource(*form);
      } catch (const EOutOfMemory&) {
        raised = true;
      } catch (const std::exception& e) {
        raised = true;
        outcome = std::string("raised something else: ") + e.what();
      } catch (...) {
        raised = true;
        outcome = "raised a non-standard exception";
      }
      if (!rtl::fault::Fired()) {
        if (raised || !form->Completed) result.Faults.push_back("the read without a failure did not succeed");
        break;
      }
    }
    ++result.Points;
    const std::string at = "allocation " + std::to_string(n) + ": ";
    if (!outcome.empty()) result.Faults.push_back(at + outcome);
    if (raised) {
      if (form->Completed) result.Faults.push_back(at + "raised after the read had succeeded");
      if (!(StateOf(*form) == before)) result.Faults.push_back(at + "the root changed");
      for (TComponent* c : fields(*form))
        if (c != nullptr) result.Faults.push_back(at + "a field still points at " + c->Name());
      // The names are free again and the root reads as if nothing happened.
      if (n % 16 == 1) {
        try {
          ReadComponentResource(*form);
          if (form->ComponentCount() != components) result.Faults.push_back(at + "a second read was incomplete");
        } catch (const std::exception& e) {
          result.Faults.push_back(at + "a second read failed: " + e.what());
        }
      }
    } else {
      ++result.Succeeded;
      if (!form->Completed || form->ComponentCount() != components)
        result.Faults.push_back(at + "succeeded without reading everything");
    }
    form.reset();
    if (GdiObjectCount() != objects) result.Faults.push_back(at + "left raster objects behind");
#ifdef SWIVLET_LEAK_CHECK
    if (__lsan_do_recoverable_leak_check() != 0) result.Faults.push_back(at + "leaked memory (report above)");
#endif
  }
  return result;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

class FormFault : public ::testing::Test {
 protected:
  void SetUp() override {
    TApplication::StartPlatform();
    RegisterDemoClasses();
    controlstest::RegisterDemoForm();
  }
};

TEST_F(FormFault, EveryAllocationOfReadingTheDemoForm) {
  const TSweepResult r = Sweep<TProbeForm1>(8, [](const TProbeForm1& f) {
    return std::vector<TComponent*>{f.Panel1,    f.Swivlet1, f.Swivlet2,  f.TrackBar1,
                                    f.TrackBar2, f.Image1,   f.TrackBar3, f.Swivlet3};
  });
  RecordProperty("FailurePoints", static_cast<int>(r.Points));
  std::printf("demo form data: %llu failure points, %llu absorbed\n", static_cast<unsigned long long>(r.Points),
              static_cast<unsigned long long>(r.Succeeded));
  EXPECT_GT(r.Points, 100u);
  EXPECT_TRUE(r.Faults.empty()) << Join(r.Faults);
}

TEST_F(FormFault, EveryAllocationOfReadingTheTestForm) {
  const TSweepResult r = Sweep<TProbeDemoForm>(5, [](const TProbeDemoForm& f) {
    return std::vector<TComponent*>{f.Panel1, f.Image1, f.TrackBar1, f.TrackBar2, f.TrackBar3};
  });
  RecordProperty("FailurePoints", static_cast<int>(r.Points));
  std::printf("test form data: %llu failure points, %llu absorbed\n", static_cast<unsigned long long>(r.Points),
              static_cast<unsigned long long>(r.Succeeded));
  EXPECT_GT(r.Points, 50u);
  EXPECT_TRUE(r.Faults.empty()) << Join(r.Faults);
}

// Runs call with the n-th allocation failing, for n = 1, 2, ... until it
// makes none fail, each time on a fresh fixture from make. check gets the
// fixture and whether the call raised EOutOfMemory; anything else raised
// is a fault. Returns the number of failure points.
template <class Fixture>
std::uint64_t SweepCall(const char* what, const std::function<std::unique_ptr<Fixture>()>& make,
                        const std::function<void(Fixture&)>& call, const std::function<void(Fixture&, bool)>& check) {
  for (std::uint64_t n = 1;; ++n) {
    std::unique_ptr<Fixture> f = make();
    bool raised = false;
    bool fired = false;
    {
      rtl::fault::TArmed armed(n);
      try {
        call(*f);
      } catch (const EOutOfMemory&) {
        raised = true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ", allocation " << n << ": " << e.what();
      }
      fired = rtl::fault::Fired();
    }
    if (!fired) {
      EXPECT_FALSE(raised) << what;
      check(*f, false);
      return n - 1;
    }
    SCOPED_TRACE(std::string(what) + ", allocation " + std::to_string(n));
    check(*f, raised);
  }
}

struct TFixture {
  TForm Form{nullptr};
  TPanel* Panel = new TPanel(&Form);
  TPopupMenu* Menu = new TPopupMenu(&Form);
};

// Creating components by class and setting properties through the tables:
// EOutOfMemory, and the object as it was.
TEST_F(FormFault, CreatingComponentsAndSettingProperties) {
  std::uint64_t points = 0;
  auto make = [] { return std::make_unique<TFixture>(); };
  for (const char* name : {"TPanel", "TImage", "TTrackBar", "TPopupMenu"}) {
    const TClassInfo& info = FindClass(name);
    points += SweepCall<TFixture>(
        name, make, [&](TFixture& f) { info.Create(f.Form); },
        [](TFixture& f, bool raised) { EXPECT_EQ(f.Form.ComponentCount(), raised ? 2 : 3); });
  }
  const std::string longText(200, 'x');
  const TPropInfo* caption = TPanel::StaticClassInfo().FindProperty("Caption");
  points += SweepCall<TFixture>(
      "Caption", make, [&](TFixture& f) { caption->SetString(*f.Panel, longText); },
      [&](TFixture& f, bool raised) { EXPECT_EQ(f.Panel->Caption(), raised ? "" : longText); });
  const TPropInfo* hint = TPanel::StaticClassInfo().FindProperty("Hint");
  points += SweepCall<TFixture>(
      "Hint", make, [&](TFixture& f) { hint->SetString(*f.Panel, longText); },
      [&](TFixture& f, bool raised) { EXPECT_EQ(f.Panel->Hint(), raised ? "" : longText); });
  const std::string longName = "Panel" + std::string(100, '1');
  points += SweepCall<TFixture>(
      "Name", make, [&](TFixture& f) { f.Panel->SetName(longName); },
      [&](TFixture& f, bool raised) {
        EXPECT_EQ(f.Panel->Name(), raised ? "" : longName);
        EXPECT_EQ(f.Panel->Caption(), f.Panel->Name());
      });
  // A reference asks for free notification on both sides; a half-made link
  // would dangle when the menu goes (ASan sees that).
  const TPropInfo* popup = TPanel::StaticClassInfo().FindProperty("PopupMenu");
  points += SweepCall<TFixture>(
      "PopupMenu", make, [&](TFixture& f) { popup->SetComponent(*f.Panel, f.Menu); },
      [](TFixture& f, bool raised) {
        EXPECT_EQ(f.Panel->PopupMenu(), raised ? nullptr : f.Menu);
        delete f.Form.RemoveComponent(f.Menu).release();
        EXPECT_EQ(f.Panel->PopupMenu(), nullptr);
      });
  points += SweepCall<TFixture>(
      "Parent", make, [](TFixture& f) { f.Panel->SetParentComponent(&f.Form); },
      [](TFixture& f, bool raised) {
        EXPECT_EQ(f.Panel->Parent(), raised ? nullptr : &f.Form);
        EXPECT_EQ(f.Form.ControlCount(), raised ? 0 : 1);
      });
  const TPropInfo* onClick = TPanel::StaticClassInfo().FindProperty("OnClick");
  const TMethodEntry* method = TProbeForm1::StaticClassInfo().FindMethod("FormCreate");
  ASSERT_NE(method, nullptr);
  points += SweepCall<TFixture>(
      "OnClick", make, [&](TFixture& f) { onClick->SetMethod(*f.Panel, &f.Form, method->Code); },
      [](TFixture& f, bool) { EXPECT_TRUE(f.Panel->OnClick.Assigned()); });
  std::printf("component creation and property setting: %llu failure points\n",
              static_cast<unsigned long long>(points));
  EXPECT_GT(points, 10u);
}

// Repainting part of a window while memory runs out: a repaint either
// raises EOutOfMemory or gives the right picture, and whatever a failed one
// left, the next repaint of the whole window is right, after a change that
// shows everywhere (the form's colour) as after none.
TEST_F(FormFault, EveryAllocationOfARepaintRaisesOrPaintsRight) {
  auto headless = std::make_unique<backend::THeadlessBackend>();
  const backend::THeadlessBackend& screen = *headless;
  Application.SetBackend(std::move(headless));
  const std::size_t objects = GdiObjectCount();
  controlstest::TDemoForm* form = nullptr;
  Application.CreateForm(form);
  form->Show();
  TTrackBar& slider = *form->TrackBar1;
  const int from = slider.Min(), to = slider.Max();
  const auto image = [&] { return screen.Window(form->WindowHandle()).Image; };
  const auto repaint = [&](TColor color, int position) {
    form->SetColor(color);
    slider.SetPosition(position);
    form->Invalidate();
    form->PaintInvalid();
    return image();
  };
  const std::vector<std::uint32_t> moved = repaint(clBtnFace, to), yellow = repaint(clYellow, from),
                                   plain = repaint(clBtnFace, from);
  ASSERT_NE(moved, plain);
  std::uint64_t n = 1;
  for (bool fired = true; fired; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    slider.SetPosition(to);  // repaints the slider only
    bool raised = false;
    {
      const rtl::fault::TArmed armed(n);
      try {
        form->PaintInvalid();
      } catch (const EOutOfMemory&) {
        raised = true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        raised = true;
      }
      fired = rtl::fault::Fired();
    }
    if (!raised) {
      EXPECT_EQ(image(), moved) << "a repaint that succeeded gave a different picture";
    }
    EXPECT_EQ(repaint(clYellow, from), yellow);
    EXPECT_EQ(repaint(clBtnFace, from), plain);
  }
  EXPECT_GT(n, 10u);
  Application.DestroyForms();
  EXPECT_EQ(GdiObjectCount(), objects) << "raster objects leaked";
}

}  // namespace
