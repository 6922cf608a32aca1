#pragma once
// Unit1: the demo's main window, three hands over the sky.

#include "control/Swivlet.h"
#include "platform/controls/ExtCtrls.h"
#include "platform/controls/Forms.h"
#include "platform/controls/TrackBar.h"

class TForm1 : public TForm {
  SWIVLET_PUBLISHED_CLASS(TForm1)

 public:
  explicit TForm1(TComponent* AOwner);

  // Published fields, set by the form data to the components of the same
  // name.
  TPanel* Panel1 = nullptr;
  TSwivlet* Swivlet1 = nullptr;
  TSwivlet* Swivlet2 = nullptr;
  TTrackBar* TrackBar1 = nullptr;
  TTrackBar* TrackBar2 = nullptr;
  TImage* Image1 = nullptr;
  TTrackBar* TrackBar3 = nullptr;
  TSwivlet* Swivlet3 = nullptr;

  // Published methods, bound by name from the form data.
  void TrackBar1Change(TObject* Sender);
  void TrackBar2Change(TObject* Sender);
  void FormCreate(TObject* Sender);
  void TrackBar3Change(TObject* Sender);
};

// Registers the classes the form data names, before the form is read.
void RegisterDemoClasses();

extern TForm1* Form1;
