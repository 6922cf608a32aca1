#include <string>
#include <vector>

#include <swivlet/platform/graphics/Graphic.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

void TGraphic::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  Changed(this);
}

void TGraphic::Changed(TObject*) { OnChange(this); }

void TGraphic::LoadFromFile(const std::string& fileName) {
  TranslateOutOfMemory([&] {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
  });
}

void TGraphic::SaveToFile(const std::string& fileName) {
  // Into memory first, so that a graphic that cannot be written leaves no
  // truncated file behind.
  TranslateOutOfMemory([&] {
    TMemoryStream bytes;
    SaveToStream(bytes);
    TFileStream file(fileName, TFileMode::fmCreate);
    file.WriteBuffer(bytes.Bytes());
  });
}

}  // namespace swivlet
