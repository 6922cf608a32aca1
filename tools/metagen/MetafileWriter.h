#pragma once
// Writes EMF and WMF bytes record by record, for the metafile fixtures and
// for tests that need a file the fixtures do not hold (a malformed one).
// Records are written exactly as given, so a caller can also write wrong
// sizes and counts on purpose.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace metagen {

// Little-endian bytes.
struct Out {
  std::vector<std::uint8_t> bytes;
  Out& U8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Out& U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
  Out& U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
  Out& I16(std::int16_t v) { return U16(static_cast<std::uint16_t>(v)); }
  Out& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Out& F32(float v) { return U32(std::bit_cast<std::uint32_t>(v)); }
  // 32-bit values, as EMF writes points, sizes and rectangles.
  Out& L(std::initializer_list<std::int32_t> values) {
    for (std::int32_t v : values) I32(v);
    return *this;
  }
  // 16-bit values, as WMF writes every parameter.
  Out& S(std::initializer_list<std::int16_t> values) {
    for (std::int16_t v : values) I16(v);
    return *this;
  }
  Out& Raw(std::span<const std::uint8_t> data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  std::size_t Size() const { return bytes.size(); }
};

inline void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<std::uint8_t>(v);
  bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A bottom-up 24-bit DIB: its BITMAPINFOHEADER and its padded rows. pixels
// are 0x00RRGGBB, top row first.
struct TestDib {
  Out info;
  Out bits;
};
inline TestDib MakeDib24(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels) {
  TestDib dib;
  dib.info.U32(40).I32(width).I32(height).U16(1).U16(24).U32(0).U32(0).I32(0).I32(0).U32(0).U32(0);
  const std::size_t stride = (static_cast<std::size_t>(width) * 24 + 31) / 32 * 4;
  for (std::int32_t y = height - 1; y >= 0; --y) {
    std::size_t row = 0;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y * width + x)];
      dib.bits.U8(static_cast<std::uint8_t>(p))
          .U8(static_cast<std::uint8_t>(p >> 8))
          .U8(static_cast<std::uint8_t>(p >> 16));
      row += 3;
    }
    for (; row < stride; ++row) dib.bits.U8(0);
  }
  return dib;
}

// A logical font for the text records; height and width in logical units,
// angles in tenths of a degree.
struct Font {
  std::int32_t height = -20, width = 0, escapement = 0, orientation = 0, weight = 400;
  std::uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0, quality = 0, pitchAndFamily = 0;
  std::u16string face = u"Arial";
};

// EMR_EXTCREATEFONTINDIRECTW's payload: the slot and a LOGFONTW (no longer
// form after it).
inline Out EmfFont(std::uint32_t index, const Font& f) {
  Out o;
  o.U32(index).L({f.height, f.width, f.escapement, f.orientation, f.weight});
  o.U8(f.italic).U8(f.underline).U8(f.strikeOut).U8(f.charSet).U8(0).U8(0).U8(f.quality).U8(f.pitchAndFamily);
  for (std::size_t i = 0; i < 32; ++i) o.U16(i < f.face.size() ? f.face[i] : 0);
  return o;
}

// A text of one EMR_EXTTEXTOUTW (or of 8-bit characters for
// EMR_EXTTEXTOUTA): reference point, options, rectangle and advances
// (with ETO_PDY, pairs).
struct Text {
  Text(std::int32_t atX, std::int32_t atY, std::u16string chars, std::uint32_t opts = 0,
       std::array<std::int32_t, 4> box = {})
      : x(atX), y(atY), text(std::move(chars)), options(opts), rect(box) {}
  std::int32_t x = 0, y = 0;
  std::u16string text;
  std::uint32_t options = 0;
  std::array<std::int32_t, 4> rect{};
  std::vector<std::int32_t> dx;
  std::uint32_t graphicsMode = 1;
};
inline Out EmfText(const Text& t, bool wide = true) {
  const std::size_t each = wide ? 2 : 1;
  const std::size_t stringBytes = (t.text.size() * each + 3) / 4 * 4;
  const auto offString = static_cast<std::uint32_t>(8 + 16 + 12 + 40);
  const auto offDx = static_cast<std::uint32_t>(t.dx.empty() ? 0 : offString + stringBytes);
  Out o;
  o.L({0, 0, 0, 0}).U32(t.graphicsMode).F32(1).F32(1);
  o.L({t.x, t.y}).U32(static_cast<std::uint32_t>(t.text.size())).U32(offString).U32(t.options);
  o.L({t.rect[0], t.rect[1], t.rect[2], t.rect[3]}).U32(offDx);
  for (char16_t c : t.text) wide ? o.U16(c) : o.U8(static_cast<std::uint8_t>(c));
  while (o.Size() % 4 != 0) o.U8(0);
  for (std::int32_t d : t.dx) o.I32(d);
  return o;
}

