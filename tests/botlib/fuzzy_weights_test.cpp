// Fuzzy weights: reading weight files with their warnings and errors, exact
// and undecided evaluation against inventories, the cache, mutation,
// interbreeding and the genetic choice of parents and a child.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "botfiles_fixture.h"
#include "botlib/ai/fuzzy_weights.h"
#include "botlib/precompiler.h"

namespace {

// The tests load weight scripts with Read, put values into the shared inventory array and compare
// scores, whole printed messages and live block counts with exact expected results. Score goes by
// weight name and evaluates exactly, while the undecided evaluator is called directly by index.
// TakePrints also empties what it returns, so each check sees just the messages since the last
// one. Tests of random behaviour seed the generator, record its draws, seed it again alike and
// then run the library, which makes both the values and the number of draws checkable. The reload
// setting decides who owns a config: at 0 the cache shares it, at 1 the caller has a private copy
// to free.
class FuzzyWeightsTest : public BotfilesTest {
 protected:
  void SetUp() override {
    BotfilesTest::SetUp();
    for (const char *name : {"weights/items_w.c", "weights/nodefault_w.c", "weights/other_w.c",
                             "weights/short_w.c", "weights/range_w.c"}) {
      CopyFixture(name);
    }
    // The array has no initializer, so a test that sets just one or two entries would otherwise
    // score against indeterminate values.
    memset(inventory, 0, sizeof(inventory));
  }
  // The base folder is set for this one load and put back to empty, so it does not leak into later
  // reads. The result is null when the load fails, and callers must check it before scoring.
  weight_config_t *Read(const std::string &name) {
    PC_SetBaseFolder("botfiles");
    weight_config_t *config = ReadWeightConfig(name.c_str());
    PC_SetBaseFolder("");
    return config;
  }
  // A missing name records a failure and gives -1 without calling FuzzyWeight, so a bad index
  // never reaches the evaluator. EXPECT is used because ASSERT returns without a value and cannot
  // stand in a function that returns a float.
  float Score(weight_config_t *config, const char *weight) {
    int index = FindFuzzyWeight(config, weight);
    EXPECT_GE(index, 0) << weight;
    return index < 0 ? -1 : FuzzyWeight(inventory, config, index);
  }
  int inventory[MAX_FUZZY_INVENTORY];
};

// Turns a rand() result into 0 to 1 by its low 15 bits: 0 gives 0, 32767 gives 1. The mask matters
// where RAND_MAX is larger than 32767. The arithmetic has to match the library's own draw, since
// the expected weights below are computed from it.
float Draw(int r) { return static_cast<float>(r & 0x7fff) * (1.0f / 32767.0f); }

TEST_F(FuzzyWeightsTest, ScoresForInventories) {
  weight_config_t *config = Read("weights/items_w.c");
  ASSERT_NE(config, nullptr);
  // A negative value is a warning and not an error: the config still loads, and the weight
  // "negative" scores 0 in the table below.
  EXPECT_EQ(TakePrints(), "2:file weights/items_w.c, line 39: negative value set to zero\n\n");
  EXPECT_EQ(config->num_weights, 6);
  EXPECT_STREQ(config->filename, "weights/items_w.c");

  struct Case {
    const char *weight;
    int index, value;
    float expected;
  } cases[] = {
      // A case value is an exclusive upper bound; past the last one the
      // default's own weight counts.
      {"armor", 3, -1, 10},
      {"armor", 3, 0, 20},
      {"armor", 3, 4, 20},
      {"armor", 3, 5, 30},
      {"armor", 3, 1000, 30},
      {"armor", 3, 999999, 30},
      {"armor", 3, 2147483647, 30},
      // Under the default sits a switch on inventory[4] (0 here): its
      // result counts below 999999, the default's own weight 0 above.
      {"nested", 3, 7, 40},
      {"nested", 3, 999999, 0},
      {"nested", 3, 4, 20},
      // A plain return tests inventory[0] and always gives its value.
      {"plain", 0, -5, 7},
      {"plain", 0, 999999, 7},
      {"balanced", 0, 3, 5},
      {"negative", 0, 0, 0},
      {"Armor", 3, 0, 1},
  };
  for (const Case &c : cases) {
    // Cleared for each case because a switch can read an entry other than the one set: "nested"
    // gives 40 for inventory[3] = 7 just while inventory[4] is 0.
    memset(inventory, 0, sizeof(inventory));
    inventory[c.index] = c.value;
    EXPECT_EQ(Score(config, c.weight), c.expected) << c.weight << " at " << c.value;
  }
  memset(inventory, 0, sizeof(inventory));
  // 7 is past case 5, so the default's inner switch decides. With inventory[4] at 2 instead of 0
  // it passes its first case too and ends at its default, giving 5 where the table had 40.
  inventory[3] = 7;
  inventory[4] = 2;
  EXPECT_EQ(Score(config, "nested"), 5);  // the nested default's balance weight
  // Names are matched with case: "armor" and "Armor" are two weights of this file, and an unknown
  // spelling gives -1.
  EXPECT_EQ(FindFuzzyWeight(config, "ARMOR"), -1);
  EXPECT_EQ(FindFuzzyWeight(config, "Armor"), 5);
}

TEST_F(FuzzyWeightsTest, UndecidedDrawsOnceInTheRangeAndTheNextChildExactly) {
  weight_config_t *config = Read("weights/items_w.c");
  ASSERT_NE(config, nullptr);
  int balanced = FindFuzzyWeight(config, "balanced");
  for (unsigned seed : {1u, 7u, 12345u}) {
    // The first number predicts the score and the second shows how many were used: after the same
    // seed, rand() can return `after` next only if the evaluation took exactly one draw. The draw
    // is scaled by 10 because this balance runs from 0 to 10.
    srand(seed);
    int r = rand();
    int after = rand();
    srand(seed);
    EXPECT_FLOAT_EQ(FuzzyWeightUndecided(inventory, config, balanced), Draw(r) * 10);
    EXPECT_EQ(rand(), after) << "one draw per undecided leaf";
  }
  // With x between case 5 and the default, w1 is a draw for case 5 (a fixed
  // 20) and w2 the exact score of the default's switch; the score is w2.
  inventory[3] = 7;
  inventory[4] = 2;
  int nested = FindFuzzyWeight(config, "nested");
  // The discarded number stands for the draw spent on case 5, which is used up even though it does
  // not show in the score.
  srand(3);
  rand();
  int after = rand();
  srand(3);
  EXPECT_EQ(FuzzyWeightUndecided(inventory, config, nested), 5);
  EXPECT_EQ(rand(), after);
  // Past the last separator: its own weight, no draw.
  inventory[3] = 999999;
  EXPECT_EQ(FuzzyWeightUndecided(inventory, config, nested), 0);
  // Checks the bounds over many draws, and that the result really varies; a constant within 0 to
  // 10 would pass the bounds alone.
  std::set<float> seen;
  for (int i = 0; i < 200; i++) {
    float w = FuzzyWeightUndecided(inventory, config, balanced);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 10);
    seen.insert(w);
  }
  EXPECT_GT(seen.size(), 10u);
}

