// The expected hunk use of a map, read from "hunkusage.dat" through the
// file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/files.h"
#include "server_fixture.h"

namespace {

namespace stdfs = std::filesystem;

// Each test works in its own temporary directory. Put must write the files before the test calls
// FS_InitFilesystem, and the path cvars are already set by then.
class HunkUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTest_Init();
    std::string tmpl = (stdfs::temp_directory_path() / "ov_sv_XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer and
    // the result is read from tmpl afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    tmp = tmpl;
    Put("base/ovmain/default.cfg", "// defaults\n");
    Cvar_Set2("fs_basepath", (tmp + "/base").c_str(), true);
    Cvar_Set2("fs_homepath", (tmp + "/home").c_str(), true);
    Cvar_Set2("fs_cdpath", "", true);
    Cvar_Set2("fs_game", "", true);
  }
  void TearDown() override {
    if (FS_Initialized()) FS_Shutdown(true);
    // Passing an error code keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    stdfs::remove_all(tmp, ec);
  }
  void Put(const std::string &rel, const std::string &content) {
    const std::string path = tmp + "/" + rel;
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string tmp;
};

TEST_F(HunkUsage, TakesTheValueAfterTheMapsPath) {
  // The paths appear both bare and quoted, and the last one ends the file with no number after it.
  // The lookup ignores case, so "MAPS/Yard.BSP" finds 99.
  Put("base/ovmain/hunkusage.dat", "maps/arena.bsp 123456\n\"maps/yard.bsp\" 99\nmaps/last.bsp");
  FS_InitFilesystem();
  struct Case {
    const char *path;
    int expected;
  };
  const Case cases[] = {
      {"maps/arena.bsp", 123456}, {"MAPS/Yard.BSP", 99}, {"maps/last.bsp", -1},  // no value after it
      {"maps/other.bsp", -1},
  };
  for (const Case &c : cases) {
    // Starting from 0 shows that a miss really stores -1; the last row would otherwise pass on the
    // value left by the row before it.
    com_expectedhunkusage = 0;
    SV_SetExpectedHunkUsage(c.path);
    EXPECT_EQ(com_expectedhunkusage, c.expected) << c.path;
  }
}

TEST_F(HunkUsage, MissingFile) {
  FS_InitFilesystem();
  com_expectedhunkusage = 0;
  SV_SetExpectedHunkUsage("maps/arena.bsp");
  EXPECT_EQ(com_expectedhunkusage, -1);
}

}  // namespace
