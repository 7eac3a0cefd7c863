// Start-up, the frame loop, errors and printing.
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "collision/collision.h"
#include "core/common_local.h"
#include "core/core.h"
#include "files/files.h"
#include "modules/modules.h"
#include "net/net.h"
#include "server/server.h"

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
jmp_buf abortframe;
// True once Com_Frame has filled abortframe. Com_Error checks it before its longjmp, because
// jumping through a buffer that no setjmp has filled is undefined.
bool com_abortframeArmed;

int com_frameTime;
// The measured length of the frame in milliseconds, stored before Com_ModifyMsec scales or clamps
// it.
int com_frameMsec;
int com_frameNumber;
bool com_fullyInitialized;
// Set while Com_Error handles an error. A second error in that time goes straight to Sys_Error,
// and Com_Quit_f skips the orderly shutdown.
bool com_errorEntered;
char com_errorMessage[4096];
char exepath[512];
int time_game;

// State shared by the functions below: the redirect, the log handle, the command line pieces, the
// error timing and the watchdog. Com_ResetState replaces it as a whole.
common_state_t com;

// These pointers are null until Com_Init registers the variables. Printing and errors can come
// earlier, so that code tests the pointer before reading through it.
cvar_record_t *com_dedicated;
cvar_record_t *com_developer;
cvar_record_t *com_logfile;
cvar_record_t *com_timescale;
cvar_record_t *com_fixedtime;
cvar_record_t *com_dropsim;
cvar_record_t *com_speeds;
cvar_record_t *com_sv_running;
cvar_record_t *com_cl_running;
cvar_record_t *com_buildScript;
cvar_record_t *com_crashed;
cvar_record_t *com_ignorecrash;
cvar_record_t *com_pid;
cvar_record_t *com_watchdog;
cvar_record_t *com_watchdog_cmd;
cvar_record_t *com_version;
static cvar_record_t *com_maxfps;
static cvar_record_t *com_showtrace;
static cvar_record_t *com_viewlog;
static cvar_record_t *com_timedemo;
static cvar_record_t *com_recommendedSet;

// ---------------------------------------------------------------------------
// Output capture
// ---------------------------------------------------------------------------
void Com_BeginRedirect(char *buffer, int buffersize, void (*flush)(char *)) {
  // An incomplete request leaves the current redirect as it is. An accepted one keeps the caller's
  // buffer, which must stay valid until Com_EndRedirect.
  if (!buffer || !buffersize || !flush) return;
  com.rd_buffer = buffer;
  com.rd_buffersize = buffersize;
  com.rd_flush = flush;
  *com.rd_buffer = 0;
}

