// Library variables, the library log, marked memory blocks and the CRC-16.
// Everything here reaches the engine through the import table; the log is
// a plain file in the process's working folder.
#include "botlib/lib_services.h"

#include <array>
#include <cstdarg>
#include <cstring>

#include "shared/y_string.h"

// Provides memory, named settings, logging and checksums to the rest of the library. The services
// build on each other: the log asks a library variable whether to open, variables live in marked
// memory blocks, and those blocks come from this table. The table therefore has to be filled
// before the first allocation, variable or log message, and must stay valid until the variables
// are freed. The variable list and the single log stream are shared by all callers and have no
// locking. The CRC functions depend on none of this.
bot_import_table_t botimport;

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------
namespace {

constexpr int kMarkerSize = static_cast<int>(sizeof(unsigned int));
static_assert(sizeof(unsigned int) == 4, "the block marker is one 32-bit word");

// Stores the marker in the first four bytes and returns the address just behind it. The null check
// passes a failed allocation on as null, not as the address 4 bytes further.
void *MarkBlock(void *raw, unsigned int marker) {
  if (!raw) return nullptr;
  memcpy(raw, &marker, sizeof(marker));
  return static_cast<byte *>(raw) + kMarkerSize;
}

}  // namespace

void *GetMemory(int size) {
  return MarkBlock(botimport.GetMemory(size + kMarkerSize), MEM_ID_GENERAL);
}

void *GetClearedMemory(int size) {
  void *block = GetMemory(size);
  // Clears only the caller's bytes; the marker lies in front of block and survives, so FreeMemory
  // still recognises it.
  if (block) memset(block, 0, size);
  return block;
}

void *GetHunkMemory(int size) {
  return MarkBlock(botimport.HunkAlloc(size + kMarkerSize), MEM_ID_PERMANENT);
}

void *GetClearedHunkMemory(int size) {
  void *block = GetHunkMemory(size);
  if (block) memset(block, 0, size);
  return block;
}

void FreeMemory(void *block) {
  if (!block) return;
  // Steps back over the marker, so block must be exactly an address that the functions above
  // returned. An address inside a block would make unrelated bytes pass for the marker.
  byte *raw = static_cast<byte *>(block) - kMarkerSize;
  unsigned int marker;
  memcpy(&marker, raw, sizeof(marker));
  // Permanent blocks belong to the hunk, which the server clears as a whole.
  if (marker == MEM_ID_GENERAL) botimport.FreeMemory(raw);
}

void PrintUsedMemorySize() {}
void PrintMemoryLabels() {}

// ---------------------------------------------------------------------------
// Library variables
// ---------------------------------------------------------------------------
namespace {

// Head of a singly linked list, newest variable first; null when there are none.
libvar_entry_t *libvarlist;

char kEmptyString[1] = "";

// Replaces the variable's string with a copy of value and reads its number.
void LibVarSetString(libvar_entry_t *v, const char *value) {
  int length = static_cast<int>(strlen(value));
  // The copy is made before the old string is freed, so value may point into the variable's own
  // string. If the allocation fails, the old string and number stay as they were.
  char *copy = static_cast<char *>(GetMemory(length + 1));
  if (!copy) return;
  memcpy(copy, value, length + 1);
  if (v->string) FreeMemory(v->string);
  v->string = copy;
  v->value = LibVarStringValue(copy);
  v->modified = 1;
}

}  // namespace

// "12.5" gives 1, then 12, then the point sets divisor to 10 and the 5 adds 5/10. A further digit
// would be divided by 100. "-1" and "1.2.3" give 0 as a whole, not the part read so far, and an
// empty string also gives 0.
float LibVarStringValue(const char *string) {
  float value = 0;
  float divisor = 0;  // 0 before the decimal point, else the next digit's weight
  for (const char *p = string; *p; p++) {
    if (*p >= '0' && *p <= '9') {
      if (divisor == 0) {
        value = value * 10 + (*p - '0');
      } else {
        value += (*p - '0') / divisor;
        divisor *= 10;
      }
    } else if (*p == '.' && divisor == 0) {
      divisor = 10;
    } else {
      return 0;  // a sign, a space, a letter or a second point
    }
  }
  return value;
}

