/*
 * Keeps a tree of components in which an owner holds its components through unique_ptr and they
 * point back at it through FOwner. A component enters through its constructor or InsertComponent
 * and leaves through its destructor, RemoveComponent or DestroyComponents. Beside the tree runs a
 * web of FFreeNotifies links, recorded on both sides, along which a dying component sends
 * Notification with opRemove. The csDestroying flag, set down a whole subtree before anything in
 * it is destroyed, decides whether an owner passes that news on to its other components.
 */
#include <algorithm>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded: 'L' is 76 - 65 + 97 = 108, 'l'. Other bytes must match exactly,
    // whatever the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsValidIdent(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  // Digits count only from the second character on: "Item1" passes, "1Item" stops here.
  if (!letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The source does the copying: its AssignTo override gets this object as the destination and can
// test its type. Without an override the call ends in the raise below.
void TPersistent::Assign(const TPersistent* source) {
  if (source == nullptr) Raise<EConvertError>("Cannot assign a nil to a " + std::string(ClassName()));
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const {
  const std::string destName = dest != nullptr ? std::string(dest->ClassName()) : std::string("nil");
  Raise<EConvertError>("Cannot assign a " + std::string(ClassName()) + " to a " + destName);
}

const TClassInfo& TPersistent::StaticClassInfo() {
  // Built on the first call and kept, so a caller never depends on the order in which source files
  // initialize their statics.
  static const TClassInfo info = TClassBuilder<TPersistent, void>("TPersistent").Build();
  return info;
}

const TClassInfo& TComponent::StaticClassInfo() {
  // Name travels in the object header of form data, never as a property.
  static const TClassInfo info = TClassBuilder<TComponent, TPersistent>("TComponent")
                                     .String("Name", &TComponent::Name, &TComponent::SetName)
                                     .Stored(false)
                                     .Integer("Tag", &TComponent::Tag, &TComponent::SetTag)
                                     .Default(0)
                                     .Build();
  return info;
}

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) {
    // The owner adopts the object here. Should a derived constructor throw,
    // the destructor below gives the pointer back before the memory goes.
    TranslateOutOfMemory([&] { owner->FComponents.emplace_back(this); });
    // Set only once the list holds the pointer. If the list can't grow, no unique_ptr to this
    // object exists yet, so nothing deletes it a second time.
    FOwner = owner;
  }
}

TComponent::~TComponent() {
  // Comes first so that the whole subtree is marked before any observer is told or any component
  // destroyed.
  Destroying();
  if (FOwner != nullptr) {
    auto it = std::find_if(FOwner->FComponents.begin(), FOwner->FComponents.end(),
                           [this](const std::unique_ptr<TComponent>& c) { return c.get() == this; });
    // An entry is still here when the object is deleted directly or a derived constructor threw.
    // It must be released before the erase, or the unique_ptr would delete this object again.
    // DestroyComponents has already taken it out.
    if (it != FOwner->FComponents.end()) {
      (void)it->release();
      FOwner->FComponents.erase(it);
    }
  }
  while (!FFreeNotifies.empty()) {
    TComponent* observer = FFreeNotifies.back();
    // The link is dropped on both sides before the observer is called, and the list is read afresh
    // on each turn, so a handler may change it.
    FFreeNotifies.pop_back();
    observer->Unlink(this);
    observer->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner != nullptr) {
    // An owner that is going away takes all its components with it: only
    // its own fields and references are cleared, and the siblings hear of
    // it only through free notification, which keeps teardown linear.
    if (FOwner->FComponentState.Contains(csDestroying))
      FOwner->ClassType().ClearReferences(*FOwner, this);
    else
      FOwner->Notification(this, opRemove);
  }
}

void TComponent::Destroying() {
  // Destructors further down call this again; the early return keeps them from walking their
  // subtree once more.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (const auto& c : FComponents) c->Destroying();
}

