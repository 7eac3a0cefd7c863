// Movement prediction: a player body simulated frame by frame under a
// command with the movement physics settings, until a requested event or a
// frame limit; and the small physics rules its users share (ground and
// swimming tests, ladder contact, dropping a box to the floor, jump and
// weapon-jump speeds, the run-up point of a jump). Collision goes through
// the engine trace with the standing box. Private to the library except
// for the result record, which the game module shares.
#pragma once

#include "botlib/botlib.h"

struct aasreach_t;

// Stop events: bits of the requested mask and of the reported event.
constexpr int STOP_HITGROUND = 0x1;
constexpr int STOP_LEAVEGROUND = 0x2;
constexpr int STOP_ENTERWATER = 0x4;
constexpr int STOP_ENTERSLIME = 0x8;
constexpr int STOP_ENTERLAVA = 0x10;
constexpr int STOP_HITGROUNDDAMAGE = 0x20;
constexpr int STOP_GAP = 0x40;
constexpr int STOP_TOUCHJUMPPAD = 0x80;
constexpr int STOP_TOUCHTELEPORTER = 0x100;
constexpr int STOP_ENTERAREA = 0x200;
constexpr int STOP_HITGROUNDAREA = 0x400;
constexpr int STOP_HITENTITY = 0x800;
constexpr int STOP_BLOCKED = 0x1000;

// Engine contents the prediction looks at.
constexpr int ENGINE_CONTENTS_SOLID = 0x1;
constexpr int ENGINE_CONTENTS_LAVA = 0x8;
constexpr int ENGINE_CONTENTS_SLIME = 0x10;
constexpr int ENGINE_CONTENTS_WATER = 0x20;
constexpr int ENGINE_CONTENTS_PLAYERCLIP = 0x10000;
constexpr int ENGINE_MASK_PLAYERSOLID = ENGINE_CONTENTS_SOLID | ENGINE_CONTENTS_PLAYERCLIP;

// The result of a prediction, shared with the game module.
struct aasclientmove_t {
  vector3_t endpos;    // where the prediction stopped
  vector3_t velocity;  // there, units per second
  bot_trace_t trace;   // the last movement trace; zero for liquids and the frame limit
  int presencetype;    // presence-type bits of the area at the end
  int stopevent;       // the event(s) that ended it, 0 for the frame limit
  float endcontents;   // engine contents at the feet for the liquid events
  float time;          // frames times the frame time, seconds
  int frames;          // frame number at the stop (0-based)
};
static_assert(sizeof(aasclientmove_t) == 128, "aasclientmove_t is a 128-byte record");

// AAS_PredictClientMovement and AAS_Swimming are declared in
// botlib/lib_entries.h (export slots).

int AAS_OnGround(const vector3_t origin, int presencetype, int passent);
int AAS_DropToFloor(vector3_t origin, const vector3_t mins, const vector3_t maxs);
int AAS_AgainstLadder(const vector3_t origin, int areanum);
int AAS_HorizontalVelocityForJump(float zvel, const vector3_t start, const vector3_t end, float *speed);
float AAS_WeaponJumpZVelocity(const vector3_t origin, float radiusdamage);
float AAS_RocketJumpZVelocity(const vector3_t origin);
float AAS_BFGJumpZVelocity(const vector3_t origin);
void AAS_JumpReachRunStart(const aasreach_t *reach, vector3_t runstart);
void AAS_SetMovedir(const vector3_t angles, vector3_t movedir);
void AAS_TestMovementPrediction(int entnum, const vector3_t origin, const vector3_t dir);

// The loop's rules on a velocity held as displacement per frame; speeds and
// accelerations are per second.
void AAS_Accelerate(vector3_t velocity, float frametime, const vector3_t wishdir, float wishspeed, float accelerate);
void AAS_ApplyFriction(vector3_t velocity, float friction, float stopspeed, float frametime);
// Steering in the air does nothing.
void AAS_AirControl();
