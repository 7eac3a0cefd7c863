// Waypoints, visibility rows and the route cache file that keeps them (and
// any routing caches) between runs on the same navigation data.
//
// The file is outside input: before anything of it is used the reader
// checks the header against the loaded data, every record's size, counts,
// cluster and area against the routing layout, every row's length and run
// sum against the area count, and that every read returned all it asked
// for. Anything wrong frees what was read, and routing builds the data
// afresh and writes a new file.
#include "botlib/nav/nav_routecache.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_route.h"
#include "shared/y_byteorder.h"
#include "shared/y_vector.h"

namespace {

// Entities a trace may ignore on a second try; 1022 is the world, 1023 none.
constexpr int kMaxIgnorableEntity = 1021;
// Both waypoint traces in AAS_CreateVisibility use this mask, the first try and the one that
// ignores an entity, so a retry looks for the same kinds of obstacle.
constexpr int kWaypointMask = 0x30001;
constexpr int kVisibilityMask = 1;
// How far below an area's center a floor is searched for. An area whose trace meets nothing within
// 256 units gets no waypoint and therefore no visibility row.
constexpr float kWaypointDrop = 256;

// Per area the length of its coded row (the rows themselves live in the
// world's areavisibility table).
int *visrowlength;
// Number of entries in areavisibility, visrowlength and visrow. It is set together with those
// tables, so bounds checks and AAS_FreeVisibility use the size the tables were made with rather
// than the world's current area count.
int visrowareas;

// snprintf returns the length the full name would need, so a result of size or more means the name
// was cut and counts as failure. With the callers' 64-byte buffers, 9 characters go to "maps/" and
// ".rcd" and one to the terminator, which leaves 54 for the map name.
int RouteCacheName(char *name, int size) {
  const int n = snprintf(name, size, "maps/%s.rcd", aasworld->mapname);
  return n >= 0 && n < size;
}

// An absent, empty or too large array gets the checksum of no data. Writer and reader both come
// through here, so they agree on such an array too. The length stays 64-bit until it has been
// compared with INT_MAX, because the cast to int would otherwise cut it.
int AreaCRC(const void *data, int64_t bytes) {
  if (!data || bytes <= 0 || bytes > INT_MAX) return CRC_ProcessString(nullptr, 0);
  return CRC_ProcessString(static_cast<const unsigned char *>(data), static_cast<int>(bytes));
}

// Sets just the three checksum fields. The reader calls this on a header it has not cleared and so
// may compare nothing else from it.
void HeaderCRCs(routecacheheader_t *header) {
  const aasworld_t &w = *aasworld;
  header->areacrc = AreaCRC(w.areas, int64_t(w.numareas) * sizeof(aasarea_t));
  header->clustercrc = AreaCRC(w.clusters, int64_t(w.numclusters) * sizeof(aascluster_t));
  header->reachcrc = AreaCRC(w.reachability, int64_t(w.reachabilitysize) * sizeof(aasreach_t));
}

// Whether a coded row of length bytes codes exactly numareas entries.
int RowFits(const unsigned char *row, int length, int numareas) {
  // The coding is made of (value, count) pairs, so an odd length is malformed, and a row of
  // numareas entries needs at most numareas pairs.
  if (length <= 0 || length % 2 || length > 2 * numareas) return 0;
  int sum = 0;
  // With 300 areas the row (0,255)(1,45) sums to 300 and passes; (0,255)(1,44) falls one short and
  // is refused. A zero count is refused as well, since AAS_CompressVis writes counts from 1 to
  // 255.
  for (int i = 0; i < length; i += 2) {
    if (!row[i + 1]) return 0;
    sum += row[i + 1];
  }
  return sum == numareas;
}

// Retries once when the start is inside an entity, leaving that entity out. If the second trace
// also starts in something solid, that result is returned as it is, so callers still have to look
// at the outcome.
bot_trace_t TraceIgnoringOnce(const vector3_t start, const vector3_t mins, const vector3_t maxs,
                              const vector3_t end, int contentmask) {
  bot_trace_t trace = AAS_Trace(start, mins, maxs, end, -1, contentmask);
  if (trace.startSolid && trace.entityNum >= 0 && trace.entityNum <= kMaxIgnorableEntity) {
    trace = AAS_Trace(start, mins, maxs, end, trace.entityNum, contentmask);
  }
  return trace;
}

// Decides which areas are worth a waypoint: those that are enabled and have at least one
// reachability leading out.
int AreaHasRoutingReach(int areanum) {
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  return !(s.areaflags & AAS_AREA_DISABLED) && s.numreachableareas > 0;
}

// What a read keeps until the whole file has passed its checks.
struct rcread_t {
  int fp;
  // Lowered by ReadBytes after each full read. Sizes and counts found in the file are compared
  // with it before memory is taken for them.
  int remaining;  // bytes of the file not read yet
  aasroutecache_t *caches;  // chained through next, portal caches first
  unsigned char **rows;
  int *rowlengths;
  vector3_t *waypoints;
};

// Succeeds only when all length bytes arrive. The length is checked against what is left of the
// file before the read, and remaining changes only on success.
int ReadBytes(rcread_t *r, void *buffer, int length) {
  if (length < 0 || length > r->remaining) return 0;
  if (botimport.FS_Read(buffer, length, r->fp) != length) return 0;
  r->remaining -= length;
  return 1;
}

// Works at any stage of a partial read: the row table is allocated cleared, so rows not reached
// yet are null and skipped. It does not close the file; AAS_ReadRouteCache does that before
// calling.
void FreeRead(rcread_t *r) {
  for (aasroutecache_t *cache = r->caches, *next; cache; cache = next) {
    next = cache->next;
    FreeMemory(cache);
  }
  r->caches = nullptr;
  if (r->rows) {
    for (int i = 0; i < aasworld->numareas; i++) {
      if (r->rows[i]) FreeMemory(r->rows[i]);
    }
    FreeMemory(r->rows);
    r->rows = nullptr;
  }
  if (r->rowlengths) FreeMemory(r->rowlengths);
  if (r->waypoints) FreeMemory(r->waypoints);
  r->rowlengths = nullptr;
  r->waypoints = nullptr;
}

// Reads one cache record; portal caches hold one entry per portal, area
// caches one per routing area of their cluster. Null with a reason when
// the record does not fit.
aasroutecache_t *ReadCache(rcread_t *r, int portal, const char **fault) {
  int size = 0;
  if (!ReadBytes(r, &size, 4)) {
    *fault = "short cache record";
    return nullptr;
  }
  size = LittleLong(size);
  // A record is 52 + 3n bytes, two for each travel time and one for each reachability index, so
  // what follows the head must divide by 3. The size word has already been consumed, hence size -
  // 4 against the remaining bytes.
  if (size < AAS_ROUTECACHE_HEAD || (size - AAS_ROUTECACHE_HEAD) % 3 || size - 4 > r->remaining) {
    *fault = "bad cache record size";
    return nullptr;
  }
  // A size of 352 gives (352 - 52) / 3 = 100 entries.
  const int n = (size - AAS_ROUTECACHE_HEAD) / 3;
  aasroutecache_t *cache = static_cast<aasroutecache_t *>(GetClearedMemory(size));
  if (!cache) {
    *fault = "out of memory";
    return nullptr;
  }
  cache->size = size;
  // The rest of the record lands directly over the structure after its size word, which relies on
  // the file and memory layouts being equal. It also overwrites the three pointer fields with file
  // bytes, so they have to be set again below before anything uses them.
  if (!ReadBytes(r, reinterpret_cast<char *>(cache) + 4, size - 4)) {
    FreeMemory(cache);
    *fault = "short cache record";
    return nullptr;
  }
  cache->time = LittleFloat(cache->time);
  cache->cluster = LittleLong(cache->cluster);
  cache->areanum = LittleLong(cache->areanum);
  for (int k = 0; k < 3; k++) cache->origin[k] = LittleFloat(cache->origin[k]);
  cache->starttraveltime = LittleFloat(cache->starttraveltime);
  cache->travelflags = LittleLong(cache->travelflags);
  for (int i = 0; i < n; i++) cache->traveltimes[i] = LittleShort(cache->traveltimes[i]);
  // For n = 100 the travel times fill bytes 48 to 247, four bytes of padding follow, and the
  // indexes start at 52 + 200 = 252, ending with the record at byte 351. They are single bytes and
  // need no byte swapping.
  cache->reachabilities = reinterpret_cast<unsigned char *>(cache) + AAS_ROUTECACHE_HEAD + 2 * n;
  cache->prev = cache->next = nullptr;

  const aasworld_t &w = *aasworld;
  // Area 0 and cluster 0 are refused along with numbers past the ends. The checks below index the
  // world's arrays with these values, so they run only once this has held.
  int fits = cache->areanum > 0 && cache->areanum < w.numareas && cache->cluster > 0 && cache->cluster < w.numclusters;
  if (fits && portal) {
    fits = n == w.numportals;
  } else if (fits) {
    fits = n == w.clusters[cache->cluster].numreachabilityareas;
    // The area must have a list in that cluster: be one of its areas or a
    // portal that borders it, with a number inside its lists.
    const aasareasettings_t &s = w.areasettings[cache->areanum];
    // A positive cluster number means the area lies inside that one cluster. A negative one is a
    // negated index into the portals, and such an area belongs to the clusters on both sides.
    if (fits && s.cluster > 0) {
      fits = s.cluster == cache->cluster;
    } else if (fits && s.cluster < 0) {
      const aasportal_t &p = w.portals[-s.cluster];
      fits = p.frontcluster == cache->cluster || p.backcluster == cache->cluster;
    } else {
      // Reached with cluster 0, where the area is in no cluster list, or when an earlier check has
      // already failed.
      fits = 0;
    }
    if (fits) {
      // AAS_ReadRouteCache later uses this number as an index into clusterareacache[cluster], so
      // it has to lie inside that cluster's list before the record is accepted.
      const int num = AAS_ClusterAreaNum(cache->cluster, cache->areanum);
      fits = num >= 0 && num < w.clusters[cache->cluster].numareas;
    }
  }
  if (!fits) {
    FreeMemory(cache);
    *fault = portal ? "portal cache does not fit the portals" : "area cache does not fit its cluster";
    return nullptr;
  }
  return cache;
}

// Reads what follows the header in file order: portal caches, area caches, one row per area, then
// the waypoints. Returns an empty string on success and the reason otherwise. On failure the parts
// already read stay in r, and the caller must release them with FreeRead.
const char *ReadBody(rcread_t *r, const routecacheheader_t &header) {
  const aasworld_t &w = *aasworld;
  if (header.numportalcache < 0 || header.numareacache < 0) return "negative cache count";
  // Every record takes at least its head, so the counts cannot pass what
  // the file holds.
  if (int64_t(header.numportalcache) + header.numareacache > r->remaining / AAS_ROUTECACHE_HEAD) {
    return "more cache records than the file holds";
  }
  aasroutecache_t *last = nullptr;
  const int total = header.numportalcache + header.numareacache;
  for (int i = 0; i < total; i++) {
    const char *fault = "";
    aasroutecache_t *cache = ReadCache(r, i < header.numportalcache, &fault);
    if (!cache) return fault;
    // Appending at the tail keeps the chain in file order. The caller tells portal caches from
    // area caches purely by position, the first numportalcache being the portal ones.
    if (last) {
      last->next = cache;
    } else {
      r->caches = cache;
    }
    last = cache;
  }

  r->rows = static_cast<unsigned char **>(GetClearedMemory(w.numareas * sizeof(unsigned char *)));
  r->rowlengths = static_cast<int *>(GetClearedMemory(w.numareas * sizeof(int)));
  if (!r->rows || !r->rowlengths) return "out of memory";
  for (int i = 0; i < w.numareas; i++) {
    int length = 0;
    if (!ReadBytes(r, &length, 4)) return "short row length";
    length = LittleLong(length);
    // A zero length stands for an area without a row; its table entry stays null and no row bytes
    // follow in the file.
    if (!length) continue;
    // Checked before the allocation, so a damaged length cannot ask for more than the longest
    // possible coding.
    if (length < 0 || length > 2 * w.numareas) return "bad row length";
    r->rows[i] = static_cast<unsigned char *>(GetMemory(length));
    if (!r->rows[i]) return "out of memory";
    r->rowlengths[i] = length;
    if (!ReadBytes(r, r->rows[i], length)) return "short row";
    if (!RowFits(r->rows[i], length, w.numareas)) return "row does not code every area once";
  }

  r->waypoints = static_cast<vector3_t *>(GetClearedMemory(w.numareas * sizeof(vector3_t)));
  if (!r->waypoints) return "out of memory";
  // Read as one block of three floats per area and swapped in place afterwards.
  if (!ReadBytes(r, r->waypoints, w.numareas * static_cast<int>(sizeof(vector3_t)))) return "short waypoints";
  for (int i = 0; i < w.numareas; i++) {
    for (int k = 0; k < 3; k++) r->waypoints[i][k] = LittleFloat(r->waypoints[i][k]);
  }
  return "";
}

// Nothing to write counts as success. A write that takes fewer bytes than asked is a failure.
int WriteAll(int fp, const void *data, int length) {
  return length <= 0 || botimport.FS_Write(data, length, fp) == length;
}

int WriteLong(int fp, int value) {
  const int little = LittleLong(value);
  return WriteAll(fp, &little, 4);
}

// A cache as the file stores it: the link words are written as zeros.
int WriteCache(int fp, const aasroutecache_t *cache) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(cache);
  const unsigned char zeros[12] = {};
  // Bytes 36 to 47 hold prev, next and reachabilities, pointers that mean nothing in another run;
  // ReadCache sets them afresh. The three writes add up to cache->size bytes: 36 + 12 + (size -
  // 48).
  return WriteAll(fp, bytes, 36) && WriteAll(fp, zeros, sizeof(zeros)) &&
         WriteAll(fp, bytes + 48, cache->size - 48);
}

}  // namespace

