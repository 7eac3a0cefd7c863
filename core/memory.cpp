// Zone and hunk memory: two first-fit zones of tagged blocks (the main zone
// and the small zone for short strings) and the hunk, one large block used
// as a stack from each end.
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common_local.h"
#include "core/core.h"
#include "core/memory_local.h"
#include "files/files.h"
#include "modules/modules.h"
#include "server/server.h"

// Memory comes from two kinds of store. Zone blocks sit in a circular list around a sentinel, can
// be freed in any order and merge with free neighbours; the tag picks the zone, both on allocation
// and on free. The hunk only moves offsets: permanent data grows from one end, temporary data from
// the other, and the ends may trade roles while no temporary block is outstanding. The zones and
// the hunk must be created before use, except that temporary hunk requests fall back to the main
// zone until the hunk exists.
constexpr int MEGABYTE = 1024 * 1024;
// The largest size in MiB whose byte count (plus alignment slack) fits an int.
constexpr int MAX_MEGS = (INT_MAX - 31) / MEGABYTE;

// A free block larger than the request by at most this much is handed out
// whole instead of leaving a sliver behind.
constexpr int MIN_FRAGMENT = 64;
constexpr int ZONE_TRAILER = 4;
constexpr int SMALL_ZONE_BYTES = 512 * 1024;

zone_heap_t *mainzone;
zone_heap_t *smallzone;

cvar_record_t *com_zoneMegs;
cvar_record_t *com_hunkused;
int com_hunkusedvalue;
int com_expectedhunkusage;

// Each side counts bytes from its own end of the hunk, so low offsets grow upwards from s_hunkData
// and high ones downwards from s_hunkData + s_hunkTotal. The free space is what lies between the
// two.
hunk_side_t hunk_low;
hunk_side_t hunk_high;
// These two always point at different sides. Hunk_SwapBanks exchanges them, so code must compare
// with &hunk_low to know in which direction a side grows.
hunk_side_t *hunk_permanent = &hunk_low;
hunk_side_t *hunk_temp = &hunk_high;
unsigned char *s_hunkData;
int s_hunkTotal;

// ---------------------------------------------------------------------------
// Static string blocks
// ---------------------------------------------------------------------------
// Complete blocks outside any zone that CopyString hands out for the empty
// string and single digits; freeing them is ignored.
struct static_block_t {
  zone_block_t b;
  // The text must directly follow the header, because Z_Free steps back one zone_block_t from the
  // pointer it gets to find the tag.
  char mem[4];
};
static_assert(sizeof(static_block_t) == sizeof(zone_block_t) + 4, "static block layout");

// The links are null because these blocks belong to no zone list, and the four bytes after the
// header hold text, not a trailer. Z_Free must therefore recognise the static tag before it reads
// a trailer or touches a neighbour.
#define STATIC_BLOCK(text) \
  { {(int)sizeof(zone_block_t) + 4, ZONE_TAG_STATIC, nullptr, nullptr, ZONEID}, text }

static static_block_t emptystring = STATIC_BLOCK("");
static static_block_t numberstring[10] = {
    STATIC_BLOCK("0"), STATIC_BLOCK("1"), STATIC_BLOCK("2"), STATIC_BLOCK("3"), STATIC_BLOCK("4"),
    STATIC_BLOCK("5"), STATIC_BLOCK("6"), STATIC_BLOCK("7"), STATIC_BLOCK("8"), STATIC_BLOCK("9"),
};

// ---------------------------------------------------------------------------
// Zones
// ---------------------------------------------------------------------------
static void Z_WriteTrailer(zone_block_t *block) {
  const int id = ZONEID;
  // The trailer fills the last four bytes of the block as given by its size field, so the size
  // must be final before this runs.
  memcpy(reinterpret_cast<unsigned char *>(block) + block->size - ZONE_TRAILER, &id, sizeof(id));
}

