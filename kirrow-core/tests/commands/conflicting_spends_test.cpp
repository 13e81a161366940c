// Spends that cannot all stand, with the real programs: one regtest node mining to wallet A, wallet B
// holding one transparent output and later one note. B makes two transactions from one input (PCDTs, so
// both are stored before the node sees either); the node takes one and refuses the other; blocks are
// invalidated and a second node's longer branch replaces the first's. After each step every balance method
// of each wallet (z_getbalances, z_getbalanceforaccount, z_gettotalbalance) is compared with z_listunspent
// and with a ledger computed from the node alone, and the loser of each conflict is listed as failed.
#include <gtest/gtest.h>

#include <cstdio>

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
using kirrow_test::kSettle;
using kirrow_test::step;

struct Scenario : kirrow_test::TwoWallets {
  // An asynchronous send run to its end: the transaction id.
  std::optional<std::string> finish(RunningWallet& w, const RpcAnswer& queued) {
    EXPECT_TRUE(queued.ok()) << queued.raw;
    if (!queued.ok()) return std::nullopt;
    const std::string opid =
        queued.result.kind == JsonValue::Kind::String ? queued.result.string : queued.result.find("opid")->string;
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
    EXPECT_TRUE(ended) << "operation " << opid << " did not end";
    const auto* res = done.find("result");
    EXPECT_TRUE(res && res->find("txid")) << kirrow_test::json_text(done);
    if (!res || !res->find("txid")) return std::nullopt;
    return res->find("txid")->string;
  }

  // A payment of `amount` from `source` (a fund source, or null) as a created PCDT.
  std::string create_pcdt(RunningWallet& w, const std::string& account, const std::string& to,
                          const std::string& amount, const std::string& policy, const std::string& source) {
    const auto created = call(w, "pcdt_create",
                              "[" + as_param(uuid[account]) + ",[{\"address\":" + as_param(to) +
                                  ",\"amount\":" + amount + "}],1," + as_param(policy) + "," + source + "]");
    return text_of(w, created, "pcdt");
  }
  // The created PCDT proven, signed and extracted, which stores it in the wallet: its txid and raw hex. The
  // node is not told.
  std::pair<std::string, std::string> extract_pcdt(RunningWallet& w, const std::string& made,
                                                   const std::string& policy) {
    const auto proven = call(w, "pcdt_prove", "[" + as_param(made) + "]");
    const auto signed_ = call(w, "pcdt_sign", "[" + as_param(made) + "," + as_param(policy) + ",true]");
    const auto combined =
        call(w, "pcdt_combine",
             "[[" + as_param(text_of(w, proven, "pcdt")) + "," + as_param(text_of(w, signed_, "pcdt")) + "]]");
    const auto extracted = call(w, "pcdt_extract", "[" + as_param(text_of(w, combined, "pcdt")) + "]");
    const auto* stored = extracted.find("stored");
    EXPECT_TRUE(stored && stored->boolean) << kirrow_test::json_text(extracted);
    return {text_of(w, extracted, "txid"), text_of(w, extracted, "hex")};
  }
  // Two payments from the same inputs: both created before either is stored.
  std::pair<std::pair<std::string, std::string>, std::pair<std::string, std::string>> conflicting(
      RunningWallet& w, const std::string& account, const std::string& to, const std::string& first_amount,
      const std::string& second_amount, const std::string& policy, const std::string& source) {
    const std::string one = create_pcdt(w, account, to, first_amount, policy, source);
    const std::string two = create_pcdt(w, account, to, second_amount, policy, source);
    auto first = extract_pcdt(w, one, policy);
    auto second = extract_pcdt(w, two, policy);
    return {std::move(first), std::move(second)};
  }

