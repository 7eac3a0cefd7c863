// Reading, evaluating and evolving fuzzy weights, and the genetic choice of
// parents and a child.
#include "botlib/ai/fuzzy_weights.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "shared/y_string.h"

namespace {

// Weight files are parsed into configs whose named weights each hold a tree of separators: lists
// that split one inventory value into ranges, with a child list where another inventory value
// decides further. ReadWeightConfig builds the trees, FindFuzzyWeight turns a name into an index,
// and FuzzyWeight or FuzzyWeightUndecided walks that weight's tree to a score. The evolving,
// interbreeding and scaling functions rewrite balance weights in place, so changing a cached
// config changes it for everyone who was handed it. This array is that cache; it owns its entries
// until BotShutdownWeights.
weight_config_t *weightFileList[MAX_WEIGHT_FILES];

char *CopyText(const char *text) {
  int size = static_cast<int>(strlen(text)) + 1;
  char *copy = static_cast<char *>(GetMemory(size));
  memcpy(copy, text, size);
  return copy;
}

// Loops along next and recurses only into children, so the stack grows with the nesting, not with
// the number of cases. A null list is accepted, which lets weights without separators be freed
// too.
void FreeFuzzySeperators_r(fuzzy_separator_t *fs) {
  while (fs) {
    fuzzy_separator_t *next = fs->next;
    if (fs->child) FreeFuzzySeperators_r(fs->child);
    FreeMemory(fs);
    fs = next;
  }
}

bool IndexInInventory(int index) { return index >= 0 && index < MAX_FUZZY_INVENTORY; }

// A return value: one number token, a lone minus sign warned about and
// read as 0.
int ReadValue(pc_source_t *source, float *value) {
  script_token_t token;
  if (!PC_ExpectAnyToken(source, &token)) return 0;
  if (!strcmp(token.string, "-")) {
    SourceWarning(source, "negative value set to zero\n");
    // The number after the minus must still be consumed, or the caller would meet it where it
    // expects a comma, bracket or semicolon.
    if (!PC_ExpectTokenType(source, TOKEN_NUMBER, 0, &token)) return 0;
    *value = 0;
    return 1;
  }
  if (token.type != TOKEN_NUMBER) {
    SourceError(source, "invalid return value %s\n", token.string);
    return 0;
  }
  *value = static_cast<float>(token.floatvalue);
  return 1;
}

// After "return": a number, or "balance" ( W , MIN , MAX ); then ";".
int ReadFuzzyWeight(pc_source_t *source, fuzzy_separator_t *fs) {
  if (PC_CheckTokenString(source, "balance")) {
    fs->type = WT_BALANCE;
    if (!PC_ExpectTokenString(source, "(")) return 0;
    if (!ReadValue(source, &fs->weight)) return 0;
    if (!PC_ExpectTokenString(source, ",")) return 0;
    if (!ReadValue(source, &fs->min_weight)) return 0;
    if (!PC_ExpectTokenString(source, ",")) return 0;
    if (!ReadValue(source, &fs->max_weight)) return 0;
    if (!PC_ExpectTokenString(source, ")")) return 0;
  } else {
    fs->type = WT_FIXED;
    if (!ReadValue(source, &fs->weight)) return 0;
    // A fixed weight gets a range of zero width, so RandomInRange returns exactly that weight.
    fs->min_weight = fs->weight;
    fs->max_weight = fs->weight;
  }
  return PC_ExpectTokenString(source, ";");
}

// After "switch": the cases of one list, nested switches read at depth + 1.
// On failure the list read so far is freed and none is returned.
fuzzy_separator_t *ReadFuzzySeperators_r(pc_source_t *source, int depth) {
  script_token_t token;
  if (!PC_ExpectTokenString(source, "(")) return nullptr;
  if (!PC_ExpectTokenType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token)) return nullptr;
  int index = static_cast<int>(token.intvalue);
  if (!PC_ExpectTokenString(source, ")")) return nullptr;
  if (!PC_ExpectTokenString(source, "{")) return nullptr;
  if (!PC_ExpectAnyToken(source, &token)) return nullptr;
  // Only a warning: the cases are still read so that the rest of the file parses, and the scoring
  // walks return 0 when they meet this index.
  if (!IndexInInventory(index)) {
    SourceWarning(source, "inventory index %d out of range [0, %d], the switch scores 0\n", index,
                  MAX_FUZZY_INVENTORY - 1);
  }

