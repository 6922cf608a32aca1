#pragma once
// Published properties, fields and methods: one static table per class,
// chained to its parent's, in declaration order. Form data is read and
// written through these tables only.

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/Set.h>
#include <swivlet/platform/rtl/SysUtils.h>
#include <swivlet/platform/rtl/Types.h>

namespace swivlet {

enum class TTypeKind {
  tkInteger,      // 32-bit or narrower integers; optionally named values (colours)
  tkBoolean,      // True / False
  tkFloat,        // Extended
  tkEnumeration,  // by identifier
  tkSet,          // [member, ...] over an enumeration
  tkString,       // text
  tkClass,        // a persistent sub-object (Font, Picture) with nested properties
  tkComponent,    // a borrowed reference to another component, by name
  tkMethod,       // an event, bound by method name on the root
  tkBinary,       // opaque bytes read and written by the object (Picture.Data)
};

// A named integer value, as colours (clBtnFace) and character sets are
// written in form data. The first entry of a value is the one written.
struct TIdentMapEntry {
  std::int32_t Value;
  std::string_view Name;
};

// clBlack .. clWhite, clNone, clDefault and the system colours.
std::span<const TIdentMapEntry> ColorIdents();
// The named value, or nullptr.
const TIdentMapEntry* FindIdent(std::span<const TIdentMapEntry> idents, std::string_view name);
const TIdentMapEntry* FindIdentValue(std::span<const TIdentMapEntry> idents, std::int32_t value);

// Every accessor takes the object whose class (or a descendant) declared the
// property; the table is always reached through the object's own class.
class TPropInfo {
 public:
  std::string Name;
  TTypeKind Kind = TTypeKind::tkInteger;
  bool Published = true;

  // tkEnumeration, tkSet: the identifiers by ordinal.
  std::span<const std::string_view> EnumNames;
  // tkInteger: named values, and the range of the C++ type behind it.
  std::span<const TIdentMapEntry> Idents;
  std::int64_t MinValue = std::numeric_limits<std::int32_t>::min();
  std::int64_t MaxValue = std::numeric_limits<std::int32_t>::max();

  // The declared default. Ordinal kinds without one are always written;
  // floats compare with 0 and strings with "" when none is declared. A
  // value equal to the default is left out of form data, so the default
  // must be the value after construction: a float or string that starts
  // out otherwise declares its starting value, or a write of 0 or "" would
  // not survive a round trip.
  bool HasDefault = false;
  std::int64_t DefaultOrd = 0;
  Extended DefaultFloat = 0;
  std::string DefaultString;

  // Empty: always stored. Otherwise the stored test (a predicate, or a rule
  // that always says no).
  std::function<bool(const TPersistent&)> StoredProc;

  // tkInteger, tkBoolean, tkEnumeration (ordinal), tkSet (member bits).
  std::function<std::int64_t(const TPersistent&)> GetOrd;
  std::function<void(TPersistent&, std::int64_t)> SetOrd;
  std::function<Extended(const TPersistent&)> GetFloat;
  std::function<void(TPersistent&, Extended)> SetFloat;
  std::function<std::string(const TPersistent&)> GetString;
  std::function<void(TPersistent&, const std::string&)> SetString;
  // tkClass: the sub-object (owned by the object), never replaced by reading.
  std::function<TPersistent*(const TPersistent&)> GetObject;
  std::function<TComponent*(const TPersistent&)> GetComponent;
  std::function<void(TPersistent&, TComponent*)> SetComponent;
  // tkMethod: code holds a published method's erased pointer
  // (TMethodEntry::Code); SetMethod returns false when its signature does not
  // fit the event. MethodIs compares the current handler.
  std::function<bool(const TPersistent&)> MethodAssigned;
  std::function<bool(const TPersistent&, const TObject*, const std::any&)> MethodIs;
  std::function<bool(TPersistent&, TObject*, const std::any&)> SetMethod;
  std::function<void(TPersistent&)> ClearMethod;
  // The handler as a value (the TEvent itself) and back, so that a reader
  // whose read fails can put back what the root had.
  std::function<std::any(const TPersistent&)> GetMethodValue;
  std::function<void(TPersistent&, const std::any&)> SetMethodValue;
  // tkBinary
  std::function<bool(const TPersistent&)> HasData;
  std::function<void(TPersistent&, std::span<const std::uint8_t>)> ReadData;
  std::function<std::vector<std::uint8_t>(const TPersistent&)> WriteData;

