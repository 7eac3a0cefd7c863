// Configuration files: game-type settings, profiles with their crash marker,
// writing the archived cvars back, and the one-time recommended settings.
#include <cstdlib>

#include "core/core.h"
#include "files/files.h"

// Reads the game-type settings of a game folder, chooses a profile at start-up and writes the
// archived cvars back to a configuration file. Com_GetGameInfo fills com_gameInfo, whose
// usesProfiles later decides where Com_WriteConfiguration writes. Com_QueueProfileConfig settles
// the profile name, tests the pid file left by an earlier run, replaces it with this run's own and
// queues the profile's configuration in the command buffer. Names pass Com_ProfileNameAllowed
// before they become part of a path or a command.
game_info_t com_gameInfo;

// The game folder and pid file that Com_TrackProfile last recorded; both are empty until its first
// call.
static char last_fs_gamedir[MAX_OS_PATH];
static char last_profile_path[MAX_OS_PATH];

static const char *CONFIG_NAME = "ovconfig.cfg";

// ---------------------------------------------------------------------------
// "gameinfo.dat"
// ---------------------------------------------------------------------------
static int Com_ParseGameTypes(const char **text) {
  // Gives a bit mask of the numbers left on the current line; the parse stops at the line end,
  // where the token is empty. "2 5" gives 4 | 32 = 36. The mask with 31 keeps the shift inside an
  // int, so 33 sets the same bit as 1.
  int bits = 0;
  for (;;) {
    const char *token = COM_ParseExt(text, false);
    if (!token[0]) break;
    bits |= 1 << (atoi(token) & 31);
  }
  return bits;
}

void Com_GetGameInfo() {
  // Cleared before the read, so a folder without the file ends with every setting at 0 and not
  // with those of the previous folder.
  memset(&com_gameInfo, 0, sizeof(com_gameInfo));
  char *buffer;
  if (FS_ReadFile("gameinfo.dat", reinterpret_cast<void **>(&buffer)) < 0) return;

  struct numeric_key_t {
    const char *key;
    int *field;
  };
  const numeric_key_t numericKeys[] = {
      {"defaultSPGameType", &com_gameInfo.defaultSPGameType},
      {"defaultCoopGameType", &com_gameInfo.defaultCoopGameType},
      {"defaultGameType", &com_gameInfo.defaultGameType},
      {"usesProfiles", &com_gameInfo.usesProfiles},
  };

  const char *text = buffer;
  for (;;) {
    const char *token = COM_Parse(&text);
    if (!token[0]) break;
    if (!Y_stricmp(token, "spEnabled")) {
      com_gameInfo.spEnabled = 1;
      continue;
    }
    // Each line of game types adds its bits to those of earlier lines.
    if (!Y_stricmp(token, "spGameTypes")) {
      com_gameInfo.spGameTypes |= Com_ParseGameTypes(&text);
      continue;
    }
    if (!Y_stricmp(token, "coopGameTypes")) {
      com_gameInfo.coopGameTypes |= Com_ParseGameTypes(&text);
      continue;
    }
    // Stays null for an unknown keyword. Such a keyword, or a known one with no value on its line,
    // falls through to the fatal error below.
    int *field = nullptr;
    for (const numeric_key_t &k : numericKeys) {
      if (!Y_stricmp(token, k.key)) field = k.field;
    }
    if (field) {
      token = COM_ParseExt(&text, false);
      if (token[0]) {
        *field = atoi(token);
        continue;
      }
    }
    // Freed first, because the fatal error does not come back to this loop.
    FS_FreeFile(buffer);
    Com_Error(ERROR_FATAL, "Com_GetGameInfo: bad syntax.");
  }
  FS_FreeFile(buffer);
}

// ---------------------------------------------------------------------------
// Profiles
// ---------------------------------------------------------------------------
bool Com_CheckProfile(const char *profile_path) {
  // True means that no crash is assumed: the check is switched off, there is no pid file, or the
  // file holds this process's own com_pid.
  if (com_ignorecrash && com_ignorecrash->integer) return true;
  int f;
  if (FS_FOpenFileRead(profile_path, &f, true) < 0 || !f) return true;
  char text[32];
  int len = FS_Read(text, sizeof(text) - 1, f);
  // An empty or unreadable pid file counts as a crash and is removed; one with another number also
  // gives false but stays for Com_WriteProfile to replace.
  if (len <= 0) {
    FS_FCloseFile(f);
    FS_Delete(profile_path);
    return false;
  }
  text[len] = 0;
  FS_FCloseFile(f);
  return atoi(text) == (com_pid ? com_pid->integer : 0);
}

