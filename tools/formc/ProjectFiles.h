#pragma once
// Where the form compiler may read the files that form text names.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace formc {

// Files named in form text are capped at this size (the picture record's
// own limit is 4 GiB; nothing this project embeds comes near 64 MiB).
inline constexpr std::uintmax_t MaxFileSize = 64u * 1024 * 1024;

// Resolves a path as written in form text: relative to baseDir (the folder
// of the text file), with '/' as separator. Absolute paths, backslashes and
// paths that leave root (by "..", or through a symbolic link) raise
// EFOpenError, as does anything that is not a regular file. Returns the
// canonical path.
std::filesystem::path ResolveProjectFile(const std::filesystem::path& root, const std::filesystem::path& baseDir,
                                         const std::string& written);

// Reads a resolved file, refusing one larger than MaxFileSize.
std::vector<std::uint8_t> ReadProjectFile(const std::filesystem::path& file);

}  // namespace formc
