// Pure-server lists: the loaded and referenced archive lists, the client's
// "cp" list, the pure and referenced lists a server sets, and the checks of
// the pure exchange and the download service.
#include "fs_fixture.h"

namespace {

using fstest::ExpectedPakChecksum;
using fstest::FsTest;
using fstest::PakFile;

// The fold XORs the digest's four little-endian words: for "" 0xe0cfd631 ^ 0x31e96ad1 ^ 0xd7593cb7
// ^ 0xc089c0e0 gives 0xc6f640b7.
TEST(FsPureFixture, TestMd4MatchesTheRfcVectors) {
  // Folded digests of RFC 1320's "", "abc" and eight times "1234567890".
  EXPECT_EQ(fstest::Md4Fold(""), 0xc6f640b7u);
  EXPECT_EQ(fstest::Md4Fold("abc"), 0x5da10e2eu);
  // Eighty bytes exceed MD4's 64-byte block, so this vector also covers the state carried from one
  // block to the next.
  std::string digits;
  for (int i = 0; i < 8; i++) digits += "1234567890";
  EXPECT_EQ(fstest::Md4Fold(digits), 0xe5c1f1acu);
}

class FsPure : public FsTest {
 protected:
  const std::vector<PakFile> aFiles = {{"a.txt", "a"}, {"ui.mp.i386.so", "ui"}};
  const std::vector<PakFile> bFiles = {{"b.txt", "bb"}, {"maps/b.bsp", std::string(500, 'b'), true}};
  const std::vector<PakFile> cFiles = {{"c.txt", "ccc"}, {"empty", ""}};
  const std::vector<PakFile> mFiles = {{"m.txt", "mod"}};

  void SetUp() override {
    FsTest::SetUp();
    Pak(base, "ovmain/a.pk3", aFiles);
    Pak(base, "ovmain/b.pk3", bFiles);
    Pak(base, "ovmain/c.pk3", cFiles);
    Pak(home, "mod/m.pk3", mFiles);
    Put(base, "ovmain/folder.txt", "folder only");
  }

