// A program outside the project that turns a bitmap through the installed
// package.
#include <cstdio>

#include <swivlet/control/Swivlet.h>

using namespace swivlet;

int main() {
  TBitmap source;
  source.SetPixelFormat(TPixelFormat::pf32bit);
  source.SetSize(4, 3);
  auto turned = CreateRotatedBitmap(source, clWhite, 90);
  std::printf("turned 4 x 3 into %d x %d\n", turned->Width(), turned->Height());
  return turned->Width() == 3 && turned->Height() == 4 ? 0 : 1;
}
