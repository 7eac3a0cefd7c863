// The search list: game folders of the CD, base and home roots, each with
// its pk3 archives indexed by a hash of their entry names; start-up,
// restart and shutdown; name comparisons and OS paths.
#include <cstdlib>

#include "files/fs_local.h"

char fs_gamedir[MAX_OS_PATH];

fs_state_t fs;

cvar_record_t *fs_debug;
cvar_record_t *fs_copyfiles;
cvar_record_t *fs_cdpath;
cvar_record_t *fs_basepath;
cvar_record_t *fs_buildpath;
cvar_record_t *fs_buildgame;
cvar_record_t *fs_basegame;
cvar_record_t *fs_homepath;
cvar_record_t *fs_game;

static const char *CONFIG_NAME = "ovconfig.cfg";
static const char *MISSING_DEFAULT_CFG =
    "Couldn't load default.cfg - I am missing essential files - verify your installation?";

bool FS_Initialized() { return fs.searchPaths != nullptr; }

void FS_CheckInit() {
  if (!fs.searchPaths) Com_Error(ERROR_FATAL, "Filesystem call made without initialization\n");
}

// ---------------------------------------------------------------------------
// Names and OS paths
// ---------------------------------------------------------------------------
// A byte as a signed value, letters folded to upper case, ':' and '\' as '/'.
static int FS_FoldChar(char ch) {
  int c = (signed char)ch;
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c == '\\' || c == ':') c = '/';
  return c;
}

int FS_FilenameCompare(const char *a, const char *b) {
  for (;;) {
    const int c1 = FS_FoldChar(*a++);
    const int c2 = FS_FoldChar(*b++);
    if (c1 != c2) return -1;
    if (!c1) return 0;
  }
}

int FS_PathCmp(const char *a, const char *b) {
  for (;;) {
    const int c1 = FS_FoldChar(*a++);
    const int c2 = FS_FoldChar(*b++);
    if (c1 < c2) return -1;
    if (c1 > c2) return 1;
    if (!c1) return 0;
  }
}

