#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <swivlet/control/Geometry.h>
#include <swivlet/control/RotateKernel.h>
#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/rtl/Guards.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

using namespace swivlet::detail;

// ------------------------------------------------------------------ TSwivlet

const TClassInfo& TSwivlet::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TSwivlet, TGraphicControl>("TSwivlet")
                                     .Publish("Align")
                                     .Publish("Anchors")
                                     .Float("Angle", &TSwivlet::Angle, &TSwivlet::SetAngle)
                                     .Publish("AutoSize")
                                     .Boolean("Center", &TSwivlet::Center, &TSwivlet::SetCenter)
                                     .Default(false)
                                     .Publish("Color")
                                     .Publish("Constraints")
                                     .Publish("DragCursor")
                                     .Publish("DragKind")
                                     .Publish("DragMode")
                                     .Publish("Enabled")
                                     .Publish("ParentColor")
                                     .Publish("ParentShowHint")
                                     .Object("Picture", &TSwivlet::Picture)
                                     .Publish("PopupMenu")
                                     .Boolean("Proportional", &TSwivlet::Proportional, &TSwivlet::SetProportional)
                                     .Default(false)
                                     .Publish("ShowHint")
                                     .Boolean("Stretch", &TSwivlet::Stretch, &TSwivlet::SetStretch)
                                     .Default(false)
                                     .Boolean("Transparent", &TSwivlet::Transparent, &TSwivlet::SetTransparent)
                                     .Default(false)
                                     .Boolean("UniqueSize", &TSwivlet::UniqueSize, &TSwivlet::SetUniqueSize)
                                     .Default(true)
                                     .Publish("Visible")
                                     .Publish("OnCanResize")
                                     .Publish("OnClick")
                                     .Publish("OnConstrainedResize")
                                     .Publish("OnDblClick")
                                     .Publish("OnDragDrop")
                                     .Publish("OnDragOver")
                                     .Publish("OnEndDock")
                                     .Publish("OnEndDrag")
                                     .Publish("OnMouseDown")
                                     .Publish("OnMouseMove")
                                     .Publish("OnMouseUp")
                                     .Publish("OnResize")
                                     .Event("OnRotation", &TSwivlet::OnRotation)
                                     .Publish("OnStartDock")
                                     .Publish("OnStartDrag")
                                     .Build();
  return info;
}

TSwivlet::TSwivlet(TComponent* AOwner) : TGraphicControl(AOwner) {
  TControlStyle style = ControlStyle();
  style.Include(csReplicatable);
  SetControlStyle(style);
  TranslateOutOfMemory([&] {
    FPicture = std::make_unique<TPicture>();
    RotatedBitmap = std::make_unique<TBitmap>();
  });
  FPicture->OnChange = TNotifyEvent(this, &TSwivlet::PictureChanged);
  FUniqueSize = true;
  SetHeight(105);
  SetWidth(105);
}

TSwivlet::~TSwivlet() {
  if (ClipRegion != nullptr) {
    DeleteObject(ClipRegion);
    ClipRegion = nullptr;
  }
  ReleaseSource();
  RotatedBitmap.reset();
  // Frees the picture's graphic, which a borrowed SourceBitmap pointed at.
  FPicture.reset();
}

void TSwivlet::ReleaseSource() {
  SourceBitmap = nullptr;
  FOwnedSource.reset();
}

void TSwivlet::Loaded() {
  TGraphicControl::Loaded();
  PictureChanged(this);
}

void TSwivlet::Resize() {
  CacheFlags.Clear();
  TGraphicControl::Resize();
}

void TSwivlet::NotifyRotation() { OnRotation(this); }

void TSwivlet::SetPicture(const TPicture* value) { FPicture->Assign(value); }

void TSwivlet::SetStretch(bool value) {
  if (value == FStretch) return;
  FStretch = value;
  CacheFlags.Clear();
  Invalidate();
}

