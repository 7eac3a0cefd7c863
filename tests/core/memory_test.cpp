// Zone allocator, hunk and "meminfo".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/memory_local.h"
#include "test_env.h"

namespace {

// Sizes are taken from the real structures, but the fatal messages expected further down spell
// them out: 4096 requested bytes give 4120, which is a 20-byte block header plus a 4-byte trailer.
constexpr int kHeader = (int)sizeof(zone_block_t);
constexpr int kHead = (int)sizeof(zone_heap_t);
constexpr int MiB = 1024 * 1024;

// The header lies directly before the data handed out, so stepping back one zone_block_t reaches
// it. The pointer must come from a zone; one from the hunk has a different header.
zone_block_t *BlockOf(void *p) { return static_cast<zone_block_t *>(p) - 1; }

// The guard word occupies the last four bytes of the block as given by its size, not the bytes
// right after the requested data. Rounding and an unsplit remainder both lie in front of it.
int TrailerOf(const zone_block_t *b) {
  int id;
  memcpy(&id, reinterpret_cast<const unsigned char *>(b) + b->size - 4, sizeof(id));
  return id;
}

struct BlockInfo {
  int size;
  int tag;
  // Needed so that EXPECT_EQ can compare whole vectors of blocks.
  bool operator==(const BlockInfo &o) const { return size == o.size && tag == o.tag; }
};

// The list is circular through the sentinel, so the walk ends when it gets back there. The
// sentinel itself is left out, and free blocks appear with tag 0.
std::vector<BlockInfo> Blocks(zone_heap_t *zone) {
  std::vector<BlockInfo> out;
  for (zone_block_t *b = zone->sentinel.next; b != &zone->sentinel; b = b->next) out.push_back({b->size, b->tag});
  return out;
}

// Checks every structural property a zone must keep, independently of how
// the allocator got there.
void ExpectZoneSound(zone_heap_t *zone) {
  // ASSERT_* returns from this helper alone, so a broken link ends the walk before it is followed
  // further, while the calling test carries on.
  int total = 0, used = 0;
  zone_block_t *prev = &zone->sentinel;
  for (zone_block_t *b = zone->sentinel.next; b != &zone->sentinel; b = b->next) {
    ASSERT_EQ(b->prev, prev);
    ASSERT_EQ(b->id, ZONEID);
    ASSERT_EQ(b->size % 4, 0);
    // The last block links back to the sentinel, which sits in the zone header at the front, so
    // the touching and neighbour checks apply only to blocks with a real successor.
    if (b->next != &zone->sentinel) {
      ASSERT_EQ(reinterpret_cast<unsigned char *>(b) + b->size, reinterpret_cast<unsigned char *>(b->next));
      ASSERT_FALSE(b->tag == 0 && b->next->tag == 0) << "two free neighbours";
    }
    // The trailer is checked for blocks in use only. A free block's last bytes carry no guard:
    // they hold the fill pattern or whatever was there before.
    if (b->tag) {
      used += b->size;
      EXPECT_EQ(TrailerOf(b), ZONEID);
    }
    total += b->size;
    prev = b;
  }
  // Closes the circle backwards: the sentinel's back link must name the last block visited, or the
  // sentinel itself if there was none.
  EXPECT_EQ(zone->sentinel.prev, prev);
  // Blocks fill the zone with no gap, so their sizes add up to everything but the zone header. The
  // used figure counts whole blocks, header and trailer included.
  EXPECT_EQ(total, zone->size - kHead);
  EXPECT_EQ(used, zone->used);
}

// Puts a small zone of its own in place of the main zone for one test, so
// that sizes, addresses and listings are exact.
class ZoneTest : public ::testing::Test {
 protected:
  static constexpr int kZoneBytes = 4096;
  // A zone_heap_t is laid over these bytes, hence the explicit alignment.
  alignas(16) unsigned char memory[kZoneBytes];
  zone_heap_t *zone = nullptr;
  zone_heap_t *savedMain = nullptr;

  void SetUp() override {
    TestEnv_InitHunk(4);  // before the swap: start-up must not use this zone
    memset(memory, 0x55, sizeof(memory));  // so that zero-filling shows
    zone = reinterpret_cast<zone_heap_t *>(memory);
    Z_ClearZone(zone, kZoneBytes);
    // The main zone is replaced only after the new one has been set up, and the old pointer is
    // kept because the buffer dies with the fixture.
    savedMain = mainzone;
    mainzone = zone;
  }
  void TearDown() override { mainzone = savedMain; }

