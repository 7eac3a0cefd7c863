// Precompiler sources: the token stream with its unread list, directive
// dispatch, conditional blocks, #include, #line, #error and #pragma, the
// reading utilities of the file readers and the game module's source
// handles.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "botlib/lib_services.h"
#include "botlib/pc_local.h"
#include "shared/y_print.h"
#include "shared/y_string.h"

// Turns script text into a token stream in which directives have been run, skipped blocks dropped,
// defines expanded and neighbouring strings joined. Raw tokens come from the unread list first and
// then from the script on top of the script stack. PC_ReadUnjoinedToken acts on directives and
// defines over that raw stream, and PC_ReadToken joins strings over its result. An include pushes
// a script, while expansions and pushed-back tokens go in front of the unread list, so they are
// read before the text that follows. A source lives from one of the load functions to FreeSource;
// callers holding only a number reach it through the handle table.
int numtokens;

namespace {

// Indexed by handle. Slot 0 is never handed out, so 0 can mean failure; a null entry is a free
// slot.
pc_source_t *sourceFiles[MAX_SOURCEFILES];

void SourceMessage(pc_source_t *source, int type, const char *fmt, va_list ap) {
  char text[1024];
  Y_vsnprintf(text, sizeof(text), fmt, ap);
  script_reader_t *script = source->scriptstack;
  botimport.Print(type, "file %s, line %d: %s\n", script ? script->filename : source->filename,
                  script ? script->line : 0, text);
}

}  // namespace

void SourceError(pc_source_t *source, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SourceMessage(source, PRINTTYPE_ERROR, fmt, ap);
  va_end(ap);
}

void SourceWarning(pc_source_t *source, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SourceMessage(source, PRINTTYPE_WARNING, fmt, ap);
  va_end(ap);
}

// ---------------------------------------------------------------------------
// Tokens and the unread list
// ---------------------------------------------------------------------------
void PC_InitTokenHeap() {}

// The characters of a string token's text between its quotes. A text whose
// length is not the token's (an escaped zero character ends it early) has
// no closing quote to leave out.
static size_t PC_StringBodyLength(const script_token_t *token) {
  const size_t length = strlen(token->string);
  // The subtype of a string token is its length with both quotes. "ab" has length 4 and subtype 4,
  // which gives 2. If a zero character cut the text after the a, the length is 2 against a larger
  // subtype, so only the opening quote is taken off and the result is 1.
  if (length >= 2 && length == static_cast<size_t>(token->subtype)) return length - 2;
  return length ? length - 1 : 0;
}

int PC_JoinStringTokens(script_token_t *into, const script_token_t *next, size_t maxLength) {
  const size_t first = PC_StringBodyLength(into);
  const size_t second = PC_StringBodyLength(next);
  // The 2 stands for the one pair of quotes around the result; the terminating zero is not
  // counted, so the buffer needs maxLength + 1 characters. Testing before the first write is what
  // leaves into unchanged on failure.
  if (first + second + 2 > maxLength) return 0;
  char *text = into->string;
  text[0] = '\"';
  // Copying to 1 + first overwrites the old closing quote, and next->string + 1 passes over the
  // opening one. Joining "ab" and "cd" puts the c at index 3, the new closing quote at 5 and the
  // zero at 6.
  memcpy(text + 1 + first, next->string + 1, second);
  text[1 + first + second] = '\"';
  text[2 + first + second] = 0;
  // The subtype has to follow the new length, because PC_StringBodyLength compares the two when a
  // third string is joined on.
  into->subtype = static_cast<int>(first + second + 2);
  return 1;
}

script_token_t *PC_CopyToken(const script_token_t *token) {
  auto *t = static_cast<script_token_t *>(GetMemory(static_cast<int>(sizeof(script_token_t))));
  if (!t) Com_Error(ERROR_FATAL, "out of token space\n");
  memcpy(t, token, sizeof(script_token_t));
  // The link is cut so that the copy never points into the list the original was in; the caller
  // links it where it belongs.
  t->next = nullptr;
  // Counts the copies alive; PC_FreeToken takes one off again.
  numtokens++;
  return t;
}