void TSwivlet::SetCenter(bool value) {
  if (value == FCenter) return;
  FCenter = value;
  CacheFlags.Clear();
  Invalidate();
}

void TSwivlet::SetProportional(bool value) {
  if (value == FProportional) return;
  FProportional = value;
  CacheFlags.Clear();
  Invalidate();
}

void TSwivlet::SetUniqueSize(bool value) {
  if (value == FUniqueSize) return;
  FUniqueSize = value;
  CacheFlags.Clear();
  if (AutoSize()) AdjustSize();
  Invalidate();
}

namespace {

// Where a turned bitmap draws, in its own coordinates, when it is drawn
// see-through (an empty rectangle when it draws nothing); nothing when it is
// drawn whole. Read from the mask that drawing it uses, which is made here
// once and kept: a 0 bit is a pixel that is drawn.
std::optional<TRect> DrawnBox(TBitmap& turned) {
  // A bitmap drawn by its alpha does not draw through the mask.
  if (!turned.Transparent() || turned.Empty() || turned.AlphaFormat() != TAlphaFormat::afIgnored) return std::nullopt;
  DIBSECTION ds{};
  if (GetObject(turned.MaskHandle(), sizeof ds, &ds) != static_cast<int>(sizeof ds) || ds.dsBm.bmBitsPixel != 1)
    return std::nullopt;
  const int w = ds.dsBm.bmWidth, h = ds.dsBm.bmHeight;
  const auto stride = static_cast<std::size_t>(ds.dsBm.bmWidthBytes);
  const auto* bits = static_cast<const std::uint8_t*>(ds.dsBm.bmBits);
  const bool topDown = ds.dsBmih.biHeight < 0;
  const int bytes = (w + 7) / 8;
  // The bits of the last byte that stand for pixels.
  const auto tail = static_cast<std::uint8_t>(0xFF00 >> (w - (bytes - 1) * 8));
  const auto drawn = [&](const std::uint8_t* row, int k) {
    return static_cast<std::uint8_t>(~row[k] & (k == bytes - 1 ? tail : 0xFF));
  };
  int left = w, right = 0, top = h, bottom = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = bits + static_cast<std::size_t>(topDown ? y : h - 1 - y) * stride;
    int a = 0;
    while (a < bytes && drawn(row, a) == 0) ++a;
    if (a == bytes) continue;
    int b = bytes - 1;
    while (drawn(row, b) == 0) --b;
    left = std::min(left, a * 8 + std::countl_zero(drawn(row, a)));
    right = std::max(right, b * 8 + 8 - std::countr_zero(drawn(row, b)));
    top = std::min(top, y);
    bottom = y + 1;
  }
  return left < right ? Rect(left, top, right, bottom) : TRect{};
}

}  // namespace

// Everything the control derives from its picture at one angle, made
// completely before any of it replaces what the control shows.
struct TSwivlet::TDerived {
  std::int32_t DiagonalSize = 0;
  TBitmap* SourceBitmap = nullptr;
  std::unique_ptr<TBitmap> OwnedSource;
  std::unique_ptr<TBitmap> RotatedBitmap;
  std::optional<TRect> ShownContent;
};

void TSwivlet::PictureChanged(TObject*) {
  if (ComponentState().Contains(csLoading)) {
    // The picture may have replaced (and freed) the graphic a borrowed
    // source pointed at; Loaded derives everything again.
    if (!OwnsSource()) SourceBitmap = nullptr;
    return;
  }
  if (InPictureChange) {
    // A graphic changed the picture while the control was drawing it.
    FPictureChangedAgain = true;
    return;
  }
  Rebuild(FAngle);
}

