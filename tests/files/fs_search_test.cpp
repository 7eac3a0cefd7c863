// The search list: name rules, the order of roots, game folders and
// archives, archive indexing and checksums, restarts and the pure order.
#include <algorithm>
#include <filesystem>

#include "fs_fixture.h"

namespace {

using fstest::FsTest;
using fstest::PakFile;

TEST(FsNames, ComparisonsFoldCaseAndSeparators) {
  struct Case {
    const char *a, *b;
    // In these cases the first comparison tells just equal (0) from different (-1), while the
    // second gives an order, which is why "abc" against "ab" yields -1 and 1.
    int filenameCompare, pathCmp;
  };
  // Letters fold to upper case before they are compared: '_' is 95 and 'A' is 65, so "pak_b"
  // follows "paka", while '0' is 48 and comes before both. Folding to lower case would put '_'
  // ahead of 'a' and change the order of archives.
  const Case cases[] = {
      {"maps/a.bsp", "MAPS\\A.BSP", 0, 0},
      {"a:b", "a/b", 0, 0},
      {"pak_b", "paka", -1, 1},  // '_' sorts after every letter
      {"pak0", "paka", -1, -1},
      {"ab", "abc", -1, -1},
      {"abc", "ab", -1, 1},
      {"\x80", "a", -1, -1},  // high bytes sort before ASCII
      {"", "", 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FS_FilenameCompare(c.a, c.b), c.filenameCompare) << c.a << " / " << c.b;
    EXPECT_EQ(FS_PathCmp(c.a, c.b), c.pathCmp) << c.a << " / " << c.b;
  }
}

// For "a", h is 97 * 119 = 11543; h >> 10 is 11 and h >> 20 is 0, so the mix gives 11548, and
// 11548 & 2047 is bucket 1308. The mask needs a size that is a power of two; size 1 leaves bucket
// 0.
TEST(FsNames, HashBuckets) {
  struct Case {
    const char *name;
    int size, bucket;
  };
  // Worked out by hand from the rule: sum of folded signed bytes times
  // (index + 119) up to the first '.', then h ^ h>>10 ^ h>>20.
  const Case cases[] = {
      {"a", 2048, 1308},
      {"maps/oasis.bsp", 2048, 1459},
      {"MAPS\\OASIS.txt", 2048, 1459},
      {"scripts/x.shader", 16, 11},
      {"\xe9t\xe9", 2048, 216},
      {"\xff\xff\xff", 2048, 1688},
      {"noext", 1, 0},
  };
  // Bytes above 127 count as negative: three 0xff bytes sum to -(119 + 120 + 121) = -360, the
  // shifted terms cancel in the low bits, and -360 & 2047 is 1688. The two oasis names share a
  // bucket because case, separator and extension do not count.
  for (const Case &c : cases) EXPECT_EQ(FS_HashFileName(c.name, c.size), c.bucket) << c.name;
}

TEST(FsNames, BaseGameArchives) {
  struct Case {
    const char *name;
    int expected;
  };
  // The whole name must match, folder included: pak9 lies outside the set, and "pak0x" merely
  // starts like a member.
  const Case cases[] = {{"ovmain/pak0", 1}, {"OVMAIN\\PAK8", 1}, {"ovmain/mp_bin", 1},
                        {"ovmain/pak9", 0}, {"mymod/pak0", 0},   {"ovmain/pak0x", 0}};
  for (const Case &c : cases) EXPECT_EQ(FS_zkPak(c.name, BASEGAME), c.expected) << c.name;
}

// Each test puts its files in place before Start, because the search list is built from what is on
// disk at that moment.
class FsSearch : public FsTest {};

TEST_F(FsSearch, OSPaths) {
  Start("mod");
  EXPECT_STREQ(FS_BuildOSPath("/r", "g", "a\\b.cfg"), "/r/g/a/b.cfg");
  // An empty game folder stands for the current one, here mod.
  EXPECT_STREQ(FS_BuildOSPath("/r", "", "x"), "/r/mod/x");
  EXPECT_STREQ(FS_BuildOSPath("", "g", "x"), "/g/x");
  // A game folder that climbs out of the root is replaced by the current one.
  EXPECT_STREQ(FS_BuildOSPath("/r", "../up", "x"), "/r/mod/x");
  // Two results stay valid at once.
  const char *first = FS_BuildOSPath("/1", "g", "x");
  const char *second = FS_BuildOSPath("/2", "g", "x");
  // Checked after the second call, which would have overwritten this text if both shared one
  // buffer.
  EXPECT_STREQ(first, "/1/g/x");
  EXPECT_STREQ(second, "/2/g/x");
  const std::string longName(400, 'n');
  // The full path would be 405 characters; it is cut to 255 plus the terminator.
  EXPECT_EQ(strlen(FS_BuildOSPath("/r", "g", longName.c_str())), 255u);
}

TEST_F(FsSearch, RootsAndGameFoldersInPriorityOrder) {
  const std::string out = TestEnv_Capture([&] { Start("mod", "extra"); });
  // Three game folders times three roots give nine entries. The game folder ranks above the root:
  // all of mod comes before extra, and ovmain is last; within each the order is home, base, cd.
  const std::vector<std::string> expected = {
      home + "/mod",   base + "/mod",   cd + "/mod",     home + "/extra", base + "/extra",
      cd + "/extra",   home + "/ovmain", base + "/ovmain", cd + "/ovmain",
  };
  EXPECT_EQ(SearchOrder(), expected);
  EXPECT_STREQ(fs_gamedir, "mod");
  // Start-up prints the list as "path" does.
  EXPECT_NE(out.find("----- FS_Startup -----\nCurrent search path:\n" + home + "/mod\n" + base + "/mod\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("----------------------\n0 files in pk3 files\n"), std::string::npos) << out;
  EXPECT_EQ(TestEnv_Capture([] { Cmd_ExecuteString("path"); }).find("Current search path:\n" + home + "/mod\n"), 0u);
}

TEST_F(FsSearch, FoldersThatCountOnce) {
  struct Case {
    const char *what;
    std::string game, homeRoot;
    std::vector<std::string> order;
  };
  // Only the case differs from the base root, and the folder must then be listed once, under the
  // base root's spelling.
  std::string upperBase = base;
  std::transform(upperBase.begin(), upperBase.end(), upperBase.begin(), ::toupper);
  const Case cases[] = {
      {"home equal to base up to case", "", upperBase, {base + "/ovmain"}},
      {"base game named in capitals", "OVMAIN", "", {home + "/ovmain", base + "/ovmain"}},
  };
  for (const Case &c : cases) {
    // The false leaves out the cd root. An empty home root here means the fixture's own home
    // folder, as the second expected list shows.
    Start(c.game, "", false, c.homeRoot);
    EXPECT_EQ(SearchOrder(), c.order) << c.what;
  }
}

// The home root joins "ovmain" only beside a base root, but joins the other
// game folders whenever it is set; an empty root never becomes a folder at
// the top of the host's file system.
TEST_F(FsSearch, EmptyRootsAreSkipped) {
  // Start-up ends with a fatal error when no default.cfg is found. The case without a base root
  // needs this copy, since the usual one lies under base.
  Put(cd, "ovmain/default.cfg", "// cd defaults\n");
  struct Case {
    const char *what;
    std::string basePath, homePath;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"no base root", "", home, {home + "/mod", cd + "/mod", cd + "/ovmain"}},
      {"no home root", base, "", {base + "/mod", cd + "/mod", base + "/ovmain", cd + "/ovmain"}},
  };
  for (const Case &c : cases) {
    // The variables are set by hand because Start takes an empty home root for the fixture's own.
    // The file system must be shut down first and initialized after all four are set.
    if (FS_Initialized()) FS_Shutdown(true);
    Cvar_Set2("fs_cdpath", cd.c_str(), true);
    Cvar_Set2("fs_basepath", c.basePath.c_str(), true);
    Cvar_Set2("fs_homepath", c.homePath.c_str(), true);
    Cvar_Set2("fs_game", "mod", true);
    TestEnv_Capture([] { FS_InitFilesystem(); });
    EXPECT_EQ(SearchOrder(), c.order) << c.what;
  }

  // Without a home root nothing is written, and root-relative names are not
  // read from the host's top folder.
  std::string out = TestEnv_Capture([] {
    // The last case is still in force here: base and cd are set, home is empty.
    EXPECT_EQ(FS_FOpenFileWrite("w.txt"), 0);
    EXPECT_EQ(FS_SV_FOpenFileWrite("w.txt"), 0);
  });
  EXPECT_NE(out.find("WARNING: refusing to write \"w.txt\": no home folder is set"), std::string::npos) << out;
  EXPECT_FALSE(fstest::Exists("/mod/w.txt"));
  EXPECT_FALSE(fstest::Exists("/w.txt"));
  int f;
  // On Linux this file exists below "/", so an empty root joined with the name would find it.
  EXPECT_EQ(FS_SV_FOpenFileRead("proc/self/status", &f), 0);
  EXPECT_EQ(f, 0);
  // default.cfg exists under base and cd, yet neither counts here; without a home root the answer
  // is 0.
  EXPECT_EQ(FS_FileExists("default.cfg"), 0);
  FS_Rename("default.cfg", "moved.cfg");
  // The rename had no home root to work in, so the copy under cd must still be there.
  EXPECT_TRUE(fstest::Exists(cd + "/ovmain/default.cfg"));
}

TEST_F(FsSearch, ArchivesSortWithinTheirFolder) {
  for (const char *name : {"pak0", "pak1", "z_x", "paka", "pak_b"})
    Pak(base, std::string("ovmain/") + name + ".pk3", {{"which.txt", name}});
  Put(base, "ovmain/which.txt", "folder");
  Start("", "", false);
  const std::string dir = base + "/ovmain/";
  // Names sort upward as pak0, pak1, paka, pak_b, z_x and are searched from the last to the first,
  // so a later name overrides an earlier one. The plain folder comes after its archives, so its
  // which.txt loses to the one in z_x.
  const std::vector<std::string> expected = {home + "/ovmain",  dir + "z_x.pk3",  dir + "pak_b.pk3",
                                             dir + "paka.pk3",  dir + "pak1.pk3", dir + "pak0.pk3",
                                             base + "/ovmain"};
  EXPECT_EQ(SearchOrder(), expected);
  EXPECT_EQ(Contents("which.txt"), "z_x");
  EXPECT_EQ(FS_LoadedPakNames(), std::string("ovmain/z_x ovmain/pak_b ovmain/paka ovmain/pak1 ovmain/pak0"));
  EXPECT_EQ(fs.packFiles, 5);
}

TEST_F(FsSearch, HigherRootWinsBetweenSameNamedArchives) {
  Pak(base, "ovmain/pak0.pk3", {{"x.txt", "base"}});
  Pak(home, "ovmain/pak0.pk3", {{"x.txt", "home"}});
  Start();
  EXPECT_NE(FindPak("pak0"), nullptr);
  int paks = 0;
  // Both archives stay in the list although their names are equal; the home copy wins simply
  // because it is met first.
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) paks += sp->pak != nullptr;
  EXPECT_EQ(paks, 2);
  EXPECT_EQ(Contents("x.txt"), "home");
}

TEST_F(FsSearch, EntriesAreFoundWhateverTheirCase) {
  Pak(base, "ovmain/maps.pk3", {{"Maps/Oasis.BSP", "bsp data", true}, {"README", "r"}});
  Start();
  int f;
  // An open returns the length of the entry, here the 8 bytes of "bsp data".
  EXPECT_EQ(FS_FOpenFileRead("maps\\oasis.bsp", &f, false), 8);
  ASSERT_NE(f, 0);
  FS_FCloseFile(f);
  EXPECT_EQ(Contents("MAPS/OASIS.bsp"), "bsp data");
  EXPECT_EQ(Contents("readme"), "r");
  pak_t *pak = FindPak("maps");
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->fileCount, 2);
  // The table size fits the smallest power of two above the entry count: 2 entries give 4, and an
  // archive without entries gives 1.
  EXPECT_EQ(pak->tableSize, 4);
}

