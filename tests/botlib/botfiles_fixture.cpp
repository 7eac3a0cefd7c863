/*
 * Fills the fake game folder with fixtures from the source tree, then shuts the library's stores
 * down after each test and expects no general block left before the base fixture removes the
 * folder.
 */
#include "botfiles_fixture.h"

#include <fstream>
#include <sstream>

#include "botlib/ai/fuzzy_weights.h"
#include "botlib/lib_entries.h"
#include "botlib/precompiler.h"

void BotfilesTest::TearDown() {
  BotShutdownWeaponAI();
  BotShutdownWeights();
  BotShutdownCharacters();
  PS_SetBaseFolder("");
  LibVarDeAllocAll();
  EXPECT_EQ(LiveBlocks(), 0) << "blocks left after the shutdowns";
  BotlibTest::TearDown();
}

void BotfilesTest::CopyFixture(const std::string &name) {
  std::ifstream in(std::string(OV_SOURCE_DIR) + "/tools/fixtures/botfiles/" + name, std::ios::binary);
  ASSERT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  WriteBotfile(name, text.str());
}
