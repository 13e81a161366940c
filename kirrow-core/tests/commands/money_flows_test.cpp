// The money flows a user makes, with the real programs: one regtest node mining to wallet A, two running
// wallets. After each flow every balance each wallet reports (z_getbalances, z_gettotalbalance,
// z_getbalanceforaccount) is compared with a ledger computed from the node alone. One scenario, each
// flow a named step: a check that fails names its step, and a failed step does not stop the later ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

#include "platform/hex.hpp"
#include "two_wallets.hpp"

namespace {

using namespace std::chrono_literals;
using kirrow_test::Holdings;
using kirrow_test::Node;
using kirrow_test::NodeLedger;
using kirrow_test::RpcAnswer;
using kirrow_test::RunningWallet;
using platform::json::JsonValue;

using kirrow_test::amount_text;
using kirrow_test::as_param;
using kirrow_test::drib;
using kirrow_test::kCoin;
using kirrow_test::kFollow;
using kirrow_test::kSettle;
using kirrow_test::step;

std::string text_memo(const std::string& text) {
  return platform::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The two wallets and the node, with the test's names for the accounts.
struct Scenario : kirrow_test::TwoWallets {
  struct Sent {
    std::string opid;
    std::optional<std::string> txid;
    std::string error;  // the answer's or the operation's
    std::string pending;  // why the node does not hold it yet, when the result says so
  };
  // Waits for an operation to end.
  Sent finish(RunningWallet& w, const std::string& opid) {
    Sent s{opid, std::nullopt, {}, {}};
    JsonValue done;
    const bool ended = kirrow_test::poll_until(
        kSettle,
        [&] {
          const auto r = w.ask("z_getoperationresult", "[[" + as_param(opid) + "]]");
          if (!r.ok() || r.result.array.empty()) return false;
          done = r.result.array.front();
          return true;
        },
        [&] { w.pace(); });
    if (!ended) {
      s.error = "the operation did not end";
      return s;
    }
    if (const auto* st = done.find("status"); st && st->string == "success") {
      if (const auto* res = done.find("result"); res && res->find("txid")) s.txid = res->find("txid")->string;
      if (const auto* res = done.find("result"); res && res->find("pending")) s.pending = res->find("pending")->string;
    } else if (const auto* e = done.find("error")) {
      s.error = e->find("message") ? e->find("message")->string : "failed";
    } else {
      s.error = "failed without an error";
    }
    return s;
  }
  // z_sendmany of one payment; its operation waited for.
  Sent send(RunningWallet& w, const std::string& from, const std::string& to, const std::string& amount,
            const std::string& memo = {}, const std::string& policy = "null", const std::string& minconf = "null") {
    std::string payment = "{\"address\":" + as_param(to) + ",\"amount\":" + amount;
    if (!memo.empty()) payment += ",\"memo\":" + as_param(text_memo(memo));
    payment += "}";
    const auto r = w.ask("z_sendmany", "[" + as_param(from) + ",[" + payment + "]," + minconf + ",null," + policy + "]");
    if (!r.ok()) return {{}, std::nullopt, r.error_message, {}};
    return finish(w, r.result.string);
  }

  // Every balance the wallet reports against the ledger. `settled`: nothing waits in the mempool, so
  // spendable amounts are checked too.
  void expect_balances(RunningWallet& w, const std::map<std::string, Holdings>& held, bool settled = true) {
    std::int64_t transparent = 0, shielded_sum = 0;
    const auto balances = call(w, "z_getbalances");
    for (const auto& [name, id] : uuid) {
      if (owner[name] != &w) continue;
      SCOPED_TRACE("account " + name);
      const Holdings& h = held.at(name);
      transparent += static_cast<std::int64_t>(h.transparent());
      shielded_sum += h.shielded_total();
      const JsonValue* record = nullptr;
      if (const auto* list = balances.find("accounts"))
        for (const auto& acc : list->array)
          if (acc.find("account_uuid")->string == id) record = &acc;
      if (!record) {
        EXPECT_EQ(h.transparent() + static_cast<std::uint64_t>(h.shielded_total()), 0u)
            << "z_getbalances lists no account " << id << ": " << kirrow_test::json_text(balances);
        continue;
      }
      const auto sum = [](const JsonValue* pool) {
        if (!pool) return std::uint64_t{0};
        return drib(pool->find("spendable")) + drib(pool->find("locked")) + drib(pool->find("pending")) +
               drib(pool->find("dust"));
      };
      const JsonValue* t = record->find("transparent");
      const JsonValue* regular = t ? t->find("regular") : nullptr;
      const JsonValue* coinbase = t ? t->find("coinbase") : nullptr;
      const std::string shown = kirrow_test::json_text(*record);
      EXPECT_EQ(sum(regular), h.regular) << "z_getbalances transparent regular: " << shown;
      EXPECT_EQ(sum(coinbase), h.coinbase) << "z_getbalances transparent coinbase: " << shown;
      for (const char* pool : {"velmont", "tesmara", "harvenel"}) {
        const auto it = h.shielded.find(pool);
        EXPECT_EQ(static_cast<std::int64_t>(sum(record->find(pool))), it == h.shielded.end() ? 0 : it->second)
            << "z_getbalances " << pool << ": " << shown;
      }
      EXPECT_EQ(static_cast<std::int64_t>(sum(record->find("total"))), static_cast<std::int64_t>(h.transparent()) + h.shielded_total())
          << "z_getbalances total: " << shown;

      const auto one = call(w, "z_getbalanceforaccount", "[" + as_param(id) + ",1]");
      const JsonValue* pools = one.find("pools");
      const std::string one_shown = kirrow_test::json_text(one);
      if (!settled || !pools) {
        EXPECT_TRUE(pools) << one_shown;
        continue;
      }
      EXPECT_EQ(drib(coinbase ? coinbase->find("spendable") : nullptr), h.coinbase_mature)
          << "z_getbalances: mature block rewards spendable: " << shown;
      EXPECT_EQ(drib(pools->find("transparent")), h.regular_mined + h.coinbase_mature)
          << "z_getbalanceforaccount transparent: " << one_shown;
      for (const char* pool : {"velmont", "tesmara", "harvenel"}) {
        const auto it = h.shielded_mined.find(pool);
        EXPECT_EQ(static_cast<std::int64_t>(drib(pools->find(pool))), it == h.shielded_mined.end() ? 0 : it->second)
            << "z_getbalanceforaccount " << pool << ": " << one_shown;
      }
    }
    const auto total = call(w, "z_gettotalbalance", "[1,true]");
    const std::string total_shown = kirrow_test::json_text(total);
    EXPECT_EQ(amount_text(total.find("transparent")), transparent) << "z_gettotalbalance: " << total_shown;
    EXPECT_EQ(amount_text(total.find("private")), shielded_sum) << "z_gettotalbalance: " << total_shown;
    EXPECT_EQ(amount_text(total.find("total")), transparent + shielded_sum) << "z_gettotalbalance: " << total_shown;
  }
  void expect_ledger(bool settled = true) {
    const auto held = ledger.holdings();
    for (auto* w : wallets()) {
      SCOPED_TRACE(w == &a ? "wallet A" : "wallet B");
      expect_balances(*w, held, settled);
    }
  }

  // The received output of `txid` that the wallet shows for `account`, with its memo.
  void expect_received_with_memo(RunningWallet& w, const std::string& account, const std::string& txid,
                                 std::int64_t value, const std::string& memo) {
    // The memo is read from the whole transaction, which the wallet fetches after it has scanned the block.
    JsonValue view;
    kirrow_test::poll_until(
        60s,
        [&] {
          const auto r = w.ask("z_viewtransaction", "[" + as_param(txid) + "]");
          if (r.ok()) view = r.result;
          return r.ok();
        },
        [&] { w.pace(); });
    bool found = false;
    if (const auto* outputs = view.find("outputs"))
      for (const auto& o : outputs->array) {
        const auto* acc = o.find("account_uuid");
        const auto* out = o.find("outgoing");
        if (!acc || acc->string != uuid[account] || (out && out->boolean)) continue;
        found = true;
        EXPECT_EQ(static_cast<std::int64_t>(o.find("valueDrib")->uint), value) << kirrow_test::json_text(o);
        const auto* text = o.find("memoStr");
        EXPECT_TRUE(text && text->string == memo) << "the memo did not arrive: " << kirrow_test::json_text(o);
      }
    EXPECT_TRUE(found) << "no output received by " << account << ": " << kirrow_test::json_text(view);
  }

  // The wallet's transactions that wait, neither mined nor expired: by id, with their expiry heights.
  std::map<std::string, std::uint64_t> waiting(RunningWallet& w) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& t : call(w, "z_listtransactions").array) {
      const auto* mined = t.find("mined_height");
      const auto* expired = t.find("expired_unmined");
      const auto* expiry = t.find("expiry_height");
      if (mined && mined->is_null() && expired && !expired->boolean)
        out[t.find("txid")->string] = expiry && !expiry->is_null() ? expiry->uint : 0;
    }
    return out;
  }
  // Those of them that `before` did not list.
  std::map<std::string, std::uint64_t> waiting_since(RunningWallet& w, const std::map<std::string, std::uint64_t>& before) {
    auto now = waiting(w);
    for (const auto& [id, expiry] : before) now.erase(id);
    return now;
  }

