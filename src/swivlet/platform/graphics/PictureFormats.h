#pragma once
// The registry of picture formats: file extension, description and graphic
// class. Every format of the platform is there from the list's first use,
// in this order: wmf, emf, ico, bmp, jpeg, jpg, png, cur; a program need not
// start the application to read any of them.
// Registration and lookup are safe from any thread at once.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/graphics/Graphic.h>

namespace swivlet {

using TGraphicFactory = std::unique_ptr<TGraphic> (*)();

struct TFileFormat {
  std::string Extension;  // lower case, without the dot
  std::string Description;
  std::string ClassName;  // as picture records name it
  TGraphicFactory Create;
};

// Adds a format at the end of the list. Later registrations win lookups.
void RegisterFileFormat(std::string extension, std::string description, std::string className, TGraphicFactory create);

// Newest registration first; extensions compare without regard to case,
// class names exactly. nullptr when nothing matches. Entries never move or
// go away, so the pointers stay valid.
const TFileFormat* FindFileFormatByExtension(std::string_view extension);
const TFileFormat* FindFileFormatByClassName(std::string_view className);

// A copy of every format in registration order, as it is at the call (a
// registration on another thread cannot change it under the caller).
std::vector<TFileFormat> FileFormats();

}  // namespace swivlet
