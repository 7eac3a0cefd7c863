/*
 * Produces map bytes for the collision tests and feeds them to the loader. MakeMap runs a Python
 * script on a scene and returns the finished file as a string, MapFile edits such a string in
 * place, and LoadMapData or LoadMapError passes it to LoadInto. LoadInto sets up the environment
 * and clears the hunk and the clip map before loading, so a test may load several maps in a row.
 */
#include "cm_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_env.h"

void CmTestEnv() {
  TestEnv_InitHunk(32);
  Cvar_Get("cm_noAreas", "0", CVF_CHEAT);
  Cvar_Get("cm_noCurves", "0", CVF_CHEAT);
  Cvar_Get("cm_optimize", "1", CVF_CHEAT);
}

static const std::string &ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/cmtestXXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir = pattern;
    // Registered after dir is constructed, so at exit this handler runs before the string is
    // destroyed and can still read the path.
    atexit([] { (void)!system(("rm -rf '" + dir + "'").c_str()); });
  }
  return dir;
}

std::string MakeMap(const std::string &sceneJson) {
  static int serial;
  const std::string base = ScratchDir() + "/scene" + std::to_string(serial++);
  {
    // The unnamed stream closes at the end of the statement, so the whole scene is on disk before
    // the script opens it.
    std::ofstream(base + ".json") << sceneJson;
  }
  const std::string cmd = "python3 '" OV_SOURCE_DIR "/tools/fixtures/make_map.py' '" + base + ".json' '" + base +
                          ".bsp'";
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "map generator failed on:\n%s\n", sceneJson.c_str());
    return std::string();
  }
  std::ifstream in(base + ".bsp", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

static void LoadInto(const std::string &data, const char *name, int *checksum) {
  CmTestEnv();
  Hunk_Clear();
  CM_ClearMap();
  CM_LoadMapFromBuffer(name, data.data(), static_cast<int>(data.size()), 0, checksum);
}

int LoadMapData(const std::string &data, const char *name) {
  int checksum = 0;
  std::string message;
  TestEnv_Capture([&] {
    if (TestEnv_Drops([&] { LoadInto(data, name, &checksum); })) message = com_errorMessage;
  });
  // A dropped load becomes a non-fatal failure, so the calling test goes on.
  if (!message.empty()) ADD_FAILURE() << "the map was refused: " << message;
  return checksum;
}

std::string LoadMapError(const std::string &data) {
  // Stays "<loaded>" unless the load drops, so one comparison tells a wrong message from a missing
  // refusal.
  std::string message = "<loaded>";
  int checksum;
  TestEnv_Capture([&] {
    if (TestEnv_Drops([&] { LoadInto(data, "maps/test.bsp", &checksum); })) message = com_errorMessage;
  });
  return message;
}

int32_t MapFile::Int(size_t offset) const {
  // Unsigned bytes keep values above 0x7F from spreading their sign into the higher bits. The
  // caller must keep offset + 4 within the data.
  const auto *p = reinterpret_cast<const unsigned char *>(data.data()) + offset;
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

float MapFile::Float(size_t offset) const {
  const int32_t bits = Int(offset);
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

void MapFile::SetInt(size_t offset, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; i++) data[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

void MapFile::SetFloat(size_t offset, float v) {
  int32_t bits;
  memcpy(&bits, &v, sizeof(bits));
  SetInt(offset, bits);
}

void MapFile::SetLump(int lump, const std::string &bytes) {
  while (data.size() % 4) data.push_back('\0');
  // The offset is taken before the bytes are appended, so it points at their start; for lump 2 the
  // pair lies at bytes 24 and 28. The old contents stay where they were, so the offsets of the
  // other lumps remain valid.
  SetInt(8 + 8 * lump, static_cast<int32_t>(data.size()));
  SetInt(12 + 8 * lump, static_cast<int32_t>(bytes.size()));
  data += bytes;
}

std::string Ints(const std::vector<int32_t> &values) {
  std::string out;
  for (int32_t v : values) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  return out;
}

// The load tests rely on the counts and the order here, for example brushes 0 to 2 for the world
// and 3 and 4 for the two models.
const char kSampleScene[] = R"({
  "shaders": [{"name": "solid", "surface": 0, "contents": 1},
              {"name": "slick", "surface": 2, "contents": 1},
              {"name": "water", "surface": 0, "contents": 8}],
  "brushes": [
    {"mins": [-128, -128, -16], "maxs": [128, 128, 0], "sides": [0, 0, 0, 0, 0, 1]},
    {"mins": [32, 32, 0], "maxs": [64, 64, 32], "planes": [{"normal": [1, 1, 0], "dist": 80, "shader": 1}]},
    {"mins": [-64, -64, 0], "maxs": [-32, -32, 32], "shader": 2},
    {"mins": [200, 0, 0], "maxs": [216, 16, 64], "model": 1},
    {"mins": [300, 0, 0], "maxs": [316, 16, 64], "model": 2, "shader": 1}],
  "patches": [{"width": 3, "height": 3, "shader": 1,
               "points": [[-100, 80, 8], [-90, 80, 8], [-80, 80, 8],
                          [-100, 90, 8], [-90, 90, 8], [-80, 90, 8],
                          [-100, 100, 8], [-90, 100, 8], [-80, 100, 8]]}],
  "faces": [{"mins": [-128, -128, 0], "maxs": [128, 128, 0]}],
  "cells": [{"mins": [-128, -128, 0], "maxs": [0, 128, 64], "cluster": 0, "area": 0},
            {"mins": [0, -128, 0], "maxs": [128, 128, 64], "cluster": 1, "area": 1}],
  "vis": {"rows": [[0, 1], [1]]},
  "entities": "{\n\"classname\" \"worldspawn\"\n}\n"
})";

std::string TiltNodes(const std::string &map) {
  MapFile f(map);
  const int planeCount = f.Count(LUMP_PLANES, BSP_PLANE_SIZE);
  std::string planes = f.data.substr(f.LumpOffset(LUMP_PLANES), f.LumpLength(LUMP_PLANES));
  std::vector<std::pair<int, int>> renumber;
  for (int i = 1; i < f.Count(LUMP_NODES, BSP_NODE_SIZE); i += 3) {
    const size_t rec = f.Record(LUMP_NODES, BSP_NODE_SIZE, i);
    const size_t plane = f.Record(LUMP_PLANES, BSP_PLANE_SIZE, f.Int(rec));
    float n[3], mid[3];
    for (int k = 0; k < 3; k++) {
      // With the split (1, 0, 0), node 1 becomes (1.2, 0.3, 0.2) before normalizing; even nodes
      // tilt the other way.
      n[k] = f.Float(plane + 4 * k) + (k == i % 3 ? 0.3f : 0.2f) * (i % 2 ? 1 : -1);
      mid[k] = (static_cast<float>(f.Int(rec + 12 + 4 * k)) + static_cast<float>(f.Int(rec + 24 + 4 * k))) * 0.5f;
    }
    VectorNormalize(n);
    // The distance is the normal's dot product with the box centre, which puts the plane through
    // that centre.
    const float values[4] = {n[0], n[1], n[2], DotProduct(n, mid)};
    planes.append(reinterpret_cast<const char *>(values), sizeof(values));
    renumber.emplace_back(i, planeCount + static_cast<int>(renumber.size()));
  }
  f.SetLump(LUMP_PLANES, planes);
  // Node numbers are changed last: the loop above must still read the original planes, and moving
  // the plane lump leaves the node records in place.
  for (const auto &[node, plane] : renumber) f.SetInt(f.Record(LUMP_NODES, BSP_NODE_SIZE, node), plane);
  return f.data;
}
