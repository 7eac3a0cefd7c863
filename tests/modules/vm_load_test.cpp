// Loading bytecode modules: header checks, the data image, the refusals of
// the interpreter's preparation and the translator, restart, and symbols
// with "vmprofile".
#include <climits>

#include "vm_harness.h"

namespace vmtest {
namespace {

// 3 instructions (15 code bytes), 8 data bytes, 4 literal bytes, 100 bss
// bytes: a 59-byte file with the code at 32 and the data at 47.
const char kHeaderModule[] = R"(
  ENTER 8
  CONST 0
  LEAVE 8
.data
  .word 0x04030201, 2
.lit
  .string "ab"
.bss
  .space 100
)";

// Adds 1 to a data word and returns it.
const char kCounter[] = R"(
  ENTER 8
  CONST counter
  CONST counter
  LOAD4
  CONST 1
  ADD
  STORE4
  CONST counter
  LOAD4
  LEAVE 8
.data
counter: .word 5
.bss
  .space 200
)";

// A count of zero or less gives an empty string.
std::string Repeat(const char *line, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += line;
  return s;
}

class VmLoadTest : public VmTest {
 protected:
  // Cvar_Get makes sure the variable exists, and Cvar_Set then forces 0 even if an earlier test
  // changed it. With developer off no symbol file is read, which keeps the exact output checks
  // free of symbol messages.
  void SetUp() override {
    VmTest::SetUp();
    Cvar_Get("developer", "0", 0);
    Cvar_Set("developer", "0");
  }
  void TearDown() override {
    Cvar_Set("developer", "0");
    VmTest::TearDown();
  }
};

TEST_F(VmLoadTest, LoadBuildsTheImageAndPrintsItsSteps) {
  Assemble({{"hdr", kHeaderModule}});
  for (vm_mode_t mode : kBytecodeModes) {
    SCOPED_TRACE(ModeName(mode));
    // Without this the second mode would get the already loaded module back, since a known name is
    // not loaded again.
    VM_Clear();
    // Word 7 is the bss length, which takes no bytes in the file, so it can grow without making
    // the header bad. The sum of 70000 lies above 65536, so the image becomes 131072 bytes and the
    // mask 0x1FFFF.
    SetHeaderWord("hdr", 7, 70000 - 8 - 4);  // the sizes sum to 70000
    std::string out;
    const int hunkBefore = Hunk_MemoryRemaining();
    vm_t *vm = Create("hdr", mode, &out);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->addressMask, 0x1FFFF);
    // The program stack starts at the end of the image and grows down.
    EXPECT_EQ(vm->programStack, 131072);
    EXPECT_EQ(vm->stackLimit, 0);
    EXPECT_EQ(vm->compiled, mode == VM_MODE_COMPILED);
    EXPECT_EQ(vm->instructionTableBytes, 12);
    // The words are stored low byte first, so 0x04030201 reads 01 02 03 04. The literal follows at
    // offset 8, filled up with zeros to 4 bytes.
    EXPECT_EQ(memcmp(vm->dataImage, "\x01\x02\x03\x04\x02\0\0\0ab\0\0", 12), 0);
    EXPECT_EQ(vm->dataImage[12], 0);
    // The last byte lies far beyond the 70000 bytes the header asks for, so the padding up to the
    // power of two must be zero as well.
    EXPECT_EQ(vm->dataImage[0x1FFFF], 0);

    std::string expected = "Loading vm file vm/hdr.yvm.\n";
    // For translated code codeLength counts the bytes produced, not those of the instruction
    // stream.
    if (mode == VM_MODE_COMPILED) expected += va("VM file hdr compiled to %i bytes of code\n", vm->codeLength);
    expected += va("hdr loaded in %d bytes on the hunk\n", hunkBefore - Hunk_MemoryRemaining());
    EXPECT_EQ(out, expected);
    // More than the image alone, because the instruction table and the code are also kept on the
    // hunk.
    EXPECT_GT(hunkBefore - Hunk_MemoryRemaining(), 131072);
    EXPECT_EQ(VM_Call(vm, 0), 0);
  }
}

TEST_F(VmLoadTest, AMissingFileFreesTheSlot) {
  vm_t *vm = nullptr;
  const std::string out = TestEnv_Capture([&] { vm = VM_Create("nowhere", RecordingSystemCall, VM_MODE_COMPILED); });
  EXPECT_EQ(vm, nullptr);
  EXPECT_EQ(out, "Loading vm file vm/nowhere.yvm.\nFailed.\n");
  EXPECT_STREQ(vmTable[0].name, "");
}

