#pragma once
// TGraphic: the base of every picture kind a TPicture can hold.

#include "platform/classes/Classes.h"
#include "platform/classes/Events.h"

class TGraphic : public TPersistent {
 public:
  std::string_view ClassName() const override { return "TGraphic"; }

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }

  bool Transparent() const { return FTransparent; }
  // Stores the flag and, when it changes, reports a change before returning.
  virtual void SetTransparent(bool value);

  TNotifyEvent OnChange;

 protected:
  // Every change of the graphic ends here; the owning picture listens.
  virtual void Changed(TObject* sender);

 private:
  bool FTransparent = false;
};
