// The case table: small bytecode programs, each run interpreted and
// translated, with the result or the dropping error expected of each. Where
// the translated code is meant to differ (rounding of float to int, block
// copies without the length cut, returns through the machine stack, the
// x87 reading of unordered float compares) the table says so.
#include <bit>
#include <climits>
#include <optional>

#include "vm_harness.h"

namespace vmtest {
namespace {

// Gives the float's bit pattern as an int, since arguments and results pass through VM_Call as
// ints: F(1.5f) is 0x3FC00000, not 1. Comparing bits also tells the two zeros apart, so negating
// 0.0 has to give exactly 0x80000000.
constexpr int F(float f) { return std::bit_cast<int>(f); }
// A quiet NaN in single precision: the exponent bits are all ones and the top fraction bit is set.
// Written as bits, it reaches the bytecode without passing through a float here.
constexpr int kNaN = 0x7FC00000;

// How one run should end, with a value or with a dropping error. A non-null error decides which,
// and value is then not looked at. {42} leaves error null and so expects a return of 42.
struct Outcome {
  int value;
  const char *error = nullptr;  // a part of the dropping error's text
};

// One row of the table. Rows use aggregate initialisation, so the order of the fields matters and
// the trailing ones may be left out. A row that sets raw has to fill in compiled as well, with
// std::nullopt if the modes agree.
struct VmCase {
  const char *what;
  const char *body;  // the entry function's code between ENTER 16 and LEAVE 16
  // With a 16-byte frame the call's words start at LOCAL 24 (16 + 8): the call number first, then
  // a0 and a1. Another frame size would shift these offsets and break the macros below, which have
  // 28 and 32 written in.
  int a0, a1;        // the first two call arguments (LOCAL 28, LOCAL 32)
  Outcome interpreted;
  // Left empty, it makes both modes answer to the interpreted outcome. FLOAT_TO_INT of 3.5 needs
  // it: 3 when cut towards zero, 4 when rounded to nearest. Ties go to the even number, so 2.5
  // gives 2 either way.
  std::optional<Outcome> compiled = std::nullopt;  // when the translated code differs
  // Needed where the code must not end in LEAVE, as in the row that runs off the last instruction.
  // Such a body brings its own ENTER.
  bool raw = false;                                // body is the whole code
};

// Builds an expected error; the 0 is a filler. The pointer is kept, not the characters, so text
// must outlive the table, as string literals do.
Outcome Error(const char *text) { return {0, text}; }

// Pushes a0, then a1, then applies op, which makes a0 the left operand: SUB with 50 and 8 gives
// 42. op must be a string literal, because the pieces are joined by literal concatenation.
#define BINARY(op) "LOCAL 28\nLOAD4\nLOCAL 32\nLOAD4\n" op
// Pushes a0 alone, so the a1 of such a row has no effect and is given as 0.
#define UNARY(op) "LOCAL 28\nLOAD4\n" op
// Turns a conditional jump into a result: 1 if it was taken, 0 if not. The fall-through path
// leaves with its own LEAVE 16, while the taken path ends after CONST 1 and relies on the LEAVE 16
// added during set-up, so this macro does not suit a raw row. a0 is again the left side:
// JUMP_LT_INT with -1 and 1 is taken.
#define JUMP_IF(op) "LOCAL 28\nLOAD4\nLOCAL 32\nLOAD4\n" op " taken\nCONST 0\nLEAVE 16\ntaken:\nCONST 1"
// Reads seq as the decimal digits seq0 + 10 seq1 + 100 seq2 + 1000 seq3.
#define READ_SEQ \
  "\nCONST seq\nLOAD4\nCONST seq+4\nLOAD4\nCONST 10\nMUL_INT\nADD\nCONST seq+8\nLOAD4\nCONST 100\nMUL_INT\nADD" \
  "\nCONST seq+12\nLOAD4\nCONST 1000\nMUL_INT\nADD"

// Every case module has the same data: an image of 8192 bytes (mask 8191);
// the entry's frame puts programStack at 8128 and the call arguments from
// 8156 on.
const char kData[] = R"(
.data
w0: .word 0x11111111
w1: .word 0x22222222
mixed: .word 0x8000FF80
seq: .word 1, 2, 3, 4
zeros: .word 0, 0, 0, 0
.lit
text: .string "module text"
.bss
.space 4096
)";

// ARG 8 stores a0 at 8128 + 8 = 8136. ENTER 12 in twice lowers programStack to 8116, so LOCAL 20
// there is the same word, 8136. The entry returns with its own LEAVE 16, as twice follows it; the
// LEAVE 16 added at the end is not reached.
const char kCall[] = R"(LOCAL 28
LOAD4
ARG 8
CONST twice
CALL
LEAVE 16
twice:
ENTER 12
LOCAL 20
LOAD4
CONST 2
MUL_INT
LEAVE 12)";

