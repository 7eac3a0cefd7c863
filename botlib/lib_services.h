// The bot library's own services: its copy of the engine's import table,
// library variables, the library log, memory blocks taken through the
// import table, and the CRC-16 of the route-cache files. Private to the
// library; every part of it includes this header.
#pragma once

#include <cstdio>

#include "botlib/botlib.h"

// The library's copy of the import table; filled by the binding call and
// the library's only way into the engine.
extern bot_import_table_t botimport;

// ---------------------------------------------------------------------------
// Memory: every block carries a marker word in front of the caller's address
// ---------------------------------------------------------------------------
constexpr unsigned int MEM_ID_GENERAL = 0x12345678u;    // zone block, freed one by one
constexpr unsigned int MEM_ID_PERMANENT = 0x87654321u;  // hunk block, never freed alone

void *GetMemory(int size);
void *GetClearedMemory(int size);
void *GetHunkMemory(int size);
void *GetClearedHunkMemory(int size);
// Gives a general block back; a permanent block or no block is left alone.
void FreeMemory(void *block);
void PrintUsedMemorySize();
void PrintMemoryLabels();

// ---------------------------------------------------------------------------
// Library variables: named settings, names compared ignoring case
// ---------------------------------------------------------------------------
struct libvar_entry_t {
  char *name;    // stored right behind the record, in the same block
  char *string;  // a block of its own
  int flags;     // always 0
  int modified;  // 1 after every creation and every set
  float value;   // the string read as a number
  libvar_entry_t *next;
};

// The number a variable's string stands for: digits with at most one '.',
// anything else gives 0.
float LibVarStringValue(const char *string);
libvar_entry_t *LibVarAlloc(const char *name);
void LibVarDeAlloc(libvar_entry_t *v);
void LibVarDeAllocAll();
libvar_entry_t *LibVarGet(const char *name);
// The existing variable, or a new one holding the default.
libvar_entry_t *LibVar(const char *name, const char *defaultValue);
float LibVarValue(const char *name, const char *defaultValue);
const char *LibVarString(const char *name, const char *defaultValue);
// Look-ups that create nothing: 0 and "" for a variable that does not exist.
float LibVarGetValue(const char *name);
const char *LibVarGetString(const char *name);
void LibVarSet(const char *name, const char *value);
int LibVarChanged(const char *name);
void LibVarSetNotModified(const char *name);

// ---------------------------------------------------------------------------
// The library log
// ---------------------------------------------------------------------------
// Opens the log only while library variable "log" is not 0.
void Log_Open(const char *filename);
void Log_AlwaysOpen(const char *filename);
void Log_Close();
void Log_Shutdown();
void Log_Write(const char *fmt, ...) Y_PRINTF(1, 2);
void Log_WriteTimeStamped(const char *fmt, ...) Y_PRINTF(1, 2);
FILE *Log_FilePointer();
void Log_Flush();

// ---------------------------------------------------------------------------
// CRC-16 (polynomial 0x1021, initial value 0xFFFF, not reflected)
// ---------------------------------------------------------------------------
void CRC_Init(unsigned short *crc);
void CRC_ProcessByte(unsigned short *crc, byte data);
unsigned short CRC_Value(unsigned short crc);
unsigned short CRC_ProcessString(const unsigned char *data, int length);
void CRC_ContinueProcessString(unsigned short *crc, const unsigned char *data, int length);
