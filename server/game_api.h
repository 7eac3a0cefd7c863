// The interface between the server and the game module: the records both
// sides read and write, the numbers of the game calls (server into module)
// and of the system calls (traps, module into server). The game module
// includes this header and nothing of the server's own; the header itself
// includes only the shared records of shared/, and the test game module is
// built with an include path that holds nothing else.
//
// Calls into the module go to its exported vmMain(call, twelve int words);
// the module calls back through the function handed to its dllEntry with
// the trap number first and the arguments after it, each one int-sized word.
// Addresses travel as words; a float travels as its 32-bit pattern in a
// word (never as a promoted double), and a float result comes back as its
// pattern in the int result.
#pragma once

#include <cstddef>

#include "shared/y_module.h"   // fs_mode_t, module_cvar_t, exec_when_t, real_time_t
#include "shared/y_records.h"  // entity_state_t, player_state_t, user_cmd_t
#include "shared/y_trace.h"    // trace_result_t, contents bits

// ---------------------------------------------------------------------------
// Entity numbers
// ---------------------------------------------------------------------------
constexpr int WORLD_ENTITY_NUMBER = 1022;  // a trace stopped by the world
constexpr int NO_ENTITY_NUMBER = 1023;     // a trace that hit nothing; no owner
constexpr int TRACE_WORLD_ONLY = -2;       // pass entity of a trace that skips entities

// ---------------------------------------------------------------------------
// Server flags of a game entity (shared_entity_t::serverFlags)
// ---------------------------------------------------------------------------
enum server_flag_t {
  SERVER_FLAG_NO_CLIENT = 0x1,          // never sent to any client
  SERVER_FLAG_VIS_PROXY = 0x4,          // sent when the entity it names is visible
  SERVER_FLAG_BOT = 0x8,                // the entity of a bot client
  SERVER_FLAG_NO_SERVERINFO = 0x100,    // the client gets no serverinfo configstring
  SERVER_FLAG_BROADCAST = 0x20,         // sent to every client
  SERVER_FLAG_PORTAL = 0x40,            // also look from its origin2
  SERVER_FLAG_CAPSULE = 0x200,          // collides as a capsule
  SERVER_FLAG_VIS_PROXY_MULTI = 0x400,  // sent when any entity naming it is visible
  SERVER_FLAG_ONLY_CLIENT = 0x800,      // sent only to targetClient
  SERVER_FLAG_EXCEPT_CLIENT = 0x2000,   // sent to everyone but targetClient
  SERVER_FLAG_ORIGIN_CLUSTER = 0x4000,  // visible by the cluster of its origin
  SERVER_FLAG_SELF_PORTAL = 0x8000,     // the viewer also looks from its origin2
  SERVER_FLAG_VIEW_ORIGIN2 = 0x10000,   // the viewer looks from origin2
};

// ---------------------------------------------------------------------------
// Shared records
// ---------------------------------------------------------------------------
// The part of each game entity that the server reads and writes. The module's
// record may be longer; the server steps through the array by the stride the
// module declared (trap GAMETRAP_LOCATE_GAME_DATA).
struct shared_entity_t {
  entity_state_t s;  // s.number: the entity number; s.modelindex: inline model of brush entities
  int linked;        // 1 while linked into the world
  int linkCount;     // raised by each link
  int serverFlags;   // server_flag_t bits
  int targetClient;  // the client SERVER_FLAG_ONLY_CLIENT / SERVER_FLAG_EXCEPT_CLIENT names
  int isBrushModel;  // uses an inline model of the map
  vector3_t mins, maxs;
  int contents;      // content bits presented to traces
  vector3_t absMin, absMax;  // world bounds, written when linking
  vector3_t worldOrigin;     // position used for linking and collision
  vector3_t worldAngles;     // orientation of rotated brush models
  int owner;                 // entity number of the owner, skipped by its traces
  int snapshotFilterFlag;    // non-zero: ask GAMECALL_SNAPSHOT_FILTER before sending
};
static_assert(sizeof(shared_entity_t) == 392, "shared_entity_t layout");
static_assert(offsetof(shared_entity_t, linked) == 288 && offsetof(shared_entity_t, mins) == 308 &&
                  offsetof(shared_entity_t, contents) == 332 && offsetof(shared_entity_t, absMin) == 336 &&
                  offsetof(shared_entity_t, worldOrigin) == 360 && offsetof(shared_entity_t, owner) == 384,
              "shared_entity_t field offsets");

// The module's per-client record begins with the client's player state; the
// server reads the score (persistant[0]) and writes the measured ping.
struct game_client_t {
  player_state_t ps;
};

