// Bot characters: numbered, typed characteristics read from a character
// file at one of five skill levels, with a default file to fall back on,
// the two middle skills interpolated from skills 1 and 4, and a cache of
// loaded characters behind handles 1 to 64.
#pragma once

constexpr int MAX_CLIENTS_CHARACTERS = 64;
// The file syntax accepts indexes 0 to 80; everything else uses 0 to 79.
constexpr int MAX_CHARACTERISTICS = 80;
constexpr int CHARACTERISTIC_FILE_INDEXES = 81;
constexpr int MAX_CHARACTER_FILENAME = 64;
constexpr const char *DEFAULT_CHARACTER = "bots/default_c.c";

constexpr unsigned char CHARACTERISTIC_NONE = 0;
constexpr unsigned char CHARACTERISTIC_INTEGER = 1;
constexpr unsigned char CHARACTERISTIC_FLOAT = 2;
constexpr unsigned char CHARACTERISTIC_STRING = 3;

struct characteristic_slot_t {
  unsigned char type;
  union {
    int integer;
    float _float;
    char *string;
  } value;
};

struct character_record_t {
  char filename[MAX_CHARACTER_FILENAME];
  int skill;
  characteristic_slot_t c[CHARACTERISTIC_FILE_INDEXES];
  // Times the game module was handed this record: a release while
  // "bot_reloadcharacters" is set frees it only when the last owner lets go.
  int owners;
};

// For tests: the record behind a handle, or none.
character_record_t *BotCharacterRecord(int handle);
