// The pk3 (zip) reader on archives written by Python's zipfile module and the
// zip command, and on damaged variants of them. The archives are generated at
// run time by tools/fixtures/make_archives.py into a temporary folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/unzip.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

struct ManifestEntry {
  std::string name;
  uint32_t size;
  uint32_t crc;
};

struct Fixtures {
  std::string dir;
  std::map<std::string, std::vector<ManifestEntry>> manifest;
};

const Fixtures &Archives() {
  static Fixtures fx;
  if (!fx.dir.empty()) return fx;
  std::string tmpl = (fs::temp_directory_path() / "ov_pk3_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return fx;
  }
  fx.dir = tmpl;
  std::atexit([] { fs::remove_all(fx.dir); });
  std::string cmd = "python3 '" OV_SOURCE_DIR "/tools/fixtures/make_archives.py' '" + fx.dir + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "fixture generator failed: " << cmd;
  std::ifstream in(fx.dir + "/manifest.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string archive, name, size, crc;
    std::getline(fields, archive, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, crc, '\t');
    fx.manifest[archive].push_back({name, (uint32_t)std::stoul(size), (uint32_t)std::stoul(crc, nullptr, 16)});
  }
  return fx;
}

std::string ArchivePath(const std::string &name) { return Archives().dir + "/" + name; }

int OpenDescriptors() {
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) n++;
  return n;
}

uint32_t Crc(const std::string &data) {
  return (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(data.data()), (uInt)data.size());
}

std::string CurrentName(zip_state_t *zip) {
  char name[ZIP_MAX_NAME + 1] = {};
  if (unzGetCurrentFileInfo(zip, nullptr, name, ZIP_MAX_NAME, nullptr, 0, nullptr, 0) != ZIP_OK) return "<error>";
  return name;
}

struct Walked {
  std::vector<std::string> names;
  std::vector<uint32_t> positions;
  int last;  // the result that ended the walk
};

// Walks the whole central directory, reading each name; a bound keeps a
// faulty reader from looping forever.
Walked Walk(zip_state_t *zip) {
  Walked w;
  zip_global_info_t global;
  unzGetGlobalInfo(zip, &global);
  int err = unzGoToFirstFile(zip);
  for (uint32_t i = 0; err == ZIP_OK && i <= global.entryCount; i++) {
    char name[ZIP_MAX_NAME + 1] = {};
    err = unzGetCurrentFileInfo(zip, nullptr, name, ZIP_MAX_NAME, nullptr, 0, nullptr, 0);
    if (err != ZIP_OK) break;
    w.names.push_back(name);
    uint32_t pos;
    unzGetCurrentFileInfoPosition(zip, &pos);
    w.positions.push_back(pos);
    err = unzGoToNextFile(zip);
  }
  w.last = err;
  return w;
}

// Reads the open entry to its end in requests of `piece` bytes. Gives the
// first negative result, or 0 when the entry ended normally. Every byte after
// those delivered by a call must stay untouched.
int ReadOpen(zip_state_t *zip, std::string *out, int piece, int maxCalls = 1 << 22) {
  std::vector<char> buf(piece + 16, '#');
  for (int calls = 0; calls < maxCalls; calls++) {
    int n = unzReadCurrentFile(zip, buf.data(), piece);
    if (n < 0) return n;
    if (n > piece) {
      ADD_FAILURE() << "delivered " << n << " bytes for a request of " << piece;
      return ZIP_INTERNAL_ERROR;
    }
    if (std::find_if(buf.begin() + n, buf.end(), [](char c) { return c != '#'; }) != buf.end()) {
      ADD_FAILURE() << "wrote past the " << n << " bytes delivered";
      return ZIP_INTERNAL_ERROR;
    }
    if (n == 0) return 0;
    out->append(buf.data(), n);
    memset(buf.data(), '#', n);
  }
  ADD_FAILURE() << "the entry never ended";
  return ZIP_INTERNAL_ERROR;
}

