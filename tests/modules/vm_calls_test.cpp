// Calls between the engine and bytecode modules: the argument layout of
// calls and system calls, nesting through the engine (same module, another
// module, either mode), the limits of nesting, the translator's byte
// emitter, and a larger program run both ways.
#include <climits>

#include "vm_harness.h"

namespace vmtest {
namespace {

// Passes its nine call arguments on to system call 7 and returns its answer.
std::string NineArguments() {
  std::string s = "ENTER 48\n";
  for (int i = 0; i < 9; i++) s += va("LOCAL %d\nLOAD4\nARG %d\n", 60 + 4 * i, 8 + 4 * i);
  s += "CONST -8\nCALL\nLEAVE 48\n.bss\n.space 4096\n";
  return s;
}

// Call 0 (x): keeps 10x in a local, asks the engine to run call 1 (x + 1) of
// callTarget, and returns that plus the local. Call 1 (y): returns 2y. Each
// reports the current slot.
const char kNest[] = R"(
  ENTER 24
  LOCAL 32
  LOAD4
  CONST 0
  JUMP_NE inner
  LOCAL 20
  LOCAL 36
  LOAD4
  CONST 10
  MUL_INT
  STORE4
  CONST -3
  CALL
  POP
  CONST 1
  ARG 8
  LOCAL 36
  LOAD4
  CONST 1
  ADD
  ARG 12
  CONST 0
  ARG 16
  CONST -2
  CALL
  CONST -3
  CALL
  POP
  LOCAL 20
  LOAD4
  ADD
  LEAVE 24
inner:
  CONST -3
  CALL
  POP
  LOCAL 36
  LOAD4
  CONST 2
  MUL_INT
  LEAVE 24
.bss
  .space 4096
)";

// n: 0 for 0, else 1 + the same call with n - 1 made through the engine.
const char kDeep[] = R"(
  ENTER 20
  LOCAL 32
  LOAD4
  CONST 0
  JUMP_NE more
  CONST 0
  LEAVE 20
more:
  CONST 0
  ARG 8
  LOCAL 32
  LOAD4
  CONST 1
  SUB
  ARG 12
  CONST -6
  CALL
  CONST 1
  ADD
  LEAVE 20
.bss
  .space 4096
)";

class VmCallTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    Assemble({{"nine", NineArguments()},
              {"nest", kNest},
              {"nest2", kNest},
              {"deep", kDeep},
              {"breaks", "ENTER 8\nBREAK\nBREAK\nCONST 1\nLEAVE 8\n.bss\n.space 256\n"},
              {"runaway", "ENTER 16\nCONST rec\nCALL\nLEAVE 16\nrec:\nCONST rec\nCALL\nLEAVE 0\n.bss\n.space 4096\n"}});
    std::string command = "python3 " OV_SOURCE_DIR "/tools/vmasm/vmasm.py -d '" + GameDir() +
                          "/vm' " OV_SOURCE_DIR "/tools/vmasm/examples/workload.asm";
    ASSERT_EQ(system(command.c_str()), 0);
  }
};

TEST_F(VmCallTest, NineArgumentsInAndOut) {
  for (vm_mode_t mode : kBytecodeModes) {
    SCOPED_TRACE(ModeName(mode));
    VM_Clear();
    traps.clear();
    vm_t *vm = Create("nine", mode);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 99, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22), -12345);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].number, 7);
    for (int i = 0; i < 9; i++) EXPECT_EQ(traps[0].args[i], 11 + i) << "argument " << i;
    // The frames: 48 bytes below the top, then the entry's 48; a system call
    // leaves programStack 4 below the caller's.
    EXPECT_EQ(traps[0].programStack, 4096 - 48 - 48 - 4);
    EXPECT_EQ(vm->programStack, 4096);
  }
}

