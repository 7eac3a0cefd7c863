// File handles: read opens through archives and folders, writes below the
// home root, seeking, whole-file reads with the journal, and the operations
// that change files on disk.
#include <unistd.h>

#include <filesystem>

#include "fs_fixture.h"

namespace {

using fstest::Exists;
using fstest::FsTest;
using fstest::ReadWholeFile;

// Each test gets a fresh tree whose base game folder holds one archive, pak0, and some loose
// files, with the file system already running on it. Tests may still put loose files in place
// afterwards: folder files are found on disk when they are opened, as the filter test shows.
class FsHandles : public FsTest {
 protected:
  // Kept as members so that tests can compare what they read with the exact source text at any
  // offset.
  std::string bigText, hugeText;

  void SetUp() override {
    FsTest::SetUp();
    // The i / 13 term stretches the pattern from 26 to 169 letters: 169 * 7 + 13 = 1196 = 46 * 26,
    // so the text repeats there. A read that starts 100 bytes off therefore still gives different
    // letters.
    for (int i = 0; i < 20000; i++) bigText += (char)('a' + (i * 7 + i / 13) % 26);
    // Several scratch areas long, and not a repetition of a short pattern, so
    // that a wrong skip shows in the bytes read after it.
    for (int i = 0; i < 200000; i++) hugeText += (char)('a' + (i * 7 + i / 13 + i / 1000) % 26);
    // 100 bytes in all, of which the records of trimmed.txt admit 10.
    std::string bravo;
    for (int i = 0; i < 20; i++) bravo += "bravo";
    // The fields are name, data, deflate, claimed size and claimed compressed size. So short.dat
    // stores 9 bytes but claims 20, and spill.dat stores 3 but claims 60 for both sizes.
    Pak(base, "ovmain/pak0.pk3",
        {{"maps/x.bsp", "bsp!"},
         {"big.txt", bigText, true},
         {"huge.txt", hugeText, true},
         {"scripts/a.cfg", "cfg in pak"},
         {"empty.dat", ""},
         {"levelshots/x.jpg", "jpg"},
         {"yagame.mp.i386.so", "game"},
         {"cgame.mp.i386.so", "cgame"},
         {"ui.mp.i386.so", "ui"},
         // Records that claim other sizes than the data has: fewer bytes than
         // the stream holds, more bytes than the data holds, and data that
         // runs on into the central directory.
         {"trimmed.txt", bravo, true, 10},
         {"short.dat", "only nine", false, 20},
         {"spill.dat", "abc", false, 60, 60}});
    Put(base, "ovmain/loose.txt", "loose file");
    Put(base, "ovmain/empty.txt", "");
    Put(base, "ovmain/autoexec.cfg", "autoexec");
    Put(base, "ovmain/scripts/bots.txt", "bots");
    Put(base, "ovmain/maps/y.bsp", "folder bsp");
    // Comes last so that pak0 is already on disk when the search list is built.
    Start();
  }

