// The game server's own records, globals and functions: what the server's
// files share among themselves. Other subsystems see only server/server.h.
#pragma once

#include "collision/collision.h"
#include "core/core.h"
#include "net/net.h"
#include "server/server.h"

struct vm_t;
struct shared_entity_t;
struct game_client_t;

// ===========================================================================
// Limits
// ===========================================================================
constexpr int MAX_CLIENTS = 64;                  // upper bound of sv_maxclients
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int MAX_RELIABLE_COMMANDS = 256;       // per-client ring of server commands
constexpr int MAX_SNAPSHOT_FRAMES = 32;          // snapshot frames kept per client
constexpr int SNAPSHOT_FRAME_MASK = MAX_SNAPSHOT_FRAMES - 1;
constexpr int MAX_CHALLENGES = 1024;
constexpr int MAX_TEMP_BANS = 64;
constexpr int MAX_NAME_LENGTH = 36;              // slot name, terminator included
constexpr int MAX_SERVER_TAGS = 256;             // entries of sv.tags (255 usable)
constexpr int MAX_TAG_FILES = 64;
constexpr int DOWNLOAD_WINDOW = 8;               // unacknowledged download blocks
constexpr int DOWNLOAD_BLOCK_SIZE = 2048;
constexpr int MAX_SNAPSHOT_ENTITIES = 2048;      // entity numbers in one snapshot
constexpr int SNAPSHOT_ENTITIES_PER_CLIENT = 2048;       // ring entries per slot, dedicated
constexpr int SNAPSHOT_ENTITIES_PER_CLIENT_LISTEN = 256;  // ring entries per slot, otherwise
constexpr int ENTITY_CLUSTER_LIMIT = 16;
constexpr int LOAD_SAMPLE_FRAMES = 600;
constexpr int LOAD_SAMPLE_COUNT = 6;
constexpr int BPS_WINDOW = 20;
constexpr int SERVER_TIME_WRAP = 0x70000000;
constexpr int SNAPSHOT_ENTITY_WRAP = 0x7FFFFFFE;
constexpr int PING_UNKNOWN = 999;
constexpr int STATUS_PLAYER_LIST_MAX = 32767;    // characters of a status player list
constexpr int QUERY_CHALLENGE_MAX = 128;         // characters of a query's challenge argument
constexpr int RCON_CAPTURE_BUFFER = 240;
constexpr int RCON_INTERVAL_MSEC = 500;

// Fixed configstring indexes the engine writes.
constexpr int CONFIGSTRING_SERVERINFO = 0;
constexpr int CONFIGSTRING_SYSTEMINFO = 1;
constexpr int CONFIGSTRING_RESTART_TIME = 5;
constexpr int CONFIGSTRING_MATCHINFO = 21;

// Longest configstring sent as one "cs" command; longer ones go in chunks.
constexpr int CONFIGSTRING_CHUNK = 999;
// Longest reliable command queued by SV_SendServerCommand.
constexpr int MAX_RELIABLE_COMMAND_TEXT = 1022;

// Game names of the master-server heartbeats.
#define HEARTBEAT_GAME "Orvale-1"
#define HEARTBEAT_FLATLINE "OVFlatline-1"
// Version text reported in status replies.
#define SERVER_VERSION_TEXT "OV 3.00 - KR 0.7.4 linux-i386"

constexpr int MASTER_SERVER_PORT = 27950;
constexpr int HEARTBEAT_INTERVAL_MSEC = 300 * 1000;
constexpr int HEARTBEAT_NOW = -9999999;
constexpr int HEARTBEAT_FLATLINE_DUE = -9999;

// Server-to-client ops.
enum server_op_t {
  SERVER_OP_NOP = 1,
  SERVER_OP_GAMESTATE = 2,
  SERVER_OP_CONFIGSTRING = 3,
  SERVER_OP_BASELINE = 4,
  SERVER_OP_COMMAND = 5,
  SERVER_OP_DOWNLOAD = 6,
  SERVER_OP_SNAPSHOT = 7,
  SERVER_OP_END = 8,
};

// Client-to-server ops.
enum client_op_t {
  CLIENT_OP_MOVE = 2,
  CLIENT_OP_MOVE_NO_DELTA = 3,
  CLIENT_OP_COMMAND = 4,
  CLIENT_OP_END = 5,
};
constexpr int MAX_PACKET_USERCMDS = 32;