  bool IsStored(const TPersistent& object) const { return !StoredProc || StoredProc(object); }
  // True when the current value equals the declared (or implicit) default,
  // so that the writer leaves the property out. tkClass is never default
  // itself: the writer looks at its nested properties.
  bool IsDefaultValue(const TPersistent& object) const;
};

// A published method: a handler that events in form data name.
struct TMethodEntry {
  std::string Name;
  std::any Code;  // void (TObject::*)(Args...)
};

// A published field of a root: set to the component of the same name while
// the root is read, cleared when that component dies.
struct TFieldEntry {
  std::string Name;
  // Returns false when the component is not of the field's class.
  std::function<bool(TComponent&, TComponent*)> Set;
  std::function<TComponent*(const TComponent&)> Get;
};

class TClassInfo {
 public:
  std::string_view Name() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  bool InheritsFrom(const TClassInfo& other) const;

  // The published properties, inherited ones first, each at the position of
  // its latest declaration.
  const std::vector<const TPropInfo*>& Properties() const { return FProperties; }
  // A published property by name (case-insensitive), or nullptr.
  const TPropInfo* FindProperty(std::string_view name) const;
  // A published method of the class or an ancestor, or nullptr.
  const TMethodEntry* FindMethod(std::string_view name) const;
  // The published method that an event of object currently calls on data.
  const TMethodEntry* FindMethodOf(const TPropInfo& event, const TPersistent& object, const TObject* data) const;
  const TFieldEntry* FindField(std::string_view name) const;
  // The published fields this class declares itself (not its ancestors').
  const std::vector<TFieldEntry>& Fields() const { return FFields; }

  bool CanCreate() const { return static_cast<bool>(FCreate); }
  // A new component of this class owned by owner; nullptr for a class that
  // cannot be created (abstract, or not a component).
  // Raises EOutOfMemory, never std::bad_alloc, when memory runs out.
  TComponent* Create(TComponent& owner) const {
    return FCreate ? TranslateOutOfMemory([&] { return FCreate(owner); }) : nullptr;
  }

  // Clears the published fields and component references of object that
  // point at target.
  void ClearReferences(TPersistent& object, const TComponent* target) const;

 private:
  template <class T, class Parent>
  friend class TClassBuilder;
  const TPropInfo* FindDeclared(std::string_view name) const;

  std::string FName;
  const TClassInfo* FParent = nullptr;
  std::vector<std::unique_ptr<TPropInfo>> FDeclared;  // this class's own entries
  std::vector<const TPropInfo*> FProperties;
  std::vector<TMethodEntry> FMethods;
  std::vector<TFieldEntry> FFields;
  std::function<TComponent*(TComponent&)> FCreate;
};

namespace classes::detail {
template <class S>
struct SetTraits : std::false_type {};
template <class E, class Storage>
struct SetTraits<TSet<E, Storage>> : std::true_type {
  using Enum = E;
  using Bits = Storage;
};
[[noreturn]] void BuildError(std::string_view className, const std::string& problem);
}  // namespace classes::detail

// Builds the table of T, whose parent class is Parent (void for the root).
// Each Add method appends a property; Default, Stored and Unpublished then
// refine the one added last. Publish re-declares an inherited property at
// this position, keeping its stored rule unless Stored follows.
template <class T, class Parent>
class TClassBuilder {
 public:
  explicit TClassBuilder(std::string_view name) {
    FInfo.FName = std::string(name);
    if constexpr (!std::is_void_v<Parent>) {
      static_assert(std::is_base_of_v<Parent, T>);
      FInfo.FParent = &Parent::StaticClassInfo();
    }
    if constexpr (std::is_base_of_v<TComponent, T> && !std::is_abstract_v<T> &&
                  std::is_constructible_v<T, TComponent*>) {
      FInfo.FCreate = [](TComponent& owner) -> TComponent* { return new T(&owner); };
    }
  }