  // Reads until FS_Read gives 0 or less. The chunk must not exceed the 512 bytes of buf. The
  // default of 333 does not divide 20000, so reading bigText ends with a short read of 20 bytes
  // (60 * 333 = 19980), which has to be returned as such.
  std::string ReadAll(int f, int chunk = 333) {
    std::string out;
    char buf[512];
    for (;;) {
      const int n = FS_Read(buf, chunk, f);
      if (n <= 0) break;
      out.append(buf, n);
    }
    return out;
  }
};

TEST_F(FsHandles, GamePathsThatClimbOutAreRefused) {
  // A name whose OS path in the base game folder is exactly as long as an OS
  // path can be: a longer name that begins with it must not open it.
  const std::string prefix = base + "/ovmain/";
  // One character is left for the terminating 0, so prefix and name together fill MAX_OS_PATH
  // exactly.
  const std::string longest(MAX_OS_PATH - 1 - prefix.size(), 'n');
  Put(base, "ovmain/" + longest, "cut");
  // If its OS path were silently cut to the limit, this name would become the file above and open
  // with length 3 instead of being refused.
  const std::string longer = longest + ".cfg";

  struct Case {
    const char *path;
    int length;  // -1: not opened
    int exists;  // the existence test, which skips no leading separator
  };
  // Opening skips one leading separator of either kind, but two are refused. The existence test
  // takes the name as it stands, so "/maps/x.bsp" opens with length 4 and yet counts as absent.
  const Case cases[] = {
      {"maps/x.bsp", 4, 1},      {"/maps/x.bsp", 4, 0},  {"\\maps\\x.bsp", 4, 0}, {"//maps/x.bsp", -1, 0},
      {"maps/y.bsp", 10, 1},     {"/maps/y.bsp", 10, 0}, {"//maps/y.bsp", -1, 0},  {"\\/maps/y.bsp", -1, 0},
      {"maps/../x.cfg", -1, 0},  {"a::b", -1, 0},        {"..", -1, 0},
      {longest.c_str(), 3, 1},   {longer.c_str(), -1, 0},
  };
  for (const Case &c : cases) {
    // Starts as a value no open would give here, so a refused open must have set the handle to 0
    // itself.
    int f = 99;
    std::string out = TestEnv_Capture([&] { EXPECT_EQ(FS_FOpenFileRead(c.path, &f, false), c.length) << c.path; });
    EXPECT_EQ(f != 0, c.length >= 0) << c.path;
    if (f) FS_FCloseFile(f);
    // A refused read is silent, unlike the refused writes further down, which print a warning.
    if (c.length < 0) {
      EXPECT_EQ(out, "") << c.path;
    }
    // Without a handle pointer the call becomes an existence test: it returns 1 or 0 instead of a
    // length and leaves nothing to close.
    EXPECT_EQ(FS_FOpenFileRead(c.path, nullptr, false), c.exists) << c.path;
  }
  EXPECT_EQ(Contents(longer.c_str()), "<missing>");

  // Nothing outside the home game folder is reached by a write, delete,
  // rename or existence test either.
  const std::string victim = Put(tmp, "victim.txt", "keep");
  // Game paths start in the game folder below home, so two steps up lead to the temporary root.
  // The FS_SV calls start at home itself, which is why their names climb one step.
  const std::string climb = "../../victim.txt";
  EXPECT_EQ(FS_FileExists(climb.c_str()), 0);
  EXPECT_EQ(FS_SV_FileExists("../victim.txt"), 0);
  int sv;
  EXPECT_EQ(FS_SV_FOpenFileRead("../victim.txt", &sv), 0);
  EXPECT_EQ(sv, 0);
  const std::string out = TestEnv_Capture([&] {
    EXPECT_EQ(FS_FOpenFileWrite(climb.c_str()), 0);
    EXPECT_EQ(FS_FOpenFileAppend(climb.c_str()), 0);
    EXPECT_EQ(FS_SV_FOpenFileWrite("../victim.txt"), 0);
  });
  EXPECT_NE(out.find("WARNING: refusing to create relative path"), std::string::npos);
  // The name begins with a folder in which deletion is allowed, so the refusal has to come from
  // the climbing and not from the test of the prefix.
  EXPECT_EQ(FS_Delete("save/../../../victim.txt"), 0);
  EXPECT_EQ(FS_DeleteDir("save/../..", 1, 1), 0);
  FS_Rename(climb.c_str(), "stolen.txt");
  FS_SV_Rename("../victim.txt", "stolen.txt");
  // The return values alone would not prove that nothing happened, so the file itself and both
  // places a rename could have moved it to are checked.
  EXPECT_EQ(ReadWholeFile(victim), "keep");
  EXPECT_FALSE(Exists(home + "/ovmain/stolen.txt"));
  EXPECT_FALSE(Exists(home + "/stolen.txt"));
}

TEST_F(FsHandles, OpeningMarksTheArchive) {
  struct Case {
    const char *path;
    int bits;
  };
  // Configuration files and level shots leave the archive unmarked. Other entries set the general
  // bit, and the three module libraries add a bit of their own to it.
  const Case cases[] = {
      {"scripts/a.cfg", 0},
      {"levelshots/x.jpg", 0},
      {"maps/x.bsp", PAK_REF_GENERAL},
      {"yagame.mp.i386.so", PAK_REF_GENERAL | PAK_REF_GAME},
      {"cgame.mp.i386.so", PAK_REF_GENERAL | PAK_REF_CGAME},
      {"ui.mp.i386.so", PAK_REF_GENERAL | PAK_REF_UI},
  };
  pak_t *pak = FindPak("pak0");
  ASSERT_NE(pak, nullptr);
  for (const Case &c : cases) {
    // An argument of 0 clears all the bits, so each case starts from none and sees just what its
    // own open adds.
    FS_ClearPakReferences(0);
    int f;
    ASSERT_GE(FS_FOpenFileRead(c.path, &f, false), 0) << c.path;
    FS_FCloseFile(f);
    EXPECT_EQ(pak->referenced, c.bits) << c.path;
  }
  // The existence test marks nothing; clearing by bits keeps the others.
  FS_ClearPakReferences(0);
  EXPECT_EQ(FS_FOpenFileRead("maps/x.bsp", nullptr, false), 1);
  EXPECT_EQ(pak->referenced, 0);
  pak->referenced = PAK_REF_GENERAL | PAK_REF_GAME;
  FS_ClearPakReferences(PAK_REF_GAME);
  EXPECT_EQ(pak->referenced, PAK_REF_GENERAL);
  // "touchFile" opens and closes, marking the archive.
  FS_ClearPakReferences(0);
  // The command runs the same open as the cases above, so the general bit must show up again after
  // the clearing.
  Cmd_ExecuteString("touchFile maps/x.bsp");
  EXPECT_EQ(pak->referenced, PAK_REF_GENERAL);
  EXPECT_EQ(TestEnv_Capture([] { Cmd_ExecuteString("touchFile"); }), "Usage: touchFile <file>\n");
}

TEST_F(FsHandles, PureListLimitsWhatFoldersServe) {
  const int sum = FindPak("pak0")->checksum;
  struct Case {
    const char *pakSums;
    const char *path;
    bool found;
  };
  const std::string onList = va("%d", sum);
  // With pak0 on the list, folders still serve configuration files and bots.txt but not a map. The
  // sum 12345 matches no archive here, so even the entry in pak0 is hidden. The empty list comes
  // last, after limits were in force, and so shows that it lifts them.
  const Case cases[] = {
      {onList.c_str(), "autoexec.cfg", true},  {onList.c_str(), "scripts/bots.txt", true},
      {onList.c_str(), "maps/y.bsp", false},   {onList.c_str(), "maps/x.bsp", true},
      {"12345", "maps/x.bsp", false},          {"12345", "loose.txt", false},
      {"", "maps/y.bsp", true},
  };
  for (const Case &c : cases) {
    FS_PureServerSetLoadedPaks(c.pakSums, "");
    int f;
    FS_FOpenFileRead(c.path, &f, false);
    EXPECT_EQ(f != 0, c.found) << c.pakSums << " " << c.path;
    if (f) FS_FCloseFile(f);
  }
}

TEST_F(FsHandles, FiltersChooseArchivesOrFolders) {
  // The same name now exists in both places with different lengths: 4 bytes in the archive, 11 in
  // the folder. The length returned thus tells which one was opened.
  Put(base, "ovmain/maps/x.bsp", "folder copy");
  int f;
  EXPECT_EQ(FS_FOpenFileRead_Filtered("maps/x.bsp", &f, false, 2), 11);
  FS_FCloseFile(f);
  EXPECT_EQ(FS_FOpenFileRead_Filtered("loose.txt", &f, false, 1), -1);
  // The existence test obeys the filter too: loose.txt lies in a folder, so it is absent under 1
  // (archives) and present under 2 (folders).
  EXPECT_EQ(FS_FOpenFileRead_Filtered("loose.txt", nullptr, false, 1), 0);
  EXPECT_EQ(FS_FOpenFileRead_Filtered("loose.txt", nullptr, false, 2), 1);
  // The filter holds for one call. If the flag stayed set, later plain opens would go on skipping
  // archives or folders.
  EXPECT_EQ(fs_filter_flag, 0);
}

TEST_F(FsHandles, EveryHandleFrom1To63ThenNoneFree) {
  // Handle 0 stands for "no file", so index 0 stays unused and the loop fills the rest of the
  // table.
  int handles[FILE_HANDLE_COUNT] = {};
  for (int i = 1; i < FILE_HANDLE_COUNT; i++) {
    // Alternate archive entries, unique archive entries and folder files.
    const char *path = i % 3 == 0 ? "big.txt" : i % 3 == 1 ? "maps/x.bsp" : "loose.txt";
    ASSERT_GE(FS_FOpenFileRead(path, &handles[i], i % 3 == 0), 0);
    // Handles are given out from the lowest free one, which the final write relies on as well:
    // once all are closed it gets 1 again.
    EXPECT_EQ(handles[i], i);
  }
  int extra = 0;
  // A full table drops with an error instead of returning 0, and it does so for reads and writes
  // alike, since both take handles from the same table.
  EXPECT_TRUE(TestEnv_Drops([&] { FS_FOpenFileRead("loose.txt", &extra, false); }));
  EXPECT_STREQ(com_errorMessage, "FS_HandleForFile: none free");
  EXPECT_TRUE(TestEnv_Drops([&] { FS_FOpenFileWrite("w.txt"); }));

  const std::string path = TestEnv_Capture([] { Cmd_ExecuteString("path"); });
  EXPECT_NE(path.find("handle 1: maps/x.bsp\n"), std::string::npos);
  EXPECT_NE(path.find("handle 63: big.txt\n"), std::string::npos);

  // The unique handles read their entries whole, independently.
  EXPECT_EQ(ReadAll(handles[3]), bigText);
  EXPECT_EQ(ReadAll(handles[6], 64), bigText);
  for (int i = 1; i < FILE_HANDLE_COUNT; i++) FS_FCloseFile(handles[i]);
  EXPECT_EQ(FS_FOpenFileWrite("w.txt"), 1);
}

TEST_F(FsHandles, UniqueHandlesReadOneArchiveInTurns) {
  int a, b;
  ASSERT_EQ(FS_FOpenFileRead("big.txt", &a, true), (int)bigText.size());
  ASSERT_EQ(FS_FOpenFileRead("maps/x.bsp", &b, true), 4);
  char bufA[100], bufB[2];
  ASSERT_EQ(FS_Read(bufA, 100, a), 100);
  ASSERT_EQ(FS_Read(bufB, 2, b), 2);
  EXPECT_EQ(std::string(bufA, 100), bigText.substr(0, 100));
  EXPECT_EQ(std::string(bufB, 2), "bs");
  // Has to go on at byte 100 although the other handle read from the same archive in between; a
  // shared position would give wrong letters here.
  ASSERT_EQ(FS_Read(bufA, 100, a), 100);
  EXPECT_EQ(std::string(bufA, 100), bigText.substr(100, 100));
  EXPECT_EQ(FS_Read(bufB, 2, b), 2);
  // The entry has 4 bytes and two reads of 2 have used them up, so the next one returns 0 and not
  // an error.
  EXPECT_EQ(FS_Read(bufB, 2, b), 0);
}

TEST_F(FsHandles, SeekingInArchiveEntriesAndPlainFiles) {
  int f;
  ASSERT_GT(FS_FOpenFileRead("big.txt", &f, true), 0);
  char buf[100];
  ASSERT_EQ(FS_Read(buf, 100, f), 100);
  // Any origin measures from the entry's start.
  EXPECT_EQ(FS_Seek(f, 10, FS_ORIGIN_CURRENT), 10);
  EXPECT_EQ(FS_FTell(f), 10);
  ASSERT_EQ(FS_Read(buf, 5, f), 5);
  EXPECT_EQ(std::string(buf, 5), bigText.substr(10, 5));
  EXPECT_EQ(FS_Seek(f, 0, FS_ORIGIN_SET), 0);
  EXPECT_EQ(FS_FTell(f), 0);
  EXPECT_EQ(FS_Seek(f, 65535, FS_ORIGIN_END), (int)bigText.size());
  FS_FCloseFile(f);

  // Beyond one scratch area the skip goes on as far as it takes; past the
  // end it stops at the end; a negative offset is refused and moves nothing.
  ASSERT_EQ(FS_FOpenFileRead("huge.txt", &f, true), (int)hugeText.size());
  const int huge = (int)hugeText.size();
  struct ZipCase {
    long offset;
    int origin;
    int result;
  };
  const ZipCase zipCases[] = {
      {70000, FS_ORIGIN_SET, 70000},         {65536, FS_ORIGIN_END, 65536},  {150001, FS_ORIGIN_CURRENT, 150001},
      {huge - 1, FS_ORIGIN_SET, huge - 1},   {huge + 10, FS_ORIGIN_SET, huge}, {-1, FS_ORIGIN_SET, -1},
      {-70000, FS_ORIGIN_CURRENT, -1},
  };
  // Follows where the handle should stand. A seek that succeeds sets it, a refused one (-1) leaves
  // it, and each read moves it on by the bytes it got.
  int position = 0;
  for (const ZipCase &c : zipCases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(FS_Seek(f, c.offset, c.origin), c.result);
    if (c.result >= 0) position = c.result;
    EXPECT_EQ(FS_FTell(f), position);
    const int got = FS_Read(buf, 5, f);
    // Near the end fewer than 5 bytes come back: 1 after the seek to huge - 1, none after the seek
    // past the end. The expected text shrinks alike, because substr accepts a start equal to the
    // size and gives an empty string.
    EXPECT_EQ(std::string(buf, got > 0 ? got : 0), hugeText.substr(position, 5));
    position += got > 0 ? got : 0;
  }
  FS_FCloseFile(f);

  const int len = FS_FOpenFileRead("loose.txt", &f, false);
  ASSERT_EQ(len, 10);
  struct Case {
    long offset;
    int origin;
    int position;
  };
  // The cases build on one another: 6 from the start, then 2 back to 4, then 1 before the end of
  // the 10 bytes, which is 9.
  const Case cases[] = {{6, FS_ORIGIN_SET, 6}, {-2, FS_ORIGIN_CURRENT, 4}, {-1, FS_ORIGIN_END, 9}};
  for (const Case &c : cases) {
    EXPECT_EQ(FS_Seek(f, c.offset, c.origin), 0);
    EXPECT_EQ(FS_FTell(f), c.position);
  }
  // Measuring the length must leave the position where it was, hence the check that it is still 9.
  EXPECT_EQ(FS_filelength(f), 10);
  EXPECT_EQ(FS_FTell(f), 9);
  EXPECT_EQ(FS_Seek(f, -100, FS_ORIGIN_SET), -1);
  // The exit takes place in a child process of the death test, so the handle is still open here
  // and has to be closed below.
  EXPECT_EXIT(FS_Seek(f, 0, 3), ::testing::ExitedWithCode(1), "Bad origin in FS_Seek");
  FS_FCloseFile(f);
}

// Misused handles drop with a message that names the reason. The free number 40 is in range but
// has no file, 64 and -1 are out of range, and a handle on an archive entry has no FILE to write
// to or measure.
TEST_F(FsHandles, HandleErrors) {
  int zipHandle;
  ASSERT_GT(FS_FOpenFileRead("maps/x.bsp", &zipHandle, true), 0);
  struct Case {
    const char *what;
    void (*call)(int);
    int handle;
    const char *message;
  };
  // Static, so that the lambdas can use it without a capture; only lambdas without captures
  // convert to the plain function pointer in Case.
  static char sink[4];
  const Case cases[] = {
      {"read 64", [](int h) { FS_Read(sink, 1, h); }, 64, "FS_FileForHandle: 64 out of range"},
      {"read -1", [](int h) { FS_Read(sink, 1, h); }, -1, "FS_FileForHandle: -1 out of range"},
      {"read free", [](int h) { FS_Read(sink, 1, h); }, 40, "FS_FileForHandle: NULL"},
      {"write free", [](int h) { FS_Write("x", 1, h); }, 40, "FS_FileForHandle: NULL"},
      {"write zip", [](int h) { FS_Write("x", 1, h); }, zipHandle, "FS_FileForHandle: can't get FILE on zip file"},
      {"length zip", [](int h) { FS_filelength(h); }, zipHandle, "FS_FileForHandle: can't get FILE on zip file"},
      {"close 64", [](int h) { FS_FCloseFile(h); }, 64, "FS_FileForHandle: 64 out of range"},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(TestEnv_Drops([&] { c.call(c.handle); })) << c.what;
    EXPECT_STREQ(com_errorMessage, c.message) << c.what;
  }
  // Handle 0 is accepted and does nothing, so callers need not test for a failed open first.
  // Closing also tolerates a free handle within the range, though reading from one drops.
  EXPECT_EQ(FS_Read(sink, 4, 0), 0);
  EXPECT_EQ(FS_Write("x", 1, 0), 0);
  FS_FCloseFile(0);
  FS_FCloseFile(40);
}

TEST_F(FsHandles, WholeFileReads) {
  struct Case {
    const char *path;
    int length;      // with a buffer
    int lengthOnly;  // without one: only the open, which cannot see a short read
    std::string text;
    const char *warning;
  };
  // The two lengths differ just for short.dat: its open reports the claimed 20, and only reading
  // finds 9. The damage of spill.dat is already found by the open, so both are -1. For trimmed.txt
  // 10 of the 100 bytes in the stream are taken.
  const Case cases[] = {
      {"empty.txt", 0, 0, "", nullptr},
      {"empty.dat", 0, 0, "", nullptr},
      {"big.txt", (int)bigText.size(), (int)bigText.size(), bigText, nullptr},
      {"loose.txt", 10, 10, "loose file", nullptr},
      {"missing.txt", -1, -1, "", nullptr},
      // Inflated into no more than the length its records give.
      {"trimmed.txt", 10, 10, "bravobravo", nullptr},
      // Fewer bytes than claimed: a failure, not a padded buffer.
      {"short.dat", -1, 20, "", "WARNING: FS_ReadFile: read 9 of the 20 bytes of short.dat\n"},
      // Data that would run past the archive's entries is never read.
      {"spill.dat", -1, -1, "", "is damaged and cannot be read"},
  };
  for (const Case &c : cases) {
    // A pointer that is not null, so that a failed read has to clear it for the check below to
    // hold.
    void *buf = reinterpret_cast<void *>(1);
    const std::string out = TestEnv_Capture([&] { EXPECT_EQ(FS_ReadFile(c.path, &buf), c.length) << c.path; });
    if (c.warning) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << c.path << ": " << out;
    }
    EXPECT_EQ(FS_ReadFile(c.path, nullptr), c.lengthOnly) << c.path;
    // A successful read leaves one buffer on the load stack until FS_FreeFile. The read for the
    // length alone, done just before, must not add a second.
    EXPECT_EQ(FS_LoadStack(), c.length < 0 ? 0 : 1) << c.path;
    // Whatever the outcome, no handle may stay open, or repeated failures would use up the table.
    for (int h = 1; h < FILE_HANDLE_COUNT; h++) EXPECT_FALSE(fs.handles[h].zip || fs.handles[h].file) << c.path;
    if (c.length < 0) {
      EXPECT_EQ(buf, nullptr);
      continue;
    }
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(FS_LoadStack(), 1);
    EXPECT_EQ(std::string(static_cast<char *>(buf), c.length), c.text);
    // A 0 byte follows the data, so callers can treat the buffer as a C string. An empty file
    // therefore still gives a valid buffer.
    EXPECT_EQ(static_cast<char *>(buf)[c.length], 0);
    FS_FreeFile(buf);
    EXPECT_EQ(FS_LoadStack(), 0);
  }
  EXPECT_EXIT(FS_ReadFile("", nullptr), ::testing::ExitedWithCode(1), "FS_ReadFile with empty name");
  EXPECT_EXIT(FS_FreeFile(nullptr), ::testing::ExitedWithCode(1), "FS_FreeFile\\( NULL \\)");
}

