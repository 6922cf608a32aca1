// swivlet-rotate: parses the command line and runs the batch; everything
// else lives in the testable core.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Batch.h"
#include "Options.h"

using namespace swivlet;

// Turns the outcome into the exit status: 0 for help and version, 2 for a usage error, 1 for other
// standard exceptions, and otherwise what RunBatch returns.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const cli::TCommand command = cli::ParseCommandLine(args);
    switch (command.Action) {
      case cli::TAction::acHelp:
        std::fputs(cli::HelpText().c_str(), stdout);
        return 0;
      case cli::TAction::acVersion:
        std::fputs(cli::VersionText().c_str(), stdout);
        return 0;
      case cli::TAction::acRun:
        break;
    }
    // Comes before RunBatch, so that the cleanup is in place before a temporary output exists.
    cli::InstallInterruptCleanup();
    return cli::RunBatch(command.Options, ::isatty(STDERR_FILENO) == 1);
  } catch (const cli::EUsageError& e) {
    // EUsageError derives from std::exception, so its handler must stand first for status 2 to be
    // returned.
    std::fprintf(stderr, "swivlet-rotate: %s\nTry 'swivlet-rotate --help' for more information.\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "swivlet-rotate: %s\n", e.what());
    return 1;
  }
}
