// The tracker, authorization and self-update clients.
#pragma once

void KR_Init();
void KR_ServerStart();
void KR_ServerStop();
void KR_Frame(int msec);