  // Sums all free bytes, holes and tail together, so a request of this size need not fit anywhere.
  int FreeBytes() { return zone->size - kHead - zone->used; }
};

TEST_F(ZoneTest, NewZoneIsOneFreeBlock) {
  EXPECT_EQ(Blocks(zone), (std::vector<BlockInfo>{{kZoneBytes - kHead, 0}}));
  EXPECT_EQ(zone->sentinel.size, 0);
  EXPECT_EQ(zone->sentinel.tag, ZONE_TAG_GENERAL);
  EXPECT_EQ(zone->search_start, zone->sentinel.next);
  // The available figure is the zone size less the used bytes and does not deduct the zone header,
  // so it exceeds the one free block by kHead.
  EXPECT_EQ(Z_AvailableMemory(), kZoneBytes);
  ExpectZoneSound(zone);
}

// The request is rounded up to a multiple of 4, then header and trailer are added. For 5 bytes
// that is 8 + 4 = 12 on top of the header; for 0 bytes only header and trailer remain.
TEST_F(ZoneTest, BlockSizeIsHeaderDataRoundedAndTrailer) {
  struct Case {
    int request;
    int blockSize;
  } cases[] = {{0, kHeader + 4}, {1, kHeader + 8}, {4, kHeader + 8}, {5, kHeader + 12}, {100, kHeader + 104}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    Z_ClearZone(zone, kZoneBytes);
    unsigned char *p = static_cast<unsigned char *>(Z_Malloc(c.request));
    zone_block_t *b = BlockOf(p);
    EXPECT_EQ(b, zone->sentinel.next);
    EXPECT_EQ(b->size, c.blockSize);
    EXPECT_EQ(b->tag, ZONE_TAG_GENERAL);
    EXPECT_EQ(zone->used, c.blockSize);
    // The next search begins at the free block split off behind the new one.
    EXPECT_EQ(zone->search_start, b->next);
    EXPECT_TRUE(std::all_of(p, p + c.request, [](unsigned char v) { return v == 0; }));
    ExpectZoneSound(zone);
  }
}

TEST_F(ZoneTest, TagMallocDoesNotZeroFill) {
  unsigned char *p = static_cast<unsigned char *>(Z_TagMalloc(8, ZONE_TAG_BOTLIB));
  EXPECT_EQ(BlockOf(p)->tag, ZONE_TAG_BOTLIB);
  // 0x55 is the pattern SetUp wrote over the buffer, so seeing it here proves the data was left
  // untouched.
  EXPECT_EQ(p[0], 0x55);
}

// A hole made by freeing a block at the front, with a block in use after
// it, is offered to requests of varying size.
TEST_F(ZoneTest, RemainderOfUpTo64BytesStaysInTheBlock) {
  struct Case {
    int extra;
    bool split;
  } cases[] = {{0, false}, {60, false}, {64, false}, {68, true}, {200, true}};
  // A multiple of 4, as is the header, so the requests derived from it need no rounding and the
  // remainder is exactly the extra of each case.
  const int holeBlock = 400;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extra);
    Z_ClearZone(zone, kZoneBytes);
    void *hole = Z_Malloc(holeBlock - kHeader - 4);
    Z_Malloc(16);  // keeps the hole from merging with the tail
    Z_Free(hole);
    // Freeing moved the search to the hole, which is why the next request is offered the hole
    // before the tail.
    ASSERT_EQ(zone->search_start, BlockOf(hole));

    void *p = Z_Malloc(holeBlock - c.extra - kHeader - 4);
    ASSERT_EQ(p, hole);
    zone_block_t *b = BlockOf(p);
    // With 68 bytes over, the block becomes 332 bytes and a free block of 68 follows. With 64
    // over, the block keeps all 400 bytes and its neighbour is the 16-byte allocation.
    if (c.split) {
      EXPECT_EQ(b->size, holeBlock - c.extra);
      EXPECT_EQ(b->next->tag, 0);
      EXPECT_EQ(b->next->size, c.extra);
    } else {
      EXPECT_EQ(b->size, holeBlock);
      EXPECT_EQ(b->next->tag, ZONE_TAG_GENERAL);
    }
    EXPECT_EQ(zone->search_start, b->next);
    ExpectZoneSound(zone);
  }
}

TEST_F(ZoneTest, SearchStartsWhereTheLastAllocationEnded) {
  void *a = Z_Malloc(100);
  void *b = Z_Malloc(100);
  Z_Free(a);                  // hole at the front; the search starts there
  // The hole is 100 + header + trailer, 124 bytes with a 20-byte header, while this request needs
  // 224.
  void *big = Z_Malloc(200);  // does not fit the hole: goes after b
  EXPECT_GT(big, b);
  void *small = Z_Malloc(8);  // fits the hole, but the search resumes after big
  EXPECT_GT(small, big);
  ExpectZoneSound(zone);

  // Once the tail is used up, the search wraps around to the hole.
  const int hole = BlockOf(a)->size;
  // Free bytes less the hole leave the tail; taking off header and trailer gives the request that
  // fills it exactly. The new block is then last, so the search start becomes the sentinel.
  Z_Malloc(FreeBytes() - hole - kHeader - 4);
  EXPECT_EQ(zone->search_start, &zone->sentinel);
  // This needs 84 of the hole's 124 bytes. The 40 left over are too few to split off, so the hole
  // is used up whole.
  void *wrapped = Z_Malloc(60);
  EXPECT_EQ(wrapped, a);
  ExpectZoneSound(zone);
}

