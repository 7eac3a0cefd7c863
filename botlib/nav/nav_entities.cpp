// The map's entity text: copied from the engine at map load, parsed into
// key/value lists, one per entity, and looked up by entity number and key.
// The copy and the pair buffer are general blocks, freed when the next map
// loads and at shutdown: the game may load a map after the server has set
// its hunk mark, when a hunk request would be a dropping error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/script_lexer.h"
#include "shared/y_string.h"
#include "shared/y_vector.h"

bspworld_t bspworld;

namespace {

// Pair records are placed at 4-byte boundaries in the shared buffer.
constexpr int kPairAlign = 4;

int PairBytes(int keylen, int valuelen) {
  const int bytes = static_cast<int>(sizeof(bspepair_t)) + keylen + valuelen + 2;
  return (bytes + kPairAlign - 1) & ~(kPairAlign - 1);
}

// Reads the next top-level token: 1 with a token, 0 at the end of the text,
// -1 when the text there cannot be read (the lexer has said why).
int ReadTopToken(script_reader_t *script, script_token_t *token) {
  if (!PS_ReadWhiteSpace(script)) return 0;
  return PS_ReadToken(script, token) ? 1 : -1;
}

// Reads one pair inside a block. 1 with key and value in the tokens, 0 at
// the closing brace, -1 on an error (already reported).
int ReadPair(script_reader_t *script, script_token_t *key, script_token_t *value) {
  if (!PS_ReadWhiteSpace(script)) {
    ScriptError(script, "missing }");
    return -1;
  }
  if (!PS_ReadToken(script, key)) return -1;
  if (!strcmp(key->string, "}")) return 0;
  if (key->type != TOKEN_STRING) {
    ScriptError(script, "invalid %s", key->string);
    return -1;
  }
  StripDoubleQuotes(key->string);
  if (!PS_ExpectTokenType(script, TOKEN_STRING, 0, value)) return -1;
  StripDoubleQuotes(value->string);
  return 1;
}

// The counting pass: the number of entities (at most MAX_BSPENTITIES - 1)
// and the buffer size their pairs need; -1 on a syntax error.
int CountEntities(script_reader_t *script, script_token_t *key, script_token_t *value, int *bufsize) {
  int count = 0;
  *bufsize = 0;
  for (;;) {
    const int r = ReadTopToken(script, key);
    if (r == 0) break;
    if (r < 0) return -1;
    if (strcmp(key->string, "{")) {
      ScriptError(script, "invalid %s", key->string);
      return -1;
    }
    if (count >= MAX_BSPENTITIES - 1) {
      botimport.Print(PRINTTYPE_MESSAGE, "too many entities in BSP file\n");
      break;
    }
    count++;
    for (;;) {
      const int p = ReadPair(script, key, value);
      if (p < 0) return -1;
      if (p == 0) break;
      *bufsize += PairBytes(static_cast<int>(strlen(key->string)), static_cast<int>(strlen(value->string)));
    }
  }
  return count;
}

// The building pass over the first count entities; 0 on a syntax error.
int BuildEntities(script_reader_t *script, script_token_t *key, script_token_t *value, int count, int bufsize) {
  char *fill = bspworld.ebuffer;
  char *const end = bspworld.ebuffer + bufsize;
  bspworld.numentities = 1;
  while (bspworld.numentities < count + 1) {
    if (ReadTopToken(script, key) <= 0 || strcmp(key->string, "{")) return 0;
    bspepair_t **list = &bspworld.entities[bspworld.numentities++];
    *list = nullptr;
    for (;;) {
      const int p = ReadPair(script, key, value);
      if (p < 0) return 0;
      if (p == 0) break;
      const int keylen = static_cast<int>(strlen(key->string));
      const int valuelen = static_cast<int>(strlen(value->string));
      const int bytes = PairBytes(keylen, valuelen);
      // Both passes read the same text, so the counted size always fits.
      if (end - fill < bytes) return 0;
      auto *pair = reinterpret_cast<bspepair_t *>(fill);
      pair->key = fill + sizeof(bspepair_t);
      memcpy(pair->key, key->string, keylen + 1);
      pair->value = pair->key + keylen + 1;
      memcpy(pair->value, value->string, valuelen + 1);
      pair->next = *list;
      *list = pair;
      fill += bytes;
    }
  }
  return 1;
}

const char *FindValue(int ent, const char *key, int *inrange) {
  *inrange = AAS_BSPEntityInRange(ent);
  if (!*inrange || !key) return nullptr;
  for (bspepair_t *ep = bspworld.entities[ent]; ep; ep = ep->next) {
    if (!strcmp(ep->key, key)) return ep->value;
  }
  return nullptr;
}

// The value text of a key cut to 127 characters, for the number lookups.
int ValueText(int ent, const char *key, char *buf, int size) {
  buf[0] = 0;
  int inrange;
  const char *value = FindValue(ent, key, &inrange);
  if (!value) return 0;
  Y_strncpyz(buf, value, size);
  return 1;
}

}  // namespace

