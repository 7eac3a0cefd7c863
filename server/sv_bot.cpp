// The server's side of the bot library boundary that the game module's
// traps reach: the engine services handed to the library (its import
// table), the bot cvars, the binding of the library, its set-up and
// shutdown, the bot frame, the client slots bots occupy and the debug
// drawing records.
#include <cstdarg>
#include <cstdint>

#include "botlib/botlib.h"
#include "files/files.h"
#include "modules/modules.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "services/services.h"

// Connects three parties: the bot library, the game module and the engine. SV_BotInitCvars must
// run first, since it fixes bot_enable; SV_BotInitBotLib then fills botlib_import and trades it
// for botlib_export, which SV_BotLibSetup, SV_BotLibShutdown and the debug drawing call through.
// Calls coming back from the library land in the BotImport functions, which adapt arguments and
// pass them to engine services or, through gvm, to the game module. Debug shapes wait in one
// static table until BotDrawDebugPolygons hands them to a drawing callback. Bots take ordinary
// entries in svs.clients, so the slot functions check indices against sv_maxclients.
bot_export_table_t *botlib_export;
bot_import_table_t botlib_import;
// Stays 0 until SV_BotInitCvars runs. While it is 0, set-up, the bot frame and debug drawing
// return at once.
int bot_enable;

struct debug_polygon_t {
  // The only mark of a free record. Deleting clears just this field, so old points and colour stay
  // behind until the next user overwrites them.
  int inUse;
  int color;
  int pointCount;
  vector3_t points[MAX_DEBUG_POLYGON_POINTS];
};

