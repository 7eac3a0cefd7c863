// Bot AI probes of the test game module: bot clients allocated through the
// server, each with a character and a chat state, and the character,
// weapon, genetic-selection and chat traps of the bot library.
//
// At every init call, before the library is set up, the cvar "tg_botaivars"
// ("name value name value ...") gives library variables (for example "log 1
// weaponconfig ai/weapons.c"); the set-up reads them.
//
// The client commands "say" and "say_team" of any client are relayed to
// every client as "chat \"<name>: <text>\"" and "tchat \"<name>: <text>\""
// (a bot's name is its chat name, a player's "player<n>"), and printed as
// "tg botai say <client> <text>" or "tg botai say_team <client> <text>".
//
// Probes (subcommands of "tg_botlib"):
//   bots count charfile skill chatfile chatname
//       allocates count bot clients (trap 36); each gets the character, a
//       chat state named "Bot<client>" with gender client % 3 and the
//       initial chat: "tg botai bot <client> character=<h> chat=<cs> load=<r>"
//   greet type                    every bot composes an initial line of the type with its own name
//       as variable 0 and says it: "tg botai greet <client> length=<n>"
//   hear client sendto text...    the bot queues the text as a console message, reads it back,
//       matches it (context 1) and replies to it, said with sendto:
//       "tg botai heard <client> handle=<h> count=<n> text=<text>",
//       "tg botai match <r> type=<t> subtype=<s> v0=<v0> v1=<v1>",
//       "tg botai reply <client> <r> length=<n>"
//   char file skill [f:i | i:i | s:i ...]   loads a character and reads characteristics:
//       "tg botai char <handle> f:2=0.6 i:3=12 s:1=Tester"
//   freechar handle               "tg botai freechar done"
//   fight weightsfile [index=value ...]     a new weapon state with the weights chooses for
//       that inventory: "tg botai fight load=<r> weapon=<w>"
//   weaponinfo n                  "tg botai weaponinfo <n> <552 bytes in hex>"
//   genetic r0 r1 ...             "tg botai genetic <result> <parent1> <parent2> <child>"
//   ichat file chatname           a new chat state loads the chat:
//       "tg botai ichat load=<r> greeting=<number of greeting lines>"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"


// Declared where the test game calls them (testgame.cpp).
void TG_BotAIInit(tg_syscall_t syscall);
bool TG_BotAICommand(tg_syscall_t syscall, const char *what);
bool TG_BotAIClientCommand(tg_syscall_t syscall, int clientNum, const char *line);

