// The operator's console on standard input. On a terminal it runs in raw
// mode with a one-line editor drawn on standard output (erase, a history
// walked with the arrows, Tab completion of command and cvar names);
// otherwise whole lines are read from the pipe or file as they arrive.
// Polls never block.
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "unix/unix_local.h"

constexpr int TTY_HISTORY = 32;
constexpr int EDIT_FIELD_CHARS = (int)sizeof(edit_field_t::text) - 1;
// Bytes of a piped input kept while waiting for the end of a line.
constexpr int PIPE_BUFFER_SIZE = 8192;

int stdin_active = 1;

static cvar_record_t *ttycon;
// Read by the signal handler.
static volatile sig_atomic_t ttycon_on;
// Everything else the console keeps between calls, in one record;
// Sys_ConsoleReset returns it to its start.
struct console_state_t {
  int hide;               // nesting of tty_Hide
  int erase;              // the terminal's erase character
  struct termios saved;   // the terminal's settings before raw mode
  edit_field_t field;     // the line being typed
  edit_field_t history[TTY_HISTORY];
  int historyCount;
  int historyCurrent = -1;
  // The last line handed out by a raw-mode poll.
  char returnedText[sizeof(edit_field_t::text)];
  // Piped input: bytes read but not yet handed out, and the text of the
  // last poll that returned lines.
  char pipeBuffer[PIPE_BUFFER_SIZE];
  int pipeLength;
  char pipeReturnedText[PIPE_BUFFER_SIZE + 1];
  // Tab completion.
  edit_field_t *completionField;
  char completionString[sizeof(edit_field_t::text)];
  int matchCount;
  char shortestMatch[1024];
};
static console_state_t con;

// ---------------------------------------------------------------------------
// Edit fields and history
// ---------------------------------------------------------------------------
void Field_Clear(edit_field_t *edit) {
  memset(edit->text, 0, sizeof(edit->text));
  edit->length = 0;
}

void Hist_Add(edit_field_t *field) {
  memmove(&con.history[1], &con.history[0], (TTY_HISTORY - 1) * sizeof(con.history[0]));
  con.history[0] = *field;
  if (con.historyCount < TTY_HISTORY) con.historyCount++;
  con.historyCurrent = -1;
}

edit_field_t *Hist_Prev() {
  if (con.historyCurrent + 1 >= con.historyCount) return nullptr;
  con.historyCurrent++;
  return &con.history[con.historyCurrent];
}

edit_field_t *Hist_Next() {
  if (con.historyCurrent >= 0) con.historyCurrent--;
  if (con.historyCurrent == -1) return nullptr;
  return &con.history[con.historyCurrent];
}

// ---------------------------------------------------------------------------
// Tab completion
// ---------------------------------------------------------------------------
static void FindMatches(const char *s) {
  if (Y_stricmpn(s, con.completionString, (int)strlen(con.completionString))) return;
  con.matchCount++;
  if (con.matchCount == 1) {
    Y_strncpyz(con.shortestMatch, s, sizeof(con.shortestMatch));
    return;
  }
  // Cut the common prefix where this name differs or ends.
  for (int i = 0; con.shortestMatch[i]; i++) {
    if (!s[i] || tolower((unsigned char)con.shortestMatch[i]) != tolower((unsigned char)s[i])) {
      con.shortestMatch[i] = 0;
      break;
    }
  }
}

static void PrintMatches(const char *s) {
  if (!Y_stricmpn(s, con.shortestMatch, (int)strlen(con.shortestMatch))) Com_Printf("    %s\n", s);
}

// Appends every argument after the first, each after a blank and quoted
// when it holds a blank.
static void keyConcatArgs(edit_field_t *field, int argc) {
  int size = (int)sizeof(field->text);
  for (int i = 1; i < argc; i++) {
    Y_strcat(field->text, size, " ");
    const char *arg = Cmd_Argv(i);
    if (strchr(arg, ' ')) {
      Y_strcat(field->text, size, "\"");
      Y_strcat(field->text, size, arg);
      Y_strcat(field->text, size, "\"");
    } else {
      Y_strcat(field->text, size, arg);
    }
  }
}

