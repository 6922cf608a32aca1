// Blits: copies, nearest-neighbour stretching, colour-key masks, masked
// stretching and alpha blending, all through one row loop that maps each
// destination pixel to its source pixel; and the smoothing stretch of the
// HALFTONE mode, which mixes the source pixels around it.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <swivlet/platform/gdi/Painter.h>

namespace swivlet {

using namespace gdi::detail;

namespace {

// One axis of a blit: destination pixels [d0, d0 + dn) taking source pixels
// [s0, s0 + sn), in reverse order when mirrored.
struct Axis {
  std::int64_t d0, dn, s0, sn;
  bool mirror;

  static Axis Make(std::int64_t d, std::int64_t dExtent, std::int64_t s, std::int64_t sExtent) {
    return {dExtent < 0 ? d + dExtent : d, dExtent < 0 ? -dExtent : dExtent, sExtent < 0 ? s + sExtent : s,
            sExtent < 0 ? -sExtent : sExtent, (dExtent < 0) != (sExtent < 0)};
  }
  // The source pixel under the centre of destination pixel v. The product
  // is below 2^63: 2i + 1 < 2^32 and sn <= 2^31.
  std::int64_t Source(std::int64_t v) const {
    std::int64_t i = v - d0;
    if (mirror) i = dn - 1 - i;
    return s0 + (2 * i + 1) * sn / (2 * dn);
  }
  bool OneToOne() const { return !mirror && dn == sn; }
};

enum class Mode { Copy, Masked, Blend };

struct Job {
  Mode mode = Mode::Copy;
  const Dib* mask = nullptr;
  BLENDFUNCTION blend{};
};

// Rounded x * a / 255 for x, a in 0..255.
std::uint32_t Mul255(std::uint32_t x, std::uint32_t a) {
  const std::uint32_t t = x * a + 128;
  return (t + (t >> 8)) >> 8;
}

std::uint32_t BlendPixel(std::uint32_t source, std::uint32_t dest, const BLENDFUNCTION& f) {
  const std::uint32_t constant = f.SourceConstantAlpha;
  const std::uint32_t alpha = Mul255((f.AlphaFormat & AC_SRC_ALPHA) ? source >> 24 : 255, constant);
  std::uint32_t out = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    const std::uint32_t s = shift == 24 ? alpha : Mul255((source >> shift) & 0xFF, constant);
    const std::uint32_t d = (dest >> shift) & 0xFF;
    out |= std::min<std::uint32_t>(255, s + Mul255(d, 255 - alpha)) << shift;
  }
  return out;
}

// Pack with a memory of the last pixel, which spares the palette search
// on runs of one colour.
struct Packer {
  explicit Packer(const Dib& d) : dib(d) {}
  std::uint32_t operator()(std::uint32_t pixel) {
    if (dib.bitCount > 8) return dib.Pack(pixel);
    if (!known || pixel != lastPixel) known = true, lastPixel = pixel, lastValue = dib.Pack(pixel);
    return lastValue;
  }
  const Dib& dib;
  bool known = false;
  std::uint32_t lastPixel = 0, lastValue = 0;
};

bool SameLayout(const Dib& a, const Dib& b) {
  if (a.bitCount != b.bitCount || a.bitCount < 8) return false;
  if (a.bitCount == 8) {
    for (std::size_t i = 0; i < a.colors.size(); ++i)
      if (std::memcmp(&a.colors[i], &b.colors[i], 3) != 0) return false;
    return true;
  }
  return std::memcmp(a.masks, b.masks, sizeof a.masks) == 0;
}

// A copy of a bitmap's pixels, for blits whose source is their destination.
std::unique_ptr<Dib> Snapshot(const Dib& d) {
  auto copy = std::make_unique<Dib>();
  copy->width = d.width, copy->height = d.height, copy->topDown = d.topDown;
  copy->bitCount = d.bitCount, copy->compression = d.compression, copy->stride = d.stride;
  std::memcpy(copy->masks, d.masks, sizeof d.masks);
  copy->colors = d.colors;
  const std::size_t size = d.stride * static_cast<std::size_t>(d.height);
  copy->bits = PixelMemory::Allocate(size);
  if (copy->bits == nullptr) throw std::bad_alloc();
  std::memcpy(copy->bits.get(), d.bits.get(), size);
  return copy;
}

// The source pixels under one destination pixel along an axis, with the
// length each shares with the pixel's footprint (in units of 1 / dn).
struct Footprint {
  std::vector<std::int32_t> source;
  std::vector<std::int64_t> weight;
};

// The two source pixels nearest the centre of destination pixel i, for an
// axis that enlarges: weights by distance in units of 1 / (2 dn), the
// source rectangle's edge pixels repeated beyond their centres.
void Bilinear(const Axis& a, std::int64_t i, std::int32_t limit, Footprint& f) {
  const std::int64_t unit = 2 * a.dn, u = (2 * i + 1) * a.sn - a.dn;
  std::int64_t j = u >= 0 ? u / unit : -((-u + unit - 1) / unit);
  std::int64_t share = u - j * unit;  // the second pixel's weight
  if (j < 0) j = 0, share = 0;
  if (j >= a.sn - 1) j = a.sn - 1, share = 0;
  const auto add = [&](std::int64_t k, std::int64_t weight) {
    const std::int64_t s = a.s0 + k;
    if (weight <= 0 || s < 0 || s >= limit) return;
    f.source.push_back(static_cast<std::int32_t>(s));
    f.weight.push_back(weight);
  };
  add(j, unit - share);
  add(j + 1, share);
}

Footprint FootprintOf(const Axis& a, std::int64_t v, std::int32_t limit) {
  Footprint f;
  std::int64_t i = v - a.d0;
  if (a.mirror) i = a.dn - 1 - i;
  if (a.dn > a.sn) {
    Bilinear(a, i, limit, f);
    return f;
  }
  const std::int64_t from = i * a.sn, to = (i + 1) * a.sn;  // in units of 1 / dn, relative to s0
  const std::int64_t first = std::max<std::int64_t>(from / a.dn, -a.s0);
  const std::int64_t last = std::min<std::int64_t>((to + a.dn - 1) / a.dn, limit - a.s0);
  for (std::int64_t j = first; j < last; ++j) {
    const std::int64_t share = std::min(to, (j + 1) * a.dn) - std::max(from, j * a.dn);
    if (share <= 0) continue;
    f.source.push_back(static_cast<std::int32_t>(a.s0 + j));
    f.weight.push_back(share);
  }
  return f;
}

// The smoothing stretch of the HALFTONE mode: along an axis that shrinks
// (or keeps its size) an area average, along one that enlarges bilinear.
void Halftone(const Painter& p, Dib& out, const Dib& in, const Axis& ax, const Axis& ay, std::int64_t left,
              std::int64_t right, std::int64_t top, std::int64_t bottom) {
  // Every footprint and row buffer is made before the first pixel is
  // written, so running out of memory leaves the destination untouched.
  std::vector<Footprint> columns;
  columns.reserve(static_cast<std::size_t>(right - left));
  for (std::int64_t v = left; v < right; ++v) columns.push_back(FootprintOf(ax, v, in.width));
  std::vector<Footprint> downs;
  downs.reserve(static_cast<std::size_t>(bottom - top));
  std::size_t tallest = 0;
  for (std::int64_t v = top; v < bottom; ++v) {
    downs.push_back(FootprintOf(ay, v, in.height));
    tallest = std::max(tallest, downs.back().source.size());
  }
  std::vector<std::vector<std::uint32_t>> rows(tallest);
  for (auto& row : rows) row.resize(static_cast<std::size_t>(in.width));
  Packer pack(out);
  for (std::int64_t v = top; v < bottom; ++v) {
    const Footprint& down = downs[static_cast<std::size_t>(v - top)];
    if (down.source.empty()) continue;
    for (std::size_t k = 0; k < down.source.size(); ++k) in.UnpackRow32(in.height - 1 - down.source[k], rows[k].data());
    p.ForVisible(v, left, right, [&](std::int32_t r, std::int32_t a, std::int32_t b) {
      for (std::int32_t d = a; d < b; ++d) {
        const Footprint& across = columns[static_cast<std::size_t>(d - left)];
        if (across.source.empty()) continue;
        double sum[4] = {0, 0, 0, 0}, total = 0;
        for (std::size_t k = 0; k < down.source.size(); ++k)
          for (std::size_t c = 0; c < across.source.size(); ++c) {
            const double w = static_cast<double>(down.weight[k]) * static_cast<double>(across.weight[c]);
            const std::uint32_t pixel = rows[k][static_cast<std::size_t>(across.source[c])];
            for (unsigned ch = 0; ch < 4; ++ch) sum[ch] += w * static_cast<double>((pixel >> (8 * ch)) & 0xFF);
            total += w;
          }
        std::uint32_t pixel = 0;
        for (unsigned ch = 0; ch < 4; ++ch)
          pixel |= static_cast<std::uint32_t>(std::floor(sum[ch] / total + 0.5)) << (8 * ch);
        out.Store(d, r, pack(pixel));
      }
    });
  }
}

BOOL Run(HDC destDC, int x, int y, int width, int height, HDC sourceDC, int sourceX, int sourceY, int sourceWidth,
         int sourceHeight, const Job& job) {
  const DeviceContext* dc = LookupDC(destDC);
  const DeviceContext* sc = LookupDC(sourceDC);
  if (dc == nullptr || sc == nullptr) return FALSE;
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return TRUE;
  return Guarded(FALSE, [&] {
    const Painter p(*dc);
    Dib& out = *p.dib;
    const Dib* in = LookupBitmap(sc->state.bitmap);
    if (job.mode == Mode::Masked && (job.mask->width != in->width || job.mask->height != in->height)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (job.mode == Mode::Blend && (job.blend.AlphaFormat & AC_SRC_ALPHA) && in->bitCount != 32) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const Axis ax = Axis::Make(x + dc->state.OffsetX(), width, sourceX + sc->state.OffsetX(), sourceWidth);
    const Axis ay = Axis::Make(y + dc->state.OffsetY(), height, sourceY + sc->state.OffsetY(), sourceHeight);
    const std::int64_t left = std::max<std::int64_t>(ax.d0, p.bounds.Left);
    const std::int64_t right = std::min<std::int64_t>(ax.d0 + ax.dn, p.bounds.Right);
    const std::int64_t top = std::max<std::int64_t>(ay.d0, p.bounds.Top);
    const std::int64_t bottom = std::min<std::int64_t>(ay.d0 + ay.dn, p.bounds.Bottom);
    if (left >= right || top >= bottom) return TRUE;

    std::unique_ptr<Dib> snapshot;
    if (in == &out) {
      snapshot = Snapshot(*in);
      in = snapshot.get();
    }
    if (job.mode == Mode::Copy && dc->state.stretchMode == HALFTONE && !(ax.OneToOne() && ay.OneToOne())) {
      Halftone(p, out, *in, ax, ay, left, right, top, bottom);
      return TRUE;
    }
    // Source column of each visible destination column, -1 off the source.
    std::vector<std::int32_t> columns(static_cast<std::size_t>(right - left));
    for (std::int64_t v = left; v < right; ++v) {
      const std::int64_t s = ax.Source(v);
      columns[static_cast<std::size_t>(v - left)] = s >= 0 && s < in->width ? static_cast<std::int32_t>(s) : -1;
    }
    std::int32_t firstColumn = in->width, lastColumn = -1;
    for (std::int32_t c : columns)
      if (c >= 0) firstColumn = std::min(firstColumn, c), lastColumn = std::max(lastColumn, c);
    if (lastColumn < 0) return TRUE;  // no destination column reads the source
    const bool rowCopy = FastPathsEnabled() && job.mode == Mode::Copy && ax.OneToOne() && SameLayout(*in, out);
    const std::int64_t shift = ax.s0 - ax.d0;  // source minus destination column when one to one
    const std::size_t pixelBytes = out.bitCount / 8u;
    const bool direct = FastPathsEnabled() && out.Plain32() && job.mode != Mode::Blend;
    std::vector<std::uint32_t> row(static_cast<std::size_t>(in->width));
    std::int64_t unpacked = -1;
    Packer pack(out);
    for (std::int64_t v = top; v < bottom; ++v) {
      const std::int64_t sy = ay.Source(v);
      if (sy < 0 || sy >= in->height) continue;
      const auto sourceRow = static_cast<std::int32_t>(sy);
      if (rowCopy) {
        // Equal layouts at one to one: whole runs of bytes.
        p.ForVisible(v, std::max<std::int64_t>(left, -shift), std::min<std::int64_t>(right, in->width - shift),
                     [&](std::int32_t r, std::int32_t a, std::int32_t b) {
                       std::memcpy(out.RowFromTop(r) + static_cast<std::size_t>(a) * pixelBytes,
                                   in->RowFromTop(sourceRow) + static_cast<std::size_t>(a + shift) * pixelBytes,
                                   static_cast<std::size_t>(b - a) * pixelBytes);
                     });
        continue;
      }
      if (sy != unpacked) {
        // Only the source columns this blit reads are converted.
        in->UnpackRow32(in->height - 1 - sourceRow, row.data(), firstColumn, lastColumn + 1);
        unpacked = sy;
      }
      const std::uint8_t* maskRow = job.mode == Mode::Masked ? job.mask->RowFromTop(sourceRow) : nullptr;
      p.ForVisible(v, left, right, [&](std::int32_t r, std::int32_t a, std::int32_t b) {
        if (direct) {
          // A plain 32-bit destination stores the pixels themselves.
          std::uint8_t* target = out.RowFromTop(r);
          if (maskRow == nullptr && ax.OneToOne()) {
            // One to one: the converted run itself, less what lies off the source.
            const std::int64_t from = std::max<std::int64_t>(a, -shift);
            const std::int64_t to = std::min<std::int64_t>(b, in->width - shift);
            if (from < to)
              std::memcpy(target + 4 * static_cast<std::size_t>(from), &row[static_cast<std::size_t>(from + shift)],
                          4 * static_cast<std::size_t>(to - from));
            return;
          }
          for (std::int32_t d = a; d < b; ++d) {
            const std::int32_t s = columns[static_cast<std::size_t>(d - left)];
            if (s < 0) continue;
            const auto us = static_cast<std::size_t>(s);
            if (maskRow != nullptr && ((maskRow[us >> 3] >> (7 - (us & 7))) & 1)) continue;
            std::memcpy(target + 4 * static_cast<std::size_t>(d), &row[us], 4);
          }
          return;
        }
        for (std::int32_t d = a; d < b; ++d) {
          const std::int32_t s = columns[static_cast<std::size_t>(d - left)];
          if (s < 0) continue;
          const auto us = static_cast<std::size_t>(s);
          if (maskRow != nullptr && ((maskRow[us >> 3] >> (7 - (us & 7))) & 1)) continue;
          std::uint32_t pixel = row[us];
          if (job.mode == Mode::Blend) pixel = BlendPixel(pixel, out.Unpack(out.Load(d, r)), job.blend);
          out.Store(d, r, pack(pixel));
        }
      });
    }
    return TRUE;
  });
}

// The key tests of sixteen pixels, pixel k in bit k: set where the pixel
// has the key colour (RGB compared).
unsigned KeyBits16(const std::uint32_t* pixels, std::uint32_t keyPixel) {
  const __m128i rgb = _mm_set1_epi32(0xFFFFFF), key = _mm_set1_epi32(static_cast<int>(keyPixel));
  __m128i same[4];
  for (int k = 0; k < 4; ++k)
    same[k] =
        _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * k)), rgb), key);
  const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(same[0], same[1]), _mm_packs_epi32(same[2], same[3]));
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// Each byte with its bits in reverse order: a mask byte holds its first
// pixel in the top bit.
constexpr std::array<std::uint8_t, 256> ReversedBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1u) << (7 - bit);
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

