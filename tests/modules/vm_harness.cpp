/*
 * Sets up the module tests' world and watches what modules ask of it. StartEnvironment must run
 * first, as it fills tmpRoot and gameDir, from which Assemble and ModulePath build their paths. A
 * test then assembles a module, may patch its header, and loads it through Create, which installs
 * RecordingSystemCall. From then on a module's traps land in traps, which the test reads after the
 * call.
 */
#include "vm_harness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "files/files.h"

namespace vmtest {

namespace stdfs = std::filesystem;

std::vector<Trap> traps;
vm_t *callTarget;

namespace {
std::string tmpRoot, gameDir;
}

// Compares addresses only, so a null pointer gives -1.
int SlotOf(const vm_t *vm) {
  for (int i = 0; i < MAX_VM_SLOTS; i++) {
    if (vm == &vmTable[i]) return i;
  }
  return -1;
}

int RecordingSystemCall(int *args) {
  Trap t{};
  t.number = args[0];
  // Copies twelve words whatever the trap uses, so args must have thirteen readable words.
  for (int i = 0; i < 12; i++) t.args[i] = args[1 + i];
  t.current = SlotOf(currentVM);
  t.programStack = currentVM ? currentVM->programStack : 0;
  switch (args[0]) {
    case TRAP_SUM:
      traps.push_back(t);
      return args[1] + args[2];
    case TRAP_CALL:
      // Recorded before the nested call, so the outer trap comes ahead of those the called module
      // raises.
      traps.push_back(t);
      return VM_Call(callTarget, args[1], args[2], args[3]);
    case TRAP_CURRENT:
      traps.push_back(t);
      return t.current;
    case TRAP_STRING: {
      const char *text = static_cast<const char *>(VM_ArgPtr(args[1]));
      t.text = text ? text : "<null>";
      traps.push_back(t);
      // The length is that of the recorded text, so a null pointer answers 6, the length of
      // "<null>".
      return (int)traps.back().text.size();
    }
    case TRAP_DROP:
      traps.push_back(t);
      Com_Error(ERROR_DROP, "dropped by the handler");
    case TRAP_SELF:
      traps.push_back(t);
      return VM_Call(currentVM, args[1], args[2]);
    default:
      traps.push_back(t);
      return -12345;
  }
}

void StartEnvironment() {
  static bool started = false;
  if (started) return;
  started = true;
  TestEnv_InitHunk(64);
  VM_Init();

  std::string tmpl = (stdfs::temp_directory_path() / "ov_vm_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) abort();
  tmpRoot = tmpl;
  const std::string base = tmpRoot + "/base", home = tmpRoot + "/home";
  gameDir = base + "/ovmain";
  stdfs::create_directories(gameDir + "/vm");
  stdfs::create_directories(home);
  WriteFile(gameDir + "/default.cfg", "// defaults\n");
  Sys_SetDefaultHomePath(home.c_str());
  Cvar_Set2("fs_basepath", base.c_str(), true);
  Cvar_Set2("fs_homepath", home.c_str(), true);
  Cvar_Set2("fs_cdpath", "", true);
  Cvar_Set2("fs_game", "", true);
  Cvar_Set2("fs_copyfiles", "0", true);
  FS_InitFilesystem();
  // Death tests end forked copies of this process; only the first one
  // removes the tree.
  static const pid_t owner = getpid();
  atexit([] {
    if (getpid() != owner) return;
    // With an error code, remove_all reports failure without throwing out of the exit handler.
    std::error_code ec;
    stdfs::remove_all(tmpRoot, ec);
  });
}

const std::string &GameDir() { return gameDir; }

void Assemble(const std::vector<std::pair<std::string, std::string>> &modules) {
  const std::string srcDir = tmpRoot + "/src";
  stdfs::create_directories(srcDir);
  std::string command = "python3 " OV_SOURCE_DIR "/tools/vmasm/vmasm.py -d '" + gameDir + "/vm'";
  for (const auto &[name, source] : modules) {
    const std::string path = srcDir + "/" + name + ".asm";
    WriteFile(path, source);
    command += " '" + path + "'";
  }
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(system(command.c_str()), 0) << command;
}

std::string ReadFile(const std::string &path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string &path, const std::string &data) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string ModulePath(const std::string &name) { return gameDir + "/vm/" + name + ".yvm"; }

void SetHeaderWord(const std::string &name, int word, int value) {
  std::string data = ReadFile(ModulePath(name));
  ASSERT_GE(data.size(), 32u);
  // Word 7 covers bytes 28 to 31, the last of the 32 checked above.
  memcpy(&data[4 * word], &value, 4);
  WriteFile(ModulePath(name), data);
}

vm_t *Create(const std::string &name, vm_mode_t mode, std::string *printed) {
  vm_t *vm = nullptr;
  const std::string out = TestEnv_Capture([&] { vm = VM_Create(name.c_str(), RecordingSystemCall, mode); });
  if (printed) *printed = out;
  // A failed load is reported but null is still returned, so callers check before using the
  // module.
  EXPECT_NE(vm, nullptr) << name << " (" << ModeName(mode) << "):\n" << out;
  return vm;
}

}  // namespace vmtest
