// The navigation world's lifecycle: set-up of the entity mirror, map load,
// the per-frame step that finishes initialisation (reachabilities,
// clusters, optional write-back, routing) and shutdown; the physics
// settings and the small world queries.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_world.h"
#include "shared/y_string.h"

// Holds the one navigation world and carries it from set-up to shutdown. AAS_Setup sizes the
// entity mirror, AAS_LoadMap brings in a map and clears initialized, and AAS_StartFrame then calls
// AAS_ContinueInit frame by frame until reachabilities, clusters and routing are done. The steps
// share the record behind aasworld: loaded gates the per-frame work, so a failed load or
// clustering stops it there. AAS_Shutdown frees what the record owns and zeroes it, after which
// AAS_Setup has to run again before there is an entity mirror.
aasworld_t aasworlds;
aasworld_t *aasworld = &aasworlds;
aasworld_t *defaultaasworld = &aasworlds;
aassettings_t aassettings;

// Formats into a fixed buffer, so text beyond 1023 characters is cut. The result goes out through
// "%s", which keeps a percent sign in the expanded text from being read as a format.
void AAS_Error(const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  botimport.Print(PRINTTYPE_FATAL, "%s", text);
}

int AAS_Loaded() { return aasworld->loaded; }
int AAS_Initialized() { return aasworld->initialized; }
float AAS_Time() { return aasworld->time; }

// Index 0 is the one valid world; another index prints an error and leaves aasworld as it was.
void AAS_SetCurrentWorld(int index) {
  if (index != 0) {
    AAS_Error("AAS_SetCurrentWorld: index out of range\n");
    return;
  }
  aasworld = &aasworlds;
}

int AAS_IndexFromModel(const char *) { return 0; }
const char *AAS_ModelFromIndex(int) { return nullptr; }

// Runs on each successful map load, so a value changed at run time lasts only until the next one.
void AAS_InitSettings() {
  aassettings.phys_swimfriction = 6;
  aassettings.phys_stopspeed = 100;
  aassettings.phys_gravity = 800;
  aassettings.phys_groundfriction = 1;
  aassettings.phys_swimgravity = 400;
  aassettings.phys_maxvelocity = 320;
  aassettings.phys_maxwalkvelocity = 300;
  aassettings.phys_maxcrouchvelocity = 100;
  aassettings.phys_maxswimvelocity = 150;
  aassettings.phys_walkaccelerate = 10;
  aassettings.phys_airaccelerate = 1;
  aassettings.phys_swimaccelerate = 4;
  aassettings.phys_maxstep = 18;
  aassettings.phys_maxsteepness = 0.7f;
  aassettings.phys_maxwaterjump = 17;
  aassettings.phys_maxbarrier = 49;
  aassettings.phys_jumpvel = 270;
}

int AAS_Setup() {
  aasworld = &aasworlds;
  aasworld->maxclients = static_cast<int>(LibVarValue("maxclients", "128"));
  aasworld->maxentities = static_cast<int>(LibVarValue("maxentities", "1024"));
  // The boundary has kept both within what the engine can use; the mirror
  // follows the same bounds.
  if (aasworld->maxentities < 1 || aasworld->maxentities > BOTLIB_MAX_ENTITIES) {
    aasworld->maxentities = botlibglobals.maxentities > 0 ? botlibglobals.maxentities : BOTLIB_MAX_ENTITIES;
  }
  // A second set-up without a shutdown in between replaces the mirror instead of leaking it.
  if (aasworld->entities) FreeMemory(aasworld->entities);
  aasworld->entities =
      static_cast<aasentity_t *>(GetClearedHunkMemory(aasworld->maxentities * static_cast<int>(sizeof(aasentity_t))));
  AAS_InvalidateEntities();
  aasworld->numframes = 0;
  return BOTLIB_ERR_NONE;
}

