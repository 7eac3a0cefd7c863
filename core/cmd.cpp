// The command buffer, the tokenizer of command lines, the table of
// registered commands with the dispatch of a line, and the built-in commands
// cmdlist, exec, vstr, echo and wait.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "files/files.h"
#include "server/server.h"

// ===========================================================================
// Command buffer
// ===========================================================================
namespace {

constexpr int CMD_TEXT_CAPACITY = 131072;
constexpr int CBUF_LINE_SIZE = 1024;  // one line run by Cbuf_Execute, terminator included

struct command_buffer_t {
  byte *data;
  int capacity;
  int length;
};

byte cmd_text_buf[CMD_TEXT_CAPACITY];
command_buffer_t cmd_text;

// Puts text, then suffix (may be null), then '\n' in front of the buffered
// text, or nothing at all when the whole does not fit.
void Cbuf_InsertPieces(const char *text, const char *suffix) {
  const int textLength = static_cast<int>(strlen(text));
  const int suffixLength = suffix ? static_cast<int>(strlen(suffix)) : 0;
  // Compared in 64 bits: texts near the int limit must not wrap the test.
  const long long needed = static_cast<long long>(textLength) + suffixLength + 1;
  if (needed + cmd_text.length > cmd_text.capacity) {
    Com_Printf("Cbuf_InsertText overflowed\n");
    return;
  }
  const int total = static_cast<int>(needed);
  memmove(cmd_text.data + total, cmd_text.data, static_cast<size_t>(cmd_text.length));
  memcpy(cmd_text.data, text, static_cast<size_t>(textLength));
  if (suffixLength) memcpy(cmd_text.data + textLength, suffix, static_cast<size_t>(suffixLength));
  cmd_text.data[total - 1] = '\n';
  cmd_text.length += total;
}

}  // namespace

int cmd_wait;

void Cbuf_Init() {
  cmd_text.data = cmd_text_buf;
  cmd_text.capacity = CMD_TEXT_CAPACITY;
  cmd_text.length = 0;
}

// An append always leaves at least one byte of the buffer free.
void Cbuf_AddText(const char *text) {
  if (!text) return;
  const size_t length = strlen(text);
  if (length >= static_cast<size_t>(cmd_text.capacity - cmd_text.length)) {
    Com_Printf("Cbuf_AddText: overflow\n");
    return;
  }
  memcpy(cmd_text.data + cmd_text.length, text, length);
  cmd_text.length += static_cast<int>(length);
}

// An insertion may fill the buffer exactly.
void Cbuf_InsertText(const char *text) {
  if (!text) text = "";
  Cbuf_InsertPieces(text, nullptr);
}

void Cbuf_ExecuteText(int exec_when, const char *text) {
  switch (exec_when) {
    case EXEC_WHEN_NOW:
      if (text && text[0]) {
        Cmd_ExecuteString(text);
      } else {
        Cbuf_Execute();
      }
      break;
    case EXEC_WHEN_INSERT:
      Cbuf_InsertText(text);
      break;
    case EXEC_WHEN_APPEND:
      Cbuf_AddText(text);
      break;
    default:
      Com_Error(ERROR_FATAL, "Cbuf_ExecuteText: bad exec_when");
  }
}

// Runs buffered lines until the buffer is empty or a wait count stops it.
// Each call has its own line area, so a command may run the buffer again.
void Cbuf_Execute() {
  char line[CBUF_LINE_SIZE];

  while (cmd_text.length) {
    // The countdown only stops at 0: a negative count runs at once.
    if (cmd_wait < 0) cmd_wait = 0;
    if (cmd_wait) {
      cmd_wait--;
      break;
    }

    // The line ends at a ';' outside double quotes or at any line end; a
    // line is never longer than the line area leaves room for.
    const char *text = reinterpret_cast<const char *>(cmd_text.data);
    const int scanLimit = cmd_text.length < CBUF_LINE_SIZE - 1 ? cmd_text.length : CBUF_LINE_SIZE - 1;
    int quotes = 0;
    int i;
    for (i = 0; i < scanLimit; i++) {
      if (text[i] == '"') quotes++;
      if (!(quotes & 1) && text[i] == ';') break;
      if (text[i] == '\n' || text[i] == '\r') break;
    }

    memcpy(line, text, static_cast<size_t>(i));
    line[i] = 0;

    // Remove the line and the one character behind it (its separator, or the
    // character that did not fit when the line was cut).
    if (i == cmd_text.length) {
      cmd_text.length = 0;
    } else {
      i++;
      cmd_text.length -= i;
      memmove(cmd_text.data, cmd_text.data + i, static_cast<size_t>(cmd_text.length));
    }

    Cmd_ExecuteString(line);
  }
}

