// Process entry: the version answer, the joined command line, start-up and
// the main loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "net/net.h"
#include "services/services.h"
#include "unix/unix_local.h"

// Descriptors and user rights are settled before any output or file is opened, then the arguments
// are joined into one string for Com_Init. Signal handlers go in after the console is set up, so a
// signal finds saved terminal settings to restore. The frame loop has no exit, so main never
// returns.
int main(int argc, char **argv) {
  Sys_ReopenStandardDescriptors();
  Sys_DropEffectiveUser();

  if (argc == 2 && (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-v"))) {
    printf("%s %s %s\n", OV_BUILD_TEXT, OV_PLATFORM, __DATE__);
    printf("Dedicated Server\n\n");
    Sys_Exit(0);
  }

  Sys_SetDefaultCDPath("");

  // Terminator plus each argument with one separator: "a" and "bc" reserve 1 + 2 + 3 = 6 bytes.
  size_t len = 1;
  for (int i = 1; i < argc; i++) len += strlen(argv[i]) + 1;
  char *cmdline = static_cast<char *>(malloc(len));
  if (!cmdline) Sys_Error("Couldn't allocate the command line");
  cmdline[0] = 0;
  for (int i = 1; i < argc; i++) {
    if (i > 1) strcat(cmdline, " ");
    strcat(cmdline, argv[i]);
  }

  Sys_ClearEventQueue();

  Com_Init(cmdline);
  NET_Init();
  KR_Init();
  Sys_ConsoleInputInit();
  Sys_SetNonBlockingStdin();
  InitSig();

  char link[64];
  snprintf(link, sizeof(link), "/proc/%d/exe", (int)getpid());
  ssize_t n = readlink(link, exepath, sizeof(exepath) - 1);
  exepath[n > 0 ? n : 0] = 0;

  for (;;) {
    Sys_ConfigureFPU();
    Com_Frame();
    if (com_dedicated->integer && !com_sv_running->integer) usleep(25000);
  }
}
