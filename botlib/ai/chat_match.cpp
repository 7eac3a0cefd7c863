// Chat text matching and message composition over the chat files' lists.
#include "botlib/ai/chat_match.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "botlib/ai/fuzzy_weights.h"
#include "botlib/lib_services.h"

namespace {

// The cast keeps bytes above 127 from reaching toupper as negative numbers, for which its
// behaviour is undefined.
int Upper(char c) { return toupper(static_cast<unsigned char>(c)); }

bool SameByte(char a, char b, int casesensitive) { return casesensitive ? a == b : Upper(a) == Upper(b); }

// Whether `word` stands exactly at p, followed by a space or the end.
bool WordAt(const char *p, const char *word) {
  size_t n = strlen(word);
  for (size_t i = 0; i < n; i++) {
    // A text that ends before the word does fails here at its terminator, so nothing behind it is
    // read.
    if (!p[i] || Upper(p[i]) != Upper(word[i])) return false;
  }
  return p[n] == ' ' || p[n] == 0;
}

// Puts `replacement` in place of the `oldlength` bytes at p when the text
// still fits its buffer; false otherwise.
bool ReplaceAt(char *text, int size, char *p, size_t oldlength, const char *replacement) {
  size_t len = strlen(text);
  size_t newlength = strlen(replacement);
  // The extra 1 is the terminator: a 10-character text that trades 3 bytes for 5 needs 13. The old
  // bytes must lie inside the text, or the unsigned subtraction wraps.
  if (len - oldlength + newlength + 1 > static_cast<size_t>(size)) return false;
  // The tail moves first, terminator included, because a longer replacement would overwrite it;
  // both ranges may overlap, hence memmove.
  memmove(p + newlength, p + oldlength, strlen(p + oldlength) + 1);
  memcpy(p, replacement, newlength);
  return true;
}

// Copies up to `length` characters of a variable's text, stopping at its
// terminator.
void CopyVariable(char *out, int size, const char *ptr, int length) {
  int n = 0;
  while (n < length && n < size - 1 && ptr[n]) {
    out[n] = ptr[n];
    n++;
  }
  out[n] = 0;
}

}  // namespace

int IsWhiteSpace(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 0;
  // strchr also finds the terminator, so 0 is tested first and counts as white space; loops over a
  // text must check for its end themselves. Unlisted characters such as "!" count as white space
  // too.
  if (c && strchr("()?:'[],-+_=", c)) return 0;
  return 1;
}

int StringContains(const char *str1, const char *str2, int casesensitive) {
  if (!str1 || !str2) return -1;
  int len1 = static_cast<int>(strlen(str1));
  int len2 = static_cast<int>(strlen(str2));
  // A longer str2 makes the bound negative and gives -1, while an empty one is found at 0. "cd" in
  // "abcd" is tried at 0, 1 and 2 and returns 2.
  for (int i = 0; i <= len1 - len2; i++) {
    int j = 0;
    while (str2[j] && SameByte(str1[i + j], str2[j], casesensitive)) j++;
    if (!str2[j]) return i;
  }
  return -1;
}

char *StringContainsWord(char *str1, const char *str2, int casesensitive) {
  int len1 = static_cast<int>(strlen(str1));
  int len2 = static_cast<int>(strlen(str2));
  // Only an upper bound: the cursor moves by whole words, so a word at offset k is reached within
  // k steps, and k is at most len1 - len2.
  int tries = len1 - len2 + 1;
  char *p = str1;
  for (int i = 0; i < tries; i++) {
    int j = 0;
    while (str2[j] && p[j] && SameByte(p[j], str2[j], casesensitive)) j++;
    // The end is checked too, so "game" is not found in "games". The start of str1 counts as a
    // word start wherever the caller's pointer stands.
    if (!str2[j] && (p[j] == ' ' || p[j] == 0)) return p;
    // On to the next word start: the byte after the next space.
    while (*p && *p != ' ') p++;
    if (!*p) return nullptr;
    p++;
  }
  return nullptr;
}

