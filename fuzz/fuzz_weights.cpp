// Fuzzy weight files: the input is a weight file, read by the library's
// reader as a private copy; every weight it holds is then evaluated for a
// few fixed inventories (decided and undecided), the config is mutated,
// interbred with itself and scaled, and freed. The library sees a fake
// engine (fuzz_botlib_env) that serves the one file from the input.
#include <climits>
#include <cstdint>

#include "botlib/ai/fuzzy_weights.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "fuzz_botlib_env.h"

namespace {

// Nothing, counts going up from 0, and extreme values.
int inventories[3][MAX_FUZZY_INVENTORY];

void FillInventories() {
  for (int i = 0; i < MAX_FUZZY_INVENTORY; i++) {
    inventories[1][i] = i;
    inventories[2][i] = i % 2 ? INT_MAX : INT_MIN;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return -1;
  static bool filled;
  if (!filled) {
    FillInventories();
    filled = true;
  }
  BotFuzz_Start(data, size, "fuzz_w.c");
  LibVarSet("bot_reloadcharacters", "1");
  weight_config_t *wc = ReadWeightConfig("fuzz_w.c");
  if (wc) {
    for (const int *inventory : inventories) {
      for (int i = 0; i < wc->num_weights; i++) {
        FuzzyWeight(inventory, wc, i);
        FuzzyWeightUndecided(inventory, wc, i);
      }
    }
    if (wc->num_weights > 0) FindFuzzyWeight(wc, wc->weights[0].name);
    EvolveWeightConfig(wc);
    InterbreedWeightConfigs(wc, wc, wc);
    if (wc->num_weights > 0) ScaleWeight(wc, wc->weights[0].name, 0.5f);
    ScaleFuzzyBalanceRange(wc, 2);
    for (int i = 0; i < wc->num_weights; i++) FuzzyWeight(inventories[1], wc, i);
    FreeWeightConfig(wc);
  }
  BotShutdownWeights();
  PC_RemoveAllGlobalDefines();
  LibVarDeAllocAll();
  BotFuzz_Finish();
  return 0;
}
