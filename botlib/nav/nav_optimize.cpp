// Shrinking the navigation world before a recomputed file is written: every
// area keeps only its ladder faces, with the edges and vertexes those faces
// use, renumbered densely; the face and edge references of the
// reachabilities are repaired. Nothing else walks an area's faces once the
// links exist, apart from the ladder code and the debug display.
//
// Numbering: new vertexes from 0, new edges and faces from 1 (record 0 of
// each stays a cleared placeholder), the new edge and face indexes from 0.
// The area array keeps every area number. A map entry of 0 marks an edge or
// face not taken over yet; vertex 0 is a real number, so the vertex map
// marks "not taken over" with -1.
#include <cstring>

#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_world.h"

namespace {

constexpr int kVertexNotKept = -1;

struct aasoptimize_t {
  int numvertexes;
  aasvertex_t *vertexes;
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
  // Old number -> new number.
  int *vertexoptimizeindex;
  int *edgeoptimizeindex;
  int *faceoptimizeindex;
};

// At least one record, so that an empty old array still gives a block.
void *Room(int count, int size) { return GetClearedMemory((count > 0 ? count : 1) * size); }

void FreeIf(void *block) {
  if (block) FreeMemory(block);
}

void FreeWork(aasoptimize_t *o) {
  FreeIf(o->vertexes);
  FreeIf(o->edges);
  FreeIf(o->edgeindex);
  FreeIf(o->faces);
  FreeIf(o->faceindex);
  FreeIf(o->areas);
  FreeIf(o->vertexoptimizeindex);
  FreeIf(o->edgeoptimizeindex);
  FreeIf(o->faceoptimizeindex);
  memset(o, 0, sizeof(*o));
}

int AbsRef(int ref) { return ref < 0 ? -ref : ref; }

// The new number of an old vertex, copying it on first use.
int KeepVertex(aasoptimize_t *o, int vertexnum) {
  if (vertexnum < 0 || vertexnum >= aasworld->numvertexes) return 0;
  if (o->vertexoptimizeindex[vertexnum] != kVertexNotKept) return o->vertexoptimizeindex[vertexnum];
  const int n = o->numvertexes++;
  o->vertexes[n] = aasworld->vertexes[vertexnum];
  o->vertexoptimizeindex[vertexnum] = n;
  return n;
}

// The signed new number of a signed old edge reference, copying the edge
// and its vertexes on first use.
int AAS_KeepEdge(aasoptimize_t *o, int edgeref) {
  const int edgenum = AbsRef(edgeref);
  if (edgenum <= 0 || edgenum >= aasworld->numedges) return 0;
  int n = o->edgeoptimizeindex[edgenum];
  if (!n) {
    n = o->numedges++;
    const aasedge_t &old = aasworld->edges[edgenum];
    o->edges[n].v[0] = KeepVertex(o, old.v[0]);
    o->edges[n].v[1] = KeepVertex(o, old.v[1]);
    o->edgeoptimizeindex[edgenum] = n;
  }
  return edgeref < 0 ? -n : n;
}

// The signed new number of a signed old face reference; 0 for a face that
// is not a ladder face. A face is copied once, with all of its edges.
int AAS_KeepFace(aasoptimize_t *o, int faceref) {
  const int facenum = AbsRef(faceref);
  if (facenum <= 0 || facenum >= aasworld->numfaces) return 0;
  const aasface_t &old = aasworld->faces[facenum];
  if (!(old.faceflags & AAS_FACE_LADDER)) return 0;
  int n = o->faceoptimizeindex[facenum];
  if (!n) {
    n = o->numfaces++;
    aasface_t &face = o->faces[n];
    face = old;
    face.numedges = 0;
    face.firstedge = o->edgeindexsize;
    for (int i = 0; i < old.numedges; i++) {
      const int index = old.firstedge + i;
      if (index < 0 || index >= aasworld->edgeindexsize) break;
      const int edge = AAS_KeepEdge(o, aasworld->edgeindex[index]);
      if (!edge) continue;
      o->edgeindex[o->edgeindexsize++] = edge;
      face.numedges++;
    }
    o->faceoptimizeindex[facenum] = n;
  }
  return faceref < 0 ? -n : n;
}

// Copies one area with its kept faces.
void AAS_OptimizeArea(aasoptimize_t *o, int areanum) {
  const aasarea_t &old = aasworld->areas[areanum];
  aasarea_t &area = o->areas[areanum];
  area = old;
  area.numfaces = 0;
  area.firstface = o->faceindexsize;
  for (int i = 0; i < old.numfaces; i++) {
    const int index = old.firstface + i;
    if (index < 0 || index >= aasworld->faceindexsize) break;
    const int face = AAS_KeepFace(o, aasworld->faceindex[index]);
    if (!face) continue;
    o->faceindex[o->faceindexsize++] = face;
    area.numfaces++;
  }
}

// The new number of a signed old reference through a map; 0 when the
// element was not kept (or the reference is no element).
int MapRef(const int *map, int size, int ref) {
  const int num = AbsRef(ref);
  if (num <= 0 || num >= size) return 0;
  return ref < 0 ? -map[num] : map[num];
}

}  // namespace

