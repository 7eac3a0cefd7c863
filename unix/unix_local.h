// Host-layer declarations shared by the files of unix/.
#pragma once

#include <cstddef>

// Restores the terminal settings saved at console set-up and writes
// "Shutdown tty console\n" to standard error when raw mode is on. Only
// async-signal-safe calls: the signal handler uses it.
void Sys_ConsoleSignalRestore();

// Restores standard input's file-status flags saved before it was made
// non-blocking. Async-signal-safe.
void Sys_RestoreStdinFlags();

// Makes standard input non-blocking, remembering its flags first.
void Sys_SetNonBlockingStdin();

// Writes all of a text to a descriptor. Standard input is non-blocking, and
// on a terminal it shares its open file with standard output and error, so
// a write may find no room for a moment: wait for room rather than lose text.
void Sys_WriteAll(int fd, const char *text, size_t length);
