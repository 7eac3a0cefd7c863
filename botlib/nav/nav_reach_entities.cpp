// Reachabilities that come from the map's entities: designer jump links
// ("bot_jump_source" to the entity its "target" names), teleporters,
// elevators ("func_plat"), bobbing platforms ("func_bobbing") and jump pads
// ("trigger_push"). Every problem with an entity is printed and the entity
// is passed over; links come from the temporary heap and go at the head of
// their source area's list.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_debug.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_reach_entities.h"
#include "shared/y_vector.h"

namespace {

// Size of the buffers that receive key values throughout. The whole-buffer copy of a teleporter's
// target name relies on both buffers having this same size.
constexpr int KEY_TEXT = 128;
const vector3_t kZeroAngles = {0, 0, 0};

// The number after the first character of a "model" value ("*3" is 3); 0
// for an empty value.
int ModelNumber(const char *model) { return model[0] ? atoi(model + 1) : 0; }

// The first entity whose "targetname" is the given name, 0 when none.
int FindTargetName(const char *name) {
  // Entity number 0 starts the walk and also ends it, so 0 can stand for "none" in the result.
  // When several entities share a name, the first one in entity order wins.
  char value[KEY_TEXT];
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!AAS_ValueForBSPEpairKey(ent, "targetname", value, sizeof(value))) continue;
    if (!strcmp(value, name)) return ent;
  }
  return 0;
}

int ClassIs(int ent, const char *classname) {
  char value[KEY_TEXT];
  // An entity without a classname matches nothing. The test on the key comes first so that strcmp
  // does not read a buffer that was not filled.
  return AAS_ValueForBSPEpairKey(ent, "classname", value, sizeof(value)) && !strcmp(value, classname);
}

// Takes a record from the heap, fills it and puts it at the head of the
// source area's list; 0 when the heap is used up.
int AddLink(int from, int to, int facenum, int edgenum, const vector3_t start, const vector3_t end, int traveltype,
            int traveltime) {
  // The record is taken before the list is touched, so a used-up heap leaves the source area's
  // links as they were.
  aasreachlink_t *link = AAS_AllocReachability();
  if (!link) return 0;
  link->areanum = to;
  link->facenum = facenum;
  link->edgenum = edgenum;
  VectorCopy(start, link->start);
  VectorCopy(end, link->end);
  link->traveltype = traveltype;
  // Only the low 16 bits of the time survive here: 65536 would be stored as 0. The elevator code
  // tests those bits before it passes a time in.
  link->traveltime = static_cast<unsigned short>(traveltime);
  // The old head has to be saved in the new record before the head is replaced, or the area's
  // earlier links would be lost.
  link->next = areareachability[from];
  areareachability[from] = link;
  return 1;
}

// Area 0 means "no area", so it is turned away before its settings are looked up.
int GroundedOrLiquid(int areanum) { return areanum && (AAS_AreaGrounded(areanum) || AAS_AreaLiquid(areanum)); }

float HorizontalDistance(const vector3_t a, const vector3_t b) {
  // With the height difference left out, a point straight above another is at distance 0.
  vector3_t d = {b[0] - a[0], b[1] - a[1], 0};
  return VectorLength(d);
}

// The eight points beside a box in the horizontal plane, relative to its
// placement: the middles of the four sides, then the four corners.
void SideOffsets(const vector3_t mins, const vector3_t maxs, float offsets[8][2]) {
  // For mins (-64, -32) and maxs (64, 32) the middle is (0, 0), giving the sides (-64, 0), (0,
  // 32), (64, 0), (0, -32) and then the corners from (-64, 32) round to (-64, -32).
  const float mx = (mins[0] + maxs[0]) * 0.5f;
  const float my = (mins[1] + maxs[1]) * 0.5f;
  const float table[8][2] = {{mins[0], my},      {mx, maxs[1]},     {maxs[0], my},     {mx, mins[1]},
                             {mins[0], maxs[1]}, {maxs[0], maxs[1]}, {maxs[0], mins[1]}, {mins[0], mins[1]}};
  // The size is that of the local table because offsets, being a parameter, is only a pointer and
  // its sizeof would not cover the eight pairs.
  memcpy(offsets, table, sizeof(table));
}

// Moves both ends of each axis outwards and changes the caller's vectors in place. The middle
// stays put and the size grows by twice the amount: -64..64 grown by 4 becomes -68..68.
void GrowBox(vector3_t mins, vector3_t maxs, float amount) {
  for (int k = 0; k < 3; k++) {
    mins[k] -= amount;
    maxs[k] += amount;
  }
}

// Drops a designer jump entity's origin to the floor unless its spawnflags
// say it floats, and finds the area to aim at; 0 when it lies in no area.
int JumpLinkEnd(int ent, const char *classname, vector3_t origin) {
  const vector3_t mins = {-18, -18, -24}, maxs = {18, 18, 40};
  // Starting from 0 leaves the floating bit clear unless the entity's key sets it.
  int spawnflags = 0;
  AAS_IntForBSPEpairKey(ent, "spawnflags", &spawnflags);
  // A failed drop is reported but does not reject the entity; whether it is used depends only on
  // the area found below.
  if (!(spawnflags & 1) && !AAS_DropToFloor(origin, mins, maxs)) {
    botimport.Print(PRINTTYPE_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0], origin[1],
                    origin[2]);
  }
  const int areanum = AAS_BestReachableArea(origin, mins, maxs, origin);
  if (!areanum) {
    botimport.Print(PRINTTYPE_MESSAGE, "%s in void area at (%1.1f %1.1f %1.1f)\n", classname, origin[0],
                    origin[1], origin[2]);
  }
  return areanum;
}

}  // namespace

