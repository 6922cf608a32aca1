// DIB sections: creation, conversion of rows to 32-bit pixels, GetDIBits,
// colour tables and GetObject.

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include <swivlet/platform/gdi/Objects.h>
#include <swivlet/platform/gdi/PackedPixels.h>

namespace swivlet {

namespace gdi::detail {
namespace {

// Largest pixel memory one DIB section may have.
constexpr std::uint64_t kMaxDibBytes = std::numeric_limits<std::int32_t>::max();

bool ValidBitCount(unsigned bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// An n-bit channel value scaled to 8 bits by repeating its top bits, so that
// the full-scale value maps to 255 and 0 to 0.
std::uint8_t ScaleTo8(std::uint32_t value, unsigned bits) {
  if (bits == 0) return 0;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  std::uint32_t out = 0;
  int shift = 8 - static_cast<int>(bits);
  while (shift > -static_cast<int>(bits)) {
    out |= shift >= 0 ? value << shift : value >> -shift;
    shift -= static_cast<int>(bits);
  }
  return static_cast<std::uint8_t>(out);
}

std::uint8_t Channel(std::uint32_t pixel, DWORD mask) {
  if (mask == 0) return 0;
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  const unsigned bits = static_cast<unsigned>(std::popcount(mask >> shift));
  return ScaleTo8((pixel & mask) >> shift, std::min(bits, 32u));
}

std::uint32_t PackQuad(const RGBQUAD& q) {
  return std::uint32_t{q.rgbBlue} | (std::uint32_t{q.rgbGreen} << 8) | (std::uint32_t{q.rgbRed} << 16);
}

}  // namespace

namespace {

// 24-bit pixels [x0, w) of a row as 32-bit ones, fourth byte 0. With SSSE3,
// four pixels per shuffle; a 16-byte load reads 12 bytes it uses and stays
// within the row's pixels while two more pixels follow.
__attribute__((target("ssse3"))) void Unpack24Ssse3(const std::uint8_t* row, std::uint32_t* out, std::size_t x,
                                                    std::size_t w) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  for (; x + 6 <= w; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(v, shuffle));
  }
  for (; x < w; ++x)
    out[x] = std::uint32_t{row[3 * x]} | (std::uint32_t{row[3 * x + 1]} << 8) | (std::uint32_t{row[3 * x + 2]} << 16);
}

void Unpack24(const std::uint8_t* row, std::uint32_t* out, std::size_t x, std::size_t w) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3 && FastPathsEnabled()) {
    Unpack24Ssse3(row, out, x, w);
    return;
  }
  for (; x < w; ++x)
    out[x] = std::uint32_t{row[3 * x]} | (std::uint32_t{row[3 * x + 1]} << 8) | (std::uint32_t{row[3 * x + 2]} << 16);
}

// Palette pixels [x0, w) of a row as the table's pixels, one call a row.
// The plain loops are the reference. The fast one takes whole bytes of
// indices at a time, eight pixels a step: for 8 bits a table load and a
// store each (faster than AVX2's gather where measured); with AVX2, for 4
// and 1 bits the whole table held in registers and eight pixels picked
// from it and stored at once (without AVX2, 4 bits as 8 bits do), and for
// 8 bits the same wherever 32 pixels in a row have indices within one
// aligned run of 16 entries, as in a picture of few colours.
// The first and last few pixels of an unaligned span take the plain loop.
void UnpackIndexedPlain(const std::uint8_t* row, std::uint32_t* out, std::size_t x0, std::size_t w, unsigned bitCount,
                        const std::uint32_t* table) {
  if (bitCount == 1)
    for (std::size_t x = x0; x < w; ++x) out[x] = table[(row[x >> 3] >> (7 - (x & 7))) & 1];
  else if (bitCount == 4)
    for (std::size_t x = x0; x < w; ++x) out[x] = table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
  else
    for (std::size_t x = x0; x < w; ++x) out[x] = table[row[x]];
}

