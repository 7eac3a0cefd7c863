// The file system: search paths over folders and pk3 archives, file handles,
// whole-file reads, pure-server pak lists and checksums.
#pragma once

#include "core/y_shared.h"

constexpr int FILE_HANDLE_COUNT = 64;
constexpr const char *BASEGAME = "ovmain";

enum fs_mode_t { FS_MODE_READ = 0, FS_MODE_WRITE = 1, FS_MODE_APPEND = 2, FS_MODE_APPEND_FLUSH = 3 };
enum fs_origin_t { FS_ORIGIN_CURRENT = 0, FS_ORIGIN_END = 1, FS_ORIGIN_SET = 2 };

extern char fs_gamedir[MAX_OS_PATH];

// Start-up and shutdown
void FS_InitFilesystem();
void FS_Shutdown(bool closemfp);
void FS_Restart(int checksumFeed);
bool FS_Initialized();
char *FS_BuildOSPath(const char *base, const char *game, const char *qpath);

// Opening
int FS_FOpenFileRead(const char *qpath, int *file, bool uniqueFILE);
int FS_FOpenFileWrite(const char *qpath);
int FS_FOpenFileAppend(const char *qpath);
int FS_FOpenFileByMode(const char *qpath, int *f, int mode);
int FS_SV_FOpenFileRead(const char *filename, int *fp);
int FS_SV_FOpenFileWrite(const char *filename);

// Input and output on a handle
int FS_Read(void *buffer, int len, int f);
int FS_Write(const void *buffer, int len, int f);
void FS_Printf(int f, const char *fmt, ...) Y_PRINTF(2, 3);
int FS_Seek(int f, long offset, int origin);
int FS_FTell(int f);
void FS_Flush(int f);
void FS_ForceFlush(int f);
int FS_filelength(int f);
void FS_FCloseFile(int f);

// Whole files
int FS_ReadFile(const char *qpath, void **buffer);
void FS_FreeFile(void *buffer);
int FS_LoadStack();
void FS_WriteFile(const char *qpath, const void *buffer, int size);

// Existence and changes on disk
int FS_FileExists(const char *file);
int FS_SV_FileExists(const char *file);
int FS_Delete(const char *filename);
void FS_Rename(const char *from, const char *to);

// Pure-server lists
void FS_PureServerSetLoadedPaks(const char *pakSums, const char *pakNames);
