// Reading form data into components: the sequence, the bindings, the round
// trip and the failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/classes/Reader.h>
#include <swivlet/platform/classes/Resources.h>
#include <swivlet/platform/classes/Writer.h>

#include "tests/classes/TestComponents.h"

using namespace swivlet;

namespace {
// SetUp runs before each test, so RegisterTestClasses is called many times in one process and must
// bear repetition. The log is shared between the tests and has to start empty, because some of
// them compare it as a whole.
class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestClasses();
    TestLog().clear();
  }
};

// Compiles form text for the tests below. A file value would get the same small picture record
// whatever its path, so nothing is read from disk.
std::vector<std::uint8_t> Compile(const std::string& text) {
  TFormTextOptions options;
  options.LoadFile = [](const std::string&) {
    return formdata::WritePictureRecord("TBitmap", std::vector<std::uint8_t>{1, 2, 3});
  };
  return ObjectTextToBinary(text, options);
}

// Gives the file's bytes for comparison with what the embedded form carries. A file that cannot be
// opened gives an empty vector and no error, so a wrong SWIVLET_TEST_DATA shows up only as a
// failed comparison.
std::vector<std::uint8_t> TinyBitmap() {
  std::ifstream in(std::string(SWIVLET_TEST_DATA) + "/tiny.bmp", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists exactly what the writer would write, in its order, because the round trip test compares it
// character by character. Buddy of Image1 names Panel1, which comes later, so the order of these
// two objects matters to the loading test.
const char* const SmallForm = R"(object TestForm: TTestForm
  Left = 1
  Top = 2
  Width = 3
  Height = 4
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnCreate = FormCreate
  object Image1: TTestImage
    Left = 5
    Top = 6
    Width = 7
    Height = 8
    Angle = 30.0
    Buddy = Panel1
  end
  object Panel1: TTestPanel
    Left = 0
    Top = 0
    Width = 10
    Height = 10
    OnClick = PanelClick
  end
end
)";
}  // namespace

TEST_F(Reader, EmbeddedFormBuildsTheTree) {
  // The name is given in lower case on purpose, as resources are found without regard to case.
  // ReadComponentResource gets no name at all and has to find the data from the form itself.
  const auto resource = FindResource("ttestform");
  ASSERT_TRUE(resource.has_value());
  TTestForm form(nullptr);
  ReadComponentResource(form);

  EXPECT_EQ(form.Name(), "TestForm");
  EXPECT_EQ(form.Caption(), "Test form");
  EXPECT_EQ(form.Left(), 216);
  EXPECT_EQ(form.Height(), 736);
  EXPECT_EQ(form.Font()->Charset(), 1);
  EXPECT_EQ(form.Font()->Color(), clWindowText);
  EXPECT_EQ(form.Font()->Height(), -11);
  EXPECT_EQ(form.Font()->Name(), "MS Sans Serif");
  EXPECT_TRUE(form.Font()->Style().Empty());

  // ASSERT is used for the count and the fields because the lines below dereference them.
  // Components are counted in creation order, each parent before its children, so Image1 inside
  // Panel1 comes before Image2.
  ASSERT_EQ(form.ComponentCount(), 3);
  ASSERT_NE(form.Panel1, nullptr);
  ASSERT_NE(form.Image1, nullptr);
  ASSERT_NE(form.Image2, nullptr);
  EXPECT_EQ(form.Components(0), form.Panel1);
  EXPECT_EQ(form.Components(1), form.Image1);
  EXPECT_EQ(form.Components(2), form.Image2);
  // The form owns every component that is read, however deep it is nested; only the parent follows
  // the nesting. That is why Image1 is missing from the form's controls and is found in those of
  // Panel1.
  EXPECT_EQ(form.Image1->Owner(), &form);
  EXPECT_EQ(form.Image1->Parent(), form.Panel1);
  EXPECT_EQ(form.Image2->Parent(), &form);
  EXPECT_EQ(form.Controls(), (std::vector<TTestControl*>{form.Panel1, form.Image2}));
  EXPECT_EQ(form.Panel1->Controls(), std::vector<TTestControl*>{form.Image1});

  EXPECT_EQ(form.Image1->Align(), alClient);
  EXPECT_EQ(form.Image1->Picture()->FGraphicClass, "TBitmap");
  EXPECT_EQ(form.Image1->Picture()->FFile, TinyBitmap());
  EXPECT_EQ(form.Image2->Anchors(), (TTestAnchors{akLeft, akBottom}));
  // 12.5 has an exact binary value, so comparing for equality is sound here.
  EXPECT_EQ(form.Image2->Angle(), 12.5L);
  EXPECT_TRUE(form.Image2->Stretch());
  EXPECT_EQ(form.Image2->Buddy(), form.Panel1);
  EXPECT_TRUE(form.Image2->OnChange == TNotifyEvent(&form, &TTestForm::ImageChange));
  // The handler must run once, with the form itself as the sender.
  EXPECT_EQ(form.Creates, 1);
  EXPECT_EQ(form.LastSender, &form);
  // No state flag, such as the one for loading, may outlive the read.
  for (int i = 0; i < form.ComponentCount(); ++i) EXPECT_TRUE(form.Components(i)->ComponentState().Empty());
  EXPECT_TRUE(form.ComponentState().Empty());

  // Objects back to binary: the same bytes as the compiled text.
  EXPECT_EQ(WriteRootComponent(form), std::vector<std::uint8_t>(resource->begin(), resource->end()));
}

