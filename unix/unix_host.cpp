// The Linux host layer: signals, the clock, sleeping, default folders,
// folder listings, native module loading, the exit paths and the hooks a
// client build would fill.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "files/files.h"
#include "unix/unix_local.h"

// Wraps libc and kernel calls for the engine, keeping its state in static buffers and flags.
// Ordinary exits and the signal handler both put the terminal back, but the handler keeps to
// async-signal-safe calls and ends with _exit. A process or script requested with doexit is only
// recorded and "quit" queued; Sys_Exit acts on the record later. File listings gather names in a
// static array and hand the caller an allocated copy, which goes back through Sys_FreeFileList.
static char homePath[MAX_OS_PATH];
static char installPath[MAX_OS_PATH];
static char cdPath[MAX_OS_PATH];
static char cwdBuffer[MAX_OS_PATH];
static char exit_cmdline[1024];
static char exit_url[1024];
static char exit_urlScript[MAX_OS_PATH];
static void Sys_StartScript(const char *script, const char *url);
// Whole seconds at the first Sys_Milliseconds call; 0 means the clock has not started.
static int sys_timeBase;
static volatile sig_atomic_t signalcaught;
// The status flags standard input had before the first change; -1 means none were saved.
static int stdinFlags = -1;

// One slot is kept for the closing null pointer, so a listing holds at most 4095 names.
constexpr int MAX_FOUND_FILES = 4096;
// Deepest folder nesting a filtered listing descends into.
constexpr int MAX_LISTING_DEPTH = 32;

// ---------------------------------------------------------------------------
// Process set-up
// ---------------------------------------------------------------------------
void Sys_ReopenStandardDescriptors() {
  // A closed standard descriptor would be handed to the next socket or file,
  // which printing would then write into: put /dev/null in its place.
  for (int fd = 0; fd <= 2; fd++) {
    // EBADF singles out a closed descriptor from other failures. Since open takes the lowest free
    // number, going upwards normally lands on fd itself: with 0 open and 1 closed it returns 1,
    // and no dup2 is needed.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int nullfd = open("/dev/null", O_RDWR);
      if (nullfd >= 0 && nullfd != fd) {
        dup2(nullfd, fd);
        close(nullfd);
      }
    }
  }
}

void Sys_DropEffectiveUser() {
  // Run with the invoking user's rights, for good: real, effective and saved
  // user identifiers all become the real one.
  uid_t ruid = getuid();
  // Replacing the saved identifier as well is what rules out switching back later. A failure ends
  // the process instead of letting it run on with the wrong rights.
  if (setresuid(ruid, ruid, ruid) != 0 || geteuid() != ruid) {
    fprintf(stderr, "Couldn't drop the effective user identifier: %s\n", strerror(errno));
    _exit(1);
  }
}

void Sys_SetNonBlockingStdin() {
  int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags == -1) return;
  // Only the first call saves, so a later one cannot record O_NONBLOCK as if it were the original
  // state.
  if (stdinFlags == -1) stdinFlags = flags;
  fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
}

// Status flags belong to the open file, which the parent shell may share; without this it could be
// left with a non-blocking input.
void Sys_RestoreStdinFlags() {
  if (stdinFlags != -1) fcntl(STDIN_FILENO, F_SETFL, stdinFlags);
}

void Sys_SetBlockingStdin(bool blocking) {
  int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags == -1) return;
  fcntl(STDIN_FILENO, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// ---------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------
static void Sys_WriteSignalLine(const char *prefix, int sig) {
  // Built by hand because printf is not async-signal-safe. The prefix may fill 80 of the 96 bytes,
  // which leaves 16 for the number (at most 10 digits) and as much of the tail as fits.
  char line[96];
  size_t n = 0;
  for (const char *p = prefix; *p && n < sizeof(line) - 16; p++) line[n++] = *p;
  char digits[12];
  int d = 0;
  unsigned v = sig < 0 ? 0u : (unsigned)sig;
  // Digits come out lowest first, so 15 is stored as 5, 1 and the loop below writes them in
  // reverse. Testing at the end lets 0 still give one digit.
  do {
    digits[d++] = (char)('0' + v % 10);
    v /= 10;
  } while (v && d < (int)sizeof(digits));
  while (d) line[n++] = digits[--d];
  const char *tail = ", exiting...\n";
  for (const char *p = tail; *p && n < sizeof(line); p++) line[n++] = *p;
  ssize_t ignored = write(STDOUT_FILENO, line, n);
  (void)ignored;
}

static bool Sys_IsFaultSignal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT;
}

