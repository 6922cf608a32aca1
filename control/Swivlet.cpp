/*
 * Makes turned copies of bitmaps and shows a picture at any angle in a control. A changed picture
 * runs through PictureChanged, which prepares SourceBitmap, rebuilds RotatedBitmap from it and
 * asks for a repaint; a new angle joins that path at the rebuild. Paint turns nothing itself: it
 * draws RotatedBitmap, with a display rectangle and clip region worked out on demand and
 * remembered through CacheFlags. Code that changes what these two depend on must therefore clear
 * the flags. SourceBitmap is either borrowed from the picture or owned through FOwnedSource, and a
 * borrowed one must be dropped when the picture's graphic goes.
 */
#include "control/Swivlet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/Geometry.h"
#include "control/RotateKernel.h"
#include "platform/gdi/Gdi.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Metafile.h"
#include "platform/rtl/Guards.h"
#include "platform/rtl/Math.h"
#include "platform/rtl/SysUtils.h"

using namespace swivlet::detail;

namespace {

// Deletes the scratch context on every path out of the routine.
class ScratchDC {
 public:
  ScratchDC() : FDC(CreateCompatibleDC(nullptr)) {
    if (FDC == nullptr) Raise<EOutOfResources>("Out of system resources: cannot create a drawing context");
  }
  ~ScratchDC() { Release(); }
  ScratchDC(const ScratchDC&) = delete;
  ScratchDC& operator=(const ScratchDC&) = delete;
  HDC Get() const { return FDC; }
  // May be called more than once: the handle is cleared, so the destructor finds nothing left to
  // delete after an early release.
  void Release() {
    if (FDC != nullptr) DeleteDC(FDC);
    FDC = nullptr;
  }

 private:
  HDC FDC;
};

// Holds a new image until a bitmap takes it over.
class ImageGuard {
 public:
  // Accepts null, which CreateRotatedBitmap passes when the result has a zero side.
  explicit ImageGuard(HBITMAP image) : FImage(image) {}
  ~ImageGuard() {
    if (FImage != nullptr) DeleteObject(FImage);
  }
  ImageGuard(const ImageGuard&) = delete;
  ImageGuard& operator=(const ImageGuard&) = delete;
  HBITMAP Release() { return std::exchange(FImage, nullptr); }

