// The weapon AI: the weapon config's records at their offsets, its errors,
// weapon states, weapon weights and the best fight weapon.
#include <cstring>
#include <string>

#include "botfiles_fixture.h"
#include "botlib/ai/weapon_ai.h"
#include "botlib/lib_entries.h"

namespace {

class WeaponAITest : public BotfilesTest {
 protected:
  void SetUp() override {
    BotfilesTest::SetUp();
    CopyFixture("weapons.c");
    CopyFixture("weights/weapons_w.c");
    memset(inventory, 0, sizeof(inventory));
  }
  // The weights read the spiker's ammunition from slot 20 and the lobber's from slot 21. SetUp
  // clears the whole array, so a slot that a test does not set counts as 0.
  int inventory[256];
};

// The bytes are copied because the buffer is an array of unsigned char, which need not be aligned
// for an int or a float.
int IntAt(const void *record, int offset) {
  int v;
  memcpy(&v, static_cast<const char *>(record) + offset, 4);
  return v;
}
float FloatAt(const void *record, int offset) {
  float v;
  memcpy(&v, static_cast<const char *>(record) + offset, 4);
  return v;
}
std::string TextAt(const void *record, int offset) { return static_cast<const char *>(record) + offset; }

TEST_F(WeaponAITest, RecordsAtTheirOffsets) {
  ASSERT_EQ(BotSetupWeaponAI(), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "1:loaded weapons.c\n");
  int ws = BotAllocWeaponState();
  // The projectile starts at 344 and its last field lies at 204 within it, so the record ends at
  // 344 + 204 + 4 = 552.
  unsigned char out[552];
  // The filling is neither zero nor an expected value, so a field that the copy leaves out shows
  // up.
  memset(out, 0xee, sizeof(out));
  BotGetWeaponInfo(ws, 1, reinterpret_cast<weapon_info_t *>(out));
  // value holds both kinds, and isfloat selects how the bytes are read. The integers are small and
  // the fractions are sums of powers of two, so a float holds them exactly and EXPECT_EQ can
  // compare them.
  struct Field {
    int offset;
    bool isfloat;
    float value;
  } fields[] = {
      {0, false, 1},      {4, false, 1},     {168, false, 1},    {172, false, 7},    {176, false, 8},
      {260, false, 6},    {264, true, 2.5f}, {268, true, 1.5f},  {272, true, 900},   {276, true, 10},
      {280, true, 1},     {284, true, 2},    {288, true, 3},     {292, true, 4},     {300, true, 6},
      {304, true, 7},     {312, true, 9},    {316, true, 11},    {320, false, 12},   {324, false, 13},
      {328, true, 0.25f}, {332, true, 0.5f}, {336, true, 0.75f}, {340, true, 1.5f},
      // The projectile: the first of the two named "pellet".
      {344 + 160, false, 2}, {344 + 164, true, 0.5f}, {344 + 168, false, 12}, {344 + 172, true, 8.5f},
      {344 + 176, false, 3}, {344 + 180, false, 4}, {344 + 184, false, 5}, {344 + 188, true, 1.25f},
      {344 + 192, true, 2.5f}, {344 + 196, true, 0.75f}, {344 + 200, true, 0.125f}, {344 + 204, true, 0.0625f},
  };
  for (const Field &f : fields) {
    if (f.isfloat) {
      EXPECT_EQ(FloatAt(out, f.offset), f.value) << f.offset;
    } else {
      EXPECT_EQ(IntAt(out, f.offset), static_cast<int>(f.value)) << f.offset;
    }
  }
  EXPECT_EQ(TextAt(out, 8), "Spiker");
  EXPECT_EQ(TextAt(out, 88), "models/spiker.md3");
  EXPECT_EQ(TextAt(out, 180), "pellet");
  // The weapon names its projectile at 180, and the record found under that name is copied in
  // whole at 344, where its own name comes first.
  EXPECT_EQ(TextAt(out, 344), "pellet");
  EXPECT_EQ(TextAt(out, 344 + 80), "models/pellet.md3");

  // The later definition of number 3 replaced the earlier one.
  BotGetWeaponInfo(ws, 3, reinterpret_cast<weapon_info_t *>(out));
  EXPECT_EQ(TextAt(out, 8), "Lobber");
  EXPECT_EQ(FloatAt(out, 272), 700);
  EXPECT_EQ(IntAt(out, 344 + 168), 80);
  // Slots the file leaves out copy out as zeros.
  BotGetWeaponInfo(ws, 2, reinterpret_cast<weapon_info_t *>(out));
  for (unsigned char b : out) ASSERT_EQ(b, 0);
  EXPECT_EQ(TakePrints(), "");

  // The weapon number is checked before the handle.
  memset(out, 0xee, sizeof(out));
  BotGetWeaponInfo(0, 64, reinterpret_cast<weapon_info_t *>(out));
  BotGetWeaponInfo(ws, -1, reinterpret_cast<weapon_info_t *>(out));
  EXPECT_EQ(TakePrints(), "3:weapon number out of range\n3:weapon number out of range\n");
  // The two refusals differ: 0 lies outside the handles 1 to 64, while ws + 1 is within them but
  // has not been allocated.
  BotGetWeaponInfo(0, 1, reinterpret_cast<weapon_info_t *>(out));
  BotGetWeaponInfo(ws + 1, 1, reinterpret_cast<weapon_info_t *>(out));
  EXPECT_EQ(TakePrints(), "4:weapon state handle 0 out of range\n4:invalid weapon state " + std::to_string(ws + 1) +
                              "\n");
  // A refused call returns without writing, so the filling is still there.
  EXPECT_EQ(out[0], 0xee);
}

TEST_F(WeaponAITest, BestFightWeaponForInventories) {
  ASSERT_EQ(BotSetupWeaponAI(), BOTLIB_ERR_NONE);
  int ws = BotAllocWeaponState();
  // Without weights the answer is 0, which stands for no weapon, and no message is printed.
  EXPECT_EQ(BotChooseBestFightWeapon(ws, inventory), 0);  // no weights yet
  ASSERT_EQ(BotLoadWeaponWeights(ws, "weights/weapons_w.c"), BOTLIB_ERR_NONE);
  // This drops the messages of the setup and the load, so that the later check sees only its own.
  TakePrints();
  // expected is the number of the chosen weapon. A weapon has to rate above 0 and above the best
  // one so far: with 1 and 1 both rate 50 and the spiker, met first, stays, while with 5 and 10
  // the lobber wins by 80 to 50.
  struct Case {
    int spikerammo, lobberammo, expected;
  } cases[] = {
      {0, 0, 0},    // both rate 0
      {1, 0, 1},    // the spiker rates 50
      {0, 1, 3},    // the lobber 50
      {1, 1, 1},    // a tie keeps the lower slot
      {5, 10, 3},   // 50 against 80
      {-7, -7, 0},
  };
  for (const Case &c : cases) {
    inventory[20] = c.spikerammo;
    inventory[21] = c.lobberammo;
    EXPECT_EQ(BotChooseBestFightWeapon(ws, inventory), c.expected) << c.spikerammo << " " << c.lobberammo;
  }
  EXPECT_EQ(BotChooseBestFightWeapon(0, inventory), 0);
  EXPECT_EQ(TakePrints(), "4:weapon state handle 0 out of range\n");

  // A failed weights load leaves the state without weights.
  EXPECT_EQ(BotLoadWeaponWeights(ws, "weights/none.c"), BOTLIB_ERR_CANNOT_LOAD_WEAPON_WEIGHTS);
  EXPECT_EQ(TakePrints(), "3:counldn't load weights/none.c\n4:couldn't load weapon config weights/none.c\n");
  // With the earlier weights still in place this would choose weapon 1, so the 0 below shows that
  // the failed load dropped them.
  inventory[20] = 1;
  EXPECT_EQ(BotChooseBestFightWeapon(ws, inventory), 0);
  // Handle 65 is one past the last. The error code is the same as for a missing file, and only the
  // message tells them apart.
  EXPECT_EQ(BotLoadWeaponWeights(65, "weights/weapons_w.c"), BOTLIB_ERR_CANNOT_LOAD_WEAPON_WEIGHTS);
  EXPECT_EQ(TakePrints(), "4:weapon state handle 65 out of range\n");
}

TEST_F(WeaponAITest, StatesAndShutdown) {
  ASSERT_EQ(BotSetupWeaponAI(), BOTLIB_ERR_NONE);
  int handles[64];
  for (int i = 0; i < 64; i++) {
    handles[i] = BotAllocWeaponState();
    // Handles start at 1, which leaves 0 free to mean that no state could be allocated.
    ASSERT_EQ(handles[i], i + 1);
  }
  EXPECT_EQ(BotAllocWeaponState(), 0);
  BotFreeWeaponState(5);
  // All the other handles are taken, so the one just freed has to be given out again.
  EXPECT_EQ(BotAllocWeaponState(), 5);
  BotResetWeaponState(7);
  BotFreeWeaponState(0);
  BotResetWeaponState(65);
  EXPECT_EQ(TakePrints(), "1:loaded weapons.c\n4:weapon state handle 0 out of range\n"
                          "4:weapon state handle 65 out of range\n");
  SetReload(1);
  // Counted with the 64 states and the config in place but before the weights are loaded, so
  // weights that were not released would raise the number checked after the shutdown.
  int blocks = LiveBlocks();
  ASSERT_EQ(BotLoadWeaponWeights(3, "weights/weapons_w.c"), BOTLIB_ERR_NONE);
  ASSERT_EQ(BotLoadWeaponWeights(3, "weights/weapons_w.c"), BOTLIB_ERR_NONE);  // the first copy is released
  BotShutdownWeaponAI();
  EXPECT_EQ(LiveBlocks(), blocks - 64 - 1);  // the 64 states and the config are gone
  // Handle 3 is within the range but its state went with the shutdown, so the message says invalid
  // and not out of range.
  BotResetWeaponState(3);
  EXPECT_EQ(TakePrints(), "4:invalid weapon state 3\n");
  // Without a config every weapon number is out of range; weights load but
  // give no choice.
  int ws = BotAllocWeaponState();
  // The code blames the missing config and not the weights, and the state can still be used in the
  // calls below.
  EXPECT_EQ(BotLoadWeaponWeights(ws, "weights/weapons_w.c"), BOTLIB_ERR_CANNOT_LOAD_WEAPON_CONFIG);
  inventory[20] = 1;
  EXPECT_EQ(BotChooseBestFightWeapon(ws, inventory), 0);
  weapon_info_t info;
  BotGetWeaponInfo(ws, 1, &info);
  EXPECT_EQ(TakePrints(), "3:weapon number out of range\n");
}

TEST_F(WeaponAITest, SlotCountsFromLibraryVariables) {
  // A library variable's string with a sign reads as 0: no slots.
  LibVarSet("max_weaponinfo", "-5");
  // With no slots even weapon number 1 is too high, so the first weapon in the file makes the
  // setup fail.
  EXPECT_EQ(BotSetupWeaponAI(), BOTLIB_ERR_CANNOT_LOAD_WEAPON_CONFIG);
  EXPECT_EQ(TakePrints(), "3:weapon info number 1 out of range in weapons.c\n4:couldn't load the weapon config\n");

  LibVarSet("max_weaponinfo", "100000000");
  LibVarSet("max_projectileinfo", "3");
  ASSERT_EQ(BotSetupWeaponAI(), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "3:max_weaponinfo = 100000000, at most 1024 used\n1:loaded weapons.c\n");
  // The config holds the capped count, not the number that was asked for.
  EXPECT_EQ(CurrentWeaponConfig()->numweapons, 1024);
  EXPECT_EQ(CurrentWeaponConfig()->numprojectiles, 3);
  // The next part needs a new setup with other variables, so this config is released first.
  BotShutdownWeaponAI();

  // No slots: nothing to load into, and no choice.
  LibVarSet("max_weaponinfo", "0");
  WriteBotfile("empty.c", "projectileinfo { name \"p\" }");
  // The variable weaponconfig names the file to load in place of weapons.c.
  LibVarSet("weaponconfig", "empty.c");
  // A config without weapons gives a warning but is not an error, unlike a weapon number that has
  // no slot.
  ASSERT_EQ(BotSetupWeaponAI(), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "2:no weapon info loaded\n1:loaded empty.c\n");
  int ws = BotAllocWeaponState();
  // A config with no slots still counts as loaded, so this succeeds, where the load after a
  // shutdown reports a missing config.
  EXPECT_EQ(BotLoadWeaponWeights(ws, "weights/weapons_w.c"), BOTLIB_ERR_NONE);
  EXPECT_EQ(BotChooseBestFightWeapon(ws, inventory), 0);
}

TEST_F(WeaponAITest, ConfigErrorsFailTheSetupAndFreeEverything) {
  // The small limit lets errors/many_wp.c go over it with few definitions. With 64 weapon slots
  // the numbers run from 0 to 63, so 64 is the first one refused.
  LibVarSet("max_projectileinfo", "2");
  LibVarSet("max_weaponinfo", "64");
  struct Case {
    const char *file, *message;
  } cases[] = {
      {"errors/unknown_wp.c", "3:unknown definition gun in errors/unknown_wp.c\n"},
      {"errors/number_wp.c", "3:weapon info number 64 out of range in errors/number_wp.c\n"},
      {"errors/noname_wp.c", "3:weapon 2 has no name in errors/noname_wp.c\n"},
      {"errors/noproj_wp.c", "3:weapon w has no projectile in errors/noproj_wp.c\n"},
      {"errors/undefined_wp.c", "3:weapon w uses undefined projectile in errors/undefined_wp.c\n"},
      {"errors/many_wp.c", "3:more than 2 projectiles defined in errors/many_wp.c\n"},
      {"errors/field_wp.c", "3:file errors/field_wp.c, line 2: unknown structure field colour\n"},
      {"errors/missing_wp.c", "3:counldn't load errors/missing_wp.c\n"},
  };
  int blocks = LiveBlocks();
  for (const Case &c : cases) {
    // The missing file must not exist in the game folder, so it is the one name not copied.
    if (strcmp(c.file, "errors/missing_wp.c")) CopyFixture(c.file);
    LibVarSet("weaponconfig", c.file);
    // Counted after the variable is set, so any memory it takes is not put down to the setup.
    blocks = LiveBlocks();
    EXPECT_EQ(BotSetupWeaponAI(), BOTLIB_ERR_CANNOT_LOAD_WEAPON_CONFIG) << c.file;
    // Each failure prints its own cause first and then the general message of the setup.
    EXPECT_EQ(TakePrints(), std::string(c.message) + "4:couldn't load the weapon config\n");
    // No half-read config may stay in place, since CurrentWeaponConfig would hand it to the next
    // caller.
    EXPECT_EQ(CurrentWeaponConfig(), nullptr);
    EXPECT_EQ(LiveBlocks(), blocks) << c.file;
    EXPECT_EQ(LiveHunkBlocks(), 0) << c.file;
    EXPECT_EQ(OpenFiles(), 0) << c.file;
  }
}

}  // namespace
