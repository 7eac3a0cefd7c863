// The map's entity text as the bot library reads it at map load: the input
// is the text the engine hands over (cut at its first zero byte, as the
// engine's text is), parsed into the entity store, then walked with every
// lookup on every entity, including numbers outside the store, and read
// into the movement AI's mover table.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "botlib/ai/move_ai.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_entities.h"
#include "fuzz_botlib_env.h"

namespace {

std::vector<char> text;
char *EntityData() { return text.data(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return -1;
  BotFuzz_Start(data, 0, "fuzz.c", true);
  botimport.BSPEntityData = EntityData;
  text.assign(data, data + size);
  text.push_back(0);

  AAS_LoadBSPFile();
  char value[64];
  vector3_t v;
  float f;
  int i;
  for (int ent = -1; ent <= bspworld.numentities; ent++) {
    for (bspepair_t *ep = ent > 0 && ent < bspworld.numentities ? bspworld.entities[ent] : nullptr; ep;
         ep = ep->next) {
      // Every pair lies inside the one buffer, its texts terminated there.
      if (reinterpret_cast<uintptr_t>(ep) % 4) abort();
      AAS_ValueForBSPEpairKey(ent, ep->key, value, static_cast<int>(sizeof(value)));
      AAS_VectorForBSPEpairKey(ent, ep->key, v);
      AAS_FloatForBSPEpairKey(ent, ep->key, &f);
      AAS_IntForBSPEpairKey(ent, ep->key, &i);
    }
    AAS_ValueForBSPEpairKey(ent, "classname", value, 1);
    AAS_IntForBSPEpairKey(ent, "", &i);
  }
  for (int ent = 0, n = 0; (ent = AAS_NextBSPEntity(ent)) != 0; n++) {
    if (n > MAX_BSPENTITIES) abort();
  }
  // The mover table from the entities' "model" values.
  BotSetBrushModelTypes();
  for (int m = 0; m < MAX_MODELTYPES; m++) {
    if (modeltypes[m] < 0 || modeltypes[m] > MODELTYPE_FUNC_BOB) abort();
  }
  AAS_DumpBSPData();
  BotFuzz_Finish();
  return 0;
}
