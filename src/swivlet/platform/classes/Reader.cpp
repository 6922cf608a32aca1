#include <algorithm>
#include <functional>

#include <swivlet/platform/classes/Reader.h>
#include <swivlet/platform/classes/Resources.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

using formdata::TValue;
using formdata::TValueType;

namespace {

std::string Describe(const std::string& name, std::string_view className) {
  return (name.empty() ? std::string("an unnamed component") : name) + " (" + std::string(className) + ")";
}

// Runs code of the component classes (constructors, setters, hooks) and
// gives an error from there the reader's context. EClassNotFound keeps its
// class, as a picture of an unknown graphic class may raise it, and so does
// running out of memory or raster resources.
template <class F>
void InContext(const std::string& where, F&& f) {
  try {
    TranslateOutOfMemory(f);
  } catch (const EClassNotFound& e) {
    Raise<EClassNotFound>(where + ": " + e.Message());
  } catch (const EOutOfResources& e) {
    Raise<EOutOfResources>(where + ": " + e.Message());
  } catch (const EOutOfMemory& e) {
    Raise<EOutOfMemory>(where + ": " + e.Message());
  } catch (const Exception& e) {
    Raise<EReadError>(where + ": " + e.Message());
  }
}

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
  const bool named = problem.compare(0, prefix.size(), prefix) == 0;
  Raise<EReadError>(where + ": " + (named ? problem.substr(prefix.size()) : problem));
}

void TReader::ReadRootComponent(TComponent& root) {
  TranslateOutOfMemory([&] { Read(root); });
  root.AfterConstruction();
}

void TReader::Read(TComponent& root) {
  FRoot = &root;
  const TComponentState state = root.FComponentState;
  SaveRoot(root);
  try {
    root.FComponentState.Include(csLoading);
    root.FComponentState.Include(csReading);
    std::string className, name;
    if (!FParser.NextObject(className, name)) Fail(FParser.What(), "there is no root object");
    if (!SameText(className, root.ClassName()))
      Fail(FParser.What(), "the data describes a " + className + ", not a " + std::string(root.ClassName()));
    InContext(Where(root, "", FParser.Position()), [&] { root.SetName(name); });
    ReadProperties(root);
    ReadChildren(root, 1);
    FParser.ExpectEnd();
    ResolveFixups();

    std::vector<TComponent*> loading{&root};
    loading.insert(loading.end(), FCreated.begin(), FCreated.end());
    auto owned = [&](const TComponent* c) {
      return c == &root || std::any_of(root.FComponents.begin(), root.FComponents.end(),
                                       [c](const std::unique_ptr<TComponent>& o) { return o.get() == c; });
    };
    for (TComponent* c : loading) c->FComponentState.Exclude(csReading);
    for (TComponent* c : loading)
      if (owned(c)) c->Loaded();
  } catch (...) {
    Abandon(root, state);
    throw;
  }
  FCreated.clear();
  FSaved.clear();
  FSavedFields.clear();
}

// What the read may change on the root, taken before it starts: the
// published values of the root and its sub-objects, and its fields.
void TReader::SaveRoot(TComponent& root) {
  for (const TClassInfo* c = &root.ClassType(); c != nullptr; c = c->Parent())
    for (const TFieldEntry& f : c->Fields()) FSavedFields.emplace_back(&f, f.Get(root));
  SaveProperties(root, 0);
}