  fuzzy_separator_t *first = nullptr, *last = nullptr;
  bool founddefault = false;
  for (;;) {
    // Each pass starts with the token already read, so an empty switch fails here on its closing
    // brace and a returned list has at least one entry.
    bool isdefault = !strcmp(token.string, "default");
    if (!isdefault && strcmp(token.string, "case")) {
      SourceError(source, "invalid name %s\n", token.string);
      break;
    }
    // Linked into the list before its contents are read, so that after any break below
    // FreeFuzzySeperators_r still reaches it. Cleared memory keeps child and next null until they
    // are set.
    fuzzy_separator_t *fs = static_cast<fuzzy_separator_t *>(GetClearedMemory(sizeof(fuzzy_separator_t)));
    fs->index = index;
    if (last) {
      last->next = fs;
    } else {
      first = fs;
    }
    last = fs;
    if (isdefault) {
      if (founddefault) {
        SourceError(source, "switch already has a default\n");
        break;
      }
      fs->value = FUZZY_DEFAULT_VALUE;
      founddefault = true;
    } else {
      if (!PC_ExpectTokenType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token)) break;
      fs->value = static_cast<int>(token.intvalue);
    }
    if (!PC_ExpectTokenString(source, ":")) break;
    if (!PC_ExpectAnyToken(source, &token)) break;
    bool brace = false;
    if (!strcmp(token.string, "{")) {
      brace = true;
      if (!PC_ExpectAnyToken(source, &token)) break;
    }
    if (!strcmp(token.string, "return")) {
      if (!ReadFuzzyWeight(source, fs)) break;
    } else if (!strcmp(token.string, "switch")) {
      // The outermost switch has depth 0, so MAX_FUZZY_NESTING levels are accepted. The tree walks
      // stop at the same limit and therefore reach every level read here.
      if (depth + 1 >= MAX_FUZZY_NESTING) {
        SourceError(source, "switches nested deeper than %d\n", MAX_FUZZY_NESTING);
        break;
      }
      fs->child = ReadFuzzySeperators_r(source, depth + 1);
      if (!fs->child) break;
    } else {
      SourceError(source, "invalid name %s\n", token.string);
      break;
    }
    if (brace && !PC_ExpectTokenString(source, "}")) break;
    if (!PC_ExpectAnyToken(source, &token)) break;
    if (!strcmp(token.string, "}")) {
      // The added default has a zeroed weight, so a value that passes all the cases scores 0: with
      // cases 1 and 5, an inventory value of 7 ends there.
      if (!founddefault) {
        SourceWarning(source, "switch without default\n");
        fs = static_cast<fuzzy_separator_t *>(GetClearedMemory(sizeof(fuzzy_separator_t)));
        fs->index = index;
        fs->value = FUZZY_DEFAULT_VALUE;
        last->next = fs;
      }
      return first;
    }
  }
  FreeFuzzySeperators_r(first);
  return nullptr;
}

// One weight after the keyword "weight"; fills *fw, which the caller frees
// on failure.
int ReadWeight(pc_source_t *source, fuzzy_weight_t *fw) {
  script_token_t token;
  if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &token)) return 0;
  StripDoubleQuotes(token.string);
  // Set before anything else can fail, and owned by the weight until FreeWeightConfig2 releases
  // it.
  fw->name = CopyText(token.string);
  if (!PC_ExpectAnyToken(source, &token)) return 0;
  bool brace = false;
  if (!strcmp(token.string, "{")) {
    brace = true;
    if (!PC_ExpectAnyToken(source, &token)) return 0;
  }
  if (!strcmp(token.string, "switch")) {
    fw->first_separator = ReadFuzzySeperators_r(source, 0);
    if (!fw->first_separator) return 0;
  } else if (!strcmp(token.string, "return")) {
    // A plain return becomes a list of one. Whatever inventory[0] holds, FuzzyWeight_r gives this
    // entry's weight, either because the value is below the entry's or because there is no next
    // one.
    fuzzy_separator_t *fs = static_cast<fuzzy_separator_t *>(GetClearedMemory(sizeof(fuzzy_separator_t)));
    fs->index = 0;
    fs->value = FUZZY_DEFAULT_VALUE;
    fw->first_separator = fs;
    if (!ReadFuzzyWeight(source, fs)) return 0;
  } else {
    SourceError(source, "invalid name %s\n", token.string);
    return 0;
  }
  if (brace && !PC_ExpectTokenString(source, "}")) return 0;
  return 1;
}