  template <class C, class V>
  TClassBuilder& Integer(std::string_view name, V (C::*get)() const, void (C::*set)(V),
                         std::span<const TIdentMapEntry> idents = {}) {
    // Form data holds 32-bit signed integers: every value of V must fit.
    static_assert(std::is_integral_v<V> && !std::is_same_v<V, bool> &&
                  (sizeof(V) < 4 || (sizeof(V) == 4 && std::is_signed_v<V>)));
    TPropInfo& p = Add(name, TTypeKind::tkInteger);
    p.Idents = idents;
    p.MinValue = std::numeric_limits<V>::min();
    p.MaxValue = std::numeric_limits<V>::max();
    p.GetOrd = [get](const TPersistent& o) -> std::int64_t { return (Self(o).*get)(); };
    p.SetOrd = Translated([set](TPersistent& o, std::int64_t v) { (Self(o).*set)(static_cast<V>(v)); });
    return *this;
  }
  template <class C>
  TClassBuilder& Color(std::string_view name, TColor (C::*get)() const, void (C::*set)(TColor)) {
    return Integer(name, get, set, ColorIdents());
  }
  template <class C>
  TClassBuilder& Boolean(std::string_view name, bool (C::*get)() const, void (C::*set)(bool)) {
    TPropInfo& p = Add(name, TTypeKind::tkBoolean);
    p.GetOrd = [get](const TPersistent& o) -> std::int64_t { return (Self(o).*get)() ? 1 : 0; };
    p.SetOrd = Translated([set](TPersistent& o, std::int64_t v) { (Self(o).*set)(v != 0); });
    return *this;
  }
  template <class C>
  TClassBuilder& Float(std::string_view name, Extended (C::*get)() const, void (C::*set)(Extended)) {
    TPropInfo& p = Add(name, TTypeKind::tkFloat);
    p.GetFloat = [get](const TPersistent& o) { return (Self(o).*get)(); };
    p.SetFloat = Translated([set](TPersistent& o, Extended v) { (Self(o).*set)(v); });
    return *this;
  }
  template <class C, class E>
  TClassBuilder& Enum(std::string_view name, E (C::*get)() const, void (C::*set)(E),
                      std::span<const std::string_view> names) {
    static_assert(std::is_enum_v<E>);
    TPropInfo& p = Add(name, TTypeKind::tkEnumeration);
    p.EnumNames = names;
    p.GetOrd = [get](const TPersistent& o) { return static_cast<std::int64_t>((Self(o).*get)()); };
    p.SetOrd = Translated([set](TPersistent& o, std::int64_t v) { (Self(o).*set)(static_cast<E>(v)); });
    return *this;
  }
  template <class C, class S>
  TClassBuilder& Set(std::string_view name, S (C::*get)() const, void (C::*set)(S),
                     std::span<const std::string_view> names) {
    using Traits = classes::detail::SetTraits<S>;
    static_assert(Traits::value, "Set properties hold a TSet");
    TPropInfo& p = Add(name, TTypeKind::tkSet);
    if (names.size() > sizeof(typename Traits::Bits) * 8)
      classes::detail::BuildError(FInfo.FName, "set " + std::string(name) + " has more members than bits");
    p.EnumNames = names;
    p.GetOrd = [get](const TPersistent& o) { return static_cast<std::int64_t>((Self(o).*get)().Bits()); };
    p.SetOrd = Translated(
        [set](TPersistent& o, std::int64_t v) { (Self(o).*set)(S::FromBits(static_cast<typename Traits::Bits>(v))); });
    return *this;
  }
  template <class C, class G, class V>
  TClassBuilder& String(std::string_view name, G (C::*get)() const, void (C::*set)(V)) {
    TPropInfo& p = Add(name, TTypeKind::tkString);
    p.GetString = Translated([get](const TPersistent& o) { return std::string((Self(o).*get)()); });
    p.SetString = Translated([set](TPersistent& o, const std::string& v) { (Self(o).*set)(v); });
    return *this;
  }
  // A sub-object whose published properties are addressed Name.Property.
  template <class C, class O>
  TClassBuilder& Object(std::string_view name, O* (C::*get)() const) {
    static_assert(std::is_base_of_v<TPersistent, O>);
    TPropInfo& p = Add(name, TTypeKind::tkClass);
    p.GetObject = [get](const TPersistent& o) -> TPersistent* { return (Self(o).*get)(); };
    return *this;
  }
  template <class C, class R>
  TClassBuilder& Reference(std::string_view name, R* (C::*get)() const, void (C::*set)(R*)) {
    static_assert(std::is_base_of_v<TComponent, R>);
    TPropInfo& p = Add(name, TTypeKind::tkComponent);
    p.GetComponent = [get](const TPersistent& o) -> TComponent* { return (Self(o).*get)(); };
    p.SetComponent = Translated([set, name = std::string(name)](TPersistent& o, TComponent* v) {
      R* typed = dynamic_cast<R*>(v);
      if (v != nullptr && typed == nullptr)
        Raise<EConvertError>("component " + v->Name() + " (" + std::string(v->ClassName()) + ") does not fit " + name);
      (Self(o).*set)(typed);
    });
    return *this;
  }
  // An event: a public TEvent member, as handlers are assigned directly.
  template <class C, class... Args>
  TClassBuilder& Event(std::string_view name, TEvent<Args...> C::*field) {
    using Code = typename TEvent<Args...>::Method;
    TPropInfo& p = Add(name, TTypeKind::tkMethod);
    p.MethodAssigned = [field](const TPersistent& o) { return (Self(o).*field).Assigned(); };
    p.MethodIs = [field](const TPersistent& o, const TObject* data, const std::any& code) {
      const Code* c = std::any_cast<Code>(&code);
      const TEvent<Args...>& e = Self(o).*field;
      return c != nullptr && e.Data() == data && e.Code() == *c;
    };
    p.SetMethod = [field](TPersistent& o, TObject* data, const std::any& code) {
      const Code* c = std::any_cast<Code>(&code);
      if (c == nullptr) return false;
      Self(o).*field = TEvent<Args...>(data, *c);
      return true;
    };
    p.ClearMethod = [field](TPersistent& o) { Self(o).*field = TEvent<Args...>(); };
    p.GetMethodValue = Translated([field](const TPersistent& o) { return std::any(Self(o).*field); });
    p.SetMethodValue = [field](TPersistent& o, const std::any& value) {
      if (const auto* e = std::any_cast<TEvent<Args...>>(&value)) Self(o).*field = *e;
    };
    return *this;
  }
  // Bytes that the object reads and writes itself, such as a picture record.
  template <class C>
  TClassBuilder& Binary(std::string_view name, bool (C::*hasData)() const,
                        void (C::*read)(std::span<const std::uint8_t>), std::vector<std::uint8_t> (C::*write)() const) {
    TPropInfo& p = Add(name, TTypeKind::tkBinary);
    p.HasData = [hasData](const TPersistent& o) { return (Self(o).*hasData)(); };
    p.ReadData = Translated([read](TPersistent& o, std::span<const std::uint8_t> bytes) { (Self(o).*read)(bytes); });
    p.WriteData = Translated([write](const TPersistent& o) { return (Self(o).*write)(); });
    return *this;
  }

