/*
 * Ties the names in the form data to C++ members: StaticClassInfo builds a table from strings to
 * fields and handlers, through which the component pointers are filled and events bound. Each
 * track bar handler then passes its bar's position, unscaled, as the angle of the swivlet with the
 * same number. RegisterDemoClasses has to run before the form is created, as main does.
 */
#include "demo/Unit1.h"

using namespace swivlet;

TForm1* Form1 = nullptr;

const TClassInfo& TForm1::StaticClassInfo() {
  // Built once, on the first call, and kept for the program's life, so the returned reference
  // stays valid.
  static const TClassInfo info = TClassBuilder<TForm1, TForm>("TForm1")
                                     .Field("Panel1", &TForm1::Panel1)
                                     .Field("Swivlet1", &TForm1::Swivlet1)
                                     .Field("Swivlet2", &TForm1::Swivlet2)
                                     .Field("TrackBar1", &TForm1::TrackBar1)
                                     .Field("TrackBar2", &TForm1::TrackBar2)
                                     .Field("Image1", &TForm1::Image1)
                                     .Field("TrackBar3", &TForm1::TrackBar3)
                                     .Field("Swivlet3", &TForm1::Swivlet3)
                                     .Method("TrackBar1Change", &TForm1::TrackBar1Change)
                                     .Method("TrackBar2Change", &TForm1::TrackBar2Change)
                                     .Method("FormCreate", &TForm1::FormCreate)
                                     .Method("TrackBar3Change", &TForm1::TrackBar3Change)
                                     .Build();
  return info;
}

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {}

// Needs both pointers already set from the form data; neither is tested here.
void TForm1::TrackBar1Change(TObject*) { Swivlet1->SetAngle(TrackBar1->Position()); }

void TForm1::TrackBar2Change(TObject*) { Swivlet2->SetAngle(TrackBar2->Position()); }

void TForm1::FormCreate(TObject*) { Panel1->SetDoubleBuffered(true); }

void TForm1::TrackBar3Change(TObject*) { Swivlet3->SetAngle(TrackBar3->Position()); }

void RegisterDemoClasses() {
  RegisterSwivlet();
  RegisterClasses<TForm1>();
}
