// Elementary actions: buttons, movement, view angles and weapon choice go
// into the client's input record for the frame; chat and item commands run
// at once as the bot's own client commands.
//
// Client numbers come from the game module, so every action that reaches a
// record checks the number (and that the library is set up) first.
#include "botlib/actions.h"

#include <climits>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "shared/y_string.h"
#include "shared/y_vector.h"

namespace {

ea_input_t *botinputs;

// The record of a client, or none (with the message) before set-up or for
// a number outside the clients.
ea_input_t *EA_Record(int client, const char *caller) {
  if (!BotLibSetup(caller) || !botinputs) return nullptr;
  if (!ValidClientNumber(client, caller)) return nullptr;
  return &botinputs[client];
}

void EA_SetFlag(int client, int flag, const char *caller) {
  ea_input_t *bi = EA_Record(client, caller);
  if (bi) bi->actionflags |= flag;
}

// A jump is refused, and its bit cleared instead, while the record holds the
// 0x80 mark of a jump in the previous frame (which is also move-left).
void EA_SetJumpFlag(int client, int flag, const char *caller) {
  ea_input_t *bi = EA_Record(client, caller);
  if (!bi) return;
  if (bi->actionflags & EA_FLAG_MOVELEFT) {
    bi->actionflags &= ~flag;
  } else {
    bi->actionflags |= flag;
  }
}

// Runs "<prefix> <text>" for the bot. The text is cut first so that the
// whole command fits one command line.
void EA_SendCommand(int client, const char *format, const char *text, const char *caller) {
  if (!BotLibSetup(caller)) return;
  char bounded[MAX_STRING_CHARS - 16];
  Y_strncpyz(bounded, text ? text : "", static_cast<int>(sizeof(bounded)));
  botimport.BotClientCommand(client, va(format, bounded));
}

}  // namespace

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------
void EA_Say(int client, const char *str) { EA_SendCommand(client, "say %s", str, "EA_Say"); }
void EA_SayTeam(int client, const char *str) { EA_SendCommand(client, "say_team %s", str, "EA_SayTeam"); }
void EA_UseItem(int client, const char *it) { EA_SendCommand(client, "use %s", it, "EA_UseItem"); }
void EA_DropItem(int client, const char *it) { EA_SendCommand(client, "drop %s", it, "EA_DropItem"); }
void EA_UseInv(int client, const char *inv) { EA_SendCommand(client, "invuse %s", inv, "EA_UseInv"); }
void EA_DropInv(int client, const char *inv) { EA_SendCommand(client, "invdrop %s", inv, "EA_DropInv"); }
void EA_Command(int client, const char *command) { EA_SendCommand(client, "%s", command, "EA_Command"); }

// ---------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------
void EA_Gesture(int client) { EA_SetFlag(client, EA_FLAG_GESTURE, "EA_Gesture"); }
void EA_Talk(int client) { EA_SetFlag(client, EA_FLAG_TALK, "EA_Talk"); }
void EA_Attack(int client) { EA_SetFlag(client, EA_FLAG_ATTACK, "EA_Attack"); }
void EA_Reload(int client) { EA_SetFlag(client, EA_FLAG_RELOAD, "EA_Reload"); }
void EA_Use(int client) { EA_SetFlag(client, EA_FLAG_USE, "EA_Use"); }
void EA_Respawn(int client) { EA_SetFlag(client, EA_FLAG_RESPAWN, "EA_Respawn"); }
void EA_Jump(int client) { EA_SetJumpFlag(client, EA_FLAG_JUMP, "EA_Jump"); }
void EA_DelayedJump(int client) { EA_SetJumpFlag(client, EA_FLAG_DELAYEDJUMP, "EA_DelayedJump"); }
void EA_Crouch(int client) { EA_SetFlag(client, EA_FLAG_CROUCH, "EA_Crouch"); }
void EA_Walk(int client) { EA_SetFlag(client, EA_FLAG_WALK, "EA_Walk"); }
// Moving up presses jump whatever the previous frame did.
void EA_MoveUp(int client) { EA_SetFlag(client, EA_FLAG_JUMP, "EA_MoveUp"); }
void EA_MoveDown(int client) { EA_SetFlag(client, EA_FLAG_CROUCH, "EA_MoveDown"); }
void EA_MoveForward(int client) { EA_SetFlag(client, EA_FLAG_MOVEFORWARD, "EA_MoveForward"); }
void EA_MoveBack(int client) { EA_SetFlag(client, EA_FLAG_MOVEBACK, "EA_MoveBack"); }
void EA_MoveLeft(int client) { EA_SetFlag(client, EA_FLAG_MOVELEFT, "EA_MoveLeft"); }
void EA_MoveRight(int client) { EA_SetFlag(client, EA_FLAG_MOVERIGHT, "EA_MoveRight"); }
void EA_Prone(int client) { EA_SetFlag(client, EA_FLAG_PRONE, "EA_Prone"); }

// ---------------------------------------------------------------------------
// Weapon, movement and view
// ---------------------------------------------------------------------------
void EA_SelectWeapon(int client, int weapon) {
  ea_input_t *bi = EA_Record(client, "EA_SelectWeapon");
  if (bi) bi->weapon = weapon;
}

void EA_Move(int client, const vector3_t dir, float speed) {
  ea_input_t *bi = EA_Record(client, "EA_Move");
  if (!bi || !dir) return;
  VectorCopy(dir, bi->dir);
  if (speed > EA_MAX_SPEED) {
    speed = EA_MAX_SPEED;
  } else if (speed < -EA_MAX_SPEED) {
    speed = -EA_MAX_SPEED;
  }
  bi->speed = speed;
}

void EA_View(int client, const vector3_t viewangles) {
  ea_input_t *bi = EA_Record(client, "EA_View");
  if (!bi || !viewangles) return;
  VectorCopy(viewangles, bi->viewangles);
}

void EA_EndRegular(int, float) {}

// ---------------------------------------------------------------------------
// The frame's record
// ---------------------------------------------------------------------------
void EA_GetInput(int client, float thinktime, ea_input_t *input) {
  ea_input_t *bi = EA_Record(client, "EA_GetInput");
  if (!bi) {
    // A refused client gets an empty record: no buttons, no movement.
    if (input) memset(input, 0, sizeof(*input));
    return;
  }
  bi->thinktime = thinktime;
  if (input) memcpy(input, bi, sizeof(*input));
}

void EA_ResetInput(int client, const ea_input_t *init) {
  ea_input_t *bi = EA_Record(client, "EA_ResetInput");
  if (!bi) return;
  const int jumped = bi->actionflags & EA_FLAG_JUMP;

  // View angles and weapon carry over to the new frame.
  bi->thinktime = 0;
  VectorClear(bi->dir);
  bi->speed = 0;
  bi->actionflags = jumped ? EA_FLAG_MOVELEFT : 0;
  if (init) memcpy(bi, init, sizeof(*bi));
}

// ---------------------------------------------------------------------------
// Set-up and shutdown
// ---------------------------------------------------------------------------
int EA_Setup() {
  const long long size = static_cast<long long>(botlibglobals.maxclients) * static_cast<long long>(sizeof(ea_input_t));
  botinputs = nullptr;
  if (size > 0 && size <= INT_MAX - 16) {
    botinputs = static_cast<ea_input_t *>(GetClearedHunkMemory(static_cast<int>(size)));
  }
  return BOTLIB_ERR_NONE;
}

void EA_Shutdown() {
  FreeMemory(botinputs);
  botinputs = nullptr;
}
