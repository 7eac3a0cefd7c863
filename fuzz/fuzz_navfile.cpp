// Navigation files: the input is loaded as a map's navigation file through
// the bot library's import table (an in-memory file, so seeks and short
// reads behave as the engine's do); a file that loads is then sampled:
// point areas, line and box traces, box areas and every face's edge walk,
// then clustered when it has no clusters.
// The one dropping error allowed is the reachability-size sum.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_sample.h"
#include "fuzz_botlib_env.h"
#include "fuzz_env.h"

namespace {

void Sample() {
  const aasworld_t &w = *aasworld;
  vector3_t points[4];
  for (int i = 0; i < 4; i++) {
    const int a = 1 + i % (w.numareas > 1 ? w.numareas - 1 : 1);
    if (a < w.numareas) {
      VectorCopy(w.areas[a].center, points[i]);
    } else {
      VectorSet(points[i], i * 100.0f, 0, 0);
    }
  }
  int areas[16];
  vector3_t crossings[16];
  for (int i = 0; i < 4; i++) {
    AAS_PointAreaNum(points[i]);
    AAS_PointPresenceType(points[i]);
    AAS_TraceAreas(points[i], points[(i + 1) % 4], areas, crossings, 16);
    AAS_TraceClientBBox(points[i], points[(i + 1) % 4], PRESENCETYPE_NORMAL, -1);
    vector3_t mins, maxs;
    for (int k = 0; k < 3; k++) {
      mins[k] = points[i][k] - 64;
      maxs[k] = points[i][k] + 64;
    }
    AAS_BBoxAreas(mins, maxs, areas, 16);
  }
  for (int f = 1; f < w.numfaces; f++) AAS_PointInsideFace(f, points[0], 0.1f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzEnv_Start();
  BotFuzz_Start(data, size, "maps/fuzz.aas", true);

  int result = -1;
  FuzzEnv_Quietly([&] { result = AAS_LoadAASFile("maps/fuzz.aas"); });
  if (result == BOTLIB_ERR_NONE && aasworld->loaded) {
    AAS_InitAASLinkHeap();
    AAS_InitAASLinkedEntities();
    Sample();
    // A file without clusters has them computed, as at a map's first frame.
    FuzzEnv_Quietly([] { AAS_InitClustering(); });
  }
  AAS_FreeAASLinkHeap();
  AAS_FreeAASLinkedEntities();
  AAS_DumpAASData();
  BotFuzz_Finish();  // every path closes the file
  return 0;
}