// ===========================================================================
// Tokenizer
// ===========================================================================
namespace {

constexpr int CMD_TEXT_LIMIT = 8192;  // line text of one tokenization, terminator included

int cmd_argc;
char *cmd_argv[MAX_STRING_TOKENS];
// The line's text plus one terminator for each possible argument.
char cmd_tokenized[CMD_TEXT_LIMIT + MAX_STRING_TOKENS];
char cmd_cmd[CMD_TEXT_LIMIT];

// A blank for the tokenizer: any byte other than 0 that is at most 0x20 as
// a signed character, which takes in every byte from 0x80 to 0xFF.
inline bool Cmd_IsBlank(char c) { return c && static_cast<signed char>(c) <= ' '; }

// "//" opens a comment unless the character before it is ':' (addresses such
// as "host://path" stay whole).
inline bool Cmd_IsLineComment(const char *p, const char *start) {
  return p[0] == '/' && p[1] == '/' && (p == start || p[-1] != ':');
}

}  // namespace

void Cmd_TokenizeString(const char *text) {
  cmd_argc = 0;
  if (!text) return;

  // Tokenizing works on the cut copy: the store holds 8191 bytes of text plus
  // one terminator for each of the 256 arguments, so it can never be filled
  // past its end. memmove: callers may pass a text inside cmd_cmd itself.
  const size_t length = strnlen(text, CMD_TEXT_LIMIT - 1);
  memmove(cmd_cmd, text, length);
  cmd_cmd[length] = 0;

  const char *start = cmd_cmd;
  const char *p = cmd_cmd;
  char *out = cmd_tokenized;

  while (cmd_argc < MAX_STRING_TOKENS) {
    // Blanks and comments before the next argument.
    for (;;) {
      while (Cmd_IsBlank(*p)) p++;
      if (!*p) return;
      if (Cmd_IsLineComment(p, start)) return;
      if (p[0] == '/' && p[1] == '*') {
        p++;  // the closing pair is looked for from the '*' on
        while (*p && !(p[0] == '*' && p[1] == '/')) p++;
        if (!*p) return;
        p += 2;
        continue;
      }
      break;
    }

    cmd_argv[cmd_argc++] = out;

    if (*p == '"') {
      // Quoted: everything up to the next double quote, unchanged.
      p++;
      while (*p && *p != '"') *out++ = *p++;
      *out++ = 0;
      if (!*p) return;
      p++;
      continue;
    }

    // Ordinary: printable bytes up to a blank, a quote or a comment. The first
    // byte is never one of those (handled above), so the argument is never
    // empty and the scan always moves on.
    while (static_cast<signed char>(*p) > ' ') {
      if (*p == '"') break;
      if (p[0] == '/' && p[1] == '*') break;
      if (Cmd_IsLineComment(p, start)) break;
      *out++ = *p++;
    }
    *out++ = 0;
  }
}

int Cmd_Argc() { return cmd_argc; }

const char *Cmd_Argv(int arg) {
  if (static_cast<unsigned>(arg) >= static_cast<unsigned>(cmd_argc)) return "";
  return cmd_argv[arg];
}

void Cmd_ArgvBuffer(int arg, char *buffer, int bufferLength) {
  Y_strncpyz(buffer, Cmd_Argv(arg), bufferLength);
}

namespace {

// Joins arguments first..argc-1 with single blanks into area; the join is
// cut rather than written past the area.
void Cmd_Join(int first, char *area, int size) {
  int used = 0;
  area[0] = 0;
  for (int i = first; i < cmd_argc; i++) {
    if (i > first) {
      if (used >= size - 1) break;
      area[used++] = ' ';
    }
    const int room = size - 1 - used;
    const int length = static_cast<int>(strnlen(cmd_argv[i], static_cast<size_t>(room)));
    memcpy(area + used, cmd_argv[i], static_cast<size_t>(length));
    used += length;
    if (used >= size - 1) break;
  }
  area[used] = 0;
}

char cmd_args[MAX_STRING_CHARS];
char cmd_argsFrom[CMD_TEXT_LIMIT];

}  // namespace

const char *Cmd_Args() {
  Cmd_Join(1, cmd_args, sizeof(cmd_args));
  return cmd_args;
}

void Cmd_ArgsBuffer(char *buffer, int bufferLength) {
  Y_strncpyz(buffer, Cmd_Args(), bufferLength);
}

const char *Cmd_ArgsFrom(int arg) {
  if (arg < 0) arg = 0;
  Cmd_Join(arg, cmd_argsFrom, sizeof(cmd_argsFrom));
  return cmd_argsFrom;
}

const char *Cmd_Cmd() { return cmd_cmd; }

// ===========================================================================
// Command table and dispatch
// ===========================================================================
namespace {

struct command_entry_t {
  command_entry_t *next;
  char *name;
  command_handler_t function;
};

// Most recently used first: dispatch moves the entry it finds to the head.
command_entry_t *cmd_functions;

}  // namespace