// 8-bit pixels [x, w) eight at a time, up to the last whole eight; returns
// where it stopped.
std::size_t UnpackBytes(const std::uint8_t* row, std::uint32_t* out, std::size_t x, std::size_t w,
                        const std::uint32_t* table) {
  for (; x + 8 <= w; x += 8) {
    std::uint64_t v;
    std::memcpy(&v, row + x, 8);
    for (unsigned k = 0; k < 8; ++k) out[x + k] = table[(v >> (8 * k)) & 0xFF];
  }
  return x;
}

__attribute__((target("avx2"))) std::size_t UnpackBitsAvx2(const std::uint8_t* row, std::uint32_t* out, std::size_t x,
                                                           std::size_t w, const std::uint32_t* table) {
  const __m256i bits = _mm256_setr_epi32(128, 64, 32, 16, 8, 4, 2, 1);
  const __m256i zero = _mm256_set1_epi32(static_cast<int>(table[0]));
  const __m256i one = _mm256_set1_epi32(static_cast<int>(table[1]));
  for (; x + 8 <= w; x += 8) {
    const __m256i set = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(row[x >> 3]), bits), bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_blendv_epi8(zero, one, set));
  }
  return x;
}

// Eight pixels for eight indices from sixteen entries, 0-7 in low and 8-15
// in high: each index picks from both by its low three bits, and its bit 3
// chooses between them (higher bits are ignored).
__attribute__((target("avx2"))) inline __m256i PickFromSixteen(__m256i index, __m256i low, __m256i high) {
  const __m256 fromLow = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, index));
  const __m256 fromHigh = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, index));
  const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));  // bit 3 as the sign
  return _mm256_castps_si256(_mm256_blendv_ps(fromLow, fromHigh, upper));
}

// Four bytes give eight 4-bit indices, pixel k from byte k / 2 (its high
// nibble for even k).
__attribute__((target("avx2"))) std::size_t UnpackNibblesAvx2(const std::uint8_t* row, std::uint32_t* out,
                                                              std::size_t x, std::size_t w,
                                                              const std::uint32_t* table) {
  const __m256i pick = _mm256_setr_epi8(0, -1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 2,
                                        -1, -1, -1, 3, -1, -1, -1, 3, -1, -1, -1);
  const __m256i shift = _mm256_setr_epi32(4, 0, 4, 0, 4, 0, 4, 0);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8));
  for (; x + 8 <= w; x += 8) {
    int v;
    std::memcpy(&v, row + x / 2, 4);
    // The shuffle picks within each half of the register, so both hold the
    // four bytes.
    const __m256i index = _mm256_srlv_epi32(_mm256_shuffle_epi8(_mm256_set1_epi32(v), pick), shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), PickFromSixteen(index, low, high));
  }
  return x;
}

// 32 pixels from at: where all their indices share the top four bits, the
// 16 entries those bits name are loaded into two registers and the pixels
// picked from them; any other 32 take a table load a pixel.
__attribute__((target("avx2"))) inline void UnpackBlockAvx2(const std::uint8_t* row, std::uint32_t* out, std::size_t at,
                                                            const std::uint32_t* table) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at));
  const unsigned base = row[at] & 0xF0u;
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0xF0));
  const __m256i same = _mm256_cmpeq_epi8(_mm256_and_si256(v, top), _mm256_set1_epi8(static_cast<char>(base)));
  if (_mm256_movemask_epi8(same) != -1) {
    UnpackBytes(row, out, at, at + 32, table);
    return;
  }
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + base));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + base + 8));
  for (std::size_t k = 0; k < 32; k += 8) {
    const __m256i index = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at + k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at + k), PickFromSixteen(index, low, high));
  }
}

// 8-bit pixels [x, w) 32 at a time. A span of 32 pixels or more ends with
// its last 32, overwriting some already written with the same values
// rather than leaving a tail to the plain loop; a shorter span is left
// alone. Returns where it stopped.
__attribute__((target("avx2"))) std::size_t UnpackBytesAvx2(const std::uint8_t* row, std::uint32_t* out, std::size_t x,
                                                            std::size_t w, const std::uint32_t* table) {
  if (w - x < 32) return x;
  for (; x + 32 <= w; x += 32) UnpackBlockAvx2(row, out, x, table);
  if (x < w) UnpackBlockAvx2(row, out, w - 32, table);
  return w;
}

