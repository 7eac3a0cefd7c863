// The test game's use of the bot library's navigation, driven as a game
// drives it, and probes of the navigation slots.
//
// While the cvar "tg_navload" is nonzero and the init call has set the bot
// library up (cvar "tg_botlibinit"), the init call hands the library the
// map's checksum as the library variable "sv_mapChecksum" (trap 202; the
// server's cvar "sv_mapChecksum", or the text of the cvar "tg_navchecksum"
// when that is not empty), then the pairs of words of the cvar "tg_navvars"
// as further library variables ("forcewrite 1"), and loads the map named by
// the cvar "mapname" (trap 206), printing "tg nav load <result>". While both cvars are nonzero
// (also after a map restart, which keeps the library's map) every game frame
// starts the library's frame with the level time in seconds (trap 205) and
// updates each probe entity (trap 207).
//
// Probes (sub-commands of "tg_botlib"; vectors are three numbers):
//   navpoint p                      "tg nav point <area>" (trap 308)
//   navline start end [max]         "tg nav line <count> <area>@<x>,<y>,<z> ..."
//                                   areas crossed and their entry points (309)
//   navbox mins maxs [max]          "tg nav box <count> <area> ..." (310)
//   navcenter area                  "tg nav center <x> <y> <z>" (311); an
//                                   untouched vector reads 12345 12345 12345
//   navwaypoint area                "tg nav waypoint <result>" (312)
//   navpresence type                "tg nav presence <mins> <maxs>" (305)
//   navstand start end              the engine's trace of a standing player's
//                                   box (-18 -18 -24 .. 18 18 48) against solid
//                                   (trap 26): "tg nav stand fraction=.. end=..
//                                   startsolid=.."
//   navstate                        "tg nav state driven=.. initialized=..
//                                   time=.." (frames driven; traps 304, 306)
//   navent n origin half [solid]    entity n becomes a probe entity: a box of
//                                   the half-size around origin, solid 2 by
//                                   default, updated every frame from the next
//                                   one on: "tg nav ent <n>"
//   navents first count origin half probe entities first .. first+count-1,
//                                   all alike: "tg nav ents <count>"
//   navinfo n                       "tg nav info valid=.. number=.. origin=..
//                                   lastvis=.. mins=.. maxs=.. solid=.."
//                                   (trap 303)
// A list probe given a size of 0 or less prints the count and whether the
// game's list was written: "tg nav line 0 untouched".
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"

