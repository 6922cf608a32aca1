/*
 * Publishes the test components' properties through class tables and implements the behaviour that
 * tests observe. Each StaticClassInfo builds its table once, in a local static, from the accessors
 * declared in the header. The parent link has two sides, FParent in the control and FControls in
 * the panel; SetParentComponent changes both, and the destructors undo whichever side would be
 * left dangling. Parent changes, Loaded calls and destructions append to the shared TestLog, so
 * their relative order can be checked. RegisterTestClasses has to run before these classes can be
 * found by name in the registry.
 */
#include "tests/classes/TestComponents.h"

#include <array>
#include <string_view>

using namespace swivlet;

// The log is created on first use and returned by reference. Entries pile up across tests until a
// caller clears them.
std::vector<std::string>& TestLog() {
  static std::vector<std::string> log;
  return log;
}

namespace {
// The names stand in the order of TTestAlign's enumerators: alClient has ordinal 5 and is at index
// 5. The two arrays below follow their enums the same way, so a new enumerator needs its name at
// the same position.
constexpr std::array<std::string_view, 6> AlignNames{"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"};
constexpr std::array<std::string_view, 4> AnchorNames{"akLeft", "akTop", "akRight", "akBottom"};
constexpr std::array<std::string_view, 4> FontStyleNames{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
constexpr TIdentMapEntry CharsetIdents[] = {{0, "ANSI_CHARSET"}, {1, "DEFAULT_CHARSET"}, {2, "SYMBOL_CHARSET"}};

// Suffix for the parent entries, which lets the log tell a parent set during loading from one set
// later.
std::string Loading(const TComponent& c) { return c.ComponentState().Contains(csLoading) ? " loading" : ""; }
}  // namespace

const TClassInfo& TTestFont::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TTestFont, TPersistent>("TTestFont")
                                     .Integer("Charset", &TTestFont::Charset, &TTestFont::SetCharset, CharsetIdents)
                                     .Color("Color", &TTestFont::Color, &TTestFont::SetColor)
                                     .Integer("Height", &TTestFont::Height, &TTestFont::SetHeight)
                                     .String("Name", &TTestFont::Name, &TTestFont::SetName)
                                     .Set("Style", &TTestFont::Style, &TTestFont::SetStyle, FontStyleNames)
                                     .Build();
  return info;
}

const TClassInfo& TTestPicture::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TTestPicture, TPersistent>("TTestPicture")
          .Binary("Data", &TTestPicture::HasData, &TTestPicture::ReadData, &TTestPicture::WriteData)
          .Build();
  return info;
}

void TTestPicture::ReadData(std::span<const std::uint8_t> bytes) {
  // Parsing comes before any change, so if it throws, Reads and the previous picture stay as they
  // were.
  const formdata::TPictureRecord record = formdata::ReadPictureRecord(bytes);
  ++Reads;
  // An unaccepted class still counts as a read. Both fields are cleared together, which makes
  // HasData false and drops an earlier picture.
  if (record.ClassName != "TBitmap" && record.ClassName != "TJPEGImage") {
    FGraphicClass.clear();
    FFile.clear();
    return;
  }
  FGraphicClass = record.ClassName;
  FFile.assign(record.File.begin(), record.File.end());
}

std::vector<std::uint8_t> TTestPicture::WriteData() const { return formdata::WritePictureRecord(FGraphicClass, FFile); }

const TClassInfo& TTestControl::StaticClassInfo() {
  // Default, Stored and Unpublished qualify the property named just before them. Align, Anchors,
  // Color, ParentColor and OnClick are unpublished here, and descendants bring back the ones they
  // want with Publish. Color is stored only while ParentColor is false, because reading it back
  // through SetColor would turn ParentColor off.
  static const TClassInfo info = TClassBuilder<TTestControl, TComponent>("TTestControl")
                                     .Integer("Left", &TTestControl::Left, &TTestControl::SetLeft)
                                     .Integer("Top", &TTestControl::Top, &TTestControl::SetTop)
                                     .Integer("Width", &TTestControl::Width, &TTestControl::SetWidth)
                                     .Integer("Height", &TTestControl::Height, &TTestControl::SetHeight)
                                     .Enum("Align", &TTestControl::Align, &TTestControl::SetAlign, AlignNames)
                                     .Default(alNone)
                                     .Unpublished()
                                     .Set("Anchors", &TTestControl::Anchors, &TTestControl::SetAnchors, AnchorNames)
                                     .Stored(&TTestControl::IsAnchorsStored)
                                     .Unpublished()
                                     .Color("Color", &TTestControl::Color, &TTestControl::SetColor)
                                     .Default(clWindow)
                                     .Stored(&TTestControl::IsColorStored)
                                     .Unpublished()
                                     .Boolean("ParentColor", &TTestControl::ParentColor, &TTestControl::SetParentColor)
                                     .Default(true)
                                     .Unpublished()
                                     .Boolean("Visible", &TTestControl::Visible, &TTestControl::SetVisible)
                                     .Default(true)
                                     .String("Hint", &TTestControl::Hint, &TTestControl::SetHint)
                                     .Event("OnClick", &TTestControl::OnClick)
                                     .Unpublished()
                                     .Build();
  return info;
}