void TReader::SaveProperties(TPersistent& object, int depth) {
  for (const TPropInfo* p : object.ClassType().Properties()) {
    TSavedState saved;
    saved.Object = &object;
    saved.Property = p;
    switch (p->Kind) {
      case TTypeKind::tkInteger:
      case TTypeKind::tkBoolean:
      case TTypeKind::tkEnumeration:
      case TTypeKind::tkSet:
        saved.Ord = p->GetOrd(object);
        break;
      case TTypeKind::tkFloat:
        saved.Float = p->GetFloat(object);
        break;
      case TTypeKind::tkString:
        saved.Text = p->GetString(object);
        break;
      case TTypeKind::tkComponent:
        saved.Component = p->GetComponent(object);
        break;
      case TTypeKind::tkMethod:
        saved.Method = p->GetMethodValue(object);
        break;
      case TTypeKind::tkClass:
        // Sub-objects nest a few levels at most (Font, Constraints).
        if (TPersistent* sub = p->GetObject(object); sub != nullptr && depth < 4) SaveProperties(*sub, depth + 1);
        continue;
      case TTypeKind::tkBinary:
        continue;
    }
    FSaved.push_back(std::move(saved));
  }
}

// Runs after the read failed, so it must not fail itself: destroying the
// components allocates nothing, and a value that cannot be put back (its
// setter refuses, or memory runs out) is passed over.
void TReader::Abandon(TComponent& root, TComponentState state) noexcept {
  // The root may already have been through Loaded: it is loading again, so
  // that the setters below run as they do while reading.
  root.FComponentState.Include(csLoading);
  root.FComponentState.Include(csReading);
  // Only the components the root still owns are touched (a pointer that it
  // no longer owns may be gone), last created first. Each leaves the root's
  // list before it is destroyed, after the root's fields and references to
  // it are cleared; the siblings are going too, so they hear of each other
  // only through free notification, as under a destroyed owner.
  std::sort(FCreated.begin(), FCreated.end(), std::less<>());
  for (std::size_t i = root.FComponents.size(); i-- > 0;) {
    if (i >= root.FComponents.size()) continue;
    TComponent* c = root.FComponents[i].get();
    if (!std::binary_search(FCreated.begin(), FCreated.end(), c, std::less<>())) continue;
    std::unique_ptr<TComponent> doomed = std::move(root.FComponents[i]);
    root.FComponents.erase(root.FComponents.begin() + static_cast<std::ptrdiff_t>(i));
    doomed->FOwner = nullptr;
    try {
      root.ClassType().ClearReferences(root, c);
    } catch (...) {
      // A setter that refuses nil: the component's own end still reaches
      // every reference made through SetReference.
    }
    doomed.reset();
  }
  FCreated.clear();
  FFixups.clear();
  RestoreRoot(root);
  root.FComponentState = state;
}

void TReader::RestoreRoot(TComponent& root) noexcept {
  // A target that is neither the root nor one of its components may have
  // gone in the meantime: such a value is not put back.
  auto alive = [&](const TComponent* c) {
    return c == nullptr || c == &root ||
           std::any_of(root.FComponents.begin(), root.FComponents.end(),
                       [c](const std::unique_ptr<TComponent>& o) { return o.get() == c; });
  };
  for (const auto& [field, value] : FSavedFields)
    if (field->Get(root) != value && alive(value)) field->Set(root, value);
  // A setter may change another property (Color clears ParentColor), so
  // the values are compared and put back until they all hold.
  for (int pass = 0; pass < 3; ++pass) {
    bool changed = false;
    for (const TSavedState& s : FSaved) {
      const TPropInfo& p = *s.Property;
      TPersistent& o = *s.Object;
      try {
        switch (p.Kind) {
          case TTypeKind::tkInteger:
          case TTypeKind::tkBoolean:
          case TTypeKind::tkEnumeration:
          case TTypeKind::tkSet:
            if (p.GetOrd(o) == s.Ord) continue;
            p.SetOrd(o, s.Ord);
            break;
          case TTypeKind::tkFloat:
            if (p.GetFloat(o) == s.Float) continue;
            p.SetFloat(o, s.Float);
            break;
          case TTypeKind::tkString:
            if (p.GetString(o) == s.Text) continue;
            p.SetString(o, s.Text);
            break;
          case TTypeKind::tkComponent:
            if (p.GetComponent(o) == s.Component || !alive(s.Component)) continue;
            p.SetComponent(o, s.Component);
            break;
          case TTypeKind::tkMethod:
            p.SetMethodValue(o, s.Method);
            continue;
          case TTypeKind::tkClass:
          case TTypeKind::tkBinary:
            continue;
        }
        changed = true;
      } catch (...) {
      }
    }
    if (!changed) break;
  }
  FSaved.clear();
  FSavedFields.clear();
}

