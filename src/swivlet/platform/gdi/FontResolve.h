#pragma once
// Which face file a font request is drawn with: the family substitutes and
// the fontconfig lookup behind gdi/TextRender.h. Internal to platform/gdi.

#include <string>
#include <vector>

#include <swivlet/platform/gdi/TextRender.h>

namespace swivlet {

namespace gdi::detail {

struct TFontFile {
  std::string Path;  // empty: no face at all
  int Index = 0;     // face index within the file
  bool operator==(const TFontFile&) const = default;
};

// The face for a request (cached by request). Raises EOutOfMemory.
TFontFile ResolveFont(const TFontRequest& request);

// The family a name stands for when fontconfig looks it up: a metric
// substitute for the common desktop families, the name itself otherwise.
// Symbol-like families give the empty string and set symbol.
std::string SubstituteFamily(const std::string& family, bool& symbol);

// Whether the request names the Symbol face, whose text comes in that
// face's own encoding (Greek letters at the Latin letters' codes, either
// as they are or at U+F020 .. U+F0FF); a face without that encoding shows
// it after SymbolToUnicode.
bool UsesSymbolEncoding(const TFontRequest& request);
char32_t SymbolToUnicode(char32_t c);

// Replaces the fontconfig configuration and the fallback files; "" loads
// the system's. Clears the lookup cache.
void ResetFontLookup(const std::string& configFile, const std::vector<std::string>& fallbackFiles);

}  // namespace gdi::detail

}  // namespace swivlet