// Opens the current entry, reads it whole and closes it.
int ReadCurrent(zip_state_t *zip, std::string *out, int piece = 4096) {
  int err = unzOpenCurrentFile(zip);
  if (err != ZIP_OK) return err;
  err = ReadOpen(zip, out, piece);
  int closed = unzCloseCurrentFile(zip);
  return err != ZIP_OK ? err : closed;
}

int SelectEntry(zip_state_t *zip, int index) {
  int err = unzGoToFirstFile(zip);
  for (int i = 0; i < index && err == ZIP_OK; i++) err = unzGoToNextFile(zip);
  return err;
}

class Unzip : public testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    ASSERT_FALSE(Archives().manifest.empty());
    zoneBefore = Z_AvailableMemory();
    fdsBefore = OpenDescriptors();
  }
  void TearDown() override {
    // Every state and open entry was closed: no zone block and no OS file left.
    EXPECT_EQ(Z_AvailableMemory(), zoneBefore);
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
  }
  zip_state_t *Open(const std::string &name) {
    zip_state_t *zip = unzOpen(ArchivePath(name).c_str());
    EXPECT_NE(zip, nullptr) << name;
    return zip;
  }
  int zoneBefore = 0;
  int fdsBefore = 0;
};

TEST_F(Unzip, ReadsArchivesOfRealTools) {
  static const struct {
    const char *archive;
    uint32_t bytesBefore;
    const char *comment;
    bool descriptors;  // every entry's sizes follow its data
  } cases[] = {
      {"py_mixed.pk3", 0, "", false},
      {"py_prefix.pk3", 100, "", false},
      {"py_comment2000.pk3", 0, nullptr, false},
      {"py_comment_edge.pk3", 0, nullptr, false},
      {"zip_deflated.pk3", 0, "", false},
      {"zip_stored.pk3", 0, "", false},
      {"zip_comment.pk3", 0, "archive comment from zip", false},
      {"zip_stream.pk3", 0, "", true},
      {"small.pk3", 0, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.archive);
    const auto &expected = Archives().manifest.at(c.archive);
    zip_state_t *zip = Open(c.archive);
    if (!zip) continue;
    EXPECT_EQ(zip->bytesBefore, c.bytesBefore);
    zip_global_info_t global;
    ASSERT_EQ(unzGetGlobalInfo(zip, &global), ZIP_OK);
    EXPECT_EQ(global.entryCount, expected.size());
    if (c.comment) {
      char comment[64];
      EXPECT_EQ(unzGetGlobalComment(zip, comment, sizeof(comment)), (int)strlen(c.comment));
      EXPECT_STREQ(comment, c.comment);
    }

    Walked w = Walk(zip);
    EXPECT_EQ(w.last, ZIP_END_OF_LIST);
    ASSERT_EQ(w.names.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(w.names[i], expected[i].name);
      ASSERT_EQ(unzSetCurrentFileInfoPosition(zip, w.positions[i]), ZIP_OK);
      zip_entry_info_t info;
      ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), ZIP_OK);
      EXPECT_EQ((info.flags & 8) != 0, c.descriptors && info.uncompressedSize > 0);
      std::string data;
      EXPECT_EQ(ReadCurrent(zip, &data), ZIP_OK);
      EXPECT_EQ(data.size(), expected[i].size);
      EXPECT_EQ(Crc(data), expected[i].crc);
    }
    unzClose(zip);
  }
}

// Offsets in the archive count from the start of the archive data, so data
// in front of it changes only bytesBefore.
TEST_F(Unzip, DataInFrontShiftsNoStoredPosition) {
  zip_state_t *plain = Open("py_mixed.pk3");
  zip_state_t *shifted = Open("py_prefix.pk3");
  ASSERT_TRUE(plain && shifted);
  EXPECT_EQ(shifted->endRecordPos, plain->endRecordPos + 100);
  EXPECT_EQ(shifted->centralOffset, plain->centralOffset);
  EXPECT_EQ(Walk(shifted).positions, Walk(plain).positions);
  unzClose(plain);
  unzClose(shifted);
}

