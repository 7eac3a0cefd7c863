// Reading, checking and writing the navigation file "maps/%s.aas": a
// 124-byte header whose checksum and lump directory are stored scrambled,
// then 14 lumps of fixed-size records, little-endian. The file comes from
// outside: every record that names another is checked before any query can
// follow the name.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "botlib/lib_services.h"
#include "botlib/nav/nav_cluster.h"
#include "botlib/nav/nav_world.h"
#include "shared/y_byteorder.h"
#include "shared/y_print.h"

namespace {

constexpr int kRecordSize[AAS_LUMPS] = {
    sizeof(aasbbox_t),     sizeof(aasvertex_t), sizeof(aasplane_t),        sizeof(aasedge_t),
    sizeof(aasedgeref_t),  sizeof(aasface_t),   sizeof(aasfaceref_t),      sizeof(aasarea_t),
    sizeof(aasareasettings_t), sizeof(aasreach_t), sizeof(aasnode_t),      sizeof(aasportal_t),
    sizeof(aasportalref_t), sizeof(aascluster_t),
};

// The count and array fields of the world, in lump order.
int *LumpCount(int lump) {
  int *counts[AAS_LUMPS] = {
      &aasworld->numbboxes,     &aasworld->numvertexes,      &aasworld->numplanes,
      &aasworld->numedges,      &aasworld->edgeindexsize,    &aasworld->numfaces,
      &aasworld->faceindexsize, &aasworld->numareas,         &aasworld->numareasettings,
      &aasworld->reachabilitysize, &aasworld->numnodes,      &aasworld->numportals,
      &aasworld->portalindexsize, &aasworld->numclusters,
  };
  return counts[lump];
}

void **LumpData(int lump) {
  void **data[AAS_LUMPS] = {
      reinterpret_cast<void **>(&aasworld->bboxes),       reinterpret_cast<void **>(&aasworld->vertexes),
      reinterpret_cast<void **>(&aasworld->planes),       reinterpret_cast<void **>(&aasworld->edges),
      reinterpret_cast<void **>(&aasworld->edgeindex),    reinterpret_cast<void **>(&aasworld->faces),
      reinterpret_cast<void **>(&aasworld->faceindex),    reinterpret_cast<void **>(&aasworld->areas),
      reinterpret_cast<void **>(&aasworld->areasettings), reinterpret_cast<void **>(&aasworld->reachability),
      reinterpret_cast<void **>(&aasworld->nodes),        reinterpret_cast<void **>(&aasworld->portals),
      reinterpret_cast<void **>(&aasworld->portalindex),  reinterpret_cast<void **>(&aasworld->clusters),
  };
  return data[lump];
}

int ReadWord(const unsigned char *p) {
  return static_cast<int>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void WriteWord(unsigned char *p, int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}

// Reads one lump into a zeroed block of length + 1 bytes. Empty lumps read
// nothing and leave the position where it is. A lump that does not lie
// inside the file, or that cannot be read whole, gives NULL with *failed
// set; the caller then closes the file.
void *AAS_LoadAASLump(int fp, int offset, int length, int *lastoffset, int filesize, int lumpnum, int *failed) {
  *failed = 0;
  if (!length) return nullptr;
  if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + length > filesize) {
    AAS_Error("aas lump %d lies outside the file\n", lumpnum);
    *failed = 1;
    return nullptr;
  }
  if (offset != *lastoffset) {
    botimport.Print(PRINTTYPE_WARNING, "AAS file not sequentially read\n");
    // Inside an archive a seek answers with the number of bytes it skipped;
    // only a negative answer or one that is neither 0 nor the offset asked
    // for is a failure.
    const int result = botimport.FS_Seek(fp, offset, BOTLIB_FS_SEEK_SET);
    if (result < 0 || (result != 0 && result != offset)) {
      AAS_Error("can't seek to aas lump\n");
      *failed = 1;
      return nullptr;
    }
    // The position follows the seek, so that the next lump in order is
    // read in place and one out of order is sought again.
    *lastoffset = offset;
  }
  void *buf = GetClearedHunkMemory(length + 1);
  if (!buf) {
    *failed = 1;
    return nullptr;
  }
  const int got = botimport.FS_Read(buf, length, fp);
  if (got != length) {
    AAS_Error("aas lump %d: read %d of %d bytes\n", lumpnum, got < 0 ? 0 : got, length);
    *failed = 1;
    return nullptr;
  }
  *lastoffset += length;
  return buf;
}

int AAS_WriteAASLump(int fp, aasfileheader_t *h, int lumpnum, const void *data, int length, int *offset) {
  h->lumps[lumpnum].fileofs = *offset;
  h->lumps[lumpnum].filelen = length;
  if (length > 0) {
    if (botimport.FS_Write(data, length, fp) != length) return 0;
  }
  *offset += length;
  return 1;
}

// Checks that a run [first, first + count) lies inside [0, size).
bool RunInside(int first, int count, int size) {
  return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= size;
}

// A signed reference whose magnitude must lie in [1, size).
bool SignedRefInside(int ref, int size) {
  if (ref == 0 || ref == INT32_MIN) return false;
  const int n = ref < 0 ? -ref : ref;
  return n < size;
}

bool PlaneInside(int planenum) {
  // The opposite plane (planenum ^ 1) is used as well.
  return planenum >= 0 && planenum < aasworld->numplanes && (planenum ^ 1) < aasworld->numplanes;
}

char checkMessage[128];

const char *Fault(const char *what, int index) {
  snprintf(checkMessage, sizeof(checkMessage), "%s %d", what, index);
  return checkMessage;
}

}  // namespace

