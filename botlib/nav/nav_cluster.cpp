// Clusters and portals. Portal areas are the ones the map's designer
// marked plus door-like passages found here; clusters are flooded through
// the reachabilities from every area that has some and stop at portal
// areas; every portal records the two clusters it separates, and each
// cluster numbers its areas and portal sides, those with reachabilities
// first. An attempt that fails because a portal would touch a third
// cluster (or has a side that no cluster reached) demotes that portal and
// starts over.
//
// Everything allocated here comes from the library's general memory: the
// world's cluster arrays live until the navigation data is dumped (a new
// map or shutdown), the working arrays only for one call.
#include "botlib/nav/nav_cluster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"

namespace {

// Working arrays of one clustering call. Plain memory only: nothing here
// needs unwinding.
struct cluster_work_t {
  // Reversed reachabilities: the areas with a link into area a are
  // revlist[revfirst[a] .. revfirst[a + 1] - 1].
  int *revfirst;
  int *revlist;
  int numrev;
  // The flood's explicit stack: per entry the area, its next and its end
  // reachability.
  int *floodstack;
  // Areas flooded in the current attempt, cluster after cluster.
  int *members;
  int nummembers;
  // Candidates for absorption into the current cluster, lowest area first.
  int *heap;
  int heapsize;
  // Per-area marks of the candidate test, each valid while it equals the
  // mark of the current use.
  int *ingroup;
  int *infront;
  int *inback;
  int *inlist;
  int *reached;
  int mark;
  unsigned char *edgemarks;  // per edge, cleared again after each use
  int demoted;               // the attempt demoted a portal area
};

cluster_work_t cw;

// The candidate test's working lists.
int groupareas[MAX_PORTALAREAS];
int frontfaces[MAX_PORTALAREAS], backfaces[MAX_PORTALAREAS];
int frontareas[MAX_PORTALAREAS], backareas[MAX_PORTALAREAS];
int frontfacecount[MAX_PORTALAREAS], backfacecount[MAX_PORTALAREAS];
int connectqueue[MAX_PORTALAREAS];

bool IsPortal(int areanum) { return (aasworld->areasettings[areanum].contents & AAS_CONTENTS_CLUSTERPORTAL) != 0; }

int NextMark() { return ++cw.mark; }

// The reachability run of an area, kept inside the array.
void ReachRun(int areanum, int *first, int *end) {
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  int64_t f = s.firstreachablearea, e = f + s.numreachableareas;
  if (s.numreachableareas <= 0 || f < 0) f = e = 0;
  if (e > aasworld->reachabilitysize) e = aasworld->reachabilitysize;
  if (f > e) f = e;
  *first = static_cast<int>(f);
  *end = static_cast<int>(e);
}

// The area on the other side of a face seen from areanum.
int OtherArea(const aasface_t &face, int areanum) { return face.frontarea == areanum ? face.backarea : face.frontarea; }

const aasface_t &AreaFace(const aasarea_t &area, int i) {
  int ref = aasworld->faceindex[area.firstface + i];
  return aasworld->faces[ref < 0 ? -ref : ref];
}

void *Cleared(int64_t count, int size, int *failed) {
  const int64_t bytes = count * size;
  if (bytes <= 0) return nullptr;
  void *p = bytes < INT32_MAX ? GetClearedMemory(static_cast<int>(bytes)) : nullptr;
  if (!p) *failed = 1;
  return p;
}

void FreeWork() {
  void *blocks[] = {cw.revfirst, cw.revlist, cw.floodstack, cw.members, cw.heap, cw.ingroup,
                    cw.infront,  cw.inback,  cw.inlist,     cw.reached, cw.edgemarks};
  for (void *b : blocks) FreeMemory(b);
  memset(&cw, 0, sizeof(cw));
}

// Allocates the working arrays and builds the reversed reachabilities.
// 0 when memory ran out.
int AllocWork() {
  memset(&cw, 0, sizeof(cw));
  aasworld_t &w = *aasworld;
  const int n = w.numareas;
  int failed = 0;
  cw.revfirst = static_cast<int *>(Cleared(static_cast<int64_t>(n) + 1, sizeof(int), &failed));
  for (int a = 1; a < n; a++) {
    int first, end;
    ReachRun(a, &first, &end);
    for (int r = first; r < end; r++) {
      const int dest = w.reachability[r].areanum;
      if (dest > 0 && dest < n && cw.revfirst) cw.revfirst[dest + 1]++;
    }
  }
  if (cw.revfirst) {
    for (int a = 0; a < n; a++) cw.revfirst[a + 1] += cw.revfirst[a];
    cw.numrev = cw.revfirst[n];
  }
  cw.revlist = static_cast<int *>(Cleared(static_cast<int64_t>(cw.numrev) + 1, sizeof(int), &failed));
  cw.floodstack = static_cast<int *>(Cleared(3 * static_cast<int64_t>(n), sizeof(int), &failed));
  cw.members = static_cast<int *>(Cleared(n, sizeof(int), &failed));
  cw.heap = static_cast<int *>(Cleared(static_cast<int64_t>(cw.numrev) + 1, sizeof(int), &failed));
  int **marks[] = {&cw.ingroup, &cw.infront, &cw.inback, &cw.inlist, &cw.reached};
  for (int **m : marks) *m = static_cast<int *>(Cleared(n, sizeof(int), &failed));
  cw.edgemarks = static_cast<unsigned char *>(Cleared(static_cast<int64_t>(w.numedges) + 1, 1, &failed));
  if (failed) return 0;

  // Fill the runs back to front so that each run keeps ascending order.
  for (int a = n - 1; a >= 1; a--) {
    int first, end;
    ReachRun(a, &first, &end);
    for (int r = end - 1; r >= first; r--) {
      const int dest = w.reachability[r].areanum;
      if (dest > 0 && dest < n) cw.revlist[--cw.revfirst[dest + 1]] = a;
    }
  }
  // Each revfirst[dest + 1] has moved down to the start of dest's run.
  for (int a = 0; a < n; a++) cw.revfirst[a] = cw.revfirst[a + 1];
  cw.revfirst[n] = cw.numrev;
  return 1;
}

void HeapPush(int areanum) {
  int i = cw.heapsize++;
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (cw.heap[parent] <= areanum) break;
    cw.heap[i] = cw.heap[parent];
    i = parent;
  }
  cw.heap[i] = areanum;
}

