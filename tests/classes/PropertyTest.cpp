// Property tables: declaration order, defaults and stored rules, seen
// through what the writer writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>

#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/classes/Writer.h>

#include "tests/classes/TestComponents.h"

using namespace swivlet;

namespace {
std::vector<std::string> Names(const TClassInfo& info) {
  std::vector<std::string> names;
  for (const TPropInfo* p : info.Properties()) names.push_back(p->Name);
  return names;
}

const char* const Bounds[] = {"Left = ", "Top = ", "Width = ", "Height = "};

// The lines that the writer gives component name, without the bounds that
// every control writes.
std::vector<std::string> WrittenLines(const TComponent& root, const std::string& name) {
  // The whole root is written and printed as text, and the lines of one component are then picked
  // out of it.
  std::istringstream text(ObjectBinaryToText(WriteRootComponent(root)));
  std::vector<std::string> lines;
  std::string line;
  bool inside = false;
  while (std::getline(text, line)) {
    const auto start = line.find_first_not_of(' ');
    const std::string trimmed = line.substr(start);
    if (trimmed.rfind("object ", 0) == 0) {
      // The colon ends the name, so Image1 does not match Image10. The header of a nested object
      // switches the collecting off, which loses nothing because properties come before children.
      inside = trimmed.rfind("object " + name + ":", 0) == 0;
      continue;
    }
    if (!inside || trimmed == "end") {
      inside = inside && trimmed != "end";
      continue;
    }
    // Matching only at the start of the line keeps "Font.Height = -11", although it contains
    // "Height = ".
    const bool bound =
        std::any_of(std::begin(Bounds), std::end(Bounds), [&](const char* b) { return trimmed.rfind(b, 0) == 0; });
    if (!bound) lines.push_back(trimmed);
  }
  return lines;
}
}  // namespace

TEST(PropertyTable, InheritedFirstRepublishedAtTheirNewPlace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Names(TTestControl::StaticClassInfo()),
            (V{"Name", "Tag", "Left", "Top", "Width", "Height", "Visible", "Hint"}));
  EXPECT_EQ(Names(TTestPanel::StaticClassInfo()),
            (V{"Name", "Tag", "Left", "Top", "Width", "Height", "Visible", "Hint", "Align", "Color", "Caption", "Font",
               "ParentColor", "ParentFont", "OnClick"}));
  EXPECT_EQ(Names(TTestImage::StaticClassInfo()),
            (V{"Name", "Tag", "Left", "Top", "Width", "Height", "Visible", "Hint", "Align", "Anchors", "Angle", "Buddy",
               "Picture", "Stretch", "OnChange", "OnMouse"}));
  // Re-publishing moves the entry and may change its default.
  const V form = Names(TTestForm::StaticClassInfo());
  EXPECT_EQ(V(form.end() - 3, form.end()), (V{"ParentFont", "OldCreateOrder", "OnCreate"}));
  // ParentFont defaults to True (1) on a panel and to False (0) on the form, so each class has to
  // answer from its own table. The lookup ignores case.
  EXPECT_EQ(TTestPanel::StaticClassInfo().FindProperty("parentfont")->DefaultOrd, 1);
  EXPECT_EQ(TTestForm::StaticClassInfo().FindProperty("ParentFont")->DefaultOrd, 0);
  // A name that is not in the table gives null instead of an exception.
  EXPECT_EQ(TTestControl::StaticClassInfo().FindProperty("Color"), nullptr);
}

TEST(PropertyTable, BuilderRejectsMistakes) {
  struct TBad : TComponent {
    using TComponent::TComponent;
  };
  // Publish can only repeat an inherited property, and Default applies to a property declared
  // before it, so both fail here. The extra parentheses keep the commas between template arguments
  // from splitting the arguments of the macro.
  EXPECT_THROW((TClassBuilder<TBad, TComponent>("TBad").Publish("NoSuch")), EInvalidOperation);
  EXPECT_THROW((TClassBuilder<TBad, TComponent>("TBad").Default(1)), EInvalidOperation);
  EXPECT_THROW(
      (TClassBuilder<TBad, TComponent>("TBad").Integer("Tag", &TComponent::Tag, &TComponent::SetTag).Default("text")),
      EInvalidOperation);
  // The two names differ only in case, and that is enough to clash.
  EXPECT_THROW((TClassBuilder<TBad, TComponent>("TBad")
                    .Integer("X", &TComponent::Tag, &TComponent::SetTag)
                    .Integer("x", &TComponent::Tag, &TComponent::SetTag)),
               EInvalidOperation);
}

