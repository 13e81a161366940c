// Legacy-node output cleaning per line and the file digest used for the managed install.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "norlad/components/dravod_compat/managed.hpp"
#include "norlad/components/dravod_compat/supervisor.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace dravod_compat_bench {

namespace dc = norlad::components::dravod_compat;

static void BM_SanitizePlainLine(benchmark::State& state) {
  const std::string line = "2026-12-19T10:00:00Z UpdateTip: new best=0000000000a1b2c3 height=2976000 version=4\tok";
  for (auto _ : state) benchmark::DoNotOptimize(dc::supervisor::sanitize_child_output_line(line));
}
BENCHMARK(BM_SanitizePlainLine);

static void BM_SanitizeColouredLine(benchmark::State& state) {
  const std::string line =
      "\x1b[1;32m2026-12-19T10:00:00Z\x1b[0m UpdateTip: \x1b]0;dravod\x07new best=0000000000a1b2c3 height=2976000";
  for (auto _ : state) benchmark::DoNotOptimize(dc::supervisor::sanitize_child_output_line(line));
}
BENCHMARK(BM_SanitizeColouredLine);

static void BM_Sha256File(benchmark::State& state) {
  char tmpl[] = "/tmp/norlad-bench-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) (void)!::write(fd, chunk.data(), chunk.size());
  ::close(fd);
  for (auto _ : state) benchmark::DoNotOptimize(dc::managed::sha256_file_hex(tmpl));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * (1 << 20));
  std::filesystem::remove(tmpl);
}
BENCHMARK(BM_Sha256File);

}  // namespace dravod_compat_bench
