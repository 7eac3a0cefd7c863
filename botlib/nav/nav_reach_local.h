// Helpers the reachability kinds share (botlib/nav/nav_reach.cpp); private
// to the reachability files.
#pragma once

#include "botlib/nav/nav_reach.h"

// The plane of a face as seen from the area that holds the signed entry.
const aasplane_t *AAS_SignedFacePlane(int faceref);
// Vertex v[which] of an edge (the sign of the entry is ignored).
const float *AAS_EdgeVertex(int edgenum, int which);
// +400 when the fall delta of the height exceeds 25, +900 more above 40.
float AAS_FallPenalty(float height);
// |drop| x 50 / gravity + 300.
float AAS_FallTime(float drop);
// distance x 240 / walk speed + 500.
float AAS_DistanceTime(float distance);
// A computed time as a link stores it: truncated towards zero.
unsigned short AAS_TruncTime(float time);
// Puts a filled link at the head of the source area's list.
void AAS_PushReachability(int area1, aasreachlink_t *link);
