#pragma once
// What the benchmarks that run a real regtest `norlad` and `kirrow` share: the wallet's configuration for
// such a node, the kirrow programs compared, a wallet command run to its end, and the result of a node or
// wallet answer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "platform/json.hpp"
#include "platform/publish.hpp"

namespace regtest_wallet_bench {

// The regtest schedule of the node: every upgrade at height 1.
inline constexpr const char* kSchedule =
    "\"5ba81b19:1\", \"76b809bb:1\", \"2bb40e60:1\", \"f5b9230b:1\", \"e9ff75a6:1\", \"c2d6d0b4:1\", "
    "\"c8e71055:1\", \"4dec4df0:1\", \"5437f330:1\", \"37a5165b:1\", \"77190ad9:1\"";

// The node a wallet follows: its JSON-RPC port and cookie, its indexer's address and its state folder.
struct NodePlace {
  std::uint16_t rpc_port;
  std::filesystem::path cookie;
  std::string indexer_address;
  std::filesystem::path state;
};

// The kirrow this build made.
inline const char* kirrow_binary() {
  static const std::string path = platform::build_paths::program_path("kirrow");
  return path.c_str();
}

// Build 0 is this build's kirrow, build 1 the baseline named by BRELM_BENCH_BASELINE_KIRROW (none when unset).
inline const char* program(int build) {
  if (build == 0) return kirrow_binary();
  const char* other = std::getenv("BRELM_BENCH_BASELINE_KIRROW");
  return other != nullptr && *other != '\0' ? other : nullptr;
}

// The kirrow of `build`, with the case labelled by it; none, and the case skipped, when no baseline is named.
inline const char* labelled_program(benchmark::State& state, int build) {
  const char* kirrow = program(build);
  if (kirrow == nullptr) {
    state.SkipWithError("BRELM_BENCH_BASELINE_KIRROW names no other kirrow program");
    return nullptr;
  }
  state.SetLabel(build == 0 ? "this build" : std::string("baseline ") + kirrow);
  return kirrow;
}

// A folder of the benchmark's own (a wallet's keys go in it): made where missing, the owner's alone whatever
// the umask.
inline void make_private_folder(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

// `text` as the whole of `file`, private and written whole, never through a link left at its name; false when
// it could not be written.
inline bool write_private_text(const std::filesystem::path& file, std::string_view text) {
  return platform::files::replace_bytes(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .ok();
}

// The wallet's `kirrow.toml` in `datadir`, private and written whole; false when it could not be written.
inline bool write_wallet_config(const std::filesystem::path& datadir, const NodePlace& node, std::uint16_t rpc_port) {
  std::ostringstream toml;
  toml << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"regtest\"\nregtest_nuparams = [" << kSchedule
       << "]\n[database]\n[external]\n[features]\nas_of_version = \"0.1.0-beta.4\"\n[features.deprecated]\n"
          "[features.experimental]\n[indexer]\nvalidator_address = \"127.0.0.1:"
       << node.rpc_port << "\"\nvalidator_cookie_path = \"" << node.cookie.string()
       << "\"\n[indexer.read_state_service]\ngrpc_address = \"" << node.indexer_address << "\"\nnorla_state_path = \""
       << node.state.string() << "\"\n[keystore]\nrequire_backup = false\n[note_management]\n"
       << "[rpc]\nbind = [\"127.0.0.1:" << rpc_port << "\"]\n[sync]\n";
  return write_private_text(datadir / "kirrow.toml", toml.str());
}

// One command of the wallet program `kirrow` run to its end: its standard output, or nothing when it failed.
inline std::optional<std::string> run_command(const char* kirrow, const std::filesystem::path& datadir,
                                              const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + kirrow + "' --datadir '" + datadir.string() + "'";
  for (const auto& a : args) cmd += " " + a;
  cmd += " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

// The result of an HTTP answer to a JSON-RPC call, or nothing for an error or no result.
inline std::optional<platform::json::JsonValue> result_of(const std::string& answer) {
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body + 4));
  if (!parsed.ok()) return std::nullopt;
  if (const auto* e = parsed->find("error"); e != nullptr && !e->is_null()) return std::nullopt;
  const auto* r = parsed->find("result");
  if (r == nullptr) return std::nullopt;
  return *r;
}

}  // namespace regtest_wallet_bench
