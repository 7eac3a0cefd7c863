// The route cache file "maps/%s.rcd" (routing caches, visibility rows and
// waypoints of one navigation file), the area waypoints and the
// area-to-area visibility rows. Private to the library.
#pragma once

#include "botlib/nav/nav_world.h"

constexpr int RCID = 0x4352454D;  // "MERC" as a little-endian word
constexpr int RCVERSION = 16;
constexpr int RC_HEADER_BYTES = 36;

struct routecacheheader_t {
  int ident;
  int version;
  int numareas;
  int numclusters;
  int areacrc;
  int clustercrc;
  int reachcrc;
  int numportalcache;
  int numareacache;
};
static_assert(sizeof(routecacheheader_t) == RC_HEADER_BYTES, "routecacheheader_t is a 36-byte record");

// 1 when the file was found, matches the loaded navigation data and was
// read whole (caches, rows and waypoints are then in place); otherwise 0
// with nothing of it kept.
int AAS_ReadRouteCache();
void AAS_WriteRouteCache();
// Builds the waypoints, and the visibility rows unless waypointsonly.
void AAS_CreateVisibility(int waypointsonly);
int AAS_AreaVisible(int srcarea, int destarea);
// Run-length coding of a row of numareas bytes into (value, count) pairs;
// returns the coded length (at most 2 * numareas).
int AAS_CompressVis(const unsigned char *vis, int numareas, unsigned char *dest);
// Fills numareas bytes from a coded row of length bytes; reads no further
// than the row and writes no further than numareas bytes.
void AAS_DecompressVis(const unsigned char *in, int length, int numareas, unsigned char *decompressed);
// Decompresses an area's row into the world's visrow (the one-row cache);
// 0 when the area has no row.
int AAS_LoadVisRow(int areanum);
// Frees the rows, the row table and the one-row cache.
void AAS_FreeVisibility();
