// The travel handlers: one per travel type carries out a bot's current
// reachability for one frame; the finishing handlers run while the bot is
// in the air after having started the link. BotMoveToGoal dispatches here.
#pragma once

#include "botlib/ai/move_ai.h"

move_result_t BotTravel_Walk(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_Crouch(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_BarrierJump(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_BarrierJump(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_Jump(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_Jump(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_Ladder(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_WalkOffLedge(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_WalkOffLedge(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_Swim(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_WaterJump(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_WaterJump(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_Teleport(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_Elevator(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_Elevator(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_RocketJump(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_WeaponJump(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_Grapple(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_JumpPad(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_JumpPad(move_state_t *ms, aasreach_t *reach);
move_result_t BotTravel_FuncBobbing(move_state_t *ms, aasreach_t *reach);
move_result_t BotFinishTravel_FuncBobbing(move_state_t *ms, aasreach_t *reach);