  // The wallet's new account's address with only an action receiver.
  std::string action_address(RunningWallet& w, const std::string& account) {
    const auto r = call(w, "z_getaddressforaccount", "[" + as_param(uuid[account]) + ",[\"tesmara\"]]");
    return r.find("address") ? r.find("address")->string : std::string();
  }
};

void shield_block_rewards(Scenario& s, const std::string& miner) {
  const auto r = s.a.ask("z_shieldcoinbase", "[" + as_param(miner) + "," + as_param(s.shielded["A0"]) +
                                                 ",null,null,null,\"AllowRevealedSenders\"]");
  EXPECT_TRUE(r.ok()) << r.raw;
  if (r.ok() && r.result.find("opid")) {
    const auto sent = s.finish(s.a, r.result.find("opid")->string);
    EXPECT_TRUE(sent.txid) << sent.error;
    if (sent.txid) s.ledger.sent(*sent.txid, "A0");
  }
  s.mine(10);  // spendable by every confirmation rule
  s.expect_ledger();
}

void spend_received_transparent_output(Scenario& s, const std::string& b_taddr) {
  const auto to_b = s.send(s.a, s.shielded["A0"], b_taddr, "0.3", {}, "\"AllowRevealedRecipients\"");
  EXPECT_TRUE(to_b.txid) << to_b.error;
  if (to_b.txid) s.ledger.sent(*to_b.txid, "A0");
  s.mine(10);  // a received output is spent at 10 confirmations
  s.expect_ledger();
  const auto spend = s.send(s.b, b_taddr, s.shielded["B"], "0.2", {}, "\"AllowRevealedSenders\"");
  EXPECT_TRUE(spend.txid) << "spending the received 0.3: " << spend.error;
  if (spend.txid) s.ledger.sent(*spend.txid, "B");
  s.mine(1);
  s.expect_ledger();
}

