#pragma once
// Scope guards over the raster layer, the one home of each: a saved state,
// a temporary selection, a scratch context and an owner for a new object
// (region and bitmap owners among them); and the one way a failed
// raster-layer call becomes an exception.

#include <string>
#include <utility>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

// Saves the context's state on construction and restores exactly that
// state (and drops every state saved after it) on destruction. A state that
// cannot be saved raises, unless the caller asks to go on without one (a
// window's repaint, which must draw what it can): then nothing is restored.
class TSavedDC {
 public:
  enum TOnFailure { RaiseOnFailure, ContinueOnFailure };
  explicit TSavedDC(HDC dc, TOnFailure onFailure = RaiseOnFailure) : FDC(dc), FState(SaveDC(dc)) {
    if (FState == 0 && onFailure == RaiseOnFailure)
      Raise<EOutOfResources>("Out of system resources: cannot save a drawing context's state");
  }
  ~TSavedDC() {
    if (FState != 0) RestoreDC(FDC, FState);
  }
  TSavedDC(const TSavedDC&) = delete;
  TSavedDC& operator=(const TSavedDC&) = delete;
  int State() const { return FState; }

 private:
  HDC FDC;
  int FState;
};

// Selects a bitmap, pen or brush into the context for the scope and puts
// the previous object back at its end.
class TSelection {
 public:
  TSelection(HDC dc, HGDIOBJ object) : FDC(dc), FPrevious(SelectObject(dc, object)) {
    if (FPrevious == nullptr) Raise<EOutOfResources>("Out of system resources: cannot select a drawing object");
  }
  ~TSelection() { SelectObject(FDC, FPrevious); }
  TSelection(const TSelection&) = delete;
  TSelection& operator=(const TSelection&) = delete;

 private:
  HDC FDC;
  HGDIOBJ FPrevious;
};

// Raises for a raster-layer call that failed: EOutOfResources when the
// layer ran out of memory, E otherwise.
template <class E>
[[noreturn]] void RaiseRasterFailure(std::string message) {
  if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) Raise<EOutOfResources>(std::move(message));
  Raise<E>(std::move(message));
}

// A memory context made for one routine (compatible with another context
// when one is given) and deleted on every way out.
class TScratchDC {
 public:
  explicit TScratchDC(HDC compatible = nullptr) : FDC(CreateCompatibleDC(compatible)) {
    if (FDC == nullptr) RaiseRasterFailure<EOutOfResources>("Out of system resources: cannot create a drawing context");
  }
  ~TScratchDC() { Release(); }
  TScratchDC(const TScratchDC&) = delete;
  TScratchDC& operator=(const TScratchDC&) = delete;
  HDC Get() const { return FDC; }
  // Deletes the context early.
  void Release() noexcept {
    if (FDC != nullptr) DeleteDC(FDC);
    FDC = nullptr;
  }

 private:
  HDC FDC;
};

// Owns a new pen, brush, bitmap or region until Release hands it on; a
// routine that fails before then deletes it.
template <class H>
class TOwnedObject {
 public:
  explicit TOwnedObject(H object = nullptr) noexcept : FObject(object) {}
  ~TOwnedObject() {
    if (FObject != nullptr) DeleteObject(FObject);
  }
  TOwnedObject(const TOwnedObject&) = delete;
  TOwnedObject& operator=(const TOwnedObject&) = delete;
  H Get() const noexcept { return FObject; }
  H Release() noexcept { return std::exchange(FObject, nullptr); }

 private:
  H FObject;
};

using TOwnedRegion = TOwnedObject<HRGN>;
using TOwnedBitmap = TOwnedObject<HBITMAP>;

}  // namespace swivlet