float SeparatorResult(const int *inventory, const fuzzy_separator_t *fs, int depth);

// The list's score: the result of the first separator whose value exceeds
// the inventory value, or past the last one that separator's own weight.
// The blend's scale is an integer quotient, which is 0 inside the interval.
float FuzzyWeight_r(const int *inventory, const fuzzy_separator_t *fs, int depth) {
  if (depth >= MAX_FUZZY_NESTING || !IndexInInventory(fs->index)) return 0;
  int x = inventory[fs->index];
  if (x < fs->value) return SeparatorResult(inventory, fs, depth);
  // x has reached fs->value on each pass. With separators at 1, 5 and 9 and x = 6, the walk stops
  // with fs at 5 and next at 9.
  for (;;) {
    if (!fs->next) return fs->weight;
    if (x < fs->next->value) break;
    fs = fs->next;
  }
  float w1 = SeparatorResult(inventory, fs, depth);
  float w2 = SeparatorResult(inventory, fs->next, depth);
  // The stop condition makes the divisor positive and larger than the dividend. For x = 6 between
  // 5 and 9 this is 1 / 4 = 0, so the result is w2, the score of the separator at 9. The 64-bit
  // differences keep case values that lie far apart from overflowing an int.
  float scale = static_cast<float>(static_cast<int>((static_cast<int64_t>(x) - fs->value) /
                                                    (static_cast<int64_t>(fs->next->value) - fs->value)));
  return w1 * scale + w2 * (1 - scale);
}

// A child list takes the place of the separator's own weight and is scored against its own
// inventory index.
float SeparatorResult(const int *inventory, const fuzzy_separator_t *fs, int depth) {
  if (fs->child) return FuzzyWeight_r(inventory, fs->child, depth + 1);
  return fs->weight;
}

// Both bounds can be reached; 20 to 60 with a draw of 0.25 gives 30.
float RandomInRange(const fuzzy_separator_t *fs) {
  return fs->min_weight + bot_random() * (fs->max_weight - fs->min_weight);
}

// Takes the same path as FuzzyWeight_r but draws leaf weights from their ranges, so equal
// inventories can score differently. Past the last separator the stored weight is returned without
// a draw.
float FuzzyWeightUndecided_r(const int *inventory, const fuzzy_separator_t *fs, int depth) {
  if (depth >= MAX_FUZZY_NESTING || !IndexInInventory(fs->index)) return 0;
  int x = inventory[fs->index];
  if (x < fs->value) {
    if (fs->child) return FuzzyWeightUndecided_r(inventory, fs->child, depth + 1);
    return RandomInRange(fs);
  }
  for (;;) {
    if (!fs->next) return fs->weight;
    if (x < fs->next->value) break;
    fs = fs->next;
  }
  float w1 = fs->child ? FuzzyWeightUndecided_r(inventory, fs->child, depth + 1) : RandomInRange(fs);
  float w2 = fs->next->child ? FuzzyWeight_r(inventory, fs->next->child, depth + 1) : RandomInRange(fs->next);
  float scale = static_cast<float>(static_cast<int>((static_cast<int64_t>(x) - fs->value) /
                                                    (static_cast<int64_t>(fs->next->value) - fs->value)));
  return w1 * scale + w2 * (1 - scale);
}