// Of two entries whose names differ only in case, the later one in the
// directory is found: it comes first in the bucket.
TEST_F(FsSearch, LaterEntryOfTheSameNameWins) {
  Pak(base, "ovmain/twice.pk3", {{"dup.txt", "first"}, {"DUP.TXT", "second"}});
  Start();
  EXPECT_EQ(Contents("dup.txt"), "second");
  // The hidden entry still counts as indexed.
  EXPECT_EQ(FindPak("twice")->fileCount, 2);
}

// Entries whose names could climb out of their folder, or that would be
// indexed under a cut name, are never opened or listed, but they count in
// the archive's checksums as they do for every client.
TEST_F(FsSearch, EntriesWithUnsafeNamesAreNotIndexed) {
  const std::string longName = std::string(300, 'n') + ".cfg";
  // The explicit length 12 keeps the bytes after the NUL, which a plain literal would lose: 7 for
  // "nul.cfg", 1 for the NUL and 4 for "../x".
  const std::vector<PakFile> files = {
      {"ok.cfg", "ok"},     {"../escape.cfg", "up"},   {"/abs.cfg", "abs"},         {"\\back.cfg", "back"},
      {"c::x.cfg", "colons"}, {longName, "long"},      {std::string("nul.cfg\0../x", 12), "nul"},
  };
  Pak(base, "ovmain/names.pk3", files);
  Start();
  pak_t *pak = FindPak("names");
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->fileCount, 1);
  // The expected sums take the full list of seven files, although just one of them is indexed.
  // Leaving out the others would make the sums differ from those of other clients.
  EXPECT_EQ(pak->checksum, fstest::ExpectedPakChecksum(files, false, 0));
  EXPECT_EQ(pak->pureChecksum, fstest::ExpectedPakChecksum(files, true, fs.checksumFeed));
  EXPECT_EQ(Contents("ok.cfg"), "ok");
  // This is the name under which a cut copy of the long entry would be found.
  EXPECT_EQ(Contents(longName.substr(0, MAX_OS_PATH - 1).c_str()), "<missing>");
  EXPECT_EQ(Contents("nul.cfg"), "<missing>");
  int count;
  char **list = FS_ListFilteredFiles("", "", "*.cfg", &count);
  // The names are copied before the list is freed.
  std::vector<std::string> names(list, list + count);
  FS_FreeFileList(list);
  std::sort(names.begin(), names.end());
  // Folder files come in the host listing's form, with a leading separator.
  EXPECT_EQ(names, (std::vector<std::string>{"/default.cfg", "ok.cfg"}));
}

