/*
 * Checks the ownership rules of components, the class registry and the comparison of event
 * handlers. Most tests build a small tree under an owner, remove or destroy part of it and look at
 * what is left. Components are made with a bare new because the owner given to the constructor
 * takes them over, while RemoveComponent hands one back as a unique_ptr. Destruction is observed
 * through TestLog, which the tests share, so each test that compares it clears it first.
 */
#include <gtest/gtest.h>

#include <memory>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/TypInfo.h>

#include "tests/classes/TestComponents.h"

using namespace swivlet;

namespace {
// The owner deletes the returned control, so callers must not. If SetName throws, the control
// already belongs to the owner and does not leak.
TTestControl* NewControl(TComponent& owner, const std::string& name) {
  auto* c = new TTestControl(&owner);
  c->SetName(name);
  return c;
}
}  // namespace

TEST(Component, OwnerDestroysItsComponentsLastCreatedFirst) {
  TestLog().clear();
  {
    auto owner = std::make_unique<TComponent>(nullptr);
    NewControl(*owner, "A");
    NewControl(*owner, "B");
    NewControl(*owner, "C");
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(1)->Name(), "B");
    // The search ignores case, so "c" finds "C", the last of the indexes 0 to 2.
    EXPECT_EQ(owner->FindComponent("c"), owner->Components(2));
    EXPECT_THROW(owner->Components(3), ERangeError);
  }
  EXPECT_EQ(TestLog(), (std::vector<std::string>{"C.~", "B.~", "A.~"}));
}

TEST(Component, NamesAreIdentifiersUniqueAmongSiblings) {
  TComponent owner(nullptr);
  TTestControl* a = NewControl(owner, "Button1");
  TTestControl* b = NewControl(owner, "");
  // A leading digit, a space, a dot, a letter outside ASCII and a hyphen are each refused.
  for (const char* bad : {"1abc", "a b", "a.b", "ä", "a-b"}) EXPECT_THROW(b->SetName(bad), EComponentError) << bad;
  // Uniqueness ignores case as well, and a refused name leaves the old one, here empty, in place.
  EXPECT_THROW(b->SetName("button1"), EComponentError);
  EXPECT_EQ(b->Name(), "");
  // The uniqueness check has to skip the component itself, or it would collide with its own
  // "Button1".
  a->SetName("BUTTON1");  // a new spelling of its own name
  EXPECT_EQ(a->Name(), "BUTTON1");
  b->SetName("_Button_2");
  EXPECT_EQ(owner.FindComponent("_button_2"), b);
  // An unowned component may take any valid name.
  TTestControl lone(nullptr);
  lone.SetName("Button1");
}

TEST(Component, RemoveAndInsertMoveOwnership) {
  TestLog().clear();
  TComponent first(nullptr), second(nullptr);
  TTestControl* c = NewControl(first, "X");
  NewControl(second, "X");
  std::unique_ptr<TComponent> taken = first.RemoveComponent(c);
  ASSERT_EQ(taken.get(), c);
  EXPECT_EQ(c->Owner(), nullptr);
  EXPECT_EQ(first.ComponentCount(), 0);
  // A component that is not in the list gives null; a second owning pointer to it would lead to a
  // double delete.
  EXPECT_EQ(first.RemoveComponent(c), nullptr);
  // The name is taken in second: the insert fails and the caller keeps it.
  EXPECT_THROW(second.InsertComponent(std::move(taken)), EComponentError);
  // InsertComponent may move from its argument only after the name check has passed. If it took
  // the pointer earlier, the throw would destroy the component and leave this one null.
  ASSERT_NE(taken, nullptr);
  taken->SetName("Y");
  EXPECT_EQ(second.InsertComponent(std::move(taken)), c);
  EXPECT_EQ(c->Owner(), &second);
  // Only this control has died by now, under its new name; the other X still lives in second, so
  // the log holds one entry.
  second.RemoveComponent(c).reset();
  EXPECT_EQ(TestLog(), std::vector<std::string>{"Y.~"});
}

