#include <filesystem>

#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

void TPicture::Install(std::unique_ptr<TGraphic> graphic) {
  if (graphic != nullptr) graphic->OnChange = TNotifyEvent(this, &TPicture::GraphicChanged);
  // The old graphic lives until the listeners have taken the new one: one
  // that refuses it (a control out of memory) may still point at the old.
  std::swap(FGraphic, graphic);
  try {
    Changed(this);
  } catch (...) {
    // The old graphic comes back, and the listeners hear of it again so that
    // none keeps the refused one. The first failure is the one reported.
    std::swap(FGraphic, graphic);
    try {
      Changed(this);
    } catch (...) {
    }
    throw;
  }
}

void TPicture::SetGraphic(const TGraphic* value) {
  std::unique_ptr<TGraphic> copy;
  if (value != nullptr) {
    TranslateOutOfMemory([&] {
      copy = value->NewInstance();
      copy->Assign(value);
    });
  }
  Install(std::move(copy));
}

TBitmap* TPicture::Bitmap() {
  if (auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get())) return bitmap;
  Install(TranslateOutOfMemory([] { return std::make_unique<TBitmap>(); }));
  return static_cast<TBitmap*>(FGraphic.get());
}

void TPicture::Assign(const TPersistent* source) {
  if (source == nullptr) {
    Install(nullptr);
  } else if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    SetGraphic(picture->Graphic());
  } else if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    SetGraphic(graphic);
  } else {
    TPersistent::Assign(source);
  }
}

void TPicture::AssignTo(TPersistent* dest) const {
  // A picture holding a graphic of the destination's kind hands it over.
  if (auto* graphic = dynamic_cast<TGraphic*>(dest); graphic != nullptr && FGraphic != nullptr) {
    graphic->Assign(FGraphic.get());
    return;
  }
  TPersistent::AssignTo(dest);
}

namespace {
std::string ExtensionOf(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

const TFileFormat& FormatFor(const std::string& fileName) {
  const std::string ext = ExtensionOf(fileName);
  const TFileFormat* format = FindFileFormatByExtension(ext);
  if (format == nullptr)
    Raise<EInvalidGraphic>("Unknown picture file extension (." + ext + ") of \"" + fileName + "\"");
  return *format;
}
}  // namespace

void TPicture::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TGraphic> graphic = TranslateOutOfMemory([&] {
    std::unique_ptr<TGraphic> g = FormatFor(fileName).Create();
    g->LoadFromFile(fileName);
    return g;
  });
  Install(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName) {
  if (FGraphic == nullptr) Raise<EInvalidGraphicOperation>("Cannot save an empty picture to \"" + fileName + "\"");
  TranslateOutOfMemory([&] { FGraphic->SaveToFile(fileName); });
}

void TPicture::ReadData(TStream& stream) {
  ReadFormData(TranslateOutOfMemory([&] { return stream.ReadRemaining(); }));
}

void TPicture::WriteData(TStream& stream) const {
  TranslateOutOfMemory([&] { stream.WriteBuffer(WriteFormData()); });
}

void TPicture::ReadFormData(std::span<const std::uint8_t> record) {
  if (record.size() == 1 && record[0] == 0) {  // the record of an empty picture
    Install(nullptr);
    return;
  }
  const TFileFormat* format = nullptr;
  std::unique_ptr<TGraphic> graphic = TranslateOutOfMemory([&] {
    const formdata::TPictureRecord parsed = formdata::ReadPictureRecord(record);
    format = FindFileFormatByClassName(parsed.ClassName);
    std::unique_ptr<TGraphic> g;
    if (format != nullptr) {
      g = format->Create();
      TBytesStream file(parsed.File);
      g->LoadFromStream(file);
    }
    return g;
  });
  Install(std::move(graphic));
}

std::vector<std::uint8_t> TPicture::WriteFormData() const {
  if (FGraphic == nullptr) return {0};
  return TranslateOutOfMemory([&] {
    TMemoryStream file;
    FGraphic->SaveToStream(file);
    return formdata::WritePictureRecord(FGraphic->ClassName(), file.Bytes());
  });
}

const TClassInfo& TPicture::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TPicture, TPersistent>("TPicture")
          .Binary("Data", &TPicture::HasData, &TPicture::ReadFormData, &TPicture::WriteFormData)
          .Build();
  return info;
}

void TPicture::GraphicChanged(TObject*) { Changed(this); }

void TPicture::Changed(TObject*) { OnChange(this); }

}  // namespace swivlet
