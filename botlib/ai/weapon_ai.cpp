// Weapon descriptions, weapon states and the choice of the best fight
// weapon.
#include "botlib/ai/weapon_ai.h"

#include <cstddef>
#include <cstring>

#include "botlib/ai/ai_states.h"
#include "botlib/ai/fuzzy_weights.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "shared/y_string.h"

namespace {

// Loads the weapon config that all bots share and keeps for each bot a handle to a state with its
// own fuzzy weights. LoadWeaponConfig fills weapon slots by number and then copies the matching
// projectile into each defined weapon. BotLoadWeaponWeights maps those slots to weights by weapon
// name, so BotSetupWeaponAI has to succeed first. BotChooseBestFightWeapon walks the slots, rates
// the inventory through that map and returns the slot number of the winner.
struct weapon_state_t {
  // Owned by the state and released through FreeWeightConfig, unlike the index, which is a plain
  // memory block.
  weight_config_t *weaponweightconfig;
  // One entry per slot of the weapon config, giving the weight's index in weaponweightconfig; a
  // negative entry makes the choice skip that weapon.
  int *weaponweightindex;
};

// Null until a set-up succeeds and again after shutdown; the functions that use it test for that.
weapon_config_t *weaponconfig;
// Slot 0 stays empty, so that handles run from 1 to MAX_WEAPONSTATES and 0 can report a failed
// allocation.
weapon_state_t *botweaponstates[MAX_WEAPONSTATES + 1];

// Offsets are cast to int because a braced initializer does not allow narrowing from size_t.
#define WEAPON_OFS(x) static_cast<int>(offsetof(weapon_info_t, x))
#define PROJECTILE_OFS(x) static_cast<int>(offsetof(projectile_info_t, x))

// Ties each keyword of a "weaponinfo" block to its place in weapon_info_t; the entry with a null
// name ends the list. The members valid and proj have no keyword, as LoadWeaponConfig fills them
// itself. A new field needs an entry here as well as in the struct.
struct_field_desc_t weaponinfo_fields[] = {
    {"number", WEAPON_OFS(number), FIELD_INT, 0, 0, 0, nullptr},
    {"name", WEAPON_OFS(name), FIELD_STRING, 0, 0, 0, nullptr},
    {"model", WEAPON_OFS(model), FIELD_STRING, 0, 0, 0, nullptr},
    {"level", WEAPON_OFS(level), FIELD_INT, 0, 0, 0, nullptr},
    {"weaponindex", WEAPON_OFS(weaponindex), FIELD_INT, 0, 0, 0, nullptr},
    {"flags", WEAPON_OFS(flags), FIELD_INT, 0, 0, 0, nullptr},
    {"projectile", WEAPON_OFS(projectile), FIELD_STRING, 0, 0, 0, nullptr},
    {"numprojectiles", WEAPON_OFS(numprojectiles), FIELD_INT, 0, 0, 0, nullptr},
    {"hspread", WEAPON_OFS(hspread), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"vspread", WEAPON_OFS(vspread), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"speed", WEAPON_OFS(speed), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"acceleration", WEAPON_OFS(acceleration), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"recoil", WEAPON_OFS(recoil), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"offset", WEAPON_OFS(offset), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"angleoffset", WEAPON_OFS(angleoffset), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"extrazvelocity", WEAPON_OFS(extrazvelocity), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"ammoamount", WEAPON_OFS(ammoamount), FIELD_INT, 0, 0, 0, nullptr},
    {"ammoindex", WEAPON_OFS(ammoindex), FIELD_INT, 0, 0, 0, nullptr},
    {"activate", WEAPON_OFS(activate), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"reload", WEAPON_OFS(reload), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"spinup", WEAPON_OFS(spinup), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"spindown", WEAPON_OFS(spindown), FIELD_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

// The name read here is what a weapon's "projectile" string is matched against.
struct_field_desc_t projectileinfo_fields[] = {
    {"name", PROJECTILE_OFS(name), FIELD_STRING, 0, 0, 0, nullptr},
    {"model", PROJECTILE_OFS(model), FIELD_STRING, 0, 0, 0, nullptr},
    {"flags", PROJECTILE_OFS(flags), FIELD_INT, 0, 0, 0, nullptr},
    {"gravity", PROJECTILE_OFS(gravity), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"damage", PROJECTILE_OFS(damage), FIELD_INT, 0, 0, 0, nullptr},
    {"radius", PROJECTILE_OFS(radius), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"visdamage", PROJECTILE_OFS(visdamage), FIELD_INT, 0, 0, 0, nullptr},
    {"damagetype", PROJECTILE_OFS(damagetype), FIELD_INT, 0, 0, 0, nullptr},
    {"healthinc", PROJECTILE_OFS(healthinc), FIELD_INT, 0, 0, 0, nullptr},
    {"push", PROJECTILE_OFS(push), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"detonation", PROJECTILE_OFS(detonation), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"bounce", PROJECTILE_OFS(bounce), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"bouncefric", PROJECTILE_OFS(bouncefric), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"bouncestop", PROJECTILE_OFS(bouncestop), FIELD_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

struct_desc_t weaponinfo_struct = {sizeof(weapon_info_t), weaponinfo_fields};
struct_desc_t projectileinfo_struct = {sizeof(projectile_info_t), projectileinfo_fields};

// Shared handle check; callers treat a null result as a bad handle and stop.
weapon_state_t *BotWeaponStateFromHandle(int handle) {
  return StateFromHandle(botweaponstates, MAX_WEAPONSTATES, handle, "weapon state");
}

// Drops the weights but keeps the state itself, so the handle stays usable for another load.
// Nulling both pointers prevents a second release and makes the weapon choice return 0 until new
// weights arrive.
void BotFreeWeaponWeights(weapon_state_t *ws) {
  if (ws->weaponweightconfig) FreeWeightConfig(ws->weaponweightconfig);
  if (ws->weaponweightindex) FreeMemory(ws->weaponweightindex);
  ws->weaponweightconfig = nullptr;
  ws->weaponweightindex = nullptr;
}

// Ends a failed load: nothing it took stays allocated.
weapon_config_t *Fail(pc_source_t *source, weapon_config_t *wc) {
  // The source is null for errors found after parsing, when it has already been released.
  if (source) FreeSource(source);
  FreeMemory(wc);
  return nullptr;
}

}  // namespace

// Returns a complete config in one block that the caller releases with FreeMemory, or null after
// any error. Parsing comes first; names and projectiles are checked in a second pass over the
// finished tables.
weapon_config_t *LoadWeaponConfig(const char *filename) {
  // Both table sizes come from library variables with a default of 64, and they set the size of
  // the single allocation below.
  int max_weaponinfo = RecordCount("max_weaponinfo", "64", 64, MAX_WEAPONINFO_LIMIT);
  int max_projectileinfo = RecordCount("max_projectileinfo", "64", 64, MAX_PROJECTILEINFO_LIMIT);
  // Bounds the name to 63 characters plus the terminator, for the load as well as the messages.
  char path[64];
  Y_strncpyz(path, filename, sizeof(path));
  pc_source_t *source = LoadSourceFile(path);
  if (!source) {
    botimport.Print(PRINTTYPE_ERROR, "counldn't load %s\n", path);
    return nullptr;
  }
  // Both counts are at most 1024, so the size stays well inside an int.
  int size = static_cast<int>(sizeof(weapon_config_t)) + max_weaponinfo * static_cast<int>(sizeof(weapon_info_t)) +
             max_projectileinfo * static_cast<int>(sizeof(projectile_info_t));
  // One general block rather than the hunk: a failed load gives it back, and
  // the shutdown releases it.
  weapon_config_t *wc = static_cast<weapon_config_t *>(GetClearedMemory(size));
  // The weapon table follows the header and the projectile table follows it, all within the same
  // block. With 64 weapons of 552 bytes the projectiles start 35328 bytes after the weapons.
  // Neither table may be freed separately.
  wc->weaponinfo = reinterpret_cast<weapon_info_t *>(wc + 1);
  wc->projectileinfo = reinterpret_cast<projectile_info_t *>(wc->weaponinfo + max_weaponinfo);
  // This is the number of slots, not of weapons read. Gaps in the numbering stay zeroed with valid
  // at 0, so loops over the table have to test valid.
  wc->numweapons = max_weaponinfo;
  wc->numprojectiles = 0;

  script_token_t token;
  while (PC_ReadToken(source, &token)) {
    if (!strcmp(token.string, "weaponinfo")) {
      // Read into a local first, because the slot is known only after the block's number has been
      // parsed.
      weapon_info_t weaponinfo;
      memset(&weaponinfo, 0, sizeof(weaponinfo));
      if (!ReadStructure(source, &weaponinfo_struct, reinterpret_cast<char *>(&weaponinfo))) return Fail(source, wc);
      // The number indexes the table directly, so with 64 slots it must lie between 0 and 63. A
      // repeated number overwrites the earlier definition.
      if (weaponinfo.number < 0 || weaponinfo.number >= max_weaponinfo) {
        botimport.Print(PRINTTYPE_ERROR, "weapon info number %d out of range in %s\n", weaponinfo.number, path);
        return Fail(source, wc);
      }
      weaponinfo.valid = 1;
      memcpy(&wc->weaponinfo[weaponinfo.number], &weaponinfo, sizeof(weaponinfo));
    } else if (!strcmp(token.string, "projectileinfo")) {
      // Projectiles have no number and are appended in file order; the limit is tested before the
      // next slot is touched.
      if (wc->numprojectiles >= max_projectileinfo) {
        botimport.Print(PRINTTYPE_ERROR, "more than %d projectiles defined in %s\n", max_projectileinfo, path);
        return Fail(source, wc);
      }
      projectile_info_t *pi = &wc->projectileinfo[wc->numprojectiles];
      memset(pi, 0, sizeof(*pi));
      if (!ReadStructure(source, &projectileinfo_struct, reinterpret_cast<char *>(pi))) return Fail(source, wc);
      // Counted after a successful read, so the lookup below sees complete entries.
      wc->numprojectiles++;
    } else {
      botimport.Print(PRINTTYPE_ERROR, "unknown definition %s in %s\n", token.string, path);
      return Fail(source, wc);
    }
  }
  FreeSource(source);

  // Linking waits until the whole file is read, which lets a weapon name a projectile that is
  // defined further down.
  for (int i = 0; i < wc->numweapons; i++) {
    weapon_info_t *wi = &wc->weaponinfo[i];
    if (!wi->valid) continue;
    if (!wi->name[0]) {
      botimport.Print(PRINTTYPE_ERROR, "weapon %d has no name in %s\n", i, path);
      return Fail(nullptr, wc);
    }
    if (!wi->projectile[0]) {
      botimport.Print(PRINTTYPE_ERROR, "weapon %s has no projectile in %s\n", wi->name, path);
      return Fail(nullptr, wc);
    }
    int j;
    for (j = 0; j < wc->numprojectiles; j++) {
      if (!strcmp(wc->projectileinfo[j].name, wi->projectile)) {
        // The weapon gets its own copy, so a weapon record can be handed out without a second
        // lookup. The first projectile of that name wins.
        memcpy(&wi->proj, &wc->projectileinfo[j], sizeof(projectile_info_t));
        break;
      }
    }
    // The loop ran to the end without a match.
    if (j == wc->numprojectiles) {
      botimport.Print(PRINTTYPE_ERROR, "weapon %s uses undefined projectile in %s\n", wi->name, path);
      return Fail(nullptr, wc);
    }
  }
  if (!wc->numweapons) botimport.Print(PRINTTYPE_WARNING, "no weapon info loaded\n");
  botimport.Print(PRINTTYPE_MESSAGE, "loaded %s\n", path);
  return wc;
}

weapon_config_t *CurrentWeaponConfig() { return weaponconfig; }

int BotSetupWeaponAI() {
  // A second set-up reads the file again in place of the first config.
  FreeMemory(weaponconfig);
  // The old block is gone, so the pointer must not outlive it while the new file loads.
  weaponconfig = nullptr;
  // The base folder applies to this load and is set back right after it, before the result is
  // tested, so a failure restores it too.
  PS_SetBaseFolder("botfiles");
  weaponconfig = LoadWeaponConfig(LibVarString("weaponconfig", "weapons.c"));
  PS_SetBaseFolder("");
  if (!weaponconfig) {
    botimport.Print(PRINTTYPE_FATAL, "couldn't load the weapon config\n");
    return BOTLIB_ERR_CANNOT_LOAD_WEAPON_CONFIG;
  }
  return BOTLIB_ERR_NONE;
}

void BotShutdownWeaponAI() {
  FreeMemory(weaponconfig);
  weaponconfig = nullptr;
  // Releases the states still in use, going through BotFreeWeaponState so that their weights go
  // with them.
  for (int i = 1; i <= MAX_WEAPONSTATES; i++) {
    if (botweaponstates[i]) BotFreeWeaponState(i);
  }
}

// Hands out the lowest free handle, zeroed and thus without weights; 0 means that all 64 are
// taken.
int BotAllocWeaponState() {
  for (int i = 1; i <= MAX_WEAPONSTATES; i++) {
    if (!botweaponstates[i]) {
      botweaponstates[i] = static_cast<weapon_state_t *>(GetClearedMemory(sizeof(weapon_state_t)));
      return i;
    }
  }
  return 0;
}

void BotFreeWeaponState(int handle) {
  weapon_state_t *ws = BotWeaponStateFromHandle(handle);
  if (!ws) return;
  BotFreeWeaponWeights(ws);
  FreeMemory(ws);
  // An empty slot is what marks the handle as free for BotAllocWeaponState.
  botweaponstates[handle] = nullptr;
}

void BotResetWeaponState(int handle) { BotWeaponStateFromHandle(handle); }

int BotLoadWeaponWeights(int handle, const char *filename) {
  weapon_state_t *ws = BotWeaponStateFromHandle(handle);
  if (!ws) return BOTLIB_ERR_CANNOT_LOAD_WEAPON_WEIGHTS;
  // The old weights go before the new file is read, so a failed load leaves the state without
  // weights rather than with the previous ones.
  BotFreeWeaponWeights(ws);
  PS_SetBaseFolder("botfiles");
  ws->weaponweightconfig = ReadWeightConfig(filename);
  PS_SetBaseFolder("");
  if (!ws->weaponweightconfig) {
    botimport.Print(PRINTTYPE_FATAL, "couldn't load weapon config %s\n", filename);
    return BOTLIB_ERR_CANNOT_LOAD_WEAPON_WEIGHTS;
  }
  // Without a weapon config there are no names to look up. The weights stay loaded but the index
  // remains null, and BotChooseBestFightWeapon then returns 0.
  if (!weaponconfig) return BOTLIB_ERR_CANNOT_LOAD_WEAPON_CONFIG;
  ws->weaponweightindex = static_cast<int *>(GetClearedMemory(weaponconfig->numweapons * sizeof(int)));
  // Resolving the names once here spares the weapon choice a string search for each weapon.
  for (int i = 0; i < weaponconfig->numweapons; i++) {
    ws->weaponweightindex[i] = FindFuzzyWeight(ws->weaponweightconfig, weaponconfig->weaponinfo[i].name);
  }
  return BOTLIB_ERR_NONE;
}

// Returns the number of the weapon with the highest weight for the inventory. A result of 0 also
// stands for a bad handle, absent data or no weapon rated above zero.
int BotChooseBestFightWeapon(int handle, int *inventory) {
  weapon_state_t *ws = BotWeaponStateFromHandle(handle);
  if (!ws) return 0;
  weapon_config_t *wc = weaponconfig;
  // A choice needs the config, the weights and their index.
  if (!wc || !ws->weaponweightconfig || !ws->weaponweightindex) return 0;
  float bestweight = 0;
  int bestweapon = 0;
  for (int i = 0; i < wc->numweapons; i++) {
    if (!wc->weaponinfo[i].valid) continue;
    int index = ws->weaponweightindex[i];
    if (index < 0) continue;
    float weight = FuzzyWeight(inventory, ws->weaponweightconfig, index);
    // The strict comparison starts from 0, so a weight of zero or less is not chosen and the lower
    // number wins a tie: weapons 1, 2 and 3 rated 0, 40 and 40 give 2.
    if (weight > bestweight) {
      bestweight = weight;
      bestweapon = i;
    }
  }
  return bestweapon;
}

// On a bad weapon number or handle the caller's record is left untouched and no result tells so,
// which means it should be initialized beforehand.
void BotGetWeaponInfo(int handle, int weapon, weapon_info_t *weaponinfo) {
  if (!weaponconfig || weapon < 0 || weapon >= weaponconfig->numweapons) {
    botimport.Print(PRINTTYPE_ERROR, "weapon number out of range\n");
    return;
  }
  if (!BotWeaponStateFromHandle(handle)) return;
  // Copies the full record with its projectile; a slot the config did not define arrives with
  // valid at 0.
  memcpy(weaponinfo, &weaponconfig->weaponinfo[weapon], sizeof(weapon_info_t));
}
