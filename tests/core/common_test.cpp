// Errors and the capture of printed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_env.h"

namespace {

// Checks how printed text is redirected into a caller's buffer, cut and captured, and how errors
// end: by unwinding to a saved jump point or by ending the process. The redirect tests share this
// list, which RecordFlush appends to, so they clear it before beginning a redirect. Fatal errors
// run inside EXPECT_EXIT, whose child process keeps the changed globals away from later tests.
std::vector<std::string> flushes;
// The push copies the text into a std::string, so a recorded flush stays valid after the buffer is
// reused.
void RecordFlush(char *text) { flushes.push_back(text); }

TEST(RedirectTest, FlushesWhenTheNextTextDoesNotFit) {
  TestEnv_Init();
  char buffer[240];
  flushes.clear();
  // One text of 200 characters fits in the 240 bytes but 400 do not, so the second print has to
  // hand over the first text whole and then start the buffer again.
  std::string first(200, 'a'), second(200, 'b');
  Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
  Com_Printf("%s", first.c_str());
  EXPECT_TRUE(flushes.empty());
  Com_Printf("%s", second.c_str());
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0], first);
  Com_EndRedirect();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1], second);
}

TEST(RedirectTest, OversizedTextIsCutToTheBuffer) {
  TestEnv_Init();
  char buffer[240];
  flushes.clear();
  Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
  // The return value is the formatted length, 300, not the 239 characters that are kept beside the
  // terminator.
  EXPECT_EQ(Com_Printf("%s", std::string(300, 'x').c_str()), 300);
  // The text would not fit even in an empty buffer, yet the flush before it still happens and
  // hands over an empty string.
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0], "");
  Com_EndRedirect();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1], std::string(239, 'x'));
}

TEST(RedirectTest, EndWithNothingPrintedFlushesOnceEmpty) {
  TestEnv_Init();
  char buffer[64];
  flushes.clear();
  Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
  Com_EndRedirect();
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0], "");
  // Printing goes to the console again: nothing more is flushed.
  Com_Printf("after\n");
  EXPECT_EQ(flushes.size(), 1u);
}

TEST(RedirectTest, IncompleteArgumentsChangeNothing) {
  TestEnv_Init();
  char buffer[64];
  flushes.clear();
  Com_BeginRedirect(nullptr, sizeof(buffer), RecordFlush);
  Com_BeginRedirect(buffer, 0, RecordFlush);
  Com_BeginRedirect(buffer, sizeof(buffer), nullptr);
  Com_EndRedirect();
  EXPECT_TRUE(flushes.empty());
}

TEST(PrintTest, FormattedTextIsCutAt4095Characters) {
  TestEnv_Init();
  std::string big(5000, 'y');
  std::string out = TestEnv_Capture([&] { EXPECT_EQ(Com_Printf("%s", big.c_str()), 4095); });
  EXPECT_EQ(out, std::string(4095, 'y'));
}

TEST(PrintTest, DeveloperPrintOnlyAtExactlyOne) {
  TestEnv_Init();
  // The comparison uses the integer reading, so "1.5" counts as 1 and prints, while "2" does not.
  const struct {
    const char *value;
    bool printed;
  } cases[] = {{"0", false}, {"1", true}, {"2", false}, {"1.5", true}};
  for (const auto &c : cases) {
    Cvar_Set("developer", c.value);
    std::string out = TestEnv_Capture([] { Com_DPrintf("dev %d\n", 7); });
    EXPECT_EQ(out == "dev 7\n", c.printed) << c.value;
  }
  Cvar_Set("developer", "0");
}

TEST(ErrorTest, DropRecordsTheMessageAndUnwinds) {
  TestEnv_Init();
  std::string out;
  bool dropped = false;
  out = TestEnv_Capture([&] { dropped = TestEnv_Drops([] { Com_Error(ERROR_DROP, "went %s", "wrong"); }); });
  EXPECT_TRUE(dropped);
  EXPECT_EQ(out, "********************\nERROR: went wrong\n********************\n");
  EXPECT_STREQ(com_errorMessage, "went wrong");
  EXPECT_STREQ(Cvar_VariableString("com_errorMessage"), "went wrong");
  // The flag has to be clear again after the unwind, or the next error would be taken for a
  // recursive one.
  EXPECT_FALSE(com_errorEntered);
}

TEST(ErrorTest, SilentAndUnrecordedDrops) {
  TestEnv_Init();
  Cvar_Set("com_errorMessage", "before");
  std::string out = TestEnv_Capture([] {
    EXPECT_TRUE(TestEnv_Drops([] { Com_Error(ERROR_DROP_UNRECORDED, "unrecorded"); }));
  });
  EXPECT_NE(out.find("ERROR: unrecorded"), std::string::npos);
  EXPECT_STREQ(Cvar_VariableString("com_errorMessage"), "before");

  out = TestEnv_Capture([] { EXPECT_TRUE(TestEnv_Drops([] { Com_Error(ERROR_DROP_SILENT, "silent"); })); });
  EXPECT_EQ(out, "");
  EXPECT_STREQ(Cvar_VariableString("com_errorMessage"), "silent");
}

TEST(ErrorDeathTest, FatalEndsWithSysError) {
  TestEnv_Init();
  EXPECT_EXIT(Com_Error(ERROR_FATAL, "fatal %d", 3), ::testing::ExitedWithCode(1), "Sys_Error: fatal 3\n");
  // A level that is not one of the known ones ends the process just as ERROR_FATAL does.
  EXPECT_EXIT(Com_Error(17, "unknown level"), ::testing::ExitedWithCode(1), "Sys_Error: unknown level\n");
}

TEST(ErrorDeathTest, DropBeforeTheFirstFrameEndsTheProcess) {
  TestEnv_Init();
  EXPECT_EXIT(
      {
        com_abortframeArmed = false;
        Com_Error(ERROR_DROP, "early");
      },
      ::testing::ExitedWithCode(1), "Sys_Error: Error during initialization\n");
}

TEST(ErrorDeathTest, ErrorWhileHandlingOneIsRecursive) {
  TestEnv_Init();
  EXPECT_EXIT(
      {
        com_errorEntered = true;
        Y_strncpyz(com_errorMessage, "first", sizeof(com_errorMessage));
        Com_Error(ERROR_DROP, "second");
      },
      ::testing::ExitedWithCode(1), "Sys_Error: recursive error 'second' after: first\n");
}

TEST(ErrorDeathTest, FifthQuickErrorIsFatal) {
  TestEnv_Init();
  EXPECT_EXIT(
      {
        com_abortframeArmed = true;
        com.errorCount = 0;
        com.lastErrorTime = Sys_Milliseconds() - 1000;
        // The counter lives outside the frame that setjmp saves.
        static int i;
        for (i = 0; i < 5; i++) {
          // jmp_buf is an array type and cannot be assigned, so memcpy saves the outer jump point
          // and puts it back after each round.
          jmp_buf saved;
          memcpy(saved, abortframe, sizeof(saved));
          if (setjmp(abortframe) == 0) Com_Error(ERROR_DROP, "quick %d", i);
          memcpy(abortframe, saved, sizeof(saved));
        }
        exit(0);
      },
      ::testing::ExitedWithCode(1), "Sys_Error: quick 4\n");
}

}  // namespace