namespace {

constexpr int TG_TEXT = 1024;
constexpr int TG_BOT_CLIENTS = 64;
constexpr int TG_WEAPON_INFO_BYTES = 552;
constexpr int TG_CONSOLE_MESSAGE_BYTES = 172;
constexpr int TG_MATCH_BYTES = 224;
constexpr int TG_MAX_ARGS = 40;

struct tg_bot_t {
  int inUse;
  int character;
  int chat;
  char name[32];
};

tg_syscall_t syscall_fn;
tg_bot_t bots[TG_BOT_CLIENTS];

constexpr auto &W = TG_Word;
constexpr auto &Bits = TG_Bits;
constexpr auto &FromBits = TG_FromBits;

constexpr tg_print_t Print{&syscall_fn, 4096};

// The probe's arguments, copied at once: the library may run client
// commands, whose tokenizing replaces the console command's arguments.
struct tg_args_t {
  int count;
  char text[TG_MAX_ARGS][TG_TEXT];
};
tg_args_t args;

void CopyArgs() {
  const int n = syscall_fn(GAMETRAP_ARGC);
  args.count = n < TG_MAX_ARGS ? n : TG_MAX_ARGS;
  for (int i = 0; i < args.count; i++) syscall_fn(GAMETRAP_ARGV, i, W(args.text[i]), TG_TEXT);
}

const char *Arg(int n) { return n < args.count ? args.text[n] : ""; }
int ArgInt(int n) { return atoi(Arg(n)); }
float ArgFloat(int n) { return static_cast<float>(atof(Arg(n))); }

// Arguments from n on, joined by single spaces.
void ArgsFrom(int n, char *out, size_t size) {
  out[0] = 0;
  for (int i = n; i < args.count; i++) {
    const size_t used = strlen(out);
    snprintf(out + used, size - used, i > n ? " %s" : "%s", args.text[i]);
  }
}

// ---------------------------------------------------------------------------
// Bots
// ---------------------------------------------------------------------------
void Probe_Bots() {
  const int count = ArgInt(2);
  for (int i = 0; i < count; i++) {
    const int client = syscall_fn(GAMETRAP_BOT_ALLOCATE_CLIENT, 0);
    if (client < 0 || client >= TG_BOT_CLIENTS) {
      Print("tg botai bot none %i\n", client);
      return;
    }
    tg_bot_t *bot = &bots[client];
    memset(bot, 0, sizeof(*bot));
    bot->inUse = 1;
    snprintf(bot->name, sizeof(bot->name), "Bot%i", client);
    bot->character = syscall_fn(TRAP_LOAD_CHARACTER, W(Arg(3)), Bits(ArgFloat(4)));
    bot->chat = syscall_fn(TRAP_ALLOC_CHAT_STATE);
    syscall_fn(TRAP_SET_CHAT_NAME, bot->chat, W(bot->name));
    syscall_fn(TRAP_SET_CHAT_GENDER, bot->chat, client % 3);
    const int load = syscall_fn(TRAP_LOAD_CHAT_FILE, bot->chat, W(Arg(5)), W(Arg(6)));
    Print("tg botai bot %i character=%i chat=%i load=%i\n", client, bot->character, bot->chat, load);
  }
}

void Probe_Greet() {
  char type[64];
  snprintf(type, sizeof(type), "%s", Arg(2));
  for (int client = 0; client < TG_BOT_CLIENTS; client++) {
    const tg_bot_t *bot = &bots[client];
    if (!bot->inUse) continue;
    syscall_fn(TRAP_INITIAL_CHAT, bot->chat, W(type), 0, W(bot->name), 0, 0, 0, 0, 0, 0, 0);
    Print("tg botai greet %i length=%i\n", client, syscall_fn(TRAP_CHAT_LENGTH, bot->chat));
    syscall_fn(TRAP_ENTER_CHAT, bot->chat, client, 0);
  }
}

void Probe_Hear() {
  const int client = ArgInt(2);
  const int sendto = ArgInt(3);
  if (client < 0 || client >= TG_BOT_CLIENTS || !bots[client].inUse) {
    Print("tg botai hear no bot %i\n", client);
    return;
  }
  const int cs = bots[client].chat;
  char text[TG_TEXT];
  ArgsFrom(4, text, sizeof(text));

  syscall_fn(TRAP_QUEUE_CONSOLE_MESSAGE, cs, 1, W(text));
  unsigned char message[TG_CONSOLE_MESSAGE_BYTES];
  memset(message, 0x5a, sizeof(message));
  const int handle = syscall_fn(TRAP_NEXT_CONSOLE_MESSAGE, cs, W(message));
  // The text lies at byte 12 of the record.
  char heard[153];
  memcpy(heard, message + 12, 152);
  heard[152] = 0;
  Print("tg botai heard %i handle=%i count=%i text=%s\n", client, handle,
        syscall_fn(TRAP_NUM_CONSOLE_MESSAGES, cs), heard);

  unsigned char match[TG_MATCH_BYTES];
  memset(match, 0, sizeof(match));
  const int found = syscall_fn(TRAP_FIND_MATCH, W(heard), W(match), 1);
  int type, subtype;
  memcpy(&type, match + 152, sizeof(type));
  memcpy(&subtype, match + 156, sizeof(subtype));
  char v0[160], v1[160];
  syscall_fn(TRAP_MATCH_VARIABLE, W(match), 0, W(v0), static_cast<int>(sizeof(v0)));
  syscall_fn(TRAP_MATCH_VARIABLE, W(match), 1, W(v1), static_cast<int>(sizeof(v1)));
  Print("tg botai match %i type=%i subtype=%i v0=%s v1=%s\n", found, type, subtype, v0, v1);

  const int replied = syscall_fn(TRAP_REPLY_CHAT, cs, W(heard), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  Print("tg botai reply %i %i length=%i\n", client, replied, syscall_fn(TRAP_CHAT_LENGTH, cs));
  syscall_fn(TRAP_ENTER_CHAT, cs, client, sendto);
  syscall_fn(TRAP_REMOVE_CONSOLE_MESSAGE, cs, handle);
}

// ---------------------------------------------------------------------------
// Characters, weapons, genetic selection, initial chats
// ---------------------------------------------------------------------------
void Probe_Character() {
  const int handle = syscall_fn(TRAP_LOAD_CHARACTER, W(Arg(2)), Bits(ArgFloat(3)));
  char line[TG_TEXT];
  snprintf(line, sizeof(line), "tg botai char %i", handle);
  for (int i = 4; i < args.count; i++) {
    const char *spec = Arg(i);
    const int index = atoi(spec + 2);
    char value[256] = "";
    if (spec[0] == 'f') {
      snprintf(value, sizeof(value), "%g", FromBits(syscall_fn(TRAP_CHARACTERISTIC_FLOAT, handle, index)));
    } else if (spec[0] == 'i') {
      snprintf(value, sizeof(value), "%i", syscall_fn(TRAP_CHARACTERISTIC_INTEGER, handle, index));
    } else {
      syscall_fn(TRAP_CHARACTERISTIC_STRING, handle, index, W(value), static_cast<int>(sizeof(value)));
    }
    const size_t used = strlen(line);
    snprintf(line + used, sizeof(line) - used, " %s=%s", spec, value);
  }
  Print("%s\n", line);
}

void Probe_Fight() {
  static int inventory[TG_BOT_INVENTORY];
  memset(inventory, 0, sizeof(inventory));
  for (int i = 3; i < args.count; i++) {
    const int index = atoi(Arg(i));
    const char *eq = strchr(Arg(i), '=');
    if (eq && index >= 0 && index < TG_BOT_INVENTORY) inventory[index] = atoi(eq + 1);
  }
  const int ws = syscall_fn(TRAP_ALLOC_WEAPON_STATE);
  const int load = syscall_fn(TRAP_LOAD_WEAPON_WEIGHTS, ws, W(Arg(2)));
  const int weapon = syscall_fn(TRAP_CHOOSE_BEST_FIGHT_WEAPON, ws, W(inventory));
  syscall_fn(TRAP_FREE_WEAPON_STATE, ws);
  Print("tg botai fight load=%i weapon=%i\n", load, weapon);
}

void Probe_WeaponInfo() {
  unsigned char info[TG_WEAPON_INFO_BYTES];
  memset(info, 0xa5, sizeof(info));
  const int ws = syscall_fn(TRAP_ALLOC_WEAPON_STATE);
  syscall_fn(TRAP_GET_WEAPON_INFO, ws, ArgInt(2), W(info));
  syscall_fn(TRAP_FREE_WEAPON_STATE, ws);
  char hex[TG_WEAPON_INFO_BYTES * 2 + 1];
  for (int i = 0; i < TG_WEAPON_INFO_BYTES; i++) snprintf(hex + 2 * i, 3, "%02x", info[i]);
  Print("tg botai weaponinfo %i %s\n", ArgInt(2), hex);
}

void Probe_Genetic() {
  float ranks[TG_MAX_ARGS];
  int n = 0;
  for (int i = 2; i < args.count; i++) ranks[n++] = ArgFloat(i);
  int parent1 = -1, parent2 = -1, child = -1;
  const int result = syscall_fn(TRAP_GENETIC_SELECTION, n, W(ranks), W(&parent1), W(&parent2), W(&child));
  Print("tg botai genetic %i %i %i %i\n", result, parent1, parent2, child);
}

void Probe_InitialChat() {
  const int cs = syscall_fn(TRAP_ALLOC_CHAT_STATE);
  const int load = syscall_fn(TRAP_LOAD_CHAT_FILE, cs, W(Arg(2)), W(Arg(3)));
  const int lines = syscall_fn(TRAP_NUM_INITIAL_CHATS, cs, W("greeting"));
  syscall_fn(TRAP_FREE_CHAT_STATE, cs);
  Print("tg botai ichat load=%i greeting=%i\n", load, lines);
}

}  // namespace

void TG_BotAIInit(tg_syscall_t syscall) {
  syscall_fn = syscall;
  memset(bots, 0, sizeof(bots));
  char vars[TG_TEXT] = "";
  syscall_fn(GAMETRAP_CVAR_STRING_BUFFER, W("tg_botaivars"), W(vars), TG_TEXT);
  char *save = nullptr;
  for (char *name = strtok_r(vars, " ", &save); name; name = strtok_r(nullptr, " ", &save)) {
    char *value = strtok_r(nullptr, " ", &save);
    if (!value) break;
    syscall_fn(GAMETRAP_BOTLIB_LIBVAR_SET, W(name), W(value));
  }
}

bool TG_BotAICommand(tg_syscall_t syscall, const char *what) {
  syscall_fn = syscall;
  static const struct {
    const char *name;
    void (*probe)();
  } probes[] = {
      {"bots", Probe_Bots},         {"greet", Probe_Greet},         {"hear", Probe_Hear},
      {"char", Probe_Character},    {"fight", Probe_Fight},         {"weaponinfo", Probe_WeaponInfo},
      {"genetic", Probe_Genetic},   {"ichat", Probe_InitialChat},
  };
  for (const auto &p : probes) {
    if (strcmp(what, p.name)) continue;
    CopyArgs();
    p.probe();
    return true;
  }
  if (!strcmp(what, "freechar")) {
    CopyArgs();
    syscall_fn(TRAP_FREE_CHARACTER, ArgInt(2));
    Print("tg botai freechar done\n");
    return true;
  }
  return false;
}

bool TG_BotAIClientCommand(tg_syscall_t syscall, int clientNum, const char *line) {
  syscall_fn = syscall;
  const bool team = !strncmp(line, "say_team ", 9);
  if (!team && strncmp(line, "say ", 4)) return false;
  const char *text = line + (team ? 9 : 4);
  char name[32];
  if (clientNum >= 0 && clientNum < TG_BOT_CLIENTS && bots[clientNum].inUse) {
    snprintf(name, sizeof(name), "%s", bots[clientNum].name);
  } else {
    snprintf(name, sizeof(name), "player%i", clientNum);
  }
  char command[TG_TEXT + 64];
  snprintf(command, sizeof(command), "%s \"%s: %s\"", team ? "tchat" : "chat", name, text);
  syscall_fn(GAMETRAP_SEND_SERVER_COMMAND, -1, W(command));
  Print("tg botai %s %i %s\n", team ? "say_team" : "say", clientNum, text);
  return true;
}
