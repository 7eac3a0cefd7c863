// Listings across the whole search list (archives and folders merged, each
// name once), the packed lists for the game module, and the file system's
// console commands.
#include "files/fs_local.h"

// The position of the last separator of a name (0 when it has none) and the
// name's depth, its count of separators.
static int FS_ReturnPath(const char *name, int *depth) {
  // Both slash kinds count as separators. For "maps/a/b.bsp" the position is 6 and the depth 2;
  // for "a.bsp" both are 0.
  int len = 0;
  int d = 0;
  for (int at = 0; name[at]; at++) {
    if (name[at] == '/' || name[at] == '\\') {
      len = at;
      d++;
    }
  }
  *depth = d;
  return len;
}

// Returns the new count, unchanged when the name is already there in any letter case or the list
// is full. The first spelling found is kept, so earlier search path entries win. The search is
// linear over the names so far.
static int FS_AddFileToList(const char *name, char **list, int count) {
  if (count == MAX_FOUND_NAMES - 1) return count;
  for (int i = 0; i < count; i++) {
    if (!Y_stricmp(name, list[i])) return count;
  }
  // The list owns this copy, so the caller's string may be freed straight after; FS_FreeFileList
  // releases it.
  list[count] = CopyString(name);
  return count + 1;
}

// Walks the search list in order and gathers names through FS_AddFileToList. The caller owns the
// result, a null-terminated array, and hands it to FS_FreeFileList. When nothing is found the
// result is null and *numfiles is 0, so a loop over the count still works.
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *numfiles) {
  FS_CheckInit();
  // A path that could leave the game folders, or that the listing area would
  // cut, lists nothing.
  if (!path || FS_IsUnsafeGamePath(path) || strlen(path) >= (size_t)MAX_OS_PATH ||
      (filter && strlen(filter) >= (size_t)MAX_OS_PATH)) {
    *numfiles = 0;
    return nullptr;
  }
  if (!extension) extension = "";

  char listPath[MAX_OS_PATH];
  Y_strncpyz(listPath, path, sizeof(listPath));
  int pathLength = (int)strlen(listPath);
  // Only the length drops the ending separator; listPath keeps it. "maps/" and "maps" thus both
  // compare four characters below.
  if (pathLength && (listPath[pathLength - 1] == '/' || listPath[pathLength - 1] == '\\')) pathLength--;
  int pathDepth;
  FS_ReturnPath(listPath, &pathDepth);
  const int extensionLength = (int)strlen(extension);

  // Static, so the array stays off the stack, but all calls share it. Its pointers move to a fresh
  // array before the return.
  static char *list[MAX_FOUND_NAMES];
  int count = 0;

  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak) {
      const pak_t *pak = sp->pak;
      if (!FS_PakIsPure(pak)) continue;
      for (int i = 0; i < pak->fileCount; i++) {
        const char *name = pak->entries[i].name;
        if (filter) {
          // With a filter, archive names are matched and kept whole; path and extension play no
          // part for them.
          if (Com_FilterPath(filter, name, 0)) count = FS_AddFileToList(name, list, count);
          continue;
        }
        int depth;
        const int zpathLen = FS_ReturnPath(name, &depth);
        // With the path "maps", "maps/a/b.bsp" has depth 2 and passes, while "maps/a/b/c.bsp" has
        // depth 3 and is left out. The length test drops names whose folder part is shorter than
        // the path.
        if (depth - pathDepth > 2 || pathLength > zpathLen || Y_stricmpn(name, listPath, pathLength)) continue;
        const int length = (int)strlen(name);
        // The length test comes first, or the pointer would start before the name. An empty
        // extension matches every name.
        if (length < extensionLength || Y_stricmp(name + length - extensionLength, extension)) continue;
        // Leave out the listed folder and the separator that ends it.
        const char *rest = name + pathLength;
        if (pathLength) {
          while (*rest && *rest != '/' && *rest != '\\') rest++;
          if (*rest) rest++;
        }
        count = FS_AddFileToList(rest, list, count);
      }
    } else if (!fs.numServerPaks && FS_OSPathFits(sp->dir->root, sp->dir->gamedir, listPath)) {
      char folder[MAX_OS_PATH];
      Y_strncpyz(folder, FS_BuildOSPath(sp->dir->root, sp->dir->gamedir, listPath), sizeof(folder));
      int found;
      char **names = Sys_ListFiles(folder, extension, filter, &found, false);
      for (int i = 0; i < found; i++) count = FS_AddFileToList(names[i], list, count);
      Sys_FreeFileList(names);
    }
  }

  *numfiles = count;
  if (!count) return nullptr;
  // One extra slot holds the null that FS_FreeFileList stops at.
  char **result = static_cast<char **>(Z_Malloc((count + 1) * (int)sizeof(char *)));
  for (int i = 0; i < count; i++) result[i] = list[i];
  result[count] = nullptr;
  return result;
}