int HeapPop() {
  const int top = cw.heap[0];
  const int last = cw.heap[--cw.heapsize];
  int i = 0;
  for (;;) {
    int child = 2 * i + 1;
    if (child >= cw.heapsize) break;
    if (child + 1 < cw.heapsize && cw.heap[child + 1] < cw.heap[child]) child++;
    if (cw.heap[child] >= last) break;
    cw.heap[i] = cw.heap[child];
    i = child;
  }
  if (cw.heapsize > 0) cw.heap[i] = last;
  return top;
}

// Portals are made in ascending area order, so the portal of an area is
// found by halving.
int FindPortal(int areanum) {
  int lo = 1, hi = aasworld->numportals - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int a = aasworld->portals[mid].areanum;
    if (a == areanum) return mid;
    if (a < areanum) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return 0;
}

// Records that the flood of a cluster reached a portal area. 0 when the
// portal already separates two other clusters: it is demoted.
int AAS_UpdatePortal(int areanum, int clusternum) {
  aasworld_t &w = *aasworld;
  const int portalnum = FindPortal(areanum);
  if (!portalnum) {
    AAS_Error("no portal of area %d", areanum);
    return 1;
  }
  aasportal_t &portal = w.portals[portalnum];
  if (portal.frontcluster == clusternum || portal.backcluster == clusternum) return 1;
  if (!portal.frontcluster) {
    portal.frontcluster = clusternum;
  } else if (!portal.backcluster) {
    portal.backcluster = clusternum;
  } else {
    Log_Write("portal using area %d is seperating more than two clusters\r\n", areanum);
    w.areasettings[areanum].contents &= ~AAS_CONTENTS_CLUSTERPORTAL;
    cw.demoted = 1;
    return 0;
  }
  if (w.portalindexsize >= AAS_MAX_PORTALINDEXSIZE) {
    AAS_Error("AAS_MAX_PORTALINDEXSIZE");
    return 1;
  }
  aascluster_t &cluster = w.clusters[clusternum];
  w.areasettings[areanum].cluster = -portalnum;
  w.portalindex[cluster.firstportal + cluster.numportals] = portalnum;
  w.portalindexsize++;
  cluster.numportals++;
  return 1;
}

