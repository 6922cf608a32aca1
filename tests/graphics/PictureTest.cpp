/*
 * Exercises a picture holder and the table of file formats behind it, using a small graphic whose
 * stored form is simply its bytes. Tests put that graphic into a picture directly, through a
 * hand-built record or through a file, then compare bytes, width or the change events a listener
 * has counted. The format table is shared by the whole program, so tests that need the extra
 * format register it first and rely only on the position of the built-in rows at the front.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

namespace {

class Listener : public TObject {
 public:
  void Changed(TObject* sender) {
    ++count;
    last = sender;
  }
  int count = 0;
  // Not owned, and only compared by address.
  TObject* last = nullptr;
};

// A graphic kind of the tests' own: its file is its bytes.
class TBlob : public TGraphic {
 public:
  std::string_view ClassName() const override { return "TBlob"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TBlob>(); }
  // One pixel of width for each byte, so a test can check through the picture's width how much
  // data arrived.
  int Width() const override { return static_cast<int>(bytes.size()); }
  int Height() const override { return bytes.empty() ? 0 : 1; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  // Another blob is copied and announced through Changed, which is how a listener hears of it; any
  // other source is left to the base class.
  void Assign(const TPersistent* source) override {
    if (const auto* b = dynamic_cast<const TBlob*>(source)) {
      bytes = b->bytes;
      Changed(this);
      return;
    }
    TGraphic::Assign(source);
  }
  void LoadFromStream(TStream& s) override {
    auto data = s.ReadRemaining();
    // The check comes before the member is replaced, so a refused load keeps the old bytes. A
    // leading 'X' gives the tests a way to make the graphic itself fail.
    if (!data.empty() && data[0] == 'X') Raise<EInvalidGraphic>("TBlob: bad data");
    bytes = std::move(data);
  }
  void SaveToStream(TStream& s) override { s.WriteBuffer(bytes); }
  void Draw(TCanvas&, const TRect&) override {}
  std::vector<std::uint8_t> bytes;
};

// The static initialiser runs once per process, so tests can call this in any order, alone or
// together, without adding a second row.
void RegisterBlob() {
  static const bool once = [] {
    RegisterFileFormat("BLB", "Blobs", "TBlob", [] { return std::unique_ptr<TGraphic>(std::make_unique<TBlob>()); });
    return true;
  }();
  (void)once;
}

// Builds a record as one byte of name length, the name, four bytes of data length with the lowest
// first, then the data. "TBlob" with "abc" gives 5, the five letters, 3, 0, 0, 0 and the three
// data bytes. The name must fit its one-byte length.
std::vector<std::uint8_t> Record(const std::string& cls, const std::string& file) {
  const auto m = static_cast<std::uint32_t>(file.size());
  std::string r;
  r += static_cast<char>(cls.size());
  r += cls;
  for (int k = 0; k < 4; ++k) r += static_cast<char>(m >> (8 * k));
  r += file;
  return std::vector<std::uint8_t>(r.begin(), r.end());
}

// An empty result can mean no graphic, a graphic of another class or a blob without bytes.
std::vector<std::uint8_t> BlobBytes(const TPicture& p) {
  const auto* blob = dynamic_cast<const TBlob*>(p.Graphic());
  return blob != nullptr ? blob->bytes : std::vector<std::uint8_t>{};
}

}  // namespace

TEST(PictureFormats, BuiltInsInOrderAndNewestRegistrationWins) {
  RegisterBlob();
  const auto& f = FileFormats();
  ASSERT_GE(f.size(), 4u);
  const char* expected[][3] = {{"wmf", "Metafiles", "TMetafile"},
                               {"emf", "Enhanced Metafiles", "TMetafile"},
                               {"ico", "Icons", "TIcon"},
                               {"bmp", "Bitmaps", "TBitmap"}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(f[static_cast<std::size_t>(k)].Extension, expected[k][0]);
    EXPECT_EQ(f[static_cast<std::size_t>(k)].Description, expected[k][1]);
    EXPECT_EQ(f[static_cast<std::size_t>(k)].ClassName, expected[k][2]);
  }
  EXPECT_EQ(FindFileFormatByExtension("BMP")->ClassName, "TBitmap");
  EXPECT_EQ(FindFileFormatByExtension("blb")->ClassName, "TBlob");
  EXPECT_EQ(FindFileFormatByClassName("tbitmap"), nullptr);  // class names are case-sensitive
  // The two metafile rows share a class; the newer one answers.
  EXPECT_EQ(FindFileFormatByClassName("TMetafile")->Extension, "emf");
  EXPECT_EQ(FindFileFormatByClassName("TMetafile")->Create()->ClassName(), "TMetafile");
}

TEST(Picture, AssignCopiesNotifiesAndRefusesStrangers) {
  RegisterBlob();
  TPicture picture;
  Listener listener;
  picture.OnChange = TNotifyEvent(&listener, &Listener::Changed);
  TBlob blob;
  blob.bytes = {1, 2, 3};
  picture.Assign(&blob);
  ASSERT_NE(picture.Graphic(), nullptr);
  // The picture must hold its own copy, not the caller's object on the stack.
  EXPECT_NE(picture.Graphic(), &blob);
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(listener.count, 1);
  EXPECT_EQ(listener.last, &picture);

  // A change of the graphic itself reaches the picture's listener, with the
  // picture as sender.
  picture.Graphic()->SetTransparent(true);
  EXPECT_EQ(listener.count, 2);
  EXPECT_EQ(listener.last, &picture);

  TPicture other;
  other.Assign(&picture);
  EXPECT_EQ(BlobBytes(other), blob.bytes);

  TPersistent stranger;
  EXPECT_THROW(picture.Assign(&stranger), EConvertError);
  EXPECT_EQ(picture.Width(), 3);

  picture.Assign(nullptr);
  EXPECT_EQ(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Width(), 0);
  // Three, not four: the refused Assign above raised no event, and clearing the picture raised
  // one.
  EXPECT_EQ(listener.count, 3);

  // Asking an empty picture for its bitmap makes it hold one.
  ASSERT_NE(picture.Bitmap(), nullptr);
  EXPECT_EQ(picture.Graphic()->ClassName(), "TBitmap");
}

TEST(Picture, RecordsRoundTripAndUnknownClassesLeaveThePictureEmpty) {
  RegisterBlob();
  {
    const auto record = Record("TBlob", "hello");
    TBytesStream in(record);
    TPicture p;
    p.ReadData(in);
    ASSERT_NE(p.Graphic(), nullptr);
    EXPECT_EQ(p.Width(), 5);
    TMemoryStream out;
    p.WriteData(out);
    EXPECT_EQ(out.Bytes(), Record("TBlob", "hello"));
  }
  {
    // Unregistered: empty, and no error.
    const auto bytes = Record("TNoSuchGraphic", "abc");
    TBytesStream in(bytes);
    TPicture p;
    TBlob blob;
    // The picture starts with a graphic, so the null afterwards shows that the read dropped it.
    p.Assign(&blob);
    p.ReadData(in);
    EXPECT_EQ(p.Graphic(), nullptr);
  }
  {
    // The record of an empty picture is an empty class name.
    TPicture empty;
    TMemoryStream out;
    empty.WriteData(out);
    EXPECT_EQ(out.Bytes(), std::vector<std::uint8_t>{0});
  }
  // Broken records raise and leave what was loaded.
  TPicture p;
  const auto kept = Record("TBlob", "kept");
  TBytesStream good(kept);
  p.ReadData(good);
  std::vector<std::vector<std::uint8_t>> bad = {
      {5, 'T', 'B'},                       // the class name ends early
      {5, 'T', 'B', 'l', 'o', 'b', 9, 0},  // the length ends early
      Record("TBlob", "X is refused"),     // the graphic's own error
  };
  auto claims = Record("TBlob", "abc");
  // Index 6 follows the length byte and five letters, so it is the lowest byte of the data length:
  // 200 claimed, 3 present.
  claims[6] = 200;  // more bytes claimed than there are
  bad.push_back(claims);
  for (const auto& b : bad) {
    TBytesStream in(b);
    EXPECT_ANY_THROW(p.ReadData(in));
    EXPECT_EQ(BlobBytes(p), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
  }
}

TEST(Picture, FilesByExtension) {
  RegisterBlob();
  const std::string path = ::testing::TempDir() + "/picture-test.blb";
  TPicture p;
  TBlob blob;
  blob.bytes = {'a', 'b'};
  p.Assign(&blob);
  p.SaveToFile(path);
  TPicture q;
  q.LoadFromFile(path);
  EXPECT_EQ(q.Width(), 2);
  // A name and bytes of no known format.
  const std::string unknown = ::testing::TempDir() + "/picture-test.unknownext";
  {
    TFileStream f(unknown, TFileMode::fmCreate);
    f.WriteBuffer("not a picture", 13);
  }
  EXPECT_THROW(q.LoadFromFile(unknown), EInvalidGraphic);
  EXPECT_THROW(q.LoadFromFile("/nonexistent/dir/y.blb"), EFOpenError);
  // A missing file is reported as such even when its extension is unknown, so the open error takes
  // precedence over the format error.
  EXPECT_THROW(q.LoadFromFile("/nonexistent/dir/x.unknownext"), EFOpenError);
  EXPECT_EQ(q.Width(), 2);
}
