#pragma once
// TGraphic: the base of every picture kind a TPicture can hold.
// Threads: different graphics may be used from different threads at once;
// one graphic used from two threads at once (reading or drawing included:
// some kinds decode on first use) needs the caller's own lock. A graphic
// may be made on one thread and used or freed on another.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

class TCanvas;

class TGraphic : public TPersistent {
 public:
  std::string_view ClassName() const override { return "TGraphic"; }

  // A new, empty graphic of the same class.
  virtual std::unique_ptr<TGraphic> NewInstance() const = 0;

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }

  virtual bool Transparent() const { return FTransparent; }
  // Stores the flag and, when it changes, reports a change before returning.
  virtual void SetTransparent(bool value);

  // Reads a whole file of the graphic's format from the stream's position
  // to its end. A failed read raises and leaves the graphic as it was.
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // The whole file through LoadFromStream; an empty file raises
  // EInvalidGraphic (an empty stream is what an empty graphic writes, but
  // an empty file is no picture).
  void LoadFromFile(const std::string& fileName);
  // Writes the format the extension names, as graphics::SaveGraphicToFile
  // does: the graphic's own bytes for its own extension or none, else
  // converted (.png, .jpg, .jpeg, .bmp), else an error.
  void SaveToFile(const std::string& fileName);

  TNotifyEvent OnChange;

 protected:
  friend class TCanvas;
  // Draws the whole graphic scaled to fill rect on the canvas: a bitmap
  // copies its pixels (leaving its key colour undrawn when Transparent);
  // kinds with see-through parts leave what lies beneath there.
  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

  // Every change of the graphic ends here; the owning picture listens.
  virtual void Changed(TObject* sender);

 private:
  bool FTransparent = false;
};

namespace graphics {

// The whole file. Raises EFOpenError naming the file and the reason when it
// cannot be opened or is a directory, EReadError when reading it fails, and
// EInvalidGraphic when it is empty.
std::vector<std::uint8_t> ReadPictureFile(const std::string& fileName);

// Writes bytes as the file fileName so that it is never seen half-written:
// into a new file of a temporary name in the same directory, renamed over
// fileName once complete; on any failure the temporary file is removed and
// an existing fileName is left as it was. Raises EFCreateError (the file
// cannot be made) or EWriteError (writing, closing or renaming failed),
// naming the file and the reason.
void WritePictureFile(const std::string& fileName, std::span<const std::uint8_t> bytes);

// Writes graphic as the file fileName in the format its extension names:
// .png a PNG, .jpg and .jpeg a JPEG (quality 90), .bmp a bitmap, converting
// a graphic of another kind (drawn at its size over white where it has no
// pixels of its own); an extension of the graphic's own format, or none,
// writes the graphic as it is. Raises EInvalidGraphicOperation, before
// anything is written, for an extension with no writer for the graphic.
// Written through WritePictureFile, so a failed save leaves no partial file.
void SaveGraphicToFile(TGraphic& graphic, const std::string& fileName);

// The bytes SaveGraphicToFile writes for a file of that extension (without
// the dot; empty for the graphic's own format), with JPEG at jpegQuality
// (1 to 100, else ERangeError). For a program that writes the file itself.
std::vector<std::uint8_t> EncodeGraphic(TGraphic& graphic, std::string_view extension, int jpegQuality = 90);

}  // namespace graphics

}  // namespace swivlet
