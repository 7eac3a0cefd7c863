// Area sampling: the area of a point, the areas a line or a box crosses, a
// box moved through the area tree, and the entity link heap that ties
// mirrored entities to the areas their boxes overlap.
#pragma once

#include "botlib/nav/nav_world.h"

struct aasarealink_t {
  int entnum;
  int areanum;
  aasarealink_t *next_ent, *prev_ent;    // the entities in one area
  aasarealink_t *next_area, *prev_area;  // the areas of one entity
};

constexpr int AAS_LINK_HEAP_SIZE = 4096;
constexpr int AAS_TRACE_STACK = 127;
constexpr int ENTITYNUM_NONE = 1023;

struct aasboxtrace_t {
  int startsolid;
  float fraction;
  vector3_t endpos;
  int ent;
  int lastarea;
  int area;
  int planenum;
};

int AAS_PointPresenceType(const vector3_t point);
int AAS_AreaCluster(int areanum);
int AAS_AreaPresenceType(int areanum);
aasboxtrace_t AAS_TraceClientBBox(const vector3_t start, const vector3_t end, int presencetype, int passent);
int AAS_PointInsideFace(int facenum, const vector3_t point, float epsilon);
aasarealink_t *AAS_AASLinkEntity(const vector3_t absmins, const vector3_t absmaxs, int entnum);
aasarealink_t *AAS_LinkEntityClientBBox(const vector3_t absmins, const vector3_t absmaxs, int entnum,
                                        int presencetype);
void AAS_UnlinkFromAreas(aasarealink_t *areas);
int AAS_AreaEntityCollision(int areanum, const vector3_t start, const vector3_t end, int presencetype, int passent,
                            aasboxtrace_t *trace);
// The trace against one entity (entity mirror); keeps the nearer hit.
int AAS_EntityCollision(int entnum, const vector3_t start, const vector3_t boxmins, const vector3_t boxmaxs,
                        const vector3_t end, int contentmask, bot_trace_t *trace);