static int Z_ReadTrailer(const zone_block_t *block) {
  int id;
  memcpy(&id, reinterpret_cast<const unsigned char *>(block) + block->size - ZONE_TRAILER, sizeof(id));
  return id;
}

static zone_block_t *Z_BlockAfter(zone_block_t *block, int bytes) {
  return reinterpret_cast<zone_block_t *>(reinterpret_cast<unsigned char *>(block) + bytes);
}

// Turns a raw buffer into a zone with one free block that spans all of it except the zone header.
// The sentinel is both the predecessor of the first block and the successor of the last, so list
// code needs no null checks.
void Z_ClearZone(zone_heap_t *zone, int size) {
  zone_block_t *block = reinterpret_cast<zone_block_t *>(zone + 1);

  zone->sentinel.next = block;
  zone->sentinel.prev = block;
  zone->sentinel.tag = ZONE_TAG_GENERAL;  // never allocated or merged
  zone->sentinel.id = 0;
  zone->sentinel.size = 0;
  zone->search_start = block;
  zone->size = size;
  zone->used = 0;

  block->prev = &zone->sentinel;
  block->next = &zone->sentinel;
  block->tag = ZONE_TAG_FREE;
  block->id = ZONEID;
  block->size = size - (int)sizeof(zone_heap_t);
}

static zone_heap_t *Z_ZoneForTag(int tag) { return tag == ZONE_TAG_SMALL ? smallzone : mainzone; }

// This is a total, not the largest request that will succeed: the free bytes may be split over
// several blocks, and headers and trailers come out of them too.
int Z_AvailableMemory() { return mainzone->size - mainzone->used; }

// Returns uncleared memory from the zone the tag selects. Tag 0 is refused because it marks a free
// block. The code after each Com_Error here relies on that call not returning.
void *Z_TagMalloc(int size, int tag) {
  if (!tag) Com_Error(ERROR_FATAL, "Z_TagMalloc: tried to use a 0 tag");

  zone_heap_t *zone = Z_ZoneForTag(tag);
  const char *zoneName = zone == smallzone ? "small" : "main";

  // Header, data and trailer, rounded up to whole words. A request that
  // cannot fit an int after that can never be satisfied.
  long long wanted = (long long)size + (long long)sizeof(zone_block_t) + ZONE_TRAILER;
  // Five bytes of data plus the four of the trailer make 9, rounded up to 12 after the header. The
  // sum is done in long long so that a size near INT_MAX cannot wrap before the check.
  wanted = (wanted + 3) & ~3LL;
  if (size < 0 || wanted > zone->size) {
    Com_Error(ERROR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone",
              wanted > INT_MAX ? INT_MAX : (int)wanted, zoneName);
  }
  const int blockSize = (int)wanted;

  // First fit, starting where the last allocation ended.
  zone_block_t *base = zone->search_start;
  zone_block_t *rover = base;
  // The search has gone full circle when rover gets back to the block before the starting point.
  // That block is not skipped: when base moves onto it, the loop condition tests it before rover
  // is compared again.
  zone_block_t *start = base->prev;
  do {
    if (rover == start) {
      Com_Error(ERROR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", blockSize,
                zoneName);
    }
    if (rover->tag) {
      // A block in use, or the sentinel, cannot be the base, so the candidate moves past it. For a
      // free block only rover advances, and the loop condition then judges whether base is large
      // enough.
      base = rover = rover->next;
    } else {
      rover = rover->next;
    }
  } while (base->tag || base->size < blockSize);

  const int extra = base->size - blockSize;
  // With a free block of 200 bytes and a need of 136, the extra 64 is not above MIN_FRAGMENT and
  // all 200 are handed out. With a need of 132, the extra 68 becomes a free block of its own.
  if (extra > MIN_FRAGMENT) {
    zone_block_t *rest = Z_BlockAfter(base, blockSize);
    rest->size = extra;
    rest->tag = ZONE_TAG_FREE;
    rest->prev = base;
    rest->id = ZONEID;
    rest->next = base->next;
    rest->next->prev = rest;
    base->next = rest;
    base->size = blockSize;
  }

  base->tag = tag;
  zone->search_start = base->next;
  // Counts the size really handed out, including an unsplit remainder, since Z_Free subtracts the
  // same field later.
  zone->used += base->size;
  base->id = ZONEID;
  Z_WriteTrailer(base);
  return base + 1;
}