// Below 2 the argument is returned as it is; otherwise fib(n - 1) + fib(n - 2). The first result
// waits on the operand stack while the second call runs, so this also checks that a call keeps
// what lies beneath it. n survives the first call because it sits in the caller's frame (LOCAL
// 20), whereas ARG 8 writes into fib's own frame.
const char kFib[] = R"(LOCAL 28
LOAD4
ARG 8
CONST fib
CALL
LEAVE 16
fib:
ENTER 12
LOCAL 20
LOAD4
CONST 2
JUMP_GE_INT recurse
LOCAL 20
LOAD4
LEAVE 12
recurse:
LOCAL 20
LOAD4
CONST 1
SUB
ARG 8
CONST fib
CALL
LOCAL 20
LOAD4
CONST 2
SUB
ARG 8
CONST fib
CALL
ADD
LEAVE 12)";

// Sums 0 to a0 - 1, with the counter at LOCAL 8 and the sum at LOCAL 12; 100 gives 4950. The test
// comes before the body, so an a0 of 0 or less would give 0. Where a LOCAL appears twice in a row,
// the first is the address kept for STORE4 and the second is the one loaded.
const char kLoop[] = R"(LOCAL 8
CONST 0
STORE4
LOCAL 12
CONST 0
STORE4
loop:
LOCAL 8
LOAD4
LOCAL 28
LOAD4
JUMP_GE_INT done
LOCAL 12
LOCAL 12
LOAD4
LOCAL 8
LOAD4
ADD
STORE4
LOCAL 8
LOCAL 8
LOAD4
CONST 1
ADD
STORE4
CONST loop
JUMP
done:
LOCAL 12
LOAD4)";

