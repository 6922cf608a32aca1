// Device contexts: object selection and deletion, the saved-state stack,
// origins, clipping, pens, brushes and colours.

#include <algorithm>
#include <limits>

#include <swivlet/platform/gdi/Objects.h>
#include <swivlet/platform/gdi/Painter.h>

namespace swivlet {

using namespace gdi::detail;

namespace {

// Every state (current or saved) that selects an object holds it; a
// bitmap held by a context belongs to that context until the last hold
// goes.
void Hold(HDC dc, HGDIOBJ handle) noexcept {
  GdiObject* o = Lookup(handle);
  // Stock objects are shared between contexts, so they carry no count and no owner.
  if (o == nullptr || o->stock) return;
  o->holds.fetch_add(1, std::memory_order_relaxed);
  // SaveDC holds a bitmap again for the same context, so writing the owner a second time changes
  // nothing. SelectObject turns away a bitmap owned by another context before it gets here.
  if (o->kind == Kind::Bitmap) static_cast<Dib*>(o)->selectedInto = dc;
}

// Gives back one hold. The loop subtracts by compare-and-exchange because the count is unsigned: a
// plain decrement at zero would wrap to a huge number and leave the object busy for good.
void Release(HGDIOBJ handle) noexcept {
  GdiObject* o = Lookup(handle);
  if (o == nullptr || o->stock) return;
  std::uint32_t holds = o->holds.load(std::memory_order_relaxed);
  do {
    if (holds == 0) return;
  } while (!o->holds.compare_exchange_weak(holds, holds - 1, std::memory_order_relaxed));
  // Here holds is the count before the decrement, so 1 means the last hold has just gone. A bitmap
  // that is current and also in one saved state has 2: the first release sees 2 and keeps the
  // owner, the second sees 1 and clears it.
  if (holds == 1 && o->kind == Kind::Bitmap) static_cast<Dib*>(o)->selectedInto = nullptr;
}

// Takes one hold per object slot. The slots must match those of ReleaseState exactly, or objects
// would stay busy or become deletable while still selected.
void HoldState(HDC dc, const DcState& s) noexcept {
  Hold(dc, s.bitmap);
  Hold(dc, s.pen);
  Hold(dc, s.brush);
  Hold(dc, s.font);
}

void ReleaseState(const DcState& s) noexcept {
  Release(s.bitmap);
  Release(s.pen);
  Release(s.brush);
  Release(s.font);
}

// Swaps the selected object in slot for handle, moving the hold.
template <class H>
HGDIOBJ Replace(HDC dc, H& slot, HGDIOBJ handle) noexcept {
  const H previous = slot;
  // The new hold comes before the old one is dropped. Reselecting the same pen then takes its
  // count from 1 to 2 and back to 1; the other order would pass through 0, where DeleteObject
  // would accept it.
  Hold(dc, handle);
  slot = static_cast<H>(handle);
  Release(previous);
  return previous;
}

// The pixels of the selected bitmap; none for the shared stock bitmap,
// which takes no drawing.
TRect SurfaceRect(const DcState& s) {
  const Dib* dib = LookupBitmap(s.bitmap);
  return dib == nullptr || dib->stock ? TRect{} : TRect{0, 0, dib->width, dib->height};
}

// What clipping starts from when a context has no clip region: the whole
// coordinate plane, so that the region does not depend on the bitmap
// selected when it was made (drawing is limited to the bitmap anyway).
Region Unclipped() {
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  return Region::FromRect({lo, lo, hi, hi});
}

// The pixels drawing can reach, in device coordinates.
Region Reachable(const DcState& s) {
  Region surface = Region::FromRect(SurfaceRect(s));
  return s.hasClip ? Combine(s.clip, surface, RGN_AND) : surface;
}

// Every change of a context's clip region: make builds the new region from
// the state (and may run out of memory, leaving the state as it was); only
// then is it moved in.
template <class F>
int ChangeClip(HDC dc, F&& make) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return ERROR;
  return Guarded(ERROR, [&] {
    Region clip = make(static_cast<const DcState&>(c->state));
    c->state.clip = std::move(clip);
    // Set even when the new region is empty. An empty clip region lets nothing be drawn, while
    // hasClip false means there is no limit but the bitmap.
    c->state.hasClip = true;
    return c->state.clip.Type();
  });
}

// Narrows or cuts the clip region by a logical rectangle.
int ClipRect(HDC dc, int left, int top, int right, int bottom, int mode) noexcept {
  // The rectangle is turned into device coordinates once, here, so moving an origin later does not
  // move the clip region.
  return ChangeClip(dc, [&](const DcState& s) {
    const Region rect = Region::FromRect(ToDeviceRect(s, {left, top, right, bottom}));
    return Combine(s.hasClip ? s.clip : Unclipped(), rect, mode);
  });
}

// Adds in 64 bits and writes p only if both sums fit in 32. With X = 2147483647 and dx = 1 the sum
// is 2147483648, which Clamp32 lowers by one; the two differ, so the call fails and p stays as it
// was.
bool Shift(TPoint& p, std::int64_t dx, std::int64_t dy) {
  const std::int64_t x = p.X + dx, y = p.Y + dy;
  if (x != Clamp32(x) || y != Clamp32(y)) return false;
  p = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  return true;
}

// Serves both origins through a member pointer. A relative move adds to the old origin in 64 bits,
// so an origin of 10 moved by -4 becomes 6, and a sum out of range is refused, not wrapped.
BOOL SetOrigin(HDC dc, TPoint DcState::*origin, std::int64_t x, std::int64_t y, bool relative, POINT* previous) {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  TPoint& o = c->state.*origin;
  // Starting from zero makes Shift a pure range check of the target position; the origin itself is
  // untouched until that has passed.
  TPoint moved{0, 0};
  if (!Shift(moved, relative ? o.X + x : x, relative ? o.Y + y : y)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Written after the range check and before the origin changes, so the caller gets the old value,
  // and nothing at all on failure.
  if (previous != nullptr) *previous = o;
  o = moved;
  return TRUE;
}

BOOL GetOrigin(HDC dc, TPoint DcState::*origin, POINT* out) {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr || out == nullptr) return FALSE;
  *out = c->state.*origin;
  return TRUE;
}

// Moves points by the context's offset: sign 1 goes from logical to device coordinates, -1 goes
// back.
BOOL MapPoints(HDC dc, POINT* points, int count, int sign) {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr || points == nullptr || count < 0) return FALSE;
  const std::int64_t dx = sign * c->state.OffsetX(), dy = sign * c->state.OffsetY();
  for (int i = 0; i < count; ++i) {
    // This first pass tries each shift on a copy, so one point out of range fails the call before
    // the caller's array has changed.
    TPoint p = points[i];
    if (!Shift(p, dx, dy)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  // The same offsets passed for each point above, so these shifts cannot fail and their results
  // are ignored.
  for (int i = 0; i < count; ++i) Shift(points[i], dx, dy);
  return TRUE;
}

// Exchanges one field of the current state and returns its old value, or failure for a bad
// context. The value is not checked here; setters with a limited range must do so first. As the
// field is part of the state, SaveDC and RestoreDC cover it.
template <class V>
V Swap(HDC dc, V DcState::*field, V value, V failure) {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return failure;
  const V previous = c->state.*field;
  c->state.*field = value;
  return previous;
}

template <class V>
V Read(HDC dc, V DcState::*field, V failure) {
  const DeviceContext* c = LookupDC(dc);
  return c == nullptr ? failure : c->state.*field;
}

}  // namespace

HDC CreateCompatibleDC(HDC reference) noexcept {
  // The reference is only checked; nothing is taken from it.
  if (reference != nullptr && LookupDC(reference) == nullptr) return nullptr;
  return Guarded<HDC>(nullptr, [] {
    auto dc = std::make_unique<DeviceContext>();
    // The slots are filled without Hold, which would skip stock objects anyway. The first
    // SelectObject of each kind therefore has an earlier handle to return, which the caller can
    // select back later.
    dc->state.bitmap = StockBitmap();
    dc->state.pen = static_cast<HPEN>(StockObject(BLACK_PEN));
    dc->state.brush = static_cast<HBRUSH>(StockObject(WHITE_BRUSH));
    dc->state.font = static_cast<HFONT>(StockObject(SYSTEM_FONT));
    return static_cast<HDC>(Register(std::move(dc)));
  });
}

BOOL DeleteDC(HDC dc) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  // The current state and each saved one took their own holds, so all must give them back, and
  // before Unregister, after which c is no longer used. The objects themselves stay alive and can
  // then be deleted.
  ReleaseState(c->state);
  for (const DcState& s : c->saved) ReleaseState(s);
  Unregister(dc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return nullptr;
  GdiObject* o = Lookup(object);
  if (o == nullptr) return nullptr;
  switch (o->kind) {
    case Kind::Bitmap: {
      const auto* dib = static_cast<Dib*>(o);
      // Selecting the current bitmap again is a success that leaves the holds alone.
      if (object == c->state.bitmap) return object;
      // A bitmap can be in one context at a time. The owner lasts until the last hold goes, so a
      // bitmap found only in another context's saved state is refused as well. The stock bitmap is
      // exempt.
      if (!dib->stock && dib->selectedInto != nullptr && dib->selectedInto != dc) {
        SetLastError(ERROR_BUSY);
        return nullptr;
      }
      return Replace(dc, c->state.bitmap, object);
    }
    case Kind::Pen:
      return Replace(dc, c->state.pen, object);
    case Kind::Brush:
      return Replace(dc, c->state.brush, object);
    case Kind::Font:
      return Replace(dc, c->state.font, object);
    case Kind::Region: {
      // A region is copied into the state, not held, so the caller may delete it at once. The
      // result is the region's type cast to a handle, not an object that can be selected back.
      const int type = SelectClipRgn(dc, static_cast<HRGN>(object));
      return type == ERROR ? nullptr : reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(type));
    }
    case Kind::DC:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT objectType) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return nullptr;
  if (objectType == OBJ_BITMAP) return c->state.bitmap;
  if (objectType == OBJ_PEN) return c->state.pen;
  if (objectType == OBJ_BRUSH) return c->state.brush;
  if (objectType == OBJ_FONT) return c->state.font;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) noexcept {
  GdiObject* o = Lookup(object);
  // Contexts go through DeleteDC, which also gives back the holds of their states.
  if (o == nullptr || o->kind == Kind::DC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  // Saved states count too. Select a pen, call SaveDC, select another pen: the first still has one
  // hold and cannot be deleted, although it is no longer current.
  if (o->holds != 0) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  Unregister(object);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) noexcept {
  GdiObject* o = Lookup(object);
  if (o == nullptr) return 0;
  switch (o->kind) {
    case Kind::DC:
      return OBJ_MEMDC;
    case Kind::Bitmap:
      return OBJ_BITMAP;
    case Kind::Region:
      return OBJ_REGION;
    case Kind::Pen:
      return OBJ_PEN;
    case Kind::Brush:
      return OBJ_BRUSH;
    case Kind::Font:
      return OBJ_FONT;
  }
  return 0;
}

BOOL GdiFlush() noexcept { return TRUE; }

int SaveDC(HDC dc) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return 0;
  // push_back leaves the stack as it was when the copy or the growth fails.
  if (!Guarded(false, [&] { return c->saved.push_back(c->state), true; })) return 0;
  // The new entry takes its own holds, and only once the push has succeeded, so a failed save
  // leaves the counts as they were.
  HoldState(dc, c->state);
  // The new depth is the number RestoreDC accepts for this state: 1 for the first save, which
  // leaves 0 free to mean failure.
  return static_cast<int>(c->saved.size());
}

