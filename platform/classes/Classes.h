#pragma once
// The root classes. TComponent, published properties and form data grow
// here on top of them.

#include <string>
#include <string_view>
#include <type_traits>

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The class's own name, as form data and picture records write it.
  virtual std::string_view ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
 public:
  std::string_view ClassName() const override { return "TPersistent"; }

  // Copies source into this object. The default asks the source to assign
  // itself to this (AssignTo), and that raises EConvertError naming both
  // classes: an assignment neither side knows is an error, never a no-op.
  virtual void Assign(const TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};
