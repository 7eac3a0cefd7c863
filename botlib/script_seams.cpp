// Script source handles and global defines while the precompiler is not
// part of the library: no define is parsed, no source opens, and every
// handle is a bad one. The precompiler replaces this file.
#include "botlib/script_seams.h"

#include <cstring>

int PC_AddGlobalDefine(const char *) { return 0; }
void PC_RemoveAllGlobalDefines() {}
int PC_LoadSourceHandle(const char *) { return 0; }
int PC_FreeSourceHandle(int) { return 0; }
int PC_ReadTokenHandle(int, pc_handle_token_t *token) {
  if (token) memset(token, 0, sizeof(*token));
  return 0;
}
int PC_SourceFileAndLine(int, char *filename, int *line) {
  if (filename) filename[0] = 0;
  if (line) *line = 0;
  return 0;
}
void PC_UnreadLastTokenHandle(int) {}
void PC_CheckOpenSourceHandles() {}
