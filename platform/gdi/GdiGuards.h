#pragma once
// Scope guards over the raster layer for code that must put a context back
// however it leaves a block: a saved state and a temporary selection.

#include "platform/gdi/Gdi.h"
#include "platform/rtl/SysUtils.h"

// Saves the context's state on construction and restores exactly that
// state (and drops every state saved after it) on destruction.
class TSavedDC {
 public:
  explicit TSavedDC(HDC dc) : FDC(dc), FState(SaveDC(dc)) {
    if (FState == 0) Raise<EOutOfResources>("Out of system resources: cannot save a drawing context's state");
  }
  ~TSavedDC() { RestoreDC(FDC, FState); }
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
