// Painting a panel while memory runs out: every allocation of painting a
// framed panel with a caption and a child fails in turn. Each paint must
// either give the picture a clean paint gives or raise EOutOfMemory (or
// EOutOfResources); after a failure the context is as it was, no raster
// object is left behind, and the next paint is right. The program links the
// failing operator new.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/TrackBar.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

using gditest::Surface;

namespace {

// Fills a margin beyond its bounds too, which the parent's clipping must cut.
class TOverreach : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;

 protected:
  void Paint() override {
    Canvas()->Brush().SetColor(clRed);
    Canvas()->FillRect(Rect(-20, -20, Width() + 20, Height() + 20));
  }
};

// What a paint must leave of the context: its saved-state depth, origin and
// clip box.
std::string ContextState(HDC dc) {
  const int depth = SaveDC(dc);
  RestoreDC(dc, depth);
  POINT origin{};
  GetViewportOrgEx(dc, &origin);
  RECT clip{};
  const int kind = GetClipBox(dc, &clip);
  return "depth " + std::to_string(depth) + " origin " + std::to_string(origin.X) + "," + std::to_string(origin.Y) +
         " clip " + std::to_string(kind) + " " + std::to_string(clip.Left) + "," + std::to_string(clip.Top) + "," +
         std::to_string(clip.Right) + "," + std::to_string(clip.Bottom);
}

struct TPanelCase {
  const char* Name;
  std::function<void(TPanel&)> Set;
};

void PrintTo(const TPanelCase& c, std::ostream* out) { *out << c.Name; }

const TPanelCase kCases[] = {
    {"Bevels",
     [](TPanel& p) {
       p.SetBorderStyle(bsSingle);
       p.SetBevelOuter(bvRaised);
       p.SetBevelInner(bvLowered);
       p.SetBevelWidth(2);
       p.SetBorderWidth(1);
     }},
    {"SpaceBevelAndCaption",
     [](TPanel& p) {
       p.SetBevelOuter(bvSpace);
       p.SetCaption("Panel");
     }},
    // A windowed child paints on a surface of its own: channel, ticks,
    // thumb and their edges.
    {"Slider",
     [](TPanel& p) {
       auto* slider = new TTrackBar(&p);
       slider->SetBounds(2, 2, 36, 20);
       slider->SetParent(&p);
     }},
};

class PaintFault : public ::testing::TestWithParam<TPanelCase> {};

TEST_P(PaintFault, EveryFailurePointRaisesOrPaintsRight) {
  const std::size_t objects = GdiObjectCount();
  {
    TPanel panel(nullptr);
    panel.SetBounds(0, 0, 40, 30);
    GetParam().Set(panel);
    auto* child = new TOverreach(&panel);
    child->SetBounds(12, 9, 10, 8);
    child->SetParent(&panel);

    Surface surface(40, 30);
    const auto paint = [&] {
      surface.Clear(gditest::kGreen);
      panel.PaintHandler(surface.dc());
      return surface.Bytes();
    };
    const std::vector<std::uint8_t> clean = paint();
    const std::string state = ContextState(surface.dc());
    std::uint64_t failures = 0;
    bool fired = true;
    for (std::uint64_t n = 1; fired; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      bool raised = false;
      surface.Clear(gditest::kGreen);
      {
        const rtl::fault::TArmed armed(n);
        try {
          panel.PaintHandler(surface.dc());
        } catch (const EOutOfMemory&) {
          raised = true;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "raised " << typeid(e).name() << ": " << e.what();
          raised = true;
        }
        fired = rtl::fault::Fired();
      }
      if (raised) {
        ++failures;
        EXPECT_EQ(ContextState(surface.dc()), state);
      } else {
        EXPECT_EQ(surface.Bytes(), clean) << "a paint that succeeded gave a different picture";
      }
      EXPECT_EQ(paint(), clean) << "the next paint is wrong";
    }
    EXPECT_GT(failures, 0u);
  }
  EXPECT_EQ(GdiObjectCount(), objects) << "raster objects leaked";
}

INSTANTIATE_TEST_SUITE_P(Panels, PaintFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TPanelCase>& c) { return std::string(c.param.Name); });

}  // namespace
