// The module table with native libraries: slots, names, the current module
// through nested calls, pointer conversion, restart and "vminfo".
#include <filesystem>

#include "vm_harness.h"

namespace vmtest {
namespace {

// ovtestmod's vmMain(command, arg0) answers syscall(command, arg0) * 10 + command.
struct NativeTrap {
  int words[2];
  vm_t *current;
};
std::vector<NativeTrap> nativeTraps;
vm_t *nestedTarget;  // when set, the native handler calls it
int nestedResult;

// Notes currentVM before the nested call, so the entry shows the module that raised the trap. The
// sum it returns is what the library multiplies by 10.
int NativeHandler(int *args) {
  nativeTraps.push_back({{args[0], args[1]}, currentVM});
  if (nestedTarget) {
    // Passes command 0 with arguments 5 and 7, for which the reporter module answers 12.
    nestedResult = VM_Call(nestedTarget, 0, 5, 7);
  }
  return args[0] + args[1];
}

// Records nothing, so a trap that reaches it leaves nativeTraps empty.
int OtherHandler(int *) { return 0; }

class VmHostTest : public VmTest {
 protected:
  // Hides the base version and so calls it by name, first, because GameDir is empty until the
  // environment is up. In reporter, calling -3 raises trap 2, since trap n is called as -1 - n.
  // With a 16-byte frame, the arguments after the command lie at 28 and 32.
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    std::filesystem::copy_file(OV_BINARY_DIR "/testlib/ovtestmod.mp.i386.so", GameDir() + "/ovtestmod.mp.i386.so",
                               std::filesystem::copy_options::overwrite_existing);
    // A bytecode module that reports the current slot through a trap and
    // returns arg0 + arg1.
    Assemble({{"reporter", R"(
  ENTER 16
  CONST -3
  CALL
  POP
  LOCAL 28
  LOAD4
  LOCAL 32
  LOAD4
  ADD
  LEAVE 16
.bss
  .space 4096
)"},
              {"reporter_c", "ENTER 8\nCONST 0\nLEAVE 8\n.bss\n.space 100\n"}});
  }
  void SetUp() override {
    VmTest::SetUp();
    nativeTraps.clear();
    // A target left from an earlier test would point at a slot that has since been cleared.
    nestedTarget = nullptr;
  }

  // Hides the load's printing and does not fail the test itself, so a null result is left to the
  // caller.
  vm_t *Native(const char *name = "ovtestmod", vm_system_call_t handler = NativeHandler) {
    vm_t *vm = nullptr;
    TestEnv_Capture([&] { vm = VM_Create(name, handler, VM_MODE_NATIVE); });
    return vm;
  }
};

TEST_F(VmHostTest, NativeCallsGoThroughTheHandlerOfTheCurrentModule) {
  vm_t *vm = Native();
  ASSERT_NE(vm, nullptr);
  EXPECT_STREQ(vm->name, "ovtestmod");
  EXPECT_NE(vm->libraryHandle, nullptr);
  EXPECT_NE(std::string(vm->libraryPath).find("ovtestmod.mp.i386.so"), std::string::npos);
  EXPECT_EQ(vm->dataImage, nullptr);

  // The handler answers 7, which the library turns into 73.
  EXPECT_EQ(VM_Call(vm, 3, 4), (3 + 4) * 10 + 3);
  ASSERT_EQ(nativeTraps.size(), 1u);
  EXPECT_EQ(nativeTraps[0].words[0], 3);
  EXPECT_EQ(nativeTraps[0].words[1], 4);
  EXPECT_EQ(nativeTraps[0].current, vm);
  // After a top-level call the module stays current.
  EXPECT_EQ(currentVM, vm);
  EXPECT_EQ(lastVM, vm);
}

TEST_F(VmHostTest, CreatingANameAgainReturnsTheSameSlot) {
  vm_t *first = Native();
  ASSERT_NE(first, nullptr);
  vm_t *again = Native("OVTESTMOD", OtherHandler);  // letter case ignored, handler ignored
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->systemCall, NativeHandler);
  VM_Call(again, 1, 1);
  // One recorded trap shows that NativeHandler ran, as OtherHandler would have left the list
  // empty.
  EXPECT_EQ(nativeTraps.size(), 1u);
}

