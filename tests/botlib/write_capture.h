// Library file writes captured as real files below a test's folder, with
// handles above the fake engine's read handles. openFails makes opening for
// write fail; shortWriteAfter (bytes all next writes may take together, -1:
// no limit) acts out a full disk. Read handles go on to the functions the
// engine table held before (readImports). A test installs the functions it
// needs in its SetUp and resets the state there.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "botlib/botlib.h"

namespace write_capture {

constexpr int kWriteHandleBase = 100;
inline std::map<int, FILE *> writeFiles;
inline std::string writeDir;
inline int shortWriteAfter = -1;
inline bool openFails = false;
inline bot_import_table_t readImports;

inline int OpenForWrite(const char *path, int *handle, int mode) {
  if (mode != BOTLIB_FS_WRITE) return readImports.FS_FOpenFileByMode(path, handle, mode);
  *handle = 0;
  if (openFails) return -1;
  FILE *f = fopen((writeDir + "/" + path).c_str(), "wb");
  if (!f) return -1;
  const int h = kWriteHandleBase + static_cast<int>(writeFiles.size());
  writeFiles[h] = f;
  *handle = h;
  return 0;
}

inline int Write(const void *buffer, int length, int handle) {
  FILE *f = writeFiles.count(handle) ? writeFiles[handle] : nullptr;
  if (!f) return 0;
  int take = length;
  if (shortWriteAfter >= 0) {
    take = length < shortWriteAfter ? length : shortWriteAfter;
    shortWriteAfter -= take;
  }
  return static_cast<int>(fwrite(buffer, 1, take, f));
}

inline int Seek(int handle, long offset, int origin) {
  if (handle < kWriteHandleBase) return readImports.FS_Seek(handle, offset, origin);
  return fseek(writeFiles[handle], offset, SEEK_SET);
}

inline void Close(int handle) {
  if (handle < kWriteHandleBase) return readImports.FS_FCloseFile(handle);
  fclose(writeFiles[handle]);
  writeFiles.erase(handle);
}

}  // namespace write_capture