// Does not look for an existing variable of that name, so callers try LibVarGet first. The new
// variable has no string yet.
libvar_entry_t *LibVarAlloc(const char *name) {
  int length = static_cast<int>(strlen(name));
  // One block holds the record, the name and its terminator: "log" needs 4 bytes behind the
  // record. The name is thus freed with the record, and clearing leaves string null and modified
  // 0.
  auto *v = static_cast<libvar_entry_t *>(GetClearedMemory(static_cast<int>(sizeof(libvar_entry_t)) + length + 1));
  if (!v) return nullptr;
  v->name = reinterpret_cast<char *>(v + 1);
  memcpy(v->name, name, length + 1);
  v->next = libvarlist;
  libvarlist = v;
  return v;
}

// Does not unlink the record, so the caller must take it off the list or, like LibVarDeAllocAll,
// move the head on.
void LibVarDeAlloc(libvar_entry_t *v) {
  if (v->string) FreeMemory(v->string);
  FreeMemory(v);
}

void LibVarDeAllocAll() {
  while (libvarlist) {
    // next must be read before the record that holds it is freed.
    libvar_entry_t *next = libvarlist->next;
    LibVarDeAlloc(libvarlist);
    libvarlist = next;
  }
}

libvar_entry_t *LibVarGet(const char *name) {
  for (libvar_entry_t *v = libvarlist; v; v = v->next) {
    if (!Y_stricmp(v->name, name)) return v;
  }
  return nullptr;
}

// The pointer belongs to the variable and is invalid after the next set or removal, so callers
// that keep the text must copy it.
const char *LibVarGetString(const char *name) {
  libvar_entry_t *v = LibVarGet(name);
  return v && v->string ? v->string : kEmptyString;
}

float LibVarGetValue(const char *name) {
  libvar_entry_t *v = LibVarGet(name);
  return v ? v->value : 0;
}

// The default counts only on creation. If "maxclients" already holds "64", asking with "128"
// leaves it at "64".
libvar_entry_t *LibVar(const char *name, const char *defaultValue) {
  libvar_entry_t *v = LibVarGet(name);
  if (v) return v;
  v = LibVarAlloc(name);
  if (!v) return nullptr;
  LibVarSetString(v, defaultValue);
  v->modified = 1;
  return v;
}

const char *LibVarString(const char *name, const char *defaultValue) {
  libvar_entry_t *v = LibVar(name, defaultValue);
  return v && v->string ? v->string : kEmptyString;
}

float LibVarValue(const char *name, const char *defaultValue) {
  libvar_entry_t *v = LibVar(name, defaultValue);
  return v ? v->value : 0;
}

void LibVarSet(const char *name, const char *value) {
  libvar_entry_t *v = LibVarGet(name);
  if (!v) v = LibVarAlloc(name);
  if (!v) return;
  LibVarSetString(v, value);
  v->modified = 1;
}

// The mark stays until LibVarSetNotModified clears it, and setting an equal value raises it again.
// An unknown name counts as unchanged.
int LibVarChanged(const char *name) {
  libvar_entry_t *v = LibVarGet(name);
  return v ? v->modified : 0;
}

void LibVarSetNotModified(const char *name) {
  libvar_entry_t *v = LibVarGet(name);
  if (v) v->modified = 0;
}

// ---------------------------------------------------------------------------
// The library log
// ---------------------------------------------------------------------------
namespace {

struct logfile_t {
  char filename[1024];
  FILE *fp;
  // Counts the time-stamped entries only; Log_Write leaves it alone.
  int numwrites;
};
logfile_t logfile;

}  // namespace

void Log_Open(const char *filename) {
  // This look-up creates "log" with the value "0" if it does not exist yet, so logging is off
  // unless the variable was set beforehand.
  if (!LibVarValue("log", "0")) return;
  Log_AlwaysOpen(filename);
}

void Log_AlwaysOpen(const char *filename) {
  if (!filename || !filename[0]) {
    botimport.Print(PRINTTYPE_MESSAGE, "openlog <filename>\n");
    return;
  }
  // Checked before fopen, because mode "wb" empties an existing file and a second stream would
  // replace the first without closing it.
  if (logfile.fp) {
    botimport.Print(PRINTTYPE_ERROR, "log file %s is already opened\n", logfile.filename);
    return;
  }
  logfile.fp = fopen(filename, "wb");
  if (!logfile.fp) {
    botimport.Print(PRINTTYPE_ERROR, "can't open the log file %s\n", filename);
    return;
  }
  Y_strncpyz(logfile.filename, filename, sizeof(logfile.filename));
  botimport.Print(PRINTTYPE_MESSAGE, "Opened log %s\n", logfile.filename);
}

