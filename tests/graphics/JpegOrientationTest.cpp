// A JPEG picture with an EXIF orientation as the platform shows it: its
// sides, its drawing, the bitmap made from it and the files written from
// it, and the switches that show the stored pixels instead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/rtl/Streams.h>

#include "tests/codecs/JpegFixtures.h"

using namespace swivlet;
using namespace jpegfixtures;

namespace {

// 32-bit pixels, top row first, read back as a grid from each cell's centre.
std::string GridOf(const codecs::Image32& image) {
  std::string grid;
  for (int y = kCell / 2; y < image.height; y += kCell) {
    if (!grid.empty()) grid += '/';
    for (int x = kCell / 2; x < image.width; x += kCell) {
      const std::uint32_t p = image.pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                              static_cast<std::size_t>(x));
      grid += Nearest((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  }
  return grid;
}

// The picture as drawn: onto a white bitmap of its size, as every caller
// that shows a graphic does.
std::string DrawnGrid(TGraphic& graphic) {
  const std::unique_ptr<TBitmap> drawn = CreateBitmapFromGraphic(graphic, clWhite);
  return GridOf(GraphicPixels32(*drawn, clWhite));
}

class Counter : public TObject {
 public:
  void Changed(TObject*) { ++count; }
  int count = 0;
};

std::unique_ptr<TJPEGImage> Loaded(const std::vector<std::uint8_t>& file) {
  auto jpeg = std::make_unique<TJPEGImage>();
  TMemoryStream stream(file);
  jpeg->LoadFromStream(stream);
  return jpeg;
}

TEST(JpegPictureOrientation, EveryOrientationIsShownUpright) {
  for (const StoredCase& c : kStored) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const std::unique_ptr<TJPEGImage> jpeg = Loaded(StoredFile(c));
    EXPECT_TRUE(jpeg->AutoOrient());
    EXPECT_EQ(jpeg->Orientation(), c.orientation);
    EXPECT_EQ(jpeg->Width(), 4 * kCell);
    EXPECT_EQ(jpeg->Height(), 3 * kCell);
    EXPECT_EQ(DrawnGrid(*jpeg), kUpright);
    EXPECT_EQ(jpeg->Bitmap().Width(), 4 * kCell);
  }
}

TEST(JpegPictureOrientation, SwitchedOffPerPictureShowsTheStoredPixels) {
  const StoredCase& turned = kStored[5];  // 6: turned 90 degrees clockwise
  const std::unique_ptr<TJPEGImage> jpeg = Loaded(StoredFile(turned));
  Counter changes;
  jpeg->OnChange = TNotifyEvent(&changes, &Counter::Changed);
  (void)jpeg->Bitmap();
  jpeg->SetAutoOrient(false);
  EXPECT_EQ(changes.count, 1);
  EXPECT_EQ(jpeg->Width(), 3 * kCell);
  EXPECT_EQ(jpeg->Height(), 4 * kCell);
  EXPECT_EQ(DrawnGrid(*jpeg), turned.stored);  // decoded again, as stored
  jpeg->SetAutoOrient(false);
  EXPECT_EQ(changes.count, 1);
  jpeg->SetAutoOrient(true);
  EXPECT_EQ(DrawnGrid(*jpeg), kUpright);
  // A copy shows the picture as its source does.
  TJPEGImage copy;
  jpeg->SetAutoOrient(false);
  copy.Assign(jpeg.get());
  EXPECT_FALSE(copy.AutoOrient());
  EXPECT_EQ(copy.Width(), 3 * kCell);
}

TEST(JpegPictureOrientation, ProcessDefaultSwitchesItOffForNewPictures) {
  const StoredCase& turned = kStored[7];  // 8: turned 90 degrees anticlockwise
  codecs::JpegDefaults.autoOrient = false;
  const std::unique_ptr<TJPEGImage> stored = Loaded(StoredFile(turned));
  codecs::JpegDefaults.autoOrient = true;
  const std::unique_ptr<TJPEGImage> shown = Loaded(StoredFile(turned));
  EXPECT_FALSE(stored->AutoOrient());
  EXPECT_EQ(DrawnGrid(*stored), turned.stored);
  EXPECT_TRUE(shown->AutoOrient());
  EXPECT_EQ(DrawnGrid(*shown), kUpright);
}

TEST(JpegPictureOrientation, WrittenFilesShowThePictureTurnedOnce) {
  const StoredCase& turned = kStored[6];  // 7: transversed
  const std::unique_ptr<TJPEGImage> jpeg = Loaded(StoredFile(turned));
  // Saved as it was read, with its orientation: read back, it is turned once.
  TMemoryStream saved;
  jpeg->SaveToStream(saved);
  const std::unique_ptr<TJPEGImage> again = Loaded(saved.TakeBytes());
  EXPECT_EQ(again->Orientation(), 7);
  EXPECT_EQ(DrawnGrid(*again), kUpright);
  // Converted, the shown pixels are written, with no orientation left.
  const std::unique_ptr<TBitmap> shown = CreateBitmapFromGraphic(*jpeg, clWhite);
  TJPEGImage compressed;
  compressed.SetCompressionQuality(100);
  compressed.Assign(shown.get());
  EXPECT_EQ(compressed.Orientation(), 1);
  EXPECT_EQ(compressed.Width(), 4 * kCell);
  EXPECT_EQ(DrawnGrid(compressed), kUpright);
  TPNGObject png;
  png.Assign(jpeg.get());
  EXPECT_EQ(GridOf(GraphicPixels32(png, clWhite)), kUpright);
}

}  // namespace