void TComponent::DestroyComponents() {
  Destroying();
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> last = std::move(FComponents.back());
    // The entry goes before the object does, so the list holds no half-destroyed component. With
    // A, B and C, the count is already 2 while C's destructor runs.
    FComponents.pop_back();
    last.reset();
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    Raise<ERangeError>("Component index " + std::to_string(index) + " is out of bounds (" +
                       std::to_string(ComponentCount()) + " components)");
  return FComponents[static_cast<std::size_t>(index)].get();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components never match, so one owner can hold several of them.
  if (name.empty()) return nullptr;
  for (const auto& c : FComponents)
    if (SameText(c->FName, name)) return c.get();
  return nullptr;
}

TComponent* TComponent::InsertComponent(std::unique_ptr<TComponent>&& component) {
  if (component == nullptr) return nullptr;
  TComponent* raw = component.get();
  TranslateOutOfMemory([&] {
    if (raw->FOwner != nullptr) Raise<EComponentError>("Component " + raw->FName + " already has an owner");
    if (FindComponent(raw->FName) != nullptr)
      Raise<EComponentError>("A component named " + raw->FName + " already exists");
    FComponents.reserve(FComponents.size() + 1);
  });
  // The pointer is moved only after the checks and the reserve, so this can't fail, and an earlier
  // failure leaves the component with the caller.
  FComponents.push_back(std::move(component));
  raw->FOwner = this;
  Notification(raw, opInsert);
  return raw;
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(const TComponent* component) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [component](const std::unique_ptr<TComponent>& c) { return c.get() == component; });
  if (it == FComponents.end()) return nullptr;
  std::unique_ptr<TComponent> taken = std::move(*it);
  FComponents.erase(it);
  // Cleared so that the component's later destructor doesn't turn to an owner it no longer has.
  taken->FOwner = nullptr;
  Notification(taken.get(), opRemove);
  return taken;
}

void TComponent::SetName(const std::string& value) {
  if (value == FName) return;
  TranslateOutOfMemory([&] {
    if (!value.empty() && !IsValidIdent(value))
      Raise<EComponentError>("\"" + value + "\" is not a valid component name");
    if (FOwner != nullptr) {
      TComponent* same = FOwner->FindComponent(value);
      // Finding itself is allowed, so "button1" can become "Button1". FName changes last; a raise
      // leaves the old name.
      if (same != nullptr && same != this) Raise<EComponentError>("A component named " + value + " already exists");
    }
    FName = value;
  });
}

// The link works both ways: whichever of the two dies first, the other gets the opRemove. Asking
// twice adds nothing.
void TComponent::FreeNotification(TComponent* observer) {
  if (observer == nullptr || observer == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), observer) == FFreeNotifies.end()) {
    // Room on both sides first: a link known to one side only would dangle.
    TranslateOutOfMemory([&] {
      FFreeNotifies.reserve(FFreeNotifies.size() + 1);
      observer->FFreeNotifies.reserve(observer->FFreeNotifies.size() + 1);
    });
    FFreeNotifies.push_back(observer);
    observer->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* observer) {
  if (observer == nullptr) return;
  Unlink(observer);
  observer->Unlink(this);
}

void TComponent::Unlink(TComponent* other) { std::erase(FFreeNotifies, other); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::GetChildren(std::vector<TComponent*>& children, const TComponent* root) const {
  if (root == nullptr) return;
  for (const auto& c : root->FComponents) {
    const TComponent* parent = c->GetParentComponent();
    // Only components owned by root itself are considered; those owned further down are not
    // listed.
    if (parent == this || (parent == nullptr && this == root)) children.push_back(c.get());
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component != nullptr) {
    // Links and references are dropped here before the owned components hear the news.
    RemoveFreeNotification(component);
    ClassType().ClearReferences(*this, component);
  }
  // By index: a handler may change the list while it is walked.
  for (std::size_t i = 0; i < FComponents.size(); ++i) FComponents[i]->Notification(component, operation);
}

}  // namespace swivlet
