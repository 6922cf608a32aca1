/*
 * Answers run-time questions about component classes: which class has a given name, which
 * property, method or field a class publishes, and whether a property holds its default. Class
 * lookup goes through one locked, process-wide map of upper-cased names, and a class must be
 * registered before it can be found there. The member lookups take no lock; they scan the class
 * tables, most of them climbing from the class to its ancestors, so that a nearer declaration
 * hides an inherited one. Names compare without regard to case throughout.
 */
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {
// The canonical name of each value comes first; clLtGray and clDkGray are
// read as aliases of clSilver and clGray.
constexpr TIdentMapEntry ColorIdentTable[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"},
    {clLtGray, "clLtGray"},
    {clDkGray, "clDkGray"},
};

// The class registry, shared by every thread: lookups read under a shared
// lock, registrations write under an exclusive one. The entries point at
// class tables that live as long as the program.
struct TClassRegistry {
  std::shared_mutex lock;
  // Keyed by the upper-cased class name, so that TForm1 and tform1 share the entry TFORM1.
  std::map<std::string, const TClassInfo*> classes;
};

TClassRegistry& Registry() {
  // Created on first use, so classes can register from static initializers whatever order the
  // source files are initialized in.
  static TClassRegistry registry;
  return registry;
}

std::string UpperKey(std::string_view name) {
  std::string key(name);
  // Only a to z are folded; other bytes stay as they are, so the key does not depend on the
  // locale.
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}
}  // namespace

std::span<const TIdentMapEntry> ColorIdents() { return ColorIdentTable; }

// Takes the first match in a linear scan and gives null for an unknown name. The result points
// into the caller's table and lives only as long as that does.
const TIdentMapEntry* FindIdent(std::span<const TIdentMapEntry> idents, std::string_view name) {
  for (const TIdentMapEntry& e : idents)
    if (SameText(e.Name, name)) return &e;
  return nullptr;
}

// The first entry with the value wins, so table order decides the name: the value shared by
// clSilver and clLtGray comes back as clSilver because that entry stands earlier.
const TIdentMapEntry* FindIdentValue(std::span<const TIdentMapEntry> idents, std::int32_t value) {
  for (const TIdentMapEntry& e : idents)
    if (e.Value == value) return &e;
  return nullptr;
}

bool TPropInfo::IsDefaultValue(const TPersistent& object) const {
  switch (Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkBoolean:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet:
      // Without a declared default an ordinal never counts as default, not even at 0.
      return HasDefault && GetOrd(object) == DefaultOrd;
    case TTypeKind::tkFloat:
      // Unlike ordinals, a float without a declared default is measured against 0.
      return GetFloat(object) == (HasDefault ? DefaultFloat : Extended{0});
    case TTypeKind::tkString:
      return GetString(object) == DefaultString;
    case TTypeKind::tkComponent:
      return GetComponent(object) == nullptr;
    case TTypeKind::tkMethod:
      return !MethodAssigned(object);
    case TTypeKind::tkBinary:
      return !HasData(object);
    case TTypeKind::tkClass:
      // A sub-object has no single value to compare here, so it is never reported as default.
      return false;
  }
  return false;
}

// A class inherits from itself too. Tables are compared by address, so an equal name alone is not
// enough.
bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent)
    if (c == &other) return true;
  return false;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : FProperties)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

// Within one class the search runs backwards, so the latest of several declarations with the same
// name is found; a parent is searched only when the class itself has none. The table keeps
// ownership of the result.
const TPropInfo* TClassInfo::FindDeclared(std::string_view name) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent)
    for (auto it = c->FDeclared.rbegin(); it != c->FDeclared.rend(); ++it)
      if (SameText((*it)->Name, name)) return it->get();
  return nullptr;
}

const TMethodEntry* TClassInfo::FindMethod(std::string_view name) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent)
    for (const TMethodEntry& m : c->FMethods)
      if (SameText(m.Name, name)) return &m;
  return nullptr;
}

// The reverse of FindMethod: finds the entry whose code the event of object currently holds
// together with data. Null means that no published method of this class or its ancestors matches.
const TMethodEntry* TClassInfo::FindMethodOf(const TPropInfo& event, const TPersistent& object,
                                             const TObject* data) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent)
    for (const TMethodEntry& m : c->FMethods)
      if (event.MethodIs(object, data, m.Code)) return &m;
  return nullptr;
}

const TFieldEntry* TClassInfo::FindField(std::string_view name) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent)
    for (const TFieldEntry& f : c->FFields)
      if (SameText(f.Name, name)) return &f;
  return nullptr;
}

// Fields are cleared before properties because a property setter may raise, which ends the loop
// and leaves later properties untouched; by then the fields no longer point at target.
void TClassInfo::ClearReferences(TPersistent& object, const TComponent* target) const {
  if (auto* component = dynamic_cast<TComponent*>(&object)) {
    for (const TClassInfo* c = this; c != nullptr; c = c->FParent)
      for (const TFieldEntry& f : c->FFields)
        if (f.Get(*component) == target) f.Set(*component, nullptr);
  }
  // The current value is checked first, so setters of properties that refer to something else do
  // not run.
  for (const TPropInfo* p : FProperties)
    if (p->Kind == TTypeKind::tkComponent && p->GetComponent(object) == target) p->SetComponent(object, nullptr);
}

namespace classes::detail {
void BuildError(std::string_view className, const std::string& problem) {
  Raise<EInvalidOperation>("Property table of " + std::string(className) + ": " + problem);
}
}  // namespace classes::detail

void RegisterClass(const TClassInfo& info) {
  std::string key = UpperKey(info.Name());
  TClassRegistry& r = Registry();
  bool taken = false;
  {
    std::unique_lock guard(r.lock);
    auto [it, added] = r.classes.emplace(std::move(key), &info);
    // Registering the same table twice is accepted silently. Only a different table under a taken
    // name is an error, and the earlier entry stays.
    taken = !added && it->second != &info;
  }
  if (taken) Raise<EInvalidOperation>("Another class named " + std::string(info.Name()) + " is already registered");
}

void UnRegisterClass(const TClassInfo& info) {
  const std::string key = UpperKey(info.Name());
  TClassRegistry& r = Registry();
  std::unique_lock guard(r.lock);
  auto it = r.classes.find(key);
  // The address check keeps a class whose registration was refused from removing the other class
  // that holds its name.
  if (it != r.classes.end() && it->second == &info) r.classes.erase(it);
}

const TClassInfo* GetClass(std::string_view name) {
  const std::string key = UpperKey(name);
  TClassRegistry& r = Registry();
  std::shared_lock guard(r.lock);
  auto it = r.classes.find(key);
  // An unknown name gives null, which lets the form reader raise its own error with the offset and
  // component.
  return it != r.classes.end() ? it->second : nullptr;
}

const TClassInfo& FindClass(std::string_view name) {
  const TClassInfo* info = GetClass(name);
  if (info == nullptr) Raise<EClassNotFound>("Class " + std::string(name) + " not found");
  return *info;
}

}  // namespace swivlet
