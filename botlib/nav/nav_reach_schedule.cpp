// The time-sliced computation of a map's reachabilities: started at map load
// when the navigation file has none (or "forcereachability" asks for new
// ones), it examines every ordered pair of areas, a slice of source areas
// per frame, then runs the per-area ledge kind and the map-entity kinds in
// one further frame, prints the statistics and stores the links into the
// world.
#include "botlib/lib_boundary.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach_entities.h"

namespace {

// Set when a computation starts and kept between the frames of it.
float framereachability;
float reachability_delay;
int lastpercentage;

// Tenths of a percent of the pairs done, in 64 bits so that a huge area
// count cannot overflow the product.
int ProgressTenths(int progress, int numareas) {
  return static_cast<int>(static_cast<long long>(progress) * 1000 / numareas);
}

// The pair kinds in the order they are tried; the first that makes a link
// ends the pair.
void ComputePairs(int i) {
  const int numareas = aasworld->numareas;
  const int special = AAS_AreaTeleporter(i) || AAS_AreaJumpPad(i);
  for (int j = 1; j < numareas; j++) {
    if (j == i) continue;
    // From a teleporter or jump-pad area only other such areas are walked
    // to; everything else leaves through the entity kinds.
    if (special && !AAS_AreaTeleporter(j) && !AAS_AreaJumpPad(j)) continue;
    if (AAS_ReachabilityExists(i, j)) continue;
    if (AAS_Reachability_Swim(i, j)) continue;
    if (AAS_Reachability_EqualFloorHeight(i, j)) continue;
    if (AAS_Reachability_Step_Barrier_WaterJump_WalkOffLedge(i, j)) continue;
    if (AAS_Reachability_Ladder(i, j)) continue;
    AAS_Reachability_Jump(i, j);
  }
}

void PrintStatistics() {
  const struct {
    const char *format;
    int count;
  } lines[] = {
      {"%6d reach swim\n", reach_swim},
      {"%6d reach equal floor\n", reach_equalfloor},
      {"%6d reach step\n", reach_step},
      {"%6d reach barrier\n", reach_barrier},
      {"%6d reach waterjump\n", reach_waterjump},
      {"%6d reach walkoffledge\n", reach_walkoffledge},
      {"%6d reach jump\n", reach_jump},
      {"%6d reach ladder\n", reach_ladder},
      {"%6d reach walk\n", reach_walk},
      {"%6d reach teleport\n", reach_teleport},
      {"%6d reach funcbob\n", reach_funcbob},
      {"%6d reach elevator\n", reach_elevator},
      {"%6d reach grapple\n", reach_grapple},
      {"%6d reach rocketjump\n", reach_rocketjump},
      {"%6d reach jumppad\n", reach_jumppad},
  };
  for (const auto &line : lines) botimport.Print(PRINTTYPE_MESSAGE, line.format, line.count);
}

// The frame after the last slice: the kinds that work per area or per map
// entity, the statistics and the store.
void FinishReachability() {
  const int numareas = aasworld->numareas;
  for (int i = 1; i < numareas; i++) {
    if (AAS_AreaJumpPad(i)) continue;
    AAS_Reachability_WalkOffLedge(i);
  }
  AAS_Reachability_JumpPad();
  AAS_Reachability_Teleport();
  AAS_Reachability_Elevator();
  AAS_Reachability_FuncBobbing();
  PrintStatistics();
  AAS_StoreReachability();
  AAS_FreeReachabilityWork();
  aasworld->reachabilityprogress = numareas + 2;
  botimport.Print(PRINTTYPE_MESSAGE, "calculating clusters...\n");
}

}  // namespace

void AAS_InitReachability() {
  if (!aasworld->loaded) return;
  if (aasworld->reachabilitysize && !static_cast<int>(LibVarGetValue("forcereachability"))) {
    aasworld->reachabilityprogress = aasworld->numareas + 2;
    return;
  }
  aasworld->savefile = 1;
  aasworld->reachabilityprogress = 1;
  AAS_SetupReachabilityHeap();
  const int numareas = aasworld->numareas > 0 ? aasworld->numareas : 1;
  areareachability =
      static_cast<aasreachlink_t **>(GetClearedMemory(numareas * static_cast<int>(sizeof(aasreachlink_t *))));
  AAS_SetWeaponJumpAreaFlags();
}

int AAS_ContinueInitReachability(float) {
  if (!aasworld->loaded) return 0;
  const int numareas = aasworld->numareas;
  if (aasworld->reachabilityprogress > numareas + 1) return 0;

  if (aasworld->reachabilityprogress == 1) {
    botimport.Print(PRINTTYPE_MESSAGE, "calculating reachability...\n");
    lastpercentage = 0;
    framereachability = AAS_REACH_SLICE_AREAS;
    reachability_delay = AAS_REACH_SLICE_MSEC;
  }
  const int stop = aasworld->reachabilityprogress + static_cast<int>(framereachability);
  const int starttime = Sys_MilliSeconds();

  for (int i = aasworld->reachabilityprogress; i < numareas && i < stop; i++) {
    aasworld->reachabilityprogress = i + 1;
    // A jump-pad area is left only through the jump-pad kind.
    if (AAS_AreaJumpPad(i)) continue;
    ComputePairs(i);
    // Teleporter areas never end a slice.
    if (AAS_AreaTeleporter(i)) continue;
    if (Sys_MilliSeconds() - starttime > static_cast<int>(reachability_delay)) break;
    if (ProgressTenths(aasworld->reachabilityprogress, numareas) > lastpercentage) break;
  }

  const int progress = aasworld->reachabilityprogress;
  if (progress == numareas) {
    botimport.Print(PRINTTYPE_MESSAGE, "\r%6.1f%%", 100.0);
    botimport.Print(PRINTTYPE_MESSAGE, "\nplease wait while storing reachability...\n");
    aasworld->reachabilityprogress = numareas + 1;
  } else if (progress == numareas + 1) {
    FinishReachability();
  } else {
    lastpercentage = ProgressTenths(progress, numareas);
    botimport.Print(PRINTTYPE_MESSAGE, "\r%6.1f%%", lastpercentage * 0.1);
  }
  return 1;
}