void Com_EndRedirect() {
  // The last flush runs even when the buffer is empty, and it must come before the fields are
  // cleared because it still needs the buffer.
  if (com.rd_flush) com.rd_flush(com.rd_buffer);
  com.rd_buffer = nullptr;
  com.rd_buffersize = 0;
  com.rd_flush = nullptr;
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------
static void Com_WriteToLog(const char *msg, int len) {
  if (!com_logfile || !com_logfile->integer) return;
  if (!com.logfileHandle && FS_Initialized() && !com.logfileOpening && !com.logfileWithoutHome) {
    // The flag keeps a line printed during the opening from trying to open the file again. Once
    // the handle is set, the "logfile opened" line re-enters this function and lands in the log
    // ahead of msg.
    com.logfileOpening = true;
    time_t now = time(nullptr);
    const struct tm *local = localtime(&now);
    com.logfileHandle = FS_FOpenFileWrite("ovconsole.log");
    if (com.logfileHandle) {
      Com_Printf("logfile opened on %s\n", local ? asctime(local) : "(unknown time)\n");
      if (com_logfile->integer > 1) FS_ForceFlush(com.logfileHandle);
    } else if (!Cvar_VariableString("fs_homepath")[0]) {
      // Without a home path a failed opening is not tried again. With one, each later line makes a
      // new attempt.
      com.logfileWithoutHome = true;
    }
    com.logfileOpening = false;
  }
  if (com.logfileHandle && FS_Initialized()) FS_Write(msg, len, com.logfileHandle);
}

// Formats the line once, then hands it either to the redirect alone or to the client console, the
// system output and the log. The result is the length after cutting to msg, even if a redirect
// buffer takes less.
int Com_VPrintf(const char *format, va_list args) {
  // Datagrams of a send batch leave before the line, as single sends would.
  Sys_FlushSends();
  char msg[4096];
  int len = vsnprintf(msg, sizeof(msg), format, args);
  // vsnprintf reports the length the full text would have had. A text of 5000 characters leaves
  // 4095 in msg, so len is lowered to match before it is used for copying.
  if (len < 0) {
    msg[0] = 0;
    len = 0;
  } else if (len >= (int)sizeof(msg)) {
    len = sizeof(msg) - 1;
  }

  if (com.rd_buffer) {
    // Text that does not fit behind the waiting text sends that out first. With a 1024 byte buffer
    // holding 1000 characters, 50 new ones make 1050, more than 1023, so the buffer is flushed and
    // the new text starts at its front.
    if (len + (int)strlen(com.rd_buffer) > com.rd_buffersize - 1) {
      com.rd_flush(com.rd_buffer);
      *com.rd_buffer = 0;
    }
    int have = (int)strlen(com.rd_buffer);
    int room = com.rd_buffersize - 1 - have;
    // A line longer than the whole buffer is cut even after a flush: 2000 characters into 1024
    // bytes keep the first 1023.
    int take = len < room ? len : room;
    memcpy(com.rd_buffer + have, msg, take);
    com.rd_buffer[have + take] = 0;
    return len;
  }

  // Until com_dedicated is registered, lines skip the client console and go only to the system
  // output and the log.
  if (com_dedicated && !com_dedicated->integer) CL_ConsolePrint(msg);
  Sys_Print(msg);
  Com_WriteToLog(msg, len);
  return len;
}

int Com_Printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int len = Com_VPrintf(format, args);
  va_end(args);
  return len;
}

// Before Com_Init has registered com_developer, the variable is looked up by name, so a setting
// from the command line already counts. Only the value 1 turns these prints on; 2 does not.
bool Com_DeveloperPrints() {
  const cvar_record_t *dev = com_developer;
  if (!dev && cvar_cheats) dev = Cvar_FindVar("developer");
  return dev && dev->integer == 1;
}

