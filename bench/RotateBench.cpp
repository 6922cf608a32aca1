// Times, on the same inputs in one run: the plain reference, the production
// CreateRotatedBitmap (the whole call, source read included) on one thread
// and on the default threads, a caller's pixel buffer turned into another
// (RotatePixelBuffer), the kernel alone on each instruction path, the peers
// (OpenCV's nearest-neighbour warpAffine into the same box about the same
// centre, on one thread and on its default threads, where OpenCV was found
// at build time, and pixman's nearest-neighbour affine composite), and as
// the floor a copy of the source's bytes plus a copy of the result's bytes,
// each into memory allocated for the call as the real routine must. The
// demo's 8-bit arrow is timed against the same picture in 32 bits.
//
//   build/release/bench/rotate_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   scripts/bench-table   (the ratios of these figures as a table)

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#if SWIVLET_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/Swivlet.h>

#include "tests/control/ReferenceRotate.h"

using namespace swivlet;

namespace {

struct Input {
  int W, H;
  Extended angle;
  std::vector<std::uint32_t> pixels;  // bottom-up rows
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

Input& GetInput(const benchmark::State& state) {
  return GetInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
}

// Bytes read and written, and the threads the run used (every run carries
// the same counters, as the CSV report requires).
void SetBytes(benchmark::State& state, std::size_t resultPixels, std::size_t sourcePixels, int threads = 1) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>((resultPixels + sourcePixels) * 4));
  state.counters["threads"] = threads;
}

swivlet::detail::RotationLayout LayoutOf(const Input& in) {
  return swivlet::detail::PlanRotation(in.W, in.H, swivlet::detail::NormalizeAngle(in.angle));
}

void Reference(benchmark::State& state) {
  Input& in = GetInput(state);
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = ReferenceRotate(in.pixels, in.W, in.H, 0xFFFFFF, in.angle);
    n = r.pixels.size();
    benchmark::DoNotOptimize(r.pixels.data());
  }
  SetBytes(state, n, in.pixels.size());
}

// The whole call on a bitmap, threads = 0 for the default count.
void TurnBitmap(benchmark::State& state, TBitmap& bitmap, Extended angle, std::int32_t threads) {
  TRotationThreadsScope scope(threads);
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = CreateRotatedBitmap(bitmap, clWhite, angle);
    n = static_cast<std::size_t>(r->Width()) * static_cast<std::size_t>(r->Height());
    benchmark::DoNotOptimize(r->Handle());
  }
  SetBytes(state, n, static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height()),
           RotationThreads());
}
void Production(benchmark::State& state) {
  Input& in = GetInput(state);
  TurnBitmap(state, *in.bitmap, in.angle, 1);
}
void ProductionThreads(benchmark::State& state) {
  Input& in = GetInput(state);
  TurnBitmap(state, *in.bitmap, in.angle, 0);
}

// A caller's top-down buffer turned into a buffer allocated once.
void PixelBuffer(benchmark::State& state) {
  Input& in = GetInput(state);
  TRotationThreadsScope scope(1);
  const TSize size = RotatedSize(in.W, in.H, in.angle);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(size.Width) * static_cast<std::size_t>(size.Height));
  const TConstPixelBuffer source{reinterpret_cast<const std::uint8_t*>(in.pixels.data()), in.W, in.H, 4 * in.W};
  const TPixelBuffer dest{reinterpret_cast<std::uint8_t*>(out.data()), size.Width, size.Height, 4 * size.Width};
  for (auto _ : state) {
    RotatePixelBuffer(source, dest, 0xFFFFFFFF, in.angle);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, out.size(), in.pixels.size());
}

// The pixel mapping alone, into memory allocated once, for each path.
void Kernel(benchmark::State& state, swivlet::detail::Isa isa) {
  Input& in = GetInput(state);
  const auto layout = LayoutOf(in);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(layout.DW) * static_cast<std::size_t>(layout.DH));
  for (auto _ : state) {
    swivlet::detail::RotatePixels(layout, in.pixels.data(), out.data(), 0xFFFFFF, isa);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, out.size(), in.pixels.size());
}
void KernelScalar(benchmark::State& state) { Kernel(state, swivlet::detail::Isa::Scalar); }
void KernelAvx2(benchmark::State& state) {
  if (!swivlet::detail::CpuHasAvx2()) {
    state.SkipWithError("no AVX2 on this CPU");
    SetBytes(state, 0, 0);
    return;
  }
  Kernel(state, swivlet::detail::Isa::Avx2);
}

