// Configstrings and reliable server commands: the 1024 indexed texts of the
// map, sent to clients once per frame when changed, and the per-client ring
// of numbered commands that every message repeats until acknowledged.
#include "server/game_api.h"
#include "server/server_local.h"

// ===========================================================================
// Configstrings
// ===========================================================================
static void SV_StoreConfigstring(int index, const char *text, bool mark) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_Error(ERROR_DROP, "SV_SetConfigstring: bad index %i\n", index);
  }
  if (!text) text = "";
  if (sv.configstrings[index] && !strcmp(text, sv.configstrings[index])) return;
  // Copy first: the text may be the stored string itself or lie in a
  // buffer that freeing would reuse.
  char *copy = CopyString(text);
  if (sv.configstrings[index]) Z_Free(sv.configstrings[index]);
  sv.configstrings[index] = copy;
  if (mark) sv.configstringChanged[index] = 1;
}

void SV_SetConfigstring(int index, const char *text) { SV_StoreConfigstring(index, text, true); }

void SV_SetConfigstringNoUpdate(int index, const char *text) { SV_StoreConfigstring(index, text, false); }

void SV_GetConfigstring(int index, char *buffer, int bufferSize) {
  if (bufferSize < 1) Com_Error(ERROR_DROP, "SV_GetConfigstring: bufferSize == %i", bufferSize);
  if ((unsigned)index >= (unsigned)MAX_CONFIGSTRINGS) {
    Com_Error(ERROR_DROP, "SV_GetConfigstring: bad index %i\n", index);
  }
  Y_strncpyz(buffer, sv.configstrings[index] ? sv.configstrings[index] : "", bufferSize);
}

// Sends one configstring to one client, in chunks when it is long.
static void SV_SendConfigstring(client_slot_t *cl, int index) {
  const char *text = sv.configstrings[index];
  const int length = (int)strlen(text);
  if (length <= CONFIGSTRING_CHUNK) {
    SV_SendServerCommand(cl, "cs %i \"%s\"\n", index, text);
    return;
  }
  char chunk[CONFIGSTRING_CHUNK + 1];
  for (int sent = 0; sent < length; sent += CONFIGSTRING_CHUNK) {
    const char *word;
    if (sent == 0) {
      word = "bcs0";
    } else if (length - sent > CONFIGSTRING_CHUNK) {
      word = "bcs1";
    } else {
      word = "bcs2";
    }
    Y_strncpyz(chunk, text + sent, sizeof(chunk));
    SV_SendServerCommand(cl, "%s %i \"%s\"\n", word, index, chunk);
  }
}

void SV_UpdateConfigStrings() {
  for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
    if (!sv.configstringChanged[index]) continue;
    sv.configstringChanged[index] = 0;
    if (sv.state != SERVER_RUNNING && !sv.restarting) continue;
    if (!sv.configstrings[index] || !svs.clients) continue;
    for (int i = 0; i < sv_maxclients->integer; i++) {
      client_slot_t *cl = &svs.clients[i];
      if (cl->state <= CS_CONNECTED) continue;
      const int flags = cl->gameEntity ? cl->gameEntity->serverFlags : 0;
      if (index == CONFIGSTRING_SERVERINFO && (flags & SERVER_FLAG_NO_SERVERINFO)) continue;
      if ((SV_GameIsSinglePlayer() || SV_GameIsCoop()) && (flags & SERVER_FLAG_BOT)) continue;
      SV_SendConfigstring(cl, index);
    }
  }
}

// ===========================================================================
// Userinfo
// ===========================================================================
void SV_GetUserinfo(int clientNum, char *buffer, int bufferSize) {
  if (bufferSize < 1) Com_Error(ERROR_DROP, "SV_GetUserinfo: bufferSize == %i", bufferSize);
  if (clientNum < 0 || clientNum >= sv_maxclients->integer || !svs.clients) {
    Com_Error(ERROR_DROP, "SV_GetUserinfo: bad index %i\n", clientNum);
  }
  Y_strncpyz(buffer, svs.clients[clientNum].userinfo, bufferSize);
}

void SV_SetUserinfo(int clientNum, const char *text) {
  if (clientNum < 0 || clientNum >= sv_maxclients->integer || !svs.clients) {
    Com_Error(ERROR_DROP, "SV_SetUserinfo: bad index %i\n", clientNum);
  }
  if (!text) text = "";
  client_slot_t *cl = &svs.clients[clientNum];
  Y_strncpyz(cl->userinfo, text, sizeof(cl->userinfo));
  Y_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
}

// ===========================================================================
// Reliable server commands
// ===========================================================================
void SV_AddServerCommand(client_slot_t *cl, const char *text) {
  cl->serverCommandSeq++;
  // A client that has not acknowledged the whole ring is hopelessly behind.
  if (cl->serverCommandSeq - cl->serverCommandAck == MAX_RELIABLE_COMMANDS + 1) {
    Com_Printf("===== pending server commands =====\n");
    int i;
    for (i = cl->serverCommandAck + 1; i <= cl->serverCommandSeq; i++) {
      Com_Printf("cmd %5d: %s\n", i, cl->serverCommandRing[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    Com_Printf("cmd %5d: %s\n", i, text);
    SV_DropClient(cl, "Server command overflow");
    return;
  }
  Y_strncpyz(cl->serverCommandRing[cl->serverCommandSeq & (MAX_RELIABLE_COMMANDS - 1)], text,
             MAX_STRING_CHARS);
}

void SV_SendServerCommand(client_slot_t *cl, const char *format, ...) {
  // Each call formats into its own buffer: a client dropped for overflow
  // inside the broadcast below queues texts of its own through this
  // function ("cpm", "disconnect"), and a shared buffer would hand those to
  // every client after it in place of the broadcast. Only texts that fit
  // are queued, so one byte more than the longest tells a longer one.
  char message[MAX_RELIABLE_COMMAND_TEXT + 2];
  va_list args;
  va_start(args, format);
  const int length = Y_vsnprintf(message, sizeof(message), format, args);
  va_end(args);

  // Longer commands could not be read whole by the client: send nothing.
  if (length < 0 || length > MAX_RELIABLE_COMMAND_TEXT || (int)strlen(message) > MAX_RELIABLE_COMMAND_TEXT) return;

  if (cl) {
    SV_AddServerCommand(cl, message);
    return;
  }

  if (com_dedicated->integer && !strncmp(message, "print", 5)) {
    Com_Printf("broadcast: %s\n", SV_ExpandNewlines(message));
  }
  if (!svs.clients) return;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_slot_t *target = &svs.clients[i];
    if (target->state <= CS_CONNECTED) continue;
    if (SV_IsBotEntity(target)) continue;
    SV_AddServerCommand(target, message);
  }
}

const char *SV_ExpandNewlines(const char *text) {
  static char buffer[MAX_STRING_CHARS];
  int out = 0;
  while (*text && out < MAX_STRING_CHARS - 3) {
    if (*text == '\n') {
      buffer[out++] = '\\';
      buffer[out++] = 'n';
      text++;
    } else if (!strncmp(text, "[lon]", 5) || !strncmp(text, "[lof]", 5)) {
      text += 5;
    } else {
      buffer[out++] = *text++;
    }
  }
  buffer[out] = 0;
  return buffer;
}