TEST_F(FuzzyWeightsTest, SwitchWithoutDefaultGetsOneOfWeightZero) {
  weight_config_t *config = Read("weights/nodefault_w.c");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(TakePrints(), "2:file weights/nodefault_w.c, line 6: switch without default\n\n");
  // The values sit on both sides of each bound: 0 falls in the first case, 2 and 5 in the second,
  // and 6 is already past it. From there on the added default gives 0, also at 999999.
  const int values[] = {0, 2, 5, 6, 100, 999999};
  const float expected[] = {3, 4, 4, 0, 0, 0};
  for (int i = 0; i < 6; i++) {
    inventory[1] = values[i];
    EXPECT_EQ(Score(config, "nodefault"), expected[i]) << values[i];
  }
}

TEST_F(FuzzyWeightsTest, InventoryIndexOutsideTheInventoryScoresZero) {
  weight_config_t *config = Read("weights/range_w.c");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(TakePrints(),
            "2:file weights/range_w.c, line 2: inventory index 256 out of range [0, 255], the switch "
            "scores 0\n\n");
  // Index 256 is one past the last entry, so evaluating it would read outside the array. Exact and
  // undecided scoring both have to give 0, and the other weight of the file keeps working.
  EXPECT_EQ(Score(config, "far"), 0);
  EXPECT_EQ(FuzzyWeightUndecided(inventory, config, 0), 0);
  EXPECT_EQ(Score(config, "near"), 5);
}

