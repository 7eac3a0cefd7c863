// Steps of the navigation parts that the world's lifecycle calls and that
// do not exist yet: optimisation, routing and the route table. Each answers
// "nothing to do"; the part that owns a step replaces it here.
#include "botlib/nav/nav_sample.h"

void AAS_Optimize() {}
void AAS_InitRouting() {}
void AAS_FreeRoutingCaches() {}
void AAS_RT_BuildRouteTable() {}
void AAS_RT_ShutdownRouteTable() {}
void AAS_InitAlternativeRouting() {}
void AAS_ShutdownAlternativeRouting() {}
void AAS_InitTeamDeath() {}
void AAS_UpdateTeamDeath() {}

