/*
 * Turns a path written in form text into a canonical path inside the project folder, and loads
 * such a file whole. ResolveProjectFile does the containment check; ReadProjectFile checks only
 * size and readability, so resolve first.
 */
#include "tools/formc/ProjectFiles.h"

#include <algorithm>
#include <system_error>

#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

using namespace swivlet;

namespace formc {
namespace fs = std::filesystem;

fs::path ResolveProjectFile(const fs::path& root, const fs::path& baseDir, const std::string& written) {
  auto refuse = [&](const std::string& why) { Raise<EFOpenError>("Cannot use file '" + written + "': " + why); };
  if (written.empty()) refuse("the path is empty");
  // front() needs a non-empty string, so this relies on the refusal above having thrown.
  if (written.front() == '/') refuse("absolute paths are not allowed; write it relative to the form text");
  if (written.find('\\') != std::string::npos) refuse("use '/' to separate folders");
  if (written.find('\0') != std::string::npos) refuse("the path holds a NUL character");

  std::error_code ec;
  const fs::path rootPath = fs::canonical(root, ec);
  if (ec) refuse("the project folder " + root.string() + " does not exist");
  // Follows symbolic links and folds ".." before the comparison below; a missing tail is
  // tolerated, so a mistyped name reaches the regular-file check.
  const fs::path file = fs::weakly_canonical(baseDir / written, ec);
  if (ec) refuse(ec.message());
  // Compares whole path components, not characters: with root /a/proj, /a/project/x stops at
  // "proj" against "project" and is refused.
  const auto [r, f] = std::mismatch(rootPath.begin(), rootPath.end(), file.begin(), file.end());
  if (r != rootPath.end()) refuse("it lies outside the project folder " + rootPath.string());
  if (!fs::is_regular_file(file, ec)) refuse("there is no such file");
  return file;
}

std::vector<std::uint8_t> ReadProjectFile(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) Raise<EFOpenError>("Cannot read file '" + file.string() + "': " + ec.message());
  // Checked before the buffer is allocated.
  if (size > MaxFileSize)
    Raise<EFOpenError>("File '" + file.string() + "' is larger than " + std::to_string(MaxFileSize) + " bytes");
  TFileStream stream(file.string(), TFileMode::fmOpenRead);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace formc