// ===========================================================================
// States
// ===========================================================================
// client_state_t: server/server.h.

enum server_state_t {
  SERVER_NO_MAP = 0,
  SERVER_LOADING = 1,  // a map is being loaded or restarted
  SERVER_RUNNING = 2,
};

// ===========================================================================
// Records
// ===========================================================================
// One snapshot as sent to a client; selected by the outgoing sequence & 31.
struct client_frame_t {
  int areaByteCount;
  byte areaBits[MAX_MAP_AREA_BYTES];  // inverted: a set bit marks an area not visible
  player_state_t playerState;
  int entityCount;
  int entityStart;  // svs.nextSnapshotEntities when the frame was built
  int sentTime;     // svs.time when the message left
  int ackTime;      // svs.time when acknowledged; -1 until then
  int messageSize;
};

// A message waiting for the channel to finish the fragments of an earlier
// one (a main-zone block).
struct queued_message_t {
  msg_t message;
  byte data[MAX_MESSAGE_LENGTH];
  char commandText[MAX_STRING_CHARS];  // clientCommandText when queued: the scramble key
  queued_message_t *next;
};

// One client slot; svs.clients holds sv_maxclients of them.
struct client_slot_t {
  int state;  // client_state_t
  char userinfo[MAX_STRING_CHARS];
  char serverCommandRing[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];  // command n in n & 255
  int serverCommandSeq;   // last reliable server command queued
  int serverCommandAck;   // last one the client acknowledged
  int serverCommandSent;  // last one written into a message
  int ackedMessage;       // last server message the client acknowledged
  int pendingBinaryLength;
  byte pendingBinary[MAX_MESSAGE_LENGTH];
  int pendingBinaryOverflow;
  int gamestateSequence;  // channel outgoing sequence of the gamestate; -1 at connect
  int challenge;          // connection challenge; also the scramble key
  user_cmd_t lastCmd;
  int clientCommandSeq;   // last executed reliable client command
  char clientCommandText[MAX_STRING_CHARS];
  shared_entity_t *gameEntity;  // NULL before the client enters the world
  char name[MAX_NAME_LENGTH];
  // In-band download.
  char downloadFile[MAX_GAME_PATH];
  int downloadHandle;
  int downloadLength;
  int downloadBytesRead;
  int blockAcked;
  int blockRead;
  int blockSent;
  int blockSentEnd;  // one past the highest block transmitted: acknowledgements stay below it
  byte *blockBuffers[DOWNLOAD_WINDOW];
  int blockLengths[DOWNLOAD_WINDOW];
  int endBlockQueued;
  int lastBlockTime;
  // Web download.
  int webCapable;
  char redirectUrl[MAX_OS_PATH];
  int redirectSent;
  int redirectAccepted;
  int redirectFailed;
  // Timing.
  int deltaBase;       // message to delta snapshots from; -1 = none
  int floodDeadline;   // svs.time before which further commands do not reach the game
  int lastHeard;       // svs.time of the last packet
  int connectTime;     // svs.time of the last connect
  int snapshotDue;     // svs.time of the next snapshot; -1 = at once
  int rateLimited;
  int lateFrames;      // frames in a row past the time-out
  client_frame_t snapshotFrames[MAX_SNAPSHOT_FRAMES];
  int ping;
  int rate;
  int snapshotInterval;
  // Pure check.
  int pakCheckPassed;
  int pakReplyReceived;
  net_channel_t netchan;
  queued_message_t *fragmentQueueHead;
  queued_message_t *fragmentQueueTail;
  int downloadNotices;  // bit 0: redirect line not printed yet; bit 1: beginning line
  int protocol;
};

struct challenge_slot_t {
  net_address_t address;
  int challenge;
  int createdTime;
  int replyTime;
  int firstSeen;
  int measuredPing;  // 0 = not measured
  int connected;
};

struct temp_ban_slot_t {
  net_address_t address;
  int expiresAt;  // svs.time at which the ban ends; 0 = free
};

