// Listings across archives and folders, the packed lists for the game module
// (files and mods) and the console commands "dir" and "fdir".
#include <algorithm>
#include <filesystem>

#include "fs_fixture.h"

namespace {

using fstest::FsTest;

std::vector<std::string> Names(char **list, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; i++) names.push_back(list[i]);
  if (list) {
    EXPECT_EQ(list[count], nullptr);
  }
  return names;
}

std::vector<std::string> Listing(const char *path, const char *extension, const char *filter = nullptr) {
  int count = -1;
  char **list = FS_ListFilteredFiles(path, extension, filter, &count);
  std::vector<std::string> names = Names(list, count);
  FS_FreeFileList(list);
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Splits a buffer of texts each followed by a 0 byte.
std::vector<std::string> Packed(const char *buf, int texts) {
  std::vector<std::string> out;
  for (int i = 0; i < texts; i++) {
    out.push_back(buf);
    buf += strlen(buf) + 1;
  }
  return out;
}

class FsList : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    Pak(base, "ovmain/pak0.pk3",
        {{"models/a.md3", "a"},
         {"models/sub/b.md3", "b"},
         {"models/sub/deeper/x.md3", "x"},
         {"models2/e.md3", "e"},
         {"Shared.cfg", "pak"},
         {"scripts/s.cfg", "s"},
         {"scripts/deep/t.cfg", "t"},
         {"scripts/deep/er/u.cfg", "u"},
         {"top.txt", "t"}});
    Put(base, "ovmain/models/c.md3", "c");
    Put(base, "ovmain/models/sub/d.md3", "d");
    Put(base, "ovmain/shared.cfg", "folder");
    Put(base, "ovmain/models/A.MD3", "upper");
  }
};

