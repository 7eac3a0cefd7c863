// Translation of bytecode to 32-bit x86 code, and the call into it.
//
// Register use in translated code: esi holds programStack (a module
// address), edi points at the top of the operand stack (an engine array of
// words growing upwards), ebp at the slot below its first value; eax, ebx,
// ecx and edx are scratch between instructions. The data image's base, the
// address masks and the instruction table's address are immediates.
//
// Each module's code block holds, after the translated instructions, its
// call routine and its error exits. The block is mapped writable while it is
// written and executable only afterwards.
//
// Guards in the translated code: the operand stack is range-checked at every
// jump, call and return and at every sixteenth instruction (the array has a
// margin wider than the drift in between); ENTER and LEAVE keep programStack
// inside the stack part of the image; computed jump and call targets are
// checked against the instruction count (constant ones at translation);
// OP_ARG stays inside the image; division by zero and INT_MIN / -1 are
// dropping errors; a call with the machine stack nearly exhausted stops.
#include <sys/mman.h>

#include "modules/vm_local.h"

vm_emit_state_t vm_emit;

namespace {

constexpr int VM_X86_OPSTACK_WORDS = 1024;
// The operand stack moves by at most two words per instruction; checks come
// at least every VM_X86_CHECK_EVERY instructions along any path.
constexpr int VM_X86_CHECK_EVERY = 16;
constexpr int VM_X86_OPSTACK_MARGIN = 64;
static_assert(VM_X86_OPSTACK_MARGIN > 2 * (VM_X86_CHECK_EVERY + 2) + 1, "margin covers the drift between checks");

enum vm_x86_exit_t {
  EXIT_OPSTACK,       // edx: edi - ebp
  EXIT_PROGRAMSTACK,  // edx: esi
  EXIT_JUMP,          // edx: the target
  EXIT_CALL,          // edx: the target
  EXIT_ARG,
  EXIT_DIVIDE_BY_ZERO,
  EXIT_DIVIDE_OVERFLOW,
  EXIT_END_OF_CODE,
  EXIT_MACHINE_STACK,
  EXIT_COUNT
};

// Positions inside the code block, found by the measuring pass.
struct vm_x86_layout_t {
  int exits[EXIT_COUNT];
  int errorCommon;
  int asmCall;
};
vm_x86_layout_t layout;

// The mapping of a translation in progress (unmapped if the load fails).
void *x86Mapping;
int x86MappingBytes;

// ---------------------------------------------------------------------------
// Emitting
// ---------------------------------------------------------------------------
// The most code one module may translate to.
constexpr int VM_X86_MAX_CODE_BYTES = 256 << 20;

void Emit1(int value) {
  if (vm_emit.compiledOfs >= (vm_emit.buf ? vm_emit.size : VM_X86_MAX_CODE_BYTES)) {
    VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: maxLength exceeded");
  }
  if (vm_emit.buf) vm_emit.buf[vm_emit.compiledOfs] = (byte)value;
  vm_emit.compiledOfs++;
}

void Emit4(int value) {
  Emit1(value & 0xff);
  Emit1((value >> 8) & 0xff);
  Emit1((value >> 16) & 0xff);
  Emit1((value >> 24) & 0xff);
}

void EmitAddress(const void *p) { Emit4((int)(intptr_t)p); }

// A 32-bit displacement from the end of the instruction being written to a
// position in the block.
void EmitRel32(int target) { Emit4(target - (vm_emit.compiledOfs + 4)); }

void EmitJumpTo(int target) {
  Emit1(0xE9);
  EmitRel32(target);
}

// jcc rel32: cc is the low nibble of the condition (2 b, 3 ae, 4 e, 5 ne, 7 a).
void EmitJumpIf(int cc, int target) {
  Emit1(0x0F);
  Emit1(0x80 | cc);
  EmitRel32(target);
}

constexpr int CC_B = 0x2, CC_AE = 0x3, CC_E = 0x4, CC_A = 0x7;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return 10 + c - 'a';
  if (c >= 'A' && c <= 'F') return 10 + c - 'A';
  return -1;
}

