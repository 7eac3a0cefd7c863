// Elementary actions on the input record: every flag action, the jump mark
// that shares its bit with move-left, the speed clamp, the frame reset,
// refused client numbers, and the commands sent as the bot's own.
#include <string>
#include <vector>

#include "botlib/actions.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib_fixture.h"

namespace {

std::vector<std::string> commands;
void FakeClientCommand(int client, const char *command) {
  commands.push_back(std::to_string(client) + ":" + command);
}

class ActionsTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.BotClientCommand = FakeClientCommand;
    const bot_import_table_t fake = botimport;
    table = GetBotLibAPI(BOTLIB_API_VERSION, &fake);
    ASSERT_NE(table, nullptr);
    table->BotLibVarSet("maxclients", "4");
    ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
    TakePrints();
    commands.clear();
  }
  void TearDown() override {
    table->BotLibShutdown();
    TakePrints();
    BotlibTest::TearDown();
  }
  static ea_input_t Input(int client) {
    ea_input_t input;
    memset(&input, 0x55, sizeof(input));
    EA_GetInput(client, 0.25f, &input);
    return input;
  }
  bot_export_table_t *table = nullptr;
};

TEST_F(ActionsTest, EachFlagActionSetsItsBit) {
  const struct {
    void (*action)(int);
    int flag;
  } cases[] = {
      {EA_Gesture, EA_FLAG_GESTURE},       {EA_Talk, EA_FLAG_TALK},         {EA_Attack, EA_FLAG_ATTACK},
      {EA_Reload, EA_FLAG_RELOAD},         {EA_Use, EA_FLAG_USE},           {EA_Respawn, EA_FLAG_RESPAWN},
      {EA_Jump, EA_FLAG_JUMP},             {EA_DelayedJump, EA_FLAG_DELAYEDJUMP},
      {EA_Crouch, EA_FLAG_CROUCH},         {EA_Walk, EA_FLAG_WALK},         {EA_MoveUp, EA_FLAG_JUMP},
      {EA_MoveDown, EA_FLAG_CROUCH},       {EA_MoveForward, EA_FLAG_MOVEFORWARD},
      {EA_MoveBack, EA_FLAG_MOVEBACK},     {EA_MoveLeft, EA_FLAG_MOVELEFT}, {EA_MoveRight, EA_FLAG_MOVERIGHT},
      {EA_Prone, EA_FLAG_PRONE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flag);
    EA_ResetInput(2, nullptr);
    EA_ResetInput(2, nullptr);  // no jump mark left from the case before
    c.action(2);
    EXPECT_EQ(Input(2).actionflags, c.flag);
    EXPECT_EQ(Input(1).actionflags, 0);  // the other records are untouched
  }
  // The flags gather within a frame.
  EA_ResetInput(2, nullptr);
  EA_Attack(2);
  EA_MoveForward(2);
  EXPECT_EQ(Input(2).actionflags, EA_FLAG_ATTACK | EA_FLAG_MOVEFORWARD);
}

TEST_F(ActionsTest, TheJumpMarkIsMoveLeft) {
  EA_Jump(0);
  EA_ResetInput(0, nullptr);
  EXPECT_EQ(Input(0).actionflags, EA_FLAG_MOVELEFT);  // jumped last frame
  EA_Jump(0);
  EA_DelayedJump(0);
  EXPECT_EQ(Input(0).actionflags, EA_FLAG_MOVELEFT);  // refused
  EA_MoveUp(0);
  EXPECT_EQ(Input(0).actionflags, EA_FLAG_MOVELEFT | EA_FLAG_JUMP);  // moving up is not refused

  // A jump action clears its own bit while the mark is there.
  EA_ResetInput(0, nullptr);
  EA_ResetInput(0, nullptr);
  EA_MoveLeft(0);
  EA_MoveUp(0);
  EA_Jump(0);
  EXPECT_EQ(Input(0).actionflags, EA_FLAG_MOVELEFT);
}

