// The structure reader on a record with every field kind: ranges, arrays
// that end early, sub-structures, strings cut to 79 characters, and every
// message.
#include <cstddef>
#include <string>

#include "botlib/struct_reader.h"
#include "botlib_fixture.h"

namespace {

struct sub_t {
  int a;
  float b;
};

// One member for each field kind the reader knows, plain, unsigned and bounded. nosub is there
// only for the message about a structure field without a description.
struct record_t {
  char c;
  char uc;
  int i;
  int ui;
  int bi;
  float f;
  float bf;
  char s[MAX_STRINGFIELD];
  int arr[3];
  sub_t subs[2];
  sub_t nosub;
};

// Each entry gives the name, the offset, the type with its flags, the number of array elements,
// the lower and upper bound and the description of a sub-structure. The entry with a null name
// ends the table.
struct_field_desc_t sub_fields[] = {
    {"a", offsetof(sub_t, a), FIELD_INT, 0, 0, 0, nullptr},
    {"b", offsetof(sub_t, b), FIELD_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
struct_desc_t sub_desc = {sizeof(sub_t), sub_fields};

struct_field_desc_t record_fields[] = {
    {"c", offsetof(record_t, c), FIELD_CHAR, 0, 0, 0, nullptr},
    {"uc", offsetof(record_t, uc), FIELD_CHAR | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"i", offsetof(record_t, i), FIELD_INT, 0, 0, 0, nullptr},
    {"ui", offsetof(record_t, ui), FIELD_INT | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"bi", offsetof(record_t, bi), FIELD_INT | FIELD_BOUNDED, 0, -10.5f, 100.9f, nullptr},
    {"f", offsetof(record_t, f), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"bf", offsetof(record_t, bf), FIELD_FLOAT | FIELD_BOUNDED, 0, 0, 1, nullptr},
    {"s", offsetof(record_t, s), FIELD_STRING, 0, 0, 0, nullptr},
    {"arr", offsetof(record_t, arr), FIELD_INT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"subs", offsetof(record_t, subs), FIELD_STRUCT | FIELD_ARRAY, 2, 0, 0, &sub_desc},
    {"nosub", offsetof(record_t, nosub), FIELD_STRUCT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
struct_desc_t record_desc = {sizeof(record_t), record_fields};

class StructReaderTest : public BotlibTest {
 protected:
  // Reads the text into a record that starts filled with 0x55 bytes, so
  // that fields the text does not name show it.
  int Read(const std::string &text, record_t *record) {
    memset(record, 0x55, sizeof(*record));
    pc_source_t *source = LoadSourceMemory(text.data(), static_cast<int>(text.size()), "rec.c");
    int ok = ReadStructure(source, &record_desc, reinterpret_cast<char *>(record));
    FreeSource(source);
    // This runs after every read, so a text that fails halfway must release its memory as well.
    EXPECT_EQ(LiveBlocks(), 0);
    return ok;
  }
};

// An int made of four of the 0x55 bytes that Read fills the record with.
const int kUntouched = 0x55555555;

TEST_F(StructReaderTest, ReadsEveryFieldKind) {
  record_t r;
  // i appears twice, first with the lowest value it may take. The second element of subs is an
  // empty pair of braces, which is accepted and sets nothing.
  ASSERT_EQ(Read("{ c 'x' uc 200 i -32768 ui 65535 bi -10 f 3 bf 0.5 s \"text\" arr { 1, 2 } "
                 "subs { { a 7 b -1.5 } , { } } i 5 }",
                 &r),
            1);
  EXPECT_EQ(TakePrints(), "");
  EXPECT_EQ(r.c, 'x');
  // A plain char may be signed, and 200 would then compare as -56, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>(r.uc), 200);
  EXPECT_EQ(r.i, 5) << "a field named twice keeps the second value";
  EXPECT_EQ(r.ui, 65535);
  EXPECT_EQ(r.bi, -10);
  EXPECT_FLOAT_EQ(r.f, 3) << "an integer is stored as a float";
  EXPECT_FLOAT_EQ(r.bf, 0.5f);
  EXPECT_STREQ(r.s, "text");
  EXPECT_EQ(r.arr[0], 1);
  EXPECT_EQ(r.arr[1], 2);
  EXPECT_EQ(r.arr[2], kUntouched) << "an array may end early";
  EXPECT_EQ(r.subs[0].a, 7);
  EXPECT_FLOAT_EQ(r.subs[0].b, -1.5f);
  EXPECT_EQ(r.subs[1].a, kUntouched);

  ASSERT_EQ(Read("{ c 65 s \"" + std::string(100, 'z') + "\" }", &r), 1);
  // A char field takes a number as well as a literal, and 65 is the code of A.
  EXPECT_EQ(r.c, 'A');
  EXPECT_EQ(std::string(r.s), std::string(79, 'z')) << "strings are cut to 79 characters";
  EXPECT_EQ(r.i, kUntouched) << "the record is not cleared first";

  // A trailing comma: the brace ends the array while elements remain ...
  ASSERT_EQ(Read("{ arr { 1, } i 2 }", &r), 1);
  EXPECT_EQ(r.arr[0], 1);
  EXPECT_EQ(r.i, 2);
  // ... and after the last element the brace is read as the record's end.
  ASSERT_EQ(Read("{ arr { 1, 2, 3, } i 2 }", &r), 1);
  EXPECT_EQ(r.arr[2], 3);
  // The array is full after 3, so the brace behind the last comma closes the record instead. Read
  // succeeds there and i 2 is never reached.
  EXPECT_EQ(r.i, kUntouched);
}

TEST_F(StructReaderTest, Messages) {
  const std::string at = "3:file rec.c, line 1: ";
  // Each text breaks one rule and gives one message. The value 4294967295 is reported as it
  // stands, not as -1. For bf, 1.5 and 2 get different words because a float and an integer are
  // checked apart. A fourth element in arr is taken for a field name, since the array ends after
  // three.
  struct Case {
    std::string text;
    std::string prints;
  } cases[] = {
      {"{ i 40000 }", at + "value 40000 out of range [-32768, 32767]\n"},
      {"{ i -40000 }", at + "value -40000 out of range [-32768, 32767]\n"},
      {"{ i 4294967295 }", at + "value 4294967295 out of range [-32768, 32767]\n"},
      {"{ c 128 }", at + "value 128 out of range [-128, 127]\n"},
      {"{ uc 256 }", at + "value 256 out of range [0, 255]\n"},
      {"{ ui - 1 }", at + "expected unsigned value, found -\n"},
      {"{ bi 101 }", at + "value 101 out of range [-10, 100]\n"},
      {"{ bi -11 }", at + "value -11 out of range [-10, 100]\n"},
      {"{ i 1.5 }", at + "unexpected float\n"},
      {"{ bf 1.5 }", at + "float out of range [0.000000, 1.000000]\n"},
      {"{ bf 2 }", at + "value 2 out of range [0.000000, 1.000000]\n"},
      {"{ i + 1 }", at + "unexpected punctuation +\n"},
      {"{ i x }", at + "expected number, found x\n"},
      {"{ s 5 }", at + "expected a string, found 5\n"},
      {"{ arr { 1, 2, 3, 4 } }", at + "unknown structure field 4\n"},
      {"{ arr { 1 2 } }", at + "expected a comma, found 2\n"},
      {"{ arr 1 }", at + "expected {, found 1\n"},
      {"{ nosub { } }", at + "BUG: no sub structure defined\n"},
      {"{ subs { { x 1 } } }", at + "unknown structure field x\n"},
      {"{ unknown 1 }", at + "unknown structure field unknown\n"},
      {"i 1", at + "expected {, found i\n"},
      {"", at + "couldn't find expected {\n"},
      {"{ i 1", at + "couldn't read expected token\n"},
      {"{ i", at + "couldn't read expected token\n"},
  };
  for (const Case &c : cases) {
    record_t r;
    EXPECT_EQ(Read(c.text, &r), 0) << c.text;
    EXPECT_EQ(TakePrints(), c.prints) << c.text;
  }
}

TEST_F(StructReaderTest, WritesWhatItReads) {
  record_t r;
  ASSERT_EQ(Read("{ c 1 uc 2 i 3 ui 4 bi 5 f 2.5 bf 0.25 s \"t\" arr { 7, 8, 9 } "
                 "subs { { a 1 b 1 }, { a 2 b 0.5 } } }",
                 &r),
            1);
  // A null name ends the table, so the writer stops after subs.
  record_desc.fields[10].name = nullptr;  // leave the field without a description out
  std::string path = GameDir() + "/written.c";
  FILE *fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(WriteStructure(fp, &record_desc, reinterpret_cast<char *>(&r)), 1);
  fclose(fp);
  // The table is shared by the tests in this file, so the name is put back for those that read
  // nosub.
  record_desc.fields[10].name = "nosub";
  // Binary mode here and in the writing keeps each \r\n as it is, so the text can be compared byte
  // for byte.
  fp = fopen(path.c_str(), "rb");
  char text[2048] = {};
  size_t n = fread(text, 1, sizeof(text) - 1, fp);
  fclose(fp);
  // A char is written as a number, floats lose their trailing zeros, so 1.0 becomes 1, and each
  // nested structure is indented one tab deeper.
  EXPECT_EQ(std::string(text, n),
            "{\r\n\tc\t1\r\n\tuc\t2\r\n\ti\t3\r\n\tui\t4\r\n\tbi\t5\r\n\tf\t2.5\r\n\tbf\t0.25\r\n\ts\t\"t\"\r\n"
            "\tarr\t{7,8,9}\r\n\tsubs\t{\t{\r\n\t\ta\t1\r\n\t\tb\t1\r\n\t}\r\n,\t{\r\n\t\ta\t2\r\n\t\tb\t0.5\r\n\t}\r\n}"
            "\r\n}\r\n");
}

}  // namespace
