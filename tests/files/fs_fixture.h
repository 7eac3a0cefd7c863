// Shared set-up of the file-system tests: a temporary tree with CD, base and
// home roots, a small pk3 writer, an MD4 of the test's own for expected
// checksums, and a fixture that starts and stops the file system on the tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/fs_local.h"
#include "test_env.h"

namespace fstest {

struct PakFile {
  std::string name;
  std::string data;
  bool deflate = false;
  // Sizes the records claim instead of the true ones (-1: the true ones).
  int64_t claimedSize = -1;        // uncompressed
  int64_t claimedCompressed = -1;  // compressed
};

// Writes a zip archive with the given entries; gives the CRC-32 of each.
std::vector<uint32_t> WritePk3(const std::string &path, const std::vector<PakFile> &files);

// The archive checksum as a pure server publishes it: MD4 over the
// little-endian CRCs of the non-empty entries (after the key's four bytes
// when keyed), folded by XOR of its four words.
int ExpectedPakChecksum(const std::vector<PakFile> &files, bool keyed, int key);
uint32_t Md4Fold(const std::string &message);

std::string ReadWholeFile(const std::string &path);
bool Exists(const std::string &path);

class FsTest : public ::testing::Test {
 protected:
  std::string tmp, base, home, cd;

  void SetUp() override;
  void TearDown() override;

  // A file below a root; folders on the way are created.
  std::string Put(const std::string &root, const std::string &rel, const std::string &content);
  std::string Pak(const std::string &root, const std::string &rel, const std::vector<PakFile> &files);

  // Sets the start-up cvars and (re)starts the file system.
  void Start(const std::string &game = "", const std::string &basegame = "", bool useCd = true,
             const std::string &homeRoot = "");
  // The search list as "path" prints it, one element per line.
  std::vector<std::string> SearchOrder();
  // The text of a game path read through the search list; "<missing>" when absent.
  std::string Contents(const char *qpath);
  pak_t *FindPak(const std::string &baseName);
};

}  // namespace fstest
