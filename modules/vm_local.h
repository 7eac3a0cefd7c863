// Private declarations of the module host: the slot record, the bytecode
// format, and the interpreter and translator entry points.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "modules/modules.h"

// One symbol of a bytecode module (from "vm/<name>.map").
struct vm_symbol_t {
  vm_symbol_t *next;
  int value;  // a code offset
  int profileCount;
  char name[1];  // as long as needed
};

// A native module's "vmMain": the call number and twelve int words, called
// with exactly this type (the loader's generic pointer is converted once).
typedef int (*vm_native_main_t)(int, int, int, int, int, int, int, int, int, int, int, int, int);

struct vm_t {
  int programStack;  // bytecode: top of the module's call stack (a module address)
  vm_system_call_t systemCall;
  char name[MAX_GAME_PATH];  // empty: a free slot
  char libraryPath[MAX_GAME_PATH];
  void *libraryHandle;
  vm_native_main_t moduleEntry;  // native "vmMain"; set marks a native module

  int interpreting;
  int compiled;
  byte *codeImage;  // interpreter: one int per code byte; translated: the machine code
  int codeLength;   // ints (interpreter) or bytes (translated) in codeImage
  int *instructionOffsets;
  int instructionTableBytes;
  byte *dataImage;  // NULL for a native module
  int addressMask;
  int stackLimit;
  int symbolCount;
  vm_symbol_t *symbols;
  int callDepth;
  int breakpointCount;

  // Bookkeeping of this host beyond the fields above.
  int instructionCount;
  byte *instructionStarts;  // interpreter: 1 at every position where an instruction starts
};

extern vm_t vmTable[MAX_VM_SLOTS];
extern vm_t *currentVM;
extern vm_t *lastVM;
extern int vm_debugLevel;

// ---------------------------------------------------------------------------
// The bytecode file
// ---------------------------------------------------------------------------
constexpr int VM_MAGIC = 0x12721444;

struct vm_header_t {
  int magic;
  int instructionCount;
  int codeOffset;
  int codeLength;
  int dataOffset;
  int dataLength;
  int litLength;
  int bssLength;
};
static_assert(sizeof(vm_header_t) == 32, "the file header is eight words");

enum vm_opcode_t {
  OP_UNDEFINED,
  OP_IGNORE,
  OP_BREAK,
  OP_ENTER,
  OP_LEAVE,
  OP_CALL,
  OP_PUSH,
  OP_POP,
  OP_CONST,
  OP_LOCAL,
  OP_JUMP,
  OP_JUMP_EQ,
  OP_JUMP_NE,
  OP_JUMP_LT_INT,
  OP_JUMP_LE_INT,
  OP_JUMP_GT_INT,
  OP_JUMP_GE_INT,
  OP_JUMP_LT_UNSIGNED,
  OP_JUMP_LE_UNSIGNED,
  OP_JUMP_GT_UNSIGNED,
  OP_JUMP_GE_UNSIGNED,
  OP_JUMP_EQ_FLOAT,
  OP_JUMP_NE_FLOAT,
  OP_JUMP_LT_FLOAT,
  OP_JUMP_LE_FLOAT,
  OP_JUMP_GT_FLOAT,
  OP_JUMP_GE_FLOAT,
  OP_LOAD1,
  OP_LOAD2,
  OP_LOAD4,
  OP_STORE1,
  OP_STORE2,
  OP_STORE4,
  OP_ARG,
  OP_BLOCK_COPY,
  OP_SIGN_EXTEND8,
  OP_SIGN_EXTEND16,
  OP_NEGATE_INT,
  OP_ADD,
  OP_SUB,
  OP_DIV_INT,
  OP_DIV_UNSIGNED,
  OP_MOD_INT,
  OP_MOD_UNSIGNED,
  OP_MUL_INT,
  OP_MUL_UNSIGNED,
  OP_AND,
  OP_OR,
  OP_XOR,
  OP_COMPLEMENT,
  OP_SHIFT_LEFT,
  OP_SHIFT_RIGHT_INT,
  OP_SHIFT_RIGHT_UNSIGNED,
  OP_NEGATE_FLOAT,
  OP_ADD_FLOAT,
  OP_SUB_FLOAT,
  OP_DIV_FLOAT,
  OP_MUL_FLOAT,
  OP_INT_TO_FLOAT,
  OP_FLOAT_TO_INT,
  OP_COUNT
};

