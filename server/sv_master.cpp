// Reports to the master servers of a public dedicated server: a heartbeat
// every five minutes of server time, the flatline when the map ends, and
// the game-complete report with the player list on request.
#include "server/server_local.h"
#include "services/services.h"

namespace {

constexpr int MASTER_COUNT = 5;

// The address of each master cvar, valid while its resolved flag is set and
// the cvar has not changed since.
net_address_t masterAddress[MASTER_COUNT];
bool masterResolved[MASTER_COUNT];

// Whether master i may be used; resolves its name again after a change. A
// name that does not resolve is printed once and emptied, so that it is
// not tried again until set anew.
bool SV_ResolveMaster(int i) {
  cvar_record_t *cv = sv_master[i];
  if (!cv || !cv->text[0]) return false;
  if (!cv->modified && masterResolved[i]) return true;

  cv->modified = 0;
  masterResolved[i] = false;
  Com_Printf("Resolving %s\n", cv->text);
  net_address_t address;
  if (!NET_StringToAdr(cv->text, &address)) {
    Com_Printf("Couldn't resolve address: %s\n", cv->text);
    Cvar_Set(cv->name, "");
    cv->modified = 0;
    return false;
  }
  if (!strchr(cv->text, ':')) address.port = BigShort(MASTER_SERVER_PORT);
  address.socketOrigin = 0;
  Com_Printf("%s resolved to %i.%i.%i.%i:%i\n", cv->text, address.ip[0], address.ip[1], address.ip[2],
             address.ip[3], (unsigned short)BigShort((short)address.port));
  masterAddress[i] = address;
  masterResolved[i] = true;
  return true;
}

net_address_t SV_ThroughExtraSocket(net_address_t address) {
  address.socketOrigin = 1;
  return address;
}

}  // namespace

void SV_MasterHeartbeat(const char *gameName) {
  if (!com_dedicated || com_dedicated->integer != 2) return;
  if (svs.time < svs.heartbeatDue) return;
  svs.heartbeatDue = svs.time + HEARTBEAT_INTERVAL_MSEC;

  const cvar_record_t *extraPort = Cvar_Get("net_port_extra", "0", CVF_ARCHIVE);
  for (int i = 0; i < MASTER_COUNT; i++) {
    if (!SV_ResolveMaster(i)) continue;
    Com_Printf("Sending heartbeat to %s\n", sv_master[i]->text);
    NET_OutOfBandPrint(NET_SIDE_SERVER, masterAddress[i], "heartbeat %s\n", gameName);
    if (extraPort->integer) {
      NET_OutOfBandPrint(NET_SIDE_SERVER, SV_ThroughExtraSocket(masterAddress[i]), "heartbeat %s\n", gameName);
    }
  }
}

void SV_MasterShutdown() {
  svs.heartbeatDue = HEARTBEAT_FLATLINE_DUE;
  SV_MasterHeartbeat(HEARTBEAT_FLATLINE);
}

void SV_MasterGameCompleteStatus() {
  if (!com_dedicated || com_dedicated->integer != 2) return;
  for (int i = 0; i < MASTER_COUNT; i++) {
    if (!SV_ResolveMaster(i)) continue;
    Com_Printf("Sending gameCompleteStatus to %s\n", sv_master[i]->text);
    SVC_GameCompleteStatus(masterAddress[i]);
    // With no extra socket this send does nothing.
    SVC_GameCompleteStatus(SV_ThroughExtraSocket(masterAddress[i]));
  }
  KR_MapEnd();
}

bool SV_MasterIsMasterAddress(net_address_t address) {
  // Only addresses the reports have resolved: the check itself never waits
  // for a name look-up.
  for (int i = 0; i < MASTER_COUNT; i++) {
    if (!masterResolved[i] || !sv_master[i] || !sv_master[i]->text[0]) continue;
    if (masterAddress[i].type == ADDRESS_IP && !memcmp(masterAddress[i].ip, address.ip, 4)) return true;
  }
  return false;
}
