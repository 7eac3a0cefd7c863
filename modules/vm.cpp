// The module table: creating, restarting and freeing modules, the call into a
// module and the system-call road back, pointer conversion, bytecode loading
// and symbols, and the "vminfo" and "vmprofile" commands.
#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "files/files.h"
#include "modules/vm_local.h"

// Keeps game-logic modules in a fixed table of slots and carries calls between them and the
// engine. VM_Create fills a slot from a native library or a bytecode file, VM_Call enters it, and
// system calls come back through the handler stored in the slot. Both directions depend on
// currentVM: VM_Call sets it before entry, and the dispatcher and the pointer conversions read it.
// A bytecode load notes what it holds in vm_load so that VM_LoadFailed can release it before
// raising the error. Symbols come last in a load, because their values are translated through the
// finished instruction table.
vm_t vmTable[MAX_VM_SLOTS];
vm_t *currentVM;
vm_t *lastVM;
int vm_debugLevel;
uintptr_t vm_machineStackFloor;

namespace {

// Room left on the machine stack for the engine below the deepest bytecode
// call: error handling and whatever a system-call handler does there.
constexpr uintptr_t VM_MACHINE_STACK_RESERVE = 256 * 1024;

// The largest data image a file may ask for.
constexpr long long VM_MAX_IMAGE_BYTES = 1LL << 30;

// What a load in progress holds, so that a failure can let go of it.
struct vm_load_t {
  // VM_Restart sets this to NULL when the new data does not fit, which leaves the loaded module in
  // its slot.
  vm_t *vm;    // the slot to free on failure (NULL: keep it)
  void *file;  // the file buffer
};
// There is one record, so one load at a time: it is set once the file buffer exists and cleared as
// soon as that buffer is freed, or a later failure would free it twice.
vm_load_t vm_load;

// Rounds up to a multiple of 32, so that the sum of several blocks can be compared with the free
// hunk: 32 stays 32, 33 becomes 64.
long long VM_HunkBytes(long long size) { return (size + 31) & ~31LL; }

// Runs its search once, since a nonzero floor means done. With a stack whose lowest address is
// 0x10000000 the floor becomes 0x10040000. If the bounds cannot be found the floor is 1, which no
// real stack pointer is below, so VM_MachineStackLow then stays false. The bounds are those of the
// thread that makes the first bytecode load.
void VM_FindMachineStack() {
  if (vm_machineStackFloor) return;
  pthread_attr_t attr;
  void *low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &low, &size) != 0) low = nullptr;
    pthread_attr_destroy(&attr);
  }
  // Unknown bounds leave the check open.
  vm_machineStackFloor = low ? (uintptr_t)low + VM_MACHINE_STACK_RESERVE : 1;
}

// Reads the eight header words and checks that the segments they name lie
// inside the file and agree with each other.
bool VM_ReadHeader(const byte *file, int length, vm_header_t *header) {
  if (length < (int)sizeof(vm_header_t)) return false;
  int words[8];
  memcpy(words, file, sizeof(words));
  for (int &w : words) w = LittleLong(w);
  memcpy(header, words, sizeof(words));
  const vm_header_t &h = *header;
  if (h.magic != VM_MAGIC || h.bssLength < 0 || h.dataLength < 0 || h.litLength < 0 || h.codeLength <= 0) {
    return false;
  }
  // An instruction takes at least one byte of code, so a count above the code length cannot be
  // right.
  if (h.instructionCount <= 0 || h.instructionCount > h.codeLength) return false;
  // The sums are made in 64 bits: an offset near INT_MAX plus a length would overflow an int and
  // could slip under the file length. The bss length is left out of the next test because it takes
  // no room in the file.
  if (h.codeOffset < 0 || (long long)h.codeOffset + h.codeLength > length) return false;
  if (h.dataOffset < 0 || (long long)h.dataOffset + h.dataLength + h.litLength > length) return false;
  return true;
}

