// The running wallet on small machines (a regtest node and `kirrow start` limited with taskset to one
// processor and to three): it starts and syncs, and bursts of concurrent calls of each kind (listings,
// z_viewtransaction, balances, z_sendmany; then all kinds mixed) are every one answered, while its sends
// are proven and its re-send pass asks the node after each new block. A call that held a database
// connection while it waited for another (or the long-running tasks keeping their connections out of
// what the calls borrow) wedged such a wallet for good: every later call then timed out.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base64.hpp"
#include "platform/test_support/raw_http_client.hpp"
#include "start_node.hpp"

namespace few_processors_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::RunningWallet;
using platform::json::JsonValue;

constexpr auto kSettle = 300s;       // a start and scan on one processor of a loaded shared machine
constexpr int kBurst = 50;           // calls of one kind at once
constexpr int kMixedEach = 20;       // calls of each kind in the mixed burst
constexpr int kMatureRewards = kBurst + kMixedEach + 10;
constexpr int kAnswerBoundMs = 240'000;  // far past the wallet's own time limit: a wedged call never ends

// The last `n` processors this process may use, as taskset's list.
std::string processor_list(std::size_t n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) allowed.push_back(c);
  n = std::min(n, allowed.size());
  std::string out;
  for (std::size_t i = allowed.size() - n; i < allowed.size(); ++i) {
    if (!out.empty()) out += ',';
    out += std::to_string(allowed[i]);
  }
  return out;
}

std::string call_request(const RunningWallet& w, const std::string& method, const std::string& params) {
  std::ifstream in(w.dir.path() / ".cookie");
  std::string cookie;
  std::getline(in, cookie);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
         platform::base64_encode(cookie) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Call {
  std::string kind;
  std::string method;
  std::string params;
  bool may_refuse = false;  // a send may be refused (its inputs taken by another); it must still be answered
};

struct Heard {
  int status = 0;  // 0: no HTTP answer at all
  std::optional<kirrow_test::RpcAnswer> answer;
  double secs = 0;
};

// Every call on a connection of its own, all sent at once.
std::vector<Heard> burst(const RunningWallet& w, const std::vector<Call>& calls) {
  const auto port = static_cast<std::uint16_t>(std::stoi(w.rpc_bind.substr(w.rpc_bind.rfind(':') + 1)));
  std::vector<Heard> heard(calls.size());
  std::latch go(static_cast<std::ptrdiff_t>(calls.size()));
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    clients.emplace_back([&, i, request = call_request(w, calls[i].method, calls[i].params)] {
      go.arrive_and_wait();
      const auto began = std::chrono::steady_clock::now();
      norlad_test::RawConn c(port);
      if (!c.ok()) return;
      c.send(request);
      const std::string raw = c.read_response(kAnswerBoundMs);
      heard[i].secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      if (const auto reply = norlad_test::parse_reply(raw)) {
        heard[i].status = reply->status;
        heard[i].answer = kirrow_test::parse_rpc_answer(raw);
      }
    });
  }
  for (auto& t : clients) t.join();
  return heard;
}

// Every call answered with HTTP 200; all but a refused send with a result. Reports the answers by kind.
void expect_all_answered(const std::vector<Call>& calls, const std::vector<Heard>& heard, const std::string& round) {
  std::map<std::string, std::pair<int, double>> by_kind;  // answered, slowest
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Heard& h = heard[i];
    auto& [answered, slowest] = by_kind[calls[i].kind];
    slowest = std::max(slowest, h.secs);
    if (h.status != 200 || !h.answer) {
      ADD_FAILURE() << round << ": " << calls[i].method << " not answered after " << h.secs << " s: HTTP " << h.status
                    << (h.answer ? " " + h.answer->error_message : std::string());
      continue;
    }
    if (!h.answer->ok() && !calls[i].may_refuse) {
      ADD_FAILURE() << round << ": " << calls[i].method << " failed: " << h.answer->error_message;
      continue;
    }
    ++answered;
  }
  for (const auto& [kind, a] : by_kind)
    std::printf("%s: %s answered %d, the slowest after %.1f s\n", round.c_str(), kind.c_str(), a.first, a.second);
}

