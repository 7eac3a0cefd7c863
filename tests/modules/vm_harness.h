// Shared set-up of the module host tests: a temporary base folder served by
// the file system, bytecode modules assembled into it at run time, and a
// system-call handler that records every trap and can call back into a
// module.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "modules/vm_local.h"
#include "test_env.h"

namespace vmtest {

// Traps of the recording handler.
enum trap_t {
  TRAP_SUM = 0,      // returns args[1] + args[2]
  TRAP_CALL = 1,     // returns VM_Call(callTarget, args[1], args[2], args[3])
  TRAP_CURRENT = 2,  // returns the slot number of currentVM (-1 for none)
  TRAP_STRING = 3,   // records the text at VM_ArgPtr(args[1]); returns its length
  TRAP_DROP = 4,     // raises a dropping error
  TRAP_SELF = 5,     // returns VM_Call(currentVM, args[1], args[2])
};

// What one trap saw.
struct Trap {
  int number;
  int args[12];       // the words after the number
  int current;        // slot of currentVM
  int programStack;   // currentVM->programStack during the trap
  std::string text;   // TRAP_STRING
};

extern std::vector<Trap> traps;
extern vm_t *callTarget;

int RecordingSystemCall(int *args);
int SlotOf(const vm_t *vm);

// Brings up the hunk, the module host and the file system over a temporary
// base folder (once per process).
void StartEnvironment();
// <base>/ovmain
const std::string &GameDir();

// Assembles each (name, source) pair into vm/<name>.yvm and vm/<name>.map
// with one run of the assembler.
void Assemble(const std::vector<std::pair<std::string, std::string>> &modules);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
std::string ModulePath(const std::string &name);  // the .yvm file on disk

// Patches a header word (0 to 7) of an assembled module file.
void SetHeaderWord(const std::string &name, int word, int value);

// VM_Create with its printing captured; *printed receives it.
vm_t *Create(const std::string &name, vm_mode_t mode, std::string *printed = nullptr);

// Runs fn and reports the dropping error it raised ("" when none), with the
// printed text captured into *printed.
template <class F>
std::string DropMessage(F &&fn, std::string *printed = nullptr) {
  bool dropped = false;
  std::string out = TestEnv_Capture([&] { dropped = TestEnv_Drops(fn); });
  if (printed) *printed = out;
  return dropped ? std::string(com_errorMessage) : std::string();
}

inline const char *ModeName(vm_mode_t mode) { return mode == VM_MODE_INTERPRETED ? "interpreted" : "compiled"; }

constexpr vm_mode_t kBytecodeModes[] = {VM_MODE_INTERPRETED, VM_MODE_COMPILED};

class VmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEnvironment(); }
  void SetUp() override {
    VM_Clear();
    traps.clear();
    callTarget = nullptr;
  }
  void TearDown() override { VM_Clear(); }
};

}  // namespace vmtest
