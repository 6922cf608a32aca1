// Times the raster layer's calls on the control's paths: the colour-key
// stretch of a turned 301 x 301 picture into its 425 x 425 frame, the
// opaque stretch clipped to the turned outline, the outline's region, and
// a full-surface fill as the floor; and the making and freeing of a
// picture's objects on one thread and on eight at once, each thread with
// its own objects (items_per_second is the throughput of all threads).
//
//   build/release/bench/raster_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <vector>

#include <swivlet/platform/gdi/Gdi.h>

using namespace swivlet;

namespace {

// A 32-bit DIB section selected into its own context.
struct Surface {
  Surface(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    auto* p = static_cast<std::uint32_t*>(bits);
    for (int k = 0; k < width * height; ++k)
      p[k] = (k % 7 == 0) ? 0xFFFFFFu : 0x336699u + static_cast<std::uint32_t>(k);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
};

const POINT kDiamond[4] = {{114, 302}, {327, 89}, {540, 302}, {327, 515}};

void MaskedStretch(benchmark::State& state) {
  Surface source(425, 425), dest(653, 605);
  HBITMAP mask = CreateColorKeyMask(source.bitmap, 0xFFFFFF);
  for (auto _ : state) {
    MaskedStretchBlt(dest.dc, 114, 89, 425, 425, source.dc, 0, 0, 425, 425, mask);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 425 * 425);
  DeleteObject(mask);
}
BENCHMARK(MaskedStretch);

void MaskedStretchScaled(benchmark::State& state) {
  Surface source(425, 425), dest(653, 605);
  HBITMAP mask = CreateColorKeyMask(source.bitmap, 0xFFFFFF);
  for (auto _ : state) {
    MaskedStretchBlt(dest.dc, 176, 152, 300, 300, source.dc, 0, 0, 425, 425, mask);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 300 * 300);
  DeleteObject(mask);
}
BENCHMARK(MaskedStretchScaled);

void ColorKeyMask(benchmark::State& state) {
  Surface source(425, 425);
  for (auto _ : state) DeleteObject(CreateColorKeyMask(source.bitmap, 0xFFFFFF));
  state.SetItemsProcessed(state.iterations() * 425 * 425);
}
BENCHMARK(ColorKeyMask);

void ClippedStretch(benchmark::State& state) {
  Surface source(425, 425), dest(653, 605);
  HRGN clip = CreatePolygonRgn(kDiamond, 4, ALTERNATE);
  for (auto _ : state) {
    const int saved = SaveDC(dest.dc);
    SelectClipRgn(dest.dc, clip);
    IntersectClipRect(dest.dc, 176, 152, 477, 453);
    StretchBlt(dest.dc, 114, 89, 425, 425, source.dc, 0, 0, 425, 425, SRCCOPY);
    RestoreDC(dest.dc, saved);
    benchmark::ClobberMemory();
  }
  DeleteObject(clip);
}
BENCHMARK(ClippedStretch);

void PolygonRegion(benchmark::State& state) {
  for (auto _ : state) DeleteObject(CreatePolygonRgn(kDiamond, 4, ALTERNATE));
}
BENCHMARK(PolygonRegion);

void FillSurface(benchmark::State& state) {
  Surface dest(653, 605);
  HBRUSH brush = CreateSolidBrush(0x00F0C0);
  const RECT all{0, 0, 653, 605};
  for (auto _ : state) {
    FillRect(dest.dc, &all, brush);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 653 * 605);
  DeleteObject(brush);
}
BENCHMARK(FillSurface);

// A 301 x 301 32-bit DIB section and a memory context to draw on it, made,
// selected and freed again.
void CreateAndFree(benchmark::State& state) {
  const BITMAPINFO info = BitmapInfo32(301, 301);
  for (auto _ : state) {
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    benchmark::DoNotOptimize(bits);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CreateAndFree)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