// ---------------------------------------------------------------------------
// Designer jump links
// ---------------------------------------------------------------------------
void AAS_SetWeaponJumpAreaFlags() {
  // The table is rebuilt from nothing on each call, so the previous one is given back first.
  if (jumplinks) FreeMemory(jumplinks);
  // At least one entry is asked for, so that a world without areas does not lead to a request for
  // zero bytes.
  const int numareas = aasworld->numareas > 0 ? aasworld->numareas : 1;
  // The table is indexed by source area. Cleared memory leaves areanum 0 in the entries that get
  // no link, and area 0 is no area.
  jumplinks = static_cast<aasjumplink_t *>(GetClearedMemory(numareas * static_cast<int>(sizeof(aasjumplink_t))));
  int count = 0;
  char classname[KEY_TEXT], target[KEY_TEXT];
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!AAS_ValueForBSPEpairKey(ent, "classname", classname, sizeof(classname))) continue;
    if (strcmp(classname, "bot_jump_source")) continue;
    if (!AAS_ValueForBSPEpairKey(ent, "target", target, sizeof(target))) continue;
    // The search compares only the targetname; the class of the entity found is not checked, and
    // its classname is read later just for the messages.
    const int dest = FindTargetName(target);
    if (!dest) {
      botimport.Print(PRINTTYPE_MESSAGE, "WARNING: %s doesn't have a matching bot_jump_dest (target = %s)\n",
                      classname, target);
      continue;
    }
    vector3_t start, end;
    if (!AAS_VectorForBSPEpairKey(ent, "origin", start)) {
      botimport.Print(PRINTTYPE_MESSAGE, "%s has no origin (%s)\n", classname, target);
      continue;
    }
    // JumpLinkEnd changes start in place, so the point stored in the table is the dropped one and
    // not the one written in the map.
    const int area1 = JumpLinkEnd(ent, classname, start);
    if (!area1) continue;
    // The classname buffer is reused for the destination, so messages from here on name the
    // destination's class.
    if (!AAS_ValueForBSPEpairKey(dest, "classname", classname, sizeof(classname))) continue;
    if (!AAS_VectorForBSPEpairKey(dest, "origin", end)) {
      botimport.Print(PRINTTYPE_MESSAGE, "%s has no origin (%s)\n", classname, target);
      continue;
    }
    const int area2 = JumpLinkEnd(dest, classname, end);
    if (!area2) continue;
    aasworld->areasettings[area1].areaflags |= AAS_AREA_WEAPONJUMP;
    if (jumplinks) {
      // An area holds one jump link. When two sources lie in the same area, the later entity
      // overwrites the earlier one's entry.
      jumplinks[area1].areanum = area2;
      VectorCopy(start, jumplinks[area1].start);
      VectorCopy(end, jumplinks[area1].end);
    }
    // This only informs the mapper; the link and the area flag set above stay.
    if (!AAS_AreaGrounded(area1)) botimport.Print(PRINTTYPE_MESSAGE, "area not grounded\n");
    count++;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "%d weapon jump areas\n", count);
}