void send_with_memo_and_back(Scenario& s) {
  const auto to_b = s.send(s.a, s.shielded["A0"], s.shielded["B"], "1", "to B, step 3");
  EXPECT_TRUE(to_b.txid) << to_b.error;
  if (to_b.txid) s.ledger.sent(*to_b.txid, "A0", {{"B", kCoin}});
  s.mine(10);
  s.expect_ledger();
  if (to_b.txid) s.expect_received_with_memo(s.b, "B", *to_b.txid, kCoin, "to B, step 3");
  const auto back = s.send(s.b, s.shielded["B"], s.shielded["A0"], "0.5", "back to A");
  EXPECT_TRUE(back.txid) << back.error;
  if (back.txid) s.ledger.sent(*back.txid, "B", {{"A0", kCoin / 2}});
  s.mine(3);
  s.expect_ledger();
  if (back.txid) s.expect_received_with_memo(s.a, "A0", *back.txid, kCoin / 2, "back to A");
}

void refused_send_frees_inputs(Scenario& s) {
  const auto velmont = s.call(s.b, "z_getaddressforaccount", "[" + as_param(s.uuid["B"]) + ",[\"velmont\"]]");
  ASSERT_TRUE(velmont.find("address")) << kirrow_test::json_text(velmont);
  const auto refused = s.send(s.a, s.shielded["A0"], velmont.find("address")->string, "0.1", {},
                              "\"AllowRevealedAmounts\"");
  EXPECT_FALSE(refused.txid) << "the node accepted a Velmont output";
  if (refused.txid) s.ledger.sent(*refused.txid, "A0", {{"B", kCoin / 10}});
  EXPECT_NE(refused.error.find("SendTransaction: Transaction commit failed::"), std::string::npos) << refused.error;
  EXPECT_TRUE(s.node.result("getrawmempool").array.empty());
  // No block in between: the balance is restored as soon as the send has failed.
  s.expect_ledger();
}

