// The file system: search paths over folders and pk3 archives, file handles,
// whole-file reads, pure-server pak lists and checksums.
#pragma once

#include "core/y_shared.h"
#include "shared/y_module.h"  // fs_mode_t

constexpr int FILE_HANDLE_COUNT = 64;
constexpr const char *BASEGAME = "ovmain";

enum fs_origin_t { FS_ORIGIN_CURRENT = 0, FS_ORIGIN_END = 1, FS_ORIGIN_SET = 2 };

extern char fs_gamedir[MAX_OS_PATH];

// Start-up and shutdown
void FS_InitFilesystem();
void FS_Shutdown(bool closemfp);
void FS_Restart(int checksumFeed);
int FS_ConditionalRestart(int checksumFeed);
bool FS_Initialized();
// Closes every handle, frees the search list and the pure lists and returns
// the file system's state to what it was before start-up (for the tests).
void FS_Reset();
void FS_ClearPakReferences(int flags);
char *FS_BuildOSPath(const char *base, const char *game, const char *qpath);

// Name comparisons: letters fold to upper case, ':' and '\' read as '/'.
int FS_FilenameCompare(const char *a, const char *b);  // 0 equal, -1 otherwise
int FS_PathCmp(const char *a, const char *b);          // -1, 0 or 1
int FS_zkPak(const char *pakName, const char *base);    // one of the base game's own archives

// Bits of the filter of FS_FOpenFileRead_Filtered (and of fs_filter_flag).
constexpr int FS_FILTER_PAKS_ONLY = 1;     // skip folder elements
constexpr int FS_FILTER_FOLDERS_ONLY = 2;  // skip archives

// Opening
int FS_FOpenFileRead(const char *qpath, int *file, bool uniqueFILE);
int FS_FOpenFileRead_Filtered(const char *qpath, int *file, bool uniqueFILE, int filter);
int FS_FOpenFileWrite(const char *qpath);
int FS_FOpenFileAppend(const char *qpath);
int FS_FOpenFileByMode(const char *qpath, int *f, int mode);
int FS_SV_FOpenFileRead(const char *filename, int *fp);
int FS_SV_FOpenFileWrite(const char *filename);

// Input and output on a handle
int FS_Read(void *buffer, int len, int f);
int FS_Read2(void *buffer, int len, int f);
int FS_Write(const void *buffer, int len, int f);
void FS_Printf(int f, const char *fmt, ...) Y_PRINTF(2, 3);
int FS_Seek(int f, long offset, int origin);
int FS_FTell(int f);
void FS_Flush(int f);
void FS_ForceFlush(int f);
int FS_filelength(int f);
void FS_FCloseFile(int f);
// Opens qpath in the home game folder for a replacement that happens only
// when FS_CommitFile succeeds: the writes go to a temporary file beside the
// file (beside the target of a symbolic link, which is kept), which then
// takes the old file's permission bits. A file the process may not write is
// not replaced (a warning, 0 returned); when only the folder refuses the
// temporary file, a writable file is written in place. 0 when nothing can
// be written.
int FS_FOpenFileReplace(const char *qpath);
// Closes a handle of FS_FOpenFileReplace and moves its temporary file over
// the file it replaces. When any write to it failed, the temporary file is
// removed instead and the file keeps what it held. True when the file now
// holds everything written.
bool FS_CommitFile(int f);

// Whole files
int FS_ReadFile(const char *qpath, void **buffer);
void FS_FreeFile(void *buffer);
int FS_LoadStack();
void FS_WriteFile(const char *qpath, const void *buffer, int size);

// Existence and OS paths
int FS_FileExists(const char *file);
int FS_SV_FileExists(const char *file);
int FS_OS_FileExists(const char *osPath);
int FS_OSStatFile(const char *osPath);  // -1 missing, 1 folder, 0 other
int FS_ChecksumOSPath(const char *osPath);

// Changes on disk (all below the home root)
void FS_Rename(const char *from, const char *to);
void FS_SV_Rename(const char *from, const char *to);
int FS_Delete(const char *filename);
int FS_DeleteDir(const char *dirname, bool nonEmpty, bool recursive);
int FS_AllowDeletion(const char *filename);
int FS_CreatePath(const char *osPath);  // 0 done, 1 refused
void FS_CopyFile(const char *fromOSPath, const char *toOSPath);

// Pure-server lists. The list texts live in static areas until the same
// function runs again.
void FS_PureServerSetLoadedPaks(const char *pakSums, const char *pakNames);
void FS_PureServerSetReferencedPaks(const char *pakSums, const char *pakNames);
const char *FS_LoadedPakNames();
const char *FS_LoadedPakChecksums();
const char *FS_LoadedPakPureChecksums();
const char *FS_ReferencedPakNames();
const char *FS_ReferencedPakChecksums();
const char *FS_ReferencedPakPureChecksums();
const char *FS_GamePureChecksum();
bool FS_IsPure();
int FS_FileIsInPAK(const char *qpath, int *pureChecksum);
int FS_VerifyPak(const char *pakPath);
int FS_ComparePaks(char *neededPaks, int size, bool downloadList);
int FS_VerifyOfficialPaks();
char *FS_ShiftStr(const char *text, int shift);
char *FS_ShiftedStrStr(const char *text, const char *pattern, int shift);

// Listings. A file list is an array of copied names ending with none.
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *numfiles);
char **FS_ListFiles(const char *path, const char *extension, int *numfiles);
void FS_FreeFileList(char **list);
int FS_GetFileList(const char *path, const char *extension, char *listbuf, int bufsize);
int FS_GetModList(char *listbuf, int bufsize);
void FS_SortFileList(char **filelist, int numfiles);
void FS_ConvertPath(char *s);

// ---- Block checksums (files/checksum.cpp) ----
// The MD4 digest of RFC 1320 and the 32-bit block checksums folded from it:
// the archive checksums, the keyed pure checksums and the map checksums.
struct md4_context_t {
  uint32_t state[4];  // A, B, C, D
  uint32_t count[2];  // message length in bits, low word first
  byte buffer[64];    // the block being filled
};

void MD4Init(md4_context_t *context);
void MD4Update(md4_context_t *context, const void *input, unsigned length);
void MD4Final(byte digest[16], md4_context_t *context);  // also clears the context

// XOR of the four little-endian words of the block's MD4 digest.
unsigned Com_BlockChecksum(const void *buffer, int length);
// The same over the key's four little-endian bytes followed by the block.
unsigned Com_BlockChecksumKey(const void *buffer, int length, int key);
// ---- end of block checksums ----
