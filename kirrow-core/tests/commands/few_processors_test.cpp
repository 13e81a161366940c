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
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "node_relay.hpp"
#include "platform/base64.hpp"
#include "platform/test_support/raw_http_client.hpp"

namespace few_processors_test {

using namespace std::chrono_literals;
using kirrow_test::edit_config;
using kirrow_test::Node;
using kirrow_test::NodeRelay;
using kirrow_test::RunningWallet;
using platform::json::JsonValue;

constexpr auto kSettle = 300s;       // a start and scan on one processor of a loaded shared machine
constexpr int kBurst = 50;           // calls of one kind at once
constexpr int kMixedEach = 20;       // calls of each kind in the mixed burst
constexpr int kMatureRewards = kBurst + kMixedEach + 11;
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

// Every call answered with HTTP 200; all but a refused send with a result. Reports the answers by kind;
// true when all were answered.
bool all_answered(const std::vector<Call>& calls, const std::vector<Heard>& heard, const std::string& round) {
  bool all = true;
  std::map<std::string, std::pair<int, double>> by_kind;  // answered, slowest
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Heard& h = heard[i];
    auto& [answered, slowest] = by_kind[calls[i].kind];
    slowest = std::max(slowest, h.secs);
    if (h.status != 200 || !h.answer) {
      ADD_FAILURE() << round << ": " << calls[i].method << " not answered after " << h.secs << " s: HTTP " << h.status
                    << (h.answer ? " " + h.answer->error_message : std::string());
      all = false;
      continue;
    }
    // A view of a transaction mined in a block the node's state view does not show yet is answered with
    // this error, as specified; the mixed round mines while it asks.
    const bool view_behind = calls[i].method == "z_viewtransaction" &&
                             h.answer->error_message == "Chain height unknown; please call `update_chain_tip`";
    if (!h.answer->ok() && !calls[i].may_refuse && !view_behind) {
      ADD_FAILURE() << round << ": " << calls[i].method << " failed: " << h.answer->error_message;
      all = false;
      continue;
    }
    ++answered;
  }
  for (const auto& [kind, a] : by_kind)
    std::printf("%s: %s answered %d, the slowest after %.1f s\n", round.c_str(), kind.c_str(), a.first, a.second);
  std::fflush(stdout);
  return all;
}


// The wallet at the node's tip and answering its balance calls ("locked" false once its sync reached it).
bool serves_at_tip(const RunningWallet& w, const Node& node) {
  const auto s = w.ask("getwalletstatus");
  if (!s.ok()) return false;
  const auto* tip = s.result.find("wallet_tip");
  const auto* locked = s.result.find("locked");
  return tip && tip->find("height") && tip->find("height")->uint == node.height() && locked &&
         locked->kind == JsonValue::Kind::Bool && !locked->boolean;
}

// One coin from the mining address to `to`; the id of the transaction the send stored (broadcast or
// not), empty when the send failed.
std::string sent_txid(const RunningWallet& w, const std::string& from, const std::string& to) {
  const auto op = w.ask("z_sendmany", "[\"" + from + "\", [{\"address\": \"" + to +
                                          "\", \"amount\": 1}], 1, null, \"AllowRevealedSenders\"]");
  if (!op.ok()) return {};
  std::string txid;
  kirrow_test::poll_until(
      kSettle,
      [&] {
        const auto r = w.ask("z_getoperationresult", "[[\"" + op.result.string + "\"]]");
        if (!r.ok() || r.result.array.empty()) return false;
        const auto* result = r.result.array[0].find("result");
        if (result && result->find("txid")) txid = result->find("txid")->string;
        return true;
      },
      [&] { w.pace(); });
  return txid;
}

