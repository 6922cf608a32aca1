// Picture records from form data: the class name is looked up among the
// registered formats and the graphic reads the file. Anything but a clean
// exception, or a picture that fails to write itself back, is a fault.

#include <cstdint>
#include <cstdlib>

#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    RegisterJPEGFormat();
    RegisterPNGFormat();
    return true;
  }();
  (void)registered;
  TPicture picture;
  try {
    picture.ReadFormData({data, size});
  } catch (const Exception&) {
    if (picture.Graphic() != nullptr) std::abort();  // a failed read leaves the picture as it was
    return 0;
  }
  if (picture.Graphic() != nullptr) {
    if (picture.Width() < 0 || picture.Height() < 0) std::abort();
    try {
      (void)picture.WriteFormData();
    } catch (const Exception&) {
      std::abort();
    }
  }
  return 0;
}
