#pragma once
// Unit Swivlet: TSwivlet, a control that shows any picture turned about its
// centre by any angle, and (through Rotate.h) the rotation engine's routines.
// Threads: TSwivlet is a control: like every control, form and the
// application, it stays on the thread that started the application.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/controls/Controls.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Set.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

// The caches of the control, one bit each.
enum TCacheFlag : std::uint8_t { cfDisplayRect, cfClipRegion };
using TCacheFlags = TSet<TCacheFlag, std::uint8_t>;
static_assert(sizeof(TCacheFlags) == 1);
static_assert(TCacheFlags{cfDisplayRect}.Bits() == 1 && TCacheFlags{cfClipRegion}.Bits() == 2);

// A windowless control that shows the graphic of its Picture turned by
// Angle degrees about the graphic's centre (counter-clockwise on screen for
// a positive angle). Any graphic a picture can hold is taken: a bitmap is
// turned as it is, any other kind is first drawn over the control's Color
// onto a 32-bit bitmap. The corners that turning uncovers get the source's
// key colour; with Transparent on, that colour is see-through, otherwise
// drawing is clipped to the turned picture's outline. With UniqueSize on
// (the default) the layout is made for a square whose side is the picture's
// diagonal, so the picture keeps its scale and centre at every angle.
class TSwivlet : public TGraphicControl {
  SWIVLET_PUBLISHED_CLASS(TSwivlet)

 public:
  explicit TSwivlet(TComponent* AOwner);
  ~TSwivlet() override;

  TPicture* Picture() const { return FPicture.get(); }
  // Takes a copy of value's graphic (nil clears it); always a change.
  void SetPicture(const TPicture* value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool value);
  Extended Angle() const { return FAngle; }
  // Raises EInvalidOp for a NaN or an infinity and keeps the stored angle;
  // a write that fails (out of memory) keeps the angle and what is shown.
  void SetAngle(Extended value);
  bool UniqueSize() const { return FUniqueSize; }
  void SetUniqueSize(bool value);

  // After every effective change of the picture or the angle.
  TNotifyEvent OnRotation;

  // Maps points from the picture's pixel coordinates into those of
  // RotatedBitmap for the current Angle, in place.
  void RotatePoints(std::span<TPoint> Points) const;

  // The display rectangle (recomputed when stale), control coordinates.
  void GetDisplayRect(TRect& R);

  // Queues a repaint of the control; right after an angle write, of only
  // what the hand covered and now covers.
  void Invalidate() override;
  // The turned outline as a region of the parent's client coordinates
  // (rebuilt when stale); 0 when there is no picture. The control owns it.
  HRGN GetClipRegion();

 protected:
  void Loaded() override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void Paint() override;
  void Resize() override;
  // Fires OnRotation.
  virtual void NotifyRotation();

  // The picture's change notification: hands the transparency down, measures
  // the diagonal, rebuilds both bitmaps, resizes under AutoSize, repaints
  // and fires OnRotation. Ignored while loading; a change while it runs (a
  // graphic whose drawing changes the picture) makes it start again. When it
  // raises, the control shows and paints what it did before.
  void PictureChanged(TObject* Sender);
  void CalcDisplayRect();
  void BuildClipRegion();

  // True when SourceBitmap is a bitmap the control made (and frees).
  bool OwnsSource() const { return FOwnedSource != nullptr; }

  // The derived state. DiagonalSize: the picture's diagonal in pixels, 0
  // without a graphic. SourceBitmap: the bitmap rotation reads, the
  // picture's own bitmap (borrowed) or a copy the control made (owned, held
  // by FOwnedSource). RotatedBitmap: the turned picture Paint draws, never
  // null. DisplayRect and ClipRegion: caches valid while their flag is in
  // CacheFlags. InPictureChange: the re-entrancy guard of PictureChanged.
  std::int32_t DiagonalSize = 0;
  TBitmap* SourceBitmap = nullptr;
  std::unique_ptr<TBitmap> RotatedBitmap;
  TRect DisplayRect;
  HRGN ClipRegion = nullptr;
  TCacheFlags CacheFlags;
  bool InPictureChange = false;

 private:
  struct TDerived;
  void ReleaseSource();
  void PaintPicture();
  // The part of the control that painting the shown picture may change, in
  // control coordinates: the drawn pixels of a see-through picture, the
  // display rectangle of one clipped to its outline; all of the control
  // when that is not known.
  TRect PaintedRect() const;
  // The display rectangle for the current state, leaving the cache alone.
  TRect LayoutRect() const;
  // Derives everything from the picture at angle and shows it, or raises
  // and leaves the control as it was.
  void Rebuild(Extended angle);
  TDerived Derive(Extended angle);
  // The source turned by angle (an empty bitmap for no source).
  std::unique_ptr<TBitmap> Turned(TBitmap* source, Extended angle) const;

  std::unique_ptr<TPicture> FPicture;
  bool FStretch = false;
  bool FCenter = false;
  bool FTransparent = false;
  bool FProportional = false;
  Extended FAngle = 0;
  bool FUniqueSize = false;
  std::unique_ptr<TBitmap> FOwnedSource;
  bool FPictureChangedAgain = false;  // set by a change while InPictureChange
  // The box of RotatedBitmap's pixels that are not of its key colour, in its
  // own coordinates, when it is drawn see-through: found when it is made, so
  // that an angle write repaints only what the hand covered and covers.
  std::optional<TRect> FShownContent;
  // Set by an angle write for the Invalidate it makes: the parts to repaint.
  std::array<TRect, 2> FChangedParts{};
  bool FPartsChanged = false;
};

// Makes TSwivlet known to form data by its class name.
void RegisterSwivlet();

}  // namespace swivlet