bool Com_WriteProfile(const char *profile_path) {
  if (FS_FileExists(profile_path)) FS_Delete(profile_path);
  int f = FS_FOpenFileWrite(profile_path);
  if (!f) {
    Com_Printf("Com_WriteProfile: Can't write %s.\n", profile_path);
    return false;
  }
  FS_Printf(f, "%d", com_pid ? com_pid->integer : 0);
  FS_FCloseFile(f);
  // Reached only once the new pid file is written, so a failed write leaves the recorded folder
  // and path as they were.
  Com_TrackProfile(profile_path);
  return true;
}

void Com_TrackProfile(const char *profile_path) {
  // Nothing happens while the game folder is the recorded one. After a change of folder, the pid
  // file left in the old one is deleted, so that it is not taken for a crash later.
  if (!strcmp(fs_gamedir, last_fs_gamedir)) return;
  if (last_fs_gamedir[0] && last_profile_path[0]) {
    char current[MAX_OS_PATH];
    Y_strncpyz(current, fs_gamedir, sizeof(current));
    // The recorded path is relative to the game folder, so fs_gamedir points at the old folder
    // while the file is looked up and deleted. It must be restored before the copies below, which
    // record the current folder.
    Y_strncpyz(fs_gamedir, last_fs_gamedir, sizeof(fs_gamedir));
    if (FS_FileExists(last_profile_path)) {
      Com_Printf("Com_TrackProfile: Deleting old pid file [%s] [%s]\n", fs_gamedir, last_profile_path);
      FS_Delete(last_profile_path);
    }
    Y_strncpyz(fs_gamedir, current, sizeof(fs_gamedir));
  }
  Y_strncpyz(last_fs_gamedir, fs_gamedir, sizeof(last_fs_gamedir));
  Y_strncpyz(last_profile_path, profile_path, sizeof(last_profile_path));
}

// The longest profile name: "profiles/<name>/ovconfig.cfg" and the pid file's
// path fit an OS path below any game folder with room to spare.
constexpr int MAX_PROFILE_NAME = MAX_GAME_PATH - 1;

// A profile name is one folder name below "profiles" and one word of the
// queued exec line: letters, digits, '_', '-' and '.', but it may not start
// with '.' (no hidden folder, no "." or "..") and may not hold "..", which
// every file operation refuses.
static bool Com_ProfileNameCharsAllowed(const char *name) {
  if (name[0] == '.' || strstr(name, "..")) return false;
  for (const char *p = name; *p; p++) {
    // Unsigned, so that bytes above 127 do not reach the character test as negative numbers.
    const unsigned char c = (unsigned char)*p;
    if (!Y_isforfilename(c) && c != '-' && c != '.') return false;
  }
  // An empty name gets here too and is allowed; callers that need a name test for that themselves.
  return true;
}

bool Com_ProfileNameAllowed(const char *name) {
  const size_t length = strlen(name);
  if (length > (size_t)MAX_PROFILE_NAME) {
    Com_Printf("^3WARNING: refusing profile name '%.32s...': longer than %d characters\n", name, MAX_PROFILE_NAME);
    return false;
  }
  if (!Com_ProfileNameCharsAllowed(name)) {
    Com_Printf(
        "^3WARNING: refusing profile name '%s': only letters, digits, '_', '-' and '.' are allowed, "
        "with no leading '.' and no \"..\"\n",
        name);
    return false;
  }
  return true;
}

void Com_QueueProfileConfig() {
  char name[MAX_OS_PATH];
  // The full cvar text is tested before it is copied, so a name too long for the buffer is refused
  // and not cut to a different one.
  if (!Com_ProfileNameAllowed(Cvar_VariableString("cl_profile"))) return;
  Cvar_VariableStringBuffer("cl_profile", name, sizeof(name));
  if (!name[0]) {
    char *buffer;
    if (FS_ReadFile("profiles/defaultprofile.dat", reinterpret_cast<void **>(&buffer)) >= 0) {
      const char *text = buffer;
      const char *token = COM_Parse(&text);
      // The test for an empty token is needed because Com_ProfileNameAllowed accepts an empty
      // name.
      if (token[0] && Com_ProfileNameAllowed(token)) {
        Cvar_Set("cl_defaultProfile", token);
        Cvar_Set("cl_profile", token);
      }
      FS_FreeFile(buffer);
    }
    // Tested again because without a usable defaultprofile.dat the cvar keeps whatever value it
    // had before.
    if (!Com_ProfileNameAllowed(Cvar_VariableString("cl_defaultProfile"))) return;
    Cvar_VariableStringBuffer("cl_defaultProfile", name, sizeof(name));
  }
  if (!name[0]) return;

  char pidPath[MAX_OS_PATH];
  Com_sprintf(pidPath, sizeof(pidPath), "profiles/%s/profile.pid", name);
  // Must come before Com_WriteProfile, which overwrites the earlier run's number with this one's.
  if (!Com_CheckProfile(pidPath)) {
    Com_Printf("^3WARNING: profile.pid found for profile '%s' - system settings will revert to defaults\n", name);
    // Queued ahead of the exec below, so com_crashed is already set when the configuration runs
    // and its "unsafe" settings are refused.
    Cbuf_AddText("set com_crashed 1\n");
  }
  if (!Com_WriteProfile(pidPath))
    Com_Printf("^3WARNING: couldn't write profiles/%s/profile.pid\n", name);
  Cbuf_AddText(va("exec profiles/%s/%s\n", name, CONFIG_NAME));
}

