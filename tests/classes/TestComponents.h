#pragma once
// Small component classes that exercise every kind of published property,
// sub-objects, binary data, events, fields and parents, standing in for
// the real controls in the tests and the reader's fuzz target.

#include <string>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Set.h>

using namespace swivlet;

// What the components did, in order: "Name.Loaded", "Name.~", ...
std::vector<std::string>& TestLog();

enum TTestAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TTestAnchorKind : std::uint8_t { akLeft, akTop, akRight, akBottom };
using TTestAnchors = TSet<TTestAnchorKind, std::uint8_t>;
enum TTestFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TTestFontStyles = TSet<TTestFontStyle, std::uint8_t>;

class TTestFont : public TPersistent {
  SWIVLET_PUBLISHED_CLASS(TTestFont)

 public:
  std::uint8_t Charset() const { return FCharset; }
  void SetCharset(std::uint8_t value) { FCharset = value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor value) { FColor = value; }
  std::int32_t Height() const { return FHeight; }
  void SetHeight(std::int32_t value) { FHeight = value; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TTestFontStyles Style() const { return FStyle; }
  void SetStyle(TTestFontStyles value) { FStyle = value; }

 private:
  std::uint8_t FCharset = 1;
  TColor FColor = clWindowText;
  std::int32_t FHeight = -11;
  // Empty, the implicit default of a string without a declared one: a
  // value the writer leaves out must be the value after construction.
  std::string FName;
  TTestFontStyles FStyle;
};

// Holds a graphic as its class name and file bytes, read from and written to
// the picture record. Classes other than TBitmap and TJPEGImage are not
// "registered": their records leave the picture empty.
class TTestPicture : public TPersistent {
  SWIVLET_PUBLISHED_CLASS(TTestPicture)

 public:
  bool HasData() const { return !FGraphicClass.empty(); }
  void ReadData(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> WriteData() const;

  std::string FGraphicClass;
  std::vector<std::uint8_t> FFile;
  int Reads = 0;
};

class TTestPanel;

class TTestControl : public TComponent {
  SWIVLET_PUBLISHED_CLASS(TTestControl)

 public:
  explicit TTestControl(TComponent* owner) : TComponent(owner) {}
  ~TTestControl() override;

  std::int32_t Left() const { return FLeft; }
  void SetLeft(std::int32_t value) { FLeft = value; }
  std::int32_t Top() const { return FTop; }
  void SetTop(std::int32_t value) { FTop = value; }
  std::int32_t Width() const { return FWidth; }
  void SetWidth(std::int32_t value) { FWidth = value; }
  std::int32_t Height() const { return FHeight; }
  void SetHeight(std::int32_t value) { FHeight = value; }
  TTestAlign Align() const { return FAlign; }
  void SetAlign(TTestAlign value) { FAlign = value; }
  TTestAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TTestAnchors value) { FAnchors = value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor value) {
    FColor = value;
    FParentColor = false;
  }
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value) { FParentColor = value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& value) { FHint = value; }

  TTestPanel* Parent() const { return FParent; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;
  void Loaded() override;
  void ParentGone() { FParent = nullptr; }

  TNotifyEvent OnClick;

 protected:
  bool IsColorStored() const { return !FParentColor; }
  bool IsAnchorsStored() const { return FAnchors != TTestAnchors{akLeft, akTop}; }

 private:
  std::int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TTestAlign FAlign = alNone;
  TTestAnchors FAnchors{akLeft, akTop};
  TColor FColor = clWindow;
  bool FParentColor = true;
  bool FVisible = true;
  std::string FHint;
  TTestPanel* FParent = nullptr;
};

class TTestPanel : public TTestControl {
  SWIVLET_PUBLISHED_CLASS(TTestPanel)

 public:
  explicit TTestPanel(TComponent* owner);
  ~TTestPanel() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value) { FCaption = value; }
  TTestFont* Font() const { return FFont.get(); }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value) { FParentFont = value; }

  void GetChildren(std::vector<TComponent*>& children, const TComponent* root) const override;
  void InsertControl(TTestControl* control) { FControls.push_back(control); }
  void RemoveControl(TTestControl* control) { std::erase(FControls, control); }
  const std::vector<TTestControl*>& Controls() const { return FControls; }

 private:
  bool IsFontStored() const { return !FParentFont; }
  std::string FCaption;
  bool FParentFont = true;
  std::unique_ptr<TTestFont> FFont = std::make_unique<TTestFont>();
  std::vector<TTestControl*> FControls;
};

// Defers its work while loading, as a picture control does: Angle and
// Picture writes only store then, and Loaded rebuilds once.
class TTestImage : public TTestControl {
  SWIVLET_PUBLISHED_CLASS(TTestImage)

 public:
  explicit TTestImage(TComponent* owner) : TTestControl(owner) {}
  // Logs its buddy's name: a dangling reference would show here.
  ~TTestImage() override;

  Extended Angle() const { return FAngle; }
  void SetAngle(Extended value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value) { FStretch = value; }
  TTestPicture* Picture() const { return FPicture.get(); }
  TTestControl* Buddy() const { return FBuddy; }
  void SetBuddy(TTestControl* value) { SetReference(FBuddy, value); }
  void Loaded() override;

  TNotifyEvent OnChange;
  TEvent<TObject*, int> OnMouse;
  int Rebuilds = 0;
  bool SawLoadingWrite = false;

 private:
  Extended FAngle = 0;
  bool FStretch = false;
  std::unique_ptr<TTestPicture> FPicture = std::make_unique<TTestPicture>();
  TTestControl* FBuddy = nullptr;
};

// A component whose constructor fails, to check that the owner lets go.
class TTestBroken : public TComponent {
  SWIVLET_PUBLISHED_CLASS(TTestBroken)

 public:
  explicit TTestBroken(TComponent* owner);
};

// Fails in Loaded, as a control whose picture cannot be decoded does.
class TTestLoadFails : public TTestControl {
  SWIVLET_PUBLISHED_CLASS(TTestLoadFails)

 public:
  explicit TTestLoadFails(TComponent* owner) : TTestControl(owner) {}
  void Loaded() override;
};

class TTestForm : public TTestPanel {
  SWIVLET_PUBLISHED_CLASS(TTestForm)

 public:
  explicit TTestForm(TComponent* owner) : TTestPanel(owner) { SetParentFont(false); }
  ~TTestForm() override;

  bool OldCreateOrder() const { return FOldCreateOrder; }
  void SetOldCreateOrder(bool value) { FOldCreateOrder = value; }
  void AfterConstruction() override;

  void FormCreate(TObject* sender);
  void ImageChange(TObject* sender);
  void PanelClick(TObject* sender);
  void ImageMouse(TObject* sender, int x);

  TNotifyEvent OnCreate;

  TTestPanel* Panel1 = nullptr;
  TTestImage* Image1 = nullptr;
  TTestImage* Image2 = nullptr;
  int Creates = 0;
  TObject* LastSender = nullptr;

 private:
  bool FOldCreateOrder = true;
};

// Registers the test classes (TTestBroken included) with the registry.
void RegisterTestClasses();
