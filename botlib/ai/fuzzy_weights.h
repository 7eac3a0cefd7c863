// Fuzzy weights: small decision trees read from weight files that map a
// bot's inventory to a score, a cache of them shared by file name, and the
// genetic operations on them (mutation, interbreeding, choosing parents and
// a child by rankings). The goal and weapon AI score items and weapons
// with them.
#pragma once

constexpr int MAX_WEIGHTS = 128;
constexpr int MAX_WEIGHT_FILES = 128;
constexpr int FUZZY_DEFAULT_VALUE = 999999;
// The inventory the game module hands in holds this many integers; a
// switch on an index outside it scores 0.
constexpr int MAX_FUZZY_INVENTORY = 256;
// Deepest nesting of switches inside one weight.
constexpr int MAX_FUZZY_NESTING = 32;

constexpr int WT_FIXED = 0;
constexpr int WT_BALANCE = 1;

struct fuzzy_separator_t {
  int index;  // inventory index the switch tests
  int value;  // case value; FUZZY_DEFAULT_VALUE for the default
  int type;   // WT_FIXED or WT_BALANCE
  float weight;
  float min_weight;
  float max_weight;
  fuzzy_separator_t *child;  // nested switch, or none
  fuzzy_separator_t *next;   // next case of the same switch
};

struct fuzzy_weight_t {
  char *name;
  fuzzy_separator_t *first_separator;
};

struct weight_config_t {
  int num_weights;
  fuzzy_weight_t weights[MAX_WEIGHTS];
  char filename[64];  // the cache key
  int cached;         // 1 while a cache slot holds it: never freed by its users
};

// The bot AI's random draws: [0, 1] and [-1, 1]; one rand() each.
float bot_random();
float bot_crandom();

weight_config_t *ReadWeightConfig(const char *filename);
// Releases a private config; a cached one stays for all its users.
void FreeWeightConfig(weight_config_t *config);
void FreeWeightConfig2(weight_config_t *config);
void BotShutdownWeights();

int FindFuzzyWeight(weight_config_t *wc, const char *name);
float FuzzyWeight(const int *inventory, weight_config_t *wc, int weightnum);
float FuzzyWeightUndecided(const int *inventory, weight_config_t *wc, int weightnum);

void EvolveWeightConfig(weight_config_t *config);
void InterbreedWeightConfigs(weight_config_t *config1, weight_config_t *config2, weight_config_t *configout);
void ScaleWeight(weight_config_t *config, const char *name, float scale);
void ScaleFuzzyBalanceRange(weight_config_t *config, float scale);

int GeneticParentsAndChildSelection(int numranks, float *ranks, int *parent1, int *parent2, int *child);