namespace {

// Lines and polygons share the table; record 0 is never handed out.
debug_polygon_t debugpolygons[MAX_DEBUG_POLYGONS];

constexpr float DEBUG_LINE_HALF_WIDTH = 2.0f;

// Turns an id from outside into a record, or null when it is out of range. Ids start at 1 because
// 0 is the "no record" answer of the create functions. It does not look at inUse.
debug_polygon_t *SV_DebugRecord(int id) {
  if (id < 1 || id >= MAX_DEBUG_POLYGONS) return nullptr;
  return &debugpolygons[id];
}

// Linear search for the lowest free id; 0 means the table is full. Nothing is reserved here, so
// the caller has to set inUse before the next search or the same id comes back.
int SV_FirstFreeDebugRecord() {
  for (int i = 1; i < MAX_DEBUG_POLYGONS; i++) {
    if (!debugpolygons[i].inUse) return i;
  }
  return 0;
}

// ===========================================================================
// Import services
// ===========================================================================
void BotImport_Print(int type, const char *format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // Formatted once into a fixed buffer, then printed through "%s" below, so a percent sign in the
  // finished text is not read as a format again.
  Y_vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  switch (type) {
    case PRINTTYPE_MESSAGE:
      Com_Printf("%s", text);
      break;
    case PRINTTYPE_WARNING:
      Com_Printf("^3Warning: %s", text);
      break;
    case PRINTTYPE_ERROR:
      Com_Printf("^1Error: %s", text);
      break;
    // Despite its name this type only prints; of all the types, only PRINTTYPE_EXIT raises an
    // error.
    case PRINTTYPE_FATAL:
      Com_Printf("^1Fatal: %s", text);
      break;
    case PRINTTYPE_EXIT:
      Com_Error(ERROR_DROP, "^1Exit: %s", text);
    default:
      Com_Printf("unknown print type\n");
      break;
  }
}

// The library's trace record from the engine's: the surface flags go into
// the surface value, contents and the unused words are 0, and the surface
// name and flags are left as the caller had them.
void SV_ConvertTrace(const trace_result_t &in, bot_trace_t *out) {
  out->allSolid = in.allSolid;
  out->startSolid = in.startSolid;
  out->fraction = in.fraction;
  VectorCopy(in.endPos, out->endPos);
  VectorCopy(in.plane.normal, out->plane.normal);
  out->plane.dist = in.plane.dist;
  out->plane.type = in.plane.type;
  out->plane.signbits = in.plane.signbits;
  out->expDist = 0;
  out->sideNum = 0;
  out->surface.value = in.surfaceFlags;
  out->contents = 0;
  out->entityNum = in.entityNum;
}

void BotImport_Trace(bot_trace_t *bsptrace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                     const vector3_t end, int passent, int contentmask) {
  trace_result_t trace;
  SV_Trace(&trace, start, mins, maxs, end, passent, contentmask, 0);
  SV_ConvertTrace(trace, bsptrace);
}

void BotImport_EntityTrace(bot_trace_t *bsptrace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                           const vector3_t end, int entnum, int contentmask) {
  trace_result_t trace;
  SV_ClipToEntity(&trace, start, mins, maxs, end, entnum, contentmask, 0);
  SV_ConvertTrace(trace, bsptrace);
}

int BotImport_PointContents(const vector3_t point) { return SV_PointContents(point, -1); }

int BotImport_inPVS(const vector3_t p1, const vector3_t p2) { return SV_inPVS(p1, p2); }

char *BotImport_BSPEntityData() { return CM_EntityString(); }

void BotImport_BSPModelMinsMaxsOrigin(int modelnum, const vector3_t angles, vector3_t outmins, vector3_t outmaxs,
                                      vector3_t origin) {
  vector3_t mins, maxs;
  // The bounds are worked out in locals because each output pointer may be null, and the rotated
  // case needs both corners even when the caller wants one.
  CM_ModelBounds(CM_InlineModel(modelnum), mins, maxs);
  // A rotated model may reach anywhere within the radius of its bounds.
  if (angles && (angles[0] || angles[1] || angles[2])) {
    // The box becomes a cube around the model's own origin, whatever the angles are: with a radius
    // of 5 it runs from -5 to 5 on each axis. It is larger than the true rotated bounds but does
    // not depend on the rotation.
    const float r = RadiusFromBounds(mins, maxs);
    VectorSet(mins, -r, -r, -r);
    VectorSet(maxs, r, r, r);
  }
  if (outmins) VectorCopy(mins, outmins);
  if (outmaxs) VectorCopy(maxs, outmaxs);
  // The origin reported is zero for every model.
  if (origin) VectorClear(origin);
}

void BotClientCommand(int client, const char *command) {
  // The index is checked before the slot address is formed, and svs.clients may still be null when
  // no client table exists.
  if (!svs.clients || client < 0 || client >= sv_maxclients->integer || !command) return;
  SV_ExecuteClientCommand(&svs.clients[client], command, 1, 0);
}

// The tag groups the library's blocks, which is what lets BotImport_FreeZoneMemory release them
// together. After that call, pointers obtained here are dead.
void *BotImport_GetMemory(int size) { return Z_TagMalloc(size, ZONE_TAG_BOTLIB); }

void BotImport_FreeMemory(void *ptr) { Z_Free(ptr); }

void BotImport_FreeZoneMemory() { Z_FreeTags(ZONE_TAG_BOTLIB); }

void *BotImport_HunkAlloc(int size) {
  // Hunk memory taken above a mark is lost when the hunk is cleared back to that mark, so a
  // lasting block must not be allocated while one is set.
  if (Hunk_CheckMark()) Com_Error(ERROR_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
  return Hunk_Alloc(size, HUNK_DONT_CARE);
}

int BotImport_DebugLineCreate() {
  const int id = SV_FirstFreeDebugRecord();
  if (!id) return 0;
  debug_polygon_t *line = &debugpolygons[id];
  line->inUse = 1;
  line->color = 0;
  // With no points yet the record only holds its id; BotImport_DebugLineShow supplies the shape
  // later.
  line->pointCount = 0;
  return id;
}

void BotImport_DebugLineDelete(int line) { BotImport_DebugPolygonDelete(line); }

// A line is drawn as a flat strip of half-width 2 around the segment.
void BotImport_DebugLineShow(int line, const vector3_t start, const vector3_t end, int color) {
  debug_polygon_t *record = SV_DebugRecord(line);
  if (!record || !start || !end) return;

  vector3_t dir, cross;
  VectorSubtract(end, start, dir);
  VectorNormalize(dir);
  const vector3_t up = {0, 0, 1};
  const float dot = DotProduct(dir, up);
  // For a nearly vertical line the cross product with up shrinks towards zero and gives no usable
  // side direction, so the x axis is taken instead.
  if (dot > 0.99f || dot < -0.99f) {
    VectorSet(cross, 1, 0, 0);
  } else {
    CrossProduct(dir, up, cross);
  }
  // The cross product's length varies with the slope of the line; without this step the strip
  // would be narrower the steeper the line is.
  VectorNormalize(cross);

  record->inUse = 1;
  record->color = color;
  record->pointCount = 4;
  // The corners run around the strip's edge, not across it. From (0,0,0) to (10,0,0), cross is
  // (0,-1,0), giving (0,-2,0), (0,2,0), (10,2,0) and (10,-2,0). Swapping the last two would make
  // the outline cross itself.
  VectorMA(start, DEBUG_LINE_HALF_WIDTH, cross, record->points[0]);
  VectorMA(start, -DEBUG_LINE_HALF_WIDTH, cross, record->points[1]);
  VectorMA(end, -DEBUG_LINE_HALF_WIDTH, cross, record->points[2]);
  VectorMA(end, DEBUG_LINE_HALF_WIDTH, cross, record->points[3]);
}

// Unlike BotImport_DebugPolygonCreate, this leaves the record unmarked: the caller fills it and
// sets inUse itself. Until then another request may receive the same record. Null means the table
// is full.
debug_polygon_t *BotImport_GetFreeDebugPolygon() {
  const int id = SV_FirstFreeDebugRecord();
  return id ? &debugpolygons[id] : nullptr;
}

void BotImport_DebugPolygonDeletePointer(debug_polygon_t *pPoly) {
  // Only an address of one of the records frees anything.
  const uintptr_t first = reinterpret_cast<uintptr_t>(&debugpolygons[1]);
  // Compared as integers, because ordering pointers that may not belong to the same array is
  // unspecified. The range starts at record 1, so null and record 0 are refused, and the remainder
  // test refuses addresses inside a record.
  const uintptr_t end = reinterpret_cast<uintptr_t>(&debugpolygons[MAX_DEBUG_POLYGONS]);
  const uintptr_t p = reinterpret_cast<uintptr_t>(pPoly);
  if (p < first || p >= end || (p - first) % sizeof(debug_polygon_t)) return;
  pPoly->inUse = 0;
}

int BotImport_BotVisibleFromPos(int w1, int w2, int w3, int w4, int w5) {
  // Without a loaded game module there is nobody to ask, and the answer is 0.
  if (!gvm) return 0;
  return VM_Call(gvm, GAMECALL_BOT_VISIBLE_FROM_POS, w1, w2, w3, w4, w5);
}

int BotImport_BotCheckAttackAtPos(int w1, int w2, int w3, int w4, int w5) {
  if (!gvm) return 0;
  return VM_Call(gvm, GAMECALL_BOT_CHECK_ATTACK_AT_POS, w1, w2, w3, w4, w5);
}

void BotImport_DrawPolygon(int, int, const float *) { Com_DPrintf("BotImport_DrawPolygon stub\n"); }

}  // namespace

// ===========================================================================
// Debug drawing records
// ===========================================================================
int BotImport_DebugPolygonCreate(int color, int numPoints, const vector3_t *points) {
  // A point count beyond a record's room keeps what fits.
  if (numPoints < 0 || !points) numPoints = 0;
  // The clamp must come before the copy below, which trusts the count for its size. Negative
  // counts and null points have already become 0, and such a polygon still takes a record.
  if (numPoints > MAX_DEBUG_POLYGON_POINTS) numPoints = MAX_DEBUG_POLYGON_POINTS;
  const int id = SV_FirstFreeDebugRecord();
  if (!id) return 0;
  debug_polygon_t *poly = &debugpolygons[id];
  poly->inUse = 1;
  poly->color = color;
  poly->pointCount = numPoints;
  if (numPoints > 0) memcpy(poly->points, points, static_cast<size_t>(numPoints) * sizeof(vector3_t));
  return id;
}

void BotImport_DebugPolygonDelete(int id) {
  debug_polygon_t *poly = SV_DebugRecord(id);
  if (poly) poly->inUse = 0;
}

void BotDrawDebugPolygons(void (*drawPoly)(int color, int numPoints, float *points), int) {
  if (!bot_enable) return;
  static cvar_record_t *bot_debug, *bot_reachability, *bot_groundonly, *bot_highlightarea, *bot_testhidepos,
      *r_debugSurface;
  // The lookups run once, on the first call with bots enabled. The records are kept and their
  // values read again on each call, so later cvar changes take effect.
  if (!bot_debug) {
    bot_debug = Cvar_Get("bot_debug", "0", 0);
    bot_reachability = Cvar_Get("bot_reachability", "0", 0);
    bot_groundonly = Cvar_Get("bot_groundonly", "1", 0);
    bot_highlightarea = Cvar_Get("bot_highlightarea", "0", 0);
    bot_testhidepos = Cvar_Get("bot_testhidepos", "0", 0);
    r_debugSurface = Cvar_Get("r_debugSurface", "0", 0);
  }

  if (bot_debug->integer == 1 || bot_debug->integer == 9) {
    // Each source adds bits to one mask. With bot_reachability 1, bot_groundonly 1 and
    // r_debugSurface 3 it is 2 + 4 + 8 = 14, plus 1 while slot 0's last command has its lowest
    // flag bit set.
    int flags = 0;
    if (svs.clients && (svs.clients[0].lastCmd.cmdFlagBytes[0] & 1)) flags |= 1;
    if (bot_reachability->integer) flags |= 2;
    if (bot_groundonly->integer) flags |= 4;
    switch (r_debugSurface->integer) {
      case 3:
        flags |= 8;
        break;
      case 4:
        // 12 contains the 4 of bot_groundonly, so this setting turns that bit on even when the
        // cvar is 0.
        flags |= 12;
        break;
      case 5:
        flags |= 24;
        break;
      default:
        break;
    }
    if (botlib_export) {
      // The library keeps its own variables, so the current cvar texts are pushed across before
      // the test hook runs.
      botlib_export->BotLibVarSet("bot_highlightarea", bot_highlightarea->text);
      botlib_export->BotLibVarSet("bot_testhidepos", bot_testhidepos->text);
      botlib_export->BotLibVarSet("bot_debug", bot_debug->text);
      // The test hook looks from slot 0's entity; without one it is not
      // called.
      shared_entity_t *viewer = svs.clients ? svs.clients[0].gameEntity : nullptr;
      if (viewer) botlib_export->Test(flags, nullptr, viewer->worldOrigin, viewer->worldAngles);
    }
  }

  // Checked only here, so the test hook above runs even when no drawing callback is given.
  if (!drawPoly) return;
  for (debug_polygon_t &poly : debugpolygons) {
    // A line created but not yet shown arrives with a count of 0, so the callback has to accept an
    // empty shape. Points are passed as a flat run of floats, three to a point.
    if (poly.inUse) drawPoly(poly.color, poly.pointCount, &poly.points[0][0]);
  }
}

// ===========================================================================
// Cvars, binding, set-up and shutdown
// ===========================================================================
void SV_BotInitCvars() {
  Cvar_Get("bot_enable", "0", 0);
  Cvar_Get("bot_developer", "0", 0);
  Cvar_Get("bot_debug", "0", 0);
  Cvar_Get("bot_groundonly", "1", 0);
  Cvar_Get("bot_reachability", "0", 0);
  Cvar_Get("bot_thinktime", "50", 0);
  Cvar_Get("bot_reloadcharacters", "0", 0);
  Cvar_Get("bot_testichat", "0", 0);
  Cvar_Get("bot_testrchat", "0", 0);
  Cvar_Get("bot_fastchat", "0", 0);
  Cvar_Get("bot_nochat", "1", 0);
  Cvar_Get("bot_grapple", "0", 0);
  Cvar_Get("bot_rocketjump", "0", 0);
  Cvar_Get("bot_norcd", "0", 0);
  // Taken once: later changes of the cvar do not reach the server.
  bot_enable = Cvar_VariableIntegerValue("bot_enable");
}

namespace {

// The library writes whole data files (navigation files, route caches) that
// it reads back at a later map load. Its writes go to a temporary file that
// replaces the old one only when every byte reached it: a failed write must
// not leave a cut file in the home folder, where it would shadow a good copy
// in an archive. The library cannot see the outcome at close, so a failed
// commit is reported here.
bool botReplacing[FILE_HANDLE_COUNT];
// Copied because the caller's string may be gone by the time the file is closed. It serves only
// the failure message.
char botReplacingName[FILE_HANDLE_COUNT][MAX_OS_PATH];

int BotImport_FS_FOpenFileByMode(const char *qpath, int *f, int mode) {
  if (mode != FS_MODE_WRITE || !f || !qpath) {
    const int result = FS_FOpenFileByMode(qpath, f, mode);
    // A handle number the file system handed out again is no replacement.
    if (f && *f > 0 && *f < FILE_HANDLE_COUNT) botReplacing[*f] = false;
    return result;
  }
  *f = FS_FOpenFileReplace(qpath);
  // The handle must also fit the arrays above, since it is used as their index. Success returns 0,
  // while other modes return the file system's own result.
  if (*f <= 0 || *f >= FILE_HANDLE_COUNT) return -1;
  botReplacing[*f] = true;
  Y_strncpyz(botReplacingName[*f], qpath, sizeof(botReplacingName[*f]));
  return 0;
}

void BotImport_FS_FCloseFile(int f) {
  if (f > 0 && f < FILE_HANDLE_COUNT && botReplacing[f]) {
    // Cleared before the commit so that the handle number starts clean when it is reused;
    // otherwise closing a later, unrelated file could try to commit it.
    botReplacing[f] = false;
    if (!FS_CommitFile(f)) Com_Printf("WARNING: couldn't write %s: the old file is kept\n",
                                      botReplacingName[f]);
    return;
  }
  FS_FCloseFile(f);
}

}  // namespace

void SV_BotInitBotLib() {
  // Any entry not assigned below is null instead of left over from an earlier call.
  memset(&botlib_import, 0, sizeof(botlib_import));
  botlib_import.Print = BotImport_Print;
  botlib_import.Trace = BotImport_Trace;
  botlib_import.EntityTrace = BotImport_EntityTrace;
  botlib_import.PointContents = BotImport_PointContents;
  botlib_import.inPVS = BotImport_inPVS;
  botlib_import.BSPEntityData = BotImport_BSPEntityData;
  botlib_import.BSPModelMinsMaxsOrigin = BotImport_BSPModelMinsMaxsOrigin;
  botlib_import.BotClientCommand = BotClientCommand;
  botlib_import.GetMemory = BotImport_GetMemory;
  botlib_import.FreeMemory = BotImport_FreeMemory;
  botlib_import.FreeZoneMemory = BotImport_FreeZoneMemory;
  botlib_import.HunkAlloc = BotImport_HunkAlloc;
  // The library's file modes and seek origins are the file system's numbers.
  static_assert(int{BOTLIB_FS_READ} == int{FS_MODE_READ} && int{BOTLIB_FS_WRITE} == int{FS_MODE_WRITE} &&
                int{BOTLIB_FS_APPEND} == int{FS_MODE_APPEND} &&
                int{BOTLIB_FS_APPEND_FLUSH} == int{FS_MODE_APPEND_FLUSH});
  static_assert(int{BOTLIB_FS_SEEK_CURRENT} == int{FS_ORIGIN_CURRENT} &&
                int{BOTLIB_FS_SEEK_END} == int{FS_ORIGIN_END} && int{BOTLIB_FS_SEEK_SET} == int{FS_ORIGIN_SET});
  botlib_import.FS_FOpenFileByMode = BotImport_FS_FOpenFileByMode;
  // Reads, writes and seeks need no wrapper: they act on the handle, which already refers to the
  // temporary file when a replacement is being written. Only opening and closing differ.
  botlib_import.FS_Read = FS_Read;
  botlib_import.FS_Write = FS_Write;
  botlib_import.FS_FCloseFile = BotImport_FS_FCloseFile;
  botlib_import.FS_Seek = FS_Seek;
  botlib_import.DebugLineCreate = BotImport_DebugLineCreate;
  botlib_import.DebugLineDelete = BotImport_DebugLineDelete;
  botlib_import.DebugLineShow = BotImport_DebugLineShow;
  botlib_import.DebugPolygonCreate = BotImport_DebugPolygonCreate;
  botlib_import.GetFreeDebugPolygon = BotImport_GetFreeDebugPolygon;
  botlib_import.DebugPolygonDelete = BotImport_DebugPolygonDelete;
  botlib_import.DebugPolygonDeletePointer = BotImport_DebugPolygonDeletePointer;
  botlib_import.BotVisibleFromPos = BotImport_BotVisibleFromPos;
  botlib_import.BotCheckAttackAtPos = BotImport_BotCheckAttackAtPos;
  botlib_import.DrawPolygon = BotImport_DrawPolygon;

  // The table is complete before its address is handed over, and it is static, so the pointer
  // stays valid afterwards. The result is tested for null before each use.
  botlib_export = GetBotLibAPI(BOTLIB_API_VERSION, &botlib_import);
}

int SV_BotLibSetup() {
  if (!bot_enable) return 0;
  // Enabled bots without a bound library mean the calls came in the wrong order: -1, as opposed to
  // the 0 returned when bots are simply off.
  if (!botlib_export) {
    Com_Printf("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
    return -1;
  }
  botlib_export->BotLibVarSet("bot_norcd", Cvar_VariableString("bot_norcd"));
  const cvar_record_t *routing =
      Cvar_Get("bot_frameroutingupdates", SV_GameIsSinglePlayer() ? "9999999" : "1000", 0);
  // Both variables are sent before BotLibSetup so that they are in place while the library sets
  // itself up.
  botlib_export->BotLibVarSet("bot_frameroutingupdates", routing->text);
  return botlib_export->BotLibSetup((SV_GameIsSinglePlayer() || SV_GameIsCoop()) ? 1 : 0);
}

int SV_BotLibShutdown() {
  // Depends on the binding alone, not on bot_enable. The binding is kept, so SV_BotLibSetup can be
  // called again afterwards.
  if (!botlib_export) return -1;
  return botlib_export->BotLibShutdown();
}

void SV_BotFrame(int time) {
  // The frame goes to the game module, not straight to the library, so gvm is what must exist
  // here.
  if (!bot_enable || !gvm) return;
  VM_Call(gvm, GAMECALL_BOT_FRAME, time);
}

// ===========================================================================
// Bot client slots
// ===========================================================================
int SV_BotAllocateClient(int wished) {
  if (!svs.clients) return -1;
  const int slots = sv_maxclients->integer;
  int i;
  // A positive wish means that slot or nothing: with 8 slots, 8 fails, and so does a slot in use.
  // Zero or less takes the lowest free slot from 1 up, so with 1 and 2 taken the answer is 3.
  if (wished > 0) {
    if (wished >= slots || svs.clients[wished].state != CS_FREE) return -1;
    i = wished;
  } else {
    // Slot 0 is never given to a bot this way.
    for (i = 1; i < slots; i++) {
      if (svs.clients[i].state == CS_FREE) break;
    }
    if (i >= slots) return -1;
  }

  client_slot_t *cl = &svs.clients[i];
  cl->gameEntity = SV_GentityNum(i);
  cl->gameEntity->s.number = i;
  // The slot goes straight from free to active, with no connection stages between. From here on a
  // search for a free slot passes over it.
  cl->state = CS_ACTIVE;
  cl->lastHeard = svs.time;
  cl->netchan.peer.type = ADDRESS_BOT;
  cl->rate = 16384;
  KR_catchBotConnect(i);
  return i;
}

void SV_BotFreeClient(int clientNum) {
  if (!svs.clients || clientNum < 0 || clientNum >= sv_maxclients->integer) {
    // There is no return after this, so the code below relies on Com_Error not coming back; the
    // index would otherwise be out of range.
    Com_Error(ERROR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
  }
  client_slot_t *cl = &svs.clients[clientNum];
  cl->state = CS_FREE;
  cl->name[0] = 0;
  // Only the bot bit is removed; the other server flags and the slot's entity pointer are left
  // alone.
  if (cl->gameEntity) cl->gameEntity->serverFlags &= ~SERVER_FLAG_BOT;
}

int SV_BotGetSnapshotEntity(int clientNum, int index) {
  if (!svs.clients || clientNum < 0 || clientNum >= sv_maxclients->integer) return -1;
  if (!svs.snapshotEntities || svs.numSnapshotEntities <= 0) return -1;
  const client_slot_t *cl = &svs.clients[clientNum];
  // Frames form a ring, and the mask wraps the sequence number to a valid index.
  const client_frame_t *frame = &cl->snapshotFrames[cl->netchan.nextSendSeq & SNAPSHOT_FRAME_MASK];
  // Past the last entity the answer is -1, so a caller can count index up from 0 until it sees -1.
  if (index < 0 || index >= frame->entityCount) return -1;
  // The entity store is a ring too, and a frame's entries may run over its end: with 1000 entries,
  // start 995 and index 7 give 1002 % 1000 = 2. Unsigned arithmetic keeps the sum from overflowing
  // a signed int.
  const unsigned entry = (static_cast<unsigned>(frame->entityStart) + static_cast<unsigned>(index)) %
                         static_cast<unsigned>(svs.numSnapshotEntities);
  return svs.snapshotEntities[entry].number;
}

int SV_BotGetConsoleMessage(int clientNum, char *, int) {
  if (!svs.clients || clientNum < 0 || clientNum >= sv_maxclients->integer) return 0;
  client_slot_t *cl = &svs.clients[clientNum];
  cl->lastHeard = svs.time;  // a bot never times out
  // Equal counters mean every queued command has been taken.
  if (cl->serverCommandAck == cl->serverCommandSeq) return 0;
  // Each call acknowledges one command. With ack 4 and seq 6, two calls take commands 5 and 6 and
  // a third returns 0. The increment comes first because ack names the last command already taken.
  cl->serverCommandAck++;
  // The mask works as a remainder only while MAX_RELIABLE_COMMANDS is a power of two. The result
  // says whether the command had text, so an empty one also gives 0 although it was consumed.
  return cl->serverCommandRing[cl->serverCommandAck & (MAX_RELIABLE_COMMANDS - 1)][0] ? 1 : 0;
}