void *Z_Malloc(int size) {
  void *buf = Z_TagMalloc(size, ZONE_TAG_GENERAL);
  memset(buf, 0, size);
  return buf;
}

// Unlike Z_Malloc this does not clear the memory, so the caller must fill it.
void *S_Malloc(int size) { return Z_TagMalloc(size, ZONE_TAG_SMALL); }

// Checks the header and trailer, then returns the block to its zone and merges it with free
// neighbours. The tag must be read for the zone lookup before it is overwritten with the free tag.
void Z_Free(void *ptr) {
  if (!ptr) Com_Error(ERROR_DROP, "Z_Free: NULL pointer");

  zone_block_t *block = static_cast<zone_block_t *>(ptr) - 1;
  if (block->id != ZONEID) Com_Error(ERROR_FATAL, "Z_Free: freed a pointer without ZONEID");
  if (block->tag == ZONE_TAG_FREE) Com_Error(ERROR_FATAL, "Z_Free: freed a freed pointer");
  if (block->tag == ZONE_TAG_STATIC) return;
  if (Z_ReadTrailer(block) != ZONEID) Com_Error(ERROR_FATAL, "Z_Free: memory block wrote past end");

  zone_heap_t *zone = Z_ZoneForTag(block->tag);
  zone->used -= block->size;
  // Stale data and the old trailer become an obvious pattern.
  memset(block + 1, 0xAA, block->size - sizeof(zone_block_t));
  block->tag = ZONE_TAG_FREE;

  // Merging on both sides keeps the rule that no two free blocks are adjacent, which Z_CheckHeap
  // tests. A block of 60 between free blocks of 100 and 40 ends as one free block of 200. The
  // sentinel's tag is not 0, so merging stops at both ends of the zone.
  zone_block_t *other = block->prev;
  if (!other->tag) {
    other->size += block->size;
    other->next = block->next;
    other->next->prev = other;
    if (block == zone->search_start) zone->search_start = other;
    block = other;
  }
  // The next search begins at the space just released.
  zone->search_start = block;

  other = block->next;
  if (!other->tag) {
    block->size += other->size;
    block->next = other->next;
    block->next->prev = block;
    if (other == zone->search_start) zone->search_start = block;
  }
}

// Uses search_start itself as the cursor, because Z_Free may merge the current block into the one
// before it and a local pointer would then go stale. The merged block carries the free tag, so the
// next pass steps over it.
void Z_FreeTags(int tag) {
  zone_heap_t *zone = Z_ZoneForTag(tag);
  zone->search_start = zone->sentinel.next;
  while (zone->search_start != &zone->sentinel) {
    zone_block_t *block = zone->search_start;
    // A block that freeing ignores would otherwise be visited forever.
    if (block->tag == tag && tag != ZONE_TAG_STATIC) {
      Z_Free(block + 1);  // leaves search_start on the merged free block
    } else {
      zone->search_start = block->next;
    }
  }
}

// The result may go to Z_Free in each case, but must not be written to: "" and "7" return shared
// static blocks, while "10" gets its own copy in the small zone.
char *CopyString(const char *in) {
  if (!in[0]) return emptystring.mem;
  if (!in[1] && in[0] >= '0' && in[0] <= '9') return numberstring[in[0] - '0'].mem;

  const size_t len = strlen(in);
  char *out = static_cast<char *>(S_Malloc((int)len + 1));
  memcpy(out, in, len + 1);
  return out;
}