BOOL RestoreDC(HDC dc, int savedDC) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  const auto depth = static_cast<std::int64_t>(c->saved.size());
  // Negative numbers count back from the newest state. At depth 3, -1 gives 3 and -3 gives 1,
  // while -4 gives 0 and is refused below.
  const std::int64_t number = savedDC < 0 ? depth + savedDC + 1 : savedDC;
  if (savedDC == 0 || number < 1 || number > depth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto index = static_cast<std::size_t>(number - 1);
  // The restored state keeps the holds it took when it was saved; the
  // current state and the newer saved states give theirs up.
  ReleaseState(c->state);
  for (std::size_t i = index + 1; i < c->saved.size(); ++i) ReleaseState(c->saved[i]);
  // Moved out before the erase, which drops this entry along with the newer ones. A level can thus
  // be restored once per save.
  c->state = std::move(c->saved[index]);
  c->saved.erase(c->saved.begin() + static_cast<std::ptrdiff_t>(index), c->saved.end());
  return TRUE;
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous) noexcept {
  return SetOrigin(dc, &DcState::windowOrg, x, y, false, previous);
}
BOOL GetWindowOrgEx(HDC dc, POINT* origin) noexcept { return GetOrigin(dc, &DcState::windowOrg, origin); }
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* previous) noexcept {
  return SetOrigin(dc, &DcState::windowOrg, dx, dy, true, previous);
}
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) noexcept {
  return SetOrigin(dc, &DcState::viewportOrg, x, y, false, previous);
}
BOOL GetViewportOrgEx(HDC dc, POINT* origin) noexcept { return GetOrigin(dc, &DcState::viewportOrg, origin); }
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous) noexcept {
  return SetOrigin(dc, &DcState::viewportOrg, dx, dy, true, previous);
}
// The mapping is a shift without scaling, so both directions share MapPoints and differ in sign
// alone.
BOOL LPtoDP(HDC dc, POINT* points, int count) noexcept { return MapPoints(dc, points, count, 1); }
BOOL DPtoLP(HDC dc, POINT* points, int count) noexcept { return MapPoints(dc, points, count, -1); }

