// Helpers for the collision tests: the map generator, an independent
// reader of the map file layout, and loading maps held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collision/cm_local.h"

// The hunk and the cvars the collision model uses.
void CmTestEnv();

// Runs tools/fixtures/make_map.py on a scene description (JSON).
std::string MakeMap(const std::string &sceneJson);

// Clears the hunk and the clip map, then loads a map held in memory.
// Returns the checksum the loader wrote out.
int LoadMapData(const std::string &data, const char *name = "maps/test.bsp");
// The same for a map that must be refused: returns the dropping error's
// message, or "<loaded>" when the map loaded.
std::string LoadMapError(const std::string &data);

// A map file read only through the layout of the file format: a header of
// 144 bytes (identifier, version, 17 pairs of offset and length), then the
// lumps. It shares nothing with the loader.
struct MapFile {
  std::string data;

  explicit MapFile(std::string d) : data(std::move(d)) {}

  int32_t Int(size_t offset) const;
  float Float(size_t offset) const;
  void SetInt(size_t offset, int32_t v);
  void SetFloat(size_t offset, float v);

  int LumpOffset(int lump) const { return Int(8 + 8 * lump); }
  int LumpLength(int lump) const { return Int(12 + 8 * lump); }
  int Count(int lump, int recordSize) const { return LumpLength(lump) / recordSize; }
  // Offset of record i of a lump.
  size_t Record(int lump, int recordSize, int i) const {
    return static_cast<size_t>(LumpOffset(lump)) + static_cast<size_t>(recordSize) * i;
  }
  // Puts new contents for a lump at the end of the file.
  void SetLump(int lump, const std::string &bytes);
};

// Little-endian bytes of a list of 32-bit integers.
std::string Ints(const std::vector<int32_t> &values);

// A small scene with every kind of record: three shaders, world brushes
// (one with a slanted side, one of water), two inline models with a brush
// each, a 3 x 3 patch, a plain surface, two cells with visibility rows and
// an entity text.
extern const char kSampleScene[];

// Turns every third node's split into a slanted plane through the middle
// of the node's box, tilted off its axis, so that the walks meet slanted
// nodes (the map maker splits on axial planes only).
std::string TiltNodes(const std::string &map);
