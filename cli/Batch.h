#pragma once
// Runs swivlet-rotate's options: finds the pictures, turns them on a pool of
// worker threads, one file at a time each, and writes every output
// atomically.

#include <filesystem>

#include "Options.h"

namespace swivlet::cli {

// Reports each failed file on stderr, and a progress bar there when
// progressBar is set. Returns the exit status: 0 when every file
// succeeded, 1 when any failed. Raises EUsageError for inputs that do not
// fit the options (a directory given with -o).
int RunBatch(const TOptions& options, bool progressBar);

// Whether a file found in a directory is read as a picture: its first
// bytes are a picture's, or its name is one of a registered format (so
// that a broken or empty file named as a picture is reported rather than
// skipped).
bool IsPicture(const std::filesystem::path& path);

// Removes the temporary outputs being written when SIGINT, SIGTERM or
// SIGHUP arrives, then lets the signal end the process as it would have.
void InstallInterruptCleanup();

}  // namespace swivlet::cli