void run_on(std::size_t processors) {
  Node node{Node::Deferred{}};
  RunningWallet w;
  const std::string miner = w.create(node);
  {
    // A wedged call is one that never ends; the wallet's own limit is set past any slow answer on a
    // loaded machine, so that only a wedge is reported as one.
    std::ifstream in(w.dir.path() / "kirrow.toml");
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    config.replace(config.find("[rpc]\n"), 6, "[rpc]\ntimeout = 180\n");
    std::ofstream(w.dir.path() / "kirrow.toml") << config;
  }
  node.start(miner);
  node.generate(100 + kMatureRewards);
  const std::string cpus = processor_list(processors);
  std::printf("the wallet runs on processors %s\n", cpus.c_str());
  w.start({"/usr/bin/taskset", "-c", cpus});
  auto at_tip = [&] {
    const auto s = w.ask("getwalletstatus");
    if (!s.ok()) return false;
    const auto* tip = s.result.find("wallet_tip");
    const auto* locked = s.result.find("locked");
    return tip && tip->find("height") && tip->find("height")->uint == node.height() && locked &&
           locked->kind == JsonValue::Kind::Bool && !locked->boolean;
  };
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, at_tip, [&] { w.pace(); })) << w.log();

  const auto accounts = w.ask("z_listaccounts");
  ASSERT_TRUE(accounts.ok() && !accounts.result.array.empty()) << accounts.raw;
  const std::string account = accounts.result.array[0].find("account_uuid")->string;
  const auto to = w.ask("z_getaddressforaccount", "[\"" + account + "\", [\"tesmara\", \"velmont\"]]");
  ASSERT_TRUE(to.ok()) << to.raw;
  const std::string address = to.result.find("address")->string;
  const auto block = node.result("getblock", "[\"1\", 1]");
  const std::string reward_txid = block.find("tx")->array[0].string;

  const std::vector<Call> kinds[] = {
      {{"listings", "z_listunspent", "[]"},
       {"listings", "z_listtransactions", "[]"},
       {"listings", "z_listaccounts", "[]"},
       {"listings", "listaddresses", "[]"}},
      {{"views", "z_viewtransaction", "[\"" + reward_txid + "\"]"}},
      {{"balances", "z_gettotalbalance", "[1, true]"}, {"balances", "z_getbalances", "[1]"}},
      {{"sends", "z_sendmany",
        "[\"" + miner + "\", [{\"address\": \"" + address + "\", \"amount\": 1}], 1, null, \"AllowRevealedSenders\"]",
        true}},
  };
  auto of_kind = [](const std::vector<Call>& kind, int n) {
    std::vector<Call> calls;
    for (int i = 0; i < n; ++i) calls.push_back(kind[static_cast<std::size_t>(i) % kind.size()]);
    return calls;
  };
  for (const auto& kind : kinds) {
    const auto calls = of_kind(kind, kBurst);
    expect_all_answered(calls, burst(w, calls), std::to_string(kBurst) + " at once");
  }
  // New blocks meanwhile: the sync stores them and the re-send pass asks the node about the sends.
  node.generate(2);
  std::vector<Call> mixed;
  for (const auto& kind : kinds) {
    const auto calls = of_kind(kind, kMixedEach);
    mixed.insert(mixed.end(), calls.begin(), calls.end());
  }
  std::rotate(mixed.begin(), mixed.begin() + static_cast<std::ptrdiff_t>(mixed.size() / 3), mixed.end());
  expect_all_answered(mixed, burst(w, mixed), "mixed");

  // The wallet answers after, and finishes every send it took.
  EXPECT_TRUE(w.ask("getwalletstatus").ok());
  auto settled = [&] {
    const auto ops = w.ask("z_listoperationids");
    if (!ops.ok()) return false;
    for (const auto& s : {"queued", "executing"}) {
      const auto left = w.ask("z_listoperationids", std::string("[\"") + s + "\"]");
      if (!left.ok() || !left.result.array.empty()) return false;
    }
    return true;
  };
  EXPECT_TRUE(kirrow_test::poll_until(600s, settled, [&] { w.pace(); })) << w.ask("z_getoperationstatus").raw;
  const auto results = w.ask("z_getoperationresult");
  ASSERT_TRUE(results.ok()) << results.raw;
  std::size_t sent = 0;
  for (const auto& r : results.result.array)
    if (const auto* s = r.find("status"); s && s->string == "success") ++sent;
  std::printf("%zu sends succeeded of %zu\n", sent, results.result.array.size());
  EXPECT_GT(sent, 0u);
  node.generate(1);
  EXPECT_TRUE(kirrow_test::poll_until(kSettle, at_tip, [&] { w.pace(); })) << w.log();
}

TEST(FewProcessors, OneProcessorAnswersEveryCall) { run_on(1); }

TEST(FewProcessors, ThreeProcessorsAnswerEveryCall) { run_on(3); }

}  // namespace few_processors_test