void StringReplaceWords(char *text, int size, const char *word, const char *replacement) {
  size_t wordlength = strlen(word);
  size_t replength = strlen(replacement);
  if (!wordlength || !replength) return;
  char *p = StringContainsWord(text, word, 0);
  while (p) {
    // An occurrence inside the replacement (game in "good game") stays.
    char *r = StringContainsWord(text, replacement, 0);
    while (r && !(r <= p && p < r + replength)) r = StringContainsWord(r + 1, replacement, 0);
    if (r) {
      // With "good game" for "game" in "a good game", p is at 7 and r at 2; 7 lies in the 9 bytes
      // from 2, so the search resumes at 11.
      p = StringContainsWord(r + replength, word, 0);
      continue;
    }
    if (!ReplaceAt(text, size, p, wordlength, replacement)) return;
    // Resuming behind the inserted text keeps its own words from being replaced again.
    p = StringContainsWord(p + replength, word, 0);
  }
}

void BotReplaceSynonymsInBuffer(char *text, int size, unsigned long context) {
  for (synonym_group_t *g = synonyms; g; g = g->next) {
    if (!(g->context & context)) continue;
    for (synonym_word_t *w = g->first_word->next; w; w = w->next) {
      StringReplaceWords(text, size, w->text, g->first_word->text);
    }
  }
}

void BotReplaceSynonyms(char *text, unsigned long context) {
  if (!text) return;
  // The caller's buffer size is not known: the text may grow to a stored
  // message's size, or to its own length if it is longer already.
  int size = static_cast<int>(strlen(text)) + 1;
  if (size < MAX_CHAT_MESSAGE_SIZE) size = MAX_CHAT_MESSAGE_SIZE;
  BotReplaceSynonymsInBuffer(text, size, context);
}

void BotReplaceWeightedSynonyms(char *text, int size, unsigned long context) {
  for (synonym_group_t *g = synonyms; g; g = g->next) {
    if (!(g->context & context)) continue;
    // Weighted draw: with weights 1 and 3 the total is 4, so a random value of 0.5 gives r = 2;
    // the running sums are 1 and 4, and the second word is chosen.
    float r = bot_random() * g->total_weight;
    if (r == 0) continue;
    float sum = 0;
    synonym_word_t *chosen = nullptr;
    for (synonym_word_t *w = g->first_word; w; w = w->next) {
      sum += w->weight;
      if (sum > r) {
        chosen = w;
        break;
      }
    }
    if (!chosen) continue;
    for (synonym_word_t *w = g->first_word; w; w = w->next) {
      // The canonical word is replaced like the others, so the text ends up with one wording for
      // the whole group.
      if (w != chosen) StringReplaceWords(text, size, w->text, chosen->text);
    }
  }
}

void BotReplaceReplySynonyms(char *text, int size, unsigned long context) {
  char *p = text;
  for (;;) {
    while (*p && static_cast<signed char>(*p) <= 32) p++;
    if (!*p) return;
    for (synonym_group_t *g = synonyms; g; g = g->next) {
      if (!(g->context & context)) continue;
      synonym_word_t *first = g->first_word;
      synonym_word_t *w;
      for (w = first->next; w; w = w->next) {
        // The second test protects a synonym that begins its own canonical form: with "good"
        // standing for "good game", a text that already reads "good game" is left alone.
        if (WordAt(p, w->text) && !WordAt(p, first->text)) break;
      }
      if (w) {
        // A replacement that does not fit leaves this word as it is, and the walk goes on with the
        // next one. The first group that matches ends the search for this word.
        ReplaceAt(text, size, p, strlen(w->text), first->text);
        break;
      }
    }
    while (static_cast<signed char>(*p) > 32) p++;
  }
}

void UnifyWhiteSpaces(char *text) {
  if (!text) return;
  char *p = text;
  while (*p) {
    char *start = p;
    while (*p && IsWhiteSpace(*p)) p++;
    if (p > start) {
      // A run between words becomes one space, while a run at either end is removed: "  hi!!
      // there." becomes "hi there".
      if (start > text && *p) {
        *start = ' ';
        memmove(start + 1, p, strlen(p) + 1);
        p = start + 1;
      } else {
        memmove(start, p, strlen(p) + 1);
        p = start;
      }
    }
    while (*p && !IsWhiteSpace(*p)) p++;
  }
}

void BotRemoveTildes(char *text) {
  char *out = text;
  for (const char *in = text; *in; in++) {
    if (*in != '~') *out++ = *in;
  }
  *out = 0;
}