TEST_F(Reader, LoadingProtocol) {
  TTestForm form(nullptr);
  // SmallForm sets OldCreateOrder to False, which makes the reader itself call OnCreate; without
  // that the log would lack its last entry.
  ReadRootComponent(form, Compile(SmallForm));
  // Parents are given while loading, before the properties; Loaded runs once
  // per component, the root first and then in creation order; OnCreate last.
  EXPECT_EQ(TestLog(), (std::vector<std::string>{"Image1.Parent=TestForm loading", "Panel1.Parent=TestForm loading",
                                                 "TestForm.Loaded", "Image1.Loaded", "Panel1.Loaded", "FormCreate"}));
  // The angle write during loading only stored; Loaded did the work once.
  EXPECT_TRUE(form.Image1->SawLoadingWrite);
  // A count of 2 would mean that the angle had been worked out during loading as well.
  EXPECT_EQ(form.Image1->Rebuilds, 1);
  EXPECT_EQ(form.Image1->Angle(), 30.0L);
  // A reference to a component further on is resolved.
  EXPECT_EQ(form.Image1->Buddy(), form.Panel1);
  // Events are bound to the root's published methods by name.
  form.Panel1->OnClick(form.Panel1);
  // Calling the event runs PanelClick on the form, which the recorded sender proves.
  EXPECT_EQ(form.LastSender, form.Panel1);
}

TEST_F(Reader, OldCreateOrderTrueLeavesOnCreateToTheForm) {
  TTestForm form(nullptr);
  std::string text = SmallForm;
  // The erased line is 25 characters long: two spaces, 22 for the setting and the line break. The
  // property then keeps the value from the form's constructor. OnCreate is still bound, but the
  // reader does not call it.
  text.erase(text.find("  OldCreateOrder = False\n"), 25);
  ReadRootComponent(form, Compile(text));
  EXPECT_EQ(form.Creates, 0);
}

TEST_F(Reader, RoundTripTextBinaryObjectsBinary) {
  const auto first = Compile(SmallForm);
  TTestForm form(nullptr);
  ReadRootComponent(form, first);
  // The writer leaves out values equal to their defaults and keeps the table's order, so the bytes
  // agree only if SmallForm does the same. A new property that is written by default in one of
  // these classes needs a line there as well.
  const auto second = WriteRootComponent(form);
  EXPECT_EQ(second, first);
  EXPECT_EQ(ObjectBinaryToText(second), SmallForm);
}

TEST_F(Reader, UnnamedRootAndComponents) {
  TTestForm form(nullptr);
  // Empty names do not clash with each other, so two unnamed images are accepted. Without a name
  // there is no field to set either, and Image1 stays null.
  ReadRootComponent(form, Compile("object TTestForm\n  object TTestImage\n  end\n  object TTestImage\n  end\nend\n"));
  EXPECT_EQ(form.ComponentCount(), 2);
  EXPECT_EQ(form.Image1, nullptr);
}