 private:
  HBITMAP FImage;
};

// The pixel read and the image creation use one 44-byte header: 32 bits
// per pixel, uncompressed, bottom-up (positive heights).
std::string Size(std::int32_t w, std::int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

// Reads all source pixels into a private copy, then lets RotatePixels fill a new 32-bit image from
// it. The caller owns the returned bitmap. Each resource has an owner while it is held, so an
// exception at any step frees what was made so far.
std::unique_ptr<TBitmap> CreateRotatedBitmap(TBitmap& Graphic, TColor BackColor, Extended Angle) {
  // The angle arithmetic first: a non-finite angle is refused before
  // anything is touched or allocated.
  const Extended alpha = NormalizeAngle(Angle);

  // The fill pixel in memory order blue, green, red, fourth byte is the
  // resolved colour with red and blue exchanged.
  const auto rgb = static_cast<std::uint32_t>(ColorToRGB(BackColor));
  // Swaps the lowest and third bytes and keeps the other two: 0x00112233, with red 0x33 and blue
  // 0x11, becomes 0x00332211.
  const std::uint32_t fill = (rgb & 0xFF00FF00u) | ((rgb & 0xFFu) << 16) | ((rgb >> 16) & 0xFFu);

  const HBITMAP source = Graphic.Handle();
  const std::int32_t W = Graphic.Width();
  const std::int32_t H = Graphic.Height();
  const RotationLayout layout = PlanRotation(W, H, alpha);

  ScratchDC dc;
  // Widened before the multiplication, because 50000 x 50000 is 2500000000 and does not fit in 32
  // signed bits.
  const std::size_t sourcePixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  std::unique_ptr<std::uint32_t[]> copy;
  if (sourcePixels != 0) {
    // The nothrow form returns null on failure, so the error can be raised as EOutOfMemory with
    // the bitmap's size in its message.
    copy.reset(new (std::nothrow) std::uint32_t[sourcePixels]);
    if (copy == nullptr) Raise<EOutOfMemory>("Out of memory: cannot copy a " + Size(W, H) + " bitmap");
  }
  // GDI may hold drawing calls back in a batch; flushing completes them before the pixels are
  // read.
  GdiFlush();
  if (sourcePixels != 0) {
    BITMAPINFO info = BitmapInfo32(W, H);
    // GetDIBits returns the number of lines it copied, so anything other than H means the copy is
    // incomplete and must not be used.
    if (GetDIBits(dc.Get(), source, 0, static_cast<UINT>(H), copy.get(), &info, DIB_RGB_COLORS) != H)
      Raise<EInvalidGraphicOperation>("Cannot read the pixels of the " + Size(W, H) + " bitmap to turn");
  }

  // A result with a zero side has no image: the bitmap returned is empty.
  void* bits = nullptr;
  HBITMAP created = nullptr;
  if (layout.DW > 0 && layout.DH > 0) {
    const BITMAPINFO info = BitmapInfo32(layout.DW, layout.DH);
    // The mapping writes every pixel, so the memory need not be cleared first.
    created = CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS | DIB_NO_CLEAR, &bits, nullptr, 0);
    if (created == nullptr)
      Raise<EOutOfResources>("Out of system resources: cannot create the " + Size(layout.DW, layout.DH) +
                             " turned bitmap");
  }
  // Owns the image until the result has taken it over, so that a failure in the turning or in
  // creating the TBitmap does not leak it.
  ImageGuard image(created);
  // The pixel memory belongs to the image and not to the context, so bits stays valid after this.
  dc.Release();

  if (created != nullptr) RotatePixels(layout, copy.get(), static_cast<std::uint32_t*>(bits), fill);
  copy.reset();

  auto result = std::make_unique<TBitmap>();
  result->SetHandle(created);
  // Given up only once SetHandle has returned; if SetHandle raises, the guard still deletes the
  // image.
  image.Release();
  return result;
}

// Scales and shifts each axis on its own, then rounds: X = 10 with M11 = 0.5 and Dx = 3 gives 8.
// The points are changed in place.
void TransformPoints(std::span<TPoint> Points, const TPointTransform& Transform) {
  // Single-precision fields widen exactly.
  const auto m11 = static_cast<Extended>(Transform.M11), m22 = static_cast<Extended>(Transform.M22);
  const auto dx = static_cast<Extended>(Transform.Dx), dy = static_cast<Extended>(Transform.Dy);
  const auto transform = [](std::int32_t v, Extended scale, Extended offset) -> std::int32_t {
    // Rounded to 64 bits first, so that the range test sees the real value before it is narrowed.
    const std::int64_t r = Round(static_cast<Extended>(v) * scale + offset);
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
      Raise<ERangeError>("Transformed point coordinate " + std::to_string(r) + " is outside the 32-bit range");
    return static_cast<std::int32_t>(r);
  };
  // All results first, so that an error leaves every point as it was.
  std::vector<TPoint> out(Points.size());
  for (std::size_t k = 0; k < Points.size(); ++k)
    out[k] = TPoint{transform(Points[k].X, m11, dx), transform(Points[k].Y, m22, dy)};
  std::copy(out.begin(), out.end(), Points.begin());
}

// ------------------------------------------------------------------ TSwivlet

namespace {

// Icons and metafiles are always transparent and ignore writes of the flag.
bool AlwaysTransparent(const TGraphic* g) {
  return dynamic_cast<const TIcon*>(g) != nullptr || dynamic_cast<const TMetafile*>(g) != nullptr;
}

}  // namespace

// Built once, on the first call. The default of true for UniqueSize matches the value set in the
// constructor; the two must change together.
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
  FPicture = std::make_unique<TPicture>();
  FPicture->OnChange = TNotifyEvent(this, &TSwivlet::PictureChanged);
  // Created before the size is set below, because the sizing code, CanAutoSize among it, uses
  // RotatedBitmap without testing for null. It therefore stays non-null until the destructor.
  RotatedBitmap = std::make_unique<TBitmap>();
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

// Handles both kinds of source: a borrowed bitmap is only forgotten, an owned one is freed.
void TSwivlet::ReleaseSource() {
  SourceBitmap = nullptr;
  FOwnedSource.reset();
}

// The inherited call comes first, because PictureChanged returns early for as long as csLoading is
// set.
void TSwivlet::Loaded() {
  TGraphicControl::Loaded();
  PictureChanged(this);
}

// The rectangle and region depend on the client size. They are marked stale before the inherited
// call, so code that runs from there gets fresh ones.
void TSwivlet::Resize() {
  CacheFlags.Clear();
  TGraphicControl::Resize();
}

void TSwivlet::NotifyRotation() { OnRotation(this); }

void TSwivlet::SetPicture(const TPicture* value) { FPicture->Assign(value); }

// Affects only where the turned bitmap is drawn, so the bitmap is kept and just the cached
// rectangle and region are dropped. SetCenter and SetProportional work the same way.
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
  // The flag decides whether CanAutoSize uses the diagonal or the turned bitmap's sides, so an
  // auto-sized control has to be measured again.
  if (AutoSize()) AdjustSize();
  Invalidate();
}

