// Writes the metafile fixtures into a folder (tests/data/metafile/):
//   metagen <folder>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/metagen/Fixtures.h"

int main(int argc, char** argv) {
  // argc counts the program name, so exactly one argument is required.
  if (argc != 2) {
    std::fprintf(stderr, "usage: metagen <folder>\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  // Creates missing parents too; an existing folder is no error.
  std::filesystem::create_directories(folder);
  for (const metagen::Fixture& fixture : metagen::kFixtures) {
    const std::vector<std::uint8_t> bytes = fixture.make();
    // Binary mode keeps Windows from expanding 0x0A bytes to CR LF; an existing file is
    // overwritten.
    std::ofstream out(folder / fixture.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so it ends here too.
    if (!out) {
      std::fprintf(stderr, "metagen: cannot write %s\n", (folder / fixture.name).c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", fixture.name, bytes.size());
  }
  return 0;
}
