// Elementary actions: one input record per client slot that the game
// module and the library's movement code fill during a frame.
#pragma once

#include "botlib/botlib.h"

enum ea_flag_t {
  EA_FLAG_ATTACK = 0x1,
  EA_FLAG_USE = 0x2,
  EA_FLAG_RESPAWN = 0x4,
  EA_FLAG_JUMP = 0x8,
  EA_FLAG_CROUCH = 0x10,
  EA_FLAG_MOVEFORWARD = 0x20,
  EA_FLAG_MOVEBACK = 0x40,
  // Also set by EA_ResetInput when the bot jumped in the previous frame.
  EA_FLAG_MOVELEFT = 0x80,
  EA_FLAG_MOVERIGHT = 0x100,
  EA_FLAG_DELAYEDJUMP = 0x200,
  EA_FLAG_TALK = 0x400,
  EA_FLAG_GESTURE = 0x800,
  EA_FLAG_WALK = 0x1000,
  EA_FLAG_RELOAD = 0x2000,
  EA_FLAG_PRONE = 0x4000,
};

// One client's input for a frame; the game module shares the layout.
struct ea_input_t {
  float thinktime;
  vector3_t dir;
  float speed;  // within [-400, 400]
  vector3_t viewangles;
  int actionflags;
  int weapon;
};
static_assert(sizeof(ea_input_t) == 40, "ea_input_t is a 40-byte record");

constexpr float EA_MAX_SPEED = 400.0f;