void TSwivlet::PictureChanged(TObject*) {
  if (ComponentState().Contains(csLoading)) {
    // The picture may have replaced (and freed) the graphic a borrowed
    // source pointed at; Loaded derives everything again.
    if (!OwnsSource()) SourceBitmap = nullptr;
    return;
  }
  // Setting the graphic's transparency below can report another change; the nested call ends here,
  // and the outer one finishes the work.
  if (InPictureChange) return;
  {
    TFlagGuard guard(InPictureChange);
    TGraphic* g = FPicture->Graphic();
    if (g != nullptr) {
      if (!AlwaysTransparent(g)) g->SetTransparent(FTransparent);
      // Held in 64 bits because the squares outgrow 32: a side of 60000 gives 3600000000.
      const std::int64_t w = g->Width(), h = g->Height();
      const std::int64_t sum = w * w + h * h;
      if (sum >= swivlet::detail::kMaxDiagonal * swivlet::detail::kMaxDiagonal) {
        // Refused before anything changes; only a borrowed source, which may
        // be the graphic the picture just replaced, is let go.
        if (!OwnsSource()) SourceBitmap = nullptr;
        Raise<EInvalidGraphicOperation>("Cannot show a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                        " pixels: its diagonal must be shorter than " +
                                        std::to_string(swivlet::detail::kMaxDiagonal) + " pixels");
      }
      // The diagonal is the same at every angle: a 300 x 400 picture gives the root of 250000,
      // which is 500. With UniqueSize set, the control can thus keep one size while the picture
      // turns.
      DiagonalSize = static_cast<std::int32_t>(Round(std::sqrt(static_cast<Extended>(sum))));
    } else {
      DiagonalSize = 0;
    }
    // The order matters: the rebuild reads the new source, and the sizing below reads the width
    // and height of the rebuilt bitmap.
    PrepareSourceBitmap();
    RebuildRotatedBitmap();
    CacheFlags.Clear();
    if (AutoSize() && DiagonalSize != 0) {
      if (FUniqueSize)
        SetBounds(Left(), Top(), DiagonalSize, DiagonalSize);
      else
        SetBounds(Left(), Top(), RotatedBitmap->Width(), RotatedBitmap->Height());
    }
  }
  // The guard has ended by now, so an OnRotation handler that changes the picture gets a full
  // update and is not ignored.
  Invalidate();
  NotifyRotation();
}