TEST_F(FuzzyWeightsTest, CacheSharesWhileReloadIsZeroAndPrivateCopiesOtherwise) {
  weight_config_t *a = Read("weights/items_w.c");
  weight_config_t *b = Read("weights/items_w.c");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->cached, 1);
  // Freeing a cached config must release nothing, since b is the same pointer and still in use.
  int blocks = LiveBlocks();
  FreeWeightConfig(a);
  EXPECT_EQ(LiveBlocks(), blocks);

  SetReload(1);
  // Counted after SetReload, so that blocks held by the library variable itself are not charged to
  // c and d.
  blocks = LiveBlocks();
  weight_config_t *c = Read("weights/items_w.c");
  weight_config_t *d = Read("weights/items_w.c");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_NE(c, d);
  EXPECT_EQ(c->cached, 0);
  // A cached config stays for its other users even after the variable
  // changed; only private ones are freed.
  FreeWeightConfig(a);
  // The inventory is all zero, so 20 is the normal "armor" score, read here through a after it was
  // passed to FreeWeightConfig twice.
  EXPECT_EQ(Score(a, "armor"), 20);
  FreeWeightConfig(c);
  FreeWeightConfig(d);
  EXPECT_EQ(LiveBlocks(), blocks);

  SetReload(0);
  // Back at 0 the old cache entry is served again; the private loads in between did not replace
  // it.
  EXPECT_EQ(Read("weights/items_w.c"), a);
  // The cached config goes with the weights shutdown and the variables with LibVarDeAllocAll, so
  // the count reaches 0 only after both. From here on a is dangling.
  BotShutdownWeights();
  LibVarDeAllocAll();
  EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(FuzzyWeightsTest, CacheOf128Files) {
  for (int i = 0; i < MAX_WEIGHT_FILES; i++) {
    WriteBotfile("many/w" + std::to_string(i) + ".c", "weight \"w\" { return " + std::to_string(i) + "; }");
    ASSERT_NE(Read("many/w" + std::to_string(i) + ".c"), nullptr) << i;
  }
  // A name that is already cached needs no new slot, so it still loads with the cache full, while
  // the new name below is refused with null.
  EXPECT_NE(Read("many/w5.c"), nullptr);
  WriteBotfile("many/extra.c", "weight \"w\" { return 1; }");
  EXPECT_EQ(Read("many/extra.c"), nullptr);
  EXPECT_EQ(TakePrints(), "3:weightFileList was full trying to load many/extra.c\n");
}

TEST_F(FuzzyWeightsTest, ErrorsFailTheLoadAndFreeEverything) {
  struct Case {
    const char *file, *prints;
  } cases[] = {
      {"errors/top_w.c", "3:file errors/top_w.c, line 2: invalid name wait\n\n"},
      {"errors/case_w.c", "3:file errors/case_w.c, line 2: invalid name kase\n\n"},
      {"errors/defaults_w.c", "3:file errors/defaults_w.c, line 2: switch already has a default\n\n"},
      {"errors/value_w.c", "3:file errors/value_w.c, line 2: invalid return value abc\n\n"},
      {"errors/body_w.c", "3:file errors/body_w.c, line 2: invalid name give\n\n"},
      {"errors/statement_w.c", "3:file errors/statement_w.c, line 3: invalid name goto\n\n"},
      {"errors/missing_w.c", "3:counldn't load errors/missing_w.c\n"},
  };
  for (const Case &c : cases) {
    // The missing file is deliberately not copied, so that its case fails at opening and not at
    // parsing.
    if (strcmp(c.file, "errors/missing_w.c")) CopyFixture(c.file);
    EXPECT_EQ(Read(c.file), nullptr) << c.file;
    EXPECT_EQ(TakePrints(), c.prints);
    // Checked inside the loop so that a leaked block or open file is pinned to the script that
    // caused it.
    EXPECT_EQ(LiveBlocks(), 0) << c.file;
    EXPECT_EQ(OpenFiles(), 0) << c.file;
  }
  // Nothing was cached: a fixed file of the same name loads afresh.
  WriteBotfile("errors/top_w.c", "weight \"x\" { return 1; }");
  EXPECT_NE(Read("errors/top_w.c"), nullptr);
}

