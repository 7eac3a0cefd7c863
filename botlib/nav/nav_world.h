// The navigation world: the records of the navigation file "maps/%s.aas",
// the one world record that holds a map's navigation arrays, the movement
// physics settings, and the world's lifecycle (set-up, map load, per-frame
// step, shutdown). Private to the library; every navigation file includes
// this header.
#pragma once

#include "botlib/botlib.h"

// ---------------------------------------------------------------------------
// The navigation file
// ---------------------------------------------------------------------------
constexpr int AASID = 0x53414145;  // "EAAS" as a little-endian word
constexpr int AASVERSION = 8;
constexpr int AAS_HEADER_BYTES = 124;

// Header bytes 8 to 123 are stored XORed with the low 8 bits of k times this
// multiplier (k = 0 for byte 8). The fixture writer reads the value from
// this line; keep it on one line of the form "= <number>;".
constexpr int AAS_SCRAMBLE_MULTIPLIER = 157;

// Lump numbers, in file order.
enum aas_lump_t {
  AASLUMP_BBOXES = 0,
  AASLUMP_VERTEXES = 1,
  AASLUMP_PLANES = 2,
  AASLUMP_EDGES = 3,
  AASLUMP_EDGEINDEX = 4,
  AASLUMP_FACES = 5,
  AASLUMP_FACEINDEX = 6,
  AASLUMP_AREAS = 7,
  AASLUMP_AREASETTINGS = 8,
  AASLUMP_REACHABILITY = 9,
  AASLUMP_NODES = 10,
  AASLUMP_PORTALS = 11,
  AASLUMP_PORTALINDEX = 12,
  AASLUMP_CLUSTERS = 13,
  AAS_LUMPS = 14,
};

struct aasfilelump_t {
  int fileofs;
  int filelen;
};

struct aasfileheader_t {
  int ident;
  int version;
  int bspchecksum;
  aasfilelump_t lumps[AAS_LUMPS];
};
static_assert(sizeof(aasfileheader_t) == AAS_HEADER_BYTES, "aasfileheader_t is a 124-byte record");

// Area contents bits.
constexpr int AAS_CONTENTS_WATER = 0x1;
constexpr int AAS_CONTENTS_LAVA = 0x2;
constexpr int AAS_CONTENTS_SLIME = 0x4;
constexpr int AAS_CONTENTS_CLUSTERPORTAL = 0x8;
constexpr int AAS_CONTENTS_AUTOPORTAL = 0x20;
constexpr int AAS_CONTENTS_TELEPORTER = 0x40;
constexpr int AAS_CONTENTS_JUMPPAD = 0x80;
constexpr int AAS_CONTENTS_DONOTENTER = 0x100;
constexpr int AAS_CONTENTS_VIEWPORTAL = 0x200;
constexpr int AAS_CONTENTS_DONOTENTER_LARGE = 0x400;
constexpr int AAS_CONTENTS_MOVER = 0x800;

// Area flag bits.
constexpr int AAS_AREA_GROUNDED = 0x1;
constexpr int AAS_AREA_LADDER = 0x2;
constexpr int AAS_AREA_LIQUID = 0x4;
constexpr int AAS_AREA_DISABLED = 0x8;
constexpr int AAS_AREA_AVOID = 0x10;
constexpr int AAS_AREA_TEAMBLOCK_1 = 0x20;
constexpr int AAS_AREA_TEAMBLOCK_2 = 0x40;
constexpr int AAS_AREA_TEAMBLOCK_3 = 0x80;
constexpr int AAS_AREA_TEAMBLOCK_4 = 0x100;
constexpr int AAS_AREA_TEAMAVOID_1 = 0x800;
constexpr int AAS_AREA_TEAMAVOID_2 = 0x1000;
constexpr int AAS_AREA_WEAPONJUMP = 0x4000;

// Face flag bits.
constexpr int AAS_FACE_SOLID = 0x1;
constexpr int AAS_FACE_LADDER = 0x2;
constexpr int AAS_FACE_GROUND = 0x4;

// Presence type bits.
constexpr int PRESENCETYPE_NONE = 1;
constexpr int PRESENCETYPE_NORMAL = 2;
constexpr int PRESENCETYPE_CROUCH = 4;

// Travel types lie below this bound.
constexpr int AAS_MAX_TRAVELTYPES = 32;

struct aasbbox_t {
  int presencetype;
  int flags;
  vector3_t mins, maxs;
};
static_assert(sizeof(aasbbox_t) == 32, "aasbbox_t is a 32-byte record");

struct aasvertex_t {
  float v[3];
};
static_assert(sizeof(aasvertex_t) == 12, "aasvertex_t is a 12-byte record");