// Orientation written by GAMETRAP_GET_TAG: origin, then the three axis vectors.
struct tag_orientation_t {
  vector3_t origin;
  vector3_t axis[3];
};
static_assert(sizeof(tag_orientation_t) == 48, "tag_orientation_t is twelve floats");

// ---------------------------------------------------------------------------
// Game calls: VM_Call(gvm, number, words...)
// ---------------------------------------------------------------------------
enum game_call_t {
  GAMECALL_INIT = 0,                     // level time, random seed, restart flag
  GAMECALL_SHUTDOWN = 1,                 // restart flag
  GAMECALL_CLIENT_CONNECT = 2,           // client, first time, is bot -> 0 or refusal text address
  GAMECALL_CLIENT_BEGIN = 3,             // client
  GAMECALL_USERINFO_CHANGED = 4,         // client
  GAMECALL_CLIENT_DISCONNECT = 5,        // client
  GAMECALL_CLIENT_COMMAND = 6,           // client (words through the argument traps)
  GAMECALL_CLIENT_THINK = 7,             // client (command through GAMETRAP_GET_USERCMD)
  GAMECALL_RUN_FRAME = 8,                // level time
  GAMECALL_CONSOLE_COMMAND = 9,          // -> non-zero when handled
  GAMECALL_SNAPSHOT_FILTER = 10,         // entity, client -> 0 keeps the entity out
  GAMECALL_BOT_FRAME = 11,               // time
  GAMECALL_BOT_VISIBLE_FROM_POS = 12,    // five words
  GAMECALL_BOT_CHECK_ATTACK_AT_POS = 13, // five words
  GAMECALL_BINARY_MESSAGE = 14,          // client, data address, length, command time
};

// ---------------------------------------------------------------------------
// System calls (traps)
// ---------------------------------------------------------------------------
enum game_trap_t {
  // Engine services
  GAMETRAP_PRINT = 0,                      // text
  GAMETRAP_ERROR = 1,                      // text; does not return
  GAMETRAP_MILLISECONDS = 2,               // -> milliseconds
  GAMETRAP_CVAR_REGISTER = 3,              // module_cvar_t *, name, default, flags
  GAMETRAP_CVAR_UPDATE = 4,                // module_cvar_t *
  GAMETRAP_CVAR_SET = 5,                   // name, value
  GAMETRAP_CVAR_INTEGER_VALUE = 6,         // name -> integer
  GAMETRAP_CVAR_STRING_BUFFER = 7,         // name, buffer, size
  GAMETRAP_CVAR_LATCHED_STRING_BUFFER = 8, // name, buffer, size
  GAMETRAP_ARGC = 9,                       // -> argument count
  GAMETRAP_ARGV = 10,                      // index, buffer, size
  GAMETRAP_FS_FOPEN_FILE = 11,             // path, handle out, fs_mode_t -> length
  GAMETRAP_FS_READ = 12,                   // buffer, length, handle
  GAMETRAP_FS_WRITE = 13,                  // buffer, length, handle -> bytes written
  GAMETRAP_FS_RENAME = 14,                 // old path, new path
  GAMETRAP_FS_FCLOSE_FILE = 15,            // handle
  GAMETRAP_SEND_CONSOLE_COMMAND = 16,      // exec_when_t, text
  GAMETRAP_LOCATE_GAME_DATA = 17,          // entities, count, stride, clients, client stride
  GAMETRAP_DROP_CLIENT = 18,               // client, reason, ban length
  GAMETRAP_SEND_SERVER_COMMAND = 19,       // client (-1 all), text
  GAMETRAP_SET_CONFIGSTRING = 20,          // index, text
  GAMETRAP_GET_CONFIGSTRING = 21,          // index, buffer, size
  GAMETRAP_GET_USERINFO = 22,              // client, buffer, size
  GAMETRAP_SET_USERINFO = 23,              // client, text
  GAMETRAP_GET_SERVERINFO = 24,            // buffer, size
  GAMETRAP_SET_BRUSH_MODEL = 25,           // entity, model name
  GAMETRAP_TRACE = 26,                     // trace_result_t *, start, mins, maxs, end, pass entity, mask
  GAMETRAP_POINT_CONTENTS = 27,            // point, pass entity -> contents
  GAMETRAP_IN_PVS = 28,                    // point, point -> 1 or 0
  GAMETRAP_IN_PVS_IGNORE_PORTALS = 29,     // point, point -> 1 or 0
  GAMETRAP_ADJUST_AREA_PORTAL_STATE = 30,  // entity, open
  GAMETRAP_AREAS_CONNECTED = 31,           // area, area -> 1 or 0
  GAMETRAP_LINK_ENTITY = 32,               // entity
  GAMETRAP_UNLINK_ENTITY = 33,             // entity
  GAMETRAP_ENTITIES_IN_BOX = 34,           // mins, maxs, list, capacity -> count
  GAMETRAP_ENTITY_CONTACT = 35,            // mins, maxs, entity -> 1 or 0
  GAMETRAP_BOT_ALLOCATE_CLIENT = 36,       // wished client -> client or -1
  GAMETRAP_BOT_FREE_CLIENT = 37,           // client
  GAMETRAP_GET_USERCMD = 38,               // client, user_cmd_t * out
  GAMETRAP_GET_ENTITY_TOKEN = 39,          // buffer, size -> 1 while tokens remain
  GAMETRAP_FS_GETFILELIST = 40,            // path, extension, buffer, size -> count
  GAMETRAP_DEBUG_POLYGON_CREATE = 41,      // colour, point count, points -> number
  GAMETRAP_DEBUG_POLYGON_DELETE = 42,      // number
  GAMETRAP_REAL_TIME = 43,                 // real_time_t * (may be NULL) -> seconds
  GAMETRAP_SNAPVECTOR = 44,                // vector
  GAMETRAP_TRACE_CAPSULE = 45,             // as GAMETRAP_TRACE
  GAMETRAP_ENTITY_CONTACT_CAPSULE = 46,    // as GAMETRAP_ENTITY_CONTACT
  GAMETRAP_GET_TAG = 47,                   // client, tag file, tag name, tag_orientation_t * -> 1 or 0
  GAMETRAP_LOAD_TAG = 48,                  // file name -> tag file number
  GAMETRAP_REGISTER_SOUND = 49,            // name, flag -> 0
  GAMETRAP_GET_SOUND_LENGTH = 50,          // handle

