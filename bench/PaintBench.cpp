// One slider step's paint in the demo's layout: the double-buffered panel
// composed off-screen (bevel, a 1600 x 1200 photograph at natural size, three
// windowless controls) and copied to the window, then presented.

#include <benchmark/benchmark.h>

#include <memory>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>
#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/graphics/Bitmap.h>

using namespace swivlet;

namespace {

// Stands in for a picture control: fills a square in its middle.
class TMark : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;

 protected:
  void Paint() override {
    Canvas()->Brush().SetColor(clYellow);
    Canvas()->FillRect(Rect(140, 60, 160, 150));
  }
};

void BM_PanelPaint(benchmark::State& state) {
  Application.SetBackend(std::make_unique<backend::THeadlessBackend>());
  TForm* form = nullptr;
  Application.CreateForm(form);
  form->SetBounds(216, 114, 701, 736);
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetBounds(20, 20, 649, 593);
  panel->SetDoubleBuffered(true);
  auto* image = new TImage(form);
  image->SetParent(panel);
  image->SetAlign(alClient);
  TBitmap* photo = image->Picture()->Bitmap();
  photo->SetPixelFormat(TPixelFormat::pf24bit);
  photo->SetSize(1600, 1200);
  for (int i = 0; i < 3; ++i) {
    auto* mark = new TMark(form);
    mark->SetParent(panel);
    mark->SetBounds(176, 152, 301, 301);
  }
  form->Show();
  Application.ProcessMessages();
  for (auto _ : state) {
    panel->Invalidate();
    form->PaintInvalid();
  }
  Application.DestroyForms();
}
BENCHMARK(BM_PanelPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