// Some results follow from the mask: 8196 & 8191 is 4, which is w1, and a byte stored to 8199
// lands at 7, the top byte of w1, making 0x22222222 into 0xFF222222. For the overlapping copy of
// 12 bytes from seq to seq+4, the interpreter has to leave 1, 1, 2, 3, read as 1 + 10 + 200 + 3000
// = 3211. The translated copy runs upwards and rereads words it has just written, leaving 1, 1, 1,
// 1 and so 1111.
const VmCase kCases[] = {
    // Operand stack and frame
    {"CONST pushes its operand", "CONST -123456", 0, 0, {-123456}},
    {"UNDEFINED does nothing", "UNDEFINED\nCONST 5", 0, 0, {5}},
    {"PUSH and POP", "CONST 7\nPUSH\nPOP", 0, 0, {7}},
    {"LOCAL is programStack plus n", "LOCAL 4", 0, 0, {8132}},
    {"call arguments lie in the caller's frame", BINARY("SUB"), 50, 8, {42}},
    {"ARG writes at programStack plus n", "CONST 99\nARG 12\nLOCAL 12\nLOAD4", 0, 0, {99}},
    {"ARG fills the last word of the image", "CONST 1\nARG 60\nLOCAL 60\nLOAD4", 0, 0, {1}},
    {"ARG past the image", "CONST 1\nARG 61\nCONST 0", 0, 0, Error("OP_ARG outside the data image")},

    // Integer arithmetic: wrapping, signed and unsigned edges
    {"ADD wraps", BINARY("ADD"), INT_MAX, 1, {INT_MIN}},
    {"SUB wraps", BINARY("SUB"), INT_MIN, 1, {INT_MAX}},
    {"MUL_INT signed", BINARY("MUL_INT"), -3, 7, {-21}},
    {"MUL_INT keeps the low word", BINARY("MUL_INT"), 0x10000, 0x10001, {0x10000}},
    {"MUL_UNSIGNED keeps the low word", BINARY("MUL_UNSIGNED"), -1, 2, {-2}},
    {"DIV_INT truncates", BINARY("DIV_INT"), -7, 2, {-3}},
    {"DIV_INT by a negative", BINARY("DIV_INT"), 7, -2, {-3}},
    {"DIV_INT of INT_MIN", BINARY("DIV_INT"), INT_MIN, 2, {-1073741824}},
    {"DIV_INT by zero", BINARY("DIV_INT"), 5, 0, Error("division by zero")},
    {"DIV_INT INT_MIN / -1", BINARY("DIV_INT"), INT_MIN, -1, Error("division overflow")},
    {"MOD_INT takes the dividend's sign", BINARY("MOD_INT"), -7, 2, {-1}},
    {"MOD_INT by a negative", BINARY("MOD_INT"), 7, -2, {1}},
    {"MOD_INT by zero", BINARY("MOD_INT"), 1, 0, Error("division by zero")},
    {"MOD_INT INT_MIN % -1", BINARY("MOD_INT"), INT_MIN, -1, Error("division overflow")},
    {"DIV_UNSIGNED", BINARY("DIV_UNSIGNED"), -1, 2, {INT_MAX}},
    {"DIV_UNSIGNED of near equals", BINARY("DIV_UNSIGNED"), -2, -1, {0}},
    {"DIV_UNSIGNED by zero", BINARY("DIV_UNSIGNED"), 5, 0, Error("division by zero")},
    {"MOD_UNSIGNED", BINARY("MOD_UNSIGNED"), -1, 10, {5}},
    {"MOD_UNSIGNED by zero", BINARY("MOD_UNSIGNED"), 7, 0, Error("division by zero")},
    {"AND", BINARY("AND"), 0xF0F0, 0xFF00, {0xF000}},
    {"OR", BINARY("OR"), 0xF0F0, 0xFF00, {0xFFF0}},
    {"XOR", BINARY("XOR"), 0xF0F0, 0xFF00, {0x0FF0}},
    {"SHIFT_LEFT to the sign bit", BINARY("SHIFT_LEFT"), 1, 31, {INT_MIN}},
    {"SHIFT_LEFT counts modulo 32", BINARY("SHIFT_LEFT"), 3, 33, {6}},
    {"SHIFT_RIGHT_INT keeps the sign", BINARY("SHIFT_RIGHT_INT"), INT_MIN, 31, {-1}},
    {"SHIFT_RIGHT_INT counts modulo 32", BINARY("SHIFT_RIGHT_INT"), -16, 34, {-4}},
    {"SHIFT_RIGHT_UNSIGNED fills zeros", BINARY("SHIFT_RIGHT_UNSIGNED"), INT_MIN, 31, {1}},
    {"SHIFT_RIGHT_UNSIGNED counts modulo 32", BINARY("SHIFT_RIGHT_UNSIGNED"), -16, 36, {0x0FFFFFFF}},
    {"NEGATE_INT", UNARY("NEGATE_INT"), 5, 0, {-5}},
    {"NEGATE_INT of INT_MIN", UNARY("NEGATE_INT"), INT_MIN, 0, {INT_MIN}},
    {"COMPLEMENT", UNARY("COMPLEMENT"), 0x0F0F0F0F, 0, {(int)0xF0F0F0F0}},
    {"SIGN_EXTEND8 negative", UNARY("SIGN_EXTEND8"), 0x1FF, 0, {-1}},
    {"SIGN_EXTEND8 positive", UNARY("SIGN_EXTEND8"), 0x17F, 0, {0x7F}},
    {"SIGN_EXTEND16 negative", UNARY("SIGN_EXTEND16"), 0x18000, 0, {-32768}},
    {"SIGN_EXTEND16 positive", UNARY("SIGN_EXTEND16"), 0x27FFF, 0, {0x7FFF}},

    // Floats
    {"ADD_FLOAT", BINARY("ADD_FLOAT"), F(1.5f), F(2.25f), {F(3.75f)}},
    {"ADD_FLOAT rounds to single precision", BINARY("ADD_FLOAT"), F(16777216.0f), F(1.0f), {F(16777216.0f)}},
    {"SUB_FLOAT", BINARY("SUB_FLOAT"), F(1.0f), F(3.0f), {F(-2.0f)}},
    {"MUL_FLOAT", BINARY("MUL_FLOAT"), F(1.5f), F(-4.0f), {F(-6.0f)}},
    {"DIV_FLOAT rounds", BINARY("DIV_FLOAT"), F(1.0f), F(3.0f), {0x3EAAAAAB}},
    {"DIV_FLOAT by zero is infinite", BINARY("DIV_FLOAT"), F(1.0f), F(0.0f), {0x7F800000}},
    {"NEGATE_FLOAT", UNARY("NEGATE_FLOAT"), F(2.0f), 0, {F(-2.0f)}},
    {"NEGATE_FLOAT of zero", UNARY("NEGATE_FLOAT"), F(0.0f), 0, {(int)0x80000000}},
    {"INT_TO_FLOAT rounds", UNARY("INT_TO_FLOAT"), 16777217, 0, {F(16777216.0f)}},
    {"INT_TO_FLOAT negative", UNARY("INT_TO_FLOAT"), -3, 0, {F(-3.0f)}},
    {"FLOAT_TO_INT exact", UNARY("FLOAT_TO_INT"), F(100.0f), 0, {100}},
    {"FLOAT_TO_INT 2.7", UNARY("FLOAT_TO_INT"), F(2.7f), 0, {2}, Outcome{3}},
    {"FLOAT_TO_INT -2.7", UNARY("FLOAT_TO_INT"), F(-2.7f), 0, {-2}, Outcome{-3}},
    {"FLOAT_TO_INT 2.5", UNARY("FLOAT_TO_INT"), F(2.5f), 0, {2}, Outcome{2}},
    {"FLOAT_TO_INT 3.5", UNARY("FLOAT_TO_INT"), F(3.5f), 0, {3}, Outcome{4}},
    {"FLOAT_TO_INT out of range", UNARY("FLOAT_TO_INT"), F(1e10f), 0, {INT_MIN}},
    {"FLOAT_TO_INT of NaN", UNARY("FLOAT_TO_INT"), kNaN, 0, {INT_MIN}},

    // Conditional jumps
    {"JUMP_EQ taken", JUMP_IF("JUMP_EQ"), 5, 5, {1}},
    {"JUMP_EQ not taken", JUMP_IF("JUMP_EQ"), 5, 6, {0}},
    {"JUMP_NE", JUMP_IF("JUMP_NE"), 5, 6, {1}},
    {"JUMP_LT_INT signed", JUMP_IF("JUMP_LT_INT"), -1, 1, {1}},
    {"JUMP_LE_INT equal", JUMP_IF("JUMP_LE_INT"), 5, 5, {1}},
    {"JUMP_LE_INT greater", JUMP_IF("JUMP_LE_INT"), 6, 5, {0}},
    {"JUMP_GT_INT equal", JUMP_IF("JUMP_GT_INT"), 5, 5, {0}},
    {"JUMP_GT_INT signed", JUMP_IF("JUMP_GT_INT"), 1, -1, {1}},
    {"JUMP_GE_INT equal", JUMP_IF("JUMP_GE_INT"), -1, -1, {1}},
    {"JUMP_LT_UNSIGNED reads -1 as large", JUMP_IF("JUMP_LT_UNSIGNED"), -1, 1, {0}},
    {"JUMP_LT_UNSIGNED", JUMP_IF("JUMP_LT_UNSIGNED"), 1, -1, {1}},
    {"JUMP_LE_UNSIGNED equal", JUMP_IF("JUMP_LE_UNSIGNED"), -1, -1, {1}},
    {"JUMP_LE_UNSIGNED greater", JUMP_IF("JUMP_LE_UNSIGNED"), -1, 1, {0}},
    {"JUMP_GT_UNSIGNED", JUMP_IF("JUMP_GT_UNSIGNED"), -1, 1, {1}},
    {"JUMP_GE_UNSIGNED", JUMP_IF("JUMP_GE_UNSIGNED"), 1, -1, {0}},
    {"JUMP_EQ_FLOAT", JUMP_IF("JUMP_EQ_FLOAT"), F(1.0f), F(1.0f), {1}},
    {"JUMP_EQ_FLOAT of zeros", JUMP_IF("JUMP_EQ_FLOAT"), F(0.0f), F(-0.0f), {1}},
    {"JUMP_NE_FLOAT", JUMP_IF("JUMP_NE_FLOAT"), F(1.0f), F(2.0f), {1}},
    {"JUMP_LT_FLOAT", JUMP_IF("JUMP_LT_FLOAT"), F(-1.0f), F(0.5f), {1}},
    {"JUMP_LE_FLOAT", JUMP_IF("JUMP_LE_FLOAT"), F(2.0f), F(2.0f), {1}},
    {"JUMP_GT_FLOAT", JUMP_IF("JUMP_GT_FLOAT"), F(3.0f), F(2.0f), {1}},
    {"JUMP_GT_FLOAT not taken", JUMP_IF("JUMP_GT_FLOAT"), F(2.0f), F(3.0f), {0}},
    {"JUMP_GE_FLOAT", JUMP_IF("JUMP_GE_FLOAT"), F(1.0f), F(2.0f), {0}},
    // Unordered: the x87 status word reads as both equal and less.
    {"JUMP_EQ_FLOAT with NaN", JUMP_IF("JUMP_EQ_FLOAT"), kNaN, kNaN, {0}, Outcome{1}},
    {"JUMP_NE_FLOAT with NaN", JUMP_IF("JUMP_NE_FLOAT"), kNaN, kNaN, {1}, Outcome{0}},
    {"JUMP_LT_FLOAT with NaN", JUMP_IF("JUMP_LT_FLOAT"), kNaN, F(1.0f), {0}, Outcome{1}},
    {"JUMP_LE_FLOAT with NaN", JUMP_IF("JUMP_LE_FLOAT"), kNaN, F(1.0f), {0}, Outcome{1}},
    {"JUMP_GT_FLOAT with NaN", JUMP_IF("JUMP_GT_FLOAT"), kNaN, F(1.0f), {0}},
    {"JUMP_GE_FLOAT with NaN", JUMP_IF("JUMP_GE_FLOAT"), kNaN, F(1.0f), {0}},

    // Loads and stores: the address mask, widths, alignment
    {"a load from addressMask + 5 reads address 4", "LOCAL 28\nLOAD4\nLOAD4", 8191 + 5, 0, {0x22222222}},
    {"LOAD1 zero-extends", "CONST mixed\nLOAD1", 0, 0, {0x80}},
    {"LOAD2 zero-extends", "CONST mixed\nLOAD2", 0, 0, {0xFF80}},
    {"LOAD2 at an odd address", "CONST mixed+1\nLOAD2", 0, 0, {0x00FF}},
    {"LOAD4 across two words", "CONST 2\nLOAD4", 0, 0, {0x22221111}},
    {"LOAD4 at the top reads zeros beyond", "CONST 8191\nCONST 0x5A\nSTORE1\nCONST 8191\nLOAD4", 0, 0, {0x5A}},
    {"a 32-bit store to address 6 writes at address 4", "CONST 6\nCONST 0x12345678\nSTORE4\nCONST w1\nLOAD4", 0, 0,
     {0x12345678}},
    {"the aligned 32-bit store leaves the word below", "CONST 6\nCONST 0x12345678\nSTORE4\nCONST w0\nLOAD4", 0, 0,
     {0x11111111}},
    {"a 16-bit store to an odd address writes at the even one", "CONST 3\nCONST 0xABCD\nSTORE2\nCONST w0\nLOAD4", 0,
     0, {(int)0xABCD1111}},
    {"a byte store masks the address", "CONST 8199\nCONST 0x1FF\nSTORE1\nCONST w1\nLOAD4", 0, 0, {(int)0xFF222222}},
    {"a word store above the image wraps", "CONST 8196\nCONST 77\nSTORE4\nCONST w1\nLOAD4", 0, 0, {77}},

    // Block copies
    {"BLOCK_COPY copies words", "CONST seq+4\nCONST zeros\nBLOCK_COPY 8" READ_SEQ, 0, 0, {4001}},
    {"BLOCK_COPY overlapping upwards", "CONST seq+4\nCONST seq\nBLOCK_COPY 12" READ_SEQ, 0, 0, {3211},
     Outcome{1111}},
    {"BLOCK_COPY from an unaligned source", "CONST zeros\nCONST 2\nBLOCK_COPY 4\nCONST zeros\nLOAD4", 0, 0,
     Error("OP_BLOCK_COPY not dword aligned"), Outcome{0x22221111}},
    {"BLOCK_COPY of a partial word", "CONST zeros\nCONST seq\nBLOCK_COPY 6\nCONST zeros\nLOAD4", 0, 0,
     Error("OP_BLOCK_COPY not dword aligned"), Outcome{1}},
    {"BLOCK_COPY source past the top stops there",
     "CONST w0\nCONST 8188\nBLOCK_COPY 16\nCONST w0\nLOAD4\nCONST w1\nLOAD4\nADD", 0, 0, {0x22222222}},
    {"BLOCK_COPY destination past the top stops there", "CONST 8184\nCONST seq\nBLOCK_COPY 16\nCONST 8188\nLOAD4", 0,
     0, {0}, Outcome{2}},

    // Control flow
    {"JUMP to a computed target", "CONST there\nJUMP\nCONST 1\nLEAVE 16\nthere:\nCONST 2", 0, 0, {2}},
    {"a loop", kLoop, 100, 0, {4950}},
    {"a call and its return", kCall, 21, 0, {42}},
    {"recursion", kFib, 15, 0, {610}},
    {"JUMP past the code", "CONST 999\nJUMP", 0, 0, Error("jump target 999 outside the code")},
    {"JUMP to a negative target", "CONST -5\nJUMP", 0, 0, Error("jump target -5 outside the code")},
    {"CALL past the code", "CONST 999\nCALL", 0, 0, Error("call target 999 outside the code")},
    {"ENTER below the stack", "ENTER 0x100000", 0, 0, Error("outside the stack")},
    {"ENTER of a misaligned frame", "ENTER 2", 0, 0, Error("outside the stack")},
    {"LEAVE above the stack", "LEAVE 0x1000", 0, 0, Error("outside the stack")},
    {"operand stack overflow", "loop:\nCONST 1\nCONST loop\nJUMP", 0, 0, Error("opStack overflow")},
    {"operand stack underflow", "POP\nPOP", 0, 0, Error("opStack underflow")},
    {"two values left at the end", "CONST 1\nCONST 2", 0, 0, Error("Interpreter error: opStack = 2"),
     Error("opStack corrupted in compiled code")},
    {"no value left at the end", "", 0, 0, Error("Interpreter error: opStack = 0"),
     Error("opStack corrupted in compiled code")},
    // The interpreter returns through the word CALL stored; translated code
    // through the machine stack.
    {"a return word overwritten", "LOCAL 16\nCONST 3\nSTORE4\nCONST 7", 0, 0, Error("bad return position 3"),
     Outcome{7}},
    {"running past the last instruction", "ENTER 16\nCONST 1", 0, 0, Error("ran past the end of the code"),
     std::nullopt, true},

    // System calls: the number is -1 - target; the arguments from offset 8
    {"CALL -1 is system call 0", "CONST 30\nARG 8\nCONST 12\nARG 12\nCONST -1\nCALL", 0, 0, {42}},
    {"CALL -4 is system call 3", "CONST text+8192\nARG 8\nCONST -4\nCALL", 0, 0, {11}},
    {"a system call that drops", "CONST -5\nCALL", 0, 0, Error("dropped by the handler")},
};