  // Maths and memory
  GAMETRAP_MEMSET = 100,                // destination, byte, count
  GAMETRAP_MEMCPY = 101,                // destination, source, count
  GAMETRAP_STRNCPY = 102,               // destination, source, count -> destination
  GAMETRAP_SIN = 103,                   // float -> float
  GAMETRAP_COS = 104,                   // float -> float
  GAMETRAP_ATAN2 = 105,                 // y, x -> float
  GAMETRAP_SQRT = 106,                  // float -> float
  GAMETRAP_MATRIX_MULTIPLY = 107,       // 3x3, 3x3, result 3x3
  GAMETRAP_ANGLE_VECTORS = 108,         // angles, forward, right, up (each may be NULL)
  GAMETRAP_PERPENDICULAR_VECTOR = 109,  // result, source
  GAMETRAP_FLOOR = 110,                 // float -> float
  GAMETRAP_CEIL = 111,                  // float -> float

  // Bot library management and bot clients
  GAMETRAP_BOTLIB_SETUP = 200,
  GAMETRAP_BOTLIB_SHUTDOWN = 201,
  GAMETRAP_BOTLIB_LIBVAR_SET = 202,         // name, value
  GAMETRAP_BOTLIB_LIBVAR_GET = 203,         // name, buffer, size
  GAMETRAP_BOTLIB_DEFINE = 204,             // define text
  GAMETRAP_BOTLIB_START_FRAME = 205,        // time (float)
  GAMETRAP_BOTLIB_LOAD_MAP = 206,           // map name (NULL restarts)
  GAMETRAP_BOTLIB_UPDATE_ENTITY = 207,      // entity, update record
  GAMETRAP_BOTLIB_TEST = 208,               // flags, text, origin, angles
  GAMETRAP_BOT_GET_SNAPSHOT_ENTITY = 209,   // client, index -> entity or -1
  GAMETRAP_BOT_GET_CONSOLE_MESSAGE = 210,   // client, buffer, size -> 1 or 0
  GAMETRAP_BOT_USER_COMMAND = 211,          // client, user_cmd_t *

  // Bot library forwarding: each trap calls one export slot of the library.
  GAMETRAP_BOTLIB_NAV_FIRST = 303,
  GAMETRAP_BOTLIB_NAV_LAST = 331,
  GAMETRAP_BOTLIB_ACTION_FIRST = 400,
  GAMETRAP_BOTLIB_ACTION_LAST = 429,
  GAMETRAP_BOTLIB_AI_FIRST = 500,
  GAMETRAP_BOTLIB_AI_LAST = 573,
  GAMETRAP_BOTLIB_SOURCE_FIRST = 579,  // script source handles
  GAMETRAP_BOTLIB_SOURCE_LAST = 583,

  // Binary messages to clients
  GAMETRAP_NOP = 584,
  GAMETRAP_SEND_BINARY_MESSAGE = 585,   // client, data, length
  GAMETRAP_BINARY_MESSAGE_STATE = 586,  // client -> 0 none, 1 pending, 2 pending and did not fit
};

constexpr int GAMETRAP_COUNT = 587;  // numbers 0 to 586; not all are served