  // FindPak gives null for an archive that is not loaded, so the name must belong to one that an
  // earlier Start put in the search list.
  int Sum(const char *name) { return FindPak(name)->checksum; }
  // The value depends on the feed of the latest restart, so read it after FS_Restart.
  int PureSum(const char *name) { return FindPak(name)->pureChecksum; }
};

TEST_F(FsPure, LoadedListsWithIndependentChecksums) {
  Start("mod");
  // The feed keys the pure checksums; the same number must go to ExpectedPakChecksum below.
  FS_Restart(-559038737);
  EXPECT_STREQ(FS_LoadedPakNames(), "mod/m ovmain/c ovmain/b ovmain/a");
  // The sums are compared as one text, so the files stand in the same order as the names above.
  const std::vector<PakFile> *order[4] = {&mFiles, &cFiles, &bFiles, &aFiles};
  std::string sums, pure;
  for (const std::vector<PakFile> *files : order) {
    sums += std::to_string(ExpectedPakChecksum(*files, false, 0)) + " ";
    pure += std::to_string(ExpectedPakChecksum(*files, true, -559038737)) + " ";
  }
  EXPECT_EQ(FS_LoadedPakChecksums(), sums);
  EXPECT_EQ(FS_LoadedPakPureChecksums(), pure);
}

TEST_F(FsPure, ReferencedListsKeepNamesAndChecksumsInStep) {
  Start();
  int f;
  FS_FOpenFileRead("maps/b.bsp", &f, false);
  FS_FCloseFile(f);
  EXPECT_STREQ(FS_ReferencedPakNames(), "ovmain/b ");
  EXPECT_EQ(FS_ReferencedPakChecksums(), std::to_string(Sum("b")) + " ");

  // An archive of another game folder is listed even when unreferenced.
  Start("mod");
  FS_FOpenFileRead("maps/b.bsp", &f, false);
  FS_FCloseFile(f);
  // The double space is expected. It fits one space per archive walked once there is text: after
  // "mod/m", c adds a space, b a space and its name, and a the last space.
  EXPECT_STREQ(FS_ReferencedPakNames(), "mod/m  ovmain/b ");
  EXPECT_EQ(FS_ReferencedPakChecksums(), std::to_string(Sum("m")) + " " + std::to_string(Sum("b")) + " ");
}

TEST_F(FsPure, ClientPakList) {
  Start();
  FS_Restart(4242);
  struct Case {
    int a, b, c;  // referenced bits
    std::string expected;
  };
  const std::string A = std::to_string(PureSum("a")), B = std::to_string(PureSum("b")),
                    C = std::to_string(PureSum("c"));
  const int pa = PureSum("a"), pb = PureSum("b"), pc = PureSum("c");
  // Before the '@' come the cgame archives, then the ui ones; after it the general ones in search
  // order c, b, a. The last number is the feed XORed with each general pure checksum and with
  // their count, so c and a give 4242 ^ pc ^ pa ^ 2. An archive with two marks appears on both
  // sides.
  const Case cases[] = {
      {0, 0, 0, "@ " + std::to_string(4242) + " "},
      {PAK_REF_UI, 0, 0, A + " @ " + std::to_string(4242) + " "},
      {PAK_REF_UI | PAK_REF_GENERAL, PAK_REF_CGAME, PAK_REF_GENERAL,
       B + " " + A + " @ " + C + " " + A + " " + std::to_string(4242 ^ pc ^ pa ^ 2) + " "},
      {PAK_REF_GENERAL, PAK_REF_GENERAL, PAK_REF_GENERAL,
       "@ " + C + " " + B + " " + A + " " + std::to_string(4242 ^ pc ^ pb ^ pa ^ 3) + " "},
  };
  for (const Case &c : cases) {
    FindPak("a")->referenced = c.a;
    FindPak("b")->referenced = c.b;
    FindPak("c")->referenced = c.c;
    EXPECT_EQ(FS_ReferencedPakPureChecksums(), c.expected);
  }

  // The game module's archive: the last one marked in search order.
  FS_ClearPakReferences(0);
  EXPECT_STREQ(FS_GamePureChecksum(), "");
  FindPak("c")->referenced = PAK_REF_GAME;
  FindPak("a")->referenced = PAK_REF_GAME;
  // The walk goes c, b, a, so a is the last one marked. Despite the function's name, the number is
  // the plain checksum.
  EXPECT_EQ(FS_GamePureChecksum(), std::to_string(Sum("a")));
}

TEST_F(FsPure, FileIsInPak) {
  Start();
  FS_Restart(77);
  struct Case {
    const char *path;
    const char *pureList;  // "b": only b is allowed
    int result;
    const char *pak;
  };
  // folder.txt lies outside the archives, a.txt is in an archive that the list leaves out, and the
  // name with ".." misses although b.txt exists.
  const Case cases[] = {
      {"maps/b.bsp", nullptr, 1, "b"}, {"\\MAPS\\B.BSP", nullptr, 1, "b"}, {"folder.txt", nullptr, -1, nullptr},
      {"a.txt", "b", -1, nullptr},     {"b.txt", "b", 1, "b"},              {"maps/../b.txt", nullptr, -1, nullptr},
  };
  for (const Case &c : cases) {
    FS_PureServerSetLoadedPaks(c.pureList ? std::to_string(Sum(c.pureList)).c_str() : "", "");
    // The odd start value shows that a miss leaves the caller's number alone.
    int pure = 12345;
    EXPECT_EQ(FS_FileIsInPAK(c.path, &pure), c.result) << c.path;
    EXPECT_EQ(pure, c.pak ? PureSum(c.pak) : 12345) << c.path;
  }
  FS_PureServerSetLoadedPaks("", "");
  EXPECT_EQ(FS_FileIsInPAK("a.txt", nullptr), 1);
  // A mere query must not mark an archive, or it would turn up in the referenced lists.
  for (const char *name : {"a", "b", "c"}) EXPECT_EQ(FindPak(name)->referenced, 0);
}

TEST_F(FsPure, ComparingAServersReferencedPaks) {
  Start();
  // Written after Start, so the file is on disk but not in the search list: a local copy that does
  // not match.
  Put(home, "mod/here.pk3", "an older copy");
  char needed[1024] = "untouched";
  EXPECT_EQ(FS_ComparePaks(needed, sizeof(needed), false), 0);
  EXPECT_STREQ(needed, "untouched");

  // Checksums and names pair up by position. The loaded a drops out, and so does the base-game
  // archive ovmain/pak0, which leaves missing, here and up.
  FS_PureServerSetReferencedPaks(va("%d 111 222 333 444", Sum("a")),
                                 "ovmain/a mod/missing mod/here ovmain/pak0 ../../up");
  struct Case {
    bool downloadList;
    int size;
    const char *expected;
  };
  // The download form gives "@remote@local" for each archive. As mod/here.pk3 exists, its local
  // name carries the wanted checksum in hex: 222 is 0xde, hence here.000000de.pk3. A size of 10
  // holds nine characters and the terminator.
  const Case cases[] = {
      {true, sizeof(needed), "@mod/missing.pk3@mod/missing.pk3@mod/here.pk3@mod/here.000000de.pk3@../../up.pk3@../../up.pk3"},
      {false, sizeof(needed),
       "mod/missing.pk3\nmod/here.pk3 (local file exists with wrong checksum)\n../../up.pk3\n"},
      {true, 10, "@mod/miss"},
  };
  for (const Case &c : cases) {
    memset(needed, 'x', sizeof(needed));
    std::string out;
    out = TestEnv_Capture([&] { EXPECT_EQ(FS_ComparePaks(needed, c.size, c.downloadList), 1); });
    EXPECT_STREQ(needed, c.expected);
    EXPECT_EQ(out, std::string("Need paks: ") + c.expected + "\n");
  }

  // With a list set and nothing needed, the buffer becomes an empty text; without a list it stayed
  // untouched.
  FS_PureServerSetReferencedPaks(va("%d %d", Sum("a"), Sum("b")), "ovmain/a ovmain/b");
  EXPECT_EQ(FS_ComparePaks(needed, sizeof(needed), true), 0);
  EXPECT_STREQ(needed, "");
}

TEST_F(FsPure, VerifyPak) {
  Start("mod");
  struct Case {
    const char *path;
    int result;
  };
  // The folder and the extension must both be given. m is loaded from mod, so ovmain/m.pk3 fails.
  const Case cases[] = {{"ovmain/a.pk3", 1}, {"OVMAIN/A.PK3", 1}, {"mod/m.pk3", 1},      {"ovmain/a", 0},
                        {"ovmain/zz.pk3", 0}, {"../ovmain/a.pk3", 0}, {"ovmain/m.pk3", 0}};
  for (const Case &c : cases) EXPECT_EQ(FS_VerifyPak(c.path), c.result) << c.path;
}

TEST_F(FsPure, OfficialPaks) {
  Pak(base, "ovmain/pak0.pk3", {{"official.txt", "o"}});
  Start();
  EXPECT_EQ(FS_VerifyOfficialPaks(), 1);  // no pure list
  const int pak0 = Sum("pak0");
  struct Case {
    std::string sums, names;
    int result;
    bool message;
  };
  // A list that does not name pak0 passes; one that names it with another checksum, here 99,
  // fails.
  const Case cases[] = {
      {std::to_string(pak0) + " " + std::to_string(Sum("a")), "ovmain/pak0 ovmain/a", 1, false},
      {"99 " + std::to_string(Sum("a")), "ovmain/pak0 ovmain/a", 0, true},
      {std::to_string(Sum("a")), "ovmain/a", 1, false},
  };
  for (const Case &c : cases) {
    FS_PureServerSetLoadedPaks(c.sums.c_str(), c.names.c_str());
    std::string out = TestEnv_Capture([&] { EXPECT_EQ(FS_VerifyOfficialPaks(), c.result) << c.names; });
    EXPECT_EQ(out, c.message ? "ERROR: Missing/corrupt official pak file ovmain/pak0\n" : "") << c.names;
  }
}

TEST(FsShift, ShiftedTexts) {
  EXPECT_STREQ(FS_ShiftStr("abc", 1), "bcd");
  EXPECT_STREQ(FS_ShiftStr("bcd", -1), "abc");
  EXPECT_STREQ(FS_ShiftStr("\xfe", 1), "\xff");
  EXPECT_STREQ(FS_ShiftStr("", 5), "");
  const std::string longText(2000, 'a');
  // The result holds 1023 characters and a terminator, so longer input is cut.
  EXPECT_EQ(strlen(FS_ShiftStr(longText.c_str(), 1)), 1023u);

  const char *text = "xxcgame.mp.i386.so";
  // The shift applies to the word, not to the text: "fjdph" moved down by 3 is "cgame", found
  // after "xx". Below, "cgame" moved up by 1 is "dhbnf", which does not occur.
  EXPECT_EQ(FS_ShiftedStrStr(text, "fjdph", -3), text + 2);
  EXPECT_EQ(FS_ShiftedStrStr(text, "cgame", 1), nullptr);
}

}  // namespace
