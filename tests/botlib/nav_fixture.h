// Navigation files for the bot library's tests, written at test time by the
// fixture writer (tools/fixtures/make_nav.py) from a JSON scene of boxes.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "botlib/lib_entries.h"
#include "botlib_fixture.h"

// Writes <gameDir>/maps/<name>.aas from the scene text; fails the test when
// the writer fails.
inline void MakeNavFile(const std::string &gameDir, const std::string &name, const std::string &scene) {
  mkdir((gameDir + "/scenes").c_str(), 0755);
  mkdir((gameDir + "/maps").c_str(), 0755);
  const std::string json = gameDir + "/scenes/" + name + ".json";
  FILE *f = fopen(json.c_str(), "wb");
  ASSERT_NE(f, nullptr) << json;
  fwrite(scene.data(), 1, scene.size(), f);
  fclose(f);
  const std::string cmd = "python3 '" OV_SOURCE_DIR "/tools/fixtures/make_nav.py' '" + json + "' '" + gameDir +
                          "/maps/" + name + ".aas'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// A test over a loaded navigation world whose shutdown must give back every
// general block: the world and the library variables are freed, and any
// block still live fails the test.
class NavWorldTest : public BotlibTest {
 protected:
  void ShutDownWorld() {
    AAS_Shutdown();
    TakePrints();
    LibVarDeAllocAll();
    EXPECT_EQ(LiveBlocks(), 0) << "general memory left after shutdown";
  }
  void TearDown() override {
    ShutDownWorld();
    BotlibTest::TearDown();
  }
};