struct aasplane_t {
  vector3_t normal;
  float dist;
  int type;
};
static_assert(sizeof(aasplane_t) == 20, "aasplane_t is a 20-byte record");

struct aasedge_t {
  int v[2];
};
static_assert(sizeof(aasedge_t) == 8, "aasedge_t is an 8-byte record");

typedef int aasedgeref_t;  // signed edge number: negative walks it from v[1] to v[0]

struct aasface_t {
  int planenum;
  int faceflags;
  int numedges;
  int firstedge;
  int frontarea;  // the area the face's stored normal points into
  int backarea;   // the other side, 0 for solid
};
static_assert(sizeof(aasface_t) == 24, "aasface_t is a 24-byte record");

typedef int aasfaceref_t;  // signed face number: negative sees the plane as planenum ^ 1

struct aasarea_t {
  int areanum;
  int numfaces;
  int firstface;
  vector3_t mins, maxs;
  vector3_t center;
};
static_assert(sizeof(aasarea_t) == 48, "aasarea_t is a 48-byte record");

struct aasareasettings_t {
  int contents;
  int areaflags;
  int presencetype;
  int cluster;  // cluster number, or minus the portal number for a portal area
  int clusterareanum;
  int numreachableareas;
  int firstreachablearea;
  float reserved;
};
static_assert(sizeof(aasareasettings_t) == 32, "aasareasettings_t is a 32-byte record");

struct aasreach_t {
  int areanum;
  int facenum;
  int edgenum;
  vector3_t start;
  vector3_t end;
  int traveltype;
  unsigned short traveltime;
  unsigned short padding;
};
static_assert(sizeof(aasreach_t) == 44, "aasreach_t is a 44-byte record");

struct aasnode_t {
  int planenum;
  int children[2];  // positive: node, negative: minus an area number, 0: solid
};
static_assert(sizeof(aasnode_t) == 12, "aasnode_t is a 12-byte record");

struct aasportal_t {
  int areanum;
  int frontcluster;
  int backcluster;
  int clusterareanum[2];
};
static_assert(sizeof(aasportal_t) == 20, "aasportal_t is a 20-byte record");

typedef int aasportalref_t;

struct aascluster_t {
  int numareas;
  int numreachabilityareas;
  int numportals;
  int firstportal;
};
static_assert(sizeof(aascluster_t) == 16, "aascluster_t is a 16-byte record");

// ---------------------------------------------------------------------------
// The entity mirror
// ---------------------------------------------------------------------------
struct aasentityinfo_t {
  int valid;
  int type;
  int flags;
  float ltime;
  float update_time;
  int number;
  vector3_t origin;
  vector3_t angles;
  vector3_t old_origin;
  vector3_t lastvisorigin;
  vector3_t mins, maxs;
  int groundent;
  int solid;
  int modelindex;
  int modelindex2;
  int frame;
  int event;
  int eventParm;
  int powerups;
  int weapon;
  int legsAnim;
  int torsoAnim;
};
static_assert(sizeof(aasentityinfo_t) == 140, "aasentityinfo_t is a 140-byte record");

struct aasarealink_t;

struct aasentity_t {
  aasentityinfo_t i;
  aasarealink_t *areas;  // head of the entity's list of area links
  void *leaves;          // always NULL
};

// ---------------------------------------------------------------------------
// The world record
// ---------------------------------------------------------------------------
constexpr int AAS_MAX_CONFIGSTRINGS = 1024;

struct aasrouteupdate_t;
struct aasbacklinklist_t;
struct aasroutecache_t;

struct aasworld_t {
  int loaded;
  int initialized;
  int savefile;
  int bspchecksum;
  float time;
  int numframes;
  char filename[64];
  char mapname[64];

  int numbboxes;
  aasbbox_t *bboxes;
  int numvertexes;
  aasvertex_t *vertexes;
  int numplanes;
  aasplane_t *planes;
  int numedges;
  aasedge_t *edges;
  int edgeindexsize;
  aasedgeref_t *edgeindex;
  int numfaces;
  aasface_t *faces;
  int faceindexsize;
  aasfaceref_t *faceindex;
  int numareas;
  aasarea_t *areas;
  int numareasettings;
  aasareasettings_t *areasettings;
  int reachabilitysize;
  aasreach_t *reachability;
  int numnodes;
  aasnode_t *nodes;
  int numportals;
  aasportal_t *portals;
  int portalindexsize;
  aasportalref_t *portalindex;
  int numclusters;
  aascluster_t *clusters;
  int *clusterteamflags;  // team mask per cluster: made by the clustering, changed by routing

  int reachabilityprogress;

  aasarealink_t *linkheap;
  int linkheapsize;
  aasarealink_t *freelinks;
  aasarealink_t **arealinkedentities;

  int maxentities;
  int maxclients;
  aasentity_t *entities;