TEST_F(Unzip, RefusesArchivesWithoutAValidEndRecord) {
  static const char *const cases[] = {
      "bad_end_signature.pk3",     "bad_disk_nonzero.pk3",      "bad_central_disk_nonzero.pk3",
      "bad_count_mismatch.pk3",    "bad_central_past_end.pk3",  "bad_central_offset_huge.pk3",
      "bad_truncated_central.pk3", "bad_signature_at_tail.pk3", "bad_empty_archive.pk3",
      "bad_garbage.pk3",           "bad_tiny.pk3",              "bad_empty_file.pk3",
      "py_comment_far.pk3",  // end record more than 65535 bytes before the end
      "no_such_archive.pk3",
  };
  for (const char *name : cases) {
    zip_state_t *zip = unzOpen(ArchivePath(name).c_str());
    EXPECT_EQ(zip, nullptr) << name;
    if (zip) unzClose(zip);
  }
}

TEST_F(Unzip, DamagedCentralDirectoryEndsTheWalk) {
  static const struct {
    const char *archive;
    std::vector<std::string> names;
    int last;
  } cases[] = {
      {"bad_central_signature.pk3", {"a.txt"}, ZIP_BAD_ZIP_FILE},
      {"bad_count_larger.pk3", {"a.txt", "b.txt", "c.txt"}, ZIP_BAD_ZIP_FILE},
      {"bad_name_length_huge.pk3", {"a.txt"}, ZIP_ERRNO},
      {"bad_extra_length_huge.pk3", {"a.txt"}, ZIP_ERRNO},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.archive);
    zip_state_t *zip = Open(c.archive);
    if (!zip) continue;
    Walked w = Walk(zip);
    EXPECT_EQ(w.names, c.names);
    EXPECT_EQ(w.last, c.last);
    // The walk cannot go on past the break: at most one more failed step,
    // then no current entry is left.
    int next = unzGoToNextFile(zip);
    EXPECT_NE(next, ZIP_OK);
    if (next != ZIP_END_OF_LIST) {
      EXPECT_EQ(unzGoToNextFile(zip), ZIP_END_OF_LIST);
    }
    EXPECT_EQ(unzOpenCurrentFile(zip), ZIP_PARAM_ERROR);
    // The entries before the break still read.
    std::string data;
    ASSERT_EQ(unzGoToFirstFile(zip), ZIP_OK);
    EXPECT_EQ(ReadCurrent(zip, &data), ZIP_OK);
    EXPECT_EQ(data, "alpha");
    unzClose(zip);
  }
}

TEST_F(Unzip, LocalHeaderMustMatchTheCentralRecord) {
  static const struct {
    const char *archive;
    int entry;
    int result;
  } cases[] = {
      {"small.pk3", 0, ZIP_OK},
      {"bad_local_signature.pk3", 0, ZIP_BAD_ZIP_FILE},
      {"bad_local_method_mismatch.pk3", 0, ZIP_BAD_ZIP_FILE},
      {"bad_local_crc_mismatch.pk3", 0, ZIP_BAD_ZIP_FILE},
      {"bad_local_csize_mismatch.pk3", 0, ZIP_BAD_ZIP_FILE},
      {"bad_local_usize_mismatch.pk3", 0, ZIP_BAD_ZIP_FILE},
      {"bad_local_name_length_mismatch.pk3", 0, ZIP_BAD_ZIP_FILE},
      {"bad_local_offset_past_end.pk3", 0, ZIP_BAD_ZIP_FILE},
      // The data would lie outside the entries: past the end of the file,
      // beyond a local extra field that runs off the file, or in the
      // central directory.
      {"bad_sizes_past_end.pk3", 2, ZIP_BAD_ZIP_FILE},
      {"bad_local_extra_huge.pk3", 2, ZIP_BAD_ZIP_FILE},
      {"bad_data_into_central.pk3", 2, ZIP_BAD_ZIP_FILE},
      {"py_bzip2.pk3", 0, ZIP_BAD_ZIP_FILE},                  // method 12
      {"bad_descriptor_zero_sizes.pk3", 1, ZIP_OK},           // flag 8: local sizes not compared
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.archive);
    zip_state_t *zip = Open(c.archive);
    if (!zip) continue;
    ASSERT_EQ(SelectEntry(zip, c.entry), ZIP_OK);
    EXPECT_EQ(unzOpenCurrentFile(zip), c.result);
    if (c.result != ZIP_OK) {
      char b[4];
      EXPECT_EQ(unzReadCurrentFile(zip, b, 4), ZIP_PARAM_ERROR);  // stays unopened
      EXPECT_EQ(unzCloseCurrentFile(zip), ZIP_PARAM_ERROR);
    } else {
      unzCloseCurrentFile(zip);
    }
    unzClose(zip);
  }
}

