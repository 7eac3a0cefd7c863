// Tag files: named attachment points of a model, loaded by path for the
// game module and kept in sv until the next map spawn.
//
// A file is a 16-byte header (ident, version 1, tag count, end offset) and
// then 112-byte records: a 64-byte name, the origin and the three axis
// vectors, all little-endian.
#include "files/files.h"
#include "server/server_local.h"

namespace {

constexpr int TAG_FILE_VERSION = 1;
constexpr int TAG_HEADER_BYTES = 16;
constexpr int TAG_RECORD_BYTES = 112;
constexpr int TAG_NAME_BYTES = 64;
constexpr int TAG_ORIGIN_OFFSET = 64;
constexpr int TAG_AXIS_OFFSET = 76;

int SV_TagInt(const byte *p) {
  int v;
  memcpy(&v, p, sizeof(v));
  return LittleLong(v);
}

float SV_TagFloat(const byte *p) {
  float v;
  memcpy(&v, p, sizeof(v));
  return LittleFloat(v);
}

void SV_TagVector(const byte *p, vector3_t out) {
  for (int i = 0; i < 3; i++) out[i] = SV_TagFloat(p + 4 * i);
}

}  // namespace

int SV_LoadTag(const char *path) {
  for (int i = 0; i < sv.tagFileCount; i++) {
    if (!Y_stricmp(sv.tagFiles[i].name, path)) return i + 1;
  }

  void *buffer = nullptr;
  const int length = FS_ReadFile(path, &buffer);
  if (!buffer) return 0;
  const byte *data = static_cast<const byte *>(buffer);

  // Nothing is read from the file before its header and every record it
  // announces are known to lie inside it.
  if (length < TAG_HEADER_BYTES) {
    Com_Printf("^3WARNING: SV_LoadTag: %s is too short (%i bytes)\n", path, length);
    FS_FreeFile(buffer);
    return 0;
  }
  const int version = SV_TagInt(data + 4);
  if (version != TAG_FILE_VERSION) {
    Com_Printf("^3WARNING: SV_LoadTag: %s has wrong version (%i should be %i)\n", path, version, TAG_FILE_VERSION);
    FS_FreeFile(buffer);
    return 0;
  }
  const int count = SV_TagInt(data + 8);
  if (count < 0 || count > (length - TAG_HEADER_BYTES) / TAG_RECORD_BYTES) {
    Com_Printf("^3WARNING: SV_LoadTag: %s has a bad tag count (%i for %i bytes)\n", path, count, length);
    FS_FreeFile(buffer);
    return 0;
  }

  if (sv.tagFileCount >= MAX_TAG_FILES) {
    FS_FreeFile(buffer);
    Com_Error(ERROR_DROP, "MAX_TAG_FILES reached\n");
  }
  tag_file_t *file = &sv.tagFiles[sv.tagFileCount];
  Y_strncpyz(file->name, path, sizeof(file->name));
  file->firstTag = sv.tagCount;
  file->tagCount = count;
  if (sv.tagCount + count > MAX_SERVER_TAGS - 1) {
    FS_FreeFile(buffer);
    Com_Error(ERROR_DROP, "MAX_SERVER_TAGS reached\n");
  }

  const byte *record = data + TAG_HEADER_BYTES;
  for (int i = 0; i < count; i++, record += TAG_RECORD_BYTES) {
    tag_t *tag = &sv.tags[sv.tagCount + i];
    char name[TAG_NAME_BYTES + 1];
    memcpy(name, record, TAG_NAME_BYTES);
    name[TAG_NAME_BYTES] = 0;
    Y_strncpyz(tag->name, name, sizeof(tag->name));
    SV_TagVector(record + TAG_ORIGIN_OFFSET, tag->origin);
    for (int a = 0; a < 3; a++) SV_TagVector(record + TAG_AXIS_OFFSET + 12 * a, tag->axis[a]);
  }
  sv.tagCount += count;

  FS_FreeFile(buffer);
  return ++sv.tagFileCount;
}