void Field_CompleteCommand(edit_field_t *field) {
  con.completionField = field;
  // The field may hold a byte 0 inside its length: tokenize a terminated copy.
  char line[sizeof(field->text)];
  Y_strncpyz(line, field->text, sizeof(line));
  Cmd_TokenizeString(line);
  const int argc = Cmd_Argc();

  const char *word = Cmd_Argv(0);
  if (*word == '/' || *word == '\\') word++;
  Y_strncpyz(con.completionString, word, sizeof(con.completionString));
  con.matchCount = 0;
  con.shortestMatch[0] = 0;
  if (!con.completionString[0]) return;

  Cmd_CommandCompletion(FindMatches);
  Cvar_CommandCompletion(FindMatches);
  if (con.matchCount == 0) return;

  edit_field_t kept = *con.completionField;
  kept.text[sizeof(kept.text) - 1] = 0;
  const int size = (int)sizeof(con.completionField->text);

  Com_sprintf(con.completionField->text, size, "\\%s", con.shortestMatch);
  const int prefixLength = (int)strlen(con.completionField->text);
  if (con.matchCount == 1 && argc == 1) {
    Y_strcat(con.completionField->text, size, " ");
  } else {
    const char *occurrence = strstr(kept.text, con.completionString);
    if (occurrence) {
      Y_strcat(con.completionField->text, size, occurrence + strlen(con.completionString));
    } else {
      keyConcatArgs(con.completionField, argc);
    }
  }

  if (con.matchCount == 1) {
    con.completionField->length = (int)strlen(con.completionField->text);
    return;
  }
  con.completionField->length = prefixLength;
  Com_Printf("]%s\n", con.completionField->text);
  Cmd_CommandCompletion(PrintMatches);
  Cvar_CommandCompletion(PrintMatches);
}

// ---------------------------------------------------------------------------
// Drawing the edit line
// ---------------------------------------------------------------------------
static void tty_WriteByte(char c) { Sys_WriteAll(STDOUT_FILENO, &c, 1); }

void tty_Back() {
  tty_WriteByte('\b');
  tty_WriteByte(' ');
  tty_WriteByte('\b');
}

void tty_FlushIn() {
  char key;
  while (read(STDIN_FILENO, &key, 1) > 0) {
  }
}

void tty_Hide() {
  if (con.hide == 0) {
    for (int i = 0; i < con.field.length; i++) tty_Back();
  }
  con.hide++;
}

void tty_Show() {
  if (con.hide <= 0) {
    con.hide = 0;
    return;
  }
  con.hide--;
  if (con.hide == 0) {
    for (int i = 0; i < con.field.length; i++) tty_WriteByte(con.field.text[i]);
  }
}

void Sys_Warn(const char *warning, ...) {
  char text[1024];
  va_list args;
  va_start(args, warning);
  vsnprintf(text, sizeof(text), warning, args);
  va_end(args);
  bool tty = Sys_ConsoleTtyOn();
  if (tty) tty_Hide();
  fprintf(stderr, "Warning: %s", text);
  if (tty) tty_Show();
}

// ---------------------------------------------------------------------------
// Set-up and shutdown
// ---------------------------------------------------------------------------
static void Sys_ConsoleRawFailed() {
  Cvar_Set("ttycon", "0");
  ttycon_on = 0;
}

void Sys_ConsoleInputInit() {
  // A server started in the background must not be stopped when it touches
  // the terminal.
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);

  ttycon = Cvar_Get("ttycon", "1", 0);
  if (!ttycon->integer) {
    ttycon_on = 0;
    return;
  }
  if (!isatty(STDIN_FILENO)) {
    Com_Printf("stdin is not a tty, tty console mode failed\n");
    Sys_ConsoleRawFailed();
    return;
  }

  Field_Clear(&con.field);
  if (tcgetattr(STDIN_FILENO, &con.saved) != 0) {
    Com_Printf("tcgetattr failed: %s\n", strerror(errno));
    Sys_ConsoleRawFailed();
    return;
  }
  con.erase = con.saved.c_cc[VERASE];

  struct termios tc = con.saved;
  tc.c_lflag &= ~(ECHO | ICANON);
  tc.c_iflag &= ~(ISTRIP | INPCK);
  tc.c_cc[VMIN] = 1;
  tc.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &tc) != 0) {
    Com_Printf("tcsetattr failed: %s\n", strerror(errno));
    Sys_ConsoleRawFailed();
    return;
  }
  ttycon_on = 1;
  Com_Printf("Started tty console (use +set ttycon 0 to disable)\n");
}

bool Sys_ConsoleTtyOn() { return ttycon_on != 0; }

void Sys_RestoreTerminal() {
  if (!ttycon_on) return;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &con.saved);
  ttycon_on = 0;
}

void Sys_ConsoleSignalRestore() {
  if (!ttycon_on) return;
  static const char message[] = "Shutdown tty console\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof(message) - 1);
  (void)ignored;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &con.saved);
}

void Sys_ConsoleInputShutdown() {
  if (!ttycon_on) return;
  Com_Printf("Shutdown tty console\n");
  Sys_RestoreTerminal();
}

// ---------------------------------------------------------------------------
// Polling
// ---------------------------------------------------------------------------
static void tty_ReplaceLine(const edit_field_t *field) {
  tty_Hide();
  if (field) {
    con.field = *field;
  } else {
    Field_Clear(&con.field);
  }
  tty_Show();
}

