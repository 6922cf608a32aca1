#include "platform/graphics/Graphic.h"

void TGraphic::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  Changed(this);
}

void TGraphic::Changed(TObject*) { OnChange(this); }