TEST_F(Reader, UnregisteredGraphicClassLeavesThePictureEmpty) {
  TTestForm form(nullptr);
  TFormTextOptions options;
  // The two bytes need not be a real picture, since no class is there to decode them.
  options.LoadFile = [](const std::string&) { return std::vector<std::uint8_t>{1, 2}; };
  ReadRootComponent(form, ObjectTextToBinary(R"(object TestForm: TTestForm
  object Image1: TTestImage
    Picture.Data = file TGIFImage 'x.gif'
  end
end
)",
                                             options));
  // The record is read once and then dropped without an error, so a form with an unknown picture
  // format still loads.
  EXPECT_EQ(form.Image1->Picture()->Reads, 1);
  EXPECT_FALSE(form.Image1->Picture()->HasData());
}

TEST_F(Reader, BadDataRaisesAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::string text;  // replaces the marked line of the template
    // Says which exception class is expected. EClassNotFound must also be an EReadError, while
    // EOutOfResources must not be.
    enum { Read, ClassNotFound, OutOfResources } kind;
    std::vector<const char*> message;
  };
  // The mark sits in the innermost of three levels, so the form and the panel already exist when
  // most of the errors strike and have to be undone.
  const std::string templ = R"(object TestForm: TTestForm
  Caption = 'x'
  object Panel1: TTestPanel
    Caption = 'p'
    object Image1: TTestImage
      @
    end
  end
end
)";
  // The texts all compile, because the text compiler knows no classes and cannot tell that a name
  // or type is wrong. In the broken record the length byte 07 promises seven characters and only
  // three follow. In the last case Panel1x matches no field and passes; Image2 does match one, but
  // that field holds another class.
  const std::vector<Case> cases = {
      {"unknown property",
       "Bogus = 1",
       Case::Read,
       {"Image1 (TTestImage)", "property Bogus", "no published property Bogus"}},
      {"wrong type", "Left = 'x'", Case::Read, {"property Left", "expected an integer, found a string"}},
      {"unknown enumeration value", "Align = alMiddle", Case::Read, {"alMiddle is not a value of Align"}},
      {"unknown set member", "Anchors = [akLeft, akMiddle]", Case::Read, {"akMiddle is not a member of Anchors"}},
      {"Boolean given an integer", "Stretch = 1", Case::Read, {"expected True or False, found the integer 1"}},
      {"colour name unknown", "Tag = clBtnFace", Case::Read, {"expected an integer, found the identifier clBtnFace"}},
      {"float given a string", "Angle = 'a'", Case::Read, {"expected a number"}},
      {"unknown method", "OnChange = Nope", Case::Read, {"TTestForm has no published method Nope"}},
      {"method of the wrong signature",
       "OnChange = ImageMouse",
       Case::Read,
       {"does not have the signature of event OnChange"}},
      {"unknown reference", "Buddy = Nobody", Case::Read, {"property Buddy", "no component named Nobody"}},
      {"object property given a value", "Picture = 5", Case::Read, {"Picture is an object"}},
      {"nested property unknown", "Picture.Size = 5", Case::Read, {"TTestPicture has no published property Size"}},
      {"nested below a plain property", "Left.X = 5", Case::Read, {"Left is not an object property"}},
      {"broken picture record", "Picture.Data = {07544269}", Case::Read, {"property Picture.Data", "picture record"}},
      {"unknown class",
       "object X: TNoSuchClass\n      end",
       Case::ClassNotFound,
       {"X (TNoSuchClass)", "not registered"}},
      {"failing constructor",
       "object B: TTestBroken\n      end",
       Case::OutOfResources,
       {"B (TTestBroken)", "no resources left"}},
      {"field of another class",
       "object Panel1x: TTestImage\n      end\n      object Image2: TTestPanel\n      end",
       Case::Read,
       {"Image2 (TTestPanel)", "field Image2 of TTestForm cannot hold a TTestPanel"}},
  };
  for (const Case& c : cases) {
    std::string text = templ;
    text.replace(text.find('@'), 1, c.text);
    TTestForm form(nullptr);
    try {
      // The third argument names the source, and the messages must begin their position with it,
      // followed by the offset.
      ReadRootComponent(form, Compile(text), "form data TTESTFORM");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      // Running out of resources keeps its class, with the reader's context.
      EXPECT_EQ(dynamic_cast<const EReadError*>(&e) != nullptr, c.kind != Case::OutOfResources) << c.what;
      EXPECT_EQ(dynamic_cast<const EClassNotFound*>(&e) != nullptr, c.kind == Case::ClassNotFound) << c.what;
      EXPECT_EQ(dynamic_cast<const EOutOfResources*>(&e) != nullptr, c.kind == Case::OutOfResources) << c.what;
      EXPECT_NE(e.Message().find("form data TTESTFORM, offset "), std::string::npos) << c.what << ": " << e.Message();
      for (const char* m : c.message)
        EXPECT_NE(e.Message().find(m), std::string::npos) << c.what << ": " << e.Message();
    }
    // Checked after each failure: the components made so far are gone and the fields that pointed
    // to them are null again, so that no dangling pointer is left in the form.
    EXPECT_EQ(form.ComponentCount(), 0) << c.what;
    EXPECT_EQ(form.Panel1, nullptr) << c.what;
    EXPECT_EQ(form.Image1, nullptr) << c.what;
    EXPECT_EQ(form.Image2, nullptr) << c.what;
    EXPECT_TRUE(form.Controls().empty()) << c.what;
    EXPECT_TRUE(form.ComponentState().Empty()) << c.what;
    // OnCreate comes last in the sequence, so a failed read must not reach it.
    EXPECT_EQ(form.Creates, 0) << c.what;
  }
}

