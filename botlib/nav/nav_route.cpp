// Routing over the navigation world's clusters and portals. A query inside
// one cluster reads one area cache (travel times from every routing area
// of the cluster to the goal); a query across clusters combines the goal's
// portal cache (travel times from every portal to the goal) with the area
// caches from the start toward the portals of its cluster. Caches are
// built on demand by a first-in first-out relaxation backwards from the
// goal, stamped with the navigation time on every use and evicted least
// recently used first under a memory budget.
//
// Everything here comes from the library's general memory and is released
// by AAS_FreeRoutingCaches. Travel-time sums stop at 65535 instead of
// wrapping, so a long route never turns short or into "unreachable".
#include "botlib/nav/nav_route.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_routecache.h"
#include "shared/y_print.h"
#include "shared/y_vector.h"

// AAS_InitRouting builds the reversed links, the crossing times and the empty cache lists, in that
// order, because each step reads what came before. After that AAS_AreaRouteToGoalArea answers the
// queries: it trims the caches to the budget, tries a route inside one cluster, and otherwise adds
// up the way to a portal and the way from there to the goal. A cached time of 0 means "not
// reached", so real times start at 1. Changing an area's routing flags drops the caches that could
// run through it. AAS_FreeRoutingCaches relies on the counts in routesizes, not on the world's.
int routingcachesize;
// A budget in bytes that is enforced at the start of a route query. The caches built during that
// query may exceed it until the next one.
int max_routingcachesize;
// The limit is compared with aasworld->frameroutingupdates, which counts the links examined by
// area floods, not the caches built.
int max_frameroutingupdates;
int numareacacheupdates;
int numportalcacheupdates;

