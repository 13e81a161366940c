#pragma once
// A regtest `norlad` with its indexer service on free loopback ports, and a wallet configuration that
// follows it: what a running `kirrow start` needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "../application/kirrow_process.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/json.hpp"

namespace kirrow_test {

// One JSON-RPC answer (the node's or a wallet's): its result, or its error's code and message.
struct RpcAnswer {
  std::string raw;  // the whole HTTP answer
  platform::json::JsonValue result;
  std::optional<std::int64_t> error_code;
  std::string error_message;
  bool ok() const { return !error_code; }
};

inline constexpr std::int64_t kCoin = 100'000'000;

// A "1.23000000" amount as dribs.
inline std::int64_t amount_text(const platform::json::JsonValue* v) {
  if (!v || v->kind != platform::json::JsonValue::Kind::String) return -1;
  const std::string& s = v->string;
  const auto dot = s.find('.');
  std::int64_t whole = std::stoll(s.substr(0, dot));
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  frac.resize(8, '0');
  return whole * kCoin + std::stoll(frac);
}

inline std::string json_text(const platform::json::JsonValue& v) {
  platform::json::JsonWriter w;
  w.exact_value(v);
  return w.str();
}

inline RpcAnswer parse_rpc_answer(std::string raw) {
  RpcAnswer a;
  a.raw = std::move(raw);
  const auto body = a.raw.find("\r\n\r\n");
  auto parsed = platform::json::parse_json(body == std::string::npos ? std::string_view() : std::string_view(a.raw).substr(body + 4));
  if (!parsed.ok()) {
    a.error_code = -1;  // no JSON-RPC answer at all (nothing listening, or a broken reply)
    a.error_message = "no JSON-RPC answer: " + a.raw;
    return a;
  }
  if (const auto* e = parsed->find("error"); e && !e->is_null()) {
    const auto* code = e->find("code");
    const auto* message = e->find("message");
    a.error_code = code ? (code->kind == platform::json::JsonValue::Kind::Int ? code->sint : static_cast<std::int64_t>(code->uint)) : 0;
    a.error_message = message ? message->string : a.raw;
    return a;
  }
  if (const auto* r = parsed->find("result")) a.result = *r;
  return a;
}

// A `getwalletstatus` answer of a wallet that has scanned up to the node's best block `best` and answers
// balances and sends again: at a tip it stored, the wallet is still locked while it rescans the recent
// blocks after a reorganisation.
inline bool wallet_at_node_tip(const RpcAnswer& status, const std::string& best) {
  if (!status.ok()) return false;
  const auto* tip = status.result.find("wallet_tip");
  const auto* full = status.result.find("fully_synced_height");
  const auto* locked = status.result.find("locked");
  return tip && tip->find("blockhash") && tip->find("blockhash")->string == best && full &&
         full->uint == tip->find("height")->uint && !status.result.find("sync_work_remaining") && locked &&
         locked->kind == platform::json::JsonValue::Kind::Bool && !locked->boolean;
}

// Asks `ask` again until it holds or `bound` has passed; between two tries `pace` waits for a sign of
// progress (new output of the program under test). True when `ask` held.
inline bool poll_until(std::chrono::milliseconds bound, const std::function<bool()>& ask,
                       const std::function<void()>& pace) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (ask()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pace();
  }
}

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
    miner = miner_address;
    norlad_process::Env env = place.overrides();
    env.emplace_back("NORLA_RPC__INDEXER_LISTEN_ADDR", indexer_address());
    if (!miner_address.empty()) env.emplace_back("NORLA_MINING__MINER_ADDRESS", miner_address);
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~Node() { stop(); }
  // A clean stop; `start` runs it again on the same ports, state and miner address.
  void stop() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
      process.reset();
    }
  }
  void restart() { start(miner); }
  std::string miner;
  std::string indexer_address() const { return "127.0.0.1:" + std::to_string(indexer_port); }
  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  // The whole HTTP answer of a call that must succeed.
  std::string call(const std::string& method, const std::string& params = "[]",
                   std::chrono::milliseconds bound = std::chrono::seconds(60)) const {
    const auto exchange = norlad_process::rpc_exchange(place.rpc_port, cookie(), method, params, bound);
    const std::string& answer = exchange.answer;
    if (answer.empty()) {
      // Whether anything listens there now tells a node that closed its port from one that stopped answering.
      const bool listening = norlad_test::RawConn(place.rpc_port).ok();
      throw std::runtime_error(method + " failed: " + exchange.failure + " (after " +
                               std::to_string(exchange.waited.count()) + " ms; port " + std::to_string(place.rpc_port) +
                               (listening ? " still accepts connections)" : " accepts no connection)") +
                               norlad_process::running_log_tails());
    }
    if (answer.find("HTTP/1.1 200") == std::string::npos || answer.find("\"error\":{") != std::string::npos)
      throw std::runtime_error(method + " failed: " + answer + norlad_process::running_log_tails());
    return answer;
  }
  // A call that may fail: its answer or error.
  RpcAnswer ask(const std::string& method, const std::string& params = "[]") const {
    return parse_rpc_answer(norlad_process::rpc_call(place.rpc_port, cookie(), method, params));
  }
  // The result of a call that must succeed.
  platform::json::JsonValue result(const std::string& method, const std::string& params = "[]") const {
    auto a = ask(method, params);
    if (!a.ok()) throw std::runtime_error(method + " " + params + " failed: " + a.raw + norlad_process::running_log_tails());
    return std::move(a.result);
  }
  std::string best_hash() const { return result("getbestblockhash").string; }
  std::uint32_t height() const { return static_cast<std::uint32_t>(result("getblockcount").uint); }
  // In calls of at most 200 blocks.
  void generate(int n) const {
    for (; n > 0; n -= 200)
      call("generate", std::string("[").append(std::to_string(std::min(n, 200))).append("]"),
           norlad_process::kMiningTimeout);
  }
};