// The ordering of archive names within a folder, in qsort's form.
static int paksort(const void *a, const void *b) {
  return FS_PathCmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

int FS_zkPak(const char *pakName, const char *base) {
  char name[MAX_OS_PATH];
  Com_sprintf(name, sizeof(name), "%s/mp_bin", base);
  if (!FS_FilenameCompare(pakName, name)) return 1;
  for (int i = 0; i < 9; i++) {
    Com_sprintf(name, sizeof(name), "%s/pak%d", base, i);
    if (!FS_FilenameCompare(pakName, name)) return 1;
  }
  return 0;
}

bool FS_IsRelativePath(const char *path) { return strstr(path, "..") || strstr(path, "::"); }

bool FS_IsUnsafeGamePath(const char *path) {
  return path[0] == '/' || path[0] == '\\' || FS_IsRelativePath(path);
}

bool FS_OSPathFits(const char *root, const char *game, const char *qpath) {
  if (!game || !game[0]) game = fs_gamedir;
  return strlen(root) + 1 + strlen(game) + 1 + strlen(qpath) < (size_t)MAX_OS_PATH;
}

char *FS_BuildOSPath(const char *base, const char *game, const char *qpath) {
  static char ospath[2][MAX_OS_PATH];
  static int toggle;
  toggle ^= 1;
  // A game folder that climbs out of the root is never used; the current
  // game folder stands in for it.
  if (!game || !game[0] || strstr(game, "..")) game = fs_gamedir;

  char temp[MAX_OS_PATH];
  Com_sprintf(temp, sizeof(temp), "/%s/%s", game, qpath);
  for (char *p = temp; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  Com_sprintf(ospath[toggle], sizeof(ospath[0]), "%s%s", base, temp);
  return ospath[toggle];
}

void FS_FolderOSPath(const char *root, const char *game, char *out, int outSize) {
  Y_strncpyz(out, FS_BuildOSPath(root, game, ""), outSize);
  const int len = (int)strlen(out);
  if (len > 0 && out[len - 1] == '/') out[len - 1] = 0;
}

int FS_HashFileName(const char *fname, int tableSize) {
  uint32_t hash = 0;
  for (int i = 0; fname[i]; i++) {
    int c = (signed char)fname[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == '.') break;
    if (c == '\\') c = '/';
    hash += (uint32_t)(c * (i + 119));
  }
  const int32_t h = (int32_t)hash;
  return (int)((h ^ (h >> 10) ^ (h >> 20)) & (tableSize - 1));
}

// ---------------------------------------------------------------------------
// Archives
// ---------------------------------------------------------------------------
static int FS_TableSize(int entries) {
  int size = 1;
  while (size <= entries && size < MAX_PAK_TABLE) size <<= 1;
  return size;
}

// Reads the current entry's fields and name (at most 255 characters).
static int FS_EntryInfo(zip_state_t *zip, zip_entry_info_t *info, char name[MAX_OS_PATH]) {
  const int err = unzGetCurrentFileInfo(zip, info, name, MAX_OS_PATH - 1, nullptr, 0, nullptr, 0);
  name[MAX_OS_PATH - 1] = 0;
  return err;
}

// An entry is indexed only under its whole name, and only when that name
// stays inside the folders it is read into: a name that was cut (too long,
// or with a NUL byte inside) would be found under another name, and one that
// climbs out must never be opened. Such entries still count in the checksums.
static bool FS_EntryIndexable(const zip_entry_info_t &info, const char *name) {
  return info.nameLength < (uint32_t)MAX_OS_PATH && strlen(name) == info.nameLength && !FS_IsUnsafeGamePath(name);
}

// Opens one archive and indexes its entries; none when it cannot be read.
static pak_t *FS_LoadZipFile(const char *osPath, const char *fileName) {
  zip_state_t *zip = unzOpen(osPath);
  if (!zip) return nullptr;
  zip_global_info_t global;
  if (unzGetGlobalInfo(zip, &global) != ZIP_OK) {
    unzClose(zip);
    return nullptr;
  }
  fs.packFiles += (int)global.entryCount;

  // First pass: the entries that can be read and the room for their names.
  // The count read, not the end record's claim, sizes the blocks.
  char name[MAX_OS_PATH];
  zip_entry_info_t info;
  int readable = 0;
  int nameSpace = 0;
  unzGoToFirstFile(zip);
  for (uint32_t i = 0; i < global.entryCount; i++) {
    if (FS_EntryInfo(zip, &info, name) != ZIP_OK) break;
    if (FS_EntryIndexable(info, name)) nameSpace += (int)strlen(name) + 1;
    readable++;
    unzGoToNextFile(zip);
  }

  pak_entry_t *entries =
      static_cast<pak_entry_t *>(Z_Malloc(readable * (int)sizeof(pak_entry_t) + nameSpace));
  int *crcs = static_cast<int *>(Z_Malloc((readable ? readable : 1) * (int)sizeof(int)));
  const int tableSize = FS_TableSize(readable);
  pak_t *pak = static_cast<pak_t *>(Z_Malloc((int)sizeof(pak_t) + tableSize * (int)sizeof(pak_entry_t *)));
  pak->table = reinterpret_cast<pak_entry_t **>(pak + 1);
  pak->tableSize = tableSize;
  for (int i = 0; i < tableSize; i++) pak->table[i] = nullptr;

  Y_strncpyz(pak->osPath, osPath, sizeof(pak->osPath));
  Y_strncpyz(pak->baseName, fileName, sizeof(pak->baseName));
  const int baseLen = (int)strlen(pak->baseName);
  if (baseLen > 4 && !Y_stricmp(pak->baseName + baseLen - 4, ".pk3")) pak->baseName[baseLen - 4] = 0;
  pak->zip = zip;
  pak->entries = entries;

  // Second pass: index the names and collect the CRCs of non-empty entries.
  char *names = reinterpret_cast<char *>(entries + readable);
  char *namesEnd = names + nameSpace;
  int indexed = 0;
  int crcCount = 0;
  unzGoToFirstFile(zip);
  for (int i = 0; i < readable; i++) {
    if (FS_EntryInfo(zip, &info, name) != ZIP_OK) break;
    if (info.uncompressedSize > 0) crcs[crcCount++] = LittleLong((int)info.crc);
    if (!FS_EntryIndexable(info, name)) {
      unzGoToNextFile(zip);
      continue;
    }
    const int len = (int)strlen(name) + 1;
    if (len > namesEnd - names) break;
    Y_strlwr(name);
    memcpy(names, name, len);
    pak_entry_t *entry = &entries[indexed++];
    entry->name = names;
    names += len;
    unzGetCurrentFileInfoPosition(zip, &entry->pos);
    const int bucket = FS_HashFileName(entry->name, tableSize);
    entry->next = pak->table[bucket];
    pak->table[bucket] = entry;
    unzGoToNextFile(zip);
  }
  pak->fileCount = indexed;

  pak->checksum = LittleLong((int)Com_BlockChecksum(crcs, 4 * crcCount));
  pak->pureChecksum = LittleLong((int)Com_BlockChecksumKey(crcs, 4 * crcCount, LittleLong(fs.checksumFeed)));
  Z_Free(crcs);
  return pak;
}

static search_path_t *FS_NewSearchPath() {
  return static_cast<search_path_t *>(Z_Malloc(sizeof(search_path_t)));
}

// Puts a folder and then its archives at the head of the search list, so that
// the archives come first and the one whose name sorts last leads.
static void FS_AddGameDirectory(const char *root, const char *gamedir) {
  // An empty root would turn the folder into one at the top of the host's
  // file system.
  if (!root[0]) return;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->dir && !Y_stricmp(sp->dir->root, root) && !Y_stricmp(sp->dir->gamedir, gamedir)) return;
  }

  Y_strncpyz(fs_gamedir, gamedir, sizeof(fs_gamedir));
  search_path_t *folder = FS_NewSearchPath();
  folder->dir = static_cast<search_dir_t *>(Z_Malloc(sizeof(search_dir_t)));
  Y_strncpyz(folder->dir->root, root, sizeof(folder->dir->root));
  Y_strncpyz(folder->dir->gamedir, gamedir, sizeof(folder->dir->gamedir));
  folder->next = fs.searchPaths;
  fs.searchPaths = folder;

  char folderPath[MAX_OS_PATH];
  FS_FolderOSPath(root, gamedir, folderPath, sizeof(folderPath));
  int count;
  char **names = Sys_ListFiles(folderPath, ".pk3", nullptr, &count, false);
  if (count > MAX_PAKS_PER_FOLDER) count = MAX_PAKS_PER_FOLDER;
  if (count > 0) qsort(names, count, sizeof(char *), paksort);

  for (int i = 0; i < count; i++) {
    char pakPath[MAX_OS_PATH];
    Y_strncpyz(pakPath, FS_BuildOSPath(root, gamedir, names[i]), sizeof(pakPath));
    pak_t *pak = FS_LoadZipFile(pakPath, names[i]);
    if (!pak) continue;
    Y_strncpyz(pak->gameName, gamedir, sizeof(pak->gameName));
    search_path_t *sp = FS_NewSearchPath();
    sp->pak = pak;
    sp->next = fs.searchPaths;
    fs.searchPaths = sp;
  }
  Sys_FreeFileList(names);
}

