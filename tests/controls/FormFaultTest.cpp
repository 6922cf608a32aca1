// Reading form data while memory runs out: every allocation of reading the
// demo's form data and the test form fails in turn. Each run must end in
// success or EOutOfMemory, with the root as it was after a failure, no
// raster object left behind, and the root readable again. The program links
// the failing operator new; under the sanitize preset leaks fail it too.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/Unit1.h"
#include "platform/rtl/FaultInjection.h"
#include "tests/controls/DemoForm.h"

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

}  // namespace