// Rounds the data, literal and bss bytes up to a power of two, so that size - 1 works as an
// address mask. A sum of 5000 gives 8192 and mask 0x1FFF; a sum of 4096 stays 4096; an empty
// module gets 1.
long long VM_ImageBytes(const vm_header_t &h) {
  const long long sum = (long long)h.dataLength + h.litLength + h.bssLength;
  long long size = 1;
  while (size < sum) size <<= 1;
  return size;
}

// Fills the data image from the file: initialised words in host order, then
// the literal bytes; the rest (and the guard behind) zero.
void VM_FillImage(vm_t *vm, const byte *file, const vm_header_t &h) {
  // Clearing the whole image supplies the zeroed bss and, on a restart, wipes what the module
  // wrote during its earlier run.
  memset(vm->dataImage, 0, (size_t)vm->addressMask + 1 + VM_IMAGE_GUARD);
  memcpy(vm->dataImage, file + h.dataOffset, (size_t)h.dataLength + h.litLength);
  // Only whole words of the data segment are converted: with a dataLength of 10 the words at 0 and
  // 4 are, bytes 8 and 9 are not. The literals are bytes and must keep their file order. Copying
  // through w avoids any demand on alignment.
  for (int i = 0; i + 4 <= h.dataLength; i += 4) {
    int w;
    memcpy(&w, vm->dataImage + i, 4);
    w = LittleLong(w);
    memcpy(vm->dataImage + i, &w, 4);
  }
}

// Expects a slot with its name and handler set. A missing file frees the slot and returns NULL;
// every later refusal goes through VM_LoadFailed, which does not return.
vm_t *VM_LoadBytecode(vm_t *vm, vm_mode_t mode, int hunkBefore) {
  char path[MAX_GAME_PATH];
  Com_sprintf(path, sizeof(path), "vm/%s.yvm", vm->name);
  Com_Printf("Loading vm file %s.\n", path);
  void *file = nullptr;
  const int length = FS_ReadFile(path, &file);
  if (!file) {
    Com_Printf("Failed.\n");
    VM_Free(vm);
    return nullptr;
  }
  // From here until the file is freed, a failure has to release both the slot and the buffer, also
  // when it is raised inside the interpreter's or translator's set-up.
  vm_load = {vm, file};
  const byte *bytes = static_cast<const byte *>(file);

  vm_header_t header;
  if (!VM_ReadHeader(bytes, length, &header)) VM_LoadFailed(ERROR_FATAL, "%s has bad header", path);

  // Everything the module keeps on the hunk is counted first, so that a
  // module too large for it is refused before anything is half built.
  const bool interpreted = mode == VM_MODE_INTERPRETED;
  const long long imageBytes = VM_ImageBytes(header);
  // The factors are 64-bit, so a huge instruction count or code length cannot wrap to a small
  // need. The interpreter adds one int and one byte per code byte, each with one element to spare.
  long long need = VM_HunkBytes(imageBytes + VM_IMAGE_GUARD) + VM_HunkBytes(4LL * header.instructionCount);
  if (interpreted) need += VM_HunkBytes(4LL * (header.codeLength + 1)) + VM_HunkBytes(header.codeLength + 1LL);
  if (imageBytes > VM_MAX_IMAGE_BYTES || need > Hunk_MemoryRemaining()) {
    VM_LoadFailed(ERROR_DROP, "%s needs more hunk memory than is free", path);
  }

  // The narrowing to int holds because the image was limited to 1 GB above.
  vm->dataImage = static_cast<byte *>(Hunk_Alloc((int)imageBytes + VM_IMAGE_GUARD, HUNK_PREFER_HIGH));
  vm->addressMask = (int)imageBytes - 1;
  vm->stackLimit = vm->addressMask - 0x1FFFF;
  VM_FillImage(vm, bytes, header);

  vm->instructionCount = header.instructionCount;
  vm->instructionOffsets = static_cast<int *>(Hunk_Alloc(4 * header.instructionCount, HUNK_PREFER_HIGH));
  vm->instructionTableBytes = 4 * header.instructionCount;
  vm->codeLength = header.codeLength;

  // The floor must be known before the module can run, since VM_MachineStackLow compares against
  // it.
  VM_FindMachineStack();
  if (interpreted) {
    vm->compiled = 0;
    VM_PrepareInterpreter(vm, &header, bytes + header.codeOffset);
  } else {
    vm->compiled = 1;
    VM_Compile(vm, &header, bytes + header.codeOffset);
  }

  FS_FreeFile(file);
  vm_load = {};
  // The program stack starts just past the last image address and grows down. For a 1 MB image it
  // starts at 0x100000 with the limit at 0xE0000, which leaves 128 KB of stack.
  vm->programStack = vm->addressMask + 1;
  vm->stackLimit = vm->addressMask - 0x1FFFF;
  // Must follow the preparation of the code: symbol values are looked up in instructionOffsets,
  // which has to be filled by then.
  VM_LoadSymbols(vm);

  Com_Printf("%s loaded in %d bytes on the hunk\n", vm->name, hunkBefore - Hunk_MemoryRemaining());
  return vm;
}

