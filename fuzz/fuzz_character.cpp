// Character files: the first input byte chooses the skill (0 to 10 in
// steps of 0.04), the rest is a character file loaded at that skill (the
// middle skills interpolate its skill 1 and 4 blocks); every
// characteristic is then read through each accessor, and the characters
// are released. The library sees a fake engine (fuzz_botlib_env) that
// serves the one file from the input; no default character exists.
#include <cstdint>

#include "botlib/ai/characters.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "fuzz_botlib_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  const float skill = static_cast<float>(data[0]) * 0.04f;
  BotFuzz_Start(data + 1, size - 1, "botfiles/bots/fuzz_c.c");
  const int handle = BotLoadCharacter("bots/fuzz_c.c", skill);
  if (handle) {
    char text[64];
    for (int i = 0; i < CHARACTERISTIC_FILE_INDEXES; i++) {
      Characteristic_Float(handle, i);
      Characteristic_BFloat(handle, i, 0, 1);
      Characteristic_Integer(handle, i);
      Characteristic_BInteger(handle, i, 0, 100);
      Characteristic_String(handle, i, text, sizeof(text));
    }
  }
  BotShutdownCharacters();
  PC_RemoveAllGlobalDefines();
  LibVarDeAllocAll();
  BotFuzz_Finish();
  return 0;
}