// The node's regtest schedule: every upgrade at height 1.
constexpr std::string_view kNodeSchedule =
    "\"5ba81b19:1\", \"76b809bb:1\", \"2bb40e60:1\", \"f5b9230b:1\", \"e9ff75a6:1\", \"c2d6d0b4:1\", "
    "\"c8e71055:1\", \"4dec4df0:1\", \"5437f330:1\", \"37a5165b:1\", \"77190ad9:1\"";

// A loopback address for the wallet's RPC endpoint that clients (`kirrow rpc`) can find in the file.
inline std::string free_rpc_bind() { return "127.0.0.1:" + std::to_string(norlad_process::free_loopback_ports().first); }

// `extra_indexer` and `extra_external` are lines added to those sections.
inline void write_wallet_config(const TempDir& d, const Node& node, std::string_view nuparams = kNodeSchedule,
                                std::string_view extra_indexer = {}, std::string_view extra_external = {},
                                std::string_view rpc_bind = "127.0.0.1:0") {
  std::ofstream(d.path() / "kirrow.toml")
      << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"regtest\"\nregtest_nuparams = [" << nuparams
      << "]\n[database]\n[external]\n" << extra_external << "[features]\n"
         "as_of_version = \"0.1.0-beta.4\"\n[features.deprecated]\n[features.experimental]\n"
      << "[indexer]\n" << extra_indexer << "validator_address = \"127.0.0.1:" << node.place.rpc_port << "\"\n"
      << "validator_cookie_path = \"" << node.cookie().string() << "\"\n"
      << "[indexer.read_state_service]\ngrpc_address = \"" << node.indexer_address() << "\"\n"
      << "norla_state_path = \"" << (node.place.dir.path() / "state").string() << "\"\n"
      << "[keystore]\nrequire_backup = false\n[note_management]\n[rpc]\nbind = [\"" << rpc_bind << "\"]\n[sync]\n";
}

// A wallet created with the start-up commands (one account from a fresh phrase) and run with `kirrow start`
// against a node, on a JSON-RPC port of its own that stays the same across restarts. Its log is read in
// the background, so a busy wallet never blocks on it.
struct RunningWallet {
  TempDir dir;
  std::string rpc_bind = free_rpc_bind();
  std::unique_ptr<norlad_process::Process> process;
  std::string miner_address;  // the first account's transparent address

  static constexpr auto kStartBound = std::chrono::seconds(240);

  // Configuration, keys and the first account; the account's transparent address.
  std::string create(const Node& node) {
    write_wallet_config(dir, node, kNodeSchedule, {}, {}, rpc_bind);
    for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"}) {
      const auto o = run({"--datadir", dir.path().string(), cmd}, {});
      if (o.status != 0) throw std::runtime_error(std::string(cmd) + ": " + o.err);
    }
    const auto a = run({"--datadir", dir.path().string(), "regtest", "generate-account-and-miner-address"}, {});
    if (a.status != 0) throw std::runtime_error("generate-account-and-miner-address: " + a.err);
    miner_address = a.out.substr(0, a.out.find_first_of("\r\n"));
    return miner_address;
  }
  // `launcher`: a program and its arguments that run the wallet in turn (taskset, say).
  void start(const std::vector<std::string>& launcher = {}) {
    std::filesystem::create_directories(dir.path() / "tmp");
    auto env = norlad_process::child_environment(dir.path(), {{"TMPDIR", (dir.path() / "tmp").string()}});
    std::vector<std::string> args{"--datadir", dir.path().string(), "start"};
    if (!launcher.empty()) {
      args.insert(args.begin(), kirrow_binary());
      args.insert(args.begin(), launcher.begin() + 1, launcher.end());
    }
    process = std::make_unique<norlad_process::Process>(args, std::move(env),
                                                        launcher.empty() ? kirrow_binary() : launcher.front().c_str());
    if (!process->wait_for("Spawned Kirrow tasks", kStartBound))
      throw std::runtime_error("kirrow did not start:\n" + process->output());
  }
  // The exit status after `signal` (SIGKILL: a crash).
  int stop(int signal = SIGINT) {
    if (!process) return 0;
    const int status = process->stop(signal);
    last_output = process->output();
    process.reset();
    return status;
  }
  ~RunningWallet() {
    if (process) {
      EXPECT_EQ(stop(), 0) << last_output;
    }
  }
  RpcAnswer ask(const std::string& method, const std::string& params = "[]") const {
    const auto port = static_cast<std::uint16_t>(std::stoi(rpc_bind.substr(rpc_bind.rfind(':') + 1)));
    return parse_rpc_answer(norlad_process::rpc_call(port, dir.path() / ".cookie", method, params));
  }
  // Waits a little for the wallet to log something: the pace of a poll.
  void pace() const {
    if (process) process->wait_for_output_past(process->output_size(), std::chrono::milliseconds(250));
  }
  std::string log() const { return process ? process->output() : last_output; }
  std::string last_output;
};

}  // namespace kirrow_test