TEST(PropertyTable, WriterStoresWhatDiffersFromTheDefaultInDeclarationOrder) {
  using Setup = std::function<void(TTestForm&, TTestImage&, TTestPanel&)>;
  struct Case {
    const char* what;
    Setup setup;
    std::string component;
    std::vector<std::string> lines;
  };
  // An empty list of lines means that nothing may be written for the component beyond its header
  // and bounds.
  const std::vector<Case> cases = {
      {"defaults", [](TTestForm&, TTestImage&, TTestPanel&) {}, "Image1", {}},
      {"changed values come in declaration order",
       [](TTestForm&, TTestImage& i, TTestPanel&) {
         // The setters run in another order than the table, with Stretch first, so the expected
         // lines show that the table decides the order.
         i.SetStretch(true);
         i.SetAngle(0.5L);
         i.SetVisible(false);
         i.SetTag(-7);
         i.SetAlign(alClient);
         i.SetHint("it's");
       },
       "Image1",
       {"Tag = -7", "Visible = False", "Hint = 'it''s'", "Align = alClient", "Angle = 0.5", "Stretch = True"}},
      {"a stored predicate without a default writes every other value",
       [](TTestForm&, TTestImage& i, TTestPanel&) { i.SetAnchors({}); },
       "Image1",
       {"Anchors = []"}},
      {"the predicate leaves out its own default",
       [](TTestForm&, TTestImage& i, TTestPanel&) {
         // A set has no order, so this equals the default and nothing is written, whereas the
         // empty set of the case before comes out as [].
         i.SetAnchors({akTop, akLeft});
       },
       "Image1",
       {}},
      {"the re-published default counts",
       [](TTestForm&, TTestImage&, TTestPanel& p) { p.SetColor(clBtnFace); },
       "Panel1",
       {}},
      {"a colour by name",
       [](TTestForm&, TTestImage&, TTestPanel& p) { p.SetColor(clRed); },
       "Panel1",
       {"Color = clRed"}},
      {"a colour without a name by number",
       [](TTestForm&, TTestImage&, TTestPanel& p) { p.SetColor(0x00FF8000); },
       "Panel1",
       {"Color = 16744448"}},
      {"the inherited stored rule drops the colour",
       [](TTestForm&, TTestImage&, TTestPanel& p) {
         // Red alone would be written, as an earlier case shows. Once ParentColor is true the
         // stored rule wins, and only ParentColor itself appears.
         p.SetColor(clRed);
         p.SetParentColor(true);
       },
       "Panel1",
       {"ParentColor = True"}},
      {"a sub-object is written property by property when stored",
       [](TTestForm&, TTestImage&, TTestPanel& p) {
         // ParentFont is True by default on a panel, and clearing it makes the font stored.
         // Font.Color and Font.Height are then written too, although this setup does not touch
         // them.
         p.SetParentFont(false);
         p.Font()->SetStyle({fsBold, fsUnderline});
         p.Font()->SetCharset(7);
         p.Font()->SetName("Arial");
       },
       "Panel1",
       {"Font.Charset = 7", "Font.Color = clWindowText", "Font.Height = -11", "Font.Name = 'Arial'",
        "Font.Style = [fsBold, fsUnderline]", "ParentFont = False"}},
      {"references and events by name",
       [](TTestForm& f, TTestImage& i, TTestPanel& p) {
         i.SetBuddy(&p);
         i.OnChange = TNotifyEvent(&f, &TTestForm::ImageChange);
         i.OnMouse = TEvent<TObject*, int>(&f, &TTestForm::ImageMouse);
       },
       "Image1",
       {"Buddy = Panel1", "OnChange = ImageChange", "OnMouse = ImageMouse"}},
      {"binary data",
       [](TTestForm&, TTestImage& i, TTestPanel&) {
         i.Picture()->FGraphicClass = "TBitmap";
         // The record becomes 07, the seven characters of TBitmap, 02 00 00 00 for the two file
         // bytes, then AB CD.
         i.Picture()->FFile = {0xAB, 0xCD};
       },
       "Image1",
       {"Picture.Data = {", "07544269746D617002000000ABCD", "}"}},
  };
  for (const Case& c : cases) {
    // A new form for each case keeps one setup from leaking into the next. The constructor takes
    // the owner, while SetParentComponent decides the nesting: the form owns both components, but
    // the image sits inside the panel.
    TTestForm form(nullptr);
    form.SetName("Form1");
    auto* panel = new TTestPanel(&form);
    panel->SetName("Panel1");
    panel->SetParentComponent(&form);
    auto* image = new TTestImage(&form);
    image->SetName("Image1");
    image->SetParentComponent(panel);
    c.setup(form, *image, *panel);
    EXPECT_EQ(WrittenLines(form, c.component), c.lines) << c.what;
  }
}

TEST(PropertyTable, WriterRefusesWhatFormDataCannotSay) {
  TTestForm form(nullptr), other(nullptr);
  auto* image = new TTestImage(&form);
  image->SetName("Image1");
  // The method name exists in the root's class, but the handler belongs to another form. Form data
  // hold only the name, which would be bound to the root on reading.
  image->OnChange = TNotifyEvent(&other, &TTestForm::ImageChange);
  EXPECT_THROW(WriteRootComponent(form), EWriteError);
  // With the handler cleared, only Buddy can make the second write fail.
  image->OnChange = TNotifyEvent();
  // The panel belongs to the other form and has no name, so the data have nothing to refer to it
  // by.
  auto* stranger = new TTestPanel(&other);
  image->SetBuddy(stranger);
  EXPECT_THROW(WriteRootComponent(form), EWriteError);
}

TEST(PropertyTable, ComponentsNestInsideTheirParents) {
  TComponent root(nullptr);
  root.SetName("Root");
  // A and P are given no parent and are written directly under the root. Inner is owned by the
  // root too, yet its parent places it inside P. The bounds appear even at 0, as they are written
  // for every control.
  auto* a = new TTestControl(&root);
  a->SetName("A");
  auto* panel = new TTestPanel(&root);
  panel->SetName("P");
  auto* inner = new TTestControl(&root);
  inner->SetName("Inner");
  inner->SetParentComponent(panel);
  EXPECT_EQ(ObjectBinaryToText(WriteRootComponent(root)),
            "object Root: TComponent\n"
            "  object A: TTestControl\n    Left = 0\n    Top = 0\n    Width = 0\n    Height = 0\n  end\n"
            "  object P: TTestPanel\n    Left = 0\n    Top = 0\n    Width = 0\n    Height = 0\n"
            "    object Inner: TTestControl\n      Left = 0\n      Top = 0\n      Width = 0\n      Height = 0\n"
            "    end\n  end\nend\n");
}