TEST_F(FsList, ListingsMergeArchivesAndFolders) {
  Start();
  struct Case {
    const char *path, *extension;
    std::vector<std::string> names;  // sorted
  };
  const Case cases[] = {
      // Archives reach two levels below the path, folders only their own files;
      // the prefix test compares only the path's characters.
      {"models", ".md3", {"a.md3", "c.md3", "e.md3", "sub/b.md3"}},
      // A trailing separator counts in the depth, so one level more.
      {"models/", ".MD3", {"a.md3", "c.md3", "e.md3", "sub/b.md3", "sub/deeper/x.md3"}},
      {"", ".cfg", {"default.cfg", "scripts/deep/t.cfg", "scripts/s.cfg", "shared.cfg"}},
      {"scripts", "", {"deep/t.cfg", "s.cfg"}},
      {"nothing", ".md3", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(Sorted(Listing(c.path, c.extension)), c.names) << c.path << c.extension;

  // An entry present in an archive and a folder is listed once, as the first
  // element in search order writes it.
  const std::vector<std::string> models = Listing("models", ".md3");
  EXPECT_EQ(std::count_if(models.begin(), models.end(), [](const std::string &n) { return !strcasecmp(n.c_str(), "a.md3"); }), 1);
  EXPECT_EQ(models[0], "a.md3");

  int count = 7;
  EXPECT_EQ(FS_ListFiles(nullptr, ".md3", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Sorted(Listing("models", nullptr)).size(), 4u);
  FS_FreeFileList(nullptr);
}

// A listing path that could leave the game folders, or that the listing area
// would cut, lists nothing: not the base root's own files, nor the host's.
TEST_F(FsList, PathsThatClimbOutListNothing) {
  Put(base, "outside.cfg", "next to the game folder");
  Start();
  const std::string tooLong(MAX_OS_PATH, 's');
  for (const char *path : {"..", "../", "scripts/../..", "/", "\\", "//etc", "a::b", tooLong.c_str()}) {
    EXPECT_EQ(Listing(path, ""), std::vector<std::string>{}) << path;
    char buf[256];
    EXPECT_EQ(FS_GetFileList(path, ".cfg", buf, sizeof(buf)), 0) << path;
  }
  EXPECT_EQ(TestEnv_Capture([] { Cmd_ExecuteString("dir .. .cfg"); }), "Directory of .. .cfg\n---------------\n");
}

TEST_F(FsList, FilteredListingAndSorting) {
  Start();
  // A filter matches whole names at any depth, in archives and folders.
  const std::vector<std::string> md3 = {"models/a.md3",     "models/c.md3",           "models/sub/b.md3",
                                        "models/sub/d.md3", "models/sub/deeper/x.md3", "models2/e.md3"};
  EXPECT_EQ(Sorted(Listing("", "", "*.md3")), md3);

  const char *unsorted[] = {"b/x", "B\\a", "a", "A", "_z", "Z", "b:a2"};
  char *list[8] = {};
  for (int i = 0; i < 7; i++) list[i] = const_cast<char *>(unsorted[i]);
  FS_SortFileList(list, 7);
  // Letters fold up, so '_' follows them; names equal but for case keep
  // their order.
  const std::vector<std::string> expected = {"a", "A", "B\\a", "b:a2", "b/x", "Z", "_z"};
  EXPECT_EQ(Names(list, 7), expected);

  char path[] = "a\\b:c/d";
  FS_ConvertPath(path);
  EXPECT_STREQ(path, "a/b/c/d");
}

TEST_F(FsList, PureListHidesFoldersAndOtherArchives) {
  Pak(base, "ovmain/pak1.pk3", {{"models/p1.md3", "p"}});
  Start();
  FS_PureServerSetLoadedPaks(std::to_string(FindPak("pak1")->checksum).c_str(), "");
  EXPECT_EQ(Listing("models", ".md3"), std::vector<std::string>{"p1.md3"});
  EXPECT_EQ(Listing("", "", "*.md3"), std::vector<std::string>{"models/p1.md3"});
}

TEST_F(FsList, FileListForTheGameModule) {
  Start();
  char buf[256];
  struct Case {
    int size;
    int count;
  };
  // "a.md3" needs 6 bytes and one to spare.
  const Case cases[] = {{sizeof(buf), 4}, {7, 0}, {8, 1}, {1, 0}};
  for (const Case &c : cases) {
    memset(buf, 'x', sizeof(buf));
    const int n = FS_GetFileList("models", ".md3", buf, c.size);
    EXPECT_EQ(n, c.count) << c.size;
    if (n == 0) {
      EXPECT_EQ(buf[0], 0);
      continue;
    }
    const std::vector<std::string> names = Packed(buf, n);
    EXPECT_EQ(names[0], "a.md3");
  }
  EXPECT_EQ(FS_GetFileList("models", ".md3", buf, 0), 0);
}

TEST_F(FsList, ModList) {
  Pak(home, "modA/x.pk3", {{"f", "f"}});
  Pak(base, "modA/y.pk3", {{"f", "f"}});
  Put(base, "modA/description.txt", "Mod A, the first");
  Pak(base, "modB/z.pk3", {{"f", "f"}});
  Put(home, "modB/description.txt", std::string(60, 'd'));
  Put(base, "modC/only.txt", "no archives");
  Pak(base, ".hidden/h.pk3", {{"f", "f"}});
  Pak(cd, "modD/d.pk3", {{"f", "f"}});
  Put(cd, "modD/description.txt", "");
  Start();

  char buf[512];
  const int n = FS_GetFileList("$MODLIST", "", buf, sizeof(buf));
  ASSERT_EQ(n, 3);
  std::vector<std::pair<std::string, std::string>> mods;
  const std::vector<std::string> texts = Packed(buf, 2 * n);
  for (int i = 0; i < n; i++) mods.push_back({texts[2 * i], texts[2 * i + 1]});
  std::sort(mods.begin(), mods.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"modA", "Mod A, the first"}, {"modB", std::string(48, 'd')}, {"modD", "modD"}};
  EXPECT_EQ(mods, expected);

  // A mod that does not fit ends the list.
  EXPECT_EQ(FS_GetModList(buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
}

TEST_F(FsList, DirAndFdirCommands) {
  Start();
  struct Case {
    const char *line;
    std::string output;
  };
  const Case cases[] = {
      {"dir", "usage: dir <directory> [extension]\n"},
      {"dir a b c", "usage: dir <directory> [extension]\n"},
      {"dir scripts/deep .cfg", "Directory of scripts/deep .cfg\n---------------\nt.cfg\ner/u.cfg\n"},
      {"fdir", "usage: fdir <filter>\nexample: fdir *y3dm*.bsp\n"},
      {"fdir *SUB*.md3", "---------------\nmodels/sub/b.md3\nmodels/sub/d.md3\nmodels/sub/deeper/x.md3\n3 files listed\n"},
      {"fdir *.nothing", "---------------\n0 files listed\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TestEnv_Capture([&] { Cmd_ExecuteString(c.line); }), c.output) << c.line;
  }
  FS_Shutdown(true);
  // The commands go with the file system.
  EXPECT_EQ(TestEnv_Capture([] { Cmd_ExecuteString("dir"); }).find("usage"), std::string::npos);
}

}  // namespace