// ---------------------------------------------------------------------------
// Sequences
// ---------------------------------------------------------------------------
void EmitOpStackCheck() {
  EmitString("89 F8");  // mov eax, edi
  EmitString("29 E8");  // sub eax, ebp
  Emit1(0x3D);          // cmp eax, last slot
  Emit4(4 * (VM_X86_OPSTACK_WORDS - 1));
  EmitJumpIf(CC_A, layout.exits[EXIT_OPSTACK]);
}

// programStack must stay word-aligned inside [floor, image - 8].
void EmitProgramStackCheck(const vm_t *vm, int change) {
  const int floor = VM_StackFloor(vm);
  const int span = vm->addressMask + 1 - 8 - floor;
  if ((change & 3) || span < 0) {
    // Never sound: the instruction always stops.
    EmitJumpTo(layout.exits[EXIT_PROGRAMSTACK]);
    return;
  }
  EmitString("8D 86");  // lea eax, [esi - floor]
  Emit4(-floor);
  Emit1(0x3D);  // cmp eax, span
  Emit4(span);
  EmitJumpIf(CC_A, layout.exits[EXIT_PROGRAMSTACK]);
}

bool VM_IsTransfer(int op) {
  return op == OP_CALL || op == OP_LEAVE || op == OP_JUMP || (op >= OP_JUMP_EQ && op <= OP_JUMP_GE_FLOAT);
}

// A call into C code: ebx keeps esp (C functions preserve ebx), and esp is
// aligned so that it sits on 16 bytes once the given number of argument
// words has been pushed; EmitAlignedCallEnd makes the call and puts esp back.
void EmitAlignedCallStart(int argumentWords) {
  EmitString("89 E3");     // mov ebx, esp
  EmitString("83 E4 F0");  // and esp, -16
  const int pad = (16 - (4 * argumentWords) % 16) % 16;
  EmitString("83 EC");  // sub esp, pad
  Emit1(pad);
}

void EmitAlignedCallEnd(const void *function) {
  Emit1(0xB9);  // mov ecx, function
  EmitAddress(function);
  EmitString("FF D1");  // call ecx
  EmitString("89 DC");  // mov esp, ebx
}

}  // namespace

// ---------------------------------------------------------------------------
// What translated code calls
// ---------------------------------------------------------------------------
extern "C" {

// A system call from translated code: the number goes into the word below
// the arguments the module placed from offset 8, and a nested call frames
// below that.
__attribute__((used)) int VM_CompiledSystemCall(int programStack, int number) {
  vm_t *vm = currentVM;
  vm->programStack = programStack - 4;
  byte *word = vm->dataImage + programStack + 4;
  memcpy(word, &number, 4);
  return vm->systemCall(reinterpret_cast<int *>(word));
}

// Copies n / 4 words forwards, both ends masked and kept inside the image.
__attribute__((used)) void VM_CompiledBlockCopy(byte *data, int mask, int dst, int src, int words) {
  dst &= mask;
  src &= mask;
  const int imageBytes = mask + 1;
  if (words > (imageBytes - dst) / 4) words = (imageBytes - dst) / 4;
  if (words > (imageBytes - src) / 4) words = (imageBytes - src) / 4;
  for (int i = 0; i < words; i++) memcpy(data + dst + 4 * i, data + src + 4 * i, 4);
}

[[noreturn]] __attribute__((used)) void VM_CompiledError(int exit, int value) {
  switch (exit) {
    case EXIT_OPSTACK:
      Com_Error(ERROR_DROP, value < 0 ? "opStack underflow in compiled code" : "opStack overflow in compiled code");
    case EXIT_PROGRAMSTACK:
      Com_Error(ERROR_DROP, "programStack %i outside the stack in compiled code", value);
    case EXIT_JUMP:
      Com_Error(ERROR_DROP, "jump target %i outside the code in compiled code", value);
    case EXIT_CALL:
      Com_Error(ERROR_DROP, "call target %i outside the code in compiled code", value);
    case EXIT_ARG:
      Com_Error(ERROR_DROP, "OP_ARG outside the data image in compiled code");
    case EXIT_DIVIDE_BY_ZERO:
      Com_Error(ERROR_DROP, "division by zero in compiled code");
    case EXIT_DIVIDE_OVERFLOW:
      Com_Error(ERROR_DROP, "division overflow in compiled code");
    case EXIT_END_OF_CODE:
      Com_Error(ERROR_DROP, "ran past the end of the code in compiled code");
    default:
      Com_Error(ERROR_DROP, "machine stack exhausted in compiled code");
  }
}

// Runs translated code: saves the engine's registers, sets esi, edi and ebp,
// calls the code and hands back where esi and edi ended.
void vm_x86Enter(const void *code, int programStack, int *opStack, int *finalRegisters);

}  // extern "C"

