/*
 * Turns a form layout written as text into the binary resource that TDemoForm is read from, with a
 * picture generated in memory instead of a file. RegisterDemoForm has to run before the form is
 * created: it registers the class, converts the text and stores the bytes. When a form is read,
 * the names in the class table tie the components and events of the text to the members here. The
 * handlers then record what they saw, for the tests to check.
 */
#include "tests/controls/DemoForm.h"

#include <string>

#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/classes/Resources.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/rtl/Streams.h>

using namespace swivlet;

namespace controlstest {

std::uint32_t Rgb(TColor c) {
  const auto v = static_cast<std::uint32_t>(ColorToRGB(c));
  // A TColor keeps red in its lowest byte, so the two outer bytes change places and green stays:
  // clBlue, 0xFF0000, becomes 0x0000FF.
  return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);  // as the headless image holds it
}

// A 24-bit BMP file of one colour.
std::vector<std::uint8_t> SolidBmp(int w, int h, TColor color) {
  TBitmap bmp;
  bmp.SetPixelFormat(TPixelFormat::pf24bit);
  bmp.SetSize(w, h);
  // FillRect paints with the brush, so the colour has to be set first.
  bmp.Canvas()->Brush().SetColor(color);
  bmp.Canvas()->FillRect(Rect(0, 0, w, h));
  TMemoryStream stream;
  bmp.SaveToStream(stream);
  return stream.TakeBytes();
}

void TDemoForm::FormCreate(TObject*) {
  CreatedAfterLoading = Panel1 != nullptr && !Panel1->ComponentState().Contains(csLoading) &&
                        !Image1->ComponentState().Contains(csLoading);
  // The header starts this at -1, so 0 means the handler ran and no slider had notified before it.
  ChangesDuringLoad = Changes;
  Panel1->SetDoubleBuffered(true);
}

void TDemoForm::TrackBarChange(TObject* sender) {
  ++Changes;
  const int position = static_cast<TTrackBar*>(sender)->Position();
  Positions.push_back(position);
  // The position is already counted and recorded when this raises, so a refused one shows up too.
  // A negative FailAt switches it off.
  if (FailAt >= 0 && position == FailAt) Raise<EInvalidOperation>("position " + std::to_string(FailAt) + " refused");
}

const TClassInfo& TDemoForm::StaticClassInfo() {
  // These strings must equal the names used in DemoText, since the reader finds fields and
  // handlers by them.
  static const TClassInfo info = TClassBuilder<TDemoForm, TForm>("TDemoForm")
                                     .Field("Panel1", &TDemoForm::Panel1)
                                     .Field("Image1", &TDemoForm::Image1)
                                     .Field("TrackBar1", &TDemoForm::TrackBar1)
                                     .Field("TrackBar2", &TDemoForm::TrackBar2)
                                     .Field("TrackBar3", &TDemoForm::TrackBar3)
                                     .Method("FormCreate", &TDemoForm::FormCreate)
                                     .Method("TrackBarChange", &TDemoForm::TrackBarChange)
                                     .Build();
  return info;
}

// The layout of the demo window, with a smaller photograph stand-in: a
// 700 x 600 picture in blue, of which the image shows the top-left part.
namespace {
constexpr const char* DemoText = R"(object DemoForm: TDemoForm
  Left = 216
  Top = 114
  Width = 701
  Height = 736
  Caption = 'Form1'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Panel1: TPanel
    Left = 20
    Top = 20
    Width = 649
    Height = 593
    Caption = 'Panel1'
    TabOrder = 0
    object Image1: TImage
      Left = 1
      Top = 1
      Width = 647
      Height = 591
      Align = alClient
      Picture.Data = file TBitmap 'sky.bmp'
    end
  end
  object TrackBar1: TTrackBar
    Left = 24
    Top = 640
    Width = 297
    Height = 17
    Max = 360
    TabOrder = 1
    OnChange = TrackBarChange
  end
  object TrackBar2: TTrackBar
    Left = 376
    Top = 640
    Width = 297
    Height = 17
    Max = 360
    TabOrder = 2
    OnChange = TrackBarChange
  end
  object TrackBar3: TTrackBar
    Left = 208
    Top = 672
    Width = 297
    Height = 17
    Max = 360
    TabOrder = 3
    OnChange = TrackBarChange
  end
end
)";

}  // namespace

void RegisterDemoForm() {
  static const std::vector<std::uint8_t> data = [] {
    RegisterClass(TDemoForm::StaticClassInfo());
    TFormTextOptions options;
    // The name 'sky.bmp' from the text is ignored, so no file is opened.
    options.LoadFile = [](const std::string&) { return SolidBmp(700, 600, clBlue); };
    return ObjectTextToBinary(DemoText, options);
  }();
  // The conversion runs on the first call only; this check keeps later calls from registering the
  // resource again.
  if (!FindResource("TDEMOFORM")) RegisterResource("TDEMOFORM", data);
}

}  // namespace controlstest
