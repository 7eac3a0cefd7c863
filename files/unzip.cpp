// Reader of pk3 (zip) archives. Every number in an archive is little-endian;
// every offset stored in it is relative to the start of the archive data,
// which may follow other bytes in the OS file (bytesBefore). All reads are
// bounded by the record sizes and by what the caller's buffers hold; nothing
// an archive says is trusted beyond that.
#include "files/unzip.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "core/core.h"

// One entry opened for reading.
struct zip_read_state_t {
  byte *buffer;               // ZIP_INPUT_BUFFER_SIZE bytes of input
  z_stream stream;            // input and output pointers and counts for both methods
  bool inflateReady;          // the decompressor was initialised
  uint64_t dataPos;           // next compressed byte to read, relative to the archive data
  uint64_t extraPos;          // local extra field, relative to the archive data
  uint32_t extraLength;
  uint32_t extraReadPos;
  uint32_t compressedLeft;    // compressed bytes not yet read from the file
  uint32_t uncompressedLeft;  // bytes not yet delivered
  uint32_t delivered;         // bytes delivered since the entry was opened
  FILE *file;
  uint32_t method;
  uint32_t bytesBefore;
};

namespace {

constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_LOCAL = 0x04034b50;
constexpr uint32_t FLAG_DATA_DESCRIPTOR = 8;
constexpr uint32_t METHOD_STORED = 0;
constexpr uint32_t METHOD_DEFLATED = 8;

// The end record lies within this many bytes of the end of the file.
constexpr uint32_t END_SEARCH_LIMIT = 0xffff;
constexpr int END_SEARCH_BLOCK = 1024;

uint32_t Get16(const byte *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t Get32(const byte *p) { return Get16(p) | (Get16(p + 2) << 16); }

bool Unz_Seek(FILE *f, uint64_t pos) {
  if (pos > (uint64_t)LONG_MAX) return false;
  return fseek(f, (long)pos, SEEK_SET) == 0;
}

bool Unz_Read(FILE *f, void *buf, size_t len) { return len == 0 || fread(buf, 1, len, f) == len; }

// Moves forward without reading; skipping past the end of the file is not an
// error here, the next read fails instead.
bool Unz_Skip(FILE *f, uint32_t len) { return len == 0 || fseek(f, (long)len, SEEK_CUR) == 0; }

voidpf Unz_Alloc(voidpf, uInt items, uInt size) {
  uint64_t bytes = (uint64_t)items * size;
  if (bytes > (uint64_t)INT_MAX) return Z_NULL;
  return Z_Malloc((int)bytes);
}

void Unz_Free(voidpf, voidpf address) { Z_Free(address); }

// Finds the last end-record signature within the last END_SEARCH_LIMIT bytes,
// reading backwards in blocks that overlap by four bytes so a signature
// across a block border is seen. Gives 0 when none is found: a record at
// position 0 cannot belong to an archive with any content.
uint32_t Unz_FindEndRecord(FILE *f) {
  if (fseek(f, 0, SEEK_END) != 0) return 0;
  long end = ftell(f);
  if (end <= 0) return 0;
  const uint32_t size = (uint32_t)end;
  const uint32_t limit = size < END_SEARCH_LIMIT ? size : END_SEARCH_LIMIT;

  byte block[END_SEARCH_BLOCK + 4];
  uint32_t back = 4;
  while (back < limit) {
    back = back + END_SEARCH_BLOCK > limit ? limit : back + END_SEARCH_BLOCK;
    const uint32_t readPos = size - back;
    const uint32_t readSize = back < sizeof(block) ? back : (uint32_t)sizeof(block);
    if (!Unz_Seek(f, readPos) || !Unz_Read(f, block, readSize)) return 0;
    for (int i = (int)readSize - 4; i >= 0; i--) {
      if (Get32(block + i) == SIG_END) return readPos + (uint32_t)i;
    }
  }
  return 0;
}

void Unz_SplitDate(zip_entry_info_t *info) {
  const uint32_t time = info->dosDate & 0xffff;
  const uint32_t date = info->dosDate >> 16;
  info->date.second = (time & 0x1f) * 2;
  info->date.minute = (time >> 5) & 0x3f;
  info->date.hour = time >> 11;
  info->date.day = date & 0x1f;
  info->date.month = ((date >> 5) & 0xf) - 1;
  info->date.year = (date >> 9) + 1980;
}

// Reads one piece of variable data that follows a central record: copies at
// most bufSize bytes into buf, terminating a text when it is shorter than
// the buffer; skips the rest. pending counts bytes still to skip before it.
int Unz_ReadTrailer(FILE *f, uint32_t length, void *buf, uint32_t bufSize, bool text, uint32_t *pending) {
  if (!buf || bufSize == 0) {
    *pending += length;
    return ZIP_OK;
  }
  if (!Unz_Skip(f, *pending)) return ZIP_ERRNO;
  *pending = 0;
  const uint32_t copy = length < bufSize ? length : bufSize;
  if (!Unz_Read(f, buf, copy)) return ZIP_ERRNO;
  if (text && length < bufSize) static_cast<char *>(buf)[length] = 0;
  *pending = length - copy;
  return ZIP_OK;
}

// Reads the current entry's central record and whatever of its name, extra
// field and comment is asked for. The state's copy of the fields changes
// only when the whole read succeeded.
int Unz_ReadCentralRecord(zip_state_t *s, zip_entry_info_t *out, char *name, uint32_t nameSize, void *extra,
                          uint32_t extraSize, char *comment, uint32_t commentSize) {
  if (!Unz_Seek(s->file, (uint64_t)s->bytesBefore + s->entryPos)) return ZIP_ERRNO;
  byte rec[ZIP_CENTRAL_RECORD_SIZE];
  const size_t got = fread(rec, 1, sizeof(rec), s->file);
  if (got < 4) return ZIP_ERRNO;
  if (Get32(rec) != SIG_CENTRAL) return ZIP_BAD_ZIP_FILE;
  if (got < sizeof(rec)) return ZIP_ERRNO;

  zip_entry_info_t info{};
  info.versionMadeBy = Get16(rec + 4);
  info.versionNeeded = Get16(rec + 6);
  info.flags = Get16(rec + 8);
  info.method = Get16(rec + 10);
  info.dosDate = Get32(rec + 12);
  info.crc = Get32(rec + 16);
  info.compressedSize = Get32(rec + 20);
  info.uncompressedSize = Get32(rec + 24);
  info.nameLength = Get16(rec + 28);
  info.extraLength = Get16(rec + 30);
  info.commentLength = Get16(rec + 32);
  info.diskNumStart = Get16(rec + 34);
  info.internalAttributes = Get16(rec + 36);
  info.externalAttributes = Get32(rec + 38);
  Unz_SplitDate(&info);
  const uint32_t localOffset = Get32(rec + 42);

  uint32_t pending = 0;
  int err = Unz_ReadTrailer(s->file, info.nameLength, name, nameSize, true, &pending);
  if (err == ZIP_OK) err = Unz_ReadTrailer(s->file, info.extraLength, extra, extraSize, false, &pending);
  if (err == ZIP_OK) err = Unz_ReadTrailer(s->file, info.commentLength, comment, commentSize, true, &pending);
  if (err != ZIP_OK) return err;

  s->entryInfo = info;
  s->entryLocalOffset = localOffset;
  if (out) *out = info;
  return ZIP_OK;
}

// Checks the current entry's local header against its central record; gives
// the local extra field's length.
int Unz_CheckLocalHeader(zip_state_t *s, uint32_t *extraLength) {
  if (!Unz_Seek(s->file, (uint64_t)s->bytesBefore + s->entryLocalOffset)) return ZIP_BAD_ZIP_FILE;
  byte rec[ZIP_LOCAL_HEADER_SIZE];
  if (!Unz_Read(s->file, rec, sizeof(rec))) return ZIP_BAD_ZIP_FILE;
  if (Get32(rec) != SIG_LOCAL) return ZIP_BAD_ZIP_FILE;

  const zip_entry_info_t &central = s->entryInfo;
  const uint32_t flags = Get16(rec + 6);
  const uint32_t method = Get16(rec + 8);
  if (method != central.method) return ZIP_BAD_ZIP_FILE;
  if (method != METHOD_STORED && method != METHOD_DEFLATED) return ZIP_BAD_ZIP_FILE;
  if (!(flags & FLAG_DATA_DESCRIPTOR)) {
    if (Get32(rec + 14) != central.crc) return ZIP_BAD_ZIP_FILE;
    if (Get32(rec + 18) != central.compressedSize) return ZIP_BAD_ZIP_FILE;
    if (Get32(rec + 22) != central.uncompressedSize) return ZIP_BAD_ZIP_FILE;
  }
  if (Get16(rec + 26) != central.nameLength) return ZIP_BAD_ZIP_FILE;
  *extraLength = Get16(rec + 28);

  // The entry's data must lie among the entries, before the central
  // directory: data that runs on into the directory, or past the end of the
  // file, belongs to no entry.
  const uint64_t dataEnd = (uint64_t)s->entryLocalOffset + ZIP_LOCAL_HEADER_SIZE + central.nameLength +
                           *extraLength + central.compressedSize;
  if (dataEnd > s->centralOffset) return ZIP_BAD_ZIP_FILE;
  return ZIP_OK;
}

}  // namespace

zip_state_t *unzOpen(const char *osPath) {
  FILE *f = fopen(osPath, "rb");
  if (!f) return nullptr;

  const uint32_t endPos = Unz_FindEndRecord(f);
  byte rec[ZIP_END_RECORD_SIZE];
  if (endPos == 0 || !Unz_Seek(f, endPos) || !Unz_Read(f, rec, sizeof(rec))) {
    fclose(f);
    return nullptr;
  }
  const uint32_t disk = Get16(rec + 4);
  const uint32_t centralDisk = Get16(rec + 6);
  const uint32_t entriesHere = Get16(rec + 8);
  const uint32_t entries = Get16(rec + 10);
  const uint32_t centralSize = Get32(rec + 12);
  const uint32_t centralOffset = Get32(rec + 16);
  const uint32_t commentSize = Get16(rec + 20);

  // The central directory ends where the end record begins, once the bytes
  // in front of the archive are counted.
  const uint64_t centralEnd = (uint64_t)centralOffset + centralSize;
  if (disk != 0 || centralDisk != 0 || entriesHere != entries || endPos < centralEnd) {
    fclose(f);
    return nullptr;
  }

  zip_state_t *s = static_cast<zip_state_t *>(Z_Malloc(sizeof(zip_state_t)));
  s->file = f;
  s->entryCount = entries;
  s->commentSize = commentSize;
  s->bytesBefore = endPos - (uint32_t)centralEnd;
  s->endRecordPos = endPos;
  s->centralSize = centralSize;
  s->centralOffset = centralOffset;
  s->entryOk = 0;
  s->openEntry = nullptr;
  return s;
}

zip_state_t *unzReOpen(const char *osPath, const zip_state_t *state) {
  if (!state) return nullptr;
  FILE *f = fopen(osPath, "rb");
  if (!f) return nullptr;
  zip_state_t *copy = static_cast<zip_state_t *>(Z_Malloc(sizeof(zip_state_t)));
  *copy = *state;
  copy->file = f;
  copy->openEntry = nullptr;
  return copy;
}

int unzClose(zip_state_t *state) {
  if (!state) return ZIP_PARAM_ERROR;
  if (state->openEntry) unzCloseCurrentFile(state);
  fclose(state->file);
  Z_Free(state);
  return ZIP_OK;
}

int unzGetGlobalInfo(const zip_state_t *state, zip_global_info_t *info) {
  if (!state || !info) return ZIP_PARAM_ERROR;
  info->entryCount = state->entryCount;
  info->commentSize = state->commentSize;
  return ZIP_OK;
}

int unzGetGlobalComment(zip_state_t *state, char *buffer, uint32_t size) {
  if (!state || !buffer) return ZIP_PARAM_ERROR;
  const uint32_t copy = state->commentSize < size ? state->commentSize : size;
  if (!Unz_Seek(state->file, (uint64_t)state->endRecordPos + ZIP_END_RECORD_SIZE)) return ZIP_ERRNO;
  if (!Unz_Read(state->file, buffer, copy)) return ZIP_ERRNO;
  if (copy < size) buffer[copy] = 0;
  return (int)copy;
}

int unzGoToFirstFile(zip_state_t *state) {
  if (!state) return ZIP_PARAM_ERROR;
  state->entryIndex = 0;
  state->entryPos = state->centralOffset;
  const int err = Unz_ReadCentralRecord(state, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  state->entryOk = err == ZIP_OK;
  return err;
}

int unzGoToNextFile(zip_state_t *state) {
  if (!state) return ZIP_PARAM_ERROR;
  if (!state->entryOk || state->entryIndex + 1 >= state->entryCount) return ZIP_END_OF_LIST;
  const zip_entry_info_t &info = state->entryInfo;
  state->entryIndex++;
  state->entryPos += ZIP_CENTRAL_RECORD_SIZE + info.nameLength + info.extraLength + info.commentLength;
  const int err = Unz_ReadCentralRecord(state, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  state->entryOk = err == ZIP_OK;
  return err;
}

int unzGetCurrentFileInfo(zip_state_t *state, zip_entry_info_t *info, char *name, uint32_t nameSize, void *extra,
                          uint32_t extraSize, char *comment, uint32_t commentSize) {
  if (!state) return ZIP_PARAM_ERROR;
  return Unz_ReadCentralRecord(state, info, name, nameSize, extra, extraSize, comment, commentSize);
}

int unzGetCurrentFileInfoPosition(const zip_state_t *state, uint32_t *pos) {
  if (!state || !pos) return ZIP_PARAM_ERROR;
  *pos = state->entryPos;
  return ZIP_OK;
}

int unzSetCurrentFileInfoPosition(zip_state_t *state, uint32_t pos) {
  if (!state) return ZIP_PARAM_ERROR;
  state->entryPos = pos;
  state->entryOk = Unz_ReadCentralRecord(state, nullptr, nullptr, 0, nullptr, 0, nullptr, 0) == ZIP_OK;
  return ZIP_OK;
}

int unzStringFileNameCompare(const char *a, const char *b, int caseSensitivity) {
  const bool fold = caseSensitivity != 0 && caseSensitivity != 1;
  for (;; a++, b++) {
    int ca = (unsigned char)*a;
    int cb = (unsigned char)*b;
    if (fold) {
      if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
      if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

int unzLocateFile(zip_state_t *state, const char *name, int caseSensitivity) {
  if (!state || !name) return ZIP_PARAM_ERROR;
  if (strnlen(name, ZIP_MAX_NAME) >= (size_t)ZIP_MAX_NAME) return ZIP_PARAM_ERROR;
  if (!state->entryOk) return ZIP_END_OF_LIST;

  // Put the whole current entry back when nothing matches, so that the
  // state stays consistent with its position.
  const uint32_t savedIndex = state->entryIndex;
  const uint32_t savedPos = state->entryPos;
  const zip_entry_info_t savedInfo = state->entryInfo;
  const uint32_t savedLocal = state->entryLocalOffset;

  int err = unzGoToFirstFile(state);
  while (err == ZIP_OK) {
    char current[ZIP_MAX_NAME + 1];
    err = unzGetCurrentFileInfo(state, nullptr, current, ZIP_MAX_NAME, nullptr, 0, nullptr, 0);
    if (err != ZIP_OK) break;
    current[ZIP_MAX_NAME] = 0;
    if (unzStringFileNameCompare(current, name, caseSensitivity) == 0) return ZIP_OK;
    err = unzGoToNextFile(state);
  }

  state->entryIndex = savedIndex;
  state->entryPos = savedPos;
  state->entryInfo = savedInfo;
  state->entryLocalOffset = savedLocal;
  state->entryOk = 1;
  return err;
}

int unzOpenCurrentFile(zip_state_t *state) {
  if (!state || !state->entryOk) return ZIP_PARAM_ERROR;
  if (state->openEntry) unzCloseCurrentFile(state);

  uint32_t extraLength = 0;
  const int err = Unz_CheckLocalHeader(state, &extraLength);
  if (err != ZIP_OK) return err;

  zip_read_state_t *r = static_cast<zip_read_state_t *>(Z_Malloc(sizeof(zip_read_state_t)));
  if (!r) return ZIP_INTERNAL_ERROR;
  r->buffer = static_cast<byte *>(Z_Malloc(ZIP_INPUT_BUFFER_SIZE));
  if (!r->buffer) {
    Z_Free(r);
    return ZIP_INTERNAL_ERROR;
  }

  const zip_entry_info_t &info = state->entryInfo;
  r->extraPos = (uint64_t)state->entryLocalOffset + ZIP_LOCAL_HEADER_SIZE + info.nameLength;
  r->extraLength = extraLength;
  r->extraReadPos = 0;
  r->dataPos = r->extraPos + extraLength;
  r->compressedLeft = info.compressedSize;
  r->uncompressedLeft = info.uncompressedSize;
  r->delivered = 0;
  r->file = state->file;
  r->method = info.method;
  r->bytesBefore = state->bytesBefore;
  r->stream.next_in = Z_NULL;
  r->stream.avail_in = 0;
  r->stream.zalloc = Unz_Alloc;
  r->stream.zfree = Unz_Free;
  r->stream.opaque = Z_NULL;

  if (r->method == METHOD_DEFLATED) {
    // Raw deflate data: no zlib header and no check value, 32 KiB window.
    if (inflateInit2(&r->stream, -MAX_WBITS) != Z_OK) {
      Z_Free(r->buffer);
      Z_Free(r);
      return ZIP_INTERNAL_ERROR;
    }
    r->inflateReady = true;
  }

  state->openEntry = r;
  return ZIP_OK;
}

int unzReadCurrentFile(zip_state_t *state, void *buffer, int len) {
  if (!state || !state->openEntry) return ZIP_PARAM_ERROR;
  zip_read_state_t *r = state->openEntry;
  if (!r->buffer) return ZIP_END_OF_LIST;
  if (len < 0 || (len > 0 && !buffer)) return ZIP_PARAM_ERROR;
  if (len == 0) return 0;

  const uint32_t want = (uint32_t)len < r->uncompressedLeft ? (uint32_t)len : r->uncompressedLeft;
  z_stream &zs = r->stream;
  zs.next_out = static_cast<Bytef *>(buffer);
  zs.avail_out = want;
  int delivered = 0;

  while (zs.avail_out > 0) {
    if (zs.avail_in == 0 && r->compressedLeft > 0) {
      const uint32_t chunk =
          r->compressedLeft < (uint32_t)ZIP_INPUT_BUFFER_SIZE ? r->compressedLeft : (uint32_t)ZIP_INPUT_BUFFER_SIZE;
      // Seek before every chunk: another read on this OS file (a second
      // handle on a shared state, a directory walk) may have moved it.
      if (!Unz_Seek(r->file, (uint64_t)r->bytesBefore + r->dataPos)) return ZIP_ERRNO;
      if (!Unz_Read(r->file, r->buffer, chunk)) return ZIP_ERRNO;
      r->dataPos += chunk;
      r->compressedLeft -= chunk;
      zs.next_in = r->buffer;
      zs.avail_in = chunk;
    }

    if (r->method == METHOD_STORED) {
      if (zs.avail_in == 0) break;
      const uint32_t copy = zs.avail_out < zs.avail_in ? zs.avail_out : zs.avail_in;
      memcpy(zs.next_out, zs.next_in, copy);
      zs.next_out += copy;
      zs.avail_out -= copy;
      zs.next_in += copy;
      zs.avail_in -= copy;
      r->uncompressedLeft -= copy;
      r->delivered += copy;
      delivered += (int)copy;
      continue;
    }

    // With the input used up the decompressor may still hold output that a
    // smaller earlier request left behind, so it runs once more; it reports
    // a buffer error when it can make no progress at all.
    const uLong before = zs.total_out;
    const uInt inBefore = zs.avail_in;
    const int zerr = inflate(&zs, Z_SYNC_FLUSH);
    const uint32_t produced = (uint32_t)(zs.total_out - before);
    r->uncompressedLeft -= produced;
    r->delivered += produced;
    delivered += (int)produced;
    if (zerr == Z_STREAM_END) break;
    const bool stalled = produced == 0 && zs.avail_in == inBefore;
    if (stalled && zs.avail_in == 0 && r->compressedLeft == 0) break;
    if (zerr != Z_OK) return zerr < 0 ? zerr : Z_DATA_ERROR;
    if (stalled) break;
  }
  return delivered;
}

int unztell(const zip_state_t *state) {
  if (!state || !state->openEntry) return ZIP_PARAM_ERROR;
  return (int)state->openEntry->delivered;
}

int unzeof(const zip_state_t *state) {
  if (!state || !state->openEntry) return ZIP_PARAM_ERROR;
  return state->openEntry->uncompressedLeft == 0 ? 1 : 0;
}

int unzGetLocalExtrafield(zip_state_t *state, void *buffer, uint32_t len) {
  if (!state || !state->openEntry) return ZIP_PARAM_ERROR;
  zip_read_state_t *r = state->openEntry;
  const uint32_t left = r->extraLength - r->extraReadPos;
  if (!buffer) return (int)left;
  const uint32_t copy = len < left ? len : left;
  if (copy == 0) return 0;
  if (!Unz_Seek(r->file, (uint64_t)r->bytesBefore + r->extraPos + r->extraReadPos)) return ZIP_ERRNO;
  if (!Unz_Read(r->file, buffer, copy)) return ZIP_ERRNO;
  r->extraReadPos += copy;
  return (int)copy;
}

int unzCloseCurrentFile(zip_state_t *state) {
  if (!state || !state->openEntry) return ZIP_PARAM_ERROR;
  zip_read_state_t *r = state->openEntry;
  if (r->inflateReady) inflateEnd(&r->stream);
  Z_Free(r->buffer);
  Z_Free(r);
  state->openEntry = nullptr;
  return ZIP_OK;
}