void send_while_node_is_down(Scenario& s) {
  // The wallet's own view before the send: the node's, unless an earlier fault is still held.
  const std::int64_t private_before = amount_text(s.call(s.a, "z_gettotalbalance", "[1,true]").find("private"));
  const auto waiting_before = s.waiting(s.a);
  s.node.stop();
  const auto held = s.send(s.a, s.shielded["A0"], s.shielded["B"], "0.25");
  // Stored, so answered as sent: a "failed" here would invite a second payment.
  EXPECT_TRUE(held.txid) << "a stored send reported as failed: " << held.error;
  s.node.restart();
  for (auto* w : s.wallets()) s.wait_synced(*w);
  // The built transaction is stored and waits: not mined, not expired.
  std::optional<std::string> stored;
  std::uint64_t expiry = 0;
  const auto built = s.waiting_since(s.a, waiting_before);
  EXPECT_EQ(built.size(), 1u) << "the transaction built while the node was down is not stored as pending";
  if (!built.empty()) {
    stored = built.begin()->first;
    expiry = built.begin()->second;
    if (held.txid) {
      EXPECT_EQ(*stored, *held.txid);
    }
  }
  if (stored) {
    // Its inputs stay held: the private funds drop by the payment and the fee (the change waits as
    // pending), and less than that is spendable.
    const auto total = s.call(s.a, "z_gettotalbalance", "[1,true]");
    const std::int64_t shown = amount_text(total.find("private"));
    EXPECT_LE(shown, private_before - kCoin / 4) << kirrow_test::json_text(total);
    EXPECT_GT(shown, private_before - kCoin / 4 - kCoin / 1000) << "more than a fee lost: " << kirrow_test::json_text(total);
    const auto one = s.call(s.a, "z_getbalanceforaccount", "[" + as_param(s.uuid["A0"]) + ",1]");
    const auto* pools = one.find("pools");
    EXPECT_LT(static_cast<std::int64_t>(drib(pools ? pools->find("harvenel") : nullptr)), private_before - kCoin / 4)
        << kirrow_test::json_text(one);
    s.ledger.sent(*stored, "A0", {{"B", kCoin / 4}});
  }
  // The wallet sends it again once the node is back, and again on a timer while the node gives no usable
  // answer (a node still starting): it reaches the node's mempool with no block mined meanwhile.
  if (stored) {
    const bool reached = kirrow_test::poll_until(
        90s, [&] { return s.node.ask("getrawtransaction", "[" + as_param(*stored) + ",1]").ok(); },
        [&] { s.a.process->wait_for_output_past(s.a.process->output_size(), 1s); });
    EXPECT_TRUE(reached) << "the stored send did not reach the node without a block\n" << Scenario::log_tail(s.a);
  }
  // Either it reaches the node and is mined, or it expires and its inputs come back: both wallets then
  // hold what the node says.
  const std::uint32_t until = expiry ? static_cast<std::uint32_t>(expiry) + 1 : s.node.height() + 50;
  s.mine(1);
  while (stored && s.node.height() <= until && !s.node.ask("getrawtransaction", "[" + as_param(*stored) + ",1]").ok())
    s.mine(static_cast<int>(until + 1 - s.node.height()));
  s.mine(3);
  s.expect_ledger();
}