// A non-empty TBitmap is borrowed as it is; another kind of graphic is drawn into a 32-bit bitmap
// that the control owns. An empty or absent graphic leaves no source. The members are set only at
// the end, once nothing can fail any more.
void TSwivlet::PrepareSourceBitmap() {
  TGraphic* g = FPicture->Graphic();
  TBitmap* n = nullptr;
  std::unique_ptr<TBitmap> made;
  try {
    if (g != nullptr && !g->Empty()) {
      if (auto* bitmap = dynamic_cast<TBitmap*>(g)) {
        n = bitmap;
      } else {
        // Drawn over the control's colour, which stays wherever the graphic
        // draws nothing and becomes the fixed key colour.
        made = std::make_unique<TBitmap>();
        made->Canvas()->Brush().SetColor(Color());
        made->SetWidth(g->Width());
        made->SetHeight(g->Height());
        made->SetPixelFormat(TPixelFormat::pf32bit);
        made->Canvas()->Draw(0, 0, g);
        made->SetTransparentColor(made->Canvas()->Brush().Color());
        made->SetTransparent(g->Transparent());
        n = made.get();
      }
    }
  } catch (...) {
    // The half-made bitmap goes with `made`; the old source may point at a
    // graphic the picture has freed, so none is kept.
    ReleaseSource();
    throw;
  }
  FOwnedSource = std::move(made);  // frees an owned source made before
  // Moving the unique_ptr does not move the bitmap, so n is still valid here. For a borrowed
  // source, FOwnedSource is now empty, which is how the two cases differ.
  SourceBitmap = n;
}

void TSwivlet::RebuildRotatedBitmap() {
  if (SourceBitmap == nullptr) {
    // Emptied and not reset, since other methods use RotatedBitmap without a null test.
    RotatedBitmap->SetWidth(0);
    RotatedBitmap->SetHeight(0);
    return;
  }
  // The same key colour fills the uncovered corners and becomes the transparent colour of the
  // result, so a transparent picture shows no corners.
  const TColor key = SourceBitmap->TransparentColor() & ~TColor{0x02000000};
  // Built in a local first: if the turning raises, RotatedBitmap still holds the previous picture.
  std::unique_ptr<TBitmap> turned = CreateRotatedBitmap(*SourceBitmap, key, FAngle);
  turned->SetTransparentColor(key);
  turned->SetTransparent(SourceBitmap->Transparent());
  RotatedBitmap = std::move(turned);  // the old one is freed last
}

void TSwivlet::SetAngle(Extended value) {
  // Must precede the comparison: a NaN equals nothing, not even itself, and would otherwise be
  // stored.
  CheckFinite(value);
  // Compares the plain numbers, so going from 0 to 360 still rebuilds the bitmap and fires
  // OnRotation.
  if (value == FAngle) return;
  FAngle = value;
  // The angle is already stored, and PictureChanged will use it when a picture arrives or loading
  // ends. OnRotation does not fire on this path.
  if (FPicture->Graphic() == nullptr || ComponentState().Contains(csLoading)) return;
  RebuildRotatedBitmap();
  CacheFlags.Clear();
  // With UniqueSize the size follows the diagonal, which turning leaves alone. Without it, a 300 x
  // 400 picture turned by 90 degrees needs 400 x 300.
  if (AutoSize() && !FUniqueSize) AdjustSize();
  Invalidate();
  NotifyRotation();
}

void TSwivlet::SetTransparent(bool value) {
  if (value == FTransparent) return;
  // Stored even when there is no graphic; PictureChanged applies it to the next one that can take
  // it.
  FTransparent = value;
  if (TGraphic* g = FPicture->Graphic()) {
    g->SetTransparent(AlwaysTransparent(g) ? true : value);
    // The notification may have rebuilt the bitmaps; look again.
    g = FPicture->Graphic();
    if (g != nullptr) {
      // Copying the flag is enough, without another turn, because the corners already hold the key
      // colour whether or not the picture is transparent.
      if (SourceBitmap != nullptr) SourceBitmap->SetTransparent(g->Transparent());
      RotatedBitmap->SetTransparent(g->Transparent());
    }
  }
  Invalidate();
}

