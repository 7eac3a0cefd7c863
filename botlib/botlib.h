// The bot library's boundary: the binding call, the 27-slot import table
// the server fills with engine services, and the 150-slot export table the
// library hands back. The server reaches the library only through the
// export table; the library reaches the engine only through the import
// table.
#pragma once

#include "shared/y_base.h"
#include "shared/y_vector.h"

constexpr int BOTLIB_API_VERSION = 2;

// Result codes of the library's entry points (0 is success).
enum botlib_error_t {
  BOTLIB_ERR_NONE = 0,
  BOTLIB_ERR_NOT_SETUP = 1,
  BOTLIB_ERR_INVALID_ENTITY = 4,
  BOTLIB_ERR_AAS_NOT_LOADED = 5,
  BOTLIB_ERR_CANNOT_OPEN_AAS = 6,
  BOTLIB_ERR_NOT_AAS_FILE = 9,
  BOTLIB_ERR_WRONG_AAS_VERSION = 10,
  BOTLIB_ERR_CANNOT_READ_AAS_LUMP = 11,
  BOTLIB_ERR_CANNOT_LOAD_CHAT = 27,
  BOTLIB_ERR_CANNOT_LOAD_ITEM_WEIGHTS = 28,
  BOTLIB_ERR_CANNOT_LOAD_ITEM_CONFIG = 29,
  BOTLIB_ERR_CANNOT_LOAD_WEAPON_WEIGHTS = 30,
  BOTLIB_ERR_CANNOT_LOAD_WEAPON_CONFIG = 31,
};

// First argument of the import table's print.
enum botlib_print_type_t {
  PRINTTYPE_MESSAGE = 1,
  PRINTTYPE_WARNING = 2,
  PRINTTYPE_ERROR = 3,
  PRINTTYPE_FATAL = 4,
  PRINTTYPE_EXIT = 5,
};

// The open modes and seek origins the library passes to the file imports;
// the engine's file system takes the same numbers.
enum botlib_fs_mode_t {
  BOTLIB_FS_READ = 0,
  BOTLIB_FS_WRITE = 1,
  BOTLIB_FS_APPEND = 2,
  BOTLIB_FS_APPEND_FLUSH = 3,
};
enum botlib_fs_origin_t {
  BOTLIB_FS_SEEK_CURRENT = 0,
  BOTLIB_FS_SEEK_END = 1,
  BOTLIB_FS_SEEK_SET = 2,
};

// The library's trace record, filled by the two trace imports.
struct bot_surface_t {
  char name[16];
  int flags;
  int value;
};

struct bot_trace_t {
  int allSolid;
  int startSolid;
  float fraction;
  vector3_t endPos;
  plane_t plane;
  float expDist;
  int sideNum;
  bot_surface_t surface;
  int contents;
  int entityNum;
};
static_assert(sizeof(bot_trace_t) == 84, "bot_trace_t is an 84-byte record");

// One token of a script source handle (export slot 143).
struct pc_handle_token_t {
  int type;
  int subtype;
  int intvalue;
  float floatvalue;
  char string[1024];
  int line;
  int linescrossed;
};
static_assert(sizeof(pc_handle_token_t) == 1048, "pc_handle_token_t is a 1048-byte record");

// The caller's file name buffer of export slot 144 holds this many bytes.
constexpr int BOTLIB_SOURCE_NAME_BYTES = 1024;

// The server's debug drawing record; opaque to the library.
struct debug_polygon_t;

