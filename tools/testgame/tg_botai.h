// Bot AI probes of the test game module (tg_botai.cpp).
#pragma once

using tg_syscall_t = int (*)(int, ...);

// Sets the library variables "tg_botaivars" names; called by the init call
// before the library is set up.
void TG_BotAIInit(tg_syscall_t syscall);
// A "tg_botlib" subcommand of the bot AI probes; false for any other.
bool TG_BotAICommand(tg_syscall_t syscall, const char *what);
// Relays "say" and "say_team" as chat; false for any other command line.
bool TG_BotAIClientCommand(tg_syscall_t syscall, int clientNum, const char *line);