// ---------------------------------------------------------------------------
// Row coding
// ---------------------------------------------------------------------------
int AAS_CompressVis(const unsigned char *vis, int numareas, unsigned char *dest) {
  // Counts are one byte, so a long run is split: 300 equal zeros become (0,255)(0,45). The worst
  // case is a row whose neighbours all differ, with two bytes written per entry, so dest must have
  // room for 2 * numareas bytes.
  int out = 0;
  for (int i = 0; i < numareas;) {
    const unsigned char value = vis[i];
    int count = 1;
    while (i + count < numareas && vis[i + count] == value && count < 255) count++;
    dest[out++] = value;
    dest[out++] = static_cast<unsigned char>(count);
    i += count;
  }
  return out;
}

void AAS_DecompressVis(const unsigned char *in, int length, int numareas, unsigned char *decompressed) {
  // Entries the row does not reach stay 0, which reads as not visible.
  memset(decompressed, 0, numareas);
  int pos = 0;
  // For 5 areas the row (0,3)(1,2) gives 0 0 0 1 1. The condition i + 1 < length keeps a lone
  // trailing byte from being taken as a pair.
  for (int i = 0; i + 1 < length && pos < numareas; i += 2) {
    int count = in[i + 1];
    if (!count) {
      AAS_Error("DecompressVis: 0 repeat");
      continue;
    }
    // A run that would pass the end is cut to the entries left, so the memset stays inside the
    // numareas bytes.
    if (count > numareas - pos) count = numareas - pos;
    // Any nonzero value is stored as 1; zero runs just move the position, since the buffer is
    // already cleared.
    if (in[i]) memset(decompressed + pos, 1, count);
    pos += count;
  }
}

