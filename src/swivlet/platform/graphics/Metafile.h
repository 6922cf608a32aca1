#pragma once
// TMetafile: an enhanced (EMF) or Windows (WMF) metafile, kept as the file
// was read and played onto a canvas when drawn, scaled to the rectangle.
// Pixels the metafile does not draw keep what lay beneath, so a metafile is
// always transparent; writes of Transparent are ignored.

#include <cstdint>
#include <memory>
#include <vector>

#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/graphics/Graphic.h>

namespace swivlet {

class TMetafile : public TGraphic {
 public:
  std::string_view ClassName() const override { return "TMetafile"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TMetafile>(); }
  // Takes another metafile's file and display list; nil empties this one.
  void Assign(const TPersistent* source) override;

  // The picture's size in pixels at 96 pixels per inch, from its header.
  int Width() const override { return FMetafile ? FMetafile->header.width : 0; }
  int Height() const override { return FMetafile ? FMetafile->header.height : 0; }
  // The size is the file's; these writes change nothing.
  void SetWidth(int) override {}
  void SetHeight(int) override {}

  bool Transparent() const override { return true; }
  void SetTransparent(bool) override {}

  // True for an EMF, false for a WMF (and for an empty metafile).
  bool Enhanced() const { return FMetafile && FMetafile->header.kind == codecs::MetafileKind::Emf; }
  // The header of the file read; nil while empty.
  const codecs::MetafileHeader* Header() const { return FMetafile ? &FMetafile->header : nullptr; }

  // Reads and checks the whole file; a bad file raises EInvalidGraphic and
  // leaves the metafile as it was.
  void LoadFromStream(TStream& stream) override;
  // Writes the file as it was read.
  void SaveToStream(TStream& stream) override;

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) override;

 private:
  std::vector<std::uint8_t> FData;
  // Never changed once read, so copies made by Assign share it.
  std::shared_ptr<const codecs::Metafile> FMetafile;
};

}  // namespace swivlet
