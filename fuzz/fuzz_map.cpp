// The map loader: the input is loaded as a map file held in memory; when it
// loads, every inline model is traced through and probed, every cluster's
// visibility row and every area's bits are read.
#include "collision/cm_local.h"
#include "fuzz_env.h"

namespace {

void Probe() {
  const int models = CM_NumInlineModels();
  for (int m = 0; m < models; m++) {
    const clip_handle_t h = CM_InlineModel(m);
    vector3_t mins, maxs, mid, start, end;
    CM_ModelBounds(h, mins, maxs);
    for (int i = 0; i < 3; i++) {
      mid[i] = 0.5f * (mins[i] + maxs[i]);
      // Both ends lie 8 units outside the bounds, so the traces cross the whole model: for mins
      // -16 and maxs 48 on an axis, start is -24, end 56 and mid 16.
      start[i] = mins[i] - 8.0f;
      end[i] = maxs[i] + 8.0f;
    }
    const vector3_t boxMins = {-15, -15, -24};
    const vector3_t boxMaxs = {15, 15, 32};
    trace_result_t tr;
    CM_BoxTrace(&tr, start, end, nullptr, nullptr, h, ~0, 0);
    CM_BoxTrace(&tr, start, end, boxMins, boxMaxs, h, ~0, 0);
    CM_BoxTrace(&tr, end, start, boxMins, boxMaxs, h, ~0, 1);
    // Start and end are equal here, so this tests a box standing still at the model's centre.
    CM_BoxTrace(&tr, mid, mid, boxMins, boxMaxs, h, ~0, 0);
    const vector3_t origin = {4, 8, 16};
    const vector3_t angles = {10, 45, 30};
    CM_TransformedBoxTrace(&tr, start, end, boxMins, boxMaxs, h, ~0, origin, angles, 0);
    CM_PointContents(mid, h);
    CM_TransformedPointContents(mid, h, origin, angles);
    int leafs[64];
    int last = 0;
    const int n = CM_BoxLeafnums(mins, maxs, leafs, 64, &last);
    for (int i = 0; i < n; i++) {
      CM_LeafCluster(leafs[i]);
      CM_LeafArea(leafs[i]);
    }
    CM_PointLeafnum(mid);
  }
  for (int c = 0; c < CM_NumClusters(); c++) CM_ClusterPVS(c);
  // Each area takes one bit of the row, so MAX_MAP_AREA_BYTES bytes have room for eight times as
  // many areas; the loop stops there even if the map claims more.
  for (int a = 0; a < cm.numAreas && a < 8 * MAX_MAP_AREA_BYTES; a++) {
    byte bits[MAX_MAP_AREA_BYTES] = {};
    CM_WriteAreaBits(bits, a);
    CM_AreasConnected(a, 0);
  }
  const vector3_t boxMins = {-8, -8, -8}, boxMaxs = {8, 8, 8};
  const clip_handle_t box = CM_TempBoxModel(boxMins, boxMaxs, 0);
  trace_result_t tr;
  // The line meets the box's near side at x = -8, 24 of its 64 units along.
  const vector3_t a = {-32, 0, 0}, b = {32, 0, 0};
  CM_BoxTrace(&tr, a, b, nullptr, nullptr, box, ~0, 0);
  CM_EntityString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    TestEnv_InitHunk(64);
    Cvar_Get("cm_noAreas", "0", CVF_CHEAT);
    Cvar_Get("cm_noCurves", "0", CVF_CHEAT);
    Cvar_Get("cm_optimize", "1", CVF_CHEAT);
  }
  // The result is ignored because a malformed map may be refused with a dropping error; that
  // unwinds out of the lambda and skips Probe.
  FuzzEnv_Quietly([&] {
    // Every input starts from an empty hunk, otherwise the maps of earlier inputs would pile up in
    // its 64 MiB.
    Hunk_Clear();
    CM_ClearMap();
    int checksum = 0;
    CM_LoadMapFromBuffer("maps/fuzz.bsp", data, static_cast<int>(size), 0, &checksum);
    Probe();
  });
  return 0;
}
