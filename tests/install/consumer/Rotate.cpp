// A program outside the project that turns a PNG and a JPEG by 30 degrees
// through the rotation-only target and writes each as a PNG, as a user
// program does: load, one call, save. The window-system headers come first,
// and the program has names of its own (Application, Rectangle, Point) at
// global scope, to show that the library's headers leave both alone.
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/graphics/Canvas.h>
#include <swivlet/platform/graphics/Picture.h>

#ifdef CONSUMER_OPENCV
#include <opencv2/core.hpp>
using namespace cv;
#endif

struct Point {
  int X;
  int Y;
};

struct Rectangle {
  int Width;
  int Height;
};

class Application {
 public:
  Application(std::string dataDir, std::string outDir) : FDataDir(std::move(dataDir)), FOutDir(std::move(outDir)) {}
  int Run();

 private:
  bool Turn(const std::string& file, Rectangle expected);
  int FFailures = 0;
  std::string FDataDir;
  std::string FOutDir;
};

// The picture turned 30 degrees over white and written as a PNG, then read
// back: the written file has the turned picture's bounding box, its
// corners lie outside the picture (white), and its middle shows the
// source's middle.
bool Application::Turn(const std::string& file, Rectangle expected) {
  swivlet::TPicture picture;
  picture.LoadFromFile(FDataDir + "/" + file);
  const std::string out = FOutDir + "/turned.png";
  swivlet::CreateRotatedGraphic(*picture.Graphic(), swivlet::clWhite, 30)->SaveToFile(out);

  swivlet::TPicture written;
  written.LoadFromFile(out);
  if (written.Graphic()->ClassName() != "TPNGObject") {
    std::printf("%s: %s is not a PNG\n", file.c_str(), out.c_str());
    return false;
  }
  const std::unique_ptr<swivlet::TBitmap> shown =
      swivlet::CreateBitmapFromGraphic(*written.Graphic(), swivlet::clBlack);
  swivlet::TBitmap& turned = *shown;
  const std::unique_ptr<swivlet::TBitmap> source =
      swivlet::CreateBitmapFromGraphic(*picture.Graphic(), swivlet::clBlack);
  const Rectangle got{turned.Width(), turned.Height()};
  std::printf("%s: %d x %d turned into %d x %d\n", file.c_str(), source->Width(), source->Height(), got.Width,
              got.Height);
  bool ok = got.Width == expected.Width && got.Height == expected.Height;
  const Point corners[] = {{0, 0}, {got.Width - 1, 0}, {0, got.Height - 1}, {got.Width - 1, got.Height - 1}};
  for (const Point& p : corners) ok = ok && turned.Canvas()->Pixels(p.X, p.Y) == swivlet::clWhite;
  // Which of the source's middle pixels lands in the middle depends on the
  // engine's rounding; it is one of the nine around the centre.
  const swivlet::TColor middle = turned.Canvas()->Pixels(got.Width / 2, got.Height / 2);
  bool fromCentre = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      fromCentre =
          fromCentre || source->Canvas()->Pixels(source->Width() / 2 + dx, source->Height() / 2 + dy) == middle;
  ok = ok && middle != swivlet::clWhite && fromCentre;
#ifdef CONSUMER_OPENCV
  const Mat pixels(got.Height, got.Width, CV_8UC4, turned.ScanLine(0));
  ok = ok && pixels.cols == got.Width;
#endif
  if (!ok) std::printf("%s: wrong size or pixels\n", file.c_str());
  return ok;
}

int Application::Run() {
  if (!Turn("png/rgb-8.png", {16, 16})) ++FFailures;
  if (!Turn("jpeg/rgb.jpg", {43, 38})) ++FFailures;
  return FFailures;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA-DIR OUT-DIR\n", argv[0]);
    return 2;
  }
  try {
    return Application(argv[1], argv[2]).Run() == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
