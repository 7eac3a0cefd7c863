// Records shared by the engine, the server and the separately built game
// module: the entity state, the player state and the user command. Their
// layouts are an interface with the module as much as a wire format, so every
// field sits at a fixed byte offset, checked below.
#pragma once

#include <cstddef>

#include "shared/y_vector.h"

// A movement path: type, start time, duration, base and delta vectors.
struct trajectory_t {
  int trType;
  int trTime;
  int trDuration;
  vector3_t trBase;
  vector3_t trDelta;
};
static_assert(sizeof(trajectory_t) == 36, "trajectory_t layout");

// What a client sees of an entity. The game module fills it; the network
// layer codes it field by field in the order of entityStateFields.
struct entity_state_t {
  int number;  // entity number 0..1023 (10 bits on the wire)
  int eType;
  int eFlags;
  trajectory_t pos;
  trajectory_t apos;
  int time;
  int time2;
  vector3_t origin;
  vector3_t origin2;
  vector3_t angles;
  vector3_t angles2;
  int otherEntityNum;
  int otherEntityNum2;
  int groundEntityNum;
  int constantLight;
  int dl_intensity;
  int loopSound;
  int modelindex;
  int modelindex2;
  int clientNum;
  int frame;
  int solid;  // packed bounds of a solid entity
  int event;
  int eventParm;
  int eventSequence;
  int events[4];
  int eventParms[4];
  int powerups;
  int weapon;
  int legsAnim;
  int torsoAnim;
  int density;
  int dmgFlags;
  int onFireStart;
  int onFireEnd;
  int nextWeapon;
  int teamNum;
  int effect1Time;
  int effect2Time;
  int effect3Time;
  int aiState;
  int animMovetype;
};
static_assert(sizeof(entity_state_t) == 288, "entity_state_t is a 288-byte record");
static_assert(offsetof(entity_state_t, eType) == 4 && offsetof(entity_state_t, pos) == 12 &&
                  offsetof(entity_state_t, apos) == 48 && offsetof(entity_state_t, time) == 84 &&
                  offsetof(entity_state_t, origin) == 92 && offsetof(entity_state_t, angles2) == 128 &&
                  offsetof(entity_state_t, otherEntityNum) == 140 &&
                  offsetof(entity_state_t, constantLight) == 152 && offsetof(entity_state_t, loopSound) == 160 &&
                  offsetof(entity_state_t, clientNum) == 172 && offsetof(entity_state_t, frame) == 176 &&
                  offsetof(entity_state_t, solid) == 180 && offsetof(entity_state_t, events) == 196 &&
                  offsetof(entity_state_t, eventParms) == 212 && offsetof(entity_state_t, powerups) == 228 &&
                  offsetof(entity_state_t, density) == 244 && offsetof(entity_state_t, teamNum) == 264 &&
                  offsetof(entity_state_t, effect3Time) == 276 && offsetof(entity_state_t, aiState) == 280 &&
                  offsetof(entity_state_t, animMovetype) == 284,
              "entity_state_t field offsets");