int SelectClipRgn(HDC dc, HRGN rgn) noexcept { return ExtSelectClipRgn(dc, rgn, RGN_COPY); }

int ExtSelectClipRgn(HDC dc, HRGN rgn, int mode) noexcept {
  // A null region is accepted with RGN_COPY alone and removes the clip region. Nothing has to be
  // built for that, so ChangeClip is not needed.
  if (mode == RGN_COPY && rgn == nullptr) {
    DeviceContext* c = LookupDC(dc);
    if (c == nullptr) return ERROR;
    c->state.hasClip = false;
    c->state.clip = Region{};
    return SIMPLEREGION;
  }
  if (LookupDC(dc) == nullptr) return ERROR;
  const RegionObject* r = LookupRegion(rgn);
  if (r == nullptr) return ERROR;
  if (mode < RGN_AND || mode > RGN_COPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  // The region is taken in device coordinates as it stands, unlike the logical rectangles of
  // ClipRect. RGN_COPY ignores the present clip; the other modes combine with it, or with the
  // whole plane if there is none.
  return ChangeClip(dc, [&](const DcState& s) {
    return mode == RGN_COPY ? r->region : Combine(s.hasClip ? s.clip : Unclipped(), r->region, mode);
  });
}

int OffsetClipRgn(HDC dc, int dx, int dy) noexcept {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return ERROR;
  // With no clip region there is nothing to move, and the whole plane counts as one rectangle.
  if (!c->state.hasClip) return SIMPLEREGION;
  if (!c->state.clip.Offset(dx, dy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  return c->state.clip.Type();
}

BOOL PtVisible(HDC dc, int x, int y) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  return Painter(*c).Visible(x + c->state.OffsetX(), y + c->state.OffsetY()) ? TRUE : FALSE;
}

BOOL RectVisible(HDC dc, const RECT* rect) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr || rect == nullptr) return FALSE;
  const TRect device = ToDeviceRect(c->state, *rect), surface = SurfaceRect(c->state);
  const TRect both{std::max(device.Left, surface.Left), std::max(device.Top, surface.Top),
                   std::min(device.Right, surface.Right), std::min(device.Bottom, surface.Bottom)};
  // Must come before the clip test, which lets everything through when there is no clip region. On
  // a bitmap 100 wide, a rectangle from 120 to 150 is cut to left 120 and right 100, so it is not
  // visible.
  if (both.Left >= both.Right || both.Top >= both.Bottom) return FALSE;
  return !c->state.hasClip || c->state.clip.Intersects(both) ? TRUE : FALSE;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) noexcept {
  return ClipRect(dc, left, top, right, bottom, RGN_AND);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) noexcept {
  return ClipRect(dc, left, top, right, bottom, RGN_DIFF);
}

