// Script source handles and global defines as the boundary reaches them,
// until the precompiler is part of the library (botlib/script_seams.cpp).
#pragma once

#include "botlib/botlib.h"

int PC_AddGlobalDefine(const char *string);
void PC_RemoveAllGlobalDefines();
int PC_LoadSourceHandle(const char *filename);
int PC_FreeSourceHandle(int handle);
int PC_ReadTokenHandle(int handle, pc_handle_token_t *pc_token);
int PC_SourceFileAndLine(int handle, char *filename, int *line);
void PC_UnreadLastTokenHandle(int handle);
void PC_CheckOpenSourceHandles();
