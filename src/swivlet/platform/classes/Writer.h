#pragma once
// Writes a component tree as binary form data through the published-
// property tables: only stored properties whose value differs from the
// declared default, in declaration order, nested objects through
// GetChildren.

#include <cstdint>
#include <vector>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/classes/TypInfo.h>

namespace swivlet {

class TWriter {
 public:
  explicit TWriter(const TComponent& root) : FRoot(root) {}
  // Raises EWriteError for what form data cannot express: an event handler
  // that is not a published method of the root, or a reference to a
  // component outside the root.
  std::vector<std::uint8_t> WriteRootComponent();

 private:
  void WriteComponent(const TComponent& component, int depth);
  void WriteProperties(const TPersistent& object, const std::string& prefix, const TComponent& component);

  const TComponent& FRoot;
  formdata::TFormDataWriter FWriter;
};

std::vector<std::uint8_t> WriteRootComponent(const TComponent& root);

}  // namespace swivlet
