#pragma once
// Owners of raster-layer objects for the graphics code and the control, and
// the one way a failed raster-layer call becomes an exception.

#include <string>
#include <utility>

#include "platform/gdi/Gdi.h"
#include "platform/rtl/SysUtils.h"

// Raises for a raster-layer call that failed: EOutOfResources when the
// layer ran out of memory, E otherwise.
template <class E>
[[noreturn]] void RaiseRasterFailure(std::string message) {
  if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) Raise<EOutOfResources>(std::move(message));
  Raise<E>(std::move(message));
}

// A memory context made for one routine and deleted on every way out.
class TScratchDC {
 public:
  TScratchDC() : FDC(CreateCompatibleDC(nullptr)) {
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