static void signal_handler(int sig) {
  // Only async-signal-safe work here: the interrupted code may hold any lock
  // or be in the middle of any buffer.
  if (signalcaught) {
    // Reached when another signal arrives while the first is being handled. The terminal and flags
    // are restored again because the first pass may have been cut off before doing so.
    Sys_WriteSignalLine("DOUBLE SIGNAL FAULT: Received signal ", sig);
    Sys_ConsoleSignalRestore();
    Sys_RestoreStdinFlags();
    _exit(1);
  }
  signalcaught = 1;
  Sys_WriteSignalLine("Received signal ", sig);
  Sys_ConsoleSignalRestore();
  Sys_RestoreStdinFlags();
  // Fault signals report status 1, while the others, such as SIGTERM and SIGINT, count as a normal
  // end with 0. Using _exit skips exit handlers and stdio flushing, which could touch state the
  // signal interrupted.
  _exit(Sys_IsFaultSignal(sig) ? 1 : 0);
}

void InitSig() {
  static const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT,
                                SIGBUS, SIGFPE, SIGSEGV, SIGTERM};
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = signal_handler;
  // With an empty mask only the signal being handled is held back; a different one can still
  // interrupt the handler, which is why it checks signalcaught.
  sigemptyset(&sa.sa_mask);
  for (int s : signals) sigaction(s, &sa, nullptr);
}

// ---------------------------------------------------------------------------
// Clock and sleeping
// ---------------------------------------------------------------------------
int Sys_Milliseconds() {
  struct timeval tp;
  gettimeofday(&tp, nullptr);
  // The first call returns just the milliseconds within the current second, so the count starts
  // between 0 and 999 rather than at exactly 0.
  if (!sys_timeBase) {
    sys_timeBase = (int)tp.tv_sec;
    return (int)(tp.tv_usec / 1000);
  }
  // With a base of 1000 s, a time of 1002.345 s gives 2 * 1000 + 345 = 2345. Unsigned arithmetic
  // makes a long run wrap around instead of overflowing a signed int.
  return (int)((unsigned)(tp.tv_sec - sys_timeBase) * 1000u + (unsigned)(tp.tv_usec / 1000));
}

// On a terminal the wait ends early when input arrives, and a negative time waits for input
// without limit. Otherwise the full time is slept, and a negative time becomes 10 ms.
void Sys_Sleep(int msec) {
  if (msec == 0) return;
  if (isatty(STDIN_FILENO)) {
    fd_set fdset;
    FD_ZERO(&fdset);
    FD_SET(STDIN_FILENO, &fdset);
    if (msec < 0) {
      select(STDIN_FILENO + 1, &fdset, nullptr, nullptr, nullptr);
    } else {
      struct timeval timeout;
      // Seconds and microseconds are split because tv_usec must stay below a million: 1500 ms
      // becomes 1 s and 500000 us.
      timeout.tv_sec = msec / 1000;
      timeout.tv_usec = (msec % 1000) * 1000;
      select(STDIN_FILENO + 1, &fdset, nullptr, nullptr, &timeout);
    }
  } else {
    usleep(msec < 0 ? 10000 : (useconds_t)msec * 1000);
  }
}

