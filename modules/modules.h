// The module host: the table of loaded game-logic modules.
#pragma once

void VM_Init();
void VM_Clear();
