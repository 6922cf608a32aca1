#pragma once
// Reads binary form data into a root component (a form) through the
// published-property tables and the class registry.

#include <any>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/classes/TypInfo.h>

namespace swivlet {

// The reading sequence:
//  1. The root gets csLoading and csReading and its name; its properties
//     are set in stored order.
//  2. Each nested object, in stream order: its class is found in the
//     registry and a component created with the root as owner; it gets
//     csLoading and csReading, its name, the root's published field of that
//     name, its parent (the component it is nested in) and then its
//     properties in stored order.
//  3. Component references, which may name components further on, are
//     resolved.
//  4. csReading is removed and Loaded called on every component, root
//     first, then in creation order.
//  5. root.AfterConstruction() (a form fires OnCreate there).
// Bad data raises EReadError, or EClassNotFound for an unregistered class,
// naming the data, the offset, the component and the property; memory
// running out raises EOutOfMemory. A read that fails leaves the root as it
// was: every component it created is destroyed (last created first), the
// root's fields, name, component state and published properties (those of
// its sub-objects included; binary ones excepted) get back their values
// from before the read. AfterConstruction belongs to a read that succeeded.
class TReader {
 public:
  TReader(std::span<const std::uint8_t> data, std::string what);
  void ReadRootComponent(TComponent& root);

 private:
  // A published value of the root or of one of its sub-objects.
  struct TSavedState {
    TPersistent* Object = nullptr;
    const TPropInfo* Property = nullptr;
    std::int64_t Ord = 0;
    Extended Float = 0;
    std::string Text;
    TComponent* Component = nullptr;
    std::any Method;
  };
  struct TFixup {
    TPersistent* Object;
    const TPropInfo* Property;
    std::string Target;
    std::string Where;
  };
  void Read(TComponent& root);
  void SaveRoot(TComponent& root);
  void SaveProperties(TPersistent& object, int depth);
  void Abandon(TComponent& root, TComponentState state) noexcept;
  void RestoreRoot(TComponent& root) noexcept;
  void ReadProperties(TComponent& component);
  void ReadChildren(TComponent& parent, int depth);
  void SetProperty(TComponent& component, const std::string& name, const formdata::TValue& value,
                   const std::string& where);
  void ResolveFixups();
  [[noreturn]] void Fail(const std::string& where, const std::string& problem) const;
  std::string Where(const TComponent& component, const std::string& property, std::size_t offset) const;

  formdata::TFormDataParser FParser;
  TComponent* FRoot = nullptr;
  std::vector<TComponent*> FCreated;
  std::vector<TFixup> FFixups;
  std::vector<TSavedState> FSaved;
  std::vector<std::pair<const TFieldEntry*, TComponent*>> FSavedFields;
};

// Reads data into root, as TReader does.
void ReadRootComponent(TComponent& root, std::span<const std::uint8_t> data, const std::string& what = "form data");
// Reads root from the embedded resource named after its class in upper case
// (TForm1: TFORM1). Raises EReadError when there is no such resource.
void ReadComponentResource(TComponent& root);
// The same read for a root that may have no resource: false, with root
// untouched, when there is none.
bool ReadComponentResourceIfAny(TComponent& root);

}  // namespace swivlet
