// The library's entry points behind export slots 0-134 and 149, and the
// set-up, shutdown, frame and map steps of the navigation and AI parts that
// the boundary runs. Private to the library.
//
// The records named here are shared with the game module; each part that
// owns one defines it. The boundary only passes their addresses on.
#pragma once

#include "botlib/botlib.h"

// Declares the typed functions behind the game module's argument words, and the steps the boundary
// runs itself. WordEntry takes a signature apart at compile time and turns word n into parameter
// n, so the order and types of the parameters are the calling convention: an integer, a pointer
// and a float are each read from a word differently. The AI parts keep their state behind int
// handles, which an Alloc call returns, later calls take and a Free call gives up. The records can
// stay incomplete types here because they cross only by address.
struct aasentityinfo_t;
struct aasentitystate_t;
struct aasclientmove_t;
struct aasaltgoal_t;
struct bot_goal_record_t;
struct console_message_t;
struct move_init_t;
struct move_result_t;
struct weapon_info_t;
struct ea_input_t;
struct match_result_t;

// ---------------------------------------------------------------------------
// Navigation queries, slots 0-30
// ---------------------------------------------------------------------------
void AAS_EntityInfo(int entnum, aasentityinfo_t *info);
// With no parameters the adapter expands an empty index list, so a slot like this one does not
// read the argument words at all.
int AAS_Initialized();
// A vector3_t parameter has to arrive as an address, because the adapter accepts only pointers,
// floats and integers. mins and maxs are not const, so the results can go straight into the
// caller's memory.
void AAS_PresenceTypeBoundingBox(int presencetype, vector3_t mins, vector3_t maxs);
// The float result goes back as its bit pattern, so the caller of the slot has to copy the bits
// into a float, not convert the integer. A time of 1.0 comes back as 0x3F800000, which is the
// integer 1065353216.
float AAS_Time();
int AAS_PointAreaNum(const vector3_t point);
// points is the address of an array of whole vectors, while start and end are single ones.
// maxareas is the only bound that reaches the function, since the adapter hands over bare
// addresses.
int AAS_TraceAreas(const vector3_t start, const vector3_t end, int *areas, vector3_t *points, int maxareas);
int AAS_BBoxAreas(const vector3_t absmins, const vector3_t absmaxs, int *areas, int maxareas);
void AAS_AreaCenter(int areanum, vector3_t center);
int AAS_AreaWaypoint(int areanum, vector3_t point);
int AAS_PointContents(const vector3_t point);
int AAS_NextBSPEntity(int ent);
// The size travels as a word of its own, because an address passed as a word tells nothing of the
// memory behind it. It must not exceed what value points to.
int AAS_ValueForBSPEpairKey(int ent, const char *key, char *value, int size);
int AAS_VectorForBSPEpairKey(int ent, const char *key, vector3_t v);
// The number leaves through the pointer as a real float and the returned int is a separate result,
// so neither goes through the bit-pattern conversion.
int AAS_FloatForBSPEpairKey(int ent, const char *key, float *value);
int AAS_IntForBSPEpairKey(int ent, const char *key, int *value);
int AAS_AreaReachability(int areanum);
int AAS_AreaLadder(int areanum);
int AAS_AreaTravelTimeToGoalArea(int areanum, const vector3_t origin, int goalareanum, int travelflags);
int AAS_Swimming(const vector3_t origin);
// Takes 13 words, the longest list in this header, so the array behind a forwarded call must hold
// at least that many. frametime is word 9, counting from 0, and is read as a bit pattern, while
// its neighbours maxframes and stopevent are plain integers.
int AAS_PredictClientMovement(aasclientmove_t *move, int entnum, const vector3_t origin, int hitent,
                              int onground, const vector3_t velocity, const vector3_t cmdmove, int cmdframes,
                              int maxframes, float frametime, int stopevent, int stopareanum, int visualize);