void Com_DPrintf(const char *format, ...) {
  if (!Com_DeveloperPrints()) return;
  va_list args;
  va_start(args, format);
  Com_VPrintf(format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------
void Com_Error(int level, const char *format, ...) {
  // A batch of sends ends here: what waits leaves before the error's lines
  // and the shutdown's messages, and nothing after an unwind waits.
  Sys_EndSendBatch();
  // With com_buildScript set, even a silent drop becomes fatal, so a build run stops at its first
  // error.
  if (com_buildScript && com_buildScript->integer) level = ERROR_FATAL;
  if (level < ERROR_FATAL || level > ERROR_DROP_UNRECORDED) level = ERROR_FATAL;

  // A quick run of errors (each less than 100 ms after the one before) ends
  // the process at the fourth quick one.
  int now = Sys_Milliseconds();
  if (now - com.lastErrorTime < 100) {
    // After a quiet spell, errors at 1000, 1050, 1100, 1150 and 1200 ms give the counts 0, 1, 2, 3
    // and 4, and the last becomes fatal. A gap of 100 ms or more starts again from 0.
    if (++com.errorCount > 3) level = ERROR_FATAL;
  } else {
    com.errorCount = 0;
  }
  com.lastErrorTime = now;

  va_list args;
  if (com_errorEntered) {
    // The second message gets its own buffer so that com_errorMessage still holds the first error
    // for the report.
    char msg[4096];
    va_start(args, format);
    vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    Sys_Error("recursive error '%s' after: %s", msg, com_errorMessage);
  }
  com_errorEntered = true;

  va_start(args, format);
  vsnprintf(com_errorMessage, sizeof(com_errorMessage), format, args);
  va_end(args);

  // Emptied only once the error is marked as being handled, so that an error
  // raised in here is reported as recursive instead of re-entering.
  if (FS_Initialized()) FS_PureServerSetLoadedPaks("", "");

  if (level != ERROR_DROP_UNRECORDED && cvar_cheats) Cvar_Set("com_errorMessage", com_errorMessage);

  if (level == ERROR_DROP || level == ERROR_DROP_UNRECORDED || level == ERROR_DROP_SILENT) {
    // A silent drop prints nothing and leaves the server running; it only abandons the current
    // frame.
    if (level != ERROR_DROP_SILENT) {
      Com_Printf("********************\nERROR: %s\n********************\n", com_errorMessage);
      SV_Shutdown(va("Server crashed: %s\n", com_errorMessage));
    }
    // Cleared before the jump because longjmp does not return. Left set, the next ordinary error
    // would be reported as recursive.
    com_errorEntered = false;
    // Control resumes at the setjmp in Com_Frame, which then returns. Callers in between never
    // finish, so they must not count on code after a call that can raise an error.
    if (com_abortframeArmed) longjmp(abortframe, -1);
    Sys_Error("Error during initialization");
  }

  // com_errorEntered stays set on the fatal path, so an error raised during this shutdown ends in
  // Sys_Error instead of starting the shutdown again.
  SV_Shutdown(va("Server fatal crashed: %s\n", com_errorMessage));
  Com_Shutdown(level == ERROR_FATAL_KEEP_PROFILE);
  Sys_Error("%s", com_errorMessage);
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------
static void Com_ParseCommandLine(char *commandLine) {
  // The pieces point into commandLine, which is cut in place, so it must be writable and outlive
  // their use. "ov +set developer 1 +map x" becomes "ov ", "set developer 1 " and "map x". When
  // the table is full, the last piece keeps the rest uncut.
  com.consoleLines[0] = commandLine;
  com.numConsoleLines = 1;
  for (char *p = commandLine; *p && com.numConsoleLines < MAX_CONSOLE_LINES; p++) {
    if (*p == '+' || *p == '\n' || *p == '\r') {
      *p = 0;
      com.consoleLines[com.numConsoleLines++] = p + 1;
    }
  }
}

void Com_StartupVariable(const char *match) {
  // Applies the "set" pieces at once, either all of them (match null) or those for one name. The
  // pieces stay in the table, so Com_AddStartupCommands queues them again later. Each pass
  // overwrites the tokenizer's current arguments.
  for (int i = 0; i < com.numConsoleLines; i++) {
    Cmd_TokenizeString(com.consoleLines[i]);
    if (strcmp(Cmd_Argv(0), "set")) continue;
    const char *name = Cmd_Argv(1);
    if (match && strcmp(name, match)) continue;
    Cvar_Set(name, Cmd_Argv(2));
    cvar_record_t *cv = Cvar_FindVar(name);
    if (cv) Cvar_AddFlags(cv, CVF_USER_CREATED);
  }
}

bool Com_SafeMode() {
  for (int i = 0; i < com.numConsoleLines; i++) {
    Cmd_TokenizeString(com.consoleLines[i]);
    if (!Y_stricmp(Cmd_Argv(0), "safe") || !Y_stricmp(Cmd_Argv(0), "cvar_restart")) {
      // Emptying the piece keeps Com_AddStartupCommands from queuing it as a command. The search
      // stops at the first match.
      com.consoleLines[i][0] = 0;
      return true;
    }
  }
  return false;
}

static void Com_AddStartupCommands() {
  for (int i = 0; i < com.numConsoleLines; i++) {
    if (!com.consoleLines[i] || !com.consoleLines[i][0]) continue;
    Cbuf_AddText(com.consoleLines[i]);
    // Splitting removed the separators, so each piece needs a line end or it would run together
    // with the next one.
    Cbuf_AddText("\n");
  }
}

// ---------------------------------------------------------------------------
// Wall clock
// ---------------------------------------------------------------------------
int Com_RealTime(real_time_t *out) {
  time_t t = time(nullptr);
  // A null out asks for the seconds only. If the conversion fails, *out is left untouched. The
  // fields keep the C library's ranges: months count from 0 and years from 1900.
  if (!out) return (int)t;
  struct tm local;
  if (localtime_r(&t, &local)) {
    out->tm_sec = local.tm_sec;
    out->tm_min = local.tm_min;
    out->tm_hour = local.tm_hour;
    out->tm_mday = local.tm_mday;
    out->tm_mon = local.tm_mon;
    out->tm_year = local.tm_year;
    out->tm_wday = local.tm_wday;
    out->tm_yday = local.tm_yday;
    out->tm_isdst = local.tm_isdst;
  }
  return (int)t;
}

// ---------------------------------------------------------------------------
// Developer commands
// ---------------------------------------------------------------------------
static void Com_Error_f() {
  // Com_Error does not return, so the fatal test is reached only when no argument was given.
  if (Cmd_Argc() > 1) Com_Error(ERROR_DROP, "Testing drop error");
  Com_Error(ERROR_FATAL, "Testing fatal error");
}

static void Com_Crash_f() { raise(SIGSEGV); }

static void Com_Freeze_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf("freeze <seconds>\n");
    return;
  }
  float seconds = (float)atof(Cmd_Argv(1));
  int start = Com_Milliseconds();
  for (;;) {
    engine_event_t ev = Com_GetRealEvent();
    if (ev.type != EVENT_NONE) {
      // Events read during the freeze are pushed back so they are not lost. Only an empty event
      // can end the loop: "freeze 2" stops at the first one more than 2000 ms after the start.
      Com_PushEvent(&ev);
      continue;
    }
    if ((ev.time - start) * 0.001 > seconds) break;
  }
}

static void Com_CPUSpeed_f() { Com_Printf("CPU Speed: %.2f Mhz\n", Sys_GetCPUSpeed()); }


// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
void Com_Init(char *commandLine) {
  Com_Printf("%s %s\n", OV_BUILD_TEXT, OV_PLATFORM);

  // Until the first frame arms its own landing point, a dropping error ends
  // the process ("Error during initialization").
  com_abortframeArmed = false;

  Com_InitPushEvent();
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Com_ParseCommandLine(commandLine);
  Swap_Init();
  // Must run before the first Cbuf_AddText: until then the buffer has no capacity and every append
  // is refused as an overflow.
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();

  // Applied before the file system starts, so settings from the command line are already in place
  // for it.
  Com_StartupVariable(nullptr);
  Com_StartupVariable("developer");
  Com_StartupVariable("com_ignorecrash");

  com_ignorecrash = Cvar_Get("com_ignorecrash", "0", 0);
  com_crashed = Cvar_Get("com_crashed", "0", CVF_TEMP);
  com_pid = Cvar_Get("com_pid", va("%d", (int)getpid()), CVF_READONLY);

  FS_InitFilesystem();
  Com_InitJournaling();
  Com_GetGameInfo();

  // These lines are only queued here and run at Cbuf_Execute below. exec puts a script's text in
  // front of what is still queued, so default.cfg runs to its end before language.cfg starts, and
  // later scripts override earlier ones.
  Cbuf_AddText("exec default.cfg\n");
  Cbuf_AddText("exec language.cfg\n");

  // Safe mode leaves out only the saved configuration; the default scripts and autoexec.cfg still
  // run.
  bool safeMode = Com_SafeMode();
  if (!safeMode) {
    if (!com_gameInfo.usesProfiles) {
      Cbuf_AddText("exec ovconfig.cfg\n");
    } else {
      Com_QueueProfileConfig();
    }
  }

  Cbuf_AddText("exec autoexec.cfg\n");
  Cbuf_AddText("set com_crashed 0\n");
  Cbuf_Execute();

  // Applied a second time because the scripts may have changed the same variables; the command
  // line has the last word.
  Com_StartupVariable(nullptr);

  com_dedicated = Cvar_Get("dedicated", "2", CVF_READONLY);

  Com_InitHunkMemory();

  // What the scripts set does not cause a configuration write.
  cvar_modifiedFlags &= ~CVF_ARCHIVE;

  com_maxfps = Cvar_Get("com_maxfps", "85", CVF_ARCHIVE);
  com_developer = Cvar_Get("developer", "0", CVF_TEMP);
  com_logfile = Cvar_Get("logfile", "0", CVF_TEMP);
  com_timescale = Cvar_Get("timescale", "1", CVF_CHEAT | CVF_SYSTEMINFO);
  com_fixedtime = Cvar_Get("fixedtime", "0", CVF_CHEAT);
  com_showtrace = Cvar_Get("com_showtrace", "0", CVF_CHEAT);
  com_dropsim = Cvar_Get("com_dropsim", "0", CVF_CHEAT);
  com_viewlog = Cvar_Get("viewlog", "0", CVF_CHEAT);
  com_speeds = Cvar_Get("com_speeds", "0", 0);
  com_timedemo = Cvar_Get("timedemo", "0", CVF_CHEAT);
  Cvar_Get("com_cameraMode", "0", CVF_CHEAT);
  com_watchdog = Cvar_Get("com_watchdog", "60", CVF_ARCHIVE);
  com_watchdog_cmd = Cvar_Get("com_watchdog_cmd", "", CVF_ARCHIVE);
  Cvar_Get("cl_paused", "0", CVF_READONLY);
  Cvar_Get("sv_paused", "0", CVF_READONLY);
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READONLY);
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READONLY);
  com_buildScript = Cvar_Get("com_buildScript", "0", 0);
  Cvar_Get("con_drawnotify", "0", CVF_CHEAT);
  Cvar_Get("com_introplayed", "0", CVF_ARCHIVE);
  Cvar_Get("com_logosPlaying", "0", CVF_READONLY);
  com_recommendedSet = Cvar_Get("com_recommendedSet", "0", CVF_ARCHIVE);
  Cvar_Get("savegame_loading", "0", CVF_READONLY);
  com_hunkused = Cvar_Get("com_hunkused", "0", 0);
  com_hunkusedvalue = 0;

  if (com_dedicated->integer && !com_viewlog->integer) Cvar_Set("viewlog", "1");

  // Decided once, here: turning developer on later does not add these commands.
  if (com_developer->integer) {
    Cmd_AddCommand("error", Com_Error_f);
    Cmd_AddCommand("crash", Com_Crash_f);
    Cmd_AddCommand("freeze", Com_Freeze_f);
    Cmd_AddCommand("cpuspeed", Com_CPUSpeed_f);
  }
  Cmd_AddCommand("quit", Com_Quit_f);
  Cmd_AddCommand("changeVectors", MSG_ReportChangeVectors_f);
  Cmd_AddCommand("writeconfig", Com_WriteConfig_f);

  com_version = Cvar_Get("version",
                         va("%s %s", OV_VERSION_TEXT, OV_PLATFORM),
                         CVF_READONLY | CVF_SERVERINFO);

  Sys_Init();

  // The mask keeps the low 16 bits, giving a number from 0 to 65535. A clock of 70000 gives 4464.
  Netchan_Init(Com_Milliseconds() & 0xffff);

  VM_Init();
  SV_Init();

  // Com_Frame takes a set modified count as a change of mode. Clearing it here keeps the first
  // frame from starting the client a second time.
  com_dedicated->modified = 0;
  if (!com_dedicated->integer) CL_Init();

  com_frameTime = Com_Milliseconds();

  // Queued after all subsystems are up, since these commands may use any of them.
  Com_AddStartupCommands();

  Cvar_Set("r_uiFullScreen", "1");

  if (!com_recommendedSet->integer && !safeMode) {
    Com_SetRecommended();
    Cbuf_ExecuteText(EXEC_WHEN_APPEND, "vid_restart\n");
  }
  Cvar_Set("com_recommendedSet", "1");

  if (!com_dedicated->integer) Cbuf_AddText("cinematic ovintro.roq\n");

  com_fullyInitialized = true;
  Com_Printf("--- Common Initialization Complete ---\n");
}

