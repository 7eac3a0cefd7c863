// Precompiler defines: the per-source hash table, #define and #undef,
// expansion with arguments, stringizing and pasting, and the global defines
// that every new source starts with.
//
// Expansion is bounded: every token an expansion makes records the chain
// of defines it came from, a define is not expanded again inside its own
// expansion, the chain is at most MAX_EXPANSION_DEPTH long, the tokens
// expansions leave waiting are at most MAX_EXPANDED_TOKENS, and one source
// makes at most MAX_DEFINE_EXPANSIONS expansions.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "botlib/lib_services.h"
#include "botlib/pc_local.h"
#include "shared/y_print.h"
#include "shared/y_string.h"

namespace {

// Stores macros and replaces their uses with tokens. PC_Directive_define parses a line into a
// pc_define_t in the source's hash table; for a name read later, PC_ExpandableDefine decides
// whether it may expand, and PC_ExpandDefineIntoSource builds the replacement and puts it in front
// of the source's waiting tokens, where further names in it can expand in turn. Global defines
// live in a separate list here, parsed by the same directive code through a temporary source, and
// are copied into a source's table. A define owns its token lists, so it must be unlinked before
// PC_FreeDefine.
pc_define_t *globaldefines;
// Last serial handed out. Serials start at 1 and identify a define in the expansion chains, so a
// redefinition under the same name counts as a different define.
int defineserial;

// The record and its name share one block: "MAX" adds 4 bytes after the struct. Freeing the define
// therefore frees the name, and name must never be freed by itself.
pc_define_t *AllocDefine(const char *name) {
  int length = static_cast<int>(strlen(name));
  auto *define = static_cast<pc_define_t *>(GetClearedMemory(static_cast<int>(sizeof(pc_define_t)) + length + 1));
  if (!define) Com_Error(ERROR_FATAL, "out of token space\n");
  define->name = reinterpret_cast<char *>(define + 1);
  memcpy(define->name, name, length + 1);
  define->serial = ++defineserial;
  return define;
}

// Appends in constant time. Both pointers must start null for a new list, and t must be a single
// token, because its next link is overwritten.
void AppendToken(script_token_t **first, script_token_t **last, script_token_t *t) {
  t->next = nullptr;
  if (*last) {
    (*last)->next = t;
  } else {
    *first = t;
  }
  *last = t;
}

// Compares addresses, not names, so another define of the same name stays. Walking the address of
// each link lets the head of the bucket be removed like any other entry. The define itself is not
// freed.
void RemoveDefineFromHash(pc_source_t *source, pc_define_t *define) {
  for (pc_define_t **link = &source->definehash[PC_NameHash(define->name)]; *link; link = &(*link)->hashnext) {
    if (*link == define) {
      *link = define->hashnext;
      return;
    }
  }
}

// The source's fixed defines would expand to these; nothing adds them.
int PC_ExpandBuiltinDefine(pc_source_t *source, script_token_t *deftoken, pc_define_t *define,
                           script_token_t **firsttoken, script_token_t **lasttoken) {
  script_token_t *token = PC_CopyToken(deftoken);
  time_t t = time(nullptr);
  char text[64];
  switch (define->builtin) {
    case BUILTIN_LINE:
      // The line comes from the token being replaced, not from where the reader has got to.
      snprintf(token->string, sizeof(token->string), "%d", deftoken->line);
      token->intvalue = static_cast<uint32_t>(deftoken->line);
      token->floatvalue = deftoken->line;
      token->type = TOKEN_NUMBER;
      token->subtype = NUMBER_DECIMAL | NUMBER_INTEGER;
      break;
    case BUILTIN_FILE:
      Y_strncpyz(token->string, source->scriptstack->filename, sizeof(token->string));
      token->type = TOKEN_NAME;
      token->subtype = static_cast<int>(strlen(token->string));
      break;
    case BUILTIN_DATE:
    case BUILTIN_TIME: {
      struct tm local;
      localtime_r(&t, &local);
      if (define->builtin == BUILTIN_DATE) {
        // The quotes are part of the text. %e pads a one-digit day with a space, so the fifth of
        // March 2001 gives "Mar  5 2001" with two spaces.
        strftime(text, sizeof(text), "\"%b %e %Y\"", &local);
      } else {
        strftime(text, sizeof(text), "\"%H:%M:%S\"", &local);
      }
      Y_strncpyz(token->string, text, sizeof(token->string));
      token->type = TOKEN_NAME;
      token->subtype = static_cast<int>(strlen(token->string));
      break;
    }
    default:
      // An unknown kind counts as success but yields no token.
      PC_FreeToken(token);
      *firsttoken = nullptr;
      *lasttoken = nullptr;
      return 1;
  }
  *firsttoken = token;
  *lasttoken = token;
  return 1;
}

// Resets each slot to null, so freeing the same array twice does no harm.
void FreeParms(script_token_t **parms, int count) {
  for (int i = 0; i < count; i++) {
    PC_FreeTokenList(parms[i]);
    parms[i] = nullptr;
  }
}

// Collects the arguments of one use; argument names that are defines are
// expanded as they are read.
int PC_ReadDefineParms(pc_source_t *source, pc_define_t *define, script_token_t **parms, int maxparms) {
  script_token_t token;
  if (!PC_ReadSourceToken(source, &token)) {
    SourceError(source, "define %s missing parms", define->name);
    return 0;
  }
  // Checked before the loop below writes to parms, which has only maxparms slots.
  if (define->numparms > maxparms) {
    SourceError(source, "define with more than %d parameters", maxparms);
    return 0;
  }
  for (int i = 0; i < define->numparms; i++) parms[i] = nullptr;
  if (strcmp(token.string, "(")) {
    // The token belongs to the text after the name, so it goes back before the use is refused.
    PC_UnreadSourceToken(source, &token);
    SourceError(source, "define %s missing parms", define->name);
    return 0;
  }
  script_token_t *lasts[MAX_DEFINEPARMS] = {};
  int numparms = 0;
  // Counts open parentheses, starting with the one just read; a comma separates arguments only at
  // depth 1. In F((a,b),c) the first comma is met at depth 2, so the arguments are "(a,b)" and
  // "c".
  int indent = 1;
  for (int done = 0; !done;) {
    // Reached after a comma that starts one argument too many. With two parameters, F(a,b,c) stops
    // after the second comma, before c is read. The message is a warning, but the use fails.
    if (numparms >= define->numparms) {
      SourceWarning(source, "define %s has too many parms", define->name);
      FreeParms(parms, define->numparms);
      return 0;
    }
    parms[numparms] = nullptr;
    lasts[numparms] = nullptr;
    // Stays 1 until the argument gets its first token, so F(,b) warns at the comma; the empty
    // argument is still accepted as a null list.
    int lastcomma = 1;
    for (;;) {
      if (!PC_ReadSourceToken(source, &token)) {
        SourceError(source, "define %s incomplete", define->name);
        FreeParms(parms, define->numparms);
        return 0;
      }
      if (!strcmp(token.string, ",") && indent <= 1) {
        if (lastcomma) SourceWarning(source, "too many comma's");
        numparms++;
        // Guards the arrays when the define itself has maxparms parameters; a smaller define is
        // caught at the top of the loop.
        if (numparms >= maxparms) {
          SourceError(source, "define %s with too many parms", define->name);
          FreeParms(parms, define->numparms);
          return 0;
        }
        break;
      }
      lastcomma = 0;
      if (!strcmp(token.string, "(")) {
        indent++;
      } else if (!strcmp(token.string, ")")) {
        if (--indent <= 0) {
          // Only the last slot is tested. F(a) for two parameters warns and goes on, and the
          // missing argument expands to nothing.
          if (!parms[define->numparms - 1]) SourceWarning(source, "too few define parms");
          done = 1;
          break;
        }
      } else if (token.type == TOKEN_NAME) {
        pc_define_t *newdefine = PC_ExpandableDefine(source, &token);
        // The expansion goes to the front of the source and the loop reads it back from there, so
        // commas and parentheses in it count as if they had been written in the use. Stringizing
        // also sees the expanded text: if N is 3 and S(x) is #x, S(N) gives "3".
        if (newdefine) {
          if (!PC_ExpandDefineIntoSource(source, &token, newdefine)) {
            FreeParms(parms, define->numparms);
            return 0;
          }
          continue;
        }
      }
      AppendToken(&parms[numparms], &lasts[numparms], PC_CopyToken(&token));
    }
  }
  return 1;
}

// One string token of the argument's texts, joined with nothing between.
script_token_t *PC_StringizeTokens(const script_token_t *tokens, const script_token_t *deftoken) {
  script_token_t token;
  memset(&token, 0, sizeof(token));
  token.type = TOKEN_STRING;
  token.line = deftoken->line;
  char *text = token.string;
  int len = 0;
  text[len++] = '\"';
  for (const script_token_t *t = tokens; t; t = t->next) {
    // Stops two short of MAX_TOKEN to leave room for the closing quote and the terminator; longer
    // text is cut without a message. An empty argument gives just the two quotes.
    for (const char *p = t->string; *p && len < MAX_TOKEN - 2; p++) text[len++] = *p;
  }
  text[len++] = '\"';
  text[len] = 0;
  token.subtype = len;
  return PC_CopyToken(&token);
}

// Changes t1 in place and leaves t2 to the caller. A name takes a following name or number and
// stays a name: "weapon" and "3" become "weapon3" with subtype 7. Two strings are joined as
// strings, and other pairs are refused.
int PC_MergeTokens(pc_source_t *source, script_token_t *t1, const script_token_t *t2) {
  bool fits;
  if (t1->type == TOKEN_NAME && (t2->type == TOKEN_NAME || t2->type == TOKEN_NUMBER)) {
    const size_t len1 = strlen(t1->string);
    const size_t len2 = strlen(t2->string);
    // Strictly less than, because the terminator needs a byte too.
    fits = len1 + len2 < MAX_TOKEN;
    if (fits) {
      memcpy(t1->string + len1, t2->string, len2 + 1);
      t1->subtype = static_cast<int>(len1 + len2);
    }
  } else if (t1->type == TOKEN_STRING && t2->type == TOKEN_STRING) {
    fits = PC_JoinStringTokens(t1, t2, MAX_TOKEN - 1);
  } else {
    SourceError(source, "can't merge %s with %s", t1->string, t2->string);
    return 0;
  }
  if (!fits) {
    SourceError(source, "can't merge %s with %s: the result is longer than %d characters", t1->string, t2->string,
                MAX_TOKEN - 1);
    return 0;
  }
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The hash table
// ---------------------------------------------------------------------------
int PC_NameHash(const char *name) {
  // Unsigned, so a long name wraps instead of overflowing. The signed char cast gives the same sum
  // whether or not plain char is signed.
  uint32_t sum = 0;
  for (int i = 0; name[i]; i++) sum += static_cast<uint32_t>(static_cast<signed char>(name[i]) * (119 + i));
  int32_t hash = static_cast<int32_t>(sum);
  // The mask gives an index within the table even for a negative hash, and reaches all buckets
  // only while DEFINEHASHSIZE is a power of two.
  return (hash ^ (hash >> 10) ^ (hash >> 20)) & (DEFINEHASHSIZE - 1);
}

// Inserts at the head without looking for duplicates, so a later define hides an earlier one of
// the same name.
void PC_AddDefineToHash(pc_define_t *define, pc_define_t **definehash) {
  int hash = PC_NameHash(define->name);
  define->hashnext = definehash[hash];
  definehash[hash] = define;
}

pc_define_t *PC_FindHashedDefine(pc_define_t **definehash, const char *name) {
  for (pc_define_t *d = definehash[PC_NameHash(name)]; d; d = d->hashnext) {
    if (!strcmp(d->name, name)) return d;
  }
  return nullptr;
}

// Follows the next links of a plain list such as the global defines; the hash buckets are chained
// through hashnext instead.
pc_define_t *PC_FindDefine(pc_define_t *defines, const char *name) {
  for (pc_define_t *d = defines; d; d = d->next) {
    if (!strcmp(d->name, name)) return d;
  }
  return nullptr;
}

// The returned position is also the index of the argument in the array filled by
// PC_ReadDefineParms, so parameter order must be kept. Returns -1 when the name is no parameter.
int PC_FindDefineParm(const pc_define_t *define, const char *name) {
  int i = 0;
  for (const script_token_t *p = define->parms; p; p = p->next, i++) {
    if (!strcmp(p->string, name)) return i;
  }
  return -1;
}

// Does not unlink: the define must already be out of its bucket or list, or a dangling pointer
// stays behind.
void PC_FreeDefine(pc_define_t *define) {
  PC_FreeTokenList(define->parms);
  PC_FreeTokenList(define->tokens);
  FreeMemory(define);
}

// Copies both token lists, so either define can be freed without touching the other. The copy gets
// its own serial, and its links start null.
pc_define_t *PC_CopyDefine(pc_source_t *, const pc_define_t *define) {
  pc_define_t *newdefine = AllocDefine(define->name);
  newdefine->flags = define->flags;
  newdefine->builtin = define->builtin;
  newdefine->numparms = define->numparms;
  script_token_t *last = nullptr;
  for (const script_token_t *t = define->tokens; t; t = t->next) AppendToken(&newdefine->tokens, &last, PC_CopyToken(t));
  last = nullptr;
  for (const script_token_t *t = define->parms; t; t = t->next) AppendToken(&newdefine->parms, &last, PC_CopyToken(t));
  return newdefine;
}

// A source needs its own copies, since hashnext can hold only one table's chain and #undef frees
// the define. A later change to the global list does not reach sources already set up.
void PC_AddGlobalDefinesToSource(pc_source_t *source) {
  for (pc_define_t *define = globaldefines; define; define = define->next) {
    PC_AddDefineToHash(PC_CopyDefine(source, define), source->definehash);
  }
}

void PC_PrintDefineHashTable(pc_define_t **definehash) {
  for (int i = 0; i < DEFINEHASHSIZE; i++) {
    Log_Write("%4d:", i);
    for (pc_define_t *d = definehash[i]; d; d = d->hashnext) Log_Write(" %s", d->name);
    Log_Write("\n");
  }
}

void PC_AddBuiltinDefines(pc_source_t *source) {
  static const struct {
    const char *name;
    int builtin;
  } builtin[] = {{"__LINE__", BUILTIN_LINE}, {"__FILE__", BUILTIN_FILE}, {"__DATE__", BUILTIN_DATE},
                 {"__TIME__", BUILTIN_TIME}};
  for (const auto &b : builtin) {
    pc_define_t *define = AllocDefine(b.name);
    // The fixed flag makes #undef and #define leave these alone.
    define->flags = DEFINE_FIXED;
    define->builtin = b.builtin;
    PC_AddDefineToHash(define, source->definehash);
  }
}

// ---------------------------------------------------------------------------
// #define and #undef
// ---------------------------------------------------------------------------
int PC_Directive_undef(pc_source_t *source) {
  // While skip is above 0 the directive has no effect and counts as a success.
  if (source->skip > 0) return 1;
  script_token_t token;
  if (!PC_ReadLine(source, &token)) {
    SourceError(source, "undef without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    PC_UnreadSourceToken(source, &token);
    SourceError(source, "expected name, found %s", token.string);
    return 0;
  }
  pc_define_t *define = PC_FindHashedDefine(source->definehash, token.string);
  // Removing a name that is not defined is not an error.
  if (!define) return 1;
  if (define->flags & DEFINE_FIXED) {
    // Only a warning, and the directive succeeds; redefining a fixed define is an error and fails.
    SourceWarning(source, "can't undef %s", token.string);
    return 1;
  }
  RemoveDefineFromHash(source, define);
  PC_FreeDefine(define);
  return 1;
}

int PC_Directive_define(pc_source_t *source) {
  if (source->skip > 0) return 1;
  script_token_t token;
  if (!PC_ReadLine(source, &token)) {
    SourceError(source, "#define without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    PC_UnreadSourceToken(source, &token);
    SourceError(source, "expected name after #define, found %s", token.string);
    return 0;
  }
  pc_define_t *define = PC_FindHashedDefine(source->definehash, token.string);
  if (define) {
    if (define->flags & DEFINE_FIXED) {
      SourceError(source, "can't redefine %s", token.string);
      return 0;
    }
    SourceWarning(source, "redefinition of %s", token.string);
    // PC_Directive_undef reads the name itself, so it has to be put back first.
    PC_UnreadSourceToken(source, &token);
    if (!PC_Directive_undef(source)) return 0;
  }
  // In the table at once: a failure below leaves what was read so far.
  define = AllocDefine(token.string);
  PC_AddDefineToHash(define, source->definehash);
  // A name with nothing after it is a valid define without tokens.
  if (!PC_ReadLine(source, &token)) return 1;
  // White space decides: "F(a)" starts a parameter list, while in "F (a)" the parenthesis already
  // belongs to the body.
  if (!PC_WhiteSpaceBeforeToken(&token) && !strcmp(token.string, "(")) {
    // The parameter list is read from the directive's own line, without
    // directives or expansion: a "#" in it is an invalid parameter, and a
    // define named in it is the name, not its expansion.
    script_token_t next;
    int empty = 0;
    if (PC_ReadLine(source, &next)) {
      empty = !strcmp(next.string, ")");
      // The token is the first parameter, so it goes back for the loop below. An empty list skips
      // the loop and leaves numparms at 0.
      if (!empty) PC_UnreadSourceToken(source, &next);
    }
    if (!empty) {
      script_token_t *last = nullptr;
      for (;;) {
        if (!PC_ReadLine(source, &token)) {
          SourceError(source, "expected define parameter");
          return 0;
        }
        if (token.type != TOKEN_NAME) {
          SourceError(source, "invalid define parameter");
          return 0;
        }
        // Names must differ, because the body is matched to arguments by name and the first match
        // would win.
        if (PC_FindDefineParm(define, token.string) >= 0) {
          SourceError(source, "two the same define parameters");
          return 0;
        }
        script_token_t *t = PC_CopyToken(&token);
        PC_ClearTokenWhiteSpace(t);
        AppendToken(&define->parms, &last, t);
        define->numparms++;
        if (!PC_ReadLine(source, &token)) {
          SourceError(source, "define parameters not terminated");
          return 0;
        }
        if (!strcmp(token.string, ")")) break;
        if (strcmp(token.string, ",")) {
          SourceError(source, "define not terminated");
          return 0;
        }
      }
    }
    // Parameters without a body are accepted too. Otherwise the token read here is the first one
    // of the body.
    if (!PC_ReadLine(source, &token)) return 1;
  }
  script_token_t *last = nullptr;
  // Starts with the token already in hand, hence the test at the end. The continue below jumps to
  // that test, so it still reads the next token.
  do {
    // The define's own name is dropped from its body; an error is printed, but the define is kept
    // without it.
    if (token.type == TOKEN_NAME && !strcmp(token.string, define->name)) {
      SourceError(source, "recursive define (removed recursion)");
      continue;
    }
    script_token_t *t = PC_CopyToken(&token);
    PC_ClearTokenWhiteSpace(t);
    AppendToken(&define->tokens, &last, t);
  } while (PC_ReadLine(source, &token));
  // "##" needs a token on both sides, so it may not open or close the body. last is set whenever
  // tokens is.
  if (define->tokens && (!strcmp(define->tokens->string, "##") || !strcmp(last->string, "##"))) {
    SourceError(source, "define with misplaced ##");
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Expansion
// ---------------------------------------------------------------------------
pc_define_t *PC_ExpandableDefine(pc_source_t *source, const script_token_t *token) {
  pc_define_t *define = PC_FindHashedDefine(source->definehash, token->string);
  if (!define) return nullptr;
  for (int i = 0; i < token->expansiondepth; i++) {
    if (token->expandedfrom[i] == define->serial) return nullptr;
  }
  return define;
}

// Builds a detached token list owned by the caller. Arguments are put in first, then "##" pairs
// are merged, and last each token gets its expansion chain. Both results stay null on failure.
int PC_ExpandDefine(pc_source_t *source, script_token_t *deftoken, pc_define_t *define, script_token_t **firsttoken,
                    script_token_t **lasttoken) {
  *firsttoken = nullptr;
  *lasttoken = nullptr;
  if (define->builtin) return PC_ExpandBuiltinDefine(source, deftoken, define, firsttoken, lasttoken);
  script_token_t *parms[MAX_DEFINEPARMS] = {};
  if (define->numparms) {
    if (!PC_ReadDefineParms(source, define, parms, MAX_DEFINEPARMS)) return 0;
  }
  script_token_t *first = nullptr;
  script_token_t *last = nullptr;
  for (script_token_t *dt = define->tokens; dt; dt = dt->next) {
    if (!strcmp(dt->string, "#")) {
      // Looks ahead at the token after "#"; if it is no parameter, the "#" is dropped with a
      // warning and that token is handled normally next.
      int parmnum = dt->next ? PC_FindDefineParm(define, dt->next->string) : -1;
      if (parmnum < 0) {
        SourceWarning(source, "stringizing operator without define parameter");
        continue;
      }
      // Steps over the parameter name, which would otherwise be put in a second time.
      dt = dt->next;
      AppendToken(&first, &last, PC_StringizeTokens(parms[parmnum], deftoken));
      continue;
    }
    int parmnum = dt->type == TOKEN_NAME ? PC_FindDefineParm(define, dt->string) : -1;
    if (parmnum >= 0) {
      // Copies the argument each time, since a parameter can occur more than once in the body and
      // the originals are freed below.
      for (script_token_t *pt = parms[parmnum]; pt; pt = pt->next) AppendToken(&first, &last, PC_CopyToken(pt));
      continue;
    }
    AppendToken(&first, &last, PC_CopyToken(dt));
  }
  FreeParms(parms, define->numparms < MAX_DEFINEPARMS ? define->numparms : MAX_DEFINEPARMS);
  // Pasting: a token, "##" and a third token become one.
  for (script_token_t *t = first; t;) {
    script_token_t *merge = t->next;
    if (merge && !strcmp(merge->string, "##") && merge->next) {
      script_token_t *t2 = merge->next;
      if (!PC_MergeTokens(source, t, t2)) {
        PC_FreeTokenList(first);
        return 0;
      }
      // t is not advanced after a merge, so a chain is pasted from left to right: a ## b ## c
      // first becomes ab ## c, then abc.
      t->next = t2->next;
      // The caller links the waiting tokens behind last, so it must not point to the token freed
      // below.
      if (last == t2) last = t;
      PC_FreeToken(merge);
      PC_FreeToken(t2);
      continue;
    }
    t = t->next;
  }
  // Every token remembers which defines it came from.
  for (script_token_t *t = first; t; t = t->next) {
    // The new chain is that of the replaced token plus this define. A use at depth 2 gives tokens
    // of depth 3, with this serial at index 2; the depth test in PC_ExpandDefineIntoSource keeps
    // that index below MAX_EXPANSION_DEPTH.
    memcpy(t->expandedfrom, deftoken->expandedfrom, deftoken->expansiondepth * sizeof(int));
    t->expandedfrom[deftoken->expansiondepth] = define->serial;
    t->expansiondepth = deftoken->expansiondepth + 1;
    t->linescrossed = 0;  // an expansion is read as part of the line it is used on
  }
  *firsttoken = first;
  *lasttoken = last;
  return 1;
}

int PC_ExpandDefineIntoSource(pc_source_t *source, script_token_t *deftoken, pc_define_t *define) {
  if (deftoken->expansiondepth >= MAX_EXPANSION_DEPTH) {
    SourceError(source, "define %s expanded inside more than %d other expansions", define->name,
                MAX_EXPANSION_DEPTH);
    return 0;
  }
  // Counts attempts over the whole source and is not reset here, so expansions that fail later
  // count as well.
  if (++source->numexpansions > MAX_DEFINE_EXPANSIONS) {
    SourceError(source, "define %s makes more than %d expansions in one source", define->name, MAX_DEFINE_EXPANSIONS);
    return 0;
  }
  script_token_t *first;
  script_token_t *last;
  if (!PC_ExpandDefine(source, deftoken, define, &first, &last)) return 0;
  if (!first || !last) return 0;
  int count = 0;
  for (script_token_t *t = first; t; t = t->next) count++;
  // Tested before linking, so a refused expansion leaves the waiting tokens as they were and only
  // the new list has to be freed.
  if (source->numunread + count > MAX_EXPANDED_TOKENS) {
    SourceError(source, "define %s expands to more than %d waiting tokens", define->name, MAX_EXPANDED_TOKENS);
    PC_FreeTokenList(first);
    return 0;
  }
  // Goes in front of what is already waiting, so the expansion is read before the text that
  // followed the use. numunread must grow by the same count to match the list.
  last->next = source->tokens;
  source->tokens = first;
  source->numunread += count;
  return 1;
}

// ---------------------------------------------------------------------------
// Global defines
// ---------------------------------------------------------------------------
pc_define_t *PC_DefineFromString(const char *string) {
  script_reader_t *script = LoadScriptMemory(string, static_cast<int>(strlen(string)), "*extern");
  if (!script) return nullptr;
  auto *src = static_cast<pc_source_t *>(GetClearedMemory(static_cast<int>(sizeof(pc_source_t))));
  auto *hash =
      static_cast<pc_define_t **>(GetClearedMemory(DEFINEHASHSIZE * static_cast<int>(sizeof(pc_define_t *))));
  if (!src || !hash) {
    // Either allocation may have succeeded alone, so each is released separately, along with the
    // script.
    if (src) FreeMemory(src);
    if (hash) FreeMemory(hash);
    FreeScript(script);
    return nullptr;
  }
  Y_strncpyz(src->filename, "*extern", sizeof(src->filename));
  src->scriptstack = script;
  src->definehash = hash;
  int res = PC_Directive_define(src);
  PC_FreeTokenList(src->tokens);
  pc_define_t *define = nullptr;
  // The table started empty and one directive ran, so the first entry found is the only one.
  // Freeing the table does not free the define.
  for (int i = 0; i < DEFINEHASHSIZE; i++) {
    if (hash[i]) {
      define = hash[i];
      break;
    }
  }
  FreeMemory(hash);
  FreeMemory(src);
  FreeScript(script);
  if (!res) {
    // The directive enters a define in the table before parsing the rest, so a failed parse can
    // leave a partial one to free.
    if (define) PC_FreeDefine(define);
    return nullptr;
  }
  return define;
}

// The source's table takes over the define. An earlier define of the same name is not removed,
// only hidden.
int PC_AddDefine(pc_source_t *source, const char *string) {
  pc_define_t *define = PC_DefineFromString(string);
  if (!define) return 0;
  PC_AddDefineToHash(define, source->definehash);
  return 1;
}

// Chained through next, apart from any source's table; only sources that later call
// PC_AddGlobalDefinesToSource receive it.
int PC_AddGlobalDefine(const char *string) {
  pc_define_t *define = PC_DefineFromString(string);
  if (!define) return 0;
  define->next = globaldefines;
  globaldefines = define;
  return 1;
}

// Removes the first match only and returns 0 when there is none. Copies already in a source stay
// valid, as they share nothing with the global define.
int PC_RemoveGlobalDefine(const char *name) {
  for (pc_define_t **link = &globaldefines; *link; link = &(*link)->next) {
    if (!strcmp((*link)->name, name)) {
      pc_define_t *define = *link;
      *link = define->next;
      PC_FreeDefine(define);
      return 1;
    }
  }
  return 0;
}

void PC_RemoveAllGlobalDefines() {
  while (globaldefines) {
    pc_define_t *define = globaldefines;
    // The head moves on before the free, because the next link lies inside the freed record.
    globaldefines = define->next;
    PC_FreeDefine(define);
  }
}