// The library and the translated code are released first, because their handles are in the slot
// that is then zeroed. Zeroing also empties the name, which is what marks a slot as free. An
// already empty slot may be passed, as VM_Clear does.
void VM_ReleaseSlot(vm_t *vm) {
  if (vm->libraryHandle) Sys_UnloadDll(vm->libraryHandle);
  VM_FreeCompiled(vm);
  memset(vm, 0, sizeof(*vm));
}

// Digits 0-9, a-f and A-F accumulate; every other character is skipped.
int VM_ParseHex(const char *text) {
  // Unsigned, so more than eight digits wrap instead of overflowing. "1A" gives 26, and "0x1f"
  // gives 31 because the x is skipped.
  unsigned value = 0;
  for (; *text; text++) {
    const char c = *text;
    if (c >= '0' && c <= '9') {
      value = value * 16 + (unsigned)(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + 10 + (unsigned)(c - 'a');
    } else if (c >= 'A' && c <= 'F') {
      value = value * 16 + 10 + (unsigned)(c - 'A');
    }
  }
  return (int)value;
}

}  // namespace

// Extern "C" so that the system-call stub below can name it.
extern "C" __attribute__((visibility("hidden"), used)) int VM_DllSyscallDispatch(int *args) {
  // The handler is taken from currentVM, so a system call is only valid while VM_Call has made the
  // calling module current.
  Y_ASSERT(currentVM && currentVM->systemCall);
  return currentVM->systemCall(args);
}

// The words a native module passed already lie in order on the machine stack
// above the return address: the handler gets a pointer to them in place.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl VM_DllSyscall
  .type VM_DllSyscall, @function
VM_DllSyscall:
  lea 4(%esp), %eax
  sub $8, %esp
  push %eax
  call VM_DllSyscallDispatch
  add $12, %esp
  ret
  .size VM_DllSyscall, .-VM_DllSyscall
  .popsection
)");

// ---------------------------------------------------------------------------
// The module table
// ---------------------------------------------------------------------------
void VM_Init() {
  Cvar_Get("vm_cgame", "0", CVF_ARCHIVE);
  Cvar_Get("vm_game", "0", CVF_ARCHIVE);
  Cvar_Get("vm_ui", "0", CVF_ARCHIVE);
  Cmd_AddCommand("vmprofile", VM_VmProfile_f);
  Cmd_AddCommand("vminfo", VM_VmInfo_f);
  // This empties the slots without unloading anything, so it belongs before the first VM_Create.
  memset(vmTable, 0, sizeof(vmTable));
}