// A game folder is one plain name below a root: a value that could reach
// another place (a parent, an absolute path, a subfolder) is refused.
static void FS_CheckGameFolderName(cvar_record_t *var, const char *fallback) {
  const char *name = var->text;
  if (!strstr(name, "..") && !strchr(name, '/') && !strchr(name, '\\') && !strchr(name, ':')) return;
  Com_Printf("WARNING: refusing game folder \"%s\" for %s: it must be a plain folder name\n", name, var->name);
  Cvar_Set2(var->name, fallback, true);
}

void FS_ClearPakReferences(int flags) {
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pak) continue;
    if (flags) {
      sp->pak->referenced &= ~flags;
    } else {
      sp->pak->referenced = 0;
    }
  }
}

// Moves the archives of the pure list to the head, in the list's order.
static void FS_ReorderPurePaks() {
  fs.reordered = false;
  search_path_t **insert = &fs.searchPaths;
  for (int i = 0; i < fs.numServerPaks; i++) {
    for (search_path_t **p = insert; *p; p = &(*p)->next) {
      search_path_t *sp = *p;
      if (!sp->pak || sp->pak->checksum != fs.serverPaks[i]) continue;
      *p = sp->next;
      sp->next = *insert;
      *insert = sp;
      insert = &sp->next;
      fs.reordered = true;
      break;
    }
  }
}

