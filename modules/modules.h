// The module host: the table of loaded game-logic modules and the only road
// between the engine and such a module.
//
// A module is a native shared library (its "vmMain" is called directly) or a
// bytecode file "vm/<name>.yvm" that is interpreted or translated to x86 code
// at load. Calls go in through VM_Call with a call number and integer words;
// the module calls back through the system-call handler given to VM_Create,
// which receives a pointer to int words: word 0 is the trap number, the words
// after it the arguments. Module addresses passed as arguments become engine
// pointers through VM_ArgPtr / VM_ExplicitArgPtr.
//
// Calls nest: a handler may call VM_Call again (the same or another module);
// currentVM always names the module whose code runs.
#pragma once

struct vm_t;  // one slot of the module table (modules/vm_local.h)

constexpr int MAX_VM_SLOTS = 3;

// How VM_Create loads a module. Every value above 1 means translated code.
enum vm_mode_t {
  VM_MODE_NATIVE = 0,       // shared library "<name>.mp.i386.so"
  VM_MODE_INTERPRETED = 1,  // "vm/<name>.yvm", interpreted
  VM_MODE_COMPILED = 2,     // "vm/<name>.yvm", translated to x86 code at load
};

// The engine's handler of one module's system calls.
typedef int (*vm_system_call_t)(int *args);

// Creates the cvars "vm_cgame", "vm_game", "vm_ui" and the console commands
// "vminfo" and "vmprofile"; empties the three slots.
void VM_Init();

// Returns the slot of the module called name (letter case ignored): an
// existing slot unchanged, or a newly loaded module; NULL when the native
// library or the bytecode file is missing (the slot stays free). A NULL or
// empty name or a NULL handler and a full table are fatal errors.
vm_t *VM_Create(const char *name, vm_system_call_t systemCall, vm_mode_t mode);

// Reloads a module in place: a native library is freed and loaded again
// (NULL on failure); a bytecode module gets its data image back from the file
// and keeps its code. Returns the slot.
vm_t *VM_Restart(vm_t *vm);

// Unloads one module and frees its slot; VM_Clear does so for every slot
// (every hunk clear runs it). Both leave no module current.
void VM_Free(vm_t *vm);
void VM_Clear();

// Calls into a module with a call number and up to twelve int words (unused
// words are 0; a bytecode module receives the first nine) and returns its
// result. The module becomes current for the call; a nested call puts the
// outer module back afterwards. A NULL vm is a fatal error.
int VM_Call(vm_t *vm, int callNumber, int a0 = 0, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0,
            int a6 = 0, int a7 = 0, int a8 = 0, int a9 = 0, int a10 = 0, int a11 = 0);

// The system-call function every native library receives at load: passes
// the trap number and the module's argument words, in place, to the handler
// of the current module.
extern "C" int VM_DllSyscall(int number, ...);

// An engine pointer for a module address of the current module: NULL for 0
// or when no module is current; the value itself for a native module; inside
// the data image (address masked) for a bytecode module.
void *VM_ArgPtr(int value);
// The same conversion with the given module's fields (still NULL when no
// module is current).
void *VM_ExplicitArgPtr(vm_t *vm, int value);

// Sets the level at which VM_Call traces each call ("VM_Call( %i )").
void VM_Debug(int level);