void account_added_while_running(Scenario& s) {
  const auto created = s.call(s.a, "z_getnewaccount", "[\"second\"]");
  ASSERT_TRUE(created.find("account_uuid")) << kirrow_test::json_text(created);
  s.uuid["A1"] = created.find("account_uuid")->string;
  s.owner["A1"] = &s.a;
  s.ledger.account("A1");
  s.shielded["A1"] = s.action_address(s.a, "A1");
  ASSERT_FALSE(s.shielded["A1"].empty());
  const auto funded = s.send(s.a, s.shielded["A0"], s.shielded["A1"], "0.4");
  EXPECT_TRUE(funded.txid) << funded.error;
  if (funded.txid) s.ledger.sent(*funded.txid, "A0", {{"A1", 4 * kCoin / 10}});
  s.node.generate(2);
  // Within those two blocks the whole wallet is scanned and the new funds are spendable.
  EXPECT_TRUE(s.wait_synced(s.a, kFollow));
  s.expect_ledger();
  const auto spent = s.send(s.a, s.shielded["A1"], s.shielded["B"], "0.1", {}, "null", "1");
  EXPECT_TRUE(spent.txid) << "the new account's funds are not spendable: " << spent.error;
  if (spent.txid) s.ledger.sent(*spent.txid, "A1", {{"B", kCoin / 10}});
  s.mine(3);
  s.expect_ledger();
}

void invalidate_and_reconsider(Scenario& s) {
  s.mine(2);
  const std::string top = s.node.best_hash();
  s.node.result("invalidateblock", "[" + as_param(top) + "]");
  ASSERT_NE(s.node.best_hash(), top);
  for (auto* w : s.wallets()) EXPECT_TRUE(s.wait_synced(*w, kFollow)) << "invalidateblock not followed";
  {
    SCOPED_TRACE("after invalidateblock");
    s.expect_ledger();
  }
  s.node.result("reconsiderblock", "[" + as_param(top) + "]");
  ASSERT_EQ(s.node.best_hash(), top);
  for (auto* w : s.wallets()) EXPECT_TRUE(s.wait_synced(*w, kFollow)) << "reconsiderblock not followed";
  {
    SCOPED_TRACE("after reconsiderblock");
    s.expect_ledger();
  }
}

// A send right after `invalidateblock` of the block holding the sender's newest note, then the chain moved
// on and back: the node may refuse the transaction on the branch it has just then. Whatever the send
// answers holds: a send that failed is never mined (a user told "failed" pays again), one that succeeded
// is mined once or expires with its inputs back; and while the wallet recovers, a send says so.
void send_right_after_invalidateblock(Scenario& s) {
  const auto before = s.send(s.a, s.shielded["A0"], s.shielded["B"], "0.05");
  EXPECT_TRUE(before.txid) << before.error;
  if (before.txid) s.ledger.sent(*before.txid, "A0", {{"B", 5 * kCoin / 100}});
  s.mine(1);  // the tip holds A0's newest note, its change
  const std::uint32_t from = s.node.height();
  const std::string top = s.node.best_hash();
  const auto waiting_before = s.waiting(s.a);

  s.node.result("invalidateblock", "[" + as_param(top) + "]");
  const auto asked = s.a.ask("z_sendmany", "[" + as_param(s.shielded["A0"]) + ",[{\"address\":" +
                                               as_param(s.shielded["B"]) + ",\"amount\":0.07}],null,null,null]");
  s.node.generate(2);
  s.node.result("reconsiderblock", "[" + as_param(top) + "]");
  s.node.generate(1);
  // The node's own retry of sent transactions runs once per block spacing (25 s here): past one such pass.
  std::this_thread::sleep_for(8s);
  s.node.generate(1);

  Scenario::Sent sent;
  if (asked.ok()) {
    sent = s.finish(s.a, asked.result.string);
  } else {
    sent.error = asked.error_message;
  }
  EXPECT_EQ(sent.error.find("Input selection attempted"), std::string::npos)
      << "a send during the recovery from a reorganisation answered the internal text: " << sent.error;
  if (!asked.ok()) {
    EXPECT_NE(sent.error.find("Wallet is recovering from a chain reorganization"), std::string::npos) << sent.error;
  }

  std::fprintf(stderr, "step 7c: the send answered %s%s\n",
               sent.txid ? ("txid " + *sent.txid).c_str() : ("error " + sent.error).c_str(),
               sent.pending.empty() ? "" : (", pending: " + sent.pending).c_str());
  // A send the node did not take says so, and why, in its result.
  if (!sent.pending.empty()) {
    EXPECT_NE(sent.pending.find("it stays pending with its inputs held until it is mined, conflicted or expired"),
              std::string::npos)
        << sent.pending;
  }

  // What the wallet built for the send: the reported id, or one stored although the send failed. The
  // earlier send left the best chain with the invalidated block and waits again too.
  for (auto* w : s.wallets()) s.wait_synced(*w);
  const std::string earlier = before.txid.value_or("");
  std::optional<std::string> built = sent.txid;
  for (const auto& [id, e] : s.waiting_since(s.a, waiting_before))
    if (!built && id != earlier) built = id;
  const auto mined_since = [&] {
    std::set<std::string> out;
    for (const auto& t : s.ledger.transactions())
      if (!t.coinbase && t.height && *t.height > from && t.txid != earlier) out.insert(t.txid);
    return out;
  };
  // Every waiting transaction given its chance: mined, or expired with its inputs back (a refusal by the
  // branch of the moment keeps it waiting, sent again after each block).
  for (;;) {
    std::uint64_t last_expiry = 0;
    for (const auto& [id, e] : s.waiting_since(s.a, waiting_before)) last_expiry = std::max(last_expiry, e);
    if (last_expiry == 0 || s.node.height() > last_expiry) break;
    s.mine(1);
  }
  const auto mined = mined_since();
  EXPECT_LE(mined.size(), 1u) << "the one payment was mined more than once";
  if (!sent.txid) {
    EXPECT_TRUE(mined.empty()) << "a send reported as failed (" << sent.error << ") was mined: " << *mined.begin();
  } else if (!mined.empty()) {
    EXPECT_EQ(*mined.begin(), *sent.txid);
  }
  if (built && !mined.empty()) {
    EXPECT_EQ(*mined.begin(), *built);
  }
  for (const auto& id : mined) s.ledger.sent(id, "A0", {{"B", 7 * kCoin / 100}});
  s.mine(3);
  s.expect_ledger();
}

