/*
 * Stands in for the engine behind the bot library: SetUp points the import table at the fakes
 * below and makes a fresh temporary folder, which the file calls read from. The fakes record
 * prints, blocks and open files in file-level variables, which the fixture's static counters and
 * TakePrints read back. TearDown reports handles left open, frees the hunk blocks and deletes the
 * folder. The last two functions turn lexer output into text that tests can compare.
 */
#include "botlib_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

std::string prints;
std::string gameDir;
std::set<void *> liveBlocks;
std::set<void *> hunkBlocks;
// Indexed by handle. Slot 0 stays empty because FakeOpen hands out 1 to 63 and gives 0 for a
// failed open.
FILE *files[64];

// Text beyond 4095 characters is cut. A print of type 3 is logged as "3:" and its text.
void FakePrint(int type, const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  prints += std::to_string(type) + ":" + text;
}

// With FailNextAllocs at 2, the next two calls return null and the third allocates. Hunk
// allocations ignore the counter.
void *FakeGetMemory(int size) {
  if (BotlibTest::FailNextAllocs > 0) {
    BotlibTest::FailNextAllocs--;
    return nullptr;
  }
  void *p = malloc(size);
  liveBlocks.insert(p);
  return p;
}

void FakeFreeMemory(void *block) {
  EXPECT_EQ(liveBlocks.erase(block), 1u) << "freed a block that is not live";
  free(block);
}

// The import table gets no call to free these, so they stay until TearDown.
void *FakeHunkAlloc(int size) {
  void *p = malloc(size);
  hunkBlocks.insert(p);
  return p;
}

// Returns the file's size, so an empty file gives 0 and -1 marks a failure: a mode other than
// reading, a path that is not a regular file, or no free slot.
int FakeOpen(const char *path, int *handle, int mode) {
  *handle = 0;
  if (mode != BOTLIB_FS_READ) return -1;
  std::string full = gameDir + "/" + path;
  struct stat st;
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  for (int i = 1; i < 64; i++) {
    if (!files[i]) {
      files[i] = fopen(full.c_str(), "rb");
      if (!files[i]) return -1;
      *handle = i;
      return static_cast<int>(st.st_size);
    }
  }
  return -1;
}

int FakeRead(void *buffer, int length, int handle) {
  if (handle < 1 || handle > 63 || !files[handle]) {
    ADD_FAILURE() << "read of a file that is not open";
    return 0;
  }
  // An item size of 1 makes the result a byte count, which is short at the end of the file.
  return static_cast<int>(fread(buffer, 1, length, files[handle]));
}

void FakeClose(int handle) {
  if (handle < 1 || handle > 63 || !files[handle]) {
    ADD_FAILURE() << "close of a file that is not open";
    return;
  }
  fclose(files[handle]);
  files[handle] = nullptr;
}

int FakeSeek(int handle, long offset, int origin) {
  if (handle < 1 || handle > 63 || !files[handle]) return -1;
  // An origin that is neither set nor end counts from the current position.
  int whence = origin == BOTLIB_FS_SEEK_SET ? SEEK_SET : origin == BOTLIB_FS_SEEK_END ? SEEK_END : SEEK_CUR;
  return fseek(files[handle], offset, whence);
}

// An engine world with nothing in it: every trace runs its whole way and
// every point sees every other.
void FakeEmptyTrace(bot_trace_t *trace, const vector3_t, const vector3_t, const vector3_t, const vector3_t end, int,
                    int) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  for (int k = 0; k < 3; k++) trace->endPos[k] = end[k];
  trace->entityNum = 1023;
}

int FakeInPVS(const vector3_t, const vector3_t) { return 1; }

void RemoveTree(const std::string &path) {
  std::string command = "rm -rf '" + path + "'";
  if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
}

}  // namespace

int BotlibTest::FailNextAllocs = 0;

void BotlibTest::SetUp() {
  prints.clear();
  // Must be a writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/botlibtest.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  gameDir = pattern;
  FailNextAllocs = 0;
  // Entries not assigned below stay null; a test that needs another one, such as BotClientCommand,
  // sets it after this SetUp.
  memset(&botimport, 0, sizeof(botimport));
  botimport.Print = FakePrint;
  botimport.GetMemory = FakeGetMemory;
  botimport.FreeMemory = FakeFreeMemory;
  botimport.HunkAlloc = FakeHunkAlloc;
  botimport.FS_FOpenFileByMode = FakeOpen;
  botimport.FS_Read = FakeRead;
  botimport.FS_FCloseFile = FakeClose;
  botimport.FS_Seek = FakeSeek;
  botimport.Trace = FakeEmptyTrace;
  botimport.inPVS = FakeInPVS;
  // The library set-up reads the weapon config; an empty one defines none.
  WriteFile("botfiles/weapons.c", "");
  WriteFile("botfiles/items.c", "");
}

void BotlibTest::TearDown() {
  LibVarDeAllocAll();
  for (int i = 1; i < 64; i++) {
    if (files[i]) {
      ADD_FAILURE() << "file handle " << i << " left open";
      fclose(files[i]);
      files[i] = nullptr;
    }
  }
  for (void *p : hunkBlocks) free(p);
  hunkBlocks.clear();
  RemoveTree(gameDir);
}

std::string BotlibTest::TakePrints() {
  std::string out;
  // The swap leaves the log empty, so the next call returns just the newer prints.
  out.swap(prints);
  return out;
}

void BotlibTest::WriteFile(const std::string &path, const std::string &text) {
  std::string full = gameDir + "/" + path;
  // The search starts past the game folder's own slash: "botfiles/items.c" creates only
  // "botfiles". A folder that already exists makes mkdir fail harmlessly, and a real problem shows
  // up in the fopen check.
  for (size_t slash = full.find('/', gameDir.size() + 1); slash != std::string::npos;
       slash = full.find('/', slash + 1)) {
    mkdir(full.substr(0, slash).c_str(), 0755);
  }
  FILE *f = fopen(full.c_str(), "wb");
  ASSERT_NE(f, nullptr) << full;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

const std::string &BotlibTest::GameDir() const { return gameDir; }

int BotlibTest::LiveBlocks() { return static_cast<int>(liveBlocks.size()); }
int BotlibTest::LiveHunkBlocks() { return static_cast<int>(hunkBlocks.size()); }
int BotlibTest::OpenFiles() {
  int n = 0;
  for (FILE *f : files) n += f != nullptr;
  return n;
}

#include "botlib/script_lexer.h"

std::string DescribeToken(const script_token_t &token) {
  char head[64];
  snprintf(head, sizeof(head), "%d|%x|", token.type, token.subtype);
  std::string out = head;
  out += token.string;
  if (token.type == TOKEN_NUMBER) {
    char values[96];
    snprintf(values, sizeof(values), "|%u|%.10Lg", token.intvalue, token.floatvalue);
    out += values;
  }
  return out;
}

std::string LexAll(const std::string &text, int flags) {
  script_reader_t *script = LoadScriptMemory(text.data(), static_cast<int>(text.size()), "lex.c");
  EXPECT_NE(script, nullptr);
  if (!script) return "";
  // Set before the first read so that the flags hold for the whole text.
  SetScriptFlags(script, flags);
  std::string out;
  script_token_t token;
  while (PS_ReadToken(script, &token)) {
    if (!out.empty()) out += ' ';
    out += DescribeToken(token);
  }
  FreeScript(script);
  return out;
}