static void FS_Startup(const char *gameName) {
  fs.packFiles = 0;
  Com_Printf("----- FS_Startup -----\n");

  fs_debug = Cvar_Get("fs_debug", "0", 0);
  fs_copyfiles = Cvar_Get("fs_copyfiles", "0", CVF_INIT);
  fs_cdpath = Cvar_Get("fs_cdpath", Sys_DefaultCDPath(), CVF_INIT);
  fs_basepath = Cvar_Get("fs_basepath", Sys_DefaultInstallPath(), CVF_INIT);
  fs_buildpath = Cvar_Get("fs_buildpath", "", CVF_INIT);
  fs_buildgame = Cvar_Get("fs_buildgame", BASEGAME, CVF_INIT);
  fs_basegame = Cvar_Get("fs_basegame", "", CVF_INIT);
  const char *home = Sys_DefaultHomePath();
  if (!home || !home[0]) home = fs_basepath->text;
  fs_homepath = Cvar_Get("fs_homepath", home, CVF_INIT);
  fs_game = Cvar_Get("fs_game", "", CVF_INIT | CVF_SYSTEMINFO);

  FS_CheckGameFolderName(fs_game, "");
  FS_CheckGameFolderName(fs_basegame, "");
  FS_CheckGameFolderName(fs_buildgame, BASEGAME);

  if (fs_cdpath->text[0]) FS_AddGameDirectory(fs_cdpath->text, gameName);
  if (fs_basepath->text[0]) {
    FS_AddGameDirectory(fs_basepath->text, gameName);
    if (Y_stricmp(fs_homepath->text, fs_basepath->text)) FS_AddGameDirectory(fs_homepath->text, gameName);
  }

  const cvar_record_t *extraGames[2] = {fs_basegame, fs_game};
  for (const cvar_record_t *extra : extraGames) {
    const char *game = extra->text;
    if (!game[0] || !Y_stricmp(game, gameName)) continue;
    if (fs_cdpath->text[0]) FS_AddGameDirectory(fs_cdpath->text, game);
    if (fs_basepath->text[0]) FS_AddGameDirectory(fs_basepath->text, game);
    if (fs_homepath->text[0] && Y_stricmp(fs_homepath->text, fs_basepath->text))
      FS_AddGameDirectory(fs_homepath->text, game);
  }

  Cmd_AddCommand("path", FS_Path_f);
  Cmd_AddCommand("dir", FS_Dir_f);
  Cmd_AddCommand("fdir", FS_NewDir_f);
  Cmd_AddCommand("touchFile", FS_TouchFile_f);

  if (fs.numServerPaks) FS_ReorderPurePaks();

  FS_Path_f();
  fs_game->modified = 0;

  Com_Printf("----------------------\n");
  Com_Printf("%d files in pk3 files\n", fs.packFiles);
}

void FS_Shutdown(bool) {
  // Read handles opened by mode go with the search list, and so do handles
  // that share an archive's reader state, which is freed below.
  for (int i = 1; i < FILE_HANDLE_COUNT; i++) {
    if (fs.handles[i].openLength || (fs.handles[i].inZip && !fs.handles[i].ownsZipHandle)) FS_FCloseFile(i);
  }

  for (search_path_t *sp = fs.searchPaths; sp;) {
    search_path_t *next = sp->next;
    if (sp->pak) {
      unzClose(sp->pak->zip);
      Z_Free(sp->pak->entries);
      Z_Free(sp->pak);
    }
    if (sp->dir) Z_Free(sp->dir);
    Z_Free(sp);
    sp = next;
  }
  fs.searchPaths = nullptr;

  Cmd_RemoveCommand("path");
  Cmd_RemoveCommand("dir");
  Cmd_RemoveCommand("fdir");
  Cmd_RemoveCommand("touchFile");
}