void TReader::ReadProperties(TComponent& component) {
  std::string name;
  while (true) {
    const std::size_t at = FParser.Position();
    TValue value;
    name.clear();
    try {
      if (!FParser.NextProperty(name)) return;
      value = FParser.ReadValue();
    } catch (const EReadError& e) {
      Fail(Where(component, name, at), e.Message());
    }
    SetProperty(component, name, value, Where(component, name, at));
  }
}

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
    if (depth >= formdata::MaxDepth)
      Fail(where, "objects are nested deeper than " + std::to_string(formdata::MaxDepth));
    if (FCreated.size() >= formdata::MaxComponents)
      Fail(where, "the form data holds more than " + std::to_string(formdata::MaxComponents) + " components");
    const TClassInfo* info = GetClass(className);
    if (info == nullptr) Raise<EClassNotFound>(where + ": class " + className + " is not registered");
    if (!info->CanCreate()) Fail(where, "class " + className + " is not a component class that can be created");

    TComponent* component = nullptr;
    // Room first: a created component is in the root and must be on the
    // list of those that a failed read destroys.
    FCreated.reserve(FCreated.size() + 1);
    InContext(where, [&] { component = info->Create(*FRoot); });
    FCreated.push_back(component);
    if (component->ClassName() != info->Name())
      Fail(where, "class " + std::string(info->Name()) + " creates objects that call themselves " +
                      std::string(component->ClassName()) + " (the class and its table disagree)");
    component->FComponentState.Include(csLoading);
    component->FComponentState.Include(csReading);
    // The root's own name is taken too: references by name must be plain.
    if (!name.empty() && SameText(name, FRoot->Name()))
      Fail(where, "a component named " + name + " already exists (the root)");
    InContext(where, [&] { component->SetName(name); });
    if (const TFieldEntry* field = FRoot->ClassType().FindField(name)) {
      if (!field->Set(*FRoot, component))
        Fail(where,
             "the field " + field->Name + " of " + std::string(FRoot->ClassName()) + " cannot hold a " + className);
    }
    InContext(where, [&] { component->SetParentComponent(&parent); });
    ReadProperties(*component);
    ReadChildren(*component, depth + 1);
  }
}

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
    InContext(where, [&] { sub = p->GetObject(*object); });
    if (sub == nullptr) Fail(where, part + " holds no object");
    object = sub;
    start = dot + 1;
  }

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
      if (v < p->MinValue || v > p->MaxValue)
        Fail(where, std::to_string(v) + " is outside the range " + std::to_string(p->MinValue) + " .. " +
                        std::to_string(p->MaxValue));
      InContext(where, [&] { p->SetOrd(*object, v); });
      break;
    }
    case TTypeKind::tkBoolean:
      if (value.Type != TValueType::vaTrue && value.Type != TValueType::vaFalse) wrongType("True or False");
      InContext(where, [&] { p->SetOrd(*object, value.Type == TValueType::vaTrue ? 1 : 0); });
      break;
    case TTypeKind::tkFloat: {
      Extended v = 0;
      if (value.Type == TValueType::vaExtended)
        v = value.Float;
      else if (value.IsInteger())
        v = value.Int;
      else
        wrongType("a number");
      InContext(where, [&] { p->SetFloat(*object, v); });
      break;
    }
    case TTypeKind::tkEnumeration: {
      if (value.Type != TValueType::vaIdent) wrongType("an identifier");
      const auto it = std::find_if(p->EnumNames.begin(), p->EnumNames.end(),
                                   [&](std::string_view n) { return SameText(n, value.Text); });
      if (it == p->EnumNames.end()) Fail(where, value.Text + " is not a value of " + p->Name);
      InContext(where, [&] { p->SetOrd(*object, it - p->EnumNames.begin()); });
      break;
    }
    case TTypeKind::tkSet: {
      if (value.Type != TValueType::vaSet) wrongType("a set");
      std::uint64_t bits = 0;
      for (const std::string& m : value.Members) {
        const auto it =
            std::find_if(p->EnumNames.begin(), p->EnumNames.end(), [&](std::string_view n) { return SameText(n, m); });
        if (it == p->EnumNames.end()) Fail(where, m + " is not a member of " + p->Name);
        bits |= std::uint64_t{1} << (it - p->EnumNames.begin());
      }
      InContext(where, [&] { p->SetOrd(*object, static_cast<std::int64_t>(bits)); });
      break;
    }
    case TTypeKind::tkString:
      if (value.Type != TValueType::vaString) wrongType("a string");
      InContext(where, [&] { p->SetString(*object, value.Text); });
      break;
    case TTypeKind::tkClass:
      Fail(where, p->Name + " is an object: form data sets its properties (" + p->Name + ".Name)");
    case TTypeKind::tkComponent:
      if (value.Type == TValueType::vaNil)
        InContext(where, [&] { p->SetComponent(*object, nullptr); });
      else if (value.Type == TValueType::vaIdent)
        FFixups.push_back(TFixup{object, p, value.Text, where});
      else
        wrongType("a component name or nil");
      break;
    case TTypeKind::tkMethod: {
      if (value.Type == TValueType::vaNil) {
        InContext(where, [&] { p->ClearMethod(*object); });
        break;
      }
      if (value.Type != TValueType::vaIdent) wrongType("a method name or nil");
      const TMethodEntry* m = FRoot->ClassType().FindMethod(value.Text);
      if (m == nullptr) Fail(where, std::string(FRoot->ClassName()) + " has no published method " + value.Text);
      bool fits = false;
      InContext(where, [&] { fits = p->SetMethod(*object, FRoot, m->Code); });
      if (!fits) Fail(where, "method " + m->Name + " does not have the signature of event " + p->Name);
      break;
    }
    case TTypeKind::tkBinary:
      if (value.Type != TValueType::vaBinary) wrongType("binary data");
      InContext(where, [&] { p->ReadData(*object, value.Bytes); });
      break;
  }
}

