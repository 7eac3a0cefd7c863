// The bot library's records and trap numbers as the test game module sees
// them. The game module never includes the library's headers: it declares
// its own copies of the records it hands the library or reads back, laid
// out byte for byte as the library lays them out, once, here. The asserts
// on sizes and on the offsets the game reads or writes keep a slip in one
// of these copies from going unnoticed.
#pragma once

#include <cstddef>

#include "server/game_api.h"

// The library's entries the probe files and the bots reach, by trap number.
enum tg_botlib_trap_t {
  TRAP_NAV_ENTITY_INFO = 303,
  TRAP_NAV_INITIALIZED = 304,
  TRAP_PRESENCE_BOX = 305,
  TRAP_NAV_TIME = 306,
  TRAP_POINT_AREA = 308,
  TRAP_TRACE_AREAS = 309,
  TRAP_BOX_AREAS = 310,
  TRAP_AREA_CENTER = 311,
  TRAP_AREA_WAYPOINT = 312,
  TRAP_AREA_LADDER = 320,
  TRAP_TRAVEL_TIME = 321,
  TRAP_PREDICT = 323,
  TRAP_HIDE_AREA = 325,
  TRAP_ROUTE_BLOCKING = 330,
  TRAP_EA_VIEW = 425,
  TRAP_EA_GET_INPUT = 428,
  TRAP_EA_RESET_INPUT = 429,
  TRAP_LOAD_CHARACTER = 500,
  TRAP_FREE_CHARACTER = 501,
  TRAP_CHARACTERISTIC_FLOAT = 502,
  TRAP_CHARACTERISTIC_INTEGER = 504,
  TRAP_CHARACTERISTIC_STRING = 506,
  TRAP_ALLOC_CHAT_STATE = 507,
  TRAP_FREE_CHAT_STATE = 508,
  TRAP_QUEUE_CONSOLE_MESSAGE = 509,
  TRAP_REMOVE_CONSOLE_MESSAGE = 510,
  TRAP_NEXT_CONSOLE_MESSAGE = 511,
  TRAP_NUM_CONSOLE_MESSAGES = 512,
  TRAP_INITIAL_CHAT = 513,
  TRAP_REPLY_CHAT = 514,
  TRAP_CHAT_LENGTH = 515,
  TRAP_ENTER_CHAT = 516,
  TRAP_FIND_MATCH = 518,
  TRAP_MATCH_VARIABLE = 519,
  TRAP_LOAD_CHAT_FILE = 522,
  TRAP_SET_CHAT_GENDER = 523,
  TRAP_SET_CHAT_NAME = 524,
  TRAP_RESET_GOAL_STATE = 525,
  TRAP_POP_GOAL = 528,
  TRAP_GOAL_NAME = 532,
  TRAP_GET_TOP_GOAL = 533,
  TRAP_GET_SECOND_GOAL = 534,
  TRAP_CHOOSE_LTG = 535,
  TRAP_CHOOSE_NBG = 536,
  TRAP_TOUCHING_GOAL = 537,
  TRAP_LEVEL_ITEM_GOAL = 539,
  TRAP_AVOID_GOAL_TIME = 540,
  TRAP_UPDATE_ENTITY_ITEMS = 542,
  TRAP_LOAD_ITEM_WEIGHTS = 543,
  TRAP_ALLOC_GOAL_STATE = 546,
  TRAP_FREE_GOAL_STATE = 547,
  TRAP_MOVE_TO_GOAL = 549,
  TRAP_MOVE_IN_DIRECTION = 550,
  TRAP_RESET_AVOID_REACH = 551,
  TRAP_REACHABILITY_AREA = 553,
  TRAP_VIEW_TARGET = 554,
  TRAP_ALLOC_MOVE_STATE = 555,
  TRAP_FREE_MOVE_STATE = 556,
  TRAP_INIT_MOVE_STATE = 557,
  TRAP_CHOOSE_BEST_FIGHT_WEAPON = 559,
  TRAP_GET_WEAPON_INFO = 560,
  TRAP_LOAD_WEAPON_WEIGHTS = 561,
  TRAP_ALLOC_WEAPON_STATE = 562,
  TRAP_FREE_WEAPON_STATE = 563,
  TRAP_GENETIC_SELECTION = 565,
  TRAP_INTERBREED_GOALS = 566,
  TRAP_MUTATE_GOALS = 567,
  TRAP_CAMP_SPOT_GOAL = 568,
  TRAP_MAP_LOCATION_GOAL = 569,
  TRAP_NUM_INITIAL_CHATS = 570,
  TRAP_VISIBLE_POSITION = 573,
};
static_assert(TRAP_NAV_ENTITY_INFO == static_cast<int>(GAMETRAP_BOTLIB_NAV_FIRST), "the navigation traps start at 303");
static_assert(TRAP_EA_RESET_INPUT == static_cast<int>(GAMETRAP_BOTLIB_ACTION_LAST), "the action traps end at 429");
static_assert(TRAP_LOAD_CHARACTER == static_cast<int>(GAMETRAP_BOTLIB_AI_FIRST) &&
                  TRAP_VISIBLE_POSITION == static_cast<int>(GAMETRAP_BOTLIB_AI_LAST),
              "the AI traps are 500 to 573");