void run_on(std::size_t processors) {
  Node node{Node::Deferred{}};
  RunningWallet w;
  const std::string miner = w.create(node);
  // A wedged call is one that never ends; the wallet's own limit is set past any slow answer on a loaded
  // machine, so that only a wedge is reported as one.
  edit_config(w, "[rpc]\n", "[rpc]\ntimeout = 180\n");
  node.start(miner);
  node.generate(100 + kMatureRewards);
  const std::string cpus = processor_list(processors);
  std::printf("the wallet runs on processors %s\n", cpus.c_str());
  w.start({"/usr/bin/taskset", "-c", cpus});
  auto at_tip = [&] { return serves_at_tip(w, node); };
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, at_tip, [&] { w.pace(); })) << w.log();

  const auto accounts = w.ask("z_listaccounts");
  ASSERT_TRUE(accounts.ok() && !accounts.result.array.empty()) << accounts.raw;
  const std::string account = accounts.result.array[0].find("account_uuid")->string;
  const auto to = w.ask("z_getaddressforaccount", "[\"" + account + "\", [\"tesmara\", \"velmont\"]]");
  ASSERT_TRUE(to.ok()) << to.raw;
  const std::string address = to.result.find("address")->string;
  // A transaction the wallet made and stored whole, for the views.
  const std::string own_txid = sent_txid(w, miner, address);
  ASSERT_FALSE(own_txid.empty()) << w.log();

  const std::vector<Call> kinds[] = {
      {{"listings", "z_listunspent", "[]"},
       {"listings", "z_listtransactions", "[]"},
       {"listings", "z_listaccounts", "[]"},
       {"listings", "listaddresses", "[]"}},
      {{"views", "z_viewtransaction", "[\"" + own_txid + "\"]"}},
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
    // A wedged wallet answers nothing more: the first burst that shows it ends the test.
    ASSERT_TRUE(all_answered(calls, burst(w, calls), std::to_string(kBurst) + " at once"));
  }
  // New blocks meanwhile: the sync stores them and the re-send pass asks the node about the sends.
  node.generate(2);
  std::vector<Call> mixed;
  for (const auto& kind : kinds) {
    const auto calls = of_kind(kind, kMixedEach);
    mixed.insert(mixed.end(), calls.begin(), calls.end());
  }
  std::rotate(mixed.begin(), mixed.begin() + static_cast<std::ptrdiff_t>(mixed.size() / 3), mixed.end());
  ASSERT_TRUE(all_answered(mixed, burst(w, mixed), "mixed"));

  // The wallet answers after, and its sends go through one by one (the rest are still queued when it stops).
  EXPECT_TRUE(w.ask("getwalletstatus").ok());
  std::size_t sent = 0;
  auto one_sent = [&] {
    const auto ops = w.ask("z_getoperationstatus", "[[]]");
    if (!ops.ok()) return false;
    sent = 0;
    for (const auto& r : ops.result.array)
      if (const auto* s = r.find("status"); s && s->string == "success") ++sent;
    return sent > 0;
  };
  EXPECT_TRUE(kirrow_test::poll_until(kSettle, one_sent, [&] { w.pace(); })) << w.ask("z_getoperationstatus", "[[]]").raw;
  std::printf("%zu sends succeeded so far\n", sent);
  std::fflush(stdout);
  node.generate(1);
  EXPECT_TRUE(kirrow_test::poll_until(kSettle, at_tip, [&] { w.pace(); })) << w.log();
  EXPECT_TRUE(w.ask("z_gettotalbalance", "[1, true]").ok());
  std::fflush(stdout);
}

TEST(FewProcessors, OneProcessorAnswersEveryCall) { run_on(1); }

TEST(FewProcessors, ThreeProcessorsAnswerEveryCall) { run_on(3); }

// The re-send pass waiting on a node that keeps its broadcast: views are answered meanwhile, however many
// come at once, and the transaction reaches the node once it answers.
TEST(FewProcessors, ViewsAreAnsweredWhileTheResendPassWaitsOnTheNode) {
  Node node{Node::Deferred{}};
  NodeRelay relay(node.place.rpc_port);  // outlives the wallet
  RunningWallet w;
  const std::string miner = w.create(node);
  edit_config(w, "[rpc]\n", "[rpc]\ntimeout = 180\n");
  node.start(miner);
  kirrow_test::route_through(w, node, relay);
  node.generate(101);
  w.start({"/usr/bin/taskset", "-c", processor_list(3)});
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, [&] { return serves_at_tip(w, node); }, [&] { w.pace(); }))
      << w.log();
  const auto accounts = w.ask("z_listaccounts");
  ASSERT_TRUE(accounts.ok() && !accounts.result.array.empty()) << accounts.raw;
  const auto to = w.ask("z_getaddressforaccount",
                        "[\"" + accounts.result.array[0].find("account_uuid")->string + "\", [\"tesmara\", \"velmont\"]]");
  ASSERT_TRUE(to.ok()) << to.raw;

  // A send the node never hears of: stored, and left to the re-send pass.
  relay.set(NodeRelay::Broadcasts::Drop);
  const std::string txid = sent_txid(w, miner, to.result.find("address")->string);
  ASSERT_FALSE(txid.empty()) << "the send failed";

  // The next block has the pass broadcast it again, and the node keeps it waiting.
  relay.set(NodeRelay::Broadcasts::Hold);
  node.generate(1);
  ASSERT_TRUE(relay.wait_held(kSettle)) << w.log();
  const std::vector<Call> views(10, Call{"views", "z_viewtransaction", "[\"" + txid + "\"]"});
  const auto heard = burst(w, views);
  EXPECT_EQ(relay.held(), 1) << "the views were answered only once the node let the pass go";
  EXPECT_TRUE(all_answered(views, heard, "while the pass waits"));

  relay.set(NodeRelay::Broadcasts::Pass);
  EXPECT_TRUE(kirrow_test::poll_until(kSettle, [&] { return node.ask("getrawtransaction", "[\"" + txid + "\"]").ok(); },
                                      [&] { w.pace(); }))
      << w.log();
}

}  // namespace few_processors_test
