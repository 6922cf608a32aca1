#pragma once
// The demo window's layout for the tests, with a plain blue picture of
// 700 x 600 standing in for the photograph, as the form class TDemoForm
// read from the embedded resource TDEMOFORM.

#include <cstdint>
#include <vector>

#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/TrackBar.h>

using namespace swivlet;

namespace controlstest {

// A colour as the headless window's image and the screenshots hold it
// (0x00RRGGBB).
std::uint32_t Rgb(TColor c);
// A 24-bit BMP file of one colour.
std::vector<std::uint8_t> SolidBmp(int w, int h, TColor color);

class TDemoForm : public TForm {
  SWIVLET_PUBLISHED_CLASS(TDemoForm)

 public:
  explicit TDemoForm(TComponent* owner) : TForm(owner) {}

  // Sets Panel1 double-buffered, as the demo does.
  void FormCreate(TObject*);
  // Counts the notifications and raises at FailAt.
  void TrackBarChange(TObject* sender);

  TPanel* Panel1 = nullptr;
  TImage* Image1 = nullptr;
  TTrackBar* TrackBar1 = nullptr;
  TTrackBar* TrackBar2 = nullptr;
  TTrackBar* TrackBar3 = nullptr;
  bool CreatedAfterLoading = false;
  int ChangesDuringLoad = -1;
  int Changes = 0;
  int FailAt = -1;
  std::vector<int> Positions;
};

// Registers TDemoForm and its form data (once).
void RegisterDemoForm();

}  // namespace controlstest