#if SWIVLET_HAVE_OPENCV
// OpenCV maps each result pixel back through the inverse of the matrix
// (source = M * result) and takes the nearest source pixel; outside the
// source it writes the constant border colour. The result is a new matrix
// of our box's size each time, as ours is a new bitmap. threads = 0 leaves
// OpenCV's own default.
void OpenCV(benchmark::State& state, int threads) {
  Input& in = GetInput(state);
  const auto layout = LayoutOf(in);
  const int before = cv::getNumThreads();
  if (threads > 0) cv::setNumThreads(threads);
  const int used = cv::getNumThreads();
  const cv::Mat src(in.H, in.W, CV_8UC4, in.pixels.data());
  const double rad = static_cast<double>(in.angle) * M_PI / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  // Result pixel (x, y) reads source (c * (x - cx) - s * (y - cy) + cW, ...).
  const cv::Matx23d m(c, -s, layout.cW - c * layout.cx + s * layout.cy, s, c,
                      layout.cH - s * layout.cx - c * layout.cy);
  for (auto _ : state) {
    cv::Mat dst;
    cv::warpAffine(src, dst, m, cv::Size(layout.DW, layout.DH), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255, 0));
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(before);
  SetBytes(state, static_cast<std::size_t>(layout.DW) * static_cast<std::size_t>(layout.DH), in.pixels.size(), used);
}
void OpenCVOneThread(benchmark::State& state) { OpenCV(state, 1); }
void OpenCVThreads(benchmark::State& state) { OpenCV(state, 0); }
#endif

// pixman maps each destination pixel centre back through the inverse
// transform and takes the nearest source pixel; outside the source it
// writes transparent black (no fill colour).
void Pixman(benchmark::State& state) {
  Input& in = GetInput(state);
  const auto layout = LayoutOf(in);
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
  SetBytes(state, static_cast<std::size_t>(layout.DW) * static_cast<std::size_t>(layout.DH), in.pixels.size());
}

// The least any implementation must do: read the source once into memory of
// its own and write the result once into new memory.
void Floor(benchmark::State& state) {
  Input& in = GetInput(state);
  const auto layout = LayoutOf(in);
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
  SetBytes(state, resultBytes / 4, in.pixels.size());
}

// The demo's first arrow as its file holds it (8 bits per pixel), and the
// same picture converted to 32 bits, and to 4 and 1 bits (their own
// palettes' nearest colours, the same size and layout).
TBitmap& Arrow(int bits) {
  static const auto arrows = [] {
    std::vector<std::unique_ptr<TBitmap>> made;
    for (TPixelFormat format :
         {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf32bit}) {
      made.push_back(std::make_unique<TBitmap>());
      made.back()->LoadFromFile(SWIVLET_ASSETS_DIR "/arrow1.bmp");
      made.back()->SetPixelFormat(format);
    }
    return made;
  }();
  return *arrows[bits == 1 ? 0 : bits == 4 ? 1 : bits == 8 ? 2 : 3];
}
void Arrow1(benchmark::State& state) { TurnBitmap(state, Arrow(1), static_cast<Extended>(state.range(0)), 1); }
void Arrow4(benchmark::State& state) { TurnBitmap(state, Arrow(4), static_cast<Extended>(state.range(0)), 1); }
void Arrow8(benchmark::State& state) { TurnBitmap(state, Arrow(8), static_cast<Extended>(state.range(0)), 1); }
void Arrow32(benchmark::State& state) { TurnBitmap(state, Arrow(32), static_cast<Extended>(state.range(0)), 1); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"W", "H", "angle"});
  b->Args({301, 301, 30});
  b->Args({301, 301, 45});
  b->Args({1600, 1200, 30});
  b->Args({4000, 3000, 30});
  b->Unit(benchmark::kMicrosecond);
}

// The reference and the scalar kernel are there to compare the fast paths
// with; a 12-megapixel picture adds nothing but minutes.
void SmallSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"W", "H", "angle"});
  b->Args({301, 301, 30});
  b->Args({301, 301, 45});
  b->Args({1600, 1200, 30});
  b->Unit(benchmark::kMicrosecond);
}

void ArrowAngles(benchmark::internal::Benchmark* b) {
  b->ArgNames({"angle"});
  b->Arg(30);
  b->Arg(45);
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(Reference)->Apply(SmallSizes);
BENCHMARK(Production)->Apply(Sizes);
BENCHMARK(ProductionThreads)->Apply(Sizes);
BENCHMARK(PixelBuffer)->Apply(Sizes);
BENCHMARK(KernelScalar)->Apply(SmallSizes);
BENCHMARK(KernelAvx2)->Apply(Sizes);
#if SWIVLET_HAVE_OPENCV
BENCHMARK(OpenCVOneThread)->Apply(Sizes);
BENCHMARK(OpenCVThreads)->Apply(Sizes);
#endif
BENCHMARK(Pixman)->Apply(Sizes);
BENCHMARK(Floor)->Apply(Sizes);
BENCHMARK(Arrow1)->Apply(ArrowAngles);
BENCHMARK(Arrow4)->Apply(ArrowAngles);
BENCHMARK(Arrow8)->Apply(ArrowAngles);
BENCHMARK(Arrow32)->Apply(ArrowAngles);
BENCHMARK_MAIN();