void TSwivlet::Rebuild(Extended angle) {
  {
    TFlagGuard guard(InPictureChange);
    // The graphic keeps its own rule: kinds that are always see-through
    // ignore the write.
    if (TGraphic* g = FPicture->Graphic()) g->SetTransparent(FTransparent);
    TDerived derived;
    // A graphic whose drawing changes the picture (and may free itself)
    // makes the work start again from what the picture then holds.
    for (int pass = 1;; ++pass) {
      FPictureChangedAgain = false;
      try {
        derived = Derive(angle);
      } catch (...) {
        // What the control shows stays; only a borrowed source that the
        // picture may have let go of meanwhile is dropped.
        if (FPictureChangedAgain && !OwnsSource()) SourceBitmap = nullptr;
        throw;
      }
      if (!FPictureChangedAgain) break;
      if (pass == 8) {
        if (!OwnsSource()) SourceBitmap = nullptr;
        Raise<EInvalidGraphicOperation>("The picture changed every time it was drawn");
      }
    }
    // The new state replaces the old at once; none of these moves can fail.
    DiagonalSize = derived.DiagonalSize;
    FOwnedSource = std::move(derived.OwnedSource);  // frees an owned source made before
    SourceBitmap = derived.SourceBitmap;
    RotatedBitmap = std::move(derived.RotatedBitmap);  // the old one is freed last
    FShownContent = derived.ShownContent;
    FAngle = angle;
    CacheFlags.Clear();
    if (AutoSize() && DiagonalSize != 0) {
      if (FUniqueSize)
        SetBounds(Left(), Top(), DiagonalSize, DiagonalSize);
      else
        SetBounds(Left(), Top(), RotatedBitmap->Width(), RotatedBitmap->Height());
    }
  }
  Invalidate();
  NotifyRotation();
}

TSwivlet::TDerived TSwivlet::Derive(Extended angle) {
  TDerived d;
  TGraphic* g = FPicture->Graphic();
  if (g != nullptr) {
    const std::int64_t w = g->Width(), h = g->Height();
    const std::int64_t sum = w * w + h * h;
    if (sum >= swivlet::detail::kMaxDiagonal * swivlet::detail::kMaxDiagonal)
      Raise<EInvalidGraphicOperation>("Cannot show a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                      " pixels: its diagonal must be shorter than " +
                                      std::to_string(swivlet::detail::kMaxDiagonal) + " pixels");
    d.DiagonalSize = static_cast<std::int32_t>(Round(std::sqrt(static_cast<Extended>(sum))));
    if (!g->Empty()) {
      if (auto* bitmap = dynamic_cast<TBitmap*>(g)) {
        d.SourceBitmap = bitmap;
      } else {
        // Drawn over the control's colour, which stays wherever the graphic
        // draws nothing and becomes the fixed key colour.
        d.OwnedSource = CreateBitmapFromGraphic(*g, Color());
        if (FPictureChangedAgain) return d;  // discarded; g may be gone
        d.SourceBitmap = d.OwnedSource.get();
      }
    }
  }
  d.RotatedBitmap = Turned(d.SourceBitmap, angle);
  d.ShownContent = DrawnBox(*d.RotatedBitmap);
  return d;
}

std::unique_ptr<TBitmap> TSwivlet::Turned(TBitmap* source, Extended angle) const {
  if (source == nullptr) return TranslateOutOfMemory([] { return std::make_unique<TBitmap>(); });
  const TColor key = source->TransparentColor() & ~TColor{0x02000000};
  std::unique_ptr<TBitmap> turned = CreateRotatedBitmap(*source, key, angle);
  turned->SetTransparentColor(key);
  turned->SetTransparent(source->Transparent());
  return turned;
}

void TSwivlet::Invalidate() {
  if (FPartsChanged) {
    FPartsChanged = false;
    for (const TRect& part : FChangedParts) InvalidatePart(part);
    return;
  }
  TGraphicControl::Invalidate();
}

