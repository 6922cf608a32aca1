#pragma once
// The rotation written out plainly, formula by formula, as the reference
// that the production path must match pixel for pixel. Shares no code with
// the engine.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct ReferenceResult {
  std::int32_t DW = 0, DH = 0;
  std::vector<std::uint32_t> pixels;  // bottom-up rows
};

// src: W x H pixels, bottom-up rows. fill: the fill pixel as stored.
inline ReferenceResult ReferenceRotate(const std::vector<std::uint32_t>& src, std::int32_t W, std::int32_t H,
                                       std::uint32_t fill, long double Angle) {
  const long double q = Angle / 360.0L;
  const long double alpha = (q - std::truncl(q)) * 360.0L;
  const long double phi = (-alpha) * 3.14159265358979323846264338327950288L / 180.0L;
  long double s, c;
  sincosl(phi, &s, &c);
  const auto S = static_cast<std::int32_t>(std::truncl(s * 65536.0L));
  const auto C = static_cast<std::int32_t>(std::truncl(c * 65536.0L));
  ReferenceResult r;
  r.DW = static_cast<std::int32_t>((std::int64_t{std::abs(C)} * W + std::int64_t{std::abs(S)} * H) >> 16);
  r.DH = static_cast<std::int32_t>((std::int64_t{std::abs(S)} * W + std::int64_t{std::abs(C)} * H) >> 16);
  const std::int32_t cW = W / 2, cH = H / 2;
  std::int32_t cx = r.DW / 2, cy = r.DH / 2;
  if (r.DW % 2 == 0 && (alpha == 0 || alpha == -90)) cx -= 1;
  if (r.DH % 2 == 0 && (alpha == 0 || alpha == 90)) cy -= 1;

  r.pixels.assign(static_cast<std::size_t>(r.DW) * static_cast<std::size_t>(r.DH), 0xDEADBEEF);
  // 32-bit two's-complement products and differences.
  const auto mul = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
  };
  const auto sub = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  };
  const auto add = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  // From the last pixel of the bottom-up result (the right end of the top
  // row) backwards, X from cx down, Y from cy down.
  std::ptrdiff_t p = static_cast<std::ptrdiff_t>(r.pixels.size()) - 1;
  std::int32_t Y = cy;
  for (std::int32_t row = 0; row < r.DH; ++row, --Y) {
    const std::int32_t YS = mul(Y, S), YC = mul(Y, C);
    std::int32_t X = cx;
    for (std::int32_t col = 0; col < r.DW; ++col, --X, --p) {
      const std::int32_t U = (sub(mul(X, C), YS) >> 16) + cW;
      const std::int32_t V = (add(mul(X, S), YC) >> 16) + cH;
      if (static_cast<std::uint32_t>(U) < static_cast<std::uint32_t>(W) &&
          static_cast<std::uint32_t>(V) < static_cast<std::uint32_t>(H))
        r.pixels[static_cast<std::size_t>(p)] =
            src[static_cast<std::size_t>(V) * static_cast<std::size_t>(W) + static_cast<std::size_t>(U)];
      else
        r.pixels[static_cast<std::size_t>(p)] = fill;
    }
  }
  return r;
}
