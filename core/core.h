// The engine core: start-up and the frame loop, errors and printing, zone
// and hunk memory, the event queue and journal, the command buffer and
// commands, console variables, configuration files, and the host layer that
// unix/ provides (clock, sleeping, paths, listings, module loading, console).
#pragma once

#include <csetjmp>

#include "shared/y_module.h"
#include "shared/y_vector.h"
#include "core/y_shared.h"

struct net_address_t;
struct msg_t;

// ===========================================================================
// Build identity
// ===========================================================================
// The build text as printed at start-up and by --version (trailing blank
// included), and the version text published in the "version" cvar.
#define OV_BUILD_TEXT "OV 3.00 - KR 0.7.4 "
#define OV_PLATFORM "linux-i386"
// The version of the base game this build is compatible with.
#define OV_BASE_GAME_VERSION "1.00"
#define OV_VERSION_TEXT "OV 3.00 - KR 0.7.4 - " OV_BASE_GAME_VERSION " compatible"

// ===========================================================================
// Start-up and frame (common.cpp)
// ===========================================================================
constexpr int MAX_CONSOLE_LINES = 32;

extern int com_frameTime;
extern int com_frameMsec;
extern int com_frameNumber;
extern bool com_fullyInitialized;
extern bool com_errorEntered;
extern char com_errorMessage[4096];
extern char exepath[512];

// The landing point of dropping errors. Com_Frame arms it at the start of
// every frame; until then a drop ends the process.
extern jmp_buf abortframe;
extern bool com_abortframeArmed;

struct cvar_record_t;
extern cvar_record_t *com_dedicated;
extern cvar_record_t *com_developer;
// Whether Com_DPrintf prints now: a caller whose arguments cost work to
// make (an address as text, say) on every packet asks first.
bool Com_DeveloperPrints();
extern cvar_record_t *com_logfile;
extern cvar_record_t *com_timescale;
extern cvar_record_t *com_fixedtime;
extern cvar_record_t *com_dropsim;
extern cvar_record_t *com_speeds;
extern cvar_record_t *com_sv_running;
extern cvar_record_t *com_buildScript;
extern cvar_record_t *com_crashed;
extern cvar_record_t *com_ignorecrash;
extern cvar_record_t *com_pid;
extern cvar_record_t *com_journal;
extern cvar_record_t *com_zoneMegs;
extern cvar_record_t *com_hunkused;
extern cvar_record_t *com_watchdog;
extern cvar_record_t *com_watchdog_cmd;
extern cvar_record_t *com_cl_running;
extern cvar_record_t *com_version;

void Com_Init(char *commandLine);
void Com_Frame();
void Com_Shutdown(bool keepProfile);
void Com_Quit_f();
void Com_StartupVariable(const char *match);
bool Com_SafeMode();
int Com_RealTime(real_time_t *out);

// Milliseconds spent in the game module during the last frame (set by the
// server frame, read by the com_speeds line).
extern int time_game;

// Capture of printed text (the remote console).
void Com_BeginRedirect(char *buffer, int buffersize, void (*flush)(char *));
void Com_EndRedirect();

// ===========================================================================
// Configuration files, profiles and game-type settings (config.cpp)
// ===========================================================================
struct game_info_t {
  int spEnabled;
  int spGameTypes;
  int defaultSPGameType;
  int coopGameTypes;
  int defaultCoopGameType;
  int defaultGameType;
  int usesProfiles;
};
extern game_info_t com_gameInfo;

void Com_GetGameInfo();
bool Com_CheckProfile(const char *profile_path);
bool Com_WriteProfile(const char *profile_path);
void Com_TrackProfile(const char *profile_path);
void Com_WriteConfiguration();
void Com_WriteConfigToFile(const char *filename);
void Com_WriteConfig_f();
void Com_SetRecommended();
// Chooses the profile and queues its configuration (start-up, profiles on).
void Com_QueueProfileConfig();
// True when a profile name may become part of a path and a command: empty,
// or letters, digits, '_', '-' and '.' with no leading '.' and no "..",
// short enough for the profile's paths. Otherwise prints a warning and gives
// false.
bool Com_ProfileNameAllowed(const char *name);

// ===========================================================================
// Zone and hunk memory (memory.cpp)
// ===========================================================================
enum zone_tag_t {
  ZONE_TAG_FREE = 0,
  ZONE_TAG_GENERAL = 1,
  ZONE_TAG_BOTLIB = 2,
  ZONE_TAG_RENDERER = 3,
  ZONE_TAG_SMALL = 4,
  ZONE_TAG_STATIC = 5,
};

constexpr int ZONEID = 0x1D4A11;
constexpr int HUNK_MAGIC = 0x89537892;
constexpr int HUNK_FREE_MAGIC = 0x89537893;

enum hunk_preference_t { HUNK_DONT_CARE = 0, HUNK_PREFER_LOW = 1, HUNK_PREFER_HIGH = 2 };

void Com_InitSmallZoneMemory();
void Com_InitZoneMemory();
void Com_InitHunkMemory();

