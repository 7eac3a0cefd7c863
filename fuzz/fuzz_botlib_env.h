// What the bot library's fuzz targets share: a fake engine behind the
// library's import table. Printing goes nowhere, memory comes from malloc
// with every live block counted, and files are read from a small memory
// file system: the input itself (as "fuzz.c" or a path the target names)
// next to a few fixed scripts that it may include.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the import table (once) and makes the input the file at path
// ("fuzz.c" unless given). With hunk set the library may take zeroed hunk
// memory, given back by BotFuzz_Finish; without it a hunk request aborts.
void BotFuzz_Start(const uint8_t *data, size_t size, const char *path = "fuzz.c", bool hunk = false);

// Ends the input's run: frees the hunk, then aborts, as a finding, when a
// memory block or a file handle the library took is still held.
void BotFuzz_Finish();
