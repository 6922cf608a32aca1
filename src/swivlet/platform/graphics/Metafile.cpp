/*
 * Keeps a metafile in two forms that must change together: the file's bytes, which saving writes
 * back, and the parsed records, which drawing plays. Loading and assigning finish whatever can
 * fail before they touch either member, then report the change.
 */
#include <swivlet/platform/graphics/Canvas.h>
#include <swivlet/platform/graphics/Metafile.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

void TMetafile::Assign(const TPersistent* source) {
  if (source == nullptr) {
    FData.clear();
    FMetafile.reset();
    Changed(this);
    return;
  }
  if (const auto* metafile = dynamic_cast<const TMetafile*>(source)) {
    if (metafile == this) return;
    std::vector<std::uint8_t> data = TranslateOutOfMemory([&] { return metafile->FData; });
    FData = std::move(data);
    FMetafile = metafile->FMetafile;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TMetafile::LoadFromStream(TStream& stream) {
  // Parsing works on the local bytes, so an exception from reading or parsing leaves both members
  // as they were.
  auto [data, metafile] = TranslateOutOfMemory([&] {
    std::vector<std::uint8_t> bytes = stream.ReadRemaining();
    auto read = std::make_shared<const codecs::Metafile>(codecs::ReadMetafile(bytes));
    return std::pair(std::move(bytes), std::move(read));
  });
  FData = std::move(data);
  FMetafile = std::move(metafile);
  Changed(this);
}

void TMetafile::SaveToStream(TStream& stream) { stream.WriteBuffer(FData); }

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
  // An empty metafile has no records and draws nothing.
  if (FMetafile) graphics::PlayMetafile(canvas.Handle(), *FMetafile, rect);
}

}  // namespace swivlet
