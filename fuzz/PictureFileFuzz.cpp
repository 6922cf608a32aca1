// Picture files of any name: the reader is chosen by the bytes' signature
// (the file here has no extension), and a picture that loads is written
// back as PNG, converting it. Anything but a clean exception, a failed
// load that changes the picture, or a loaded picture that cannot be
// written and read back at its size (or, when its pixels turn out damaged,
// a failed save that leaves a file), is a fault.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <swivlet/platform/codecs/Signature.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string base =
      (std::filesystem::temp_directory_path() / ("swivlet-picture-file-fuzz-" + std::to_string(::getpid()))).string();
  {
    std::FILE* file = std::fopen(base.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
  }
  TPicture picture;
  bool loaded = false;
  try {
    picture.LoadFromFile(base);
    loaded = true;
  } catch (const Exception&) {
    if (picture.Graphic() != nullptr) std::abort();  // a failed load leaves the picture as it was
  }
  std::remove(base.c_str());
  if (!loaded) return 0;
  // Chosen by the signature, since the name tells nothing.
  const codecs::PictureKind kind = codecs::DetectPictureKind({data, size});
  if (kind == codecs::PictureKind::Unknown) std::abort();
  const TFileFormat* format = FindFileFormatByExtension(codecs::ExtensionsOf(kind)[0]);
  if (format == nullptr || format->ClassName != picture.Graphic()->ClassName()) std::abort();
  // Small pictures only: converting a large one costs the fuzzer time and
  // finds nothing more.
  if (picture.Graphic()->Empty() || picture.Width() > 512 || picture.Height() > 512) return 0;
  const std::string png = base + ".png";
  try {
    picture.SaveToFile(png);
    TPicture back;
    back.LoadFromFile(png);
    if (back.Width() != picture.Width() || back.Height() != picture.Height()) std::abort();
  } catch (const EInvalidGraphic&) {
    // A JPEG is decoded when first drawn, so damage past its header shows
    // only now; the failed save leaves no file.
    if (std::filesystem::exists(png)) std::abort();
  } catch (const Exception&) {
    std::abort();
  }
  std::remove(png.c_str());
  return 0;
}