int AAS_LoadFiles(const char *mapname) {
  Y_strncpyz(aasworld->mapname, mapname, sizeof(aasworld->mapname));
  AAS_ResetEntityLinks();
  AAS_LoadBSPFile();

  // A name that does not fit the path buffer is refused rather than cut to
  // the name of another file.
  char aasfile[64];
  // "maps/" and ".aas" take 9 characters, so with the terminator a map name of up to 54 characters
  // fits; one of 55 makes n 64 and is refused.
  const int n = snprintf(aasfile, sizeof(aasfile), "maps/%s.aas", mapname);
  if (n < 0 || n >= static_cast<int>(sizeof(aasfile))) {
    AAS_Error("can't open maps/%s.aas: the name is too long\n", mapname);
    return BOTLIB_ERR_CANNOT_OPEN_AAS;
  }
  const int errnum = AAS_LoadAASFile(aasfile);
  if (errnum != BOTLIB_ERR_NONE) return errnum;
  botimport.Print(PRINTTYPE_MESSAGE, "loaded %s\n", aasfile);
  Y_strncpyz(aasworld->filename, aasfile, sizeof(aasworld->filename));
  return BOTLIB_ERR_NONE;
}

// A null name is a successful no-op that keeps the current map. On a failed load, loaded is
// cleared, so AAS_ContinueInit does nothing until a later load succeeds.
int AAS_LoadMap(const char *mapname) {
  aasworld = &aasworlds;
  if (!mapname) return BOTLIB_ERR_NONE;
  char name[256];
  Y_strncpyz(name, mapname, sizeof(name));

  // Cleared before anything is freed or read, so the new map goes through AAS_ContinueInit again
  // even when the previous one had finished.
  aasworld->initialized = 0;
  AAS_FreeRoutingCaches();
  // A computation of the previous map that did not finish.
  AAS_FreeReachabilityWork();

  const int errnum = AAS_LoadFiles(name);
  if (errnum != BOTLIB_ERR_NONE) {
    aasworld->loaded = 0;
    return errnum;
  }
  AAS_InitSettings();
  AAS_InitAASLinkHeap();
  AAS_InitAASLinkedEntities();
  AAS_InitReachability();
  AAS_InitAlternativeRouting();
  return BOTLIB_ERR_NONE;
}

void AAS_SetInitialized() {
  aasworld->initialized = 1;
  botimport.Print(PRINTTYPE_MESSAGE, "AAS initialized.\n");
  AAS_RT_BuildRouteTable();
  AAS_InitTeamDeath();
}

// Spreads the initialisation over frames and returns at once when no map is loaded or the work is
// finished.
void AAS_ContinueInit(float time) {
  if (!aasworld->loaded || aasworld->initialized) return;
  // A nonzero result means the reachability work is not finished; the next frame comes back here,
  // and clustering waits until it is.
  if (AAS_ContinueInitReachability(time)) return;
  AAS_InitClustering();
  // Clustering that could not be completed leaves the world unloaded.
  if (!aasworld->loaded) return;
  if (aasworld->savefile || static_cast<int>(LibVarGetValue("forcewrite"))) {
    // The default of "1" means the arrays are written without AAS_Optimize unless the variable is
    // set to 0.
    if (!static_cast<int>(LibVarValue("nooptimize", "1"))) AAS_Optimize();
    if (AAS_WriteAASFile(aasworld->filename)) {
      botimport.Print(PRINTTYPE_MESSAGE, "%s written succesfully\n", aasworld->filename);
    } else {
      // A failed write is only reported; routing is still set up from the arrays in memory.
      botimport.Print(PRINTTYPE_ERROR, "couldn't write %s\n", aasworld->filename);
    }
  }
  AAS_InitRouting();
  AAS_SetInitialized();
}

// The entities are invalidated before the initialisation step. The routing update counter is
// zeroed last, so updates made by the steps above do not count against what follows in the frame.
int AAS_StartFrame(float time) {
  aasworld = &aasworlds;
  aasworld->time = time;
  AAS_InvalidateEntities();
  AAS_ContinueInit(time);
  AAS_UpdateTeamDeath();
  aasworld->frameroutingupdates = 0;
  aasworld->numframes++;
  return BOTLIB_ERR_NONE;
}

