// Tag files: the input is loaded as a tag file the game module asks for,
// then every tag it gave is looked up by name.
#include "fuzz_env.h"
#include "server/server_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzEnv_Start();
  FuzzEnv_WriteGameFile("models/fuzz.tag", data, size);
  // A fresh map's table each time: tag files are kept until the next spawn.
  sv.tagFileCount = 0;
  sv.tagCount = 0;
  int file = 0;
  // More tags than the table holds is a dropping error by design.
  FuzzEnv_Quietly([&] { file = SV_LoadTag("models/fuzz.tag"); });
  if (file > 0) {
    const tag_file_t *loaded = &sv.tagFiles[file - 1];
    for (int i = 0; i < loaded->tagCount; i++) {
      vector3_t orientation[4];
      char name[MAX_GAME_PATH];
      Y_strncpyz(name, sv.tags[loaded->firstTag + i].name, sizeof(name));
      if (!SV_GetTag(0, file, name, orientation)) abort();
    }
  }
  return 0;
}