asm(R"(
  .pushsection .text
  .p2align 4
  .globl vm_x86Enter
  .hidden vm_x86Enter
  .type vm_x86Enter, @function
vm_x86Enter:
  push %ebp
  push %ebx
  push %esi
  push %edi
  mov 24(%esp), %esi
  mov 28(%esp), %edi
  mov %edi, %ebp
  mov 20(%esp), %eax
  call *%eax
  mov 32(%esp), %eax
  mov %esi, (%eax)
  mov %edi, 4(%eax)
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
  .size vm_x86Enter, .-vm_x86Enter
  .popsection
)");

void EmitString(const char *string) {
  const char *s = string;
  while (*s) {
    const int high = HexDigit(s[0]);
    if (high < 0) VM_LoadFailed(ERROR_DROP, "Hex: bad char '%c'", s[0]);
    const int low = HexDigit(s[1]);
    if (low < 0) VM_LoadFailed(ERROR_DROP, "Hex: bad char '%c'", s[1]);
    Emit1(high * 16 + low);
    s += 2;
    if (*s == ' ') {
      s++;
    } else if (*s) {
      VM_LoadFailed(ERROR_DROP, "Hex: bad char '%c'", *s);
    }
  }
}

namespace {

// Writes (or, with vm_emit.buf NULL, measures) the whole code block.
void VM_EmitModule(vm_t *vm, const vm_header_t *header, const byte *code, uintptr_t base) {
  const int length = header->codeLength;
  const int count = header->instructionCount;
  const int mask = vm->addressMask;
  const int imageBytes = mask + 1;
  const int dataBase = (int)(intptr_t)vm->dataImage;
  const int table = (int)(intptr_t)vm->instructionOffsets;
  vm_emit.compiledOfs = 0;

  int pc = 0;
  for (int n = 0; n < count; n++) {
    vm->instructionOffsets[n] = (int)(base + (uintptr_t)vm_emit.compiledOfs);
    if (pc >= length) VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: pc > header->codeLength");
    const int op = code[pc++];
    if (op == OP_IGNORE || op >= OP_COUNT) {
      VM_LoadFailed(ERROR_DROP, "VM_CompileX86: bad opcode %i at offset %i", op, pc);
    }
    const int width = VM_OperandBytes(op);
    if (pc + width > length) VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: pc > header->codeLength");
    int operand = 0;
    if (width == 4) {
      memcpy(&operand, code + pc, 4);
      operand = LittleLong(operand);
    } else if (width == 1) {
      operand = code[pc];
    }
    pc += width;

    if (n % VM_X86_CHECK_EVERY == 0 || VM_IsTransfer(op)) EmitOpStackCheck();

    switch (op) {
      case OP_UNDEFINED:
        break;
      case OP_BREAK:  // counted, as the interpreter does
        EmitString("FF 05");
        EmitAddress(&vm->breakpointCount);
        break;

      case OP_ENTER:
        EmitString("81 EE");  // sub esi, n
        Emit4(operand);
        EmitProgramStackCheck(vm, operand);
        break;
      case OP_LEAVE:
        EmitString("81 C6");  // add esi, n
        Emit4(operand);
        EmitProgramStackCheck(vm, operand);
        EmitString("C3");  // ret
        break;

      case OP_CALL:
        EmitString("C7 86");  // mov dword [esi + B], next position
        Emit4(dataBase);
        Emit4(pc);
        Emit1(0xE8);  // call AsmCall
        EmitRel32(layout.asmCall);
        break;

      case OP_PUSH:
        EmitString("83 C7 04");
        break;
      case OP_POP:
        EmitString("83 EF 04");
        break;
      case OP_CONST:
        EmitString("83 C7 04");  // add edi, 4
        EmitString("C7 07");     // mov dword [edi], n
        Emit4(operand);
        break;
      case OP_LOCAL:
        EmitString("83 C7 04");  // add edi, 4
        EmitString("8D 86");     // lea eax, [esi + n]
        Emit4(operand);
        EmitString("89 07");  // mov [edi], eax
        break;

      case OP_JUMP:
        EmitString("83 EF 04");  // sub edi, 4
        EmitString("8B 47 04");  // mov eax, [edi + 4]
        Emit1(0x3D);             // cmp eax, count
        Emit4(count);
        EmitJumpIf(CC_AE, layout.exits[EXIT_JUMP]);
        EmitString("FF 24 85");  // jmp [eax * 4 + table]
        Emit4(table);
        break;

      case OP_JUMP_EQ:
      case OP_JUMP_NE:
      case OP_JUMP_LT_INT:
      case OP_JUMP_LE_INT:
      case OP_JUMP_GT_INT:
      case OP_JUMP_GE_INT:
      case OP_JUMP_LT_UNSIGNED:
      case OP_JUMP_LE_UNSIGNED:
      case OP_JUMP_GT_UNSIGNED:
      case OP_JUMP_GE_UNSIGNED: {
        if (operand < 0 || operand >= count) {
          VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: jump target %i out of range at instruction %i", operand, n);
        }
        // The short jump skips the table jump on the opposite condition.
        static const byte opposite[] = {0x75, 0x74, 0x7D, 0x7F, 0x7E, 0x7C, 0x73, 0x77, 0x76, 0x72};
        EmitString("83 EF 08");  // sub edi, 8
        EmitString("8B 47 04");  // mov eax, [edi + 4]
        EmitString("3B 47 08");  // cmp eax, [edi + 8]
        Emit1(opposite[op - OP_JUMP_EQ]);
        Emit1(6);
        EmitString("FF 25");  // jmp [T(n)]
        Emit4((int)((unsigned)table + 4u * (unsigned)operand));
        break;
      }

      case OP_JUMP_EQ_FLOAT:
      case OP_JUMP_NE_FLOAT:
      case OP_JUMP_LT_FLOAT:
      case OP_JUMP_LE_FLOAT:
      case OP_JUMP_GT_FLOAT:
      case OP_JUMP_GE_FLOAT: {
        if (operand < 0 || operand >= count) {
          VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: jump target %i out of range at instruction %i", operand, n);
        }
        static const byte flags[] = {0x40, 0x40, 0x01, 0x41, 0x41, 0x01};
        static const byte skip[] = {0x74, 0x75, 0x74, 0x74, 0x75, 0x75};
        EmitString("83 EF 08");  // sub edi, 8
        EmitString("D9 47 04");  // fld dword [edi + 4]
        EmitString("D8 5F 08");  // fcomp dword [edi + 8]
        EmitString("DF E0");     // fnstsw ax
        EmitString("F6 C4");     // test ah, flags
        Emit1(flags[op - OP_JUMP_EQ_FLOAT]);
        Emit1(skip[op - OP_JUMP_EQ_FLOAT]);
        Emit1(6);
        EmitString("FF 25");  // jmp [T(n)]
        Emit4((int)((unsigned)table + 4u * (unsigned)operand));
        break;
      }

      case OP_LOAD1:
      case OP_LOAD2:
      case OP_LOAD4:
        EmitString("8B 1F");  // mov ebx, [edi]
        EmitString("81 E3");  // and ebx, M
        Emit4(mask);
        EmitString(op == OP_LOAD1 ? "0F B6 83" : op == OP_LOAD2 ? "0F B7 83" : "8B 83");  // movzx/mov eax, [ebx + B]
        Emit4(dataBase);
        EmitString("89 07");  // mov [edi], eax
        break;

      case OP_STORE1:
      case OP_STORE2:
      case OP_STORE4:
        EmitString("8B 5F FC");  // mov ebx, [edi - 4]
        EmitString("81 E3");     // and ebx, M (aligned for the wider stores)
        Emit4(op == OP_STORE1 ? mask : op == OP_STORE2 ? (mask & ~1) : (mask & ~3));
        EmitString("8B 07");  // mov eax, [edi]
        EmitString(op == OP_STORE1 ? "88 83" : op == OP_STORE2 ? "66 89 83" : "89 83");  // mov [ebx + B], al/ax/eax
        Emit4(dataBase);
        EmitString("83 EF 08");  // sub edi, 8
        break;

      case OP_ARG: {
        // esi is at most image - 8, so offsets up to 4 always fit.
        const int limit = imageBytes - 4 - operand;
        if (operand > 4) {
          if (limit < 0) {
            EmitJumpTo(layout.exits[EXIT_ARG]);
          } else {
            EmitString("81 FE");  // cmp esi, limit
            Emit4(limit);
            EmitJumpIf(CC_A, layout.exits[EXIT_ARG]);
          }
        }
        EmitString("8B 07");  // mov eax, [edi]
        EmitString("89 86");  // mov [esi + B + n], eax
        Emit4((int)((unsigned)dataBase + (unsigned)operand));
        EmitString("83 EF 04");  // sub edi, 4
        break;
      }

      case OP_BLOCK_COPY:
        EmitString("8B 07");     // mov eax, [edi]      source
        EmitString("8B 57 FC");  // mov edx, [edi - 4]  destination
        EmitString("83 EF 08");  // sub edi, 8
        EmitAlignedCallStart(5);
        Emit1(0x68);  // push words
        Emit4(operand > 0 ? operand / 4 : 0);
        EmitString("50");  // push eax
        EmitString("52");  // push edx
        Emit1(0x68);       // push M
        Emit4(mask);
        Emit1(0x68);  // push B
        Emit4(dataBase);
        EmitAlignedCallEnd(reinterpret_cast<const void *>(&VM_CompiledBlockCopy));
        break;

      case OP_SIGN_EXTEND8:
        EmitString("0F BE 07 89 07");  // movsx eax, byte [edi]; mov [edi], eax
        break;
      case OP_SIGN_EXTEND16:
        EmitString("0F BF 07 89 07");  // movsx eax, word [edi]; mov [edi], eax
        break;
      case OP_NEGATE_INT:
        EmitString("F7 1F");  // neg dword [edi]
        break;
      case OP_COMPLEMENT:
        EmitString("F7 17");  // not dword [edi]
        break;

      case OP_ADD:
      case OP_SUB:
      case OP_AND:
      case OP_OR:
      case OP_XOR: {
        EmitString("8B 07");  // mov eax, [edi]
        const byte code1 = op == OP_ADD ? 0x01 : op == OP_SUB ? 0x29 : op == OP_AND ? 0x21 : op == OP_OR ? 0x09 : 0x31;
        Emit1(code1);  // op [edi - 4], eax
        EmitString("47 FC");
        EmitString("83 EF 04");
        break;
      }

      case OP_DIV_INT:
      case OP_MOD_INT:
        EmitString("8B 1F");  // mov ebx, [edi]
        EmitString("85 DB");  // test ebx, ebx
        EmitJumpIf(CC_E, layout.exits[EXIT_DIVIDE_BY_ZERO]);
        EmitString("83 FB FF");              // cmp ebx, -1
        EmitString("75 0D");                 // jne over the next 13 bytes
        EmitString("81 7F FC 00 00 00 80");  // cmp dword [edi - 4], INT_MIN
        EmitJumpIf(CC_E, layout.exits[EXIT_DIVIDE_OVERFLOW]);
        EmitString("8B 47 FC");                                   // mov eax, [edi - 4]
        EmitString("99");                                         // cdq
        EmitString("F7 FB");                                      // idiv ebx
        EmitString(op == OP_DIV_INT ? "89 47 FC" : "89 57 FC");  // mov [edi - 4], eax / edx
        EmitString("83 EF 04");
        break;

      case OP_DIV_UNSIGNED:
      case OP_MOD_UNSIGNED:
        EmitString("8B 1F");  // mov ebx, [edi]
        EmitString("85 DB");  // test ebx, ebx
        EmitJumpIf(CC_E, layout.exits[EXIT_DIVIDE_BY_ZERO]);
        EmitString("8B 47 FC");                                        // mov eax, [edi - 4]
        EmitString("31 D2");                                           // xor edx, edx
        EmitString("F7 F3");                                           // div ebx
        EmitString(op == OP_DIV_UNSIGNED ? "89 47 FC" : "89 57 FC");  // mov [edi - 4], eax / edx
        EmitString("83 EF 04");
        break;

      case OP_MUL_INT:
      case OP_MUL_UNSIGNED:
        EmitString("8B 47 FC");                                  // mov eax, [edi - 4]
        EmitString(op == OP_MUL_INT ? "F7 2F" : "F7 27");       // imul / mul dword [edi]
        EmitString("89 47 FC");                                  // mov [edi - 4], eax
        EmitString("83 EF 04");
        break;

      case OP_SHIFT_LEFT:
      case OP_SHIFT_RIGHT_INT:
      case OP_SHIFT_RIGHT_UNSIGNED:
        EmitString("8B 0F");  // mov ecx, [edi]
        EmitString(op == OP_SHIFT_LEFT ? "D3 67 FC" : op == OP_SHIFT_RIGHT_INT ? "D3 7F FC" : "D3 6F FC");
        EmitString("83 EF 04");
        break;

      case OP_NEGATE_FLOAT:
        EmitString("D9 07 D9 E0 D9 1F");  // fld; fchs; fstp
        break;
      case OP_ADD_FLOAT:
      case OP_SUB_FLOAT:
      case OP_DIV_FLOAT:
      case OP_MUL_FLOAT:
        EmitString("83 EF 04");  // sub edi, 4
        EmitString("D9 07");     // fld dword [edi]
        EmitString(op == OP_ADD_FLOAT   ? "D8 47 04"
                   : op == OP_SUB_FLOAT ? "D8 67 04"
                   : op == OP_DIV_FLOAT ? "D8 77 04"
                                        : "D8 4F 04");  // fadd/fsub/fdiv/fmul dword [edi + 4]
        EmitString("D9 1F");                            // fstp dword [edi]
        break;
      case OP_INT_TO_FLOAT:
        EmitString("DB 07 D9 1F");  // fild; fstp
        break;
      case OP_FLOAT_TO_INT:
        EmitString("D9 07 DB 1F");  // fld; fistp
        break;
    }
  }

  // Falling off the last instruction.
  EmitJumpTo(layout.exits[EXIT_END_OF_CODE]);

  // AsmCall: pops the target; an instruction number continues there (the
  // callee's LEAVE returns to the caller), a negative target is a system
  // call. Entered with the return address on the machine stack.
  layout.asmCall = vm_emit.compiledOfs;
  EmitString("3B 25");  // cmp esp, [floor]
  EmitAddress(&vm_machineStackFloor);
  EmitJumpIf(CC_B, layout.exits[EXIT_MACHINE_STACK]);
  EmitString("8B 07");     // mov eax, [edi]
  EmitString("83 EF 04");  // sub edi, 4
  EmitString("85 C0");     // test eax, eax
  EmitString("7C 12");     // jl system call (over the next 18 bytes)
  Emit1(0x3D);             // cmp eax, count
  Emit4(count);
  EmitJumpIf(CC_AE, layout.exits[EXIT_CALL]);
  EmitString("FF 24 85");  // jmp [eax * 4 + table]
  Emit4(table);
  // system call -1 - target; esi, edi and ecx survive it
  EmitString("F7 D0");  // not eax
  EmitString("51");     // push ecx
  EmitAlignedCallStart(2);
  EmitString("50");  // push eax   number
  EmitString("56");  // push esi   programStack
  EmitAlignedCallEnd(reinterpret_cast<const void *>(&VM_CompiledSystemCall));
  EmitString("59");        // pop ecx
  EmitString("83 C7 04");  // add edi, 4
  EmitString("89 07");     // mov [edi], eax
  EmitString("C3");        // ret

  // The error exits: edx carries the value to report.
  for (int exit = 0; exit < EXIT_COUNT; exit++) {
    layout.exits[exit] = vm_emit.compiledOfs;
    if (exit == EXIT_OPSTACK) {
      EmitString("89 FA 29 EA");  // mov edx, edi; sub edx, ebp
    } else if (exit == EXIT_PROGRAMSTACK) {
      EmitString("89 F2");  // mov edx, esi
    } else if (exit == EXIT_JUMP || exit == EXIT_CALL) {
      EmitString("89 C2");  // mov edx, eax
    } else {
      EmitString("31 D2");  // xor edx, edx
    }
    Emit1(0xB8);  // mov eax, exit
    Emit4(exit);
    EmitJumpTo(layout.errorCommon);
  }
  layout.errorCommon = vm_emit.compiledOfs;
  EmitString("83 E4 F0");  // and esp, -16
  EmitString("83 EC 08");  // sub esp, 8
  EmitString("52 50");     // push edx; push eax
  Emit1(0xB9);             // mov ecx, VM_CompiledError
  EmitAddress(reinterpret_cast<const void *>(&VM_CompiledError));
  EmitString("FF D1");  // call ecx (does not return)
  EmitString("CC");
}

}  // namespace