// ---------------------------------------------------------------------------
// Teleporters
// ---------------------------------------------------------------------------
void AAS_Reachability_Teleport() {
  // Each trigger is first resolved to a destination point and area, and only then is its own box
  // linked into the areas. The checks that pass over an entity therefore need no clean-up of area
  // links.
  char classname[KEY_TEXT], model[KEY_TEXT], target[KEY_TEXT], destname[KEY_TEXT];
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!AAS_ValueForBSPEpairKey(ent, "classname", classname, sizeof(classname))) continue;
    const bool multiple = !strcmp(classname, "trigger_multiple");
    if (!multiple && strcmp(classname, "trigger_teleport")) continue;

    AAS_ValueForBSPEpairKey(ent, "model", model, sizeof(model));
    botimport.Print(PRINTTYPE_MESSAGE,
                    multiple ? "trigger_multiple model = \"%s\"\n" : "trigger_teleport model = \"%s\"\n", model);
    vector3_t mins, maxs, origin;
    // The model's box is fetched before the target is checked because the error message prints the
    // model's origin.
    AAS_BSPModelMinsMaxsOrigin(ModelNumber(model), kZeroAngles, mins, maxs, origin);
    if (!AAS_ValueForBSPEpairKey(ent, "target", target, sizeof(target))) {
      botimport.Print(PRINTTYPE_ERROR,
                      multiple ? "trigger_multiple at %1.0f %1.0f %1.0f without target\n"
                               : "trigger_teleport at %1.0f %1.0f %1.0f without target\n",
                      origin[0], origin[1], origin[2]);
      continue;
    }
    if (multiple) {
      // A trigger_multiple teleports only through a target_teleporter.
      int relay = 0;
      char value[KEY_TEXT];
      // FindTargetName would not do here, as it returns the first entity with the name whatever
      // its class, and other entities may share it. The class is therefore tested before the name.
      for (int e = AAS_NextBSPEntity(0); e; e = AAS_NextBSPEntity(e)) {
        if (!ClassIs(e, "target_teleporter")) continue;
        if (!AAS_ValueForBSPEpairKey(e, "targetname", value, sizeof(value)) || strcmp(value, target)) continue;
        relay = e;
        break;
      }
      // No message here: a trigger_multiple may be aimed at something other than a teleporter,
      // which is no mistake in the map.
      if (!relay) continue;
      // The relay's own target names the place of arrival, so there are two steps of names from
      // trigger to destination.
      if (!AAS_ValueForBSPEpairKey(relay, "target", destname, sizeof(destname))) {
        botimport.Print(PRINTTYPE_ERROR, "target_teleporter without target\n");
        continue;
      }
    } else {
      // A trigger_teleport names its destination directly. Both buffers are KEY_TEXT long, so
      // copying the whole array takes the terminating zero with it.
      memcpy(destname, target, sizeof(destname));
    }

    const int dest = FindTargetName(destname);
    if (!dest) {
      botimport.Print(PRINTTYPE_ERROR, "teleporter without misc_teleporter_dest (%s)\n", destname);
      continue;
    }
    vector3_t destorigin;
    if (!AAS_VectorForBSPEpairKey(dest, "origin", destorigin)) {
      botimport.Print(PRINTTYPE_ERROR, "teleporter destination (%s) without origin\n", destname);
      continue;
    }
    int destarea = AAS_PointAreaNum(destorigin);
    // A destination inside another teleporter or a jump pad keeps its place and area; the others
    // are dropped.
    if (!AAS_AreaTeleporter(destarea) && !AAS_AreaJumpPad(destarea)) {
      // The destination falls to the floor below it.
      vector3_t top = {destorigin[0], destorigin[1], destorigin[2] + 24};
      // The sweep starts 24 above the destination and is 100 long, so it ends 76 below it. A
      // destination at height 100 is swept from 124 to 24, and if nothing is hit it ends up at 24.
      vector3_t bottom = {destorigin[0], destorigin[1], destorigin[2] + 24 - 100};
      const aasboxtrace_t trace = AAS_TraceClientBBox(top, bottom, PRESENCETYPE_CROUCH, -1);
      // The crouching box does not fit at the start of the sweep, so the trace gives no floor to
      // use.
      if (trace.startsolid) {
        botimport.Print(PRINTTYPE_ERROR, "teleporter destination (%s) in solid\n", destname);
        continue;
      }
      VectorCopy(trace.endpos, destorigin);
      // The drop may have crossed into a different area, so the area has to be looked up again for
      // the new point.
      destarea = AAS_PointAreaNum(destorigin);
    }
    // A link to area 0 would lead nowhere.
    if (!destarea) {
      botimport.Print(PRINTTYPE_ERROR, "teleporter destination (%s) in solid\n", destname);
      continue;
    }

    vector3_t absmins, absmaxs, mid;
    // The model's bounds are relative to its origin; adding the origin gives the box in the world.
    // Its middle serves as the start of the links made below.
    VectorAdd(origin, mins, absmins);
    VectorAdd(origin, maxs, absmaxs);
    VectorMiddle(absmins, absmaxs, mid);
    // The list returned has to be handed back with AAS_UnlinkFromAreas. The loop below leaves with
    // break, not return, so that it still gets there when the heap is used up.
    aasarealink_t *areas = AAS_LinkEntityClientBBox(absmins, absmaxs, -1, PRESENCETYPE_CROUCH);
    if (!areas) botimport.Print(PRINTTYPE_MESSAGE, "trigger_multiple not in any area\n");
    for (aasarealink_t *link = areas; link; link = link->next_area) {
      // The box may also touch ordinary areas beside the teleporter; only those marked as
      // teleporter areas get a link.
      if (!AAS_AreaTeleporter(link->areanum)) continue;
      if (!AddLink(link->areanum, destarea, 0, 0, mid, destorigin, REACH_TELEPORT, 50)) break;
      reach_teleport++;
    }
    AAS_UnlinkFromAreas(areas);
  }
}

