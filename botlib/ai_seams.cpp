// The AI steps not built yet, as they answer while none of their data
// exists. Each AI part replaces its share of this file.
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"