int AAS_LoadVisRow(int areanum) {
  aasworld_t &w = *aasworld;
  if (!w.areavisibility || !w.visrow || areanum <= 0 || areanum >= visrowareas) return 0;
  if (!w.areavisibility[areanum]) return 0;
  // visrowarea names the area whose row is in visrow, so repeated queries from one source
  // decompress once. Area 0 is refused above, which lets 0 mean that no row is loaded. Code that
  // changes the rows or writes to visrow must reset it.
  if (w.visrowarea != areanum) {
    AAS_DecompressVis(w.areavisibility[areanum], visrowlength[areanum], visrowareas, w.visrow);
    w.visrowarea = areanum;
  }
  return 1;
}

int AAS_AreaVisible(int srcarea, int destarea) {
  const aasworld_t &w = *aasworld;
  // Without a table each pair counts as visible. With a table, a source area that has no row sees
  // nothing, not even itself.
  if (!w.areavisibility) return 1;
  if (destarea < 0 || destarea >= visrowareas) return 0;
  if (!AAS_LoadVisRow(srcarea)) return 0;
  return w.visrow[destarea];
}

void AAS_FreeVisibility() {
  aasworld_t &w = *aasworld;
  if (w.areavisibility) {
    // Runs over visrowareas entries, so that count may be reset only after this loop. The
    // waypoints are left alone; they have their own lifetime.
    for (int i = 0; i < visrowareas; i++) {
      if (w.areavisibility[i]) FreeMemory(w.areavisibility[i]);
    }
    FreeMemory(w.areavisibility);
    w.areavisibility = nullptr;
  }
  if (w.visrow) FreeMemory(w.visrow);
  if (visrowlength) FreeMemory(visrowlength);
  w.visrow = nullptr;
  visrowlength = nullptr;
  visrowareas = 0;
  w.visrowarea = 0;
}