TEST_F(ZoneTest, FreeFillsAndMergesInAnyOrder) {
  // All six orders of three neighbours, so that blocks merge with the one before, the one after,
  // both or neither. The third block also borders on the free tail.
  const int orders[][3] = {{1, 0, 2}, {0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 2, 0}, {2, 0, 1}};
  for (const auto &order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    Z_ClearZone(zone, kZoneBytes);
    unsigned char *p[3];
    for (auto &q : p) q = static_cast<unsigned char *>(Z_Malloc(40));
    for (int i : order) {
      zone_block_t *b = BlockOf(p[i]);
      // Read before the free, since merging may change this header or make it part of another
      // block.
      const int size = b->size;
      Z_Free(p[i]);
      // The freed bytes (data and trailer) carry the fill pattern, whatever
      // block they now belong to.
      EXPECT_TRUE(std::all_of(p[i], p[i] + size - kHeader, [](unsigned char v) { return v == 0xAA; }));
      // The search start must be moved when the block it names is swallowed by a merge; otherwise
      // it would point into the middle of a free block.
      EXPECT_EQ(zone->search_start->tag, 0);
      ExpectZoneSound(zone);
    }
    EXPECT_EQ(Blocks(zone), (std::vector<BlockInfo>{{kZoneBytes - kHead, 0}}));
    EXPECT_EQ(zone->search_start, zone->sentinel.next);
  }
}

TEST_F(ZoneTest, FreeTagsLeavesOtherTags) {
  // Two blocks to free lie side by side and one borders on the tail, so Z_FreeTags has to keep its
  // place in the list while blocks merge under it.
  const int tags[] = {ZONE_TAG_GENERAL, ZONE_TAG_BOTLIB, ZONE_TAG_BOTLIB, ZONE_TAG_GENERAL, ZONE_TAG_BOTLIB};
  void *kept[2];
  int k = 0;
  for (int tag : tags) {
    void *p = Z_TagMalloc(30, tag);
    if (tag == ZONE_TAG_GENERAL) kept[k++] = p;
  }
  Z_FreeTags(ZONE_TAG_BOTLIB);
  ExpectZoneSound(zone);
  // Each kept block holds 30 bytes rounded to 32 plus the 4-byte trailer.
  EXPECT_EQ(zone->used, 2 * (kHeader + 36));
  for (zone_block_t *b = zone->sentinel.next; b != &zone->sentinel; b = b->next) EXPECT_NE(b->tag, ZONE_TAG_BOTLIB);
  EXPECT_EQ(BlockOf(kept[0])->tag, ZONE_TAG_GENERAL);
  EXPECT_EQ(BlockOf(kept[1])->tag, ZONE_TAG_GENERAL);
}

TEST_F(ZoneTest, FreeNullDrops) {
  // A null pointer is a recoverable drop, unlike the misuses in the next test, which end the
  // process with exit code 1.
  EXPECT_TRUE(TestEnv_Drops([] { Z_Free(nullptr); }));
  EXPECT_STREQ(com_errorMessage, "Z_Free: NULL pointer");
}