char **FS_ListFiles(const char *path, const char *extension, int *numfiles) {
  return FS_ListFilteredFiles(path, extension, nullptr, numfiles);
}

// Frees the strings and then the array. It relies on the closing null, not a count, and accepts
// the null of an empty listing.
void FS_FreeFileList(char **list) {
  FS_CheckInit();
  if (!list) return;
  for (int i = 0; list[i]; i++) Z_Free(list[i]);
  Z_Free(list);
}

// Packs each mod as two terminated strings, folder name then description, and returns how many
// mods were written. An empty list leaves an empty string in the buffer.
int FS_GetModList(char *listbuf, int bufsize) {
  if (bufsize <= 0) return 0;
  *listbuf = 0;

  // The subfolders of the home, base and CD roots, in that order.
  static char *folders[3 * MAX_FOUND_NAMES];
  int numFolders = 0;
  char **rootLists[3] = {};
  // An empty root is no folder: it would list the host's top folder.
  const char *roots[3] = {fs_homepath->text, fs_basepath->text, fs_cdpath->text};
  for (int r = 0; r < 3; r++) {
    if (!roots[r][0]) continue;
    int found;
    rootLists[r] = Sys_ListFiles(roots[r], "/", nullptr, &found, true);
    // These pointers are borrowed from rootLists, which must stay allocated until the last loop is
    // done.
    for (int i = 0; i < found && numFolders < 3 * MAX_FOUND_NAMES; i++) folders[numFolders++] = rootLists[r][i];
  }

  int used = 0;
  int mods = 0;
  for (int i = 0; i < numFolders; i++) {
    const char *name = folders[i];
    bool seen = false;
    // Compares with every earlier folder, even skipped ones, so a mod present under several roots
    // is reported once.
    for (int j = 0; j < i && !seen; j++) seen = !Y_stricmp(folders[j], name);
    if (seen || !Y_stricmp(name, BASEGAME) || name[0] == '.') continue;

    // A mod is a folder with at least one archive.
    const char *pakRoots[3] = {fs_basepath->text, fs_cdpath->text, fs_homepath->text};
    bool hasPaks = false;
    for (const char *root : pakRoots) {
      if (!root[0] || hasPaks || !FS_OSPathFits(root, name, "")) continue;
      char folder[MAX_OS_PATH];
      FS_FolderOSPath(root, name, folder, sizeof(folder));
      int paks;
      char **pakList = Sys_ListFiles(folder, ".pk3", nullptr, &paks, false);
      Sys_FreeFileList(pakList);
      hasPaks = paks > 0;
    }
    if (!hasPaks) continue;

    char description[MAX_OS_PATH];
    // The folder name stands in as the description when no text file can be opened or the file is
    // empty.
    Y_strncpyz(description, name, sizeof(description));
    char descPath[MAX_OS_PATH];
    int f = 0;
    int len = 0;
    // 17 is the 16 characters of "/description.txt" plus the terminator.
    if ((int)strlen(name) + 17 < MAX_OS_PATH) {
      Com_sprintf(descPath, sizeof(descPath), "%s/description.txt", name);
      len = FS_SV_FOpenFileRead(descPath, &f);
    }
    if (f) {
      if (len > 0) {
        // At most 48 bytes are read, and the terminator goes right after the last one. A failed
        // read leaves the description empty.
        const int got = FS_Read(description, 48, f);
        description[got > 0 ? got : 0] = 0;
      }
      FS_FCloseFile(f);
    }

    const int nameLen = (int)strlen(name) + 1;
    const int descLen = (int)strlen(description) + 1;
    // Only whole pairs are written. For the name "mod" described as "mod", 4 + 4 + 2 = 10, so the
    // buffer needs at least 11 bytes. The break still reaches the cleanup below.
    if (used + nameLen + descLen + 2 >= bufsize) break;
    memcpy(listbuf + used, name, nameLen);
    used += nameLen;
    memcpy(listbuf + used, description, descLen);
    used += descLen;
    mods++;
  }

  for (char **l : rootLists) Sys_FreeFileList(l);
  return mods;
}

