/*
 * Builds real folders, files and pk3 archives for the file system tests and reads the results
 * back. SetUp creates a temporary root with base, home and cd folders, Put and Pak fill them, and
 * Start sets the path cvars and starts the file system on them. SearchOrder, FindPak and Contents
 * then look at the running file system, the first two through the global fs. Files should be in
 * place before Start if they are to be found at start-up. Expected checksums come from a separate
 * MD4 here, so a mistake in the engine's own cannot confirm itself.
 */
#include "fs_fixture.h"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fstest {

namespace stdfs = std::filesystem;

namespace {

// Lowest byte first, whatever the machine: 0x1234 is written as 34 12.
void Put16(std::string *out, uint32_t v) {
  out->push_back((char)(v & 0xff));
  out->push_back((char)((v >> 8) & 0xff));
}

void Put32(std::string *out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

std::string RawDeflate(const std::string &data) {
  z_stream zs = {};
  // Negative window bits leave out the zlib header and trailer, as a zip archive needs the bare
  // deflate stream.
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible result, so one call with Z_FINISH is enough and no
  // loop is needed.
  std::string out(deflateBound(&zs, (uLong)data.size()) + 16, '\0');
  zs.next_in = (Bytef *)data.data();
  zs.avail_in = (uInt)data.size();
  zs.next_out = (Bytef *)out.data();
  zs.avail_out = (uInt)out.size();
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// MD4 as RFC 1320 describes it, kept apart from the engine's.
struct Md4 {
  // The shift must be between 1 and 31, because shifting by the full 32 bits is undefined. The
  // tables below use 3 to 19.
  static uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

  static std::string Digest(const std::string &message) {
    std::string m = message;
    const uint64_t bits = (uint64_t)message.size() * 8;
    // One byte 0x80 is always added, then zeros up to 56 mod 64 and eight bytes of length. A
    // message of 56 bytes therefore grows to 128, two blocks.
    m.push_back((char)0x80);
    while (m.size() % 64 != 56) m.push_back('\0');
    for (int i = 0; i < 8; i++) m.push_back((char)(bits >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t off = 0; off < m.size(); off += 64) {
      uint32_t x[16];
      for (int i = 0; i < 16; i++) {
        const unsigned char *p = (const unsigned char *)m.data() + off + 4 * i;
        // The top byte is widened to unsigned first, since shifting it into the sign bit of an int
        // would overflow.
        x[i] = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
      }
      uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
      auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
      auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
      auto hh = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
      const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
      const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
      // Instead of moving values between the four variables, the steps turn the roles. Step 0
      // changes a from b, c and d, step 1 changes d from a, b and c, then c and b follow.
      uint32_t *r[4] = {&a, &b, &c, &d};
      for (int i = 0; i < 16; i++) {
        uint32_t &t = *r[(4 - i % 4) % 4];
        t = Rol(t + f(*r[(5 - i % 4) % 4], *r[(6 - i % 4) % 4], *r[(7 - i % 4) % 4]) + x[i], s1[i % 4]);
      }
      for (int i = 0; i < 16; i++) {
        uint32_t &t = *r[(4 - i % 4) % 4];
        // Reads the words by columns: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
        const int k = (i % 4) * 4 + i / 4;
        t = Rol(t + g(*r[(5 - i % 4) % 4], *r[(6 - i % 4) % 4], *r[(7 - i % 4) % 4]) + x[k] + 0x5a827999,
                s2[i % 4]);
      }
      for (int i = 0; i < 16; i++) {
        uint32_t &t = *r[(4 - i % 4) % 4];
        t = Rol(t + hh(*r[(5 - i % 4) % 4], *r[(6 - i % 4) % 4], *r[(7 - i % 4) % 4]) + x[o3[i]] + 0x6ed9eba1,
                s3[i % 4]);
      }
      // The block's result is added to the state it began with, which links each block to those
      // before it.
      h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
    std::string out;
    for (uint32_t v : h) Put32(&out, v);
    return out;
  }
};

}  // namespace

// XORs the four digest words, read lowest byte first, into one 32-bit value.
uint32_t Md4Fold(const std::string &message) {
  const std::string d = Md4::Digest(message);
  uint32_t fold = 0;
  for (int w = 0; w < 4; w++) {
    const unsigned char *p = (const unsigned char *)d.data() + 4 * w;
    fold ^= p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
  }
  return fold;
}

// Each file gets a local header and its data; the central directory is collected alongside and
// goes behind them, followed by the end record. The returned CRCs are in the order of the files.
std::vector<uint32_t> WritePk3(const std::string &path, const std::vector<PakFile> &files) {
  std::string out, central;
  std::vector<uint32_t> crcs;
  for (const PakFile &f : files) {
    // Taken over the plain data, also for a deflated file.
    const uint32_t crc = (uint32_t)crc32(0, (const Bytef *)f.data.data(), (uInt)f.data.size());
    crcs.push_back(crc);
    const std::string body = f.deflate ? RawDeflate(f.data) : f.data;
    // Read before the local header is added, because the directory entry has to point at that
    // header.
    const uint32_t offset = (uint32_t)out.size();
    const uint32_t method = f.deflate ? 8 : 0;
    // A negative claim means the true size. Any other value is written as it stands, so a test can
    // make an archive whose headers do not agree with its data.
    const uint32_t csize = f.claimedCompressed >= 0 ? (uint32_t)f.claimedCompressed : (uint32_t)body.size();
    const uint32_t usize = f.claimedSize >= 0 ? (uint32_t)f.claimedSize : (uint32_t)f.data.size();
    Put32(&out, 0x04034b50);
    Put16(&out, 20), Put16(&out, 0), Put16(&out, method), Put16(&out, 0), Put16(&out, 0x21);
    Put32(&out, crc), Put32(&out, csize), Put32(&out, usize);
    Put16(&out, (uint32_t)f.name.size()), Put16(&out, 0);
    out += f.name + body;

    Put32(&central, 0x02014b50);
    Put16(&central, 20), Put16(&central, 20), Put16(&central, 0), Put16(&central, method);
    Put16(&central, 0), Put16(&central, 0x21);
    Put32(&central, crc), Put32(&central, csize), Put32(&central, usize);
    Put16(&central, (uint32_t)f.name.size()), Put16(&central, 0), Put16(&central, 0);
    Put16(&central, 0), Put16(&central, 0), Put32(&central, 0), Put32(&central, offset);
    central += f.name;
  }
  // The directory starts where the file data ends, so this must be taken before it is appended.
  const uint32_t centralOffset = (uint32_t)out.size();
  out += central;
  Put32(&out, 0x06054b50);
  Put16(&out, 0), Put16(&out, 0), Put16(&out, (uint32_t)files.size()), Put16(&out, (uint32_t)files.size());
  Put32(&out, (uint32_t)central.size()), Put32(&out, centralOffset), Put16(&out, 0);

  stdfs::create_directories(stdfs::path(path).parent_path());
  // The unnamed stream is closed at the end of the statement, so the archive is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << out;
  return crcs;
}

// Folds the MD4 of the files' CRCs, with the key's four bytes in front when keyed. Files without
// data are left out, so adding an empty file does not change the result.
int ExpectedPakChecksum(const std::vector<PakFile> &files, bool keyed, int key) {
  std::string message;
  if (keyed) Put32(&message, (uint32_t)key);
  for (const PakFile &f : files) {
    if (f.data.empty()) continue;
    Put32(&message, (uint32_t)crc32(0, (const Bytef *)f.data.data(), (uInt)f.data.size()));
  }
  return (int)Md4Fold(message);
}

// A missing file reads as an empty string; use Exists where the difference matters.
std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string &path) {
  std::error_code ec;
  // The link itself is examined and not its target, so a link that leads nowhere still counts as
  // existing.
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

void FsTest::SetUp() {
  TestEnv_InitHunk();
  std::string tmpl = (stdfs::temp_directory_path() / "ov_fs_XXXXXX").string();
  // mkdtemp writes the unique name into the string's own buffer. On failure the ASSERT leaves
  // SetUp before any path is set.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  tmp = tmpl;
  base = tmp + "/base";
  home = tmp + "/home";
  cd = tmp + "/cd";
  for (const std::string &d : {base, home, cd}) stdfs::create_directories(d);
  Sys_SetDefaultHomePath(home.c_str());
  Put(base, "ovmain/default.cfg", "// defaults\n");
}

void FsTest::TearDown() {
  // The file system is reset before its files are deleted.
  FS_Reset();
  Cvar_Set2("journal", "0", true);
  com_journalDataFile = 0;
  std::error_code ec;
  // With an error code the removal does not throw, so a leftover folder does not fail the test.
  stdfs::remove_all(tmp, ec);
}

// Creates missing folders and replaces an existing file whole.
std::string FsTest::Put(const std::string &root, const std::string &rel, const std::string &content) {
  const std::string path = root + "/" + rel;
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string FsTest::Pak(const std::string &root, const std::string &rel, const std::vector<PakFile> &files) {
  const std::string path = root + "/" + rel;
  WritePk3(path, files);
  return path;
}

void FsTest::Start(const std::string &game, const std::string &basegame, bool useCd, const std::string &homeRoot) {
  // A test may call Start several times, for instance to change the game; the running file system
  // is shut down first.
  if (FS_Initialized()) FS_Shutdown(true);
  // The cvars must all be set before FS_InitFilesystem, which builds the search paths. Setting
  // every one each time keeps values of an earlier Start from showing through.
  Cvar_Set2("fs_basepath", base.c_str(), true);
  Cvar_Set2("fs_homepath", homeRoot.empty() ? home.c_str() : homeRoot.c_str(), true);
  Cvar_Set2("fs_cdpath", useCd ? cd.c_str() : "", true);
  Cvar_Set2("fs_game", game.c_str(), true);
  Cvar_Set2("fs_basegame", basegame.c_str(), true);
  Cvar_Set2("fs_copyfiles", "0", true);
  Cvar_Set2("fs_buildpath", "", true);
  Cvar_Set2("fs_buildgame", BASEGAME, true);
  FS_InitFilesystem();
}

// Lists the entries from first searched to last: an archive by its file path, a folder as root and
// game folder.
std::vector<std::string> FsTest::SearchOrder() {
  std::vector<std::string> order;
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak) {
      order.push_back(sp->pak->osPath);
    } else {
      order.push_back(std::string(sp->dir->root) + "/" + sp->dir->gamedir);
    }
  }
  return order;
}

std::string FsTest::Contents(const char *qpath) {
  void *buf = nullptr;
  const int len = FS_ReadFile(qpath, &buf);
  if (len < 0 || !buf) return "<missing>";
  // Copies by length, so zero bytes in the file are kept, and before FS_FreeFile releases the
  // buffer.
  std::string s(static_cast<char *>(buf), len);
  FS_FreeFile(buf);
  return s;
}

// Returns the first match in search order, or null. The pointer belongs to the running file system
// and should not be kept across another Start.
pak_t *FsTest::FindPak(const std::string &baseName) {
  for (search_path_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pak && baseName == sp->pak->baseName) return sp->pak;
  }
  return nullptr;
}

}  // namespace fstest