// The text compiler refuses some of these mistakes itself, so the data are built directly with the
// writer to show that the reader does not rely on the compiler's checks.
TEST_F(Reader, DataThatTheCompilerWouldRefuse) {
  // Leaves the root object open so that children can follow; each user has to close it with its
  // own EndObject.
  auto header = [](formdata::TFormDataWriter& w) {
    w.BeginObject("TTestForm", "TestForm");
    w.EndProperties();
  };
  struct Case {
    const char* what;
    std::function<void(formdata::TFormDataWriter&)> build;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"duplicate component name",
       [&](formdata::TFormDataWriter& w) {
         header(w);
         for (int i = 0; i < 2; ++i) {
           w.BeginObject("TTestImage", "Image1");
           w.EndProperties();
           w.EndObject();
         }
         w.EndObject();
       },
       "A component named Image1 already exists"},
      {"a component named like the root",
       [&](formdata::TFormDataWriter& w) {
         header(w);
         // Differs from TestForm only in case, so component names are compared without regard to
         // case, and the root's name counts among them.
         w.BeginObject("TTestImage", "testform");
         w.EndProperties();
         w.EndObject();
         w.EndObject();
       },
       "a component named testform already exists"},
      {"another root class",
       [](formdata::TFormDataWriter& w) {
         w.BeginObject("TTestPanel", "P");
         w.EndProperties();
         w.EndObject();
       },
       "describes a TTestPanel, not a TTestForm"},
      {"range of a narrow integer",
       [&](formdata::TFormDataWriter& w) {
         w.BeginObject("TTestForm", "TestForm");
         w.PropertyName("Font.Charset");
         // 256 is a valid integer for the format; the limit of 255 comes from the property.
         w.Integer(256);
         w.EndProperties();
         w.EndObject();
       },
       "256 is outside the range 0 .. 255"},
      {"nesting too deep",
       [](formdata::TFormDataWriter& w) {
         w.BeginObject("TTestForm", "TestForm");
         w.EndProperties();
         // Opens MaxDepth + 1 panels inside the root. The loop below runs once more than this one,
         // because it closes the root too.
         for (int i = 0; i <= formdata::MaxDepth; ++i) {
           w.BeginObject("TTestPanel", "");
           w.EndProperties();
         }
         for (int i = 0; i <= formdata::MaxDepth + 1; ++i) w.EndObject();
       },
       "nested deeper than 64"},
      {"too many components",
       [](formdata::TFormDataWriter& w) {
         w.BeginObject("TTestForm", "TestForm");
         w.EndProperties();
         // Runs to MaxComponents inclusive, which makes one component more than allowed. They are
         // unnamed, so no duplicate name can get in first.
         for (std::size_t i = 0; i <= formdata::MaxComponents; ++i) {
           w.BeginObject("TTestControl", "");
           w.EndProperties();
           w.EndObject();
         }
         w.EndObject();
       },
       "more than 10000 components"},
  };
  for (const Case& c : cases) {
    formdata::TFormDataWriter w;
    c.build(w);
    TTestForm form(nullptr);
    try {
      ReadRootComponent(form, w.TakeBytes());
      ADD_FAILURE() << c.what;
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.what << ": " << e.Message();
    }
    // In the component case thousands of objects already exist when the limit is hit, and they
    // must all be gone again.
    EXPECT_EQ(form.ComponentCount(), 0) << c.what;
    EXPECT_EQ(form.Image1, nullptr) << c.what;
  }
}