// Packs the names one after another, each with its terminator, and returns how many fitted. The
// path "$modlist" gives the mod list instead and ignores the extension.
int FS_GetFileList(const char *path, const char *extension, char *listbuf, int bufsize) {
  if (bufsize <= 0) return 0;
  *listbuf = 0;
  if (!path) return 0;
  if (!Y_stricmp(path, "$modlist")) return FS_GetModList(listbuf, bufsize);

  int found;
  char **list = FS_ListFiles(path, extension, &found);
  int used = 0;
  int copied = 0;
  for (int i = 0; i < found; i++) {
    const int nameLen = (int)strlen(list[i]) + 1;
    // Stops at the first name that doesn't fit, so the returned count can be lower than the number
    // found.
    if (used + nameLen + 1 >= bufsize) break;
    memcpy(listbuf + used, list[i], nameLen);
    used += nameLen;
    copied++;
  }
  FS_FreeFileList(list);
  return copied;
}

// A stable insertion sort in FS_PathCmp order. Only pointers move, so string ownership is
// unchanged and a closing null after the counted entries stays in place.
void FS_SortFileList(char **filelist, int numfiles) {
  if (numfiles <= 1) return;
  char **sorted = static_cast<char **>(Z_Malloc((numfiles + 1) * (int)sizeof(char *)));
  int count = 0;
  for (int i = 0; i < numfiles; i++) {
    // Before the first greater name, so equal names keep their order.
    int at = 0;
    while (at < count && FS_PathCmp(filelist[i], sorted[at]) >= 0) at++;
    // Shifts from the end down, so no pointer is overwritten before it has been moved.
    for (int j = count; j > at; j--) sorted[j] = sorted[j - 1];
    sorted[at] = filelist[i];
    count++;
  }
  for (int i = 0; i < numfiles; i++) filelist[i] = sorted[i];
  Z_Free(sorted);
}

// Rewrites the string in place, so it needs writable memory; the length stays the same.
void FS_ConvertPath(char *s) {
  for (; *s; s++) {
    if (*s == '\\' || *s == ':') *s = '/';
  }
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------
void FS_Path_f() {
  Com_Printf("Current search path:\n");
  // Prints in search order, the order in which listings gather their names.
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak) {
      Com_Printf("%s (%i files)\n", sp->pak->osPath, sp->pak->fileCount);
      if (fs.numServerPaks) Com_Printf(FS_PakIsPure(sp->pak) ? "    on the pure list\n" : "    not on the pure list\n");
    } else {
      Com_Printf("%s/%s\n", sp->dir->root, sp->dir->gamedir);
    }
  }
  Com_Printf("\n");
  // Starts at 1 because a handle of 0 means no open file in this code.
  for (int i = 1; i < FILE_HANDLE_COUNT; i++) {
    if (fs.handles[i].file || fs.handles[i].zip) Com_Printf("handle %i: %s\n", i, fs.handles[i].name);
  }
}

void FS_Dir_f() {
  if (Cmd_Argc() < 2 || Cmd_Argc() > 3) {
    Com_Printf("usage: dir <directory> [extension]\n");
    return;
  }
  // The arguments are used whole: a path too long to list lists nothing
  // rather than a shorter path.
  const char *path = Cmd_Argv(1);
  const char *extension = Cmd_Argc() == 3 ? Cmd_Argv(2) : "";
  Com_Printf("Directory of %s %s\n", path, extension);
  Com_Printf("---------------\n");
  int count;
  char **list = FS_ListFiles(path, extension, &count);
  for (int i = 0; i < count; i++) Com_Printf("%s\n", list[i]);
  FS_FreeFileList(list);
}

void FS_NewDir_f() {
  if (Cmd_Argc() < 2) {
    Com_Printf("usage: fdir <filter>\n");
    Com_Printf("example: fdir *y3dm*.bsp\n");
    return;
  }
  const char *filter = Cmd_Argv(1);
  Com_Printf("---------------\n");
  int count;
  // The empty path and extension leave the choice to the filter alone.
  char **list = FS_ListFilteredFiles("", "", filter, &count);
  // An empty result is null with a count of 0, which the sort returns from before touching the
  // list.
  FS_SortFileList(list, count);
  for (int i = 0; i < count; i++) {
    // Safe to change in place, since the list holds its own copies of the names.
    FS_ConvertPath(list[i]);
    Com_Printf("%s\n", list[i]);
  }
  Com_Printf("%d files listed\n", count);
  FS_FreeFileList(list);
}

void FS_TouchFile_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf("Usage: touchFile <file>\n");
    return;
  }
  int f;
  // The file is opened and closed again without reading it here; a name that gives no handle
  // prints nothing from this command.
  FS_FOpenFileRead(Cmd_Argv(1), &f, false);
  if (f) FS_FCloseFile(f);
}