void AAS_FreeBSPEntities() {
  FreeMemory(bspworld.ebuffer);
  bspworld.ebuffer = nullptr;
  bspworld.numentities = 0;
}

void AAS_ParseBSPEntities(const char *text, int length) {
  script_reader_t *script = LoadScriptMemory(text, length, "entdata");
  if (!script) return;
  SetScriptFlags(script, SCRIPTFLAG_NO_STRING_JOINING | SCRIPTFLAG_NO_ESCAPES);
  // Two tokens of MAX_TOKEN bytes each are too large for the stack of
  // every caller; one general block holds both.
  auto *tokens = static_cast<script_token_t *>(GetMemory(2 * static_cast<int>(sizeof(script_token_t))));
  if (!tokens) {
    FreeScript(script);
    return;
  }
  int bufsize = 0;
  const int count = CountEntities(script, &tokens[0], &tokens[1], &bufsize);
  if (count < 0) {
    AAS_FreeBSPEntities();
  } else {
    bspworld.ebuffer = static_cast<char *>(GetClearedMemory(bufsize > 0 ? bufsize : 1));
    ResetScript(script);
    if (!bspworld.ebuffer || !BuildEntities(script, &tokens[0], &tokens[1], count, bufsize)) {
      AAS_FreeBSPEntities();
    }
  }
  FreeMemory(tokens);
  FreeScript(script);
}

void AAS_DumpBSPData() {
  AAS_FreeBSPEntities();
  FreeMemory(bspworld.dentdata);
  memset(&bspworld, 0, sizeof(bspworld));
}

void AAS_InitBSP() { memset(&bspworld, 0, sizeof(bspworld)); }

int AAS_LoadBSPFile() {
  AAS_DumpBSPData();
  const char *text = botimport.BSPEntityData ? botimport.BSPEntityData() : nullptr;
  if (!text) text = "";
  const int length = static_cast<int>(strlen(text));
  bspworld.entdatasize = length + 1;
  bspworld.dentdata = static_cast<char *>(GetMemory(bspworld.entdatasize));
  if (!bspworld.dentdata) {
    bspworld.entdatasize = 0;
    return 0;
  }
  memcpy(bspworld.dentdata, text, bspworld.entdatasize);
  AAS_ParseBSPEntities(bspworld.dentdata, length);
  bspworld.loaded = 1;
  return 0;
}

int AAS_BSPEntityInRange(int ent) {
  if (ent <= 0 || ent >= bspworld.numentities) {
    botimport.Print(PRINTTYPE_MESSAGE, "bsp entity out of range\n");
    return 0;
  }
  return 1;
}

int AAS_NextBSPEntity(int ent) {
  ent++;
  if (ent >= 1 && ent < bspworld.numentities) return ent;
  return 0;
}

int AAS_ValueForBSPEpairKey(int ent, const char *key, char *value, int size) {
  if (value && size > 0) value[0] = 0;
  int inrange;
  const char *found = FindValue(ent, key, &inrange);
  if (!found) return 0;
  if (value && size > 0) Y_strncpyz(value, found, size);
  return 1;
}

int AAS_VectorForBSPEpairKey(int ent, const char *key, vector3_t v) {
  if (v) VectorClear(v);
  char buf[128];
  if (!ValueText(ent, key, buf, sizeof(buf))) return 0;
  double v1 = 0, v2 = 0, v3 = 0;
  sscanf(buf, "%lf %lf %lf", &v1, &v2, &v3);
  if (v) VectorSet(v, static_cast<float>(v1), static_cast<float>(v2), static_cast<float>(v3));
  return 1;
}

int AAS_FloatForBSPEpairKey(int ent, const char *key, float *value) {
  if (value) *value = 0;
  char buf[128];
  if (!ValueText(ent, key, buf, sizeof(buf))) return 0;
  if (value) *value = static_cast<float>(strtod(buf, nullptr));
  return 1;
}

int AAS_IntForBSPEpairKey(int ent, const char *key, int *value) {
  if (value) *value = 0;
  char buf[128];
  if (!ValueText(ent, key, buf, sizeof(buf))) return 0;
  if (value) *value = static_cast<int>(strtol(buf, nullptr, 10));
  return 1;
}
