// Navigation files: the input is loaded as a map's navigation file through
// the bot library's import table (an in-memory file, so seeks and short
// reads behave as the engine's do); a file that loads is then sampled:
// point areas, line and box traces, box areas and every face's edge walk.
// The one dropping error allowed is the reachability-size sum.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_sample.h"
#include "fuzz_env.h"

namespace {

const uint8_t *fileData;
size_t fileSize;
size_t filePos;
bool fileOpen;
std::vector<void *> hunk;

void QuietPrint(int, const char *, ...) {}
void *Alloc(int size) { return malloc(size > 0 ? size : 1); }
void *HunkAlloc(int size) {
  void *p = calloc(1, size > 0 ? size : 1);
  hunk.push_back(p);
  return p;
}
int Open(const char *, int *handle, int mode) {
  *handle = 0;
  if (mode != BOTLIB_FS_READ || fileOpen) return -1;
  fileOpen = true;
  filePos = 0;
  *handle = 1;
  return static_cast<int>(fileSize);
}
int Read(void *buffer, int length, int) {
  if (length < 0) return 0;
  const size_t take = filePos + length <= fileSize ? static_cast<size_t>(length) : fileSize - filePos;
  memcpy(buffer, fileData + filePos, take);
  filePos += take;
  return static_cast<int>(take);
}
int Seek(int, long offset, int origin) {
  if (origin != BOTLIB_FS_SEEK_SET || offset < 0 || static_cast<size_t>(offset) > fileSize) return -1;
  filePos = offset;
  return 0;
}
void Close(int) {
  if (!fileOpen) abort();
  fileOpen = false;
}

void Sample() {
  const aasworld_t &w = *aasworld;
  vector3_t points[4];
  for (int i = 0; i < 4; i++) {
    const int a = 1 + i % (w.numareas > 1 ? w.numareas - 1 : 1);
    if (a < w.numareas) {
      VectorCopy(w.areas[a].center, points[i]);
    } else {
      VectorSet(points[i], i * 100.0f, 0, 0);
    }
  }
  int areas[16];
  vector3_t crossings[16];
  for (int i = 0; i < 4; i++) {
    AAS_PointAreaNum(points[i]);
    AAS_PointPresenceType(points[i]);
    AAS_TraceAreas(points[i], points[(i + 1) % 4], areas, crossings, 16);
    AAS_TraceClientBBox(points[i], points[(i + 1) % 4], PRESENCETYPE_NORMAL, -1);
    vector3_t mins, maxs;
    for (int k = 0; k < 3; k++) {
      mins[k] = points[i][k] - 64;
      maxs[k] = points[i][k] + 64;
    }
    AAS_BBoxAreas(mins, maxs, areas, 16);
  }
  for (int f = 1; f < w.numfaces; f++) AAS_PointInsideFace(f, points[0], 0.1f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzEnv_Start();
  memset(&botimport, 0, sizeof(botimport));
  botimport.Print = QuietPrint;
  botimport.GetMemory = Alloc;
  botimport.FreeMemory = free;
  botimport.HunkAlloc = HunkAlloc;
  botimport.FS_FOpenFileByMode = Open;
  botimport.FS_Read = Read;
  botimport.FS_Seek = Seek;
  botimport.FS_FCloseFile = Close;
  fileData = data;
  fileSize = size;
  fileOpen = false;

  int result = -1;
  FuzzEnv_Quietly([&] { result = AAS_LoadAASFile("maps/fuzz.aas"); });
  if (fileOpen) abort();  // every path closes the file
  if (result == BOTLIB_ERR_NONE && aasworld->loaded) {
    AAS_InitAASLinkHeap();
    AAS_InitAASLinkedEntities();
    Sample();
  }
  AAS_FreeAASLinkHeap();
  AAS_FreeAASLinkedEntities();
  AAS_DumpAASData();
  for (void *p : hunk) free(p);
  hunk.clear();
  return 0;
}
