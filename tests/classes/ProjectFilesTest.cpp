/*
 * Builds a throwaway project tree in the system's temporary directory and checks which relative
 * paths resolve to files inside the project root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <swivlet/platform/rtl/SysUtils.h>

#include "tools/formc/ProjectFiles.h"

using namespace swivlet;

namespace fs = std::filesystem;

TEST(ProjectFiles, PathsStayInsideTheProject) {
  const fs::path base =
      fs::temp_directory_path() / ("formc-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Leftovers of a run that stopped early must go first, since create_symlink throws when the link
  // already exists.
  fs::remove_all(base);
  const fs::path root = base / "project";
  fs::create_directories(root / "demo");
  fs::create_directories(root / "assets");
  std::ofstream(root / "assets" / "a.bmp") << "BM";
  std::ofstream(base / "secret.txt") << "x";
  fs::create_symlink(base / "secret.txt", root / "assets" / "link.bmp");
  const fs::path textDir = root / "demo";

  EXPECT_EQ(formc::ResolveProjectFile(root, textDir, "../assets/a.bmp"), fs::canonical(root / "assets" / "a.bmp"));
  EXPECT_EQ(formc::ReadProjectFile(formc::ResolveProjectFile(root, root, "assets/./a.bmp")),
            (std::vector<std::uint8_t>{'B', 'M'}));
  // The link lies inside the root but its target does not, so the check has to follow links.
  for (const char* bad : {"../../secret.txt", "/etc/passwd", "../assets/link.bmp", "..\\assets\\a.bmp",
                          "../assets/none.bmp", "../assets", ""})
    EXPECT_THROW(formc::ResolveProjectFile(root, textDir, bad), EFOpenError) << bad;
  fs::remove_all(base);
}
