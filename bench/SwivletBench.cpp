// The control's costs in the demo's setting: one Angle write of a 301 x 301
// arrow, and one paint of a 301 x 301 control at 45 degrees in each way
// (colour key and outline clipping), the caches warm as they are between
// two paints at an unchanged angle.
//
//   build/release/bench/swivlet_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/rtl/Streams.h>

using namespace swivlet;

namespace {

std::unique_ptr<TPicture> Arrow() {
  auto picture = std::make_unique<TPicture>();
  picture->LoadFromFile(SWIVLET_ASSETS_DIR "/arrow1.bmp");
  return picture;
}

// The parent's surface: a 32-bit image with a context, as double buffering
// paints into.
struct Surface {
  Surface(int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    image = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, image);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(image);
  }
  HBITMAP image;
  HDC dc;
  HGDIOBJ old;
};

void AngleWrite(benchmark::State& state) {
  TSwivlet s(nullptr);
  s.SetBounds(0, 0, 301, 301);
  s.SetCenter(true);
  s.SetTransparent(true);
  const auto picture = Arrow();
  s.SetPicture(picture.get());
  int angle = 0;
  for (auto _ : state) {
    angle = (angle + 1) % 360;
    s.SetAngle(angle);
  }
}

void Paint(benchmark::State& state) {
  const bool transparent = state.range(0) != 0;
  TWinControl parent(nullptr);
  parent.SetBounds(0, 0, 653, 605);
  TSwivlet s(nullptr);
  s.SetBounds(176, 152, 301, 301);
  s.SetCenter(true);
  s.SetTransparent(transparent);
  s.SetParent(&parent);
  const auto picture = Arrow();
  s.SetPicture(picture.get());
  s.SetAngle(45);
  Surface surface(653, 605);
  parent.PaintHandler(surface.dc);  // the first paint fills the caches
  for (auto _ : state) parent.PaintHandler(surface.dc);
  s.SetParent(nullptr);
}

}  // namespace

BENCHMARK(AngleWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(Paint)->ArgName("transparent")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
