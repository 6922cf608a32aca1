// Throughput of independent rotations on one thread and on eight: each
// thread turns 301 x 301 pictures of its own, every iteration making and
// freeing its own bitmaps, so only the library's process-wide state (handle
// table, pixel pool, stock objects) is shared. With no global lock on that
// path, eight threads on a machine with ten or more CPUs give at least five
// times the items per second of one.
//
//   build/release/bench/thread_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <swivlet/control/Swivlet.h>

using namespace swivlet;

namespace {

constexpr int kSide = 301;

std::vector<std::uint32_t> Noise(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kSide) * kSide);
  for (auto& p : pixels) p = static_cast<std::uint32_t>(rng());
  return pixels;
}

std::unique_ptr<TBitmap> Picture(const std::vector<std::uint32_t>& pixels) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf32bit);
  b->SetSize(kSide, kSide);
  for (int y = 0; y < kSide; ++y)
    std::memcpy(b->ScanLine(y), pixels.data() + static_cast<std::size_t>(y) * kSide, std::size_t{kSide} * 4);
  return b;
}

// Every iteration makes the source bitmap, turns it and frees both.
void MakeTurnFree(benchmark::State& state) {
  const std::vector<std::uint32_t> pixels = Noise(static_cast<std::uint32_t>(state.thread_index()) + 1);
  Extended angle = 0;
  for (auto _ : state) {
    auto source = Picture(pixels);
    auto turned = CreateRotatedBitmap(*source, clWhite, angle);
    benchmark::DoNotOptimize(turned->ScanLine(0));
    angle += 7.5L;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MakeTurnFree)->Threads(1)->Threads(8)->UseRealTime();

// A new 301 x 301 bitmap of the format, its pixels filled with white by
// SetSize, and freed: the first part of MakeTurnFree.
void NewBitmap(benchmark::State& state) {
  const auto format = static_cast<TPixelFormat>(state.range(0));
  for (auto _ : state) {
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetSize(kSide, kSide);
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NewBitmap)
    ->Arg(static_cast<int>(TPixelFormat::pf1bit))
    ->Arg(static_cast<int>(TPixelFormat::pf8bit))
    ->Arg(static_cast<int>(TPixelFormat::pf16bit))
    ->Arg(static_cast<int>(TPixelFormat::pf24bit))
    ->Arg(static_cast<int>(TPixelFormat::pf32bit));

// A source of the thread's own, turned again and again; each result is
// made and freed.
void Turn(benchmark::State& state) {
  auto source = Picture(Noise(static_cast<std::uint32_t>(state.thread_index()) + 1));
  Extended angle = 0;
  for (auto _ : state) {
    auto turned = CreateRotatedBitmap(*source, clWhite, angle);
    benchmark::DoNotOptimize(turned->ScanLine(0));
    angle += 7.5L;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Turn)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