// ---------------------------------------------------------------------------
// Exit paths
// ---------------------------------------------------------------------------
void Sys_WriteAll(int fd, const char *text, size_t length) {
  // Counts waits in a row without progress. Any written byte resets it, so a slow reader is
  // tolerated, but 50 polls of 100 ms, about five seconds, end the attempt.
  int stalls = 0;
  while (length) {
    ssize_t n = write(fd, text, length);
    if (n > 0) {
      text += n;
      length -= (size_t)n;
      stalls = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Output can be non-blocking even though only standard input was switched, because on a
    // terminal the descriptors often share one open file.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalls++ < 50) {
      struct pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    return;  // the descriptor is gone or stuck: give the text up
  }
}

void Sys_Print(const char *msg) {
  // The answer is kept so that each tty_Hide gets its tty_Show. Hiding erases the half-typed line,
  // which is redrawn below the message.
  bool tty = Sys_ConsoleTtyOn();
  if (tty) tty_Hide();
  Sys_WriteAll(STDERR_FILENO, msg, strlen(msg));
  if (tty) tty_Show();
}

void Sys_Exit(int status) {
  // The terminal goes back to its saved mode before a delayed program starts, so that program does
  // not inherit raw mode.
  if (Sys_ConsoleTtyOn()) Sys_ConsoleInputShutdown();
  if (exit_cmdline[0]) {
    sleep(1);
    // Returns in this process after the fork, so both a recorded command and a recorded script can
    // be started before exit.
    Sys_DoStartProcess(exit_cmdline);
    sleep(1);
  }
  if (exit_url[0]) Sys_StartScript(exit_urlScript, exit_url);
  fflush(stdout);
  exit(status);
}

void Sys_Quit() {
  // Set back to blocking so the last messages are not cut short on a descriptor that shares this
  // flag.
  Sys_SetBlockingStdin(true);
  Sys_Exit(0);
}

void Sys_Error(const char *error, ...) {
  Sys_SetBlockingStdin(true);
  // No tty_Show follows, since Sys_Exit does not return.
  if (Sys_ConsoleTtyOn()) tty_Hide();
  char text[1024];
  va_list args;
  va_start(args, error);
  // Longer messages are cut to 1023 characters.
  vsnprintf(text, sizeof(text), error, args);
  va_end(args);
  fprintf(stderr, "Sys_Error: %s\n", text);
  Sys_Exit(1);
}

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------
const char *Sys_Cwd() {
  // The result lives in one static buffer that the next call overwrites; failure gives an empty
  // string, not null.
  if (!getcwd(cwdBuffer, sizeof(cwdBuffer) - 1)) return "";
  cwdBuffer[sizeof(cwdBuffer) - 1] = 0;
  return cwdBuffer;
}

void Sys_SetDefaultHomePath(const char *path) { Y_strncpyz(homePath, path, sizeof(homePath)); }
void Sys_SetDefaultInstallPath(const char *path) { Y_strncpyz(installPath, path, sizeof(installPath)); }
void Sys_SetDefaultCDPath(const char *path) { Y_strncpyz(cdPath, path, sizeof(cdPath)); }

const char *Sys_DefaultHomePath() {
  // A path set beforehand, or built by an earlier call, is returned without touching the disk
  // again.
  if (homePath[0]) return homePath;
  const char *home = getenv("HOME");
  // Nothing is stored here, so the next call looks at HOME again.
  if (!home) return "";
  snprintf(homePath, sizeof(homePath), "%s/.ovdask", home);
  // An existing folder is fine. Any other failure is fatal, and errno is copied first because
  // later calls may change it.
  if (mkdir(homePath, 0777) != 0 && errno != EEXIST) {
    int err = errno;
    Sys_Error("Unable to create directory \"%s\", error is %s(%d)\n", homePath, strerror(err), err);
  }
  return homePath;
}

// The fallback is looked up at each call, so it follows a change of working folder until an
// install path is set.
const char *Sys_DefaultInstallPath() { return installPath[0] ? installPath : Sys_Cwd(); }
const char *Sys_DefaultBasePath() { return Sys_DefaultInstallPath(); }
const char *Sys_DefaultCDPath() { return cdPath; }

int Sys_Mkdir(const char *path) { return mkdir(path, 0777); }

int Sys_FileTime(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  // Callers must treat -1 as "no such file", not as a time.
  return (int)st.st_mtime;
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------
struct listing_ancestor_t {
  // Device and inode together identify a folder whatever path or link led to it, which comparing
  // names could not do.
  dev_t dev;
  ino_t ino;
};

// Walks the tree depth first. subdirs is the path below basedir, empty at the top, and numfiles is
// shared by all levels so the limit covers the whole walk.
static void Sys_ListFilteredFiles(const char *basedir, const char *subdirs, const char *filter, char **list,
                                  int *numfiles, listing_ancestor_t *ancestors, int depth) {
  if (*numfiles >= MAX_FOUND_FILES - 1) return;

  char search[MAX_OS_PATH];
  if (subdirs[0]) {
    snprintf(search, sizeof(search), "%s/%s", basedir, subdirs);
  } else {
    snprintf(search, sizeof(search), "%s", basedir);
  }

  struct stat dirStat;
  if (stat(search, &dirStat) != 0) return;
  // A folder already on the way down (a symbolic link back up) is not
  // entered again, and nesting is bounded.
  for (int i = 0; i < depth; i++) {
    // Only folders on the current path are compared, since siblings reuse the same slot. A folder
    // reachable through two separate links is therefore listed under both.
    if (ancestors[i].dev == dirStat.st_dev && ancestors[i].ino == dirStat.st_ino) return;
  }
  if (depth >= MAX_LISTING_DEPTH) return;
  ancestors[depth].dev = dirStat.st_dev;
  ancestors[depth].ino = dirStat.st_ino;

  DIR *fdir = opendir(search);
  if (!fdir) return;

  struct dirent *d;
  while ((d = readdir(fdir)) != nullptr) {
    char filename[MAX_OS_PATH];
    snprintf(filename, sizeof(filename), "%s/%s", search, d->d_name);
    struct stat st;
    if (stat(filename, &st) == -1) continue;

    // Without the two name checks the walk would enter the folder itself and its parent.
    if (S_ISDIR(st.st_mode) && strcmp(d->d_name, ".") && strcmp(d->d_name, "..")) {
      char newsubdirs[MAX_OS_PATH];
      if (subdirs[0]) {
        snprintf(newsubdirs, sizeof(newsubdirs), "%s/%s", subdirs, d->d_name);
      } else {
        snprintf(newsubdirs, sizeof(newsubdirs), "%s", d->d_name);
      }
      Sys_ListFilteredFiles(basedir, newsubdirs, filter, list, numfiles, ancestors, depth + 1);
    }
    // The nested call may have filled the list, so the count is tested again before this entry is
    // added.
    if (*numfiles >= MAX_FOUND_FILES - 1) break;

    char candidate[MAX_OS_PATH];
    // Names are matched and returned relative to basedir: "b.cfg" in "maps" gives "maps/b.cfg",
    // while at the top the empty subdirs gives "/b.cfg". Folders are offered to the filter as well
    // as files.
    snprintf(candidate, sizeof(candidate), "%s/%s", subdirs, d->d_name);
    if (!Com_FilterPath(filter, candidate, 0)) continue;
    list[*numfiles] = CopyString(candidate);
    (*numfiles)++;
  }
  closedir(fdir);
}

static char **Sys_MakeFileList(char **list, int nfiles, int *numfiles) {
  *numfiles = nfiles;
  // An empty result is null, not an empty array; Sys_FreeFileList accepts that.
  if (!nfiles) return nullptr;
  char **listCopy = static_cast<char **>(Z_Malloc((nfiles + 1) * (int)sizeof(char *)));
  // Only the pointers are copied, so the strings now belong to the new array and the static one
  // can be reused.
  for (int i = 0; i < nfiles; i++) listCopy[i] = list[i];
  listCopy[nfiles] = nullptr;
  return listCopy;
}

char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     bool wantsubs) {
  static char *list[MAX_FOUND_FILES];
  int nfiles = 0;

  // A filter switches to the recursive walk, and extension and wantsubs are then ignored. Without
  // one, only the folder itself is read and bare names are returned.
  if (filter) {
    listing_ancestor_t ancestors[MAX_LISTING_DEPTH];
    Sys_ListFilteredFiles(directory, "", filter, list, &nfiles, ancestors, 0);
    list[nfiles] = nullptr;
    return Sys_MakeFileList(list, nfiles, numfiles);
  }

  if (!extension) extension = "";
  // The extension "/" is a request for folders, not a suffix to match.
  if (extension[0] == '/' && extension[1] == 0) {
    extension = "";
    wantsubs = true;
  }
  int extLen = (int)strlen(extension);

  DIR *fdir = opendir(directory);
  if (!fdir) {
    *numfiles = 0;
    return nullptr;
  }

  struct dirent *d;
  while ((d = readdir(fdir)) != nullptr) {
    char search[MAX_OS_PATH];
    snprintf(search, sizeof(search), "%s/%s", directory, d->d_name);
    struct stat st;
    if (stat(search, &st) == -1) continue;
    bool isDir = S_ISDIR(st.st_mode);
    // One kind or the other is listed, never both: folders when wantsubs is set, everything else
    // when not.
    if (wantsubs != isDir) continue;
    if (extLen) {
      int nameLen = (int)strlen(d->d_name);
      // Compares the end of the name without regard to case: "map.CFG" with ".cfg" starts at 7 - 4
      // = 3. The length test keeps the offset from going negative.
      if (nameLen < extLen || Y_stricmp(d->d_name + nameLen - extLen, extension)) continue;
    }
    if (nfiles == MAX_FOUND_FILES - 1) break;
    list[nfiles++] = CopyString(d->d_name);
  }
  closedir(fdir);
  list[nfiles] = nullptr;
  return Sys_MakeFileList(list, nfiles, numfiles);
}

void Sys_FreeFileList(char **list) {
  if (!list) return;
  // Relies on the closing null pointer that Sys_MakeFileList writes.
  for (int i = 0; list[i]; i++) Z_Free(list[i]);
  Z_Free(list);
}

// ---------------------------------------------------------------------------
// Native modules
// ---------------------------------------------------------------------------
const char *Sys_GetDLLName(const char *name) { return va("%s.mp.i386.so", name); }

static void *Sys_TryLoadDll(const char *root, const char *fname, char *fn, int fnSize) {
  // The path tried stays in fn even when loading fails, and on success Sys_LoadDll reports it to
  // its caller.
  Y_strncpyz(fn, FS_BuildOSPath(root, Cvar_VariableString("fs_game"), fname), fnSize);
  Com_Printf("Sys_LoadDll(%s)... ", fn);
  // RTLD_NOW resolves function symbols at once, so a missing one fails here and not in the middle
  // of a later call.
  void *libHandle = dlopen(fn, RTLD_NOW);
  if (!libHandle) {
    const char *err = dlerror();
    Com_Printf("\nSys_LoadDll(%s) failed:\n\"%s\"\n", fn, err ? err : "");
  }
  return libHandle;
}

// Tries the home root before the base root, so a module there takes precedence. fqpath must have
// room for MAX_GAME_PATH bytes, and entryPoint is usable only when the returned handle is not
// null.
void *Sys_LoadDll(const char *name, char *fqpath, int (**entryPoint)(int, ...), int (*systemcalls)(int, ...)) {
  char fname[MAX_OS_PATH];
  char fn[MAX_OS_PATH];
  *fqpath = 0;
  Y_strncpyz(fname, Sys_GetDLLName(name), sizeof(fname));

  void *libHandle = Sys_TryLoadDll(Cvar_VariableString("fs_homepath"), fname, fn, sizeof(fn));
  if (!libHandle) {
    libHandle = Sys_TryLoadDll(Cvar_VariableString("fs_basepath"), fname, fn, sizeof(fn));
    if (!libHandle) {
      Com_Printf("Sys_LoadDll(%s) failed dlopen() completely!\n", name);
      return nullptr;
    }
  }
  Com_Printf("ok\n");
  Y_strncpyz(fqpath, fn, MAX_GAME_PATH);

  typedef void (*dll_entry_t)(int (*)(int, ...));
  void *entrySymbol = dlsym(libHandle, "dllEntry");
  void *mainSymbol = dlsym(libHandle, "vmMain");
  dll_entry_t dllEntry;
  // dlsym returns an object pointer; copying the bytes avoids a cast to a function pointer, which
  // C++ supports only conditionally.
  memcpy(&dllEntry, &entrySymbol, sizeof(dllEntry));
  memcpy(entryPoint, &mainSymbol, sizeof(*entryPoint));

  // A library lacking either symbol is closed again, so a failed load does not keep its handle
  // open.
  if (!entrySymbol || !mainSymbol) {
    const char *err = dlerror();
    Com_Printf("Sys_LoadDll(%s) failed dlsym(vmMain):\n\"%s\" !\n", name, err ? err : "");
    if (dlclose(libHandle)) {
      err = dlerror();
      Com_Printf("Sys_LoadDll(%s) failed dlcose:\n\"%s\"\n", name, err ? err : "");
    }
    *entryPoint = nullptr;
    return nullptr;
  }
  Com_Printf("Sys_LoadDll(%s) found **vmMain** at  %p  \n", name, mainSymbol);
  // This must come before any vmMain call: it gives the module the function through which it calls
  // the engine.
  dllEntry(systemcalls);
  Com_Printf("Sys_LoadDll(%s) succeeded!\n", name);
  return libHandle;
}

void Sys_UnloadDll(void *dllHandle) {
  if (!dllHandle) {
    Com_Printf("Sys_UnloadDll(NULL)\n");
    return;
  }
  // Once the library is closed, the entry point obtained with this handle must no longer be
  // called.
  if (dlclose(dllHandle)) {
    const char *err = dlerror();
    Com_Printf("Sys_UnloadGame failed on dlclose: \"%s\"!\n", err ? err : "");
  }
}

// ---------------------------------------------------------------------------
// Processor, user, processes
// ---------------------------------------------------------------------------
double Sys_GetCPUSpeed() {
  unsigned long long t0 = __rdtsc();
  sleep(1);
  unsigned long long t1 = __rdtsc();
  // Ticks in about one second, scaled to millions: 2400000000 gives 2400. The caller is blocked
  // for that second.
  return (double)(t1 - t0) * 0.000001;
}

const char *Sys_GetCurrentUser() {
  // The record is in libc's static storage, so the returned name should be copied before another
  // user lookup.
  struct passwd *p = getpwuid(getuid());
  if (!p || !p->pw_name) return "player";
  return p->pw_name;
}

void Sys_DoStartProcess(const char *cmdline) {
  pid_t pid = fork();
  // Covers both the parent and a failed fork, so the caller is not told whether a child was
  // started.
  if (pid != 0) return;
  // A blank means there are arguments, which the shell splits; a bare path is run directly.
  if (strchr(cmdline, ' ')) {
    execl("/bin/sh", "sh", "-c", cmdline, (char *)nullptr);
  } else {
    execl(cmdline, cmdline, (char *)nullptr);
    printf("execl failed: %s\n", strerror(errno));
  }
  // Reached only when exec failed. _exit keeps the child from running the parent's exit handlers.
  _exit(0);
}

void Sys_StartProcess(const char *cmdline, bool doexit) {
  if (doexit) {
    Com_DPrintf("Sys_StartProcess %s (delaying to final exit)\n", cmdline);
    // Kept until Sys_Exit, which treats a non-empty buffer as a request. A later call replaces it,
    // and the text is cut to 1023 characters.
    Y_strncpyz(exit_cmdline, cmdline, sizeof(exit_cmdline));
    Cbuf_ExecuteText(EXEC_WHEN_APPEND, "quit\n");
    return;
  }
  Com_DPrintf("Sys_StartProcess %s\n", cmdline);
  Sys_DoStartProcess(cmdline);
}

bool Sys_LowPhysicalMemory() { return false; }

// ---------------------------------------------------------------------------
// Host operations that nothing in the server calls
// ---------------------------------------------------------------------------
void Sys_Chmod(const char *path, int bits) {
  struct stat st;
  if (stat(path, &st) != 0) {
    Com_Printf("stat('%s')  failed: errno %d\n", path, errno);
    return;
  }
  // The bits are added to the present mode, never removed: 0644 with 0111 becomes 0755.
  if (chmod(path, st.st_mode | (mode_t)bits) != 0) {
    Com_Printf("chmod('%s', %d) failed: errno %d\n", path, bits, errno);
    return;
  }
  Com_DPrintf("chmod +%d '%s'\n", bits, path);
}

// Copies the base game folder's module file into a mod folder of the home
// root; the copy must be readable afterwards.
void CopyDLLForMod(const char *name, const char *modFolder) {
  char from[MAX_OS_PATH];
  char to[MAX_OS_PATH];
  const char *file = Sys_GetDLLName(name);
  snprintf(from, sizeof(from), "%s/%s/%s", Cvar_VariableString("fs_basepath"), BASEGAME, file);
  snprintf(to, sizeof(to), "%s/%s/%s", Cvar_VariableString("fs_homepath"), modFolder, file);
  FILE *in = fopen(from, "rb");
  // Opened only once the source is open, because "wb" would empty an existing target even with
  // nothing to copy.
  FILE *out = in ? fopen(to, "wb") : nullptr;
  if (in && out) {
    char buf[16384];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), in)) > 0) fwrite(buf, 1, n, out);
  }
  if (out) fclose(out);
  if (in) fclose(in);
  FILE *check = fopen(to, "rb");
  if (!check) {
    Com_DPrintf("Copy operation failed\n");
    return;
  }
  fclose(check);
}

