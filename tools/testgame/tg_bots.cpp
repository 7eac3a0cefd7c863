// The bots of the test game module: none yet.
#include "tg_game.h"

void TG_BotsInit(tg_syscall_t, int, int) {}
void TG_BotsShutdown(tg_syscall_t, int) {}
void TG_BotsFrame(tg_syscall_t, int) {}
bool TG_BotsThink(tg_syscall_t, int, const user_cmd_t *) { return false; }
void TG_BotsClientDisconnect(tg_syscall_t, int) {}
bool TG_BotsCommand(tg_syscall_t, const char *) { return false; }
