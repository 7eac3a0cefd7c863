// Private records and state of the file system, shared by its source files.
#pragma once

#include <cstdio>

#include "core/core.h"
#include "files/files.h"
#include "files/unzip.h"

constexpr int MAX_SEARCH_PATHS = 4096;     // entries of the pure and referenced lists
constexpr int MAX_PAKS_PER_FOLDER = 1024;  // archives loaded from one folder
constexpr int MAX_FOUND_NAMES = 4096;      // names per listing, the closing none included
constexpr int MAX_PAK_TABLE = 2048;        // hash buckets of one archive at most

// Bits of pak_t::referenced.
constexpr int PAK_REF_GENERAL = 1;
constexpr int PAK_REF_UI = 2;
constexpr int PAK_REF_CGAME = 4;
constexpr int PAK_REF_GAME = 8;

struct pak_entry_t {
  char *name;        // lower-cased path inside the archive
  uint32_t pos;      // central-directory position of the entry
  pak_entry_t *next; // next entry of the same bucket
};

struct pak_t {
  char osPath[MAX_OS_PATH];
  char baseName[MAX_OS_PATH];  // file name less ".pk3"
  char gameName[MAX_OS_PATH];  // game folder the archive was found in
  zip_state_t *zip;
  int checksum;
  int pureChecksum;
  int fileCount;
  int referenced;
  int tableSize;
  pak_entry_t **table;   // right after the record, in the same block
  pak_entry_t *entries;  // fileCount records followed by their names
};

struct search_dir_t {
  char root[MAX_OS_PATH];
  char gamedir[MAX_OS_PATH];
};

struct search_path_t {
  search_path_t *next;
  pak_t *pak;
  search_dir_t *dir;
};

struct file_handle_t {
  FILE *file;        // the OS stream of a plain file
  zip_state_t *zip;  // the reader state of an archive entry
  bool ownsZipHandle;
  bool flushEachWrite;
  int openLength;
  uint32_t zipEntryPos;
  bool inZip;
  bool writeFailed;  // a write on this handle did not get all its bytes out
  char name[MAX_OS_PATH];
  // A handle of FS_FOpenFileReplace that writes a temporary file: the OS
  // paths of that file and of the file it replaces when committed. Both
  // empty when the file is written in place.
  char replaceTempPath[MAX_OS_PATH];
  char replaceTargetPath[MAX_OS_PATH];
};

// The file system's state, in one record (defined in fs_main.cpp); FS_Reset
// returns it to its start.
struct fs_state_t {
  // Search list and start-up (fs_main.cpp)
  search_path_t *searchPaths;
  int checksumFeed;
  int packFiles;
  char lastValidBase[MAX_OS_PATH];  // fs_basepath and fs_game of the last start that found default.cfg
  char lastValidGame[MAX_OS_PATH];
  // Pure list and referenced list (fs_pure.cpp); names in the zone
  int numServerPaks;
  int serverPaks[MAX_SEARCH_PATHS];
  char *serverPakNames[MAX_SEARCH_PATHS];
  bool reordered;
  int numServerReferencedPaks;
  int serverReferencedPaks[MAX_SEARCH_PATHS];
  char *serverReferencedPakNames[MAX_SEARCH_PATHS];
  // Handles (fs_handles.cpp)
  file_handle_t handles[FILE_HANDLE_COUNT];
  int loadStack;  // whole-file reads not freed yet
};
extern fs_state_t fs;

// Cvars of the file system (fs_main.cpp)
extern cvar_record_t *fs_debug;
extern cvar_record_t *fs_copyfiles;
extern cvar_record_t *fs_cdpath;
extern cvar_record_t *fs_basepath;
extern cvar_record_t *fs_buildpath;
extern cvar_record_t *fs_buildgame;
extern cvar_record_t *fs_basegame;
extern cvar_record_t *fs_homepath;
extern cvar_record_t *fs_game;

extern int fs_filter_flag;  // also in files/files.h

void FS_CheckInit();
int FS_HashFileName(const char *fname, int tableSize);
// The archive's entry of a game path, by its hash bucket; none when absent.
pak_entry_t *FS_FindInPak(const pak_t *pak, const char *path);
// True when no pure list is set or the archive's checksum is on it.
bool FS_PakIsPure(const pak_t *pak);
// The OS path of a folder: FS_BuildOSPath with an empty game path, less the
// trailing '/'. Written into out.
void FS_FolderOSPath(const char *root, const char *game, char *out, int outSize);
// True when an OS path may climb out of its folder.
bool FS_IsRelativePath(const char *path);
// True when a game path (or a name relative to a root) could reach outside
// its folder: it holds ".." or "::", or begins with a separator.
bool FS_IsUnsafeGamePath(const char *path);
// True when the OS path of qpath in the folder game of root fits the OS-path
// buffers whole; a path that would be cut names another file.
bool FS_OSPathFits(const char *root, const char *game, const char *qpath);
void FS_Path_f();
void FS_Dir_f();
void FS_NewDir_f();
void FS_TouchFile_f();