vm_t *VM_Create(const char *name, vm_system_call_t systemCall, vm_mode_t mode) {
  if (!name || !name[0] || !systemCall) Com_Error(ERROR_FATAL, "VM_Create: bad parms");
  const int hunkBefore = Hunk_MemoryRemaining();

  for (vm_t &slot : vmTable) {
    // A free slot has an empty name and cannot match here, as empty names were refused above. On a
    // match the handler and mode passed in are ignored.
    if (!Y_stricmp(slot.name, name)) return &slot;
  }
  vm_t *vm = nullptr;
  for (vm_t &slot : vmTable) {
    if (!slot.name[0]) {
      vm = &slot;
      break;
    }
  }
  if (!vm) Com_Error(ERROR_FATAL, "VM_Create: no free vm_t");

  memset(vm, 0, sizeof(*vm));
  Y_strncpyz(vm->name, name, sizeof(vm->name));
  vm->systemCall = systemCall;

  if (mode == VM_MODE_NATIVE) {
    int (*entry)(int, ...) = nullptr;
    vm->libraryHandle = Sys_LoadDll(name, vm->libraryPath, &entry, VM_DllSyscall);
    // The entry is declared variadic but called with a fixed list of words; under the i386 C
    // convention both forms put the arguments on the stack in the same way.
    vm->moduleEntry = reinterpret_cast<vm_native_main_t>(entry);
    if (vm->libraryHandle) return vm;
    VM_Free(vm);
    return nullptr;
  }
  return VM_LoadBytecode(vm, mode, hunkBefore);
}

// Callers must go on with the returned pointer. A native module is created anew in the first free
// slot, so one that sat in slot 1 moves to slot 0 if that is empty.
vm_t *VM_Restart(vm_t *vm) {
  Y_ASSERT(vm && vm->name[0]);
  if (vm->libraryHandle) {
    char name[MAX_GAME_PATH];
    // Name and handler are copied out first because VM_Free zeroes the slot that holds them.
    Y_strncpyz(name, vm->name, sizeof(name));
    const vm_system_call_t systemCall = vm->systemCall;
    VM_Free(vm);
    return VM_Create(name, systemCall, VM_MODE_NATIVE);
  }

  Com_Printf("VM_Restart()\n");
  char path[MAX_GAME_PATH];
  Com_sprintf(path, sizeof(path), "vm/%s.yvm", vm->name);
  Com_Printf("Loading vm file %s.\n", path);
  void *file = nullptr;
  const int length = FS_ReadFile(path, &file);
  // vm_load is not set yet, so a missing file leaves the slot as it was, whereas a bad header
  // below frees it.
  if (!file) Com_Error(ERROR_DROP, "VM_Restart failed.\n");
  vm_load = {vm, file};
  const byte *bytes = static_cast<const byte *>(file);

  vm_header_t header;
  if (!VM_ReadHeader(bytes, length, &header)) VM_LoadFailed(ERROR_FATAL, "%s has bad header", path);
  // The code and the stack stay; new data must fill an image of the same size.
  if (VM_ImageBytes(header) != (long long)vm->addressMask + 1) {
    // An image of 8192 bytes accepts new data totalling 4097 to 8192 bytes; 9000 would need 16384
    // and is refused here, with the module kept and its old data untouched.
    vm_load.vm = nullptr;
    VM_LoadFailed(ERROR_DROP, "VM_Restart: the data of %s does not fit the loaded image", path);
  }
  VM_FillImage(vm, bytes, header);

  FS_FreeFile(file);
  vm_load = {};
  return vm;
}

void VM_Free(vm_t *vm) {
  if (!vm) return;
  VM_ReleaseSlot(vm);
  currentVM = nullptr;
  lastVM = nullptr;
}

void VM_Clear() {
  for (vm_t &slot : vmTable) VM_ReleaseSlot(&slot);
  currentVM = nullptr;
  lastVM = nullptr;
}

