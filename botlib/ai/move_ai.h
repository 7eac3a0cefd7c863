// The movement AI: per-bot move states that follow the route to a goal one
// reachability at a time, the move result the game module reads, the
// bookkeeping of one avoided reachability per bot, the table of mover
// models, walking in a free direction and the route queries built on the
// move state. The travel handlers (move_travel.h) share the records and
// helpers declared here.
#pragma once

#include "botlib/ai/goal_ai.h"
#include "botlib/botlib.h"
#include "botlib/nav/nav_world.h"

constexpr int MAX_MOVESTATES = 64;
constexpr int MAX_MODELTYPES = 256;

// modeltypes entries
constexpr int MODELTYPE_FUNC_PLAT = 1;
constexpr int MODELTYPE_FUNC_BOB = 2;

// move_state_t::moveflags
constexpr int MOVE_FLAG_BARRIERJUMP = 0x1;
constexpr int MOVE_FLAG_ONGROUND = 0x2;
constexpr int MOVE_FLAG_SWIMMING = 0x4;
constexpr int MOVE_FLAG_AGAINSTLADDER = 0x8;
constexpr int MOVE_FLAG_WATERJUMP = 0x10;
constexpr int MOVE_FLAG_TELEPORTED = 0x20;
constexpr int MOVE_FLAG_GRAPPLE_OUT = 0x40;
constexpr int MOVE_FLAG_GRAPPLE_RELEASED = 0x80;
constexpr int MOVE_FLAG_WALK = 0x100;

// move_result_t::flags
constexpr int MOVE_RESULT_VIEW_SET = 0x1;
constexpr int MOVE_RESULT_SWIM_VIEW = 0x2;
constexpr int MOVE_RESULT_WAITING = 0x4;
constexpr int MOVE_RESULT_VIEW_APPLIED = 0x8;
constexpr int MOVE_RESULT_WEAPON_SET = 0x10;
constexpr int MOVE_RESULT_ON_OBSTACLE = 0x20;
constexpr int MOVE_RESULT_ON_FUNCBOB = 0x40;
constexpr int MOVE_RESULT_ON_ELEVATOR = 0x80;

// BotMoveInDirection type bits
constexpr int MOVE_TYPE_CROUCH = 0x2;
constexpr int MOVE_TYPE_JUMP = 0x4;

// Content masks of the movement traces.
constexpr int MOVE_TRACE_MASK = 0x10001;     // solid and player clip
constexpr int MOVE_BLOCK_MASK = 0x2010001;   // the same and bodies

// What the game module fills in each frame before a move.
struct move_init_t {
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
static_assert(sizeof(move_init_t) == 72, "move_init_t is a 72-byte record");

// What one movement frame did.
struct move_result_t {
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
static_assert(sizeof(move_result_t) == 52, "move_result_t is a 52-byte record");

// One bot's movement state between frames.
struct move_state_t {
  vector3_t origin;
  vector3_t velocity;
  vector3_t viewoffset;
  int entitynum;
  int client;
  float thinktime;
  int presencetype;
  vector3_t viewangles;
  int areanum;
  int lastareanum;
  int lastgoalareanum;
  int lastreachnum;
  vector3_t lastorigin;
  float lastmovetime;
  int reachstartarea;
  int moveflags;
  int jumpedreach;
  float hookseentime;
  float lasthookdist;
  float reachtimeout;
  int avoidreach;
  float avoidreachend;
  int avoidreachtries;
};
static_assert(sizeof(move_state_t) == 132, "move_state_t is a 132-byte record");

// Settings read at set-up ("sv_step", "sv_maxbarrier", "sv_gravity").
extern float sv_maxstep;
extern float sv_maxbarrier;
extern float sv_gravity;
// Mover type per inline model number (MODELTYPE_*, 0 = no mover).
extern int modeltypes[MAX_MODELTYPES];

// The mover type of an inline model; 0 for numbers outside the table.
int BotModelType(int modelnum);
// The inline model number a mover link carries in the low 16 bits of its
// face number.
int BotReachModelNum(const aasreach_t *reach);

// A move state by handle, or nullptr (with the handle messages).
move_state_t *BotMoveStateFromHandle(int handle);
// Clears a result: failure, type, blocked, traveltype, flags 0,
// blockentity -1.
void BotClearMoveResult(move_result_t *result);

// Set-up, shutdown and map load.
int BotSetupMoveAI();
void BotShutdownMoveAI();
void BotSetBrushModelTypes();

// Next reachability towards a goal; 0 when none.
int BotGetReachabilityToGoal(const vector3_t origin, int areanum, int lastgoalareanum, int lastareanum,
                             int *avoidreach, float *avoidreachend, int *avoidreachtries,
                             const bot_goal_record_t *goal, int travelflags, int movetravelflags);
// Registers a reachability as avoided for avoidtime seconds.
void BotAddToAvoidReach(move_state_t *ms, int number, float avoidtime);
// Time-out base of a travel type, seconds.
int BotReachabilityTime(const aasreach_t *reach);

// Blocking check along a unit direction; fills blocked/blockentity (and
// MOVE_RESULT_ON_OBSTACLE from the bottom test) of the result.
void BotCheckBlocked(const move_state_t *ms, const vector3_t dir, int checkbottom, move_result_t *result);

// Helpers the walking and the travel handlers share.
int BotWalkInDirection(move_state_t *ms, const vector3_t dir, float speed, int type);
int BotCheckBarrierJump(move_state_t *ms, const vector3_t dir, float speed);
float BotGapDistance(const vector3_t origin, const vector3_t hordir, int entnum);
int BotFuzzyPointReachabilityArea(const vector3_t origin);
int BotFirstReachabilityArea(const vector3_t origin, const int *areas, int numareas, int distfromcenter);

// Helpers without a caller in the system, kept with the core.
const char *vtosf(const vector3_t v);
int BotVisible(int ent, const vector3_t eye, const vector3_t target);
int BotOnTopOfEntity(const move_state_t *ms);
int BotValidTravel(const aasreach_t *reach, int travelflags);
int Intersection(const float p1[2], const float p2[2], const float p3[2], const float p4[2], float out[2]);
void BotAddToTarget(const vector3_t start, const vector3_t end, float maxdist, float *dist, vector3_t target);
