// Reads random Windows metafiles (placeable or plain): every input either raises EInvalidGraphic
// or gives a display list that keeps the reader's promises.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <swivlet/platform/rtl/SysUtils.h>

#include "fuzz/MetafileInvariants.h"

using namespace swivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto kind = codecs::SniffMetafile(bytes);
  if (!kind || *kind == codecs::MetafileKind::Emf) return 0;
  try {
    const codecs::Metafile mf = codecs::ReadMetafile(bytes);
    const std::string problem = metafile_check::Check(mf);
    if (!problem.empty()) {
      std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
      std::abort();
    }
  } catch (const EInvalidGraphic&) {
  }
  return 0;
}