void FS_Reset() {
  if (FS_Initialized()) {
    for (int i = 1; i < FILE_HANDLE_COUNT; i++) FS_FCloseFile(i);
    FS_Shutdown(true);
  }
  // Handles left open across a shutdown.
  for (file_handle_t &h : fs.handles) {
    if (h.file) fclose(h.file);
    if (h.zip && h.ownsZipHandle) unzClose(h.zip);
  }
  for (int i = 0; i < MAX_SEARCH_PATHS; i++) {
    if (fs.serverPakNames[i]) Z_Free(fs.serverPakNames[i]);
    if (fs.serverReferencedPakNames[i]) Z_Free(fs.serverReferencedPakNames[i]);
  }
  fs = fs_state_t{};
}

void FS_InitFilesystem() {
  static const char *startupNames[] = {"fs_cdpath",   "fs_basepath", "fs_buildpath", "fs_buildgame",
                                       "fs_homepath", "fs_game",     "fs_copyfiles"};
  for (const char *name : startupNames) Com_StartupVariable(name);

  FS_Startup(BASEGAME);

  if (FS_ReadFile("default.cfg", nullptr) <= 0) Com_Error(ERROR_FATAL, "%s", MISSING_DEFAULT_CFG);

  Y_strncpyz(fs.lastValidBase, fs_basepath->text, sizeof(fs.lastValidBase));
  Y_strncpyz(fs.lastValidGame, fs_game->text, sizeof(fs.lastValidGame));
}

// Queues the configuration of the new game folder, with the profile's crash
// marker when profiles are in use.
static void FS_QueueGameConfig() {
  const char *profile = Cvar_VariableString("cl_profile");
  if (!com_gameInfo.usesProfiles || !profile[0] || !Com_ProfileNameAllowed(profile)) {
    Cbuf_AddText(va("exec %s\n", CONFIG_NAME));
    return;
  }
  char pidPath[MAX_OS_PATH];
  Com_sprintf(pidPath, sizeof(pidPath), "profiles/%s/profile.pid", profile);
  if (!Com_CheckProfile(pidPath)) {
    Com_Printf("^3WARNING: profile.pid found for profile '%s' - system settings will revert to defaults\n",
               profile);
    Cbuf_AddText("set com_crashed 1\n");
  }
  if (!Com_WriteProfile(pidPath)) Com_Printf("^3WARNING: couldn't write profiles/%s/profile.pid\n", profile);
  Cbuf_AddText(va("exec profiles/%s/%s\n", profile, CONFIG_NAME));
}

void FS_Restart(int checksumFeed) {
  FS_Shutdown(true);
  fs.checksumFeed = checksumFeed;
  FS_Startup(BASEGAME);

  if (FS_ReadFile("default.cfg", nullptr) <= 0) {
    // The new folders are unusable: go back to the last ones that worked.
    if (fs.lastValidBase[0]) {
      FS_PureServerSetLoadedPaks("", "");
      Cvar_Set2("fs_basepath", fs.lastValidBase, true);
      Cvar_Set2("fs_game", fs.lastValidGame, true);
      fs.lastValidBase[0] = 0;
      fs.lastValidGame[0] = 0;
      FS_Restart(checksumFeed);
      Com_Error(ERROR_DROP, "Invalid game folder\n");
    }
    Com_Error(ERROR_FATAL, "%s", MISSING_DEFAULT_CFG);
  }

  if (Y_stricmp(fs_game->text, fs.lastValidGame) && !Com_SafeMode()) FS_QueueGameConfig();

  Y_strncpyz(fs.lastValidBase, fs_basepath->text, sizeof(fs.lastValidBase));
  Y_strncpyz(fs.lastValidGame, fs_game->text, sizeof(fs.lastValidGame));
}

int FS_ConditionalRestart(int checksumFeed) {
  if (fs_game->modified || checksumFeed != fs.checksumFeed) {
    FS_Restart(checksumFeed);
    return 1;
  }
  return 0;
}