void Log_Shutdown() {
  if (!logfile.fp) return;
  // A stream is released by fclose even when closing fails, so the one
  // failure that can keep the log usable is a failed flush of what is still
  // buffered: then the log stays open. A failing fclose after that still
  // forgets the stream, which may no longer be used.
  if (fflush(logfile.fp) != 0) {
    botimport.Print(PRINTTYPE_ERROR, "can't close log file %s\n", logfile.filename);
    return;
  }
  int closed = fclose(logfile.fp);
  logfile.fp = nullptr;
  if (closed != 0) {
    botimport.Print(PRINTTYPE_ERROR, "can't close log file %s\n", logfile.filename);
    return;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "Closed log %s\n", logfile.filename);
}

void Log_Close() { Log_Shutdown(); }

void Log_Write(const char *fmt, ...) {
  if (!logfile.fp) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(logfile.fp, fmt, ap);
  va_end(ap);
  // Flushing after every write hands the text to the system at once, so it is not lost if the
  // process crashes.
  fflush(logfile.fp);
}

// Adds the line end itself, so fmt should carry none. The first entry reads "0   00:00:00:00
// text".
void Log_WriteTimeStamped(const char *fmt, ...) {
  if (!logfile.fp) return;
  // The library's time is never advanced, so the stamp's clock reads 0.
  fprintf(logfile.fp, "%d   %02d:%02d:%02d:%02d   ", logfile.numwrites, 0, 0, 0, 0);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(logfile.fp, fmt, ap);
  va_end(ap);
  fprintf(logfile.fp, "\r\n");
  logfile.numwrites++;
  fflush(logfile.fp);
}

// Null while no log is open. The stream stays owned here: callers must not close it or keep it
// past Log_Shutdown.
FILE *Log_FilePointer() { return logfile.fp; }

void Log_Flush() {
  if (logfile.fp) fflush(logfile.fp);
}

// ---------------------------------------------------------------------------
// CRC-16
// ---------------------------------------------------------------------------
namespace {

constexpr unsigned short kCrcInitValue = 0xffff;

// The table of polynomial 0x1021, followed by one unused 0 entry.
constexpr std::array<unsigned short, 257> MakeCrcTable() {
  std::array<unsigned short, 257> table{};
  for (int i = 0; i < 256; i++) {
    unsigned int crc = static_cast<unsigned int>(i) << 8;
    // Bits shifted beyond the 16th pile up harmlessly, since only bit 15 is tested and the mask
    // below drops the rest. For i = 1, seven shifts turn 0x0100 into 0x8000, and the eighth gives
    // 0x11021, stored as 0x1021.
    for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<unsigned short>(crc & 0xffff);
  }
  return table;
}
constexpr std::array<unsigned short, 257> crctable = MakeCrcTable();
static_assert(crctable[1] == 0x1021 && crctable[255] == 0x1ef0 && crctable[256] == 0);

// Both operands of the index are below 256, so it never reaches the extra table entry. From 0xFFFF
// with data 0 the index is 255, and 0xFF00 ^ 0x1EF0 gives 0xE1F0.
unsigned short CrcStep(unsigned short crc, byte data) {
  return static_cast<unsigned short>(((crc << 8) ^ crctable[(crc >> 8) ^ data]) & 0xffff);
}

}  // namespace

void CRC_Init(unsigned short *crc) { *crc = kCrcInitValue; }

void CRC_ProcessByte(unsigned short *crc, byte data) { *crc = CrcStep(*crc, data); }

unsigned short CRC_Value(unsigned short crc) { return crc; }

unsigned short CRC_ProcessString(const unsigned char *data, int length) {
  unsigned short crc = kCrcInitValue;
  for (int i = 0; i < length; i++) crc = CrcStep(crc, data[i]);
  return crc;
}

// Carries on from *crc, so data may be fed in pieces: CRC_Init followed by these calls gives the
// same value as one CRC_ProcessString over the whole. A length of 0 changes nothing.
void CRC_ContinueProcessString(unsigned short *crc, const unsigned char *data, int length) {
  for (int i = 0; i < length; i++) *crc = CrcStep(*crc, data[i]);
}