// Operand bytes that follow an opcode byte in the file (0, 1 or 4).
inline int VM_OperandBytes(int opcode) {
  if (opcode == OP_ENTER || opcode == OP_LEAVE || opcode == OP_CONST || opcode == OP_LOCAL ||
      (opcode >= OP_JUMP_EQ && opcode <= OP_JUMP_GE_FLOAT) || opcode == OP_BLOCK_COPY) {
    return 4;
  }
  return opcode == OP_ARG ? 1 : 0;
}

// The frame a call builds below programStack: the return sentinel -1, a 0,
// the call number and nine argument words.
constexpr int VM_FRAME_BYTES = 48;
constexpr int VM_CALL_ARGS = 9;

// Bytes behind the data image that no module address reaches: an unaligned
// load at the very top and a system-call handler reading more argument words
// than the module placed stay inside the allocation. Always zero.
constexpr int VM_IMAGE_GUARD = 256;

// Lowest programStack the module may use (the top 128 KiB of a large image
// are its stack; a small image may use all of it).
inline int VM_StackFloor(const vm_t *vm) { return vm->stackLimit > 0 ? vm->stackLimit : 0; }

// A frame position is sound when a return word and a system-call number fit
// above it inside the image and it is word-aligned.
inline bool VM_ProgramStackValid(const vm_t *vm, int programStack) {
  return programStack >= VM_StackFloor(vm) && programStack <= vm->addressMask + 1 - 8 && (programStack & 3) == 0;
}

// The machine stack below which no bytecode call starts (translated calls
// check it too): deep nesting through system calls or runaway recursion in
// translated code becomes a dropping error instead of a fault.
extern uintptr_t vm_machineStackFloor;
bool VM_MachineStackLow();

// ---------------------------------------------------------------------------
// Loading (vm.cpp)
// ---------------------------------------------------------------------------
// Frees what a failed load holds (file, slot, code mapping) and raises the
// error.
[[noreturn]] void VM_LoadFailed(int level, const char *format, ...) Y_PRINTF(2, 3);
void VM_LoadSymbols(vm_t *vm);
void VM_VmInfo_f();
void VM_VmProfile_f();

// Debug routines (nothing in the server calls them).
const char *VM_ValueToSymbol(vm_t *vm, int value);
vm_symbol_t *VM_ValueToFunctionSymbol(vm_t *vm, int value);
int VM_SymbolToValue(vm_t *vm, const char *symbol);
const char *VM_SymbolForCompiledPointer(vm_t *vm, void *code);
void VM_StackTrace(vm_t *vm, int programCounter, int programStack);
const char *VM_Indent(vm_t *vm);
void VM_LogSyscalls(int *args);
int VM_VM2C(int value);

// ---------------------------------------------------------------------------
// Interpreter (vm_interpreted.cpp)
// ---------------------------------------------------------------------------
void VM_PrepareInterpreter(vm_t *vm, const vm_header_t *header, const byte *code);
// args: the call number and nine argument words.
int VM_CallInterpreted(vm_t *vm, const int *args);

// ---------------------------------------------------------------------------
// Translator (vm_x86.cpp)
// ---------------------------------------------------------------------------
void VM_Compile(vm_t *vm, const vm_header_t *header, const byte *code);
int VM_CallCompiled(vm_t *vm, const int *args);
// Unmaps a module's translated code.
void VM_FreeCompiled(vm_t *vm);
// Drops a translation in progress (load failures call it).
void VM_AbandonCompile();
// Appends bytes written as hexadecimal pairs separated by blanks.
void EmitString(const char *string);
// The translator's output while EmitString is tested on its own.
struct vm_emit_state_t {
  byte *buf;  // NULL while the code is only measured
  int size;
  int compiledOfs;
};
extern vm_emit_state_t vm_emit;