// State from SV_Startup to SV_Shutdown, across map changes.
struct server_persistent_t {
  int initialized;
  int time;            // server time in milliseconds
  int snapshotToggle;  // bit value 4, flipped at every spawn and restart
  client_slot_t *clients;
  int numSnapshotEntities;
  int nextSnapshotEntities;  // ring entries ever written
  entity_state_t *snapshotEntities;
  int heartbeatDue;
  challenge_slot_t challenges[MAX_CHALLENGES];
  net_address_t rconReplyAddress;
  temp_ban_slot_t tempBans[MAX_TEMP_BANS];
  net_address_t authServerAddress;
  int loadSamples[LOAD_SAMPLE_COUNT];
  int loadSampleCount;
  int loadBusyMsec;
  int loadFrames;
  int serverLoad;  // per cent of the frame budget; -1 = unknown
};

// Where an entity lies in the world and what clients may see of it.
struct world_sector_t;
struct server_entity_t {
  world_sector_t *worldSector;  // NULL while unlinked
  server_entity_t *nextInSector;
  entity_state_t baseline;
  int clusterCount;
  int clusters[ENTITY_CLUSTER_LIMIT];
  int overflowCluster;
  int area;
  int secondArea;  // -1 = none
  int snapshotStamp;
  int sourceCluster;
};

struct tag_t {
  char name[MAX_GAME_PATH];
  vector3_t origin;
  vector3_t axis[3];
};

struct tag_file_t {
  char name[MAX_GAME_PATH];
  int firstTag;
  int tagCount;
};

// State of the current map, cleared at every spawn and at shutdown.
struct server_level_t {
  int state;  // server_state_t
  int restarting;
  int serverId;
  int previousServerId;
  int checksumSeed;
  int seedServerId;
  int snapshotStamp;
  int residualMsec;
  char *configstrings[MAX_CONFIGSTRINGS];
  int configstringChanged[MAX_CONFIGSTRINGS];
  server_entity_t serverEntities[MAX_ENTITIES];
  const char *entityTextCursor;
  shared_entity_t *gameEntities;
  int gameEntityStride;
  int gameEntityCount;
  game_client_t *gameClients;
  int gameClientStride;
  int restartDue;  // svs.time of a delayed restart; 0 = none
  int bpsWindow[BPS_WINDOW];
  int bpsFrameCount;
  int bpsFrameBytes;
  int bpsPeak;
  int ubpsWindow[BPS_WINDOW];
  int ubpsFrameBytes;
  int ubpsPeak;
  float compressionSum;
  int bpsReportCount;
  tag_t tags[MAX_SERVER_TAGS];
  tag_file_t tagFiles[MAX_TAG_FILES];
  int tagFileCount;
  int tagCount;
};

// One address tracked by the status-query flood guard.
struct flood_record_t {
  net_address_t address;
  short reserved;
  short requestCount;
  int windowStart;  // wall-clock seconds
  short floodState;  // 0 normal, 1 reported, 2 handed to the firewall
};

// Entity numbers chosen for one snapshot.
struct snapshot_entity_numbers_t {
  int count;
  int numbers[MAX_SNAPSHOT_ENTITIES];
};

// ===========================================================================
// Globals
// ===========================================================================
extern server_persistent_t svs;
extern server_level_t sv;
extern vm_t *gvm;
extern int attHandle;  // defence log handle, 0 = closed

// Cvars registered by SV_Init, declared from their table.
#define SV_CVAR(variable, name, value, flags) extern cvar_record_t *variable;
#define SV_CVAR_AT(pointer, name, value, flags)
#include "server/sv_cvar_table.h"
#undef SV_CVAR
#undef SV_CVAR_AT
extern cvar_record_t *sv_master[5];  // "sv_master1" .. "sv_master5"
extern cvar_record_t *sv_rcon[5];    // "sv_rcon1" .. "sv_rcon5"
// The default of "g_gametype": the game information's default game type.
const char *SV_DefaultGameTypeText();

// ===========================================================================
// Server records, start-up, map spawn and shutdown (sv_init.cpp)
// ===========================================================================
void SV_Startup();
void SV_BoundMaxClients(int minimum);
void SV_ChangeMaxClients();
void SV_SpawnServer(const char *mapName, int killBots);
void SV_ClearServer();
void SV_CreateBaseline();
void SV_SetExpectedHunkUsage(const char *mapPath);
void SV_TouchCGameDLL();
void SV_FinalCommand(const char *text, int disconnect);
// SV_Init and SV_Shutdown: server/server.h.