  // Every balance method of `w` against the ledger and against z_listunspent. `settled`: nothing waits
  // in the mempool, so what is spendable is what the ledger holds mined.
  void expect_balances(RunningWallet& w, const std::map<std::string, Holdings>& held, bool settled) {
    SCOPED_TRACE(std::string("wallet ") + name_of(w));
    std::int64_t transparent = 0, shielded_sum = 0;
    const auto balances = call(w, "z_getbalances");
    // What z_listunspent offers at one confirmation, by account.
    std::map<std::string, std::uint64_t> listed;
    for (const auto& u : call(w, "z_listunspent").array)
      if (const auto* acc = u.find("account_uuid")) listed[acc->string] += u.find("valueDrib")->uint;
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
      ASSERT_TRUE(record) << kirrow_test::json_text(balances);
      const auto part = [](const JsonValue* pool, const char* name) { return pool ? drib(pool->find(name)) : 0; };
      const auto sum = [&](const JsonValue* pool) {
        return part(pool, "spendable") + part(pool, "locked") + part(pool, "pending") + part(pool, "dust");
      };
      const JsonValue* t = record->find("transparent");
      const JsonValue* regular = t ? t->find("regular") : nullptr;
      const JsonValue* coinbase = t ? t->find("coinbase") : nullptr;
      const std::string shown = kirrow_test::json_text(*record);
      EXPECT_EQ(sum(regular), h.regular) << "z_getbalances transparent regular: " << shown;
      EXPECT_EQ(sum(coinbase), h.coinbase) << "z_getbalances transparent coinbase: " << shown;
      std::uint64_t spendable = part(regular, "spendable") + part(coinbase, "spendable");
      for (const char* pool : {"velmont", "tesmara", "harvenel"}) {
        const auto it = h.shielded.find(pool);
        EXPECT_EQ(static_cast<std::int64_t>(sum(record->find(pool))), it == h.shielded.end() ? 0 : it->second)
            << "z_getbalances " << pool << ": " << shown;
        spendable += part(record->find(pool), "spendable");
      }
      EXPECT_EQ(static_cast<std::int64_t>(sum(record->find("total"))),
                static_cast<std::int64_t>(h.transparent()) + h.shielded_total())
          << "z_getbalances total: " << shown;
      EXPECT_EQ(part(record->find("total"), "spendable"), spendable) << shown;
      // Nothing is spendable that z_listunspent does not offer, nor the other way round.
      EXPECT_EQ(spendable, listed[id]) << "z_getbalances spendable against z_listunspent: " << shown;

      const auto one = call(w, "z_getbalanceforaccount", "[" + as_param(id) + ",1]");
      const JsonValue* pools = one.find("pools");
      const std::string one_shown = kirrow_test::json_text(one);
      std::uint64_t one_sum = 0;
      if (pools)
        for (const char* pool : {"transparent", "velmont", "tesmara", "harvenel"}) one_sum += drib(pools->find(pool));
      EXPECT_EQ(one_sum, listed[id]) << "z_getbalanceforaccount against z_listunspent: " << one_shown;
      if (!settled) continue;
      EXPECT_EQ(drib(pools ? pools->find("transparent") : nullptr), h.regular_mined + h.coinbase_mature)
          << "z_getbalanceforaccount transparent: " << one_shown;
      for (const char* pool : {"velmont", "tesmara", "harvenel"}) {
        const auto it = h.shielded_mined.find(pool);
        EXPECT_EQ(static_cast<std::int64_t>(drib(pools ? pools->find(pool) : nullptr)),
                  it == h.shielded_mined.end() ? 0 : it->second)
            << "z_getbalanceforaccount " << pool << ": " << one_shown << "\nz_getbalances: " << shown;
      }
    }
    const auto total = call(w, "z_gettotalbalance", "[1,true]");
    const std::string total_shown = kirrow_test::json_text(total);
    EXPECT_EQ(amount_text(total.find("transparent")), transparent) << "z_gettotalbalance: " << total_shown;
    EXPECT_EQ(amount_text(total.find("private")), shielded_sum) << "z_gettotalbalance: " << total_shown;
    EXPECT_EQ(amount_text(total.find("total")), transparent + shielded_sum) << "z_gettotalbalance: " << total_shown;
  }
  // The ledger the wallets must show, once both have seen the node's tip and, with `mempool`, the
  // transactions waiting there.
  void expect_ledger(bool settled) {
    const auto held = ledger.holdings();
    for (auto* w : wallets()) expect_balances(*w, held, settled);
  }

  // How `w` shows `txid`: z_viewtransaction's status and confirmations, z_listtransactions' failed flag.
  struct Shown {
    std::string status;
    std::int64_t confirmations = 0;
    bool failed = false;
  };
  Shown shown(RunningWallet& w, const std::string& txid) {
    Shown s;
    const auto view = call(w, "z_viewtransaction", "[" + as_param(txid) + "]");
    if (const auto* st = view.find("status")) s.status = st->string;
    if (const auto* c = view.find("confirmations"))
      s.confirmations = c->kind == JsonValue::Kind::Int ? c->sint : static_cast<std::int64_t>(c->uint);
    for (const auto& t : call(w, "z_listtransactions").array)
      if (t.find("txid")->string == txid)
        if (const auto* f = t.find("failed")) s.failed = s.failed || f->boolean;
    return s;
  }
  void expect_failed(RunningWallet& w, const std::string& txid) {
    const auto s = shown(w, txid);
    EXPECT_EQ(s.status, "failed") << txid << " in wallet " << name_of(w);
    EXPECT_EQ(s.confirmations, -1) << txid;
    EXPECT_TRUE(s.failed) << txid << " is not listed as failed by wallet " << name_of(w);
  }
};

