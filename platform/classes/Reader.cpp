/*
 * Fills an existing root component from binary form data and creates the components nested in it,
 * depth first in the order of the data. Each object is created, named and given its parent before
 * its own properties and children are read. References to components are only noted on the way and
 * resolved once the whole tree stands, because a target may come later in the data. Loaded then
 * runs for the root and the created components. An error up to that point destroys the created
 * components that the root still owns and is passed on.
 */
#include "platform/classes/Reader.h"

#include <algorithm>
#include <unordered_set>

#include "platform/classes/Resources.h"
#include "platform/rtl/SysUtils.h"

using formdata::TValue;
using formdata::TValueType;

namespace {

std::string Describe(const std::string& name, std::string_view className) {
  return (name.empty() ? std::string("an unnamed component") : name) + " (" + std::string(className) + ")";
}

// Runs code of the component classes (constructors, setters, hooks) and
// gives an error from there the reader's context. EClassNotFound keeps its
// class, as a picture of an unknown graphic class may raise it.
template <class F>
void Guarded(const std::string& where, F&& f) {
  try {
    f();
  } catch (const EClassNotFound& e) {
    Raise<EClassNotFound>(where + ": " + e.Message());
  } catch (const Exception& e) {
    // An exception from outside the Exception family passes through unchanged, without the added
    // context.
    Raise<EReadError>(where + ": " + e.Message());
  }
}

// Folds ASCII letters only, so the resource name does not depend on the locale.
std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
}  // namespace

TReader::TReader(std::span<const std::uint8_t> data, std::string what) : FParser(data, std::move(what)) {}

std::string TReader::Where(const TComponent& component, const std::string& property, std::size_t offset) const {
  std::string where =
      FParser.What() + ", offset " + std::to_string(offset) + ", " + Describe(component.Name(), component.ClassName());
  if (!property.empty()) where += ", property " + property;
  return where;
}

void TReader::Fail(const std::string& where, const std::string& problem) const {
  // The decoder's messages begin with the data's name, which where has.
  const std::string prefix = FParser.What() + ": ";
  // With data named "form data TMAIN", the message "form data TMAIN: bad value" is cut to "bad
  // value", so the name appears once. A message shorter than the prefix simply compares as
  // different.
  const bool named = problem.compare(0, prefix.size(), prefix) == 0;
  Raise<EReadError>(where + ": " + (named ? problem.substr(prefix.size()) : problem));
}

// The root belongs to the caller and survives a failed read: its loading flags are taken back, but
// properties that were already set keep their new values.
void TReader::ReadRootComponent(TComponent& root) {
  FRoot = &root;
  root.FComponentState.Include(csLoading);
  root.FComponentState.Include(csReading);
  auto abandon = [&] {
    // The created components still owned by the root leave its list in one
    // pass (a pointer it no longer owns is never touched) and are destroyed
    // last created first, each after the root's fields and references to it
    // are cleared. The siblings are going too, so they hear of each other
    // only through free notification, as under a destroyed owner.
    const std::unordered_set<const TComponent*> created(FCreated.begin(), FCreated.end());
    std::vector<std::unique_ptr<TComponent>> doomed;
    for (std::unique_ptr<TComponent>& c : root.FComponents)
      if (created.contains(c.get())) doomed.push_back(std::move(c));
    // The moved-from slots are null now. They go before the first destructor runs, so class code
    // called from there finds no empty entries in the list.
    std::erase(root.FComponents, nullptr);
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
      (*it)->FOwner = nullptr;
      root.ClassType().ClearReferences(root, it->get());
      it->reset();
    }
    // These are plain pointers, and the objects behind them may be gone.
    FCreated.clear();
    root.FComponentState.Exclude(csReading);
    root.FComponentState.Exclude(csLoading);
  };
  try {
    std::string className, name;
    if (!FParser.NextObject(className, name)) Fail(FParser.What(), "there is no root object");
    // Data for an ancestor or a descendant of the root's class is refused too, as only the root's
    // own class name matches.
    if (!SameText(className, root.ClassName()))
      Fail(FParser.What(), "the data describes a " + className + ", not a " + std::string(root.ClassName()));
    // The context is built before SetName runs, so an error here describes the root by the name it
    // had until now.
    Guarded(Where(root, "", FParser.Position()), [&] { root.SetName(name); });
    ReadProperties(root);
    ReadChildren(root, 1);
    FParser.ExpectEnd();
    // Comes before the first Loaded, so that Loaded finds the references between components in
    // place.
    ResolveFixups();

    // The root comes first, then the others as they were created, so a parent gets Loaded before
    // its children.
    std::vector<TComponent*> loading{&root};
    loading.insert(loading.end(), FCreated.begin(), FCreated.end());
    // Loaded is class code and may destroy other components, so this is asked again before each
    // call. It compares addresses only and never follows a pointer that may be stale.
    auto owned = [&](const TComponent* c) {
      return c == &root || std::any_of(root.FComponents.begin(), root.FComponents.end(),
                                       [c](const std::unique_ptr<TComponent>& o) { return o.get() == c; });
    };
    // A pass of its own: csReading is gone from all of them before the first Loaded runs, while
    // csLoading is still set.
    for (TComponent* c : loading) c->FComponentState.Exclude(csReading);
    for (TComponent* c : loading)
      if (owned(c)) c->Loaded();
  } catch (...) {
    abandon();
    throw;
  }
  FCreated.clear();
  // Stands outside the try block, so an error from here no longer destroys the created components.
  root.AfterConstruction();
}

