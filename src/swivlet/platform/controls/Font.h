#pragma once
// TFont: the text settings a form or a control stores. Captions are drawn
// with the face Name names (or its substitute) at Height, in Style (see
// TextOut.h).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Set.h>

namespace swivlet {

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
inline constexpr std::array<std::string_view, 4> FontStyleNames{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
using TFontStyles = TSet<TFontStyle, std::uint8_t>;
enum TFontPitch : std::uint8_t { fpDefault, fpVariable, fpFixed };
inline constexpr std::array<std::string_view, 3> FontPitchNames{"fpDefault", "fpVariable", "fpFixed"};

class TFont : public TPersistent {
  SWIVLET_PUBLISHED_CLASS(TFont)

 public:
  std::uint8_t Charset() const { return FCharset; }
  void SetCharset(std::uint8_t value) { Change(FCharset, value); }
  TColor Color() const { return FColor; }
  void SetColor(TColor value) { Change(FColor, value); }
  // Negative: the character height in pixels; positive: the cell height.
  std::int32_t Height() const { return FHeight; }
  void SetHeight(std::int32_t value) { Change(FHeight, value); }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { Change(FName, value); }
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch value) { Change(FPitch, value); }
  // In points at PixelsPerInch (96); derived from Height, never stored.
  std::int32_t Size() const;
  void SetSize(std::int32_t value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles value) { Change(FStyle, value); }
  std::int32_t PixelsPerInch() const { return FPixelsPerInch; }

  void Assign(const TPersistent* source) override;

  TNotifyEvent OnChange;

 private:
  template <class V>
  void Change(V& field, const V& value) {
    if (field == value) return;
    field = value;
    OnChange(this);
  }

  std::uint8_t FCharset = DEFAULT_CHARSET;
  TColor FColor = clWindowText;
  std::int32_t FHeight = -11;
  std::string FName = "MS Sans Serif";
  TFontPitch FPitch = fpDefault;
  TFontStyles FStyle;
  std::int32_t FPixelsPerInch = 96;
};

}  // namespace swivlet
