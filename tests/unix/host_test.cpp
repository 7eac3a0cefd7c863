// The host layer: folder listings, native module loading, the clock and
// sleeping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

// Runs the Sys_ calls for listing, loading, timing and naming against real files and the real
// clock, checking return values and, for module loading, the printed text too. Each folder test
// gets its own temporary directory from the fixture, fills it with Touch and mkdir, and compares
// the listing as a set of names. The module tests extend that fixture with a home and a base root
// that the fs_ cvars point at, and copy prebuilt modules into the base one. The clock and host
// tests stand alone and need no fixture.
std::string MakeTempDir() {
  char tmpl[] = "/tmp/ovhost-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "/tmp";
}

// The assertion returns from this function only, so a failed create is recorded and the calling
// test carries on.
void Touch(const std::string &path) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fclose(f);
}

// The set drops order and would also hide duplicates, so a test that cares about those must
// compare its size with count.
std::set<std::string> Names(char **list, int count) {
  std::set<std::string> names;
  for (int i = 0; i < count; i++) names.insert(list[i]);
  // A null list is accepted with a count of 0; otherwise the entry just past the last name must be
  // null.
  if (list) {
    EXPECT_EQ(list[count], nullptr);
  }
  return names;
}

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    dir = MakeTempDir();
  }
  // The module fixture keeps its home and base roots below dir, so this removes them as well.
  void TearDown() override { EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0); }
  std::string dir;
};

TEST_F(ListFilesTest, ExtensionIgnoresCaseAndFoldersAreApart) {
  Touch(dir + "/a.pk3");
  Touch(dir + "/B.PK3");
  Touch(dir + "/c.txt");
  // Equals the extension without its dot, so it must not match ".pk3".
  Touch(dir + "/pk3");
  mkdir((dir + "/sub.pk3").c_str(), 0777);

  int count = 0;
  char **list = Sys_ListFiles(dir.c_str(), ".pk3", nullptr, &count, false);
  EXPECT_EQ(Names(list, count), (std::set<std::string>{"a.pk3", "B.PK3"}));
  Sys_FreeFileList(list);

  // An extension of "/" asks for folders instead of files, and "." and ".." are among them.
  list = Sys_ListFiles(dir.c_str(), "/", nullptr, &count, false);
  EXPECT_EQ(Names(list, count), (std::set<std::string>{".", "..", "sub.pk3"}));
  Sys_FreeFileList(list);

  list = Sys_ListFiles(dir.c_str(), nullptr, nullptr, &count, false);
  EXPECT_EQ(Names(list, count), (std::set<std::string>{"a.pk3", "B.PK3", "c.txt", "pk3"}));
  Sys_FreeFileList(list);
}

TEST_F(ListFilesTest, MissingFolderGivesNothing) {
  // Starts non-zero so that the 0 below proves count is written even when the result is null.
  int count = 7;
  EXPECT_EQ(Sys_ListFiles((dir + "/absent").c_str(), "", nullptr, &count, false), nullptr);
  EXPECT_EQ(count, 0);
  Sys_FreeFileList(nullptr);
}

TEST_F(ListFilesTest, ListingStopsAt4095Names) {
  for (int i = 0; i < 5000; i++) Touch(dir + "/f" + std::to_string(i));
  int count = 0;
  char **list = Sys_ListFiles(dir.c_str(), "", nullptr, &count, false);
  EXPECT_EQ(count, 4095);
  // As many distinct names as entries means no name was listed twice.
  EXPECT_EQ(Names(list, count).size(), 4095u);
  Sys_FreeFileList(list);

  // The filtered path has to stop at the same limit as the plain one.
  list = Sys_ListFiles(dir.c_str(), nullptr, "*", &count, false);
  EXPECT_EQ(count, 4095);
  Sys_FreeFileList(list);
}