void UnpackIndexedFast(const std::uint8_t* row, std::uint32_t* out, std::size_t x0, std::size_t w, unsigned bitCount,
                       const std::uint32_t* table) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const std::size_t perByte = 8 / bitCount;
  std::size_t x = std::min(w, (x0 + perByte - 1) / perByte * perByte);
  UnpackIndexedPlain(row, out, x0, x, bitCount, table);
  if (bitCount == 8) {
    if (avx2) x = UnpackBytesAvx2(row, out, x, w, table);
    x = UnpackBytes(row, out, x, w, table);
  } else if (bitCount == 4 && avx2) {
    x = UnpackNibblesAvx2(row, out, x, w, table);
  } else if (bitCount == 4) {
    for (; x + 8 <= w; x += 8) {
      std::uint32_t v;
      std::memcpy(&v, row + x / 2, 4);
      for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t b = v >> (8 * k);
        out[x + 2 * k] = table[(b >> 4) & 15];
        out[x + 2 * k + 1] = table[b & 15];
      }
    }
  } else if (bitCount == 1 && avx2) {
    x = UnpackBitsAvx2(row, out, x, w, table);
  }
  UnpackIndexedPlain(row, out, x, w, bitCount, table);
}

void UnpackIndexed(const std::uint8_t* row, std::uint32_t* out, std::size_t x0, std::size_t w, unsigned bitCount,
                   const std::uint32_t* table) {
  if (FastPathsEnabled())
    UnpackIndexedFast(row, out, x0, w, bitCount, table);
  else
    UnpackIndexedPlain(row, out, x0, w, bitCount, table);
}

}  // namespace

void Dib::UnpackRow32(std::int32_t y, std::uint32_t* out) const { UnpackRow32(y, out, 0, width); }

void Dib::PackColors(std::uint32_t* table) const {
  for (std::size_t i = 0; i < colors.size(); ++i) table[i] = PackQuad(colors[i]);
}

void Dib::UnpackRow32(std::int32_t y, std::uint32_t* out, std::int32_t from, std::int32_t to) const {
  std::uint32_t table[256];
  if (bitCount <= 8) PackColors(table);
  UnpackRow32(y, out, from, to, table);
}

void Dib::UnpackRow32(std::int32_t y, std::uint32_t* out, std::int32_t from, std::int32_t to,
                      const std::uint32_t* table) const {
  const std::uint8_t* row = RowFromBottom(y);
  const auto x0 = static_cast<std::size_t>(from), w = static_cast<std::size_t>(to);
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
      UnpackIndexed(row, out, x0, w, bitCount, table);
      break;
    case 16:
      for (std::size_t x = x0; x < w; ++x) {
        const std::uint32_t v = row[2 * x] | (std::uint32_t{row[2 * x + 1]} << 8);
        out[x] = std::uint32_t{Channel(v, masks[2])} | (std::uint32_t{Channel(v, masks[1])} << 8) |
                 (std::uint32_t{Channel(v, masks[0])} << 16);
      }
      break;
    case 24:
      Unpack24(row, out, x0, w);
      break;
    case 32:
      if (Plain32()) {
        std::memcpy(out + x0, row + 4 * x0, (w - x0) * 4);
      } else {
        for (std::size_t x = x0; x < w; ++x) {
          std::uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          out[x] = std::uint32_t{Channel(v, masks[2])} | (std::uint32_t{Channel(v, masks[1])} << 8) |
                   (std::uint32_t{Channel(v, masks[0])} << 16);
        }
      }
      break;
    default:
      std::memset(out + x0, 0, (w - x0) * 4);
  }
}

}  // namespace gdi::detail

