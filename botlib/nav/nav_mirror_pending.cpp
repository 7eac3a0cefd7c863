// Routing's area switch as the blocking call reaches it before routing
// exists: no area changes. Routing replaces this file.
#include "botlib/nav/nav_mirror.h"

int AAS_EnableRoutingArea(int, int) { return 0; }