TEST_F(ListFilesTest, FilteredListingRecursesWithLeadingSlash) {
  mkdir((dir + "/maps").c_str(), 0777);
  mkdir((dir + "/maps/deep").c_str(), 0777);
  Touch(dir + "/top.bsp");
  Touch(dir + "/maps/one.bsp");
  Touch(dir + "/maps/deep/two.BSP");
  Touch(dir + "/maps/three.txt");

  int count = 0;
  char **list = Sys_ListFiles(dir.c_str(), nullptr, "*.bsp", &count, false);
  // The star spans slashes, as in maps/deep/, and case is ignored, so two.BSP matches.
  EXPECT_EQ(Names(list, count), (std::set<std::string>{"/top.bsp", "maps/one.bsp", "maps/deep/two.BSP"}));
  Sys_FreeFileList(list);

  // Folders are candidates too, after their contents; top-level names begin
  // with '/', so a pattern without a star in front misses them.
  list = Sys_ListFiles(dir.c_str(), nullptr, "maps*", &count, false);
  std::set<std::string> names = Names(list, count);
  EXPECT_TRUE(names.count("maps/one.bsp"));
  EXPECT_TRUE(names.count("maps/deep"));
  EXPECT_FALSE(names.count("/maps"));
  Sys_FreeFileList(list);
}

TEST_F(ListFilesTest, SymbolicLinkLoopsAreNotFollowed) {
  mkdir((dir + "/a").c_str(), 0777);
  Touch(dir + "/a/file.cfg");
  // Following this link would lead back to dir and add a/up/a/file.cfg; following the next would
  // add a/self/file.cfg.
  ASSERT_EQ(symlink("..", (dir + "/a/up").c_str()), 0);
  ASSERT_EQ(symlink(".", (dir + "/a/self").c_str()), 0);
  int count = 0;
  char **list = Sys_ListFiles(dir.c_str(), nullptr, "*.cfg", &count, false);
  EXPECT_EQ(Names(list, count), (std::set<std::string>{"a/file.cfg"}));
  Sys_FreeFileList(list);
}

TEST_F(ListFilesTest, DeepNestingIsBounded) {
  std::string path = dir;
  // The files end up 1 and 40 folders down. The test requires the first and forbids the second,
  // without fixing where between them the limit lies.
  for (int i = 0; i < 40; i++) {
    path += "/d";
    mkdir(path.c_str(), 0777);
  }
  Touch(path + "/deep.cfg");
  Touch(dir + "/d/shallow.cfg");
  int count = 0;
  char **list = Sys_ListFiles(dir.c_str(), nullptr, "*.cfg", &count, false);
  std::set<std::string> names = Names(list, count);
  EXPECT_TRUE(names.count("d/shallow.cfg"));
  EXPECT_EQ(names.size(), 1u);
  Sys_FreeFileList(list);
}

// ---------------------------------------------------------------------------
int recordedCalls;
// Adding one makes the module's answer show that the call came through here: 3 becomes 4, and the
// load test expects 4 * 10 + 3 = 43.
int TestSystemCall(int number, ...) {
  recordedCalls++;
  return number + 1;
}

