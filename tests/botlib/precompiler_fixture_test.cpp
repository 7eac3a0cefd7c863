// The precompiler on the script fixtures: each file below
// tools/fixtures/botscripts is read token by token through a source, and
// the tokens and messages are compared with that file's section of
// expected.txt. Set BOTSCRIPT_WRITE_EXPECTED to a path to write what the
// reader produced instead, for review.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "botlib/precompiler.h"
#include "botlib_fixture.h"

namespace {

// Runs each top-level fixture script through the precompiler and turns the result into one text, a
// line per token or printed message. SetUp first copies the whole fixture tree under botfiles/, so
// that a script finds its includes there. ReadAll then loads one script and builds its text, which
// the test compares with the section ParseExpected cut out of the expected file. After each script
// the counts of tokens, blocks and open files must be back at zero.
const std::string kFixtures = std::string(OV_SOURCE_DIR) + "/tools/fixtures/botscripts";

// Walks the tree recursively and appends paths relative to the first directory: "b.c" found in
// "inc" becomes "inc/b.c". The order is whatever readdir gives, so a caller that needs a fixed one
// must sort. A directory that can't be opened adds nothing.
void ListScripts(const std::string &dir, const std::string &prefix, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListScripts(full, prefix + name + "/", out);
    } else if (name.size() > 2 && name.substr(name.size() - 2) == ".c") {
      // The size test before the substr keeps its start from wrapping below zero.
      out->push_back(prefix + name);
    }
  }
  closedir(d);
}

// Binary mode keeps line ends as they are in the file. A missing file gives an empty string, not
// an error.
std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

const char *TypeWord(int type) {
  switch (type) {
    case TOKEN_STRING: return "string";
    case TOKEN_LITERAL: return "literal";
    case TOKEN_NUMBER: return "number";
    case TOKEN_NAME: return "name";
    case TOKEN_PUNCTUATION: return "punct";
    default: return "other";
  }
}

// Prints are split at their line ends, one output line each.
void AddPrints(const std::string &prints, std::string *out) {
  size_t start = 0;
  while (start < prints.size()) {
    // The search for the line end starts at the colon after the level digit. "2:a\n3:b\n\n" gives
    // "2:a\n", then "3:b\n\n" with both its line ends.
    size_t colon = prints.find(':', start);
    size_t end = prints.find('\n', colon);
    // A message ends with its own "\n" and the print's: keep both.
    while (end != std::string::npos && end + 1 < prints.size() && prints[end + 1] == '\n') end++;
    std::string one = prints.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    *out += "print " + Escape(one) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

class PrecompilerFixtureTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    std::vector<std::string> scripts;
    ListScripts(kFixtures, "", &scripts);
    for (const std::string &s : scripts) WriteFile("botfiles/" + s, ReadText(kFixtures + "/" + s));
  }

  std::string ReadAll(const std::string &name) {
    PS_SetBaseFolder("botfiles");
    pc_source_t *source = LoadSourceFile(name.c_str());
    std::string out;
    if (!source) return "no source\n";
    script_token_t token;
    for (;;) {
      int ok = PC_ReadToken(source, &token);
      // Taken before the result is looked at, so the message of a failing read is kept too.
      // Messages stand before the token whose reading caused them.
      AddPrints(TakePrints(), &out);
      if (!ok) break;
      out += std::string(TypeWord(token.type)) + " " + Escape(token.string);
      if (token.type == TOKEN_NUMBER) {
        char values[96];
        // The expected file holds this exact form: a 5 whose two values are 5 becomes "number 5
        // =5/5".
        snprintf(values, sizeof(values), " =%u/%.10Lg", token.intvalue, token.floatvalue);
        out += values;
      }
      out += "\n";
    }
    FreeSource(source);
    PS_SetBaseFolder("");
    return out;
  }
};

std::map<std::string, std::string> ParseExpected(const std::string &text) {
  std::map<std::string, std::string> sections;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    // ReadAll can't produce such a line itself: its lines start with a type word, "print" or "no
    // source", and Escape removes inner line ends.
    if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
      // Creates the section even if no line follows, so a script that yields nothing still counts
      // as listed.
      sections[current];
    } else if (!current.empty()) {
      sections[current] += line + "\n";
    }
  }
  return sections;
}

TEST_F(PrecompilerFixtureTest, EveryFixtureReadsAsExpected) {
  std::vector<std::string> scripts;
  ListScripts(kFixtures, "", &scripts);
  std::sort(scripts.begin(), scripts.end());
  std::map<std::string, std::string> expected = ParseExpected(ReadText(kFixtures + "/expected.txt"));
  const char *write = getenv("BOTSCRIPT_WRITE_EXPECTED");
  std::string written;
  for (const std::string &name : scripts) {
    if (name.rfind("inc/", 0) == 0) continue;  // read only through includes
    std::string got = ReadAll(name);
    EXPECT_EQ(numtokens, 0) << name;
    EXPECT_EQ(LiveBlocks(), 0) << name << ": every block is given back";
    EXPECT_EQ(OpenFiles(), 0) << name;
    written += "== " + name + "\n" + got;
    // When writing, only the comparison is left out; the counts above are still checked.
    if (write) continue;
    ASSERT_TRUE(expected.count(name)) << name << " has no section in expected.txt";
    EXPECT_EQ(got, expected[name]) << name;
  }
  if (write) {
    std::ofstream(write) << written;
    // A run that only wrote the file is reported as skipped, not as passed.
    GTEST_SKIP() << "wrote " << write;
  }
}

}  // namespace
