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
#include <swivlet/platform/controls/TextOut.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Math.h>

namespace swivlet {

namespace {
constexpr std::array<std::string_view, 3> AlignmentNames{"taLeftJustify", "taRightJustify", "taCenter"};
constexpr std::array<std::string_view, 4> BevelNames{"bvNone", "bvLowered", "bvRaised", "bvSpace"};
constexpr std::array<std::string_view, 2> BorderStyleNames{"bsNone", "bsSingle"};

void Fill(HDC dc, const TRect& r, TColor color) {
  if (r.Left >= r.Right || r.Top >= r.Bottom) return;
  const TOwnedObject<HBRUSH> brush(CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(color))));
  if (brush.Get() == nullptr) RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create a brush");
  FillRect(dc, &r, brush.Get());
}

// One ring of width pixels: top and left in topColor, bottom and right in
// bottomColor (the top-right and bottom-left corners go to bottomColor);
// rect shrinks by width on every side, or until it is empty. Only the
// one-pixel rings that meet the part being painted are drawn, so a frame
// far wider than the surface costs no more than the surface.
void Frame3D(HDC dc, TRect& rect, TColor topColor, TColor bottomColor, int width) {
  const std::int64_t l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  const std::int64_t rings =
      std::max<std::int64_t>(0, std::min({std::int64_t{width}, (r - l + 1) / 2, (b - t + 1) / 2}));
  // Ring i has its left side at l + i, its right side at r - 1 - i, its top
  // at t + i and its bottom at b - 1 - i: it shows when one of them falls
  // inside the clip box.
  // Without a clip box every ring is drawn. Painting allocates nothing
  // here, so it fails only where the raster layer does.
  std::array<std::pair<std::int64_t, std::int64_t>, 4> spans{};
  std::size_t count = 1;
  spans[0] = {0, rings};
  RECT clip{};
  if (GetClipBox(dc, &clip) != ERROR) {
    spans = {{{clip.Left - l, clip.Right - l},
              {r - clip.Right, r - clip.Left},
              {clip.Top - t, clip.Bottom - t},
              {b - clip.Bottom, b - clip.Top}}};
    count = spans.size();
  }
  std::sort(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(count));
  std::int64_t next = 0;  // the first ring not yet drawn
  for (std::size_t k = 0; k < count; ++k) {
    const auto [from, to] = spans[k];
    for (std::int64_t i = std::max(from, next); i < std::min(to, rings); ++i) {
      const auto x0 = static_cast<int>(l + i), y0 = static_cast<int>(t + i);
      const auto x1 = static_cast<int>(r - i), y1 = static_cast<int>(b - i);
      Fill(dc, Rect(x0, y0, x1 - 1, y0 + 1), topColor);
      Fill(dc, Rect(x0, y0, x0 + 1, y1 - 1), topColor);
      Fill(dc, Rect(x1 - 1, y0, x1, y1), bottomColor);
      Fill(dc, Rect(x0, y1 - 1, x1, y1), bottomColor);
    }
    next = std::max(next, std::min(to, rings));
  }
  rect = Rect(static_cast<int>(l + rings), static_cast<int>(t + rings), static_cast<int>(r - rings),
              static_cast<int>(b - rings));
}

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
  for (const TControl* c = control->Parent(); c != nullptr; c = c->Parent()) {
    if (const auto* panel = dynamic_cast<const TPanel*>(c)) {
      if (!panel->ParentFont()) return panel->Font();
    } else if (const auto* form = dynamic_cast<const TForm*>(c)) {
      return form->Font();
    }
  }
  return nullptr;
}
}  // namespace

// ---------------------------------------------------------------- TPanel

const TClassInfo& TPanel::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TPanel, TWinControl>("TPanel")
          .Publish("Align")
          .Enum("Alignment", &TPanel::Alignment, &TPanel::SetAlignment, AlignmentNames)
          .Default(taCenter)
          .Publish("Anchors")
          .Publish("AutoSize")
          .Enum("BevelInner", &TPanel::BevelInner, &TPanel::SetBevelInner, BevelNames)
          .Default(bvNone)
          .Enum("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter, BevelNames)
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
  FFont->OnChange = TNotifyEvent(this, &TPanel::FontChanged);
}

TPanel::~TPanel() = default;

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
  if (value != bsSingle) value = bsNone;
  if (value == FBorderStyle) return;
  FBorderStyle = value;
  Changed();
}

void TPanel::SetParentFont(bool value) {
  if (value == FParentFont) return;
  FParentFont = value;
  Invalidate();
}

void TPanel::FontChanged(TObject*) {
  FParentFont = false;
  Invalidate();
}