TEST_F(Reader, EveryTruncationRaisesCleanly) {
  const auto resource = FindResource("TTESTFORM");
  ASSERT_TRUE(resource.has_value());
  const std::vector<std::uint8_t> data(resource->begin(), resource->end());
  // Cuts the data at each possible length, from nothing to one byte short, so the end falls inside
  // every kind of item in this form. A fresh form each time keeps one failure from hiding another.
  for (std::size_t n = 0; n < data.size(); ++n) {
    TTestForm form(nullptr);
    EXPECT_THROW(ReadRootComponent(form, std::span(data).first(n)), EReadError) << n;
    EXPECT_EQ(form.ComponentCount(), 0) << n;
    EXPECT_EQ(form.Image2, nullptr) << n;
  }
  std::vector<std::uint8_t> longer = data;
  // The other direction: one byte after the end of the root is an error as well.
  longer.push_back(0);
  TTestForm form(nullptr);
  EXPECT_THROW(ReadRootComponent(form, longer), EReadError);
}

TEST_F(Reader, AFailingLoadedUndoesTheRead) {
  TTestForm form(nullptr);
  // Broken stands between two images, so its failure comes when Image1 has finished Loaded and
  // Image2 has not begun.
  const auto data = Compile(R"(object TestForm: TTestForm
  OldCreateOrder = False
  OnCreate = FormCreate
  object Image1: TTestImage
  end
  object Broken: TTestLoadFails
  end
  object Image2: TTestImage
  end
end
)");
  // The error of the component's own code passes unchanged.
  EXPECT_THROW(ReadRootComponent(form, data), EInvalidGraphic);
  // By now all components were built and linked, yet the read is still undone. The log below shows
  // the rest: Image2 never gets Loaded, the components are destroyed in the reverse of their
  // creation order, and FormCreate is missing.
  EXPECT_EQ(form.ComponentCount(), 0);
  EXPECT_EQ(form.Image1, nullptr);
  EXPECT_EQ(form.Creates, 0);
  EXPECT_TRUE(form.ComponentState().Empty());
  EXPECT_EQ(TestLog(), (std::vector<std::string>{"Image1.Parent=TestForm loading", "Broken.Parent=TestForm loading",
                                                 "Image2.Parent=TestForm loading", "TestForm.Loaded", "Image1.Loaded",
                                                 "Broken.Loaded", "Image2.~", "Broken.~", "Image1.~"}));
}

