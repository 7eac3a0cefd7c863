// File handles: reads through the search list (archive entries and folder
// files, with the pure rules and the marking of referenced archives), writes
// below the home root, whole-file reads with the journal, and the few
// operations that change files on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "files/fs_local.h"

int fs_filter_flag;

// Name patterns of the three module libraries whose archives the pure
// exchange names: the game, the client game and the user interface.
static const char *const REFERENCE_PATTERNS[3] = {"yagame.mp", "cgame.mp", "ui.mp"};
static const int REFERENCE_BITS[3] = {PAK_REF_GAME, PAK_REF_CGAME, PAK_REF_UI};

// Served from an archive, these kinds of files do not make it referenced.
static const char *const UNREFERENCED_ENDINGS[] = {".shader", ".txt", ".cfg", ".config", ".bot", ".arena", ".menu"};

// The kinds of files that folders may still serve under a pure list.
static const char *const PURE_FOLDER_ENDINGS[] = {".cfg", ".menu", ".game", ".dm_84", ".dat", "bots.txt", ".botents"};

int FS_LoadStack() { return fs.loadStack; }

static bool FS_HasEnding(const char *path, const char *ending) {
  const int len = (int)strlen(path);
  const int endLen = (int)strlen(ending);
  return len >= endLen && !Y_stricmp(path + len - endLen, ending);
}

