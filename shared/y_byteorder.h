// Byte-order conversion for little-endian and big-endian fields of files
// and messages. The engine implements and binds them (core/y_shared.cpp).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Byte order (the host is little-endian); bound by Swap_Init
// ---------------------------------------------------------------------------
short ShortSwap(short l);
short ShortNoSwap(short l);
int LongSwap(int l);
int LongNoSwap(int l);
int64_t Long64Swap(int64_t l);
int64_t Long64NoSwap(int64_t l);
float FloatSwap(const float *f);
float FloatNoSwap(const float *f);

extern short (*_BigShort)(short l);
extern short (*_LittleShort)(short l);
extern int (*_BigLong)(int l);
extern int (*_LittleLong)(int l);
extern int64_t (*_BigLong64)(int64_t l);
extern int64_t (*_LittleLong64)(int64_t l);
extern float (*_BigFloat)(const float *f);
extern float (*_LittleFloat)(const float *f);

inline short BigShort(short l) { return _BigShort(l); }
inline short LittleShort(short l) { return _LittleShort(l); }
inline int BigLong(int l) { return _BigLong(l); }
inline int LittleLong(int l) { return _LittleLong(l); }
inline int64_t BigLong64(int64_t l) { return _BigLong64(l); }
inline int64_t LittleLong64(int64_t l) { return _LittleLong64(l); }
inline float BigFloat(float f) { return _BigFloat(&f); }
inline float LittleFloat(float f) { return _LittleFloat(&f); }

void Swap_Init();