// A read that fails anywhere leaves the root as it was: what it owned, its
// name, its properties (a sub-object's too), its fields and its handlers.
TEST_F(Reader, AFailedReadLeavesTheRootAsItWas) {
  // Each of @1 to @5 is a place where an error can be put. The root's own settings come first and
  // differ from those given to the form below, so they have been overwritten by the time most of
  // the errors occur.
  const std::string templ = R"(object TestForm: TTestForm
  Left = 9
  Caption = 'new'
  Color = clRed
  Font.Height = -20
  OnCreate = FormCreate
  @1
  object Panel1: TTestPanel
    Caption = 'p'
    @2
    object Image1: TTestImage
      Buddy = Panel1
      @3
    end
  end
  object Image2: TTestImage
    Buddy = @4
  end
  @5
end
)";
  struct Case {
    const char* what;
    const char* marker;
    const char* text;
  };
  // Nobody fails only when references are resolved, after the components have been created.
  // Existing clashes with a panel that the form owned before the read. In the last case the root's
  // Loaded has already run when the error comes.
  const Case cases[] = {
      {"among the root's properties", "@1", "Bogus = 1"},
      {"in the first component", "@2", "Left = 'x'"},
      {"in a nested component", "@3", "Angle = 'a'"},
      {"a constructor", "@2", "object B: TTestBroken\n    end"},
      {"a reference resolved at the end", "@4", "Nobody"},
      {"the name of a component the root had", "@5", "object Existing: TTestImage\n  end"},
      {"in Loaded, after the root's", "@5", "object B: TTestLoadFails\n  end"},
  };
  for (const Case& c : cases) {
    std::string text = templ;
    // Only the chosen mark gets the faulty text and the others become empty lines. @4 is the
    // exception: it stands behind "Buddy =" and needs a name, so it gets Panel1. The marks are
    // compared as string views, by content and not by pointer.
    for (const char* m : {"@1", "@2", "@3", "@4", "@5"})
      text.replace(text.find(m), 2,
                   m == std::string_view(c.marker) ? c.text : (m == std::string_view("@4") ? "Panel1" : ""));
    TTestForm form(nullptr);
    form.SetName("Before");
    form.SetCaption("old");
    form.SetLeft(3);
    form.Font()->SetHeight(7);
    // Another method than the FormCreate of the data, so a handler that was not put back would be
    // noticed.
    form.OnCreate = TNotifyEvent(&form, &TTestForm::PanelClick);
    auto* existing = new TTestPanel(&form);
    existing->SetName("Existing");
    existing->SetParentComponent(&form);
    // The written bytes serve as a snapshot of the form and the panel it owns. Colour and
    // ParentColor are kept separately because the writer leaves out values that are defaults or
    // not stored, and the bytes would then not show a change.
    const std::vector<std::uint8_t> before = WriteRootComponent(form);
    const TColor color = form.Color();
    const bool parentColor = form.ParentColor();

    EXPECT_THROW(ReadRootComponent(form, Compile(text)), Exception) << c.what;
    EXPECT_EQ(WriteRootComponent(form), before) << c.what << ":\n" << ObjectBinaryToText(WriteRootComponent(form));
    EXPECT_EQ(form.Name(), "Before") << c.what;
    EXPECT_EQ(form.Color(), color) << c.what;
    EXPECT_EQ(form.ParentColor(), parentColor) << c.what;
    EXPECT_EQ(form.Font()->Height(), 7) << c.what;
    EXPECT_TRUE(form.OnCreate == TNotifyEvent(&form, &TTestForm::PanelClick)) << c.what;
    // ASSERT ends the whole test here, since the next line needs a component at index 0.
    ASSERT_EQ(form.ComponentCount(), 1) << c.what;
    EXPECT_EQ(form.Components(0), existing) << c.what;
    EXPECT_EQ(form.Controls(), std::vector<TTestControl*>{existing}) << c.what;
    EXPECT_EQ(form.Panel1, nullptr) << c.what;
    EXPECT_EQ(form.Image1, nullptr) << c.what;
    EXPECT_EQ(form.Image2, nullptr) << c.what;
    EXPECT_TRUE(form.ComponentState().Empty()) << c.what;
    EXPECT_EQ(form.Creates, 0) << c.what;
    // The names are free again: the same data, mended, reads.
    std::string good = templ;
    for (const char* m : {"@1", "@2", "@3", "@4", "@5"})
      good.replace(good.find(m), 2, m == std::string_view("@4") ? "Panel1" : "");
    ReadRootComponent(form, Compile(good));
    // Existing from before, then Panel1, Image1 and Image2. The old panel survives a read that
    // succeeds too.
    EXPECT_EQ(form.ComponentCount(), 4) << c.what;
    EXPECT_NE(form.Image1, nullptr) << c.what;
  }
}

TEST_F(Reader, ResourcesAreFoundByNameOnce) {
  // Static storage keeps the bytes alive after the test returns, when the name is still
  // registered.
  static const std::uint8_t bytes[] = {1, 2, 3};
  RegisterResource("TMyForm", bytes);
  ASSERT_TRUE(FindResource("TMYFORM").has_value());
  EXPECT_EQ(FindResource("tmyform")->size(), 3u);
  EXPECT_FALSE(FindResource("TOTHER").has_value());
  // The same name in capitals counts as a duplicate and is refused; the first entry is not
  // replaced.
  EXPECT_THROW(RegisterResource("TMYFORM", bytes), EInvalidOperation);
}

TEST_F(Reader, MissingResource) {
  struct TUnlisted : TTestForm {
    using TTestForm::TTestForm;
    // The resource is looked up by this name, so the class finds nothing, and the resource of its
    // base class TTestForm is not used in its place. The message gives the name in capitals.
    std::string_view ClassName() const override { return "TUnlisted"; }
  };
  TUnlisted form(nullptr);
  try {
    ReadComponentResource(form);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_NE(e.Message().find("TUNLISTED"), std::string::npos);
  }
  // Where a resource is optional, its absence leaves the root unread.
  EXPECT_FALSE(ReadComponentResourceIfAny(form));
  EXPECT_EQ(form.ComponentCount(), 0);
  TTestForm listed(nullptr);
  EXPECT_TRUE(ReadComponentResourceIfAny(listed));
  // The same call on a form that has a resource reads it in full and says so by returning true.
  EXPECT_GT(listed.ComponentCount(), 0);
}
