#pragma once
// Unit1: the demo's main window, three hands over the sky.

#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/TrackBar.h>

class TForm1 : public swivlet::TForm {
  SWIVLET_PUBLISHED_CLASS(TForm1)

 public:
  explicit TForm1(swivlet::TComponent* AOwner);

  // Published fields, set by the form data to the components of the same
  // name.
  swivlet::TPanel* Panel1 = nullptr;
  swivlet::TSwivlet* Swivlet1 = nullptr;
  swivlet::TSwivlet* Swivlet2 = nullptr;
  swivlet::TTrackBar* TrackBar1 = nullptr;
  swivlet::TTrackBar* TrackBar2 = nullptr;
  swivlet::TImage* Image1 = nullptr;
  swivlet::TTrackBar* TrackBar3 = nullptr;
  swivlet::TSwivlet* Swivlet3 = nullptr;

  // Published methods, bound by name from the form data.
  void TrackBar1Change(swivlet::TObject* Sender);
  void TrackBar2Change(swivlet::TObject* Sender);
  void FormCreate(swivlet::TObject* Sender);
  void TrackBar3Change(swivlet::TObject* Sender);
};

// Registers the classes the form data names, before the form is read.
void RegisterDemoClasses();

extern TForm1* Form1;