void follow_longer_branch(Scenario& s) {
  Node second;
  const std::string first_p2p = "127.0.0.1:" + std::to_string(s.node.place.p2p_port);
  second.result("addnode", "[" + as_param(first_p2p) + ",\"add\"]");
  // Under load a peer whose requests time out is dropped and dialled again at the crawler's next round, a
  // minute later: the bounds allow for two such rounds.
  const bool caught_up = kirrow_test::poll_until(
      kSettle, [&] { return second.best_hash() == s.node.best_hash(); }, [&] { second.process->wait_for_output_past(second.process->output_size(), 250ms); });
  ASSERT_TRUE(caught_up) << "the second node did not sync from the first: " << second.process->output();
  // Apart: the second node forgets the first and listens elsewhere, so neither finds the other.
  second.stop();
  std::filesystem::remove_all(second.place.dir.path() / "peers");
  second.place.p2p_port = norlad_process::free_loopback_ports().first;
  second.restart();
  s.mine(2);  // two rewards to A on the branch that loses
  second.generate(4);
  const std::string longer = second.best_hash();
  // Together again: the first node reorganises to the longer branch.
  // A refusal names both nodes' ports and peers: an address the first node already holds means the two
  // found each other while they were to be apart.
  const auto added = s.node.ask("addnode", "[\"127.0.0.1:" + std::to_string(second.place.p2p_port) + "\",\"add\"]");
  ASSERT_TRUE(added.ok()) << added.raw << "\nsecond node: peer-to-peer port " << second.place.p2p_port << ", JSON-RPC port "
                          << second.place.rpc_port << "; first node: peer-to-peer port " << s.node.place.p2p_port
                          << "\nthe first node's peers: " << kirrow_test::json_text(s.node.result("getpeerinfo"))
                          << "\nthe second node's peers: " << kirrow_test::json_text(second.result("getpeerinfo"))
                          << "\nthe first node's output:\n" << s.node.process->output() << "\nthe second node's output:\n"
                          << second.process->output();
  const bool reorganised = kirrow_test::poll_until(
      kSettle, [&] { return s.node.best_hash() == longer; }, [&] { s.node.process->wait_for_output_past(s.node.process->output_size(), 250ms); });
  ASSERT_TRUE(reorganised) << "the first node did not take the longer branch: " << s.node.process->output();
  for (auto* w : s.wallets()) EXPECT_TRUE(s.wait_synced(*w, kFollow)) << "the reorganisation was not followed";
  s.expect_ledger();
}

