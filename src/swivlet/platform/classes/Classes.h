#pragma once
// The root classes: TObject, TPersistent and TComponent with ownership,
// names, component state, free notification and the hooks through which
// form data builds a component tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <swivlet/platform/rtl/Set.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

class TClassInfo;

// Declares the members that tie a class to its published-property table
// (TypInfo.h). The table, defined in the class's source file, carries the
// same class name:
//   const TClassInfo& TMyClass::StaticClassInfo() {
//     static const TClassInfo info = TClassBuilder<TMyClass, TBase>("TMyClass")...Build();
//     return info;
//   }
#define SWIVLET_PUBLISHED_CLASS(Class)                                                  \
 public:                                                                                \
  static const ::swivlet::TClassInfo& StaticClassInfo();                                \
  const ::swivlet::TClassInfo& ClassType() const override { return StaticClassInfo(); } \
  std::string_view ClassName() const override { return #Class; }

// Raised by the form-text parser, with the source position in the message.
class EParserError : public Exception {
 public:
  using Exception::Exception;
};

// ASCII case-insensitive comparison, the rule for every identifier in form
// data (property, component, method and enumeration names).
bool SameText(std::string_view a, std::string_view b);
// A letter or underscore, then letters, digits and underscores (ASCII).
bool IsValidIdent(std::string_view name);

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The class's own name, as form data and picture records write it.
  virtual std::string_view ClassName() const { return "TObject"; }

  // Creating an object raises EOutOfMemory, never std::bad_alloc, when
  // there is no memory for it.
  static void* operator new(std::size_t size) {
    return TranslateOutOfMemory([&] { return ::operator new(size); });
  }
  static void* operator new(std::size_t size, std::align_val_t align) {
    return TranslateOutOfMemory([&] { return ::operator new(size, align); });
  }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  static void operator delete(void* p, std::align_val_t align) noexcept { ::operator delete(p, align); }
};

class TPersistent : public TObject {
 public:
  std::string_view ClassName() const override { return "TPersistent"; }

  // The published-property table of the object's class. A class without a
  // table of its own answers with its nearest ancestor's.
  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassType() const { return StaticClassInfo(); }

  // Copies source into this object. The default asks the source to assign
  // itself to this (AssignTo), and that raises EConvertError naming both
  // classes: an assignment neither side knows is an error, never a no-op.
  virtual void Assign(const TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

enum TComponentStateFlag : std::uint8_t { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateFlag, std::uint8_t>;

enum TOperation { opInsert, opRemove };

// A component owns the components whose Owner it is and destroys them, last
// created first, when it is destroyed. Constructing a component with an
// owner hands it to that owner at once:
//   auto* panel = new TPanel(form);   // form destroys panel
// A component without an owner belongs to whoever created it
// (std::unique_ptr). To destroy an owned component early, take it back with
// owner->RemoveComponent(c) and drop the returned pointer.
class TComponent : public TPersistent {
  SWIVLET_PUBLISHED_CLASS(TComponent)

 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises ERangeError for an index outside 0 .. ComponentCount - 1.
  TComponent* Components(int index) const;
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(std::string_view name) const;
  // Takes an unowned component into this owner. Its name must be unique
  // here; on EComponentError the caller keeps the component.
  TComponent* InsertComponent(std::unique_ptr<TComponent>&& component);
  // Gives an owned component back to the caller; nullptr when component is
  // not one of this owner's. Compares pointers only, so a stale pointer is
  // answered with nullptr.
  std::unique_ptr<TComponent> RemoveComponent(const TComponent* component);

  const std::string& Name() const { return FName; }
  // Empty, or a valid identifier not used by another component of the same
  // owner (case-insensitive); EComponentError otherwise.
  virtual void SetName(const std::string& value);
  std::int32_t Tag() const { return FTag; }
  void SetTag(std::int32_t value) { FTag = value; }
  TComponentState ComponentState() const { return FComponentState; }

  // Asks for a Notification(this component, opRemove) on observer when this
  // component is destroyed. The link is dropped when either side dies.
  void FreeNotification(TComponent* observer);
  void RemoveFreeNotification(TComponent* observer);

  // Called once after the component and all its siblings were read from
  // form data; removes csLoading. Overrides call the inherited Loaded first.
  virtual void Loaded();
  // Called on the root after it was read and every component loaded: a
  // form fires its OnCreate here.
  virtual void AfterConstruction() {}

  // The parent hooks of form data. The reader gives every component its
  // parent (the component it is nested in) before its properties; the
  // writer nests each component inside GetParentComponent. Components
  // without a parent (the default) sit directly in the root.
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual void SetParentComponent(TComponent*) {}
  // The components that form data nests directly inside this one, in
  // order. The default lists the root's components whose parent is this
  // one (and, for the root, those without a parent), in creation order.
  virtual void GetChildren(std::vector<TComponent*>& children, const TComponent* root) const;

 protected:
  // opRemove: component is going away. The default clears this object's
  // published fields and component references that point at it, then passes
  // the notification on to every owned component.
  virtual void Notification(TComponent* component, TOperation operation);
  // Marks this component csDestroying and destroys the owned components
  // now, last created first. A class whose components rely on its own
  // derived parts (a window that is the parent of its controls) calls this
  // in its destructor, before those parts go.
  void DestroyComponents();
  // Stores a borrowed reference and asks to hear when its target dies; the
  // default Notification then clears a published reference property. Every
  // setter of a reference to a component uses it: while an owner is
  // destroyed, its components hear of each other's end only this way.
  template <class C>
  void SetReference(C*& field, C* value) {
    if (value != nullptr) value->FreeNotification(this);
    field = value;
  }

 private:
  friend class TReader;
  void Destroying();
  void Unlink(TComponent* other);

  TComponent* FOwner = nullptr;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  std::string FName;
  std::int32_t FTag = 0;
  TComponentState FComponentState;
};

}  // namespace swivlet