int AAS_RT_ShowRoute(const vector3_t origin, int srcnum, int destnum);
int AAS_RT_GetHidePos(const vector3_t srcpos, int srcnum, int srcarea, const vector3_t destpos, int destnum,
                      int destarea, vector3_t returnPos);
int AAS_FindAttackSpotWithinRange(int srcnum, int rangenum, int enemynum, float rangedist, int travelflags,
                                  float *outpos);
int AAS_ListAreasInRange(const vector3_t origin, int areanum, float range, int travelflags, vector3_t *outpoints,
                         int maxareas);
int AAS_AvoidDangerArea(const vector3_t origin, int areanum, const vector3_t dangerpoint, int dangerarea,
                        float range, int travelflags);
// dangerspots and dangerspotcount are one array given as two words. The distances are words 6 and
// 7 and must carry float bits.
int AAS_Retreat(int *dangerspots, int dangerspotcount, const vector3_t origin, int areanum,
                const vector3_t dangerorigin, int dangerarea, float minrange, float dangerrange, int travelflags);
// aasaltgoal_t is incomplete here, so code that sees only this header can pass the array on but
// cannot index it.
int AAS_AlternativeRouteGoals(const vector3_t start, const vector3_t goal, int travelflags,
                              aasaltgoal_t *altroutegoals, int maxaltroutegoals, int color);
void AAS_SetAASBlockingEntity(const vector3_t absmin, const vector3_t absmax, int blocking);
int AAS_NearestHideArea(int srcnum, const vector3_t origin, int areanum, int enemynum, const vector3_t enemyorigin,
                        int enemyareanum, int travelflags, float maxdist, const vector3_t distpos);
void AAS_RecordTeamDeathArea(const vector3_t srcpos, int srcarea, int team, int teamCount, int travelflags);
void AAS_SetCurrentWorld(int index);

// The navigation part's set-up, shutdown and per-frame steps.
int AAS_Setup();
void AAS_Shutdown();
int AAS_StartFrame(float time);
int AAS_LoadMap(const char *mapname);
// Export_BotLibUpdateEntity receives the state as a void pointer, which C++ does not convert
// implicitly. A caller holding that pointer has to cast it, and nothing checks that it really
// addresses this record.
int AAS_UpdateEntity(int ent, aasentitystate_t *state);
int AAS_Loaded();
// The map restart in place: with a navigation file loaded the entity links
// are rebuilt and every area enabled again (AAS_InitAASLinkHeap,
// AAS_EnableAllAreas); in any case the frame count, the area link heads and
// the entity mirror are cleared. With nothing loaded no missing array is
// touched.
void AAS_InitAASLinkHeap();
void AAS_EnableAllAreas();
void AAS_ClearWorldForRestart();

// ---------------------------------------------------------------------------
// Characters, chat, goals, movement, weapons, genetic selection: 61-134
// ---------------------------------------------------------------------------
int BotLoadCharacter(const char *charfile, float skill);
void BotFreeCharacter(int character);
float Characteristic_Float(int character, int index);
// min and max are words 2 and 3 and are read as float bits. An integer 1 put there unconverted
// would be read as about 1.4e-45, not as 1.0.
float Characteristic_BFloat(int character, int index, float min, float max);
int Characteristic_Integer(int character, int index);
// Has the same word layout as Characteristic_BFloat, but words 2 and 3 are plain integers. The
// compiler cannot catch a mix-up of the two, since the caller sends bare words to both.
int Characteristic_BInteger(int character, int index, int min, int max);
void Characteristic_String(int character, int index, char *buf, int size);

int BotAllocChatState();
void BotFreeChatState(int handle);
void BotQueueConsoleMessage(int chatstate, int type, const char *message);
void BotRemoveConsoleMessage(int chatstate, int handle);
int BotNextConsoleMessage(int chatstate, console_message_t *cm);
int BotNumConsoleMessages(int chatstate);
// The eight strings are fixed parameters, because the adapter reads exactly one word per declared
// parameter. A caller with fewer strings still has to fill all 11 words, or a leftover value is
// taken for an address.
void BotInitialChat(int chatstate, const char *type, int mcontext, const char *var0, const char *var1,
                    const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                    const char *var7);
