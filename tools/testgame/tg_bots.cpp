// The bots of the test game module: bot clients allocated through the
// server, each with a character, a goal state and a move state of the bot
// library; every bot frame the library's frame, the entity updates, the
// item goals and the moves toward them, and the elementary-action input
// turned into the bot's own movement.
//
// Set-up. Bots run while the library is set up and a map's navigation is
// loaded. With the server's "bot_enable" on and the game cvar
// "bot_minplayers" (default "0") above 0, and the probe cvar
// "tg_botlibinit" off, the init call sets the library up itself (trap 200,
// while the hunk still takes allocations), hands it "sv_mapChecksum" and
// loads the map named by "mapname": "tg bot setup <set-up result>
// load=<load result>". A map restart keeps the library and restarts its map
// in place (trap 206 without a name; a library that is not set up is set up
// as above). Otherwise the probe cvars set the library up ("tg_botlibinit"
// with "tg_predictload" or "tg_navload"), and bots run once the probe below
// adds one, bot_minplayers is above 0, or bot clients the server kept over
// a map restart or change are back (entity updates then wait for the
// navigation to be initialised). While bots run, the bot frame starts the library's
// frames (do not combine it with "tg_navload", whose frames also start
// them). The library's set-up is shut down at the shutdown call that ends
// the map ("tg bot shutdown <result>") when this file set it up.
//
// Bot files (game cvars): "tg_botcharacter" (default "bots/default_c.c"),
// "tg_botskill" ("3"), "tg_botitemweights" ("weights/items_w.c"); when
// "tg_botchatfile" is not empty each bot also gets a chat state loading that
// file with the chat name "tg_botchatname" ("default"). The library's own
// files come from its variables ("itemconfig", "weaponconfig", ...).
//
// bot_minplayers: every bot frame after the spawn (not while the server's
// "sv_serverRestarting" is set: the bots the server keeps over a map change
// come back at its end) adds one bot while fewer clients (players and bots)
// than bot_minplayers (at most sv_maxclients) are connected, and removes the
// highest-numbered bot while more are connected and a bot is among them.
//
// Each bot frame (time t): the library's frame (trap 205, t / 1000 s); while
// the navigation is loaded the entity update of every linked entity (trap
// 207) and of nothing else; once it is initialised (its links and routing
// ready, trap 304) the level items (trap 542); then per bot every
// "bot_thinktime" ms (goals from the second frame of entity updates on, in
// which the level items have found their entities):
//   - its goal: none on the stack: a long-term item goal (trap 535); a
//     long-term goal alone: at most once a second a nearby item goal within
//     2 s of travel (trap 536);
//   - its move state from its state (trap 557) and the move toward the top
//     goal (trap 549); a failure resets the avoided link (trap 551), and a
//     goal that fails for a second, or is not touched within 60 s, is
//     dropped (its avoid time keeps it from being chosen again at once);
//   - the view from the move result when it sets one, else along the move
//     direction (trap 425); the input (trap 428) becomes a user command sent
//     through the server (trap 211);
//   - touching the goal (trap 537) pops it.
// Every bot frame each bot's server commands are read (trap 210), so that
// the server hears from the bot and never times it out.
// The movement runs inside the bot's client think (TG_BotsThink), which the
// server calls from trap 211: so the command the server stores for the bot
// and the move the game makes with it are the same, at the same time, as
// for a player. The wish is the input direction as a way times its speed,
// plus 400 along the view for each forward, back, left and right action;
// out of liquids it is horizontal. The move is the library's one-frame
// prediction (trap 323: the wish, z > 0 for a jump, a negative z for
// crouching, the bot's own entity skipped), where a body on the ground
// first takes the wished speed at once, at most 300 (100 crouching); in a
// ladder area a forward or back action climbs or descends at the walk
// speed instead, stepping over the top edge. After the move: ps.origin,
// ps.velocity, ps.groundEntityNum (and the entity's groundEntityNum: what
// a 10-unit trace down meets, or a mover the feet touch; 1023 none), the
// entity's origin, relink, TG_WorldTouch. A bot's body is the library's
// standing box, its entity flagged as a bot's.
//
// The inventory of a bot: 256 slots, an item picked up (TG_BotsPickup) adds
// one to the slot of the item entity's model index.
//
// Output while the game cvar "tg_botlog" is 1:
//   "tg bot <client> goal <goal number> <area> <classname> avoid=<s>"  a new
//       top goal was chosen; the class name is the goal entity's, or the
//       item name the library gives the goal number when the goal has no
//       entity; the avoid time the choice set for it, %.1f seconds
//   "tg bot <client> touched <goal number> <classname> avoid=<s>"  the goal
//       was touched and popped; the avoid time left of it, %.1f seconds
//   "tg bot <client> travel <type>"  the first move result of this bot with
//       the travel type
//   "tg bot <client> blocked" / "tg bot <client> failure"  once per run of
//       blocked or failed move results
//   "tg bot <client> drop <goal number>"  a failed goal was dropped
// Always:
//   "tg bot add <client>" / "tg bot add none"  a bot was added, or could
//       not be (no character, no free client slot, no goal or move state,
//       item weights that do not load); for bot_minplayers "none" is
//       printed once until an add succeeds again
//   "tg bot remove <client>"
//
// Probes (sub-commands of "tg_botlib"):
//   addbot [count] [charfile] [skill]  adds count bots (default 1) now
//   removebot client                   drops the bot
//   botstats   "tg bots frames=<bot frames run> bots=<n> usec=<thread CPU
//              microseconds spent inside TG_BotsFrame in total>"
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tg_botrecords.h"
#include "tg_game.h"