std::string NestedSwitches(int depth) {
  std::string text = "weight \"deep\" ";
  for (int i = 0; i < depth; i++) text += "switch (" + std::to_string(i) + ") { case 1: return 1; default: ";
  text += "return 2;";
  for (int i = 0; i < depth; i++) text += " }";
  return text;
}

TEST_F(FuzzyWeightsTest, NestingIsCapped) {
  // The two depths stand on either side of the limit: the first must load, one more must fail the
  // whole file. The score is 1 because inventory[0] is 0, below the outermost case 1, so the inner
  // levels are not needed for it.
  WriteBotfile("deep32.c", NestedSwitches(MAX_FUZZY_NESTING));
  WriteBotfile("deep33.c", NestedSwitches(MAX_FUZZY_NESTING + 1));
  weight_config_t *config = Read("deep32.c");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(Score(config, "deep"), 1);
  EXPECT_EQ(Read("deep33.c"), nullptr);
  EXPECT_EQ(TakePrints(), "3:file deep33.c, line 1: switches nested deeper than 32\n\n");
}

TEST_F(FuzzyWeightsTest, The129thWeightStopsTheReading) {
  std::string text;
  for (int i = 0; i < 130; i++) {
    text += "weight \"w" + std::to_string(i) + "\" { return " + std::to_string(i) + "; }\n";
  }
  WriteBotfile("many.c", text);
  weight_config_t *config = Read("many.c");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(TakePrints(), "2:file many.c, line 129: too many fuzzy weights\n\n");
  EXPECT_EQ(config->num_weights, 128);
  EXPECT_EQ(Score(config, "w127"), 127);
  EXPECT_EQ(FindFuzzyWeight(config, "w128"), -1);
}

TEST_F(FuzzyWeightsTest, MutationMovesOnlyBalancesAndWidensTheirRange) {
  // Evolving changes the config in place, so the test takes a private copy and frees it at the
  // end.
  SetReload(1);
  weight_config_t *config = Read("weights/items_w.c");
  ASSERT_NE(config, nullptr);
  TakePrints();
  // The first balance of the file: the default under the default of "nested".
  fuzzy_separator_t *balance =
      config->weights[FindFuzzyWeight(config, "nested")].first_separator->next->next->child->next;
  // The pointer chain depends on the layout of the fixture: two cases, then the default, then its
  // inner switch's second separator. This stops the test if that layout no longer leads to a
  // balance.
  ASSERT_EQ(balance->type, WT_BALANCE);

  // Two draws per balance (two in this file), none for fixed separators;
  // the common branch moves by (draw - 0.5) times the range.
  srand(42);
  // r1 picks the branch and r2 sets the size of the move. The two discarded draws belong to the
  // second balance, so `after` is the fifth number.
  int r1 = rand(), r2 = rand();
  rand();
  rand();
  int after = rand();
  // rand() sequences differ between C libraries; if seed 42 gave a first draw under 0.01, the
  // formula below would not apply.
  ASSERT_GE(Draw(r1), 0.01f);
  srand(42);
  EvolveWeightConfig(config);
  EXPECT_EQ(rand(), after);
  // The start is 5 and the range 10 wide, so a draw of 0.75 would give 5 + 0.25 * 10 = 7.5.
  EXPECT_FLOAT_EQ(balance->weight, 5 + (Draw(r2) - 0.5f) * 10);

  // A first draw under 0.01 moves by a full signed draw.
  unsigned seed = 1;
  for (;; seed++) {
    // Looks for a seed that reaches the rare branch, about one in a hundred, instead of relying on
    // a fixed one that suits a single rand() implementation.
    srand(seed);
    if (Draw(rand()) < 0.01f) break;
  }
  srand(seed);
  rand();
  r2 = rand();
  // Taken again because the first evolution has already moved the weight. A draw of 0.9 would now
  // move it by 2 * 0.4 = 0.8 of the range, which can carry it past a bound.
  float before = balance->weight, range = balance->max_weight - balance->min_weight;
  srand(seed);
  EvolveWeightConfig(config);
  EXPECT_FLOAT_EQ(balance->weight, before + 2 * (Draw(r2) - 0.5f) * range);

  float lo = balance->min_weight, hi = balance->max_weight;
  // Across many mutations the range may grow but never shrink, and the weight must stay within it.
  // That holds only if a bound follows a weight that passes it.
  for (int i = 0; i < 300; i++) {
    EvolveWeightConfig(config);
    EXPECT_LE(balance->min_weight, lo);
    EXPECT_GE(balance->max_weight, hi);
    EXPECT_GE(balance->weight, balance->min_weight);
    EXPECT_LE(balance->weight, balance->max_weight);
    lo = balance->min_weight;
    hi = balance->max_weight;
  }
  // The fixed weights of "armor" still give 10, 20 and 30 after all those mutations.
  for (int value : {-1, 0, 5}) {
    inventory[3] = value;
    EXPECT_EQ(Score(config, "armor"), value < 0 ? 10 : value < 5 ? 20 : 30);
  }
  FreeWeightConfig(config);
}