TEST_F(FsHandles, JournalRecordsAndReplaysConfigurationReads) {
  Cvar_Get("journal", "0", CVF_INIT);
  // The file system looks at com_journal, which may not have been set yet in a test, so it is
  // pointed at the cvar before the mode is changed.
  if (!com_journal) com_journal = Cvar_FindVar("journal");
  // Mode 1 records configuration reads and mode 2 further down replays them.
  Cvar_Set2("journal", "1", true);
  com_journalDataFile = FS_FOpenFileWrite("journaldata.dat");
  ASSERT_NE(com_journalDataFile, 0);
  EXPECT_EQ(Contents("autoexec.cfg"), "autoexec");
  EXPECT_EQ(Contents("scripts/a.cfg"), "cfg in pak");
  EXPECT_EQ(FS_ReadFile("autoexec.cfg", nullptr), 8);
  EXPECT_EQ(Contents("missing.cfg"), "<missing>");
  EXPECT_EQ(Contents("loose.txt"), "loose file");  // not a configuration file
  FS_FCloseFile(com_journalDataFile);

  // The four bytes of an int as memory holds them, the form in which the journal stores lengths.
  auto le = [](int v) { return std::string(reinterpret_cast<char *>(&v), 4); };
  const std::string recorded = ReadWholeFile(home + "/ovmain/journaldata.dat");
  // Each record is a length followed by the text. The read without a buffer leaves its length 8
  // and no text, the missing file a length of 0, and loose.txt leaves nothing.
  EXPECT_EQ(recorded, le(8) + "autoexec" + le(10) + "cfg in pak" + le(8) + le(0));

  // The replay gives what was recorded, whatever the files hold now.
  Put(base, "ovmain/autoexec.cfg", "changed");
  Cvar_Set2("journal", "2", true);
  FS_FOpenFileRead("journaldata.dat", &com_journalDataFile, true);
  ASSERT_NE(com_journalDataFile, 0);
  EXPECT_EQ(Contents("autoexec.cfg"), "autoexec");
  // Records are taken in order and the name is not compared, so this unknown name gets the second
  // record. A replay must therefore make its reads in the same order, with and without a buffer
  // alike, as the recording did.
  EXPECT_EQ(Contents("whatever.cfg"), "cfg in pak");
  EXPECT_EQ(FS_ReadFile("x.cfg", nullptr), 8);
  void *buf = reinterpret_cast<void *>(1);
  EXPECT_EQ(FS_ReadFile("y.cfg", &buf), -1);  // recorded as missing
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(FS_ReadFile("z.cfg", &buf), -1);  // the journal has ended
  // Not a configuration file, so it is read from disk even though the journal has run out.
  EXPECT_EQ(Contents("loose.txt"), "loose file");
}

