// Archive read throughput: every entry of a generated archive of about
// 200 MB (bench/make_bench_archive.py; text, structured binary and random
// data in entries of 16 KiB to 1 MiB) read through the file system's handles,
// against the zip tool extracting the same archive to /dev/null and zlib
// inflating its entries from memory, in the same run. Figures are MB/s (10^6
// bytes per second of wall time) of uncompressed data.
//
// FsRead/0 reads each entry with one FS_Read of its whole length, as the
// whole-file loaders do; FsRead/N reads it in requests of N bytes, as a game
// module reading through its file trap does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_env.h"
#include "core/core.h"
#include "files/files.h"

namespace {

struct BenchArchive {
  std::string dir;
  std::string path;
  std::vector<std::string> names;
  int64_t bytes = 0;
  int largest = 0;
};

char printSink[65536];
void DropPrinted(char *) {}

BenchArchive archive;

BenchArchive &Archive() {
  BenchArchive &a = archive;
  if (!a.dir.empty()) return a;

  char dir[] = "/tmp/fsbenchXXXXXX";
  if (!mkdtemp(dir)) abort();
  a.dir = dir;
  const std::string game = a.dir + "/ovmain";
  a.path = game + "/bench.pk3";
  const std::string make = "mkdir -p '" + game + "' && echo '// defaults' > '" + game +
                           "/default.cfg' && python3 '" OV_SOURCE_DIR "/bench/make_bench_archive.py' '" + a.path + "'";
  if (system(make.c_str()) != 0) {
    fprintf(stderr, "the archive generator failed\n");
    exit(1);
  }

  TestEnv_Init();
  Cvar_Set2("fs_basepath", a.dir.c_str(), true);
  Cvar_Set2("fs_homepath", a.dir.c_str(), true);
  Cvar_Set2("fs_cdpath", "", true);
  Com_BeginRedirect(printSink, sizeof(printSink), DropPrinted);
  FS_InitFilesystem();
  Com_EndRedirect();

  // Every name the filter finds, less the folder's own files, which the host
  // listing gives with a leading separator.
  int count = 0;
  char **list = FS_ListFilteredFiles("", "", "*", &count);
  for (int i = 0; i < count; i++) {
    if (list[i][0] == '/') continue;
    int f;
    const int len = FS_FOpenFileRead(list[i], &f, false);
    if (!f) continue;
    FS_FCloseFile(f);
    a.names.push_back(list[i]);
    a.bytes += len;
    if (len > a.largest) a.largest = len;
  }
  FS_FreeFileList(list);
  fprintf(stderr, "bench archive: %zu entries, %lld bytes\n", a.names.size(), (long long)a.bytes);
  return a;
}

void BM_FsRead(benchmark::State &state) {
  BenchArchive &a = Archive();
  const int chunk = (int)state.range(0);
  std::vector<char> buf(chunk ? chunk : a.largest);
  for (auto _ : state) {
    int64_t total = 0;
    for (const std::string &name : a.names) {
      int f;
      const int len = FS_FOpenFileRead(name.c_str(), &f, false);
      if (chunk) {
        for (int n; (n = FS_Read(buf.data(), chunk, f)) > 0;) total += n;
      } else {
        total += FS_Read(buf.data(), len, f);
      }
      FS_FCloseFile(f);
    }
    if (total != a.bytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["MB/s"] = benchmark::Counter((double)a.bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FsRead)->Arg(0)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_UnzipToDevNull(benchmark::State &state) {
  BenchArchive &a = Archive();
  const std::string cmd = "unzip -p '" + a.path + "' > /dev/null";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  state.counters["MB/s"] = benchmark::Counter((double)a.bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UnzipToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The archive's entries inflated with zlib from memory, the archive read in
// before timing: what the decompression alone costs, without the file system.
// The central directory is walked as the zip layout gives it; the archive is
// the generator's own, so its records are taken as they are.
struct InflateEntry {
  size_t offset;  // of the compressed data in the archive
  uint32_t compressedSize, size;
  int method;  // 0 stored, 8 deflated
};

uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

void BM_ZlibInflate(benchmark::State &state) {
  BenchArchive &a = Archive();
  std::vector<unsigned char> zip;
  {
    FILE *f = fopen(a.path.c_str(), "rb");
    if (!f) abort();
    fseek(f, 0, SEEK_END);
    zip.resize(ftell(f));
    fseek(f, 0, SEEK_SET);
    if (fread(zip.data(), 1, zip.size(), f) != zip.size()) abort();
    fclose(f);
  }
  // The end record is the last 22 bytes (the generator writes no comment).
  const unsigned char *end = zip.data() + zip.size() - 22;
  if (Le32(end) != 0x06054b50) {
    state.SkipWithError("no end record");
    return;
  }
  std::vector<InflateEntry> entries;
  int64_t bytes = 0;
  const unsigned char *cd = zip.data() + Le32(end + 16);
  for (int i = 0, n = Le16(end + 10); i < n; i++) {
    const unsigned char *local = zip.data() + Le32(cd + 42);
    InflateEntry e;
    e.method = Le16(cd + 10);
    e.compressedSize = Le32(cd + 20);
    e.size = Le32(cd + 24);
    e.offset = (size_t)(local - zip.data()) + 30 + Le16(local + 26) + Le16(local + 28);
    if (e.size) entries.push_back(e);
    bytes += e.size;
    cd += 46 + Le16(cd + 28) + Le16(cd + 30) + Le16(cd + 32);
  }
  if (bytes != a.bytes) {
    state.SkipWithError("the archive's sizes differ from what the file system reads");
    return;
  }
  std::vector<unsigned char> out(a.largest);
  for (auto _ : state) {
    for (const InflateEntry &e : entries) {
      if (e.method == 0) {
        memcpy(out.data(), zip.data() + e.offset, e.size);
        continue;
      }
      z_stream zs{};
      if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) abort();
      zs.next_in = zip.data() + e.offset;
      zs.avail_in = e.compressedSize;
      zs.next_out = out.data();
      zs.avail_out = e.size;
      const int rc = inflate(&zs, Z_FINISH);
      inflateEnd(&zs);
      if (rc != Z_STREAM_END || zs.total_out != e.size) state.SkipWithError("inflate failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB/s"] = benchmark::Counter((double)a.bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!archive.dir.empty()) (void)!system(("rm -rf '" + archive.dir + "'").c_str());
  return 0;
}
