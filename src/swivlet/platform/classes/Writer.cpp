/*
 * Walks a component tree depth first from the root and turns it into form data. WriteComponent
 * emits a component's header, its properties and then its children, while WriteProperties picks an
 * encoding by property kind and calls itself for sub-objects. Both append to the one FWriter,
 * whose bytes are taken at the end, so a TWriter serves for one run. References and handlers are
 * resolved against FRoot, and a value that cannot be expressed ends the run with EWriteError.
 */
#include <swivlet/platform/classes/Writer.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

std::vector<std::uint8_t> TWriter::WriteRootComponent() {
  WriteComponent(FRoot, 0);
  return FWriter.TakeBytes();
}

void TWriter::WriteComponent(const TComponent& component, int depth) {
  if (depth >= formdata::MaxDepth)
    Raise<EWriteError>("Components are nested deeper than " + std::to_string(formdata::MaxDepth));
  FWriter.BeginObject(component.ClassName(), component.Name());
  WriteProperties(component, "", component);
  FWriter.EndProperties();
  std::vector<TComponent*> children;
  component.GetChildren(children, &FRoot);
  for (const TComponent* child : children) WriteComponent(*child, depth + 1);
  FWriter.EndObject();
}

void TWriter::WriteProperties(const TPersistent& object, const std::string& prefix, const TComponent& component) {
  for (const TPropInfo* p : object.ClassType().Properties()) {
    if (!p->IsStored(object)) continue;
    const std::string name = prefix + p->Name;
    auto fail = [&](const std::string& problem) {
      Raise<EWriteError>("Cannot write " + component.Name() + " (" + std::string(component.ClassName()) +
                         "), property " + name + ": " + problem);
    };
    // Nested properties get dotted names such as Font.Color, and errors still name the enclosing
    // component. The stored test above covers the whole sub-object: if it says no, none of the
    // nested properties is written.
    if (p->Kind == TTypeKind::tkClass) {
      if (const TPersistent* sub = p->GetObject(object)) WriteProperties(*sub, name + ".", component);
      continue;
    }
    if (p->IsDefaultValue(object)) continue;
    switch (p->Kind) {
      case TTypeKind::tkInteger: {
        // The cast loses nothing, since TClassBuilder::Integer accepts only types whose values fit
        // 32 signed bits.
        const auto v = static_cast<std::int32_t>(p->GetOrd(object));
        FWriter.PropertyName(name);
        if (const TIdentMapEntry* e = FindIdentValue(p->Idents, v))
          FWriter.Ident(e->Name);
        else
          FWriter.Integer(v);
        break;
      }
      case TTypeKind::tkBoolean:
        FWriter.PropertyName(name);
        FWriter.Boolean(p->GetOrd(object) != 0);
        break;
      case TTypeKind::tkFloat:
        FWriter.PropertyName(name);
        FWriter.Float(p->GetFloat(object));
        break;
      case TTypeKind::tkEnumeration: {
        const std::int64_t v = p->GetOrd(object);
        if (v < 0 || static_cast<std::uint64_t>(v) >= p->EnumNames.size())
          fail("the value " + std::to_string(v) + " has no identifier");
        FWriter.PropertyName(name);
        FWriter.Ident(p->EnumNames[static_cast<std::size_t>(v)]);
        break;
      }
      case TTypeKind::tkSet: {
        const auto bits = static_cast<std::uint64_t>(p->GetOrd(object));
        std::vector<std::string> members;
        for (std::size_t i = 0; i < p->EnumNames.size(); ++i)
          if ((bits >> i) & 1) members.emplace_back(p->EnumNames[i]);
        // With three names, bits 101 give members 0 and 2, while 1000 leaves 1 after the shift and
        // fails. The size test comes first because shifting a 64-bit value by 64 is undefined.
        if (p->EnumNames.size() < 64 && (bits >> p->EnumNames.size()) != 0) fail("the set holds unnamed members");
        FWriter.PropertyName(name);
        FWriter.Set(members);
        break;
      }
      case TTypeKind::tkString:
        FWriter.PropertyName(name);
        FWriter.String(p->GetString(object));
        break;
      case TTypeKind::tkComponent: {
        const TComponent* target = p->GetComponent(object);
        // There is no null test here, so IsDefaultValue must already have left out an unset
        // reference. The target has to be the root or owned directly by it.
        if (target != &FRoot && target->Owner() != &FRoot) fail("it refers to a component outside the form");
        if (target->Name().empty()) fail("it refers to a component without a name");
        FWriter.PropertyName(name);
        FWriter.Ident(target->Name());
        break;
      }
      case TTypeKind::tkMethod: {
        // Passing FRoot as the data means that a handler bound to another object is not found,
        // even if its method has a published name.
        const TMethodEntry* m = FRoot.ClassType().FindMethodOf(*p, object, &FRoot);
        if (m == nullptr) fail("its handler is not a published method of " + std::string(FRoot.ClassName()));
        FWriter.PropertyName(name);
        FWriter.Ident(m->Name);
        break;
      }
      case TTypeKind::tkBinary:
        FWriter.PropertyName(name);
        FWriter.Binary(p->WriteData(object));
        break;
      case TTypeKind::tkClass:
        break;
    }
  }
}

std::vector<std::uint8_t> WriteRootComponent(const TComponent& root) {
  return TranslateOutOfMemory([&] { return TWriter(root).WriteRootComponent(); });
}

}  // namespace swivlet
