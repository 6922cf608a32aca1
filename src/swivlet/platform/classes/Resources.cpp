/*
 * Keeps one process-wide map from upper-cased names to byte spans; registration writes it under an
 * exclusive lock and lookup reads it under a shared one.
 */
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <swivlet/platform/classes/Resources.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace {
// Filled while the program starts and read from any thread later; the
// lock makes a registration from a thread safe too.
struct TResourceTable {
  std::shared_mutex lock;
  std::map<std::string, std::span<const std::uint8_t>> entries;
};

TResourceTable& Table() {
  // Built on the first call, so a registration made by a static initializer in another source file
  // already finds a working table.
  static TResourceTable table;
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
  std::string key = Key(name);
  TResourceTable& t = Table();
  bool added = false;
  {
    std::unique_lock guard(t.lock);
    // For a taken name emplace changes nothing: the first data stays, and the error is raised
    // after the lock is released.
    added = t.entries.emplace(std::move(key), data).second;
  }
  if (!added) Raise<EInvalidOperation>("A resource named " + std::string(name) + " is already registered");
}

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name) {
  const std::string key = Key(name);
  TResourceTable& t = Table();
  std::shared_lock guard(t.lock);
  const auto it = t.entries.find(key);
  if (it == t.entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace swivlet