// A goal: a place to reach, an item's or none's.
struct tg_goal_t {
  vector3_t origin;
  int areanum;
  vector3_t mins, maxs;
  int entitynum;
  int number;
  int flags;
  int iteminfo;
  int spare[2];
};
static_assert(sizeof(tg_goal_t) == 64, "the goal record is 64 bytes");
static_assert(offsetof(tg_goal_t, areanum) == 12 && offsetof(tg_goal_t, entitynum) == 40 &&
                  offsetof(tg_goal_t, number) == 44,
              "the goal record's area, entity and number");

// What the game hands the library before a move.
struct tg_move_init_t {
  vector3_t origin;
  vector3_t velocity;
  vector3_t viewoffset;
  int entitynum;
  int client;
  float thinktime;
  int presencetype;
  vector3_t viewangles;
  int moveflags;
  int areanum;
};
static_assert(sizeof(tg_move_init_t) == 72, "the move init record is 72 bytes");
static_assert(offsetof(tg_move_init_t, entitynum) == 36 && offsetof(tg_move_init_t, thinktime) == 44 &&
                  offsetof(tg_move_init_t, viewangles) == 52 && offsetof(tg_move_init_t, moveflags) == 64 &&
                  offsetof(tg_move_init_t, areanum) == 68,
              "the move init record's fields after the vectors");

// What one movement frame did.
struct tg_move_result_t {
  int failure;
  int type;
  int blocked;
  int blockentity;
  int traveltype;
  int flags;
  int weapon;
  vector3_t movedir;
  vector3_t idealviewangles;
};
static_assert(sizeof(tg_move_result_t) == 52, "the move result record is 52 bytes");
static_assert(offsetof(tg_move_result_t, traveltype) == 16 && offsetof(tg_move_result_t, flags) == 20 &&
                  offsetof(tg_move_result_t, movedir) == 28 && offsetof(tg_move_result_t, idealviewangles) == 40,
              "the move result record's travel type, flags and vectors");

// A bot's elementary actions of a frame, as the library reads them back.
struct tg_bot_input_t {
  float thinktime;
  vector3_t dir;
  float speed;
  vector3_t viewangles;
  int actionflags;
  int weapon;
};
static_assert(sizeof(tg_bot_input_t) == 40, "the bot input record is 40 bytes");
static_assert(offsetof(tg_bot_input_t, speed) == 16 && offsetof(tg_bot_input_t, viewangles) == 20 &&
                  offsetof(tg_bot_input_t, actionflags) == 32,
              "the bot input record's speed, view and actions");

// Slots of the inventory the library's goal and weapon choices read.
constexpr int TG_BOT_INVENTORY = 256;

