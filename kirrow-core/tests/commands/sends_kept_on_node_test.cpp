// A running wallet (`kirrow start` against a real regtest `norlad`) keeps its own sends on the node: the
// node killed while a send is made, the node restarted with the send in its mempool (after the wallet listed
// it there, and before), the block that mined
// the send disconnected, a try to hand it over that found no node, and one that got no answer with no block
// coming after it. Each time the send's answer is its txid, the running wallet hands the transaction to the
// node again, and the node's chain ends up holding it exactly once, with the wallet's balances those of a
// ledger computed from the node.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "node_ledger.hpp"
#include "node_relay.hpp"

namespace {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::NodeLedger;
using kirrow_test::RpcAnswer;
using kirrow_test::RunningWallet;
using platform::json::JsonValue;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kSettle = 300s;
// A node back (or a new tip) must be followed by the re-send within about a minute; the bound allows for a
// loaded machine.
constexpr auto kResend = 90s;
using kirrow_test::amount_text;
using kirrow_test::kCoin;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

struct Wallet {
  Node node{Node::Deferred{}};
  // Set before the start: the wallet reaches the node through it. It outlives the wallet.
  std::unique_ptr<kirrow_test::NodeRelay> relay;
  RunningWallet wallet;
  std::string taddr;
  NodeLedger ledger{node};

