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
static int ttycon_hide;
static int tty_erase;
static struct termios tty_tc;

static edit_field_t tty_con;
static edit_field_t ttyEditLines[TTY_HISTORY];
static int hist_count;
static int hist_current = -1;

// The last line handed out by a raw-mode poll.
static char tty_returnedText[sizeof(edit_field_t::text)];

// Piped input: bytes read but not yet handed out, and the text of the
// last poll that returned lines.
static char pipeBuffer[PIPE_BUFFER_SIZE];
static int pipeLength;
static char pipeReturnedText[PIPE_BUFFER_SIZE + 1];

// Tab completion state.
static edit_field_t *completionField;
static char completionString[sizeof(edit_field_t::text)];
static int matchCount;
static char shortestMatch[1024];

// ---------------------------------------------------------------------------
// Edit fields and history
// ---------------------------------------------------------------------------
void Field_Clear(edit_field_t *edit) {
  memset(edit->text, 0, sizeof(edit->text));
  edit->length = 0;
}

void Hist_Add(edit_field_t *field) {
  memmove(&ttyEditLines[1], &ttyEditLines[0], (TTY_HISTORY - 1) * sizeof(ttyEditLines[0]));
  ttyEditLines[0] = *field;
  if (hist_count < TTY_HISTORY) hist_count++;
  hist_current = -1;
}

edit_field_t *Hist_Prev() {
  if (hist_current + 1 >= hist_count) return nullptr;
  hist_current++;
  return &ttyEditLines[hist_current];
}

edit_field_t *Hist_Next() {
  if (hist_current >= 0) hist_current--;
  if (hist_current == -1) return nullptr;
  return &ttyEditLines[hist_current];
}

// ---------------------------------------------------------------------------
// Tab completion
// ---------------------------------------------------------------------------
static void FindMatches(const char *s) {
  if (Y_stricmpn(s, completionString, (int)strlen(completionString))) return;
  matchCount++;
  if (matchCount == 1) {
    Y_strncpyz(shortestMatch, s, sizeof(shortestMatch));
    return;
  }
  // Cut the common prefix where this name differs or ends.
  for (int i = 0; shortestMatch[i]; i++) {
    if (!s[i] || tolower((unsigned char)shortestMatch[i]) != tolower((unsigned char)s[i])) {
      shortestMatch[i] = 0;
      break;
    }
  }
}

static void PrintMatches(const char *s) {
  if (!Y_stricmpn(s, shortestMatch, (int)strlen(shortestMatch))) Com_Printf("    %s\n", s);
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
  completionField = field;
  // The field may hold a byte 0 inside its length: tokenize a terminated copy.
  char line[sizeof(field->text)];
  Y_strncpyz(line, field->text, sizeof(line));
  Cmd_TokenizeString(line);
  const int argc = Cmd_Argc();

  const char *word = Cmd_Argv(0);
  if (*word == '/' || *word == '\\') word++;
  Y_strncpyz(completionString, word, sizeof(completionString));
  matchCount = 0;
  shortestMatch[0] = 0;
  if (!completionString[0]) return;

  Cmd_CommandCompletion(FindMatches);
  Cvar_CommandCompletion(FindMatches);
  if (matchCount == 0) return;

  edit_field_t kept = *completionField;
  kept.text[sizeof(kept.text) - 1] = 0;
  const int size = (int)sizeof(completionField->text);

  Com_sprintf(completionField->text, size, "\\%s", shortestMatch);
  const int prefixLength = (int)strlen(completionField->text);
  if (matchCount == 1 && argc == 1) {
    Y_strcat(completionField->text, size, " ");
  } else {
    const char *occurrence = strstr(kept.text, completionString);
    if (occurrence) {
      Y_strcat(completionField->text, size, occurrence + strlen(completionString));
    } else {
      keyConcatArgs(completionField, argc);
    }
  }

  if (matchCount == 1) {
    completionField->length = (int)strlen(completionField->text);
    return;
  }
  completionField->length = prefixLength;
  Com_Printf("]%s\n", completionField->text);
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
  if (ttycon_hide == 0) {
    for (int i = 0; i < tty_con.length; i++) tty_Back();
  }
  ttycon_hide++;
}