void *Z_Malloc(int size);
void *S_Malloc(int size);
void *Z_TagMalloc(int size, int tag);
void Z_Free(void *ptr);
void Z_FreeTags(int tag);
int Z_AvailableMemory();
char *CopyString(const char *in);
void Z_CheckHeap();
void Z_LogHeap();
void Com_TouchMemory();
void Com_Meminfo_f();

void *Hunk_Alloc(int size, hunk_preference_t preference);
void *Hunk_AllocateTempMemory(int size);
void Hunk_FreeTempMemory(void *buf);
void Hunk_ClearTempMemory();
void Hunk_SetMark();
void Hunk_ClearToMark();
bool Hunk_CheckMark();
void Hunk_Clear();
int Hunk_MemoryRemaining();
void Hunk_Trash();
void Hunk_Log();
void Hunk_SmallLog();
bool Hunk_Initialized();
void Com_GetHunkInfo(int *hunkused, int *hunkexpected);
// The current map's expected hunk use (set by the server at map spawn).
extern int com_expectedhunkusage;
extern int com_hunkusedvalue;

// ===========================================================================
// Events and journal (events.cpp)
// ===========================================================================
enum engine_event_type_t {
  EVENT_NONE = 0,
  EVENT_KEY = 1,
  EVENT_CHAR = 2,
  EVENT_MOUSE = 3,
  EVENT_JOYSTICK = 4,
  EVENT_CONSOLE = 5,
  EVENT_PACKET = 6,
};

struct engine_event_t {
  int time;
  int type;  // engine_event_type_t
  int value;
  int value2;
  int payload_length;
  void *payload;
};
static_assert(sizeof(engine_event_t) == 24, "engine_event_t is a 24-byte record");

constexpr int MAX_QUEUED_EVENTS = 256;

void Sys_QueEvent(int time, int type, int value, int value2, int payloadLength, void *payload);
engine_event_t Sys_GetEvent();
// Returns when an event may be there or the millisecond clock moved on.
void Sys_WaitForEvent();
void Sys_ClearEventQueue();
engine_event_t Com_GetRealEvent();
void Com_PushEvent(const engine_event_t *event);
engine_event_t Com_GetEvent();
int Com_Milliseconds();
int Com_EventLoop();
// Sleeps until an event may have arrived or the millisecond clock moved on
// (at once when events are queued or a journal is being replayed).
void Com_WaitForEvent();
void Com_InitJournaling();
void Com_InitPushEvent();
void Com_RunAndTimeServerPacket(net_address_t *from, msg_t *message);
// Closes the journal's event file (Com_Shutdown).
void Com_CloseJournal();
extern int com_journalFile;
extern int com_journalDataFile;

// ===========================================================================
// Command buffer and commands (cmd.cpp)
// ===========================================================================
typedef void (*command_handler_t)();

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteText(int exec_when, const char *text);
void Cbuf_Execute();

void Cmd_Init();
void Cmd_AddCommand(const char *cmd_name, command_handler_t function);
void Cmd_RemoveCommand(const char *cmd_name);
void Cmd_CommandCompletion(void (*callback)(const char *s));
int Cmd_Argc();
const char *Cmd_Argv(int arg);
void Cmd_ArgvBuffer(int arg, char *buffer, int bufferLength);
const char *Cmd_Args();
void Cmd_ArgsBuffer(char *buffer, int bufferLength);
const char *Cmd_ArgsFrom(int arg);
const char *Cmd_Cmd();
void Cmd_TokenizeString(const char *text);
void Cmd_ExecuteString(const char *text);
extern int cmd_wait;

// ===========================================================================
// Console variables (cvar.cpp)
// ===========================================================================
enum cvar_flags_t {
  CVF_ARCHIVE = 1,
  CVF_USERINFO = 2,
  CVF_SERVERINFO = 4,
  CVF_SYSTEMINFO = 8,
  CVF_INIT = 16,
  CVF_LATCH = 32,
  CVF_READONLY = 64,
  CVF_USER_CREATED = 128,
  CVF_TEMP = 256,
  CVF_CHEAT = 512,
  CVF_NORESTART = 1024,
  CVF_MATCHINFO = 2048,
  CVF_UNSAFE = 4096,
  CVF_SERVERINFO_NOREFRESH = 8192,
};

struct cvar_record_t {
  char *name;
  char *text;
  char *default_text;
  char *latched_text;  // nullptr when none
  int flags;
  int modified;
  int change_count;
  float value;
  int integer;
  cvar_record_t *next;
  cvar_record_t *hash_next;
};

constexpr int MAX_CVARS = 2048;

extern int cvar_modifiedFlags;
extern cvar_record_t *cvar_cheats;
extern int cvar_numIndexes;  // records made so far (never decreases)