TTestControl::~TTestControl() {
  TestLog().push_back(Name() + ".~");
  // FParent is null here if the panel died first and called ParentGone. Otherwise the panel must
  // forget this control, or its list would keep a dead pointer.
  if (FParent != nullptr) FParent->RemoveControl(this);
}

TComponent* TTestControl::GetParentComponent() const { return FParent; }

void TTestControl::SetParentComponent(TComponent* parent) {
  // The cast gives null for a null parent and also for a component that is not a panel, so either
  // one detaches the control and is logged as "nil".
  auto* panel = dynamic_cast<TTestPanel*>(parent);
  // Setting the same parent again adds no log entry and no second pointer in FControls.
  if (panel == FParent) return;
  if (FParent != nullptr) FParent->RemoveControl(this);
  FParent = panel;
  if (FParent != nullptr) FParent->InsertControl(this);
  // For example "Image1.Parent=Panel1 loading" while csLoading is set, and the same without the
  // suffix afterwards.
  TestLog().push_back(Name() + ".Parent=" + (panel != nullptr ? panel->Name() : std::string("nil")) + Loading(*this));
}

void TTestControl::Loaded() {
  TComponent::Loaded();
  TestLog().push_back(Name() + ".Loaded");
}

const TClassInfo& TTestPanel::StaticClassInfo() {
  // Publish takes up the property inherited from TTestControl, and a Default after it replaces the
  // inherited one. The defaults clBtnFace and false must match what the constructor leaves in
  // Color and ParentColor.
  static const TClassInfo info = TClassBuilder<TTestPanel, TTestControl>("TTestPanel")
                                     .Publish("Align")
                                     .Publish("Color")
                                     .Default(clBtnFace)
                                     .String("Caption", &TTestPanel::Caption, &TTestPanel::SetCaption)
                                     .Object("Font", &TTestPanel::Font)
                                     .Stored(&TTestPanel::IsFontStored)
                                     .Publish("ParentColor")
                                     .Default(false)
                                     .Boolean("ParentFont", &TTestPanel::ParentFont, &TTestPanel::SetParentFont)
                                     .Default(true)
                                     .Publish("OnClick")
                                     .Build();
  return info;
}

// Going through SetColor also clears ParentColor, which is what makes its declared default of
// false true for a new panel.
TTestPanel::TTestPanel(TComponent* owner) : TTestControl(owner) { SetColor(clBtnFace); }

TTestPanel::~TTestPanel() {
  // Controls may outlive the panel when something else owns them. ParentGone only nulls their
  // pointer and leaves FControls alone, so the loop's iterators stay valid.
  for (TTestControl* c : FControls) c->ParentGone();
}

void TTestPanel::GetChildren(std::vector<TComponent*>& children, const TComponent* root) const {
  // The root also reports the components it owns that have no parent, since no panel would list
  // them. Anything with a parent is left to the loop below, so nothing is added twice.
  if (root == this)
    for (int i = 0; i < ComponentCount(); ++i)
      if (Components(i)->GetParentComponent() == nullptr) children.push_back(Components(i));
  // If a form owns Panel1 and Image1, and Image1 sits on Panel1, the form yields Panel1 alone.
  // Image1 comes from Panel1's own call with the form as root.
  for (TTestControl* c : FControls)
    if (c->Owner() == root) children.push_back(c);
}