TEST_F(VmLoadTest, BadHeadersAreRefused) {
  // Words 1 to 7 are the instruction count, code offset, code length, data offset, then the data,
  // literal and bss lengths. Each length case passes the 59-byte end: code at 50 would end at 65,
  // data at 52 would end at 64, and 12 data bytes would end at 47 + 12 + 4 = 63. Sixteen
  // instructions cannot fit 15 code bytes, as each needs at least one.
  struct {
    const char *what;
    int word, value;  // word -1: the file cut to 20 bytes
  } cases[] = {
      {"wrong magic", 0, 0x12345678},
      {"no instructions", 1, 0},
      {"more instructions than code bytes", 1, 16},
      {"code before the file", 2, -1},
      {"code past the file", 2, 50},
      {"no code", 3, 0},
      {"code length past the file", 3, 1000},
      {"data before the file", 4, -8},
      {"data past the file", 4, 52},
      {"negative data length", 5, -4},
      {"data length past the file", 5, 12},
      {"negative literal length", 6, -1},
      {"literal length past the file", 6, 100},
      {"negative bss length", 7, -1},
      {"a file shorter than the header", -1, 0},
  };
  for (const auto &c : cases) {
    for (vm_mode_t mode : kBytecodeModes) {
      SCOPED_TRACE(std::string(c.what) + " (" + ModeName(mode) + ")");
      // Assembled afresh each time, so that one case's patch does not carry over into the next.
      Assemble({{"hdr", kHeaderModule}});
      if (c.word < 0) {
        // Twenty bytes cannot hold the 32-byte header. SetHeaderWord needs a whole header, so the
        // file is cut here instead.
        WriteFile(ModulePath("hdr"), ReadFile(ModulePath("hdr")).substr(0, 20));
      } else {
        SetHeaderWord("hdr", c.word, c.value);
      }
      EXPECT_EXIT(VM_Create("hdr", RecordingSystemCall, mode), ::testing::ExitedWithCode(1),
                  "vm/hdr\\.yvm has bad header");
    }
  }
}

TEST_F(VmLoadTest, InstructionsPastTheCodeAreFatal) {
  // Both cases get past the header check and fail only while instructions are walked. A fourth
  // instruction would start at byte 15, where the code ends. With a length of 14, LEAVE at byte 10
  // still needs its operand up to byte 14, one byte too many.
  struct {
    const char *what;
    int word, value;
  } cases[] = {
      {"one instruction more than the stream holds", 1, 4},
      {"the last operand cut off", 3, 14},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Assemble({{"hdr", kHeaderModule}});
    SetHeaderWord("hdr", c.word, c.value);
    // The two modes walk the code in separate functions, each naming itself in the message.
    EXPECT_EXIT(VM_Create("hdr", RecordingSystemCall, VM_MODE_INTERPRETED), ::testing::ExitedWithCode(1),
                "VM_PrepareInterpreter: pc > header->codeLength");
    EXPECT_EXIT(VM_Create("hdr", RecordingSystemCall, VM_MODE_COMPILED), ::testing::ExitedWithCode(1),
                "VM_CompileX86: pc > header->codeLength");
  }
}

TEST_F(VmLoadTest, ConditionalJumpTargetsAreCheckedAtLoad) {
  // Targets are instruction numbers counted from 0. JUMP_EQ is number 3 in both modules, and in
  // lastjump target 5 is the LEAVE.
  Assemble({{"badjump", "ENTER 8\nCONST 1\nCONST 1\nJUMP_EQ 99\nCONST 0\nLEAVE 8\n.bss\n.space 64\n"},
            {"lastjump", "ENTER 8\nCONST 1\nCONST 2\nJUMP_EQ 5\nCONST 0\nLEAVE 8\n.bss\n.space 64\n"}});
  EXPECT_EXIT(VM_Create("badjump", RecordingSystemCall, VM_MODE_INTERPRETED), ::testing::ExitedWithCode(1),
              "VM_PrepareInterpreter: jump target 99 out of range at instruction 3");
  EXPECT_EXIT(VM_Create("badjump", RecordingSystemCall, VM_MODE_COMPILED), ::testing::ExitedWithCode(1),
              "VM_CompileX86: jump target 99 out of range at instruction 3");
  // The last instruction is a valid target.
  for (vm_mode_t mode : kBytecodeModes) {
    vm_t *vm = Create("lastjump", mode);
    ASSERT_NE(vm, nullptr);
    // 1 and 2 differ, so the jump is not taken and CONST 0 supplies the result. The test is about
    // the target being accepted at load.
    EXPECT_EQ(VM_Call(vm, 0), 0);
    VM_Free(vm);
  }
}