void Z_CheckHeap() {
  // Stops at the last block, whose successor is the sentinel. The sentinel lies at the start of
  // the zone, so the adjacency test would not hold for it.
  for (zone_block_t *block = mainzone->sentinel.next; block->next != &mainzone->sentinel; block = block->next) {
    if (Z_BlockAfter(block, block->size) != block->next) {
      Com_Error(ERROR_FATAL, "Z_CheckHeap: block size does not touch the next block\n");
    }
    if (block->next->prev != block) {
      Com_Error(ERROR_FATAL, "Z_CheckHeap: next block doesn't have proper back link\n");
    }
    if (!block->tag && !block->next->tag) {
      Com_Error(ERROR_FATAL, "Z_CheckHeap: two consecutive free blocks\n");
    }
  }
}

void Com_TouchMemory() {
  Z_CheckHeap();

  const int start = Sys_Milliseconds();
  // Being volatile, the sum keeps the compiler from dropping the loop. The walk reads block
  // headers, not the data behind them.
  volatile int sum = 0;
  for (zone_block_t *block = mainzone->sentinel.next; block != &mainzone->sentinel; block = block->next) {
    sum = sum + block->size;
  }
  const int end = Sys_Milliseconds();
  Com_Printf("Com_TouchMemory: %i msec\n", end - start);
}

// ---------------------------------------------------------------------------
// Logs
// ---------------------------------------------------------------------------
static bool Com_LogOpen() { return com.logfileHandle && FS_Initialized(); }

static void Com_LogWrite(const char *format, ...) Y_PRINTF(1, 2);
static void Com_LogWrite(const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  if (len < 0) return;
  // vsnprintf returns the length the whole text would need, so a text of 300 characters is cut to
  // the 255 that are in the buffer.
  if (len >= (int)sizeof(buf)) len = (int)sizeof(buf) - 1;
  FS_Write(buf, len, com.logfileHandle);
}

static void Z_LogZoneHeap(zone_heap_t *zone, const char *name) {
  if (!Com_LogOpen()) return;

  int allocSize = 0;
  int numBlocks = 0;
  for (zone_block_t *block = zone->sentinel.next; block != &zone->sentinel; block = block->next) {
    if (block->tag) {
      allocSize += block->size;
      numBlocks++;
    }
  }
  Com_LogWrite("\r\n================\r\n%s log\r\n================\r\n", name);
  Com_LogWrite("%d %s memory in %d blocks\r\n", allocSize, name, numBlocks);
  Com_LogWrite("%d %s memory overhead\r\n", allocSize - numBlocks * (int)sizeof(zone_block_t), name);
}

void Z_LogHeap() {
  Z_LogZoneHeap(mainzone, "MAIN");
  Z_LogZoneHeap(smallzone, "SMALL");
}

// The server keeps no per-allocation hunk records, so both figures are 0.
void Hunk_Log() {
  if (!Com_LogOpen()) return;
  Com_LogWrite("\r\n================\r\nHunk log\r\n================\r\n");
  Com_LogWrite("%d Hunk memory\r\n", 0);
  Com_LogWrite("%d hunk blocks\r\n", 0);
}

void Hunk_SmallLog() {
  if (!Com_LogOpen()) return;
  Com_LogWrite("\r\n================\r\nHunk Small log\r\n================\r\n");
  Com_LogWrite("%d Hunk memory\r\n", 0);
  Com_LogWrite("%d hunk blocks\r\n", 0);
}

// ---------------------------------------------------------------------------
// "meminfo"
// ---------------------------------------------------------------------------
static void Com_MeminfoLine(const char *format, int bytes) {
  Com_Printf(format, bytes, bytes / (float)MEGABYTE);
}