int BotNumInitialChats(int chatstate, const char *type);
// vcontext comes before the strings, so var0 is word 4 here but word 3 in BotInitialChat.
int BotReplyChat(int chatstate, const char *message, int mcontext, int vcontext, const char *var0, const char *var1,
                 const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                 const char *var7);
int BotChatLength(int chatstate);
void BotEnterChat(int chatstate, int client, int sendto);
void BotGetChatMessage(int chatstate, char *buf, int size);
int StringContains(const char *str1, const char *str2, int casesensitive);
// context is cast from a signed word, which keeps the low 32 bits. Where unsigned long is wider
// than int, the sign bit is repeated in the upper half.
int BotFindMatch(const char *str, match_result_t *match, unsigned long context);
void BotMatchVariable(match_result_t *match, int variable, char *buf, int size);
// Works on the caller's own characters and gets no size, so the string must be terminated and
// writable, never a literal.
void UnifyWhiteSpaces(char *string);
void BotReplaceSynonyms(char *string, unsigned long context);
int BotLoadChatFile(int chatstate, const char *chatfile, const char *chatname);
void BotSetChatGender(int chatstate, int gender);
void BotSetChatName(int chatstate, const char *name);

void BotResetGoalState(int goalstate);
void BotResetAvoidGoals(int goalstate);
void BotRemoveFromAvoidGoals(int goalstate, int number);
void BotPushGoal(int goalstate, bot_goal_record_t *goal);
void BotPopGoal(int goalstate);
void BotEmptyGoalStack(int goalstate);
void BotDumpAvoidGoals(int goalstate);
void BotDumpGoalStack(int goalstate);
void BotGoalName(int number, char *name, int size);
int BotGetTopGoal(int goalstate, bot_goal_record_t *goal);
int BotGetSecondGoal(int goalstate, bot_goal_record_t *goal);
int BotChooseLTGItem(int goalstate, const vector3_t origin, int *inventory, int travelflags);
int BotChooseNBGItem(int goalstate, const vector3_t origin, int *inventory, int travelflags,
                     bot_goal_record_t *ltg, float maxtime);
int BotTouchingGoal(const vector3_t origin, bot_goal_record_t *goal);
int BotItemGoalInVisButNotVisible(int viewer, const vector3_t eye, const vector3_t viewangles,
                                  bot_goal_record_t *goal);
int BotGetLevelItemGoal(int index, const char *classname, bot_goal_record_t *goal);
int BotGetNextCampSpotGoal(int num, bot_goal_record_t *goal);
int BotGetMapLocationGoal(const char *name, bot_goal_record_t *goal);
// Returns float bits, like AAS_Time. A result of 0.0 is the word 0, the same word a slot without a
// result gives.
float BotAvoidGoalTime(int goalstate, int number);
void BotInitLevelItems();
void BotUpdateEntityItems();
int BotLoadItemWeights(int goalstate, const char *filename);
void BotFreeItemWeights(int goalstate);
void BotInterbreedGoalFuzzyLogic(int parent1, int parent2, int child);
void BotSaveGoalFuzzyLogic(int goalstate, const char *filename);
void BotMutateGoalFuzzyLogic(int goalstate, float range);
// Takes the client number, unlike the Alloc calls for chat, move and weapon states, which read no
// argument word.
int BotAllocGoalState(int client);
void BotFreeGoalState(int handle);