static void Sys_StartScript(const char *script, const char *url) {
  pid_t pid = fork();
  if (pid != 0) return;
  // The address is the script's one argument, never parsed by a shell.
  execl(script, script, url, (char *)nullptr);
  _exit(0);
}

void Sys_OpenURL(const char *url, bool doexit) {
  // A recorded address doubles as the flag for a pending exit, so the first delayed request wins
  // and later ones are dropped.
  if (exit_url[0]) {
    Com_DPrintf("Sys_OpenURL: already in a doexit sequence, ignoring %s\n", url);
    return;
  }
  Com_Printf("Open URL: %s\n", url);
  const char *roots[3] = {Sys_Cwd(), Cvar_VariableString("fs_homepath"), Cvar_VariableString("fs_basepath")};
  char script[MAX_OS_PATH];
  bool found = false;
  // The working folder comes first, then the home and base roots; the first executable script ends
  // the search and its path stays in script.
  for (const char *root : roots) {
    snprintf(script, sizeof(script), "%s/openurl.sh", root);
    if (access(script, X_OK) == 0) {
      found = true;
      break;
    }
    Com_DPrintf("%s not found\n", script);
  }
  if (!found) {
    Com_Printf("Can't find script '%s' to open requested URL (use +set developer 1 for more verbosity)\n",
               "openurl.sh");
    return;
  }
  if (doexit) {
    // Address and script are both stored, because script is a local buffer and Sys_Exit needs the
    // pair later.
    Y_strncpyz(exit_url, url, sizeof(exit_url));
    Y_strncpyz(exit_urlScript, script, sizeof(exit_urlScript));
    Cbuf_ExecuteText(EXEC_WHEN_APPEND, "quit\n");
    return;
  }
  Sys_StartScript(script, url);
}

