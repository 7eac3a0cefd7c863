// Steps of the navigation parts that the world's lifecycle calls and that
// do not exist yet: alternative routing. Each answers "nothing to do"; the
// part that owns a step replaces it here.
#include "botlib/nav/nav_sample.h"

void AAS_InitAlternativeRouting() {}
void AAS_ShutdownAlternativeRouting() {}