// Assembles one module per table row before the test runs; the row's index ties the module to its
// expected outcome.
class VmCaseTable : public VmTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the base class's, and the test framework calls just this one, so
    // the base set-up has to be called by hand and come before Assemble.
    VmTest::SetUpTestSuite();
    std::vector<std::pair<std::string, std::string>> modules;
    for (size_t i = 0; i < std::size(kCases); i++) {
      const VmCase &c = kCases[i];
      // The row's title goes in as an assembler comment, so it must stay on one line.
      std::string source = std::string("; ") + c.what + "\n.code\n";
      // The newline before LEAVE 16 is needed because bodies do not end in one. An empty body
      // still assembles to ENTER and LEAVE, which is the row that leaves no value.
      source += c.raw ? std::string(c.body) + "\n" : std::string("ENTER 16\n") + c.body + "\nLEAVE 16\n";
      source += kData;
      // The test rebuilds this name from the same index, so rows can be added or moved freely, but
      // the two spellings must match.
      modules.emplace_back("case" + std::to_string(i), source);
    }
    Assemble(modules);
  }
};

// Runs each row in both modes against its own expectation; the modes are not compared with each
// other directly.
TEST_F(VmCaseTable, InterpreterAndTranslatorAgree) {
  for (size_t i = 0; i < std::size(kCases); i++) {
    const VmCase &c = kCases[i];
    for (vm_mode_t mode : kBytecodeModes) {
      // Failures from all rows come out of the same few checks, so the title and mode are what
      // identify the row.
      SCOPED_TRACE(std::string(c.what) + " (" + ModeName(mode) + ")");
      const Outcome want = mode == VM_MODE_COMPILED && c.compiled ? *c.compiled : c.interpreted;
      // Rows write to their module's data, w0 and w1 among them, so the module is created anew for
      // the second mode and not carried over.
      vm_t *vm = Create("case" + std::to_string(i), mode);
      // A failure here ends the whole test and skips the remaining rows, unlike the EXPECT checks
      // below, which let the loop go on.
      ASSERT_NE(vm, nullptr);
      // Stays 0 if VM_Call drops, because the assignment is then not reached. volatile makes the
      // later read go to memory, however control left the lambda.
      volatile int result = 0;
      std::string printed;
      // The 0 is the call number, at LOCAL 24. An empty message means the call returned normally.
      const std::string error = DropMessage([&] { result = VM_Call(vm, 0, c.a0, c.a1); }, &printed);
      if (want.error) {
        // A partial match, so a row can name just the telling words, such as "outside the stack".
        EXPECT_NE(error.find(want.error), std::string::npos) << "error: " << error << "\n" << printed;
      } else {
        // Checked along with the value because result starts at 0: a call that dropped would
        // otherwise pass in any row that expects 0, such as a jump not taken.
        EXPECT_EQ(error, "") << printed;
        EXPECT_EQ(result, want.value);
      }
      // Reached after an expected drop too, since DropMessage has returned by then.
      VM_Free(vm);
    }
  }
}

}  // namespace
}  // namespace vmtest
