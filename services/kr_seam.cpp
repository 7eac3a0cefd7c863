// Stand-in for the tracker client until it is built.
#include "services/services.h"

void KR_Init() {}
void KR_ServerStart() {}
void KR_ServerStop() {}
void KR_Frame(int) {}
