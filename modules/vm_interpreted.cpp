// The bytecode interpreter: preparation of the instruction stream and the
// execution of one call.
//
// Everything the module controls is checked before it is used: jump and call
// targets, return positions, the operand stack depth, the call stack
// position, argument stores and block copies, and integer division.
#include <climits>

#include "modules/vm_local.h"

namespace {

// Turns a module's byte stream into a table of ints and then runs calls on it with a fetch, check
// and dispatch loop. VM_PrepareInterpreter must run first: it fills the code image, the
// instruction offsets and the start marks that VM_CallInterpreted reads. Operands live on an int
// stack local to one call, while frames, return positions and arguments live in the module's data
// image, addressed by programStack. A system call may re-enter the interpreter, and
// vm->programStack tells the nested call where free frame space begins. Faults leave through
// Com_Error or VM_LoadFailed instead of a return value.
constexpr int VM_OPSTACK_SIZE = 256;

// Stands behind the last instruction, so that running off the end of the
// code is caught like any other fault.
constexpr int VM_END_OF_CODE = 256;

// Per opcode: how many values it needs on the operand stack, and the most
// it can start with without overflowing.
struct vm_stack_rule_t {
  unsigned char needs[VM_END_OF_CODE + 1];
  // Holding the difference lets the main loop test both limits with one unsigned comparison.
  short span[VM_END_OF_CODE + 1];  // most - needs
};

// Builds the table at compile time. Opcodes without a case or range below keep zero pops and
// pushes, so they pass at depths 0 to 256. OP_CONST pushes one, giving needs 0 and span 255;
// OP_ADD pops two and pushes one, giving needs 2 and span 254.
constexpr vm_stack_rule_t VM_MakeStackRules() {
  vm_stack_rule_t rules{};
  for (int op = 0; op <= VM_END_OF_CODE; op++) {
    int pops = 0, pushes = 0;
    switch (op) {
      case OP_CALL:
        // A system call replaces the target by its result at once; for a bytecode call the
        // callee's code has to leave the result.
        pops = 1, pushes = 1;
        break;
      case OP_PUSH:
      case OP_CONST:
      case OP_LOCAL:
        pushes = 1;
        break;
      case OP_POP:
      case OP_JUMP:
      case OP_ARG:
        pops = 1;
        break;
      case OP_STORE1:
      case OP_STORE2:
      case OP_STORE4:
      case OP_BLOCK_COPY:
        pops = 2;
        break;
      case OP_LOAD1:
      case OP_LOAD2:
      case OP_LOAD4:
      case OP_SIGN_EXTEND8:
      case OP_SIGN_EXTEND16:
      case OP_NEGATE_INT:
      case OP_COMPLEMENT:
      case OP_NEGATE_FLOAT:
      case OP_INT_TO_FLOAT:
      case OP_FLOAT_TO_INT:
        pops = 1, pushes = 1;
        break;
      default:
        // These range tests depend on the order of vm_opcode_t; an opcode inserted inside a range
        // takes over its stack rule.
        if (op >= OP_JUMP_EQ && op <= OP_JUMP_GE_FLOAT) {
          pops = 2;
        } else if ((op >= OP_ADD && op <= OP_SHIFT_RIGHT_UNSIGNED && op != OP_COMPLEMENT) ||
                   (op >= OP_ADD_FLOAT && op <= OP_MUL_FLOAT)) {
          pops = 2, pushes = 1;
        }
        break;
    }
    // Only net growth lowers the limit: an instruction that pops at least as much as it pushes may
    // start on a full stack.
    const int most = VM_OPSTACK_SIZE - (pushes > pops ? pushes - pops : 0);
    rules.needs[op] = (unsigned char)pops;
    rules.span[op] = (short)(most - pops);
  }
  return rules;
}

constexpr vm_stack_rule_t vm_stackRules = VM_MakeStackRules();

// memcpy allows unaligned addresses and avoids aliasing trouble. The word is taken in host byte
// order, so words from the file still need LittleLong.
inline int VM_ReadWord(const byte *p) {
  int v;
  memcpy(&v, p, 4);
  return v;
}

inline void VM_WriteWord(byte *p, int v) { memcpy(p, &v, 4); }

inline float VM_Float(int bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

inline int VM_Bits(float f) {
  int bits;
  memcpy(&bits, &f, 4);
  return bits;
}

// Truncates towards zero; NaN and values outside the int range give
// INT_MIN, as the x87 does.
inline int VM_FloatToInt(float f) {
  // The test is written as a negated range because comparisons with NaN are false, which sends NaN
  // to INT_MIN too. The upper bound is exclusive: INT_MAX has no exact float, and 2147483648.0f is
  // the first value that no longer fits.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT_MIN;
  return (int)f;
}

[[noreturn]] void VM_InterpreterError(const char *format, int value = 0) {
  char text[MAX_STRING_CHARS];
  Com_sprintf(text, sizeof(text), format, value);
  Com_Error(ERROR_DROP, "Interpreter error: %s", text);
}

}  // namespace

// Works in two passes, since a forward jump can be resolved only when the offsets of later
// instructions are known. The caller must have provided vm->instructionOffsets with room for
// instructionCount entries.
void VM_PrepareInterpreter(vm_t *vm, const vm_header_t *header, const byte *code) {
  const int length = header->codeLength;
  const int count = header->instructionCount;
  // Image indexes equal byte offsets in the code, and the extra int holds the end marker when the
  // code fills its whole length. Slots that are not written below must read as zero, so this
  // relies on Hunk_Alloc returning cleared memory; the same holds for starts.
  int *image = static_cast<int *>(Hunk_Alloc(4 * (length + 1), HUNK_PREFER_HIGH));
  byte *starts = static_cast<byte *>(Hunk_Alloc(length + 1, HUNK_PREFER_HIGH));

  int pc = 0;
  for (int n = 0; n < count; n++) {
    if (pc >= length) VM_LoadFailed(ERROR_FATAL, "VM_PrepareInterpreter: pc > header->codeLength");
    const int op = code[pc];
    const int width = VM_OperandBytes(op);
    // The operand must fit as well before it is read: a four-byte operand at pc 10 occupies bytes
    // 11 to 14 and needs a length of at least 15.
    if (pc + 1 + width > length) VM_LoadFailed(ERROR_FATAL, "VM_PrepareInterpreter: pc > header->codeLength");
    vm->instructionOffsets[n] = pc;
    starts[pc] = 1;
    image[pc] = op;
    if (width == 4) {
      image[pc + 1] = LittleLong(VM_ReadWord(code + pc + 1));
    } else if (width == 1) {
      image[pc + 1] = code[pc + 1];
    }
    // A four-byte operand fills one int and leaves three zero slots behind it. OP_CONST at 10
    // stores its operand at 11, and the next instruction starts at 15; the interpreter advances to
    // 12 and passes 12 to 14 as OP_UNDEFINED.
    pc += 1 + width;
  }
  // The checks above keep pc at or below length, so this slot exists. The marker cannot be
  // mistaken for an opcode read from the file, which is a byte of at most 255.
  image[pc] = VM_END_OF_CODE;

  // Conditional jumps name instructions; they continue at positions.
  for (int n = 0; n < count; n++) {
    const int position = vm->instructionOffsets[n];
    const int op = image[position];
    if (op < OP_JUMP_EQ || op > OP_JUMP_GE_FLOAT) continue;
    const int target = image[position + 1];
    if (target < 0 || target >= count) {
      VM_LoadFailed(ERROR_FATAL, "VM_PrepareInterpreter: jump target %i out of range at instruction %i", target, n);
    }
    // If instruction 7 starts at position 20, a jump operand of 7 becomes 20. OP_JUMP and OP_CALL
    // take their targets from the operand stack and are translated when they run.
    image[position + 1] = vm->instructionOffsets[target];
  }

  vm->codeImage = reinterpret_cast<byte *>(image);
  vm->instructionStarts = starts;
}

// Runs one call to completion and returns the single value left on the operand stack. args must
// hold ten ints: the call number and nine arguments. Nested calls recurse on the machine stack,
// each with its own operand stack, hence the check at the start.
int VM_CallInterpreted(vm_t *vm, const int *args) {
  if (VM_MachineStackLow()) Com_Error(ERROR_DROP, "VM_Call: machine stack exhausted");
  vm->interpreting = 1;

  const int entryStack = vm->programStack;
  // Unsigned arithmetic wraps instead of overflowing, so a bad value reaches the validity check
  // with a defined result.
  int programStack = (int)((unsigned)entryStack - VM_FRAME_BYTES);
  if (!VM_ProgramStackValid(vm, programStack)) VM_InterpreterError("programStack %i outside the stack", programStack);

  byte *const data = vm->dataImage;
  const unsigned mask = (unsigned)vm->addressMask;
  const int imageBytes = vm->addressMask + 1;
  const int *const image = reinterpret_cast<const int *>(vm->codeImage);
  const int *const offsets = vm->instructionOffsets;
  const byte *const starts = vm->instructionStarts;
  const int count = vm->instructionCount;
  const int length = vm->codeLength;

  // The -1 stands where a return position would be, and OP_LEAVE takes it as the end of this call.
  // With the zero word and ten argument words from offset 8, the frame fills exactly 48 bytes.
  VM_WriteWord(data + programStack, -1);
  VM_WriteWord(data + programStack + 4, 0);
  for (int i = 0; i <= VM_CALL_ARGS; i++) VM_WriteWord(data + programStack + 8 + 4 * i, args[i]);
  vm->callDepth = 0;
  vm_debugLevel = 0;

  // stack[0] stands below the first value; top points at the top value.
  int stack[1 + VM_OPSTACK_SIZE];
  stack[0] = 0;
  int *top = stack;
  int pc = 0;

  for (;;) {
    const int op = image[pc];
    const int depth = (int)(top - stack);
    // Too few values make the difference negative, which is huge as unsigned: OP_ADD at depth 1
    // gives 4294967295, above 254. Too many exceed the span directly: OP_CONST at depth 256 gives
    // 256, above 255. The cases below therefore use top without further depth checks.
    if ((unsigned)(depth - vm_stackRules.needs[op]) > (unsigned)vm_stackRules.span[op]) {
      VM_InterpreterError(depth < vm_stackRules.needs[op] ? "opStack underflow" : "opStack overflow");
    }

    switch (op) {
      case OP_BREAK:
        vm->breakpointCount++;
        pc++;
        break;

      case OP_ENTER:
        // The operand is the size of the function's frame. OP_LEAVE must add the same amount to
        // find the return word that OP_CALL stored in the caller's frame.
        programStack = (int)((unsigned)programStack - (unsigned)image[pc + 1]);
        if (!VM_ProgramStackValid(vm, programStack)) {
          VM_InterpreterError("programStack %i outside the stack", programStack);
        }
        pc += 2;
        break;

      case OP_LEAVE: {
        programStack = (int)((unsigned)programStack + (unsigned)image[pc + 1]);
        if (!VM_ProgramStackValid(vm, programStack)) {
          VM_InterpreterError("programStack %i outside the stack", programStack);
        }
        const int back = VM_ReadWord(data + programStack);
        if (back == -1) {
          // The result must be the only value left; more or fewer means the module's pushes and
          // pops did not balance.
          if (depth != 1) VM_InterpreterError("opStack = %i", depth);
          vm->interpreting = 0;
          // Undoes the lowering done before system calls, so the next call starts from the same
          // stack position as this one.
          vm->programStack = entryStack;
          return *top;
        }
        // The return word lies in memory the module can write. Requiring an instruction start
        // keeps pc from landing on an operand, whose value would then index the stack rules as an
        // opcode.
        if (back < 0 || back >= length || !starts[back]) VM_InterpreterError("bad return position %i", back);
        vm->callDepth--;
        pc = back;
        break;
      }

      case OP_CALL: {
        const int target = *top--;
        // OP_CALL has no operand, so execution resumes at the next slot. The word goes to the
        // caller's current frame, whose position was validated when programStack last changed.
        VM_WriteWord(data + programStack, pc + 1);
        if (target >= 0) {
          if (target >= count) VM_InterpreterError("call target %i outside the code", target);
          vm->callDepth++;
          pc = offsets[target];
          break;
        }
        // A system call: the number goes right below the arguments the
        // module placed from offset 8, and a nested call frames below it.
        vm->programStack = programStack - 4;
        // Negative targets encode system calls as the complement of their number: -1 becomes 0 and
        // -2 becomes 1.
        VM_WriteWord(data + programStack + 4, (int)~(unsigned)target);
        // The handler gets a pointer into the data image, with the number in word 0 and the
        // arguments from word 1. It may call back into this module; pc, top and programStack
        // survive because they are locals here.
        const int result = vm->systemCall(reinterpret_cast<int *>(data + programStack + 4));
        *++top = result;
        pc++;
        break;
      }

      case OP_PUSH:
        *++top = 0;
        pc++;
        break;
      case OP_POP:
        top--;
        pc++;
        break;
      case OP_CONST:
        *++top = image[pc + 1];
        pc += 2;
        break;
      // Pushes a module address, not a value. It is not checked here, because loads, stores and
      // block copies mask the addresses they use.
      case OP_LOCAL:
        *++top = (int)((unsigned)programStack + (unsigned)image[pc + 1]);
        pc += 2;
        break;

      case OP_JUMP: {
        const int target = *top--;
        if (target < 0 || target >= count) VM_InterpreterError("jump target %i outside the code", target);
        // offsets holds nothing but instruction starts, so the range check is enough and starts
        // need not be consulted.
        pc = offsets[target];
        break;
      }

// The value pushed first is the left operand. The jump operand is already a position, so it goes
// straight into pc. With NaN on either side only OP_JUMP_NE_FLOAT jumps.
#define VM_JUMP_IF(opcode, type, convert, cmp)       \
  case opcode: {                                     \
    const type a = convert(top[-1]), b = convert(top[0]); \
    top -= 2;                                        \
    pc = (a cmp b) ? image[pc + 1] : pc + 2;         \
    break;                                           \
  }
#define VM_AS_INT(x) (x)
// Reinterprets the same bits: for -1 and 1, OP_JUMP_LT_INT jumps but OP_JUMP_LT_UNSIGNED does not,
// since -1 reads as 4294967295.
#define VM_AS_UNSIGNED(x) ((unsigned)(x))
        VM_JUMP_IF(OP_JUMP_EQ, int, VM_AS_INT, ==)
        VM_JUMP_IF(OP_JUMP_NE, int, VM_AS_INT, !=)
        VM_JUMP_IF(OP_JUMP_LT_INT, int, VM_AS_INT, <)
        VM_JUMP_IF(OP_JUMP_LE_INT, int, VM_AS_INT, <=)
        VM_JUMP_IF(OP_JUMP_GT_INT, int, VM_AS_INT, >)
        VM_JUMP_IF(OP_JUMP_GE_INT, int, VM_AS_INT, >=)
        VM_JUMP_IF(OP_JUMP_LT_UNSIGNED, unsigned, VM_AS_UNSIGNED, <)
        VM_JUMP_IF(OP_JUMP_LE_UNSIGNED, unsigned, VM_AS_UNSIGNED, <=)
        VM_JUMP_IF(OP_JUMP_GT_UNSIGNED, unsigned, VM_AS_UNSIGNED, >)
        VM_JUMP_IF(OP_JUMP_GE_UNSIGNED, unsigned, VM_AS_UNSIGNED, >=)
        VM_JUMP_IF(OP_JUMP_EQ_FLOAT, float, VM_Float, ==)
        VM_JUMP_IF(OP_JUMP_NE_FLOAT, float, VM_Float, !=)
        VM_JUMP_IF(OP_JUMP_LT_FLOAT, float, VM_Float, <)
        VM_JUMP_IF(OP_JUMP_LE_FLOAT, float, VM_Float, <=)
        VM_JUMP_IF(OP_JUMP_GT_FLOAT, float, VM_Float, >)
        VM_JUMP_IF(OP_JUMP_GE_FLOAT, float, VM_Float, >=)
#undef VM_JUMP_IF
#undef VM_AS_INT
#undef VM_AS_UNSIGNED

      // Loads may read up to three bytes past the top of the image, into
      // the zeroed guard.
      case OP_LOAD1:
        *top = data[(unsigned)*top & mask];
        pc++;
        break;
      case OP_LOAD2: {
        // The unsigned type clears the upper half, so 0xFFFF loads as 65535; OP_SIGN_EXTEND16
        // turns that into -1 where a signed value is wanted.
        uint16_t v;
        memcpy(&v, data + ((unsigned)*top & mask), 2);
        *top = v;
        pc++;
        break;
      }
      case OP_LOAD4:
        *top = VM_ReadWord(data + ((unsigned)*top & mask));
        pc++;
        break;

      case OP_STORE1:
        data[(unsigned)top[-1] & mask] = (byte)top[0];
        top -= 2;
        pc++;
        break;
      case OP_STORE2: {
        const uint16_t v = (uint16_t)top[0];
        // Odd addresses are rounded down, 7 to 6, so a store at the top of the image cannot spill
        // into the guard, which has to stay zero.
        memcpy(data + ((unsigned)top[-1] & mask & ~1u), &v, 2);
        top -= 2;
        pc++;
        break;
      }
      case OP_STORE4:
        // Rounds down to a whole word, 7 to 4, for the same reason. Loads do not round, so an
        // unaligned store and load of one address can touch different bytes.
        VM_WriteWord(data + ((unsigned)top[-1] & mask & ~3u), top[0]);
        top -= 2;
        pc++;
        break;

      case OP_ARG: {
        const int at = programStack + image[pc + 1];
        // The operand is one unsigned byte and programStack is never negative here, so only the
        // upper end needs a check.
        if (at > imageBytes - 4) VM_InterpreterError("OP_ARG outside the data image");
        VM_WriteWord(data + at, *top--);
        pc += 2;
        break;
      }

      case OP_BLOCK_COPY: {
        const unsigned src = (unsigned)top[0] & mask;
        const unsigned dst = (unsigned)top[-1] & mask;
        top -= 2;
        const unsigned n = (unsigned)image[pc + 1];
        // Without wrapping this is n. With a mask of 255, src 240, dst 16 and n 32 it is still 32,
        // and the clamp to the source end cuts it to 16. A destination range that reaches the top
        // wraps: src 16, dst 240 and n 32 give -224, and nothing is copied.
        int bytes = (int)(((((src + n) & mask) - src + dst) & mask) - dst);
        if ((src | dst | (unsigned)bytes) & 3) Com_Error(ERROR_DROP, "OP_BLOCK_COPY not dword aligned");
        // Neither end may pass the top of the image.
        if (bytes > imageBytes - (int)src) bytes = imageBytes - (int)src;
        if (bytes > imageBytes - (int)dst) bytes = imageBytes - (int)dst;
        // Copies from the last word down, so an overlapping destination above the source still
        // receives the original words. A zero or negative count skips the loop.
        for (int i = bytes / 4 - 1; i >= 0; i--) {
          VM_WriteWord(data + dst + 4 * i, VM_ReadWord(data + src + 4 * i));
        }
        pc += 2;
        break;
      }

      case OP_SIGN_EXTEND8:
        *top = (int8_t)*top;
        pc++;
        break;
      case OP_SIGN_EXTEND16:
        *top = (int16_t)*top;
        pc++;
        break;
      // Subtracting as unsigned gives INT_MIN for INT_MIN, where a signed negation would overflow.
      case OP_NEGATE_INT:
        *top = (int)(0u - (unsigned)*top);
        pc++;
        break;
      case OP_COMPLEMENT:
        *top = ~*top;
        pc++;
        break;

// Works on unsigned values so that overflow wraps. The low 32 bits of sums and products do not
// depend on sign, which is why both multiplications share one expression. Shift counts use their
// low five bits, so 33 shifts by 1.
#define VM_BINARY(opcode, expr)                   \
  case opcode: {                                  \
    const unsigned a = (unsigned)top[-1], b = (unsigned)top[0]; \
    (void)a, (void)b;                             \
    *--top = (int)(expr);                         \
    pc++;                                         \
    break;                                        \
  }
        VM_BINARY(OP_ADD, a + b)
        VM_BINARY(OP_SUB, a - b)
        VM_BINARY(OP_MUL_INT, a * b)
        VM_BINARY(OP_MUL_UNSIGNED, a * b)
        VM_BINARY(OP_AND, a & b)
        VM_BINARY(OP_OR, a | b)
        VM_BINARY(OP_XOR, a ^ b)
        VM_BINARY(OP_SHIFT_LEFT, a << (b & 31))
        VM_BINARY(OP_SHIFT_RIGHT_INT, (int)a >> (b & 31))
        VM_BINARY(OP_SHIFT_RIGHT_UNSIGNED, a >> (b & 31))
#undef VM_BINARY

      case OP_DIV_INT:
      case OP_MOD_INT: {
        const int a = top[-1], b = top[0];
        if (b == 0) VM_InterpreterError("division by zero");
        // The quotient 2147483648 does not fit an int. The remainder is refused as well, because
        // C++ leaves both undefined for this pair.
        if (b == -1 && a == INT_MIN) VM_InterpreterError("division overflow");
        *--top = op == OP_DIV_INT ? a / b : a % b;
        pc++;
        break;
      }
      case OP_DIV_UNSIGNED:
      case OP_MOD_UNSIGNED: {
        const unsigned a = (unsigned)top[-1], b = (unsigned)top[0];
        if (b == 0) VM_InterpreterError("division by zero");
        *--top = (int)(op == OP_DIV_UNSIGNED ? a / b : a % b);
        pc++;
        break;
      }

      case OP_NEGATE_FLOAT:
        *top = VM_Bits(-VM_Float(*top));
        pc++;
        break;
// Operands and result travel as raw bits in the int stack. Unlike the integer divisions,
// OP_DIV_FLOAT has no zero check and raises no interpreter error.
#define VM_FLOAT_BINARY(opcode, operator)                          \
  case opcode: {                                                   \
    const float r = VM_Float(top[-1]) operator VM_Float(top[0]);  \
    *--top = VM_Bits(r);                                           \
    pc++;                                                          \
    break;                                                         \
  }
        VM_FLOAT_BINARY(OP_ADD_FLOAT, +)
        VM_FLOAT_BINARY(OP_SUB_FLOAT, -)
        VM_FLOAT_BINARY(OP_DIV_FLOAT, /)
        VM_FLOAT_BINARY(OP_MUL_FLOAT, *)
#undef VM_FLOAT_BINARY
      case OP_INT_TO_FLOAT:
        *top = VM_Bits((float)*top);
        pc++;
        break;
      case OP_FLOAT_TO_INT:
        *top = VM_FloatToInt(VM_Float(*top));
        pc++;
        break;

      case VM_END_OF_CODE:
        VM_InterpreterError("ran past the end of the code");

      default:  // OP_UNDEFINED, OP_IGNORE and unknown opcodes do nothing
        // The zero slots behind four-byte operands also pass through here, so this case must keep
        // stepping by exactly one and leave the operand stack alone.
        pc++;
        break;
    }
  }
}
