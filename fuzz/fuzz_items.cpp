// Item config files: the input is an item config, read by the goal AI's
// reader with room for a small number of descriptions so that the "too
// many" path is reached too; every description read must carry a
// terminated class name and its own number. The library sees a fake
// engine (fuzz_botlib_env) that serves the one file from the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "botlib/ai/goal_ai.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "fuzz_botlib_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return -1;
  BotFuzz_Start(data, size, "fuzz_items.c");
  LibVarSet("max_iteminfo", "16");
  item_config_t *ic = LoadItemConfig("fuzz_items.c");
  if (ic) {
    if (ic->numiteminfo < 0 || ic->numiteminfo > 16) abort();
    for (int i = 0; i < ic->numiteminfo; i++) {
      const item_info_t &info = ic->iteminfo[i];
      if (!memchr(info.classname, 0, sizeof(info.classname))) abort();
      if (!memchr(info.name, 0, sizeof(info.name)) || !memchr(info.model, 0, sizeof(info.model))) abort();
      if (info.number != i) abort();
    }
    FreeMemory(ic);
  }
  PC_RemoveAllGlobalDefines();
  LibVarDeAllocAll();
  BotFuzz_Finish();
  return 0;
}
