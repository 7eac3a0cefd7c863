// The bytecode loader: the input is a module file "vm/fuzz.yvm" and its
// symbol file "vm/fuzz.map" (a little-endian byte count of the module file,
// the module file, then the symbol file), loaded for the interpreter and
// for the translator with the symbols read, restarted in place once loaded,
// and freed again.
//
// The loader refuses a malformed module with a fatal error by design (the
// server cannot run without its module). This program is linked with the
// engine's Sys_Error wrapped: a fatal error raised while a load runs here
// unwinds like a dropping one, so it counts as a refusal and the fuzzer goes
// on. Header refusals are skipped before the load, so the fuzzer spends its
// time behind them.
#include <cstdarg>
#include <csetjmp>

#include "fuzz_env.h"
#include "modules/vm_local.h"

extern "C" [[noreturn]] void __real__Z9Sys_ErrorPKcz(const char *format, ...);

// Sys_Error(const char *, ...) as this program sees it.
extern "C" [[noreturn]] void __wrap__Z9Sys_ErrorPKcz(const char *format, ...) {
  if (com_abortframeArmed) {
    com_errorEntered = false;
    longjmp(abortframe, -1);
  }
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  __real__Z9Sys_ErrorPKcz("%s", text);
}

namespace {

int NoSystemCalls(int *) { return 0; }

bool HeaderAccepted(const uint8_t *data, size_t size) {
  if (size < sizeof(vm_header_t)) return false;
  int w[8];
  memcpy(w, data, sizeof(w));
  for (int &v : w) v = LittleLong(v);
  const vm_header_t h = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
  const long long length = static_cast<long long>(size);
  if (h.magic != VM_MAGIC || h.bssLength < 0 || h.dataLength < 0 || h.litLength < 0 || h.codeLength <= 0) {
    return false;
  }
  if (h.instructionCount <= 0 || h.instructionCount > h.codeLength) return false;
  if (h.codeOffset < 0 || (long long)h.codeOffset + h.codeLength > length) return false;
  if (h.dataOffset < 0 || (long long)h.dataOffset + h.dataLength + h.litLength > length) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    FuzzEnv_Start(128);
    VM_Init();
    Cvar_Get("developer", "0", 0);
    Cvar_Set("developer", "1");  // symbol files are read only then
  }
  if (size < 4 || size > (1u << 20)) return -1;
  uint32_t moduleBytes;
  memcpy(&moduleBytes, data, 4);
  moduleBytes = LittleLong(moduleBytes);
  if (moduleBytes > size - 4) moduleBytes = size - 4;
  const uint8_t *module = data + 4;
  if (!HeaderAccepted(module, moduleBytes)) return -1;
  FuzzEnv_WriteGameFile("vm/fuzz.yvm", module, moduleBytes);
  FuzzEnv_WriteGameFile("vm/fuzz.map", module + moduleBytes, size - 4 - moduleBytes);
  for (vm_mode_t mode : {VM_MODE_INTERPRETED, VM_MODE_COMPILED}) {
    FuzzEnv_Quietly([&] {
      Hunk_Clear();
      vm_t *vm = VM_Create("fuzz", NoSystemCalls, mode);
      if (vm) VM_Restart(vm);
    });
    FuzzEnv_Quietly([] { VM_Clear(); });
  }
  return 0;
}
