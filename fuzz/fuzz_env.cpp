/*
 * Builds a throwaway game folder in the system's temporary directory and starts the engine's file
 * system over it. FuzzEnv_MakeTree creates the folders once and fills scratchRoot and gameDir;
 * FuzzEnv_Start calls it between bringing up the hunk and starting the file system.
 * FuzzEnv_GameDir and FuzzEnv_WriteGameFile rely on gameDir, which stays empty until one of those
 * two has run.
 */
#include "fuzz_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "files/files.h"

namespace {

std::string scratchRoot;
std::string gameDir;
char quietBuffer[8192];
void Discard(char *) {}

}  // namespace

void FuzzEnv_BeginQuiet() { Com_BeginRedirect(quietBuffer, sizeof(quietBuffer), Discard); }
void FuzzEnv_EndQuiet() { Com_EndRedirect(); }

const std::string &FuzzEnv_MakeTree() {
  if (!scratchRoot.empty()) return scratchRoot;
  std::string pattern = (std::filesystem::temp_directory_path() / "ovfuzz_XXXXXX").string();
  // mkdtemp replaces the six X's in place, so afterwards pattern holds the path of the folder
  // really made.
  if (!mkdtemp(pattern.data())) abort();
  scratchRoot = pattern;
  const std::string base = scratchRoot + "/base", home = scratchRoot + "/home";
  gameDir = base + "/ovmain";
  std::filesystem::create_directories(gameDir);
  std::filesystem::create_directories(home);
  FILE *f = fopen((gameDir + "/default.cfg").c_str(), "w");
  if (!f) abort();
  fputs("// fuzzing\n", f);
  fclose(f);
  // A forked child inherits the exit handler; without this check its exit would delete the tree
  // while the parent still uses it.
  static const pid_t owner = getpid();
  atexit([] {
    if (getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(scratchRoot, ec);
  });
  return scratchRoot;
}

void FuzzEnv_Start(int megs) {
  static bool started = false;
  if (started) return;
  started = true;
  TestEnv_InitHunk(megs);
  FuzzEnv_MakeTree();
  const std::string base = scratchRoot + "/base", home = scratchRoot + "/home";
  Sys_SetDefaultHomePath(home.c_str());
  Cvar_Set2("fs_basepath", base.c_str(), true);
  Cvar_Set2("fs_homepath", home.c_str(), true);
  Cvar_Set2("fs_cdpath", "", true);
  Cvar_Set2("fs_game", "", true);
  Cvar_Set2("fs_copyfiles", "0", true);
  FuzzEnv_BeginQuiet();
  FS_InitFilesystem();
  FuzzEnv_EndQuiet();
}

const std::string &FuzzEnv_GameDir() { return gameDir; }

void FuzzEnv_WriteGameFile(const char *qpath, const uint8_t *data, size_t size) {
  const std::filesystem::path path = std::filesystem::path(gameDir) / qpath;
  // An error here is not checked by itself: if the folder is unusable, the fopen below fails and
  // aborts.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  // With size 0 the write is skipped and the file is left empty, since "wb" has already truncated
  // it.
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

void FuzzEnv_NoDrop(bool dropped, const char *what) {
  if (!dropped) return;
  fprintf(stderr, "%s raised a dropping error: %s\n", what, com_errorMessage);
  abort();
}

void FuzzEnv_Run(const std::string &command) {
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
}