TEST_F(VmCallTest, NestedCallsThroughTheEngine) {
  struct {
    vm_mode_t outer;
    const char *target;
    vm_mode_t targetMode;
  } cases[] = {
      {VM_MODE_INTERPRETED, "nest", VM_MODE_INTERPRETED}, {VM_MODE_COMPILED, "nest", VM_MODE_COMPILED},
      {VM_MODE_INTERPRETED, "nest2", VM_MODE_COMPILED},   {VM_MODE_COMPILED, "nest2", VM_MODE_INTERPRETED},
      {VM_MODE_INTERPRETED, "nest2", VM_MODE_INTERPRETED}, {VM_MODE_COMPILED, "nest2", VM_MODE_COMPILED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(ModeName(c.outer)) + " into " + c.target + " " + ModeName(c.targetMode));
    VM_Clear();
    traps.clear();
    vm_t *outer = Create("nest", c.outer);
    vm_t *target = std::string(c.target) == "nest" ? outer : Create(c.target, c.targetMode);
    ASSERT_TRUE(outer && target);
    callTarget = target;

    EXPECT_EQ(VM_Call(outer, 0, 5), 12 + 50);
    ASSERT_EQ(traps.size(), 4u);
    EXPECT_EQ(traps[0].current, SlotOf(outer));
    EXPECT_EQ(traps[1].number, TRAP_CALL);
    EXPECT_EQ(traps[2].current, SlotOf(target));
    EXPECT_EQ(traps[3].current, SlotOf(outer));  // back in the outer module
    if (target == outer) {
      // The nested call ran below the outer frame on the same image.
      EXPECT_LT(traps[2].programStack, traps[1].programStack - VM_FRAME_BYTES);
    }
    EXPECT_EQ(currentVM, outer);
    EXPECT_EQ(outer->programStack, 4096);
    EXPECT_EQ(target->programStack, 4096);
  }
}

TEST_F(VmCallTest, RecursionThroughTheEngineEndsAtTheStackFloor) {
  for (vm_mode_t mode : kBytecodeModes) {
    SCOPED_TRACE(ModeName(mode));
    VM_Clear();
    vm_t *vm = Create("deep", mode);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 20), 20);
    const std::string error = DropMessage([&] { VM_Call(vm, 0, 1000); });
    EXPECT_NE(error.find("outside the stack"), std::string::npos) << error;
  }
}

TEST_F(VmCallTest, ADropInANestedCallUnwindsEverything) {
  for (vm_mode_t mode : kBytecodeModes) {
    VM_Clear();
    vm_t *outer = Create("nest", mode);
    Assemble({{"dropper", "ENTER 8\nCONST -5\nCALL\nLEAVE 8\n.bss\n.space 256\n"}});
    callTarget = Create("dropper", mode);
    EXPECT_EQ(DropMessage([&] { VM_Call(outer, 0, 1); }), "dropped by the handler");
  }
}

TEST_F(VmCallTest, BreakInstructionsAreCounted) {
  for (vm_mode_t mode : kBytecodeModes) {
    VM_Clear();
    vm_t *vm = Create("breaks", mode);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0), 1);
    EXPECT_EQ(vm->breakpointCount, 2) << ModeName(mode);
  }
}

TEST_F(VmCallTest, RunawayTranslatedRecursionStopsBeforeTheMachineStackEnds) {
  vm_t *vm = Create("runaway", VM_MODE_COMPILED);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(DropMessage([&] { VM_Call(vm, 0); }), "machine stack exhausted in compiled code");
}

TEST_F(VmCallTest, TheWorkloadGivesTheSameAnswersBothWays) {
  struct {
    int call, n, expected;
  } cases[] = {
      {0, 20, 6765},      {0, 1, 1},         {1, 10000, 1229},           {1, 65536, 6542},
      {2, 10, 1286280954}, {2, 1000, -2011856125}, {2, 100000, 1641262339},
  };
  for (vm_mode_t mode : kBytecodeModes) {
    VM_Clear();
    vm_t *vm = Create("workload", mode);
    ASSERT_NE(vm, nullptr);
    for (const auto &c : cases) EXPECT_EQ(VM_Call(vm, c.call, c.n), c.expected) << ModeName(mode) << " " << c.call;
  }
}

TEST(VmEmitTest, HexTextBecomesBytes) {
  StartEnvironment();
  byte out[8] = {};
  vm_emit = {out, sizeof(out), 0};
  EmitString("83 c7 04");
  EmitString("FF");
  EXPECT_EQ(vm_emit.compiledOfs, 4);
  EXPECT_EQ(memcmp(out, "\x83\xC7\x04\xFF", 4), 0);

  struct {
    const char *text, *error;
  } bad[] = {
      {"8G", "Hex: bad char 'G'"},
      {"83  C7", "Hex: bad char ' '"},
      {"83C7", "Hex: bad char 'C'"},
      {"x1", "Hex: bad char 'x'"},
  };
  for (const auto &b : bad) {
    vm_emit = {out, sizeof(out), 0};
    EXPECT_EQ(DropMessage([&] { EmitString(b.text); }), b.error);
  }
  vm_emit = {};
}

}  // namespace
}  // namespace vmtest
