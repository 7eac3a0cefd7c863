// Three small defences of the server: the status-query flood guard (with
// its hand-over of persistent offenders to the host firewall), temporary
// bans of kicked addresses, and the defence log.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include "files/files.h"
#include "server/server_local.h"

int attHandle;

// ===========================================================================
// Defence log
// ===========================================================================
namespace {

constexpr int DEFENCE_LINE_MAX = 512;  // a written line, terminator included
constexpr int DEFENCE_BANNER_DASHES = 79;

// One time-stamped line: "[day-month hour:minute:second] message".
void SV_WriteDefenceLine(const char *message) {
  real_time_t now{};
  Com_RealTime(&now);
  char line[DEFENCE_LINE_MAX];
  Com_sprintf(line, sizeof(line), "[%i-%i %i:%i:%i] %s", now.tm_mday, now.tm_mon + 1, now.tm_hour, now.tm_min,
              now.tm_sec, message);
  FS_Write(line, (int)strlen(line), attHandle);
}

void SV_WriteDefenceBanner(const char *title) {
  char dashes[DEFENCE_BANNER_DASHES + 2];
  memset(dashes, '-', DEFENCE_BANNER_DASHES);
  dashes[DEFENCE_BANNER_DASHES] = '\n';
  dashes[DEFENCE_BANNER_DASHES + 1] = 0;
  SV_WriteDefenceLine(dashes);
  SV_WriteDefenceLine(title);
  SV_WriteDefenceLine(dashes);
}

}  // namespace

void SV_InitDefenceLog() {
  if (attHandle || !sv_defenceLog || !sv_defenceLog->text[0]) return;
  FS_FOpenFileByMode(sv_defenceLog->text, &attHandle, FS_MODE_APPEND_FLUSH);
  if (!attHandle) {
    Com_Printf("WARNING: Couldn't open server defence logfile %s\n", sv_defenceLog->text);
    return;
  }
  Com_Printf("Logging server defences to %s\n", sv_defenceLog->text);
  SV_WriteDefenceBanner("Start server defence logging\n");
}

void SV_CloseDefenceLog() {
  if (attHandle) {
    SV_WriteDefenceBanner("End server defence log\n");
    Com_Printf("Server attack log closed.\n");
    FS_FCloseFile(attHandle);
  }
  attHandle = 0;
}

void SV_WriteDefenceLog(const char *message) {
  if (!sv_defence) return;
  if (sv_defence->integer & 1) Com_Printf("%s", message);
  if (!(sv_defence->integer & 2)) return;
  if (!attHandle) {
    SV_InitDefenceLog();
    if (!attHandle) return;
  }
  SV_WriteDefenceLine(message);
}

// ===========================================================================
// Temporary bans
// ===========================================================================
void SV_TempBanNetAddress(net_address_t address, int seconds) {
  // A ban that would end at once or in the past bans nothing.
  if (seconds <= 0) return;

  temp_ban_slot_t *slot = nullptr;
  for (temp_ban_slot_t &candidate : svs.tempBans) {
    if (!candidate.expiresAt || candidate.expiresAt < svs.time) {
      slot = &candidate;
      break;
    }
  }
  if (!slot) {
    // All in force: the one that ends first (the first of equals) gives way.
    slot = &svs.tempBans[0];
    for (temp_ban_slot_t &candidate : svs.tempBans) {
      if (candidate.expiresAt < slot->expiresAt) slot = &candidate;
    }
  }

  // A length from the game module may be anything: the end is held at the
  // largest server time rather than wrapping into the past.
  const long long expires = (long long)svs.time + (long long)seconds * 1000;
  slot->address = address;
  slot->expiresAt = expires > INT_MAX ? INT_MAX : (int)expires;
}

int SV_TempBanIsBanned(net_address_t address) {
  for (const temp_ban_slot_t &ban : svs.tempBans) {
    if (ban.expiresAt && ban.expiresAt > svs.time && NET_CompareAdr(ban.address, address)) return 1;
  }
  return 0;
}