// ---------------------------------------------------------------------------
// Shutdown
// ---------------------------------------------------------------------------
void Com_Shutdown(bool keepProfile) {
  if (FS_Initialized() && com_gameInfo.usesProfiles && !keepProfile) {
    const char *profile = Cvar_VariableString("cl_profile");
    // The name becomes part of the path of a file to delete, so it is checked before the path is
    // built.
    if (profile[0] && Com_ProfileNameAllowed(profile)) {
      const char *pidPath = va("profiles/%s/profile.pid", profile);
      if (FS_FileExists(pidPath)) FS_Delete(pidPath);
    }
  }
  if (com.logfileHandle) {
    // Closing needs the file system, which is why Com_Quit_f calls this function before
    // FS_Shutdown. The handle is zeroed in either case so that later prints do not write to it.
    if (FS_Initialized()) FS_FCloseFile(com.logfileHandle);
    com.logfileHandle = 0;
  }
  Com_CloseJournal();
}

void Com_Quit_f() {
  // When quitting in the middle of an error, the shutdown steps are skipped, since Com_Error may
  // already be running them.
  if (!com_errorEntered) {
    SV_Shutdown("Server quit\n");
    Com_Shutdown(false);
    FS_Shutdown(true);
  }
  Sys_Quit();
}

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------
static int Com_ModifyMsec(int msec) {
  // A fixed time replaces the measured one and ignores timescale. Otherwise 33 ms at a scale of
  // 0.5 become 16; a scale of 0 leaves the time unscaled.
  if (com_fixedtime->integer) {
    msec = com_fixedtime->integer;
  } else if (com_timescale->value) {
    msec = (int)(msec * com_timescale->value);
  }
  // Slow motion must not stop time through rounding: 3 ms at 0.25 would be cut to 0 and count as
  // 1.
  if (msec < 1 && com_timescale->value) msec = 1;

  if (com_dedicated->integer) {
    // The test sees the scaled time before the cap, so 7000 ms is reported as 7000 and then
    // lowered to 5000.
    if (msec > 500 && msec < 500000) Com_Printf("Hitch warning: %i msec frame time\n", msec);
    if (msec > 5000) msec = 5000;
  } else {
    // With a local server a long stall moves the game by at most 200 ms; without one the limit is
    // 5000.
    int clamp = com_sv_running->integer ? 200 : 5000;
    if (msec > clamp) msec = clamp;
  }
  return msec;
}