// The text is formatted before anything is freed, since an argument may point into the slot or the
// file. vm_load is cleared before Com_Error because control does not come back. The finished text
// is passed through "%s" so that a percent sign in it is not read as a format.
[[noreturn]] void VM_LoadFailed(int level, const char *format, ...) {
  char text[MAX_STRING_CHARS];
  va_list args;
  va_start(args, format);
  Y_vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  VM_AbandonCompile();
  if (vm_load.file) FS_FreeFile(vm_load.file);
  if (vm_load.vm) VM_Free(vm_load.vm);
  vm_load = {};
  Com_Error(level, "%s", text);
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------
int VM_Call(vm_t *vm, int callNumber, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
            int a9, int a10, int a11) {
  if (!vm) Com_Error(ERROR_FATAL, "VM_Call with NULL vm");
  vm_t *const saved = currentVM;
  // lastVM is not put back after the call, so "vmprofile" can still find the module entered last.
  lastVM = currentVM = vm;
  if (vm_debugLevel) Com_Printf("VM_Call( %i )\n", callNumber);

  int result;
  if (vm->moduleEntry) {
    result = vm->moduleEntry(callNumber, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
  } else {
    Y_ASSERT(vm->codeImage);
    // Only the call number and a0 to a8 reach bytecode; a9 to a11 reach native modules alone.
    const int args[1 + VM_CALL_ARGS] = {callNumber, a0, a1, a2, a3, a4, a5, a6, a7, a8};
    result = vm->compiled ? VM_CallCompiled(vm, args) : VM_CallInterpreted(vm, args);
  }

  // Calls nest: a call the module made into the engine that called a module
  // again has put this module back as the current one.
  Y_ASSERT(currentVM == vm);
  // After an outermost call there is nothing to put back and vm stays current, so VM_ArgPtr still
  // converts the addresses it returned.
  if (saved) currentVM = saved;
  return result;
}

void *VM_ArgPtr(int value) {
  if (!value || !currentVM) return nullptr;
  if (currentVM->moduleEntry) return reinterpret_cast<void *>((intptr_t)value);
  // The mask keeps any value inside the image: with mask 0x1FFF, address 0x2004 lands on byte 4.
  // Only the start is bounded, not the length of what the caller then reads or writes.
  return currentVM->dataImage + (value & currentVM->addressMask);
}

void *VM_ExplicitArgPtr(vm_t *vm, int value) {
  if (!value || !currentVM || !vm) return nullptr;
  if (vm->moduleEntry) return reinterpret_cast<void *>((intptr_t)value);
  return vm->dataImage + (value & vm->addressMask);
}

void VM_Debug(int level) { vm_debugLevel = level; }

// The machine stack grows down, so a pointer below the floor means that less than the reserve is
// left.
bool VM_MachineStackLow() {
  uintptr_t sp;
  asm volatile("mov %%esp, %0" : "=r"(sp));
  return sp < vm_machineStackFloor;
}

// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------
void VM_LoadSymbols(vm_t *vm) {
  if (!Cvar_VariableIntegerValue("developer")) return;

  char base[MAX_GAME_PATH];
  Y_strncpyz(base, vm->name, sizeof(base));
  // Cuts the name at its first dot, so a module "game.mp" reads "vm/game.map".
  if (char *dot = strchr(base, '.')) *dot = 0;
  char path[MAX_GAME_PATH];
  Com_sprintf(path, sizeof(path), "vm/%s.map", base);

  void *file = nullptr;
  FS_ReadFile(path, &file);
  if (!file) {
    Com_Printf("Couldn't load symbol file: %s\n", path);
    return;
  }

  const char *text = static_cast<const char *>(file);
  // Appending through the tail link keeps the file's order. The lookups by value stop at the first
  // larger successor, so they count on the file listing its symbols in ascending order.
  vm_symbol_t **link = &vm->symbols;
  int count = 0;
  for (;;) {
    const char *token = COM_Parse(&text);
    if (!token[0]) break;
    const int segment = VM_ParseHex(token);
    // An entry is three tokens: segment, value, name. Only segment 0 is kept; for the others the
    // value and name are read and dropped to stay in step.
    if (segment) {
      COM_Parse(&text);
      COM_Parse(&text);
      continue;
    }
    token = COM_Parse(&text);
    if (!token[0]) {
      Com_Printf("WARNING: incomplete line at end of file\n");
      break;
    }
    int value = VM_ParseHex(token);
    token = COM_Parse(&text);
    if (!token[0]) {
      Com_Printf("WARNING: incomplete line at end of file\n");
      break;
    }
    // Instruction numbers become code offsets; anything else stays as read.
    if (value >= 0 && value < vm->instructionCount) value = vm->instructionOffsets[value];

    const int bytes = (int)(sizeof(vm_symbol_t) + strlen(token));
    // Running out of memory ends the list early but keeps the symbols read so far.
    if (VM_HunkBytes(bytes) > Hunk_MemoryRemaining()) {
      Com_Printf("WARNING: no hunk memory left for the symbols of %s\n", path);
      break;
    }
    vm_symbol_t *symbol = static_cast<vm_symbol_t *>(Hunk_Alloc(bytes, HUNK_PREFER_HIGH));
    symbol->value = value;
    symbol->profileCount = 0;
    memcpy(symbol->name, token, strlen(token) + 1);
    *link = symbol;
    link = &symbol->next;
    count++;
  }
  vm->symbolCount = count;
  Com_Printf("%i symbols parsed from %s\n", count, path);
  FS_FreeFile(file);
}

// Finds the last symbol at or before the value: with symbols at 0 and 100, the value 104 gives the
// second name with "+4". That form is built in a static buffer, which the next such call
// overwrites.
const char *VM_ValueToSymbol(vm_t *vm, int value) {
  static char text[1024];
  vm_symbol_t *symbol = vm->symbols;
  if (!symbol) return "NO SYMBOLS";
  while (symbol->next && symbol->next->value <= value) symbol = symbol->next;
  if (value == symbol->value) return symbol->name;
  Com_sprintf(text, sizeof(text), "%s+%i", symbol->name, (int)((unsigned)value - (unsigned)symbol->value));
  return text;
}

// Without symbols it returns a shared zeroed entry, so callers need no NULL test. A value below
// the first symbol yields the first symbol.
vm_symbol_t *VM_ValueToFunctionSymbol(vm_t *vm, int value) {
  static vm_symbol_t none;
  vm_symbol_t *symbol = vm->symbols;
  if (!symbol) return &none;
  while (symbol->next && symbol->next->value <= value) symbol = symbol->next;
  return symbol;
}

// The result 0 stands both for an unknown name and for a symbol whose value is 0.
int VM_SymbolToValue(vm_t *vm, const char *name) {
  for (vm_symbol_t *symbol = vm->symbols; symbol; symbol = symbol->next) {
    if (!strcmp(symbol->name, name)) return symbol->value;
  }
  return 0;
}

// For translated code instructionOffsets holds machine addresses in ascending order, so the
// address is compared with them directly.
const char *VM_SymbolForCompiledPointer(vm_t *vm, void *code) {
  const byte *address = static_cast<const byte *>(code);
  if (!vm->compiled || !vm->codeImage || address < vm->codeImage) return "Before code block";
  if (address >= vm->codeImage + vm->codeLength) return "After code block";
  // The last instruction whose code starts at or before the address.
  const int target = (int)(intptr_t)address;
  int low = 0, high = vm->instructionCount - 1;
  while (low < high) {
    // Rounding up is what ends the loop: with low 0 and high 1, rounding down would give mid 0 and
    // low = mid would change nothing.
    const int mid = (low + high + 1) / 2;
    if (vm->instructionOffsets[mid] <= target) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return VM_ValueToSymbol(vm, vm->instructionOffsets[low]);
}

// Walks the interpreted call stack: the function holding pc reserved its
// frame with the ENTER at its start, and the word above that frame holds the
// position its caller continues at.
void VM_StackTrace(vm_t *vm, int programCounter, int programStack) {
  // A position of -1 ends the chain, and the limit of 32 lines stops a damaged stack from looping.
  for (int lines = 0; lines < 32 && programCounter != -1; lines++) {
    Com_Printf("%s\n", VM_ValueToSymbol(vm, programCounter));
    if (vm->compiled || !vm->symbols) break;
    const vm_symbol_t *function = VM_ValueToFunctionSymbol(vm, programCounter);
    const int *image = reinterpret_cast<const int *>(vm->codeImage);
    const int start = function->value;
    // The word after ENTER is the frame size, so both positions must lie inside the code before
    // they are read.
    if (start < 0 || start + 1 >= vm->codeLength || image[start] != OP_ENTER) break;
    // With a stack of 0xFF00 and a frame of 0x40, the caller's position is read at 0xFF40, after
    // the check that this address is valid.
    programStack = (int)((unsigned)programStack + (unsigned)image[start + 1]);
    if (!VM_ProgramStackValid(vm, programStack)) break;
    memcpy(&programCounter, vm->dataImage + programStack, 4);
  }
}

const char *VM_Indent(vm_t *vm) {
  static const char spaces[] = "                                        ";  // 40
  int n = 2 * vm->callDepth;
  if (n < 0) n = 0;
  if (n > 40) n = 40;
  // Points into the 40 blanks so that exactly n remain before the terminator: depth 3 gives 6
  // spaces, and depth 20 or more gives 40.
  return spaces + 40 - n;
}

void VM_LogSyscalls(int *args) {
  static FILE *log;
  static int callNumber;
  if (!log) log = fopen("syscalls.log", "w");
  if (!log || !currentVM) return;
  // The position is the word index of the arguments in the data image, so it has meaning for
  // bytecode modules: byte 0x100 is logged as 64.
  const int position = (int)((reinterpret_cast<byte *>(args) - currentVM->dataImage) / 4);
  fprintf(log, "%i: %i (%i) = %i %i %i %i\n", callNumber++, position, args[0], args[1], args[2], args[3], args[4]);
}

int VM_VM2C(int value) { return value; }

// ---------------------------------------------------------------------------
// Console commands
// ---------------------------------------------------------------------------
void VM_VmInfo_f() {
  Com_Printf("Registered virtual machines:\n");
  for (const vm_t &vm : vmTable) {
    if (!vm.name[0]) break;
    Com_Printf("%s : ", vm.name);
    if (vm.libraryHandle) {
      Com_Printf("native\n");
      continue;
    }
    Com_Printf(vm.compiled ? "compiled on load\n" : "interpreted\n");
    Com_Printf("    code length : %7i\n", vm.codeLength);
    Com_Printf("    table length: %7i\n", vm.instructionTableBytes);
    // This is the size of the whole image after rounding to a power of two, not the file's data
    // length.
    Com_Printf("    data length : %7i\n", vm.addressMask + 1);
  }
}

void VM_VmProfile_f() {
  vm_t *vm = lastVM;
  if (!vm || !vm->symbolCount) return;

  vm_symbol_t **sorted = static_cast<vm_symbol_t **>(Z_Malloc(vm->symbolCount * (int)sizeof(vm_symbol_t *)));
  int count = 0;
  long long total = 0;
  for (vm_symbol_t *symbol = vm->symbols; symbol && count < vm->symbolCount; symbol = symbol->next) {
    sorted[count++] = symbol;
    total += symbol->profileCount;
  }
  // Ascending order puts the busiest functions at the end of the output, and equal counts keep
  // their symbol order.
  std::stable_sort(sorted, sorted + count,
            [](const vm_symbol_t *a, const vm_symbol_t *b) { return a->profileCount < b->profileCount; });
  for (int i = 0; i < count; i++) {
    vm_symbol_t *symbol = sorted[i];
    const int percent = total ? (int)((long long)symbol->profileCount * 100 / total) : 0;
    Com_Printf("%2i%% %9i %s\n", percent, symbol->profileCount, symbol->name);
    // Resetting makes each report cover only the time since the one before.
    symbol->profileCount = 0;
  }
  Com_Printf("    %9.0f total\n", (double)total);
  Z_Free(sorted);
}