  // A node of 101 blocks paying the wallet, and the wallet started and synced to it.
  void start_synced() {
    taddr = wallet.create(node);
    node.start(taddr);
    if (relay) kirrow_test::route_through(wallet, node, *relay);
    ledger.account("A", {taddr});
    node.generate(101);
    wallet.start();
    wait_synced();
  }
  bool synced(std::string* last) {
    const auto s = wallet.ask("getwalletstatus");
    if (last) *last = s.raw;
    return kirrow_test::wallet_at_node_tip(s, node.best_hash());
  }
  void wait_synced() {
    std::string last;
    ASSERT_TRUE(kirrow_test::poll_until(kSettle, [&] { return synced(&last); }, [&] { wallet.pace(); }))
        << "the wallet did not reach the node's tip: " << last;
  }
  // A wallet call that must answer; answers of a wallet still catching up are asked again.
  JsonValue call(const std::string& method, const std::string& params = "[]") {
    RpcAnswer r;
    kirrow_test::poll_until(kSettle, [&] { r = wallet.ask(method, params); return r.ok() || r.error_code != -10; },
                            [&] { wallet.pace(); });
    if (!r.ok()) throw std::runtime_error(method + " " + params + ": " + r.raw);
    return r.result;
  }
  // A send that succeeded and waits in the node's mempool, entered in the ledger: its txid in `txid`.
  void send_into_mempool(std::string& txid) {
    const auto done = outcome(send());
    ASSERT_EQ(done.find("status")->string, "success") << kirrow_test::json_text(done);
    txid = done.find("result")->find("txid")->string;
    ledger.sent(txid, "A", {{"A", kCoin}});
    ASSERT_EQ(mempool(), std::set<std::string>{txid});
  }
  // z_sendmany of 1 from the mined address to the wallet's own shielded address; the operation id.
  std::string send() {
    const std::string account = call("z_listaccounts").array.at(0).find("account_uuid")->string;
    // Shielded receivers only: about one key in a hundred has no unused transparent index in its window
    // that can also carry a Velmont receiver.
    const std::string to =
        call("z_getaddressforaccount", "[\"" + account + "\",[\"tesmara\",\"velmont\"]]").find("address")->string;
    const auto opid =
        call("z_sendmany", "[\"" + taddr + "\",[{\"address\":\"" + to + "\",\"amount\":1}],1,null,\"AllowRevealedSenders\"]");
    if (opid.kind != JsonValue::Kind::String) throw std::runtime_error("z_sendmany: " + kirrow_test::json_text(opid));
    return opid.string;
  }
  // The operation's final entry, once it has one.
  JsonValue outcome(const std::string& opid) {
    JsonValue last;
    const bool ended = kirrow_test::poll_until(
        kSettle,
        [&] {
          last = call("z_getoperationresult", "[[\"" + opid + "\"]]");
          return !last.array.empty();
        },
        [&] { wallet.pace(); });
    if (!ended) throw std::runtime_error("the operation did not end");
    return last.array.at(0);
  }
  std::set<std::string> mempool() const {
    std::set<std::string> out;
    for (const auto& id : node.result("getrawmempool").array) out.insert(id.string);
    return out;
  }
  void wait_in_mempool(const std::string& txid) {
    ASSERT_TRUE(kirrow_test::poll_until(kResend, [&] { return mempool().contains(txid); }, [&] { wallet.pace(); }))
        << "the running wallet did not hand " << txid << " to the node again:\n" << wallet.log();
  }
  // Mined: the node's chain holds `txid` and no other payment of the wallet, and every balance the wallet
  // reports is the node's.
  void expect_paid_once(const std::string& txid) {
    std::set<std::string> payments;
    for (const auto& t : ledger.transactions())
      if (!t.coinbase) payments.insert(t.txid);
    EXPECT_EQ(payments, std::set<std::string>{txid});
    // An unregistered shielded flow (a second payment) would throw here.
    const auto held = ledger.holdings().at("A");
    const auto total = call("z_gettotalbalance", "[1,true]");
    EXPECT_EQ(amount_text(total.find("transparent")), static_cast<std::int64_t>(held.transparent()))
        << kirrow_test::json_text(total);
    EXPECT_EQ(amount_text(total.find("private")), held.shielded_total()) << kirrow_test::json_text(total);
    EXPECT_GE(held.shielded_total(), kCoin) << "the one payment of 1 to the wallet's own shielded address";
  }
  std::string status_of(const std::string& txid) {
    const auto* s = call("z_viewtransaction", "[\"" + txid + "\"]").find("status");
    return s ? s->string : std::string();
  }
};

// The node is stopped at once after z_sendmany, while the wallet proves. The send answers its txid (the
// transaction is stored: if its broadcast found no node, it goes out once the node is back), the restarted
// node gets it from the running wallet, and after a wallet restart it is mined once.
TEST(SendsKeptOnNode, TheNodeKilledDuringASend) {
  Wallet w;
  w.start_synced();
  if (HasFatalFailure()) return;
  const std::string opid = w.send();
  // SIGTERM: the node goes at once but keeps its chain (killed outright it restarts without its newest
  // blocks, which it holds in memory only, and the send's inputs with them).
  w.node.process->stop(SIGTERM);
  w.node.process.reset();

  const auto done = w.outcome(opid);
  ASSERT_EQ(done.find("status")->string, "success") << kirrow_test::json_text(done);
  const auto* result = done.find("result");
  ASSERT_NE(result, nullptr);
  ASSERT_NE(result->find("txid"), nullptr) << kirrow_test::json_text(done);
  const std::string txid = result->find("txid")->string;
  EXPECT_TRUE(result->find("broadcast")->boolean);
  w.ledger.sent(txid, "A", {{"A", kCoin}});
  // Pending, whichever way its broadcast went.
  EXPECT_EQ(w.status_of(txid), "waiting");
  const std::string unreachable = "The node could not be reached; transaction " + txid + " is stored";
  // Which of the two the kill hit is the machine's timing; both end in the same place.
  std::fprintf(stderr, "the broadcast %s\n",
               w.wallet.log().find(unreachable) != std::string::npos ? "found no node" : "came before the kill");
  EXPECT_LE(count_of(w.wallet.log(), unreachable), 1u) << w.wallet.log();

  w.node.restart();
  w.wait_in_mempool(txid);
  if (HasFatalFailure()) return;
  EXPECT_EQ(count_of(w.wallet.log(), "Broadcasting stored transaction " + txid + " again"), 1u) << w.wallet.log();

  // The wallet restarted: nothing to send, as the node holds it; mined once.
  ASSERT_EQ(w.wallet.stop(), 0) << w.wallet.last_output;
  w.wallet.start();
  w.wait_synced();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.wallet.log().find("Broadcasting stored transaction"), std::string::npos) << w.wallet.log();
  w.node.generate(1);
  w.wait_synced();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.status_of(txid), "mined");
  EXPECT_TRUE(w.mempool().empty());
  w.expect_paid_once(txid);
}