void TReader::ResolveFixups() {
  for (const TFixup& f : FFixups) {
    TComponent* target = SameText(f.Target, FRoot->Name()) ? FRoot : FRoot->FindComponent(f.Target);
    if (target == nullptr) Fail(f.Where, "there is no component named " + f.Target);
    InContext(f.Where, [&] { f.Property->SetComponent(*f.Object, target); });
  }
  FFixups.clear();
}

void ReadRootComponent(TComponent& root, std::span<const std::uint8_t> data, const std::string& what) {
  TranslateOutOfMemory([&] { TReader(data, what).ReadRootComponent(root); });
}

namespace {
// Reads root from its resource; a missing one is no error, and answers
// false, or raises when required.
bool ReadResourceOf(TComponent& root, bool required) {
  return TranslateOutOfMemory([&] {
    const std::string name = UpperCase(root.ClassName());
    const auto data = FindResource(name);
    if (!data) {
      if (!required) return false;
      Raise<EReadError>("There is no form data resource " + name + " for " + std::string(root.ClassName()));
    }
    ReadRootComponent(root, *data, "form data " + name);
    return true;
  });
}
}  // namespace

void ReadComponentResource(TComponent& root) { ReadResourceOf(root, true); }

bool ReadComponentResourceIfAny(TComponent& root) { return ReadResourceOf(root, false); }

}  // namespace swivlet
