// The demo's costs through the headless backend: from nothing to the first
// frame presented (the form read from its embedded data, the backdrop
// decoded, the panel composed), and one slider step (the angle write plus
// the double-buffered repaint of the panel), beside the yardstick of one
// plain 32-bit blit of the whole window's client area.
//
//   build/release/bench/demo_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Peak memory of the real program: see docs/ARCHITECTURE.md (measured with
// /usr/bin/time -v on swivlet-demo under Xvfb).

#include <benchmark/benchmark.h>

#include <memory>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>
#include <swivlet/platform/gdi/GdiGuards.h>

#include "demo/Unit1.h"

using namespace swivlet;

namespace {

backend::THeadlessBackend* UseHeadless() {
  auto b = std::make_unique<backend::THeadlessBackend>();
  backend::THeadlessBackend* raw = b.get();
  Application.SetBackend(std::move(b));
  return raw;
}

void FirstFrame(benchmark::State& state) {
  RegisterDemoClasses();
  for (auto _ : state) {
    backend::THeadlessBackend* b = UseHeadless();
    Application.CreateForm(Form1);
    Application.Run();
    benchmark::DoNotOptimize(b->Window(Form1->WindowHandle()).PresentCount);
    state.PauseTiming();
    Application.DestroyForms();
    Form1 = nullptr;
    state.ResumeTiming();
  }
}

void SliderStep(benchmark::State& state) {
  RegisterDemoClasses();
  UseHeadless();
  Application.CreateForm(Form1);
  Application.Run();
  int position = 0;
  for (auto _ : state) {
    position = position % 360 + 1;
    Form1->TrackBar1->SetPosition(position);
    Application.ProcessMessages();
  }
  Application.DestroyForms();
  Form1 = nullptr;
}

// The demo window's client area (685 x 697) copied once between two 32-bit
// bitmaps: the floor a repaint of the whole window could reach.
void WholeWindowBlit(benchmark::State& state) {
  constexpr int w = 685, h = 697;
  const BITMAPINFO bi = BitmapInfo32(w, h);
  void* bits = nullptr;
  const TOwnedBitmap from(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  const TOwnedBitmap to(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  const TScratchDC source, dest;
  const TSelection selectedFrom(source.Get(), from.Get()), selectedTo(dest.Get(), to.Get());
  for (auto _ : state) benchmark::DoNotOptimize(BitBlt(dest.Get(), 0, 0, w, h, source.Get(), 0, 0, SRCCOPY));
}

}  // namespace

BENCHMARK(WholeWindowBlit)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(SliderStep)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
