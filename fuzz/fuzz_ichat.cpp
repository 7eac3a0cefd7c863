// Initial chat files: the input is a chat file read by the library's
// initial chat reader for the chat "tester"; every line it gave is then
// composed over empty chat lists, and the chat is freed. The library sees
// a fake engine (fuzz_botlib_env) that serves the one file from the input.
#include <cstdint>

#include "botlib/ai/chat_states.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "fuzz_botlib_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return -1;
  BotFuzz_Start(data, size, "ichat.c");
  initial_chat_t *chat = BotLoadInitialChat("ichat.c", "tester");
  if (chat) {
    match_result_t match = {};
    char composed[MAX_COMPOSED_MESSAGE_SIZE];
    for (initial_chat_type_t *t = chat->types; t; t = t->next) {
      for (chat_line_t *line = t->lines; line; line = line->next) {
        BotComposeChatMessage(composed, line->text, 1, &match, 0, 0);
      }
    }
    FreeMemory(chat);
  }
  PC_RemoveAllGlobalDefines();
  LibVarDeAllocAll();
  BotFuzz_Finish();
  return 0;
}