TEST_F(Unzip, DeliversWhatTheDataHolds) {
  const std::string bravo = [] {
    std::string s;
    for (int i = 0; i < 20; i++) s += "bravo";
    return s;
  }();
  static const int kPrefixOnly = 1;
  const struct {
    const char *archive;
    int entry;
    int result;
    std::string data;
    int flags;
  } cases[] = {
      {"bad_descriptor_zero_sizes.pk3", 1, ZIP_OK, bravo, 0},  // the central sizes are used
      {"bad_stored_crc_wrong.pk3", 0, ZIP_OK, "alphx", 0},     // no CRC comparison
      {"bad_stored_short_compressed.pk3", 2, ZIP_OK, "cha", 0},
      {"bad_deflate_cut_short.pk3", 1, ZIP_OK, bravo, kPrefixOnly},
      {"bad_deflate_usize_small.pk3", 1, ZIP_OK, "bravobravo", 0},  // no more than the records claim
      {"bad_corrupt_deflate.pk3", 1, Z_DATA_ERROR, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.archive);
    zip_state_t *zip = Open(c.archive);
    if (!zip) continue;
    ASSERT_EQ(SelectEntry(zip, c.entry), ZIP_OK);
    ASSERT_EQ(unzOpenCurrentFile(zip), ZIP_OK);
    std::string data;
    EXPECT_EQ(ReadOpen(zip, &data, 1000), c.result);
    if (c.flags & kPrefixOnly) {
      EXPECT_LT(data.size(), c.data.size());
      EXPECT_EQ(data, c.data.substr(0, data.size()));
    } else if (c.result == ZIP_OK) {
      EXPECT_EQ(data, c.data);
    }
    EXPECT_EQ(unzCloseCurrentFile(zip), ZIP_OK);
    unzClose(zip);
  }
}

// Requests of every size give the same bytes, including requests smaller
// than what one inflate step holds back.
TEST_F(Unzip, ReadsInRequestsOfAnySize) {
  zip_state_t *zip = Open("py_mixed.pk3");
  ASSERT_TRUE(zip);
  const auto &expected = Archives().manifest.at("py_mixed.pk3");
  // maps/Big.bsp, scripts/repeat.txt, scripts/short.txt (all deflated; the
  // last one's input is used up while the decompressor still holds output).
  for (int entry : {1, 3, 5}) {
    for (int piece : {1, 7, 1000, 65537, 400000}) {
      SCOPED_TRACE(testing::Message() << expected[entry].name << " in pieces of " << piece);
      ASSERT_EQ(SelectEntry(zip, entry), ZIP_OK);
      std::string data;
      EXPECT_EQ(ReadCurrent(zip, &data, piece), ZIP_OK);
      EXPECT_EQ(data.size(), expected[entry].size);
      EXPECT_EQ(Crc(data), expected[entry].crc);
    }
  }
  unzClose(zip);
}