TEST_F(ActionsTest, MovementViewAndWeapon) {
  const vector3_t dir = {1, 0, 0};
  const vector3_t angles = {10, 20, 30};
  const struct {
    float speed, stored;
  } speeds[] = {{1000, 400}, {-1000, -400}, {250, 250}, {400, 400}, {-400.5f, -400}};
  for (const auto &s : speeds) {
    EA_Move(3, dir, s.speed);
    const ea_input_t in = Input(3);
    EXPECT_EQ(in.speed, s.stored) << s.speed;
    EXPECT_EQ(in.dir[0], 1.0f);
  }
  EA_View(3, angles);
  EA_SelectWeapon(3, 7);
  ea_input_t in = Input(3);
  EXPECT_EQ(in.thinktime, 0.25f);
  EXPECT_EQ(in.viewangles[1], 20.0f);
  EXPECT_EQ(in.weapon, 7);

  // A reset keeps the view angles and the weapon.
  EA_Attack(3);
  EA_ResetInput(3, nullptr);
  ea_input_t raw;
  EA_GetInput(3, 0, &raw);
  EXPECT_EQ(raw.speed, 0.0f);
  EXPECT_EQ(raw.dir[0], 0.0f);
  EXPECT_EQ(raw.actionflags, 0);
  EXPECT_EQ(raw.viewangles[2], 30.0f);
  EXPECT_EQ(raw.weapon, 7);

  // An initial record replaces all of it.
  ea_input_t init;
  memset(&init, 0, sizeof(init));
  init.weapon = 2;
  init.actionflags = EA_FLAG_USE;
  EA_Jump(3);
  EA_ResetInput(3, &init);
  in = Input(3);
  EXPECT_EQ(in.weapon, 2);
  EXPECT_EQ(in.viewangles[2], 0.0f);
  EXPECT_EQ(in.actionflags, EA_FLAG_USE);
  EA_EndRegular(3, 1);  // does nothing
  EXPECT_EQ(Input(3).actionflags, EA_FLAG_USE);
}

TEST_F(ActionsTest, ClientNumbersOutsideTheRecordsAreRefused) {
  for (int client : {4, -1, 1000000}) {
    SCOPED_TRACE(client);
    EA_Attack(client);
    EXPECT_EQ(TakePrints(), "3:EA_Attack: invalid client number " + std::to_string(client) + ", [0, 3]\n");
    ea_input_t in;
    memset(&in, 0x55, sizeof(in));
    EA_GetInput(client, 1, &in);
    EXPECT_EQ(in.actionflags, 0);  // a cleared record
    EXPECT_EQ(in.speed, 0.0f);
    TakePrints();
  }
  // Before the set-up nothing is touched.
  table->BotLibShutdown();
  TakePrints();
  EA_Jump(0);
  EXPECT_EQ(TakePrints(), "3:EA_Jump: bot library used before being setup\n");
  EA_Say(0, "hello");
  EXPECT_TRUE(commands.empty());
  ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
}

TEST_F(ActionsTest, CommandsRunAsTheBotsOwn) {
  EA_Say(1, "hello");
  EA_SayTeam(1, "hi team");
  EA_UseItem(2, "medkit");
  EA_DropItem(2, "flag");
  EA_UseInv(3, "5");
  EA_DropInv(3, "6");
  EA_Command(0, "kill now");
  EXPECT_EQ(commands, (std::vector<std::string>{"1:say hello", "1:say_team hi team", "2:use medkit", "2:drop flag",
                                                "3:invuse 5", "3:invdrop 6", "0:kill now"}));
  // They go through the record of no one.
  EXPECT_EQ(Input(1).actionflags, 0);

  // A text longer than a command line is cut so that the command fits.
  commands.clear();
  const std::string longText(5000, 'x');
  EA_SayTeam(1, longText.c_str());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_LT(commands[0].size(), 2u + MAX_STRING_CHARS);
  EXPECT_EQ(commands[0].substr(0, 11), "1:say_team ");
}

// The game module reaches the actions through their slots with its words.
TEST_F(ActionsTest, SlotsTakeTheGameWords) {
  auto word = [](const void *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); };
  const int say[2] = {2, word("through the slot")};
  table->forward[31](say);
  EXPECT_EQ(commands, std::vector<std::string>{"2:say through the slot"});

  const vector3_t dir = {0, 1, 0};
  int speed;
  const float s = 9999;
  memcpy(&speed, &s, sizeof(speed));
  const int move[3] = {1, word(dir), speed};
  table->forward[55](move);
  ea_input_t in;
  float think = 0.5f;
  int thinkWord;
  memcpy(&thinkWord, &think, sizeof(thinkWord));
  const int get[3] = {1, thinkWord, word(&in)};
  table->forward[59](get);
  EXPECT_EQ(in.speed, 400.0f);
  EXPECT_EQ(in.dir[1], 1.0f);
  EXPECT_EQ(in.thinktime, 0.5f);
}

}  // namespace
