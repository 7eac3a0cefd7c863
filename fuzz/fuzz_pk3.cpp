// The pk3 reader: the input is an archive file; it is opened, its comment
// and every entry's central fields are read, every entry is opened and read
// to its end (and its local extra field), and each entry is selected again
// by its remembered position and by name through a second open state.
#include <sys/mman.h>
#include <unistd.h>

#include "files/unzip.h"
#include "fuzz_env.h"

namespace {

// Reads the current entry to its end; a read that delivers nothing ends it.
void ReadEntry(zip_state_t *zip) {
  if (unzOpenCurrentFile(zip) != ZIP_OK) return;
  static char buffer[16384];
  for (int guard = 0; guard < 4096; guard++) {
    const int got = unzReadCurrentFile(zip, buffer, sizeof(buffer));
    if (got <= 0) break;
  }
  unztell(zip);
  unzeof(zip);
  char extra[256];
  unzGetLocalExtrafield(zip, nullptr, 0);
  unzGetLocalExtrafield(zip, extra, sizeof(extra));
  unzCloseCurrentFile(zip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = -1;
  static char osPath[64];
  if (fd < 0) {
    TestEnv_Init();  // the reader's memory comes from the main zone
    fd = memfd_create("fuzz.pk3", 0);
    if (fd < 0) abort();
    snprintf(osPath, sizeof(osPath), "/proc/self/fd/%d", fd);
  }
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();

  FuzzEnv_Quietly([&] {
    zip_state_t *zip = unzOpen(osPath);
    if (!zip) return;
    zip_global_info_t global;
    unzGetGlobalInfo(zip, &global);
    char comment[512];
    unzGetGlobalComment(zip, comment, sizeof(comment));

    char firstName[ZIP_MAX_NAME] = "";
    uint32_t positions[64];
    int listed = 0;
    for (int r = unzGoToFirstFile(zip); r == ZIP_OK; r = unzGoToNextFile(zip)) {
      zip_entry_info_t info;
      char name[ZIP_MAX_NAME];
      char extra[64], entryComment[64];
      if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), extra, sizeof(extra), entryComment,
                                sizeof(entryComment)) != ZIP_OK) {
        break;
      }
      if (!listed) Y_strncpyz(firstName, name, sizeof(firstName));
      if (listed < 64) unzGetCurrentFileInfoPosition(zip, &positions[listed]);
      listed++;
      ReadEntry(zip);
    }

    // A second state on its own OS file, selecting by position and by name.
    zip_state_t *again = unzReOpen(osPath, zip);
    if (again) {
      for (int i = 0; i < listed && i < 64; i++) {
        if (unzSetCurrentFileInfoPosition(again, positions[i]) == ZIP_OK) ReadEntry(again);
      }
      if (firstName[0] && unzLocateFile(again, firstName, 2) == ZIP_OK) ReadEntry(again);
      unzClose(again);
    }
    unzClose(zip);
  });
  return 0;
}