class LoadDllTest : public ListFilesTest {
 protected:
  void SetUp() override {
    // Must come first: dir is empty until then, and the roots would become /home and /base.
    ListFilesTest::SetUp();
    home = dir + "/home";
    base = dir + "/base";
    mkdir(home.c_str(), 0777);
    mkdir(base.c_str(), 0777);
    mkdir((base + "/ovmain").c_str(), 0777);
    Cvar_Set("fs_homepath", home.c_str());
    Cvar_Set("fs_basepath", base.c_str());
    Cvar_Set("fs_game", "ovmain");
  }
  // Copies into the base root only, so a look-up in the home root has to fail.
  void Install(const char *module) {
    std::string cmd = std::string("cp ") + OV_BINARY_DIR + "/testlib/" + module + ".mp.i386.so " + base + "/ovmain/";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string home, base;
};

TEST_F(LoadDllTest, FindsTheModuleBelowTheBaseRoot) {
  Install("ovtestmod");
  char path[MAX_GAME_PATH];
  int (*entry)(int, ...) = nullptr;
  void *handle = nullptr;
  // The counter is global and would otherwise carry over calls from an earlier test.
  recordedCalls = 0;
  std::string out = TestEnv_Capture([&] { handle = Sys_LoadDll("ovtestmod", path, &entry, TestSystemCall); });
  ASSERT_NE(handle, nullptr) << out;
  ASSERT_NE(entry, nullptr);
  std::string homeTry = home + "/ovmain/ovtestmod.mp.i386.so";
  std::string baseTry = base + "/ovmain/ovtestmod.mp.i386.so";
  // Position 0 shows that the home root is tried first. The match ends at the opening quote
  // because the loader's own error text varies.
  EXPECT_EQ(out.find("Sys_LoadDll(" + homeTry + ")... \nSys_LoadDll(" + homeTry + ") failed:\n\""), 0u) << out;
  EXPECT_NE(out.find("Sys_LoadDll(" + baseTry + ")... ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Sys_LoadDll(ovtestmod) found **vmMain** at  "), std::string::npos);
  EXPECT_NE(out.find("Sys_LoadDll(ovtestmod) succeeded!\n"), std::string::npos);
  // A path too long for the buffer is expected cut to MAX_GAME_PATH - 1 characters, leaving room
  // for the terminator.
  EXPECT_EQ(std::string(path), baseTry.substr(0, MAX_GAME_PATH - 1));
  // vmMain answers through the system-call function dllEntry received.
  EXPECT_EQ(entry(3, 4), (3 + 1) * 10 + 3);
  EXPECT_EQ(recordedCalls, 1);
  // Comes after the last use of entry, which points into the module's code.
  Sys_UnloadDll(handle);
}

TEST_F(LoadDllTest, MissingModuleAndMissingEntryPoint) {
  char path[MAX_GAME_PATH];
  int (*entry)(int, ...) = nullptr;
  std::string out = TestEnv_Capture([&] { EXPECT_EQ(Sys_LoadDll("absent", path, &entry, TestSystemCall), nullptr); });
  EXPECT_NE(out.find("Sys_LoadDll(absent) failed dlopen() completely!\n"), std::string::npos) << out;
  // The buffer was never initialised, so the empty string must come from the failed load.
  EXPECT_STREQ(path, "");

  Install("ovnomain");
  out = TestEnv_Capture([&] { EXPECT_EQ(Sys_LoadDll("ovnomain", path, &entry, TestSystemCall), nullptr); });
  EXPECT_NE(out.find("Sys_LoadDll(ovnomain) failed dlsym(vmMain):\n\""), std::string::npos) << out;
  // The library file exists here, yet without vmMain neither a handle nor an entry point may be
  // handed out.
  EXPECT_EQ(entry, nullptr);

  out = TestEnv_Capture([] { Sys_UnloadDll(nullptr); });
  EXPECT_EQ(out, "Sys_UnloadDll(NULL)\n");
}

// ---------------------------------------------------------------------------
TEST(ClockTest, MillisecondsCountFromTheFirstSecond) {
  int a = Sys_Milliseconds();
  usleep(20000);
  int b = Sys_Milliseconds();
  // Allows one millisecond below the 20 ms sleep; the upper bound catches a whole second slipping
  // in between the readings.
  EXPECT_GE(b - a, 19);
  EXPECT_LT(b - a, 1000);
  EXPECT_GE(a, 0);
}

TEST(ClockTest, SleepWithoutATerminal) {
  if (isatty(0)) GTEST_SKIP() << "standard input is a terminal";
  // A negative time must still take at least 9 ms, while 0 has no real lower bound.
  const struct {
    int ms, atLeast;
  } cases[] = {{0, 0}, {-1, 9}, {30, 29}};
  for (const auto &c : cases) {
    int a = Sys_Milliseconds();
    Sys_Sleep(c.ms);
    EXPECT_GE(Sys_Milliseconds() - a, c.atLeast) << c.ms;
  }
}

TEST(HostTest, ModuleFileNameAndUser) {
  EXPECT_STREQ(Sys_GetDLLName("yagame"), "yagame.mp.i386.so");
  // The name depends on the host, so only its not being empty can be checked.
  EXPECT_STRNE(Sys_GetCurrentUser(), "");
}

}  // namespace