// One step of the flood: the area reached. 1 to go on (the area joined the
// cluster and was put on the stack, or needs nothing more), 0 on failure.
int FloodVisit(int areanum, int clusternum, int *depth) {
  aasworld_t &w = *aasworld;
  if (areanum <= 0 || areanum >= w.numareas) {
    AAS_Error("AAS_FloodClusterAreas_r: areanum out of range");
    return 0;
  }
  aasareasettings_t &s = w.areasettings[areanum];
  if (s.cluster > 0) {
    if (s.cluster == clusternum) return 1;
    AAS_Error("cluster %d touched cluster %d at area %d\r\n", clusternum, s.cluster, areanum);
    return 0;
  }
  // A portal area stops the flood.
  if (IsPortal(areanum)) return AAS_UpdatePortal(areanum, clusternum);
  s.cluster = clusternum;
  s.clusterareanum = w.clusters[clusternum].numareas++;  // replaced by the numbering
  cw.members[cw.nummembers++] = areanum;
  int *frame = &cw.floodstack[3 * (*depth)++];
  frame[0] = areanum;
  ReachRun(areanum, &frame[1], &frame[2]);
  return 1;
}

// Floods a cluster from an area through the reachabilities, depth first in
// the order of each area's links, with a stack of its own instead of
// recursion (a long chain of areas must not exhaust the thread's stack).
int AAS_FloodClusterAreas(int areanum, int clusternum) {
  int depth = 0;
  if (!FloodVisit(areanum, clusternum, &depth)) return 0;
  while (depth > 0) {
    int *frame = &cw.floodstack[3 * (depth - 1)];
    if (frame[1] >= frame[2]) {
      depth--;
      continue;
    }
    const int dest = aasworld->reachability[frame[1]++].areanum;
    if (!dest) continue;
    if (!FloodVisit(dest, clusternum, &depth)) return 0;
  }
  return 1;
}

// Absorbs the areas from which the cluster can be reached but which it does
// not reach: repeatedly the lowest-numbered area without a cluster, no
// portal, with links of its own, one of which leads to a clustered area that
// is no portal. Areas that lead into an earlier cluster were absorbed by
// that cluster, so only areas leading into this one are candidates; they
// are collected through the reversed links as the cluster grows.
int AAS_FloodClusterAreasUsingReachabilities(int clusternum, int firstmember) {
  aasworld_t &w = *aasworld;
  cw.heapsize = 0;
  int next = firstmember;
  for (;;) {
    for (; next < cw.nummembers; next++) {
      const int reached = cw.members[next];
      for (int i = cw.revfirst[reached]; i < cw.revfirst[reached + 1]; i++) {
        const int from = cw.revlist[i];
        if (!w.areasettings[from].cluster && !IsPortal(from)) HeapPush(from);
      }
    }
    if (!cw.heapsize) return 1;
    const int areanum = HeapPop();
    const aasareasettings_t &s = w.areasettings[areanum];
    if (s.cluster || IsPortal(areanum) || s.numreachableareas <= 0) continue;
    if (!AAS_FloodClusterAreas(areanum, clusternum)) return 0;
  }
}

// Gives the cluster's areas and portal sides their numbers inside the
// cluster in four passes; eachArea(f) calls f for every area of the
// cluster in ascending order.
template <typename EachArea>
void NumberCluster(int clusternum, EachArea eachArea) {
  aasworld_t &w = *aasworld;
  aascluster_t &cluster = w.clusters[clusternum];
  cluster.numareas = 0;
  cluster.numreachabilityareas = 0;
  for (int withreach = 1; withreach >= 0; withreach--) {
    eachArea([&](int areanum) {
      if ((AAS_AreaReachability(areanum) != 0) != (withreach != 0)) return;
      w.areasettings[areanum].clusterareanum = cluster.numareas++;
      if (withreach) cluster.numreachabilityareas++;
    });
    for (int i = 0; i < cluster.numportals; i++) {
      aasportal_t &portal = w.portals[w.portalindex[cluster.firstportal + i]];
      if ((AAS_AreaReachability(portal.areanum) != 0) != (withreach != 0)) continue;
      portal.clusterareanum[portal.frontcluster == clusternum ? 0 : 1] = cluster.numareas++;
      if (withreach) cluster.numreachabilityareas++;
    }
  }
}