// A client is a bot by its channel's peer (map spawn, pause check) or, once
// it has a game entity, by that entity's server flags.
bool SV_IsBotPeer(const client_slot_t *cl);
bool SV_IsBotEntity(const client_slot_t *cl);
// The slot's number in svs.clients.
inline int SV_ClientNum(const client_slot_t *cl) {
  Y_ASSERT(svs.clients && cl >= svs.clients && cl < svs.clients + MAX_CLIENTS);
  return (int)(cl - svs.clients);
}
// The score of a slot: the first persistent value of its game client, 0
// when the game has declared no client array.
int SV_ClientScore(int clientNum);

// ===========================================================================
// Server frame, time-outs, pings and load (sv_main.cpp)
// ===========================================================================
void SV_CheckTimeouts();
void SV_CalcPings();
int SV_CheckPaused();
// SV_Frame: server/server.h.

// ===========================================================================
// Configstrings and reliable server commands (sv_configstrings.cpp)
// ===========================================================================
void SV_SetConfigstring(int index, const char *text);
void SV_SetConfigstringNoUpdate(int index, const char *text);
void SV_GetConfigstring(int index, char *buffer, int bufferSize);
void SV_UpdateConfigStrings();
void SV_GetUserinfo(int clientNum, char *buffer, int bufferSize);
void SV_SetUserinfo(int clientNum, const char *text);
void SV_AddServerCommand(client_slot_t *cl, const char *text);
void SV_SendServerCommand(client_slot_t *cl, const char *format, ...) Y_PRINTF(2, 3);
const char *SV_ExpandNewlines(const char *text);

// ===========================================================================
// Connectionless packets and remote console (sv_connectionless.cpp)
// ===========================================================================
void SV_ConnectionlessPacket(net_address_t from, msg_t *msg);
void SVC_Status(net_address_t from);
void SVC_Info(net_address_t from);
void SVC_GameCompleteStatus(net_address_t to);
void SVC_RemoteCommand(net_address_t from, msg_t *msg);
void SV_FlushRedirect(char *text);
// Ends a remote-console capture that a dropping error interrupts: what was
// captured goes to the requester before the map is shut down.
void SV_EndRedirectOnError();
// SV_PacketEvent: server/server.h.

// ===========================================================================
// Status-query flood guard, temporary bans and defence log
// ===========================================================================
int SV_CheckForFlood(net_address_t from);
void SV_TempBanNetAddress(net_address_t address, int seconds);
int SV_TempBanIsBanned(net_address_t address);
void SV_WriteDefenceLog(const char *message);
void SV_InitDefenceLog();
void SV_CloseDefenceLog();
// The guard at a given wall-clock second (SV_CheckForFlood reads the clock).
int SV_CheckForFloodAt(net_address_t from, int now);
// Forgets every tracked address and every temporary ban (the tests start
// each case from nothing).
void SV_DefenceReset();

// ===========================================================================
// Master server reports
// ===========================================================================
void SV_MasterHeartbeat(const char *gameName);
void SV_MasterShutdown();
void SV_MasterGameCompleteStatus();
// Whether the four address bytes are those of a configured master server.
bool SV_MasterIsMasterAddress(net_address_t address);

// ===========================================================================
// Server channel wrapper
// ===========================================================================
int SV_Netchan_Process(client_slot_t *cl, msg_t *msg);
void SV_Netchan_Transmit(client_slot_t *cl, msg_t *msg);
void SV_Netchan_TransmitNextFragment(client_slot_t *cl);
// Frees the messages waiting behind fragments (a slot cleared for a new
// connection, a slot freed).
void SV_Netchan_FreeQueue(client_slot_t *cl);
// The rolling key over data[start, end), both directions; text is a key
// text inside an array of textSize bytes.
void SV_Netchan_Scramble(byte *data, int start, int end, int key, const char *text, int textSize);

// ===========================================================================
// Snapshots and rate control
// ===========================================================================
void SV_SendClientMessages();
void SV_SendClientSnapshot(client_slot_t *cl);
void SV_SendClientIdle(client_slot_t *cl);
void SV_UpdateServerCommandsToClient(client_slot_t *cl, msg_t *msg);
void SV_SendMessageToClient(msg_t *msg, client_slot_t *cl);
void SV_AddEntitiesVisibleFromPoint(const vector3_t origin, client_frame_t *frame,
                                    snapshot_entity_numbers_t *list);