// ===========================================================================
// Status-query flood guard
// ===========================================================================
// The table grows by FLOOD_GROWTH records up to FLOOD_MAX_RECORDS; once
// full, the record whose window began longest ago gives way to a new
// address. Records are found through a hash of the four address bytes and
// kept in a list ordered by the start of their window (the oldest first),
// so that neither a lookup nor the choice of a record to reuse scans the
// table.
namespace {

constexpr int FLOOD_WINDOW_SECONDS = 60;
constexpr int FLOOD_STALE_SECONDS = 1800;
constexpr int FLOOD_GROWTH = 128;
constexpr int FLOOD_MAX_RECORDS = 16384;
constexpr int FLOOD_HASH_BUCKETS = 4096;  // a power of two
constexpr int FLOOD_NONE = -1;

// Links of one record; kept beside the records, index for index.
struct flood_links_t {
  int hashNext;
  int older;
  int newer;
};

struct flood_table_t {
  flood_record_t *records;
  flood_links_t *links;
  int ddosSize;  // records in use
  int maxSize;   // room
  int oldest;
  int newest;
  int buckets[FLOOD_HASH_BUCKETS];
};

flood_table_t flood;

unsigned SV_FloodHash(const byte *ip) {
  unsigned h = ((unsigned)ip[0] << 24 | (unsigned)ip[1] << 16 | (unsigned)ip[2] << 8 | ip[3]) * 2654435761u;
  return h >> 20 & (FLOOD_HASH_BUCKETS - 1);
}

int SV_FloodFind(const byte *ip) {
  for (int i = flood.buckets[SV_FloodHash(ip)]; i != FLOOD_NONE; i = flood.links[i].hashNext) {
    if (!memcmp(flood.records[i].address.ip, ip, 4)) return i;
  }
  return FLOOD_NONE;
}

void SV_FloodHashInsert(int i) {
  int &head = flood.buckets[SV_FloodHash(flood.records[i].address.ip)];
  flood.links[i].hashNext = head;
  head = i;
}

void SV_FloodHashRemove(int i) {
  int *link = &flood.buckets[SV_FloodHash(flood.records[i].address.ip)];
  while (*link != FLOOD_NONE && *link != i) link = &flood.links[*link].hashNext;
  if (*link == i) *link = flood.links[i].hashNext;
}

void SV_FloodAgeUnlink(int i) {
  flood_links_t &l = flood.links[i];
  if (l.older != FLOOD_NONE) {
    flood.links[l.older].newer = l.newer;
  } else {
    flood.oldest = l.newer;
  }
  if (l.newer != FLOOD_NONE) {
    flood.links[l.newer].older = l.older;
  } else {
    flood.newest = l.older;
  }
}

void SV_FloodAgeAppend(int i) {
  flood.links[i].older = flood.newest;
  flood.links[i].newer = FLOOD_NONE;
  if (flood.newest != FLOOD_NONE) {
    flood.links[flood.newest].newer = i;
  } else {
    flood.oldest = i;
  }
  flood.newest = i;
}

// Makes room for newSize records; false (the table as it was) when memory
// is short.
bool SV_FloodResize(int newSize) {
  flood_record_t *records =
      static_cast<flood_record_t *>(realloc(flood.records, sizeof(flood_record_t) * (size_t)newSize));
  if (!records) return false;
  flood.records = records;
  flood_links_t *links = static_cast<flood_links_t *>(realloc(flood.links, sizeof(flood_links_t) * (size_t)newSize));
  if (!links) return false;
  flood.links = links;
  if (!flood.maxSize) {
    for (int &bucket : flood.buckets) bucket = FLOOD_NONE;
    flood.oldest = flood.newest = FLOOD_NONE;
  }
  flood.maxSize = newSize;
  return true;
}

void SV_FloodWriteAddress(const char *format, const byte *ip) {
  SV_WriteDefenceLog(va(format, ip[0], ip[1], ip[2], ip[3]));
}

// A record for a new address: a stale one, else a new one, else (with the
// table at its limit) the one whose window began longest ago. FLOOD_NONE
// when memory is short.
int SV_FloodTakeRecord(int now) {
  if (!flood.maxSize && !SV_FloodResize(FLOOD_GROWTH)) return FLOOD_NONE;

  int i = flood.oldest;
  if (i != FLOOD_NONE && now - flood.records[i].windowStart > FLOOD_STALE_SECONDS) {
    SV_FloodHashRemove(i);
    SV_FloodAgeUnlink(i);
    return i;
  }
  if (flood.ddosSize == flood.maxSize && flood.maxSize < FLOOD_MAX_RECORDS) {
    int room = flood.maxSize + FLOOD_GROWTH;
    if (room > FLOOD_MAX_RECORDS) room = FLOOD_MAX_RECORDS;
    if (!SV_FloodResize(room)) return FLOOD_NONE;
    SV_WriteDefenceLog(va("[ANTI-FLOOD] Increasing my memory, thank you for your space (%d)!\n", flood.maxSize));
  }
  if (flood.ddosSize < flood.maxSize) return flood.ddosSize++;

  i = flood.oldest;
  SV_FloodHashRemove(i);
  SV_FloodAgeUnlink(i);
  return i;
}

// Addresses that are never handed to the firewall: the configured master
// servers and the senders the remote-console allow-list names.
bool SV_FloodProtectedAddress(net_address_t from) {
  if (SV_MasterIsMasterAddress(from)) return true;
  char forms[4][32];
  const byte *b = from.ip;
  Com_sprintf(forms[0], sizeof(forms[0]), "%i.%i.%i.%i", b[0], b[1], b[2], b[3]);
  Com_sprintf(forms[1], sizeof(forms[1]), "%i.%i.%i.*", b[0], b[1], b[2]);
  Com_sprintf(forms[2], sizeof(forms[2]), "%i.%i.*.*", b[0], b[1]);
  Com_sprintf(forms[3], sizeof(forms[3]), "%i.*.*.*", b[0]);
  for (const cvar_record_t *allowed : sv_rcon) {
    if (!allowed) continue;
    for (const char *form : forms) {
      if (!strcmp(allowed->text, form)) return true;
    }
  }
  return false;
}

// Runs the firewall tool found on PATH with the rule that drops everything
// from the address, and waits for it. The argument vector is built here from
// the four address bytes; no shell ever sees it.
void SV_FloodRunFirewall(const byte *ip) {
  char source[16];
  Com_sprintf(source, sizeof(source), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  char *const argv[] = {const_cast<char *>("iptables"), const_cast<char *>("-A"), const_cast<char *>("INPUT"),
                        const_cast<char *>("-j"),       const_cast<char *>("DROP"), const_cast<char *>("-s"),
                        source,                          nullptr};

  const pid_t pid = fork();
  if (pid < 0) {
    Com_Printf("WARNING: could not start iptables: %s\n", strerror(errno));
    return;
  }
  if (pid == 0) {
    // The server's sockets and files stay with the server.
    closefrom(3);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int SV_CheckForFloodAt(net_address_t from, int now) {
  if (!sv_maxGetstatusCheck->integer) return 0;
  if (Sys_IsLANAddress(from)) return 0;

  const byte *ip = from.ip;
  int i = flood.maxSize ? SV_FloodFind(ip) : FLOOD_NONE;
  if (i == FLOOD_NONE) {
    i = SV_FloodTakeRecord(now);
    if (i == FLOOD_NONE) {
      SV_WriteDefenceLog("[ANTI-FLOOD] Memory allocation failed for my memory, dafuq I should do now?\n");
      return 0;
    }
    flood_record_t *r = &flood.records[i];
    memset(r, 0, sizeof(*r));
    r->address = from;
    r->requestCount = 1;
    r->windowStart = now;
    r->floodState = 0;
    SV_FloodHashInsert(i);
    SV_FloodAgeAppend(i);
    return 0;
  }

  flood_record_t *r = &flood.records[i];
  if (now - r->windowStart > FLOOD_WINDOW_SECONDS) {
    r->requestCount = 0;
    r->floodState = 0;
    r->windowStart = now;
    SV_FloodAgeUnlink(i);
    SV_FloodAgeAppend(i);
    SV_FloodWriteAddress("[ANTI-FLOOD] User %d.%d.%d.%d is released and can getstatus again\n", ip);
    return 0;
  }

  // The count stops at its largest value instead of wrapping.
  if (r->requestCount < SHRT_MAX) r->requestCount++;
  const int limit = sv_maxGetstatusPerMinute->integer;
  if (r->requestCount <= limit) return 0;

  if (r->floodState == 0) {
    SV_WriteDefenceLog(va("[ANTI-FLOOD] %d.%d.%d.%d was flooding the server with getstatus packets (%d/%d) release "
                          "in %d seconds.\n",
                          ip[0], ip[1], ip[2], ip[3], r->requestCount, limit,
                          r->windowStart + FLOOD_WINDOW_SECONDS - now));
    r->floodState = 1;
  }

  const int firewallLimit = sv_maxGetstatusBeforeIPTABLES->integer;
  if (!firewallLimit || r->requestCount <= firewallLimit || r->floodState == 2) return 1;

  r->floodState = 2;
  if (SV_FloodProtectedAddress(from)) {
    SV_FloodWriteAddress("[ANTI-FLOOD] User %d.%d.%d.%d is a master server or may use rcon, not inserting into "
                         "iptables.\n",
                         ip);
    return 1;
  }
  SV_WriteDefenceLog(va("[ANTI-FLOOD] User %d.%d.%d.%d crossed the line with %d packtes, inserting into iptables.\n",
                        ip[0], ip[1], ip[2], ip[3], r->requestCount));
  SV_FloodRunFirewall(ip);
  return 1;
}

void SV_DefenceReset() {
  free(flood.records);
  free(flood.links);
  flood = flood_table_t{};
  memset(svs.tempBans, 0, sizeof(svs.tempBans));
}

int SV_CheckForFlood(net_address_t from) { return SV_CheckForFloodAt(from, Com_RealTime(nullptr)); }