TEST_F(FsSearch, ArchiveChecksumsOverEntryCrcs) {
  const std::vector<PakFile> files = {{"a.txt", "alpha"}, {"empty.txt", ""}, {"b.bin", std::string(3000, 'b'), true}};
  Pak(base, "ovmain/sums.pk3", files);
  // No entries: an end record, after a few bytes so that it is not taken
  // for a lone end record.
  Put(base, "ovmain/none.pk3", std::string("stubPK\x05\x06", 8) + std::string(18, '\0'));
  Start();
  pak_t *sums = FindPak("sums");
  pak_t *none = FindPak("none");
  ASSERT_TRUE(sums && none);
  EXPECT_EQ(sums->checksum, fstest::ExpectedPakChecksum(files, false, 0));
  EXPECT_EQ(sums->pureChecksum, fstest::ExpectedPakChecksum(files, true, fs.checksumFeed));
  EXPECT_EQ(none->fileCount, 0);
  EXPECT_EQ(none->tableSize, 1);
  // Without entries the digest is taken over no bytes at all.
  EXPECT_EQ(none->checksum, (int)fstest::Md4Fold(""));

  // A restart keys the pure checksums anew; the plain ones stay.
  const int plain = sums->checksum;
  FS_Restart(0x12345678);
  // The restart loads the archives anew, so the old pointer must not be used again; the plain sum
  // was saved as a number for that reason.
  sums = FindPak("sums");
  ASSERT_NE(sums, nullptr);
  EXPECT_EQ(sums->checksum, plain);
  EXPECT_EQ(sums->pureChecksum, fstest::ExpectedPakChecksum(files, true, 0x12345678));
}

