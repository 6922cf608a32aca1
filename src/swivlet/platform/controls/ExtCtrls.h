#pragma once
// TPanel, a bevelled container with a centred caption, and TImage, a
// windowless control that shows a picture.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include <swivlet/platform/controls/Controls.h>
#include <swivlet/platform/controls/Font.h>
#include <swivlet/platform/graphics/Picture.h>

namespace swivlet {

enum TBevelCut : std::uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
inline constexpr std::array<std::string_view, 4> BevelCutNames{"bvNone", "bvLowered", "bvRaised", "bvSpace"};

// Paints its frame from the outside in: BorderStyle bsSingle draws a
// 1-pixel clWindowFrame line, then the outer bevel (BevelWidth pixels,
// clBtnHighlight along the top and left and clBtnShadow along the bottom and
// right when raised, the other way round when lowered), BorderWidth pixels
// of Color, the inner bevel, and the face in Color with the caption centred
// vertically and placed by Alignment. Aligned children share what is inside
// the frame.
class TPanel : public TWinControl {
  SWIVLET_PUBLISHED_CLASS(TPanel)

 public:
  explicit TPanel(TComponent* owner);
  ~TPanel() override;

  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment value);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut value);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut value);
  // 1 or more.
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int value);
  // 0 or more.
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle value);
  bool FullRepaint() const { return FFullRepaint; }
  void SetFullRepaint(bool value) { FFullRepaint = value; }
  bool Locked() const { return FLocked; }
  void SetLocked(bool value) { FLocked = value; }
  TFont* Font() const { return FFont.get(); }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value);

  void AdjustClientRect(TRect& rect) const override;

 protected:
  void PaintWindow(HDC dc) override;
  bool IsFontStored() const { return !FParentFont; }

 private:
  std::int64_t FrameWidth() const;
  void FontChanged(TObject*);
  void Changed();

  TAlignment FAlignment = taCenter;
  TBevelCut FBevelInner = bvNone;
  TBevelCut FBevelOuter = bvRaised;
  int FBevelWidth = 1;
  int FBorderWidth = 0;
  TBorderStyle FBorderStyle = bsNone;
  bool FFullRepaint = true;
  bool FLocked = false;
  std::unique_ptr<TFont> FFont;
  bool FParentFont = true;
};

// Draws its picture at natural size with the top-left corners together, or
// stretched to the control (Stretch), fitted keeping its shape
// (Proportional: shrinks a picture that does not fit, and with Stretch also
// enlarges), centred (Center); Transparent makes the picture's see-through
// parts show what lies beneath. The control counts as opaque while a
// picture that is not transparent covers it completely.
class TImage : public TGraphicControl {
  SWIVLET_PUBLISHED_CLASS(TImage)

 public:
  explicit TImage(TComponent* owner);
  ~TImage() override;

  TPicture* Picture() const { return FPicture.get(); }
  void SetPicture(const TPicture* value) { FPicture->Assign(value); }
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);
  bool IncrementalDisplay() const { return FIncrementalDisplay; }
  void SetIncrementalDisplay(bool value) { FIncrementalDisplay = value; }

  // Where the picture is drawn, in control coordinates.
  TRect DestRect() const;
  void Loaded() override;

 protected:
  void Paint() override;
  bool CanAutoSize(int& newWidth, int& newHeight) override;
  void Resize() override;

 private:
  void PictureChanged(TObject*);
  void UpdateOpaque();

  std::unique_ptr<TPicture> FPicture;
  bool FCenter = false;
  bool FStretch = false;
  bool FProportional = false;
  bool FTransparent = false;
  bool FIncrementalDisplay = false;
  bool FInPictureChange = false;
};

}  // namespace swivlet
