// Debug drawing of navigation data in the game view: the faces of an area,
// a reachability with its arrow and predicted jump, the reachabilities of
// an area one after another, crosses, boxes and free lines. Lines go through
// the pool of botlib/nav/nav_debug.h; polygons go straight to the engine.
// Colours are small numbers the engine maps to colours. Private to the
// library.
#pragma once

#include "botlib/nav/nav_debug.h"

struct aasreach_t;

// The first empty slot of the polygon table gets a record from the engine;
// nullptr when the table is full.
debug_polygon_t *AAS_GetDebugPolygon();
// Three pooled lines through origin along x, y and z, each from
// origin - size to origin + size.
void AAS_DrawCross(const vector3_t origin, float size, int color);
// The same cross drawn pooled and once more as lines never cleared.
void AAS_DrawPermanentCross(const vector3_t origin, float size, int color);
// Two pooled lines of 2 * size crossing at the projection of point onto
// the plane (normal, dist), lying in that plane.
void AAS_DrawPlaneCross(const vector3_t point, const vector3_t normal, float dist, float size, int color);
// A line from start to end with a two-stroke head at end.
void AAS_DrawArrow(const vector3_t start, const vector3_t end, int linecolor, int arrowcolor);
// The 12 edges of the box origin + [mins, maxs] in colour 1.
void AAS_ShowBoundingBox(const vector3_t origin, const vector3_t mins, const vector3_t maxs);
// The edges of one face in colours 1, 2, 3, 4 in turn and a 20-unit line
// along its plane normal from its centre in colour 1.
void AAS_ShowFace(int facenum);
// Every distinct edge of an area's faces (at most 1024) in colours 1, 3, 2,
// 4 in turn; with groundfacesonly only ground and ladder faces.
void AAS_ShowArea(int areanum, int groundfacesonly);
// One polygon through the first vertex of each (signed) edge of the face;
// flip walks the edges backwards. At most 128 points (the engine's record).
void AAS_ShowFacePolygon(int facenum, int color, int flip);
// The polygons of an area's faces, each seen from inside the area.
void AAS_ShowAreaPolygons(int areanum, int color, int groundfacesonly);
// The destination's ground and ladder faces, the link's arrow, and for
// jumps, ledges, rocket jumps and jump pads the predicted flight.
void AAS_ShowReachability(const aasreach_t *reach);
// Called every frame: shows the area's reachabilities one by one, the next
// after every 1.5 s of navigation time, from the first again at the end or
// when the area changes.
void AAS_ShowReachableAreas(int areanum);
// Prints nothing.
void AAS_PrintTravelType(int traveltype);
