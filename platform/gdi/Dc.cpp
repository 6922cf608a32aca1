// Device contexts and object selection and deletion.

#include "platform/gdi/Objects.h"

using namespace gdi::detail;

// The link between a context and its bitmap is kept at both ends: the context stores the bitmap's
// handle, and a bitmap that is not stock stores the context in selectedInto. SelectObject updates
// both ends, DeleteDC clears the bitmap's end before the context goes, and DeleteObject refuses a
// bitmap whose end is still set. The stock bitmap is shared between contexts, so its selectedInto
// is left alone.
HDC CreateCompatibleDC(HDC reference) {
  if (reference != nullptr && LookupDC(reference) == nullptr) return nullptr;
  const HBITMAP stock = StockBitmap();
  auto dc = std::make_unique<DeviceContext>();
  dc->bitmap = stock;
  return static_cast<HDC>(Register(std::move(dc)));
}

BOOL DeleteDC(HDC dc) {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return FALSE;
  // Without this the bitmap would keep naming a dead context and could be neither selected nor
  // deleted again.
  if (Dib* dib = LookupBitmap(c->bitmap); dib != nullptr && !dib->stock) dib->selectedInto = nullptr;
  Unregister(dc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return nullptr;
  GdiObject* o = Lookup(object);
  if (o == nullptr) return nullptr;
  if (o->kind == Kind::Bitmap) {
    auto* dib = static_cast<Dib*>(o);
    const auto bitmap = static_cast<HBITMAP>(object);
    // Tested before the busy check, because a bitmap already in this context has selectedInto set
    // and would otherwise fail with ERROR_BUSY.
    if (bitmap == c->bitmap) return object;
    if (!dib->stock && dib->selectedInto != nullptr) {
      SetLastError(ERROR_BUSY);
      return nullptr;
    }
    const HBITMAP previous = c->bitmap;
    if (Dib* old = LookupBitmap(previous); old != nullptr && !old->stock) old->selectedInto = nullptr;
    if (!dib->stock) dib->selectedInto = dc;
    c->bitmap = bitmap;
    return previous;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT objectType) {
  DeviceContext* c = LookupDC(dc);
  if (c == nullptr) return nullptr;
  if (objectType == OBJ_BITMAP) return c->bitmap;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* o = Lookup(object);
  if (o == nullptr || o->kind == Kind::DC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success but keeps the object, so callers may delete a stock handle without a special
  // case.
  if (o->stock) return TRUE;
  if (o->kind == Kind::Bitmap && static_cast<Dib*>(o)->selectedInto != nullptr) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  Unregister(object);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) {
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
  }
  return 0;
}

BOOL GdiFlush() { return TRUE; }
