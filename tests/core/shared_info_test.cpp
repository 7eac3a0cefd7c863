// Info strings in both sizes: lookup, setting, removal, iteration, checks
// and printing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/y_shared.h"
#include "test_env.h"

namespace {

// Runs fn and reports whether it dropped, keeping the error's long echo of
// the oversized string out of the test output.
bool QuietDrops(void (*fn)()) {
  bool dropped = false;
  TestEnv_Capture([&] { dropped = TestEnv_Drops(fn); });
  return dropped;
}

class SharedInfo : public ::testing::Test {
 protected:
  void SetUp() override { TestEnv_Init(); }
};

TEST_F(SharedInfo, ValueForKey) {
  const char *info = "\\Name\\Bob\\rate\\25000\\empty\\\\dangling";
  struct Case {
    const char *key, *value;
  };
  const Case cases[] = {
      {"name", "Bob"},  // keys match ignoring case
      {"RATE", "25000"},
      {"empty", ""},
      {"dangling", ""},  // a final key without a backslash after it
      {"Bob", ""},       // values are not keys
      {"missing", ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(Info_ValueForKey(info, c.key), c.value) << c.key;

  // No leading backslash; the first of two equal keys wins.
  EXPECT_STREQ(Info_ValueForKey("a\\1\\b\\2\\a\\3", "a"), "1");
  EXPECT_STREQ(Info_ValueForKey("a\\1\\b\\2", "b"), "2");
  EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
  EXPECT_STREQ(Info_ValueForKey(info, nullptr), "");

  // Two successive results are valid together.
  const char *a = Info_ValueForKey(info, "name");
  const char *b = Info_ValueForKey(info, "rate");
  EXPECT_STREQ(a, "Bob");
  EXPECT_STREQ(b, "25000");
}

TEST_F(SharedInfo, ValueForKeyOversize) {
  static char big[BIG_INFO_STRING + 8];
  memset(big, 'x', sizeof(big));
  big[0] = '\\';
  big[BIG_INFO_STRING - 1] = 0;  // 8191 characters: accepted
  EXPECT_FALSE(QuietDrops([] { Info_ValueForKey(big, "x"); }));
  big[BIG_INFO_STRING - 1] = 'x';
  big[BIG_INFO_STRING] = 0;  // 8192 characters
  EXPECT_TRUE(QuietDrops([] { Info_ValueForKey(big, "x"); }));
}

TEST_F(SharedInfo, SetValueReplacesAppendsAndRemoves) {
  char info[INFO_STRING_MAX] = "";
  Info_SetValueForKey(info, "name", "Bob");
  Info_SetValueForKey(info, "rate", "25000");
  EXPECT_STREQ(info, "\\name\\Bob\\rate\\25000");
  Info_SetValueForKey(info, "NAME", "Al");  // replaced pair moves to the end
  EXPECT_STREQ(info, "\\rate\\25000\\NAME\\Al");
  Info_SetValueForKey(info, "rate", "");  // an empty value removes the key
  EXPECT_STREQ(info, "\\NAME\\Al");
  Info_SetValueForKey(info, "name", nullptr);
  EXPECT_STREQ(info, "");
}

TEST_F(SharedInfo, SetValueRefusesForbiddenCharacters) {
  struct Case {
    const char *key, *value, *message;
  };
  const Case cases[] = {
      {"a\\b", "v", "Can't use keys or values with a \\\n"},
      {"k", "v;x\\", "Can't use keys or values with a \\\n"},  // backslash checked first
      {"k;", "v\"", "Can't use keys or values with a semicolon\n"},
      {"k", "say \"hi\"", "Can't use keys or values with a \"\n"},
  };
  for (const Case &c : cases) {
    char info[INFO_STRING_MAX] = "\\k\\old";
    std::string out = TestEnv_Capture([&] { Info_SetValueForKey(info, c.key, c.value); });
    EXPECT_EQ(out, c.message) << c.key << " " << c.value;
    EXPECT_STREQ(info, "\\k\\old");
  }
  EXPECT_TRUE(Info_Validate("\\a\\b"));
  EXPECT_FALSE(Info_Validate("\\a\\b;c"));
  EXPECT_FALSE(Info_Validate("\\a\\\"b"));
}

// Sizes: the normal and the big variant differ only in their limits and
// messages.
struct SizeCase {
  int size;
  void (*set)(char *, const char *, const char *);
  void (*remove)(char *, const char *);
  const char *exceeded;
};

class SharedInfoSizes : public ::testing::TestWithParam<SizeCase> {
 protected:
  void SetUp() override { TestEnv_Init(); }
};

TEST_P(SharedInfoSizes, LengthLimit) {
  const SizeCase &c = GetParam();
  static char info[BIG_INFO_STRING];
  // "\k\" plus a value filling the string to exactly size-1 characters fits.
  std::string value(c.size - 1 - 3 - 8, 'v');
  std::string out = TestEnv_Capture([&] {
    info[0] = 0;
    c.set(info, "first", "1");  // 8 characters
    c.set(info, "k", value.c_str());
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(strlen(info), static_cast<size_t>(c.size - 1));

  // One more character does not fit: the message, and the old pair is gone.
  value += 'v';
  out = TestEnv_Capture([&] { c.set(info, "k", value.c_str()); });
  EXPECT_EQ(out, c.exceeded);
  EXPECT_STREQ(info, "\\first\\1");
}

TEST_P(SharedInfoSizes, OversizeStringsDrop) {
  const SizeCase &c = GetParam();
  static char info[BIG_INFO_STRING + 1];
  static const SizeCase *current;
  current = &c;
  memset(info, 'x', c.size);
  info[c.size - 1] = 0;  // the largest string the size allows
  EXPECT_FALSE(QuietDrops([] { current->remove(info, "x"); }));
  info[c.size - 1] = 'x';
  info[c.size] = 0;  // one character more
  EXPECT_TRUE(QuietDrops([] { current->remove(info, "x"); }));
  EXPECT_TRUE(QuietDrops([] { current->set(info, "x", "1"); }));
}

TEST_P(SharedInfoSizes, RemoveKey) {
  const SizeCase &c = GetParam();
  struct Case {
    const char *before, *key, *after;
  };
  const Case cases[] = {
      {"\\a\\1\\b\\2\\c\\3", "B", "\\a\\1\\c\\3"},  // keys match ignoring case
      {"\\a\\1\\b\\2", "a", "\\b\\2"},
      {"\\a\\1\\b\\2", "b", "\\a\\1"},
      {"a\\1\\b\\2", "a", "\\b\\2"},  // no leading backslash
      {"\\a\\1\\a\\2", "a", "\\a\\2"},  // only the first pair
      {"\\a\\1\\b\\2", "a\\1", "\\a\\1\\b\\2"},  // a key with a backslash removes nothing
      {"\\a\\1\\b", "b", "\\a\\1\\b"},  // a final key without a value is not a pair
      {"\\a\\1", "z", "\\a\\1"},
  };
  for (const Case &k : cases) {
    char info[64];
    Y_strncpyz(info, k.before, sizeof(info));
    c.remove(info, k.key);
    EXPECT_STREQ(info, k.after) << k.before << " - " << k.key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SharedInfoSizes,
    ::testing::Values(SizeCase{INFO_STRING_MAX, Info_SetValueForKey, Info_RemoveKey,
                               "Info string length exceeded\n"},
                      SizeCase{BIG_INFO_STRING, Info_SetValueForKey_Big, Info_RemoveKey_Big,
                               "BIG Info string length exceeded\n"}),
    [](const ::testing::TestParamInfo<SizeCase> &info) {
      return info.param.size == INFO_STRING_MAX ? std::string("Normal") : std::string("Big");
    });

TEST_F(SharedInfo, OversizePairIsCut) {
  // The pair is formatted into an area of the string's size: cut, with the
  // formatting overflow message, and then appended when it fits.
  char info[INFO_STRING_MAX] = "";
  const std::string value(1100, 'v');
  std::string out = TestEnv_Capture([&] { Info_SetValueForKey(info, "k", value.c_str()); });
  EXPECT_EQ(out, "Com_sprintf: overflow of 1024 bytes buffer\n");
  EXPECT_EQ(strlen(info), 1023u);
  EXPECT_EQ(strncmp(info, "\\k\\vvv", 6), 0);
}

TEST_F(SharedInfo, NextPair) {
  char key[BIG_INFO_STRING];
  char value[BIG_INFO_STRING];
  const char *info = "\\a\\1\\bb\\\\c";
  const char *p = info;
  std::vector<std::pair<std::string, std::string>> pairs;
  while (*p) {
    Info_NextPair(&p, key, value);
    pairs.emplace_back(key, value);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"bb", ""}, {"c", ""}};  // "c" is cut by the end: empty value
  EXPECT_EQ(pairs, expected);

  p = "k\\v";
  Info_NextPair(&p, key, value);
  EXPECT_STREQ(key, "k");
  EXPECT_STREQ(value, "v");
  EXPECT_STREQ(p, "");
}

TEST_F(SharedInfo, Print) {
  std::string out = TestEnv_Capture([] {
    Info_Print("\\name\\Bob\\averyveryverylongkeyname\\x\\dangling");
  });
  EXPECT_EQ(out,
            "name                Bob\n"
            "averyveryverylongkeynamex\n"
            "dangling            MISSING VALUE\n");

  // Keys and values longer than the print areas are cut, not overrun.
  static char longInfo[BIG_INFO_STRING];
  const std::string longKey(600, 'k');
  const std::string longValue(700, 'v');
  snprintf(longInfo, sizeof(longInfo), "\\%s\\%s", longKey.c_str(), longValue.c_str());
  out = TestEnv_Capture([] { Info_Print(longInfo); });
  EXPECT_EQ(out, std::string(511, 'k') + std::string(511, 'v') + "\n");
}

}  // namespace