// Runs the search of one attempt. 1 on success.
int AAS_FindClusters() {
  aasworld_t &w = *aasworld;
  for (int a = 1; a < w.numareas; a++) w.areasettings[a].cluster = 0;
  cw.nummembers = 0;
  for (int a = 1; a < w.numareas; a++) {
    const aasareasettings_t &s = w.areasettings[a];
    if (s.cluster || !s.numreachableareas || IsPortal(a)) continue;
    if (w.numclusters >= AAS_MAX_CLUSTERS) {
      AAS_Error("AAS_MAX_CLUSTERS");
      return 0;
    }
    const int clusternum = w.numclusters;
    aascluster_t &cluster = w.clusters[clusternum];
    cluster.numareas = 0;
    cluster.numreachabilityareas = 0;
    cluster.numportals = 0;
    cluster.firstportal = w.portalindexsize;
    const int firstmember = cw.nummembers;
    if (!AAS_FloodClusterAreas(a, clusternum)) return 0;
    if (!AAS_FloodClusterAreasUsingReachabilities(clusternum, firstmember)) return 0;
    int *members = cw.members + firstmember;
    const int count = cw.nummembers - firstmember;
    std::sort(members, members + count);
    NumberCluster(clusternum, [&](auto &&number) {
      for (int i = 0; i < count; i++) number(members[i]);
    });
    w.numclusters++;
  }
  return 1;
}

// Depth-first gathering of the candidate group: the area and, through
// non-solid faces, every neighbour whose presence types are a proper subset
// of the area's. Returns the new count.
int AAS_GetAdjacentAreasWithLessPresenceTypes_r(int *areanums, int numareas, int curareanum) {
  if (numareas >= MAX_PORTALAREAS) {
    AAS_Error("MAX_PORTALAREAS");
    return numareas;
  }
  aasworld_t &w = *aasworld;
  areanums[numareas++] = curareanum;
  cw.ingroup[curareanum] = cw.mark;
  const int presence = w.areasettings[curareanum].presencetype;
  const aasarea_t &area = w.areas[curareanum];
  for (int i = 0; i < area.numfaces; i++) {
    const aasface_t &face = AreaFace(area, i);
    if (face.faceflags & AAS_FACE_SOLID) continue;
    const int other = OtherArea(face, curareanum);
    // A damaged file can leave an open face without an area behind it.
    if (other <= 0) continue;
    const int otherpresence = w.areasettings[other].presencetype;
    // The current area admits a type the other does not, and the other
    // admits none the current does not.
    if (!(presence & ~otherpresence) || (otherpresence & ~presence)) continue;
    if (cw.ingroup[other] == cw.mark) continue;
    numareas = AAS_GetAdjacentAreasWithLessPresenceTypes_r(areanums, numareas, other);
  }
  return numareas;
}

// 1 when the listed areas are connected through non-solid faces among
// themselves; an empty list is not.
int AAS_ConnectedAreas(const int *areanums, int numareas) {
  if (numareas < 1) return 0;
  if (numareas == 1) return 1;
  aasworld_t &w = *aasworld;
  const int listed = NextMark();
  for (int i = 0; i < numareas; i++) cw.inlist[areanums[i]] = listed;
  const int marked = NextMark();
  int queued = 0, done = 0;
  cw.reached[areanums[0]] = marked;
  connectqueue[queued++] = areanums[0];
  while (done < queued) {
    const int a = connectqueue[done++];
    if (a <= 0) continue;  // no area, no faces (a damaged file's open face)
    const aasarea_t &area = w.areas[a];
    for (int i = 0; i < area.numfaces; i++) {
      const aasface_t &face = AreaFace(area, i);
      if (face.faceflags & AAS_FACE_SOLID) continue;
      const int other = OtherArea(face, a);
      if (cw.inlist[other] != listed || cw.reached[other] == marked) continue;
      cw.reached[other] = marked;
      connectqueue[queued++] = other;
    }
  }
  return queued == numareas;
}