void SV_AddEntToSnapshot(shared_entity_t *viewer, server_entity_t *svEnt, shared_entity_t *gEnt,
                         snapshot_entity_numbers_t *list);
int SV_QsortEntityNumbers(const void *a, const void *b);
// Milliseconds a message of messageSize bytes occupies the client's byte
// rate (capped by sv_maxRate, or sv_dl_maxRate while it downloads).
int SV_RateMsec(client_slot_t *cl, int messageSize);

// ===========================================================================
// Operator commands (sv_ccmds.cpp)
// ===========================================================================
void SV_AddOperatorCommands();
void SV_RemoveOperatorCommands();
void SV_Heartbeat_f();
void SV_Status_f();
void SV_Serverinfo_f();
void SV_Systeminfo_f();
void SV_DumpUser_f();
void SV_SendCmdToClient_f();
void SV_MapRestart_f();
void SV_FieldInfo_f();
void SV_Map_f();
void SV_GameCompleteStatus_f();
void SV_KillServer_f();
void SV_RestartSerever_f();
void SV_ConSay_f();
// Whether "map_restart" may restart from game state current into the
// requested one (the game module's numbering); rewrites requested to the
// value to be stored in the cvar "gamestate".
bool SV_RestartGameStateAllowed(int current, int *requested);

// ===========================================================================
// Tag files
// ===========================================================================
int SV_LoadTag(const char *path);

// ===========================================================================
// Challenges, connection and client slots
// ===========================================================================
void SV_GetChallenge(net_address_t from);
void SV_DirectConnect(net_address_t from);
void SV_DropClient(client_slot_t *cl, const char *reason);
void SV_SendClientGameState(client_slot_t *cl);
// Puts the slot into the world: active, bound to its game entity, a full
// snapshot due now, cmd as its last command, then the game's client begin.
// Clients enter with their first move (or their last one at a map restart),
// bots carried over to a new map with their last command.
void SV_ClientEnterWorld(client_slot_t *cl, const user_cmd_t *cmd);
void SV_UserinfoChanged(client_slot_t *cl);
void SV_UpdateUserinfo_f(client_slot_t *cl);
void SV_Disconnect_f(client_slot_t *cl);
void SV_ResetPureClient_f(client_slot_t *cl);

// ===========================================================================
// Client messages, user commands and the pure check
// ===========================================================================
void SV_ExecuteClientMessage(client_slot_t *cl, msg_t *msg);
int SV_ClientCommand(client_slot_t *cl, msg_t *msg, int fromOldMap);
void SV_ExecuteClientCommand(client_slot_t *cl, const char *text, int mayReachGame, int fromOldMap);
void SV_UserMove(client_slot_t *cl, msg_t *msg, int delta);
void SV_ClientThink(client_slot_t *cl, const user_cmd_t *cmd);
void SV_VerifyPaks_f(client_slot_t *cl);

// ===========================================================================
// Downloads
// ===========================================================================
void SV_WriteDownloadToClient(client_slot_t *cl, msg_t *msg);
void SV_BeginDownload_f(client_slot_t *cl);
void SV_NextDownload_f(client_slot_t *cl);
void SV_StopDownload_f(client_slot_t *cl);
void SV_DoneDownload_f(client_slot_t *cl);
void SV_WWWDownload_f(client_slot_t *cl);
void SV_BadDownload(client_slot_t *cl, msg_t *msg);
int SV_CheckFallbackURL(client_slot_t *cl, msg_t *msg);
// Closes the slot's download: file, name and block buffers.
void SV_CloseDownload(client_slot_t *cl);

// ===========================================================================
// Game module calls and system calls
// ===========================================================================
void SV_InitGameProgs();
void SV_RestartGameProgs();
int SV_GameSystemCalls(int *args);
void SV_GameBinaryMessageReceived(int clientNum, const char *data, int length, int commandTime);
shared_entity_t *SV_GentityNum(int num);
game_client_t *SV_GameClientNum(int num);
int SV_NumForGentity(shared_entity_t *ent);
server_entity_t *SV_SvEntityForGentity(shared_entity_t *ent);
shared_entity_t *SV_GEntityForSvEntity(server_entity_t *svEnt);
int SV_GameIsSinglePlayer();
int SV_GameIsCoop();
// SV_GameCommand and SV_ShutdownGameProgs: server/server.h.