// Each property is set before the next one is decoded, so setters run in the order of the data.
void TReader::ReadProperties(TComponent& component) {
  std::string name;
  while (true) {
    const std::size_t at = FParser.Position();
    TValue value;
    // Without this, a failure while decoding the next name could be blamed on the property before
    // it.
    name.clear();
    try {
      if (!FParser.NextProperty(name)) return;
      value = FParser.ReadValue();
    } catch (const EReadError& e) {
      Fail(Where(component, name, at), e.Message());
    }
    // Outside the try block, because errors from SetProperty already carry this context.
    SetProperty(component, name, value, Where(component, name, at));
  }
}

// Reads the objects directly below parent and calls itself for theirs; depth is their level, 1 for
// the root's children.
void TReader::ReadChildren(TComponent& parent, int depth) {
  while (true) {
    const std::size_t at = FParser.Position();
    std::string className, name;
    try {
      if (!FParser.NextObject(className, name)) return;
    } catch (const EReadError& e) {
      Fail(Where(parent, "", at), "in a nested object: " + e.Message());
    }
    const std::string where = FParser.What() + ", offset " + std::to_string(at) + ", " + Describe(name, className);
    // Bounds the recursion. The root is level 0 and the deepest level let through is MaxDepth - 1,
    // which makes MaxDepth levels with the root.
    if (depth >= formdata::MaxDepth)
      Fail(where, "objects are nested deeper than " + std::to_string(formdata::MaxDepth));
    // Counts the components of all levels but not the root; the one past the limit is refused
    // before it is created.
    if (FCreated.size() >= formdata::MaxComponents)
      Fail(where, "the form data holds more than " + std::to_string(formdata::MaxComponents) + " components");
    const TClassInfo* info = GetClass(className);
    // Fail would turn this into an EReadError, and a caller could no longer tell a missing class
    // from damaged data.
    if (info == nullptr) Raise<EClassNotFound>(where + ": class " + className + " is not registered");
    if (!info->CanCreate()) Fail(where, "class " + className + " is not a component class that can be created");

    TComponent* component = nullptr;
    // Create gets the root at every depth, not the parent, which is set separately below. The
    // cleanup after an error relies on this, as it looks for created components in the root's
    // list.
    Guarded(where, [&] { component = info->Create(*FRoot); });
    // Recorded at once, so that a failure in any later step still finds the component to destroy.
    FCreated.push_back(component);
    // A class that does not override ClassName answers with its base's name and is caught here.
    if (component->ClassName() != info->Name())
      Fail(where, "class " + std::string(info->Name()) + " creates objects that call themselves " +
                      std::string(component->ClassName()) + " (the class and its table disagree)");
    // Set before the name and the properties, so that class code can tell loading from a later
    // change.
    component->FComponentState.Include(csLoading);
    component->FComponentState.Include(csReading);
    // The root's own name is taken too: references by name must be plain.
    if (!name.empty() && SameText(name, FRoot->Name()))
      Fail(where, "a component named " + name + " already exists (the root)");
    Guarded(where, [&] { component->SetName(name); });
    // A root field of the same name is pointed at the component before its properties are read.
    // Having no such field is not an error.
    if (const TFieldEntry* field = FRoot->ClassType().FindField(name)) {
      if (!field->Set(*FRoot, component))
        Fail(where,
             "the field " + field->Name + " of " + std::string(FRoot->ClassName()) + " cannot hold a " + className);
    }
    // Done before the properties are read, so that setters which depend on the parent find it.
    Guarded(where, [&] { component->SetParentComponent(&parent); });
    // Neither call is wrapped in Guarded: they add their own context, and wrapping them would
    // stack up the context of each enclosing level.
    ReadProperties(*component);
    ReadChildren(*component, depth + 1);
  }
}