// A client's own state. The game module fills it; the network layer sends
// the fields of playerStateFields and the six arrays. The gameWord* words are
// the module's own and never travel.
struct player_state_t {
  int commandTime;
  int pm_type;
  int bobCycle;
  int pm_flags;
  int pm_time;
  vector3_t origin;
  vector3_t velocity;
  int weaponTime;
  int weaponDelay;
  int grenadeTimeLeft;
  int gravity;
  float leanf;
  int speed;
  int delta_angles[3];
  int groundEntityNum;
  int legsTimer;
  int legsAnim;
  int torsoTimer;
  int torsoAnim;
  int movementDir;
  int eFlags;
  int eventSequence;
  int events[4];
  int eventParms[4];
  int gameWords144[4];
  int clientNum;
  int weapon;
  int weaponstate;
  int gameWord172;
  vector3_t viewangles;
  int viewheight;
  int damageEvent;
  int damageYaw;
  int damagePitch;
  int damageCount;
  int stats[16];
  int persistant[16];
  int powerups[16];
  int ammo[64];
  int ammoclip[64];
  int holdable[16];
  int gameWord976;
  int weapons[2];
  vector3_t mins;
  vector3_t maxs;
  float crouchMaxZ;
  float crouchViewHeight;
  float standViewHeight;
  float deadViewHeight;
  float runSpeedScale;
  float sprintSpeedScale;
  float crouchSpeedScale;
  int viewlocked;
  int viewlocked_entNum;
  float friction;
  int nextWeapon;
  int teamNum;
  int onFireStart;
  int serverCursorHint;
  int serverCursorHintVal;
  int gameWords1072[18];
  int classWeaponTime;
  int gameWord1148;
  int weapAnim;
  int gameWords1156[2];
  int aimSpreadScale;
  int gameWords1168[67];
  int curWeapHeat;
  int identifyClient;
  int identifyClientHealth;
  int aiState;
};
static_assert(sizeof(player_state_t) == 1452, "player_state_t is a 1452-byte record");
static_assert(offsetof(player_state_t, origin) == 20 && offsetof(player_state_t, leanf) == 60 &&
                  offsetof(player_state_t, delta_angles) == 68 && offsetof(player_state_t, legsAnim) == 88 &&
                  offsetof(player_state_t, torsoTimer) == 92 && offsetof(player_state_t, eventParms) == 128 &&
                  offsetof(player_state_t, gameWords144) == 144 && offsetof(player_state_t, clientNum) == 160 &&
                  offsetof(player_state_t, gameWord172) == 172 && offsetof(player_state_t, viewangles) == 176 &&
                  offsetof(player_state_t, damageCount) == 204 && offsetof(player_state_t, stats) == 208 &&
                  offsetof(player_state_t, persistant) == 272 && offsetof(player_state_t, powerups) == 336 &&
                  offsetof(player_state_t, ammo) == 400 && offsetof(player_state_t, ammoclip) == 656 &&
                  offsetof(player_state_t, holdable) == 912 && offsetof(player_state_t, gameWord976) == 976 &&
                  offsetof(player_state_t, weapons) == 980 && offsetof(player_state_t, mins) == 988 &&
                  offsetof(player_state_t, maxs) == 1000 && offsetof(player_state_t, crouchSpeedScale) == 1036 &&
                  offsetof(player_state_t, viewlocked) == 1040 && offsetof(player_state_t, friction) == 1048 &&
                  offsetof(player_state_t, serverCursorHintVal) == 1068 &&
                  offsetof(player_state_t, gameWords1072) == 1072 &&
                  offsetof(player_state_t, classWeaponTime) == 1144 && offsetof(player_state_t, weapAnim) == 1152 &&
                  offsetof(player_state_t, aimSpreadScale) == 1164 &&
                  offsetof(player_state_t, gameWords1168) == 1168 && offsetof(player_state_t, curWeapHeat) == 1436 &&
                  offsetof(player_state_t, aiState) == 1448,
              "player_state_t field offsets");

// One client command; the game module gives the fields their meaning. It
// travels as a keyed difference from the command before it.
struct user_cmd_t {
  int cmdTime;
  byte cmdFlagBytes[4];
  int cmdWords[3];  // only the low 16 bits travel
  signed char cmdSignedBytes[3];
  byte cmdSmallValue;  // only 0..7 travel
  byte cmdLastByte;
  byte cmdUnsent[3];
};
static_assert(sizeof(user_cmd_t) == 28, "user_cmd_t is a 28-byte record");
static_assert(offsetof(user_cmd_t, cmdFlagBytes) == 4 && offsetof(user_cmd_t, cmdWords) == 8 &&
                  offsetof(user_cmd_t, cmdSignedBytes) == 20 && offsetof(user_cmd_t, cmdSmallValue) == 23 &&
                  offsetof(user_cmd_t, cmdLastByte) == 24,
              "user_cmd_t field offsets");
