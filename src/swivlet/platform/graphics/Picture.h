#pragma once
// TPicture: holds one graphic of any registered kind, reads and writes it as
// a file or as a picture record, and reports every change of itself or of
// its graphic.
// Threads: different pictures may load, save and draw on different threads
// at once (the format registry is safe from any thread); one picture used
// from two threads at once needs the caller's own lock.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/graphics/Graphic.h>
#include <swivlet/platform/rtl/Streams.h>

namespace swivlet {

class TBitmap;

class TPicture : public TPersistent {
  SWIVLET_PUBLISHED_CLASS(TPicture)

 public:
  TPicture();
  ~TPicture() override;

  // The graphic, owned by the picture; nil when the picture is empty.
  TGraphic* Graphic() const { return FGraphic.get(); }
  // Every call that replaces the graphic reports it through OnChange; when
  // a listener raises, the old graphic is put back (and reported again) and
  // the exception passes on, so a failed call leaves the picture as it was.

  // Replaces the graphic with a copy of value (nil empties the picture).
  void SetGraphic(const TGraphic* value);
  // The graphic as a bitmap; a picture holding anything else first takes a
  // new, empty bitmap in its place.
  TBitmap* Bitmap();

  int Width() const { return FGraphic != nullptr ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic != nullptr ? FGraphic->Height() : 0; }

  // Takes a copy of a picture's or a graphic's contents; nil empties the
  // picture. Anything else raises EConvertError and changes nothing.
  void Assign(const TPersistent* source) override;

  // Reads the file with the registered format its extension names; when
  // the file's first bytes are those of another format (a PNG named .jpg),
  // or the name has no extension of a registered format, with the format
  // its signature names (codecs::DetectPictureKind). Raises EFOpenError or
  // EReadError for a file that cannot be read, and EInvalidGraphic, naming
  // the file, for an empty one or one that neither its name nor its bytes
  // identify. A failed load leaves the picture as it was.
  void LoadFromFile(const std::string& fileName);
  // The graphic written in the format the extension names
  // (graphics::SaveGraphicToFile). Raises EInvalidGraphicOperation, before
  // anything is written, for an empty picture.
  void SaveToFile(const std::string& fileName);

  // The picture record, from the stream's position to its end: the
  // graphic's class name as one length byte and ASCII, a 32-bit
  // little-endian length and the file. A class name that is not registered
  // leaves the picture empty and raises nothing. A record that is malformed
  // (EReadError) or whose file the graphic cannot read raises, leaving the
  // picture as it was. An empty picture's record is a single zero byte.
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;

  // The same record as the published binary property Data of form data.
  bool HasData() const { return FGraphic != nullptr; }
  void ReadFormData(std::span<const std::uint8_t> record);
  std::vector<std::uint8_t> WriteFormData() const;

  TNotifyEvent OnChange;

 protected:
  void AssignTo(TPersistent* dest) const override;
  virtual void Changed(TObject* sender);

 private:
  void GraphicChanged(TObject* sender);
  void Install(std::unique_ptr<TGraphic> graphic);

  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace swivlet