// An entity's state as the game hands it to the library every frame.
struct tg_entity_state_t {
  int type;
  int flags;
  vector3_t origin;
  vector3_t angles;
  vector3_t old_origin;
  vector3_t mins;
  vector3_t maxs;
  int groundent;
  int solid;
  int modelindex;
  int modelindex2;
  int frame;
  int event;
  int eventParm;
  int powerups;
  int weapon;
  int legsAnim;
  int torsoAnim;
};
static_assert(sizeof(tg_entity_state_t) == 112, "the entity state record is 112 bytes");
static_assert(offsetof(tg_entity_state_t, origin) == 8 && offsetof(tg_entity_state_t, old_origin) == 32 &&
                  offsetof(tg_entity_state_t, mins) == 44 && offsetof(tg_entity_state_t, groundent) == 68 &&
                  offsetof(tg_entity_state_t, solid) == 72 && offsetof(tg_entity_state_t, weapon) == 100,
              "the entity state record's vectors, ground, solid and weapon");

// What the library keeps of an entity, as it reports it back.
struct tg_entity_info_t {
  int valid;
  int type;
  int flags;
  float ltime;
  float update_time;
  int number;
  vector3_t origin;
  vector3_t angles;
  vector3_t old_origin;
  vector3_t lastvisorigin;
  vector3_t mins;
  vector3_t maxs;
  int groundent;
  int solid;
  int modelindex;
  int modelindex2;
  int frame;
  int event;
  int eventParm;
  int powerups;
  int weapon;
  int legsAnim;
  int torsoAnim;
};
static_assert(sizeof(tg_entity_info_t) == 140, "the entity info record is 140 bytes");
static_assert(offsetof(tg_entity_info_t, number) == 20 && offsetof(tg_entity_info_t, origin) == 24 &&
                  offsetof(tg_entity_info_t, lastvisorigin) == 60 && offsetof(tg_entity_info_t, mins) == 72 &&
                  offsetof(tg_entity_info_t, solid) == 100,
              "the entity info record's number, vectors and solid");

// The library's own trace record, inside its prediction result.
struct tg_lib_trace_t {
  int allsolid;
  int startsolid;
  float fraction;
  vector3_t endpos;
  vector3_t normal;
  float dist;
  unsigned char planetype, signbits, pad[2];
  float expdist;
  int sidenum;
  char surfacename[16];
  int surfaceflags;
  int surfacevalue;
  int contents;
  int entitynum;
};
static_assert(sizeof(tg_lib_trace_t) == 84, "the library's trace record is 84 bytes");
static_assert(offsetof(tg_lib_trace_t, fraction) == 8 && offsetof(tg_lib_trace_t, surfacename) == 52 &&
                  offsetof(tg_lib_trace_t, entitynum) == 80,
              "the library's trace record's fraction, surface name and entity");

// The prediction result the library fills.
struct tg_client_move_t {
  vector3_t endpos;
  vector3_t velocity;
  tg_lib_trace_t trace;
  int presencetype;
  int stopevent;
  float endcontents;
  float time;
  int frames;
};
static_assert(sizeof(tg_client_move_t) == 128, "the prediction result is 128 bytes");
static_assert(offsetof(tg_client_move_t, trace) == 24 && offsetof(tg_client_move_t, presencetype) == 108 &&
                  offsetof(tg_client_move_t, stopevent) == 112 && offsetof(tg_client_move_t, frames) == 124,
              "the prediction result's trace, presence, stop event and frames");

// One token of a script source the library reads.
struct tg_bot_token_t {
  int type;
  int subtype;
  int intvalue;
  float floatvalue;
  char string[1024];
  int line;
  int linescrossed;
};
static_assert(sizeof(tg_bot_token_t) == 1048, "the script token record is 1048 bytes");
static_assert(offsetof(tg_bot_token_t, string) == 16 && offsetof(tg_bot_token_t, line) == 1040,
              "the script token record's text and line");