// Walks the main zone with the same checks as Z_CheckHeap, but prints what it finds and goes on
// instead of raising an error. Any argument to the command also lists each block.
void Com_Meminfo_f() {
  int zoneBytes = 0;
  int zoneBlocks = 0;
  int botlibBytes = 0;
  int rendererBytes = 0;

  for (zone_block_t *block = mainzone->sentinel.next;; block = block->next) {
    if (Cmd_Argc() > 1) {
      Com_Printf("block:%p    size:%7i    tag:%3i\n", static_cast<void *>(block), block->size, block->tag);
    }
    if (block->tag) {
      zoneBytes += block->size;
      zoneBlocks++;
      if (block->tag == ZONE_TAG_BOTLIB) {
        botlibBytes += block->size;
      } else if (block->tag == ZONE_TAG_RENDERER) {
        rendererBytes += block->size;
      }
    }

    // The exit sits here, not in the loop header, so that the last block is counted before the
    // checks against a following block are left out.
    if (block->next == &mainzone->sentinel) break;
    if (Z_BlockAfter(block, block->size) != block->next) {
      Com_Printf("ERROR: block size does not touch the next block\n");
    }
    if (block->next->prev != block) Com_Printf("ERROR: next block doesn't have proper back link\n");
    if (!block->tag && !block->next->tag) Com_Printf("ERROR: two consecutive free blocks\n");
  }

  int smallZoneBytes = 0;
  for (zone_block_t *block = smallzone->sentinel.next; block != &smallzone->sentinel; block = block->next) {
    if (block->tag) smallZoneBytes += block->size;
  }

  Com_MeminfoLine("%9i bytes (%6.2f MB) total hunk\n", s_hunkTotal);
  Com_MeminfoLine("%9i bytes (%6.2f MB) total zone\n", mainzone->size);
  Com_Printf("\n");
  Com_MeminfoLine("%9i bytes (%6.2f MB) low mark\n", hunk_low.mark);
  Com_MeminfoLine("%9i bytes (%6.2f MB) low permanent\n", hunk_low.permanent);
  if (hunk_low.temp != hunk_low.permanent) Com_MeminfoLine("%9i bytes (%6.2f MB) low temp\n", hunk_low.temp);
  Com_MeminfoLine("%9i bytes (%6.2f MB) low tempHighwater\n", hunk_low.temp_highwater);
  Com_Printf("\n");
  Com_MeminfoLine("%9i bytes (%6.2f MB) high mark\n", hunk_high.mark);
  Com_MeminfoLine("%9i bytes (%6.2f MB) high permanent\n", hunk_high.permanent);
  if (hunk_high.temp != hunk_high.permanent) {
    Com_MeminfoLine("%9i bytes (%6.2f MB) high temp\n", hunk_high.temp);
  }
  Com_MeminfoLine("%9i bytes (%6.2f MB) high tempHighwater\n", hunk_high.temp_highwater);
  Com_Printf("\n");
  Com_MeminfoLine("%9i bytes (%6.2f MB) total hunk in use\n", hunk_low.permanent + hunk_high.permanent);
  int unused = 0;
  // Counts the room temporary data once reached above today's permanent data: a high-water mark of
  // 5 MB over 3 MB permanent adds 2 MB.
  if (hunk_low.temp_highwater > hunk_low.permanent) unused += hunk_low.temp_highwater - hunk_low.permanent;
  if (hunk_high.temp_highwater > hunk_high.permanent) unused += hunk_high.temp_highwater - hunk_high.permanent;
  Com_MeminfoLine("%9i bytes (%6.2f MB) unused highwater\n", unused);
  Com_Printf("\n");
  Com_Printf("%9i bytes (%6.2f MB) in %i zone blocks\n", zoneBytes, zoneBytes / (float)MEGABYTE, zoneBlocks);
  Com_MeminfoLine("        %9i bytes (%6.2f MB) in dynamic botlib\n", botlibBytes);
  Com_MeminfoLine("        %9i bytes (%6.2f MB) in dynamic renderer\n", rendererBytes);
  Com_MeminfoLine("        %9i bytes (%6.2f MB) in dynamic other\n", zoneBytes - (botlibBytes + rendererBytes));
  Com_MeminfoLine("        %9i bytes (%6.2f MB) in small Zone memory\n", smallZoneBytes);
}