template <size_t N>
static bool FS_HasAnyEnding(const char *path, const char *const (&endings)[N]) {
  for (const char *ending : endings) {
    if (FS_HasEnding(path, ending)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The handle table
// ---------------------------------------------------------------------------
// Callers have checked the handle's range (FS_CheckHandleRange) first.
static bool FS_SlotInUse(int f) {
  Y_ASSERT(f >= 0 && f < FILE_HANDLE_COUNT);
  return fs.handles[f].file || fs.handles[f].zip;
}

static void FS_CheckHandleRange(int f) {
  if (f < 0 || f >= FILE_HANDLE_COUNT) Com_Error(ERROR_DROP, "FS_FileForHandle: %d out of range", f);
}

static int FS_HandleForFile() {
  for (int i = 1; i < FILE_HANDLE_COUNT; i++) {
    if (!FS_SlotInUse(i)) return i;
  }
  Com_Error(ERROR_DROP, "FS_HandleForFile: none free");
}

static FILE *FS_FileForHandle(int f) {
  FS_CheckHandleRange(f);
  if (fs.handles[f].inZip) Com_Error(ERROR_DROP, "FS_FileForHandle: can't get FILE on zip file");
  if (!fs.handles[f].file) Com_Error(ERROR_DROP, "FS_FileForHandle: NULL");
  return fs.handles[f].file;
}

// Opens a plain file for reading; folders do not count as files.
static FILE *FS_OpenRegularFile(const char *osPath) {
  FILE *fp = fopen(osPath, "rb");
  if (!fp) return nullptr;
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(fp);
    return nullptr;
  }
  return fp;
}

// ---------------------------------------------------------------------------
// OS-path operations
// ---------------------------------------------------------------------------
int FS_CreatePath(const char *osPath) {
  if (FS_IsRelativePath(osPath)) {
    Com_Printf("WARNING: refusing to create relative path \"%s\"\n", osPath);
    return 1;
  }
  char path[MAX_OS_PATH];
  Y_strncpyz(path, osPath, sizeof(path));
  for (char *p = path + 1; *p; p++) {
    if (*p == '/') {
      *p = 0;
      Sys_Mkdir(path);
      *p = '/';
    }
  }
  return 0;
}

int FS_OS_FileExists(const char *osPath) {
  FILE *fp = FS_OpenRegularFile(osPath);
  if (!fp) return 0;
  fclose(fp);
  return 1;
}

int FS_OSStatFile(const char *osPath) {
  struct stat st;
  if (stat(osPath, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

// Reads a whole OS file into process memory; none when it cannot be opened.
static byte *FS_ReadOSFile(const char *osPath, long *length, const char *shortReadError) {
  FILE *fp = fopen(osPath, "rb");
  if (!fp) return nullptr;
  fseek(fp, 0, SEEK_END);
  long len = ftell(fp);
  fseek(fp, 0, SEEK_SET);
  if (len < 0) len = 0;
  byte *buf = static_cast<byte *>(malloc(len ? len : 1));
  if (!buf) {
    fclose(fp);
    Com_Error(ERROR_FATAL, "%s", shortReadError);
  }
  if ((long)fread(buf, 1, len, fp) != len) {
    free(buf);
    fclose(fp);
    Com_Error(ERROR_FATAL, "%s", shortReadError);
  }
  fclose(fp);
  *length = len;
  return buf;
}

// Copies a file; true when the whole of it reached the target.
static bool FS_CopyOSFile(const char *fromOSPath, const char *toOSPath) {
  Com_Printf("copy %s to %s\n", fromOSPath, toOSPath);
  if (strstr(fromOSPath, "journal.dat") || strstr(fromOSPath, "journaldata.dat")) {
    Com_Printf("Ignoring journal files\n");
    return false;
  }
  long len;
  byte *buf = FS_ReadOSFile(fromOSPath, &len, "Short read in FS_Copyfiles()\n");
  if (!buf) return false;
  if (FS_CreatePath(toOSPath)) {
    free(buf);
    return false;
  }
  FILE *out = fopen(toOSPath, "wb");
  bool copied = false;
  if (out) {
    if ((long)fwrite(buf, 1, len, out) != len) {
      fclose(out);
      free(buf);
      Com_Error(ERROR_FATAL, "Short write in FS_Copyfiles()\n");
    }
    // A failure that shows only when the stream is flushed leaves the copy
    // incomplete too.
    copied = fclose(out) == 0;
  }
  free(buf);
  return copied;
}

void FS_CopyFile(const char *fromOSPath, const char *toOSPath) { FS_CopyOSFile(fromOSPath, toOSPath); }

int FS_ChecksumOSPath(const char *osPath) {
  long len;
  byte *buf = FS_ReadOSFile(osPath, &len, "short read in FS_ChecksumOSPath\n");
  if (!buf) return -1;
  const int checksum = LittleLong((int)Com_BlockChecksum(buf, (int)len));
  free(buf);
  return checksum;
}

// The OS path of a game path in the home game folder; false when there is no
// home root, when the path could leave that folder or when its OS path would
// be cut.
static bool FS_HomeGamePath(const char *qpath, char *out, int outSize) {
  if (!qpath || !fs_homepath->text[0] || FS_IsUnsafeGamePath(qpath)) return false;
  if (!FS_OSPathFits(fs_homepath->text, fs_gamedir, qpath)) return false;
  Y_strncpyz(out, FS_BuildOSPath(fs_homepath->text, fs_gamedir, qpath), outSize);
  return true;
}

// The OS path of a file named relative to a root; false when the root is
// empty, when the name could leave the root or when its OS path would be cut.
static bool FS_RootPath(const char *root, const char *filename, char *out, int outSize) {
  if (!filename || !root[0] || FS_IsUnsafeGamePath(filename)) return false;
  if (!FS_OSPathFits(root, filename, "")) return false;
  FS_FolderOSPath(root, filename, out, outSize);
  return true;
}

int FS_FileExists(const char *file) {
  char osPath[MAX_OS_PATH];
  if (!FS_HomeGamePath(file, osPath, sizeof(osPath))) return 0;
  return FS_OS_FileExists(osPath);
}

int FS_SV_FileExists(const char *file) {
  char osPath[MAX_OS_PATH];
  if (!FS_RootPath(fs_homepath->text, file, osPath, sizeof(osPath))) return 0;
  return FS_OS_FileExists(osPath);
}

// ---------------------------------------------------------------------------
// Opening for reading
// ---------------------------------------------------------------------------
static void FS_MarkReferenced(pak_t *pak, const char *path) {
  if (!(pak->referenced & PAK_REF_GENERAL) && !FS_HasAnyEnding(path, UNREFERENCED_ENDINGS) &&
      !strstr(path, "levelshots")) {
    pak->referenced |= PAK_REF_GENERAL;
  }
  for (int i = 0; i < 3; i++) {
    if (!(pak->referenced & REFERENCE_BITS[i]) && strstr(path, REFERENCE_PATTERNS[i]))
      pak->referenced |= REFERENCE_BITS[i];
  }
}

pak_entry_t *FS_FindInPak(const pak_t *pak, const char *path) {
  for (pak_entry_t *e = pak->table[FS_HashFileName(path, pak->tableSize)]; e; e = e->next) {
    if (!FS_FilenameCompare(e->name, path)) return e;
  }
  return nullptr;
}

// A game path that reads may be given: one leading separator is skipped by
// the caller; what remains must stay inside its folder and fit the buffers.
static bool FS_ReadablePath(const char *qpath) {
  return !FS_IsUnsafeGamePath(qpath) && strlen(qpath) < (size_t)MAX_OS_PATH;
}

// Whether the path exists anywhere on the search list.
static int FS_ExistsOnSearchList(const char *qpath) {
  if (!FS_ReadablePath(qpath)) return 0;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak) {
      if (fs_filter_flag & FS_FILTER_FOLDERS_ONLY) continue;
      if (FS_FindInPak(sp->pak, qpath)) return 1;
    } else {
      if (fs_filter_flag & FS_FILTER_PAKS_ONLY) continue;
      if (!FS_OSPathFits(sp->dir->root, sp->dir->gamedir, qpath)) continue;
      if (FS_OS_FileExists(FS_BuildOSPath(sp->dir->root, sp->dir->gamedir, qpath))) return 1;
    }
  }
  return 0;
}

// Opens an archive entry on slot f; the entry's length, or -1 (the slot left
// free) when the archive's records of it do not hold together: its local
// header disagrees, its data lies outside the archive, or it claims more
// bytes than a length can say.
static int FS_OpenPakEntry(int f, pak_t *pak, const pak_entry_t *entry, const char *path, bool unique) {
  file_handle_t *h = &fs.handles[f];
  zip_state_t *zip = pak->zip;
  if (unique) {
    zip = unzReOpen(pak->osPath, pak->zip);
    if (!zip) Com_Error(ERROR_FATAL, "Couldn't reopen %s", pak->osPath);
  }
  unzSetCurrentFileInfoPosition(zip, entry->pos);
  zip_entry_info_t info;
  if (unzOpenCurrentFile(zip) != ZIP_OK ||
      unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != ZIP_OK ||
      info.uncompressedSize > (uint32_t)INT_MAX - 1) {
    Com_Printf("WARNING: %s in %s is damaged and cannot be read\n", path, pak->osPath);
    if (unique) {
      unzClose(zip);
    } else if (zip->openEntry) {
      unzCloseCurrentFile(zip);
    }
    return -1;
  }

  FS_MarkReferenced(pak, path);
  h->zip = zip;
  h->ownsZipHandle = unique;
  h->inZip = true;
  Y_strncpyz(h->name, path, sizeof(h->name));
  h->zipEntryPos = entry->pos;
  if (fs_debug->integer) Com_Printf("FS_FOpenFileRead: %s (found in '%s')\n", path, pak->osPath);
  return (int)info.uncompressedSize;
}

static int FS_OpenFolderFile(int f, const search_dir_t *dir, const char *path) {
  if (!FS_OSPathFits(dir->root, dir->gamedir, path)) return -1;
  char osPath[MAX_OS_PATH];
  Y_strncpyz(osPath, FS_BuildOSPath(dir->root, dir->gamedir, path), sizeof(osPath));
  FILE *fp = FS_OpenRegularFile(osPath);
  if (!fp) return -1;
  file_handle_t *h = &fs.handles[f];
  h->file = fp;
  h->inZip = false;
  Y_strncpyz(h->name, path, sizeof(h->name));
  if (fs_debug->integer) Com_Printf("FS_FOpenFileRead: %s (found in '%s/%s')\n", path, dir->root, dir->gamedir);

  if (fs_copyfiles->integer) {
    if (!Y_stricmp(dir->root, fs_cdpath->text)) {
      if (!fs_basepath->text[0] || !FS_OSPathFits(fs_basepath->text, dir->gamedir, path)) return FS_filelength(f);
      char target[MAX_OS_PATH];
      Y_strncpyz(target, FS_BuildOSPath(fs_basepath->text, dir->gamedir, path), sizeof(target));
      FS_CopyFile(osPath, target);
    } else if (fs_buildpath->text[0] && Y_stricmp(dir->root, fs_buildpath->text) &&
               FS_OSPathFits(fs_buildpath->text, fs_buildgame->text, path)) {
      char target[MAX_OS_PATH];
      Y_strncpyz(target, FS_BuildOSPath(fs_buildpath->text, fs_buildgame->text, path), sizeof(target));
      FS_CopyFile(osPath, target);
    }
  }
  return FS_filelength(f);
}

int FS_FOpenFileRead(const char *qpath, int *file, bool uniqueFILE) {
  FS_CheckInit();
  if (!qpath) Com_Error(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
  if (!file) return FS_ExistsOnSearchList(qpath);

  if (qpath[0] == '/' || qpath[0] == '\\') qpath++;
  if (!FS_ReadablePath(qpath)) {
    *file = 0;
    return -1;
  }

  const int f = FS_HandleForFile();
  *file = f;
  fs.handles[f].ownsZipHandle = uniqueFILE;

  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak) {
      if (fs_filter_flag & FS_FILTER_FOLDERS_ONLY) continue;
      pak_t *pak = sp->pak;
      if (!FS_PakIsPure(pak)) continue;
      const pak_entry_t *entry = FS_FindInPak(pak, qpath);
      if (!entry) continue;
      const int len = FS_OpenPakEntry(f, pak, entry, qpath, uniqueFILE);
      if (len >= 0) return len;
      break;  // the entry that the path names is damaged: nothing else stands in for it
    } else {
      if (fs_filter_flag & FS_FILTER_PAKS_ONLY) continue;
      if (fs.numServerPaks && !FS_HasAnyEnding(qpath, PURE_FOLDER_ENDINGS)) continue;
      const int len = FS_OpenFolderFile(f, sp->dir, qpath);
      if (len >= 0) return len;
    }
  }

  Com_DPrintf("Can't find %s\n", qpath);
  memset(&fs.handles[f], 0, sizeof(fs.handles[f]));
  *file = 0;
  return -1;
}

int FS_FOpenFileRead_Filtered(const char *qpath, int *file, bool uniqueFILE, int filter) {
  const int saved = fs_filter_flag;
  fs_filter_flag = filter;
  const int result = FS_FOpenFileRead(qpath, file, uniqueFILE);
  fs_filter_flag = saved;
  return result;
}

int FS_SV_FOpenFileRead(const char *filename, int *fp) {
  FS_CheckInit();
  *fp = 0;
  if (!filename || FS_IsUnsafeGamePath(filename)) return 0;
  const int f = FS_HandleForFile();

  struct root_try_t {
    const char *root;
    const char *debugFormat;
  };
  const root_try_t tries[3] = {
      {fs_homepath->text, "FS_SV_FOpenFileRead (fs_homepath): %s\n"},
      {Y_stricmp(fs_homepath->text, fs_basepath->text) ? fs_basepath->text : nullptr,
       "FS_SV_FOpenFileRead (fs_basepath): %s\n"},
      {fs_cdpath->text, "FS_SV_FOpenFileRead (fs_cdpath) : %s\n"},
  };
  for (const root_try_t &t : tries) {
    // An empty root would make the name absolute.
    char osPath[MAX_OS_PATH];
    if (!t.root || !FS_RootPath(t.root, filename, osPath, sizeof(osPath))) continue;
    if (fs_debug->integer) Com_Printf(t.debugFormat, osPath);
    FILE *file = FS_OpenRegularFile(osPath);
    if (!file) continue;
    fs.handles[f].file = file;
    fs.handles[f].inZip = false;
    fs.handles[f].flushEachWrite = false;
    Y_strncpyz(fs.handles[f].name, filename, sizeof(fs.handles[f].name));
    *fp = f;
    return FS_filelength(f);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Opening for writing
// ---------------------------------------------------------------------------
static int FS_OpenForWrite(const char *osPath, const char *name, const char *mode, const char *debugFormat,
                           bool announce = false) {
  FS_CheckInit();
  const int f = FS_HandleForFile();
  if (fs_debug->integer) Com_Printf(debugFormat, osPath);
  if (FS_CreatePath(osPath)) return 0;
  if (announce) Com_DPrintf("writing to: %s\n", osPath);
  FILE *fp = fopen(osPath, mode);
  if (!fp) return 0;
  file_handle_t *h = &fs.handles[f];
  h->file = fp;
  h->inZip = false;
  h->flushEachWrite = false;
  Y_strncpyz(h->name, name, sizeof(h->name));
  return f;
}

// Says why a write target is refused: a path that climbs out of the home
// root, one whose OS path would be cut (the file written would be another
// one), or no home root at all.
static void FS_RefuseWrite(const char *name) {
  if (!fs_homepath->text[0]) {
    Com_Printf("WARNING: refusing to write \"%s\": no home folder is set\n", name);
  } else if (FS_IsUnsafeGamePath(name)) {
    Com_Printf("WARNING: refusing to create relative path \"%s\"\n", name);
  } else {
    Com_Printf("WARNING: refusing too long path \"%s\"\n", name);
  }
}

static int FS_OpenGameFileForWrite(const char *qpath, const char *mode, const char *debugFormat) {
  FS_CheckInit();
  if (!qpath) return 0;
  char osPath[MAX_OS_PATH];
  if (!FS_HomeGamePath(qpath, osPath, sizeof(osPath))) {
    FS_RefuseWrite(qpath);
    return 0;
  }
  return FS_OpenForWrite(osPath, qpath, mode, debugFormat);
}

int FS_FOpenFileWrite(const char *qpath) { return FS_OpenGameFileForWrite(qpath, "wb", "FS_FOpenFileWrite: %s\n"); }

int FS_FOpenFileAppend(const char *qpath) {
  return FS_OpenGameFileForWrite(qpath, "ab", "FS_FOpenFileAppend: %s\n");
}

int FS_SV_FOpenFileWrite(const char *filename) {
  FS_CheckInit();
  if (!filename) return 0;
  char osPath[MAX_OS_PATH];
  if (!FS_RootPath(fs_homepath->text, filename, osPath, sizeof(osPath))) {
    FS_RefuseWrite(filename);
    return 0;
  }
  return FS_OpenForWrite(osPath, filename, "wb", "FS_SV_FOpenFileWrite: %s\n", true);
}

int FS_FOpenFileByMode(const char *qpath, int *f, int mode) {
  int result;
  switch (mode) {
    case FS_MODE_READ:
      result = FS_FOpenFileRead(qpath, f, true);
      break;
    case FS_MODE_WRITE:
      if (!f) return -1;
      *f = FS_FOpenFileWrite(qpath);
      result = *f ? 0 : -1;
      break;
    case FS_MODE_APPEND:
    case FS_MODE_APPEND_FLUSH:
      if (!f) return -1;
      *f = FS_FOpenFileAppend(qpath);
      result = *f ? 0 : -1;
      break;
    default:
      Com_Error(ERROR_FATAL, "FSH_FOpenFile: bad mode");
  }
  if (!f) return result;
  if (*f) {
    fs.handles[*f].openLength = result;
    fs.handles[*f].flushEachWrite = mode == FS_MODE_APPEND_FLUSH;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Input and output
// ---------------------------------------------------------------------------
int FS_Read(void *buffer, int len, int f) {
  FS_CheckInit();
  FS_CheckHandleRange(f);
  if (!f) return 0;
  if (!FS_SlotInUse(f)) Com_Error(ERROR_DROP, "FS_FileForHandle: NULL");
  if (fs.handles[f].inZip) return unzReadCurrentFile(fs.handles[f].zip, buffer, len);

  if (len <= 0) return 0;
  FILE *fp = fs.handles[f].file;
  byte *buf = static_cast<byte *>(buffer);
  int remaining = len;
  bool tried = false;
  while (remaining) {
    const size_t got = fread(buf, 1, remaining, fp);
    if (got == 0) {
      if (ferror(fp)) Com_Error(ERROR_FATAL, "FS_Read: -1 bytes read");
      if (tried) return len - remaining;
      tried = true;
    }
    remaining -= (int)got;
    buf += got;
  }
  return len;
}

int FS_Read2(void *buffer, int len, int f) { return FS_Read(buffer, len, f); }

int FS_Write(const void *buffer, int len, int f) {
  FS_CheckInit();
  FS_CheckHandleRange(f);
  if (!f) return 0;
  FILE *fp = FS_FileForHandle(f);
  if (len < 0) return 0;
  const byte *buf = static_cast<const byte *>(buffer);
  int remaining = len;
  bool tried = false;
  while (remaining) {
    const size_t written = fwrite(buf, 1, remaining, fp);
    if (written == 0) {
      if (tried) {
        Com_Printf("FS_Write: 0 bytes written (%d attempted)\n", remaining);
        fs.handles[f].writeFailed = true;
        return 0;
      }
      tried = true;
    }
    remaining -= (int)written;
    buf += written;
  }
  if (fs.handles[f].flushEachWrite && fflush(fp) != 0) fs.handles[f].writeFailed = true;
  return len;
}

void FS_Printf(int f, const char *fmt, ...) {
  char msg[4096];
  va_list args;
  va_start(args, fmt);
  Y_vsnprintf(msg, sizeof(msg), fmt, args);
  va_end(args);
  FS_Write(msg, (int)strlen(msg), f);
}

// Selects an archive handle's entry again and reopens it at its start.
static int FS_RewindZipEntry(file_handle_t *h) {
  unzSetCurrentFileInfoPosition(h->zip, h->zipEntryPos);
  return unzOpenCurrentFile(h->zip);
}

int FS_Seek(int f, long offset, int origin) {
  FS_CheckInit();
  FS_CheckHandleRange(f);
  file_handle_t *h = &fs.handles[f];
  if (h->inZip) {
    // Entries are measured from their start whatever the origin, so a
    // negative offset names no position.
    if (offset < 0) return -1;
    if (origin == FS_ORIGIN_SET && offset == 0) return FS_RewindZipEntry(h);
    // Compressed entries move forward only: start over and skip, a scratch
    // area at a time.
    static byte scratch[65536];
    const int err = FS_RewindZipEntry(h);
    if (err != ZIP_OK) return err;
    long skipped = 0;
    while (skipped < offset) {
      const long piece = offset - skipped < (long)sizeof(scratch) ? offset - skipped : (long)sizeof(scratch);
      const int got = FS_Read(scratch, (int)piece, f);
      if (got < 0) return got;
      skipped += got;
      if (got < piece) break;  // the entry ends before the offset
    }
    return (int)skipped;
  }

  FILE *fp = FS_FileForHandle(f);
  int whence;
  switch (origin) {
    case FS_ORIGIN_CURRENT:
      whence = SEEK_CUR;
      break;
    case FS_ORIGIN_END:
      whence = SEEK_END;
      break;
    case FS_ORIGIN_SET:
      whence = SEEK_SET;
      break;
    default:
      Com_Error(ERROR_FATAL, "Bad origin in FS_Seek\n");
  }
  return fseek(fp, offset, whence) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Replacing a file whole
// ---------------------------------------------------------------------------
constexpr int MAX_LINK_DEPTH = 40;

// The file that writing to osPath reaches: symbolic links followed (relative
// ones from their own folder), the last one possibly naming a file that does
// not exist yet. False for a loop or a path too long for the buffers.
static bool FS_FollowLinks(const char *osPath, char *out, int outSize) {
  char path[MAX_OS_PATH];
  Y_strncpyz(path, osPath, sizeof(path));
  for (int depth = 0; depth <= MAX_LINK_DEPTH; depth++) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
      if (strlen(path) >= (size_t)outSize) return false;
      Y_strncpyz(out, path, outSize);
      return true;
    }
    char link[MAX_OS_PATH];
    const ssize_t n = readlink(path, link, sizeof(link) - 1);
    if (n <= 0 || n >= (ssize_t)sizeof(link) - 1) return false;
    link[n] = 0;
    if (link[0] == '/') {
      Y_strncpyz(path, link, sizeof(path));
    } else {
      char *slash = strrchr(path, '/');  // the path is absolute, so there is one
      if (!slash || (slash + 1 - path) + n >= (ssize_t)sizeof(path)) return false;
      memcpy(slash + 1, link, (size_t)n + 1);
    }
  }
  return false;
}

static int FS_TakeReplaceHandle(int f, FILE *fp, const char *qpath, const char *tempPath, const char *targetPath) {
  if (!fp) return 0;
  file_handle_t *h = &fs.handles[f];
  h->file = fp;
  h->inZip = false;
  h->flushEachWrite = false;
  Y_strncpyz(h->name, qpath, sizeof(h->name));
  Y_strncpyz(h->replaceTempPath, tempPath, sizeof(h->replaceTempPath));
  Y_strncpyz(h->replaceTargetPath, targetPath, sizeof(h->replaceTargetPath));
  return f;
}

// Opens something that is no plain file (a device, a pipe) for writing as it
// is; a pipe nobody reads is refused instead of waited for.
static FILE *FS_OpenSpecialForWrite(const char *osPath) {
  const int fd = open(osPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  FILE *fp = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!fp) close(fd);
  return fp;
}

int FS_FOpenFileReplace(const char *qpath) {
  FS_CheckInit();
  if (!qpath) return 0;
  const int f = FS_HandleForFile();
  char osPath[MAX_OS_PATH];
  if (!FS_HomeGamePath(qpath, osPath, sizeof(osPath))) {
    FS_RefuseWrite(qpath);
    return 0;
  }
  if (fs_debug->integer) Com_Printf("FS_FOpenFileReplace: %s\n", osPath);
  if (FS_CreatePath(osPath)) return 0;

  char target[MAX_OS_PATH];
  char temp[MAX_OS_PATH];
  if (!FS_FollowLinks(osPath, target, sizeof(target)) || strlen(target) + 4 >= sizeof(temp)) return 0;
  Com_sprintf(temp, sizeof(temp), "%s.tmp", target);

  struct stat old;
  const bool exists = stat(target, &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    // A device or a pipe is written as it is, never replaced by a file.
    return FS_TakeReplaceHandle(f, S_ISDIR(old.st_mode) ? nullptr : FS_OpenSpecialForWrite(target), qpath, "", "");
  }
  // What the process could not write in place it does not replace either.
  if (exists && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
    Com_Printf("WARNING: %s is read-only: kept as it is\n", qpath);
    return 0;
  }

  // A temporary file left by an earlier run goes first; creating the new one
  // exclusively never follows a link someone put in its place.
  unlink(temp);
  const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (old.st_mode & 0600) : 0666);
  if (fd < 0) {
    // The folder takes no new file, but the file itself is writable.
    if (exists && (errno == EACCES || errno == EPERM))
      return FS_TakeReplaceHandle(f, fopen(target, "wb"), qpath, "", "");
    return 0;
  }
  // The new file gets the old one's permission bits; a new one keeps the
  // usual mode that the file-creation mask leaves. Where the folder's file
  // system keeps no modes the change fails, and the file stays at most as
  // open as its owner-only start.
  if (exists) (void)fchmod(fd, old.st_mode & 07777);
  FILE *fp = fdopen(fd, "wb");
  if (fp) return FS_TakeReplaceHandle(f, fp, qpath, temp, target);
  close(fd);
  unlink(temp);
  return 0;
}

bool FS_CommitFile(int f) {
  FS_CheckInit();
  FILE *fp = FS_FileForHandle(f);
  char tempPath[MAX_OS_PATH];
  char targetPath[MAX_OS_PATH];
  Y_strncpyz(tempPath, fs.handles[f].replaceTempPath, sizeof(tempPath));
  Y_strncpyz(targetPath, fs.handles[f].replaceTargetPath, sizeof(targetPath));
  // Errors of buffered writes show only when the stream is flushed and closed.
  bool written = !fs.handles[f].writeFailed && fflush(fp) == 0 && !ferror(fp);
  written = fclose(fp) == 0 && written;
  memset(&fs.handles[f], 0, sizeof(fs.handles[f]));
  if (!tempPath[0]) return written;  // written in place
  if (written && rename(tempPath, targetPath) == 0) return true;
  unlink(tempPath);
  return false;
}

int FS_FTell(int f) {
  FS_CheckHandleRange(f);
  if (fs.handles[f].inZip) return unztell(fs.handles[f].zip);
  return (int)ftell(FS_FileForHandle(f));
}

void FS_Flush(int f) {
  FS_CheckHandleRange(f);
  if (fs.handles[f].file) fflush(fs.handles[f].file);
}

void FS_ForceFlush(int f) { setvbuf(FS_FileForHandle(f), nullptr, _IONBF, 0); }

int FS_filelength(int f) {
  FILE *fp = FS_FileForHandle(f);
  const long pos = ftell(fp);
  fseek(fp, 0, SEEK_END);
  const long end = ftell(fp);
  fseek(fp, pos, SEEK_SET);
  return (int)end;
}

void FS_FCloseFile(int f) {
  FS_CheckInit();
  FS_CheckHandleRange(f);
  file_handle_t *h = &fs.handles[f];
  if (h->inZip && h->zip) {
    unzCloseCurrentFile(h->zip);
    if (h->ownsZipHandle) unzClose(h->zip);
  } else if (h->file) {
    fclose(h->file);
    // A replacement closed without its commit leaves the old file as it was.
    if (h->replaceTempPath[0]) unlink(h->replaceTempPath);
  }
  memset(h, 0, sizeof(*h));
}

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------
static bool FS_JournalMode(int mode) {
  return com_journal && com_journal->integer == mode && com_journalDataFile;
}

// Replays a whole-file read from the journal's data file.
static int FS_ReadFileFromJournal(const char *qpath, void **buffer) {
  Com_DPrintf("Loading %s from journal file.\n", qpath);
  int len;
  const int got = FS_Read(&len, 4, com_journalDataFile);
  if (got != 4) {
    if (buffer) *buffer = nullptr;
    return -1;
  }
  if (len < 0) Com_Error(ERROR_FATAL, "Read from journalDataFile failed");
  if (len == 0) {
    if (buffer) {
      *buffer = nullptr;
      return -1;
    }
    return 1;
  }
  if (!buffer) return len;
  if (len == INT_MAX) Com_Error(ERROR_FATAL, "Read from journalDataFile failed");
  byte *buf = static_cast<byte *>(Hunk_AllocateTempMemory(len + 1));
  *buffer = buf;
  if (FS_Read(buf, len, com_journalDataFile) != len) Com_Error(ERROR_FATAL, "Read from journalDataFile failed");
  fs.loadStack++;
  buf[len] = 0;
  return len;
}

static void FS_JournalWrite(const void *data, int len) {
  FS_Write(data, len, com_journalDataFile);
}

// A read that delivered no file is recorded as a zero length.
static void FS_JournalWriteMissing(const char *qpath) {
  Com_DPrintf("Writing zero for %s to journal file.\n", qpath);
  const int zero = 0;
  FS_JournalWrite(&zero, 4);
  FS_Flush(com_journalDataFile);
}

int FS_ReadFile(const char *qpath, void **buffer) {
  FS_CheckInit();
  if (!qpath || !qpath[0]) Com_Error(ERROR_FATAL, "FS_ReadFile with empty name\n");

  const bool journaled = strstr(qpath, ".cfg") != nullptr;
  if (journaled && FS_JournalMode(2)) return FS_ReadFileFromJournal(qpath, buffer);
  const bool recording = journaled && FS_JournalMode(1);

  int h;
  const int len = FS_FOpenFileRead(qpath, &h, false);
  if (!h) {
    if (buffer) *buffer = nullptr;
    if (recording) FS_JournalWriteMissing(qpath);
    return -1;
  }

  if (!buffer) {
    if (recording) {
      Com_DPrintf("Writing len for %s to journal file.\n", qpath);
      FS_JournalWrite(&len, 4);
      FS_Flush(com_journalDataFile);
    }
    FS_FCloseFile(h);
    return len;
  }

  // An entry can claim any size; one past the largest block is refused.
  if (len < 0 || len == INT_MAX) {
    FS_FCloseFile(h);
    Com_Error(ERROR_DROP, "FS_ReadFile: %s is too large", qpath);
  }
  byte *buf = static_cast<byte *>(Hunk_AllocateTempMemory(len + 1));
  fs.loadStack++;
  const int got = FS_Read(buf, len, h);
  FS_FCloseFile(h);
  // A damaged archive entry, or a file cut while it was read, delivers less
  // than its length: the caller gets no half file.
  if (got != len) {
    Com_Printf("WARNING: FS_ReadFile: read %d of the %d bytes of %s\n", got > 0 ? got : 0, len, qpath);
    FS_FreeFile(buf);
    *buffer = nullptr;
    if (recording) FS_JournalWriteMissing(qpath);
    return -1;
  }
  buf[len] = 0;
  *buffer = buf;

  if (recording) {
    Com_DPrintf("Writing %s to journal file.\n", qpath);
    FS_JournalWrite(&len, 4);
    FS_JournalWrite(buf, len);
    FS_Flush(com_journalDataFile);
  }
  return len;
}

void FS_FreeFile(void *buffer) {
  FS_CheckInit();
  if (!buffer) Com_Error(ERROR_FATAL, "FS_FreeFile( NULL )");
  fs.loadStack--;
  Hunk_FreeTempMemory(buffer);
  if (fs.loadStack == 0) Hunk_ClearTempMemory();
}

void FS_WriteFile(const char *qpath, const void *buffer, int size) {
  FS_CheckInit();
  if (!qpath || !buffer) Com_Error(ERROR_FATAL, "FS_WriteFile: NULL parameter");
  const int f = FS_FOpenFileWrite(qpath);
  if (!f) {
    Com_Printf("Failed to open %s\n", qpath);
    return;
  }
  FS_Write(buffer, size, f);
  FS_FCloseFile(f);
}

// ---------------------------------------------------------------------------
// Changes on disk
// ---------------------------------------------------------------------------
static void FS_RenameOSPaths(const char *from, const char *to) {
  if (rename(from, to) == 0) return;
  // Across file systems: copy, then remove the source, but only once the
  // copy holds all of it.
  if (FS_CopyOSFile(from, to)) remove(from);
}

void FS_Rename(const char *from, const char *to) {
  FS_CheckInit();
  char fromPath[MAX_OS_PATH];
  char toPath[MAX_OS_PATH];
  if (!FS_HomeGamePath(from, fromPath, sizeof(fromPath)) || !FS_HomeGamePath(to, toPath, sizeof(toPath))) return;
  if (fs_debug->integer) Com_Printf("FS_Rename: %s --> %s\n", fromPath, toPath);
  FS_RenameOSPaths(fromPath, toPath);
}

void FS_SV_Rename(const char *from, const char *to) {
  FS_CheckInit();
  char fromPath[MAX_OS_PATH];
  char toPath[MAX_OS_PATH];
  if (!FS_RootPath(fs_homepath->text, from, fromPath, sizeof(fromPath)) ||
      !FS_RootPath(fs_homepath->text, to, toPath, sizeof(toPath)))
    return;
  if (fs_debug->integer) Com_Printf("FS_SV_Rename: %s --> %s\n", fromPath, toPath);
  FS_RenameOSPaths(fromPath, toPath);
}

int FS_AllowDeletion(const char *filename) {
  return !strncmp(filename, "save/", 5) || !strncmp(filename, "profiles/", 9) || !strncmp(filename, "demos/", 6);
}

static bool FS_MayDelete(const char *name) {
  return name && name[0] && FS_AllowDeletion(name) && !FS_IsUnsafeGamePath(name);
}

static bool FS_IsSymbolicLink(const char *osPath) {
  struct stat st;
  return lstat(osPath, &st) == 0 && S_ISLNK(st.st_mode);
}

int FS_DeleteDir(const char *dirname, bool nonEmpty, bool recursive) {
  FS_CheckInit();
  char osPath[MAX_OS_PATH];
  if (!FS_MayDelete(dirname) || !FS_HomeGamePath(dirname, osPath, sizeof(osPath))) return 0;

  if (recursive) {
    int count;
    char **subs = Sys_ListFiles(osPath, "/", nullptr, &count, false);
    for (int i = 0; i < count; i++) {
      if (!strcmp(subs[i], ".") || !strcmp(subs[i], "..")) continue;
      char sub[MAX_OS_PATH];
      if (Com_sprintf(sub, sizeof(sub), "%s/%s", dirname, subs[i]) < 0) {
        Sys_FreeFileList(subs);
        return 0;
      }
      char subPath[MAX_OS_PATH];
      if (!FS_HomeGamePath(sub, subPath, sizeof(subPath))) {
        Sys_FreeFileList(subs);
        return 0;
      }
      // A link to a folder is removed itself; what it points at stays.
      const bool ok = FS_IsSymbolicLink(subPath) ? remove(subPath) == 0 : FS_DeleteDir(sub, nonEmpty, recursive);
      if (!ok) {
        Sys_FreeFileList(subs);
        return 0;
      }
    }
    Sys_FreeFileList(subs);
  }

  if (nonEmpty) {
    int count;
    char **files = Sys_ListFiles(osPath, "", nullptr, &count, false);
    for (int i = 0; i < count; i++) {
      char file[MAX_OS_PATH];
      char filePath[MAX_OS_PATH];
      if (Com_sprintf(file, sizeof(file), "%s/%s", dirname, files[i]) < 0 ||
          !FS_HomeGamePath(file, filePath, sizeof(filePath)) || remove(filePath) != 0) {
        Sys_FreeFileList(files);
        return 0;
      }
    }
    Sys_FreeFileList(files);
  }

  return rmdir(osPath) == 0 ? 1 : 0;
}

int FS_Delete(const char *filename) {
  FS_CheckInit();
  char osPath[MAX_OS_PATH];
  if (!FS_MayDelete(filename) || !FS_HomeGamePath(filename, osPath, sizeof(osPath))) return 0;
  const int kind = FS_IsSymbolicLink(osPath) ? 0 : FS_OSStatFile(osPath);
  if (kind == -1) return 0;
  if (kind == 1) return FS_DeleteDir(filename, true, true);
  return remove(osPath) == 0 ? 1 : 0;
}