void AAS_ScrambleHeader(unsigned char *header) {
  for (int k = 0; k < AAS_HEADER_BYTES - 8; k++) {
    header[8 + k] ^= static_cast<unsigned char>((k * AAS_SCRAMBLE_MULTIPLIER) & 0xFF);
  }
}

void AAS_DumpAASData() {
  for (int lump = 0; lump < AAS_LUMPS; lump++) {
    void **data = LumpData(lump);
    if (*data) FreeMemory(*data);
    *data = nullptr;
    *LumpCount(lump) = 0;
  }
  AAS_FreeClustering();
  aasworld->loaded = 0;
  aasworld->initialized = 0;
  aasworld->savefile = 0;
}

void AAS_SwapAASData() {
  if constexpr (std::endian::native == std::endian::little) return;
  // Every record of every lump is made of 4-byte words, apart from the
  // travel time and padding of a reachability.
  for (int lump = 0; lump < AAS_LUMPS; lump++) {
    void *data = *LumpData(lump);
    if (!data) continue;
    const int count = *LumpCount(lump);
    if (lump == AASLUMP_REACHABILITY) {
      aasreach_t *r = static_cast<aasreach_t *>(data);
      for (int i = 0; i < count; i++) {
        int *w = reinterpret_cast<int *>(&r[i]);
        for (int j = 0; j < 10; j++) w[j] = LittleLong(w[j]);
        r[i].traveltime = static_cast<unsigned short>(LittleShort(static_cast<short>(r[i].traveltime)));
      }
      continue;
    }
    int *w = static_cast<int *>(data);
    const int words = count * kRecordSize[lump] / 4;
    for (int j = 0; j < words; j++) w[j] = LittleLong(w[j]);
  }
}

