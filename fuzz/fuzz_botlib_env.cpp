/*
 * Stands in for the engine while a fuzz target drives the bot library. BotFuzz_Start installs the
 * fake callbacks in botimport on its first call, then loads the input into entry 0 of the memory
 * file table. The library's calls then work on shared state: the handle table, the count of live
 * blocks and the list of hunk blocks. BotFuzz_Finish must follow each run, because it empties the
 * hunk list and aborts if blocks or handles are still held, so the next run starts from clean
 * counts.
 */
#include "fuzz_botlib_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "botlib/lib_services.h"

namespace {

struct memory_file_t {
  const char *path;
  std::string text;
};

// The fixed scripts: a parameterised define, conditional blocks and an
// evaluation, and a second level of inclusion.
memory_file_t memoryFiles[] = {
    {"fuzz.c", ""},
    {"inc/level1.c",
     "level1_start\n"
     "#define AREA(w, h) ((w) * (h))\n"
     "#define NAME(a, b) a ## b\n"
     "#define TEXT(t) #t\n"
     "#if AREA(2, 3) == 6 && !defined(LEVEL1)\n"
     "#define LEVEL1 $evalint(AREA(4, 5) - 1)\n"
     "#endif\n"
     "#include \"inc/level2.c\"\n"
     "level1_end\n"},
    {"inc/level2.c",
     "level2 FROM_LEVEL2\n"
     "#ifndef FROM_LEVEL2\n"
     "#define FROM_LEVEL2 defined_in_level2\n"
     "#endif\n"},
};
constexpr int kFiles = sizeof(memoryFiles) / sizeof(memoryFiles[0]);

// A slot is free while file is null. offset stays within 0 and the text's size, which keeps the
// subtraction in FakeRead from wrapping.
struct open_file_t {
  const memory_file_t *file;
  size_t offset;
};
constexpr int kHandles = 64;
open_file_t handles[kHandles];

int liveBlocks;
bool hunkAllowed;
std::vector<void *> hunkBlocks;

void FakePrint(int, const char *, ...) {}

void *FakeGetMemory(int size) {
  if (size < 0) abort();
  liveBlocks++;
  // malloc(0) may give null, which a caller could take for a failed allocation, so an empty
  // request gets one byte.
  return malloc(size ? size : 1);
}

void FakeFreeMemory(void *block) {
  liveBlocks--;
  free(block);
}

void *FakeHunkAlloc(int size) {
  if (!hunkAllowed) {
    // The script readers take nothing from the hunk.
    fprintf(stderr, "bot library script reader took hunk memory\n");
    abort();
  }
  void *block = calloc(1, size > 0 ? size : 1);
  hunkBlocks.push_back(block);
  return block;
}

// Gives the file's length, so 0 is a successful open of an empty file and -1 a failure. Slot 0 is
// never handed out, leaving handle 0 to mean none. The first matching path wins, so an input named
// like a fixed script hides it.
int FakeOpen(const char *path, int *handle, int mode) {
  *handle = 0;
  if (mode != BOTLIB_FS_READ) return -1;
  for (int f = 0; f < kFiles; f++) {
    if (strcmp(memoryFiles[f].path, path)) continue;
    for (int h = 1; h < kHandles; h++) {
      if (!handles[h].file) {
        handles[h].file = &memoryFiles[f];
        handles[h].offset = 0;
        *handle = h;
        return static_cast<int>(memoryFiles[f].text.size());
      }
    }
    return -1;
  }
  return -1;
}

open_file_t *OpenFile(int handle) {
  if (handle < 1 || handle >= kHandles || !handles[handle].file) {
    fprintf(stderr, "bot library used file handle %d, which is not open\n", handle);
    abort();
  }
  return &handles[handle];
}

int FakeRead(void *buffer, int length, int handle) {
  open_file_t *f = OpenFile(handle);
  if (length < 0) abort();
  size_t left = f->file->text.size() - f->offset;
  // A read is cut at the end of the text: with 10 bytes, offset 8 and length 5, it copies 2.
  size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
  memcpy(buffer, f->file->text.data() + f->offset, n);
  f->offset += n;
  return static_cast<int>(n);
}

void FakeClose(int handle) { OpenFile(handle)->file = nullptr; }

int FakeSeek(int handle, long offset, int origin) {
  open_file_t *f = OpenFile(handle);
  long base = origin == BOTLIB_FS_SEEK_SET   ? 0
              : origin == BOTLIB_FS_SEEK_END ? static_cast<long>(f->file->text.size())
                                             : static_cast<long>(f->offset);
  // Seeking exactly to the end is allowed; the next read then gives 0 bytes.
  if (base + offset < 0 || base + offset > static_cast<long>(f->file->text.size())) return -1;
  f->offset = static_cast<size_t>(base + offset);
  return 0;
}

}  // namespace

void BotFuzz_Start(const uint8_t *data, size_t size, const char *path, bool hunk) {
  static bool started;
  if (!started) {
    started = true;
    memset(&botimport, 0, sizeof(botimport));
    botimport.Print = FakePrint;
    botimport.GetMemory = FakeGetMemory;
    botimport.FreeMemory = FakeFreeMemory;
    botimport.HunkAlloc = FakeHunkAlloc;
    botimport.FS_FOpenFileByMode = FakeOpen;
    botimport.FS_Read = FakeRead;
    botimport.FS_FCloseFile = FakeClose;
    botimport.FS_Seek = FakeSeek;
  }
  // Only the pointer is kept, so path must stay valid while the file table is in use.
  memoryFiles[0].path = path;
  hunkAllowed = hunk;
  memoryFiles[0].text.assign(reinterpret_cast<const char *>(data), size);
}

void BotFuzz_Finish() {
  // Hunk blocks are not part of liveBlocks, so they are released here without affecting the leak
  // check below.
  for (void *block : hunkBlocks) free(block);
  hunkBlocks.clear();
  if (liveBlocks != 0) {
    fprintf(stderr, "bot library kept %d memory blocks after the source was freed\n", liveBlocks);
    abort();
  }
  for (int h = 1; h < kHandles; h++) {
    if (handles[h].file) {
      fprintf(stderr, "bot library left file handle %d (%s) open\n", h, handles[h].file->path);
      abort();
    }
  }
}