// Marks the edges of a list of faces in the edge marks (value 1) or clears
// them (value 0).
void MarkFaceEdges(const int *faces, int numfaces, unsigned char value) {
  for (int i = 0; i < numfaces; i++) {
    const aasface_t &face = aasworld->faces[faces[i]];
    for (int j = 0; j < face.numedges; j++) {
      const int e = aasworld->edgeindex[face.firstedge + j];
      cw.edgemarks[e < 0 ? -e : e] = value;
    }
  }
}

int FacesShareEdge(const int *faces, int numfaces) {
  for (int i = 0; i < numfaces; i++) {
    const aasface_t &face = aasworld->faces[faces[i]];
    for (int j = 0; j < face.numedges; j++) {
      const int e = aasworld->edgeindex[face.firstedge + j];
      if (cw.edgemarks[e < 0 ? -e : e]) return 1;
    }
  }
  return 0;
}

// Adds an entry to a working list of the candidate test; 0 when the list is
// full, which refuses the candidate.
int AddToList(int *list, int *count, int value) {
  if (*count >= MAX_PORTALAREAS) {
    AAS_Error("MAX_PORTALAREAS");
    return 0;
  }
  list[(*count)++] = value;
  return 1;
}

int AAS_CheckAreaForPossiblePortals(int areanum) {
  aasworld_t &w = *aasworld;
  if (IsPortal(areanum) || !(w.areasettings[areanum].areaflags & AAS_AREA_GROUNDED)) return 0;

  NextMark();
  const int numgroup = AAS_GetAdjacentAreasWithLessPresenceTypes_r(groupareas, 0, areanum);
  const int group = cw.mark;

  // The group's outside faces must lie on two planes (a plane and its
  // opposite count as one), a front and a back.
  const int frontmark = NextMark(), backmark = NextMark();
  int frontplane = -1, backplane = -1;
  int numfrontfaces = 0, numbackfaces = 0, numfrontareas = 0, numbackareas = 0;
  for (int g = 0; g < numgroup; g++) {
    const int ga = groupareas[g];
    frontfacecount[g] = backfacecount[g] = 0;
    const aasarea_t &area = w.areas[ga];
    for (int i = 0; i < area.numfaces; i++) {
      const int ref = w.faceindex[area.firstface + i];
      const int facenum = ref < 0 ? -ref : ref;
      const aasface_t &face = w.faces[facenum];
      if (face.faceflags & AAS_FACE_SOLID) continue;
      if ((face.frontarea != ga && cw.ingroup[face.frontarea] == group) ||
          (face.backarea != ga && cw.ingroup[face.backarea] == group)) {
        continue;
      }
      const int other = OtherArea(face, ga);
      if (IsPortal(other)) return 0;
      const int plane = face.planenum & ~1;
      if (frontplane < 0 || plane == frontplane) {
        frontplane = plane;
        if (!AddToList(frontfaces, &numfrontfaces, facenum)) return 0;
        if (cw.infront[other] != frontmark) {
          if (!AddToList(frontareas, &numfrontareas, other)) return 0;
          cw.infront[other] = frontmark;
        }
        frontfacecount[g]++;
      } else if (backplane < 0 || plane == backplane) {
        backplane = plane;
        if (!AddToList(backfaces, &numbackfaces, facenum)) return 0;
        if (cw.inback[other] != backmark) {
          if (!AddToList(backareas, &numbackareas, other)) return 0;
          cw.inback[other] = backmark;
        }
        backfacecount[g]++;
      } else {
        return 0;
      }
    }
  }
  // Every area of the group touches both sides.
  for (int g = 0; g < numgroup; g++) {
    if (!frontfacecount[g] || !backfacecount[g]) return 0;
  }
  if (!AAS_ConnectedAreas(frontareas, numfrontareas) || !AAS_ConnectedAreas(backareas, numbackareas)) return 0;
  // The two sides must not meet at an edge.
  MarkFaceEdges(frontfaces, numfrontfaces, 1);
  const int shared = FacesShareEdge(backfaces, numbackfaces);
  MarkFaceEdges(frontfaces, numfrontfaces, 0);
  if (shared) return 0;

  for (int g = 0; g < numgroup; g++) {
    w.areasettings[groupareas[g]].contents |= AAS_CONTENTS_CLUSTERPORTAL | AAS_CONTENTS_AUTOPORTAL;
    Log_Write("possible portal: %d\r\n", groupareas[g]);
  }
  return numgroup;
}