TRect TSwivlet::PaintedRect() const {
  const TRect all = Rect(0, 0, Width(), Height());
  if (RotatedBitmap->Empty()) return TRect{};
  const bool seeThrough = RotatedBitmap->Transparent();
  if (seeThrough && !FShownContent) return all;
  const std::int64_t rw = RotatedBitmap->Width(), rh = RotatedBitmap->Height();
  const TRect box = seeThrough ? *FShownContent : Rect(0, 0, static_cast<int>(rw), static_cast<int>(rh));
  if (box.Left >= box.Right) return TRect{};
  // The caches stay as they are: this only reads the layout.
  const TRect r = CacheFlags.Contains(cfDisplayRect) ? DisplayRect : LayoutRect();
  // The bitmap's box carried onto the display rectangle, widened by a pixel
  // on each side for the rounding of a stretched draw.
  const std::int64_t dw = r.Width(), dh = r.Height();
  const auto lower = [](std::int64_t v, std::int64_t scale, std::int64_t size) {
    const std::int64_t n = v * scale;
    return (n >= 0 ? n / size : -((-n + size - 1) / size)) - 1;
  };
  const auto upper = [](std::int64_t v, std::int64_t scale, std::int64_t size) {
    const std::int64_t n = v * scale;
    return (n >= 0 ? (n + size - 1) / size : -(-n / size)) + 1;
  };
  const auto fit = [](std::int64_t v, std::int64_t limit) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, limit));
  };
  return Rect(fit(r.Left + lower(box.Left, dw, rw), all.Right), fit(r.Top + lower(box.Top, dh, rh), all.Bottom),
              fit(r.Left + upper(box.Right, dw, rw), all.Right), fit(r.Top + upper(box.Bottom, dh, rh), all.Bottom));
}

void TSwivlet::SetAngle(Extended value) {
  CheckFinite(value);
  if (value == FAngle) return;
  const TGraphic* g = FPicture->Graphic();
  if (g == nullptr || ComponentState().Contains(csLoading)) {
    FAngle = value;
    return;
  }
  if (SourceBitmap == nullptr && !g->Empty()) {
    // A failure left no source to turn: everything is derived again.
    Rebuild(value);
    return;
  }
  std::unique_ptr<TBitmap> turned = Turned(SourceBitmap, value);
  const std::optional<TRect> content = DrawnBox(*turned);
  // What the hand covered, found before the new state replaces the old.
  const TRect before = PaintedRect();
  FAngle = value;
  RotatedBitmap = std::move(turned);
  FShownContent = content;
  CacheFlags.Clear();
  if (AutoSize() && !FUniqueSize) AdjustSize();
  // Only what the hand covered and now covers changes on the screen.
  FChangedParts = {before, PaintedRect()};
  FPartsChanged = true;
  Invalidate();
  FPartsChanged = false;
  NotifyRotation();
}

void TSwivlet::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  try {
    if (TGraphic* g = FPicture->Graphic()) {
      g->SetTransparent(value);  // a graphic that is always see-through ignores it
      // The notification may have rebuilt the bitmaps; look again.
      g = FPicture->Graphic();
      if (g != nullptr) {
        if (SourceBitmap != nullptr) SourceBitmap->SetTransparent(g->Transparent());
        RotatedBitmap->SetTransparent(g->Transparent());
      }
    }
  } catch (...) {
    // The rebuild failed and left the bitmaps as they were; the flag and
    // the graphic's own go back without another rebuild.
    FTransparent = !value;
    if (TGraphic* g = FPicture->Graphic()) {
      TFlagGuard quiet(InPictureChange);
      g->SetTransparent(FTransparent);
    }
    throw;
  }
  Invalidate();
}

TRect TSwivlet::LayoutRect() const {
  swivlet::detail::DisplayInputs in;
  in.UniqueSize = FUniqueSize;
  in.Stretch = FStretch;
  in.Proportional = FProportional;
  in.Center = FCenter;
  in.DiagonalSize = DiagonalSize;
  in.RotatedWidth = RotatedBitmap->Width();
  in.RotatedHeight = RotatedBitmap->Height();
  in.ClientWidth = ClientWidth();
  in.ClientHeight = ClientHeight();
  return swivlet::detail::CalcDisplayRect(in);
}

