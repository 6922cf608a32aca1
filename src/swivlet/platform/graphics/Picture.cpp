#include <filesystem>

#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/codecs/Signature.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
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

// The reader for a file: the one its extension names when the bytes agree
// or tell nothing, else the one its signature names. A registered
// extension of a kind without a signature known here (a user's own format)
// is trusted as it is.
const TFileFormat& ReaderFor(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  const std::string ext = ExtensionOf(fileName);
  const TFileFormat* named = ext.empty() ? nullptr : FindFileFormatByExtension(ext);
  const codecs::PictureKind claimed = codecs::KindOfExtension(ext);
  if (named != nullptr && claimed == codecs::PictureKind::Unknown) return *named;
  const codecs::PictureKind kind = codecs::DetectPictureKind(bytes);
  if (kind != codecs::PictureKind::Unknown) {
    if (named != nullptr && claimed == kind) return *named;
    for (std::string_view e : codecs::ExtensionsOf(kind))
      if (const TFileFormat* format = FindFileFormatByExtension(e)) return *format;
  }
  // The bytes name no format: the extension's reader says what is wrong.
  if (named != nullptr) return *named;
  Raise<EInvalidGraphic>("Unknown picture format: neither the name nor the contents of \"" + fileName +
                         "\" identify one");
}

// A copy of graphic in the format that writes an extension, or nullptr
// when the graphic is written as it is.
std::unique_ptr<TGraphic> WriterFor(const std::string& fileName, std::string_view ext, TGraphic& graphic,
                                    int jpegQuality) {
  if (ext.empty()) return nullptr;  // no name of a format: the graphic's own
  const TFileFormat* named = FindFileFormatByExtension(ext);
  if (named != nullptr && named->ClassName == graphic.ClassName()) return nullptr;
  switch (codecs::KindOfExtension(ext)) {
    case codecs::PictureKind::Png: {
      auto png = std::make_unique<TPNGObject>();
      png->Assign(&graphic);
      return png;
    }
    case codecs::PictureKind::Jpeg: {
      auto jpeg = std::make_unique<TJPEGImage>();
      jpeg->SetCompressionQuality(jpegQuality);
      jpeg->Assign(&graphic);
      return jpeg;
    }
    case codecs::PictureKind::Bmp:
      return CreateBitmapFromGraphic(graphic, clWhite);
    default:
      Raise<EInvalidGraphicOperation>("Cannot save a " + std::string(graphic.ClassName()) + " as \"" + fileName +
                                      "\": there is no writer of ." + std::string(ext) +
                                      " files for it (.png, .jpg, .jpeg and .bmp are written from any picture)");
  }
}

std::vector<std::uint8_t> Encode(TGraphic& graphic, const std::string& fileName, std::string_view ext,
                                 int jpegQuality) {
  return TranslateOutOfMemory([&] {
    const std::unique_ptr<TGraphic> converted = WriterFor(fileName, ext, graphic, jpegQuality);
    TGraphic& writer = converted != nullptr ? *converted : graphic;
    TMemoryStream bytes;
    writer.SaveToStream(bytes);
    return bytes.TakeBytes();
  });
}

}  // namespace

namespace graphics {

std::vector<std::uint8_t> EncodeGraphic(TGraphic& graphic, std::string_view extension, int jpegQuality) {
  std::string name(".");
  name.append(extension);  // what messages call the file
  return Encode(graphic, name, extension, jpegQuality);
}

void SaveGraphicToFile(TGraphic& graphic, const std::string& fileName) {
  // Into memory first, so that a graphic that cannot be written leaves no
  // file behind.
  TranslateOutOfMemory([&] { WritePictureFile(fileName, Encode(graphic, fileName, ExtensionOf(fileName), 90)); });
}

}  // namespace graphics

void TPicture::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TGraphic> graphic = TranslateOutOfMemory([&] {
    std::vector<std::uint8_t> bytes = graphics::ReadPictureFile(fileName);
    std::unique_ptr<TGraphic> g = ReaderFor(fileName, bytes).Create();
    TMemoryStream file(std::move(bytes));
    g->LoadFromStream(file);
    return g;
  });
  Install(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName) {
  if (FGraphic == nullptr || FGraphic->Empty())
    Raise<EInvalidGraphicOperation>("Cannot save an empty picture to \"" + fileName + "\"");
  FGraphic->SaveToFile(fileName);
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
