// The navigation queries not built yet, as they answer while no navigation
// world exists (nothing, 0, an error print where they print one). The world,
// the file and area sampling live in botlib/nav/; each later part replaces
// its share of this file.
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "shared/y_vector.h"