TEST(ConflictingSpends, OnlyWhatTheNodesLedgerHoldsCounts) {
  Scenario s;
  const std::string miner = s.a.create(s.node);
  const std::string b_taddr = s.b.create(s.node);
  s.node.start(miner);
  s.a.start();
  s.b.start();
  s.node.generate(101);  // two rewards mature
  for (auto* w : s.wallets()) s.wait_synced(*w);
  for (auto [w, name] : {std::pair{&s.a, "A"}, std::pair{&s.b, "B"}}) {
    const auto accounts = s.call(*w, "z_listaccounts");
    ASSERT_EQ(accounts.array.size(), 1u) << kirrow_test::json_text(accounts);
    s.uuid[name] = accounts.array[0].find("account_uuid")->string;
    s.owner[name] = w;
    const auto address = s.call(*w, "z_getaddressforaccount", "[" + as_param(s.uuid[name]) + ",[\"tesmara\"]]");
    s.shielded[name] = s.text_of(*w, address, "address");
    ASSERT_FALSE(s.shielded[name].empty());
  }
  s.ledger.account("A", {miner});
  s.ledger.account("B", {b_taddr});

  // A's rewards shielded; B given one transparent output of 0.05 it may spend at 10 confirmations.
  const auto shielding =
      s.finish(s.a, s.a.ask("z_shieldcoinbase", "[" + as_param(miner) + "," + as_param(s.shielded["A"]) +
                                                    ",null,null,null,\"AllowRevealedSenders\"]"));
  ASSERT_TRUE(shielding);
  s.ledger.sent(*shielding, "A");
  s.mine(1);
  const auto funding =
      s.finish(s.a, s.a.ask("z_sendmany", "[" + as_param(s.shielded["A"]) + ",[{\"address\":" + as_param(b_taddr) +
                                              ",\"amount\":0.05}],1,null,\"AllowRevealedRecipients\"]"));
  ASSERT_TRUE(funding);
  s.ledger.sent(*funding, "A");
  s.mine(10);
  step("setup", [&] { s.expect_ledger(true); });

  std::string first, second;
  step("two transactions from one transparent output, the node taking the first", [&] {
    const auto [one, two] =
        s.conflicting(s.b, "B", s.shielded["A"], "0.02", "0.03", "AllowRevealedSenders", "[" + as_param(b_taddr) + "]");
    first = one.first;
    second = two.first;
    s.ledger.sent(first, "B", {{"A", 2 * kCoin / 100}});
    s.ledger.sent(second, "B", {{"A", 3 * kCoin / 100}});
    s.node.result("sendrawtransaction", "[" + as_param(one.second) + "]");
    EXPECT_FALSE(s.node.ask("sendrawtransaction", "[" + as_param(two.second) + "]").ok()) << "the node took both";
    for (auto* w : s.wallets()) s.wait_synced(*w);
    // A sees the payment in the mempool; wait until it has stored it.
    kirrow_test::poll_until(
        60s, [&] { return s.a.ask("z_viewtransaction", "[" + as_param(first) + "]").ok(); }, [&] { s.a.pace(); });
    s.expect_ledger(false);
  });
  step("the first mined: the second is dead", [&] {
    s.mine(1);
    s.expect_ledger(true);
    s.expect_failed(s.b, second);
    EXPECT_EQ(s.shown(s.b, first).status, "mined");
  });
  step("two unmined transactions from one note count once", [&] {
    const auto [one, two] = s.conflicting(s.b, "B", s.shielded["A"], "0.01", "0.005", "FullPrivacy", "null");
    s.ledger.sent(one.first, "B", {{"A", kCoin / 100}});
    s.ledger.sent(two.first, "B", {{"A", kCoin / 200}});
    s.node.result("sendrawtransaction", "[" + as_param(one.second) + "]");
    kirrow_test::poll_until(
        60s, [&] { return s.a.ask("z_viewtransaction", "[" + as_param(one.first) + "]").ok(); }, [&] { s.a.pace(); });
    s.expect_ledger(false);
    s.mine(1);
    s.expect_ledger(true);
    s.expect_failed(s.b, two.first);
  });
  step("a mined payment whose block is invalidated, and reconsidered", [&] {
    const auto paid = s.finish(s.b, s.b.ask("z_sendmany", "[" + as_param(s.shielded["B"]) + ",[{\"address\":" +
                                                              as_param(s.shielded["A"]) + ",\"amount\":0.001}],1]"));
    ASSERT_TRUE(paid);
    s.ledger.sent(*paid, "B", {{"A", kCoin / 1000}});
    s.mine(1);
    const std::string top = s.node.best_hash();
    const auto sightings = [&] {
      const std::string log = s.a.log(), line = "Scanning mempool tx " + *paid;
      std::size_t n = 0;
      for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
      return n;
    };
    const std::size_t seen = sightings();
    s.node.result("invalidateblock", "[" + as_param(top) + "]");
    // The node drops the payment with its block; the running sender hands it back, and the receiver sees it
    // in the node's mempool again: pending on both sides, as the ledger has it.
    EXPECT_TRUE(kirrow_test::poll_until(
        90s,
        [&] {
          for (const auto& t : s.node.result("getrawmempool").array)
            if (t.string == *paid) return true;
          return false;
        },
        [&] { s.b.pace(); }))
        << "the sender did not send the dropped payment again";
    EXPECT_TRUE(kirrow_test::poll_until(90s, [&] { return sightings() > seen; }, [&] { s.a.pace(); }))
        << "the receiver did not see the payment in the mempool again";
    for (auto* w : s.wallets()) s.wait_synced(*w);
    {
      SCOPED_TRACE("invalidated");
      s.expect_ledger(false);
    }
    s.node.result("reconsiderblock", "[" + as_param(top) + "]");
    for (auto* w : s.wallets()) s.wait_synced(*w);
    SCOPED_TRACE("reconsidered");
    s.expect_ledger(true);
  });
  step("a longer branch of a second node, with a conflicting spend, replaces the first node's", [&] {
    Node second_node;
    const std::string first_p2p = "127.0.0.1:" + std::to_string(s.node.place.p2p_port);
    second_node.result("addnode", "[" + as_param(first_p2p) + ",\"add\"]");
    // Under load a peer whose requests time out is dropped and dialled again at the crawler's next round,
    // a minute later: the bound allows for two such rounds.
    ASSERT_TRUE(kirrow_test::poll_until(
        kSettle, [&] { return second_node.best_hash() == s.node.best_hash(); },
        [&] { second_node.process->wait_for_output_past(second_node.process->output_size(), 250ms); }))
        << second_node.process->output();
    second_node.stop();
    std::filesystem::remove_all(second_node.place.dir.path() / "peers");
    second_node.place.p2p_port = norlad_process::free_loopback_ports().first;
    second_node.restart();
    // Two spends of B's one note: one to each node, each mined on its own branch.
    const auto [lost, won] = s.conflicting(s.b, "B", s.shielded["A"], "0.0057", "0.0031", "FullPrivacy", "null");
    s.ledger.sent(lost.first, "B", {{"A", 570'000}});
    s.ledger.sent(won.first, "B", {{"A", 310'000}});
    s.node.result("sendrawtransaction", "[" + as_param(lost.second) + "]");
    s.mine(2);
    second_node.result("sendrawtransaction", "[" + as_param(won.second) + "]");
    second_node.generate(4);
    const std::string longer = second_node.best_hash();
    s.node.result("addnode", "[\"127.0.0.1:" + std::to_string(second_node.place.p2p_port) + "\",\"add\"]");
    ASSERT_TRUE(kirrow_test::poll_until(
        kSettle, [&] { return s.node.best_hash() == longer; },
        [&] { s.node.process->wait_for_output_past(s.node.process->output_size(), 250ms); }))
        << s.node.process->output();
    for (auto* w : s.wallets()) s.wait_synced(*w);
    // The receiver learns from the node's answers that the lost payment is gone, also if the node's mempool
    // showed it for a moment while it switched branches.
    EXPECT_TRUE(kirrow_test::poll_until(90s, [&] { return s.shown(s.a, lost.first).failed; }, [&] { s.a.pace(); }))
        << "the receiver still counts the payment of the losing branch";
    s.expect_ledger(true);
    s.expect_failed(s.b, lost.first);
    s.mine(1);
    s.expect_ledger(true);
  });
}

}  // namespace