// ---------------------------------------------------------------------------
// Elevators
// ---------------------------------------------------------------------------
void AAS_Reachability_Elevator() {
  Log_Write("AAS_Reachability_Elevator\r\n");
  char model[KEY_TEXT];
  // For each platform, boarding points around its lowered position are paired with landing points
  // around its raised position. A pair becomes a link when the landing is on ground and can be
  // reached from above the platform.
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!ClassIs(ent, "func_plat")) continue;
    Log_Write("found func plat\r\n");
    if (!AAS_ValueForBSPEpairKey(ent, "model", model, sizeof(model))) {
      botimport.Print(PRINTTYPE_ERROR, "func_plat without model\n");
      continue;
    }
    const int modelnum = ModelNumber(model);
    // Model 0 is the world itself, so a platform needs a number of 1 or more. An empty value also
    // gives 0 and ends here.
    if (modelnum < 1) {
      botimport.Print(PRINTTYPE_ERROR, "func_plat with invalid model number\n");
      continue;
    }
    vector3_t mins, maxs, origin;
    AAS_BSPModelMinsMaxsOrigin(modelnum, kZeroAngles, mins, maxs, origin);
    // The entity's own origin is read into the same vector, so it takes the place of the one that
    // came with the model.
    AAS_VectorForBSPEpairKey(ent, "origin", origin);
    float lip = 0, height = 0, speed = 0;
    AAS_FloatForBSPEpairKey(ent, "lip", &lip);
    if (!lip) lip = 8;
    AAS_FloatForBSPEpairKey(ent, "height", &height);
    // Without a height the platform travels its own thickness less the lip: a model from 0 to 128
    // with the default lip of 8 moves 120.
    if (!height) height = maxs[2] - mins[2] - lip;
    AAS_FloatForBSPEpairKey(ent, "speed", &speed);
    // The default also keeps a zero speed out of the division for the travel time.
    if (!speed) speed = 200;
    botimport.Print(PRINTTYPE_MESSAGE, "pos2[2] = %1.1f pos1[2] = %1.1f\n", origin[2] - height, origin[2]);

    const float cx = origin[0] + (mins[0] + maxs[0]) * 0.5f;
    const float cy = origin[1] + (mins[1] + maxs[1]) * 0.5f;
    // The model's bounds are taken as the raised position and the lowered one is a height below.
    // With maxs at 200 and a height of 120, the top is 202 and the bottom 82.
    const float plattop = maxs[2] + 2;
    const float platbottom = plattop - height;
    botimport.Print(PRINTTYPE_MESSAGE, "platbottom[2] = %1.1f plattop[2] = %1.1f\n", platbottom, plattop);

    // Time is in hundredths of a second: 120 units at speed 200 give 60. The test looks at the low
    // 16 bits because AddLink keeps only those; a time that would be stored as 0 becomes 50.
    int traveltime = static_cast<int>(height * 100 / speed);
    if (!(traveltime & 0xFFFF)) traveltime = 50;
    // An elevator link has no face or edge, so these two fields carry the model number and the
    // height of travel instead.
    const int edgenum = static_cast<int>(height);

    // The box grows as the search widens; the growth is kept for the rest
    // of this platform.
    GrowBox(mins, maxs, 1);
    // Rounds 0 to 7 board from the points beside the platform, round 8 from its middle. Since the
    // growth is kept, later rounds start from a wider box: an edge at -65 is at -77 after one
    // round that used its three steps.
    for (int k = 0; k < 9; k++) {
      vector3_t board;
      int area1 = 0;
      if (k < 8) {
        float offsets[8][2];
        SideOffsets(mins, maxs, offsets);
        VectorSet(board, origin[0] + offsets[k][0], origin[1] + offsets[k][1], platbottom + 16);
        // Searches upwards in steps of 4, from 16 to 76 above the lowered top. On success board
        // keeps the height that was found, and the link's start uses it.
        for (int n = 0; n < 16; n++, board[2] += 4) {
          const int a = AAS_PointAreaNum(board);
          if (GroundedOrLiquid(a)) {
            area1 = a;
            break;
          }
        }
        if (!area1) continue;
      } else {
        // The area above the platform's top; boarding from the platform.
        const vector3_t above = {cx, cy, plattop + 24};
        area1 = AAS_PointAreaNum(above);
        if (!area1) break;
        VectorSet(board, cx, cy, platbottom + 24);
      }

      // The landing search widens by 4 on each side per step, at most three times, and ends with
      // the first ring that yields a link, so nearer landings are preferred.
      for (int step = 0; step < 3; step++) {
        GrowBox(mins, maxs, 4);
        float offsets[8][2];
        SideOffsets(mins, maxs, offsets);
        int made = 0;
        for (int j = 0; j < 8; j++) {
          vector3_t top = {origin[0] + offsets[j][0], origin[1] + offsets[j][1], plattop + 16};
          const vector3_t lift = {cx, cy, plattop + 32};
          int area2 = 0;
          // Landing points are tried at the same 16 heights as boarding points, here measured from
          // the raised top.
          for (int n = 0; n < 16; n++, top[2] += 4) {
            const int a = AAS_PointAreaNum(top);
            if (!GroundedOrLiquid(a)) continue;
            const vector3_t onto = {top[0], top[1], top[2] + 1};
            // A crouching box must get from above the platform's middle to the landing point
            // without touching anything, so a ledge behind a wall is refused. The target is raised
            // by 1 to keep the box off the floor.
            if (AAS_TraceClientBBox(lift, onto, PRESENCETYPE_CROUCH, -1).fraction >= 1) {
              area2 = a;
              break;
            }
          }
          if (!area2) continue;
          // Liquid was good enough for the search, but a landing needs ground. A link within one
          // area would be useless, and an existing link between the pair is not doubled.
          if (area2 == area1 || !AAS_AreaGrounded(area2) || AAS_ReachabilityExists(area1, area2)) continue;
          vector3_t dir = {board[0] - cx, board[1] - cy, board[2] - platbottom};
          VectorNormalize(dir);
          // The start is moved up to 24 units away from the platform's middle while its height
          // stays. With the middle at (0, 0) and board at (-65, 0), 16 above the bottom, dir is
          // about (-0.97, 0, 0.24) and the start's x about -88.3.
          const vector3_t start = {board[0] + 24 * dir[0], board[1] + 24 * dir[1], board[2]};
          bool inside = true;
          for (int a = 0; a < 3; a++) {
            // The start counts as inside only when it lies within the grown box on all three axes;
            // being beyond it on one axis is enough to keep the link.
            if (start[a] < origin[a] + mins[a] || start[a] > origin[a] + maxs[a]) inside = false;
          }
          if (inside) continue;
          if (!AddLink(area1, area2, modelnum, edgenum, start, top, REACH_ELEVATOR, traveltime)) continue;
          Log_Write("elevator reach from %d to %d\r\n", area1, area2);
          reach_elevator++;
          made = 1;
        }
        if (made) break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Links between the areas and a horizontal polygon
// ---------------------------------------------------------------------------
aasreachlink_t *AAS_FindFaceReachabilities(const vector3_t *facepoints, int numpoints, const aasplane_t *plane,
                                           int towardsface) {
  // Makes at most one record per area, for the closest pair of points between the edges of its
  // ground faces and those of the polygon. The records are joined in a list of their own, not in
  // the areas' lists, and the caller has to free them.
  aasreachlink_t *list = nullptr;
  for (int i = 1; i < aasworld->numareas; i++) {
    const aasarea_t &area = aasworld->areas[i];
    // Starts far above the limit of 192 tested below, so an area without ground faces drops out
    // there.
    float best = 999999;
    vector3_t beststart1 = {0, 0, 0}, bestend1 = {0, 0, 0}, beststart2 = {0, 0, 0}, bestend2 = {0, 0, 0};
    const aasplane_t *bestplane = nullptr;
    int bestface = 0;
    for (int f = 0; f < area.numfaces; f++) {
      const int faceref = aasworld->faceindex[area.firstface + f];
      // Face and edge references are signed, the sign telling the side or direction, so the
      // absolute value is needed as the index.
      const aasface_t &face = aasworld->faces[abs(faceref)];
      if (!(face.faceflags & AAS_FACE_GROUND)) continue;
      const aasplane_t *faceplane = &aasworld->planes[face.planenum];
      for (int e = 0; e < face.numedges; e++) {
        const aasedge_t &edge = aasworld->edges[abs(aasworld->edgeindex[face.firstedge + e])];
        const float *v0 = aasworld->vertexes[edge.v[0]].v;
        const float *v1 = aasworld->vertexes[edge.v[1]].v;
        for (int k = 0; k < numpoints; k++) {
          // The modulo closes the polygon: with four points the last edge runs from point 3 back
          // to point 0.
          const float d = AAS_ClosestEdgePoints(v0, v1, facepoints[k], facepoints[(k + 1) % numpoints], faceplane,
                                                plane, beststart1, bestend1, beststart2, bestend2, best);
          if (d < best) {
            // The distance, the plane and the face have to change together, as the checks after
            // the loops use the plane and face that belong to the closest points.
            best = d;
            bestplane = faceplane;
            bestface = faceref;
          }
        }
      }
    }
    if (best > 192 || !bestplane) continue;

    vector3_t start, end;
    // Two point pairs are kept, and the middle between them is used. At first start lies on the
    // area's side and end on the polygon's; for links leaving the polygon the two are swapped, so
    // that start to end is the direction of travel.
    VectorMiddle(beststart1, beststart2, start);
    VectorMiddle(bestend1, bestend2, end);
    if (!towardsface) {
      vector3_t t;
      VectorCopy(start, t);
      VectorCopy(end, start);
      VectorCopy(t, end);
    }
    const float hordist = HorizontalDistance(start, end);
    if (hordist > 2 * AAS_MaxJumpDistance(aassettings.phys_jumpvel)) continue;
    // The end may lie up to 32 above the start or 128 below it: from height 100, ends between -28
    // and 132 pass.
    if (end[2] - start[2] > 32) continue;
    if (end[2] - start[2] < -128) continue;
    // Gaps of up to 32 are accepted without a further test. A wider one must be crossable with no
    // upward speed; only the answer matters here and the speed is not used.
    if (hordist > 32) {
      float speed;
      if (!AAS_HorizontalVelocityForJump(0, start, end, &speed)) continue;
    }
    start[2] += 1;
    end[2] += 1;

    // The polygon's point brought to the height of the area's floor face.
    vector3_t p;
    VectorCopy(towardsface ? end : start, p);
    if (bestplane->normal[2]) {
      // Solves the plane equation for the height. The test above keeps a vertical plane, whose
      // normal has no height part, out of the division.
      p[2] = (bestplane->dist - bestplane->normal[0] * p[0] - bestplane->normal[1] * p[1]) / bestplane->normal[2];
    }
    // A point that is not over the floor face is refused only when the end is also more than 16
    // above the start.
    if (!AAS_PointInsideFace(abs(bestface), p, 0.1f) && start[2] < end[2] - 16) continue;

    aasreachlink_t *link = AAS_AllocReachability();
    // When the heap is used up, the records made so far are still returned, so the caller can use
    // and free them.
    if (!link) return list;
    // Holds the area beside the polygon for both directions: the caller takes it as the source of
    // a link onto the platform or as the destination of one leaving it.
    link->areanum = i;
    link->facenum = 0;
    link->edgenum = 0;
    VectorCopy(start, link->start);
    VectorCopy(end, link->end);
    link->traveltype = 0;
    link->traveltime = 0;
    link->next = list;
    list = link;
    AAS_PermanentLine(start, end, towardsface ? 1 : 2);
  }
  return list;
}

// ---------------------------------------------------------------------------
// Bobbing platforms
// ---------------------------------------------------------------------------
void AAS_Reachability_FuncBobbing() {
  char model[KEY_TEXT];
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!ClassIs(ent, "func_bobbing")) continue;
    float height = 0;
    AAS_FloatForBSPEpairKey(ent, "height", &height);
    if (!height) height = 32;
    if (!AAS_ValueForBSPEpairKey(ent, "model", model, sizeof(model))) {
      botimport.Print(PRINTTYPE_ERROR, "func_bobbing without model\n");
      continue;
    }
    const int modelnum = ModelNumber(model);
    if (modelnum < 1) {
      botimport.Print(PRINTTYPE_ERROR, "func_bobbing with invalid model number\n");
      continue;
    }
    vector3_t mins, maxs, origin, mid;
    AAS_BSPModelMinsMaxsOrigin(modelnum, kZeroAngles, mins, maxs, origin);
    VectorMiddle(mins, maxs, mid);
    int spawnflags = 0;
    AAS_IntForBSPEpairKey(ent, "spawnflags", &spawnflags);
    // Bit 1 selects x, bit 2 selects y, and neither means the platform moves up and down. With
    // both bits set, x wins.
    const int axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;

    // Position 0 is where the motion starts, 1 where it turns.
    vector3_t pos[2];
    VectorCopy(mid, pos[0]);
    VectorCopy(mid, pos[1]);
    // The height is the swing to either side of the middle, so the whole way is twice as long: a
    // middle at 100 with height 32 moves between 68 and 132.
    pos[0][axis] -= height;
    pos[1][axis] += height;
    Log_Write("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n", modelnum, pos[0][0],
              pos[0][1], pos[0][2], pos[1][0], pos[1][1], pos[1][2]);

    vector3_t polygon[2][4], stand[2];
    aasplane_t planes[2];
    for (int p = 0; p < 2; p++) {
      // Height of the platform's top plus 24, the depth of the box below its origin in
      // JumpLinkEnd. For a model from 96 to 104 whose middle is at 68, this is 68 + 4 + 24 = 96.
      const float h = pos[p][2] + (maxs[2] - mid[2]) + 24;
      const float x0 = pos[p][0] + mins[0] - mid[0], x1 = pos[p][0] + maxs[0] - mid[0];
      const float y0 = pos[p][1] + mins[1] - mid[1], y1 = pos[p][1] + maxs[1] - mid[1];
      // The corners go round the rectangle in order, because neighbouring points are taken as
      // edges by AAS_FindFaceReachabilities.
      VectorSet(polygon[p][0], x0, y0, h);
      VectorSet(polygon[p][1], x0, y1, h);
      VectorSet(polygon[p][2], x1, y1, h);
      VectorSet(polygon[p][3], x1, y0, h);
      memset(&planes[p], 0, sizeof(planes[p]));
      VectorSet(planes[p].normal, 0, 0, 1);
      planes[p].dist = h;
      VectorSet(stand[p], pos[p][0], pos[p][1], h);
    }
    // A platform is used only if the points above its middle lie in an area at both ends of the
    // motion.
    if (!AAS_PointAreaNum(stand[0]) || !AAS_PointAreaNum(stand[1])) continue;

    // Packs the spawnflags into the high half and the model number into the low half: flags 1 and
    // model 5 give 0x10005.
    const unsigned int facenum = (static_cast<unsigned int>(spawnflags) << 16) | static_cast<unsigned int>(modelnum);
    // A platform moving sideways carries both ways; a vertical one only up.
    const int passes = (spawnflags & 3) ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
      const int on = pass, off = 1 - pass;
      // The cast goes through int because converting a negative float straight to unsigned is
      // undefined. The mask on the second value stops its sign bits from covering the first: -32
      // and 96 are packed as 0xFFE00060.
      const unsigned int first = static_cast<unsigned int>(static_cast<int>(pos[on][axis]));
      const unsigned int second = static_cast<unsigned int>(static_cast<int>(pos[off][axis]));
      const int edgenum = static_cast<int>((first << 16) | (second & 0xFFFF));
      // The first list leads from areas onto the platform where it is boarded, the second from the
      // platform to areas at the other end. The second pass swaps the ends.
      aasreachlink_t *onlinks = AAS_FindFaceReachabilities(polygon[on], 4, &planes[on], 1);
      aasreachlink_t *offlinks = AAS_FindFaceReachabilities(polygon[off], 4, &planes[off], 0);
      for (aasreachlink_t *o = onlinks; o; o = o->next) {
        for (aasreachlink_t *f = offlinks; f; f = f->next) {
          Log_Write("funcbob reach from area %d to %d\n", o->areanum, f->areanum);
          // The boarding point moves onto the platform's edge.
          vector3_t dir = {o->start[0] - stand[on][0], o->start[1] - stand[on][1], 0};
          VectorNormalize(dir);
          vector3_t from, to;
          // dir has length 1 and points from the platform's middle to the boarding point, so the
          // stretch that is traced runs from 1 to 16 units further out, raised by 1.
          VectorAdd(o->start, dir, from);
          from[2] += 1;
          VectorMA(o->start, 16, dir, to);
          to[2] += 1;
          int areas[10];
          vector3_t points[10];
          const int numareas = AAS_TraceAreas(from, to, areas, points, 10);
          if (numareas == 1) {
            VectorCopy(to, o->start);
          } else if (numareas > 1) {
            VectorCopy(points[1], o->start);
          }
          if (!AAS_PointAreaNum(o->start) || !AAS_PointAreaNum(f->end)) continue;
          // AddLink fills a separate record from the two temporary ones, so freeing those below
          // does not touch the finished link.
          if (!AddLink(o->areanum, f->areanum, static_cast<int>(facenum), edgenum, o->start, f->end, REACH_FUNCBOB,
                       300)) {
            continue;
          }
          reach_funcbob++;
        }
      }
      // The next pointer is read before the record is freed. Both lists go back to the heap after
      // each pass, even if no pair gave a link; otherwise the working records would use it up.
      for (aasreachlink_t *link = onlinks, *next; link; link = next) {
        next = link->next;
        AAS_FreeReachability(link);
      }
      for (aasreachlink_t *link = offlinks, *next; link; link = next) {
        next = link->next;
        AAS_FreeReachability(link);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Jump pads
// ---------------------------------------------------------------------------
namespace {

// Being in the list is not enough: the trigger's box can touch ordinary areas too, and those do
// not count as the pad.
int IsPadArea(aasarealink_t *pads, int areanum) {
  for (aasarealink_t *link = pads; link; link = link->next_area) {
    if (link->areanum == areanum && AAS_AreaJumpPad(areanum)) return 1;
  }
  return 0;
}

int AnyPadLinksTo(aasarealink_t *pads, int areanum) {
  for (aasarealink_t *link = pads; link; link = link->next_area) {
    // Looks at the links already stored, so those made for an earlier trigger_push over the same
    // area count as well.
    if (AAS_AreaJumpPad(link->areanum) && AAS_ReachabilityExists(link->areanum, areanum)) return 1;
  }
  return 0;
}

// Links every pad area that has none to the destination yet; 0 when the
// heap is used up.
int LinkPads(aasarealink_t *pads, int dest, int facenum, int edgenum, const vector3_t start, const vector3_t end,
             int traveltime) {
  for (aasarealink_t *link = pads; link; link = link->next_area) {
    // Skipping existing links makes it harmless to call this again for the same destination, which
    // happens when several floor faces of one area can be reached.
    if (!AAS_AreaJumpPad(link->areanum) || AAS_ReachabilityExists(link->areanum, dest)) continue;
    if (!AddLink(link->areanum, dest, facenum, edgenum, start, end, REACH_JUMPPAD, traveltime)) return 0;
    reach_jumppad++;
  }
  return 1;
}

// One trigger_push; 0 when the heap is used up and the kind must end.
int JumpPad(int ent) {
  // Works out the start and speed of the push, then follows the free flight, then tries floors
  // that steering can reach. An entity that is passed over returns 1 as well, so the caller goes
  // on with the next.
  char model[KEY_TEXT], target[KEY_TEXT];
  AAS_ValueForBSPEpairKey(ent, "model", model, sizeof(model));
  vector3_t mins, maxs, origin, absmins, absmaxs, mid;
  AAS_BSPModelMinsMaxsOrigin(ModelNumber(model), kZeroAngles, mins, maxs, origin);
  VectorAdd(origin, mins, absmins);
  VectorAdd(origin, maxs, absmaxs);
  botimport.Print(PRINTTYPE_MESSAGE, "absmins = %f %f %f\n", absmins[0], absmins[1], absmins[2]);
  botimport.Print(PRINTTYPE_MESSAGE, "absmaxs = %f %f %f\n", absmaxs[0], absmaxs[1], absmaxs[2]);
  VectorMiddle(absmins, absmaxs, mid);

  vector3_t start;
  const vector3_t above = {mid[0], mid[1], mid[2] + 64};
  // Sweeps a crouching box from 64 above down to the trigger's middle, so the flight starts on top
  // of whatever lies between. If the box is already stuck, the middle itself is used.
  const aasboxtrace_t trace = AAS_TraceClientBBox(above, mid, PRESENCETYPE_CROUCH, -1);
  if (trace.startsolid) {
    botimport.Print(PRINTTYPE_MESSAGE, "trigger_push start solid\n");
    VectorCopy(mid, start);
  } else {
    VectorCopy(trace.endpos, start);
  }
  start[2] += 0.125f;

  AAS_ValueForBSPEpairKey(ent, "target", target, sizeof(target));
  const int dest = FindTargetName(target);
  if (!dest) {
    botimport.Print(PRINTTYPE_MESSAGE, "trigger_push without target entity %s\n", target);
    return 1;
  }
  vector3_t destorigin;
  AAS_VectorForBSPEpairKey(dest, "origin", destorigin);

  const float gravity = aassettings.phys_gravity;
  // The target is taken as the highest point of the flight. With gravity 800 and a target 256
  // above the middle, the time is sqrt(256 / 400) = 0.8 seconds and the upward speed 640; a target
  // 100 to the side gives 100 / 0.8 * 1.1 = 137.5.
  const float time = sqrtf((destorigin[2] - mid[2]) / (0.5f * gravity));
  // A target level with the trigger's middle gives 0 and a lower one a NaN; neither can be used in
  // the divisions below.
  if (time == 0 || std::isnan(time)) {
    botimport.Print(PRINTTYPE_MESSAGE, "trigger_push without time\n");
    return 1;
  }
  vector3_t velocity = {(destorigin[0] - mid[0]) / time * 1.1f, (destorigin[1] - mid[1]) / time * 1.1f,
                        gravity * time};

  // From here on the list is held, and the returns below have to hand it back first.
  aasarealink_t *pads = AAS_LinkEntityClientBBox(absmins, absmaxs, -1, PRESENCETYPE_CROUCH);
  int haspad = 0;
  for (aasarealink_t *link = pads; link; link = link->next_area) haspad |= AAS_AreaJumpPad(link->areanum) ? 1 : 0;
  if (!haspad) {
    botimport.Print(PRINTTYPE_MESSAGE, "trigger_multiple not in any jump pad area\n");
    AAS_UnlinkFromAreas(pads);
    return 1;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "found a trigger_push with velocity %f %f %f\n", velocity[0], velocity[1],
                  velocity[2]);

  const vector3_t nomove = {0, 0, 0};
  aasclientmove_t move;
  // A push straight up has no free flight to another place and is left to the steering part.
  if (velocity[0] || velocity[1]) {
    // The flight may touch the pad again; it is followed from there.
    for (int n = 0; n < 20; n++) {
      // Follows the flight without steering for at most 30 frames of 0.1 seconds. The limit of 20
      // rounds ends a flight that keeps coming back to the pad.
      if (!AAS_PredictClientMovement(&move, -1, start, -1, 0, velocity, nomove, 0, 30, 0.1f,
                                     STOP_HITGROUND | STOP_ENTERWATER | STOP_ENTERSLIME | STOP_ENTERLAVA |
                                         STOP_HITGROUNDDAMAGE | STOP_TOUCHJUMPPAD | STOP_TOUCHTELEPORTER,
                                     0, 0)) {
        break;
      }
      const int areanum = AAS_PointAreaNum(move.endpos);
      if (IsPadArea(pads, areanum)) {
        // The new start and speed also hold for the steering part below, which then works from the
        // last touch of the pad.
        VectorCopy(move.endpos, start);
        VectorCopy(move.velocity, velocity);
        continue;
      }
      if (areanum) {
        // A jump pad link carries the upward speed in the face field and the horizontal speed in
        // the edge field, both cut to whole numbers: 137.5 becomes 137.
        const int facenum = static_cast<int>(velocity[2]);
        const int edgenum = static_cast<int>(sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]));
        if (!LinkPads(pads, areanum, facenum, edgenum, start, move.endpos, 200)) {
          AAS_UnlinkFromAreas(pads);
          return 0;
        }
      }
      break;
    }
  }

  // Steering in the air reaches floors near the flight of a push that is
  // mostly upwards.
  if (fabsf(velocity[0]) <= 100 && fabsf(velocity[1]) <= 100) {
    for (int i = 1; i < aasworld->numareas; i++) {
      // Areas of the pad itself and those it already links to, such as the landing of the free
      // flight, are skipped before the costly predictions.
      if (IsPadArea(pads, i) || AnyPadLinksTo(pads, i)) continue;
      const aasarea_t &area = aasworld->areas[i];
      for (int f = 0; f < area.numfaces; f++) {
        const int facenum = abs(aasworld->faceindex[area.firstface + f]);
        if (!(aasworld->faces[facenum].faceflags & AAS_FACE_GROUND)) continue;
        vector3_t centre;
        AAS_FaceCenter(facenum, centre);
        // Only floors at or above the start are looked at.
        if (centre[2] < start[2]) continue;
        float speed;
        // Gives the horizontal speed needed to come down on the face's centre with this upward
        // speed. Anything from 150 upwards is considered too much for steering.
        if (!AAS_HorizontalVelocityForJump(velocity[2], start, centre, &speed) || speed >= 150) continue;
        vector3_t dir = {centre[0] - start[0], centre[1] - start[1], 0};
        VectorNormalize(dir);
        vector3_t cmdmove;
        VectorScale(dir, speed, cmdmove);
        // This time the move towards the centre is held for the full 30 frames, and area i is
        // passed as the one whose ground ends the prediction.
        if (!AAS_PredictClientMovement(&move, -1, start, -1, 0, velocity, cmdmove, 30, 30, 0.1f,
                                       STOP_ENTERWATER | STOP_ENTERSLIME | STOP_ENTERLAVA | STOP_HITGROUNDDAMAGE |
                                           STOP_TOUCHJUMPPAD | STOP_TOUCHTELEPORTER | STOP_HITGROUNDAREA,
                                       i, 0)) {
          continue;
        }
        // Using up the frames means that nothing stopped the flight, so no landing was found.
        if (move.frames >= 30) continue;
        if (move.stopevent & (STOP_ENTERSLIME | STOP_ENTERLAVA | STOP_HITGROUNDDAMAGE)) continue;
        // Reaching the area's ground, a jump pad or a teleporter counts as success. A flight that
        // ended only by entering water is dropped here.
        if (!(move.stopevent & (STOP_HITGROUNDAREA | STOP_TOUCHJUMPPAD | STOP_TOUCHTELEPORTER))) continue;
        // The first face that works decides the link's data; for later faces of the area LinkPads
        // finds the link already there.
        if (!LinkPads(pads, i, static_cast<int>(velocity[2]), static_cast<int>(speed), start, centre, 250)) {
          AAS_UnlinkFromAreas(pads);
          return 0;
        }
      }
    }
  }
  AAS_UnlinkFromAreas(pads);
  return 1;
}

}  // namespace

// A trigger_push that cannot be used does not stop the others; only a used-up heap ends the walk
// early, as no further link could be stored.
void AAS_Reachability_JumpPad() {
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!ClassIs(ent, "trigger_push")) continue;
    if (!JumpPad(ent)) return;
  }
}
