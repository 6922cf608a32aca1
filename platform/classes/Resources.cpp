/*
 * Keeps one table of named byte blocks for the whole program, matched without regard to ASCII
 * case. It stores spans, not copies, so registered bytes must outlive their use.
 */
#include "platform/classes/Resources.h"

#include <map>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace {
// Built on first use, so static initializers elsewhere can register in any order.
std::map<std::string, std::span<const std::uint8_t>>& Table() {
  static std::map<std::string, std::span<const std::uint8_t>> table;
  return table;
}

std::string Key(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}
}  // namespace

void RegisterResource(std::string_view name, std::span<const std::uint8_t> data) {
  if (!Table().emplace(Key(name), data).second)
    Raise<EInvalidOperation>("A resource named " + std::string(name) + " is already registered");
}

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name) {
  const auto it = Table().find(Key(name));
  if (it == Table().end()) return std::nullopt;
  return it->second;
}