namespace {

int (*nav_syscall)(int, ...);

constexpr int kMaxProbeEntities = 1024;
constexpr int kMaxList = 256;
constexpr int kText = 1024;
constexpr float kUntouched = 12345;

tg_entity_state_t probeStates[kMaxProbeEntities];
bool probeUsed[kMaxProbeEntities];
bool navDriven;  // frames are driven

constexpr auto &W = TG_Word;
constexpr auto &Bits = TG_Bits;

constexpr tg_print_t Print{&nav_syscall, 8192};

int Argc() { return nav_syscall(GAMETRAP_ARGC); }

const char *Argv(int n) {
  static char buffers[8][kText];
  static int next;
  char *b = buffers[next++ & 7];
  nav_syscall(GAMETRAP_ARGV, n, W(b), kText);
  return b;
}

int ArgInt(int n, int fallback) { return n < Argc() ? atoi(Argv(n)) : fallback; }
float ArgFloat(int n) { return n < Argc() ? static_cast<float>(atof(Argv(n))) : 0.0f; }

void ArgVector(int n, vector3_t v) {
  for (int i = 0; i < 3; i++) v[i] = ArgFloat(n + i);
}

void CvarText(const char *name, char *buffer, int size) {
  buffer[0] = 0;
  nav_syscall(GAMETRAP_CVAR_STRING_BUFFER, W(name), W(buffer), size);
}

bool Driven() {
  return nav_syscall(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_navload")) != 0 &&
         nav_syscall(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_botlibinit")) != 0;
}

// Appends to a line of output without running past its end.
void Append(char *line, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void Append(char *line, int size, const char *format, ...) {
  const int used = static_cast<int>(strlen(line));
  if (used >= size - 1) return;
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, static_cast<size_t>(size - used), format, args);
  va_end(args);
}

void SetProbeEntity(int n, const vector3_t origin, const vector3_t half, int solid) {
  tg_entity_state_t &s = probeStates[n];
  memset(&s, 0, sizeof(s));
  for (int k = 0; k < 3; k++) {
    s.origin[k] = origin[k];
    s.old_origin[k] = origin[k];
    s.mins[k] = -half[k];
    s.maxs[k] = half[k];
  }
  s.solid = solid;
  probeUsed[n] = true;
}

void ProbeLine() {
  vector3_t start, end;
  ArgVector(2, start);
  ArgVector(5, end);
  const int max = ArgInt(8, kMaxList);
  static int areas[kMaxList];
  static vector3_t points[kMaxList];
  for (int &a : areas) a = -7;
  const int count = nav_syscall(TRAP_TRACE_AREAS, W(start), W(end), W(areas), W(points),
                                max < kMaxList ? max : kMaxList);
  char line[8192];
  snprintf(line, sizeof(line), "tg nav line %i", count);
  if (max <= 0) {
    Append(line, sizeof(line), areas[0] == -7 ? " untouched" : " written");
  }
  for (int i = 0; i < count && i < kMaxList; i++) {
    Append(line, sizeof(line), " %i@%g,%g,%g", areas[i], points[i][0], points[i][1], points[i][2]);
  }
  Print("%s\n", line);
}

void ProbeBox() {
  vector3_t mins, maxs;
  ArgVector(2, mins);
  ArgVector(5, maxs);
  const int max = ArgInt(8, kMaxList);
  static int areas[kMaxList];
  for (int &a : areas) a = -7;
  const int count = nav_syscall(TRAP_BOX_AREAS, W(mins), W(maxs), W(areas),
                                max < kMaxList ? max : kMaxList);
  char line[4096];
  snprintf(line, sizeof(line), "tg nav box %i", count);
  if (max <= 0) Append(line, sizeof(line), areas[0] == -7 ? " untouched" : " written");
  for (int i = 0; i < count && i < kMaxList; i++) Append(line, sizeof(line), " %i", areas[i]);
  Print("%s\n", line);
}

void ProbeInfo(int n) {
  tg_entity_info_t info;
  memset(&info, 0x55, sizeof(info));
  nav_syscall(TRAP_NAV_ENTITY_INFO, n, W(&info));
  Print("tg nav info valid=%i number=%i origin=%g %g %g lastvis=%g %g %g mins=%g %g %g maxs=%g %g %g solid=%i\n",
        info.valid, info.number, info.origin[0], info.origin[1], info.origin[2], info.lastvisorigin[0],
        info.lastvisorigin[1], info.lastvisorigin[2], info.mins[0], info.mins[1], info.mins[2], info.maxs[0],
        info.maxs[1], info.maxs[2], info.solid);
}

}  // namespace

void TG_NavprobeInit(int (*syscall)(int, ...)) {
  nav_syscall = syscall;
  memset(probeUsed, 0, sizeof(probeUsed));
  if (!Driven()) return;
  char checksum[kText];
  CvarText("tg_navchecksum", checksum, sizeof(checksum));
  if (!checksum[0]) CvarText("sv_mapChecksum", checksum, sizeof(checksum));
  nav_syscall(GAMETRAP_BOTLIB_LIBVAR_SET, W("sv_mapChecksum"), W(checksum));
  char vars[kText];
  CvarText("tg_navvars", vars, sizeof(vars));
  char *save = nullptr;
  for (char *name = strtok_r(vars, " ", &save); name; name = strtok_r(nullptr, " ", &save)) {
    char *value = strtok_r(nullptr, " ", &save);
    nav_syscall(GAMETRAP_BOTLIB_LIBVAR_SET, W(name), W(value ? value : ""));
  }
  char mapname[kText];
  CvarText("mapname", mapname, sizeof(mapname));
  Print("tg nav load %i\n", nav_syscall(GAMETRAP_BOTLIB_LOAD_MAP, W(mapname)));
}

void TG_NavprobeFrame(int (*syscall)(int, ...), int levelTime) {
  nav_syscall = syscall;
  navDriven = Driven();
  if (!navDriven) return;
  nav_syscall(GAMETRAP_BOTLIB_START_FRAME, Bits(static_cast<float>(levelTime) / 1000.0f));
  for (int n = 0; n < kMaxProbeEntities; n++) {
    if (probeUsed[n]) nav_syscall(GAMETRAP_BOTLIB_UPDATE_ENTITY, n, W(&probeStates[n]));
  }
}

bool TG_NavprobeCommand(int (*syscall)(int, ...), const char *sub) {
  nav_syscall = syscall;
  if (!strcmp(sub, "navpoint")) {
    vector3_t p;
    ArgVector(2, p);
    Print("tg nav point %i\n", nav_syscall(TRAP_POINT_AREA, W(p)));
  } else if (!strcmp(sub, "navline")) {
    ProbeLine();
  } else if (!strcmp(sub, "navbox")) {
    ProbeBox();
  } else if (!strcmp(sub, "navcenter")) {
    vector3_t c = {kUntouched, kUntouched, kUntouched};
    nav_syscall(TRAP_AREA_CENTER, ArgInt(2, 0), W(c));
    Print("tg nav center %g %g %g\n", c[0], c[1], c[2]);
  } else if (!strcmp(sub, "navwaypoint")) {
    vector3_t p = {kUntouched, kUntouched, kUntouched};
    Print("tg nav waypoint %i\n", nav_syscall(TRAP_AREA_WAYPOINT, ArgInt(2, 0), W(p)));
  } else if (!strcmp(sub, "navpresence")) {
    vector3_t mins, maxs;
    nav_syscall(TRAP_PRESENCE_BOX, ArgInt(2, 0), W(mins), W(maxs));
    Print("tg nav presence %g %g %g %g %g %g\n", mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]);
  } else if (!strcmp(sub, "navstand")) {
    vector3_t start, end;
    ArgVector(2, start);
    ArgVector(5, end);
    const vector3_t mins = {-18, -18, -24}, maxs = {18, 18, 48};
    trace_result_t tr;
    memset(&tr, 0, sizeof(tr));
    nav_syscall(GAMETRAP_TRACE, W(&tr), W(start), W(mins), W(maxs), W(end), NO_ENTITY_NUMBER, 1);
    Print("tg nav stand fraction=%.4f end=%.3f %.3f %.3f startsolid=%i\n", tr.fraction, tr.endPos[0], tr.endPos[1],
          tr.endPos[2], tr.startSolid);
  } else if (!strcmp(sub, "navstate")) {
    const int initialized = nav_syscall(TRAP_NAV_INITIALIZED);
    const int time = nav_syscall(TRAP_NAV_TIME);
    float seconds;
    memcpy(&seconds, &time, sizeof(seconds));
    Print("tg nav state driven=%i initialized=%i time=%g\n", navDriven ? 1 : 0, initialized, seconds);
  } else if (!strcmp(sub, "navent") || !strcmp(sub, "navents")) {
    const bool many = sub[6] == 's';
    const int first = ArgInt(2, 0);
    const int count = many ? ArgInt(3, 0) : 1;
    const int at = many ? 4 : 3;
    vector3_t origin, half;
    ArgVector(at, origin);
    ArgVector(at + 3, half);
    const int solid = ArgInt(at + 6, 2);
    int set = 0;
    for (int n = first; n < first + count; n++) {
      if (n < 0 || n >= kMaxProbeEntities) continue;
      SetProbeEntity(n, origin, half, solid);
      set++;
    }
    if (many) {
      Print("tg nav ents %i\n", set);
    } else {
      Print("tg nav ent %i\n", set ? first : -1);
    }
  } else if (!strcmp(sub, "navinfo")) {
    ProbeInfo(ArgInt(2, 0));
  } else {
    return false;
  }
  return true;
}
