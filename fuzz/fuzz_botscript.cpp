// The bot library's script readers. The first input byte chooses the
// reader and the lexer flags (its low five bits), the rest is the script:
//   0: the lexer alone over the text in memory;
//   1: the precompiler over the text in memory;
//   2: the precompiler over the file "fuzz.c" (the text), read through the
//      import table;
//   3: the game module's numbered source handle on "fuzz.c", with the
//      file-and-line query and an unread after every token.
// Every token is read to the end of the script; the fixed scripts the text
// may include are in fuzz_botlib_env.cpp.
#include <cstdlib>
#include <cstring>

#include "botlib/precompiler.h"
#include "fuzz_botlib_env.h"

namespace {

void ReadScript(script_reader_t *script, int flags) {
  SetScriptFlags(script, flags);
  script_token_t token;
  while (PS_ReadToken(script, &token)) {
    if (strnlen(token.string, MAX_TOKEN) == MAX_TOKEN) abort();
  }
}

void ReadSource(pc_source_t *source, int flags) {
  SetScriptFlags(source->scriptstack, flags);
  script_token_t token;
  while (PC_ReadToken(source, &token)) {
    if (strnlen(token.string, MAX_TOKEN) == MAX_TOKEN) abort();
  }
}

void ReadHandle() {
  const int handle = PC_LoadSourceHandle("fuzz.c");
  if (!handle) return;
  pc_handle_token_t token;
  for (int unread = 0; PC_ReadTokenHandle(handle, &token); unread ^= 1) {
    char filename[1024];
    int line = 0;
    if (!PC_SourceFileAndLine(handle, filename, &line)) abort();
    // Every other token is given back once and read again.
    if (unread) PC_UnreadLastTokenHandle(handle);
  }
  if (!PC_FreeSourceHandle(handle)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  BotFuzz_Start(data + 1, size - 1);
  const int flags = data[0] & 0x1f;
  const char *text = reinterpret_cast<const char *>(data + 1);
  const int length = static_cast<int>(size - 1);
  switch ((data[0] >> 5) & 3) {
    case 0:
      if (script_reader_t *script = LoadScriptMemory(text, length, "fuzz.c")) {
        ReadScript(script, flags);
        FreeScript(script);
      }
      break;
    case 1:
      if (pc_source_t *source = LoadSourceMemory(text, length, "fuzz.c")) {
        ReadSource(source, flags);
        FreeSource(source);
      }
      break;
    case 2:
      if (pc_source_t *source = LoadSourceFile("fuzz.c")) {
        ReadSource(source, flags);
        FreeSource(source);
      }
      break;
    default:
      ReadHandle();
      break;
  }
  BotFuzz_Finish();
  return 0;
}
