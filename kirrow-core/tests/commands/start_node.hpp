#pragma once
// A regtest `norlad` with its indexer service on free loopback ports, and a wallet configuration that
// follows it: what a running `kirrow start` needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../application/kirrow_process.hpp"
#include "norlad_process.hpp"

namespace kirrow_test {

struct Node {
  norlad_process::RunPlace place;
  std::uint16_t indexer_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  // `miner_address` empty: the configuration file's.
  explicit Node(const std::string& miner_address = {}) { start(miner_address); }
  // Ports and folders chosen, the node not started yet (a wallet can be configured for it first).
  struct Deferred {};
  explicit Node(Deferred) {}
  void start(const std::string& miner_address = {}) {
    norlad_process::Env env = place.overrides();
    env.emplace_back("NORLA_RPC__INDEXER_LISTEN_ADDR", indexer_address());
    if (!miner_address.empty()) env.emplace_back("NORLA_MINING__MINER_ADDRESS", miner_address);
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path, env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~Node() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
  std::string indexer_address() const { return "127.0.0.1:" + std::to_string(indexer_port); }
  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  // The whole HTTP answer of a call that must succeed.
  std::string call(const std::string& method, const std::string& params = "[]") const {
    const std::string answer = norlad_process::rpc_call(place.rpc_port, cookie(), method, params);
    if (answer.find("HTTP/1.1 200") == std::string::npos || answer.find("\"error\":{") != std::string::npos)
      throw std::runtime_error(method + " failed: " + answer);
    return answer;
  }
  // In calls of at most 200 blocks: one call must answer within the client's 60 s, also on a loaded machine.
  void generate(int n) const {
    for (; n > 0; n -= 200) call("generate", std::string("[").append(std::to_string(std::min(n, 200))).append("]"));
  }
};

// The node's regtest schedule: every upgrade at height 1.
constexpr std::string_view kNodeSchedule =
    "\"5ba81b19:1\", \"76b809bb:1\", \"2bb40e60:1\", \"f5b9230b:1\", \"e9ff75a6:1\", \"c2d6d0b4:1\", "
    "\"c8e71055:1\", \"4dec4df0:1\", \"5437f330:1\", \"37a5165b:1\", \"77190ad9:1\"";

// A loopback address for the wallet's RPC endpoint that clients (`kirrow rpc`) can find in the file.
inline std::string free_rpc_bind() { return "127.0.0.1:" + std::to_string(norlad_process::free_loopback_ports().first); }

// `extra_indexer` and `extra_external` are lines added to those sections.
inline void write_wallet_config(const TempDatadir& d, const Node& node, std::string_view nuparams = kNodeSchedule,
                                std::string_view extra_indexer = {}, std::string_view extra_external = {},
                                std::string_view rpc_bind = "127.0.0.1:0") {
  std::ofstream(d.path / "kirrow.toml")
      << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"regtest\"\nregtest_nuparams = [" << nuparams
      << "]\n[database]\n[external]\n" << extra_external << "[features]\n"
         "as_of_version = \"0.1.0-beta.4\"\n[features.deprecated]\n[features.experimental]\n"
      << "[indexer]\n" << extra_indexer << "validator_address = \"127.0.0.1:" << node.place.rpc_port << "\"\n"
      << "validator_cookie_path = \"" << node.cookie().string() << "\"\n"
      << "[indexer.read_state_service]\ngrpc_address = \"" << node.indexer_address() << "\"\n"
      << "norla_state_path = \"" << (node.place.dir.path / "state").string() << "\"\n"
      << "[keystore]\nrequire_backup = false\n[note_management]\n[rpc]\nbind = [\"" << rpc_bind << "\"]\n[sync]\n";
}

}  // namespace kirrow_test
