// Stand-in for the module host until it is built.
#include "modules/modules.h"

void VM_Init() {}
void VM_Clear() {}