const char *AAS_CheckAASData() {
  aasworld_t &w = *aasworld;
  if (w.numnodes < 2) return "fewer than 2 nodes";
  if (w.numareas < 1) return "no areas";
  if (w.numareasettings != w.numareas) return "area settings not one per area";

  for (int i = 1; i < w.numedges; i++) {
    for (int j = 0; j < 2; j++) {
      if (w.edges[i].v[j] < 0 || w.edges[i].v[j] >= w.numvertexes) return Fault("bad vertex in edge", i);
    }
  }
  for (int i = 0; i < w.edgeindexsize; i++) {
    if (!SignedRefInside(w.edgeindex[i], w.numedges)) return Fault("bad edge index entry", i);
  }
  for (int i = 1; i < w.numfaces; i++) {
    const aasface_t &f = w.faces[i];
    if (!PlaneInside(f.planenum)) return Fault("bad plane in face", i);
    if (!RunInside(f.firstedge, f.numedges, w.edgeindexsize)) return Fault("bad edge run in face", i);
    if (f.frontarea < 0 || f.frontarea >= w.numareas || f.backarea < 0 || f.backarea >= w.numareas) {
      return Fault("bad area in face", i);
    }
  }
  for (int i = 0; i < w.faceindexsize; i++) {
    if (!SignedRefInside(w.faceindex[i], w.numfaces)) return Fault("bad face index entry", i);
  }
  for (int i = 1; i < w.numareas; i++) {
    if (!RunInside(w.areas[i].firstface, w.areas[i].numfaces, w.faceindexsize)) return Fault("bad face run in area", i);
  }
  for (int i = 1; i < w.numareasettings; i++) {
    const aasareasettings_t &s = w.areasettings[i];
    if (s.cluster >= w.numclusters && s.cluster > 0) return Fault("bad cluster in area settings", i);
    if (s.cluster < 0 && (s.cluster == INT32_MIN || -s.cluster >= w.numportals)) {
      return Fault("bad portal in area settings", i);
    }
    if (s.numreachableareas < 0) return Fault("negative reachability count in area settings", i);
  }
  for (int i = 1; i < w.reachabilitysize; i++) {
    const aasreach_t &r = w.reachability[i];
    if (r.areanum < 0 || r.areanum >= w.numareas) return Fault("bad area in reachability", i);
    if (r.traveltype < 0 || r.traveltype >= AAS_MAX_TRAVELTYPES) return Fault("bad travel type in reachability", i);
  }
  // Record 0 of the numbered arrays is a placeholder that nothing follows;
  // it is not checked.
  // The children form a tree below node 1: every node is the child of at
  // most one node and the root of none, so a walk from the root never
  // meets a node twice.
  unsigned char *seen = static_cast<unsigned char *>(GetClearedMemory(w.numnodes));
  if (!seen) return "out of memory";
  const char *fault = nullptr;
  for (int i = 1; i < w.numnodes && !fault; i++) {
    const aasnode_t &n = w.nodes[i];
    if (!PlaneInside(n.planenum)) {
      fault = Fault("bad plane in node", i);
      break;
    }
    for (int j = 0; j < 2; j++) {
      const int child = n.children[j];
      if (child > 0) {
        if (child >= w.numnodes || child == 1 || seen[child]) {
          fault = Fault("bad child in node", i);
          break;
        }
        seen[child] = 1;
      } else if (child < 0 && (child == INT32_MIN || -child >= w.numareas)) {
        fault = Fault("bad area in node", i);
        break;
      }
    }
  }
  FreeMemory(seen);
  if (fault) return fault;
  for (int i = 1; i < w.numportals; i++) {
    const aasportal_t &p = w.portals[i];
    if (p.areanum < 0 || p.areanum >= w.numareas || p.frontcluster < 0 || p.frontcluster >= w.numclusters ||
        p.backcluster < 0 || p.backcluster >= w.numclusters) {
      return Fault("bad area or cluster in portal", i);
    }
  }
  for (int i = 0; i < w.portalindexsize; i++) {
    if (w.portalindex[i] < 0 || w.portalindex[i] >= w.numportals) return Fault("bad portal index entry", i);
  }
  for (int i = 1; i < w.numclusters; i++) {
    if (!RunInside(w.clusters[i].firstportal, w.clusters[i].numportals, w.portalindexsize)) {
      return Fault("bad portal run in cluster", i);
    }
  }
  return "";
}

const char *AAS_CheckReachabilityRuns() {
  for (int i = 1; i < aasworld->numareas; i++) {
    const aasareasettings_t &s = aasworld->areasettings[i];
    if (s.numreachableareas > 0 && !RunInside(s.firstreachablearea, s.numreachableareas, aasworld->reachabilitysize)) {
      return Fault("bad reachability run in area", i);
    }
  }
  return "";
}