TEST_F(FuzzyWeightsTest, InterbreedingBlendsBalances) {
  // Needed here: a and out come from the same file, and with the cache they would be one config,
  // so the blend would overwrite its own source.
  SetReload(1);
  weight_config_t *a = Read("weights/items_w.c");
  weight_config_t *b = Read("weights/other_w.c");
  weight_config_t *out = Read("weights/items_w.c");
  weight_config_t *shorter = Read("weights/short_w.c");
  ASSERT_TRUE(a && b && out && shorter);
  TakePrints();
  InterbreedWeightConfigs(a, b, out);
  EXPECT_EQ(TakePrints(), "");
  EXPECT_EQ(Score(out, "balanced"), 3);
  inventory[3] = 7;
  inventory[4] = 2;
  EXPECT_EQ(Score(out, "nested"), 7);
  // The parents are only read; a keeps its 5 while out has the blended 7.
  EXPECT_EQ(Score(a, "nested"), 5);

  // The same record three times changes nothing.
  InterbreedWeightConfigs(a, a, a);
  EXPECT_EQ(Score(a, "balanced"), 5);
  EXPECT_EQ(Score(a, "nested"), 5);

  InterbreedWeightConfigs(a, shorter, out);
  EXPECT_EQ(TakePrints(), "3:cannot interbreed weight configs, unequal numweights\n");
  // A refused blend leaves the output as it was: 3 is still the result of the first blend.
  EXPECT_EQ(Score(out, "balanced"), 3);
  for (weight_config_t *c : {a, b, out, shorter}) FreeWeightConfig(c);
}

TEST_F(FuzzyWeightsTest, InterbreedingReportsUnequalShapes) {
  SetReload(1);
  WriteBotfile("child.c", "weight \"w\" switch (1) { case 1: switch (2) { default: return 1; } default: return 2; }");
  WriteBotfile("flat.c", "weight \"w\" switch (1) { case 1: return 1; default: return 2; }");
  WriteBotfile("long.c", "weight \"w\" switch (1) { case 1: return 1; case 2: return 2; default: return 3; }");
  WriteBotfile("balance.c", "weight \"w\" { return balance(1, 0, 2); }");
  WriteBotfile("fixed.c", "weight \"w\" { return 1; }");
  struct Case {
    const char *first, *other, *message;
  } cases[] = {
      {"child.c", "flat.c", "3:cannot interbreed weight configs, unequal child\n"},
      {"balance.c", "fixed.c", "3:cannot interbreed weight configs, unequal balance\n"},
      {"long.c", "flat.c", "3:cannot interbreed weight configs, unequal next\n"},
      {"flat.c", "long.c", ""},  // only the first config's shape is checked
  };
  for (const Case &c : cases) {
    weight_config_t *first = Read(c.first);
    weight_config_t *other = Read(c.other);
    ASSERT_TRUE(first && other);
    // The second config is also the output, so both have the same shape and a message can come
    // only from the difference to the first. Walking "flat.c" first ends before the extra
    // separator of "long.c", which is why that pair passes silently.
    InterbreedWeightConfigs(first, other, other);
    EXPECT_EQ(TakePrints(), c.message) << c.first;
    FreeWeightConfig(first);
    FreeWeightConfig(other);
  }
}