TEST_F(VmHostTest, AMissingLibraryLeavesTheSlotFree) {
  // Both start out non-null, so the null values expected below can only come from the failed load.
  currentVM = lastVM = &vmTable[2];  // cleared as VM_Free does
  vm_t *vm = nullptr;
  const std::string out = TestEnv_Capture([&] { vm = VM_Create("absent", NativeHandler, VM_MODE_NATIVE); });
  EXPECT_EQ(vm, nullptr);
  EXPECT_NE(out.find("Sys_LoadDll(absent) failed dlopen() completely!\n"), std::string::npos) << out;
  EXPECT_STREQ(vmTable[0].name, "");
  EXPECT_EQ(currentVM, nullptr);
  EXPECT_EQ(lastVM, nullptr);
}

TEST_F(VmHostTest, FatalMisuse) {
  // EXPECT_EXIT runs its statement in a child process, so neither the exit nor a slot filled there
  // reaches this one.
  EXPECT_EXIT(VM_Create(nullptr, NativeHandler, VM_MODE_NATIVE), ::testing::ExitedWithCode(1), "VM_Create: bad parms");
  EXPECT_EXIT(VM_Create("", NativeHandler, VM_MODE_NATIVE), ::testing::ExitedWithCode(1), "VM_Create: bad parms");
  EXPECT_EXIT(VM_Create("x", nullptr, VM_MODE_NATIVE), ::testing::ExitedWithCode(1), "VM_Create: bad parms");
  EXPECT_EXIT(VM_Call(nullptr, 0), ::testing::ExitedWithCode(1), "VM_Call with NULL vm");
  // The first three modules take every slot. The fourth has a new name, so it cannot be answered
  // with a loaded module and needs a free slot.
  EXPECT_EXIT(
      {
        Native();
        Create("reporter", VM_MODE_INTERPRETED);
        Create("reporter_c", VM_MODE_COMPILED);
        VM_Create("fourth", RecordingSystemCall, VM_MODE_INTERPRETED);
      },
      ::testing::ExitedWithCode(1), "VM_Create: no free vm_t");
}

TEST_F(VmHostTest, NestedCallsPutTheOuterModuleBack) {
  vm_t *native = Native();
  vm_t *bytecode = Create("reporter", VM_MODE_COMPILED);
  ASSERT_NE(native, nullptr);
  ASSERT_NE(bytecode, nullptr);
  nestedTarget = bytecode;

  // The handler runs the bytecode module before it answers 11, so the native module must be
  // restored as current for its own result, 112, to come back properly.
  EXPECT_EQ(VM_Call(native, 2, 9), (2 + 9) * 10 + 2);
  EXPECT_EQ(nestedResult, 12);
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].current, SlotOf(bytecode));  // the nested module ran as current
  ASSERT_EQ(nativeTraps.size(), 1u);
  EXPECT_EQ(nativeTraps[0].current, native);
  EXPECT_EQ(currentVM, native);  // back to the outer module
  EXPECT_EQ(lastVM, bytecode);   // the module called last
}

TEST_F(VmHostTest, FreeClearsTheCurrentModuleWhicheverItNamed) {
  vm_t *native = Native();
  vm_t *bytecode = Create("reporter", VM_MODE_INTERPRETED);
  // Makes the native module current, so that freeing the other one shows the clearing does not
  // depend on which module is freed.
  VM_Call(native, 1, 1);
  ASSERT_EQ(currentVM, native);
  VM_Free(bytecode);
  EXPECT_EQ(currentVM, nullptr);
  EXPECT_EQ(lastVM, nullptr);
  EXPECT_STREQ(bytecode->name, "");
  EXPECT_EQ(VM_ArgPtr(1234), nullptr);  // no module current
}

TEST_F(VmHostTest, ArgPtrConversions) {
  vm_t *native = Native();
  vm_t *bytecode = Create("reporter", VM_MODE_INTERPRETED);
  ASSERT_NE(bytecode, nullptr);
  EXPECT_EQ(VM_ArgPtr(0x1000), nullptr);  // nothing current yet
  // Even the explicit form gives null while no module is current, although it is handed one.
  EXPECT_EQ(VM_ExplicitArgPtr(native, 0x1000), nullptr);

  currentVM = native;
  EXPECT_EQ(VM_ArgPtr(0), nullptr);
  EXPECT_EQ(VM_ArgPtr(0x1234), reinterpret_cast<void *>(0x1234));
  EXPECT_EQ(VM_ExplicitArgPtr(native, 0x1234), reinterpret_cast<void *>(0x1234));
  // The explicit form uses the given module's image even while another runs.
  EXPECT_EQ(VM_ExplicitArgPtr(bytecode, bytecode->addressMask + 1 + 12), bytecode->dataImage + 12);

  currentVM = bytecode;
  EXPECT_EQ(VM_ArgPtr(bytecode->addressMask + 1 + 8), bytecode->dataImage + 8);
  // Negative addresses wrap too: with a 4096-byte image the mask is 4095, and -4 masked gives
  // 4092, which is 4095 - 3.
  EXPECT_EQ(VM_ArgPtr(-4), bytecode->dataImage + bytecode->addressMask - 3);
  // Address 0 stays a null pointer instead of becoming the start of the image.
  EXPECT_EQ(VM_ExplicitArgPtr(bytecode, 0), nullptr);
}