void EvolveFuzzySeperator_r(fuzzy_separator_t *fs, int depth) {
  if (depth >= MAX_FUZZY_NESTING) return;
  for (; fs; fs = fs->next) {
    if (fs->child) {
      EvolveFuzzySeperator_r(fs->child, depth + 1);
    } else if (fs->type == WT_BALANCE) {
      float range = fs->max_weight - fs->min_weight;
      // About one step in a hundred may reach a full range either way, the others half of it. In
      // 20 to 60, a weight of 50 can land between 10 and 90, or normally between 30 and 70.
      if (bot_random() < 0.01f) {
        fs->weight += bot_crandom() * range;
      } else {
        fs->weight += (bot_random() - 0.5f) * range;
      }
      // The bounds stretch to take in the new weight instead of clamping it. Reaching 70 in 20 to
      // 60 makes the range 20 to 70, so the next step is measured from 50 rather than 40.
      if (fs->weight < fs->min_weight) {
        fs->min_weight = fs->weight;
      } else if (fs->weight > fs->max_weight) {
        fs->max_weight = fs->weight;
      }
    }
  }
}

// Steps through three trees together; fs1 sets the path and the other two must match it. A
// mismatch returns 0, but weights already written to fsout stay written.
int InterbreedFuzzySeperator_r(fuzzy_separator_t *fs1, fuzzy_separator_t *fs2, fuzzy_separator_t *fsout,
                               int depth) {
  if (depth >= MAX_FUZZY_NESTING) return 0;
  for (;;) {
    if (fs1->child) {
      if (!fs2->child || !fsout->child) {
        botimport.Print(PRINTTYPE_ERROR, "cannot interbreed weight configs, unequal child\n");
        return 0;
      }
      if (!InterbreedFuzzySeperator_r(fs1->child, fs2->child, fsout->child, depth + 1)) return 0;
    } else if (fs1->type == WT_BALANCE) {
      if (fs2->type != WT_BALANCE || fsout->type != WT_BALANCE) {
        botimport.Print(PRINTTYPE_ERROR, "cannot interbreed weight configs, unequal balance\n");
        return 0;
      }
      // Parents at 30 and 50 give 40. The output keeps its own bounds unless the mean falls
      // outside them.
      fsout->weight = (fs1->weight + fs2->weight) * 0.5f;
      if (fsout->weight > fsout->max_weight) fsout->max_weight = fsout->weight;
      if (fsout->weight < fsout->min_weight) fsout->min_weight = fsout->weight;
    }
    if (!fs1->next) return 1;
    if (!fs2->next || !fsout->next) {
      botimport.Print(PRINTTYPE_ERROR, "cannot interbreed weight configs, unequal next\n");
      return 0;
    }
    fs1 = fs1->next;
    fs2 = fs2->next;
    fsout = fsout->next;
  }
}

void ScaleFuzzySeperator_r(fuzzy_separator_t *fs, float scale, int depth) {
  if (depth >= MAX_FUZZY_NESTING) return;
  for (; fs; fs = fs->next) {
    if (fs->child) {
      ScaleFuzzySeperator_r(fs->child, scale, depth + 1);
    } else if (fs->type == WT_BALANCE) {
      // The old weight plays no part. For 20 to 60, a scale of 0.5 gives the middle, 40, while 0
      // gives 0, raised to 20, and 1 gives 80, cut to 60.
      fs->weight = scale * (fs->min_weight + fs->max_weight);
      if (fs->weight < fs->min_weight) {
        fs->weight = fs->min_weight;
      } else if (fs->weight > fs->max_weight) {
        fs->weight = fs->max_weight;
      }
    }
  }
}

void ScaleFuzzySeperatorBalanceRange_r(fuzzy_separator_t *fs, float scale, int depth) {
  if (depth >= MAX_FUZZY_NESTING) return;
  for (; fs; fs = fs->next) {
    if (fs->child) {
      ScaleFuzzySeperatorBalanceRange_r(fs->child, scale, depth + 1);
    } else if (fs->type == WT_BALANCE) {
      // Bounds move about their middle: 20 to 60 becomes 30 to 50 at scale 0.5 and 0 to 80 at 2.
      // The weight stays put, so a narrowed range may no longer contain it.
      float mid = (fs->min_weight + fs->max_weight) * 0.5f;
      fs->min_weight = mid + (fs->min_weight - mid) * scale;
      fs->max_weight = mid + (fs->max_weight - mid) * scale;
      if (fs->max_weight < fs->min_weight) fs->max_weight = fs->min_weight;
    }
  }
}