// ---------------------------------------------------------------------------
// Waypoints and rows
// ---------------------------------------------------------------------------
void AAS_CreateVisibility(int waypointsonly) {
  // Works in two stages. Each usable area first gets a waypoint by dropping a standing box from
  // its center to the floor; then each pair of waypoints is tested for visibility and the rows are
  // coded. Earlier waypoints and rows are freed at the start, so a failure part way does not bring
  // them back.
  aasworld_t &w = *aasworld;
  const int numareas = w.numareas;
  if (numareas <= 0) return;
  if (w.areawaypoints) FreeMemory(w.areawaypoints);
  AAS_FreeVisibility();
  w.areawaypoints = static_cast<vector3_t *>(GetClearedMemory(numareas * sizeof(vector3_t)));
  unsigned char *valid = static_cast<unsigned char *>(GetClearedMemory(numareas));
  if (!w.areawaypoints || !valid) {
    if (valid) FreeMemory(valid);
    AAS_Error("AAS_CreateVisibility: out of memory\n");
    return;
  }

  vector3_t mins, maxs;
  AAS_PresenceTypeBoundingBox(PRESENCETYPE_NORMAL, mins, maxs);
  for (int i = 1; i < numareas; i++) {
    if (!AreaHasRoutingReach(i)) continue;
    const float *center = w.areas[i].center;
    const vector3_t end = {center[0], center[1], center[2] - kWaypointDrop};
    bot_trace_t trace = AAS_Trace(center, mins, maxs, end, -1, kWaypointMask);
    if (trace.startSolid) {
      // Starting inside the world, or with no entity reported, cannot be helped by ignoring
      // something, so the area is given up. Otherwise the trace is repeated without the entity in
      // the way.
      if (trace.entityNum < 0 || trace.entityNum > kMaxIgnorableEntity) continue;
      trace = AAS_Trace(center, mins, maxs, end, trace.entityNum, kWaypointMask);
    }
    // A fraction of 1 means the box fell the whole 256 units without touching anything, so there
    // is no floor to stand on.
    if (trace.startSolid || trace.fraction >= 1) continue;
    // The resting point has to lie in the area it was made for; a box that dropped into another
    // area below would describe that one instead.
    if (AAS_PointAreaNum(trace.endPos) != i) continue;
    VectorCopy(trace.endPos, w.areawaypoints[i]);
    valid[i] = 1;
  }
  // The old rows are already gone here, so after a waypoints-only build AAS_AreaVisible answers 1
  // for each pair.
  if (waypointsonly) {
    FreeMemory(valid);
    return;
  }

  // One bit per area, rounded up to whole bytes. The matrix holds the results found so far, so
  // that each pair is traced in one direction only.
  const int width = (numareas + 8) / 8;
  // The product can pass 32 bits: 200000 areas give rows of 25001 bytes and about 5 billion bytes
  // in all. Such a size yields a null matrix and takes the out of memory path below.
  const int64_t matrixbytes = int64_t(numareas) * width;
  unsigned char *matrix =
      matrixbytes <= INT_MAX ? static_cast<unsigned char *>(GetClearedMemory(static_cast<int>(matrixbytes))) : nullptr;
  unsigned char *buffer = static_cast<unsigned char *>(GetMemory(2 * numareas));
  w.areavisibility = static_cast<unsigned char **>(GetClearedMemory(numareas * sizeof(unsigned char *)));
  // Serves as the plain, uncoded row while building; afterwards it is the one-row cache of
  // AAS_LoadVisRow.
  w.visrow = static_cast<unsigned char *>(GetClearedMemory(numareas));
  visrowlength = static_cast<int *>(GetClearedMemory(numareas * sizeof(int)));
  visrowareas = numareas;
  if (!matrix || !buffer || !w.areavisibility || !w.visrow || !visrowlength) {
    if (matrix) FreeMemory(matrix);
    if (buffer) FreeMemory(buffer);
    FreeMemory(valid);
    AAS_FreeVisibility();
    AAS_Error("AAS_CreateVisibility: out of memory\n");
    return;
  }
  const vector3_t zero = {0, 0, 0};
  // Starts with the four length bytes that the file keeps for each area, then grows by the coded
  // length of each row.
  int64_t totalsize = 4 * int64_t(numareas);
  for (int i = 1; i < numareas; i++) {
    if (!valid[i]) continue;
    memset(w.visrow, 0, numareas);
    for (int j = 1; j < numareas; j++) {
      int visible = 0;
      if (j == i) {
        visible = 1;
      } else if (!valid[j]) {
        visible = 0;
      } else if (j < i) {
        // Visibility is taken as the same both ways, and the row of the smaller area is already
        // done. For i = 9 and j = 2 this reads row 2, byte 9 >> 3 = 1, bit 9 & 7 = 1.
        visible = (matrix[int64_t(j) * width + (i >> 3)] >> (i & 7)) & 1;
      } else if (AAS_inPVS(w.areawaypoints[i], w.areawaypoints[j])) {
        // Reached only for pairs that AAS_inPVS lets through, which spares the trace for the
        // others. The trace is a line, with zero mins and maxs.
        const bot_trace_t trace =
            TraceIgnoringOnce(w.areawaypoints[i], zero, zero, w.areawaypoints[j], kVisibilityMask);
        visible = trace.fraction >= 1;
      }
      // Only entries from the diagonal upwards are stored, the ones later rows look up.
      if (visible && j >= i) matrix[int64_t(i) * width + (j >> 3)] |= 1 << (j & 7);
      w.visrow[j] = static_cast<unsigned char>(visible);
    }
    const int length = AAS_CompressVis(w.visrow, numareas, buffer);
    w.areavisibility[i] = static_cast<unsigned char *>(GetMemory(length));
    // The area is left without a row. Its bits are already in the matrix, so the rows of later
    // areas still come out right.
    if (!w.areavisibility[i]) continue;
    memcpy(w.areavisibility[i], buffer, length);
    visrowlength[i] = length;
    totalsize += length;
  }
  FreeMemory(matrix);
  FreeMemory(buffer);
  FreeMemory(valid);
  // The row buffer held the last row built, not a decompressed one.
  w.visrowarea = 0;
  botimport.Print(PRINTTYPE_MESSAGE, "AAS_CreateVisibility: compressed vis size = %i\n",
                  static_cast<int>(totalsize > INT_MAX ? INT_MAX : totalsize));
}