namespace {

constexpr int kPresenceNormal = 2;
constexpr int kNoGround = 1023;
constexpr int kText = 1024;
constexpr float kWalkSpeed = 300;
constexpr float kCrouchSpeed = 100;
constexpr float kStepHeight = 18;
constexpr float kNearbyTime = 200;      // hundredths of a second of travel
constexpr float kFailureSeconds = 1;    // a goal failing this long is dropped
constexpr float kGoalSeconds = 60;      // a goal not touched this long is dropped
constexpr int kTravelTypes = 32;
constexpr int kLiquids = 0x8 | 0x10 | 0x20;  // lava, slime, water
constexpr int kMoverType = 4;
constexpr int kMaxMovers = 64;
constexpr int kMaxCommandsPerFrame = 64;

// The default travel flags: every way of travel but grappling and weapon
// jumps, with the liquids of walkable water.
constexpr int kTravelFlags = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x40000 |
                             0x1000000 | 0x80000 | 0x100000;

// move_init_t flags the game sets.
constexpr int kMoveOnGround = 0x2;
constexpr int kMoveTeleported = 0x20;
// move_result_t flags the game reads.
constexpr int kResultViewSet = 0x1;
constexpr int kResultSwimView = 0x2;
// Input action flags.
constexpr int kActJump = 0x8;
constexpr int kActCrouch = 0x10;
constexpr int kActForward = 0x20;
constexpr int kActBack = 0x40;
constexpr int kActLeft = 0x80;
constexpr int kActRight = 0x100;
constexpr int kActDelayedJump = 0x200;

// The move a think asks for; the client think carries it out.
struct tg_pending_move_t {
  int pending;
  float seconds;
  vector3_t wish;  // units per second, horizontal unless swimming
  int jump;
  int crouch;
  int ladder;      // +1 climb, -1 descend, 0 none
  int liquid;      // the body is in a liquid
  vector3_t viewangles;
};

struct tg_bot_t {
  int inUse;
  int character;
  int goalState;
  int moveState;
  int chatState;
  int lastThink;        // level time of the last think, ms
  int inventory[TG_BOT_INVENTORY];
  int goalNumber;       // the top goal announced last, -1 none
  float goalSince;      // library time the top goal was chosen
  float failingSince;   // library time the failures began, -1 none
  float lastNearby;     // library time of the last nearby-goal choice
  int travelSeen;       // travel types logged, one bit each
  int blocked;
  int failed;
  int delayedJump;      // a delayed jump waits for the next think
  int teleportBit;      // TG_EF_TELEPORT_BIT of ps.eFlags at the last think
  tg_pending_move_t move;
};

tg_syscall_t sys;
tg_bot_t bots[TG_MAX_CLIENTS];
vector3_t oldOrigins[MAX_ENTITIES];
bool libOwned;        // this file set the library up
bool driving;         // bot frames drive the library
bool mapLoaded;       // this file loaded the map's navigation
int updateFrames;     // frames with entity updates, counted up to 2
int movers[kMaxMovers];  // the linked movers of this frame
int numMovers;
bool addFailedShown;
int botFrames;
long long botUsec;
int levelNow;

struct tg_cvar_t {
  module_cvar_t cvar;
  const char *name;
  const char *fallback;
};
tg_cvar_t cvars[] = {
    {{}, "bot_minplayers", "0"},       {{}, "tg_botlog", "0"},          {{}, "tg_botcharacter", "bots/default_c.c"},
    {{}, "tg_botskill", "3"},          {{}, "tg_botitemweights", "weights/items_w.c"},
    {{}, "tg_botchatfile", ""},        {{}, "tg_botchatname", "default"},
};
enum { CV_MINPLAYERS, CV_LOG, CV_CHARACTER, CV_SKILL, CV_WEIGHTS, CV_CHATFILE, CV_CHATNAME };

constexpr auto &W = TG_Word;
constexpr auto &Bits = TG_Bits;
constexpr auto &FromBits = TG_FromBits;

constexpr tg_print_t Print{&sys, 1024};

void RegisterCvars() {
  for (tg_cvar_t &c : cvars) sys(GAMETRAP_CVAR_REGISTER, W(&c.cvar), W(c.name), W(c.fallback), 0);
}

void UpdateCvars() {
  for (tg_cvar_t &c : cvars) sys(GAMETRAP_CVAR_UPDATE, W(&c.cvar));
}

bool Logging() { return cvars[CV_LOG].cvar.integer == 1; }

float Now() { return static_cast<float>(levelNow) / 1000.0f; }

bool ValidBot(int client) { return client >= 0 && client < TG_MAX_CLIENTS && bots[client].inUse; }

int NumBots() {
  int n = 0;
  for (const tg_bot_t &b : bots) n += b.inUse;
  return n;
}

void AnglesToVectors(const vector3_t angles, vector3_t forward, vector3_t right) {
  const float yaw = angles[1] * static_cast<float>(M_PI / 180.0);
  const float pitch = angles[0] * static_cast<float>(M_PI / 180.0);
  forward[0] = cosf(pitch) * cosf(yaw);
  forward[1] = cosf(pitch) * sinf(yaw);
  forward[2] = -sinf(pitch);
  right[0] = sinf(yaw);
  right[1] = -cosf(yaw);
  right[2] = 0;
}

void VectorToAngles(const vector3_t v, vector3_t angles) {
  float yaw = 0, pitch = 0;
  if (v[0] != 0 || v[1] != 0) {
    yaw = atan2f(v[1], v[0]) * static_cast<float>(180.0 / M_PI);
    if (yaw < 0) yaw += 360;
    const float forward = sqrtf(v[0] * v[0] + v[1] * v[1]);
    pitch = atan2f(v[2], forward) * static_cast<float>(180.0 / M_PI);
    if (pitch < 0) pitch += 360;
    pitch = -pitch;
  } else {
    pitch = v[2] > 0 ? -90.0f : v[2] < 0 ? 90.0f : 0.0f;
  }
  angles[0] = pitch;
  angles[1] = yaw;
  angles[2] = 0;
}

// ---------------------------------------------------------------------------
// Adding and removing bots
// ---------------------------------------------------------------------------
void FreeBotStates(tg_bot_t *bot) {
  if (bot->chatState) sys(TRAP_FREE_CHAT_STATE, bot->chatState);
  if (bot->moveState) sys(TRAP_FREE_MOVE_STATE, bot->moveState);
  if (bot->goalState) sys(TRAP_FREE_GOAL_STATE, bot->goalState);
  if (bot->character) sys(TRAP_FREE_CHARACTER, bot->character);
  memset(bot, 0, sizeof(*bot));
}

// The library's records of a bot client; false (nothing kept) when one of
// them cannot be had.
bool SetUpBotStates(int client, const char *charfile, float skill) {
  tg_bot_t *bot = &bots[client];
  memset(bot, 0, sizeof(*bot));
  bot->character = sys(TRAP_LOAD_CHARACTER, W(charfile), Bits(skill));
  if (bot->character > 0) bot->goalState = sys(TRAP_ALLOC_GOAL_STATE, client);
  if (bot->goalState > 0 && sys(TRAP_LOAD_ITEM_WEIGHTS, bot->goalState, W(cvars[CV_WEIGHTS].cvar.text)) == 0) {
    bot->moveState = sys(TRAP_ALLOC_MOVE_STATE);
  }
  if (bot->moveState <= 0) {
    if (bot->character < 0) bot->character = 0;
    if (bot->goalState < 0) bot->goalState = 0;
    bot->moveState = 0;
    FreeBotStates(bot);
    return false;
  }
  if (cvars[CV_CHATFILE].cvar.text[0]) {
    bot->chatState = sys(TRAP_ALLOC_CHAT_STATE);
    if (bot->chatState > 0) {
      char name[32];
      snprintf(name, sizeof(name), "Bot%i", client);
      sys(TRAP_SET_CHAT_NAME, bot->chatState, W(name));
      sys(TRAP_LOAD_CHAT_FILE, bot->chatState, W(cvars[CV_CHATFILE].cvar.text), W(cvars[CV_CHATNAME].cvar.text));
    } else {
      bot->chatState = 0;
    }
  }
  bot->inUse = 1;
  bot->goalNumber = -1;
  bot->failingSince = -1;
  bot->lastNearby = -1000;
  bot->lastThink = levelNow;
  bot->teleportBit = g_clients[client].ps.eFlags & TG_EF_TELEPORT_BIT;
  sys(TRAP_EA_RESET_INPUT, client, 0);
  return true;
}

// The body's box swept from start to end against the world and the
// player clips (other bodies do not stop it).
void BoxTrace(trace_result_t *tr, int client, const vector3_t start, const vector3_t end) {
  const gentity_t *ent = &g_entities[client];
  memset(tr, 0, sizeof(*tr));
  sys(GAMETRAP_TRACE, W(tr), W(start), W(ent->r.mins), W(ent->r.maxs), W(end), client,
      CONTENT_FLAG_SOLID | 0x10000);
}

// Bots that begin inside one another would move as one body: a new bot
// takes the first place, on rings of 48 and 96 units round the spawn point,
// where its box meets neither the world nor another body and which the
// spawn point sees; with none free it stays at the spawn point.
void PlaceBot(int client) {
  gentity_t *ent = &g_entities[client];
  const float *spawn = TG_SpawnOrigin();
  static const float radii[] = {0, 48, 96};
  for (float radius : radii) {
    const int steps = radius == 0 ? 1 : 8;
    for (int k = 0; k < steps; k++) {
      const float angle = static_cast<float>(k) * static_cast<float>(M_PI) / 4;
      const vector3_t spot = {spawn[0] + radius * cosf(angle), spawn[1] + radius * sinf(angle), spawn[2]};
      trace_result_t tr = {};
      sys(GAMETRAP_TRACE, W(&tr), W(spot), W(ent->r.mins), W(ent->r.maxs), W(spot), client,
          CONTENT_FLAG_SOLID | CONTENT_FLAG_BODY | 0x10000);
      if (tr.startSolid || tr.allSolid) continue;
      if (radius > 0) {
        BoxTrace(&tr, client, spawn, spot);
        if (tr.startSolid || tr.fraction < 1) continue;
      }
      TG_SetOrigin(ent, spot);
      VectorCopy(spot, g_clients[client].ps.origin);
      return;
    }
  }
}

// The bot's body: the library's standing box, so that its moves and the
// server's traces of it agree.
void ShapeBotEntity(int client) {
  gentity_t *ent = &g_entities[client];
  vector3_t mins, maxs;
  sys(TRAP_PRESENCE_BOX, kPresenceNormal, W(mins), W(maxs));
  VectorCopy(mins, ent->r.mins);
  VectorCopy(maxs, ent->r.maxs);
  ent->r.serverFlags |= SERVER_FLAG_BOT;
  g_clients[client].ps.groundEntityNum = kNoGround;
  VectorClear(g_clients[client].ps.velocity);
  g_clients[client].ps.viewheight = static_cast<int>(maxs[2]) - 8;
  PlaceBot(client);
  TG_Link(ent);
}

// A new bot client: the character, a client slot, the game's connect and
// begin, the goal and move states. Prints "tg bot add <client|none>".
int AddBot(const char *charfile, float skill, bool quietFailure) {
  const int client = sys(GAMETRAP_BOT_ALLOCATE_CLIENT, 0);
  if (client < 0 || client >= TG_MAX_CLIENTS || client >= TG_MaxClients()) {
    if (client >= 0) sys(GAMETRAP_BOT_FREE_CLIENT, client);
    if (!quietFailure) Print("tg bot add none\n");
    return -1;
  }
  if (!SetUpBotStates(client, charfile, skill)) {
    sys(GAMETRAP_BOT_FREE_CLIENT, client);
    if (!quietFailure) Print("tg bot add none\n");
    return -1;
  }
  char userinfo[128];
  snprintf(userinfo, sizeof(userinfo), "\\name\\Bot%i", client);
  sys(GAMETRAP_SET_USERINFO, client, W(userinfo));
  if (TG_ClientConnect(client, 1, 1) != 0) {
    FreeBotStates(&bots[client]);
    sys(GAMETRAP_BOT_FREE_CLIENT, client);
    if (!quietFailure) Print("tg bot add none\n");
    return -1;
  }
  TG_ClientBegin(client);
  ShapeBotEntity(client);
  Print("tg bot add %i\n", client);
  return client;
}

void RemoveBot(int client) {
  if (!ValidBot(client)) return;
  // The server's drop runs the game's disconnect, which frees the states.
  sys(GAMETRAP_DROP_CLIENT, client, W("removed"), 0);
  if (bots[client].inUse) FreeBotStates(&bots[client]);
  Print("tg bot remove %i\n", client);
}

// Bots the server kept over a map change or restart come back through the
// game's connect and begin; they get new library records here.
void AdoptKeptBots() {
  const int maxClients = TG_MaxClients();
  for (int c = 0; c < maxClients; c++) {
    // The game's begin (again, for a bot the server kept) gives the body a
    // player's box at the spawn point.
    if (bots[c].inUse && g_entities[c].kind == KIND_CLIENT && !(g_entities[c].r.serverFlags & SERVER_FLAG_BOT)) {
      ShapeBotEntity(c);
    }
    if (bots[c].inUse || !g_clients[c].connected || !g_clients[c].isBot) continue;
    if (g_entities[c].kind != KIND_CLIENT) continue;
    if (SetUpBotStates(c, cvars[CV_CHARACTER].cvar.text, cvars[CV_SKILL].cvar.value)) ShapeBotEntity(c);
  }
}

void KeepMinPlayers() {
  // During a spawn the server still holds the bots it keeps; they come back
  // through the game's connect at its end. Counting starts after it.
  if (sys(GAMETRAP_CVAR_INTEGER_VALUE, W("sv_serverRestarting"))) return;
  const int maxClients = TG_MaxClients();
  int wanted = cvars[CV_MINPLAYERS].cvar.integer;
  if (wanted > maxClients) wanted = maxClients;
  if (wanted <= 0) return;
  int connected = 0, lastBot = -1;
  for (int c = 0; c < maxClients; c++) {
    if (!g_clients[c].connected) continue;
    connected++;
    if (bots[c].inUse) lastBot = c;
  }
  if (connected < wanted) {
    const int added = AddBot(cvars[CV_CHARACTER].cvar.text, cvars[CV_SKILL].cvar.value, addFailedShown);
    if (added < 0 && !addFailedShown) addFailedShown = true;
    if (added >= 0) addFailedShown = false;
  } else if (connected > wanted && lastBot >= 0) {
    RemoveBot(lastBot);
  }
}

// ---------------------------------------------------------------------------
// The library's view of the world
// ---------------------------------------------------------------------------
int SolidKind(const gentity_t *ent) {
  if (ent->r.isBrushModel) return 3;
  if (ent->r.contents & (CONTENT_FLAG_SOLID | CONTENT_FLAG_BODY)) return 2;
  return ent->r.contents ? 1 : 0;
}

void FindMovers() {
  numMovers = 0;
  const int count = TG_NumEntities();
  for (int n = TG_MAX_CLIENTS; n < count && n < MAX_ENTITIES && numMovers < kMaxMovers; n++) {
    const gentity_t *ent = &g_entities[n];
    if (ent->r.linked && ent->r.isBrushModel && ent->r.s.eType == kMoverType) movers[numMovers++] = n;
  }
}

void UpdateEntities() {
  static tg_entity_state_t state;
  const int count = TG_NumEntities();
  for (int n = 0; n < count && n < MAX_ENTITIES; n++) {
    const gentity_t *ent = &g_entities[n];
    if (!ent->r.linked) continue;
    memset(&state, 0, sizeof(state));
    state.type = ent->r.s.eType;
    state.flags = ent->r.s.eFlags;
    VectorCopy(ent->r.worldOrigin, state.origin);
    VectorCopy(ent->r.worldAngles, state.angles);
    VectorCopy(oldOrigins[n], state.old_origin);
    VectorCopy(ent->r.mins, state.mins);
    VectorCopy(ent->r.maxs, state.maxs);
    state.groundent = n < TG_MAX_CLIENTS && ent->kind == KIND_CLIENT ? g_clients[n].ps.groundEntityNum
                                                                       : ent->r.s.groundEntityNum;
    state.solid = SolidKind(ent);
    state.modelindex = ent->r.s.modelindex;
    state.modelindex2 = ent->r.s.modelindex2;
    state.frame = ent->r.s.frame;
    state.weapon = ent->r.s.weapon;
    sys(GAMETRAP_BOTLIB_UPDATE_ENTITY, n, W(&state));
    VectorCopy(ent->r.worldOrigin, oldOrigins[n]);
  }
}

// ---------------------------------------------------------------------------
// One bot's think
// ---------------------------------------------------------------------------
void GoalClassname(const tg_goal_t *goal, char *out, int size) {
  out[0] = 0;
  if (goal->entitynum > 0 && goal->entitynum < TG_NumEntities() && g_entities[goal->entitynum].classname[0]) {
    snprintf(out, size, "%s", g_entities[goal->entitynum].classname);
    return;
  }
  sys(TRAP_GOAL_NAME, goal->number, W(out), size);
  if (!out[0]) snprintf(out, size, "-");
}

void AnnounceTopGoal(int client, tg_bot_t *bot) {
  tg_goal_t goal;
  if (!sys(TRAP_GET_TOP_GOAL, bot->goalState, W(&goal))) return;
  bot->goalNumber = goal.number;
  bot->goalSince = Now();
  bot->failingSince = -1;
  if (!Logging()) return;
  char name[64];
  GoalClassname(&goal, name, sizeof(name));
  const float avoid = FromBits(sys(TRAP_AVOID_GOAL_TIME, bot->goalState, goal.number));
  Print("tg bot %i goal %i %i %s avoid=%.1f\n", client, goal.number, goal.areanum, name, avoid);
}

void DropTopGoal(int client, tg_bot_t *bot, const tg_goal_t *goal) {
  sys(TRAP_POP_GOAL, bot->goalState);
  sys(TRAP_RESET_AVOID_REACH, bot->moveState);
  if (Logging()) Print("tg bot %i drop %i\n", client, goal->number);
  bot->goalNumber = -1;
  bot->failingSince = -1;
}

// The goal to move to: the top of the stack, choosing one when there is
// none and a nearby one now and then. False when there is nothing to do.
bool ChooseGoal(int client, tg_bot_t *bot, const float *origin, tg_goal_t *goal) {
  if (!sys(TRAP_GET_TOP_GOAL, bot->goalState, W(goal))) {
    if (!sys(TRAP_CHOOSE_LTG, bot->goalState, W(origin), W(bot->inventory), kTravelFlags)) return false;
    AnnounceTopGoal(client, bot);
    return sys(TRAP_GET_TOP_GOAL, bot->goalState, W(goal)) != 0;
  }
  tg_goal_t second;
  if (Now() - bot->lastNearby >= 1 && !sys(TRAP_GET_SECOND_GOAL, bot->goalState, W(&second))) {
    bot->lastNearby = Now();
    if (sys(TRAP_CHOOSE_NBG, bot->goalState, W(origin), W(bot->inventory), kTravelFlags, W(goal),
            Bits(kNearbyTime))) {
      AnnounceTopGoal(client, bot);
      sys(TRAP_GET_TOP_GOAL, bot->goalState, W(goal));
    }
  } else if (goal->number != bot->goalNumber) {
    // A nearby goal was popped: the long-term goal is on top again.
    bot->goalNumber = goal->number;
    bot->goalSince = Now();
  }
  return true;
}

void NoteResult(int client, tg_bot_t *bot, const tg_move_result_t *result) {
  const bool log = Logging();
  const int type = result->traveltype;
  if (type > 0 && type < kTravelTypes && !(bot->travelSeen & (1 << type))) {
    bot->travelSeen |= 1 << type;
    if (log) Print("tg bot %i travel %i\n", client, type);
  }
  if (result->blocked && !bot->blocked && log) Print("tg bot %i blocked\n", client);
  bot->blocked = result->blocked != 0;
  if (result->failure && !bot->failed && log) Print("tg bot %i failure\n", client);
  bot->failed = result->failure != 0;
}

// Turns the input into the move the client think carries out. The input's
// direction may be of any length: it gives the way, the speed how fast.
// Out of liquids the wish is horizontal; its height is the prediction's
// jump (up) or crouch (down).
void PlanMove(tg_bot_t *bot, const tg_bot_input_t *in, float seconds, bool inLadderArea, bool inLiquid) {
  tg_pending_move_t *m = &bot->move;
  memset(m, 0, sizeof(*m));
  m->pending = 1;
  m->seconds = seconds;
  m->liquid = inLiquid;
  VectorCopy(in->viewangles, m->viewangles);
  vector3_t forward, right;
  const vector3_t yawOnly = {0, in->viewangles[1], 0};
  AnglesToVectors(yawOnly, forward, right);
  vector3_t dir;
  VectorCopy(in->dir, dir);
  if (!inLiquid) dir[2] = 0;
  const float length = sqrtf(DotProduct(dir, dir));
  if (length > 0) VectorScale(dir, in->speed / length, m->wish);
  const float push = 400;
  const int flags = in->actionflags;
  if (flags & kActForward) VectorMA(m->wish, push, forward, m->wish);
  if (flags & kActBack) VectorMA(m->wish, -push, forward, m->wish);
  if (flags & kActRight) VectorMA(m->wish, push, right, m->wish);
  if (flags & kActLeft) VectorMA(m->wish, -push, right, m->wish);
  m->jump = (flags & kActJump) || bot->delayedJump;
  bot->delayedJump = (flags & kActDelayedJump) != 0;
  m->crouch = (flags & kActCrouch) != 0;
  if (inLadderArea && (flags & (kActForward | kActBack))) m->ladder = (flags & kActForward) ? 1 : -1;
}

void Think(int client, tg_bot_t *bot, float seconds) {
  gclient_t *cl = &g_clients[client];
  // Goals wait for the routing, and for a second frame of entity updates,
  // in which the level items find their entities.
  const bool navReady = sys(TRAP_NAV_INITIALIZED) != 0 && updateFrames >= 2;
  tg_goal_t goal;
  tg_move_result_t result;
  memset(&result, 0, sizeof(result));
  bool haveGoal = navReady && ChooseGoal(client, bot, cl->ps.origin, &goal);

  const int area = navReady ? sys(TRAP_REACHABILITY_AREA, W(cl->ps.origin), client) : 0;
  if (haveGoal) {
    tg_move_init_t init;
    memset(&init, 0, sizeof(init));
    VectorCopy(cl->ps.origin, init.origin);
    VectorCopy(cl->ps.velocity, init.velocity);
    VectorSet(init.viewoffset, 0, 0, static_cast<float>(cl->ps.viewheight));
    init.entitynum = client;
    init.client = client;
    init.thinktime = seconds;
    init.presencetype = kPresenceNormal;
    VectorCopy(cl->ps.viewangles, init.viewangles);
    if (cl->ps.groundEntityNum != kNoGround) init.moveflags |= kMoveOnGround;
    // Each teleport toggles the bit.
    const int teleportBit = cl->ps.eFlags & TG_EF_TELEPORT_BIT;
    if (teleportBit != bot->teleportBit) init.moveflags |= kMoveTeleported;
    bot->teleportBit = teleportBit;
    init.areanum = area;
    sys(TRAP_INIT_MOVE_STATE, bot->moveState, W(&init));
    sys(TRAP_MOVE_TO_GOAL, W(&result), bot->moveState, W(&goal), kTravelFlags);
    NoteResult(client, bot, &result);

    if (result.failure) {
      sys(TRAP_RESET_AVOID_REACH, bot->moveState);
      if (bot->failingSince < 0) bot->failingSince = Now();
    } else {
      bot->failingSince = -1;
    }
    vector3_t view;
    VectorCopy(cl->ps.viewangles, view);
    if (result.flags & (kResultViewSet | kResultSwimView)) {
      VectorCopy(result.idealviewangles, view);
    } else if (result.movedir[0] != 0 || result.movedir[1] != 0) {
      VectorToAngles(result.movedir, view);
      view[0] = 0;
    }
    sys(TRAP_EA_VIEW, client, W(view));
  }

  tg_bot_input_t in;
  memset(&in, 0, sizeof(in));
  sys(TRAP_EA_GET_INPUT, client, Bits(seconds), W(&in));
  sys(TRAP_EA_RESET_INPUT, client, 0);
  const bool ladderArea = area > 0 && sys(TRAP_AREA_LADDER, area) != 0;
  const bool inLiquid = (sys(GAMETRAP_POINT_CONTENTS, W(cl->ps.origin), client) & kLiquids) != 0;
  PlanMove(bot, &in, seconds, ladderArea, inLiquid);

  // The command goes through the server, which thinks the bot with it.
  user_cmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.cmdTime = levelNow;
  for (int k = 0; k < 3; k++) {
    cmd.cmdWords[k] = static_cast<int>(in.viewangles[k] * 65536.0f / 360.0f) & 0xffff;
  }
  vector3_t forward, right;
  const vector3_t yawOnly = {0, in.viewangles[1], 0};
  AnglesToVectors(yawOnly, forward, right);
  const tg_pending_move_t *m = &bot->move;
  const float f = DotProduct(m->wish, forward) * 127.0f / 400.0f;
  const float r = DotProduct(m->wish, right) * 127.0f / 400.0f;
  cmd.cmdSignedBytes[0] = static_cast<signed char>(f > 127 ? 127 : f < -127 ? -127 : f);
  cmd.cmdSignedBytes[1] = static_cast<signed char>(r > 127 ? 127 : r < -127 ? -127 : r);
  cmd.cmdSignedBytes[2] = static_cast<signed char>(m->jump ? 127 : m->crouch ? -127 : 0);
  cmd.cmdFlagBytes[0] = static_cast<byte>(in.actionflags & 0xff);
  sys(GAMETRAP_BOT_USER_COMMAND, client, W(&cmd));
  if (!bots[client].inUse) return;  // dropped while thinking

  if (haveGoal) {
    if (sys(TRAP_TOUCHING_GOAL, W(cl->ps.origin), W(&goal))) {
      sys(TRAP_POP_GOAL, bot->goalState);
      bot->goalNumber = -1;
      bot->failingSince = -1;
      if (Logging()) {
        char name[64];
        GoalClassname(&goal, name, sizeof(name));
        const float avoid = FromBits(sys(TRAP_AVOID_GOAL_TIME, bot->goalState, goal.number));
        Print("tg bot %i touched %i %s avoid=%.1f\n", client, goal.number, name, avoid);
      }
    } else if ((bot->failingSince >= 0 && Now() - bot->failingSince >= kFailureSeconds) ||
               Now() - bot->goalSince >= kGoalSeconds) {
      DropTopGoal(client, bot, &goal);
    }
  }
}

// ---------------------------------------------------------------------------
// The bot's movement
// ---------------------------------------------------------------------------
// Climbing or descending a ladder at the walk speed, sliding along what the
// box meets: first up or down, then along the view, stepping up over a lip
// (the ladder's top edge) as a walk steps up a stair.
void LadderMove(int client, const tg_pending_move_t *m, vector3_t origin, vector3_t velocity) {
  vector3_t forward, right;
  const vector3_t yawOnly = {0, m->viewangles[1], 0};
  AnglesToVectors(yawOnly, forward, right);
  VectorScale(forward, 0.5f * kWalkSpeed * static_cast<float>(m->ladder), velocity);
  velocity[2] = kWalkSpeed * static_cast<float>(m->ladder);
  trace_result_t tr;
  vector3_t end;
  VectorCopy(origin, end);
  end[2] += velocity[2] * m->seconds;
  BoxTrace(&tr, client, origin, end);
  if (!tr.allSolid) VectorCopy(tr.endPos, origin);
  VectorCopy(origin, end);
  end[0] += velocity[0] * m->seconds;
  end[1] += velocity[1] * m->seconds;
  BoxTrace(&tr, client, origin, end);
  if (tr.allSolid) return;
  if (tr.fraction < 1) {
    trace_result_t up, across, down;
    vector3_t top;
    VectorCopy(origin, top);
    top[2] += kStepHeight;
    BoxTrace(&up, client, origin, top);
    vector3_t far;
    VectorCopy(up.endPos, far);
    far[0] += velocity[0] * m->seconds;
    far[1] += velocity[1] * m->seconds;
    BoxTrace(&across, client, up.endPos, far);
    vector3_t low;
    VectorCopy(across.endPos, low);
    low[2] = origin[2];
    BoxTrace(&down, client, across.endPos, low);
    if (!up.allSolid && !across.allSolid && !down.allSolid && across.fraction > tr.fraction) {
      VectorCopy(down.endPos, origin);
      return;
    }
  }
  VectorCopy(tr.endPos, origin);
}

void PredictMove(int client, const tg_pending_move_t *m, vector3_t origin, vector3_t velocity) {
  gclient_t *cl = &g_clients[client];
  vector3_t cmdmove;
  VectorCopy(m->wish, cmdmove);
  if (m->jump) {
    cmdmove[2] = 400;
  } else if (m->crouch) {
    cmdmove[2] = -400;
  }
  static tg_client_move_t move;
  memset(&move, 0, sizeof(move));
  const int onground = cl->ps.groundEntityNum != kNoGround;
  // On the ground the body takes the wished speed at once (at most the walk
  // speed, crouching the crouch speed): the prediction's ground friction
  // is so low that a body it accelerates slides far past the points where
  // the travel handlers stop (a platform's middle, a ladder's foot). The
  // prediction then adds the jump, gravity, steps and collisions.
  if (onground && !m->liquid) {
    const float most = m->crouch ? kCrouchSpeed : kWalkSpeed;
    const float speed = sqrtf(m->wish[0] * m->wish[0] + m->wish[1] * m->wish[1]);
    const float scale = speed > most ? most / speed : 1.0f;
    velocity[0] = m->wish[0] * scale;
    velocity[1] = m->wish[1] * scale;
  }
  const int ok = sys(TRAP_PREDICT, W(&move), client, W(origin), -1, onground, W(velocity), W(cmdmove), 1, 1,
                     Bits(m->seconds), 0, 0, 0);
  if (ok) {
    VectorCopy(move.endpos, origin);
    VectorCopy(move.velocity, velocity);
  } else {
    // Stuck in solid: stay, and stop.
    VectorClear(velocity);
  }
}

// What the body stands on: the entity within 10 units below, or 1023. A
// mover resting level with the floor beside it is the ground when the feet
// touch it, although the trace may meet the floor first.
int GroundEntity(int client, const vector3_t origin) {
  vector3_t end;
  VectorCopy(origin, end);
  end[2] -= 10;
  trace_result_t tr;
  BoxTrace(&tr, client, origin, end);
  if (tr.startSolid) return WORLD_ENTITY_NUMBER;
  if (tr.fraction >= 1 || tr.plane.normal[2] < 0.7f) return kNoGround;
  if (tr.entityNum != WORLD_ENTITY_NUMBER) return tr.entityNum;
  const gentity_t *ent = &g_entities[client];
  vector3_t mins, maxs;
  VectorAdd(tr.endPos, ent->r.mins, mins);
  VectorAdd(tr.endPos, ent->r.maxs, maxs);
  mins[2] -= 1;
  maxs[2] = mins[2] + 2;
  for (int i = 0; i < numMovers; i++) {
    if (sys(GAMETRAP_ENTITY_CONTACT, W(mins), W(maxs), W(&g_entities[movers[i]]))) return movers[i];
  }
  return tr.entityNum;
}

void ApplyMove(int client, tg_bot_t *bot) {
  gclient_t *cl = &g_clients[client];
  gentity_t *ent = &g_entities[client];
  tg_pending_move_t *m = &bot->move;
  if (!m->pending) return;
  m->pending = 0;
  vector3_t origin, velocity;
  VectorCopy(cl->ps.origin, origin);
  VectorCopy(cl->ps.velocity, velocity);
  if (m->ladder) {
    LadderMove(client, m, origin, velocity);
  } else {
    PredictMove(client, m, origin, velocity);
  }
  VectorCopy(origin, cl->ps.origin);
  VectorCopy(velocity, cl->ps.velocity);
  VectorCopy(m->viewangles, cl->ps.viewangles);
  cl->ps.groundEntityNum = GroundEntity(client, origin);
  ent->r.s.groundEntityNum = cl->ps.groundEntityNum;
  TG_SetOrigin(ent, origin);
  TG_Link(ent);
  // A teleport moves and relinks the body itself.
  TG_WorldTouch(sys, client);
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------
bool WantOwnLibrary() {
  return sys(GAMETRAP_CVAR_INTEGER_VALUE, W("bot_enable")) != 0 && cvars[CV_MINPLAYERS].cvar.integer > 0 &&
         sys(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_botlibinit")) == 0;
}

void SetUpLibrary() {
  const int setup = sys(GAMETRAP_BOTLIB_SETUP);
  int load = -1;
  if (setup == 0) {
    char checksum[64] = "", mapname[64] = "";
    sys(GAMETRAP_CVAR_STRING_BUFFER, W("sv_mapChecksum"), W(checksum), static_cast<int>(sizeof(checksum)));
    sys(GAMETRAP_CVAR_STRING_BUFFER, W("mapname"), W(mapname), static_cast<int>(sizeof(mapname)));
    sys(GAMETRAP_BOTLIB_LIBVAR_SET, W("sv_mapChecksum"), W(checksum));
    load = sys(GAMETRAP_BOTLIB_LOAD_MAP, W(mapname));
  }
  libOwned = setup == 0;
  driving = setup == 0 && load == 0;
  mapLoaded = driving;
  Print("tg bot setup %i load=%i\n", setup, load);
}

// The server commands sent to a bot, read every frame: reading them is
// what tells the server the bot is still there (it never times out then).
// The test game's bots act on none of them. An empty command ends the
// reading for this frame.
void ReadServerCommands(int client) {
  char text[kText];
  for (int i = 0; i < kMaxCommandsPerFrame; i++) {
    if (!sys(GAMETRAP_BOT_GET_CONSOLE_MESSAGE, client, W(text), static_cast<int>(sizeof(text)))) break;
  }
}

long long ThreadMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

void TG_BotsInit(tg_syscall_t syscall, int levelTime, int restart) {
  sys = syscall;
  memset(bots, 0, sizeof(bots));
  memset(oldOrigins, 0, sizeof(oldOrigins));
  libOwned = false;
  driving = false;
  mapLoaded = false;
  updateFrames = 0;
  addFailedShown = false;
  botFrames = 0;
  botUsec = 0;
  levelNow = levelTime;
  RegisterCvars();
  if (!WantOwnLibrary()) {
    // The probe cvars set the library up: bot_minplayers still counts.
    driving = sys(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_botlibinit")) != 0 &&
              sys(GAMETRAP_CVAR_INTEGER_VALUE, W("bot_enable")) != 0 && cvars[CV_MINPLAYERS].cvar.integer > 0;
    return;
  }
  if (restart) {
    // The library outlives a map restart: its map restarts in place.
    const int result = sys(GAMETRAP_BOTLIB_LOAD_MAP, 0);
    Print("tg bot restart %i\n", result);
    if (result == 0) {
      libOwned = true;
      driving = true;
      mapLoaded = sys(TRAP_NAV_INITIALIZED) != 0;
      return;
    }
  }
  SetUpLibrary();
}

void TG_BotsShutdown(tg_syscall_t syscall, int restart) {
  sys = syscall;
  // The bots' library records go; the server keeps the bot clients over a
  // map change or restart, and the next map adopts them.
  for (tg_bot_t &bot : bots) {
    if (bot.inUse) FreeBotStates(&bot);
  }
  if (libOwned && !restart) Print("tg bot shutdown %i\n", sys(GAMETRAP_BOTLIB_SHUTDOWN));
  libOwned = false;
  driving = false;
}

namespace {

// Bot clients the server kept over a map change or restart while the probe
// cvars keep the library: they go on playing.
bool KeptBots() {
  if (!sys(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_botlibinit"))) return false;
  const int maxClients = TG_MaxClients();
  for (int c = 0; c < maxClients; c++) {
    if (g_clients[c].connected && g_clients[c].isBot && g_entities[c].kind == KIND_CLIENT) return true;
  }
  return false;
}

}  // namespace

void TG_BotsFrame(tg_syscall_t syscall, int levelTime) {
  sys = syscall;
  if (!driving && !(driving = KeptBots())) return;
  const long long start = ThreadMicroseconds();
  levelNow = levelTime;
  botFrames++;
  UpdateCvars();
  sys(GAMETRAP_BOTLIB_START_FRAME, Bits(static_cast<float>(levelTime) / 1000.0f));
  AdoptKeptBots();
  KeepMinPlayers();
  FindMovers();
  const bool navReady = sys(TRAP_NAV_INITIALIZED) != 0;
  if (navReady || mapLoaded) {
    UpdateEntities();
    if (updateFrames < 2) updateFrames++;
  }
  if (navReady) sys(TRAP_UPDATE_ENTITY_ITEMS);
  int thinkMsec = sys(GAMETRAP_CVAR_INTEGER_VALUE, W("bot_thinktime"));
  if (thinkMsec < 0) thinkMsec = 0;
  if (thinkMsec > 1000) thinkMsec = 1000;
  const int maxClients = TG_MaxClients();
  for (int c = 0; c < maxClients; c++) {
    tg_bot_t *bot = &bots[c];
    if (!bot->inUse) continue;
    ReadServerCommands(c);
    const int elapsed = levelTime - bot->lastThink;
    if (elapsed < thinkMsec || elapsed <= 0) continue;
    bot->lastThink = levelTime;
    Think(c, bot, static_cast<float>(elapsed > 1000 ? 1000 : elapsed) / 1000.0f);
  }
  botUsec += ThreadMicroseconds() - start;
}

bool TG_BotsThink(tg_syscall_t syscall, int clientNum, const user_cmd_t *cmd) {
  sys = syscall;
  if (!ValidBot(clientNum)) return false;
  ApplyMove(clientNum, &bots[clientNum]);
  g_clients[clientNum].ps.commandTime = cmd->cmdTime;
  return true;
}

void TG_BotsClientDisconnect(tg_syscall_t syscall, int clientNum) {
  sys = syscall;
  if (ValidBot(clientNum)) FreeBotStates(&bots[clientNum]);
}

void TG_BotsPickup(int client, int entity, const char *) {
  if (!ValidBot(client) || entity < 0 || entity >= TG_NumEntities()) return;
  const int slot = g_entities[entity].r.s.modelindex;
  if (slot >= 0 && slot < TG_BOT_INVENTORY) bots[client].inventory[slot]++;
}

bool TG_BotsCommand(tg_syscall_t syscall, const char *sub) {
  sys = syscall;
  char a[kText], b[kText], c[kText];
  if (!strcmp(sub, "addbot")) {
    TG_Arg(sys, 2, a, sizeof(a));
    TG_Arg(sys, 3, b, sizeof(b));
    TG_Arg(sys, 4, c, sizeof(c));
    UpdateCvars();
    int count = a[0] ? atoi(a) : 1;
    if (count > TG_MAX_CLIENTS) count = TG_MAX_CLIENTS;
    const float skill = c[0] ? static_cast<float>(atof(c)) : cvars[CV_SKILL].cvar.value;
    for (int i = 0; i < count; i++) {
      if (AddBot(b[0] ? b : cvars[CV_CHARACTER].cvar.text, skill, false) < 0) break;
    }
    if (NumBots() > 0) driving = true;
    return true;
  }
  if (!strcmp(sub, "removebot")) {
    const int client = atoi(TG_Arg(sys, 2, a, sizeof(a)));
    if (ValidBot(client)) {
      RemoveBot(client);
    } else {
      Print("tg bot remove none\n");
    }
    return true;
  }
  if (!strcmp(sub, "botstats")) {
    Print("tg bots frames=%i bots=%i usec=%lld\n", botFrames, NumBots(), botUsec);
    return true;
  }
  return false;
}