bool CheckRop(DWORD rop) {
  if (rop == SRCCOPY) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) noexcept {
  if (!CheckRop(rop)) return FALSE;
  return Run(dest, x, y, width, height, source, sourceX, sourceY, width, height, Job{});
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop) noexcept {
  if (!CheckRop(rop)) return FALSE;
  return Run(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, Job{});
}

HBITMAP CreateColorKeyMask(HBITMAP bitmap, COLORREF key) noexcept {
  const Dib* dib = LookupBitmap(bitmap);
  if (dib == nullptr) return nullptr;
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[2];
  } info{{sizeof(BITMAPINFOHEADER), dib->width, dib->topDown ? -dib->height : dib->height, 1, 1, BI_RGB, 0, 0, 0, 2, 0},
         {{0, 0, 0, 0}, {255, 255, 255, 0}}};
  HBITMAP mask =
      CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, nullptr, nullptr, 0);
  if (mask == nullptr) return nullptr;
  Dib* m = LookupBitmap(mask);
  const std::uint32_t keyPixel = ColorToPixel(key & 0xFFFFFF);
  const bool done = Guarded(false, [&] {
    std::vector<std::uint32_t> row(static_cast<std::size_t>(dib->width));
    // Each mask byte is formed whole, its first pixel in the top bit; a
    // plain 32-bit bitmap's rows are read where they lie.
    for (std::int32_t y = 0; y < dib->height; ++y) {
      const std::uint32_t* pixels = row.data();
      if (dib->Plain32())
        pixels = reinterpret_cast<const std::uint32_t*>(dib->RowFromTop(y));
      else
        dib->UnpackRow32(dib->height - 1 - y, row.data());
      std::uint8_t* out = m->RowFromTop(y);
      std::int32_t x0 = 0;
      for (; x0 + 16 <= dib->width; x0 += 16) {
        const unsigned bits = KeyBits16(pixels + x0, keyPixel);
        out[x0 >> 3] = ReversedBits[bits & 0xFF];
        out[(x0 >> 3) + 1] = ReversedBits[bits >> 8];
      }
      for (; x0 < dib->width; x0 += 8) {
        unsigned byte = 0;
        for (std::int32_t k = 0; k < 8; ++k)
          byte = byte << 1 | unsigned{x0 + k < dib->width && (pixels[x0 + k] & 0xFFFFFF) == keyPixel};
        out[x0 >> 3] = static_cast<std::uint8_t>(byte);
      }
    }
    return true;
  });
  if (done) return mask;
  DeleteObject(mask);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

BOOL MaskedStretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                      int sourceWidth, int sourceHeight, HBITMAP mask) noexcept {
  Job job;
  job.mode = Mode::Masked;
  job.mask = LookupBitmap(mask);
  if (job.mask == nullptr) return FALSE;
  if (job.mask->bitCount != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Run(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, job);
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                    int sourceWidth, int sourceHeight, UINT transparentColor) noexcept {
  const DeviceContext* sc = LookupDC(source);
  if (sc == nullptr || LookupDC(dest) == nullptr) return FALSE;
  HBITMAP mask = CreateColorKeyMask(sc->state.bitmap, transparentColor);
  if (mask == nullptr) return FALSE;
  const BOOL ok =
      MaskedStretchBlt(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, mask);
  DeleteObject(mask);
  return ok;
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, BLENDFUNCTION blend) noexcept {
  if (blend.BlendOp != AC_SRC_OVER || blend.BlendFlags != 0 || (blend.AlphaFormat & ~AC_SRC_ALPHA) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Job job;
  job.mode = Mode::Blend;
  job.blend = blend;
  return Run(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, job);
}

}  // namespace swivlet