// ---------------------------------------------------------------------------
// Writing the configuration
// ---------------------------------------------------------------------------
// The configuration replaces the old file only when all of it was written,
// so a full disk or a failed write never leaves a cut or empty configuration
// behind; the file keeps its permission bits, and a read-only one is kept.
void Com_WriteConfigToFile(const char *filename) {
  const int f = FS_FOpenFileReplace(filename);
  if (!f) {
    Com_Printf("Couldn't write %s.\n", filename);
    return;
  }
  FS_Printf(f, "// generated by OV, do not modify\n");
  Cvar_WriteVariables(f);
  if (!FS_CommitFile(f)) Com_Printf("Couldn't write %s.\n", filename);
}

void Com_WriteConfiguration() {
  // Until start-up is complete the archived cvars may not hold the saved values yet, and writing
  // would replace the file with defaults.
  if (!com_fullyInitialized) return;
  if (!(cvar_modifiedFlags & CVF_ARCHIVE)) return;
  // Only the archive bit is taken; changes noted for other kinds of cvar stay pending for their
  // own readers.
  cvar_modifiedFlags &= ~CVF_ARCHIVE;

  // A refused profile name counts as none.
  const char *profile = Cvar_VariableString("cl_profile");
  if (com_gameInfo.usesProfiles && profile[0] && Com_ProfileNameAllowed(profile)) {
    Com_WriteConfigToFile(va("profiles/%s/%s", profile, CONFIG_NAME));
  } else {
    Com_WriteConfigToFile(CONFIG_NAME);
  }
}

void Com_WriteConfig_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf("Usage: writeconfig <filename>\n");
    return;
  }
  char filename[MAX_GAME_PATH];
  Y_strncpyz(filename, Cmd_Argv(1), sizeof(filename));
  // The name is copied to have room for the extension: "writeconfig test" writes test.cfg.
  COM_DefaultExtension(filename, sizeof(filename), ".cfg");
  Com_Printf("Writing %s.\n", filename);
  Com_WriteConfigToFile(filename);
}

// ---------------------------------------------------------------------------
// Recommended settings
// ---------------------------------------------------------------------------
void Com_SetRecommended() {
  // Cvar_Get keeps the value of a cvar that exists already; the "1" counts only when there is
  // none.
  cvar_record_t *highQuality = Cvar_Get("r_highQualityVideo", "1", CVF_ARCHIVE);
  Cvar_Get("com_recommended", "-1", CVF_ARCHIVE);
  bool good = highQuality->integer != 0;
  double cpuSpeed = Sys_GetCPUSpeed();

  struct preset_t {
    const char *message;
    const char *script;
    const char *recommended;
  };
  preset_t preset;
  // The limits 1500 and 850 belong to the lower class: 1500 is "normal" and 850 is "slow".
  // Anything below 200 is taken as a failed detection and gets the normal preset. A speed of 600
  // with low quality video, for example, queues preset_fastest.cfg and sets com_recommended to 3.
  if (cpuSpeed > 1500) {
    preset = good ? preset_t{"Found high quality video and fast CPU\n", "preset_high.cfg", "0"}
                  : preset_t{"Found low quality video and fast CPU\n", "preset_normal.cfg", "1"};
  } else if (cpuSpeed > 850) {
    preset = good ? preset_t{"Found high quality video and normal CPU\n", "preset_normal.cfg", "1"}
                  : preset_t{"Found low quality video and normal CPU\n", "preset_normal.cfg", "1"};
  } else if (cpuSpeed >= 200) {
    preset = good ? preset_t{"Found high quality video and slow CPU\n", "preset_fast.cfg", "2"}
                  : preset_t{"Found low quality video and slow CPU\n", "preset_fastest.cfg", "3"};
  } else {
    preset = good ? preset_t{"Found high quality video but didn't manage to detect a CPU properly\n",
                             "preset_normal.cfg", "1"}
                  : preset_t{"Found low quality video but didn't manage to detect a CPU properly\n",
                             "preset_normal.cfg", "1"};
  }
  Com_Printf("%s", preset.message);
  Cbuf_AddText(va("exec %s\n", preset.script));
  // Takes effect at once, while the preset script only runs when the command buffer is executed.
  // The cvar is archived, so a changed value also makes the next Com_WriteConfiguration write the
  // file.
  Cvar_Set("com_recommended", preset.recommended);
}