int GetClipBox(HDC dc, RECT* box) noexcept {
  const DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return ERROR;
  if (box == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  return Guarded(ERROR, [&] {
    // Unlike GetClipRgn, this reports the clip region cut to the bitmap, and in logical
    // coordinates.
    const Region reach = Reachable(c->state);
    const TRect device = reach.Box();
    if (reach.Empty()) {
      *box = {};
    } else {
      // Drawing adds the offset, so going back subtracts it: a device right edge of 100 with an
      // offset of 10 gives 90. The result can leave the 32-bit range and is clamped. The empty box
      // above skips this and stays at zero.
      const std::int64_t dx = c->state.OffsetX(), dy = c->state.OffsetY();
      *box = {Clamp32(device.Left - dx), Clamp32(device.Top - dy), Clamp32(device.Right - dx),
              Clamp32(device.Bottom - dy)};
    }
    return reach.Type();
  });
}

int GetClipRgn(HDC dc, HRGN rgn) noexcept {
  const DeviceContext* c = LookupDC(dc);
  RegionObject* r = LookupRegion(rgn);
  if (c == nullptr || r == nullptr) return -1;
  // 0 means there is no clip region and rgn is left alone; 1 means it was filled, -1 that the call
  // failed.
  if (!c->state.hasClip) return 0;
  return Guarded(-1, [&] {
    // Copied first and moved in afterwards, so running out of memory leaves the caller's region as
    // it was.
    Region copy = c->state.clip;
    r->region = std::move(copy);
    return 1;
  });
}

HPEN CreatePen(int style, int width, COLORREF color) noexcept {
  if (style < PS_SOLID || style > PS_INSIDEFRAME || width < 0 || width > kMaxPenWidth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Guarded<HPEN>(nullptr, [&] {
    auto pen = std::make_unique<Pen>();
    pen->width = width == 0 ? 1 : width;
    const bool dashed = style >= PS_DASH && style <= PS_DASHDOTDOT;
    // Dashes are kept for pens one pixel wide. The test uses the adjusted width: a dashed pen of
    // width 0 has become 1 and stays dashed, one of width 3 turns solid.
    pen->style = dashed && pen->width > 1 ? PS_SOLID : style;
    pen->color = color;
    return static_cast<HPEN>(Register(std::move(pen)));
  });
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) noexcept {
  if (brush == nullptr || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Guarded<HBRUSH>(nullptr, [&] {
    auto b = std::make_unique<Brush>();
    b->style = brush->lbStyle;
    // A null brush has no use for a colour, so whatever the caller left in lbColor is dropped.
    b->color = brush->lbStyle == BS_SOLID ? brush->lbColor : 0;
    return static_cast<HBRUSH>(Register(std::move(b)));
  });
}

HBRUSH CreateSolidBrush(COLORREF color) noexcept {
  const LOGBRUSH brush{BS_SOLID, color, 0};
  return CreateBrushIndirect(&brush);
}

HGDIOBJ GetStockObject(int index) noexcept {
  // The brushes and pens form one run of indices; of the fonts beyond it, two are accepted.
  if ((index < WHITE_BRUSH || index > NULL_PEN) && index != SYSTEM_FONT && index != DEFAULT_GUI_FONT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Guarded<HGDIOBJ>(nullptr, [&] { return StockObject(index); });
}

// Zero is a real colour, black, so the colour functions report a bad context with CLR_INVALID.
COLORREF SetTextColor(HDC dc, COLORREF color) noexcept { return Swap(dc, &DcState::textColor, color, CLR_INVALID); }
COLORREF GetTextColor(HDC dc) noexcept { return Read(dc, &DcState::textColor, CLR_INVALID); }
COLORREF SetBkColor(HDC dc, COLORREF color) noexcept { return Swap(dc, &DcState::bkColor, color, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) noexcept { return Read(dc, &DcState::bkColor, CLR_INVALID); }

int SetBkMode(HDC dc, int mode) noexcept {
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Neither valid mode is 0, so 0 can report failure without being mistaken for an earlier mode.
  return Swap(dc, &DcState::bkMode, mode, 0);
}
int GetBkMode(HDC dc) noexcept { return Read(dc, &DcState::bkMode, 0); }

int SetPolyFillMode(HDC dc, int mode) noexcept {
  if (mode != ALTERNATE && mode != WINDING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Swap(dc, &DcState::polyFillMode, mode, 0);
}
int GetPolyFillMode(HDC dc) noexcept { return Read(dc, &DcState::polyFillMode, 0); }

int SetStretchBltMode(HDC dc, int mode) noexcept {
  // The modes are consecutive numbers. Among them the blits single out HALFTONE, which makes a
  // stretched plain copy smooth; masked and blended blits take the nearest pixel in every mode.
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Swap(dc, &DcState::stretchMode, mode, 0);
}
int GetStretchBltMode(HDC dc) noexcept { return Read(dc, &DcState::stretchMode, 0); }

}  // namespace swivlet
