// The world's entities of the test game module: none yet, every map entity
// takes the plain spawn.
#include "tg_game.h"

bool TG_WorldSpawn(tg_syscall_t, const tg_spawn_pairs_t *) { return false; }
void TG_WorldFrame(tg_syscall_t, int) {}
void TG_WorldTouch(tg_syscall_t, int) {}
bool TG_WorldCommand(tg_syscall_t, const char *) { return false; }
