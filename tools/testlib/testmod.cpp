// A tiny native module for the host layer's loader tests: it remembers the
// engine's system-call function and answers each call through it.
extern "C" {

static int (*syscall_fn)(int, ...);

__attribute__((visibility("default"))) void dllEntry(int (*syscallptr)(int, ...)) { syscall_fn = syscallptr; }

#ifndef TESTMOD_NO_VMMAIN
__attribute__((visibility("default"))) int vmMain(int command, int arg0, int, int, int, int, int, int, int, int,
                                                  int, int, int) {
  return syscall_fn ? syscall_fn(command, arg0) * 10 + command : -1;
}
#endif
}