// One index drawn by rankings: proportionally to the rankings >= 0, or, when
// they sum to 0 or less, the first valid one from a random start.
int GeneticSelection(int numranks, const float *rankings) {
  if (numranks <= 0) return 0;
  float sum = 0;
  for (int i = 0; i < numranks; i++) {
    if (rankings[i] < 0) continue;
    sum += rankings[i];
  }
  if (sum > 0) {
    // A point along the rankings laid end to end. With rankings 1 and 3 and a draw of 0.5 it is 2;
    // subtracting 1 leaves 1, subtracting 3 leaves -1, so index 1 is returned.
    float select = bot_random() * sum;
    for (int i = 0; i < numranks; i++) {
      if (rankings[i] < 0) continue;
      select -= rankings[i];
      if (select <= 0) return i;
    }
  }
  // Also reached when rounding leaves select just above 0. A draw of exactly 1 makes start equal
  // to numranks, which the modulo wraps to 0.
  int start = static_cast<int>(numranks * bot_random());
  for (int i = 0; i < numranks; i++) {
    int index = (start + i) % numranks;
    if (rankings[index] >= 0) return index;
  }
  return 0;
}

}  // namespace

// The mask keeps 15 bits, so the result runs from 0 to 1 with both ends possible.
float bot_random() { return static_cast<float>(rand() & 0x7fff) * (1.0f / 32767.0f); }
float bot_crandom() { return 2.0f * (bot_random() - 0.5f); }

// Frees cached configs too, so the caller must clear the slot. Visiting all MAX_WEIGHTS entries,
// not just num_weights, also releases a weight that failed half-way and was never counted.
void FreeWeightConfig2(weight_config_t *config) {
  if (!config) return;
  for (int i = 0; i < MAX_WEIGHTS; i++) {
    FreeFuzzySeperators_r(config->weights[i].first_separator);
    if (config->weights[i].name) FreeMemory(config->weights[i].name);
  }
  FreeMemory(config);
}

// Cached configs are left alone because other callers may hold the same pointer.
void FreeWeightConfig(weight_config_t *config) {
  if (!config || config->cached) return;
  FreeWeightConfig2(config);
}

// Pointers handed out from the cache are invalid afterwards; the cleared slots let later reads
// load the files again.
void BotShutdownWeights() {
  for (int i = 0; i < MAX_WEIGHT_FILES; i++) {
    if (weightFileList[i]) {
      FreeWeightConfig2(weightFileList[i]);
      weightFileList[i] = nullptr;
    }
  }
}

weight_config_t *ReadWeightConfig(const char *filename) {
  int avail = -1;
  bool usecache = LibVarGetValue("bot_reloadcharacters") == 0;
  if (usecache) {
    for (int n = 0; n < MAX_WEIGHT_FILES; n++) {
      weight_config_t *config = weightFileList[n];
      if (!config) {
        if (avail == -1) avail = n;
        continue;
      }
      if (!strcmp(filename, config->filename)) return config;
    }
    // A full cache refuses new files instead of returning an uncached config, while files already
    // held are still found above.
    if (avail == -1) {
      botimport.Print(PRINTTYPE_ERROR, "weightFileList was full trying to load %s\n", filename);
      return nullptr;
    }
  }
  pc_source_t *source = LoadSourceFile(filename);
  if (!source) {
    botimport.Print(PRINTTYPE_ERROR, "counldn't load %s\n", filename);
    return nullptr;
  }
  weight_config_t *config = static_cast<weight_config_t *>(GetClearedMemory(sizeof(weight_config_t)));
  Y_strncpyz(config->filename, filename, sizeof(config->filename));
  script_token_t token;
  bool ok = true;
  while (PC_ReadToken(source, &token)) {
    if (strcmp(token.string, "weight")) {
      SourceError(source, "invalid name %s\n", token.string);
      ok = false;
      break;
    }
    // Parsing stops but ok stays true, so the weights read so far are kept.
    if (config->num_weights >= MAX_WEIGHTS) {
      SourceWarning(source, "too many fuzzy weights\n");
      break;
    }
    if (!ReadWeight(source, &config->weights[config->num_weights])) {
      ok = false;
      break;
    }
    config->num_weights++;
  }
  FreeSource(source);
  if (!ok) {
    FreeWeightConfig2(config);
    return nullptr;
  }
  // Only a fully accepted file is stored, so a failed one is tried again on the next call. Without
  // the cache the config belongs to the caller, who releases it with FreeWeightConfig.
  if (usecache) {
    config->cached = 1;
    weightFileList[avail] = config;
  }
  return config;
}

