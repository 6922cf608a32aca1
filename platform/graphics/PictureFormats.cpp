/*
 * Keeps one process-wide table of picture formats, seeded with four built-in ones and extended by
 * registration. Both lookups search it from the newest entry back, so a later registration
 * overrides an earlier one without removing it.
 */
#include "platform/graphics/PictureFormats.h"

#include <algorithm>
#include <cctype>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Metafile.h"

namespace {

// Built on first use, so registering works even during static initialisation. A deque's push_back
// leaves existing elements in place, so pointers the lookups returned stay valid.
std::deque<TFileFormat>& Formats() {
  static std::deque<TFileFormat> formats = [] {
    std::deque<TFileFormat> f;
    const TGraphicFactory metafile = [] { return std::unique_ptr<TGraphic>(std::make_unique<TMetafile>()); };
    f.push_back({"wmf", "Metafiles", "TMetafile", metafile});
    f.push_back({"emf", "Enhanced Metafiles", "TMetafile", metafile});
    f.push_back({"ico", "Icons", "TIcon", [] { return std::unique_ptr<TGraphic>(std::make_unique<TIcon>()); }});
    f.push_back({"bmp", "Bitmaps", "TBitmap", [] { return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>()); }});
    return f;
  }();
  return formats;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

void RegisterFileFormat(std::string extension, std::string description, std::string className, TGraphicFactory create) {
  Formats().push_back({Lower(extension), std::move(description), std::move(className), create});
}

// Ignores case but expects no dot: "BMP" finds "bmp", ".bmp" gives null.
const TFileFormat* FindFileFormatByExtension(std::string_view extension) {
  const std::string ext = Lower(extension);
  const auto& f = Formats();
  for (auto it = f.rbegin(); it != f.rend(); ++it)
    if (it->Extension == ext) return &*it;
  return nullptr;
}

const TFileFormat* FindFileFormatByClassName(std::string_view className) {
  const auto& f = Formats();
  // Case matters here. Of the built-in entries, "TMetafile" yields "emf", added after "wmf".
  for (auto it = f.rbegin(); it != f.rend(); ++it)
    if (it->ClassName == className) return &*it;
  return nullptr;
}

const std::deque<TFileFormat>& FileFormats() { return Formats(); }
