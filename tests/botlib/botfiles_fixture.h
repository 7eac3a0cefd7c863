// Bot AI tests over the fake engine: copies the bot data fixtures of
// tools/fixtures/botfiles below the fake game folder's "botfiles", and
// empties the weight cache and the character table after each test.
#pragma once

#include <string>

#include "botlib_fixture.h"

class BotfilesTest : public BotlibTest {
 protected:
  void TearDown() override;
  // Copies tools/fixtures/botfiles/<name> to botfiles/<name>.
  void CopyFixture(const std::string &name);
  // Writes botfiles/<name>.
  void WriteBotfile(const std::string &name, const std::string &text) { WriteFile("botfiles/" + name, text); }
  void SetReload(int value) { LibVarSet("bot_reloadcharacters", value ? "1" : "0"); }
};