void restart_wallet_and_node(Scenario& s) {
  EXPECT_EQ(s.a.stop(), 0) << s.a.last_output;
  s.node.generate(1);  // a block the stopped wallet has not seen
  s.wait_synced(s.b);
  s.a.start();
  s.wait_synced(s.a);
  s.expect_ledger();
  s.node.stop();
  s.node.restart();
  s.mine(1);
  s.expect_ledger();
}

// A send's inputs are held only while its process runs: a wallet killed while one proves starts again
// with every input free, and its balances are the node's at once.
struct KilledSend {
  std::string step, method, params;
  std::map<std::string, std::int64_t> paid;  // shielded payments to the other accounts
};

void killed_after_answer(Scenario& s, const KilledSend& k) {
  const std::uint32_t from = s.node.height() + 1;
  const auto waiting_at_kill = s.waiting(s.a);
  const auto r = s.a.ask(k.method, k.params);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(s.a.stop(SIGKILL), 128 + SIGKILL);
  s.a.start();
  s.wait_synced(s.a);
  // Whatever the crash left: a stored transaction is sent, or held until it expires.
  std::optional<std::uint64_t> expiry;
  const auto left = s.waiting_since(s.a, waiting_at_kill);
  EXPECT_LE(left.size(), 1u) << "the one payment was built more than once";
  for (const auto& [id, e] : left) expiry = std::max(expiry.value_or(0), e);
  if (left.empty()) {
    // Nothing was stored: nothing may be held either, before any block is mined.
    SCOPED_TRACE("right after the restart");
    s.expect_ledger();
  }
  // The node's transactions since the send: the payment at most once, no input spent twice.
  const auto made = [&] {
    std::vector<kirrow_test::NodeTx> out;
    for (auto& t : s.ledger.transactions())
      if (!t.coinbase && (!t.height || *t.height >= from)) out.push_back(std::move(t));
    return out;
  };
  s.mine(1);
  auto txs = made();
  const std::uint32_t until = expiry ? static_cast<std::uint32_t>(*expiry) + 1 : s.node.height();
  while (txs.empty() && s.node.height() <= until) {
    s.mine(static_cast<int>(until + 1 - s.node.height()));
    txs = made();
  }
  EXPECT_LE(txs.size(), 1u) << "the payment was sent more than once";
  std::set<std::string> nullifiers;
  for (const auto& t : s.ledger.transactions())
    for (const auto& n : t.nullifiers) EXPECT_TRUE(nullifiers.insert(n).second) << "a note spent twice: " << t.txid;
  for (const auto& t : txs) s.ledger.sent(t.txid, "A0", k.paid);
  s.mine(3);
  s.expect_ledger();
}

// A payment whose only output for wallet B pays B's transparent address (A's shielded funds in, A's
// change shielded): B shows it as an unmined transaction and a pending balance while it sits in the
// node's mempool, before any block is mined.
TEST(MoneyFlows, ATransparentPaymentInTheMempoolShowsBeforeItIsMined) {
  Scenario s;
  const std::string miner = s.a.create(s.node);
  const std::string b_taddr = s.b.create(s.node);
  s.node.start(miner);
  s.a.start();
  s.b.start();
  s.node.generate(101);  // one reward mature
  for (auto* w : s.wallets()) ASSERT_TRUE(s.wait_synced(*w));
  const auto accounts = s.call(s.a, "z_listaccounts");
  ASSERT_EQ(accounts.array.size(), 1u) << kirrow_test::json_text(accounts);
  s.uuid["A0"] = accounts.array[0].find("account_uuid")->string;
  s.shielded["A0"] = s.action_address(s.a, "A0");
  ASSERT_FALSE(s.shielded["A0"].empty());
  const auto shield = s.a.ask("z_shieldcoinbase", "[" + as_param(miner) + "," + as_param(s.shielded["A0"]) +
                                                      ",null,null,null,\"AllowRevealedSenders\"]");
  ASSERT_TRUE(shield.ok() && shield.result.find("opid")) << shield.raw;
  const auto shielded = s.finish(s.a, shield.result.find("opid")->string);
  ASSERT_TRUE(shielded.txid) << shielded.error;
  s.mine(10);

  const auto paid = s.send(s.a, s.shielded["A0"], b_taddr, "0.3", {}, "\"AllowRevealedRecipients\"");
  ASSERT_TRUE(paid.txid) << paid.error;
  const std::uint32_t height = s.node.height();
  bool in_mempool = false;
  for (const auto& id : s.node.result("getrawmempool").array) in_mempool = in_mempool || id.string == *paid.txid;
  ASSERT_TRUE(in_mempool) << "the payment is not in the node's mempool";

  // The wallet polls the mempool once a second; kFollow bounds a loaded machine.
  const bool shown = kirrow_test::poll_until(
      kFollow, [&] { return s.waiting(s.b).contains(*paid.txid); }, [&] { s.b.pace(); });
  EXPECT_TRUE(shown) << "wallet B lists no unmined " << *paid.txid << ": "
                     << kirrow_test::json_text(s.call(s.b, "z_listtransactions"))
                     << "\nwallet B's latest log:\n" << Scenario::log_tail(s.b);
  const auto total = s.call(s.b, "z_gettotalbalance", "[0,true]");
  EXPECT_EQ(amount_text(total.find("transparent")), static_cast<std::int64_t>(3 * kCoin / 10))
      << "z_gettotalbalance with no confirmations: " << kirrow_test::json_text(total);
  EXPECT_EQ(s.node.height(), height) << "a block was mined while the payment was checked";
}