TEST_F(ZoneTest, MisuseIsFatal) {
  struct Case {
    const char *name;
    void (*misuse)();
    const char *message;
  } cases[] = {
      {"zero tag", [] { Z_TagMalloc(8, 0); }, "Z_TagMalloc: tried to use a 0 tag"},
      {"no guard",
       [] {
         // Static storage is zero, and index 5 leaves 20 bytes in front for the header that Z_Free
         // will read. That header has neither ZONEID nor a tag, so the message also shows that the
         // id is tested before the tag.
         static int fake[8];
         Z_Free(&fake[5]);
       },
       "Z_Free: freed a pointer without ZONEID"},
      {"double free",
       [] {
         void *p = Z_Malloc(8);
         // Keeps the freed block from merging with the tail, so the second free meets a header
         // with a valid id and tag 0.
         Z_Malloc(8);
         Z_Free(p);
         Z_Free(p);
       },
       "Z_Free: freed a freed pointer"},
      {"overrun",
       [] {
         char *p = static_cast<char *>(Z_Malloc(4));
         // A 4-byte request gets no padding, so the fifth byte lands on the trailer. After a
         // request for 5 bytes, three bytes of padding would have hidden a small overrun.
         memset(p, 1, 5);
         Z_Free(p);
       },
       "Z_Free: memory block wrote past end"},
      {"too large", [] { Z_Malloc(4096); }, "Z_Malloc: failed on allocation of 4120 bytes from the main zone"},
      {"no fitting block",
       [] {
         // 3900 + 24 = 3924 bytes, taken from 4096 less a 32-byte zone header, leaves 140. The
         // next request needs 224.
         Z_Malloc(3900);  // leaves a 140-byte tail
         Z_Malloc(200);
       },
       "Z_Malloc: failed on allocation of 224 bytes from the main zone"},
      {"small zone full", [] { S_Malloc(600000); },
       "Z_Malloc: failed on allocation of 600024 bytes from the small zone"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The misuse runs in a child process, so the zone here stays intact and need not be cleared
    // between cases. The message is matched as a regular expression against the child's error
    // output.
    EXPECT_EXIT(c.misuse(), ::testing::ExitedWithCode(1), c.message);
  }
}

// The same with a small zone of its own.
class SmallZoneTest : public ::testing::Test {
 protected:
  alignas(16) unsigned char memory[4096];
  zone_heap_t *saved = nullptr;

  void SetUp() override {
    TestEnv_InitHunk(4);
    saved = smallzone;
    smallzone = reinterpret_cast<zone_heap_t *>(memory);
    Z_ClearZone(smallzone, sizeof(memory));
  }
  // The buffer belongs to the fixture, so the global must stop pointing at it before the fixture
  // is destroyed.
  void TearDown() override { smallzone = saved; }
};

TEST_F(SmallZoneTest, SmallBlocksAndCopyString) {
  const int before = smallzone->used;

  char *p = static_cast<char *>(S_Malloc(10));
  EXPECT_EQ(BlockOf(p)->tag, ZONE_TAG_SMALL);
  // 10 bytes round to 12, and the trailer makes 16.
  EXPECT_EQ(smallzone->used, before + kHeader + 16);
  // Z_Free is given no zone, yet the bytes must come off the small zone rather than the main one.
  Z_Free(p);
  EXPECT_EQ(smallzone->used, before);

  // The empty string and single digits are shared and survive freeing.
  const char *shared[] = {"", "0", "7", "9"};
  for (const char *text : shared) {
    SCOPED_TRACE(text);
    char *a = CopyString(text);
    char *b = CopyString(text);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, text);
    EXPECT_EQ(BlockOf(a)->tag, ZONE_TAG_STATIC);
    Z_Free(a);
    // Freeing a shared string must leave its text usable, as other holders have the same address.
    EXPECT_STREQ(CopyString(text), text);
    EXPECT_EQ(smallzone->used, before);
  }
  // Each digit has storage of its own; one buffer shared by all digits would pass the loop above.
  EXPECT_NE(CopyString("3"), CopyString("4"));

  // Two digits, a lone letter and a signed digit are near misses for the shared strings and must
  // each get a fresh block.
  const char *copied[] = {"77", "a", "-1", "hello world"};
  for (const char *text : copied) {
    SCOPED_TRACE(text);
    char *a = CopyString(text);
    char *b = CopyString(text);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, text);
    EXPECT_EQ(BlockOf(a)->tag, ZONE_TAG_SMALL);
    // The terminator counts before rounding: "hello world" is 11 + 1 = 12 bytes, already a
    // multiple of 4, while "77" needs 3 and gets 4.
    EXPECT_EQ(BlockOf(a)->size, kHeader + (((int)strlen(text) + 1 + 3) & ~3) + 4);
    Z_Free(a);
    Z_Free(b);
    EXPECT_EQ(smallzone->used, before);
  }
  ExpectZoneSound(smallzone);
}

// Each corruption is fatal for the heap check and reported, without stopping,
// by "meminfo".
TEST_F(ZoneTest, CorruptionIsFoundByCheckAndMeminfo) {
  struct Case {
    const char *name;
    // Each function damages the first of three allocated blocks or its neighbour through the list,
    // leaving the rest intact so that a single check is set off.
    void (*corrupt)(zone_heap_t *zone);
    const char *fatal;
    const char *reported;
  } cases[] = {
      {"size", [](zone_heap_t *z) { z->sentinel.next->size += 4; },
       "Z_CheckHeap: block size does not touch the next block", "ERROR: block size does not touch the next block\n"},
      {"back link", [](zone_heap_t *z) { z->sentinel.next->next->prev = z->sentinel.next->next; },
       "Z_CheckHeap: next block doesn't have proper back link",
       "ERROR: next block doesn't have proper back link\n"},
      {"free neighbours",
       [](zone_heap_t *z) {
         z->sentinel.next->tag = 0;
         z->sentinel.next->next->tag = 0;
       },
       "Z_CheckHeap: two consecutive free blocks", "ERROR: two consecutive free blocks\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Z_ClearZone(zone, kZoneBytes);
    for (int i = 0; i < 3; i++) Z_Malloc(16);
    // Must pass on the undamaged zone, so that the failure below can only come from the
    // corruption.
    Z_CheckHeap();
    // Done in this process, not in the child, because the same damaged zone is then listed by
    // "meminfo".
    c.corrupt(zone);
    EXPECT_EXIT(Z_CheckHeap(), ::testing::ExitedWithCode(1), c.fatal);
    Cmd_TokenizeString("meminfo");
    std::string out = TestEnv_Capture([] { Com_Meminfo_f(); });
    EXPECT_NE(out.find(c.reported), std::string::npos) << out;
    // The totals come after the error, which shows that the listing went on. The next case clears
    // the zone again.
    EXPECT_NE(out.find("total zone"), std::string::npos);
  }
}

TEST_F(ZoneTest, TouchMemoryReportsTime) {
  Z_Malloc(10);
  std::string out = TestEnv_Capture([] { Com_TouchMemory(); });
  // The time varies from run to run, so only the start of the line and its newline are compared;
  // rfind from position 0 is a prefix test.
  EXPECT_EQ(out.rfind("Com_TouchMemory: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
}

// ---------------------------------------------------------------------------
// Hunk
// ---------------------------------------------------------------------------
class HunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_InitHunk(4);
    // The hunk is shared by all tests, so each one starts from two empty ends with no mark and no
    // high-water figures.
    Hunk_Clear();
  }
  void TearDown() override { Hunk_Clear(); }
};

TEST_F(HunkTest, ClearResetsEverything) {
  // Leaves something behind in every part that Hunk_Clear must reset: temporary use, permanent use
  // and the mark.
  Hunk_AllocateTempMemory(100);
  Hunk_Alloc(5000, HUNK_DONT_CARE);
  Hunk_SetMark();
  std::string out = TestEnv_Capture([] { Hunk_Clear(); });
  EXPECT_EQ(out, "Hunk_Clear: reset the hunk ok\n");
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB);
  EXPECT_FALSE(Hunk_CheckMark());
  EXPECT_EQ(hunk_high.temp_highwater, 0);
  EXPECT_EQ(hunk_permanent, &hunk_low);
  EXPECT_EQ(com_hunkusedvalue, 0);
  EXPECT_STREQ(Cvar_VariableString("com_hunkused"), "0");
}