int AAS_LoadAASFile(const char *filename) {
  botimport.Print(PRINTTYPE_MESSAGE, "trying to load %s\n", filename);
  AAS_DumpAASData();

  int fp = 0;
  const int filesize = botimport.FS_FOpenFileByMode(filename, &fp, BOTLIB_FS_READ);
  if (!fp) {
    AAS_Error("can't open %s\n", filename);
    return BOTLIB_ERR_CANNOT_OPEN_AAS;
  }

  unsigned char raw[AAS_HEADER_BYTES];
  memset(raw, 0, sizeof(raw));
  const int got = botimport.FS_Read(raw, AAS_HEADER_BYTES, fp);
  if (got != AAS_HEADER_BYTES || filesize < AAS_HEADER_BYTES) {
    // Too short to hold a header: not a navigation file.
    AAS_Error("%s is not an AAS file\n", filename);
    botimport.FS_FCloseFile(fp);
    return BOTLIB_ERR_NOT_AAS_FILE;
  }
  if (ReadWord(raw) != AASID) {
    AAS_Error("%s is not an AAS file\n", filename);
    botimport.FS_FCloseFile(fp);
    return BOTLIB_ERR_NOT_AAS_FILE;
  }
  const int version = ReadWord(raw + 4);
  if (version != AASVERSION) {
    AAS_Error("aas file %s is version %i, not %i\n", filename, version, AASVERSION);
    botimport.FS_FCloseFile(fp);
    return BOTLIB_ERR_WRONG_AAS_VERSION;
  }
  // The "any map" mark is the stored word, still scrambled.
  const int storedChecksum = ReadWord(raw + 8);
  AAS_ScrambleHeader(raw);
  aasfileheader_t header;
  header.ident = AASID;
  header.version = version;
  header.bspchecksum = ReadWord(raw + 8);
  for (int i = 0; i < AAS_LUMPS; i++) {
    header.lumps[i].fileofs = ReadWord(raw + 12 + 8 * i);
    header.lumps[i].filelen = ReadWord(raw + 16 + 8 * i);
  }

  aasworld->bspchecksum = static_cast<int>(strtol(LibVarGetString("sv_mapChecksum"), nullptr, 10));
  if (storedChecksum != -1 && header.bspchecksum != aasworld->bspchecksum) {
    AAS_Error("aas file %s is out of date\n", filename);
    botimport.FS_FCloseFile(fp);
    return BOTLIB_ERR_WRONG_AAS_VERSION;
  }

  int offset = AAS_HEADER_BYTES;
  for (int lump = 0; lump < AAS_LUMPS; lump++) {
    const int length = header.lumps[lump].filelen;
    int failed = 0;
    void *data = AAS_LoadAASLump(fp, header.lumps[lump].fileofs, length, &offset, filesize, lump, &failed);
    *LumpData(lump) = data;
    *LumpCount(lump) = length > 0 ? length / kRecordSize[lump] : 0;
    if (failed || (*LumpCount(lump) && !data)) {
      AAS_DumpAASData();
      botimport.FS_FCloseFile(fp);
      return BOTLIB_ERR_CANNOT_READ_AAS_LUMP;
    }
  }

  AAS_SwapAASData();
  aasworld->loaded = 1;
  botimport.FS_FCloseFile(fp);

  const char *fault = AAS_CheckAASData();
  if (fault[0]) {
    AAS_Error("aas file %s is damaged: %s\n", filename, fault);
    AAS_DumpAASData();
    return BOTLIB_ERR_CANNOT_READ_AAS_LUMP;
  }
  // Counts are not negative here, so the sum cannot wrap in 64 bits.
  int64_t sum = 0;
  for (int i = 1; i < aasworld->numareas; i++) sum += aasworld->areasettings[i].numreachableareas;
  if (sum > aasworld->reachabilitysize) Com_Error(ERROR_DROP, "aas reachabilitysize incorrect\n");
  fault = AAS_CheckReachabilityRuns();
  if (fault[0]) {
    AAS_Error("aas file %s is damaged: %s\n", filename, fault);
    AAS_DumpAASData();
    return BOTLIB_ERR_CANNOT_READ_AAS_LUMP;
  }
  return BOTLIB_ERR_NONE;
}

int AAS_WriteAASFile(const char *filename) {
  botimport.Print(PRINTTYPE_MESSAGE, "writing %s\n", filename);

  aasfileheader_t header;
  memset(&header, 0, sizeof(header));
  header.ident = AASID;
  header.version = AASVERSION;
  header.bspchecksum = aasworld->bspchecksum;

  int fp = 0;
  botimport.FS_FOpenFileByMode(filename, &fp, BOTLIB_FS_WRITE);
  if (!fp) {
    botimport.Print(PRINTTYPE_ERROR, "error opening %s\n", filename);
    return 0;
  }

  unsigned char raw[AAS_HEADER_BYTES];
  memset(raw, 0, sizeof(raw));
  int ok = botimport.FS_Write(raw, AAS_HEADER_BYTES, fp) == AAS_HEADER_BYTES;
  int offset = AAS_HEADER_BYTES;
  AAS_SwapAASData();  // to file order (nothing on a little-endian host)
  for (int lump = 0; lump < AAS_LUMPS && ok; lump++) {
    ok = AAS_WriteAASLump(fp, &header, lump, *LumpData(lump), *LumpCount(lump) * kRecordSize[lump], &offset);
  }
  AAS_SwapAASData();  // back to host order

  if (ok) {
    WriteWord(raw, header.ident);
    WriteWord(raw + 4, header.version);
    WriteWord(raw + 8, header.bspchecksum);
    for (int i = 0; i < AAS_LUMPS; i++) {
      WriteWord(raw + 12 + 8 * i, header.lumps[i].fileofs);
      WriteWord(raw + 16 + 8 * i, header.lumps[i].filelen);
    }
    AAS_ScrambleHeader(raw);
    const int seek = botimport.FS_Seek(fp, 0, BOTLIB_FS_SEEK_SET);
    ok = seek >= 0 && botimport.FS_Write(raw, AAS_HEADER_BYTES, fp) == AAS_HEADER_BYTES;
  }
  botimport.FS_FCloseFile(fp);
  return ok;
}