// A send in the node's mempool is lost when the node restarts, and a send mined in a block that the node
// then disconnects is dropped with it: both times the running wallet hands it to the node again.
TEST(SendsKeptOnNode, ASendTheNodeLostIsSentAgainByTheRunningWallet) {
  Wallet w;
  w.start_synced();
  if (HasFatalFailure()) return;
  std::string txid;
  w.send_into_mempool(txid);
  if (HasFatalFailure()) return;

  // The wallet has seen the send in the node's mempool (a restart before that leaves it nothing to miss
  // until the next block); then the node restarts with an empty mempool.
  const std::string scanned = "Scanning mempool tx " + txid;
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, [&] { return w.wallet.log().find(scanned) != std::string::npos; },
                                      [&] { w.wallet.pace(); }))
      << w.wallet.log();
  w.node.stop();
  w.node.restart();
  ASSERT_TRUE(w.mempool().empty()) << "the node kept its mempool";
  w.wait_in_mempool(txid);
  if (HasFatalFailure()) return;
  const std::string resent = "Broadcasting stored transaction " + txid + " again";
  EXPECT_EQ(count_of(w.wallet.log(), resent), 1u) << w.wallet.log();

  // Mined, then its block is disconnected.
  w.node.generate(1);
  w.wait_synced();
  if (HasFatalFailure()) return;
  ASSERT_EQ(w.status_of(txid), "mined");
  const std::string block = w.node.best_hash();
  w.node.call("invalidateblock", "[\"" + block + "\"]");
  w.wait_in_mempool(txid);
  if (HasFatalFailure()) return;
  EXPECT_EQ(count_of(w.wallet.log(), resent), 2u) << w.wallet.log();
  w.wait_synced();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.status_of(txid), "waiting");

  // Mined on the new branch: once.
  w.node.generate(1);
  w.wait_synced();
  if (HasFatalFailure()) return;
  EXPECT_NE(w.node.best_hash(), block);
  EXPECT_EQ(w.status_of(txid), "mined");
  w.expect_paid_once(txid);
  EXPECT_EQ(count_of(w.wallet.log(), resent), 2u) << "nothing sent once the node holds it";
}

// The node restarts with the send in its mempool before the wallet's mempool listing has seen it there: each
// of the wallet's listings, the one before the send and the one after the restart, finds the mempool empty.
// The follower's stream, which broke with the node, tells the wallet, and the running wallet hands the
// send to the new node with no new block.
TEST(SendsKeptOnNode, ASendTheNodeLostBeforeTheWalletListedItIsSentAgain) {
  Wallet w;
  w.relay = std::make_unique<kirrow_test::NodeRelay>(w.node.place.rpc_port, w.node.cookie());
  w.start_synced();
  if (HasFatalFailure()) return;

  // The wallet's next mempool listing waits in the relay until the node has restarted.
  w.relay->hold_listings(true);
  ASSERT_TRUE(w.relay->wait_listing_held(std::chrono::duration_cast<std::chrono::seconds>(kSettle))) << w.wallet.log();
  std::string txid;
  w.send_into_mempool(txid);
  if (HasFatalFailure()) return;
  const std::uint32_t height = w.node.height();
  w.node.stop();
  w.node.restart();
  ASSERT_TRUE(w.mempool().empty()) << "the node kept its mempool";
  ASSERT_EQ(w.wallet.log().find("Scanning mempool tx " + txid), std::string::npos)
      << "the wallet listed the send before the restart:\n" << w.wallet.log();
  w.relay->hold_listings(false);

  w.wait_in_mempool(txid);
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.node.height(), height);
  EXPECT_EQ(count_of(w.wallet.log(), "Broadcasting stored transaction " + txid + " again"), 1u) << w.wallet.log();
  w.node.generate(1);
  w.wait_synced();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.status_of(txid), "mined");
  w.expect_paid_once(txid);
}