const TClassInfo& TTestImage::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TTestImage, TTestControl>("TTestImage")
                                     .Publish("Align")
                                     .Publish("Anchors")
                                     .Float("Angle", &TTestImage::Angle, &TTestImage::SetAngle)
                                     .Reference("Buddy", &TTestImage::Buddy, &TTestImage::SetBuddy)
                                     .Object("Picture", &TTestImage::Picture)
                                     .Boolean("Stretch", &TTestImage::Stretch, &TTestImage::SetStretch)
                                     .Default(false)
                                     .Event("OnChange", &TTestImage::OnChange)
                                     .Event("OnMouse", &TTestImage::OnMouse)
                                     .Build();
  return info;
}

TTestImage::~TTestImage() {
  // FBuddy must be null or alive at this point. This entry precedes the image's own ".~" entry,
  // because the base destructor runs afterwards.
  if (FBuddy != nullptr) TestLog().push_back(Name() + ".Buddy=" + FBuddy->Name());
}

void TTestImage::SetAngle(Extended value) {
  // An unchanged value has no effect at all: writing 0 to a new image during loading leaves
  // SawLoadingWrite false.
  if (value == FAngle) return;
  FAngle = value;
  // Loading an Angle of 30 sets SawLoadingWrite and leaves Rebuilds at 0; Loaded then makes it 1,
  // and a later SetAngle(45) makes it 2.
  if (ComponentState().Contains(csLoading)) {
    SawLoadingWrite = true;
    return;
  }
  ++Rebuilds;
}

void TTestImage::Loaded() {
  TTestControl::Loaded();
  ++Rebuilds;
}

const TClassInfo& TTestBroken::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TTestBroken, TComponent>("TTestBroken").Build();
  return info;
}

// The TComponent base is complete when this throws, so unwinding runs ~TComponent but not a
// TTestBroken destructor.
TTestBroken::TTestBroken(TComponent* owner) : TComponent(owner) { Raise<EOutOfResources>("no resources left"); }

const TClassInfo& TTestLoadFails::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TTestLoadFails, TTestControl>("TTestLoadFails").Build();
  return info;
}

void TTestLoadFails::Loaded() {
  // The inherited call comes first, so the log shows "Name.Loaded" even though loading then fails.
  TTestControl::Loaded();
  Raise<EInvalidGraphic>("the picture cannot be decoded");
}

const TClassInfo& TTestForm::StaticClassInfo() {
  // Field ties a component name to the form's pointer member, and Method gives the handlers names
  // that events can refer to. ParentFont defaults to false here because the form's constructor
  // sets it so.
  static const TClassInfo info =
      TClassBuilder<TTestForm, TTestPanel>("TTestForm")
          .Publish("ParentFont")
          .Default(false)
          .Boolean("OldCreateOrder", &TTestForm::OldCreateOrder, &TTestForm::SetOldCreateOrder)
          .Event("OnCreate", &TTestForm::OnCreate)
          .Field("Panel1", &TTestForm::Panel1)
          .Field("Image1", &TTestForm::Image1)
          .Field("Image2", &TTestForm::Image2)
          .Method("FormCreate", &TTestForm::FormCreate)
          .Method("ImageChange", &TTestForm::ImageChange)
          .Method("PanelClick", &TTestForm::PanelClick)
          .Method("ImageMouse", &TTestForm::ImageMouse)
          .Build();
  return info;
}

TTestForm::~TTestForm() {
  // The controls use this object as their parent panel: they go first.
  DestroyComponents();
}

void TTestForm::AfterConstruction() {
  // FOldCreateOrder starts out true, so OnCreate fires from here only after the property has been
  // set to false.
  if (!FOldCreateOrder) OnCreate(this);
}

void TTestForm::FormCreate(TObject* sender) {
  ++Creates;
  LastSender = sender;
  TestLog().push_back("FormCreate");
}

void TTestForm::ImageChange(TObject* sender) { LastSender = sender; }
void TTestForm::PanelClick(TObject* sender) { LastSender = sender; }
void TTestForm::ImageMouse(TObject* sender, int) { LastSender = sender; }

void RegisterTestClasses() {
  // TTestFont and TTestPicture are left out: their panel or image creates them as members, so they
  // are not looked up by name.
  RegisterClasses<TTestControl, TTestPanel, TTestImage, TTestBroken, TTestLoadFails, TTestForm>();
}