TEST_F(VmLoadTest, TheTranslatorRefusesOpcodesItHasNoCodeFor) {
  // The offset is counted just after the opcode byte is read: ENTER takes bytes 0 to 4, the odd
  // opcode is byte 5, so 6 is reported.
  struct {
    const char *opcode;
    const char *error;
  } cases[] = {
      {".opcode 1", "VM_CompileX86: bad opcode 1 at offset 6"},
      {".opcode 60", "VM_CompileX86: bad opcode 60 at offset 6"},
      {".opcode 255", "VM_CompileX86: bad opcode 255 at offset 6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.opcode);
    Assemble({{"odd", std::string("ENTER 8\n") + c.opcode + "\nCONST 3\nLEAVE 8\n.bss\n.space 64\n"}});
    // This refusal is a dropping error, not an exit, so it runs in this process and the slot can
    // be inspected afterwards.
    std::string error = DropMessage([] { VM_Create("odd", RecordingSystemCall, VM_MODE_COMPILED); });
    EXPECT_EQ(error, c.error);
    EXPECT_STREQ(vmTable[0].name, "");  // nothing half-loaded stays behind
    // The interpreter steps over them.
    vm_t *vm = Create("odd", VM_MODE_INTERPRETED);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0), 3);
    // Frees the name too, so the next case loads its new file instead of getting this module back.
    VM_Free(vm);
  }
}

TEST_F(VmLoadTest, AModuleLargerThanTheFreeHunkIsRefused) {
  Assemble({{"hdr", kHeaderModule}});
  // Adding the 12 bytes of data and literals gives INT_MAX - 88, which still fits an int. The
  // header is therefore accepted and it is the hunk check that refuses the module.
  SetHeaderWord("hdr", 7, INT_MAX - 100);
  for (vm_mode_t mode : kBytecodeModes) {
    const std::string error = DropMessage([&] { VM_Create("hdr", RecordingSystemCall, mode); });
    EXPECT_EQ(error, "vm/hdr.yvm needs more hunk memory than is free");
    EXPECT_STREQ(vmTable[0].name, "");
  }
}

TEST_F(VmLoadTest, ATinyImageCannotHoldAFrame) {
  Assemble({{"tiny", "ENTER 8\nCONST 0\nLEAVE 8\n"}});
  for (vm_mode_t mode : kBytecodeModes) {
    vm_t *vm = Create("tiny", mode);
    ASSERT_NE(vm, nullptr);
    // With no data, literals or bss the size is 0, and the smallest power of two that holds it is
    // 1.
    EXPECT_EQ(vm->addressMask, 0);  // an image of 1 byte
    const std::string error = DropMessage([&] { VM_Call(vm, 0); });
    // The stack starts at 1, the size of the image, and VM_Call needs 48 bytes for its frame: 1 -
    // 48 = -47.
    EXPECT_NE(error.find("programStack -47 outside the stack"), std::string::npos) << error;
    VM_Free(vm);
  }
}

TEST_F(VmLoadTest, RestartResetsTheDataAndKeepsTheCode) {
  for (vm_mode_t mode : kBytecodeModes) {
    SCOPED_TRACE(ModeName(mode));
    VM_Clear();
    Assemble({{"counter", kCounter}});
    vm_t *vm = Create("counter", mode);
    ASSERT_NE(vm, nullptr);
    // The word starts at 5 and each call stores and returns one more.
    EXPECT_EQ(VM_Call(vm, 0), 6);
    EXPECT_EQ(VM_Call(vm, 0), 7);
    // Kept to show that the restart leaves the code at the same address.
    byte *code = vm->codeImage;

    vm_t *again = nullptr;
    std::string out = TestEnv_Capture([&] { again = VM_Restart(vm); });
    EXPECT_EQ(again, vm);
    // No line about compiling or hunk use appears, because only the data is read again.
    EXPECT_EQ(out, "VM_Restart()\nLoading vm file vm/counter.yvm.\n");
    EXPECT_EQ(vm->codeImage, code);
    // The word is back at 5 before this call, so it gives 6 and not 8.
    EXPECT_EQ(VM_Call(vm, 0), 6);

    // A file whose data needs an image of another size is refused; the
    // module keeps its data.
    SetHeaderWord("counter", 7, 5000);
    // The loaded image holds 4 + 200 bytes in 256, while 4 + 5000 would need 8192.
    EXPECT_EQ(DropMessage([&] { VM_Restart(vm); }),
              "VM_Restart: the data of vm/counter.yvm does not fit the loaded image");
    // The call goes on from 6, so the refused restart has not touched the data.
    EXPECT_EQ(VM_Call(vm, 0), 7);

    std::remove(ModulePath("counter").c_str());
    // A missing file also only drops, and the module stays callable with its count intact.
    EXPECT_EQ(DropMessage([&] { VM_Restart(vm); }), "VM_Restart failed.\n");
    EXPECT_EQ(VM_Call(vm, 0), 8);

    Assemble({{"counter", kCounter}});
    // The file was removed above, so it is assembled again before its magic is wiped. Unlike the
    // two refusals before it, a bad header is fatal, hence the check in a child process.
    SetHeaderWord("counter", 0, 0);
    EXPECT_EXIT(VM_Restart(vm), ::testing::ExitedWithCode(1), "vm/counter\\.yvm has bad header");
  }
}