TEST_F(FsHandles, WritesGoBelowTheHomeGameFolder) {
  // The folders on the way do not exist yet; opening for writing creates them.
  int f = FS_FOpenFileWrite("sub/dir/w.txt");
  ASSERT_NE(f, 0);
  EXPECT_EQ(FS_Write("hello ", 6, f), 6);
  FS_Printf(f, "%s %d", "world", 7);
  FS_FCloseFile(f);
  EXPECT_EQ(ReadWholeFile(home + "/ovmain/sub/dir/w.txt"), "hello world 7");

  f = FS_FOpenFileAppend("sub/dir/w.txt");
  FS_Write("!", 1, f);
  FS_FCloseFile(f);
  EXPECT_EQ(ReadWholeFile(home + "/ovmain/sub/dir/w.txt"), "hello world 7!");

  FS_WriteFile("whole.bin", "\0\1\2", 3);
  // The length is given explicitly because the data begins with a 0 byte, which would otherwise
  // end the string at once.
  EXPECT_EQ(ReadWholeFile(home + "/ovmain/whole.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(FS_FileExists("whole.bin"), 1);
  EXPECT_EQ(FS_FileExists("loose.txt"), 0);  // only the home game folder counts

  FS_Rename("whole.bin", "renamed.bin");
  EXPECT_FALSE(Exists(home + "/ovmain/whole.bin"));
  EXPECT_TRUE(Exists(home + "/ovmain/renamed.bin"));
  // When the host cannot rename and the copy fails too (the target is a
  // folder), the source stays.
  Put(home, "ovmain/taken/inside.txt", "in the way");
  // The folder is not empty, so it cannot be replaced by a file. The capture keeps the messages of
  // the failed rename out of the test's output.
  TestEnv_Capture([] { FS_Rename("renamed.bin", "taken"); });
  EXPECT_EQ(ReadWholeFile(home + "/ovmain/renamed.bin"), std::string("\0\1\2", 3));

  // FS_SV names start at the home root, so no game folder appears in the resulting path.
  f = FS_SV_FOpenFileWrite("top/level.txt");
  FS_Write("top", 3, f);
  FS_FCloseFile(f);
  EXPECT_EQ(ReadWholeFile(home + "/top/level.txt"), "top");
  EXPECT_EQ(FS_SV_FileExists("top/level.txt"), 1);
  FS_SV_Rename("top/level.txt", "top/moved.txt");
  EXPECT_TRUE(Exists(home + "/top/moved.txt"));

  // Nothing was written below the base root.
  for (auto &e : std::filesystem::recursive_directory_iterator(base)) {
    const std::string p = e.path().string();
    EXPECT_TRUE(p.find("w.txt") == std::string::npos && p.find(".bin") == std::string::npos) << p;
  }

  const std::string longName(300, 'x');
  // A write open that the host or the path limit does not allow returns 0 and does not drop.
  EXPECT_EQ(FS_FOpenFileWrite(longName.c_str()), 0);
  EXPECT_EXIT(FS_WriteFile(nullptr, "x", 1), ::testing::ExitedWithCode(1), "FS_WriteFile: NULL parameter");
}

TEST_F(FsHandles, OpenByModeAndRestarts) {
  // Writing, appending, reading, and reading an empty file, in this order. Opens for writing
  // return 0 and reads return the length, so for an empty file the handle has to tell success from
  // failure.
  int w, a, r, e;
  EXPECT_EQ(FS_FOpenFileByMode("mode.txt", &w, FS_MODE_WRITE), 0);
  EXPECT_EQ(FS_FOpenFileByMode("flush.txt", &a, FS_MODE_APPEND_FLUSH), 0);
  EXPECT_EQ(FS_FOpenFileByMode("loose.txt", &r, FS_MODE_READ), 10);
  EXPECT_EQ(FS_FOpenFileByMode("empty.txt", &e, FS_MODE_READ), 0);
  EXPECT_EQ(FS_FOpenFileByMode("loose.txt", nullptr, FS_MODE_READ), 1);
  EXPECT_EQ(fs.handles[w].openLength, 0);
  EXPECT_EQ(fs.handles[r].openLength, 10);

  // Each flushed append is on disk at once.
  FS_Write("abc", 3, a);
  EXPECT_EQ(ReadWholeFile(home + "/ovmain/flush.txt"), "abc");

  // The read handle with a length of 10 is closed by the restart, while the write handle, whose
  // openLength is 0, lives on and can still be written to and closed.
  FS_Restart(99);
  EXPECT_EQ(fs.handles[r].file, nullptr);  // read handles go with the old list
  EXPECT_NE(fs.handles[e].file, nullptr);  // an empty read is not counted
  EXPECT_EQ(FS_Write("still", 5, w), 5);
  FS_FCloseFile(w);
  EXPECT_EQ(ReadWholeFile(home + "/ovmain/mode.txt"), "still");
  EXPECT_EXIT(FS_FOpenFileByMode("x", &w, 7), ::testing::ExitedWithCode(1), "FSH_FOpenFile: bad mode");
}

TEST_F(FsHandles, RootRelativeReadsTryHomeBaseAndCd) {
  Put(cd, "only/in/cd.txt", "from cd");
  Put(base, "both.txt", "base");
  Put(home, "both.txt", "home");
  struct Case {
    const char *name;
    std::string text;
  };
  // both.txt lies below two roots, and the home copy has to win over the one in base.
  const Case cases[] = {{"only/in/cd.txt", "from cd"}, {"both.txt", "home"}, {"nowhere.txt", ""}};
  for (const Case &c : cases) {
    int f;
    const int len = FS_SV_FOpenFileRead(c.name, &f);
    // A missing file gives length 0 and not -1, the same as an empty one, so the handle is checked
    // separately.
    EXPECT_EQ(len, (int)c.text.size()) << c.name;
    EXPECT_EQ(f != 0, !c.text.empty()) << c.name;
    if (!f) continue;
    EXPECT_EQ(ReadAll(f), c.text);
    FS_FCloseFile(f);
  }
  // With no CD root the name is not read from the file system's root.
  Start("", "", false);
  int f;
  EXPECT_EQ(FS_SV_FOpenFileRead("only/in/cd.txt", &f), 0);
  // The leading slash of the temporary root is cut off. Were the empty CD root joined to the name
  // with a separator, the result would be the real absolute path, and the file would be found.
  EXPECT_EQ(FS_SV_FOpenFileRead((tmp.substr(1) + "/cd/only/in/cd.txt").c_str(), &f), 0);
}

TEST_F(FsHandles, DeletionIsLimitedToSavesProfilesAndDemos) {
  Put(home, "ovmain/maps/x.bsp", "keep");
  Put(home, "ovmain/save/a.sav", "a");
  Put(home, "ovmain/save/deep/er/b.sav", "b");
  const std::string outside = Put(tmp, "outside/precious.txt", "keep");
  // The link sits inside the folder that is deleted below. Deletion has to remove the link itself
  // and not go through it to the files it points to.
  std::filesystem::create_directory_symlink(tmp + "/outside", home + "/ovmain/save/link");
  Put(home, "ovmain/demos/d.dm_84", "d");

  EXPECT_EQ(FS_AllowDeletion("save/x"), 1);
  // The allowed prefixes are compared with regard to case.
  EXPECT_EQ(FS_AllowDeletion("Save/x"), 0);
  EXPECT_EQ(FS_Delete("maps/x.bsp"), 0);
  EXPECT_TRUE(Exists(home + "/ovmain/maps/x.bsp"));
  EXPECT_EQ(FS_Delete(""), 0);
  EXPECT_EQ(FS_Delete("demos/none"), 0);
  EXPECT_EQ(FS_Delete("demos/d.dm_84"), 1);
  EXPECT_FALSE(Exists(home + "/ovmain/demos/d.dm_84"));

  // The name of a whole folder is accepted as well, and its nested folders go with it.
  EXPECT_EQ(FS_Delete("save/"), 1);
  EXPECT_FALSE(Exists(home + "/ovmain/save"));
  EXPECT_EQ(ReadWholeFile(outside), "keep");
}

TEST_F(FsHandles, CopiesOfFilesReadFromTheCd) {
  Put(cd, "ovmain/fromcd.txt", "cd text");
  // Takes effect without a restart: the next open that finds its file below the CD root copies it
  // to the same place below base.
  Cvar_Set2("fs_copyfiles", "1", true);
  EXPECT_EQ(Contents("fromcd.txt"), "cd text");
  EXPECT_EQ(ReadWholeFile(base + "/ovmain/fromcd.txt"), "cd text");
  Cvar_Set2("fs_copyfiles", "0", true);

  // The same folded MD4 as the fixture's own. The cast is needed because the file system returns
  // it as a signed int.
  EXPECT_EQ(FS_ChecksumOSPath((base + "/ovmain/loose.txt").c_str()), (int)fstest::Md4Fold("loose file"));
  EXPECT_EQ(FS_ChecksumOSPath((tmp + "/none").c_str()), -1);
  // Three outcomes: 1 for a folder, 0 for a file, -1 for nothing there. FS_OS_FileExists below
  // answers 1 for a file and 0 for a folder.
  EXPECT_EQ(FS_OSStatFile(base.c_str()), 1);
  EXPECT_EQ(FS_OSStatFile((base + "/ovmain/loose.txt").c_str()), 0);
  EXPECT_EQ(FS_OSStatFile((tmp + "/none").c_str()), -1);
  EXPECT_EQ(FS_OS_FileExists((base + "/ovmain/loose.txt").c_str()), 1);
  EXPECT_EQ(FS_OS_FileExists(base.c_str()), 0);
}

TEST_F(FsHandles, UninitialisedFileSystemIsFatal) {
  FS_Shutdown(true);
  EXPECT_FALSE(FS_Initialized());
  int f;
  // Each fatal exit happens in its own child process, so several calls can be tried one after
  // another on the same shut-down file system.
  EXPECT_EXIT(FS_FOpenFileRead("x", &f, false), ::testing::ExitedWithCode(1),
              "Filesystem call made without initialization");
  EXPECT_EXIT(FS_FOpenFileWrite("x"), ::testing::ExitedWithCode(1), "Filesystem call made without initialization");
  EXPECT_EXIT(FS_ReadFile("x", nullptr), ::testing::ExitedWithCode(1), "Filesystem call made without initialization");
}

}  // namespace
