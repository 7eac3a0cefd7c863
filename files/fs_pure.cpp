// Pure-server rules: the pure list that limits the search list to a set of
// archives, the referenced list of a server, and the text lists of the
// loaded and referenced archives that the pure exchange publishes.
#include <cstdlib>

#include "files/fs_local.h"

// Matches the server's lists against loaded archives by checksum, with names used for messages,
// download requests and the official-archive test. The two setters split the server's texts into
// parallel arrays in fs, where slot i of the numbers and slot i of the names describe one archive.
// The text builders walk fs.searchPaths from its head, so their words follow the current search
// order, and each returns a static buffer of its own that its next call overwrites. The checks
// walk the same list, so the archives must be loaded before their answers mean anything.
bool FS_IsPure() { return fs.numServerPaks != 0; }

bool FS_PakIsPure(const pak_t *pak) {
  if (!fs.numServerPaks) return true;
  // Only the checksum counts, so a renamed copy of a listed archive still passes.
  for (int i = 0; i < fs.numServerPaks; i++) {
    if (pak->checksum == fs.serverPaks[i]) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Setting the lists
// ---------------------------------------------------------------------------
static int FS_ParseChecksums(const char *pakSums, int *sums) {
  Cmd_TokenizeString(pakSums);
  int count = Cmd_Argc();
  if (count > MAX_SEARCH_PATHS) count = MAX_SEARCH_PATHS;
  for (int i = 0; i < count; i++) sums[i] = (int)strtol(Cmd_Argv(i), nullptr, 10);
  return count;
}

// The first loop empties the slots in use by the new list even when no names follow, so an old
// name can't be paired with a new checksum.
static void FS_StoreNames(char **names, int released, const char *pakNames) {
  for (int i = 0; i < released; i++) {
    if (names[i]) Z_Free(names[i]);
    names[i] = nullptr;
  }
  if (!pakNames || !pakNames[0]) return;
  Cmd_TokenizeString(pakNames);
  int count = Cmd_Argc();
  if (count > MAX_SEARCH_PATHS) count = MAX_SEARCH_PATHS;
  for (int i = 0; i < count; i++) {
    // There may be more names than released slots, so a slot reached here can still own an earlier
    // string.
    if (names[i]) Z_Free(names[i]);
    names[i] = CopyString(Cmd_Argv(i));
  }
}

void FS_PureServerSetLoadedPaks(const char *pakSums, const char *pakNames) {
  // The numbers are parsed before FS_StoreNames runs, because both use the one shared token list
  // of Cmd_TokenizeString.
  const int count = FS_ParseChecksums(pakSums, fs.serverPaks);
  fs.numServerPaks = count;
  if (count) {
    Com_DPrintf("Connected to a pure server.\n");
  } else if (fs.reordered) {
    // Restore the normal search order; once is enough.
    Com_DPrintf("FS search reorder is required\n");
    // Cleared before the restart because FS_Restart may call this function again with empty lists
    // when it falls back to the last valid folders; a flag still set would start another restart
    // from there. The count is already 0, so FS_Startup leaves the rebuilt list in its normal
    // order.
    fs.reordered = false;
    FS_Restart(fs.checksumFeed);
    return;
  }
  FS_StoreNames(fs.serverPakNames, count, pakNames);
}

void FS_PureServerSetReferencedPaks(const char *pakSums, const char *pakNames) {
  const int count = FS_ParseChecksums(pakSums, fs.serverReferencedPaks);
  fs.numServerReferencedPaks = count;
  FS_StoreNames(fs.serverReferencedPakNames, count, pakNames);
}

// ---------------------------------------------------------------------------
// Lists of the loaded archives
// ---------------------------------------------------------------------------
static void FS_AppendPakName(char *info, int size, const pak_t *pak) {
  Y_strcat(info, size, pak->gameName);
  Y_strcat(info, size, "/");
  Y_strcat(info, size, pak->baseName);
}

static bool FS_PakIsListedAsReferenced(const pak_t *pak) {
  // Y_stricmpn is nonzero when the folder name does not begin with BASEGAME, so archives of other
  // game folders are listed even if nothing was read from them. Those of the base game need a
  // reference bit.
  return pak->referenced || Y_stricmpn(pak->gameName, BASEGAME, (int)strlen(BASEGAME));
}

const char *FS_LoadedPakNames() {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pak) continue;
    if (info[0]) Y_strcat(info, sizeof(info), " ");
    FS_AppendPakName(info, sizeof(info), sp->pak);
  }
  return info;
}

const char *FS_LoadedPakChecksums() {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    // Printed as signed decimal, the form FS_ParseChecksums reads back with strtol.
    if (sp->pak) Y_strcat(info, sizeof(info), va("%i ", sp->pak->checksum));
  }
  return info;
}