void PC_FreeToken(script_token_t *token) {
  FreeMemory(token);
  numtokens--;
}

void PC_FreeTokenList(script_token_t *token) {
  while (token) {
    // The link is read before the token holding it is freed.
    script_token_t *next = token->next;
    PC_FreeToken(token);
    token = next;
  }
}

void PC_PushIndent(pc_source_t *source, int type, int skip) {
  auto *indent = static_cast<pc_condition_t *>(GetMemory(static_cast<int>(sizeof(pc_condition_t))));
  if (!indent) Com_Error(ERROR_FATAL, "out of token space\n");
  indent->type = type;
  // The block remembers its script, so that a directive in an included file cannot close or flip a
  // block opened by the file that included it.
  indent->script = source->scriptstack;
  // Reduced to 0 or 1 so that source->skip is the number of open blocks that skip. PC_PopIndent
  // subtracts the same value, and tokens are delivered only while the sum is 0.
  indent->skip = skip != 0;
  source->skip += indent->skip;
  indent->next = source->indentstack;
  source->indentstack = indent;
}

void PC_PopIndent(pc_source_t *source, int *type, int *skip) {
  *type = 0;
  *skip = 0;
  pc_condition_t *indent = source->indentstack;
  // Type 0 tells the caller that the current script has no open block; no CONDITION value is 0.
  if (!indent || indent->script != source->scriptstack) return;
  *type = indent->type;
  *skip = indent->skip;
  source->indentstack = indent->next;
  source->skip -= indent->skip;
  FreeMemory(indent);
}

// Delivers the next raw token, leaving directives and defines untouched. When a script runs out
// and another lies below it, the finished one is freed and reading goes on in the script that
// included it.
int PC_ReadSourceToken(pc_source_t *source, script_token_t *token) {
  while (!source->tokens) {
    if (PS_ReadToken(source->scriptstack, token)) return 1;
    if (EndOfScript(source->scriptstack)) {
      // Blocks this script opened end with it.
      while (source->indentstack && source->indentstack->script == source->scriptstack) {
        SourceWarning(source, "missing #endif");
        int type, skip;
        PC_PopIndent(source, &type, &skip);
      }
    }
    // The bottom script stays on the stack after it is used up, so later reads and messages still
    // have a script to work with.
    if (!source->scriptstack->next) return 0;
    script_reader_t *script = source->scriptstack;
    source->scriptstack = script->next;
    FreeScript(script);
  }
  script_token_t *t = source->tokens;
  memcpy(token, t, sizeof(script_token_t));
  source->tokens = t->next;
  source->numunread--;
  PC_FreeToken(t);
  return 1;
}

// The list works as a stack: the token unread last is read first, so several tokens must be pushed
// back in reverse order. The source keeps its own copy, and the caller's token may go out of
// scope.
void PC_UnreadSourceToken(pc_source_t *source, const script_token_t *token) {
  script_token_t *t = PC_CopyToken(token);
  t->next = source->tokens;
  source->tokens = t;
  source->numunread++;
}

// Reads a token only if it is on the current logical line; otherwise the token goes back to the
// unread list and the result is 0. A backslash token is swallowed and allows the next token to
// cross one line. After "A \" a token on the following line has linescrossed 1 and is accepted,
// while one behind an extra blank line has 2 and ends the line.
int PC_ReadLine(pc_source_t *source, script_token_t *token) {
  int crossline = 0;
  do {
    if (!PC_ReadSourceToken(source, token)) return 0;
    if (token->linescrossed > crossline) {
      PC_UnreadSourceToken(source, token);
      return 0;
    }
    crossline = 1;
  } while (!strcmp(token->string, "\\"));
  return 1;
}

