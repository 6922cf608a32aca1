/*
 * Publishes the font's properties, converts between point size and pixel height, and copies one
 * font to another. Height is the value kept; Size is worked out from it, and both SetSize and
 * Assign end in OnChange so that the owner can repaint.
 */
#include <array>
#include <string_view>

#include <swivlet/platform/controls/Font.h>
#include <swivlet/platform/rtl/Math.h>

namespace swivlet {

namespace {
constexpr TIdentMapEntry CharsetIdents[] = {
    {ANSI_CHARSET, "ANSI_CHARSET"}, {DEFAULT_CHARSET, "DEFAULT_CHARSET"}, {SYMBOL_CHARSET, "SYMBOL_CHARSET"}};
}  // namespace

// Charset, Color, Height, Name and Style have no declared default: a form
// stores them all, as the font of a form is always written out whole.
const TClassInfo& TFont::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TFont, TPersistent>("TFont")
                                     .Integer("Charset", &TFont::Charset, &TFont::SetCharset, CharsetIdents)
                                     .Color("Color", &TFont::Color, &TFont::SetColor)
                                     .Integer("Height", &TFont::Height, &TFont::SetHeight)
                                     .String("Name", &TFont::Name, &TFont::SetName)
                                     .Enum("Pitch", &TFont::Pitch, &TFont::SetPitch, FontPitchNames)
                                     .Default(fpDefault)
                                     .Integer("Size", &TFont::Size, &TFont::SetSize)
                                     .Stored(false)
                                     .Set("Style", &TFont::Style, &TFont::SetStyle, FontStyleNames)
                                     .Build();
  return info;
}

// Points = -Height * 72 / PixelsPerInch, rounded as MulDiv rounds.
std::int32_t TFont::Size() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }
// At 96 pixels per inch, 8 points give -MulDiv(8, 96, 72) = -11, and Size turns -11 back into 8.
// Going through SetHeight means that an unchanged height notifies nobody.
void TFont::SetSize(std::int32_t value) { SetHeight(-MulDiv(value, FPixelsPerInch, 72)); }

void TFont::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TFont*>(source);
  // Also taken for a null source; the base class decides what happens then.
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // The fields are written directly, so that the owner gets one notification at the end instead of
  // one for each setter.
  FCharset = other->FCharset;
  FColor = other->FColor;
  FHeight = other->FHeight;
  FName = other->FName;
  FPitch = other->FPitch;
  FStyle = other->FStyle;
  OnChange(this);
}

}  // namespace swivlet