// ---------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------
int AAS_ReadRouteCache() {
  // Everything is read into r and checked first, and the world is changed only after the last
  // check. A missing file or one made for other navigation data returns 0 without a message, while
  // a malformed one is reported.
  aasworld_t &w = *aasworld;
  char filename[64];
  if (!RouteCacheName(filename, sizeof(filename))) {
    AAS_Error("can't open maps/%s.rcd: the name is too long\n", w.mapname);
    return 0;
  }
  rcread_t r = {};
  const int filesize = botimport.FS_FOpenFileByMode(filename, &r.fp, BOTLIB_FS_READ);
  if (!r.fp) return 0;
  // A negative or zero size becomes 0 bytes remaining, so the header read below fails in the
  // ordinary way.
  r.remaining = filesize > 0 ? filesize : 0;

  routecacheheader_t header;
  memset(&header, 0, sizeof(header));
  if (!ReadBytes(&r, &header, RC_HEADER_BYTES)) {
    botimport.FS_FCloseFile(r.fp);
    AAS_Error("%s is not a route cache dump\n", filename);
    return 0;
  }
  // The header is nine 4-byte words, so it can be swapped as an array of ints before any field is
  // looked at.
  int *words = reinterpret_cast<int *>(&header);
  for (int i = 0; i < RC_HEADER_BYTES / 4; i++) words[i] = LittleLong(words[i]);
  if (header.ident != RCID) {
    botimport.FS_FCloseFile(r.fp);
    AAS_Error("%s is not a route cache dump\n", filename);
    return 0;
  }
  if (header.version != RCVERSION) {
    botimport.FS_FCloseFile(r.fp);
    AAS_Error("route cache dump has wrong version %d, should be %d", header.version, RCVERSION);
    return 0;
  }
  routecacheheader_t expected;
  HeaderCRCs(&expected);
  if (header.numareas != w.numareas || header.numclusters != w.numclusters || header.areacrc != expected.areacrc ||
      header.clustercrc != expected.clustercrc || header.reachcrc != expected.reachcrc) {
    botimport.FS_FCloseFile(r.fp);
    return 0;
  }

  // ReadBody checks against the cluster numbering and the caches go into the routing arrays, so
  // routing has to be set up before this call.
  const char *fault = AAS_RoutingReady() ? ReadBody(&r, header) : "routing is not set up";
  botimport.FS_FCloseFile(r.fp);
  if (fault[0]) {
    AAS_Error("route cache %s is damaged: %s\n", filename, fault);
    FreeRead(&r);
    return 0;
  }

  // Every part passed: put the caches into their lists (not counted in
  // the cache size) and take the rows and waypoints.
  int n = 0;
  // Each cache is pushed onto the front of its list, so next must be saved before it is
  // overwritten. From here on the lists own the records.
  for (aasroutecache_t *cache = r.caches, *next; cache; cache = next, n++) {
    next = cache->next;
    aasroutecache_t **head;
    if (n < header.numportalcache) {
      head = &w.portalcache[cache->areanum];
    } else {
      head = &w.clusterareacache[cache->cluster][AAS_ClusterAreaNum(cache->cluster, cache->areanum)];
    }
    cache->prev = nullptr;
    cache->next = *head;
    if (*head) (*head)->prev = cache;
    *head = cache;
  }
  // Has to come before the new tables are stored: it frees the old rows and resets visrowarea,
  // without which a row decompressed from the old table could be taken for a current one.
  AAS_FreeVisibility();
  w.areavisibility = r.rows;
  visrowlength = r.rowlengths;
  visrowareas = w.numareas;
  w.visrow = static_cast<unsigned char *>(GetClearedMemory(w.numareas));
  if (w.areawaypoints) FreeMemory(w.areawaypoints);
  // Rows, lengths and waypoints now belong to the world, so r must not go through FreeRead any
  // more.
  w.areawaypoints = r.waypoints;
  return 1;
}