// Replaces one of the world's cluster arrays by a cleared block.
template <typename T>
int ReplaceArray(T **array, int count) {
  FreeMemory(*array);
  *array = static_cast<T *>(GetClearedMemory(count * static_cast<int>(sizeof(T))));
  return *array != nullptr;
}

// Makes a portal record for every portal area, in ascending area order.
void AAS_CreatePortals() {
  aasworld_t &w = *aasworld;
  for (int a = 1; a < w.numareas; a++) {
    if (!IsPortal(a)) continue;
    if (w.numportals >= AAS_MAX_PORTALS) {
      AAS_Error("AAS_MAX_PORTALS");
      return;
    }
    memset(&w.portals[w.numportals], 0, sizeof(aasportal_t));
    w.portals[w.numportals].areanum = a;
    Log_Write("portal %d: area %d\r\n", w.numportals, a);
    w.numportals++;
  }
}

// Demotes the first portal that misses a cluster on one side. 1 when every
// portal has both.
int AAS_TestPortals() {
  aasworld_t &w = *aasworld;
  for (int p = 1; p < w.numportals; p++) {
    aasportal_t &portal = w.portals[p];
    if (!portal.frontcluster) {
      w.areasettings[portal.areanum].contents &= ~AAS_CONTENTS_CLUSTERPORTAL;
      Log_Write("portal area %d has no front cluster\r\n", portal.areanum);
      return 0;
    }
    if (!portal.backcluster) {
      w.areasettings[portal.areanum].contents &= ~AAS_CONTENTS_CLUSTERPORTAL;
      Log_Write("portal area %d has no back cluster\r\n", portal.areanum);
      return 0;
    }
  }
  return 1;
}

void PrintStatistics() {
  aasworld_t &w = *aasworld;
  botimport.Print(PRINTTYPE_MESSAGE, "%6d portals created\n", w.numportals);
  botimport.Print(PRINTTYPE_MESSAGE, "%6d clusters created\n", w.numclusters);
  for (int c = 1; c < w.numclusters; c++) {
    botimport.Print(PRINTTYPE_MESSAGE, "cluster %d has %d reachability areas\n", c, w.clusters[c].numreachabilityareas);
  }
  // Squares of cluster sizes and their product with the portal count pass
  // 32 bits on large worlds.
  int64_t total = 0, squares = 0;
  for (int c = 0; c < w.numclusters; c++) {
    const int64_t n = w.clusters[c].numreachabilityareas;
    total += n;
    squares += n * n;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "%6lld total reachability areas\n", static_cast<long long>(total));
  botimport.Print(PRINTTYPE_MESSAGE, "%6lld AAS memory/CPU usage (the lower the better)\n",
                  static_cast<long long>(3 * (squares + w.numportals * total)));
}

// Clustering cannot be completed: the world stays uninitialised (and is no
// longer counted as loaded, so that the next frames do not try again), and
// every query that needs it answers nothing.
void GiveUp(const char *why) {
  AAS_Error("AAS_InitClustering: %s, the navigation world is not initialized\n", why);
  aasworld->loaded = 0;
}

}  // namespace

void AAS_NumberClusterAreas(int clusternum) {
  NumberCluster(clusternum, [&](auto &&number) {
    for (int a = 1; a < aasworld->numareas; a++) {
      if (aasworld->areasettings[a].cluster == clusternum) number(a);
    }
  });
}

void AAS_ClearCluster(int clusternum) {
  for (int a = 1; a < aasworld->numareas; a++) {
    if (aasworld->areasettings[a].cluster == clusternum) aasworld->areasettings[a].cluster = 0;
  }
}

