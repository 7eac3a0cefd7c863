// The map's entity text as key/value blocks, parsed once per map load and
// looked up by entity number (1 for the first block), and the engine
// services the navigation code reaches through the import table. Private
// to the library.
#pragma once

#include "botlib/botlib.h"

// The most entity slots the store keeps, slot 0 (no entity) included.
constexpr int MAX_BSPENTITIES = 4096;

// One key/value pair; its key and value texts follow the record in the same
// buffer, each with its terminator.
struct bspepair_t {
  char *key;
  char *value;
  bspepair_t *next;
};
static_assert(sizeof(bspepair_t) == 3 * sizeof(void *), "bspepair_t is three pointers");

struct bspworld_t {
  int loaded;
  int entdatasize;  // length of the copied text with its terminator
  char *dentdata;   // copy of the map's entity text
  int numentities;  // slots used, slot 0 included
  bspepair_t *entities[MAX_BSPENTITIES];  // per entity, its pairs last-read first
  char *ebuffer;    // one block holding every pair and its texts
};

extern bspworld_t bspworld;

// ---------------------------------------------------------------------------
// Map entities (botlib/nav/nav_entities.cpp)
// ---------------------------------------------------------------------------
int AAS_LoadBSPFile();
void AAS_DumpBSPData();
void AAS_FreeBSPEntities();
void AAS_InitBSP();
// Parses an entity text into the store (the store must be empty).
void AAS_ParseBSPEntities(const char *text, int length);
int AAS_BSPEntityInRange(int ent);
// AAS_NextBSPEntity and the four key lookups are declared in
// botlib/lib_entries.h.

// ---------------------------------------------------------------------------
// Engine services (botlib/nav/nav_bridge.cpp)
// ---------------------------------------------------------------------------
bot_trace_t AAS_Trace(const vector3_t start, const vector3_t mins, const vector3_t maxs, const vector3_t end,
                      int passent, int contentmask);
int AAS_EntityCollision(int entnum, const vector3_t start, const vector3_t boxmins, const vector3_t boxmaxs,
                        const vector3_t end, int contentmask, bot_trace_t *trace);
int AAS_inPVS(const vector3_t p1, const vector3_t p2);
int AAS_inPHS(const vector3_t p1, const vector3_t p2);
void AAS_BSPModelMinsMaxsOrigin(int modelnum, const vector3_t angles, vector3_t mins, vector3_t maxs,
                                vector3_t origin);
void AAS_UnlinkFromBSPLeaves(void *leaves);
void *AAS_BSPLinkEntity(const vector3_t absmins, const vector3_t absmaxs, int entnum, int modelnum);
int AAS_BoxEntities(const vector3_t absmins, const vector3_t absmaxs, int *list, int maxcount);
int AAS_BSPTraceLight(const vector3_t start, const vector3_t end, const vector3_t endpos, int *red, int *green,
                      int *blue);
// AAS_PointContents is declared in botlib/lib_entries.h.