void AAS_WriteRouteCache() {
  aasworld_t &w = *aasworld;
  char filename[64];
  if (!RouteCacheName(filename, sizeof(filename))) {
    AAS_Error("Unable to open file: maps/%s.rcd (the name is too long)\n", w.mapname);
    return;
  }
  if (!AAS_RoutingReady()) return;

  routecacheheader_t header;
  memset(&header, 0, sizeof(header));
  header.ident = RCID;
  header.version = RCVERSION;
  header.numareas = w.numareas;
  header.numclusters = w.numclusters;
  HeaderCRCs(&header);
  // The header goes first in the file and carries the counts, so the lists are walked once to
  // count and again below to write. Both walks have to cover the same lists.
  for (int i = 0; i < w.numareas; i++) {
    for (const aasroutecache_t *cache = w.portalcache[i]; cache; cache = cache->next) header.numportalcache++;
  }
  for (int c = 0; c < w.numclusters; c++) {
    for (int i = 0; i < w.clusters[c].numareas; i++) {
      for (const aasroutecache_t *cache = w.clusterareacache[c][i]; cache; cache = cache->next) header.numareacache++;
    }
  }

  int fp = 0;
  botimport.FS_FOpenFileByMode(filename, &fp, BOTLIB_FS_WRITE);
  if (!fp) {
    AAS_Error("Unable to open file: %s\n", filename);
    return;
  }
  // The first failed write turns this to 0 and ends each loop that follows; the scratch buffers
  // are still freed and the file is still closed.
  int ok = 1;
  const int *words = reinterpret_cast<const int *>(&header);
  for (int i = 0; i < RC_HEADER_BYTES / 4 && ok; i++) ok = WriteLong(fp, words[i]);
  // Portal caches must come before area caches, since the reader tells them apart by their
  // position.
  for (int i = 0; i < w.numareas && ok; i++) {
    for (const aasroutecache_t *cache = w.portalcache[i]; cache && ok; cache = cache->next) ok = WriteCache(fp, cache);
  }
  for (int c = 0; c < w.numclusters && ok; c++) {
    for (int i = 0; i < w.clusters[c].numareas && ok; i++) {
      for (const aasroutecache_t *cache = w.clusterareacache[c][i]; cache && ok; cache = cache->next) {
        ok = WriteCache(fp, cache);
      }
    }
  }
  unsigned char *row = static_cast<unsigned char *>(GetMemory(w.numareas));
  unsigned char *coded = static_cast<unsigned char *>(GetMemory(2 * w.numareas));
  if (!row || !coded) ok = 0;
  for (int i = 0; i < w.numareas && ok; i++) {
    // Areas without a row are written as a bare zero length, which ReadBody takes as no row.
    if (!w.areavisibility || !w.areavisibility[i] || i >= visrowareas) {
      ok = WriteLong(fp, 0);
      continue;
    }
    // The row is expanded and coded again instead of copied, so what is written spans exactly
    // numareas entries with no zero counts, as RowFits demands.
    AAS_DecompressVis(w.areavisibility[i], visrowlength[i], w.numareas, row);
    const int length = AAS_CompressVis(row, w.numareas, coded);
    ok = WriteLong(fp, length) && WriteAll(fp, coded, length);
  }
  if (row) FreeMemory(row);
  if (coded) FreeMemory(coded);
  for (int i = 0; i < w.numareas && ok; i++) {
    // Without waypoints each area still gets three zero floats, because the reader expects a full
    // block. AAS_AreaWaypoint treats a zero point as no waypoint.
    vector3_t point = {0, 0, 0};
    if (w.areawaypoints) VectorCopy(w.areawaypoints[i], point);
    for (int k = 0; k < 3 && ok; k++) {
      const float little = LittleFloat(point[k]);
      ok = WriteAll(fp, &little, 4);
    }
  }
  botimport.FS_FCloseFile(fp);
  if (!ok) {
    AAS_Error("couldn't write %s\n", filename);
    return;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "\nroute cache written to %s\n", filename);
}

// ---------------------------------------------------------------------------
// The route table: never built, so there is nothing to show or free.
// ---------------------------------------------------------------------------
void AAS_RT_BuildRouteTable() {}
void AAS_RT_ShutdownRouteTable() { aasworld->worldRouteTable = nullptr; }
int AAS_RT_ShowRoute(const vector3_t, int, int) { return 0; }
int AAS_RT_GetHidePos(const vector3_t, int, int, const vector3_t, int, int, vector3_t) { return 0; }