TEST(Component, AThrowingConstructorLeavesTheOwnerClean) {
  TComponent owner(nullptr);
  NewControl(owner, "A");
  // When a constructor throws, C++ destroys the bases already built and frees the memory, so an
  // entry left in the owner's list would dangle.
  EXPECT_THROW(new TTestBroken(&owner), EOutOfResources);
  EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST(Component, FreeNotificationClearsReferencesAndFields) {
  TTestForm form(nullptr);
  auto* image = new TTestImage(&form);
  auto* buddy = NewControl(form, "Buddy");
  auto* panel = new TTestPanel(&form);
  panel->SetName("Panel1");
  form.Panel1 = panel;
  form.Image1 = image;
  image->SetBuddy(buddy);

  // A reference to a component of another owner is cleared too.
  TComponent elsewhere(nullptr);
  auto* outside = NewControl(elsewhere, "Outside");
  auto* other = new TTestImage(&form);
  other->SetBuddy(outside);

  form.RemoveComponent(buddy).reset();
  EXPECT_EQ(image->Buddy(), nullptr);
  form.RemoveComponent(panel).reset();
  EXPECT_EQ(form.Panel1, nullptr);
  // Only the field that pointed to the removed component is cleared; its neighbour keeps its
  // value.
  EXPECT_EQ(form.Image1, image);
  elsewhere.RemoveComponent(outside).reset();
  EXPECT_EQ(other->Buddy(), nullptr);

  // The observer dying first drops the link: no notification reaches freed
  // memory afterwards (ASan would report it).
  auto watched = std::make_unique<TTestControl>(nullptr);
  {
    auto observer = std::make_unique<TTestImage>(nullptr);
    observer->SetBuddy(watched.get());
  }
  watched.reset();
}

TEST(Component, ReferencesAmongComponentsOfADyingOwnerAreCleared) {
  TestLog().clear();
  {
    TTestForm form(nullptr);
    auto* first = new TTestImage(&form);
    first->SetName("First");
    auto* second = new TTestImage(&form);
    second->SetName("Second");
    first->SetBuddy(second);  // Second dies first
    second->SetBuddy(first);
    form.Image1 = first;
  }
  // Second goes first and still finds First alive as its buddy. First then logs no buddy, because
  // its reference to Second was cleared in between. The last entry is the form itself, which has
  // no name.
  EXPECT_EQ(TestLog(), (std::vector<std::string>{"Second.Buddy=First", "Second.~", "First.~", ".~"}));
}

TEST(Component, LoadedRemovesLoading) {
  TTestControl c(nullptr);
  EXPECT_FALSE(c.ComponentState().Contains(csLoading));
  // Calling Loaded on a component that is not loading must leave the flag unset.
  c.Loaded();
  EXPECT_FALSE(c.ComponentState().Contains(csLoading));
}

TEST(Component, DestroyingStateReachesOwnedComponents) {
  // A component sees csDestroying on itself while its owner goes.
  struct Probe : TComponent {
    Probe(TComponent* owner, bool& seen) : TComponent(owner), Seen(seen) {}
    ~Probe() override { Seen = ComponentState().Contains(csDestroying); }
    // Refers to a variable of the test, since the probe is already gone when the result is
    // checked.
    bool& Seen;
  };
  bool seen = false;
  {
    TComponent owner(nullptr);
    new Probe(&owner, seen);
  }
  EXPECT_TRUE(seen);
}

TEST(ClassRegistry, FindsRegisteredClassesByName) {
  RegisterTestClasses();
  RegisterTestClasses();  // twice is harmless
  // Comparing addresses shows that the lookup, which ignores case, returns the class's own info
  // object and not a copy.
  EXPECT_EQ(&FindClass("ttestpanel"), &TTestPanel::StaticClassInfo());
  // For an unknown name GetClass returns null, while FindClass throws.
  EXPECT_EQ(GetClass("TNoSuchThing"), nullptr);
  EXPECT_THROW(FindClass("TNoSuchThing"), EClassNotFound);
  EXPECT_TRUE(TTestPanel::StaticClassInfo().InheritsFrom(TComponent::StaticClassInfo()));
  EXPECT_FALSE(TTestFont::StaticClassInfo().CanCreate());
  EXPECT_TRUE(TTestImage::StaticClassInfo().CanCreate());

  // Another class under a taken name is refused.
  struct TTestPanelTwin : TComponent {
    using TComponent::TComponent;
  };
  static const TClassInfo twin = TClassBuilder<TTestPanelTwin, TComponent>("TTestPanel").Build();
  // Repeating the same class info is accepted, but a different one under the same name throws and
  // the first registration stays.
  EXPECT_THROW(RegisterClass(twin), EInvalidOperation);
  EXPECT_EQ(&FindClass("TTestPanel"), &TTestPanel::StaticClassInfo());
}

TEST(Events, CompareByObjectAndMethod) {
  TTestForm a(nullptr), b(nullptr);
  // A handler is an object together with one of its methods; two are equal only if both parts
  // match.
  const TNotifyEvent e1(&a, &TTestForm::FormCreate);
  EXPECT_TRUE(e1 == TNotifyEvent(&a, &TTestForm::FormCreate));
  EXPECT_FALSE(e1 == TNotifyEvent(&b, &TTestForm::FormCreate));
  EXPECT_FALSE(e1 == TNotifyEvent(&a, &TTestForm::ImageChange));
  EXPECT_FALSE(TNotifyEvent().Assigned());
  // The argument is the sender, not the target: the call runs on a, which records b.
  e1(&b);
  EXPECT_EQ(a.Creates, 1);
  EXPECT_EQ(a.LastSender, &b);
}
