// Navigation files for the bot library's tests, written at test time by the
// fixture writer (tools/fixtures/make_nav.py) from a JSON scene of boxes.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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