TEST_F(FuzzyWeightsTest, GeneticSelectionOfParentsAndChild) {
  float rankings[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  std::set<int> parents, children;
  for (unsigned seed = 1; seed <= 200; seed++) {
    srand(seed);
    int p1 = -1, p2 = -1, child = -1;
    ASSERT_EQ(GeneticParentsAndChildSelection(8, rankings, &p1, &p2, &child), 1);
    ASSERT_TRUE(p1 >= 0 && p1 < 8 && p2 >= 0 && p2 < 8 && child >= 0 && child < 8);
    EXPECT_NE(p1, p2);
    EXPECT_NE(child, p1);
    EXPECT_NE(child, p2);
    // The strongest bot that is no parent gets 0 in the inverted rankings.
    int strongest = 0;
    while (strongest == p1 || strongest == p2) strongest++;
    // The rankings fall with the index, so the first index that is no parent is the strongest one
    // left: with parents 0 and 2 it is 1.
    EXPECT_NE(child, strongest);
    parents.insert(p1);
    children.insert(child);
  }
  // The selection must work on a copy of the rankings, since the same array serves all 200 seeds.
  for (int i = 0; i < 8; i++) EXPECT_EQ(rankings[i], 8 - i);
  // Loose lower limits: they show that the choice varies with the seed without depending on one
  // library's rand() sequence.
  EXPECT_GT(parents.size(), 3u);
  EXPECT_GT(children.size(), 2u);
  EXPECT_EQ(TakePrints(), "");

  // All zero: the random fallback still gives three indexes.
  float zeros[3] = {0, 0, 0};
  int p1, p2, child;
  EXPECT_EQ(GeneticParentsAndChildSelection(3, zeros, &p1, &p2, &child), 1);
  EXPECT_NE(p1, p2);
  EXPECT_TRUE(child != p1 && child != p2);

  // Bots with negative rankings take no part.
  float some[6] = {-1, 5, -1, 5, -1, 5};
  // Exactly three bots, at 1, 3 and 5, are valid, just enough for two parents and a child. The
  // test for a remainder of 1 also rejects an index of -1, whose remainder is -1.
  for (unsigned seed = 1; seed <= 50; seed++) {
    srand(seed);
    ASSERT_EQ(GeneticParentsAndChildSelection(6, some, &p1, &p2, &child), 1);
    EXPECT_TRUE(p1 % 2 == 1 && p2 % 2 == 1 && child % 2 == 1);
  }
}

TEST_F(FuzzyWeightsTest, GeneticSelectionRefusals) {
  // Three bots but only two valid ones, so it is the valid count and not the array size that leads
  // to the refusal.
  float few[3] = {1, -1, 2};
  std::vector<float> many(257, 1.0f);
  // The outputs start at 9 so that a sum of 0 after a refusal shows they were written, not merely
  // left alone.
  int p1 = 9, p2 = 9, child = 9;
  EXPECT_EQ(GeneticParentsAndChildSelection(3, few, &p1, &p2, &child), 0);
  EXPECT_EQ(TakePrints(), "2:GeneticParentsAndChildSelection: too few valid bots\n");
  EXPECT_EQ(p1 + p2 + child, 0);
  p1 = p2 = child = 9;
  EXPECT_EQ(GeneticParentsAndChildSelection(257, many.data(), &p1, &p2, &child), 0);
  EXPECT_EQ(TakePrints(), "2:GeneticParentsAndChildSelection: too many bots\n");
  EXPECT_EQ(p1 + p2 + child, 0);
  // With no bots at all, the answer is the same refusal as for too few valid ones.
  EXPECT_EQ(GeneticParentsAndChildSelection(0, few, &p1, &p2, &child), 0);
  EXPECT_EQ(TakePrints(), "2:GeneticParentsAndChildSelection: too few valid bots\n");
}

}  // namespace
