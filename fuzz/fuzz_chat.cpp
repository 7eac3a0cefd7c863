// The bot chat files and chat text: the first input byte chooses what the
// rest is. 0-3: a synonym, random string, match template or reply chat
// file, read through the library's own reader and then used to match and
// compose a few fixed texts. 4: a heard message and a stored line, tidied,
// matched and composed over small fixed lists. The library sees a fake
// engine (fuzz_botlib_env) that serves the one file from the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "botlib/ai/chat_files.h"
#include "botlib/ai/chat_match.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "fuzz_botlib_env.h"

namespace {

// Fixed lists for the text reader.
synonym_word_t words[2] = {{const_cast<char *>("hi"), 1, &words[1]}, {const_cast<char *>("hello"), 2, nullptr}};
synonym_group_t group = {1, 3, &words[0], nullptr};
random_string_item_t item = {const_cast<char *>("pie \x01v0\x01"), nullptr};
random_string_group_t food = {const_cast<char *>("food"), 1, &item, nullptr};
match_alternative_t says = {const_cast<char *>(" says "), nullptr};
match_piece_t var1 = {MATCH_PIECE_VARIABLE, nullptr, 1, nullptr};
match_piece_t saysPiece = {MATCH_PIECE_STRING, &says, 0, &var1};
match_piece_t var0 = {MATCH_PIECE_VARIABLE, nullptr, 0, &saysPiece};
match_template_t saysTemplate = {1, 10, 1, &var0, nullptr};

void UseLists(const char *heard, const char *line) {
  match_result_t match;
  memset(&match, 0, sizeof(match));
  char text[MAX_COMPOSED_MESSAGE_SIZE];
  snprintf(text, sizeof(text), "%s", heard);
  UnifyWhiteSpaces(text);
  BotReplaceSynonyms(text, 0xffffffffu);
  BotReplaceReplySynonyms(text, sizeof(text), 0xffffffffu);
  BotFindMatch(text, &match, 0xffffffffu);
  char variable[MAX_CHAT_MESSAGE_SIZE];
  for (int i = 0; i < MAX_MATCH_VARIABLES; i++) BotMatchVariable(&match, i, variable, sizeof(variable));
  char composed[MAX_COMPOSED_MESSAGE_SIZE];
  BotComposeChatMessage(composed, line, 0xffffffffu, &match, 0xffffffffu, 0);
  BotComposeChatMessage(composed, line, 0xffffffffu, &match, 0xffffffffu, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  const int reader = data[0] % 5;
  static const char *const kPaths[] = {"syn.c", "rnd.c", "match.c", "rchat.c", "none.c"};
  BotFuzz_Start(data + 1, size - 1, kPaths[reader], true);
  switch (reader) {
    case 0:
      synonyms = BotLoadSynonyms("syn.c");
      UseLists("hello says hi there", "\x01v0\x01 and \x01v1\x01");
      break;
    case 1:
      randomstrings = BotLoadRandomStrings("rnd.c");
      for (random_string_group_t *g = randomstrings; g; g = g->next) {
        for (random_string_item_t *i = g->first_item; i; i = i->next) UseLists("Bob says hi", i->text);
      }
      break;
    case 2:
      matchtemplates = BotLoadMatchTemplates("match.c");
      UseLists("Bob says hi there", "\x01v0\x01");
      UseLists("hello", "\x01v1\x01");
      break;
    case 3:
      replychats = BotLoadReplyChat("rchat.c");
      BotCheckReplyChatIntegrety(replychats);
      break;
    default: {
      // The heard message up to the first 0 byte, the rest the line.
      std::vector<char> text(data + 1, data + size);
      text.push_back(0);
      const char *heard = text.data();
      const char *line = heard + strlen(heard);
      if (line < text.data() + text.size() - 1) line++;
      synonyms = &group;
      randomstrings = &food;
      matchtemplates = &saysTemplate;
      UseLists(heard, line);
      synonyms = nullptr;
      randomstrings = nullptr;
      matchtemplates = nullptr;
      break;
    }
  }
  BotFreeChatFiles();
  PC_RemoveAllGlobalDefines();
  LibVarDeAllocAll();
  BotFuzz_Finish();
  return 0;
}