// META_CREATEFONTINDIRECT's parameters: a LOGFONT16 with its face name in
// 8-bit characters.
inline Out WmfFont(const Font& f) {
  Out o;
  o.S({static_cast<std::int16_t>(f.height), static_cast<std::int16_t>(f.width), static_cast<std::int16_t>(f.escapement),
       static_cast<std::int16_t>(f.orientation), static_cast<std::int16_t>(f.weight)});
  o.U8(f.italic).U8(f.underline).U8(f.strikeOut).U8(f.charSet).U8(0).U8(0).U8(f.quality).U8(f.pitchAndFamily);
  for (char16_t c : f.face) o.U8(static_cast<std::uint8_t>(c));
  o.U8(0);
  return o;
}
// META_TEXTOUT's parameters.
inline Out WmfTextOut(std::int16_t x, std::int16_t y, const std::string& text) {
  Out o;
  o.U16(static_cast<std::uint16_t>(text.size()));
  for (char c : text) o.U8(static_cast<std::uint8_t>(c));
  if (text.size() % 2 != 0) o.U8(0);
  return o.S({y, x});
}
// META_EXTTEXTOUT's parameters: the rectangle when the options ask for
// one (ETO_OPAQUE or ETO_CLIPPED), then the string padded to a word and the
// advances.
inline Out WmfExtTextOut(std::int16_t x, std::int16_t y, const std::string& text, std::uint16_t options,
                         std::array<std::int16_t, 4> rect = {}, const std::vector<std::int16_t>& dx = {}) {
  Out o;
  o.S({y, x}).U16(static_cast<std::uint16_t>(text.size())).U16(options);
  if ((options & 6) != 0) o.S({rect[0], rect[1], rect[2], rect[3]});
  for (char c : text) o.U8(static_cast<std::uint8_t>(c));
  if (text.size() % 2 != 0) o.U8(0);
  for (std::int16_t d : dx) o.I16(d);
  return o;
}

class EmfWriter {
 public:
  // A record with its size computed from the payload (padded to 4 bytes).
  EmfWriter& Record(std::uint32_t type, const Out& payload) {
    std::vector<std::uint8_t> body = payload.bytes;
    while (body.size() % 4 != 0) body.push_back(0);
    return RawRecord(type, static_cast<std::uint32_t>(body.size() + 8), body);
  }
  // A record whose size field says size, whatever follows it.
  EmfWriter& RawRecord(std::uint32_t type, std::uint32_t size, std::span<const std::uint8_t> body) {
    Out head;
    head.U32(type).U32(size);
    FBody.insert(FBody.end(), head.bytes.begin(), head.bytes.end());
    FBody.insert(FBody.end(), body.begin(), body.end());
    ++FCount;
    return *this;
  }
  // The header (frame in 0.01 mm), the records and an EMR_EOF.
  std::vector<std::uint8_t> Finish(std::initializer_list<std::int32_t> bounds,
                                   std::initializer_list<std::int32_t> frame, std::uint16_t handles) const {
    Out eof;
    eof.U32(14).U32(20).U32(0).U32(16).U32(20);
    const auto total = static_cast<std::uint32_t>(88 + FBody.size() + eof.Size());
    Out h;
    h.U32(1).U32(88).L(bounds).L(frame).U32(0x464D4520).U32(0x10000).U32(total).U32(FCount + 2);
    h.U16(handles).U16(0).U32(0).U32(0).U32(0).L({1024, 768}).L({320, 240});
    h.Raw(FBody).Raw(eof.bytes);
    return h.bytes;
  }

 private:
  std::vector<std::uint8_t> FBody;
  std::uint32_t FCount = 0;
};

struct Placeable {
  std::int16_t left, top, right, bottom;
  std::uint16_t inch;
};

class WmfWriter {
 public:
  // A record of 16-bit parameters (an odd byte count is padded).
  WmfWriter& Record(std::uint16_t function, const Out& params) {
    std::vector<std::uint8_t> body = params.bytes;
    if (body.size() % 2 != 0) body.push_back(0);
    return RawRecord(function, static_cast<std::uint32_t>(3 + body.size() / 2), body);
  }
  WmfWriter& RawRecord(std::uint16_t function, std::uint32_t words, std::span<const std::uint8_t> body) {
    Out head;
    head.U32(words).U16(function);
    FBody.insert(FBody.end(), head.bytes.begin(), head.bytes.end());
    FBody.insert(FBody.end(), body.begin(), body.end());
    FMaxRecord = std::max<std::uint32_t>(FMaxRecord, words);
    return *this;
  }
  std::vector<std::uint8_t> Finish(std::uint16_t objects, std::optional<Placeable> placeable = std::nullopt) const {
    Out out;
    if (placeable) {
      Out p;
      p.U32(0x9AC6CDD7).U16(0).S({placeable->left, placeable->top, placeable->right, placeable->bottom});
      p.U16(placeable->inch).U32(0);
      std::uint16_t sum = 0;
      for (std::size_t i = 0; i < p.Size(); i += 2)
        sum = static_cast<std::uint16_t>(sum ^ (p.bytes[i] | (p.bytes[i + 1] << 8)));
      p.U16(sum);
      out.Raw(p.bytes);
    }
    const auto words = static_cast<std::uint32_t>(9 + FBody.size() / 2 + 3);
    out.U16(1).U16(9).U16(0x0300).U32(words).U16(objects).U32(FMaxRecord).U16(0);
    out.Raw(FBody).U32(3).U16(0);
    return out.bytes;
  }

 private:
  std::vector<std::uint8_t> FBody;
  std::uint32_t FMaxRecord = 3;
};

}  // namespace metagen
