/*
 * Implements default assignment as a double dispatch through the source, refusing a nil source
 * first because AssignTo is called on it.
 */
#include "platform/classes/Classes.h"

#include "platform/rtl/SysUtils.h"

void TPersistent::Assign(const TPersistent* source) {
  if (source == nullptr) Raise<EConvertError>("Cannot assign a nil to a " + std::string(ClassName()));
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const {
  const std::string destName = dest != nullptr ? std::string(dest->ClassName()) : std::string("nil");
  Raise<EConvertError>("Cannot assign a " + std::string(ClassName()) + " to a " + destName);
}