// Services behind the traps.
void SV_LocateGameData(shared_entity_t *gEnts, int numGEntities, int sizeofGEntity, game_client_t *clients,
                       int sizeofGameClient);
void SV_GameSendServerCommand(int clientNum, const char *text);
void SV_GameDropClient(int clientNum, const char *reason, int length);
void SV_SetBrushModel(shared_entity_t *ent, const char *name);
int SV_inPVS(const vector3_t p1, const vector3_t p2);
int SV_inPVSIgnorePortals(const vector3_t p1, const vector3_t p2);
void SV_AdjustAreaPortalState(shared_entity_t *ent, int open);
int SV_EntityContact(const vector3_t mins, const vector3_t maxs, const shared_entity_t *gEnt, int capsule);
void SV_GetServerinfo(char *buffer, int bufferSize);
void SV_GetUsercmd(int clientNum, user_cmd_t *cmd);
int SV_GetTag(int clientNum, int tagFileNumber, const char *tagName, vector3_t orientation[4]);

// ===========================================================================
// Bot library services
// ===========================================================================
void SV_BotInitCvars();
void SV_BotInitBotLib();
int SV_BotLibSetup();
int SV_BotLibShutdown();
void SV_BotFrame(int time);
int SV_BotAllocateClient(int wished);
void SV_BotFreeClient(int clientNum);
int SV_BotGetSnapshotEntity(int clientNum, int index);
int SV_BotGetConsoleMessage(int clientNum, char *buffer, int size);
// Debug drawing records 1 to 4095 (game traps 41 and 42).
constexpr int MAX_DEBUG_POLYGONS = 4096;  // record 0 is never handed out
constexpr int MAX_DEBUG_POLYGON_POINTS = 128;
int BotImport_DebugPolygonCreate(int color, int numPoints, const vector3_t *points);
void BotImport_DebugPolygonDelete(int id);
// Hands every debug record in use to the drawing callback; with bot_debug 1
// or 9 it first runs the library's test hook from slot 0's entity.
void BotDrawDebugPolygons(void (*drawPoly)(int color, int numPoints, float *points), int value);

// The engine services handed to the bot library at start-up.
struct bot_import_table_t;
extern bot_import_table_t botlib_import;

// The bot library's export table; NULL when the interface versions differ.
struct bot_export_table_t;
extern bot_export_table_t *botlib_export;
// The value of bot_enable taken at start-up.
extern int bot_enable;

// ===========================================================================
// World sectors and entity traces
// ===========================================================================
void SV_ClearWorld();
void SV_LinkEntity(shared_entity_t *ent);
void SV_UnlinkEntity(shared_entity_t *ent);
// One bit per position in the game's entity array, set for every entity
// whose linked flag is set: read again from the flags by
// SV_ReadLinkedEntities, kept by linking and unlinking in between. A flag
// the game clears itself leaves its bit set (readers check the flag too).
extern uint32_t sv_linkedEntityBits[MAX_ENTITIES / 32];
void SV_ReadLinkedEntities();
int SV_AreaEntities(const vector3_t mins, const vector3_t maxs, int *list, int maxCount);
clip_handle_t SV_ClipHandleForEntity(const shared_entity_t *ent);
void SV_Trace(trace_result_t *results, const vector3_t start, const vector3_t mins, const vector3_t maxs,
              const vector3_t end, int passEntityNum, int contentMask, int capsule);
void SV_ClipToEntity(trace_result_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                     const vector3_t end, int entityNum, int contentMask, int capsule);
int SV_PointContents(const vector3_t p, int passEntityNum);
void SV_SectorList_f();

// One node of the world-sector tree: the root is record 0; a node splits on
// x (axis 0) or y (axis 1), and children[0] covers the half above
// splitDistance; leaves have axis -1.
struct world_sector_t {
  int axis;
  float splitDistance;
  world_sector_t *children[2];
  server_entity_t *entityList;
};
constexpr int WORLD_SECTOR_COUNT = 64;
extern world_sector_t sv_worldSectors[WORLD_SECTOR_COUNT];
extern int sv_numworldSectors;