// The node restarts without the send while the wallet cannot reach it, and the pass the next block wakes
// leaves the send unsent. A later pass, once the node is where the wallet looks again, sends it, with no
// new block to wake it, and it is mined once.
TEST(SendsKeptOnNode, ASendAPassLeftUnsentGoesOutOnALaterPass) {
  Wallet w;
  w.start_synced();
  if (HasFatalFailure()) return;
  std::string txid;
  w.send_into_mempool(txid);
  if (HasFatalFailure()) return;

  // The node restarts with an empty mempool and its JSON-RPC on another port: the wallet follows its new
  // block through the indexer service, and the pass that block wakes finds no node to hand the send to.
  const auto rpc_port = w.node.place.rpc_port;
  w.node.stop();
  w.node.place.rpc_port = norlad_process::free_loopback_ports().first;
  w.node.restart();
  ASSERT_TRUE(w.mempool().empty()) << "the node kept its mempool";
  w.node.generate(1);
  const std::string failed = "could not broadcast transaction " + txid + " again; trying again after the next block";
  ASSERT_TRUE(kirrow_test::poll_until(kResend, [&] { return w.wallet.log().find(failed) != std::string::npos; },
                                      [&] { w.wallet.pace(); }))
      << "no pass tried the send while the node could not be reached:\n" << w.wallet.log();
  ASSERT_TRUE(w.mempool().empty());

  // Back where the wallet looks for it.
  w.node.stop();
  w.node.place.rpc_port = rpc_port;
  w.node.restart();
  w.wait_in_mempool(txid);
  if (HasFatalFailure()) return;
  // The wallet names the send once the node has answered, which can come after the node shows it.
  const std::string broadcast = "Broadcast stored transaction " + txid + " again";
  EXPECT_TRUE(kirrow_test::poll_until(kResend, [&] { return count_of(w.wallet.log(), broadcast) > 0; },
                                      [&] { w.wallet.pace(); }))
      << w.wallet.log();
  EXPECT_EQ(count_of(w.wallet.log(), broadcast), 1u) << w.wallet.log();
  w.node.generate(1);
  w.wait_synced();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.status_of(txid), "mined");
  w.expect_paid_once(txid);
}

// A send the node did not take, and the running pass's next try at it that has no answer from the node
// either: with no new block, no return of the node and nothing else to wake the pass, the pass tries it
// again after a while, and it reaches the node and is mined once.
TEST(SendsKeptOnNode, ASendAPassCouldNotHandOverIsTriedAgainWithNoNewBlock) {
  Wallet w;
  w.relay = std::make_unique<kirrow_test::NodeRelay>(w.node.place.rpc_port);
  w.start_synced();
  if (HasFatalFailure()) return;

  // The send's own broadcast is dropped with its connection: the transaction is stored, unsent.
  w.relay->set(kirrow_test::NodeRelay::Broadcasts::Drop);
  const auto done = w.outcome(w.send());
  ASSERT_EQ(done.find("status")->string, "success") << kirrow_test::json_text(done);
  const std::string txid = done.find("result")->find("txid")->string;
  w.ledger.sent(txid, "A", {{"A", kCoin}});
  ASSERT_GE(w.relay->dropped(), 1) << w.wallet.log();
  ASSERT_TRUE(w.mempool().empty());

  // The pass the next block wakes gets no answer either.
  const int before = w.relay->dropped();
  w.node.generate(1);
  w.wait_synced();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kirrow_test::poll_until(kResend, [&] { return w.relay->dropped() > before; }, [&] { w.wallet.pace(); }))
      << "no pass tried the send after the block:\n" << w.wallet.log();
  // Any pass that wake-ups of the block still have in store gets no answer either: from here on no block
  // is mined and the node stays where the wallet reaches it.
  const auto settle = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < settle) w.wallet.pace();
  ASSERT_TRUE(w.mempool().empty());
  const std::uint32_t height = w.node.height();
  w.relay->set(kirrow_test::NodeRelay::Broadcasts::Pass);

  // The kept send is tried again on its own (after the pass's retry interval of 15 s).
  const auto passed = std::chrono::steady_clock::now();
  ASSERT_TRUE(kirrow_test::poll_until(60s, [&] { return w.mempool().contains(txid); }, [&] { w.wallet.pace(); }))
      << "the kept send was not tried again without a new block:\n" << w.wallet.log();
  std::fprintf(stderr, "the send reached the node %.1f s after its broadcasts went through again\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - passed).count());
  EXPECT_EQ(w.node.height(), height);
  const std::string broadcast = "Broadcast stored transaction " + txid + " again";
  EXPECT_TRUE(kirrow_test::poll_until(kResend, [&] { return count_of(w.wallet.log(), broadcast) > 0; },
                                      [&] { w.wallet.pace(); }))
      << w.wallet.log();

  w.node.generate(1);
  w.wait_synced();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.status_of(txid), "mined");
  w.expect_paid_once(txid);
}

}  // namespace
