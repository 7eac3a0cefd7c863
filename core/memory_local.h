// Zone and hunk records, shared between the allocator and its tests.
#pragma once

#include "core/core.h"

// One block of a zone: header, the caller's data, a 4-byte trailer.
struct zone_block_t {
  int size;  // whole block: header, data rounded up to 4, trailer
  int tag;   // zone_tag_t; 0 = free
  zone_block_t *next;
  zone_block_t *prev;
  int id;  // ZONEID
};
static_assert(sizeof(zone_block_t) == 20, "zone block header is five words");

// A zone's head, placed at the start of its memory; the first block follows.
struct zone_heap_t {
  int size;  // whole zone memory, head included
  int used;  // full size of every block in use
  zone_block_t sentinel;
  zone_block_t *search_start;
};

extern zone_heap_t *mainzone;
extern zone_heap_t *smallzone;

// Formats size bytes at zone as an empty zone: the head and one free block
// covering the rest. size is a multiple of 4.
void Z_ClearZone(zone_heap_t *zone, int size);

// One end of the hunk; byte counts measured from that end.
struct hunk_side_t {
  int mark;
  int permanent;
  int temp;
  int temp_highwater;
};

struct hunk_temp_header_t {
  int magic;  // HUNK_MAGIC while allocated, HUNK_FREE_MAGIC once freed
  int size;   // including this header
};
static_assert(sizeof(hunk_temp_header_t) == 8, "temporary hunk header is two words");

extern hunk_side_t hunk_low;
extern hunk_side_t hunk_high;
extern hunk_side_t *hunk_permanent;
extern hunk_side_t *hunk_temp;
extern unsigned char *s_hunkData;
extern int s_hunkTotal;