int PC_WhiteSpaceBeforeToken(const script_token_t *token) {
  // The two pointers enclose the white space in front of the token. They are equal when there is
  // none and both null after PC_ClearTokenWhiteSpace, which gives 0 as well.
  return token->endwhitespace_p - token->whitespace_p > 0;
}

void PC_ClearTokenWhiteSpace(script_token_t *token) {
  token->whitespace_p = nullptr;
  token->endwhitespace_p = nullptr;
  token->linescrossed = 0;
  token->expansiondepth = 0;
}

// ---------------------------------------------------------------------------
// Conditional blocks, #include, #line, #error, #pragma
// ---------------------------------------------------------------------------
namespace {

int PC_Directive_ifdef_ifndef(pc_source_t *source, int type) {
  script_token_t token;
  if (!PC_ReadLine(source, &token)) {
    SourceError(source, "#ifdef without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    PC_UnreadSourceToken(source, &token);
    SourceError(source, "expected name after #ifdef, found %s", token.string);
    return 0;
  }
  // The name was read raw, without expansion, so the test is about the name itself and not about
  // what it stands for.
  pc_define_t *d = PC_FindHashedDefine(source->definehash, token.string);
  int skip = (type == CONDITION_IFDEF && !d) || (type == CONDITION_IFNDEF && d);
  // The block is pushed even when an outer one already skips, so that its #endif finds a partner.
  // Its own skip may then be 0, but the outer block still keeps source->skip above 0.
  PC_PushIndent(source, type, skip);
  return 1;
}

int PC_Directive_ifdef(pc_source_t *source) { return PC_Directive_ifdef_ifndef(source, CONDITION_IFDEF); }
int PC_Directive_ifndef(pc_source_t *source) { return PC_Directive_ifdef_ifndef(source, CONDITION_IFNDEF); }

int PC_Directive_else(pc_source_t *source) {
  int type, skip;
  PC_PopIndent(source, &type, &skip);
  if (!type) {
    SourceError(source, "misplaced #else");
    return 0;
  }
  if (type == CONDITION_ELSE) {
    SourceError(source, "#else after #else");
    return 0;
  }
  // The branch is the reverse of the one just closed: after an #ifdef whose name is defined, skip
  // was 0 and the #else block gets 1. The block keeps its place on the stack under the new type,
  // which is how a second #else is noticed.
  PC_PushIndent(source, CONDITION_ELSE, !skip);
  return 1;
}

int PC_Directive_endif(pc_source_t *source) {
  int type, skip;
  // Popping takes back what the block added to source->skip, so text is delivered again only once
  // no enclosing block skips.
  PC_PopIndent(source, &type, &skip);
  if (!type) {
    SourceError(source, "misplaced #endif");
    return 0;
  }
  return 1;
}

// Runs of '/' and '\' become one '/'.
void PC_ConvertPath(char *path) {
  // Rewriting in place works because out never gets ahead of in: each step writes one character
  // and reads at least one.
  char *out = path;
  for (const char *in = path; *in;) {
    if (*in == '/' || *in == '\\') {
      *out++ = '/';
      while (*in == '/' || *in == '\\') in++;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
}

// Makes the script the one read next; 1 even when it is refused as a
// recursive include, 0 when includes nest too deep.
int PC_PushScript(pc_source_t *source, script_reader_t *script) {
  // Takes over the script: it ends up on the stack or is freed here, so the caller must not use it
  // afterwards.
  int depth = 0;
  for (script_reader_t *s = source->scriptstack; s; s = s->next) {
    // The whole stack is searched, so a loop through several files is caught too. A file included
    // twice in a row passes, because its first script has left the stack by then.
    if (!Y_stricmp(s->filename, script->filename)) {
      SourceError(source, "%s recursively included", script->filename);
      FreeScript(script);
      return 1;
    }
    depth++;
  }
  // The depth includes the file that was loaded first, so with a limit of 64 a script can have at
  // most 63 others below it.
  if (depth >= MAX_INCLUDE_DEPTH) {
    SourceError(source, "#include nested deeper than %d files", MAX_INCLUDE_DEPTH);
    FreeScript(script);
    return 0;
  }
  script->next = source->scriptstack;
  source->scriptstack = script;
  return 1;
}

// Reads the next token of the script the directive stands in, never
// crossing its end into the script that included it: a file name read
// across that end would let every level of a self-including file end
// before its own include is pushed, so the recursion test would never see
// it and the include would repeat without end.
int PC_ReadDirectiveToken(pc_source_t *source, script_token_t *token) {
  if (source->tokens) return PC_ReadSourceToken(source, token);
  return PS_ReadToken(source->scriptstack, token);
}

int PC_Directive_include(pc_source_t *source) {
  // The file name is left unread; the main loop drops its tokens because skip is still above 0.
  if (source->skip > 0) return 1;
  script_token_t token;
  if (!PC_ReadDirectiveToken(source, &token) || token.linescrossed > 0) {
    SourceError(source, "#include without file name");
    return 0;
  }
  char path[MAX_TOKEN];
  script_reader_t *script;
  if (token.type == TOKEN_STRING) {
    StripDoubleQuotes(token.string);
    PC_ConvertPath(token.string);
    Y_strncpyz(path, token.string, sizeof(path));
    script = LoadScriptFile(path);
    // The name is tried as written first and then behind the include path. The path variable keeps
    // the last attempt, which is the one the "not found" message shows.
    if (!script) {
      snprintf(path, sizeof(path), "%s%s", source->includepath, token.string);
      script = LoadScriptFile(path);
    }
  } else if (token.type == TOKEN_PUNCTUATION && token.string[0] == '<') {
    // The lexer splits a name between < and > into several tokens, so the path is put together
    // again from their texts, starting with the include path.
    Y_strncpyz(path, source->includepath, sizeof(path));
    int closed = 0;
    while (PC_ReadDirectiveToken(source, &token)) {
      if (token.linescrossed > 0) {
        // This token belongs to the next line and must not be lost; the include still goes ahead
        // with what was collected, after a warning.
        PC_UnreadSourceToken(source, &token);
        break;
      }
      if (token.type == TOKEN_PUNCTUATION && token.string[0] == '>') {
        closed = 1;
        break;
      }
      // Tested before appending so that a long name is an error and not a shortened path that
      // might open another file. One character is kept for the terminating zero.
      if (strlen(path) + strlen(token.string) > sizeof(path) - 1) {
        SourceError(source, "#include path longer than %d characters", MAX_TOKEN - 1);
        return 0;
      }
      Y_strcat(path, sizeof(path), token.string);
    }
    if (!closed) SourceWarning(source, "#include missing trailing >");
    if (!path[0]) {
      SourceError(source, "#include without file name between < >");
      return 0;
    }
    PC_ConvertPath(path);
    script = LoadScriptFile(path);
  } else {
    SourceError(source, "#include without file name");
    return 0;
  }
  if (!script) {
    SourceError(source, "file %s not found", path);
    return 0;
  }
  return PC_PushScript(source, script);
}

int PC_Directive_line(pc_source_t *source) {
  SourceError(source, "#line directive not supported");
  return 0;
}

int PC_Directive_error(pc_source_t *source) {
  script_token_t token;
  token.string[0] = 0;
  if (!PC_ReadSourceToken(source, &token)) token.string[0] = 0;
  // Only the first token after #error is shown, so a message of several words has to be quoted.
  // The result 0 makes the read that met the directive fail.
  SourceError(source, "#error directive: %s", token.string);
  return 0;
}

int PC_Directive_pragma(pc_source_t *source) {
  SourceWarning(source, "#pragma directive not supported");
  script_token_t token;
  // Drops the rest of the line; PC_ReadLine puts the first token of the next line back, so reading
  // continues there.
  while (PC_ReadLine(source, &token)) {
  }
  return 1;
}

// One directive name, without its leading sign, and its handler. A handler returns 0 to make the
// read in progress fail.
struct pc_directive_entry_t {
  const char *name;
  int (*func)(pc_source_t *source);
};

// The search stops at the first null name, so at least one null entry has to remain behind the
// last directive.
const pc_directive_entry_t directives[20] = {
    {"if", PC_Directive_if},         {"ifdef", PC_Directive_ifdef},   {"ifndef", PC_Directive_ifndef},
    {"elif", PC_Directive_elif},     {"else", PC_Directive_else},     {"endif", PC_Directive_endif},
    {"include", PC_Directive_include}, {"define", PC_Directive_define}, {"undef", PC_Directive_undef},
    {"line", PC_Directive_line},     {"error", PC_Directive_error},   {"pragma", PC_Directive_pragma},
    {"eval", PC_Directive_eval},     {"evalfloat", PC_Directive_evalfloat}, {nullptr, nullptr},
};

const pc_directive_entry_t dollardirectives[20] = {
    {"evalint", PC_DollarDirective_evalint},
    {"evalfloat", PC_DollarDirective_evalfloat},
    {nullptr, nullptr},
};

int PC_ReadDirective(pc_source_t *source) {
  script_token_t token;
  if (!PC_ReadSourceToken(source, &token)) {
    SourceError(source, "found # without name");
    return 0;
  }
  if (token.linescrossed > 0) {
    PC_UnreadSourceToken(source, &token);
    SourceError(source, "found # at end of line");
    return 0;
  }
  if (token.type == TOKEN_NAME) {
    // Directives are dispatched in skipped blocks too, because nested conditionals must keep the
    // indent stack balanced. A handler that must do nothing there has to test source->skip itself,
    // as PC_Directive_include does.
    for (int i = 0; directives[i].name; i++) {
      if (!strcmp(directives[i].name, token.string)) return directives[i].func(source);
    }
  }
  SourceError(source, "unknown precompiler directive %s", token.string);
  return 0;
}

// Works like PC_ReadDirective with its own table, except that an unknown token is put back before
// the error is reported.
int PC_ReadDollarDirective(pc_source_t *source) {
  script_token_t token;
  if (!PC_ReadSourceToken(source, &token)) {
    SourceError(source, "found $ without name");
    return 0;
  }
  if (token.linescrossed > 0) {
    PC_UnreadSourceToken(source, &token);
    SourceError(source, "found $ at end of line");
    return 0;
  }
  if (token.type == TOKEN_NAME) {
    for (int i = 0; dollardirectives[i].name; i++) {
      if (!strcmp(dollardirectives[i].name, token.string)) return dollardirectives[i].func(source);
    }
  }
  PC_UnreadSourceToken(source, &token);
  SourceError(source, "unknown precompiler directive %s", token.string);
  return 0;
}

// A token with directives run, skipped blocks dropped and defines
// expanded, but strings not joined yet.
int PC_ReadUnjoinedToken(pc_source_t *source, script_token_t *token) {
  for (;;) {
    if (!PC_ReadSourceToken(source, token)) return 0;
    if (token->type == TOKEN_PUNCTUATION && token->string[0] == '#') {
      if (!PC_ReadDirective(source)) return 0;
      continue;
    }
    if (token->type == TOKEN_PUNCTUATION && token->string[0] == '$') {
      if (!PC_ReadDollarDirective(source)) return 0;
      continue;
    }
    // This test has to come after the directive tests: an #else or #endif inside a skipped block
    // must still be run, or the block would never end.
    if (source->skip > 0) continue;
    if (token->type == TOKEN_NAME) {
      pc_define_t *define = PC_ExpandableDefine(source, token);
      if (define) {
        if (!PC_ExpandDefineIntoSource(source, token, define)) return 0;
        // The expansion now lies in front of the unread list, so its tokens pass through the same
        // tests and names in it can expand in turn. PC_ExpandableDefine refuses a name that came
        // out of its own define, which stops endless recursion.
        continue;
      }
    }
    // Kept for PC_UnreadLastToken.
    memcpy(&source->token, token, sizeof(script_token_t));
    return 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
int PC_ReadToken(pc_source_t *source, script_token_t *token) {
  if (!PC_ReadUnjoinedToken(source, token)) return 0;
  if (token->type != TOKEN_STRING) return 1;
  // Adjacent strings join into one, each following string read with
  // directives and expansion applied.
  script_token_t next;
  // Running out of tokens also ends the loop, and the string joined so far is still delivered.
  while (PC_ReadUnjoinedToken(source, &next)) {
    if (next.type != TOKEN_STRING) {
      // Joining has to look one token ahead; the token that is no string goes back and is the next
      // one read.
      PC_UnreadSourceToken(source, &next);
      break;
    }
    // The limit leaves room for the terminating zero: a result of MAX_TOKEN - 2 characters puts it
    // at index MAX_TOKEN - 2.
    if (!PC_JoinStringTokens(token, &next, MAX_TOKEN - 2)) {
      SourceError(source, "string longer than MAX_TOKEN %d\n", MAX_TOKEN);
      return 0;
    }
  }
  // The look-ahead replaced source->token with the token behind the string, so the joined string
  // is stored again. Without this PC_UnreadLastToken would push back the wrong token.
  memcpy(&source->token, token, sizeof(script_token_t));
  return 1;
}

int PC_ExpectAnyToken(pc_source_t *source, script_token_t *token) {
  if (!PC_ReadToken(source, token)) {
    SourceError(source, "couldn't read expected token");
    return 0;
  }
  return 1;
}

// Reads a token and demands its type; the subtype counts only for numbers and punctuation. A token
// that does not fit has been consumed and is not put back.
int PC_ExpectTokenType(pc_source_t *source, int type, int subtype, script_token_t *token) {
  if (!PC_ReadToken(source, token)) {
    SourceError(source, "couldn't read expected token");
    return 0;
  }
  if (token->type != type) {
    SourceError(source, "expected a %s, found %s", PS_TokenTypeName(type), token->string);
    return 0;
  }
  if (token->type == TOKEN_NUMBER) {
    // Each requested bit must be set, and extra bits do no harm: asking for 3 accepts a subtype of
    // 7 but refuses 1.
    if ((token->subtype & subtype) != subtype) {
      char str[MAX_TOKEN];
      PS_NumberSubtypeName(subtype, str, sizeof(str));
      SourceError(source, "expected %s, found %s", str, token->string);
      return 0;
    }
  }
  if (token->type == TOKEN_PUNCTUATION) {
    // A punctuation subtype is compared as a whole and not as a set of bits.
    if (token->subtype != subtype) {
      SourceError(source, "found %s", token->string);
      return 0;
    }
  }
  return 1;
}

int PC_ExpectTokenString(pc_source_t *source, const char *string) {
  script_token_t token;
  if (!PC_ReadToken(source, &token)) {
    SourceError(source, "couldn't find expected %s", string);
    return 0;
  }
  // String tokens keep their quotes here, so a quoted "{" in the script does not match an expected
  // {.
  if (strcmp(token.string, string)) {
    SourceError(source, "expected %s, found %s", string, token.string);
    return 0;
  }
  return 1;
}

// Consumes the token only when it matches; otherwise it goes back and the caller can try something
// else. The end of the source also gives 0, without an error message.
int PC_CheckTokenString(pc_source_t *source, const char *string) {
  script_token_t tok;
  if (!PC_ReadToken(source, &tok)) return 0;
  if (!strcmp(tok.string, string)) return 1;
  PC_UnreadSourceToken(source, &tok);
  return 0;
}

int PC_CheckTokenType(pc_source_t *source, int type, int subtype, script_token_t *token) {
  script_token_t tok;
  if (!PC_ReadToken(source, &tok)) return 0;
  // The bit test applies to each type here, unlike in PC_ExpectTokenType, and a subtype of 0
  // accepts any. The caller's token is written only on a match.
  if (tok.type == type && (tok.subtype & subtype) == subtype) {
    memcpy(token, &tok, sizeof(script_token_t));
    return 1;
  }
  PC_UnreadSourceToken(source, &tok);
  return 0;
}

// Throws tokens away up to and including the match, so the next read starts behind it. Directives
// met on the way are still run.
int PC_SkipUntilString(pc_source_t *source, const char *string) {
  script_token_t token;
  while (PC_ReadToken(source, &token)) {
    if (!strcmp(token.string, string)) return 1;
  }
  return 0;
}

// Only one token is remembered, so a second call without a read in between would queue the same
// token twice.
void PC_UnreadLastToken(pc_source_t *source) { PC_UnreadSourceToken(source, &source->token); }

// ---------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------
namespace {

// Takes over the script and frees it when memory runs out, so callers need no cleanup of their
// own.
pc_source_t *SourceFromScript(script_reader_t *script, const char *name) {
  // This script becomes the bottom of the include stack; the null link is where PC_ReadSourceToken
  // stops.
  script->next = nullptr;
  // Cleared memory supplies the empty lists, the zero counters and the empty include path.
  auto *source = static_cast<pc_source_t *>(GetClearedMemory(static_cast<int>(sizeof(pc_source_t))));
  if (!source) {
    FreeScript(script);
    return nullptr;
  }
  Y_strncpyz(source->filename, name, sizeof(source->filename));
  source->scriptstack = script;
  source->definehash =
      static_cast<pc_define_t **>(GetClearedMemory(DEFINEHASHSIZE * static_cast<int>(sizeof(pc_define_t *))));
  if (!source->definehash) {
    FreeScript(script);
    FreeMemory(source);
    return nullptr;
  }
  // Done before the first token is read, so the global defines hold from the start of the text.
  PC_AddGlobalDefinesToSource(source);
  return source;
}

}  // namespace

pc_source_t *LoadSourceFile(const char *filename) {
  script_reader_t *script = LoadScriptFile(filename);
  if (!script) return nullptr;
  return SourceFromScript(script, filename);
}

pc_source_t *LoadSourceMemory(const char *ptr, int length, const char *name) {
  script_reader_t *script = LoadScriptMemory(ptr, length, name);
  if (!script) return nullptr;
  return SourceFromScript(script, name);
}

// Releases the source whatever state it is in: included scripts, unread tokens and open blocks go
// without a warning.
void FreeSource(pc_source_t *source) {
  while (source->scriptstack) {
    script_reader_t *script = source->scriptstack;
    source->scriptstack = script->next;
    FreeScript(script);
  }
  PC_FreeTokenList(source->tokens);
  source->tokens = nullptr;
  for (int i = 0; i < DEFINEHASHSIZE; i++) {
    while (source->definehash[i]) {
      pc_define_t *define = source->definehash[i];
      // The bucket moves on to the next define before this one is freed, since the link is part of
      // the record.
      source->definehash[i] = define->hashnext;
      PC_FreeDefine(define);
    }
  }
  while (source->indentstack) {
    pc_condition_t *indent = source->indentstack;
    source->indentstack = indent->next;
    FreeMemory(indent);
  }
  // The table can go only after its buckets have been emptied, and the source last, because it
  // holds the pointer to the table.
  FreeMemory(source->definehash);
  FreeMemory(source);
}

void PC_SetIncludePath(pc_source_t *source, const char *path) {
  Y_strncpyz(source->includepath, path, sizeof(source->includepath));
  size_t len = strlen(source->includepath);
  // #include glues the file name directly onto this path, so "scripts" is stored as "scripts/". An
  // empty path stays empty and adds nothing to the name.
  if (len && source->includepath[len - 1] != '\\' && source->includepath[len - 1] != '/') {
    Y_strcat(source->includepath, sizeof(source->includepath), "/");
  }
}

// Stores the caller's pointer and makes no copy of the list.
void PC_SetPunctuations(pc_source_t *source, punctuation_t *p) { source->punctuations = p; }

void PC_SetBaseFolder(const char *path) { PS_SetBaseFolder(path); }

// ---------------------------------------------------------------------------
// Source handles
// ---------------------------------------------------------------------------
namespace {

pc_source_t *HandleSource(int handle) {
  // Valid handles run from 1 to MAX_SOURCEFILES - 1, which is 63. A free slot within that range
  // gives null as well, so callers need only one test.
  if (handle < 1 || handle >= MAX_SOURCEFILES) return nullptr;
  return sourceFiles[handle];
}

}  // namespace

// Takes the lowest free slot. The result is 0 both when the table is full and when the file cannot
// be loaded; a failed load leaves the slot null and therefore free.
int PC_LoadSourceHandle(const char *filename) {
  int i;
  for (i = 1; i < MAX_SOURCEFILES; i++) {
    if (!sourceFiles[i]) break;
  }
  if (i >= MAX_SOURCEFILES) return 0;
  PS_SetBaseFolder("");
  sourceFiles[i] = LoadSourceFile(filename);
  if (!sourceFiles[i]) return 0;
  return i;
}

int PC_FreeSourceHandle(int handle) {
  pc_source_t *source = HandleSource(handle);
  if (!source) return 0;
  FreeSource(source);
  // Clearing the slot makes the number available again and lets later calls with the old handle
  // return 0 instead of reaching freed memory.
  sourceFiles[handle] = nullptr;
  return 1;
}

int PC_ReadTokenHandle(int handle, pc_handle_token_t *pc_token) {
  pc_source_t *source = HandleSource(handle);
  if (!source) return 0;
  script_token_t token;
  // The fields are copied out even when the read fails, so they need defined values from the
  // start.
  memset(&token, 0, sizeof(token));
  int ret = PC_ReadToken(source, &token);
  Y_strncpyz(pc_token->string, token.string, sizeof(pc_token->string));
  pc_token->type = token.type;
  pc_token->subtype = token.subtype;
  pc_token->intvalue = static_cast<int>(token.intvalue);
  pc_token->floatvalue = static_cast<float>(token.floatvalue);
  pc_token->line = token.line;
  pc_token->linescrossed = token.linescrossed;
  // Only the text loses its quotes; the subtype was copied before and still counts them. "ab" is
  // handed over as ab with subtype 4.
  if (pc_token->type == TOKEN_STRING) StripDoubleQuotes(pc_token->string);
  return ret;
}

int PC_SourceFileAndLine(int handle, char *filename, int *line) {
  pc_source_t *source = HandleSource(handle);
  if (!source) return 0;
  // The caller's buffer has to hold 1024 characters, because no size is passed in.
  Y_strncpyz(filename, source->filename, 1024);
  *line = source->scriptstack ? source->scriptstack->line : 0;
  return 1;
}

void PC_UnreadLastTokenHandle(int handle) {
  pc_source_t *source = HandleSource(handle);
  if (source) PC_UnreadLastToken(source);
}

void PC_CheckOpenSourceHandles() {
  for (int i = 1; i < MAX_SOURCEFILES; i++) {
    if (sourceFiles[i]) {
      // Only reports and frees nothing. The name shown is that of the script being read, which may
      // be an included file.
      botimport.Print(PRINTTYPE_ERROR, "file %s still open in precompiler\n",
                      sourceFiles[i]->scriptstack ? sourceFiles[i]->scriptstack->filename : sourceFiles[i]->filename);
    }
  }
}
