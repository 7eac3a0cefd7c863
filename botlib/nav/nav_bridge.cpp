// The engine services the navigation code uses, under navigation names:
// traces, point contents, visibility and inline model bounds, each passed
// on to the import table. The library keeps no links into the map's
// leaves, so the leaf calls do nothing.
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_entities.h"
#include "shared/y_vector.h"

bot_trace_t AAS_Trace(const vector3_t start, const vector3_t mins, const vector3_t maxs, const vector3_t end,
                      int passent, int contentmask) {
  bot_trace_t trace;
  memset(&trace, 0, sizeof(trace));
  botimport.Trace(&trace, start, mins, maxs, end, passent, contentmask);
  return trace;
}

int AAS_EntityCollision(int entnum, const vector3_t start, const vector3_t boxmins, const vector3_t boxmaxs,
                        const vector3_t end, int contentmask, bot_trace_t *trace) {
  bot_trace_t enttrace;
  memset(&enttrace, 0, sizeof(enttrace));
  botimport.EntityTrace(&enttrace, start, boxmins, boxmaxs, end, entnum, contentmask);
  if (enttrace.fraction < trace->fraction) {
    memcpy(trace, &enttrace, sizeof(bot_trace_t));
    return 1;
  }
  return 0;
}

int AAS_PointContents(const vector3_t point) { return point ? botimport.PointContents(point) : 0; }

int AAS_inPVS(const vector3_t p1, const vector3_t p2) { return botimport.inPVS(p1, p2); }

int AAS_inPHS(const vector3_t, const vector3_t) { return 1; }

void AAS_BSPModelMinsMaxsOrigin(int modelnum, const vector3_t angles, vector3_t mins, vector3_t maxs,
                                vector3_t origin) {
  botimport.BSPModelMinsMaxsOrigin(modelnum, angles, mins, maxs, origin);
}

void AAS_UnlinkFromBSPLeaves(void *) {}

void *AAS_BSPLinkEntity(const vector3_t, const vector3_t, int, int) { return nullptr; }

int AAS_BoxEntities(const vector3_t, const vector3_t, int *, int) { return 0; }

int AAS_BSPTraceLight(const vector3_t, const vector3_t, const vector3_t, int *, int *, int *) { return 0; }
