/*
 * A picture owns at most one graphic and replaces it as a whole through Install, which also routes
 * the graphic's change events to the picture's own. Files choose the graphic's class by extension,
 * streamed records by a stored class name. A new graphic is loaded or copied in full before it is
 * installed, so a failure on the way leaves the old one in place. A record is one length byte, the
 * class name and the graphic's own length-prefixed data; an empty picture is a single zero byte.
 */
#include "platform/graphics/Picture.h"

#include <filesystem>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/PictureFormats.h"
#include "platform/rtl/SysUtils.h"

const TClassInfo& TPicture::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TPicture, TPersistent>("TPicture")
                                     .Binary("Data", &TPicture::HasData, &TPicture::ReadRecord, &TPicture::WriteRecord)
                                     .Build();
  return info;
}

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

// Destroys the previous graphic, so pointers obtained from the picture earlier are dead after
// this. A null graphic empties the picture, and a change is reported in either case.
void TPicture::Install(std::unique_ptr<TGraphic> graphic) {
  if (graphic != nullptr) graphic->OnChange = TNotifyEvent(this, &TPicture::GraphicChanged);
  FGraphic = std::move(graphic);
  Changed(this);
}

void TPicture::SetGraphic(const TGraphic* value) {
  std::unique_ptr<TGraphic> copy;
  if (value != nullptr) {
    // The picture keeps a copy and the caller keeps value. Since the copy is finished before
    // Install, value may even be the graphic this picture holds now.
    copy = value->NewInstance();
    copy->Assign(value);
  }
  Install(std::move(copy));
}

TBitmap* TPicture::Bitmap() {
  // Nothing is converted: a graphic of another kind, such as a JPEG, is discarded for a new empty
  // bitmap, and that reports a change.
  if (auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get())) return bitmap;
  Install(std::make_unique<TBitmap>());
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
  // "photo.jpg" yields ".jpg" and then "jpg"; a name without an extension yields an empty string.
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
  // The format is settled before the file is opened, so an unknown extension fails without
  // touching the disk.
  std::unique_ptr<TGraphic> graphic = FormatFor(fileName).Create();
  graphic->LoadFromFile(fileName);
  Install(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName) {
  if (FGraphic == nullptr) Raise<EInvalidGraphicOperation>("Cannot save an empty picture to \"" + fileName + "\"");
  FGraphic->SaveToFile(fileName);
}

void TPicture::ReadData(TStream& stream) {
  std::uint8_t length = 0;
  stream.ReadBuffer(&length, 1);
  std::string className(length, '\0');
  stream.ReadBuffer(className.data(), className.size());
  if (className.empty()) {  // the record of an empty picture
    Install(nullptr);
    return;
  }
  const TFileFormat* format = FindFileFormatByClassName(className);
  if (format == nullptr) {
    // Skip the graphic's data so that whatever follows stays readable.
    std::uint8_t size[4];
    stream.ReadBuffer(size, sizeof size);
    // Built in 64 bits so that a top byte of 80 hex gives 2147483648 and not a negative distance
    // that would seek backwards.
    const std::int64_t skip = std::int64_t{size[0]} | (std::int64_t{size[1]} << 8) | (std::int64_t{size[2]} << 16) |
                              (std::int64_t{size[3]} << 24);
    if (skip > stream.Size() - stream.Position())
      Raise<EReadError>("Picture record of class " + className + " claims " + std::to_string(skip) +
                        " bytes that are not there");
    stream.Seek(skip, TSeekOrigin::soCurrent);
    // An unknown class is not an error: its data is passed over and the picture ends up empty.
    Install(nullptr);
    return;
  }
  std::unique_ptr<TGraphic> graphic = format->Create();
  graphic->ReadData(stream);
  Install(std::move(graphic));
}

void TPicture::WriteData(TStream& stream) const {
  const std::string className = FGraphic != nullptr ? std::string(FGraphic->ClassName()) : std::string();
  // The length has to fit one byte. A name of 256 characters would be stored as length 0 and read
  // back as an empty picture.
  if (className.size() > 255)
    Raise<EWriteError>("Graphic class name " + className + " is too long for a picture record");
  const auto length = static_cast<std::uint8_t>(className.size());
  stream.WriteBuffer(&length, 1);
  stream.WriteBuffer(className.data(), className.size());
  if (FGraphic != nullptr) FGraphic->WriteData(stream);
}

// Edits made directly to the held graphic arrive here through the handler set in Install.
void TPicture::GraphicChanged(TObject*) { Changed(this); }

void TPicture::Changed(TObject*) { OnChange(this); }

void TPicture::ReadRecord(std::span<const std::uint8_t> bytes) {
  // Bytes left over after the record are ignored.
  TBytesStream stream(bytes);
  ReadData(stream);
}

std::vector<std::uint8_t> TPicture::WriteRecord() const {
  TMemoryStream stream;
  WriteData(stream);
  return stream.TakeBytes();
}