  char *configstrings[AAS_MAX_CONFIGSTRINGS];
  int indexessetup;

  // Routing state; the routing adds its own fields here.
  int travelflagfortype[AAS_MAX_TRAVELTYPES];
  vector3_t *areawaypoints;  // per area, or NULL
  int frameroutingupdates;
  // Routing arrays (botlib/nav/nav_route.h), all NULL until routing is set
  // up: flood records per area and per portal (+1 start record), reversed
  // reachabilities, per-area crossing times, the area caches per cluster
  // and cluster area, the portal caches per goal area, and per portal the
  // largest crossing time of its area.
  aasrouteupdate_t *areaUpdateQueue;
  aasrouteupdate_t *portalUpdateQueue;
  aasbacklinklist_t *backlinks;
  unsigned short ***areatraveltimes;
  aasroutecache_t ***clusterareacache;
  aasroutecache_t **portalcache;
  int *portalmaxtraveltimes;
  void *worldRouteTable;  // never built
  // Visibility rows: the decompressed row of visrowarea, and per area its
  // compressed row or NULL (the table is NULL when no rows were built).
  unsigned char *visrow;
  int visrowarea;
  unsigned char **areavisibility;
  // Team deaths per area, team 0 at [area], team 1 at [numareas + area].
  int *teamdeathtime;
  unsigned char *teamdeathcount;
  unsigned char *teamdeathavoid;
};

extern aasworld_t aasworlds;
extern aasworld_t *aasworld;
extern aasworld_t *defaultaasworld;

// ---------------------------------------------------------------------------
// Movement physics settings
// ---------------------------------------------------------------------------
struct aassettings_t {
  float phys_swimfriction;
  float phys_stopspeed;
  float phys_gravity;
  float phys_groundfriction;
  float phys_swimgravity;
  float phys_maxvelocity;
  float phys_maxwalkvelocity;
  float phys_maxcrouchvelocity;
  float phys_maxswimvelocity;
  float phys_walkaccelerate;
  float phys_airaccelerate;
  float phys_swimaccelerate;
  float phys_maxstep;
  float phys_maxsteepness;
  float phys_maxwaterjump;
  float phys_maxbarrier;
  float phys_jumpvel;
};
static_assert(sizeof(aassettings_t) == 17 * 4, "aassettings_t holds 17 floats");

extern aassettings_t aassettings;

// ---------------------------------------------------------------------------
// File (botlib/nav/nav_file.cpp)
// ---------------------------------------------------------------------------
// Applies the header scramble to bytes 8 to 123 of a header in file order;
// applying it twice gives the header back.
void AAS_ScrambleHeader(unsigned char *header);
int AAS_LoadAASFile(const char *filename);
int AAS_WriteAASFile(const char *filename);
void AAS_DumpAASData();
void AAS_SwapAASData();
// Empty text when the loaded arrays are consistent; otherwise what is wrong.
// The reachability runs of the areas are checked apart (second function),
// after the reachability sum.
const char *AAS_CheckAASData();
const char *AAS_CheckReachabilityRuns();

// ---------------------------------------------------------------------------
// Lifecycle (botlib/nav/nav_world.cpp)
// ---------------------------------------------------------------------------
void AAS_Error(const char *fmt, ...) Y_PRINTF(1, 2);
int AAS_LoadFiles(const char *mapname);
void AAS_ContinueInit(float time);
void AAS_SetInitialized();
void AAS_InitSettings();
int AAS_IndexFromModel(const char *modelname);
const char *AAS_ModelFromIndex(int index);
void AAS_UpdateStringIndexes(int numconfigstrings, char *configstrings[]);
const char *AAS_StringFromIndex(const char *indexname, char *stringindex[], int numindexes, int index);
int AAS_IndexFromString(const char *indexname, char *stringindex[], int numindexes, const char *string);

// ---------------------------------------------------------------------------
// Steps of the navigation parts the lifecycle calls
// (each in its part's file)
// ---------------------------------------------------------------------------
void AAS_InvalidateEntities();
void AAS_ResetEntityLinks();
int AAS_LoadBSPFile();
void AAS_DumpBSPData();
void AAS_InitAASLinkedEntities();
void AAS_FreeAASLinkHeap();
void AAS_FreeAASLinkedEntities();
void AAS_InitReachability();
int AAS_ContinueInitReachability(float time);
void AAS_InitClustering();
void AAS_Optimize();
void AAS_InitRouting();
void AAS_FreeRoutingCaches();
void AAS_RT_BuildRouteTable();
void AAS_RT_ShutdownRouteTable();
void AAS_InitAlternativeRouting();
void AAS_ShutdownAlternativeRouting();
void AAS_InitTeamDeath();
void AAS_UpdateTeamDeath();