// Engine services, 27 slots in this order.
struct bot_import_table_t {
  void (*Print)(int type, const char *format, ...) Y_PRINTF(2, 3);
  void (*Trace)(bot_trace_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                const vector3_t end, int passEntity, int contentMask);
  void (*EntityTrace)(bot_trace_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                      const vector3_t end, int entityNum, int contentMask);
  int (*PointContents)(const vector3_t point);
  int (*inPVS)(const vector3_t p1, const vector3_t p2);
  char *(*BSPEntityData)();
  void (*BSPModelMinsMaxsOrigin)(int modelNum, const vector3_t angles, vector3_t mins, vector3_t maxs,
                                 vector3_t origin);
  void (*BotClientCommand)(int client, const char *command);
  void *(*GetMemory)(int size);
  void (*FreeMemory)(void *block);
  void (*FreeZoneMemory)();
  void *(*HunkAlloc)(int size);
  int (*FS_FOpenFileByMode)(const char *path, int *handle, int mode);
  int (*FS_Read)(void *buffer, int length, int handle);
  int (*FS_Write)(const void *buffer, int length, int handle);
  void (*FS_FCloseFile)(int handle);
  int (*FS_Seek)(int handle, long offset, int origin);
  int (*DebugLineCreate)();
  void (*DebugLineDelete)(int line);
  void (*DebugLineShow)(int line, const vector3_t start, const vector3_t end, int color);
  int (*DebugPolygonCreate)(int color, int pointCount, const vector3_t *points);
  debug_polygon_t *(*GetFreeDebugPolygon)();
  void (*DebugPolygonDelete)(int polygon);
  void (*DebugPolygonDeletePointer)(debug_polygon_t *polygon);
  int (*BotVisibleFromPos)(int word1, int word2, int word3, int word4, int word5);
  int (*BotCheckAttackAtPos)(int word1, int word2, int word3, int word4, int word5);
  void (*DrawPolygon)(int color, int pointCount, const float *points);
};
static_assert(sizeof(bot_import_table_t) == 27 * sizeof(void *), "bot_import_table_t has 27 slots");

// Slots 0-134 are reached only through the game module's bot traps. Each
// receives the trap's argument words in order (for the native game module an
// address word is the address itself, a float travels as its bit pattern)
// and returns the result word, a float result as its bit pattern. The
// caller's words are as many as the game module passed; an entry reads only
// those its own arguments need.
typedef int (*botlib_forward_t)(const int *words);

constexpr int BOTLIB_NAV_SLOTS = 31;     // slots 0-30: navigation queries
constexpr int BOTLIB_ACTION_SLOTS = 30;  // slots 31-60: elementary actions
constexpr int BOTLIB_AI_SLOTS = 74;      // slots 61-134: characters, chat, goals, movement, weapons
constexpr int BOTLIB_FORWARD_SLOTS = BOTLIB_NAV_SLOTS + BOTLIB_ACTION_SLOTS + BOTLIB_AI_SLOTS;
constexpr int BOTLIB_EXPORT_SLOTS = 150;

// The library's entry points, 150 slots in this order.
struct bot_export_table_t {
  botlib_forward_t forward[BOTLIB_FORWARD_SLOTS];                       // 0-134
  int (*BotLibSetup)(int singlePlayer);                                  // 135
  int (*BotLibShutdown)();                                               // 136
  int (*BotLibVarSet)(const char *name, const char *value);              // 137
  int (*BotLibVarGet)(const char *name, char *buffer, int size);         // 138
  int (*PC_AddGlobalDefine)(const char *define);                         // 139
  void (*PC_RemoveAllGlobalDefines)();                                   // 140
  int (*PC_LoadSourceHandle)(const char *fileName);                      // 141
  int (*PC_FreeSourceHandle)(int handle);                                // 142
  int (*PC_ReadTokenHandle)(int handle, pc_handle_token_t *token);       // 143
  int (*PC_SourceFileAndLine)(int handle, char *fileName, int *line);    // 144
  void (*PC_UnreadLastTokenHandle)(int handle);                          // 145
  int (*BotLibStartFrame)(float time);                                   // 146
  int (*BotLibLoadMap)(const char *mapName);                             // 147
  int (*BotLibUpdateEntity)(int entity, void *state);                    // 148
  int (*Test)(int flags, const char *text, vector3_t origin, vector3_t angles);  // 149
};
static_assert(sizeof(bot_export_table_t) == BOTLIB_EXPORT_SLOTS * sizeof(void *),
              "bot_export_table_t has 150 slots");

// Binds the library: copies the import table and returns the export table,
// or NULL when the interface versions differ.
bot_export_table_t *GetBotLibAPI(int version, const bot_import_table_t *import);