TEST_F(HunkTest, PermanentBlocksAreRoundedAlignedAndZeroed) {
  struct Case {
    int request;
    int used;
  } cases[] = {{0, 0}, {1, 32}, {32, 32}, {33, 64}, {1000, 1024}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    Hunk_Clear();
    // Dirty the memory first, then take it again.
    memset(Hunk_Alloc(2048, HUNK_DONT_CARE), 0x77, 2048);
    // With no mark set this gives back everything without wiping it, so the 0x77 bytes are still
    // there for the next allocation.
    Hunk_ClearToMark();

    unsigned char *p = static_cast<unsigned char *>(Hunk_Alloc(c.request, HUNK_PREFER_HIGH));
    // The block starts at the low end although the high end was preferred: the preference has no
    // effect on an empty hunk.
    EXPECT_EQ(p, s_hunkData);
    EXPECT_EQ((uintptr_t)p % 32, 0u);
    EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - c.used);
    // Zeroing covers the rounded size and stops there. For 1000 bytes the first 1024 are zero and
    // byte 1024 is still 0x77.
    EXPECT_TRUE(std::all_of(p, p + c.used, [](unsigned char v) { return v == 0; }));
    EXPECT_EQ(p[c.used], 0x77);
  }
}

TEST_F(HunkTest, UsedFiguresAndCvar) {
  struct Step {
    int request;
    int used;
    // Steps add up without a clear. After 2528, reaching 5024 is a rise of 2496 and leaves the
    // cvar alone; 5056 is a rise of 2528 and moves it.
    const char *cvar;  // moves only when 2500 bytes above its last value
  } steps[] = {{2500, 2528, "2528"}, {32, 2560, "2528"}, {2464, 5024, "2528"}, {32, 5056, "5056"}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.used);
    Hunk_Alloc(s.request, HUNK_DONT_CARE);
    EXPECT_EQ(com_hunkusedvalue, s.used);
    EXPECT_STREQ(Cvar_VariableString("com_hunkused"), s.cvar);
  }
  com_expectedhunkusage = 123456;
  int used = 0, expected = 0;
  Com_GetHunkInfo(&used, &expected);
  EXPECT_EQ(used, 5056);
  EXPECT_EQ(expected, 123456);
  // A global that Hunk_Clear is not relied on to reset, so it is put back for later tests.
  com_expectedhunkusage = 0;
}

TEST_F(HunkTest, TemporaryBlocks) {
  struct Case {
    int request;
    // An 8-byte header plus the request rounded up to a multiple of 4: 5 bytes give 8 + 8 = 16.
    int blockSize;
  } cases[] = {{0, 8}, {1, 12}, {4, 12}, {5, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    Hunk_Clear();
    unsigned char *p = static_cast<unsigned char *>(Hunk_AllocateTempMemory(c.request));
    // The first temporary block sits at the very end of the hunk.
    EXPECT_EQ(p, s_hunkData + 4 * MiB - c.blockSize + 8);
    hunk_temp_header_t h;
    memcpy(&h, p - 8, sizeof(h));
    EXPECT_EQ(h.magic, HUNK_MAGIC);
    EXPECT_EQ(h.size, c.blockSize);
    EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - c.blockSize);
    Hunk_FreeTempMemory(p);
    // The freed header can still be read in the hunk's memory. Its changed magic is what lets a
    // second free be recognised.
    memcpy(&h, p - 8, sizeof(h));
    EXPECT_EQ(h.magic, HUNK_FREE_MAGIC);
    EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB);
  }
  // Each pass clears the hunk, so this is the peak of the last case alone; freeing the block did
  // not lower it.
  EXPECT_EQ(hunk_high.temp_highwater, 16);
}