void VM_Compile(vm_t *vm, const vm_header_t *header, const byte *code) {
  // Pass one measures the block and finds the positions of its parts.
  layout = {};
  vm_emit = {nullptr, 0, 0};
  VM_EmitModule(vm, header, code, 0);
  const vm_x86_layout_t measured = layout;
  const int bytes = vm_emit.compiledOfs;

  void *mapping = mmap(nullptr, (size_t)bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: can't map %i bytes of code", bytes);
  x86Mapping = mapping;
  x86MappingBytes = bytes;

  // Pass two writes it in place; the instruction table gets absolute code
  // addresses.
  vm_emit = {static_cast<byte *>(mapping), bytes, 0};
  VM_EmitModule(vm, header, code, (uintptr_t)mapping);
  if (vm_emit.compiledOfs != bytes || memcmp(&measured, &layout, sizeof(layout)) != 0) {
    VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: maxLength exceeded");
  }
  if (mprotect(mapping, (size_t)bytes, PROT_READ | PROT_EXEC) != 0) {
    VM_LoadFailed(ERROR_FATAL, "VM_CompileX86: can't make the code executable");
  }
  x86Mapping = nullptr;
  vm_emit = {};

  vm->codeImage = static_cast<byte *>(mapping);
  vm->codeLength = bytes;
  Com_Printf("VM file %s compiled to %i bytes of code\n", vm->name, bytes);
}

void VM_AbandonCompile() {
  if (x86Mapping) munmap(x86Mapping, (size_t)x86MappingBytes);
  x86Mapping = nullptr;
  vm_emit = {};
}

void VM_FreeCompiled(vm_t *vm) {
  if (vm->compiled && vm->codeImage) munmap(vm->codeImage, (size_t)vm->codeLength);
}

int VM_CallCompiled(vm_t *vm, const int *args) {
  if (VM_MachineStackLow()) Com_Error(ERROR_DROP, "VM_Call: machine stack exhausted");
  vm->interpreting = 1;

  const int entryStack = vm->programStack;
  const int programStack = (int)((unsigned)entryStack - VM_FRAME_BYTES);
  if (!VM_ProgramStackValid(vm, programStack)) {
    Com_Error(ERROR_DROP, "programStack %i outside the stack in compiled code", programStack);
  }
  byte *data = vm->dataImage;
  const int sentinel = -1, zero = 0;
  memcpy(data + programStack, &sentinel, 4);
  memcpy(data + programStack + 4, &zero, 4);
  memcpy(data + programStack + 8, args, 4 * (1 + VM_CALL_ARGS));

  // Slot 0 of the stack proper stands below the first value.
  int opStack[VM_X86_OPSTACK_MARGIN + VM_X86_OPSTACK_WORDS + VM_X86_OPSTACK_MARGIN];
  int *const base = opStack + VM_X86_OPSTACK_MARGIN;
  base[0] = 0;
  int finalRegisters[2];
  vm_x86Enter(vm->codeImage, programStack, base, finalRegisters);

  if (finalRegisters[1] != (int)(intptr_t)(base + 1)) Com_Error(ERROR_DROP, "opStack corrupted in compiled code");
  if (finalRegisters[0] != programStack) Com_Error(ERROR_DROP, "programStack corrupted in compiled code");
  vm->programStack = entryStack;
  return base[1];
}