// A module of 30 instructions and a symbol file of its own.
class VmSymbolTest : public VmLoadTest {
 protected:
  // developer is set last because the base SetUp turns it off, and symbols are read only while it
  // is on. The module's instructions are numbered 0 to 29, with UNDEFINED at 1 to 27.
  void SetUp() override {
    VmLoadTest::SetUp();
    Assemble({{"sym", "ENTER 8\n" + Repeat("UNDEFINED\n", 27) + "CONST 0\nLEAVE 8\n.bss\n.space 64\n"}});
    Cvar_Set("developer", "1");
  }
  // Symbols are read during the load, so this has to come before Create.
  void Map(const std::string &text) { WriteFile(GameDir() + "/vm/sym.map", text); }
};

TEST_F(VmSymbolTest, SegmentZeroSymbolsTakeInstructionOffsets) {
  // Values are hexadecimal: 1a is instruction 26, and ffffffff reads as -1. Of the five lines only
  // bar is outside segment 0, which leaves four symbols.
  Map("0 1a foo\n1 20 bar\n0 0 start\n0 ffffffff before\n0 7FFFffff after\n");
  for (vm_mode_t mode : kBytecodeModes) {
    SCOPED_TRACE(ModeName(mode));
    VM_Clear();
    std::string out;
    vm_t *vm = Create("sym", mode, &out);
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(out.find("4 symbols parsed from vm/sym.map\n"), std::string::npos) << out;
    EXPECT_EQ(vm->symbolCount, 4);
    EXPECT_EQ(VM_SymbolToValue(vm, "foo"), vm->instructionOffsets[26]);
    EXPECT_EQ(VM_SymbolToValue(vm, "start"), vm->instructionOffsets[0]);
    // 0 is also the answer for a name that is not in the table, so it does not tell the two apart
    // from a symbol at offset 0.
    EXPECT_EQ(VM_SymbolToValue(vm, "bar"), 0);  // another segment: skipped
    // Values outside the instruction table stay as read.
    EXPECT_EQ(VM_SymbolToValue(vm, "before"), -1);
    EXPECT_EQ(VM_SymbolToValue(vm, "after"), 0x7FFFFFFF);
    if (mode == VM_MODE_INTERPRETED) {
      EXPECT_EQ(vm->instructionOffsets[26], 5 + 25);  // ENTER's 5 bytes, then one byte each
    }
  }
}

TEST_F(VmSymbolTest, IncompleteAndMissingFiles) {
  // The first file breaks off before the name and the second before the value. Symbols read up to
  // that point are kept, so both still count one.
  struct {
    const char *map;  // nullptr: no file
    const char *printed;
    int count;
  } cases[] = {
      {"0 0 start\n0 5", "WARNING: incomplete line at end of file\n1 symbols parsed from vm/sym.map\n", 1},
      {"0 0 start\n0", "WARNING: incomplete line at end of file\n1 symbols parsed from vm/sym.map\n", 1},
      {"2 x y\n0 1 one\n", "1 symbols parsed from vm/sym.map\n", 1},
      {nullptr, "Couldn't load symbol file: vm/sym.map\n", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.map ? c.map : "no file");
    VM_Clear();
    if (c.map) {
      Map(c.map);
    } else {
      // Files outlive a single test, so a map written earlier has to be deleted to get the
      // missing-file case.
      std::remove((GameDir() + "/vm/sym.map").c_str());
    }
    std::string out;
    vm_t *vm = Create("sym", VM_MODE_INTERPRETED, &out);
    // A missing or broken symbol file does not make the load fail.
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    EXPECT_EQ(vm->symbolCount, c.count);
  }
}