// In 64 bits: the widths may be as large as int32 allows, each.
std::int64_t TPanel::FrameWidth() const {
  return (FBorderStyle == bsSingle ? 1 : 0) + (FBevelOuter != bvNone ? std::int64_t{FBevelWidth} : 0) + FBorderWidth +
         (FBevelInner != bvNone ? std::int64_t{FBevelWidth} : 0);
}

// A frame wider than the panel leaves an empty rectangle; every side stays
// inside 32 bits.
void TPanel::AdjustClientRect(TRect& rect) const {
  const std::int64_t f = FrameWidth();
  auto fit = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  rect = Rect(fit(rect.Left + f), fit(rect.Top + f), fit(rect.Right - f), fit(rect.Bottom - f));
}

void TPanel::PaintWindow(HDC dc) {
  TRect r = Rect(0, 0, Width(), Height());
  if (FBorderStyle == bsSingle) Frame3D(dc, r, clWindowFrame, clWindowFrame, 1);
  Bevel(dc, r, FBevelOuter, FBevelWidth);
  Frame3D(dc, r, Color(), Color(), FBorderWidth);
  Bevel(dc, r, FBevelInner, FBevelWidth);
  Fill(dc, r, Color());
  if (Caption().empty()) return;
  const TFont* font = FParentFont ? InheritedFont(this) : FFont.get();
  if (font == nullptr) font = FFont.get();
  const int size = std::abs(font->Height());
  const controls::TTextMetrics m = controls::MeasureText(Caption(), size);
  int x = r.Left;
  if (FAlignment == taCenter) x = r.Left + (static_cast<int>(r.Width()) - m.Width) / 2;
  if (FAlignment == taRightJustify) x = r.Right - m.Width;
  const int y = r.Top + (static_cast<int>(r.Height()) - m.Height()) / 2;
  const TSavedDC saved(dc);
  if (IntersectClipRect(dc, r.Left, r.Top, r.Right, r.Bottom) == ERROR)
    RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot clip a panel's caption");
  controls::DrawText(dc, x, y, Caption(), size, Enabled() ? font->Color() : clGrayText);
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
  FPicture->OnChange = TNotifyEvent(this, &TImage::PictureChanged);
  SetBounds(0, 0, 105, 105);
}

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
  if (FStretch || (FProportional && (w > cw || h > ch))) {
    if (FProportional && w > 0 && h > 0) {
      const Extended aspect = static_cast<Extended>(w) / h;
      if (w > h) {
        w = cw;
        h = static_cast<int>(Trunc(cw / aspect));
        if (h > ch) {
          h = ch;
          w = static_cast<int>(Trunc(ch * aspect));
        }
      } else {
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
  if (FCenter) OffsetRect(r, (cw - w) / 2, (ch - h) / 2);
  return r;
}

void TImage::UpdateOpaque() {
  const TGraphic* g = FPicture->Graphic();
  const TRect d = DestRect();
  const bool opaque = g != nullptr && !g->Empty() && !g->Transparent() && d.Left <= 0 && d.Top <= 0 &&
                      d.Right >= Width() && d.Bottom >= Height();
  TControlStyle style = ControlStyle();
  if (opaque)
    style.Include(csOpaque);
  else
    style.Exclude(csOpaque);
  SetControlStyle(style);
}

// Icons and metafiles keep their own transparency; other graphics take the
// control's.
void TImage::PictureChanged(TObject*) {
  if (FInPictureChange) return;
  FInPictureChange = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FInPictureChange};
  TGraphic* g = FPicture->Graphic();
  if (g != nullptr) {
    const std::string_view kind = g->ClassName();
    if (kind != "TIcon" && kind != "TMetafile") g->SetTransparent(FTransparent);
  }
  if (AutoSize() && g != nullptr && !g->Empty()) SetBounds(Left(), Top(), g->Width(), g->Height());
  UpdateOpaque();
  Invalidate();
}

bool TImage::CanAutoSize(int& newWidth, int& newHeight) {
  const TGraphic* g = FPicture->Graphic();
  if (g == nullptr || g->Empty()) return true;
  newWidth = g->Width();
  newHeight = g->Height();
  return true;
}

void TImage::Loaded() {
  TGraphicControl::Loaded();
  UpdateOpaque();
}

void TImage::Resize() {
  UpdateOpaque();
  TGraphicControl::Resize();
}

void TImage::Paint() {
  TGraphic* g = FPicture->Graphic();
  if (g == nullptr || g->Empty()) return;
  Canvas()->StretchDraw(DestRect(), g);
}

}  // namespace swivlet