void AAS_Optimize() {
  aasworld_t &w = *aasworld;
  aasoptimize_t o;
  memset(&o, 0, sizeof(o));
  o.vertexes = static_cast<aasvertex_t *>(Room(w.numvertexes, sizeof(aasvertex_t)));
  o.edges = static_cast<aasedge_t *>(Room(w.numedges, sizeof(aasedge_t)));
  o.edgeindex = static_cast<aasedgeref_t *>(Room(w.edgeindexsize, sizeof(aasedgeref_t)));
  o.faces = static_cast<aasface_t *>(Room(w.numfaces, sizeof(aasface_t)));
  o.faceindex = static_cast<aasfaceref_t *>(Room(w.faceindexsize, sizeof(aasfaceref_t)));
  o.areas = static_cast<aasarea_t *>(Room(w.numareas, sizeof(aasarea_t)));
  o.vertexoptimizeindex = static_cast<int *>(Room(w.numvertexes, sizeof(int)));
  o.edgeoptimizeindex = static_cast<int *>(Room(w.numedges, sizeof(int)));
  o.faceoptimizeindex = static_cast<int *>(Room(w.numfaces, sizeof(int)));
  if (!o.vertexes || !o.edges || !o.edgeindex || !o.faces || !o.faceindex || !o.areas || !o.vertexoptimizeindex ||
      !o.edgeoptimizeindex || !o.faceoptimizeindex) {
    // Without the room the world stays as it is and is written unoptimised.
    FreeWork(&o);
    return;
  }
  for (int i = 0; i < w.numvertexes; i++) o.vertexoptimizeindex[i] = kVertexNotKept;
  o.numvertexes = 0;
  o.numedges = 1;
  o.edgeindexsize = 0;
  o.numfaces = 1;
  o.faceindexsize = 0;
  o.numareas = w.numareas;

  for (int i = 1; i < w.numareas; i++) AAS_OptimizeArea(&o, i);

  // Elevator, jump-pad and bobbing links keep other values in these fields.
  for (int i = 0; i < w.reachabilitysize; i++) {
    aasreach_t &r = w.reachability[i];
    if (r.traveltype == REACH_ELEVATOR || r.traveltype == REACH_JUMPPAD || r.traveltype == REACH_FUNCBOB) continue;
    r.facenum = MapRef(o.faceoptimizeindex, w.numfaces, r.facenum);
    r.edgenum = MapRef(o.edgeoptimizeindex, w.numedges, r.edgenum);
  }

  FreeIf(w.vertexes);
  FreeIf(w.edges);
  FreeIf(w.edgeindex);
  FreeIf(w.faces);
  FreeIf(w.faceindex);
  FreeIf(w.areas);
  w.vertexes = o.vertexes;
  w.numvertexes = o.numvertexes;
  w.edges = o.edges;
  w.numedges = o.numedges;
  w.edgeindex = o.edgeindex;
  w.edgeindexsize = o.edgeindexsize;
  w.faces = o.faces;
  w.numfaces = o.numfaces;
  w.faceindex = o.faceindex;
  w.faceindexsize = o.faceindexsize;
  w.areas = o.areas;
  w.numareas = o.numareas;
  FreeMemory(o.vertexoptimizeindex);
  FreeMemory(o.edgeoptimizeindex);
  FreeMemory(o.faceoptimizeindex);

  botimport.Print(PRINTTYPE_MESSAGE, "AAS data optimized.\n");
}
