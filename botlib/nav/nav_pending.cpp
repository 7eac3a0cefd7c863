// Steps of the navigation parts that the world's lifecycle calls and that
// do not exist yet: entity links and the map's entity text, reachability,
// clustering, optimisation, routing and the route table. Each answers
// "nothing to do"; the part that owns a step replaces it here.
#include "botlib/nav/nav_sample.h"

void AAS_InvalidateEntities() {
  if (!aasworld->entities) return;
  for (int i = 0; i < aasworld->maxentities; i++) {
    aasworld->entities[i].i.valid = 0;
    aasworld->entities[i].i.number = i;
  }
}

void AAS_ResetEntityLinks() {}
int AAS_LoadBSPFile() { return 0; }
void AAS_DumpBSPData() {}
void AAS_InitReachability() {}
// The reachabilities of the file are taken as they are.
int AAS_ContinueInitReachability(float) { return 0; }
void AAS_InitClustering() {}
void AAS_Optimize() {}
void AAS_InitRouting() {}
void AAS_FreeRoutingCaches() {}
void AAS_RT_BuildRouteTable() {}
void AAS_RT_ShutdownRouteTable() {}
void AAS_InitAlternativeRouting() {}
void AAS_ShutdownAlternativeRouting() {}
void AAS_InitTeamDeath() {}
void AAS_UpdateTeamDeath() {}

// No entity is traced yet: nothing is hit.
int AAS_EntityCollision(int, const vector3_t, const vector3_t, const vector3_t, const vector3_t, int, bot_trace_t *) {
  return 0;
}