TEST_F(FsSearch, DamagedArchives) {
  Put(base, "ovmain/junk.pk3", "this is not an archive");
  const std::string cut = Pak(base, "ovmain/cut.pk3", {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}});
  // Break the second central-directory record.
  std::string bytes = fstest::ReadWholeFile(cut);
  const std::string sig("PK\x01\x02", 4);
  // The inner search finds the first directory record; going on 4 bytes later skips its signature
  // and finds the second record.
  const size_t second = bytes.find(sig, bytes.find(sig) + 4);
  ASSERT_NE(second, std::string::npos);
  bytes[second] = 'X';
  Put(base, "ovmain/cut.pk3", bytes);

  Start();
  EXPECT_EQ(FindPak("junk"), nullptr);
  pak_t *pak = FindPak("cut");
  ASSERT_NE(pak, nullptr);
  // Indexing stops at the broken record but keeps what came before it, so one.txt stays readable.
  // A file that is no archive at all is not listed.
  EXPECT_EQ(pak->fileCount, 1);
  EXPECT_EQ(Contents("one.txt"), "1");
  EXPECT_EQ(Contents("two.txt"), "<missing>");
}

TEST_F(FsSearch, PureListLeadsTheSearchOrder) {
  for (const char *name : {"a", "b", "c"}) Pak(base, std::string("ovmain/") + name + ".pk3", {{name, name}});
  Start();
  EXPECT_EQ(FS_LoadedPakNames(), std::string("ovmain/c ovmain/b ovmain/a"));
  // The sums are taken as numbers before the restart replaces the archives.
  const int a = FindPak("a")->checksum, b = FindPak("b")->checksum;

  FS_PureServerSetLoadedPaks(va("%d %d", b, a), "ovmain/b ovmain/a");
  FS_Restart(7);
  // Listed archives come first, in the order of the server's list, not by name; c is not on the
  // list and follows them.
  EXPECT_EQ(FS_LoadedPakNames(), std::string("ovmain/b ovmain/a ovmain/c"));
  EXPECT_TRUE(fs.reordered);

  // Emptying the list restores the order with one restart, and only once.
  std::string out = TestEnv_Capture([] { FS_PureServerSetLoadedPaks("", ""); });
  EXPECT_EQ(FS_LoadedPakNames(), std::string("ovmain/c ovmain/b ovmain/a"));
  EXPECT_NE(out.find("----- FS_Startup -----"), std::string::npos);
  out = TestEnv_Capture([] { FS_PureServerSetLoadedPaks("", ""); });
  EXPECT_EQ(out.find("----- FS_Startup -----"), std::string::npos);
  // The restart caused by emptying the list kept the feed of the last explicit one.
  EXPECT_EQ(fs.checksumFeed, 7);
}

