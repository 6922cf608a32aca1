/*
 * Tells picture formats apart by their leading bytes and maps between formats and file extensions.
 * Detection is a chain of tests where the first match wins; each checks the length before it
 * reads, and data that passes none gives Unknown. Both extension lookups scan one constant table,
 * so they cannot disagree.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include <swivlet/platform/codecs/Signature.h>

namespace swivlet {

namespace codecs {

namespace {

// Low byte first, so 00 03 gives 0x0300; the caller must have checked that at + 1 lies inside b.
std::uint16_t U16At(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32At(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift: as an int, a top byte of 0x80 or more would reach the
  // sign bit.
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

bool StartsWith(std::span<const std::uint8_t> b, std::span<const std::uint8_t> prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kPlaceable[] = {0xD7, 0xCD, 0xC6, 0x9A};

struct KindNames {
  PictureKind kind;
  std::array<std::string_view, 2> names;
  // Lookups stop at count; slots after it are filler.
  std::size_t count;
};

constexpr KindNames kNames[] = {
    {PictureKind::Bmp, {"bmp", "dib"}, 2},  {PictureKind::Png, {"png", ""}, 1}, {PictureKind::Jpeg, {"jpg", "jpeg"}, 2},
    {PictureKind::Icon, {"ico", "cur"}, 2}, {PictureKind::Emf, {"emf", ""}, 1}, {PictureKind::Wmf, {"wmf", ""}, 1},
};

}  // namespace

PictureKind DetectPictureKind(std::span<const std::uint8_t> b) noexcept {
  if (StartsWith(b, kPng)) return PictureKind::Png;
  if (StartsWith(b, kJpeg)) return PictureKind::Jpeg;
  if (StartsWith(b, kPlaceable)) return PictureKind::Wmf;
  if (b.size() >= 44 && U32At(b, 0) == 1 && std::memcmp(b.data() + 40, " EMF", 4) == 0) return PictureKind::Emf;
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return PictureKind::Bmp;
  if (b.size() >= 6 && U16At(b, 0) == 0 && (U16At(b, 2) == 1 || U16At(b, 2) == 2) && U16At(b, 4) != 0)
    return PictureKind::Icon;
  // An EMF's opening 01 00 00 00 cannot pass here, as its second word is 0, not 9.
  if (b.size() >= 18 && (U16At(b, 0) == 1 || U16At(b, 0) == 2) && U16At(b, 2) == 9 &&
      (U16At(b, 4) == 0x0100 || U16At(b, 4) == 0x0300))
    return PictureKind::Wmf;
  return PictureKind::Unknown;
}

std::span<const std::string_view> ExtensionsOf(PictureKind kind) noexcept {
  // k must stay a reference: the returned span points into kNames, and a copy's would dangle.
  for (const KindNames& k : kNames)
    if (k.kind == kind) return std::span(k.names).first(k.count);
  return {};
}

PictureKind KindOfExtension(std::string_view extension) noexcept {
  for (const KindNames& k : kNames)
    for (std::size_t i = 0; i < k.count; ++i) {
      const std::string_view name = k.names[i];
      // The size test keeps std::equal inside extension. Only extension is folded ("JPG" matches
      // "jpg"), so table names must be lower case.
      if (name.size() == extension.size() &&
          std::equal(name.begin(), name.end(), extension.begin(), [](char a, char e) {
            return a == ((e >= 'A' && e <= 'Z') ? static_cast<char>(e - 'A' + 'a') : e);
          }))
        return k.kind;
    }
  return PictureKind::Unknown;
}

}  // namespace codecs

}  // namespace swivlet