  // Makes an inherited property published here, at this position.
  TClassBuilder& Publish(std::string_view name) {
    const TPropInfo* inherited = FInfo.FParent != nullptr ? FInfo.FParent->FindDeclared(name) : nullptr;
    if (inherited == nullptr)
      classes::detail::BuildError(FInfo.FName, "publishes " + std::string(name) + ", which no ancestor declares");
    auto copy = std::make_unique<TPropInfo>(*inherited);
    copy->Published = true;
    FInfo.FDeclared.push_back(std::move(copy));
    return *this;
  }

  template <class V>
  TClassBuilder& Default(V value) {
    TPropInfo& p = Last();
    p.HasDefault = true;
    if constexpr (std::is_floating_point_v<V>) {
      if (p.Kind != TTypeKind::tkFloat) Mismatch(p);
      p.DefaultFloat = static_cast<Extended>(value);
    } else if constexpr (std::is_convertible_v<V, std::string_view>) {
      if (p.Kind != TTypeKind::tkString) Mismatch(p);
      p.DefaultString = std::string(std::string_view(value));
    } else if constexpr (classes::detail::SetTraits<V>::value) {
      if (p.Kind != TTypeKind::tkSet) Mismatch(p);
      p.DefaultOrd = static_cast<std::int64_t>(value.Bits());
    } else {
      static_assert(std::is_integral_v<V> || std::is_enum_v<V>);
      if (p.Kind != TTypeKind::tkInteger && p.Kind != TTypeKind::tkBoolean && p.Kind != TTypeKind::tkEnumeration)
        Mismatch(p);
      p.DefaultOrd = static_cast<std::int64_t>(value);
    }
    return *this;
  }
  // Removes the declared default: the property is always written.
  TClassBuilder& NoDefault() {
    Last().HasDefault = false;
    return *this;
  }
  template <class C>
  TClassBuilder& Stored(bool (C::*predicate)() const) {
    Last().StoredProc = [predicate](const TPersistent& o) { return (Self(o).*predicate)(); };
    return *this;
  }
  // true: always stored; false: never stored.
  TClassBuilder& Stored(bool always) {
    if (always)
      Last().StoredProc = nullptr;
    else
      Last().StoredProc = [](const TPersistent&) { return false; };
    return *this;
  }
  // Declared for descendants to publish, not streamed by this class.
  TClassBuilder& Unpublished() {
    Last().Published = false;
    return *this;
  }