TEST_F(FsSearch, ConditionalRestart) {
  Start();
  FS_Restart(5);
  EXPECT_EQ(FS_ConditionalRestart(5), 0);
  EXPECT_EQ(FS_ConditionalRestart(6), 1);
  EXPECT_EQ(fs.checksumFeed, 6);
  // A changed game variable forces a restart even though the feed is the same. The restart clears
  // the flag, or the next call would restart again.
  fs_game->modified = 1;
  EXPECT_EQ(FS_ConditionalRestart(6), 1);
  EXPECT_EQ(fs_game->modified, 0);
}

TEST_F(FsSearch, RestartFallsBackToTheLastValidFolders) {
  Start();
  const std::string empty = tmp + "/empty";
  std::filesystem::create_directories(empty);
  // The new base root exists but holds no default.cfg, which makes the restart fail. Both
  // variables must then return to the values of the last good start, and the files must be
  // readable again after the error.
  Cvar_Set2("fs_basepath", empty.c_str(), true);
  Cvar_Set2("fs_game", "mod", true);
  EXPECT_TRUE(TestEnv_Drops([] { FS_Restart(3); }));
  EXPECT_STREQ(com_errorMessage, "Invalid game folder\n");
  EXPECT_EQ(std::string(fs_basepath->text), base);
  EXPECT_STREQ(fs_game->text, "");
  EXPECT_EQ(Contents("default.cfg"), "// defaults\n");
}

TEST_F(FsSearch, MissingDefaultCfgIsFatal) {
  std::filesystem::remove(base + "/ovmain/default.cfg");
  // The statement runs in a child process, so the exit does not end the test run.
  EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "Couldn't load default.cfg - I am missing essential files");
}

TEST_F(FsSearch, MissingDefaultCfgEvenInTheLastValidFoldersIsFatal) {
  // The last valid folders are the ones in use, so once default.cfg is gone there is nothing left
  // to fall back to and the error is fatal instead of a drop.
  Start();
  std::filesystem::remove(base + "/ovmain/default.cfg");
  EXPECT_EXIT(FS_Restart(1), ::testing::ExitedWithCode(1), "Couldn't load default.cfg");
}