TEST_F(VmHostTest, RestartReloadsANativeLibrary) {
  vm_t *vm = Native();
  ASSERT_NE(vm, nullptr);
  vm_t *restarted = nullptr;
  TestEnv_Capture([&] { restarted = VM_Restart(vm); });
  ASSERT_EQ(restarted, vm);  // the freed slot is the first free one
  EXPECT_NE(restarted->libraryHandle, nullptr);
  EXPECT_EQ(restarted->systemCall, NativeHandler);
  // The handler gives 4 + 1 = 5, and 5 * 10 + 4 is 54.
  EXPECT_EQ(VM_Call(restarted, 4, 1), 54);

  // Gone from disk: the restart fails and the slot is free.
  std::filesystem::rename(GameDir() + "/ovtestmod.mp.i386.so", GameDir() + "/ovtestmod.away");
  TestEnv_Capture([&] { restarted = VM_Restart(vm); });
  // Put back before the checks, because the library is copied only once for the whole suite and
  // later tests load it.
  std::filesystem::rename(GameDir() + "/ovtestmod.away", GameDir() + "/ovtestmod.mp.i386.so");
  EXPECT_EQ(restarted, nullptr);
  EXPECT_STREQ(vmTable[0].name, "");
}

TEST_F(VmHostTest, VmInfoStopsAtTheFirstFreeSlot) {
  vm_t *native = Native();
  vm_t *interpreted = Create("reporter", VM_MODE_INTERPRETED);
  vm_t *compiled = Create("reporter_c", VM_MODE_COMPILED);
  ASSERT_TRUE(native && interpreted && compiled);

  std::string out = TestEnv_Capture([] { Cmd_ExecuteString("vminfo"); });
  // The table takes 4 bytes an instruction: 10 instructions make 40 and 3 make 12. The data length
  // is the image size, so 100 bytes of bss show as 128, the next power of two.
  const std::string expected = "Registered virtual machines:\n"
                               "ovtestmod : native\n"
                               "reporter : interpreted\n"
                               "    code length : " + std::string(va("%7i", interpreted->codeLength)) + "\n"
                               "    table length:      40\n"
                               "    data length :    4096\n"
                               "reporter_c : compiled on load\n"
                               "    code length : " + std::string(va("%7i", compiled->codeLength)) + "\n"
                               "    table length:      12\n"
                               "    data length :     128\n";
  EXPECT_EQ(out, expected);
  // Five instructions carry a 4-byte operand and take 5 bytes each; the other five take one byte,
  // so 25 + 5 = 30.
  EXPECT_EQ(interpreted->codeLength, 30);  // bytes of the instruction stream

  // This empties the middle slot, so the listing ends before reporter_c although that module is
  // still loaded.
  VM_Free(interpreted);
  out = TestEnv_Capture([] { Cmd_ExecuteString("vminfo"); });
  EXPECT_EQ(out, "Registered virtual machines:\novtestmod : native\n");
}

TEST_F(VmHostTest, DebugLevelTracesCalls) {
  vm_t *native = Native();
  VM_Debug(1);
  std::string out = TestEnv_Capture([&] { VM_Call(native, 6, 0); });
  // Switched off by hand, since a native call leaves the level as it was.
  VM_Debug(0);
  EXPECT_EQ(out, "VM_Call( 6 )\n");
  // The interpreter switches the trace off at its entry.
  vm_t *bytecode = Create("reporter", VM_MODE_INTERPRETED);
  VM_Debug(1);
  out = TestEnv_Capture([&] {
    VM_Call(bytecode, 0);
    VM_Call(bytecode, 0);
  });
  // The first call is traced on its way in, before the interpreter clears the level, so the second
  // prints nothing.
  EXPECT_EQ(out, "VM_Call( 0 )\n");
  EXPECT_EQ(vm_debugLevel, 0);
}

}  // namespace
}  // namespace vmtest
