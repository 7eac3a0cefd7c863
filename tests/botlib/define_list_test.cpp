// A define whose parameter list is cut by the end of its line: the next
// line's directive is not run from inside the list (it redefined, and so
// freed, the define being read).
#include <string>

#include "botlib/precompiler.h"
#include "botlib_fixture.h"

namespace {

class DefineListTest : public BotlibTest {};

TEST_F(DefineListTest, ListCutByTheLineEnd) {
  const std::string text = "#define A(\n#define A 1\nA\n";
  pc_source_t *source = LoadSourceMemory(text.data(), static_cast<int>(text.size()), "list");
  script_token_t token;
  EXPECT_EQ(PC_ReadToken(source, &token), 0);
  FreeSource(source);
  EXPECT_EQ(TakePrints(), "3:file list, line 2: expected define parameter\n");
  // An empty list on one line still reads as one.
  const std::string empty = "#define B() 2\nB\n";
  source = LoadSourceMemory(empty.data(), static_cast<int>(empty.size()), "empty");
  ASSERT_EQ(PC_ReadToken(source, &token), 1);
  EXPECT_STREQ(token.string, "2");
  FreeSource(source);
  EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
