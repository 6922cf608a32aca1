/*
 * Lays out and paints a bevelled container and draws a picture in a windowless control. The
 * panel's frame setters skip an unchanged value and otherwise lay the children out again and
 * repaint. FrameWidth, which layout uses, and PaintWindow, which draws, must count the same frame
 * parts, or aligned children would overlap the bevels. In the picture control, changes that affect
 * drawing meet in PictureChanged, which hands on transparency, sizes the control, refreshes
 * csOpaque and repaints. DestRect gives the rectangle both for drawing and for judging opacity.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/Painting.h>
#include <swivlet/platform/controls/TextOut.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Guards.h>
#include <swivlet/platform/rtl/Math.h>

namespace swivlet {

using controls::FillSolid;
using controls::Frame3D;

namespace {

// Draws one bevel and leaves rect as the area inside it, where the next part of the frame starts.
// bvNone falls to the default and changes nothing, while bvSpace still takes up width in the face
// colour, as FrameWidth counts it.
void Bevel(HDC dc, TRect& rect, TBevelCut cut, int width) {
  switch (cut) {
    case bvRaised:
      Frame3D(dc, rect, clBtnHighlight, clBtnShadow, width);
      break;
    case bvLowered:
      Frame3D(dc, rect, clBtnShadow, clBtnHighlight, width);
      break;
    case bvSpace:
      Frame3D(dc, rect, clBtnFace, clBtnFace, width);
      break;
    default:
      break;
  }
}

// The font a control with ParentFont shows: the nearest own font up the
// parents.
const TFont* InheritedFont(const TControl* control) {
  // The search starts at the parent, so the control's own font is not considered, and a panel that
  // itself inherits is passed over.
  for (const TControl* c = control->Parent(); c != nullptr; c = c->Parent()) {
    if (const auto* panel = dynamic_cast<const TPanel*>(c)) {
      if (!panel->ParentFont()) return panel->Font();
    } else if (const auto* form = dynamic_cast<const TForm*>(c)) {
      return form->Font();
    }
  }
  // No parent supplied a font, for instance because there is no parent yet; PaintWindow then uses
  // the panel's own.
  return nullptr;
}
}  // namespace

// ---------------------------------------------------------------- TPanel

const TClassInfo& TPanel::StaticClassInfo() {
  // Built on the first call and shared afterwards. The defaults of the panel's own properties
  // repeat the starting values in the header, so a change to one needs the same change in the
  // other.
  static const TClassInfo info =
      TClassBuilder<TPanel, TWinControl>("TPanel")
          .Publish("Align")
          .Enum("Alignment", &TPanel::Alignment, &TPanel::SetAlignment, AlignmentNames)
          .Default(taCenter)
          .Publish("Anchors")
          .Publish("AutoSize")
          .Enum("BevelInner", &TPanel::BevelInner, &TPanel::SetBevelInner, BevelCutNames)
          .Default(bvNone)
          .Enum("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter, BevelCutNames)
          .Default(bvRaised)
          .Integer("BevelWidth", &TPanel::BevelWidth, &TPanel::SetBevelWidth)
          .Default(1)
          .Integer("BorderWidth", &TPanel::BorderWidth, &TPanel::SetBorderWidth)
          .Default(0)
          .Enum("BorderStyle", &TPanel::BorderStyle, &TPanel::SetBorderStyle, BorderStyleNames)
          .Default(bsNone)
          .Publish("Caption")
          .Publish("Color")
          .Default(clBtnFace)
          .Publish("Constraints")
          .Publish("DragCursor")
          .Publish("DragKind")
          .Publish("DragMode")
          .Publish("Enabled")
          .Boolean("FullRepaint", &TPanel::FullRepaint, &TPanel::SetFullRepaint)
          .Default(true)
          .Object("Font", &TPanel::Font)
          .Stored(&TPanel::IsFontStored)
          .Boolean("Locked", &TPanel::Locked, &TPanel::SetLocked)
          .Default(false)
          .Publish("ParentColor")
          .Default(false)
          .Boolean("ParentFont", &TPanel::ParentFont, &TPanel::SetParentFont)
          .Default(true)
          .Publish("ParentShowHint")
          .Publish("PopupMenu")
          .Publish("ShowHint")
          .Publish("TabOrder")
          .Publish("TabStop")
          .Publish("Visible")
          .Publish("OnCanResize")
          .Publish("OnClick")
          .Publish("OnConstrainedResize")
          .Publish("OnDblClick")
          .Publish("OnDragDrop")
          .Publish("OnDragOver")
          .Publish("OnEndDock")
          .Publish("OnEndDrag")
          .Publish("OnEnter")
          .Publish("OnExit")
          .Publish("OnMouseDown")
          .Publish("OnMouseMove")
          .Publish("OnMouseUp")
          .Publish("OnResize")
          .Publish("OnStartDock")
          .Publish("OnStartDrag")
          .Build();
  return info;
}

TPanel::TPanel(TComponent* owner) : TWinControl(owner), FFont(std::make_unique<TFont>()) {
  SetControlStyle(
      {csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csOpaque, csDoubleClicks, csReplicatable});
  SetBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
  // From here on a change to the font ends inheritance through FontChanged. Setting a font
  // property to the value it already has does not notify, but TFont::Assign notifies even when
  // nothing differs.
  FFont->OnChange = TNotifyEvent(this, &TPanel::FontChanged);
}

TPanel::~TPanel() = default;

// Meant for changes to the frame: the children's area moves with it, so they are laid out again
// before the repaint. SetAlignment moves just the caption and needs no more than Invalidate.
void TPanel::Changed() {
  Realign();
  Invalidate();
}

void TPanel::SetAlignment(TAlignment value) {
  if (value == FAlignment) return;
  FAlignment = value;
  Invalidate();
}

void TPanel::SetBevelInner(TBevelCut value) {
  if (value == FBevelInner) return;
  FBevelInner = value;
  Changed();
}

void TPanel::SetBevelOuter(TBevelCut value) {
  if (value == FBevelOuter) return;
  FBevelOuter = value;
  Changed();
}

void TPanel::SetBevelWidth(int value) {
  // Raised to 1 before the comparison, so asking for 0 on a panel of width 1 counts as no change
  // and causes no layout or repaint.
  if (value < 1) value = 1;
  if (value == FBevelWidth) return;
  FBevelWidth = value;
  Changed();
}

void TPanel::SetBorderWidth(int value) {
  if (value < 0) value = 0;
  if (value == FBorderWidth) return;
  FBorderWidth = value;
  Changed();
}

void TPanel::SetBorderStyle(TBorderStyle value) {
  // Values other than bsSingle are folded into bsNone before the comparison, so the field holds
  // one of these two.
  if (value != bsSingle) value = bsNone;
  if (value == FBorderStyle) return;
  FBorderStyle = value;
  Changed();
}

void TPanel::SetParentFont(bool value) {
  if (value == FParentFont) return;
  // Switches between two fonts without copying: FFont keeps its settings while a parent's font is
  // shown.
  FParentFont = value;
  Invalidate();
}

void TPanel::FontChanged(TObject*) {
  FParentFont = false;
  Invalidate();
}

// In 64 bits: the widths may be as large as int32 allows, each.
std::int64_t TPanel::FrameWidth() const {
  // With bsSingle, both bevels on, BevelWidth 2 and BorderWidth 3 this gives 1 + 2 + 3 + 2 = 8.
  // The 64-bit bevel term comes in early enough that no addition is done in 32 bits.
  return (FBorderStyle == bsSingle ? 1 : 0) + (FBevelOuter != bvNone ? std::int64_t{FBevelWidth} : 0) + FBorderWidth +
         (FBevelInner != bvNone ? std::int64_t{FBevelWidth} : 0);
}

// A frame wider than the panel leaves an empty rectangle; every side stays
// inside 32 bits.
void TPanel::AdjustClientRect(TRect& rect) const {
  // A 185 by 41 panel with a frame of 1 gives (1, 1, 184, 40). With a frame of 30 the top is 30
  // and the bottom 11, which is an empty rectangle.
  const std::int64_t f = FrameWidth();
  auto fit = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  rect = Rect(fit(rect.Left + f), fit(rect.Top + f), fit(rect.Right - f), fit(rect.Bottom - f));
}

void TPanel::PaintWindow(HDC dc) {
  // r shrinks as the frame parts are drawn, so the order of the calls below is the order of the
  // frame, and what remains at the end is the face.
  TRect r = Rect(0, 0, Width(), Height());
  if (FBorderStyle == bsSingle) Frame3D(dc, r, clWindowFrame, clWindowFrame, 1);
  Bevel(dc, r, FBevelOuter, FBevelWidth);
  Frame3D(dc, r, Color(), Color(), FBorderWidth);
  Bevel(dc, r, FBevelInner, FBevelWidth);
  FillSolid(dc, r, Color());
  // A caption that nothing of the part being painted shows (opaque children
  // cover it, or it lies outside) is neither measured nor drawn.
  const RECT inner{r.Left, r.Top, r.Right, r.Bottom};
  if (Caption().empty() || !RectVisible(dc, &inner)) return;
  const TFont* font = FParentFont ? InheritedFont(this) : FFont.get();
  if (font == nullptr) font = FFont.get();
  const controls::TTextMetrics m = controls::MeasureText(*font, Caption());
  int x = r.Left;
  // In a face starting at 1 and 183 wide, a caption of 50 starts at 1 + 133 / 2 = 67. One of 200
  // starts at 1 - 8 = -7 and is cut at both ends by the clip below.
  if (FAlignment == taCenter) x = r.Left + (static_cast<int>(r.Width()) - m.Width) / 2;
  if (FAlignment == taRightJustify) x = r.Right - m.Width;
  const int y = r.Top + (static_cast<int>(r.Height()) - m.Height()) / 2;
  // Saved before the clip is narrowed, so that the narrower clip ends with this scope, also when
  // the failure below is raised.
  const TSavedDC saved(dc);
  if (IntersectClipRect(dc, r.Left, r.Top, r.Right, r.Bottom) == ERROR)
    RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot clip a panel's caption");
  controls::DrawText(dc, x, y, *font, Caption(), Enabled() ? font->Color() : clGrayText);
}

// ---------------------------------------------------------------- TImage

const TClassInfo& TImage::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TImage, TGraphicControl>("TImage")
          .Publish("Align")
          .Publish("Anchors")
          .Publish("AutoSize")
          .Boolean("Center", &TImage::Center, &TImage::SetCenter)
          .Default(false)
          .Publish("Constraints")
          .Publish("DragCursor")
          .Publish("DragKind")
          .Publish("DragMode")
          .Publish("Enabled")
          .Boolean("IncrementalDisplay", &TImage::IncrementalDisplay, &TImage::SetIncrementalDisplay)
          .Default(false)
          .Publish("ParentShowHint")
          .Object("Picture", &TImage::Picture)
          .Publish("PopupMenu")
          .Boolean("Proportional", &TImage::Proportional, &TImage::SetProportional)
          .Default(false)
          .Publish("ShowHint")
          .Boolean("Stretch", &TImage::Stretch, &TImage::SetStretch)
          .Default(false)
          .Boolean("Transparent", &TImage::Transparent, &TImage::SetTransparent)
          .Default(false)
          .Publish("Visible")
          .Publish("OnClick")
          .Publish("OnDblClick")
          .Publish("OnDragDrop")
          .Publish("OnDragOver")
          .Publish("OnEndDock")
          .Publish("OnEndDrag")
          .Publish("OnMouseDown")
          .Publish("OnMouseMove")
          .Publish("OnMouseUp")
          .Publish("OnStartDock")
          .Publish("OnStartDrag")
          .Build();
  return info;
}

TImage::TImage(TComponent* owner) : TGraphicControl(owner), FPicture(std::make_unique<TPicture>()) {
  SetControlStyle(ControlStyle() + TControlStyle{csReplicatable});
  // The picture reports its own changes here, so loading or replacing a graphic takes the same
  // path as changing a property.
  FPicture->OnChange = TNotifyEvent(this, &TImage::PictureChanged);
  SetBounds(0, 0, 105, 105);
}

// Disconnected first, so that nothing the picture does while it is destroyed calls back into a
// control that is itself going away.
TImage::~TImage() { FPicture->OnChange = TNotifyEvent(); }

void TImage::SetCenter(bool value) {
  if (value == FCenter) return;
  FCenter = value;
  PictureChanged(this);
}

void TImage::SetStretch(bool value) {
  if (value == FStretch) return;
  FStretch = value;
  PictureChanged(this);
}

void TImage::SetProportional(bool value) {
  if (value == FProportional) return;
  FProportional = value;
  PictureChanged(this);
}

void TImage::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  PictureChanged(this);
}

TRect TImage::DestRect() const {
  int w = FPicture->Width();
  int h = FPicture->Height();
  const int cw = ClientWidth();
  const int ch = ClientHeight();
  // Proportional alone acts just on a picture too large in some direction; a smaller one keeps its
  // natural size unless Stretch is set too.
  if (FStretch || (FProportional && (w > cw || h > ch))) {
    // The zero checks keep the ratio below from dividing by zero when there is no picture.
    if (FProportional && w > 0 && h > 0) {
      const Extended aspect = static_cast<Extended>(w) / h;
      // The longer side is fitted first. A 200 by 100 picture in a 105 by 105 control becomes 105
      // by 52, the half pixel being dropped.
      if (w > h) {
        w = cw;
        h = static_cast<int>(Trunc(cw / aspect));
        // Fitting the width can still leave the height too large: 120 by 100 in 105 by 50 first
        // gives 105 by 87, then 60 by 50.
        if (h > ch) {
          h = ch;
          w = static_cast<int>(Trunc(ch * aspect));
        }
      } else {
        // Tall and square pictures start from the height, with the same second step: 100 by 200 in
        // 40 by 105 gives a width of 52, then 40 by 80.
        h = ch;
        w = static_cast<int>(Trunc(ch * aspect));
        if (w > cw) {
          w = cw;
          h = static_cast<int>(Trunc(cw / aspect));
        }
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  TRect r = Rect(0, 0, w, h);
  // The offset is negative for a picture larger than the control, so its middle shows: 205 pixels
  // in 105 start at -50.
  if (FCenter) OffsetRect(r, (cw - w) / 2, (ch - h) / 2);
  return r;
}

void TImage::UpdateOpaque() {
  const TGraphic* g = FPicture->Graphic();
  const TRect d = DestRect();
  // csOpaque promises that the control fills its whole area, so one uncovered edge is enough to
  // lose it. A 100 by 100 picture at natural size in a 105 by 105 control does not qualify.
  const bool opaque = g != nullptr && !g->Empty() && !g->Transparent() && d.Left <= 0 && d.Top <= 0 &&
                      d.Right >= Width() && d.Bottom >= Height();
  TControlStyle style = ControlStyle();
  if (opaque)
    style.Include(csOpaque);
  else
    style.Exclude(csOpaque);
  SetControlStyle(style);
}

// The graphic is given the control's transparency; one that keeps its own
// (an icon, a metafile) ignores it.
void TImage::PictureChanged(TObject*) {
  // Giving the graphic its transparency below can itself count as a picture change, and the flag
  // stops that from running this method again inside itself.
  if (FInPictureChange) return;
  const TFlagGuard guard(FInPictureChange);
  TGraphic* g = FPicture->Graphic();
  if (g != nullptr) g->SetTransparent(FTransparent);
  // The size is settled before UpdateOpaque, which compares the picture's rectangle with the
  // control's bounds.
  if (AutoSize() && g != nullptr && !g->Empty()) SetBounds(Left(), Top(), g->Width(), g->Height());
  UpdateOpaque();
  Invalidate();
}

bool TImage::CanAutoSize(int& newWidth, int& newHeight) {
  const TGraphic* g = FPicture->Graphic();
  // Without a picture the proposed size is accepted as it came in.
  if (g == nullptr || g->Empty()) return true;
  newWidth = g->Width();
  newHeight = g->Height();
  return true;
}

void TImage::Loaded() {
  TGraphicControl::Loaded();
  // Computed again once loading is over, when the picture, the size and the flags are all in
  // place.
  UpdateOpaque();
}

void TImage::Resize() {
  UpdateOpaque();
  TGraphicControl::Resize();
}

void TImage::Paint() {
  TGraphic* g = FPicture->Graphic();
  if (g == nullptr || g->Empty()) return;
  // One call serves natural size as well, since DestRect then has the picture's own width and
  // height.
  Canvas()->StretchDraw(DestRect(), g);
}

}  // namespace swivlet