void tty_Show() {
  if (ttycon_hide <= 0) {
    ttycon_hide = 0;
    return;
  }
  ttycon_hide--;
  if (ttycon_hide == 0) {
    for (int i = 0; i < tty_con.length; i++) tty_WriteByte(tty_con.text[i]);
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

  Field_Clear(&tty_con);
  if (tcgetattr(STDIN_FILENO, &tty_tc) != 0) {
    Com_Printf("tcgetattr failed: %s\n", strerror(errno));
    Sys_ConsoleRawFailed();
    return;
  }
  tty_erase = tty_tc.c_cc[VERASE];

  struct termios tc = tty_tc;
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
  tcsetattr(STDIN_FILENO, TCSADRAIN, &tty_tc);
  ttycon_on = 0;
}

void Sys_ConsoleSignalRestore() {
  if (!ttycon_on) return;
  static const char message[] = "Shutdown tty console\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof(message) - 1);
  (void)ignored;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &tty_tc);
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
    tty_con = *field;
  } else {
    Field_Clear(&tty_con);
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
          if (hist_current >= 0) tty_ReplaceLine(Hist_Next());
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
  Com_DPrintf("droping ISCTL sequence: %d, tty_erase: %d\n", (int)(signed char)key, tty_erase);
  tty_FlushIn();
}

static char *tty_Poll() {
  char key;
  if (read(STDIN_FILENO, &key, 1) != 1) return nullptr;
  const unsigned char byte = (unsigned char)key;

  if (byte == (unsigned char)tty_erase || byte == 127 || byte == 8) {
    if (tty_con.length > 0) {
      tty_con.length--;
      tty_con.text[tty_con.length] = 0;
      tty_Back();
    }
    return nullptr;
  }
  if (byte == '\n') {
    Hist_Add(&tty_con);
    Y_strncpyz(tty_returnedText, tty_con.text, sizeof(tty_returnedText));
    Field_Clear(&tty_con);
    tty_WriteByte('\n');
    return tty_returnedText;
  }
  if (byte == '\t') {
    tty_Hide();
    Field_CompleteCommand(&tty_con);
    tty_con.text[sizeof(tty_con.text) - 1] = 0;
    tty_con.length = (int)strlen(tty_con.text);
    if (tty_con.text[0] == '\\') {
      memmove(tty_con.text, tty_con.text + 1, (size_t)tty_con.length);
      tty_con.length--;
    }
    tty_Show();
    return nullptr;
  }
  if (byte == 0 || (byte >= 32 && byte <= 126)) {
    if (tty_con.length >= EDIT_FIELD_CHARS) return nullptr;
    tty_con.text[tty_con.length++] = key;
    tty_con.text[tty_con.length] = 0;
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
  for (int i = pipeLength - 1; i >= 0; i--) {
    if (pipeBuffer[i] == '\n') {
      lastBreak = i;
      break;
    }
  }
  int take;
  int consumed;
  if (lastBreak >= 0) {
    take = lastBreak;
    consumed = lastBreak + 1;
  } else if (pipeLength == PIPE_BUFFER_SIZE) {
    // A line longer than the buffer goes out in buffer-sized pieces.
    take = consumed = pipeLength;
  } else {
    return nullptr;
  }
  memcpy(pipeReturnedText, pipeBuffer, (size_t)take);
  pipeReturnedText[take] = 0;
  pipeLength -= consumed;
  memmove(pipeBuffer, pipeBuffer + consumed, (size_t)pipeLength);
  return pipeReturnedText;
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

  ssize_t got = read(STDIN_FILENO, pipeBuffer + pipeLength, (size_t)(PIPE_BUFFER_SIZE - pipeLength));
  if (got == 0) {
    // End of input: a last line without its line break still counts.
    stdin_active = 0;
    if (pipeLength == 0) return nullptr;
    memcpy(pipeReturnedText, pipeBuffer, (size_t)pipeLength);
    pipeReturnedText[pipeLength] = 0;
    pipeLength = 0;
    return pipeReturnedText;
  }
  if (got < 0) return nullptr;

  // A byte 0 would end the returned text early and hide the lines behind
  // it: such bytes are left out.
  char *start = pipeBuffer + pipeLength;
  int kept = 0;
  for (ssize_t i = 0; i < got; i++) {
    if (start[i]) start[kept++] = start[i];
  }
  pipeLength += kept;
  return Pipe_TakeLines();
}

char *Sys_ConsoleInput() {
  if (ttycon_on && ttycon && ttycon->integer) return tty_Poll();
  return Pipe_Poll();
}
