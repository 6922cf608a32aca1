#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/Metafile.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/PictureFormats.h>

namespace swivlet {

namespace {

// Shared by every thread: lookups read under a shared lock, registrations
// append under an exclusive one. Every format of the platform is there from
// the first use on, made by the static initialiser, in the order that the
// platform's start-up has always given them (the built-in formats, then
// JPEG, then PNG), so that a program that never starts the application
// reads them all and a user's own registration, coming later, wins.
struct TFormatList {
  std::shared_mutex lock;
  std::deque<TFileFormat> formats;
};

TFormatList& Formats() {
  static TFormatList list{
      {}, [] {
        std::deque<TFileFormat> f;
        const TGraphicFactory metafile = [] { return std::unique_ptr<TGraphic>(std::make_unique<TMetafile>()); };
        f.push_back({"wmf", "Metafiles", "TMetafile", metafile});
        f.push_back({"emf", "Enhanced Metafiles", "TMetafile", metafile});
        f.push_back({"ico", "Icons", "TIcon", [] { return std::unique_ptr<TGraphic>(std::make_unique<TIcon>()); }});
        f.push_back(
            {"bmp", "Bitmaps", "TBitmap", [] { return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>()); }});
        const TGraphicFactory jpeg = [] { return std::unique_ptr<TGraphic>(std::make_unique<TJPEGImage>()); };
        f.push_back({"jpeg", "JPEG Image File", "TJPEGImage", jpeg});
        f.push_back({"jpg", "JPEG Image File", "TJPEGImage", jpeg});
        f.push_back({"png", "Portable Network Graphics", "TPNGObject",
                     [] { return std::unique_ptr<TGraphic>(std::make_unique<TPNGObject>()); }});
        // Cursor files are icon files of another type; an icon reads them,
        // drawn like icons (their hot spot means nothing to a picture).
        f.push_back({"cur", "Cursors", "TIcon", [] { return std::unique_ptr<TGraphic>(std::make_unique<TIcon>()); }});
        return f;
      }()};
  return list;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

void RegisterFileFormat(std::string extension, std::string description, std::string className, TGraphicFactory create) {
  TFileFormat format{Lower(extension), std::move(description), std::move(className), create};
  TFormatList& list = Formats();
  std::unique_lock guard(list.lock);
  list.formats.push_back(std::move(format));
}

const TFileFormat* FindFileFormatByExtension(std::string_view extension) {
  const std::string ext = Lower(extension);
  TFormatList& list = Formats();
  std::shared_lock guard(list.lock);
  const auto& f = list.formats;
  for (auto it = f.rbegin(); it != f.rend(); ++it)
    if (it->Extension == ext) return &*it;
  return nullptr;
}

const TFileFormat* FindFileFormatByClassName(std::string_view className) {
  TFormatList& list = Formats();
  std::shared_lock guard(list.lock);
  const auto& f = list.formats;
  for (auto it = f.rbegin(); it != f.rend(); ++it)
    if (it->ClassName == className) return &*it;
  return nullptr;
}

std::vector<TFileFormat> FileFormats() {
  TFormatList& list = Formats();
  std::shared_lock guard(list.lock);
  return {list.formats.begin(), list.formats.end()};
}

}  // namespace swivlet
