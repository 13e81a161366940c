#pragma once
// Two running wallets beside one regtest node, for the tests that follow money through both: the waits,
// the calls that must answer, the amounts as dribs and the named steps that a failure names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "node_ledger.hpp"

namespace kirrow_test {

inline constexpr auto kSettle = std::chrono::seconds(180);  // a wallet scanning new blocks on a loaded shared machine
inline constexpr auto kFollow = std::chrono::seconds(20);   // a change of the node's tip must be followed within seconds

// A text as a JSON string parameter (the texts here need no escaping).
inline std::string as_param(const std::string& s) { return "\"" + s + "\""; }

inline std::uint64_t drib(const platform::json::JsonValue* v) {
  if (!v) return 0;
  if (const auto* d = v->find("valueDrib")) return d->uint;
  return 0;
}


// One flow: its failures name it, and a fatal one (an assertion, or a node call that failed) ends only
// this step.
inline void step(const std::string& name, const std::function<void()>& body) {
  SCOPED_TRACE(name);
  const int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  const auto started = std::chrono::steady_clock::now();
  try {
    body();
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
  }
  const int failures = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() - failures_before;
  std::fprintf(stderr, "[ %s ] %s (%lld s)\n", failures == 0 ? "passed" : "FAILED", name.c_str(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()));
}

// The two wallets and the node, with the test's names for the accounts.
struct TwoWallets {
  Node node{Node::Deferred{}};
  RunningWallet a, b;
  NodeLedger ledger{node};
  std::map<std::string, std::string> uuid;      // account name -> uuid
  std::map<std::string, RunningWallet*> owner;  // account name -> its wallet
  std::map<std::string, std::string> shielded;  // account name -> an address with only an action receiver

  std::vector<RunningWallet*> wallets() { return {&a, &b}; }
  const char* name_of(const RunningWallet& w) const { return &w == &a ? "A" : "B"; }

  // The wallet's tip is the node's best block, fully scanned, nothing left to scan.
  bool synced(RunningWallet& w, std::string* last = nullptr) {
    const auto s = w.ask("getwalletstatus");
    if (last) *last = s.raw;
    return wallet_at_node_tip(s, node.best_hash());
  }
  // A wallet that once failed to reach the tip is given only seconds later on, so that a stuck wallet
  // fails each later check quickly instead of stretching the run.
  std::set<RunningWallet*> stuck;
  // The end of a wallet's log, for a failure that needs it.
  static std::string log_tail(const RunningWallet& w) {
    const std::string all = w.log();
    constexpr std::size_t kTail = 6000;
    return all.size() > kTail ? all.substr(all.size() - kTail) : all;
  }
  bool wait_synced(RunningWallet& w, std::chrono::milliseconds bound = kSettle) {
    std::string last;
    if (stuck.contains(&w)) bound = std::min<std::chrono::milliseconds>(bound, kFollow);
    const bool ok = poll_until(bound, [&] { return synced(w, &last); }, [&] { w.pace(); });
    EXPECT_TRUE(ok) << "wallet " << name_of(w) << " did not reach the node's tip " << node.height() << " " << node.best_hash()
                    << ": " << last << (stuck.contains(&w) ? std::string() : "\nthe wallet's latest log:\n" + log_tail(w));
    if (ok) stuck.erase(&w);
    else stuck.insert(&w);
    return ok;
  }
  void mine(int n) {
    node.generate(n);
    for (auto* w : wallets()) wait_synced(*w);
  }

  // A wallet call that must answer; answers of a wallet still catching up are asked again.
  platform::json::JsonValue call(RunningWallet& w, const std::string& method, const std::string& params = "[]") {
    RpcAnswer r;
    poll_until(
        stuck.contains(&w) ? std::chrono::milliseconds(kFollow) : std::chrono::milliseconds(std::chrono::seconds(60)),
        [&] {
          r = w.ask(method, params);
          return r.ok() || r.error_code != -10;
        },
        [&] { w.pace(); });
    // No answer at all: where the wallet's threads were held says why.
    EXPECT_TRUE(r.ok()) << method << " " << params << ": " << r.raw
                        << (r.raw.empty() && w.process ? "\n" + norlad_process::Process::thread_stacks(w.process->pid()) : "")
                        << (r.ok() ? std::string() : norlad_process::running_log_tails());
    return r.result;
  }
  // A member of a call's answer that must be there.
  std::string text_of(RunningWallet& w, const platform::json::JsonValue& v, const char* member) {
    const auto* m = v.find(member);
    EXPECT_TRUE(m) << member << " missing in " << json_text(v) << " (wallet " << name_of(w) << ")";
    return m ? m->string : std::string();
  }
};

}  // namespace kirrow_test