void BotResetMoveState(int movestate);
// The result record is word 0 and the handle word 1, whereas the other calls on a move state take
// the handle first. A record cannot be returned directly, because the adapter allows only nothing,
// an integer or a float.
void BotMoveToGoal(move_result_t *result, int movestate, bot_goal_record_t *goal, int travelflags);
int BotMoveInDirection(int movestate, const vector3_t dir, float speed, int type);
void BotResetAvoidReach(int movestate);
void BotResetLastAvoidReach(int movestate);
int BotReachabilityArea(const vector3_t origin, int client);
int BotMovementViewTarget(int movestate, bot_goal_record_t *goal, int travelflags, float lookahead,
                          vector3_t target);
int BotPredictVisiblePosition(const vector3_t origin, int areanum, bot_goal_record_t *goal, int travelflags,
                              vector3_t target);
int BotAllocMoveState();
void BotFreeMoveState(int handle);
void BotInitMoveState(int handle, move_init_t *initmove);
void BotInitAvoidReach(int handle);

int BotChooseBestFightWeapon(int weaponstate, int *inventory);
void BotGetWeaponInfo(int weaponstate, int weapon, weapon_info_t *weaponinfo);
int BotLoadWeaponWeights(int weaponstate, const char *filename);
int BotAllocWeaponState();
void BotFreeWeaponState(int weaponstate);
void BotResetWeaponState(int weaponstate);

// The elements of ranks lie in memory as real floats; only a float passed by value is sent as a
// bit pattern. The three selected numbers leave through pointers, since a slot returns a single
// word.
int GeneticParentsAndChildSelection(int numranks, float *ranks, int *parent1, int *parent2, int *child);

// The AI parts' set-up and shutdown steps, and the map-load steps.
int BotSetupWeaponAI();
int BotSetupGoalAI(int singleplayer);
int BotSetupChatAI();
int BotSetupMoveAI();
void BotShutdownChatAI();
void BotShutdownMoveAI();
void BotShutdownGoalAI();
void BotShutdownWeaponAI();
// Weights and characters have a shutdown step but no set-up step of their own among these
// declarations.
void BotShutdownWeights();
void BotShutdownCharacters();
void BotSetBrushModelTypes();

// ---------------------------------------------------------------------------
// Elementary actions, slots 31-60 (botlib/actions.cpp)
// ---------------------------------------------------------------------------
void EA_Say(int client, const char *str);
void EA_SayTeam(int client, const char *str);
void EA_UseItem(int client, const char *it);
void EA_DropItem(int client, const char *it);
void EA_UseInv(int client, const char *inv);
void EA_DropInv(int client, const char *inv);
void EA_Gesture(int client);
void EA_Command(int client, const char *command);
void EA_SelectWeapon(int client, int weapon);
void EA_Talk(int client);
void EA_Attack(int client);
void EA_Reload(int client);
void EA_Use(int client);
void EA_Respawn(int client);
void EA_Jump(int client);
void EA_DelayedJump(int client);
void EA_Crouch(int client);
void EA_Walk(int client);
void EA_MoveUp(int client);
void EA_MoveDown(int client);
void EA_MoveForward(int client);
void EA_MoveBack(int client);
void EA_MoveLeft(int client);
void EA_MoveRight(int client);
// dir is an address but speed is a value, so word 2 must hold the float's bits.
void EA_Move(int client, const vector3_t dir, float speed);
void EA_View(int client, const vector3_t viewangles);
void EA_Prone(int client);
void EA_EndRegular(int client, float thinktime);
// thinktime is word 1 and sits between an integer and an address, so each of the three words is
// decoded in a different way.
void EA_GetInput(int client, float thinktime, ea_input_t *input);
void EA_ResetInput(int client, const ea_input_t *init);
// Set-up and shutdown lie outside the slot range: the 30 functions above them already account for
// slots 31-60.
int EA_Setup();
void EA_Shutdown();

// ---------------------------------------------------------------------------
// The test hook, slot 149
// ---------------------------------------------------------------------------
int BotExportTest(int flags, const char *text, vector3_t origin, vector3_t angles);