// A double holds the count exactly only up to 2^53; larger readings are rounded.
double GetClockTicks() { return (double)__rdtsc(); }

void floating_point_exception_handler(int) { signal(SIGFPE, floating_point_exception_handler); }

void *Com_Memset(void *dest, int c, size_t count) { return memset(dest, c, count); }
void *Com_Memcpy(void *dest, const void *src, size_t count) { return memcpy(dest, src, count); }

// ---------------------------------------------------------------------------
// Host start-up and the hooks of a client build
// ---------------------------------------------------------------------------
static void IN_Init() {}
// The command is registered by Sys_Init, but has no effect while IN_Init is empty.
static void IN_Restart_f() { IN_Init(); }

void Sys_Init() {
  Cmd_AddCommand("in_restart", IN_Restart_f);
  Cvar_Set("arch", "linux i386");
  Cvar_Set("username", Sys_GetCurrentUser());
  IN_Init();
}

void CL_Init() {
  Cvar_Get("cl_shownet", "0", CVF_TEMP);
  Cvar_Get("cl_language", "0", CVF_ARCHIVE);
}
void CL_Shutdown() {}
void CL_Frame(int) {}
void CL_ConsolePrint(const char *) {}

// There is no return statement, so this depends on Com_Error not coming back.
int S_GetSoundLength(int) { Com_Error(ERROR_DROP, "null_snddma: S_GetSoundLength\n"); }