int StringsMatch(match_piece_t *pieces, match_result_t *match) {
  char *p = match->string;
  int pending = -1;
  for (match_piece_t *piece = pieces; piece; piece = piece->next) {
    if (piece->kind == MATCH_PIECE_VARIABLE) {
      // The pointer leads into match->string, so a copied record must have its variables pointed
      // at the copy's own text, as BotReplyChat does.
      match->variables[piece->variable].ptr = p;
      pending = piece->variable;
      continue;
    }
    bool accepted = false;
    for (match_alternative_t *alt = piece->first_alternative; alt; alt = alt->next) {
      // An empty alternative accepts the piece without consuming text and leaves a pending
      // variable open for a later piece.
      if (!alt->text[0]) {
        accepted = true;
        break;
      }
      int i = StringContains(p, alt->text, 0);
      if (i < 0) continue;
      if (pending >= 0) {
        // The variable ends where the string is first found: a variable followed by " entered" on
        // "bob entered" gets length 3. Alternatives are tried in list order, and an accepted one
        // is not reconsidered when a later piece fails.
        match->variables[pending].length = static_cast<int>(p + i - match->variables[pending].ptr);
        pending = -1;
      } else if (i != 0) {
        continue;
      }
      p += i + strlen(alt->text);
      accepted = true;
      break;
    }
    if (!accepted) return 0;
  }
  if (pending >= 0) {
    match->variables[pending].length = static_cast<int>(strlen(match->variables[pending].ptr));
    return 1;
  }
  // With no variable left to take the rest, the pieces must have consumed the whole text.
  return *p == 0;
}

int BotFindMatch(const char *message, match_result_t *match, unsigned long context) {
  if (!match) return 0;
  size_t n = message ? strnlen(message, MAX_CHAT_MESSAGE_SIZE - 1) : 0;
  memcpy(match->string, message ? message : "", n);
  match->string[n] = 0;
  while (n > 0 && match->string[n - 1] == '\n') match->string[--n] = 0;
  for (match_template_t *t = matchtemplates; t; t = t->next) {
    if (!(t->context & context)) continue;
    // Clears what a failed template left behind, so that a match shows only its own variables. The
    // first matching template in list order wins.
    for (int i = 0; i < MAX_MATCH_VARIABLES; i++) match->variables[i].ptr = nullptr;
    if (StringsMatch(t->pieces, match)) {
      match->type = t->type;
      match->subtype = t->subtype;
      return 1;
    }
  }
  return 0;
}

void BotMatchVariable(match_result_t *match, int variable, char *buffer, int size) {
  if (variable < 0 || variable >= MAX_MATCH_VARIABLES) {
    botimport.Print(PRINTTYPE_FATAL, "BotMatchVariable: variable out of range\n");
    if (buffer && size > 0) buffer[0] = 0;
    return;
  }
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  if (!match) return;
  const match_variable_t &v = match->variables[variable];
  if (!v.ptr) return;
  // The record comes from the game module: only a text inside its own
  // string is copied.
  uintptr_t start = reinterpret_cast<uintptr_t>(match->string);
  uintptr_t ptr = reinterpret_cast<uintptr_t>(v.ptr);
  // The tests run in this order so that neither the cast of the length nor the unsigned
  // subtraction can wrap. A variable at offset 10 may be at most 140 long.
  if (ptr < start || ptr >= start + MAX_CHAT_MESSAGE_SIZE || v.length < 0 ||
      static_cast<uintptr_t>(v.length) > start + MAX_CHAT_MESSAGE_SIZE - ptr) {
    return;
  }
  int n = v.length < size - 1 ? v.length : size - 1;
  memcpy(buffer, v.ptr, n);
  buffer[n] = 0;
}