TEST_F(Unzip, ReadRequestEdges) {
  zip_state_t *zip = Open("py_mixed.pk3");
  ASSERT_TRUE(zip);
  char buf[16] = {};
  EXPECT_EQ(unzReadCurrentFile(zip, buf, 4), ZIP_PARAM_ERROR);  // nothing open
  EXPECT_EQ(unztell(zip), ZIP_PARAM_ERROR);
  EXPECT_EQ(unzeof(zip), ZIP_PARAM_ERROR);
  EXPECT_EQ(unzReadCurrentFile(nullptr, buf, 4), ZIP_PARAM_ERROR);
  EXPECT_EQ(unzOpenCurrentFile(zip), ZIP_PARAM_ERROR);  // no entry selected yet

  ASSERT_EQ(unzLocateFile(zip, "readme.txt", 1), ZIP_END_OF_LIST);  // still none selected
  ASSERT_EQ(SelectEntry(zip, 4), ZIP_OK);                              // four.txt, 4 bytes
  ASSERT_EQ(unzOpenCurrentFile(zip), ZIP_OK);
  EXPECT_EQ(unzReadCurrentFile(zip, buf, 0), 0);
  EXPECT_EQ(unzReadCurrentFile(zip, buf, -1), ZIP_PARAM_ERROR);
  EXPECT_EQ(unzeof(zip), 0);
  EXPECT_EQ(unzReadCurrentFile(zip, buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "1234");
  EXPECT_EQ(unzReadCurrentFile(zip, buf, 10), 0);
  EXPECT_EQ(unztell(zip), 4);
  EXPECT_EQ(unzeof(zip), 1);

  // Opening again rewinds; opening while open closes the first open.
  ASSERT_EQ(unzOpenCurrentFile(zip), ZIP_OK);
  EXPECT_EQ(unztell(zip), 0);
  EXPECT_EQ(unzReadCurrentFile(zip, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "12");
  EXPECT_EQ(unzCloseCurrentFile(zip), ZIP_OK);

  ASSERT_EQ(SelectEntry(zip, 2), ZIP_OK);  // empty.dat
  ASSERT_EQ(unzOpenCurrentFile(zip), ZIP_OK);
  EXPECT_EQ(unzeof(zip), 1);
  EXPECT_EQ(unzReadCurrentFile(zip, buf, 10), 0);
  // Closing the archive closes the open entry with it.
  EXPECT_EQ(unzClose(zip), ZIP_OK);
  EXPECT_EQ(unzClose(nullptr), ZIP_PARAM_ERROR);
}

TEST_F(Unzip, SelectsEntriesByCentralPosition) {
  zip_state_t *zip = Open("py_mixed.pk3");
  ASSERT_TRUE(zip);
  const auto &expected = Archives().manifest.at("py_mixed.pk3");
  Walked w = Walk(zip);
  ASSERT_EQ(w.positions.size(), expected.size());
  for (size_t i = expected.size(); i-- > 0;) {
    SCOPED_TRACE(expected[i].name);
    ASSERT_EQ(unzSetCurrentFileInfoPosition(zip, w.positions[i]), ZIP_OK);
    EXPECT_EQ(CurrentName(zip), expected[i].name);
    uint32_t pos = 0;
    unzGetCurrentFileInfoPosition(zip, &pos);
    EXPECT_EQ(pos, w.positions[i]);
    std::string data;
    EXPECT_EQ(ReadCurrent(zip, &data), ZIP_OK);
    EXPECT_EQ(Crc(data), expected[i].crc);
  }
  // A position that holds no central record is taken, but selects nothing.
  EXPECT_EQ(unzSetCurrentFileInfoPosition(zip, w.positions[1] + 3), ZIP_OK);
  EXPECT_EQ(zip->entryOk, 0);
  EXPECT_EQ(unzOpenCurrentFile(zip), ZIP_PARAM_ERROR);
  EXPECT_EQ(unzGoToNextFile(zip), ZIP_END_OF_LIST);
  EXPECT_EQ(unzSetCurrentFileInfoPosition(zip, 0xfffffff0u), ZIP_OK);
  EXPECT_EQ(zip->entryOk, 0);
  unzClose(zip);
}

TEST_F(Unzip, ReopenedStatesReadIndependently) {
  const std::string path = ArchivePath("py_mixed.pk3");
  const auto &expected = Archives().manifest.at("py_mixed.pk3");
  zip_state_t *a = Open("py_mixed.pk3");
  ASSERT_TRUE(a);
  EXPECT_EQ(unzReOpen(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(unzReOpen(ArchivePath("missing.pk3").c_str(), a), nullptr);

  // The copy keeps the selected entry but not the open one.
  ASSERT_EQ(SelectEntry(a, 1), ZIP_OK);
  ASSERT_EQ(unzOpenCurrentFile(a), ZIP_OK);
  zip_state_t *b = unzReOpen(path.c_str(), a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->file, a->file);
  EXPECT_EQ(b->openEntry, nullptr);
  EXPECT_EQ(CurrentName(b), "maps/Big.bsp");

  ASSERT_EQ(SelectEntry(a, 3), ZIP_OK);
  ASSERT_EQ(unzOpenCurrentFile(a), ZIP_OK);
  ASSERT_EQ(unzOpenCurrentFile(b), ZIP_OK);
  std::string da, db;
  std::vector<char> buf(5000);
  for (bool more = true; more;) {
    int na = unzReadCurrentFile(a, buf.data(), (int)buf.size());
    ASSERT_GE(na, 0);
    da.append(buf.data(), na);
    int nb = unzReadCurrentFile(b, buf.data(), (int)buf.size());
    ASSERT_GE(nb, 0);
    db.append(buf.data(), nb);
    more = na > 0 || nb > 0;
  }
  EXPECT_EQ(Crc(da), expected[3].crc);
  EXPECT_EQ(Crc(db), expected[1].crc);

  // Closing the original leaves the copy usable.
  unzClose(a);
  ASSERT_EQ(unzOpenCurrentFile(b), ZIP_OK);
  EXPECT_EQ(unzReadCurrentFile(b, buf.data(), 10), 10);
  unzClose(b);
}

// Other reads on the same OS file between two reads of an open entry (a
// directory walk, a second handle sharing the state) do not change the bytes
// the entry delivers.
TEST_F(Unzip, OtherReadsDoNotDisturbAnOpenEntry) {
  zip_state_t *zip = Open("py_mixed.pk3");
  ASSERT_TRUE(zip);
  const auto &expected = Archives().manifest.at("py_mixed.pk3");
  ASSERT_EQ(SelectEntry(zip, 1), ZIP_OK);  // more than one input chunk
  ASSERT_EQ(unzOpenCurrentFile(zip), ZIP_OK);
  std::string data;
  std::vector<char> buf(30000);
  for (int n; (n = unzReadCurrentFile(zip, buf.data(), (int)buf.size())) > 0;) {
    data.append(buf.data(), n);
    Walk(zip);
    char comment[8];
    unzGetGlobalComment(zip, comment, sizeof(comment));
  }
  EXPECT_EQ(data.size(), expected[1].size);
  EXPECT_EQ(Crc(data), expected[1].crc);
  unzClose(zip);
}

TEST_F(Unzip, LocatesNamesByWalking) {
  zip_state_t *zip = Open("py_mixed.pk3");
  ASSERT_TRUE(zip);
  const std::string tooLong(ZIP_MAX_NAME, 'n');
  static const struct {
    const char *name;
    int caseSensitivity;
    int result;
  } cases[] = {
      {"maps/Big.bsp", 1, ZIP_OK},
      {"maps/Big.bsp", 0, ZIP_OK},
      {"maps/big.bsp", 1, ZIP_END_OF_LIST},
      {"maps/big.bsp", 0, ZIP_END_OF_LIST},
      {"MAPS/BIG.BSP", 2, ZIP_OK},
      {"four.txt", 2, ZIP_OK},
      {"four.tx", 2, ZIP_END_OF_LIST},
      {"", 2, ZIP_END_OF_LIST},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " / " << c.caseSensitivity);
    ASSERT_EQ(SelectEntry(zip, 2), ZIP_OK);  // empty.dat
    EXPECT_EQ(unzLocateFile(zip, c.name, c.caseSensitivity), c.result);
    if (c.result == ZIP_OK) {
      EXPECT_EQ(unzStringFileNameCompare(CurrentName(zip).c_str(), c.name, 2), 0);
    } else {
      // Nothing found: the entry from before the call is current again.
      EXPECT_EQ(zip->entryIndex, 2u);
      EXPECT_EQ(CurrentName(zip), "empty.dat");
      EXPECT_EQ(zip->entryInfo.nameLength, 9u);
      std::string data = "unchanged";
      EXPECT_EQ(ReadCurrent(zip, &data), ZIP_OK);
      EXPECT_EQ(data, "unchanged");
    }
  }
  EXPECT_EQ(unzLocateFile(zip, tooLong.c_str(), 2), ZIP_PARAM_ERROR);
  EXPECT_EQ(unzLocateFile(zip, tooLong.substr(1).c_str(), 2), ZIP_END_OF_LIST);
  unzClose(zip);
}

TEST(UnzipNames, CompareFoldsLettersUpward) {
  static const struct {
    const char *a, *b;
    int caseSensitivity;
    int result;
  } cases[] = {
      {"abc", "abc", 1, 0},  {"abc", "ABC", 1, 1},   {"abc", "ABC", 0, 1},  {"abc", "ABC", 2, 0},
      {"abc", "abd", 2, -1}, {"ab", "abc", 2, -1},   {"abc", "ab", 2, 1},   {"", "", 2, 0},
      {"_", "a", 1, -1},     {"_", "a", 2, 1},  // folded to upper case, '_' sorts after letters
      {"[", "z", 2, 1},      {"@", "a", 5, -1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(unzStringFileNameCompare(c.a, c.b, c.caseSensitivity), c.result)
        << c.a << " / " << c.b << " / " << c.caseSensitivity;
  }
}

TEST_F(Unzip, EntryInformation) {
  zip_state_t *zip = Open("py_mixed.pk3");
  ASSERT_TRUE(zip);

  // Fields and the split date.
  static const struct {
    int entry;
    uint32_t method, size, crc, nameLength, extraLength, commentLength;
    zip_date_t date;
  } cases[] = {
      {0, 0, 14, 0x06f18375, 10, 0, 0, {58, 45, 13, 14, 6, 2021}},
      {4, 0, 4, 0x9be3e0a3, 8, 8, 13, {6, 4, 3, 2, 0, 1999}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_EQ(SelectEntry(zip, c.entry), ZIP_OK);
    zip_entry_info_t info;
    ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), ZIP_OK);
    EXPECT_EQ(info.method, c.method);
    EXPECT_EQ(info.compressedSize, c.size);
    EXPECT_EQ(info.uncompressedSize, c.size);
    EXPECT_EQ(info.crc, c.crc);
    EXPECT_EQ(info.nameLength, c.nameLength);
    EXPECT_EQ(info.extraLength, c.extraLength);
    EXPECT_EQ(info.commentLength, c.commentLength);
    EXPECT_EQ(info.date.second, c.date.second);
    EXPECT_EQ(info.date.minute, c.date.minute);
    EXPECT_EQ(info.date.hour, c.date.hour);
    EXPECT_EQ(info.date.day, c.date.day);
    EXPECT_EQ(info.date.month, c.date.month);
    EXPECT_EQ(info.date.year, c.date.year);
  }

  // Name, extra field and comment of four.txt into buffers of each size:
  // texts are terminated only when there is room; nothing is written past
  // the given size.
  static const struct {
    uint32_t size;
    const char *name, *extra, *comment;  // expected buffer contents, '#' untouched
  } buffers[] = {
      {20, "four.txt\0###########", "\xfe\xca\x04\x00TEST############", "entry comment\0######"},
      {9, "four.txt\0###########", "\xfe\xca\x04\x00TEST############", "entry com###########"},
      {8, "four.txt############", "\xfe\xca\x04\x00TEST############", "entry co############"},
      {3, "fou#################", "\xfe\xca\x04#################", "ent#################"},
  };
  ASSERT_EQ(SelectEntry(zip, 4), ZIP_OK);
  for (const auto &b : buffers) {
    SCOPED_TRACE(b.size);
    char name[20], extra[20], comment[20];
    memset(name, '#', sizeof(name));
    memset(extra, '#', sizeof(extra));
    memset(comment, '#', sizeof(comment));
    ASSERT_EQ(unzGetCurrentFileInfo(zip, nullptr, name, b.size, extra, b.size, comment, b.size), ZIP_OK);
    EXPECT_EQ(std::string(name, 20), std::string(b.name, 20));
    EXPECT_EQ(std::string(extra, 20), std::string(b.extra, 20));
    EXPECT_EQ(std::string(comment, 20), std::string(b.comment, 20));
  }

  // The local extra field of the open entry, read in two steps.
  char extra[16];
  EXPECT_EQ(unzGetLocalExtrafield(zip, nullptr, 0), ZIP_PARAM_ERROR);
  ASSERT_EQ(unzOpenCurrentFile(zip), ZIP_OK);
  EXPECT_EQ(unzGetLocalExtrafield(zip, nullptr, 0), 8);
  EXPECT_EQ(unzGetLocalExtrafield(zip, extra, 3), 3);
  EXPECT_EQ(std::string(extra, 3), "\xfe\xca\x04");
  EXPECT_EQ(unzGetLocalExtrafield(zip, nullptr, 0), 5);
  EXPECT_EQ(unzGetLocalExtrafield(zip, extra, sizeof(extra)), 5);
  EXPECT_EQ(std::string(extra, 5), std::string("\x00TEST", 5));
  EXPECT_EQ(unzGetLocalExtrafield(zip, extra, sizeof(extra)), 0);
  char data[8];
  EXPECT_EQ(unzReadCurrentFile(zip, data, 8), 4);  // the data still follows the field
  EXPECT_EQ(std::string(data, 4), "1234");
  unzClose(zip);
}

TEST_F(Unzip, ArchiveComment) {
  zip_state_t *zip = Open("py_comment2000.pk3");
  ASSERT_TRUE(zip);
  zip_global_info_t global;
  unzGetGlobalInfo(zip, &global);
  EXPECT_EQ(global.commentSize, 2000u);
  std::vector<char> buf(3000, '#');
  EXPECT_EQ(unzGetGlobalComment(zip, buf.data(), 10), 10);
  EXPECT_EQ(std::string(buf.data(), 11), "cccccccccc#");  // no room for a terminator
  EXPECT_EQ(unzGetGlobalComment(zip, buf.data(), (uint32_t)buf.size()), 2000);
  EXPECT_EQ(std::string(buf.data()), std::string(2000, 'c'));
  unzClose(zip);

  // A comment length that runs past the end of the file.
  zip = Open("bad_comment_past_end.pk3");
  ASSERT_TRUE(zip);
  EXPECT_EQ(Walk(zip).names.size(), 3u);
  EXPECT_EQ(unzGetGlobalComment(zip, buf.data(), (uint32_t)buf.size()), ZIP_ERRNO);
  unzClose(zip);
}

// Every truncation of a small archive and every byte of it overwritten: the
// reader refuses or reads, never crashes, never loops, never delivers more
// than asked, and frees what it took.
TEST_F(Unzip, SurvivesEveryTruncationAndOverwrittenByte) {
  std::ifstream in(ArchivePath("small.pk3"), std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(original.size(), 100u);
  const std::string path = Archives().dir + "/damaged.pk3";

  std::vector<std::string> variants;
  for (size_t len = 0; len < original.size(); len++) variants.push_back(original.substr(0, len));
  for (size_t i = 0; i < original.size(); i++) {
    for (char value : {'\xff', '\x00', '\x7f'}) {
      std::string v = original;
      v[i] = value;
      variants.push_back(v);
    }
  }

  int opened = 0;
  for (size_t v = 0; v < variants.size(); v++) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << variants[v];
    zip_state_t *zip = unzOpen(path.c_str());
    if (!zip) continue;
    opened++;
    int err = unzGoToFirstFile(zip);
    for (int i = 0; err == ZIP_OK && i < 70000; i++) {
      CurrentName(zip);
      if (unzOpenCurrentFile(zip) == ZIP_OK) {
        std::string data;
        ReadOpen(zip, &data, 7, 1 << 20);
        unzCloseCurrentFile(zip);
      }
      err = unzGoToNextFile(zip);
    }
    EXPECT_NE(err, ZIP_OK) << "variant " << v << " walked without end";
    unzLocateFile(zip, "c.txt", 2);
    unzClose(zip);
  }
  EXPECT_GT(opened, 0);
  Z_CheckHeap();
}

}  // namespace
