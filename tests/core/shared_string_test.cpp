// Bounded copies, formatting, comparisons, character classes, colour codes,
// path names, wildcards, hashing and byte order of the shared text library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/y_shared.h"
#include "test_env.h"

namespace {

// The fixture has no members: each test builds its own buffers, and only the environment set up
// below is shared.
class SharedString : public ::testing::Test {
 protected:
  // Runs before each test, so no test relies on an earlier one having prepared the environment.
  void SetUp() override { TestEnv_Init(); }
};

// ---------------------------------------------------------------------------
// Bounded copies and formatting
// ---------------------------------------------------------------------------
TEST_F(SharedString, StrncpyzCutsPadsAndTerminates) {
  char buf[8];
  // The filler makes sure that a terminator or padding byte found later was written by the copy
  // and was not there by chance.
  memset(buf, 'x', sizeof(buf));
  // A size of 1 has room for the terminator alone, so nothing of the source is copied.
  Y_strncpyz(buf, "abcdef", 1);
  EXPECT_STREQ(buf, "");

  memset(buf, 'x', sizeof(buf));
  // Ten characters meet eight bytes: seven are copied and the last byte is the terminator.
  Y_strncpyz(buf, "abcdefghij", sizeof(buf));
  EXPECT_STREQ(buf, "abcdefg");

  memset(buf, 'x', sizeof(buf));
  Y_strncpyz(buf, "ab", sizeof(buf));
  EXPECT_STREQ(buf, "ab");
  // Bytes 2 to 7 must all be zero: a short source pads the rest of the buffer, not just the byte
  // after the text.
  for (size_t i = 2; i < sizeof(buf); i++) EXPECT_EQ(buf[i], 0) << i;
}

TEST_F(SharedString, StrcatAppendsIntoTheFreePart) {
  // "abc" and its terminator leave four bytes free, so "defg" is taken from the source and "hij"
  // is dropped without an error.
  char buf[8] = "abc";
  Y_strcat(buf, sizeof(buf), "defghij");
  EXPECT_STREQ(buf, "abcdefg");
  Y_strcat(buf, sizeof(buf), "z");  // full: nothing fits, still terminated
  EXPECT_STREQ(buf, "abcdefg");
}

// Fills all four bytes and leaves no terminator, so the text already counts as at least as long as
// its buffer. Unlike a full but terminated buffer, which Y_strcat accepts quietly, this state is
// fatal.
void AppendToUnterminated() {
  char full[4];
  memset(full, 'a', sizeof(full));
  Y_strcat(full, sizeof(full), "e");
}

TEST_F(SharedString, BoundedCopyErrorsAreFatal) {
  char buf[4];
  // EXPECT_EXIT runs the call in a child process and matches its error output, so a fatal error
  // ends the child and not the test run.
  EXPECT_EXIT(Y_strncpyz(buf, nullptr, sizeof(buf)), ::testing::ExitedWithCode(1),
              "Y_strncpyz: NULL src");
  EXPECT_EXIT(Y_strncpyz(buf, "a", 0), ::testing::ExitedWithCode(1),
              "Y_strncpyz: destsize < 1");
  EXPECT_EXIT(AppendToUnterminated(), ::testing::ExitedWithCode(1),
              "Y_strcat: already overflowed");
}

// Y_vsnprintf takes a va_list, which only a function with variable arguments can start. The result
// is held in a local because va_end has to run before the return.
int CallVsnprintf(char *dest, int size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int r = Y_vsnprintf(dest, size, format, args);
  va_end(args);
  return r;
}

TEST_F(SharedString, VsnprintfReportsWhatDidNotFit) {
  char buf[4];
  // Three characters and the terminator fill the four bytes exactly, which still counts as fitting
  // and returns the length.
  EXPECT_EQ(CallVsnprintf(buf, sizeof(buf), "%s", "abc"), 3);
  EXPECT_STREQ(buf, "abc");
  // One character more gives -1, not the needed length that the standard vsnprintf reports. The
  // buffer still holds the cut, terminated text.
  EXPECT_EQ(CallVsnprintf(buf, sizeof(buf), "%s", "abcd"), -1);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(SharedString, SprintfOverflowCutsAndPrints) {
  char buf[4];
  int result = 0;
  // The result is stored through the captured reference because TestEnv_Capture itself returns the
  // printed text. A call that fits must print nothing.
  std::string out = TestEnv_Capture([&] { result = Com_sprintf(buf, sizeof(buf), "%d", 123); });
  EXPECT_EQ(result, 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(out, "");

  // "ab-42" needs six bytes with its terminator, so three characters remain and the overflow is
  // reported with the size of the buffer.
  out = TestEnv_Capture([&] { Com_sprintf(buf, sizeof(buf), "%s-%d", "ab", 42); });
  EXPECT_STREQ(buf, "ab-");
  EXPECT_EQ(out, "Com_sprintf: overflow of 4 bytes buffer\n");
}

// A caller may still hold one result while asking for the next, for example with two va calls in
// one argument list. So neighbouring results must not overlap, even where the area starts again
// from its beginning.
TEST_F(SharedString, VaRotatesThroughItsArea) {
  // 1000 results of 40 characters are 41000 bytes: the area wraps around.
  const char *first = va("%040d", 0);
  bool wrapped = false;
  const char *previous = first;
  const char *previousResult = first;
  for (int i = 1; i < 1000; i++) {
    const char *r = va("%040d", i);
    // The expected text comes from the C library and lives in a buffer of its own, so checking
    // does not use up any of va's area.
    char expected[64];
    snprintf(expected, sizeof(expected), "%040d", i);
    ASSERT_STREQ(r, expected) << i;
    ASSERT_EQ(strlen(r), 40u);
    // The previous result is still intact alongside this one.
    snprintf(expected, sizeof(expected), "%040d", i - 1);
    ASSERT_STREQ(previousResult, expected) << i;
    // Results move upwards through the area, so an address below the previous one shows that it
    // has wrapped.
    if (r < previous) wrapped = true;
    previous = r;
    previousResult = r;
  }
  // Without a wrap the loop would have passed without testing the case it is there for.
  EXPECT_TRUE(wrapped);
}

// The longest result is 31999 characters, 32000 bytes with the terminator. One character more is
// an error that drops and is not cut.
TEST_F(SharedString, VaLimits) {
  const char *longest = va("%31999d", 7);
  EXPECT_EQ(strlen(longest), 31999u);
  // The width pads with spaces on the left, so the digit is the last character and proves that the
  // end was not lost.
  EXPECT_EQ(longest[31998], '7');
  EXPECT_TRUE(TestEnv_Drops([] { va("%32000d", 7); }));
}

// ---------------------------------------------------------------------------
// Comparison and case
// ---------------------------------------------------------------------------
TEST_F(SharedString, CaseInsensitiveCompare) {
  // The expected values are exactly -1, 0 or 1, not just a sign. The n column applies to
  // Y_stricmpn alone, which is why one row can hold two different results.
  struct Case {
    const char *a, *b;
    int n, stricmp, stricmpn;
  };
  // The row with '_' fixes the direction of folding: 'a' is 0x61 and would sort above 0x5F, so -1
  // shows that letters are compared in upper case.
  const Case cases[] = {
      {"ABC", "abc", 3, 0, 0},
      {"a", "_", 1, -1, -1},            // 'A' (0x41) sorts below '_' (0x5F)
      {"abc", "abd", 2, -1, 0},         // equal within n
      {"abc", "ab", 3, 1, 1},
      {"\xe9", "a", 1, -1, -1},         // bytes 0x80 and above sort below ASCII
      {"x", "y", 0, -1, 0},             // n = 0 compares nothing
      {"Hello World", "hELLO wORLD", 99, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Y_stricmp(c.a, c.b), c.stricmp) << c.a << " / " << c.b;
    EXPECT_EQ(Y_stricmpn(c.a, c.b, c.n), c.stricmpn) << c.a << " / " << c.b;
  }
  // A null string gives -1 on either side, so swapping the arguments does not swap the sign. Code
  // that sorts with this function can't count on a consistent order when nulls occur.
  EXPECT_EQ(Y_stricmp(nullptr, "a"), -1);
  EXPECT_EQ(Y_stricmp("a", nullptr), -1);
}

TEST_F(SharedString, CaseSensitiveCompare) {
  // The limit of 10 lies past both strings; the comparison ends at the terminators.
  EXPECT_EQ(Y_strncmp("abc", "abc", 10), 0);
  EXPECT_EQ(Y_strncmp("abc", "ABC", 3), 1);
  EXPECT_EQ(Y_strncmp("abX", "abY", 2), 0);
  // As a signed character 0x80 is -128 and sorts below 'a'; an unsigned comparison would give 1.
  EXPECT_EQ(Y_strncmp("\x80", "a", 1), -1);
}

TEST_F(SharedString, CaseFoldingAndSearch) {
  // Folding works in place, so this has to be a writable array. The byte 0xC9 must come through
  // both calls unchanged, since only ASCII letters are folded.
  char s[] = "MiXeD 123 \xc9";
  EXPECT_STREQ(Y_strlwr(s), "mixed 123 \xc9");
  EXPECT_STREQ(Y_strupr(s), "MIXED 123 \xc9");

  const char *path = "a/b/c";
  // The slashes are at 1 and 3, and the last one wins. Searching for 0 finds the terminator at 5,
  // as strrchr does.
  EXPECT_EQ(Y_strrchr(path, '/'), path + 3);
  EXPECT_EQ(Y_strrchr(path, 'z'), nullptr);
  EXPECT_EQ(Y_strrchr(path, 0), path + 5);

  char hay[] = "Hello World";
  // A last argument of 0 ignores case and 1 respects it. The result points into the searched text,
  // here to the 'W' at index 6.
  EXPECT_EQ(Com_StringContains(hay, "WORLD", 0), hay + 6);
  EXPECT_EQ(Com_StringContains(hay, "WORLD", 1), nullptr);
  EXPECT_EQ(Com_StringContains(hay, "", 1), hay);
  // The searched text is one character longer than the text it is sought in, so a match of the
  // first eleven must not count.
  EXPECT_EQ(Com_StringContains(hay, "Hello World!", 0), nullptr);
}

// ---------------------------------------------------------------------------
// Character classes, directory names, colour codes
// ---------------------------------------------------------------------------
TEST_F(SharedString, CharacterClasses) {
  // The printable range runs from 0x20 to 0x7E. Both ends are tested here and their outer
  // neighbours, 0x1F and 0x7F, on the next line.
  EXPECT_TRUE(Y_isprint(' ') && Y_isprint('~'));
  EXPECT_FALSE(Y_isprint(0x1F) || Y_isprint(0x7F) || Y_isprint(0xE9));
  EXPECT_TRUE(Y_isalphanumeric('z') && Y_isalphanumeric('Q') && Y_isalphanumeric('5'));
  EXPECT_FALSE(Y_isalpha('5') || Y_isnumeric('a') || Y_isalpha(0xE9));
  EXPECT_TRUE(Y_isforfilename('_'));
  EXPECT_FALSE(Y_isforfilename('-'));

  // The count and the list below fix the set together: the list names 20 different characters, so
  // a total of 20 leaves no room for another one.
  int bad = 0;
  for (int c = 0; c < 256; c++) bad += Y_isBadDirChar(c) ? 1 : 0;
  EXPECT_EQ(bad, 20);
  for (char c : std::string(";&()|<>*?[]~+@!\\/ '\"")) EXPECT_TRUE(Y_isBadDirChar(c)) << c;
}

TEST_F(SharedString, CleanDirName) {
  struct Case {
    const char *in, *out;
  };
  // In "/.." the dots lead only once the slash is gone, so the two removals have to work together.
  // Looking for leading dots in the raw text alone would leave "..". The dot inside "a.b" is
  // harmless and stays.
  const Case cases[] = {
      {"..mymod", "mymod"},
      {"my mod;rm", "mymodrm"},
      {"a.b", "a.b"},
      {"/..", ""},  // never becomes the parent directory
      {"(x)", "x"},
  };
  for (const Case &c : cases) {
    // Cleaning changes the text in place, so each case works on a copy and not on the literal.
    char buf[32];
    Y_strncpyz(buf, c.in, sizeof(buf));
    EXPECT_STREQ(Y_CleanDirName(buf), c.out) << c.in;
  }
}

TEST_F(SharedString, ColourCodes) {
  struct Case {
    const char *in;
    int printLength;
    const char *clean;
  };
  // The two functions do not count alike. The byte 0xE9 and the tab add to the print length but
  // are removed by cleaning, so "tab\there" measures 8 and is cleaned to 7 characters.
  const Case cases[] = {
      {"^1Red^7Name", 7, "RedName"},
      {"a^^1b", 3, "a^b"},  // "^^": the first is kept, the second starts a code
      {"end^", 4, "end^"},  // '^' before the terminator is ordinary
      {"Jos\xe9^3!", 5, "Jos!"},
      {"tab\there", 8, "tabhere"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Y_PrintStrlen(c.in), c.printLength) << c.in;
    char buf[64];
    Y_strncpyz(buf, c.in, sizeof(buf));
    EXPECT_STREQ(Y_CleanStr(buf), c.clean) << c.in;
  }
  EXPECT_EQ(Y_PrintStrlen(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Path names
// ---------------------------------------------------------------------------
TEST_F(SharedString, PathNames) {
  EXPECT_STREQ(COM_SkipPath("maps/q/dm1.bsp"), "dm1.bsp");
  EXPECT_STREQ(COM_SkipPath("dm1.bsp"), "dm1.bsp");

  // The separators are replaced in place, which needs a writable array.
  char fix[] = "a\\b\\c";
  COM_FixPath(fix);
  EXPECT_STREQ(fix, "a/b/c");

  char out[64];
  // The cut is made at the first '.', so both extensions go. No size is passed here: the caller
  // must provide an output buffer that is large enough.
  COM_StripExtension("maps/dm1.bsp.bak", out);
  EXPECT_STREQ(out, "maps/dm1");
  // The size of 5 cuts before the extension is reached: four characters and the terminator.
  COM_StripExtension2("maps/dm1.bsp", out, 5);
  EXPECT_STREQ(out, "maps");
  COM_StripExtension2("ab.c", out, sizeof(out));
  EXPECT_STREQ(out, "ab");

  // The final slash stays, so a file name can be appended directly. A name without a folder gives
  // an empty string.
  COM_StripFilename("maps/sub/dm1.bsp", out);
  EXPECT_STREQ(out, "maps/sub/");
  COM_StripFilename("dm1.bsp", out);
  EXPECT_STREQ(out, "");
}

TEST_F(SharedString, DefaultExtension) {
  struct Case {
    const char *path, *ext, *out;
  };
  const Case cases[] = {
      {"dm1", ".bsp", "dm1.bsp"},
      {"dm1.map", ".bsp", "dm1.map"},
      {"maps.d/dm1", ".bsp", "maps.d/dm1.bsp"},  // a '.' before the last '/' does not count
      {".cfg", ".bsp", ".cfg.bsp"},              // the first character is not examined
      {"", ".cfg", ".cfg"},
  };
  for (const Case &c : cases) {
    // The extension is added in place, so the buffer needs room for the path and the extension
    // together.
    char buf[MAX_GAME_PATH];
    Y_strncpyz(buf, c.path, sizeof(buf));
    COM_DefaultExtension(buf, sizeof(buf), c.ext);
    EXPECT_STREQ(buf, c.out) << c.path;
  }
  // A long path keeps its first 63 characters.
  char buf[128];
  // The 128 bytes would hold all 100 characters and ".x", so the cut at 63 comes from the function
  // and not from the size passed to it.
  memset(buf, 'p', 100);
  buf[100] = 0;
  COM_DefaultExtension(buf, sizeof(buf), ".x");
  EXPECT_EQ(std::string(buf), std::string(63, 'p') + ".x");
}

// ---------------------------------------------------------------------------
// Wildcards
// ---------------------------------------------------------------------------
TEST_F(SharedString, Filter) {
  struct Case {
    const char *filter, *name;
    int casesensitive, expected;
  };
  // In "a*c" against "abcX" the star looks for the run "c", finds it at index 2, and the used-up
  // filter then accepts the "X". The range from \x80 to 'a' runs from -128 to 97 in signed
  // characters and so includes the terminator, 0; unsigned it would hold nothing.
  const Case cases[] = {
      {"abc", "abcdef", 1, 1},  // a used-up filter matches the rest of the name
      {"", "anything", 1, 1},
      {"*", "anything", 1, 1},
      {"*", "", 1, 1},
      {"a*c", "abbbc", 1, 1},
      {"a*c", "abcX", 1, 1},
      {"a*c", "abbb", 1, 0},
      {"*.bsp", "maps/dm1.bsp", 1, 1},
      {"*.BSP", "maps/dm1.bsp", 1, 0},
      {"*.BSP", "maps/dm1.bsp", 0, 1},
      {"a*b*c", "aXbYc", 1, 1},
      {"a*[x]", "abx", 1, 0},  // '[' after a star is part of the searched run
      {"a?c", "abc", 1, 1},
      {"a?c", "ac", 1, 0},
      {"a?", "a", 1, 1},
      {"a??", "a", 1, 0},
      {"a?x", "a", 1, 0},
      {"[a-c]x", "bx", 1, 1},
      {"[a-c]x", "dx", 1, 0},
      {"[a-c]x", "Bx", 1, 0},
      {"[a-c]x", "Bx", 0, 1},
      {"[xyz]1", "y1", 1, 1},
      {"[[a]", "a", 1, 1},      // extra '[' directly behind the first are skipped
      {"[]]]x", "]x", 1, 1},    // "]]" makes ']' a member
      {"[A-]]]x", "Zx", 1, 1},  // a range may end at ']' when another ']' follows
      {"[A-]x", "Zx", 1, 0},    // ...otherwise 'A', '-' are members and ']' closes
      {"[a-]x", "-x", 1, 1},    // '-' before the closing ']' is a member
      {"[a-]x", "bx", 1, 0},
      {"[ab]]]c", "bc", 1, 1},  // a run of ']' closing the set is skipped whole
      {"[ab", "b", 1, 1},       // unclosed set whose member matched
      {"[ab", "c", 1, 0},
      {"[\x80-a]", "", 1, 1},   // signed range holding the terminator
      {"[\x80-a]x", "", 1, 0},  // nothing left of the name to compare with
      {"x", "", 1, 0},
      {"ABC", "abc", 0, 1},
      {"ABC", "abc", 1, 0},
  };
  // EXPECT is used, not ASSERT, so one failing row does not hide the results of the rows after it.
  for (const Case &c : cases) {
    EXPECT_EQ(Com_Filter(c.filter, c.name, c.casesensitive), c.expected)
        << "filter '" << c.filter << "' name '" << c.name << "' case " << c.casesensitive;
  }
}

TEST_F(SharedString, FilterPath) {
  // Backslashes become slashes on both sides before the comparison, so the two spellings of a path
  // match.
  EXPECT_EQ(Com_FilterPath("maps\\*.bsp", "maps/dm1.bsp", 0), 1);
  // Both ':' and '\' are turned into '/', so both arguments become "c//x".
  EXPECT_EQ(Com_FilterPath("c:/x", "c\\/x", 0), 1);
  EXPECT_EQ(Com_FilterPath("maps/*.bsp", "maps\\dm1.map", 0), 0);
  // Only the first 63 characters take part.
  const std::string name = std::string(63, 'n') + "TAIL";
  // The filter and the name have the same first 63 characters and differ only behind them.
  EXPECT_EQ(Com_FilterPath((std::string(63, 'n') + "XYZ").c_str(), name.c_str(), 1), 1);
}

// ---------------------------------------------------------------------------
// Hashing, byte order, small helpers
// ---------------------------------------------------------------------------
TEST_F(SharedString, HashKeyVectors) {
  // h = sum of c * (i + 119) over signed characters; h ^ (h >> 10) ^ (h >> 20).
  struct Case {
    const char *text;
    int maxlen, hash;
  };
  // "ab" gives 97 * 119 + 98 * 120 = 23303; shifted by 10 that is 22, shifted by 20 it is 0, and
  // 23303 ^ 22 = 23313. For negative sums the shifts keep the sign, which is where the -1 terms
  // come from.
  const Case cases[] = {
      {"a", 10, 11548},         // 11543 ^ 11
      {"ab", 10, 23313},        // 23303 ^ 22
      {"abc", 2, 23313},        // cut at the maximum length
      {"\xff", 5, -119},        // -119 ^ -1 ^ -1
      {"\x80\x80", 5, -30563},  // -30592 ^ -30 ^ -1
      {"userinfo", 8, 107247},
      {"abc", 0, 0},
      {"", 10, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Com_HashKey(c.text, c.maxlen), c.hash) << c.text;

  // The sum wraps in 32 bits.
  const std::string longText(20000, 'z');
  // The full sum is 122 * 202370000 = 24689140000, several times the 32-bit range. The limit of
  // 100000 is above the length, so every character takes part.
  EXPECT_EQ(Com_HashKey(longText.c_str(), 100000), -1081704639);
}

TEST_F(SharedString, ByteOrder) {
  // The expected values below hold on a little-endian machine: the Big functions reverse the bytes
  // and the Little ones return their argument.
  Swap_Init();
  EXPECT_EQ(BigShort(0x1234), 0x3412);
  // 0xFF00 as a short is -256. Without the cast it would be compared as the int 65280 and differ.
  EXPECT_EQ(BigShort(0x00FF), static_cast<short>(0xFF00));  // signed result
  EXPECT_EQ(LittleShort(0x1234), 0x1234);
  EXPECT_EQ(BigLong(0x12345678), 0x78563412);
  EXPECT_EQ(LittleLong(0x12345678), 0x12345678);
  EXPECT_EQ(BigLong64(0x0102030405060708LL), 0x0807060504030201LL);
  EXPECT_EQ(LittleLong64(0x0102030405060708LL), 0x0102030405060708LL);

  const float one = 1.0f;  // 0x3F800000
  const float swapped = BigFloat(one);
  uint32_t bits;
  // The bits are copied out because the reversed pattern is a tiny number as a float, and its
  // value would say little about the byte order.
  memcpy(&bits, &swapped, sizeof(bits));
  EXPECT_EQ(bits, 0x0000803Fu);
  // Reversing twice restores the value.
  EXPECT_EQ(BigFloat(swapped), 1.0f);
  EXPECT_EQ(LittleFloat(one), 1.0f);
}

TEST_F(SharedString, ClampAndBits) {
  // The arguments are lower limit, upper limit and then the value.
  EXPECT_EQ(Com_Clamp(0.0f, 1.0f, -0.5f), 0.0f);
  EXPECT_EQ(Com_Clamp(0.0f, 1.0f, 1.5f), 1.0f);
  EXPECT_EQ(Com_Clamp(0.0f, 1.0f, 0.25f), 0.25f);

  int bits[3] = {0, 0, 0};
  // Bits are numbered through 32-bit words: 33 is bit 1 of the second word, value 2. Bit 31 is the
  // sign bit, hence the unsigned comparison below.
  COM_BitSet(bits, 0);
  COM_BitSet(bits, 31);
  COM_BitSet(bits, 33);
  EXPECT_EQ(static_cast<uint32_t>(bits[0]), 0x80000001u);
  EXPECT_EQ(bits[1], 2);
  EXPECT_TRUE(COM_BitCheck(bits, 31));
  // Bit 32 lies between two set bits, across the word border, so an index that is off by one would
  // show here.
  EXPECT_FALSE(COM_BitCheck(bits, 32));
  COM_BitClear(bits, 31);
  EXPECT_EQ(bits[0], 1);
  EXPECT_TRUE(COM_BitCheck(bits, 33));
}

}  // namespace