void Cmd_AddCommand(const char *cmd_name, command_handler_t function) {
  for (command_entry_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
    if (!strcmp(cmd_name, cmd->name)) {
      // Registering a name without a handler twice is harmless and quiet.
      if (function) Com_Printf("Cmd_AddCommand: %s already defined\n", cmd_name);
      return;
    }
  }
  command_entry_t *cmd = static_cast<command_entry_t *>(S_Malloc(sizeof(command_entry_t)));
  cmd->name = CopyString(cmd_name);
  cmd->function = function;
  cmd->next = cmd_functions;
  cmd_functions = cmd;
}

void Cmd_RemoveCommand(const char *cmd_name) {
  for (command_entry_t **back = &cmd_functions; *back; back = &(*back)->next) {
    command_entry_t *cmd = *back;
    if (!strcmp(cmd_name, cmd->name)) {
      *back = cmd->next;
      Z_Free(cmd->name);
      Z_Free(cmd);
      return;
    }
  }
}

void Cmd_CommandCompletion(void (*callback)(const char *s)) {
  for (command_entry_t *cmd = cmd_functions; cmd; cmd = cmd->next) callback(cmd->name);
}

void Cmd_ExecuteString(const char *text) {
  Cmd_TokenizeString(text);
  if (!Cmd_Argc()) return;

  for (command_entry_t **back = &cmd_functions; *back; back = &(*back)->next) {
    command_entry_t *cmd = *back;
    if (!Y_stricmp(cmd_argv[0], cmd->name)) {
      *back = cmd->next;
      cmd->next = cmd_functions;
      cmd_functions = cmd;
      if (cmd->function) {
        cmd->function();
        return;
      }
      break;  // a name without a handler: a cvar or game command may take it
    }
  }

  if (Cvar_Command()) return;

  const cvar_record_t *running = com_sv_running ? com_sv_running : Cvar_FindVar("sv_running");
  if (running && running->integer && SV_GameCommand()) return;
  // Nobody knows the line: it is dropped without a message.
}

// ===========================================================================
// Built-in commands
// ===========================================================================
namespace {

void Cmd_List_f() {
  const char *pattern = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  int count = 0;
  for (command_entry_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
    if (pattern && !Com_Filter(pattern, cmd->name, false)) continue;
    Com_Printf("%s\n", cmd->name);
    count++;
  }
  Com_Printf("%i commands\n", count);
}

void Cmd_Exec_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf("exec <filename> : execute a script file\n");
    return;
  }
  char filename[MAX_GAME_PATH];
  Y_strncpyz(filename, Cmd_Argv(1), sizeof(filename));
  COM_DefaultExtension(filename, sizeof(filename), ".cfg");

  void *contents = nullptr;
  const int length = FS_ReadFile(filename, &contents);
  if (!contents || length < 0) {
    Com_Printf("couldn't exec %s\n", Cmd_Argv(1));
    return;
  }
  Com_Printf("execing %s\n", Cmd_Argv(1));
  Cbuf_InsertText(static_cast<const char *>(contents));
  FS_FreeFile(contents);
}

void Cmd_Vstr_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf("vstr <variablename> : execute a variable command\n");
    return;
  }
  Cbuf_InsertPieces(Cvar_VariableString(Cmd_Argv(1)), "\n");
}

// Queues a cpm line with the arguments. The queued text must stay exactly
// one quoted line, so characters that would end the line or the quote early
// become blanks; a ';' stays, since inside the quotes it splits nothing.
void Cmd_Echo_f() {
  static char piece[CMD_TEXT_LIMIT + 1];  // one argument and its blank
  Cbuf_AddText("cpm \"");
  for (int i = 1; i < Cmd_Argc(); i++) {
    const char *arg = Cmd_Argv(i);
    int n = 0;
    for (; arg[n] && n < CMD_TEXT_LIMIT - 1; n++) {
      const char c = arg[n];
      piece[n] = (c == '\n' || c == '\r' || c == '"') ? ' ' : c;
    }
    piece[n++] = ' ';
    piece[n] = 0;
    Cbuf_AddText(piece);
  }
  Cbuf_AddText("\"\n");
}

void Cmd_Wait_f() {
  if (Cmd_Argc() == 2) {
    const long count = strtol(Cmd_Argv(1), nullptr, 10);
    // Not a number gives 0; a negative count means no pause.
    if (count <= 0) {
      cmd_wait = 0;
    } else {
      cmd_wait = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    }
  } else {
    cmd_wait = 1;
  }
}

}  // namespace

void Cmd_Init() {
  Cmd_AddCommand("cmdlist", Cmd_List_f);
  Cmd_AddCommand("exec", Cmd_Exec_f);
  Cmd_AddCommand("vstr", Cmd_Vstr_f);
  Cmd_AddCommand("echo", Cmd_Echo_f);
  Cmd_AddCommand("wait", Cmd_Wait_f);
}