namespace {

// Travel types whose reachabilities name a mover in their face number.
constexpr int kReachElevator = 11;
constexpr int kReachFuncBob = 19;

// Travel flags of the travel types 2 to 19; the others are invalid.
constexpr int kTravelFlagOfType[20] = {
    TRAVELFLAG_INVALID,  TRAVELFLAG_INVALID,   TRAVELFLAG_WALK,       TRAVELFLAG_CROUCH,   TRAVELFLAG_BARRIERJUMP,
    TRAVELFLAG_JUMP,     TRAVELFLAG_LADDER,    TRAVELFLAG_WALKOFFLEDGE, TRAVELFLAG_SWIM,   TRAVELFLAG_WATERJUMP,
    TRAVELFLAG_TELEPORT, TRAVELFLAG_ELEVATOR,  TRAVELFLAG_ROCKETJUMP, 0x2000,              TRAVELFLAG_GRAPPLE,
    0x8000,              0x10000,              0x20000,               TRAVELFLAG_JUMPPAD,  TRAVELFLAG_FUNCBOB,
};

// A reachability index is stored in one byte.
constexpr int kMaxReachIndex = 255;

// The counts the routing arrays were sized for, kept so that freeing them
// never depends on the world's counts staying the same.
struct routesizes_t {
  int numareas;
  int numclusters;
  int *clusterheads;  // per cluster, the area cache list heads allocated
  // Stays 0 unless the three team death arrays were all allocated, so it also tells whether they
  // may be walked.
  int teamdeathareas;
};
routesizes_t routesizes;

// For example 65000 and 1000 give 65535, while 300 and 40 give 340.
int AddTime(int a, int b) {
  const int t = a + b;  // both are at most 65535 + 1000, so no int overflow
  return t > AAS_MAX_TRAVELTIME ? AAS_MAX_TRAVELTIME : t;
}

// The reachability count of an area that routing may leave through: 0 for
// a disabled area.
int AreaRoutingReach(int areanum) {
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  // The flag overrides the stored count, which stays intact for when the area is enabled again.
  if (s.areaflags & AAS_AREA_DISABLED) return 0;
  return s.numreachableareas;
}

// The area's number inside a cluster: its own number for an area of the
// cluster, the number on the cluster's side for a portal that borders it;
// -1 when the area has no number there (another cluster, cluster 0, a
// portal of two other clusters, a number outside the cluster's lists).
int ClusterAreaIndex(int clusternum, int areanum) {
  // Tests against the count the lists were allocated for, since callers use the result to index
  // those lists.
  if (clusternum <= 0 || clusternum >= routesizes.numclusters) return -1;
  if (areanum <= 0 || areanum >= aasworld->numareas) return -1;
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  int num;
  if (s.cluster > 0) {
    if (s.cluster != clusternum) return -1;
    num = s.clusterareanum;
  } else if (s.cluster < 0) {
    // A negative cluster names a portal: -5 means portals[5]. A portal area has one number in each
    // of its two clusters.
    const aasportal_t &portal = aasworld->portals[-s.cluster];
    if (portal.frontcluster == clusternum) {
      num = portal.clusterareanum[0];
    } else if (portal.backcluster == clusternum) {
      num = portal.clusterareanum[1];
    } else {
      return -1;
    }
  } else {
    return -1;
  }
  // Bounds the number by the list heads allocated for this cluster, so a bad number in the file
  // cannot index into the next cluster's lists.
  if (num < 0 || num >= routesizes.clusterheads[clusternum]) return -1;
  return num;
}

// The reachability number of a cached index of an area, 0 when the index
// does not name one of the area's reachabilities.
int ReachOfIndex(int areanum, int index) {
  // With a first reachability of 120 and a count of 4, index 2 gives 122 and index 4 gives 0.
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  if (index < 0 || index >= s.numreachableareas) return 0;
  return s.firstreachablearea + index;
}

// Takes the cache off the byte count but leaves its neighbours alone, so it must be unlinked first
// or its whole list must be on its way out.
void FreeCache(aasroutecache_t *cache) {
  routingcachesize -= cache->size;
  FreeMemory(cache);
}

void FreeCacheList(aasroutecache_t **head) {
  for (aasroutecache_t *cache = *head, *next; cache; cache = next) {
    // Read before the cache is freed, since the link is stored in the cache itself.
    next = cache->next;
    FreeCache(cache);
  }
  *head = nullptr;
}

// A cache without a predecessor is the first of its list, so the head must move on in its place.
// The cache's own links are left as they were.
void UnlinkCache(aasroutecache_t **head, aasroutecache_t *cache) {
  if (cache->prev) {
    cache->prev->next = cache->next;
  } else {
    *head = cache->next;
  }
  if (cache->next) cache->next->prev = cache->prev;
}

// The least recently used cache a search over cache lists has seen.
struct oldest_cache_t {
  aasroutecache_t *cache;
  // Kept along with the cache because unlinking the first entry has to write to its list head.
  aasroutecache_t **head;
  float time;
};

// Looks through one list for a cache older than the oldest seen; with
// skipPortalGoals, caches toward a portal area are passed over.
void FindOldest(aasroutecache_t **head, bool skipPortalGoals, oldest_cache_t *oldest) {
  for (aasroutecache_t *cache = *head; cache; cache = cache->next) {
    if (skipPortalGoals && aasworld->areasettings[cache->areanum].cluster < 0) continue;
    // With the strict comparison, the first one seen wins among caches of the same age.
    if (cache->time < oldest->time) {
      oldest->cache = cache;
      oldest->head = head;
      oldest->time = cache->time;
    }
  }
}

// Unlinks and frees the oldest cache found; 1 when there was one.
int FreeOldest(const oldest_cache_t &oldest) {
  // Stays null when the lists were empty or held nothing but caches that were passed over.
  if (!oldest.cache) return 0;
  UnlinkCache(oldest.head, oldest.cache);
  FreeCache(oldest.cache);
  return 1;
}

void FreeClusterAreaCaches(int clusternum) {
  // Callers pass a portal's front and back cluster unchecked, so a number without lists has to be
  // harmless here.
  if (clusternum <= 0 || clusternum >= routesizes.numclusters) return;
  aasroutecache_t **heads = aasworld->clusterareacache[clusternum];
  for (int i = 0; i < routesizes.clusterheads[clusternum]; i++) FreeCacheList(&heads[i]);
}

// Clears every goal's list, because a portal cache sums times over several clusters and does not
// record which ones it crossed.
void FreeAllPortalCaches() {
  for (int i = 0; i < routesizes.numareas; i++) FreeCacheList(&aasworld->portalcache[i]);
}

aasroutecache_t *AllocRoutingCache(int numtraveltimes) {
  // One block holds the header, two bytes of time per entry and one byte of reachability index per
  // entry. For 100 entries that is the header plus 300 bytes, with the indices starting 200 bytes
  // after the header.
  const int size = AAS_ROUTECACHE_HEAD + 3 * numtraveltimes;
  // The cleared memory matters: a time of 0 marks an entry the flood has not reached.
  aasroutecache_t *cache = static_cast<aasroutecache_t *>(GetClearedMemory(size));
  if (!cache) return nullptr;
  cache->size = size;
  cache->reachabilities = reinterpret_cast<unsigned char *>(cache) + AAS_ROUTECACHE_HEAD + 2 * numtraveltimes;
  routingcachesize += size;
  return cache;
}

// Does not look for a cache with the same key; the callers search the list before they make a new
// one.
void LinkFront(aasroutecache_t **head, aasroutecache_t *cache) {
  cache->prev = nullptr;
  cache->next = *head;
  if (*head) (*head)->prev = cache;
  *head = cache;
}

// A new cache for the goal area and travel flags at the front of a list,
// its travel times not yet filled; none when there is no memory for it.
aasroutecache_t *NewRoutingCache(aasroutecache_t **head, int numtraveltimes, int clusternum, int areanum,
                                 int travelflags) {
  aasroutecache_t *cache = AllocRoutingCache(numtraveltimes);
  if (!cache) return nullptr;
  cache->cluster = clusternum;
  cache->areanum = areanum;
  VectorCopy(aasworld->areas[areanum].center, cache->origin);
  // The goal starts at 1 because 0 would read as not reached.
  cache->starttraveltime = 1;
  cache->travelflags = travelflags;
  LinkFront(head, cache);
  return cache;
}

// A first-in first-out queue of flood records.
struct floodqueue_t {
  aasrouteupdate_t *first = nullptr, *last = nullptr;
  void Push(aasrouteupdate_t *update) {
    // A record already waiting is not linked twice. The floods write its new values before
    // pushing, so it is still handled with the latest ones when its turn comes.
    if (update->inlist) return;
    update->inlist = 1;
    update->next = nullptr;
    update->prev = last;
    if (last) {
      last->next = update;
    } else {
      first = update;
    }
    last = update;
  }
  aasrouteupdate_t *Pop() {
    aasrouteupdate_t *update = first;
    if (!update) return nullptr;
    first = update->next;
    if (first) {
      first->prev = nullptr;
    } else {
      last = nullptr;
    }
    // Lets the same record be queued again when a shorter way to it turns up later.
    update->inlist = 0;
    return update;
  }
};

// Fills an area cache: travel times backwards from the goal through the
// reversed reachabilities, inside the cache's cluster and its portals.
void UpdateAreaRoutingCache(aasroutecache_t *cache) {
  numareacacheupdates++;
  // The complement turns the allowed travel flags into the forbidden ones, so a single AND tests
  // an area or a link.
  const int badtravelflags = ~cache->travelflags;
  const int clusternum = cache->cluster;
  const int numreach = aasworld->clusters[clusternum].numreachabilityareas;
  const int goalnum = ClusterAreaIndex(clusternum, cache->areanum);
  // The cache has numreach entries. A goal numbered beyond them has no place in it, and the cache
  // stays filled with 0, meaning no route.
  if (goalnum < 0 || goalnum >= numreach) return;
  // A goal whose settings name no reachabilities has no crossing times.
  if (!aasworld->areatraveltimes[cache->areanum]) return;

  aasrouteupdate_t *queue = aasworld->areaUpdateQueue;
  // Each routing area of the cluster has one record, indexed by its number there. The goal's
  // record is handled directly and never passes through the list at the start.
  aasrouteupdate_t *cur = &queue[goalnum];
  cur->areanum = cache->areanum;
  // A route ends in the goal area and does not leave it, so the times toward its first
  // reachability stand in for the way inside it.
  cur->crossingtimes = aasworld->areatraveltimes[cache->areanum][0];
  cur->traveltime = static_cast<unsigned short>(cache->starttraveltime);
  cache->traveltimes[goalnum] = cur->traveltime;

  floodqueue_t list;
  for (; cur; cur = list.Pop()) {
    const int areanum = cur->areanum;
    const aasareasettings_t &here = aasworld->areasettings[areanum];
    // The area being entered: closed when disabled or of a forbidden kind.
    if (here.areaflags & AAS_AREA_DISABLED) continue;
    if (AAS_AreaContentsTravelFlag(areanum) & badtravelflags) continue;
    // The extra time is charged for entering this area. The avoid flag takes precedence, so the
    // amounts 1000 and 200 are never added together.
    int extra = 0;
    if (here.areaflags & AAS_AREA_AVOID) {
      extra = 1000;
    } else if ((here.areaflags & AAS_AREA_TEAMAVOID_1) && (cache->travelflags & TRAVELFLAG_TEAM_1)) {
      extra = 200;
    } else if ((here.areaflags & AAS_AREA_TEAMAVOID_2) && (cache->travelflags & TRAVELFLAG_TEAM_2)) {
      extra = 200;
    }

    // i has to advance with each link, skipped ones included, because crossingtimes holds one
    // entry per reversed link in list order.
    int i = 0;
    for (const aasbacklink_t *link = aasworld->backlinks[areanum].first; link; link = link->next, i++) {
      const aasreach_t &reach = aasworld->reachability[link->linknum];
      if (AAS_TravelFlagForType(reach.traveltype) & badtravelflags) continue;
      const int nextareanum = link->areanum;
      // Areas outside this cluster get -1, which keeps the flood inside the cluster and its
      // portals.
      const int nextnum = ClusterAreaIndex(clusternum, nextareanum);
      if (nextnum < 0 || nextnum >= numreach) continue;
      // The parts are the link, the way on from here, the walk through this area and the extra.
      // For example 50 + 120 + 30 + 0 gives 200.
      int t = AddTime(reach.traveltime, cur->traveltime);
      t = AddTime(t, cur->crossingtimes[i]);
      t = AddTime(t, extra);
      aasworld->frameroutingupdates++;
      unsigned short **crossing = aasworld->areatraveltimes[nextareanum];
      if (!crossing) continue;
      // The index counts from the first reachability of the area being left. It is what the cache
      // stores and what ReachOfIndex turns back into a number.
      const int index = link->linknum - aasworld->areasettings[nextareanum].firstreachablearea;
      // More than 256 reachabilities: the later ones cannot be named.
      if (index < 0 || index > kMaxReachIndex) continue;
      // An entry is replaced by a strictly shorter time. Equal times do not queue the area again,
      // which also ends the flood on loops.
      if (cache->traveltimes[nextnum] && t >= cache->traveltimes[nextnum]) continue;
      cache->traveltimes[nextnum] = static_cast<unsigned short>(t);
      cache->reachabilities[nextnum] = static_cast<unsigned char>(index);
      aasrouteupdate_t *next = &queue[nextnum];
      next->areanum = nextareanum;
      next->traveltime = static_cast<unsigned short>(t);
      // Selects the times for leaving nextareanum through this reachability; the flood adds the
      // entry that matches the link by which that area is entered.
      next->crossingtimes = crossing[index];
      list.Push(next);
    }
  }
}

// Fills a portal cache: from the goal's cluster outwards, portal by
// portal, through the area caches of the clusters on both sides.
void UpdatePortalRoutingCache(aasroutecache_t *cache) {
  numportalcacheupdates++;
  aasrouteupdate_t *queue = aasworld->portalUpdateQueue;
  // The record after the last portal belongs to the goal, which need not be a portal. That is why
  // the queue is allocated with numportals + 1 records.
  aasrouteupdate_t *cur = &queue[aasworld->numportals];
  cur->cluster = cache->cluster;
  cur->areanum = cache->areanum;
  cur->traveltime = static_cast<unsigned short>(cache->starttraveltime);

  floodqueue_t list;
  for (; cur; cur = list.Pop()) {
    const int clusternum = cur->cluster;
    if (clusternum <= 0 || clusternum >= routesizes.numclusters) continue;
    // Forces the update past the frame limit. A refused area cache would leave this portal cache
    // incomplete, and it would then be kept and reused in that state.
    aasroutecache_t *areacache = AAS_GetAreaRoutingCache(clusternum, cur->areanum, cache->travelflags, 1);
    if (!areacache) continue;
    const aascluster_t &cluster = aasworld->clusters[clusternum];
    for (int i = 0; i < cluster.numportals; i++) {
      const int portalnum = aasworld->portalindex[cluster.firstportal + i];
      const aasportal_t &portal = aasworld->portals[portalnum];
      const int num = ClusterAreaIndex(clusternum, portal.areanum);
      if (num < 0 || num >= cluster.numreachabilityareas) continue;
      // The time from the portal's area to the area being handled, inside this cluster.
      int t = areacache->traveltimes[num];
      if (!t) continue;
      t = AddTime(t, cur->traveltime);
      if (cache->traveltimes[portalnum] && t >= cache->traveltimes[portalnum]) continue;
      cache->traveltimes[portalnum] = static_cast<unsigned short>(t);
      // Portal areas store the index of their own first step toward the goal, so a query starting
      // in a portal can be answered from this cache alone.
      cache->reachabilities[portalnum] = areacache->reachabilities[num];
      aasrouteupdate_t *next = &queue[portalnum];
      // The flood goes on in the cluster on the portal's other side.
      next->cluster = portal.frontcluster == clusternum ? portal.backcluster : portal.frontcluster;
      next->areanum = portal.areanum;
      // A route through the portal must also cross its area, and the entry is not known here, so
      // the longest crossing is added. With a time of 300 and a crossing of 40, the portal keeps
      // 300 and the flood goes on with 340.
      next->traveltime = static_cast<unsigned short>(AddTime(aasworld->portalmaxtraveltimes[portalnum], t));
      list.Push(next);
    }
  }
}

// The crossing time of a distance inside an area.
int CrossingTime(int presencetype, float dist) {
  // 100 units take 33 for an area where a player can stand and 130 for one where he cannot.
  const float scaled = (presencetype & PRESENCETYPE_NORMAL) ? dist * 0.33f : dist * 1.3f;
  // Written as a negated comparison so that a distance that is not a number also ends here and
  // never reaches the conversion to int.
  if (!(scaled < static_cast<float>(AAS_MAX_TRAVELTIME))) return AAS_MAX_TRAVELTIME;
  const int t = static_cast<int>(scaled + 0.5f);
  // At least 1, so that a time returned for a distance never looks like "no route".
  return t < 1 ? 1 : t;
}

int CreateReversedReachability() {
  aasworld_t &w = *aasworld;
  // Computed in 64 bits because the counts come from the file and the allocation takes an int.
  const int64_t bytes = int64_t(w.numareas) * sizeof(aasbacklinklist_t) + int64_t(w.reachabilitysize) * sizeof(aasbacklink_t);
  if (bytes > INT_MAX) return 0;
  char *block = static_cast<char *>(GetClearedMemory(static_cast<int>(bytes)));
  if (!block) return 0;
  // Assigned at once, so that AAS_FreeRoutingCaches releases the block if a later step of the
  // set-up fails.
  w.backlinks = reinterpret_cast<aasbacklinklist_t *>(block);
  aasbacklink_t *links = reinterpret_cast<aasbacklink_t *>(block + w.numareas * sizeof(aasbacklinklist_t));
  int used = 0;
  for (int i = 1; i < w.numareas; i++) {
    const aasareasettings_t &s = w.areasettings[i];
    if (s.numreachableareas <= 0) continue;
    if (s.firstreachablearea < 0 || s.firstreachablearea >= w.reachabilitysize) {
      Com_Printf("^1WARNING: settings->firstreachablearea out of range\n");
      continue;
    }
    for (int j = 0; j < s.numreachableareas; j++) {
      const int linknum = s.firstreachablearea + j;
      // The second test guards the link array: settings with overlapping ranges could name more
      // links than were allocated.
      if (linknum >= w.reachabilitysize || used >= w.reachabilitysize) break;
      const int dest = w.reachability[linknum].areanum;
      if (dest < 0 || dest >= w.numareas) {
        Com_Printf("^1WARNING: reach->areanum out of range\n");
        continue;
      }
      aasbacklink_t *link = &links[used++];
      link->linknum = linknum;
      link->areanum = i;
      // Links go to the front, so a list runs opposite to the order in which they were found.
      // Times stored by position fit only while the lists keep this order.
      link->next = w.backlinks[dest].first;
      w.backlinks[dest].first = link;
      w.backlinks[dest].numlinks++;
    }
  }
  return 1;
}

// Needs the reversed links, whose counts set the size of the tables. For each area and each
// reachability leaving it, it stores the walking time from every link that enters the area.
int CalculateAreaTravelTimes() {
  aasworld_t &w = *aasworld;
  // Sizes first: per area the pointer table, then per reachability a
  // pointer and the times toward it from every entering link.
  int64_t bytes = int64_t(w.numareas) * sizeof(unsigned short **);
  for (int i = 1; i < w.numareas; i++) {
    const int n = w.areasettings[i].numreachableareas;
    if (n <= 0) continue;
    bytes += int64_t(n) * sizeof(unsigned short *);
    // Two bytes per entering link, rounded up to a multiple of 4: three links need 6 bytes and
    // take 8.
    bytes += int64_t(n) * ((int64_t(w.backlinks[i].numlinks) * 2 + 3) & ~int64_t(3));
    if (bytes > INT_MAX) return 0;
  }
  char *block = static_cast<char *>(GetClearedMemory(static_cast<int>(bytes)));
  if (!block) return 0;
  w.areatraveltimes = reinterpret_cast<unsigned short ***>(block);
  // Advances in the same steps as the size loop above. A change to one of the two loops must be
  // made in the other, or the tables run past the block.
  char *ptr = block + w.numareas * sizeof(unsigned short **);
  for (int i = 1; i < w.numareas; i++) {
    const aasareasettings_t &s = w.areasettings[i];
    const int n = s.numreachableareas;
    if (n <= 0) continue;
    const int numlinks = w.backlinks[i].numlinks;
    w.areatraveltimes[i] = reinterpret_cast<unsigned short **>(ptr);
    ptr += n * sizeof(unsigned short *);
    for (int l = 0; l < n; l++) {
      unsigned short *times = reinterpret_cast<unsigned short *>(ptr);
      w.areatraveltimes[i][l] = times;
      ptr += (numlinks * 2 + 3) & ~3;
      const aasreach_t &leave = w.reachability[s.firstreachablearea + l];
      int k = 0;
      // The k-th time belongs to the k-th link of this list, the order in which the area flood
      // later counts them.
      for (const aasbacklink_t *link = w.backlinks[i].first; link; link = link->next, k++) {
        const aasreach_t &enter = w.reachability[link->linknum];
        // Measures from where the entering link sets the player down to where the leaving one
        // begins, with the speed set by the area's presence type.
        times[k] = static_cast<unsigned short>(CrossingTime(s.presencetype, VectorDistance(enter.end, leave.start)));
      }
    }
  }
  return 1;
}

// Takes the longest of the crossing times through each portal's area. Sums across a portal use it
// because the caches do not record by which link the portal was entered.
void CalculatePortalMaxTravelTimes() {
  aasworld_t &w = *aasworld;
  for (int p = 0; p < w.numportals; p++) {
    const int areanum = w.portals[p].areanum;
    // A portal area without reachabilities has no table, and its portal gets 0.
    unsigned short **times = areanum > 0 ? w.areatraveltimes[areanum] : nullptr;
    int maxtime = 0;
    if (times) {
      for (int l = 0; l < w.areasettings[areanum].numreachableareas; l++) {
        for (int k = 0; k < w.backlinks[areanum].numlinks; k++) {
          if (times[l][k] > maxtime) maxtime = times[l][k];
        }
      }
    }
    w.portalmaxtraveltimes[p] = maxtime;
  }
}

// The cluster records the routing arrays are sized by; a file whose
// clusters do not fit its areas gets no routing.
const char *CheckClusterSizes() {
  const aasworld_t &w = *aasworld;
  for (int c = 0; c < w.numclusters; c++) {
    const aascluster_t &cluster = w.clusters[c];
    // The update queue has one record per world area and is indexed by cluster numbers, so a
    // cluster with more areas than the world would write past its end.
    if (cluster.numareas < 0 || cluster.numareas > w.numareas || cluster.numreachabilityareas < 0 ||
        cluster.numreachabilityareas > w.numareas) {
      return "a cluster holds more areas than the world";
    }
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Small queries
// ---------------------------------------------------------------------------
int AAS_TravelFlagForType(int traveltype) {
  // The cast makes a negative type a huge number, so one comparison covers both ends of the range.
  if (static_cast<unsigned int>(traveltype) >= AAS_MAX_TRAVELTYPES) return TRAVELFLAG_INVALID;
  return aasworld->travelflagfortype[traveltype];
}

int AAS_AreaContentsTravelFlag(int areanum) {
  if (areanum < 0 || areanum >= aasworld->numareas) return 0;
  const int contents = aasworld->areasettings[areanum].contents;
  // The liquids are tested in this order and return one flag alone, so an area with both water and
  // lava counts as water.
  if (contents & AAS_CONTENTS_WATER) return TRAVELFLAG_WATER;
  if (contents & AAS_CONTENTS_SLIME) return TRAVELFLAG_SLIME;
  if (contents & AAS_CONTENTS_LAVA) return TRAVELFLAG_LAVA;
  int flags = TRAVELFLAG_AIR;
  if (contents & AAS_CONTENTS_DONOTENTER) flags |= TRAVELFLAG_DONOTENTER;
  if (contents & AAS_CONTENTS_DONOTENTER_LARGE) flags |= TRAVELFLAG_DONOTENTER_LARGE;
  return flags;
}

int AAS_TeamTravelFlagsForAreaFlags(int areaflags) {
  if (!(areaflags & 0x19E0)) return 0;
  int flags = 0;
  if (areaflags & (AAS_AREA_TEAMBLOCK_1 | AAS_AREA_TEAMAVOID_1)) flags |= TRAVELFLAG_TEAM_1;
  if (areaflags & (AAS_AREA_TEAMBLOCK_2 | AAS_AREA_TEAMAVOID_2)) flags |= TRAVELFLAG_TEAM_2;
  if (areaflags & (AAS_AREA_TEAMBLOCK_3 | AAS_AREA_TEAMBLOCK_4)) flags |= TRAVELFLAG_TEAM_3;
  return flags;
}

int AAS_AreaTravelTime(int areanum, const vector3_t start, const vector3_t end) {
  // An area number out of range gets presence type 0 and with it the slower scale.
  const int presencetype =
      areanum > 0 && areanum < aasworld->numareas ? aasworld->areasettings[areanum].presencetype : 0;
  return CrossingTime(presencetype, VectorDistance(start, end));
}

int AAS_ClusterAreaNum(int cluster, int areanum) {
  if (areanum <= 0 || areanum >= aasworld->numareas) return 0;
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  // Unlike ClusterAreaIndex, this does not test whether the area belongs to the given cluster. A
  // portal answers with its front number when that side matches and with its back number in any
  // other case.
  if (s.cluster > 0) return s.clusterareanum;
  if (s.cluster == 0) return 0;
  const aasportal_t &portal = aasworld->portals[-s.cluster];
  return portal.clusterareanum[portal.frontcluster == cluster ? 0 : 1];
}

// AAS_InitRouting attaches clusterareacache after its other allocations have succeeded, so a
// set-up that failed halfway does not count as ready.
int AAS_RoutingReady() { return aasworld->clusterareacache && aasworld->portalcache && aasworld->areatraveltimes; }

// ---------------------------------------------------------------------------
// Caches
// ---------------------------------------------------------------------------
aasroutecache_t *AAS_GetAreaRoutingCache(int clusternum, int areanum, int travelflags, int forceupdate) {
  if (!AAS_RoutingReady()) return nullptr;
  const int clusterareanum = ClusterAreaIndex(clusternum, areanum);
  if (clusterareanum < 0) return nullptr;
  // A value of -1 has every bit set, so no team bit is removed.
  const int teamflags = aasworld->clusterteamflags ? aasworld->clusterteamflags[clusternum] : 0;
  // Drops the team bits that make no difference in this cluster, so that requests from different
  // teams share one cache instead of flooding once for each.
  travelflags &= teamflags | static_cast<int>(~AAS_CLUSTER_TEAM_BITS);

  aasroutecache_t **head = &aasworld->clusterareacache[clusternum][clusterareanum];
  for (aasroutecache_t *cache = *head; cache; cache = cache->next) {
    // The flags must match exactly; a cache made for more or fewer travel kinds may hold other
    // routes.
    if (cache->travelflags == travelflags) {
      cache->time = aasworld->time;
      return cache;
    }
  }
  // Caches that exist are served whatever the limit says; it holds back new floods. Null here can
  // mean "not in this frame" as well as "no cache possible".
  if (!forceupdate && aasworld->frameroutingupdates > max_frameroutingupdates) return nullptr;

  aasroutecache_t *cache =
      NewRoutingCache(head, aasworld->clusters[clusternum].numreachabilityareas, clusternum, areanum, travelflags);
  if (!cache) return nullptr;
  UpdateAreaRoutingCache(cache);
  cache->time = aasworld->time;
  return cache;
}

aasroutecache_t *AAS_GetPortalRoutingCache(int clusternum, int areanum, int travelflags) {
  if (!AAS_RoutingReady() || areanum <= 0 || areanum >= routesizes.numareas) return nullptr;
  // The list is chosen by goal area and searched by travel flags alone. The cluster needs no test
  // because a query derives it from the goal in the same way each time.
  aasroutecache_t **head = &aasworld->portalcache[areanum];
  aasroutecache_t *cache = *head;
  for (; cache; cache = cache->next) {
    if (cache->travelflags == travelflags) break;
  }
  if (!cache) {
    cache = NewRoutingCache(head, aasworld->numportals, clusternum, areanum, travelflags);
    if (!cache) return nullptr;
    UpdatePortalRoutingCache(cache);
  }
  cache->time = aasworld->time;
  return cache;
}

// Frees up to one area cache and one portal cache per call and returns 0 when neither kind had a
// candidate, which is how the trimming loop knows to stop.
int AAS_FreeOldestCache() {
  if (!AAS_RoutingReady()) return 0;
  int freed = 0;
  // The starting age lies beyond the expected navigation times, so the first candidate is taken.
  oldest_cache_t oldest = {nullptr, nullptr, 1e9f};
  for (int c = 0; c < routesizes.numclusters; c++) {
    // Caches toward a portal area serve every portal flood through it.
    for (int i = 0; i < routesizes.clusterheads[c]; i++) FindOldest(&aasworld->clusterareacache[c][i], true, &oldest);
  }
  if (FreeOldest(oldest)) freed = 1;

  oldest = {nullptr, nullptr, 1e9f};
  // Portal caches have no exemption, so those toward portal areas may be freed too.
  for (int i = 0; i < routesizes.numareas; i++) FindOldest(&aasworld->portalcache[i], false, &oldest);
  if (FreeOldest(oldest)) freed = 1;
  return freed;
}

void AAS_RemoveRoutingCacheUsingArea(int areanum) {
  if (!AAS_RoutingReady() || areanum <= 0 || areanum >= aasworld->numareas) return;
  // An area inside a cluster affects that cluster's caches; a portal area is part of the routes in
  // both clusters it joins.
  const int cluster = aasworld->areasettings[areanum].cluster;
  if (cluster > 0) {
    FreeClusterAreaCaches(cluster);
  } else if (cluster < 0) {
    const aasportal_t &portal = aasworld->portals[-cluster];
    FreeClusterAreaCaches(portal.frontcluster);
    FreeClusterAreaCaches(portal.backcluster);
  }
  // A portal cache may lead through the changed area even when its goal is far away, so all of
  // them have to go.
  FreeAllPortalCaches();
}

// ---------------------------------------------------------------------------
// Route queries
// ---------------------------------------------------------------------------
int AAS_AreaRouteToGoalArea(int areanum, const vector3_t origin, int goalareanum, int travelflags, int *traveltime,
                            int *reachnum) {
  *traveltime = 0;
  *reachnum = 0;
  if (!aasworld->initialized) return 0;
  // Being there already counts as success with time 1 and reachability 0, as there is nothing to
  // travel.
  if (areanum == goalareanum) {
    *traveltime = 1;
    return 1;
  }
  if (areanum <= 0 || areanum >= aasworld->numareas) {
    if (bot_developer) {
      botimport.Print(PRINTTYPE_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n", areanum);
    }
    return 0;
  }
  if (goalareanum <= 0 || goalareanum >= aasworld->numareas) {
    if (bot_developer) {
      botimport.Print(PRINTTYPE_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n", goalareanum);
    }
    return 0;
  }
  if (!AAS_RoutingReady()) return 0;
  // Trimming comes before the first cache is fetched. The code below holds pointers into caches,
  // and freeing one in the middle of a query would leave them dangling.
  while (routingcachesize > max_routingcachesize) {
    // Caches toward portal areas are not evicted, so the size can stay above the budget with
    // nothing left to free; without this exit the loop would not end.
    if (!AAS_FreeOldestCache()) break;
  }

  const aasareasettings_t &start = aasworld->areasettings[areanum];
  const aasareasettings_t &goal = aasworld->areasettings[goalareanum];
  // A start or goal in such an area would otherwise be closed to its own route. The flag then
  // applies to the whole route, not just to its ends.
  if ((start.contents | goal.contents) & AAS_CONTENTS_DONOTENTER) travelflags |= TRAVELFLAG_DONOTENTER;
  if ((start.contents | goal.contents) & AAS_CONTENTS_DONOTENTER_LARGE) travelflags |= TRAVELFLAG_DONOTENTER_LARGE;

  const int c = start.cluster, g = goal.cluster;
  // Areas that no cluster reached have no routing lists.
  if (c == 0 || g == 0) return 0;

  int samecluster = 0;
  // A portal area belongs to both of its clusters, so a route between it and an area in either of
  // them can be looked up in a single area cache.
  if (g > 0 && c < 0) {
    const aasportal_t &portal = aasworld->portals[-c];
    if (portal.frontcluster == g || portal.backcluster == g) samecluster = g;
  } else if (g < 0 && c > 0) {
    const aasportal_t &portal = aasworld->portals[-g];
    if (portal.frontcluster == c || portal.backcluster == c) samecluster = c;
  } else if (c == g) {
    samecluster = c;
  }
  if (samecluster > 0) {
    const aasroutecache_t *cache = AAS_GetAreaRoutingCache(samecluster, goalareanum, travelflags, 0);
    if (!cache) return 0;
    const int num = ClusterAreaIndex(samecluster, areanum);
    if (num < 0 || num >= aasworld->clusters[samecluster].numreachabilityareas) return 0;
    // A time of 0 is not final here: the query goes on to the portals, since a way may lead out of
    // the cluster and back in.
    if (cache->traveltimes[num]) {
      const int reach = ReachOfIndex(areanum, cache->reachabilities[num]);
      if (!reach) return 0;
      int t = cache->traveltimes[num];
      // The cached time starts at the reachability, so the walk from the origin to it is added. A
      // null origin leaves that part out.
      if (origin) t += AAS_AreaTravelTime(areanum, origin, aasworld->reachability[reach].start);
      *traveltime = t;
      *reachnum = reach;
      return 1;
    }
  }

  int goalcluster = g;
  // For a goal that is a portal, starting in the front cluster is enough. The goal's own portal is
  // found there with time 1 + 1 = 2, and the flood passes through it into the back cluster.
  if (g < 0) goalcluster = aasworld->portals[-g].frontcluster;
  if (goalcluster <= 0) return 0;
  const aasroutecache_t *portalcache = AAS_GetPortalRoutingCache(goalcluster, goalareanum, travelflags);
  if (!portalcache) return 0;
  if (c < 0) {
    // A start portal reads its answer straight from the portal cache; a
    // time of 0 is no route.
    const int t = portalcache->traveltimes[-c];
    const int reach = ReachOfIndex(areanum, portalcache->reachabilities[-c]);
    if (!t || !reach) return 0;
    *traveltime = t;
    *reachnum = reach;
    return 1;
  }

  const aascluster_t &cluster = aasworld->clusters[c];
  const int startnum = ClusterAreaIndex(c, areanum);
  if (startnum < 0 || startnum >= cluster.numreachabilityareas || cluster.numportals <= 0) return 0;
  int besttime = 0, bestreach = 0;
  for (int i = 0; i < cluster.numportals; i++) {
    const int portalnum = aasworld->portalindex[cluster.firstportal + i];
    if (!portalcache->traveltimes[portalnum]) continue;
    const int portalarea = aasworld->portals[portalnum].areanum;
    // A disabled portal area is closed, so the route has to use another portal.
    if (portalarea <= 0 || !AreaRoutingReach(portalarea)) continue;
    const aasroutecache_t *areacache = AAS_GetAreaRoutingCache(c, portalarea, travelflags, 0);
    // Gives up the whole query when a cache is not available in this frame. Going on with the rest
    // could return a detour as if it were the best route.
    if (!areacache) return 0;
    if (!areacache->traveltimes[startnum]) continue;
    // Start to portal plus portal to goal, then the portal's longest crossing. For example 120 +
    // 300 + 40 gives 460.
    int t = AddTime(areacache->traveltimes[startnum], portalcache->traveltimes[portalnum]);
    t = AddTime(t, aasworld->portalmaxtraveltimes[portalnum] & 0xFFFF);
    const int reach = ReachOfIndex(areanum, areacache->reachabilities[startnum]);
    if (!reach) continue;
    if (origin) t = AddTime(t, AAS_AreaTravelTime(areanum, origin, aasworld->reachability[reach].start));
    // bestreach doubles as the sign that a route was found. Among equal times the first portal
    // wins.
    if (!bestreach || t < besttime) {
      besttime = t;
      bestreach = reach;
    }
  }
  if (!bestreach) return 0;
  *traveltime = besttime;
  *reachnum = bestreach;
  return 1;
}

// Returns 0 for no route and 1 when the start is already the goal.
int AAS_AreaTravelTimeToGoalArea(int areanum, const vector3_t origin, int goalareanum, int travelflags) {
  int traveltime, reachnum;
  if (AAS_AreaRouteToGoalArea(areanum, origin, goalareanum, travelflags, &traveltime, &reachnum)) return traveltime;
  return 0;
}

// Returns 0 for no route and also when the start is the goal; the travel time tells the two apart.
int AAS_AreaReachabilityToGoalArea(int areanum, const vector3_t origin, int goalareanum, int travelflags) {
  int traveltime, reachnum;
  if (AAS_AreaRouteToGoalArea(areanum, origin, goalareanum, travelflags, &traveltime, &reachnum)) return reachnum;
  return 0;
}

int AAS_AreaTravelTimeToGoalAreaCheckLoop(int areanum, const vector3_t origin, int goalareanum, int travelflags,
                                          int loopareanum) {
  int traveltime, reachnum;
  if (!AAS_AreaRouteToGoalArea(areanum, origin, goalareanum, travelflags, &traveltime, &reachnum)) return 0;
  // Reports no route when the first step would lead straight into the given area, so a caller can
  // refuse to go back there. Later steps are not examined.
  if (loopareanum && aasworld->reachability[reachnum].areanum == loopareanum) return 0;
  return traveltime;
}

// ---------------------------------------------------------------------------
// Reachability iteration
// ---------------------------------------------------------------------------
int AAS_NextAreaReachability(int areanum, int reachnum) {
  if (!aasworld->initialized) return 0;
  if (areanum <= 0 || areanum >= aasworld->numareas) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", areanum);
    return 0;
  }
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  if (s.numreachableareas <= 0) return 0;
  // Starts the iteration: pass 0 first, then each returned number until 0 comes back. With a first
  // reachability of 120 and a count of 3 the results are 120, 121, 122 and 0.
  if (!reachnum) return s.firstreachablearea;
  if (reachnum < s.firstreachablearea) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_NextAreaReachability: reachnum < settings->firstreachableara");
    return 0;
  }
  reachnum++;
  if (reachnum >= s.firstreachablearea + s.numreachableareas) return 0;
  return reachnum;
}

int AAS_NextModelReachability(int num, int modelnum) {
  // Any start below 1 begins the search at reachability 1. Pass the last result to get the next
  // match; 0 ends the search.
  if (num <= 0) num = 0;
  for (int i = num + 1; i < aasworld->reachabilitysize; i++) {
    const aasreach_t &reach = aasworld->reachability[i];
    if (reach.traveltype == kReachElevator && reach.facenum == modelnum) return i;
    // For this type the face number carries more than the model, which sits in the low 16 bits.
    if (reach.traveltype == kReachFuncBob && (reach.facenum & 0xFFFF) == modelnum) return i;
  }
  return 0;
}

void AAS_ReachabilityFromNum(int num, aasreach_t *reach) {
  if (!aasworld->initialized || num < 0 || num >= aasworld->reachabilitysize) {
    // A number out of range yields a zeroed record, so the caller never reads leftover memory. The
    // result is a copy that stays valid after the world changes.
    memset(reach, 0, sizeof(*reach));
    return;
  }
  memcpy(reach, &aasworld->reachability[num], sizeof(*reach));
}

// ---------------------------------------------------------------------------
// Area enabling
// ---------------------------------------------------------------------------
int AAS_EnableRoutingArea(int areanum, int flags) {
  if (areanum <= 0 || areanum >= aasworld->numareas) {
    if (bot_developer) {
      botimport.Print(PRINTTYPE_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", areanum);
    }
    return 0;
  }
  aasareasettings_t &s = aasworld->areasettings[areanum];
  int mask;
  int oldflags;
  // An odd value enables the area by clearing all routing bits at once. Otherwise the first kind
  // that matches is set, and a value of 0 disables the area.
  if (flags & 1) {
    mask = AAS_AREA_ROUTING_MASK;
    oldflags = s.areaflags & mask;
    s.areaflags &= ~mask;
  } else {
    if (flags < 0) {
      mask = AAS_AREA_ROUTING_MASK;
    } else if (flags & AAS_AREA_AVOID) {
      mask = AAS_AREA_AVOID;
    } else if (flags & AAS_AREA_TEAMBLOCK_1) {
      mask = AAS_AREA_TEAMBLOCK_1;
    } else if (flags & AAS_AREA_TEAMBLOCK_2) {
      mask = AAS_AREA_TEAMBLOCK_2;
    } else if (flags & AAS_AREA_TEAMBLOCK_3) {
      mask = AAS_AREA_TEAMBLOCK_3;
    } else if (flags & AAS_AREA_TEAMBLOCK_4) {
      mask = AAS_AREA_TEAMBLOCK_4;
    } else {
      mask = AAS_AREA_DISABLED;
    }
    oldflags = s.areaflags & mask;
    s.areaflags |= mask;
  }
  // Setting a bit that is already set changes nothing, so the caches survive repeated calls with
  // the same state.
  if ((s.areaflags & mask) != oldflags) {
    AAS_RemoveRoutingCacheUsingArea(areanum);
    if (s.cluster > 0 && aasworld->clusterteamflags && s.cluster < aasworld->numclusters) {
      // With all bits set, AAS_GetAreaRoutingCache keeps every team bit of a request. The cluster
      // thus separates the teams until AAS_CalculateClusterTeamFlags works out the exact flags.
      aasworld->clusterteamflags[s.cluster] = -1;
    }
  }
  // Reports the state before the call: 1 when none of the affected bits was set.
  return oldflags == 0;
}

void AAS_EnableAllAreas() {
  if (!aasworld->areasettings) return;
  for (int i = 0; i < aasworld->numareas; i++) {
    // Goes through AAS_EnableRoutingArea so that the affected caches are dropped too. That call
    // also clears the area's other routing bits.
    if (aasworld->areasettings[i].areaflags & AAS_AREA_DISABLED) AAS_EnableRoutingArea(i, 1);
  }
}

// ---------------------------------------------------------------------------
// Team deaths (no death is ever recorded)
// ---------------------------------------------------------------------------
void AAS_InitTeamDeath() {
  aasworld_t &w = *aasworld;
  // Releases the arrays of an earlier call first, so a repeated set-up does not lose them.
  if (w.teamdeathtime) FreeMemory(w.teamdeathtime);
  if (w.teamdeathcount) FreeMemory(w.teamdeathcount);
  if (w.teamdeathavoid) FreeMemory(w.teamdeathavoid);
  w.teamdeathtime = nullptr;
  w.teamdeathcount = w.teamdeathavoid = nullptr;
  routesizes.teamdeathareas = 0;
  if (w.numareas <= 0) return;
  // Each array has two entries per area, which is why the update runs to twice the area count.
  w.teamdeathtime = static_cast<int *>(GetClearedMemory(2 * w.numareas * sizeof(int)));
  w.teamdeathcount = static_cast<unsigned char *>(GetClearedMemory(2 * w.numareas));
  w.teamdeathavoid = static_cast<unsigned char *>(GetClearedMemory(2 * w.numareas));
  if (w.teamdeathtime && w.teamdeathcount && w.teamdeathavoid) routesizes.teamdeathareas = w.numareas;
}

void AAS_UpdateTeamDeath() {
  aasworld_t &w = *aasworld;
  const int n = routesizes.teamdeathareas;
  if (!n || !w.teamdeathtime || !w.teamdeathavoid) return;
  for (int i = 0; i < 2 * n; i++) {
    // An entry expires 120 after its time; a time of 0 marks an unused one.
    if (w.teamdeathtime[i] && w.teamdeathtime[i] < w.time - 120) {
      w.teamdeathtime[i] = 0;
      w.teamdeathavoid[i] = 0;
    }
  }
}

void AAS_RecordTeamDeathArea(const vector3_t, int, int, int, int) {}

// ---------------------------------------------------------------------------
// Set-up and release
// ---------------------------------------------------------------------------
void AAS_InitRouting() {
  // Starting from a released state lets this run again for another map. It also zeroes routesizes,
  // so each early return below leaves routing not ready.
  AAS_FreeRoutingCaches();
  aasworld_t &w = *aasworld;
  if (!w.loaded || w.numareas <= 0) return;

  // Marks the whole table invalid first, so types beyond the 20 known ones are refused by the
  // floods.
  for (int i = 0; i < AAS_MAX_TRAVELTYPES; i++) w.travelflagfortype[i] = TRAVELFLAG_INVALID;
  for (int i = 0; i < 20; i++) w.travelflagfortype[i] = kTravelFlagOfType[i];

  // Without clusters there is nothing to route through.
  if (w.numclusters < 1) return;
  const char *fault = CheckClusterSizes();
  if (fault[0]) {
    AAS_Error("no routing for %s: %s\n", w.filename, fault);
    return;
  }
  // Set before the first allocation, so that a failed set-up can be released with the right
  // counts.
  routesizes.numareas = w.numareas;
  routesizes.numclusters = w.numclusters;

  w.areaUpdateQueue = static_cast<aasrouteupdate_t *>(GetClearedMemory(w.numareas * sizeof(aasrouteupdate_t)));
  w.portalUpdateQueue =
      static_cast<aasrouteupdate_t *>(GetClearedMemory((w.numportals + 1) * sizeof(aasrouteupdate_t)));
  int64_t heads = 0;
  for (int c = 0; c < w.numclusters; c++) heads += w.clusters[c].numareas;
  routesizes.clusterheads = static_cast<int *>(GetClearedMemory(w.numclusters * sizeof(int)));
  // One block holds a pointer per cluster followed by the list heads of all clusters. Clusters of
  // 3 and 5 areas need 2 pointers and 8 heads.
  const int64_t cachebytes = int64_t(w.numclusters) * sizeof(aasroutecache_t **) + heads * sizeof(aasroutecache_t *);
  char *block = cachebytes <= INT_MAX ? static_cast<char *>(GetClearedMemory(static_cast<int>(cachebytes))) : nullptr;
  w.portalcache = static_cast<aasroutecache_t **>(GetClearedMemory(w.numareas * sizeof(aasroutecache_t *)));
  w.portalmaxtraveltimes = static_cast<int *>(GetClearedMemory((w.numportals > 0 ? w.numportals : 1) * sizeof(int)));
  // The order of the last two calls counts: the crossing times are sized and filled from the
  // reversed links.
  if (!w.areaUpdateQueue || !w.portalUpdateQueue || !routesizes.clusterheads || !block || !w.portalcache ||
      !w.portalmaxtraveltimes || !CreateReversedReachability() || !CalculateAreaTravelTimes()) {
    // The block is not attached to the world yet, so AAS_FreeRoutingCaches would not find it.
    if (block) FreeMemory(block);
    AAS_Error("no routing for %s: out of memory\n", w.filename);
    AAS_FreeRoutingCaches();
    return;
  }
  w.clusterareacache = reinterpret_cast<aasroutecache_t ***>(block);
  aasroutecache_t **head = reinterpret_cast<aasroutecache_t **>(block + w.numclusters * sizeof(aasroutecache_t **));
  for (int c = 0; c < w.numclusters; c++) {
    w.clusterareacache[c] = head;
    routesizes.clusterheads[c] = w.clusters[c].numareas;
    head += w.clusters[c].numareas;
  }
  // Reads the crossing times, so it has to come after their calculation.
  CalculatePortalMaxTravelTimes();

  numareacacheupdates = 0;
  numportalcacheupdates = 0;
  // Reset before the route cache is read, so that sizes added from then on are counted from zero.
  routingcachesize = 0;
  // The budget in bytes must fit an int.
  const float kib = LibVarValue("max_routingcache", "16384");
  // Negated so that a value that is not a number also ends up as 0. A budget of 0 makes each query
  // evict what it can before it starts.
  if (!(kib > 0)) {
    max_routingcachesize = 0;
  } else if (kib >= static_cast<float>(INT_MAX / 1024)) {
    // The largest whole number of kilobytes that fits: 2097151 * 1024 = 2147482624.
    max_routingcachesize = (INT_MAX / 1024) * 1024;
  } else {
    // The default of 16384 gives 16777216 bytes.
    max_routingcachesize = 1024 * static_cast<int>(kib);
  }
  max_frameroutingupdates = static_cast<int>(LibVarGetValue("bot_frameroutingupdates"));

  if (!static_cast<int>(LibVarGetValue("bot_norcd"))) {
    // Visibility is computed and the file written when reading did not succeed; a successful read
    // skips both.
    if (!AAS_ReadRouteCache()) {
      AAS_CreateVisibility(0);
      AAS_WriteRouteCache();
    }
  } else {
    AAS_CreateVisibility(1);
  }
}

void AAS_FreeRoutingCaches() {
  aasworld_t &w = *aasworld;
  // The caches are separate allocations and must be freed before the block that holds their list
  // heads. This loop also needs clusterheads, which is why that array goes in the last step.
  if (w.clusterareacache) {
    for (int c = 0; c < routesizes.numclusters; c++) {
      for (int i = 0; i < routesizes.clusterheads[c]; i++) FreeCacheList(&w.clusterareacache[c][i]);
    }
    FreeMemory(w.clusterareacache);
    w.clusterareacache = nullptr;
  }
  if (w.portalcache) {
    FreeAllPortalCaches();
    FreeMemory(w.portalcache);
    w.portalcache = nullptr;
  }
  AAS_FreeVisibility();
  // The list includes the waypoints and the team death arrays. AAS_InitRouting begins by calling
  // this method, so whatever is to survive the set-up has to be created after it.
  void **blocks[] = {reinterpret_cast<void **>(&w.areatraveltimes),
                     reinterpret_cast<void **>(&w.portalmaxtraveltimes),
                     reinterpret_cast<void **>(&w.backlinks),
                     reinterpret_cast<void **>(&w.areaUpdateQueue),
                     reinterpret_cast<void **>(&w.portalUpdateQueue),
                     reinterpret_cast<void **>(&w.areawaypoints),
                     reinterpret_cast<void **>(&w.teamdeathtime),
                     reinterpret_cast<void **>(&w.teamdeathcount),
                     reinterpret_cast<void **>(&w.teamdeathavoid),
                     reinterpret_cast<void **>(&routesizes.clusterheads)};
  // Clearing each pointer lets the method run twice in a row or after a partial set-up.
  for (void **block : blocks) {
    if (*block) FreeMemory(*block);
    *block = nullptr;
  }
  routesizes.numareas = 0;
  routesizes.numclusters = 0;
  routesizes.teamdeathareas = 0;
}

// ---------------------------------------------------------------------------
// Facilities kept for inspection
// ---------------------------------------------------------------------------
void AAS_RoutingInfo() {
  botimport.Print(PRINTTYPE_MESSAGE, "%d area cache updates\n", numareacacheupdates);
  botimport.Print(PRINTTYPE_MESSAGE, "%d portal cache updates\n", numportalcacheupdates);
  botimport.Print(PRINTTYPE_MESSAGE, "%d bytes routing cache\n", routingcachesize);
}

void AAS_CreateAllRoutingCache() {
  constexpr int kAllTravelFlags = 0x1380FBE;
  constexpr int kMarked = 0x400;
  botimport.Print(PRINTTYPE_MESSAGE, "AAS_CreateAllRoutingCache\n");
  aasworld_t &w = *aasworld;
  // Marks the areas with at least one reachability of an accepted kind, so that the pair loop
  // below skips those that cannot take part.
  for (int i = 1; i < w.numareas; i++) {
    const aasareasettings_t &s = w.areasettings[i];
    for (int j = 0; j < s.numreachableareas; j++) {
      if (AAS_TravelFlagForType(w.reachability[s.firstreachablearea + j].traveltype) & kAllTravelFlags) {
        w.areasettings[i].areaflags |= kMarked;
        break;
      }
    }
  }
  for (int i = 1; i < w.numareas; i++) {
    if (!(w.areasettings[i].areaflags & kMarked)) continue;
    for (int j = 1; j < w.numareas; j++) {
      if (i == j || !(w.areasettings[j].areaflags & kMarked)) continue;
      // The result is ignored; the query is made for the caches it builds on its way.
      AAS_AreaTravelTimeToGoalArea(i, w.areawaypoints ? w.areawaypoints[i] : nullptr, j, kAllTravelFlags);
      // Without the reset, the frame limit would soon refuse new area caches and leave the rest
      // unbuilt.
      w.frameroutingupdates = 0;
    }
  }
}

void AAS_CalculateClusterTeamFlags(int clusternum) {
  aasworld_t &w = *aasworld;
  if (!w.clusterteamflags || clusternum <= 0 || clusternum >= w.numclusters) return;
  w.clusterteamflags[clusternum] = 0;
  // Collects the flags of the areas whose own cluster is this one. Portal areas carry a negative
  // number and do not contribute.
  for (int i = 1; i < w.numareas; i++) {
    if (w.areasettings[i].cluster == clusternum) {
      w.clusterteamflags[clusternum] |= AAS_TeamTravelFlagsForAreaFlags(w.areasettings[i].areaflags);
    }
  }
}

// The same neutral factor for any area, so steepness does not change a time multiplied by it.
float AAS_AreaGroundSteepnessScale(int) { return 1.0f; }