void AAS_RemovePortalsClusterReference(int clusternum) {
  for (int p = 1; p < aasworld->numportals; p++) {
    aasportal_t &portal = aasworld->portals[p];
    if (portal.frontcluster == clusternum) portal.frontcluster = 0;
    if (portal.backcluster == clusternum) portal.backcluster = 0;
  }
}

void AAS_NumberClusterPortals(int clusternum) {
  aascluster_t &cluster = aasworld->clusters[clusternum];
  for (int i = 0; i < cluster.numportals; i++) {
    aasportal_t &portal = aasworld->portals[aasworld->portalindex[cluster.firstportal + i]];
    portal.clusterareanum[portal.frontcluster == clusternum ? 0 : 1] = cluster.numareas++;
  }
}

void AAS_RemoveAllPortals() {
  for (int a = 1; a < aasworld->numareas; a++) aasworld->areasettings[a].contents &= ~AAS_CONTENTS_CLUSTERPORTAL;
}

void AAS_SetViewPortalsAsClusterPortals() {
  for (int a = 1; a < aasworld->numareas; a++) {
    if (aasworld->areasettings[a].contents & AAS_CONTENTS_VIEWPORTAL) {
      aasworld->areasettings[a].contents |= AAS_CONTENTS_CLUSTERPORTAL;
    }
  }
}

void AAS_FreeClustering() {
  FreeMemory(aasworld->clusterteamflags);
  aasworld->clusterteamflags = nullptr;
}

void AAS_InitClustering() {
  aasworld_t &w = *aasworld;
  if (!w.loaded) return;

  if (w.numclusters >= 1) {
    ReplaceArray(&w.clusterteamflags, w.numclusters);
    if (!static_cast<int>(LibVarGetValue("forceclustering")) && !static_cast<int>(LibVarGetValue("forcereachability"))) {
      return;
    }
  }

  int forced = 0;
  for (int a = 1; a < w.numareas; a++) {
    if (IsPortal(a)) forced++;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "%6d forced portals\n", forced);
  for (int a = 1; a < w.numareas; a++) w.areasettings[a].cluster = 0;

  if (!AllocWork()) {
    FreeWork();
    GiveUp("out of memory");
    return;
  }

  int possible = 0;
  for (int a = 1; a < w.numareas; a++) possible += AAS_CheckAreaForPossiblePortals(a);
  botimport.Print(PRINTTYPE_MESSAGE, "\r%6d possible portals\n", possible);
  for (int a = 1; a < w.numareas; a++) {
    if (IsPortal(a)) w.areasettings[a].contents |= AAS_CONTENTS_VIEWPORTAL;
  }

  w.numportals = w.portalindexsize = w.numclusters = 0;
  if (!ReplaceArray(&w.portals, AAS_MAX_PORTALS) || !ReplaceArray(&w.portalindex, AAS_MAX_PORTALINDEXSIZE) ||
      !ReplaceArray(&w.clusters, AAS_MAX_CLUSTERS) || !ReplaceArray(&w.clusterteamflags, AAS_MAX_CLUSTERS)) {
    FreeWork();
    GiveUp("out of memory");
    return;
  }

  botimport.Print(PRINTTYPE_MESSAGE, "\r%6d removed portal areas", 0);
  // Each failed attempt either demotes a portal area, or (once) drops every
  // portal; a search that fails even without portals cannot succeed.
  int attempt = 0, withoutportals = 0;
  for (;;) {
    botimport.Print(PRINTTYPE_MESSAGE, "\r%6d", attempt);
    w.numportals = 1;
    w.portalindexsize = 0;
    w.numclusters = 1;
    AAS_CreatePortals();
    cw.demoted = 0;
    if (!AAS_FindClusters()) {
      attempt++;
      if (cw.demoted) continue;
      if (withoutportals) {
        FreeWork();
        GiveUp("no clusters could be made, not even without portals");
        return;
      }
      botimport.Print(PRINTTYPE_WARNING, "clustering failed, trying again without portals\n");
      AAS_RemoveAllPortals();
      withoutportals = 1;
      continue;
    }
    if (!AAS_TestPortals()) {
      attempt++;
      continue;
    }
    break;
  }
  FreeWork();

  botimport.Print(PRINTTYPE_MESSAGE, "\n");
  w.savefile = 1;
  PrintStatistics();
}
