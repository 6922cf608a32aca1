#pragma once
// Writes a palette DIB as a Windows BMP file. Kept apart from the drawing so
// that the generator can switch to the codecs library's writer by changing
// one call.

#include "platform/codecs/Image.h"
#include "platform/rtl/Streams.h"

namespace arrowgen {

// Writes the file header, a 40-byte info header (no compression, resolution
// 0 x 0, every palette entry counted as used, none as important), the
// palette and the rows exactly as the DIB holds them. Only 1-, 4- and 8-bit
// DIBs with a palette of at most 2^bitCount entries are accepted; anything
// else, or pixel data of the wrong length, raises EWriteError.
void WriteBmpFile(const codecs::Dib& dib, TStream& stream);

}  // namespace arrowgen