using namespace gdi::detail;

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) noexcept {
  if (bits != nullptr) *bits = nullptr;
  if (dc != nullptr && LookupDC(dc) == nullptr) return nullptr;
  const auto fail = [] {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<HBITMAP>(nullptr);
  };
  const bool clear = (usage & DIB_NO_CLEAR) == 0;
  usage &= ~DIB_NO_CLEAR;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0) return fail();
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == std::numeric_limits<LONG>::min() || h.biPlanes != 1 || !ValidBitCount(h.biBitCount))
    return fail();
  const bool bitfields = h.biCompression == BI_BITFIELDS;
  if (h.biCompression != BI_RGB && !(bitfields && (h.biBitCount == 16 || h.biBitCount == 32))) return fail();

  const std::uint64_t stride = (std::uint64_t{static_cast<std::uint32_t>(h.biWidth)} * h.biBitCount + 31) / 32 * 4;
  const std::uint64_t rows = static_cast<std::uint64_t>(h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight);
  if (stride * rows > kMaxDibBytes) return fail();

  return Guarded<HBITMAP>(nullptr, [&] {
    auto dib = std::make_unique<Dib>();
    dib->width = h.biWidth;
    dib->height = static_cast<std::int32_t>(rows);
    dib->topDown = h.biHeight < 0;
    dib->bitCount = h.biBitCount;
    dib->compression = h.biCompression;
    dib->stride = static_cast<std::size_t>(stride);

    // The colour table (or the three masks) follows the header as declared.
    const auto* after = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
    if (bitfields) {
      // A version 4 or 5 header carries the masks inside itself.
      const std::uint8_t* src = h.biSize >= 52 ? reinterpret_cast<const std::uint8_t*>(info) + 40 : after;
      std::memcpy(dib->masks, src, sizeof dib->masks);
    } else if (h.biBitCount == 16) {
      dib->masks[0] = 0x7C00, dib->masks[1] = 0x03E0, dib->masks[2] = 0x001F;
    } else if (h.biBitCount == 32) {
      dib->masks[0] = 0xFF0000, dib->masks[1] = 0xFF00, dib->masks[2] = 0xFF;
    }
    if (h.biBitCount <= 8) {
      const std::size_t full = std::size_t{1} << h.biBitCount;
      const std::size_t given = h.biClrUsed == 0 ? full : std::min<std::size_t>(h.biClrUsed, full);
      dib->colors.assign(full, RGBQUAD{0, 0, 0, 0});
      std::memcpy(dib->colors.data(), after, given * sizeof(RGBQUAD));
    }

    dib->bits = PixelMemory::Allocate(dib->stride * rows, clear);
    if (dib->bits == nullptr) throw std::bad_alloc();
    void* pixels = dib->bits.get();
    auto handle = static_cast<HBITMAP>(Register(std::move(dib)));
    if (bits != nullptr) *bits = pixels;
    return handle;
  });
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) noexcept {
  if (LookupDC(dc) == nullptr) return 0;
  const Dib* dib = LookupBitmap(bitmap);
  if (dib == nullptr) return 0;
  if (info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (bits == nullptr) {
    h.biWidth = dib->width;
    h.biHeight = dib->topDown ? -dib->height : dib->height;
    h.biPlanes = 1;
    h.biBitCount = dib->bitCount;
    h.biCompression = dib->compression;
    h.biSizeImage = static_cast<DWORD>(dib->stride * static_cast<std::size_t>(dib->height));
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    return dib->height;
  }
  const bool to32 = h.biBitCount == 32 && h.biCompression == BI_RGB;
  const bool to24 = h.biBitCount == 24 && h.biCompression == BI_RGB;
  if ((!to32 && !to24) || h.biWidth != dib->width || h.biHeight == 0 || h.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (start >= static_cast<UINT>(dib->height)) return 0;
  const UINT count = std::min<UINT>(lines, static_cast<UINT>(dib->height) - start);
  const bool destTopDown = h.biHeight < 0;
  const std::size_t w = static_cast<std::size_t>(dib->width);
  const std::size_t destStride = to32 ? w * 4 : (w * 3 + 3) / 4 * 4;
  auto* dest = static_cast<std::uint8_t*>(bits);
  std::vector<std::uint32_t> scratch;
  if (!to32 && !Guarded(false, [&] { return scratch.resize(w), true; })) return 0;
  std::uint32_t table[256];  // the colour table as pixels, once for all rows
  if (dib->bitCount <= 8) dib->PackColors(table);
  for (UINT k = 0; k < count; ++k) {
    const auto y = static_cast<std::int32_t>(start + k);  // from the bottom
    std::uint8_t* out = dest + (destTopDown ? count - 1 - k : k) * destStride;
    if (to32) {
      dib->UnpackRow32(y, reinterpret_cast<std::uint32_t*>(out), 0, dib->width, table);
    } else {
      dib->UnpackRow32(y, scratch.data(), 0, dib->width, table);
      for (std::size_t x = 0; x < w; ++x) {
        out[3 * x] = static_cast<std::uint8_t>(scratch[x]);
        out[3 * x + 1] = static_cast<std::uint8_t>(scratch[x] >> 8);
        out[3 * x + 2] = static_cast<std::uint8_t>(scratch[x] >> 16);
      }
      std::memset(out + 3 * w, 0, destStride - 3 * w);
    }
  }
  return static_cast<int>(count);
}

namespace {
Dib* SelectedDib(HDC dc) {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return nullptr;
  Dib* dib = LookupBitmap(c->state.bitmap);
  if (dib == nullptr || dib->bitCount > 8) return nullptr;
  return dib;
}
}  // namespace

UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors) noexcept {
  Dib* dib = SelectedDib(dc);
  if (dib == nullptr || colors == nullptr || start >= dib->colors.size()) return 0;
  const UINT n = std::min<UINT>(count, static_cast<UINT>(dib->colors.size()) - start);
  std::memcpy(colors, dib->colors.data() + start, n * sizeof(RGBQUAD));
  return n;
}

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors) noexcept {
  Dib* dib = SelectedDib(dc);
  if (dib == nullptr || colors == nullptr || start >= dib->colors.size()) return 0;
  const UINT n = std::min<UINT>(count, static_cast<UINT>(dib->colors.size()) - start);
  std::memcpy(dib->colors.data() + start, colors, n * sizeof(RGBQUAD));
  return n;
}