TEST_F(VmSymbolTest, TheNameUpToItsFirstDotNamesTheSymbolFile) {
  Map("0 2 two\n");
  // The same bytecode under a dotted name: the module file keeps the full name, while the symbol
  // file is looked up as vm/sym.map.
  WriteFile(GameDir() + "/vm/sym.v2.yvm", ReadFile(ModulePath("sym")));
  std::string out;
  vm_t *vm = Create("sym.v2", VM_MODE_INTERPRETED, &out);
  ASSERT_NE(vm, nullptr);
  EXPECT_NE(out.find("1 symbols parsed from vm/sym.map\n"), std::string::npos) << out;

  // Without developer no symbols are read.
  VM_Clear();
  Cvar_Set("developer", "0");
  vm = Create("sym", VM_MODE_INTERPRETED, &out);
  EXPECT_EQ(vm->symbolCount, 0);
  EXPECT_EQ(out.find("symbol"), std::string::npos) << out;
  EXPECT_STREQ(VM_ValueToSymbol(vm, 3), "NO SYMBOLS");
}

TEST_F(VmSymbolTest, ValueToSymbolNamesTheSymbolAtOrBefore) {
  Map("0 0 start\n0 1a foo\n");
  vm_t *vm = Create("sym", VM_MODE_INTERPRETED);
  ASSERT_NE(vm, nullptr);
  // This is byte offset 30, so foo - 1 below is 29 and gives "start+29".
  const int foo = vm->instructionOffsets[26];
  EXPECT_STREQ(VM_ValueToSymbol(vm, foo), "foo");
  EXPECT_STREQ(VM_ValueToSymbol(vm, foo + 2), "foo+2");
  EXPECT_STREQ(VM_ValueToSymbol(vm, foo - 1), va("start+%i", foo - 1));
  EXPECT_STREQ(VM_ValueToFunctionSymbol(vm, foo + 2)->name, "foo");

  // Translated code: the symbol of the instruction holding a code address.
  VM_Clear();
  vm = Create("sym", VM_MODE_COMPILED);
  ASSERT_NE(vm, nullptr);
  // For translated code the table holds machine addresses as ints, so the entry itself is the
  // pointer to look up.
  byte *at = reinterpret_cast<byte *>((intptr_t)vm->instructionOffsets[26]);
  EXPECT_STREQ(VM_SymbolForCompiledPointer(vm, at), "foo");
  // One byte into the code still belongs to the first instruction, and this lookup adds no "+1" to
  // the name.
  EXPECT_STREQ(VM_SymbolForCompiledPointer(vm, vm->codeImage + 1), "start");
  EXPECT_STREQ(VM_SymbolForCompiledPointer(vm, vm->codeImage - 1), "Before code block");
  // The end is exclusive: the address right after the last code byte is already outside.
  EXPECT_STREQ(VM_SymbolForCompiledPointer(vm, vm->codeImage + vm->codeLength), "After code block");
}

TEST_F(VmSymbolTest, ProfileSortsByCountAndClearsIt) {
  Map("0 0 start\n0 1a foo\n0 1b bar\n");
  vm_t *vm = Create("sym", VM_MODE_INTERPRETED);
  ASSERT_NE(vm, nullptr);
  VM_Call(vm, 0);  // the module called last is the one reported
  // The list follows the order of the map file, so the first symbol is start and the next is foo.
  vm->symbols->profileCount = 10;
  vm->symbols->next->profileCount = 30;
  std::string out = TestEnv_Capture([] { Cmd_ExecuteString("vmprofile"); });
  // Sorted upwards by count, with shares of the total of 40: 10 is 25% and 30 is 75%.
  EXPECT_EQ(out,
            " 0%         0 bar\n"
            "25%        10 start\n"
            "75%        30 foo\n"
            "           40 total\n");
  out = TestEnv_Capture([] { Cmd_ExecuteString("vmprofile"); });
  // The first report reset the counts. A total of 0 must still print 0%, and symbols with equal
  // counts keep the map's order.
  EXPECT_EQ(out, " 0%         0 start\n 0%         0 foo\n 0%         0 bar\n            0 total\n");

  // A module without symbols prints nothing.
  VM_Clear();
  Cvar_Set("developer", "0");
  vm = Create("sym", VM_MODE_INTERPRETED);
  // Makes this the module called last, so that the empty output comes from its lack of symbols and
  // not from there being no module to report.
  VM_Call(vm, 0);
  EXPECT_EQ(TestEnv_Capture([] { Cmd_ExecuteString("vmprofile"); }), "");
}

}  // namespace
}  // namespace vmtest