const char *FS_LoadedPakPureChecksums() {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak) Y_strcat(info, sizeof(info), va("%i ", sp->pak->pureChecksum));
  }
  return info;
}

const char *FS_ReferencedPakNames() {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pak) continue;
    // The separator comes before the test, so the n-th word still belongs to
    // the n-th checksum of the checksum list.
    if (info[0]) Y_strcat(info, sizeof(info), " ");
    // With A and C listed and B not, the text becomes "A", then "A ", then "A  C". Split at runs
    // of blanks it gives two words, in step with FS_ReferencedPakChecksums, which applies the same
    // test.
    if (FS_PakIsListedAsReferenced(sp->pak)) FS_AppendPakName(info, sizeof(info), sp->pak);
  }
  return info;
}

const char *FS_ReferencedPakChecksums() {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak && FS_PakIsListedAsReferenced(sp->pak)) Y_strcat(info, sizeof(info), va("%i ", sp->pak->checksum));
  }
  return info;
}

const char *FS_GamePureChecksum() {
  static char info[MAX_OS_PATH];
  info[0] = 0;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    // Each match overwrites the last, so the archive furthest down the search list decides. The
    // text stays empty when none has the bit.
    if (sp->pak && (sp->pak->referenced & PAK_REF_GAME)) Com_sprintf(info, sizeof(info), "%d", sp->pak->checksum);
  }
  return info;
}

const char *FS_ReferencedPakPureChecksums() {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  // Starts from the same feed that keyed each pureChecksum at load time; FS_Restart sets it before
  // the archives are read again.
  int key = fs.checksumFeed;
  int count = 0;

  // The client game's and the user interface's archives lead, then "@".
  const int leadingBits[2] = {PAK_REF_CGAME, PAK_REF_UI};
  for (int bit : leadingBits) {
    for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
      if (sp->pak && (sp->pak->referenced & bit)) {
        Y_strcat(info, sizeof(info), va("%i ", sp->pak->pureChecksum));
        // One archive at most for each bit, the first in search order. An archive holding both
        // bits is written twice.
        break;
      }
    }
  }
  Y_strcat(info, sizeof(info), "@ ");

  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak && (sp->pak->referenced & PAK_REF_GENERAL)) {
      Y_strcat(info, sizeof(info), va("%i ", sp->pak->pureChecksum));
      key ^= sp->pak->pureChecksum;
      count++;
    }
  }
  // The closing number binds the feed, the general checksums and their count; the leading archives
  // are not mixed in. With feed 5 and checksums 12 and 9, key goes 5, 9, 0, and 0 ^ 2 gives 2, so
  // the part from the mark on reads "@ 12 9 2 ".
  Y_strcat(info, sizeof(info), va("%i ", key ^ count));
  return info;
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------
int FS_FileIsInPAK(const char *qpath, int *pureChecksum) {
  FS_CheckInit();
  if (!qpath) Com_Error(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
  // One leading separator is forgiven and must go before the test below, which refuses any path
  // that begins with one. A second separator is still refused.
  if (qpath[0] == '/' || qpath[0] == '\\') qpath++;
  if (FS_IsUnsafeGamePath(qpath)) return -1;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pak || !FS_PakIsPure(sp->pak)) continue;
    if (FS_FindInPak(sp->pak, qpath)) {
      if (pureChecksum) *pureChecksum = sp->pak->pureChecksum;
      return 1;
    }
  }
  // Absence is -1, not 0, so callers must compare the result and not use it as a truth value.
  // pureChecksum is left untouched in this case.
  return -1;
}

int FS_VerifyPak(const char *pakPath) {
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pak) continue;
    // Holds two names of MAX_OS_PATH - 1 characters, the slash, ".pk3" and the closing NUL without
    // a cut.
    char name[2 * MAX_OS_PATH + 8];
    Com_sprintf(name, sizeof(name), "%s/%s.pk3", sp->pak->gameName, sp->pak->baseName);
    if (!Y_stricmp(name, pakPath)) return 1;
  }
  return 0;
}

static bool FS_HasLoadedPak(int checksum) {
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak && sp->pak->checksum == checksum) return true;
  }
  return false;
}