namespace {
template <class T>
int CopyOut(const T& value, int size, void* out) {
  if (out == nullptr) return static_cast<int>(sizeof(T));
  if (size < static_cast<int>(sizeof(T))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memcpy(out, &value, sizeof(T));
  return static_cast<int>(sizeof(T));
}
}  // namespace

int GetObject(HGDIOBJ object, int size, void* out) noexcept {
  const GdiObject* o = Lookup(object);
  if (o != nullptr && o->kind == Kind::Pen) {
    const auto* pen = static_cast<const Pen*>(o);
    return CopyOut(LOGPEN{static_cast<UINT>(pen->style), {pen->width, 0}, pen->color}, size, out);
  }
  if (o != nullptr && o->kind == Kind::Brush) {
    const auto* brush = static_cast<const Brush*>(o);
    return CopyOut(LOGBRUSH{brush->style, brush->color, 0}, size, out);
  }
  if (o != nullptr && o->kind == Kind::Font) return CopyOut(static_cast<const Font*>(o)->log, size, out);
  const Dib* dib = LookupBitmap(object);
  if (dib == nullptr) return 0;
  if (out == nullptr) return static_cast<int>(sizeof(DIBSECTION));
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DIBSECTION ds{};
  ds.dsBm.bmType = 0;
  ds.dsBm.bmWidth = dib->width;
  ds.dsBm.bmHeight = dib->height;
  ds.dsBm.bmWidthBytes = static_cast<LONG>(dib->stride);
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = dib->bitCount;
  ds.dsBm.bmBits = dib->bits.get();
  ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
  ds.dsBmih.biWidth = dib->width;
  ds.dsBmih.biHeight = dib->topDown ? -dib->height : dib->height;
  ds.dsBmih.biPlanes = 1;
  ds.dsBmih.biBitCount = dib->bitCount;
  ds.dsBmih.biCompression = dib->compression;
  ds.dsBmih.biSizeImage = static_cast<DWORD>(dib->stride * static_cast<std::size_t>(dib->height));
  ds.dsBmih.biClrUsed = static_cast<DWORD>(dib->colors.size());
  std::memcpy(ds.dsBitfields, dib->masks, sizeof ds.dsBitfields);
  const std::size_t n = size >= static_cast<int>(sizeof(DIBSECTION)) ? sizeof(DIBSECTION) : sizeof(BITMAP);
  std::memcpy(out, &ds, n);
  return static_cast<int>(n);
}

namespace gdi::detail {
namespace {

// An 8-bit channel value in an n-bit mask field: its top bits, or for
// fields wider than 8 bits the value scaled to full range.
std::uint32_t ToField(std::uint32_t value8, DWORD mask) {
  if (mask == 0) return 0;
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  const unsigned bits = static_cast<unsigned>(std::popcount(mask >> shift));
  std::uint64_t v;
  if (bits <= 8) {
    v = value8 >> (8 - bits);
  } else {
    v = (std::uint64_t{value8} * ((std::uint64_t{1} << bits) - 1) + 127) / 255;
  }
  return static_cast<std::uint32_t>(v << shift) & mask;
}

}  // namespace

std::uint32_t Dib::Pack(std::uint32_t pixel) const {
  const std::uint32_t b = pixel & 0xFF, g = (pixel >> 8) & 0xFF, r = (pixel >> 16) & 0xFF;
  if (bitCount <= 8) {
    std::uint32_t best = 0;
    std::uint32_t bestDistance = ~0u;
    for (std::size_t i = 0; i < colors.size(); ++i) {
      const int db = int{colors[i].rgbBlue} - static_cast<int>(b);
      const int dg = int{colors[i].rgbGreen} - static_cast<int>(g);
      const int dr = int{colors[i].rgbRed} - static_cast<int>(r);
      const auto distance = static_cast<std::uint32_t>(db * db + dg * dg + dr * dr);
      if (distance < bestDistance) bestDistance = distance, best = static_cast<std::uint32_t>(i);
    }
    return best;
  }
  if (bitCount == 24) return pixel & 0xFFFFFF;
  if (Plain32()) return pixel;
  return ToField(r, masks[0]) | ToField(g, masks[1]) | ToField(b, masks[2]);
}

std::uint32_t Dib::Unpack(std::uint32_t value) const {
  if (bitCount <= 8) return value < colors.size() ? PackQuad(colors[value]) : 0;
  if (bitCount == 24) return value & 0xFFFFFF;
  if (Plain32()) return value;
  return std::uint32_t{Channel(value, masks[2])} | (std::uint32_t{Channel(value, masks[1])} << 8) |
         (std::uint32_t{Channel(value, masks[0])} << 16);
}

std::uint32_t Dib::Load(std::int32_t x, std::int32_t y) const {
  return LoadPackedPixel(RowFromTop(y), static_cast<std::size_t>(x), bitCount);
}

void Dib::Store(std::int32_t x, std::int32_t y, std::uint32_t value) {
  StorePackedPixel(RowFromTop(y), static_cast<std::size_t>(x), bitCount, value);
}

void Dib::Fill(std::int32_t y, std::int32_t x0, std::int32_t x1, std::uint32_t value) {
  if (x0 >= x1) return;
  if (!FastPathsEnabled() || bitCount < 8) {
    for (std::int32_t x = x0; x < x1; ++x) Store(x, y, value);
    return;
  }
  // Whole bytes per pixel: write the first pixel, then double the written
  // part until the span is full.
  const std::size_t size = bitCount / 8u;
  std::uint8_t* first = RowFromTop(y) + static_cast<std::size_t>(x0) * size;
  const std::size_t total = static_cast<std::size_t>(x1 - x0) * size;
  Store(x0, y, value);
  std::size_t done = size;
  while (done < total) {
    const std::size_t n = std::min(done, total - done);
    std::memcpy(first + done, first, n);
    done += n;
  }
}

}  // namespace gdi::detail

}  // namespace swivlet