void TSwivlet::CalcDisplayRect() { DisplayRect = LayoutRect(); }

void TSwivlet::GetDisplayRect(TRect& R) {
  if (!CacheFlags.Contains(cfDisplayRect)) {
    CalcDisplayRect();
    CacheFlags.Include(cfDisplayRect);
  }
  R = DisplayRect;
}

bool TSwivlet::CanAutoSize(int& NewWidth, int& NewHeight) {
  if (ComponentState().Contains(csDesigning) && DiagonalSize == 0) return true;
  const TAlign align = Align();
  if (align == alNone || align == alLeft || align == alRight)
    NewWidth = FUniqueSize ? DiagonalSize : RotatedBitmap->Width();
  if (align == alNone || align == alTop || align == alBottom)
    NewHeight = FUniqueSize ? DiagonalSize : RotatedBitmap->Height();
  return true;
}

void TSwivlet::RotatePoints(std::span<TPoint> Points) const {
  swivlet::detail::RotatePicturePoints(Points, FAngle, FPicture->Width(), FPicture->Height(), RotatedBitmap->Width(),
                                       RotatedBitmap->Height());
}

void TSwivlet::BuildClipRegion() {
  // The new region is made before the old one goes, so that a failure
  // leaves the cache as it was.
  HRGN made = nullptr;
  if (SourceBitmap != nullptr && !RotatedBitmap->Empty()) {
    const int w = SourceBitmap->Width(), h = SourceBitmap->Height();
    TPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    TRect r;
    GetDisplayRect(r);
    const TPointTransform t =
        swivlet::detail::DisplayTransform(r, RotatedBitmap->Width(), RotatedBitmap->Height(), Left(), Top());
    RotatePoints(corners);
    TranslateOutOfMemory([&] {
      TransformPoints(corners, t);
      made = CreatePolygonRgn(corners, 4, ALTERNATE);
    });
    if (made == nullptr) RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot make the outline region");
  }
  if (ClipRegion != nullptr) DeleteObject(ClipRegion);
  ClipRegion = made;
}

HRGN TSwivlet::GetClipRegion() {
  if (!CacheFlags.Contains(cfClipRegion)) {
    BuildClipRegion();
    CacheFlags.Include(cfClipRegion);
  }
  return ClipRegion;
}

void TSwivlet::Paint() {
  TranslateOutOfMemory([&] { PaintPicture(); });
}

void TSwivlet::PaintPicture() {
  TCanvas* canvas = Canvas();
  if (!RotatedBitmap->Empty()) {
    TRect r;
    if (RotatedBitmap->Transparent()) {
      GetDisplayRect(r);
      canvas->StretchDraw(r, RotatedBitmap.get());
    } else {
      HDC dc = canvas->Handle();
      const HRGN outline = GetClipRegion();
      // The surface's clip region comes back however the drawing ends. The
      // outline narrows the clip the parent set (both read in device
      // coordinates); a clip that cannot be made stops the drawing rather
      // than let it spill over the outline.
      const TSavedDC saved(dc);
      if ((outline != nullptr && ExtSelectClipRgn(dc, outline, RGN_AND) == ERROR) ||
          IntersectClipRect(dc, 0, 0, Width(), Height()) == ERROR)
        RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot clip to the turned picture");
      GetDisplayRect(r);
      canvas->StretchDraw(r, RotatedBitmap.get());
    }
  }
  if (ComponentState().Contains(csDesigning)) {
    canvas->Pen().SetStyle(TPenStyle::psDash);
    canvas->Brush().SetStyle(TBrushStyle::bsClear);
    canvas->Rectangle(0, 0, Width(), Height());
  }
}

void RegisterSwivlet() { RegisterClasses<TSwivlet>(); }

}  // namespace swivlet