TEST_F(FsSearch, GameFolderNamesThatLeaveTheRootAreRefused) {
  struct Case {
    const char *game, *basegame;
  };
  const std::string outside = tmp + "/outside";
  // Parent steps, absolute paths, both separators and the colon are refused, for the game as well
  // as for the base game variable.
  const Case cases[] = {{"..", ""}, {"../outside", ""}, {outside.c_str(), ""}, {"a/b", ""},
                        {"a\\b", ""}, {"c:x", ""},      {"", "../outside"}};
  for (const Case &c : cases) {
    const std::string out = TestEnv_Capture([&] { Start(c.game, c.basegame); });
    EXPECT_NE(out.find("WARNING: refusing game folder"), std::string::npos) << c.game << c.basegame;
    EXPECT_STREQ(fs_game->text, "");
    EXPECT_STREQ(fs_basegame->text, "");
    EXPECT_STREQ(fs_gamedir, "ovmain");
    // What remains is ovmain under home, base and cd.
    EXPECT_EQ(SearchOrder().size(), 3u);
    const int f = FS_FOpenFileWrite("w.txt");
    ASSERT_NE(f, 0);
    FS_FCloseFile(f);
    EXPECT_TRUE(fstest::Exists(home + "/ovmain/w.txt"));
    EXPECT_FALSE(fstest::Exists(outside));
  }
}

TEST_F(FsSearch, RestartIntoAnotherGameQueuesItsConfiguration) {
  if (!com_pid) com_pid = Cvar_Get("com_pid", "4321", 0);
  Start();
  // Runs what Start queued, so that the output captured below comes from the restart alone.
  Cbuf_Execute();

  struct Case {
    bool profiles;
    const char *profile;
    const char *stalePid;  // none: no pid file beforehand
    const char *game;
    // The configuration files do not exist, so the "couldn't exec" message reveals which path was
    // queued.
    std::vector<const char *> printed;
  };
  const Case cases[] = {
      {false, "p", nullptr, "mod", {"couldn't exec ovconfig.cfg"}},
      {true, "p", nullptr, "mod2", {"couldn't exec profiles/p/ovconfig.cfg"}},
      {true, "p", "1", "mod3",
       {"^3WARNING: profile.pid found for profile 'p' - system settings will revert to defaults",
        "couldn't exec profiles/p/ovconfig.cfg"}},
      // A name that is no plain folder name counts as none.
      {true, "q;set injected 1", nullptr, "mod4",
       {"^3WARNING: refusing profile name 'q;set injected 1'", "couldn't exec ovconfig.cfg"}},
  };
  for (const Case &c : cases) {
    Cvar_Set("cl_profile", c.profile);
    // Reset for each case, because the restart sets it when it finds a pid file left by another
    // process.
    Cvar_Set("com_crashed", "0");
    com_gameInfo.usesProfiles = c.profiles;
    if (c.stalePid) Put(home, std::string(c.game) + "/profiles/p/profile.pid", c.stalePid);
    // Each case moves to a game folder of its own, so that the restart sees a change of game.
    Cvar_Set2("fs_game", c.game, true);
    std::string out = TestEnv_Capture([] {
      FS_Restart(0);
      Cbuf_Execute();
    });
    for (const char *text : c.printed) EXPECT_NE(out.find(text), std::string::npos) << c.game << ": " << out;
    if (c.profiles && !strcmp(c.profile, "p")) {
      // The file now holds the pid of this process; in the third case it replaces the stale "1".
      EXPECT_EQ(fstest::ReadWholeFile(home + "/" + c.game + "/profiles/p/profile.pid"), com_pid->text);
    }
    EXPECT_EQ(Cvar_VariableIntegerValue("com_crashed"), c.stalePid ? 1 : 0) << c.game;
  }
  // The pid file of the folder left behind is gone.
  EXPECT_FALSE(fstest::Exists(home + "/mod2/profiles/p/profile.pid"));
  // Had the refused profile name reached the command text, its ';' would have started a second
  // command that sets this variable.
  EXPECT_STREQ(Cvar_VariableString("injected"), "");
  EXPECT_FALSE(fstest::Exists(home + "/mod4/profiles"));
  // These globals outlive the test, so they are put back for the tests that follow.
  com_gameInfo.usesProfiles = 0;
  Cvar_Set("cl_profile", "");
}

}  // namespace