// ---------------------------------------------------------------------------
// Zone creation
// ---------------------------------------------------------------------------
void Com_InitSmallZoneMemory() {
  smallzone = static_cast<zone_heap_t *>(calloc(SMALL_ZONE_BYTES, 1));
  if (!smallzone) {
    Com_Error(ERROR_FATAL, "Small zone data failed to allocate %1.1f megs", SMALL_ZONE_BYTES / (float)MEGABYTE);
  }
  Z_ClearZone(smallzone, SMALL_ZONE_BYTES);
}

void Com_InitZoneMemory() {
  com_zoneMegs = Cvar_Get("com_zoneMegs", "24", CVF_ARCHIVE | CVF_LATCH);

  // Values up to 15, including zero and negative ones, become 16 MB.
  const int megs = com_zoneMegs->integer <= 15 ? 16 : com_zoneMegs->integer;
  // MAX_MEGS works out at 2047, as 2048 MB would be one byte more than an int can hold.
  if (megs > MAX_MEGS) Com_Error(ERROR_FATAL, "Zone data failed to allocate %i megs", megs);
  const int total = megs * MEGABYTE;

  mainzone = static_cast<zone_heap_t *>(calloc(total, 1));
  if (!mainzone) Com_Error(ERROR_FATAL, "Zone data failed to allocate %i megs", total / MEGABYTE);
  Z_ClearZone(mainzone, total);
}

// ---------------------------------------------------------------------------
// Hunk
// ---------------------------------------------------------------------------
bool Hunk_Initialized() { return s_hunkData != nullptr; }

static void Hunk_SetUsedCvar(const char *value) {
  // The cvar is registered by start-up after the hunk is created; the first
  // clear already needs it.
  if (!com_hunkused) com_hunkused = Cvar_Get("com_hunkused", "0", 0);
  Cvar_Set("com_hunkused", value);
}

// Resets the offsets and marks without touching the bytes, as Hunk_Alloc clears what it hands out.
// All earlier hunk pointers are void afterwards, so the game is shut down first.
void Hunk_Clear() {
  SV_ShutdownGameProgs();

  hunk_low = hunk_side_t{};
  hunk_high = hunk_side_t{};
  hunk_permanent = &hunk_low;
  hunk_temp = &hunk_high;

  Hunk_SetUsedCvar("0");
  com_hunkusedvalue = 0;

  Com_Printf("Hunk_Clear: reset the hunk ok\n");
  VM_Clear();
}

void Com_InitHunkMemory() {
  // Temporary buffers made before this point came from the zone. Once s_hunkData is set,
  // Hunk_FreeTempMemory would look for a hunk header in front of them, so none may still be
  // loaded.
  if (FS_LoadStack() != 0) {
    Com_Error(ERROR_FATAL, "Hunk initialization failed. File system load stack not zero");
  }

  cvar_record_t *cv = Cvar_Get("com_hunkMegs", "56", CVF_ARCHIVE | CVF_LATCH);

  int minMegs;
  const char *minMessage;
  if (Cvar_VariableIntegerValue("dedicated")) {
    minMegs = 1;
    minMessage = "Minimum com_hunkMegs for a dedicated server is %i, allocating %i megs.\n";
  } else {
    minMegs = 42;
    minMessage = "Minimum com_hunkMegs is %i, allocating %i megs.\n";
  }

  int megs;
  if (cv->integer < minMegs) {
    megs = minMegs;
    Com_Printf(minMessage, minMegs, minMegs);
  } else {
    megs = cv->integer;
  }
  if (megs > MAX_MEGS) Com_Error(ERROR_FATAL, "Hunk data failed to allocate %i megs", megs);
  s_hunkTotal = megs * MEGABYTE;

  // Never returned: the hunk lives as long as the process.
  void *raw = malloc((size_t)s_hunkTotal + 31);
  if (!raw) Com_Error(ERROR_FATAL, "Hunk data failed to allocate %i megs", s_hunkTotal / MEGABYTE);
  // Rounds the address up to a multiple of 32; the 31 spare bytes requested above leave room for
  // the shift. Permanent blocks keep this alignment because their sizes are multiples of 32 and so
  // is the total.
  s_hunkData = reinterpret_cast<unsigned char *>(((uintptr_t)raw + 31) & ~(uintptr_t)31);

  Hunk_Clear();
  Cmd_AddCommand("meminfo", Com_Meminfo_f);
}

