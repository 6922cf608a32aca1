// Turns small random pictures by random angles through every path of the
// engine, in contiguous memory and through row steps with gaps, and checks
// each against the plain reference.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/Swivlet.h>

#include "tests/control/ReferenceRotate.h"

using namespace swivlet;

using namespace swivlet::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  const std::int32_t W = data[0] % 70, H = data[1] % 70;
  // An angle from ten bytes, or from a small integer and a fraction, so that
  // both odd values and the exact right angles are reached.
  Extended angle;
  if (data[2] & 1) {
    std::memcpy(&angle, data + 2, 10);
    if (!std::isfinite(angle)) return 0;
  } else {
    angle = static_cast<Extended>(static_cast<std::int16_t>(data[3] | (data[4] << 8))) +
            static_cast<Extended>(data[5] % 4) * 0.25L;
  }
  std::vector<std::uint32_t> src(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  for (std::size_t k = 0; k < src.size(); ++k) src[k] = static_cast<std::uint32_t>(k * 2654435761u) ^ data[k % size];
  const std::uint32_t fill = 0xF00DCAFE;

  const ReferenceResult ref = ReferenceRotate(src, W, H, fill, angle);
  const RotationLayout layout = PlanRotation(W, H, NormalizeAngle(angle));
  if (layout.DW != ref.DW || layout.DH != ref.DH) std::abort();
  // The same source again as rows going down in memory with a gap after
  // each, into a result with gaps: the gaps must stay as they were.
  const std::ptrdiff_t sourcePitch = W + data[6] % 5, resultPitch = ref.DW + data[7] % 5;
  std::vector<std::uint32_t> gapped(static_cast<std::size_t>(sourcePitch * std::max(H, 1)), 0xABABABAB);
  for (std::int32_t y = 0; y < H; ++y)
    std::copy_n(src.data() + static_cast<std::ptrdiff_t>(y) * W, W, gapped.data() + (H - 1 - y) * sourcePitch);
  const SourceRows rows{gapped.data() + std::max(H - 1, 0) * sourcePitch, -sourcePitch};
  for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
    if (isa == Isa::Avx2 && !CpuHasAvx2()) continue;
    std::vector<std::uint32_t> out(ref.pixels.size(), 0x12345678);
    RotatePixels(layout, src.data(), out.data(), fill, isa);
    if (out != ref.pixels) std::abort();

    std::vector<std::uint32_t> spaced(static_cast<std::size_t>(resultPitch * ref.DH), 0x12345678);
    RotatePixels(layout, rows, ResultRows{spaced.data(), resultPitch}, fill, isa);
    for (std::int32_t i = 0; i < ref.DH; ++i)
      for (std::int32_t j = 0; j < resultPitch; ++j) {
        const std::uint32_t want =
            j < ref.DW ? ref.pixels[static_cast<std::size_t>((ref.DH - 1 - i) * ref.DW + j)] : 0x12345678;
        if (spaced[static_cast<std::size_t>(i * resultPitch + j)] != want) std::abort();
      }
  }
  return 0;
}
