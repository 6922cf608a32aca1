// Times, on the same inputs: the plain reference, the production
// CreateRotatedBitmap (the whole call, source read included), a caller's
// pixel buffer turned into another (RotatePixelBuffer), pixman's
// nearest-neighbour affine composite as a peer, and as the floor a copy of
// the source's bytes plus a copy of the result's bytes, each into memory
// allocated for the call as the real routine must.
//
//   build/release/bench/rotate_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/Swivlet.h>

#include "tests/control/ReferenceRotate.h"

using namespace swivlet;

namespace {

struct Input {
  int W, H;
  Extended angle;
  std::vector<std::uint32_t> pixels;
  std::unique_ptr<TBitmap> bitmap;
};

Input& GetInput(int W, int H, int angle) {
  static std::vector<std::unique_ptr<Input>> inputs;
  for (auto& in : inputs)
    if (in->W == W && in->H == H && in->angle == angle) return *in;
  auto in = std::make_unique<Input>();
  in->W = W, in->H = H, in->angle = angle;
  std::mt19937 rng(1);
  in->pixels.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  for (auto& p : in->pixels) p = static_cast<std::uint32_t>(rng());
  in->bitmap = std::make_unique<TBitmap>();
  in->bitmap->SetPixelFormat(TPixelFormat::pf32bit);
  in->bitmap->SetSize(W, H);
  for (int y = 0; y < H; ++y)
    std::memcpy(in->bitmap->ScanLine(H - 1 - y),
                in->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W),
                static_cast<std::size_t>(W) * 4);
  inputs.push_back(std::move(in));
  return *inputs.back();
}

void SetBytes(benchmark::State& state, std::size_t resultPixels, const Input& in) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>((resultPixels + in.pixels.size()) * 4));
}

void Reference(benchmark::State& state) {
  Input& in =
      GetInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = ReferenceRotate(in.pixels, in.W, in.H, 0xFFFFFF, in.angle);
    n = r.pixels.size();
    benchmark::DoNotOptimize(r.pixels.data());
  }
  SetBytes(state, n, in);
}

void Production(benchmark::State& state) {
  Input& in =
      GetInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = CreateRotatedBitmap(*in.bitmap, clWhite, in.angle);
    n = static_cast<std::size_t>(r->Width()) * static_cast<std::size_t>(r->Height());
    benchmark::DoNotOptimize(r->Handle());
  }
  SetBytes(state, n, in);
}

// A caller's top-down buffer turned into a buffer allocated once.
void PixelBuffer(benchmark::State& state) {
  Input& in =
      GetInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const TSize size = RotatedSize(in.W, in.H, in.angle);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(size.Width) * static_cast<std::size_t>(size.Height));
  const TConstPixelBuffer source{reinterpret_cast<const std::uint8_t*>(in.pixels.data()), in.W, in.H, 4 * in.W};
  const TPixelBuffer dest{reinterpret_cast<std::uint8_t*>(out.data()), size.Width, size.Height, 4 * size.Width};
  for (auto _ : state) {
    RotatePixelBuffer(source, dest, 0xFFFFFFFF, in.angle);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, out.size(), in);
}

// The pixel mapping alone, into memory allocated once, for each path.
void Kernel(benchmark::State& state, swivlet::detail::Isa isa) {
  Input& in =
      GetInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const auto layout = swivlet::detail::PlanRotation(in.W, in.H, swivlet::detail::NormalizeAngle(in.angle));
  std::vector<std::uint32_t> out(static_cast<std::size_t>(layout.DW) * static_cast<std::size_t>(layout.DH));
  for (auto _ : state) {
    swivlet::detail::RotatePixels(layout, in.pixels.data(), out.data(), 0xFFFFFF, isa);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, out.size(), in);
}
void KernelScalar(benchmark::State& state) { Kernel(state, swivlet::detail::Isa::Scalar); }
void KernelAvx2(benchmark::State& state) {
  if (!swivlet::detail::CpuHasAvx2()) {
    state.SkipWithError("no AVX2 on this CPU");
    return;
  }
  Kernel(state, swivlet::detail::Isa::Avx2);
}

// pixman maps each destination pixel centre back through the inverse
// transform and takes the nearest source pixel; outside the source it
// writes transparent black (no fill colour).
void Pixman(benchmark::State& state) {
  Input& in =
      GetInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const auto layout = swivlet::detail::PlanRotation(in.W, in.H, swivlet::detail::NormalizeAngle(in.angle));
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, in.W, in.H, in.pixels.data(), in.W * 4);
  const double rad = static_cast<double>(in.angle) * M_PI / 180.0;
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-layout.DW / 2.0),
                             pixman_double_to_fixed(-layout.DH / 2.0));
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(rad)), pixman_double_to_fixed(std::sin(rad)));
  pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(in.W / 2.0), pixman_double_to_fixed(in.H / 2.0));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  for (auto _ : state) {
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, layout.DW, layout.DH, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, layout.DW, layout.DH);
    benchmark::DoNotOptimize(pixman_image_get_data(dst));
    pixman_image_unref(dst);
  }
  pixman_image_unref(src);
  SetBytes(state, static_cast<std::size_t>(layout.DW) * static_cast<std::size_t>(layout.DH), in);
}

// The least any implementation must do: read the source once into memory of
// its own and write the result once into new memory.
void Floor(benchmark::State& state) {
  Input& in =
      GetInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const auto layout = swivlet::detail::PlanRotation(in.W, in.H, swivlet::detail::NormalizeAngle(in.angle));
  const std::size_t resultBytes = static_cast<std::size_t>(layout.DW) * static_cast<std::size_t>(layout.DH) * 4;
  std::vector<std::uint8_t> resultSource(resultBytes, 0x5A);
  for (auto _ : state) {
    std::unique_ptr<std::uint32_t[]> copy(new std::uint32_t[in.pixels.size()]);
    std::memcpy(copy.get(), in.pixels.data(), in.pixels.size() * 4);
    HBITMAP image = nullptr;
    void* bits = nullptr;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), layout.DW, layout.DH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    image = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0);
    std::memcpy(bits, resultSource.data(), resultBytes);
    benchmark::DoNotOptimize(bits);
    DeleteObject(image);
  }
  SetBytes(state, resultBytes / 4, in);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"W", "H", "angle"});
  b->Args({301, 301, 30});
  b->Args({301, 301, 45});
  b->Args({1600, 1200, 30});
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(Reference)->Apply(Sizes);
BENCHMARK(Production)->Apply(Sizes);
BENCHMARK(PixelBuffer)->Apply(Sizes);
BENCHMARK(KernelScalar)->Apply(Sizes);
BENCHMARK(KernelAvx2)->Apply(Sizes);
BENCHMARK(Pixman)->Apply(Sizes);
BENCHMARK(Floor)->Apply(Sizes);
BENCHMARK_MAIN();
