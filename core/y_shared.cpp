// Byte order, wildcard matching of names and paths, the string hash and a few
// small helpers shared by the engine, the server and the bot library.
#include "core/y_shared.h"

#include <cstdint>
#include <cstring>

// ===========================================================================
// Byte order
// ===========================================================================
// The host is little-endian: the "little" conversions are identities and the
// "big" ones reverse the bytes. Floats are reinterpreted, never converted.

short ShortSwap(short l) {
  uint16_t u = static_cast<uint16_t>(l);
  u = static_cast<uint16_t>((u >> 8) | (u << 8));
  return static_cast<short>(u);
}

short ShortNoSwap(short l) { return l; }

int LongSwap(int l) {
  uint32_t u = static_cast<uint32_t>(l);
  u = (u >> 24) | ((u >> 8) & 0x0000FF00u) | ((u << 8) & 0x00FF0000u) | (u << 24);
  return static_cast<int>(u);
}

int LongNoSwap(int l) { return l; }

int64_t Long64Swap(int64_t l) {
  uint64_t u = static_cast<uint64_t>(l);
  uint64_t r = 0;
  for (int i = 0; i < 8; i++) {
    r = (r << 8) | (u & 0xFF);
    u >>= 8;
  }
  return static_cast<int64_t>(r);
}

int64_t Long64NoSwap(int64_t l) { return l; }

float FloatSwap(const float *f) {
  uint32_t u;
  memcpy(&u, f, sizeof(u));
  u = static_cast<uint32_t>(LongSwap(static_cast<int>(u)));
  float r;
  memcpy(&r, &u, sizeof(r));
  return r;
}

float FloatNoSwap(const float *f) { return *f; }

// Bound statically to the host's order as well, so that a conversion used
// before Swap_Init still gives the right answer instead of a null call.
short (*_BigShort)(short l) = ShortSwap;
short (*_LittleShort)(short l) = ShortNoSwap;
int (*_BigLong)(int l) = LongSwap;
int (*_LittleLong)(int l) = LongNoSwap;
int64_t (*_BigLong64)(int64_t l) = Long64Swap;
int64_t (*_LittleLong64)(int64_t l) = Long64NoSwap;
float (*_BigFloat)(const float *f) = FloatSwap;
float (*_LittleFloat)(const float *f) = FloatNoSwap;

void Swap_Init() {
  _BigShort = ShortSwap;
  _LittleShort = ShortNoSwap;
  _BigLong = LongSwap;
  _LittleLong = LongNoSwap;
  _BigLong64 = Long64Swap;
  _LittleLong64 = Long64NoSwap;
  _BigFloat = FloatSwap;
  _LittleFloat = FloatNoSwap;
}

// ===========================================================================
// Wildcards
// ===========================================================================
namespace {

// ASCII upper case of a byte, as a signed character (the C locale's toupper).
int FilterFold(char c, int casesensitive) {
  int v = static_cast<signed char>(c);
  if (!casesensitive && v >= 'a' && v <= 'z') v -= 'a' - 'A';
  return v;
}

}  // namespace

// Walks the filter and the name together; the match succeeds as soon as the
// filter is used up. The name is never read past its terminator: a '?' or a
// matched set at the terminator moves the name "past its end", after which
// any further '?' or set fails (a star with an empty run still matches).
int Com_Filter(const char *filter, const char *name, int casesensitive) {
  bool pastEnd = false;
  while (*filter) {
    if (*filter == '*') {
      filter++;
      const char *run = filter;
      while (*filter && *filter != '*' && *filter != '?') filter++;
      const int runLength = static_cast<int>(filter - run);
      if (runLength > 0) {
        const int nameLength = static_cast<int>(strlen(name));
        const char *found = nullptr;
        for (int i = 0; i + runLength <= nameLength && !found; i++) {
          int j = 0;
          while (j < runLength && FilterFold(name[i + j], casesensitive) ==
                                      FilterFold(run[j], casesensitive)) {
            j++;
          }
          if (j == runLength) found = name + i;
        }
        if (!found) return 0;
        name = found + runLength;
      }
    } else if (*filter == '?') {
      if (pastEnd) return 0;
      filter++;
      if (*name) {
        name++;
      } else {
        pastEnd = true;
      }
    } else if (*filter == '[') {
      filter++;
      while (*filter == '[') filter++;
      if (pastEnd) return 0;
      const int c = FilterFold(*name, casesensitive);
      bool found = false;
      while (*filter && !found) {
        if (filter[0] == ']' && filter[1] != ']') break;  // closes the set
        if (filter[1] == '-' && filter[2] && (filter[2] != ']' || filter[3] == ']')) {
          if (c >= FilterFold(filter[0], casesensitive) &&
              c <= FilterFold(filter[2], casesensitive)) {
            found = true;
          }
          filter += 3;
        } else {
          if (FilterFold(filter[0], casesensitive) == c) found = true;
          filter++;
        }
      }
      if (!found) return 0;
      while (*filter && !(filter[0] == ']' && filter[1] != ']')) filter++;
      // A set left open by the end of the filter counts as the filter being
      // used up.
      if (!*filter) return 1;
      filter++;
      if (*name) {
        name++;
      } else {
        pastEnd = true;
      }
    } else {
      if (pastEnd) return 0;
      if (FilterFold(*filter, casesensitive) != FilterFold(*name, casesensitive)) return 0;
      filter++;
      name++;
    }
  }
  return 1;
}

int Com_FilterPath(const char *filter, const char *name, int casesensitive) {
  char newFilter[MAX_GAME_PATH];
  char newName[MAX_GAME_PATH];
  auto copy = [](char *out, const char *in) {
    int i = 0;
    for (; i < MAX_GAME_PATH - 1 && in[i]; i++) {
      out[i] = (in[i] == '\\' || in[i] == ':') ? '/' : in[i];
    }
    out[i] = 0;
  };
  copy(newFilter, filter);
  copy(newName, name);
  return Com_Filter(newFilter, newName, casesensitive);
}

// ===========================================================================
// Hashing and small helpers
// ===========================================================================
// Part of the client protocol (the user-command delta is keyed with it), so
// the arithmetic is exactly 32-bit with sign-preserving shifts.
int Com_HashKey(const char *string, int maxlen) {
  if (!string || maxlen <= 0 || !string[0]) return 0;
  uint32_t sum = 0;
  for (int i = 0; i < maxlen && string[i]; i++) {
    const int c = static_cast<signed char>(string[i]);
    sum += static_cast<uint32_t>(c) * static_cast<uint32_t>(i + 119);
  }
  const int32_t hash = static_cast<int32_t>(sum);
  return hash ^ (hash >> 10) ^ (hash >> 20);
}

float Com_Clamp(float min, float max, float value) {
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

bool COM_BitCheck(const int array[], int bitNum) {
  const uint32_t word = static_cast<uint32_t>(array[bitNum >> 5]);
  return (word & (1u << (bitNum & 31))) != 0;
}

void COM_BitSet(int array[], int bitNum) {
  uint32_t word = static_cast<uint32_t>(array[bitNum >> 5]);
  word |= 1u << (bitNum & 31);
  array[bitNum >> 5] = static_cast<int>(word);
}

void COM_BitClear(int array[], int bitNum) {
  uint32_t word = static_cast<uint32_t>(array[bitNum >> 5]);
  word &= ~(1u << (bitNum & 31));
  array[bitNum >> 5] = static_cast<int>(word);
}
