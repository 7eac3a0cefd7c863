// The travel handlers' companion operations: air control of a fall, the
// mover tests and positions, the grapple hook's state, and the handlers no
// travel type dispatches to. Private to the library.
#pragma once

#include "botlib/ai/move_ai.h"

// Steering of a fall from origin with velocity towards target: 1 with the
// unit direction and speed, 0 with a zero direction and speed 400 when the
// fall does not cross the target height within 50 steps of 0.1 s.
int BotAirControl(const vector3_t origin, const vector3_t velocity, const vector3_t target, vector3_t dir,
                  float *speed);
// 1 when a bot at origin stands on the mover the link names.
int BotOnMover(const vector3_t origin, int entnum, aasreach_t *reach);
// A bobbing platform's centre at its start and end positions and now; 0
// (all zero) when no entity carries its model.
int BotFuncBobStartEnd(aasreach_t *reach, vector3_t start, vector3_t end, vector3_t origin);
// The mover's centre at the height of the link start.
void MoverBottomCenter(aasreach_t *reach, vector3_t bottomcenter);
// 1 when the link start lies above the top of the mover's current bounds.
int MoverDown(aasreach_t *reach);
// 0 no hook, 1 hook flying, 2 hook arrived near the link end.
int GrappleState(move_state_t *ms, aasreach_t *reach);

move_result_t BotTravel_BFGJump(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_Walk(move_state_t *ms, aasreach_t *reach);