// Returns 1 when at least one referenced archive is missing, with the text in neededPaks. Without
// a referenced list it returns before touching the buffer, so the caller can't rely on it being
// emptied.
int FS_ComparePaks(char *neededPaks, int size, bool downloadList) {
  if (!fs.numServerReferencedPaks) return 0;
  *neededPaks = 0;

  for (int i = 0; i < fs.numServerReferencedPaks; i++) {
    const char *name = fs.serverReferencedPakNames[i];
    if (!name || !name[0]) continue;
    // The base game's own archives, those FS_zkPak knows by name, are never requested.
    if (FS_zkPak(name, BASEGAME)) continue;
    if (FS_HasLoadedPak(fs.serverReferencedPaks[i])) continue;

    char localName[MAX_OS_PATH];
    Com_sprintf(localName, sizeof(localName), "%s.pk3", name);
    const bool exists = FS_SV_FileExists(localName) != 0;
    if (downloadList) {
      Y_strcat(neededPaks, size, "@");
      Y_strcat(neededPaks, size, name);
      Y_strcat(neededPaks, size, ".pk3");
      Y_strcat(neededPaks, size, "@");
      // An existing file with the wrong checksum is not overwritten.
      if (exists) {
        // The pair is the remote name, then the local name to save under. For "mod/a" with
        // checksum 255 and a file already there, it reads "@mod/a.pk3@mod/a.000000ff.pk3". The
        // unsigned cast shows a negative checksum as its eight hex digits.
        Y_strcat(neededPaks, size, va("%s.%08x.pk3", name, (unsigned)fs.serverReferencedPaks[i]));
      } else {
        Y_strcat(neededPaks, size, name);
        Y_strcat(neededPaks, size, ".pk3");
      }
    } else {
      Y_strcat(neededPaks, size, name);
      Y_strcat(neededPaks, size, ".pk3");
      if (exists) Y_strcat(neededPaks, size, " (local file exists with wrong checksum)");
      Y_strcat(neededPaks, size, "\n");
    }
  }

  if (neededPaks[0]) {
    Com_Printf("Need paks: %s\n", neededPaks);
    return 1;
  }
  return 0;
}

int FS_VerifyOfficialPaks() {
  if (!fs.numServerPaks) return 1;

  struct official_pak_t {
    char name[64];
    bool found;
  };
  static official_pak_t official[64];
  int numOfficial = 0;
  for (int i = 0; i < fs.numServerPaks && numOfficial < 64; i++) {
    const char *name = fs.serverPakNames[i];
    if (!name || !FS_zkPak(name, BASEGAME)) continue;
    Y_strncpyz(official[numOfficial].name, name, sizeof(official[0].name));
    // The table is static and keeps the marks of the previous call, so each slot is reset as it is
    // filled.
    official[numOfficial].found = false;
    numOfficial++;
  }

  int numLocal = 0;
  for (int i = 0; i < fs.numServerPaks; i++) {
    const pak_t *pak = nullptr;
    for (search_path_t *sp = fs.searchPaths; sp && !pak; sp = sp->next) {
      // The local archive is found by checksum and only then compared by name, so a damaged file
      // under the right name does not count. If the server lists two official archives and one
      // differs here, numLocal is 1 against 2 and the other is reported.
      if (sp->pak && sp->pak->checksum == fs.serverPaks[i]) pak = sp->pak;
    }
    if (!pak) continue;
    char name[64];
    Com_sprintf(name, sizeof(name), "%s/%s", pak->gameName, pak->baseName);
    bool isOfficial = false;
    for (int j = 0; j < numOfficial; j++) {
      if (!Y_stricmp(official[j].name, name)) {
        official[j].found = true;
        isOfficial = true;
      }
    }
    if (isOfficial) numLocal++;
  }

  if (numLocal == numOfficial) return 1;
  for (int j = 0; j < numOfficial; j++) {
    if (!official[j].found) Com_Printf("ERROR: Missing/corrupt official pak file %s\n", official[j].name);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Texts kept with shifted character codes
// ---------------------------------------------------------------------------
char *FS_ShiftStr(const char *text, int shift) {
  static char buf[1024];
  int i = 0;
  // Going through byte keeps codes above 127 positive before the shift is added. A shift of 1
  // turns "AB" into "BC", and -1 turns it back. Text past 1023 characters is cut.
  for (; text[i] && i < (int)sizeof(buf) - 1; i++) buf[i] = (char)((byte)text[i] + shift);
  buf[i] = 0;
  return buf;
}

// Only the pattern is shifted; text is searched as it stands. With shift -1 the pattern "bcd"
// finds "abc". The result points into the caller's text, or is null when there is no match, and an
// empty pattern matches at the start.
char *FS_ShiftedStrStr(const char *text, const char *pattern, int shift) {
  char restored[256];
  int i = 0;
  for (; pattern[i] && i < (int)sizeof(restored) - 1; i++) restored[i] = (char)((byte)pattern[i] + shift);
  restored[i] = 0;
  return const_cast<char *>(strstr(text, restored));
}
