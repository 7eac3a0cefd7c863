// Configuration files on the real file system: "gameinfo.dat", profiles with
// their crash marker, and writing the archived cvars back.
#include <filesystem>

#include "fs_fixture.h"

namespace {

using fstest::Exists;
using fstest::FsTest;
using fstest::ReadWholeFile;

// Adds the state that profile and configuration code keeps in globals and cvars. These outlive a
// test, so whatever a test changes here has to be put back.
class FsConfig : public FsTest {
 protected:
  void SetUp() override {
    // Has to come first: it creates the folders that Start points the file system at.
    FsTest::SetUp();
    // The cvars are registered once and stay for later tests in the same process. The value "4321"
    // is the process id that the marker tests below expect to find in files.
    if (!com_pid) com_pid = Cvar_Get("com_pid", "4321", 0);
    if (!com_ignorecrash) com_ignorecrash = Cvar_Get("com_ignorecrash", "0", 0);
    Start();
  }
  void TearDown() override {
    // Runs before the base class takes the file system down. A leftover usesProfiles or cl_profile
    // would send the next test's configuration to another folder.
    memset(&com_gameInfo, 0, sizeof(com_gameInfo));
    Cvar_Set("cl_profile", "");
    Cvar_Set("cl_defaultProfile", "");
    Cvar_Set("com_ignorecrash", "0");
    com_fullyInitialized = false;
    FsTest::TearDown();
  }
  // Reads below "ovmain" in the home folder only; files of another game folder need the full path.
  std::string HomeFile(const std::string &rel) { return ReadWholeFile(home + "/ovmain/" + rel); }
};

TEST_F(FsConfig, GameInfo) {
  struct Case {
    const char *text;  // none: no file
    game_info_t expected;
  };
  // In the first full row 1 and 2 set bits 1 and 2, which is 0x6, and 33 adds no further bit; 4
  // gives 0x10. The row also shows that two settings may share a line, that "5x" is read as 5 and
  // that keywords ignore case.
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"spEnabled\nspGameTypes 1 2 33\ncoopGameTypes 4\ndefaultSPGameType 2 defaultGameType 5x\nUSESPROFILES 1\n",
       {1, 0x6, 2, 0x10, 0, 5, 1}},
      {"defaultCoopGameType 7\n\n  spGameTypes\n", {0, 0, 0, 0, 7, 0, 0}},
      // Repeated lines add their bits to the set.
      {"spGameTypes 1\ncoopGameTypes 0\nspGameTypes 3 1\ncoopGameTypes\ncoopGameTypes 2\n",
       {0, 0xA, 0, 0x5, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    // The file from the row before must go, or the row without a file would read it.
    std::filesystem::remove(base + "/ovmain/gameinfo.dat");
    if (c.text) Put(base, "ovmain/gameinfo.dat", c.text);
    // Every byte is set first, so the zeros in the expected values prove that old settings are
    // cleared, even when there is no file.
    memset(&com_gameInfo, 0xff, sizeof(com_gameInfo));
    Com_GetGameInfo();
    EXPECT_EQ(memcmp(&com_gameInfo, &c.expected, sizeof(game_info_t)), 0) << (c.text ? c.text : "<none>");
    // A count of 0 means that the loaded file was released again.
    EXPECT_EQ(FS_LoadStack(), 0);
  }
}

TEST_F(FsConfig, GameInfoSyntaxErrorsAreFatal) {
  // In order: a value where none is allowed, a value on the next line, a missing value and an
  // unknown keyword.
  for (const char *text : {"spEnabled 1\n", "usesProfiles\n1\n", "defaultGameType", "bogus 1\n"}) {
    Put(base, "ovmain/gameinfo.dat", text);
    EXPECT_EXIT(Com_GetGameInfo(), ::testing::ExitedWithCode(1), "Com_GetGameInfo: bad syntax\\.") << text;
  }
}

TEST_F(FsConfig, CrashMarker) {
  struct Case {
    const char *content;  // none: no file
    bool ignoreCrash;
    bool clean;
    bool kept;
  };
  // A marker with our own process id, or none, means a clean start. Another id is taken for a
  // crash and the file stays, unless com_ignorecrash is set. An empty marker is not clean either,
  // but is removed, so the next start is not held up by it.
  const Case cases[] = {
      {nullptr, false, true, false}, {"4321", false, true, true}, {"4322", false, false, true},
      {"", false, false, false},     {"4322", true, true, true},
  };
  const char *path = "profiles/p/profile.pid";
  for (const Case &c : cases) {
    std::filesystem::remove(home + "/ovmain/" + path);
    if (c.content) Put(home, std::string("ovmain/") + path, c.content);
    Cvar_Set("com_ignorecrash", c.ignoreCrash ? "1" : "0");
    EXPECT_EQ(Com_CheckProfile(path), c.clean) << (c.content ? c.content : "<none>");
    EXPECT_EQ(Exists(home + "/ovmain/" + path), c.kept) << (c.content ? c.content : "<none>");
  }
  // No outcome may leave the marker open, or its handle would stay in use.
  for (int f = 1; f < FILE_HANDLE_COUNT; f++) EXPECT_EQ(fs.handles[f].file, nullptr);
}

TEST_F(FsConfig, PidFileFollowsTheGameFolder) {
  // The marker of another process is already there and must be replaced, not added to.
  Put(home, "ovmain/profiles/p/profile.pid", "99");
  EXPECT_TRUE(Com_WriteProfile("profiles/p/profile.pid"));
  EXPECT_EQ(HomeFile("profiles/p/profile.pid"), "4321");

  // After the change to "mod" the marker is written there and the one in "ovmain" is deleted, so a
  // later start without the mod does not take it for a crash.
  Start("mod");
  std::string out = TestEnv_Capture([] { EXPECT_TRUE(Com_WriteProfile("profiles/p/profile.pid")); });
  EXPECT_EQ(ReadWholeFile(home + "/mod/profiles/p/profile.pid"), "4321");
  EXPECT_FALSE(Exists(home + "/ovmain/profiles/p/profile.pid"));
  EXPECT_NE(out.find("Com_TrackProfile: Deleting old pid file [ovmain] [profiles/p/profile.pid]"), std::string::npos)
      << out;

  // A profile name that climbs out of the folder writes nothing.
  out = TestEnv_Capture([] { EXPECT_FALSE(Com_WriteProfile("profiles/../../../x.pid")); });
  EXPECT_NE(out.find("Com_WriteProfile: Can't write profiles/../../../x.pid."), std::string::npos);
  EXPECT_FALSE(Exists(tmp + "/x.pid"));
}

TEST_F(FsConfig, ProfileChosenFromTheDefaultProfileFile) {
  struct Case {
    const char *profileCvar;
    const char *defaultFile;  // none: no file
    const char *profile;      // the one chosen, "" for none
  };
  // The first word of the file is the name and the rest is ignored. A name in cl_profile wins over
  // the file, as the row with "ann" and "bob" shows.
  const Case cases[] = {
      {"", "bob\nrest ignored", "bob"},
      {"", "Pro_File9", "Pro_File9"},
      {"", "my-clan.v2", "my-clan.v2"},
      {"a.b-c", nullptr, "a.b-c"},
      {"", "", ""},
      {"", nullptr, ""},
      {"ann", "bob", "ann"},
  };
  // Profiles are looked at only for a game that uses them; TearDown clears this again.
  com_gameInfo.usesProfiles = 1;
  for (const Case &c : cases) {
    std::filesystem::remove(home + "/ovmain/profiles/defaultprofile.dat");
    if (c.defaultFile) Put(home, "ovmain/profiles/defaultprofile.dat", c.defaultFile);
    Cvar_Set("cl_profile", c.profileCvar);
    Cvar_Set("cl_defaultProfile", "");
    const std::string out = TestEnv_Capture([] {
      // Queueing only adds the command to the buffer; Cbuf_Execute then runs it, so both are
      // needed to see the effect.
      Com_QueueProfileConfig();
      Cbuf_Execute();
    });
    // Without a chosen profile the cvar keeps the value it had.
    EXPECT_STREQ(Cvar_VariableString("cl_profile"), c.profile[0] ? c.profile : c.profileCvar);
    EXPECT_EQ(FS_LoadStack(), 0);
    if (c.profile[0]) {
      // No profile here has a configuration file, so the failed exec tells by its message which
      // path was tried.
      EXPECT_NE(out.find(std::string("couldn't exec profiles/") + c.profile + "/ovconfig.cfg"), std::string::npos)
          << out;
      EXPECT_EQ(HomeFile(std::string("profiles/") + c.profile + "/profile.pid"), "4321");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// A profile name becomes part of paths and of a queued command: one that is
// not a plain folder name is refused with a warning and counts as none.
TEST_F(FsConfig, ProfileNamesThatAreNoPlainFolderNamesAreRefused) {
  struct Case {
    // A std::string, since one name is built at run time to reach the length limit.
    std::string profileCvar;
    const char *defaultFile;  // none: no file
    const char *defaultCvar;
  };
  // The bad name arrives by each of the three ways: cl_profile, the default profile file and
  // cl_defaultProfile.
  const Case cases[] = {
      {"a;set injected 1", nullptr, ""},
      {"../../escape", nullptr, ""},
      {"with space", nullptr, ""},
      {".hidden", nullptr, ""},
      {"..", nullptr, ""},
      {"a..b", nullptr, ""},
      {"a/b", nullptr, ""},
      {"-x\"y", nullptr, ""},
      {"", ".", ""},
      {std::string(MAX_GAME_PATH, 'l'), nullptr, ""},
      {"", "bad;set injected 1", ""},
      {"", "x/../../y", ""},
      {"", nullptr, "c;set injected 1"},
  };
  com_gameInfo.usesProfiles = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profileCvar + " / " + (c.defaultFile ? c.defaultFile : "<none>") + " / " + c.defaultCvar);
    std::filesystem::remove(home + "/ovmain/profiles/defaultprofile.dat");
    if (c.defaultFile) Put(home, "ovmain/profiles/defaultprofile.dat", c.defaultFile);
    Cvar_Set("cl_profile", c.profileCvar.c_str());
    Cvar_Set("cl_defaultProfile", c.defaultCvar);
    const std::string out = TestEnv_Capture([] {
      Com_QueueProfileConfig();
      Cbuf_Execute();
    });
    EXPECT_NE(out.find("^3WARNING: refusing profile name '"), std::string::npos) << out;
    EXPECT_EQ(out.find("exec"), std::string::npos) << out;
    // If the text after ';' ran as a command of its own, this cvar would have a value.
    EXPECT_STREQ(Cvar_VariableString("injected"), "");
    EXPECT_STREQ(Cvar_VariableString("cl_profile"), c.profileCvar.c_str());
    // The whole temporary root is searched and not only home, because a name with ".." could put
    // the marker outside it.
    for (auto &e : std::filesystem::recursive_directory_iterator(tmp)) {
      EXPECT_NE(e.path().filename(), "profile.pid") << e.path();
    }
  }

  // Its configuration goes where it goes without profiles.
  Cvar_Set("cl_profile", "a;b");
  Cvar_Set("cl_defaultProfile", "");
  // Writing needs both a finished start-up and the archive bit; without either one the call would
  // do nothing and prove nothing.
  com_fullyInitialized = true;
  cvar_modifiedFlags |= CVF_ARCHIVE;
  TestEnv_Capture([] { Com_WriteConfiguration(); });
  EXPECT_TRUE(Exists(home + "/ovmain/ovconfig.cfg"));
  EXPECT_FALSE(Exists(home + "/ovmain/profiles/a;b"));
}

// The configuration is written whole or not at all: when writing fails (a
// folder stands where the temporary file goes), the file from before stays,
// and the pending-write bit stays clear until the next change of an archived
// cvar. A full disk and the other ways a replacement can go are in
// fs_replace_test.cpp.
TEST_F(FsConfig, FailedWriteKeepsTheOldConfiguration) {
  Cvar_Get("test_kept", "one", CVF_ARCHIVE);
  com_fullyInitialized = true;
  const std::string config = home + "/ovmain/ovconfig.cfg";
  const std::string temp = config + ".tmp";
  Put(home, "ovmain/ovconfig.cfg", "old settings\n");
  // The folder has an entry inside, so it can neither be opened as a file nor removed like an
  // empty folder.
  std::filesystem::create_directories(temp + "/inside");
  // Changing an archived cvar sets the pending-write bit.
  Cvar_Set("test_kept", "three");
  std::string out = TestEnv_Capture([] { Com_WriteConfiguration(); });
  EXPECT_EQ(out, "Couldn't write ovconfig.cfg.\n");
  EXPECT_EQ(ReadWholeFile(config), "old settings\n");
  EXPECT_EQ(cvar_modifiedFlags & CVF_ARCHIVE, 0);
  // The second call prints nothing because the failed attempt already cleared the bit, so a
  // lasting failure does not repeat its message on each call.
  out = TestEnv_Capture([] { Com_WriteConfiguration(); });
  EXPECT_EQ(out, "");
  std::filesystem::remove_all(temp);

  // With the way clear the next change replaces the file whole, and no
  // temporary file is left.
  Cvar_Set("test_kept", "four");
  Com_WriteConfiguration();
  const std::string written = ReadWholeFile(config);
  // rfind with position 0 can match only at the start, so this checks what the file begins with.
  EXPECT_EQ(written.rfind("// generated by OV, do not modify\n", 0), 0u);
  EXPECT_NE(written.find("seta test_kept \"four\"\n"), std::string::npos);
  EXPECT_FALSE(Exists(temp));
}

TEST_F(FsConfig, WritingTheConfiguration) {
  Cvar_Get("test_archived", "a value", CVF_ARCHIVE);
  Cmd_AddCommand("writeconfig", Com_WriteConfig_f);

  // Nothing before start-up completes, then once per change.
  cvar_modifiedFlags |= CVF_ARCHIVE;
  // The bit is set but start-up is not complete, so no file may appear. The bit has to survive
  // this call, since the next one writes.
  Com_WriteConfiguration();
  EXPECT_FALSE(Exists(home + "/ovmain/ovconfig.cfg"));
  com_fullyInitialized = true;
  Com_WriteConfiguration();
  const std::string written = HomeFile("ovconfig.cfg");
  EXPECT_EQ(written.rfind("// generated by OV, do not modify\n", 0), 0u);
  EXPECT_NE(written.find("seta test_archived \"a value\"\n"), std::string::npos);
  // With the file gone, a second write would be noticed; nothing has changed since, so none may
  // happen.
  std::filesystem::remove(home + "/ovmain/ovconfig.cfg");
  Com_WriteConfiguration();
  EXPECT_FALSE(Exists(home + "/ovmain/ovconfig.cfg"));

  // From here on the file belongs in the folder of the profile.
  com_gameInfo.usesProfiles = 1;
  Cvar_Set("cl_profile", "pat");
  Cvar_Set("test_archived", "changed");
  Com_WriteConfiguration();
  EXPECT_NE(HomeFile("profiles/pat/ovconfig.cfg").find("seta test_archived \"changed\"\n"), std::string::npos);

  struct Case {
    const char *line;
    const char *printed;
    const char *file;  // none: nothing written
  };
  // Both strings must outlive the table, which keeps only pointers to their characters.
  const std::string longName = "writeconfig " + std::string(70, 'n');
  const std::string longFile = std::string(63, 'n');
  // A name without an extension gets ".cfg" and an existing one is kept. The 70 characters are cut
  // to 63, which leaves no room for ".cfg".
  const Case cases[] = {
      {"writeconfig", "Usage: writeconfig <filename>\n", nullptr},
      {"writeconfig a b", "Usage: writeconfig <filename>\n", nullptr},
      {"writeconfig mine", "Writing mine.cfg.\n", "mine.cfg"},
      {"writeconfig mine.txt", "Writing mine.txt.\n", "mine.txt"},
      {longName.c_str(), nullptr, longFile.c_str()},
  };
  for (const Case &c : cases) {
    const std::string out = TestEnv_Capture([&] { Cmd_ExecuteString(c.line); });
    // The long name has no expected output; only its file is checked.
    if (c.printed) {
      EXPECT_EQ(out, c.printed) << c.line;
    }
    if (c.file) {
      EXPECT_EQ(HomeFile(c.file).rfind("// generated by OV, do not modify\n", 0), 0u) << c.line;
    }
  }
  // Commands are global, so this one would otherwise remain for later tests.
  Cmd_RemoveCommand("writeconfig");
}

}  // namespace