// Walks a dotted name to the object that holds its last part, then converts the value by the kind
// of that property. For Font.Color the first pass takes "Font", fetches that object and sets start
// to 5; the second finds no more dots and stops with p at Color.
void TReader::SetProperty(TComponent& component, const std::string& name, const TValue& value,
                          const std::string& where) {
  TPersistent* object = &component;
  const TPropInfo* p = nullptr;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    p = object->ClassType().FindProperty(part);
    if (p == nullptr) Fail(where, "class " + std::string(object->ClassName()) + " has no published property " + part);
    if (dot == std::string::npos) break;
    if (p->Kind != TTypeKind::tkClass)
      Fail(where, part + " is not an object property, so it has no " + name.substr(dot + 1));
    TPersistent* sub = nullptr;
    Guarded(where, [&] { sub = p->GetObject(*object); });
    if (sub == nullptr) Fail(where, part + " holds no object");
    object = sub;
    start = dot + 1;
  }

  // Ends in Fail, which raises, so the cases below go on only with a value of a fitting type.
  auto wrongType = [&](const char* expected) {
    Fail(where, std::string("expected ") + expected + ", found " + value.Describe());
  };
  switch (p->Kind) {
    case TTypeKind::tkInteger: {
      std::int64_t v = 0;
      if (value.IsInteger()) {
        v = value.Int;
      } else if (value.Type == TValueType::vaIdent && !p->Idents.empty()) {
        const TIdentMapEntry* e = FindIdent(p->Idents, value.Text);
        if (e == nullptr) Fail(where, value.Text + " is not a known value of " + p->Name);
        v = e->Value;
      } else {
        wrongType(p->Idents.empty() ? "an integer" : "an integer or a named value");
      }
      // Named values are checked as well, so the setter sees only values within the property's
      // range.
      if (v < p->MinValue || v > p->MaxValue)
        Fail(where, std::to_string(v) + " is outside the range " + std::to_string(p->MinValue) + " .. " +
                        std::to_string(p->MaxValue));
      Guarded(where, [&] { p->SetOrd(*object, v); });
      break;
    }
    case TTypeKind::tkBoolean:
      if (value.Type != TValueType::vaTrue && value.Type != TValueType::vaFalse) wrongType("True or False");
      Guarded(where, [&] { p->SetOrd(*object, value.Type == TValueType::vaTrue ? 1 : 0); });
      break;
    case TTypeKind::tkFloat: {
      Extended v = 0;
      if (value.Type == TValueType::vaExtended)
        v = value.Float;
      else if (value.IsInteger())
        v = value.Int;
      else
        wrongType("a number");
      Guarded(where, [&] { p->SetFloat(*object, v); });
      break;
    }
    case TTypeKind::tkEnumeration: {
      if (value.Type != TValueType::vaIdent) wrongType("an identifier");
      const auto it = std::find_if(p->EnumNames.begin(), p->EnumNames.end(),
                                   [&](std::string_view n) { return SameText(n, value.Text); });
      if (it == p->EnumNames.end()) Fail(where, value.Text + " is not a value of " + p->Name);
      // The ordinal is the position in EnumNames: with alNone, alTop, alBottom the name alBottom
      // gives 2.
      Guarded(where, [&] { p->SetOrd(*object, it - p->EnumNames.begin()); });
      break;
    }
    case TTypeKind::tkSet: {
      if (value.Type != TValueType::vaSet) wrongType("a set");
      std::uint64_t bits = 0;
      for (const std::string& m : value.Members) {
        const auto it =
            std::find_if(p->EnumNames.begin(), p->EnumNames.end(), [&](std::string_view n) { return SameText(n, m); });
        if (it == p->EnumNames.end()) Fail(where, m + " is not a member of " + p->Name);
        // Each name's position is its bit, so a set type can have at most 64 names. With akLeft,
        // akTop, akRight the set of akLeft and akRight gives 1 + 4 = 5. A repeated member changes
        // nothing, and an empty set gives 0.
        bits |= std::uint64_t{1} << (it - p->EnumNames.begin());
      }
      Guarded(where, [&] { p->SetOrd(*object, static_cast<std::int64_t>(bits)); });
      break;
    }
    case TTypeKind::tkString:
      if (value.Type != TValueType::vaString) wrongType("a string");
      Guarded(where, [&] { p->SetString(*object, value.Text); });
      break;
    case TTypeKind::tkClass:
      // Reached when the name stops at the object itself, as Font instead of Font.Color. Fail
      // raises, so control does not run on into the next case.
      Fail(where, p->Name + " is an object: form data sets its properties (" + p->Name + ".Name)");
    case TTypeKind::tkComponent:
      // Nil needs no lookup and is set at once. A name waits in FFixups until all components
      // exist, so the object holding the property must live until then.
      if (value.Type == TValueType::vaNil)
        Guarded(where, [&] { p->SetComponent(*object, nullptr); });
      else if (value.Type == TValueType::vaIdent)
        FFixups.push_back(Fixup{object, p, value.Text, where});
      else
        wrongType("a component name or nil");
      break;
    case TTypeKind::tkMethod: {
      if (value.Type == TValueType::vaNil) {
        Guarded(where, [&] { p->ClearMethod(*object); });
        break;
      }
      if (value.Type != TValueType::vaIdent) wrongType("a method name or nil");
      // Handlers are looked up in the root's class and bound to the root, even for events of
      // nested components.
      const TMethodEntry* m = FRoot->ClassType().FindMethod(value.Text);
      if (m == nullptr) Fail(where, std::string(FRoot->ClassName()) + " has no published method " + value.Text);
      bool fits = false;
      Guarded(where, [&] { fits = p->SetMethod(*object, FRoot, m->Code); });
      if (!fits) Fail(where, "method " + m->Name + " does not have the signature of event " + p->Name);
      break;
    }
    case TTypeKind::tkBinary:
      if (value.Type != TValueType::vaBinary) wrongType("binary data");
      Guarded(where, [&] { p->ReadData(*object, value.Bytes); });
      break;
  }
}

void TReader::ResolveFixups() {
  for (const Fixup& f : FFixups) {
    // The root is compared on its own, as a reference may name the root itself.
    TComponent* target = SameText(f.Target, FRoot->Name()) ? FRoot : FRoot->FindComponent(f.Target);
    if (target == nullptr) Fail(f.Where, "there is no component named " + f.Target);
    Guarded(f.Where, [&] { f.Property->SetComponent(*f.Object, target); });
  }
  FFixups.clear();
}

void ReadRootComponent(TComponent& root, std::span<const std::uint8_t> data, const std::string& what) {
  TReader(data, what).ReadRootComponent(root);
}

// Takes the resource name from the class name in upper case, so a TMainForm is read from
// TMAINFORM. Missing data is an error, not an empty form.
void ReadComponentResource(TComponent& root) {
  const std::string name = UpperCase(root.ClassName());
  const auto data = FindResource(name);
  if (!data) Raise<EReadError>("There is no form data resource " + name + " for " + std::string(root.ClassName()));
  ReadRootComponent(root, *data, "form data " + name);
}