namespace {

// One pass; 1 when a random string was expanded, 0 when none was, -1
// after an error.
int ExpandPass(char *out, const char *message, unsigned long mcontext, match_result_t *match,
               unsigned long vcontext, int reply) {
  int pos = 0;
  int expanded = 0;
  const char *p = message;
  while (*p) {
    if (*p == ESCAPE_CHAR && p[1] == 'r') {
      char name[MAX_CHAT_MESSAGE_SIZE];
      int n = 0;
      for (p += 2; *p && *p != ESCAPE_CHAR; p++) {
        if (n < MAX_CHAT_MESSAGE_SIZE - 1) name[n++] = *p;
      }
      name[n] = 0;
      if (*p) p++;
      const char *text = RandomString(name);
      if (!text) {
        botimport.Print(PRINTTYPE_ERROR, "BotConstructChat: unknown random string %s\n", name);
        return -1;
      }
      int len = static_cast<int>(strlen(text));
      // At pos 140 a string of 9 characters still fits and one of 10 fails the whole pass.
      if (pos + len > MAX_CHAT_MESSAGE_SIZE - 1) {
        botimport.Print(PRINTTYPE_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
        return -1;
      }
      memcpy(out + pos, text, len);
      pos += len;
      // The inserted string may hold references of its own, so the caller has to run another pass.
      expanded = 1;
    } else if (*p == ESCAPE_CHAR && p[1] == 'v') {
      int num = 0;
      for (p += 2; *p && *p != ESCAPE_CHAR; p++) {
        // Clamping avoids signed overflow, and a clamped number stays at INT_MAX, which the range
        // check below rejects.
        if (*p >= '0' && *p <= '9') num = num > (INT_MAX - 9) / 10 ? INT_MAX : num * 10 + (*p - '0');
      }
      if (*p) p++;
      if (num < 0 || num >= MAX_MATCH_VARIABLES) {
        botimport.Print(PRINTTYPE_ERROR, "BotConstructChat: message %s variable %d out of range\n", message, num);
        return -1;
      }
      if (!match || !match->variables[num].ptr) continue;
      const match_variable_t &v = match->variables[num];
      char text[MAX_COMPOSED_MESSAGE_SIZE];
      // Synonyms are replaced in a copy, so the match's own text stays as it was for further
      // references.
      CopyVariable(text, sizeof(text), v.ptr, v.length);
      if (reply) {
        BotReplaceReplySynonyms(text, sizeof(text), vcontext);
      } else {
        BotReplaceSynonymsInBuffer(text, sizeof(text), vcontext);
      }
      int len = static_cast<int>(strlen(text));
      if (pos + len > MAX_CHAT_MESSAGE_SIZE - 1) {
        botimport.Print(PRINTTYPE_ERROR, "BotConstructChat: message %s too long\n", message);
        return -1;
      }
      memcpy(out + pos, text, len);
      pos += len;
    } else {
      if (*p == ESCAPE_CHAR) {
        botimport.Print(PRINTTYPE_FATAL, "BotConstructChat: message \"%s\" invalid escape char\n", message);
        p++;
        if (!*p) break;
      }
      out[pos++] = *p++;
      // Unlike an oversized insertion, this keeps the text cut at 150 characters; its terminator
      // then goes to out[150], so out must be larger than a stored message.
      if (pos >= MAX_CHAT_MESSAGE_SIZE) {
        botimport.Print(PRINTTYPE_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
        break;
      }
    }
  }
  out[pos] = 0;
  BotReplaceWeightedSynonyms(out, MAX_COMPOSED_MESSAGE_SIZE, mcontext);
  return expanded;
}

}  // namespace

int BotExpandChatMessage(char *out, const char *message, unsigned long mcontext, match_result_t *match,
                         unsigned long vcontext, int reply) {
  return ExpandPass(out, message, mcontext, match, vcontext, reply) > 0;
}

int BotComposeChatMessage(char *composed, const char *message, unsigned long mcontext, match_result_t *match,
                          unsigned long vcontext, int reply) {
  char work[MAX_COMPOSED_MESSAGE_SIZE];
  size_t n = strnlen(message, sizeof(work) - 1);
  memcpy(work, message, n);
  work[n] = 0;
  for (int pass = 0; pass < MAX_EXPANSION_PASSES; pass++) {
    int r = ExpandPass(composed, work, mcontext, match, vcontext, reply);
    if (r < 0) {
      // A failed pass returns before terminating its output, so the text is emptied here.
      composed[0] = 0;
      return 0;
    }
    if (r == 0) return 1;
    // The result becomes the next pass's input. A line with a random string takes at least two
    // passes, since only a pass that expands none ends the loop.
    strcpy(work, composed);
  }
  botimport.Print(PRINTTYPE_WARNING, "too many expansions in chat message\n");
  botimport.Print(PRINTTYPE_WARNING, "%s\n", composed);
  return 1;
}