// Permanent allocations go to the end whose high-water mark lies further
// above its current use, so that the next level's file reads find the room
// the last level's reads needed on the other end.
static void Hunk_SwapBanks() {
  // While temporary blocks are outstanding the roles must stay, or permanent data would be placed
  // on the side that holds them and overlap them.
  if (hunk_temp->temp != hunk_temp->permanent) return;
  // If the temporary side peaked at 8 MB and now uses 1, its gap is 7; a permanent side with a
  // peak of 3 and 2 in use has a gap of 1, so the two swap.
  if (hunk_temp->temp_highwater - hunk_temp->temp > hunk_permanent->temp_highwater - hunk_permanent->permanent) {
    hunk_side_t *swap = hunk_temp;
    hunk_temp = hunk_permanent;
    hunk_permanent = swap;
  }
}

// Returns zeroed memory that stays until Hunk_Clear or Hunk_ClearToMark; there is no call to free
// a single block. Hunk_SwapBanks chooses the end.
void *Hunk_Alloc(int size, hunk_preference_t preference) {
  (void)preference;
  if (!s_hunkData) Com_Error(ERROR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");

  Hunk_SwapBanks();

  // A request of 100 bytes takes 128. The test below adds the temp offsets, which include the
  // permanent bytes beneath them, so outstanding temporary blocks are not overrun.
  long long rounded = ((long long)size + 31) & ~31LL;
  if (size < 0 || (long long)hunk_low.temp + hunk_high.temp + rounded > s_hunkTotal) {
    Com_Error(ERROR_DROP, "Hunk_Alloc failed on %i", rounded > INT_MAX ? INT_MAX : (int)rounded);
  }
  size = (int)rounded;

  unsigned char *buf;
  if (hunk_permanent == &hunk_low) {
    buf = s_hunkData + hunk_permanent->permanent;
    hunk_permanent->permanent += size;
  } else {
    // The high side grows downwards, so the offset moves first and the new total gives the start
    // of the block. On the low side the old offset is the start.
    hunk_permanent->permanent += size;
    buf = s_hunkData + s_hunkTotal - hunk_permanent->permanent;
  }
  // Temporary data starts where permanent data ends, so temp has to follow or a later temporary
  // block would overlap this one.
  hunk_permanent->temp = hunk_permanent->permanent;

  memset(buf, 0, size);

  const int inUse = hunk_low.permanent + hunk_high.permanent;
  if (!com_hunkused) com_hunkused = Cvar_Get("com_hunkused", "0", 0);
  // The cvar is rewritten only after a growth of more than 2500 bytes, which spares a string
  // update on most small allocations; com_hunkusedvalue is exact each time.
  if (inUse > com_hunkused->integer + 2500) Cvar_Set("com_hunkused", va("%i", inUse));
  com_hunkusedvalue = inUse;
  return buf;
}

// Memory from the hunk is not cleared, though the zone fallback is. Blocks should be freed in
// reverse order of allocation, since the side works as a stack.
void *Hunk_AllocateTempMemory(int size) {
  // Files read by the start-up scripts come before the hunk exists.
  if (!s_hunkData) return Z_Malloc(size);

  Hunk_SwapBanks();

  // Ten bytes take 12 plus the header. The stored size includes the header, so that freeing can
  // subtract it as it is.
  long long blockSize = (((long long)size + 3) & ~3LL) + (long long)sizeof(hunk_temp_header_t);
  if (size < 0 || (long long)hunk_temp->temp + hunk_permanent->permanent + blockSize > s_hunkTotal) {
    Com_Error(ERROR_DROP, "Hunk_AllocateTempMemory: failed on %i", blockSize > INT_MAX ? INT_MAX : (int)blockSize);
  }
  size = (int)blockSize;

  unsigned char *buf;
  if (hunk_temp == &hunk_low) {
    buf = s_hunkData + hunk_temp->temp;
    hunk_temp->temp += size;
  } else {
    hunk_temp->temp += size;
    buf = s_hunkData + s_hunkTotal - hunk_temp->temp;
  }
  // The peak outlives the blocks themselves, because Hunk_SwapBanks and the meminfo report use it
  // after they are gone.
  if (hunk_temp->temp > hunk_temp->temp_highwater) hunk_temp->temp_highwater = hunk_temp->temp;

  hunk_temp_header_t header{HUNK_MAGIC, size};
  memcpy(buf, &header, sizeof(header));
  return buf + sizeof(header);
}

void Hunk_FreeTempMemory(void *buf) {
  if (!s_hunkData) {
    Z_Free(buf);
    return;
  }

  unsigned char *start = static_cast<unsigned char *>(buf) - sizeof(hunk_temp_header_t);
  hunk_temp_header_t header;
  memcpy(&header, start, sizeof(header));
  if (header.magic != HUNK_MAGIC) Com_Error(ERROR_FATAL, "Hunk_FreeTempMemory: bad magic");
  // Changing the magic makes a second free of the same block fail the check above while its header
  // is still intact.
  header.magic = HUNK_FREE_MAGIC;
  memcpy(start, &header, sizeof(header));

  // Only the most recent block on the temporary end can be given back.
  const unsigned char *last = hunk_temp == &hunk_low ? s_hunkData + hunk_temp->temp - header.size
                                                     : s_hunkData + s_hunkTotal - hunk_temp->temp;
  if (start == last) {
    hunk_temp->temp -= header.size;
  } else {
    // The bytes of a block freed out of order stay counted until the temporary side is cleared or
    // reset.
    Com_Printf("Hunk_FreeTempMemory: not the final block\n");
  }
}

// Drops all temporary blocks at once, freed or not, and keeps the high-water mark. Blocks that
// came from the zone are not affected.
void Hunk_ClearTempMemory() {
  if (s_hunkData) hunk_temp->temp = hunk_temp->permanent;
}

void Hunk_SetMark() {
  hunk_low.mark = hunk_low.permanent;
  hunk_high.mark = hunk_high.permanent;
}

// Gives up what was allocated after Hunk_SetMark, temporary blocks included. If no mark was set
// since the last Hunk_Clear, both marks are 0 and the whole hunk is emptied.
void Hunk_ClearToMark() {
  hunk_low.permanent = hunk_low.temp = hunk_low.mark;
  hunk_high.permanent = hunk_high.temp = hunk_high.mark;
}

// Also false when the mark was set while both sides were empty, since only the offsets are tested.
bool Hunk_CheckMark() { return hunk_low.mark || hunk_high.mark; }

int Hunk_MemoryRemaining() {
  // The temp offset already includes the permanent bytes: with 2 MB permanent and temp at 3 MB,
  // the side uses 3 MB, not 5.
  const int low = hunk_low.permanent > hunk_low.temp ? hunk_low.permanent : hunk_low.temp;
  const int high = hunk_high.permanent > hunk_high.temp ? hunk_high.permanent : hunk_high.temp;
  return s_hunkTotal - (low + high);
}

void Com_GetHunkInfo(int *hunkused, int *hunkexpected) {
  *hunkused = com_hunkusedvalue;
  *hunkexpected = com_expectedhunkusage;
}

void Hunk_Trash() {}