TEST_F(HunkTest, TemporaryBlocksAreReclaimedLastInFirstOut) {
  void *a = Hunk_AllocateTempMemory(1000);  // 1008 bytes
  void *b = Hunk_AllocateTempMemory(100);   // 108 bytes
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - 1116);

  // Only the block allocated last can be given back. Freeing an earlier one prints a note and
  // changes no figure.
  std::string out = TestEnv_Capture([&] { Hunk_FreeTempMemory(a); });
  EXPECT_EQ(out, "Hunk_FreeTempMemory: not the final block\n");
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - 1116);

  out = TestEnv_Capture([&] { Hunk_FreeTempMemory(b); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - 1008);  // a stays held

  // Releases whatever the temporary end holds, including the block that was freed out of order.
  Hunk_ClearTempMemory();
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB);

  a = Hunk_AllocateTempMemory(1000);
  b = Hunk_AllocateTempMemory(100);
  Hunk_FreeTempMemory(b);
  Hunk_FreeTempMemory(a);
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB);
  // The high-water mark keeps the peak of 1008 + 108 bytes after both blocks are gone.
  EXPECT_EQ(hunk_high.temp_highwater, 1116);
}

TEST_F(HunkTest, DoubleTemporaryFreeIsFatal) {
  EXPECT_EXIT(
      {
        void *p = Hunk_AllocateTempMemory(16);
        Hunk_FreeTempMemory(p);
        Hunk_FreeTempMemory(p);
      },
      ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST_F(HunkTest, ExhaustionDrops) {
  struct Case {
    const char *name;
    void (*fill)();
    void (*request)();
    // The messages give the size after rounding. 4 MiB + 1 becomes 4194336, the next multiple of
    // 32. The large temporary block takes all but 28 bytes, too few for 32. A 25-byte temporary
    // request needs 28 + 8 = 36 where 32 are left.
    const char *message;
  } cases[] = {
      {"permanent", [] {}, [] { Hunk_Alloc(4 * MiB + 1, HUNK_DONT_CARE); }, "Hunk_Alloc failed on 4194336"},
      {"permanent after full", [] { Hunk_Alloc(4 * MiB, HUNK_DONT_CARE); }, [] { Hunk_Alloc(1, HUNK_DONT_CARE); },
       "Hunk_Alloc failed on 32"},
      {"permanent against temporary", [] { Hunk_AllocateTempMemory(4 * MiB - 8 - 31); },
       [] { Hunk_Alloc(32, HUNK_DONT_CARE); }, "Hunk_Alloc failed on 32"},
      {"temporary", [] {}, [] { Hunk_AllocateTempMemory(4 * MiB); },
       "Hunk_AllocateTempMemory: failed on 4194312"},
      {"temporary against permanent", [] { Hunk_Alloc(4 * MiB - 32, HUNK_DONT_CARE); },
       [] { Hunk_AllocateTempMemory(25); }, "Hunk_AllocateTempMemory: failed on 36"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Hunk_Clear();
    // Runs outside the drop check, so it has to succeed by itself.
    c.fill();
    EXPECT_TRUE(TestEnv_Drops(c.request));
    EXPECT_STREQ(com_errorMessage, c.message);
  }
  // What fits exactly still succeeds.
  Hunk_Clear();
  Hunk_Alloc(4 * MiB - 32, HUNK_DONT_CARE);
  // 24 + 8 is exactly the 32 bytes left between the two ends.
  EXPECT_NE(Hunk_AllocateTempMemory(24), nullptr);
  EXPECT_EQ(Hunk_MemoryRemaining(), 0);
}

TEST_F(HunkTest, MarkAndClearToMark) {
  Hunk_Alloc(100, HUNK_DONT_CARE);
  EXPECT_FALSE(Hunk_CheckMark());
  Hunk_SetMark();
  EXPECT_TRUE(Hunk_CheckMark());
  // The mark records permanent use after rounding, 100 to 128.
  EXPECT_EQ(hunk_low.mark, 128);

  Hunk_Alloc(500, HUNK_DONT_CARE);
  void *t = Hunk_AllocateTempMemory(64);
  (void)t;
  // Drops the 512 permanent bytes above the mark and the temporary block as well, yet keeps the
  // mark for another use.
  Hunk_ClearToMark();
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - 128);
  EXPECT_TRUE(Hunk_CheckMark());
}

TEST_F(HunkTest, EndsSwapAfterTemporaryUse) {
  // The high end saw 1008 bytes of file reads; the next level's permanent
  // data moves there so that reads find the same room at the low end.
  Hunk_FreeTempMemory(Hunk_AllocateTempMemory(1000));
  unsigned char *p = static_cast<unsigned char *>(Hunk_Alloc(10, HUNK_DONT_CARE));
  EXPECT_EQ(p, s_hunkData + 4 * MiB - 32);
  EXPECT_EQ(hunk_permanent, &hunk_high);
  unsigned char *t = static_cast<unsigned char *>(Hunk_AllocateTempMemory(10));
  // At the low end temporary blocks grow upwards, so the first one has its 8-byte header at the
  // very start of the hunk.
  EXPECT_EQ(t, s_hunkData + 8);
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - 32 - 20);

  // No swap while the temporary end holds blocks, even with its use below
  // its high-water mark.
  Hunk_Clear();
  void *held = Hunk_AllocateTempMemory(1000);
  // Raises the peak to 1116 while 1008 bytes stay in use, which is the case where use is below the
  // mark but not zero.
  Hunk_FreeTempMemory(Hunk_AllocateTempMemory(100));
  EXPECT_EQ(Hunk_Alloc(10, HUNK_DONT_CARE), s_hunkData);
  EXPECT_EQ(hunk_permanent, &hunk_low);
  Hunk_FreeTempMemory(held);
  EXPECT_EQ(Hunk_MemoryRemaining(), 4 * MiB - 32);
}

TEST_F(HunkTest, BeforeTheHunkExists) {
  unsigned char *saved = s_hunkData;
  s_hunkData = nullptr;
  // This fixture does not replace the main zone, so use is compared with its value at the start
  // rather than with zero.
  const int used = mainzone->used;
  unsigned char *p = static_cast<unsigned char *>(Hunk_AllocateTempMemory(40));
  // The pointer is nulled only around the calls under test and restored before the checks.
  s_hunkData = saved;
  EXPECT_EQ(BlockOf(p)->tag, ZONE_TAG_GENERAL);
  EXPECT_TRUE(std::all_of(p, p + 40, [](unsigned char v) { return v == 0; }));
  EXPECT_GT(mainzone->used, used);
  s_hunkData = nullptr;
  // With no hunk, the block must go back to the zone it came from, and clearing temporary memory
  // must cope with the null base.
  Hunk_FreeTempMemory(p);
  Hunk_ClearTempMemory();
  s_hunkData = saved;
  EXPECT_EQ(mainzone->used, used);

  EXPECT_EXIT(
      {
        s_hunkData = nullptr;
        Hunk_Alloc(8, HUNK_DONT_CARE);
      },
      ::testing::ExitedWithCode(1), "Hunk_Alloc: Hunk memory system not initialized");
}

// Each case creates memory afresh, so it runs in a child process; the child
// exits with 0 when everything it checked held.
TEST(MemoryInit, HunkSizeRules) {
  struct Case {
    const char *dedicated;
    const char *megs;
    const char *message;
    int size;
  } cases[] = {
      {"1", "0", "Minimum com_hunkMegs for a dedicated server is 1, allocating 1 megs.\n", 1 * MiB},
      {"1", "3", "", 3 * MiB},
      {"0", "10", "Minimum com_hunkMegs is 42, allocating 42 megs.\n", 42 * MiB},
      {"0", "42", "", 42 * MiB},
  };
  TestEnv_Init();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.megs);
    // Setting cvars and replacing the hunk stay confined to the child. The output is compared as a
    // prefix, because more text may follow the expected lines.
    EXPECT_EXIT(
        {
          Cvar_Set("dedicated", c.dedicated);
          Cvar_Set("com_hunkMegs", c.megs);
          std::string out = TestEnv_Capture([] { Com_InitHunkMemory(); });
          const std::string expected = std::string(c.message) + "Hunk_Clear: reset the hunk ok\n";
          bool ok = out.compare(0, expected.size(), expected) == 0 &&
                    s_hunkTotal == c.size && Hunk_MemoryRemaining() == c.size && (uintptr_t)s_hunkData % 32 == 0;
          if (!ok) fprintf(stderr, "got \"%s\" and %d bytes\n", out.c_str(), s_hunkTotal);
          _exit(ok ? 0 : 2);  // no exit-time leak report of the replaced memory
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(MemoryInit, ZoneSizeRules) {
  struct Case {
    const char *megs;
    // Anything below 16, negative numbers included, is raised to 16 megs; larger values are kept
    // as they are.
    int size;
  } cases[] = {{"-3", 16 * MiB}, {"15", 16 * MiB}, {"16", 16 * MiB}, {"17", 17 * MiB}};
  TestEnv_Init();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.megs);
    EXPECT_EXIT(
        {
          Cvar_Set("com_zoneMegs", c.megs);
          Com_InitZoneMemory();
          bool ok = mainzone->size == c.size && Blocks(mainzone).size() == 1 && mainzone->used == 0;
          _exit(ok ? 0 : 2);  // no exit-time leak report of the replaced memory
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(MemoryInit, ImpossibleSizesAreFatal) {
  TestEnv_Init();
  // The failure ends the process, so each size is tried in its own child, and the message must
  // repeat the megs asked for.
  EXPECT_EXIT(
      {
        Cvar_Set("com_hunkMegs", "3000");
        Com_InitHunkMemory();
      },
      ::testing::ExitedWithCode(1), "Hunk data failed to allocate 3000 megs");
  EXPECT_EXIT(
      {
        Cvar_Set("com_zoneMegs", "5000");
        Com_InitZoneMemory();
      },
      ::testing::ExitedWithCode(1), "Zone data failed to allocate 5000 megs");
}

// ---------------------------------------------------------------------------
// "meminfo"
// ---------------------------------------------------------------------------
std::string MeminfoLine(const char *format, int n) {
  char buf[256];
  snprintf(buf, sizeof(buf), format, n, n / (1024.0f * 1024.0f));
  return buf;
}

TEST_F(ZoneTest, MeminfoListsBlocksAndTotals) {
  // The high end sees a 1008-byte read; the permanent block then goes to
  // the high end and the next temporary block to the low end.
  Hunk_Clear();
  Hunk_FreeTempMemory(Hunk_AllocateTempMemory(1000));
  Hunk_Alloc(100, HUNK_DONT_CARE);
  Hunk_AllocateTempMemory(100);

  Z_TagMalloc(100, ZONE_TAG_GENERAL);
  Z_TagMalloc(200, ZONE_TAG_BOTLIB);
  Z_TagMalloc(40, ZONE_TAG_RENDERER);
  // Freed once another block follows it, so it stays a separate free block. It appears in the full
  // listing but counts in no total.
  void *freed = Z_Malloc(8);
  Z_Malloc(8);
  Z_Free(freed);

  std::string blocks;
  int zoneBytes = 0, zoneCount = 0;
  // The expected lines come from the live list, since block addresses differ between runs.
  for (zone_block_t *b = zone->sentinel.next; b != &zone->sentinel; b = b->next) {
    char line[128];
    snprintf(line, sizeof(line), "block:%p    size:%7i    tag:%3i\n", static_cast<void *>(b), b->size, b->tag);
    blocks += line;
    if (b->tag) {
      zoneBytes += b->size;
      zoneCount++;
    }
  }
  EXPECT_EQ(zoneCount, 4);

  ASSERT_EQ(hunk_permanent, &hunk_high);
  std::string totals;
  totals += MeminfoLine("%9i bytes (%6.2f MB) total hunk\n", 4 * MiB);
  totals += MeminfoLine("%9i bytes (%6.2f MB) total zone\n", 4096);
  totals += "\n";
  totals += MeminfoLine("%9i bytes (%6.2f MB) low mark\n", 0);
  totals += MeminfoLine("%9i bytes (%6.2f MB) low permanent\n", 0);
  totals += MeminfoLine("%9i bytes (%6.2f MB) low temp\n", 108);
  totals += MeminfoLine("%9i bytes (%6.2f MB) low tempHighwater\n", 108);
  totals += "\n";
  totals += MeminfoLine("%9i bytes (%6.2f MB) high mark\n", 0);
  totals += MeminfoLine("%9i bytes (%6.2f MB) high permanent\n", 128);
  totals += MeminfoLine("%9i bytes (%6.2f MB) high tempHighwater\n", 1008);
  totals += "\n";
  // Counts permanent memory only: the 108 temporary bytes at the low end are not in it.
  totals += MeminfoLine("%9i bytes (%6.2f MB) total hunk in use\n", 128);
  // High-water mark less permanent use, added over both ends: 108 - 0 at the low end and 1008 -
  // 128 = 880 at the high end.
  totals += MeminfoLine("%9i bytes (%6.2f MB) unused highwater\n", 108 + 880);
  totals += "\n";
  char line[128];
  snprintf(line, sizeof(line), "%9i bytes (%6.2f MB) in %i zone blocks\n", zoneBytes, zoneBytes / (1024.0f * 1024.0f),
           zoneCount);
  totals += line;
  totals += MeminfoLine("        %9i bytes (%6.2f MB) in dynamic botlib\n", kHeader + 204);
  totals += MeminfoLine("        %9i bytes (%6.2f MB) in dynamic renderer\n", kHeader + 44);
  // What is left after botlib and renderer: the 100-byte general block and the last 8-byte one.
  totals += MeminfoLine("        %9i bytes (%6.2f MB) in dynamic other\n", zoneBytes - (kHeader + 204) - (kHeader + 44));
  totals += MeminfoLine("        %9i bytes (%6.2f MB) in small Zone memory\n", smallzone->used);

  Cmd_TokenizeString("meminfo");
  EXPECT_EQ(TestEnv_Capture([] { Com_Meminfo_f(); }), totals);
  Cmd_TokenizeString("meminfo all");
  EXPECT_EQ(TestEnv_Capture([] { Com_Meminfo_f(); }), blocks + totals);

  // The temp line shows only while an end holds temporary blocks.
  Hunk_ClearTempMemory();
  // The newline in the search text matters, as "low tempHighwater" is still printed and would
  // match without it.
  EXPECT_EQ(TestEnv_Capture([] { Com_Meminfo_f(); }).find("low temp\n"), std::string::npos);
}

}  // namespace