TEST(MoneyFlows, EveryBalanceFollowsTheNodesLedger) {
  Scenario s;
  const std::string miner = s.a.create(s.node);
  const std::string b_taddr = s.b.create(s.node);
  s.node.start(miner);
  s.a.start();
  s.b.start();
  s.node.generate(104);  // four rewards mature
  for (auto* w : s.wallets()) ASSERT_TRUE(s.wait_synced(*w));
  for (auto [w, name] : {std::pair{&s.a, "A0"}, std::pair{&s.b, "B"}}) {
    const auto accounts = s.call(*w, "z_listaccounts");
    ASSERT_EQ(accounts.array.size(), 1u) << kirrow_test::json_text(accounts);
    s.uuid[name] = accounts.array[0].find("account_uuid")->string;
    s.owner[name] = w;
    s.shielded[name] = s.action_address(*w, name);
    ASSERT_FALSE(s.shielded[name].empty());
  }
  s.ledger.account("A0", {miner});
  s.ledger.account("B", {b_taddr});
  step("step 0: mined block rewards", [&] {
    s.expect_ledger();
  });
  step("step 1: block rewards shielded into Harvenel", [&] { shield_block_rewards(s, miner); });
  step("step 2: a received transparent output spent", [&] { spend_received_transparent_output(s, b_taddr); });
  step("step 3: Harvenel to the other wallet with a memo, and back", [&] { send_with_memo_and_back(s); });
  step("step 4: a send the node refuses frees its inputs at once", [&] { refused_send_frees_inputs(s); });
  step("step 5: a send while the node is down is stored, pending, its inputs held",
       [&] { send_while_node_is_down(s); });
  step("step 6: an account added while running is spendable within 2 blocks", [&] { account_added_while_running(s); });
  step("step 7a: invalidateblock and reconsiderblock followed within seconds", [&] { invalidate_and_reconsider(s); });
  step("step 7b: a longer branch from a second node followed within seconds", [&] { follow_longer_branch(s); });
  step("step 7c: a send right after invalidateblock: never failed and mined, never mined twice",
       [&] { send_right_after_invalidateblock(s); });
  step("step 8: a wallet restart and a node restart", [&] { restart_wallet_and_node(s); });

  const std::vector<KilledSend> killed = {
      {"step 9", "z_sendmany",
       "[" + as_param(s.shielded["A0"]) + ",[{\"address\":" + as_param(s.shielded["B"]) + ",\"amount\":0.15}],null,null,null]",
       {{"B", 15 * kCoin / 100}}},
      {"step 10", "z_shieldcoinbase",
       "[" + as_param(miner) + "," + as_param(s.shielded["A0"]) + ",null,2,null,\"AllowRevealedSenders\"]", {}},
  };
  for (const auto& k : killed)
    step(k.step + ": the wallet killed right after " + k.method + " answered: nothing sent twice, nothing lost",
         [&] { killed_after_answer(s, k); });
}

}  // namespace
