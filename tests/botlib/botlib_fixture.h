// A fake engine for the bot library's unit tests: an import table whose
// print collects every text with its print type, whose memory comes from
// malloc with every live block counted, and whose files are read from a
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "botlib/lib_services.h"

class BotlibTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Everything printed since the last call, each text after "<type>:".
  std::string TakePrints();
  // Writes a file below the fake game folder (folders are created).
  void WriteFile(const std::string &path, const std::string &text);
  // The fake game folder.
  const std::string &GameDir() const;

 public:
  static int LiveBlocks();      // general blocks handed out and not freed
  static int LiveHunkBlocks();  // permanent blocks handed out
  static int OpenFiles();       // files opened and not closed
  static int FailNextAllocs;    // that many next allocations return null
};

struct script_token_t;
// A token as tests compare it: "type|subtype in hex|text", numbers with
// "|integer value|floating value".
std::string DescribeToken(const script_token_t &token);
// Every token of a text read by the lexer alone, joined by spaces after
// DescribeToken; reading stops at the first failure.
std::string LexAll(const std::string &text, int flags = 0);