void Cvar_Init();
cvar_record_t *Cvar_Get(const char *var_name, const char *value, int flags);
// Adds flags to a record; every change to a record's flags goes through
// here (or Cvar_Get), so that texts built from the records see it.
void Cvar_AddFlags(cvar_record_t *var, int flags);
// A count raised by every change to any record's texts or flags and to the
// list of records: while it stands, every lookup by name gives what it gave.
unsigned Cvar_ChangeCount();
// A record found by its name and kept: Cvar_Lookup looks it up again only
// after some setting changed, and gives nullptr while there is none.
struct cvar_lookup_t {
  const char *name;
  const cvar_record_t *var;
  unsigned changes;
  bool looked;
};
const cvar_record_t *Cvar_Lookup(cvar_lookup_t *lookup);
cvar_record_t *Cvar_FindVar(const char *var_name);
cvar_record_t *Cvar_Set2(const char *var_name, const char *value, bool force);
void Cvar_Set(const char *var_name, const char *value);
void Cvar_SetLatched(const char *var_name, const char *value);
void Cvar_Reset(const char *var_name);
void Cvar_SetValue(const char *var_name, float value);
float Cvar_VariableValue(const char *var_name);
int Cvar_VariableIntegerValue(const char *var_name);
const char *Cvar_VariableString(const char *var_name);
void Cvar_VariableStringBuffer(const char *var_name, char *buffer, int bufsize);
void Cvar_LatchedVariableStringBuffer(const char *var_name, char *buffer, int bufsize);
bool Cvar_Command();
void Cvar_CommandCompletion(void (*callback)(const char *s));
char *Cvar_InfoString(int bit);
// The same text, kept between calls while the records it reads are unchanged.
const char *Cvar_InfoStringKept(int bit);
char *Cvar_InfoString_Big(int bit);
void Cvar_InfoStringBuffer(int bit, char *buff, int buffsize);
void Cvar_WriteVariables(int file);
void Cvar_Register(module_cvar_t *vmCvar, const char *varName, const char *defaultValue, int flags);
void Cvar_Update(module_cvar_t *vmCvar);
void Cvar_SetCheatState();
const char *Cvar_ClearForeignCharacters(const char *value);
void Cvar_Restart_f();

// ===========================================================================
// Host layer (unix/)
// ===========================================================================
void InitSig();
int Sys_Milliseconds();
void Sys_Sleep(int msec);
void Sys_Init();
Y_NORETURN void Sys_Exit(int status);
Y_NORETURN void Sys_Quit();
Y_NORETURN void Sys_Error(const char *error, ...) Y_PRINTF(1, 2);
void Sys_Print(const char *msg);

const char *Sys_DefaultHomePath();
const char *Sys_DefaultInstallPath();
const char *Sys_DefaultBasePath();
const char *Sys_DefaultCDPath();
void Sys_SetDefaultHomePath(const char *path);
void Sys_SetDefaultInstallPath(const char *path);
void Sys_SetDefaultCDPath(const char *path);
const char *Sys_Cwd();
int Sys_Mkdir(const char *path);
char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     bool wantsubs);
void Sys_FreeFileList(char **list);
void *Sys_LoadDll(const char *name, char *fqpath, int (**entryPoint)(int, ...),
                  int (*systemcalls)(int, ...));
void Sys_UnloadDll(void *dllHandle);
const char *Sys_GetDLLName(const char *name);
double Sys_GetCPUSpeed();
const char *Sys_GetCurrentUser();
int Sys_FileTime(const char *path);
void Sys_Chmod(const char *path, int bits);
void CopyDLLForMod(const char *name, const char *modFolder);
void Sys_OpenURL(const char *url, bool doexit);
double GetClockTicks();
void floating_point_exception_handler(int sig);
void Sys_StartProcess(const char *cmdline, bool doexit);
void Sys_DoStartProcess(const char *cmdline);
void Sys_SetBlockingStdin(bool blocking);
void Sys_ReopenStandardDescriptors();
void Sys_DropEffectiveUser();
bool Sys_LowPhysicalMemory();
void *Com_Memset(void *dest, int c, size_t count);
void *Com_Memcpy(void *dest, const void *src, size_t count);

// Terminal console (unix/unix_console.cpp)
struct edit_field_t {
  int length;
  char text[256];
};
void Sys_ConsoleInputInit();
char *Sys_ConsoleInput();
void Sys_ConsoleInputShutdown();
// Returns the console's line, history, completion and pipe state to its
// start; the terminal itself is left as it is (for the tests).
void Sys_ConsoleReset();
bool Sys_ConsoleTtyOn();
void tty_Hide();
void tty_Show();
void tty_Back();
void tty_FlushIn();
void Sys_RestoreTerminal();
void Field_Clear(edit_field_t *edit);
void Field_CompleteCommand(edit_field_t *edit);
void Hist_Add(edit_field_t *field);
edit_field_t *Hist_Prev();
edit_field_t *Hist_Next();
void Sys_Warn(const char *warning, ...) Y_PRINTF(1, 2);
extern int stdin_active;

// Client, input and sound hooks that a client build fills; on the server
// they do nothing, except CL_Init (registers two cvars) and S_GetSoundLength.
void CL_Init();
void CL_Shutdown();
void CL_Frame(int msec);
void CL_ConsolePrint(const char *text);
int S_GetSoundLength(int sfxHandle);