  template <class C, class... Args>
  TClassBuilder& Method(std::string_view name, void (C::*method)(Args...)) {
    static_assert(std::is_base_of_v<C, T> && std::is_base_of_v<TObject, C>);
    using Code = typename TEvent<Args...>::Method;
    FInfo.FMethods.push_back(TMethodEntry{std::string(name), std::any(static_cast<Code>(method))});
    return *this;
  }
  template <class C, class F>
  TClassBuilder& Field(std::string_view name, F* C::*field) {
    static_assert(std::is_base_of_v<TComponent, F> && std::is_base_of_v<C, T>);
    TFieldEntry f;
    f.Name = std::string(name);
    f.Set = [field](TComponent& root, TComponent* value) {
      F* typed = dynamic_cast<F*>(value);
      if (value != nullptr && typed == nullptr) return false;
      static_cast<T&>(root).*field = typed;
      return true;
    };
    f.Get = [field](const TComponent& root) -> TComponent* { return static_cast<const T&>(root).*field; };
    FInfo.FFields.push_back(std::move(f));
    return *this;
  }

  TClassInfo Build() {
    const TClassInfo* parent = FInfo.FParent;
    if (parent != nullptr) FInfo.FProperties = parent->FProperties;
    for (const auto& p : FInfo.FDeclared) {
      std::erase_if(FInfo.FProperties, [&](const TPropInfo* q) { return SameText(q->Name, p->Name); });
      if (p->Published) FInfo.FProperties.push_back(p.get());
    }
    return std::move(FInfo);
  }

 private:
  static T& Self(TPersistent& o) { return static_cast<T&>(o); }
  // An accessor that may allocate raises EOutOfMemory, never std::bad_alloc.
  template <class F>
  static auto Translated(F f) {
    return [f = std::move(f)](auto&&... args) -> decltype(auto) {
      return TranslateOutOfMemory([&]() -> decltype(auto) { return f(std::forward<decltype(args)>(args)...); });
    };
  }
  static const T& Self(const TPersistent& o) { return static_cast<const T&>(o); }

  TPropInfo& Add(std::string_view name, TTypeKind kind) {
    if (!IsValidIdent(name)) classes::detail::BuildError(FInfo.FName, "property name " + std::string(name));
    for (const auto& p : FInfo.FDeclared)
      if (SameText(p->Name, name)) classes::detail::BuildError(FInfo.FName, "declares " + std::string(name) + " twice");
    auto p = std::make_unique<TPropInfo>();
    p->Name = std::string(name);
    p->Kind = kind;
    FInfo.FDeclared.push_back(std::move(p));
    return *FInfo.FDeclared.back();
  }
  TPropInfo& Last() {
    if (FInfo.FDeclared.empty()) classes::detail::BuildError(FInfo.FName, "refines a property before adding one");
    return *FInfo.FDeclared.back();
  }
  [[noreturn]] void Mismatch(const TPropInfo& p) {
    classes::detail::BuildError(FInfo.FName, "default of " + p.Name + " does not fit its type");
  }

  TClassInfo FInfo;
};

// The class registry through which form data creates components by name.
// Registering a class twice is harmless; another class under a taken name
// raises EInvalidOperation.
void RegisterClass(const TClassInfo& info);
template <class... T>
void RegisterClasses() {
  (RegisterClass(T::StaticClassInfo()), ...);
}
void UnRegisterClass(const TClassInfo& info);
// The registered class of that name (case-insensitive), or nullptr.
const TClassInfo* GetClass(std::string_view name);
// Like GetClass, but raises EClassNotFound.
const TClassInfo& FindClass(std::string_view name);

}  // namespace swivlet