void AAS_Shutdown() {
  aasworld = &aasworlds;
  AAS_RT_ShutdownRouteTable();
  AAS_ShutdownAlternativeRouting();
  AAS_DumpBSPData();
  AAS_FreeRoutingCaches();
  AAS_FreeReachabilityWork();
  AAS_FreeAASLinkHeap();
  AAS_FreeAASLinkedEntities();
  AAS_DumpAASData();
  if (aasworld->entities) FreeMemory(aasworld->entities);
  for (int i = 0; i < AAS_MAX_CONFIGSTRINGS; i++) {
    if (aasworld->configstrings[i]) FreeMemory(aasworld->configstrings[i]);
  }
  // Has to come last: the calls above still need the pointers and counts of the record. Zeroing it
  // leaves no dangling pointer and makes a second shutdown find nothing to free here.
  memset(aasworld, 0, sizeof(*aasworld));
  botimport.Print(PRINTTYPE_MESSAGE, "AAS shutdown.\n");
}

// Keeps the map and the allocations and only zeroes their contents. The guards let it run before
// set-up or without a loaded map.
void AAS_ClearWorldForRestart() {
  aasworld->numframes = 0;
  if (aasworld->arealinkedentities && aasworld->numareas > 0) {
    memset(aasworld->arealinkedentities, 0, aasworld->numareas * sizeof(aasarealink_t *));
  }
  if (aasworld->entities && aasworld->maxentities > 0) {
    memset(aasworld->entities, 0, aasworld->maxentities * sizeof(aasentity_t));
  }
}

// ---------------------------------------------------------------------------
// Indexed strings (kept for completeness; nothing calls them)
// ---------------------------------------------------------------------------
void AAS_UpdateStringIndexes(int numconfigstrings, char *configstrings[]) {
  if (numconfigstrings > AAS_MAX_CONFIGSTRINGS) numconfigstrings = AAS_MAX_CONFIGSTRINGS;
  for (int i = 0; i < numconfigstrings; i++) {
    // A null entry keeps the string stored earlier at that index.
    if (!configstrings[i]) continue;
    const int len = static_cast<int>(strlen(configstrings[i]));
    char *copy = static_cast<char *>(GetMemory(len + 1));
    // The copy is made before the old string is freed, so running out of memory keeps the old one.
    if (!copy) continue;
    memcpy(copy, configstrings[i], len + 1);
    if (aasworld->configstrings[i]) FreeMemory(aasworld->configstrings[i]);
    aasworld->configstrings[i] = copy;
  }
  aasworld->indexessetup = 1;
}

const char *AAS_StringFromIndex(const char *indexname, char *stringindex[], int numindexes, int index) {
  if (!aasworld->indexessetup) {
    botimport.Print(PRINTTYPE_ERROR, "%s: index %d not setup\n", indexname, index);
    return "";
  }
  if (index < 0 || index >= numindexes) {
    botimport.Print(PRINTTYPE_ERROR, "%s: index %d out of range\n", indexname, index);
    return "";
  }
  if (!stringindex[index]) {
    // An empty slot 0 is passed over silently; an empty slot at a higher index is reported.
    if (index) botimport.Print(PRINTTYPE_ERROR, "%s: reference to unused index %d\n", indexname, index);
    return "";
  }
  return stringindex[index];
}

// Compares without regard to case. A result of 0 can mean a match at index 0, no match or tables
// not set up, so callers cannot tell these apart.
int AAS_IndexFromString(const char *indexname, char *stringindex[], int numindexes, const char *string) {
  if (!aasworld->indexessetup) {
    botimport.Print(PRINTTYPE_ERROR, "%s: index not setup \"%s\"\n", indexname, string);
    return 0;
  }
  for (int i = 0; i < numindexes; i++) {
    if (stringindex[i] && !strcasecmp(stringindex[i], string)) return i;
  }
  return 0;
}