int FindFuzzyWeight(weight_config_t *wc, const char *name) {
  for (int i = 0; i < wc->num_weights; i++) {
    if (!strcmp(wc->weights[i].name, name)) return i;
  }
  return -1;
}

// The inventory must hold MAX_FUZZY_INVENTORY values, and the -1 FindFuzzyWeight returns for an
// unknown name must be caught before calling.
float FuzzyWeight(const int *inventory, weight_config_t *wc, int weightnum) {
  return FuzzyWeight_r(inventory, wc->weights[weightnum].first_separator, 0);
}

float FuzzyWeightUndecided(const int *inventory, weight_config_t *wc, int weightnum) {
  return FuzzyWeightUndecided_r(inventory, wc->weights[weightnum].first_separator, 0);
}

void EvolveWeightConfig(weight_config_t *config) {
  for (int i = 0; i < config->num_weights; i++) EvolveFuzzySeperator_r(config->weights[i].first_separator, 0);
}

void InterbreedWeightConfigs(weight_config_t *config1, weight_config_t *config2, weight_config_t *configout) {
  if (config1->num_weights != config2->num_weights || config1->num_weights != configout->num_weights) {
    botimport.Print(PRINTTYPE_ERROR, "cannot interbreed weight configs, unequal numweights\n");
    return;
  }
  // Weights are paired by position, not by name, and a mismatch in one does not stop the rest.
  for (int i = 0; i < config1->num_weights; i++) {
    InterbreedFuzzySeperator_r(config1->weights[i].first_separator, config2->weights[i].first_separator,
                               configout->weights[i].first_separator, 0);
  }
}

void ScaleWeight(weight_config_t *config, const char *name, float scale) {
  if (scale < 0) scale = 0;
  if (scale > 1) scale = 1;
  for (int i = 0; i < config->num_weights; i++) {
    if (!strcmp(name, config->weights[i].name)) {
      ScaleFuzzySeperator_r(config->weights[i].first_separator, scale, 0);
      break;
    }
  }
}

void ScaleFuzzyBalanceRange(weight_config_t *config, float scale) {
  if (scale < 0) scale = 0;
  if (scale > 100) scale = 100;
  for (int i = 0; i < config->num_weights; i++) {
    ScaleFuzzySeperatorBalanceRange_r(config->weights[i].first_separator, scale, 0);
  }
}

int GeneticParentsAndChildSelection(int numranks, float *ranks, int *parent1, int *parent2, int *child) {
  constexpr int kMaxRanks = 256;
  if (numranks > kMaxRanks) {
    botimport.Print(PRINTTYPE_WARNING, "GeneticParentsAndChildSelection: too many bots\n");
    *parent1 = *parent2 = *child = 0;
    return 0;
  }
  int valid = 0;
  for (int i = 0; i < numranks; i++) valid += ranks[i] >= 0;
  // Two parents and a child must be three different entries.
  if (numranks <= 0 || valid < 3) {
    botimport.Print(PRINTTYPE_WARNING, "GeneticParentsAndChildSelection: too few valid bots\n");
    *parent1 = *parent2 = *child = 0;
    return 0;
  }
  float rankings[kMaxRanks];
  // A copy, so that the marks and the inversion below do not reach the caller's ranks.
  memcpy(rankings, ranks, numranks * sizeof(float));
  *parent1 = GeneticSelection(numranks, rankings);
  // A negative ranking takes the entry out of the later draws.
  rankings[*parent1] = -1;
  *parent2 = GeneticSelection(numranks, rankings);
  rankings[*parent2] = -1;
  float max = 0;
  for (int i = 0; i < numranks; i++) {
    if (rankings[i] > max) max = rankings[i];
  }
  for (int i = 0; i < numranks; i++) {
    // Inverted so that low ranks are favoured: 5, 2 and 4 become 0, 3 and 1. The parents stay at
    // -1. If the remaining ranks are equal they all become 0, and GeneticSelection picks from a
    // random start.
    if (rankings[i] >= 0) rankings[i] = max - rankings[i];
  }
  *child = GeneticSelection(numranks, rankings);
  return 1;
}