// Reads the rest of a sequence begun by a control byte: the four arrows
// walk the history or are ignored, anything else is dropped with the
// pending input.
static void tty_EscapeSequence(char key) {
  if (read(STDIN_FILENO, &key, 1) == 1 && (key == 'O' || key == '[')) {
    if (read(STDIN_FILENO, &key, 1) == 1) {
      switch (key) {
        case 0x41: {  // up
          edit_field_t *older = Hist_Prev();
          if (older) tty_ReplaceLine(older);
          tty_FlushIn();
          return;
        }
        case 0x42:  // down
          if (con.historyCurrent >= 0) tty_ReplaceLine(Hist_Next());
          tty_FlushIn();
          return;
        case 0x43:  // right
        case 0x44:  // left
          return;
        default:
          break;
      }
    }
  }
  Com_DPrintf("droping ISCTL sequence: %d, tty_erase: %d\n", (int)(signed char)key, con.erase);
  tty_FlushIn();
}

static char *tty_Poll() {
  char key;
  if (read(STDIN_FILENO, &key, 1) != 1) return nullptr;
  const unsigned char byte = (unsigned char)key;

  if (byte == (unsigned char)con.erase || byte == 127 || byte == 8) {
    if (con.field.length > 0) {
      con.field.length--;
      con.field.text[con.field.length] = 0;
      tty_Back();
    }
    return nullptr;
  }
  if (byte == '\n') {
    Hist_Add(&con.field);
    Y_strncpyz(con.returnedText, con.field.text, sizeof(con.returnedText));
    Field_Clear(&con.field);
    tty_WriteByte('\n');
    return con.returnedText;
  }
  if (byte == '\t') {
    tty_Hide();
    Field_CompleteCommand(&con.field);
    con.field.text[sizeof(con.field.text) - 1] = 0;
    con.field.length = (int)strlen(con.field.text);
    if (con.field.text[0] == '\\') {
      memmove(con.field.text, con.field.text + 1, (size_t)con.field.length);
      con.field.length--;
    }
    tty_Show();
    return nullptr;
  }
  if (byte == 0 || (byte >= 32 && byte <= 126)) {
    if (con.field.length >= EDIT_FIELD_CHARS) return nullptr;
    con.field.text[con.field.length++] = key;
    con.field.text[con.field.length] = 0;
    tty_WriteByte(key);
    return nullptr;
  }
  tty_EscapeSequence(key);
  return nullptr;
}

// Hands out the complete lines gathered so far and keeps the unfinished
// tail for the next poll.
static char *Pipe_TakeLines() {
  int lastBreak = -1;
  for (int i = con.pipeLength - 1; i >= 0; i--) {
    if (con.pipeBuffer[i] == '\n') {
      lastBreak = i;
      break;
    }
  }
  int take;
  int consumed;
  if (lastBreak >= 0) {
    take = lastBreak;
    consumed = lastBreak + 1;
  } else if (con.pipeLength == PIPE_BUFFER_SIZE) {
    // A line longer than the buffer goes out in buffer-sized pieces.
    take = consumed = con.pipeLength;
  } else {
    return nullptr;
  }
  memcpy(con.pipeReturnedText, con.pipeBuffer, (size_t)take);
  con.pipeReturnedText[take] = 0;
  con.pipeLength -= consumed;
  memmove(con.pipeBuffer, con.pipeBuffer + consumed, (size_t)con.pipeLength);
  return con.pipeReturnedText;
}

static char *Pipe_Poll() {
  if (!stdin_active || !Cvar_VariableIntegerValue("dedicated")) return nullptr;

  fd_set fdset;
  FD_ZERO(&fdset);
  FD_SET(STDIN_FILENO, &fdset);
  struct timeval timeout = {0, 0};
  if (select(STDIN_FILENO + 1, &fdset, nullptr, nullptr, &timeout) <= 0 || !FD_ISSET(STDIN_FILENO, &fdset)) {
    return nullptr;
  }

  ssize_t got = read(STDIN_FILENO, con.pipeBuffer + con.pipeLength, (size_t)(PIPE_BUFFER_SIZE - con.pipeLength));
  if (got == 0) {
    // End of input: a last line without its line break still counts.
    stdin_active = 0;
    if (con.pipeLength == 0) return nullptr;
    memcpy(con.pipeReturnedText, con.pipeBuffer, (size_t)con.pipeLength);
    con.pipeReturnedText[con.pipeLength] = 0;
    con.pipeLength = 0;
    return con.pipeReturnedText;
  }
  if (got < 0) return nullptr;

  // A byte 0 would end the returned text early and hide the lines behind
  // it: such bytes are left out.
  char *start = con.pipeBuffer + con.pipeLength;
  int kept = 0;
  for (ssize_t i = 0; i < got; i++) {
    if (start[i]) start[kept++] = start[i];
  }
  con.pipeLength += kept;
  return Pipe_TakeLines();
}

char *Sys_ConsoleInput() {
  if (ttycon_on && ttycon && ttycon->integer) return tty_Poll();
  return Pipe_Poll();
}

void Sys_ConsoleReset() { con = console_state_t{}; }
