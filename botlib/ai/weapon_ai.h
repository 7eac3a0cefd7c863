// The weapon AI: the game's weapons and projectiles from one weapon config
// file read at library set-up, and per-bot weapon states whose fuzzy
// weights rate every weapon for an inventory.
#pragma once

#include "botlib/struct_reader.h"

constexpr int MAX_WEAPONSTATES = 64;
// Upper bounds of "max_weaponinfo" and "max_projectileinfo".
constexpr int MAX_WEAPONINFO_LIMIT = 1024;
constexpr int MAX_PROJECTILEINFO_LIMIT = 1024;

// Both records are copied out to the game module whole.
struct projectile_info_t {
  char name[MAX_STRINGFIELD];
  char model[MAX_STRINGFIELD];
  int flags;
  float gravity;
  int damage;
  float radius;
  int visdamage;
  int damagetype;
  int healthinc;
  float push;
  float detonation;
  float bounce;
  float bouncefric;
  float bouncestop;
};
static_assert(sizeof(projectile_info_t) == 208, "projectile_info_t is a 208-byte record");

struct weapon_info_t {
  int valid;
  int number;
  char name[MAX_STRINGFIELD];
  char model[MAX_STRINGFIELD];
  int level;
  int weaponindex;
  int flags;
  char projectile[MAX_STRINGFIELD];
  int numprojectiles;
  float hspread;
  float vspread;
  float speed;
  float acceleration;
  float recoil[3];
  float offset[3];
  float angleoffset[3];
  float extrazvelocity;
  int ammoamount;
  int ammoindex;
  float activate;
  float reload;
  float spinup;
  float spindown;
  projectile_info_t proj;
};
static_assert(sizeof(weapon_info_t) == 552, "weapon_info_t is a 552-byte record");
static_assert(offsetof(weapon_info_t, proj) == 344, "the projectile lies at 344");

struct weapon_config_t {
  int numweapons;
  int numprojectiles;
  projectile_info_t *projectileinfo;
  weapon_info_t *weaponinfo;
};

// Reads a weapon config into one hunk block; none after any error.
weapon_config_t *LoadWeaponConfig(const char *filename);
// For tests: the config read at set-up, or none.
weapon_config_t *CurrentWeaponConfig();