// Gathers the current state into a plain structure and leaves the arithmetic to the free function
// of the same name, which needs the qualified call because this method hides it.
void TSwivlet::CalcDisplayRect() {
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
  DisplayRect = swivlet::detail::CalcDisplayRect(in);
}

void TSwivlet::GetDisplayRect(TRect& R) {
  if (!CacheFlags.Contains(cfDisplayRect)) {
    CalcDisplayRect();
    // Set only after the calculation has succeeded, so a failed one is tried again at the next
    // request.
    CacheFlags.Include(cfDisplayRect);
  }
  R = DisplayRect;
}

bool TSwivlet::CanAutoSize(int& NewWidth, int& NewHeight) {
  // In the designer, a control without a picture keeps the size passed in; elsewhere the code
  // below gives it zero sides.
  if (ComponentState().Contains(csDesigning) && DiagonalSize == 0) return true;
  const TAlign align = Align();
  // Only a side that the alignment leaves free follows the picture. With alTop the height changes
  // and the width stays as passed in; with alClient both stay.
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

// Leaves ClipRegion null when there is nothing to show. The old region is deleted first, because
// the control owns the handle.
void TSwivlet::BuildClipRegion() {
  if (ClipRegion != nullptr) {
    DeleteObject(ClipRegion);
    ClipRegion = nullptr;
  }
  if (SourceBitmap == nullptr || RotatedBitmap->Empty()) return;
  const int w = SourceBitmap->Width(), h = SourceBitmap->Height();
  TPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  TRect r;
  GetDisplayRect(r);
  const TPointTransform t =
      swivlet::detail::DisplayTransform(r, RotatedBitmap->Width(), RotatedBitmap->Height(), Left(), Top());
  // The corners are turned in picture coordinates first and then scaled and shifted to the display
  // rectangle. The other order would give a wrong outline when the two scales differ.
  RotatePoints(corners);
  TransformPoints(corners, t);
  ClipRegion = CreatePolygonRgn(corners, 4, ALTERNATE);
}

// The control keeps ownership, so callers must not delete the handle. The flag is set for a null
// result too, which saves building it again at each paint.
HRGN TSwivlet::GetClipRegion() {
  if (!CacheFlags.Contains(cfClipRegion)) {
    BuildClipRegion();
    CacheFlags.Include(cfClipRegion);
  }
  return ClipRegion;
}

void TSwivlet::Paint() {
  TCanvas* canvas = Canvas();
  if (!RotatedBitmap->Empty()) {
    TRect r;
    // A transparent bitmap leaves out its key-coloured corners by itself. An opaque one is clipped
    // to the turned outline, or its corners would cover what lies beneath the control.
    if (RotatedBitmap->Transparent()) {
      GetDisplayRect(r);
      canvas->StretchDraw(r, RotatedBitmap.get());
    } else {
      HDC dc = canvas->Handle();
      const int saved = SaveDC(dc);
      if (saved == 0) Raise<EOutOfResources>("Out of system resources: cannot save the drawing state");
      // The surface's clip region comes back however the drawing ends.
      struct TRestore {
        HDC dc;
        int saved;
        ~TRestore() { RestoreDC(dc, saved); }
      } restore{dc, saved};
      SelectClipRgn(dc, GetClipRegion());
      // SelectClipRgn replaces the clip region, so the control's own bounds have to be added again
      // after it.
      IntersectClipRect(dc, 0, 0, Width(), Height());
      GetDisplayRect(r);
      canvas->StretchDraw(r, RotatedBitmap.get());
    }
  }
  // Runs after the saved state is restored, so the frame is not cut to the picture's outline. The
  // clear brush keeps the rectangle from painting over the picture.
  if (ComponentState().Contains(csDesigning)) {
    canvas->Pen().SetStyle(TPenStyle::psDash);
    canvas->Brush().SetStyle(TBrushStyle::bsClear);
    canvas->Rectangle(0, 0, Width(), Height());
  }
}

void RegisterSwivlet() { RegisterClasses<TSwivlet>(); }
