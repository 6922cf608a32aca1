#pragma once
// Resources embedded in the program: named byte blocks (form data) that the
// build compiles in and the program finds by name at run time.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace swivlet {

// Registers data under name (case-insensitive, as resource names are). The
// bytes are not copied: they must live as long as the program. A second
// registration of a name raises EInvalidOperation.
void RegisterResource(std::string_view name, std::span<const std::uint8_t> data);
// The bytes registered under name, or nothing.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name);

// Registers a resource while the program starts; the code that the form
// compiler generates holds one of these per form.
struct TResourceRegistration {
  TResourceRegistration(std::string_view name, std::span<const std::uint8_t> data) { RegisterResource(name, data); }
};

}  // namespace swivlet