static void Com_Watchdog() {
  // Zero means the count has not begun, so the first call only notes the time.
  if (!com.watchdogTime) {
    com.watchdogTime = Sys_Milliseconds();
    return;
  }
  int elapsed = Sys_Milliseconds() - com.watchdogTime;
  int period = com_watchdog->integer * 1000;
  // With com_watchdog at 60 the warning comes from 56001 ms on and the action after 60000. The
  // else keeps both from happening in one call.
  if (!com.watchWarn && elapsed >= period - 3999) {
    Com_Printf("WARNING: watchdog will trigger in 4 seconds\n");
    com.watchWarn = true;
  } else if (elapsed > period) {
    Com_Printf("Idle Server with no map - triggering watchdog\n");
    // Both are reset so that a command which does not end the process is followed by a full new
    // period and a new warning.
    com.watchdogTime = 0;
    com.watchWarn = false;
    if (!com_watchdog_cmd->text[0]) {
      Cbuf_AddText("quit\n");
    } else {
      Cbuf_AddText(va("%s\n", com_watchdog_cmd->text));
    }
  }
}

void Com_Frame() {
  // Filled anew each frame, because a jump is valid only while the call that made the setjmp is
  // still active.
  if (setjmp(abortframe)) return;  // a dropping error ended this frame
  com_abortframeArmed = true;

  Com_WriteConfiguration();

  if (com_viewlog->modified) com_viewlog->modified = 0;

  int timeBeforeFirstEvents = com_speeds->integer ? Sys_Milliseconds() : 0;

  int minMsec;
  if (com_dedicated->integer || com_maxfps->integer <= 0 || com_timedemo->integer) {
    minMsec = 1;
  } else {
    // Whole milliseconds only: 85 gives 11 ms, which allows about 90 frames a second. Values above
    // 1000 give 0, so the loop below does not wait at all.
    minMsec = 1000 / com_maxfps->integer;
  }

  // The frame starts once the clock has moved on by minMsec. Between the
  // turns of the event loop the process sleeps until a datagram or a
  // console line arrives or the millisecond changes, instead of turning the
  // loop again at once: the frame starts and the order in which events are
  // handled stay the same.
  int msec;
  do {
    com_frameTime = Com_EventLoop();
    if (com_frameTime < com.lastTime) {  // the clock went back
      com.lastTime = com_frameTime;
      // continue goes to the loop's test, and -1 is below any minMsec, so the events are read
      // again. Moving lastTime back keeps the loop from waiting until the clock has caught up.
      msec = -1;
      continue;
    }
    msec = com_frameTime - com.lastTime;
    if (msec < minMsec) Com_WaitForEvent();
  } while (msec < minMsec);

  Cbuf_Execute();
  com_frameMsec = msec;
  com.lastTime = com_frameTime;

  msec = Com_ModifyMsec(msec);

  int timeBeforeServer = com_speeds->integer ? Sys_Milliseconds() : 0;

  SV_Frame(msec);

  // Handled between the server and the client part, so the rest of this frame already follows the
  // new mode.
  if (com_dedicated->modified) {
    com_dedicated = Cvar_Get("dedicated", "0", 0);
    com_dedicated->modified = 0;
    if (com_dedicated->integer) {
      CL_Shutdown();
    } else {
      CL_Init();
    }
  }

  int timeBeforeEvents = 0, timeBeforeClient = 0, timeAfter = 0;
  if (com_dedicated->integer) {
    timeAfter = Sys_Milliseconds();
    // With equal stamps the client parts of the com_speeds line come out as 0.
    timeBeforeEvents = timeAfter;
    timeBeforeClient = timeAfter;
  } else {
    if (com_speeds->integer) timeBeforeEvents = Sys_Milliseconds();
    Com_EventLoop();
    // The second run of the buffer in this frame carries out what the new events queued before the
    // client draws on it. A pending wait count can therefore fall by two in one frame.
    Cbuf_Execute();
    if (com_speeds->integer) timeBeforeClient = Sys_Milliseconds();
    CL_Frame(msec);
    if (com_speeds->integer) timeAfter = Sys_Milliseconds();
  }

  if (com_dedicated->integer && !com_sv_running->integer && com_watchdog->integer) Com_Watchdog();

  if (com_speeds->integer) {
    int all = timeAfter - timeBeforeServer;
    // The game's share is taken out and shown separately: 12 ms of server time with time_game at 5
    // print as sv 7 and gm 5.
    int sv = timeBeforeEvents - timeBeforeServer - time_game;
    // This span includes the wait for minMsec and the first run of the command buffer, not just
    // the handling of events.
    int ev = timeBeforeServer - timeBeforeFirstEvents;
    int cev = timeBeforeClient - timeBeforeEvents;
    int cl = timeAfter - timeBeforeClient;
    Com_Printf("frame:%i all:%3i sv:%3i sev:%3i cev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", com_frameNumber, all,
               sv, ev, cev, cl, time_game, 0, 0);
  }

  if (com_showtrace->integer) {
    Com_Printf("%4i traces  (%ib %ip) %4i points\n", c_traces, c_brush_traces, c_patch_traces, c_pointcontents);
    // Zeroed after printing so that the next line counts afresh.
    c_traces = 0;
    c_brush_traces = 0;
    c_patch_traces = 0;
    c_pointcontents = 0;
  }

  // A frame ended by a dropping error returns at the setjmp and is not counted.
  com_frameNumber++;
}

void Com_ResetState() {
  // The log is closed first because the assignment below discards its handle. The redirect and the
  // command line pieces are forgotten as well.
  if (com.logfileHandle) FS_FCloseFile(com.logfileHandle);
  com = common_state_t{};
}
