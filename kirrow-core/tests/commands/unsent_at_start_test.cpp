// A send the wallet recorded but never got to the node (the node was down when it was made, or the wallet
// died before broadcasting it) is handed to the node at the wallet's next start, with a real `norlad` and a
// real `kirrow start`: the node's mempool holds it, `generate` mines it, the wallet log names it and the
// wallet's transparent funds are the node's unspent outputs for its address.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>

#include "platform/json.hpp"
#include "start_node.hpp"

namespace unsent_at_start_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDir;
namespace json = platform::json;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kBound = 300s;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

json::JsonValue parse(std::string_view text) {
  auto v = json::JsonReader(text).read_value();
  if (!v.ok()) throw std::runtime_error("not JSON: " + std::string(text));
  return std::move(v).value();
}

// The node's result of a call that must succeed.
json::JsonValue node_result(const Node& node, const std::string& method, const std::string& params = "[]") {
  const std::string answer = node.call(method, params);
  const auto body = answer.find("\r\n\r\n");
  const auto v = parse(std::string_view(answer).substr(body + 4));
  return *v.find("result");
}

std::string text_of(const json::JsonValue& v, const char* name) {
  const auto* m = v.find(name);
  return m && m->kind == json::JsonValue::Kind::String ? m->string : std::string();
}
std::int64_t integer(const json::JsonValue& v) {
  if (v.kind == json::JsonValue::Kind::UInt) return static_cast<std::int64_t>(v.uint);
  if (v.kind == json::JsonValue::Kind::Int) return v.sint;
  return -1;
}
std::int64_t integer_of(const json::JsonValue& v, const char* name) {
  const auto* m = v.find(name);
  return m ? integer(*m) : -1;
}

struct Wallet {
  Node node{Node::Deferred{}};
  TempDir dir;
  std::string taddr;
  std::unique_ptr<kirrow_test::Kirrow> process;

  void create(std::string_view extra_external = {}) {
    config(extra_external);
    for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"}) {
      const auto o = kirrow_test::run({"--datadir", dir.path().string(), cmd}, {});
      ASSERT_EQ(o.status, 0) << cmd << ": " << o.err;
    }
    const auto a = kirrow_test::run({"--datadir", dir.path().string(), "regtest", "generate-account-and-miner-address"}, {});
    ASSERT_EQ(a.status, 0) << a.err;
    taddr = trimmed(a.out);
    ASSERT_TRUE(taddr.starts_with("tm")) << taddr;
  }
  void config(std::string_view extra_external) {
    kirrow_test::write_wallet_config(dir, node, kirrow_test::kNodeSchedule, {}, extra_external, rpc_bind);
  }
  void start() {
    process = std::make_unique<kirrow_test::Kirrow>(std::vector<std::string>{"--datadir", dir.path().string(), "start"});
    ASSERT_TRUE(process->wait_for_stderr("Spawned Kirrow tasks", kBound)) << process->stderr_so_far();
  }
  void stop() {
    process->signal(SIGINT);
    const auto o = process->finish();
    EXPECT_EQ(o.status, 0) << o.err;
    log += o.err;
    process.reset();
  }
  void kill() {
    process->signal(SIGKILL);
    const auto o = process->finish();
    EXPECT_EQ(o.status, 128 + SIGKILL);
    log += o.err;
    process.reset();
  }
  kirrow_test::Outcome rpc(std::vector<std::string> call) const {
    call.insert(call.begin(), {"--datadir", dir.path().string(), "rpc"});
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      if (process) process->drain_stderr();
      auto o = kirrow_test::run(call, {});
      if (o.status == 0 || o.err.find("still catching up") == std::string::npos ||
          std::chrono::steady_clock::now() > deadline)
        return o;
    }
  }
  json::JsonValue ok(std::vector<std::string> call) const {
    const auto o = rpc(call);
    if (o.status != 0) throw std::runtime_error(call.front() + " failed: " + o.err);
    return parse(o.out);
  }
  // Until the wallet has scanned up to the node's tip.
  void synced() const {
    const std::int64_t tip = integer(node_result(node, "getblockcount"));
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::int64_t seen = -1;
    while (seen != tip && std::chrono::steady_clock::now() < deadline) {
      const auto o = rpc({"getwalletstatus"});
      if (o.status == 0) seen = integer_of(parse(o.out), "fully_synced_height");
    }
    ASSERT_EQ(seen, tip);
  }
  // The wallet's unified address for its account, with shielded receivers only: one with a P2PKH receiver
  // as well must sit at one of the few unused transparent indexes after the last used one, and about one
  // key in a hundred has none there that can also carry a Velmont receiver.
  std::string shielded_address() const {
    const auto accounts = ok({"z_listaccounts"});
    const std::string account = text_of(accounts.array.at(0), "account_uuid");
    return text_of(ok({"z_getaddressforaccount", "\"" + account + "\"", R"(["tesmara","velmont"])"}), "address");
  }
  // z_sendmany of 1 from the mined address to `to`; the operation's final status as printed.
  std::string send(const std::string& to) const {
    const auto sent = rpc({"z_sendmany", "\"" + taddr + "\"", "[{\"address\":\"" + to + "\",\"amount\":1}]", "1",
                           "null", "\"AllowRevealedSenders\""});
    if (sent.status != 0) throw std::runtime_error("z_sendmany: " + sent.err);
    const std::string opid = trimmed(sent.out);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      const auto r = rpc({"z_getoperationresult", "[\"" + opid + "\"]"});
      if (r.status != 0) return r.err;
      if (!parse(r.out).array.empty() || std::chrono::steady_clock::now() > deadline) return r.out;
    }
  }
  // The one transaction the wallet built and has not seen mined, as z_listtransactions shows it.
  std::set<std::string> unmined_txids() const {
    std::set<std::string> out;
    const auto list = ok({"z_listtransactions"});
    const auto* rows = list.kind == json::JsonValue::Kind::Array ? &list : list.find("transactions");
    for (const auto& row : rows->array) {
      const auto* mined = row.find("mined_height");
      if (mined == nullptr || mined->kind == json::JsonValue::Kind::Null) out.insert(text_of(row, "txid"));
    }
    return out;
  }

  std::string rpc_bind = kirrow_test::free_rpc_bind();
  std::string log;
};

std::set<std::string> mempool(const Node& node) {
  std::set<std::string> out;
  for (const auto& id : node_result(node, "getrawmempool").array) out.insert(id.string);
  return out;
}

// The node's unspent outputs of `address` that the wallet can spend at the node's tip (coinbase outputs
// once mature), and the wallet's transparent unspent outputs, both as "txid:index" -> drib.
using Outputs = std::map<std::string, std::int64_t>;
Outputs node_spendable(const Node& node, const std::string& address) {
  const std::int64_t tip = integer(node_result(node, "getblockcount"));
  Outputs out;
  for (const auto& u : node_result(node, "getaddressutxos", "[{\"addresses\":[\"" + address + "\"]}]").array) {
    const std::string txid = text_of(u, "txid");
    const auto tx = node_result(node, "getrawtransaction", "[\"" + txid + "\",1]");
    const auto& vin = tx.find("vin")->array;
    const bool coinbase = !vin.empty() && vin[0].find("coinbase") != nullptr;
    if (coinbase && tip - integer_of(u, "height") + 1 < 100) continue;
    out[txid + ":" + std::to_string(integer_of(u, "outputIndex"))] = integer_of(u, "satoshis");
  }
  return out;
}
Outputs wallet_transparent(const Wallet& w) {
  Outputs out;
  for (const auto& u : w.ok({"z_listunspent"}).array) {
    if (text_of(u, "pool") != "transparent") continue;
    out[text_of(u, "txid") + ":" + std::to_string(integer_of(u, "outindex"))] = integer_of(u, "valueDrib");
  }
  return out;
}

// The restarted wallet hands `txid` to the node, names it in its log, and once mined holds what the node says.
void expect_broadcast_at_start(Wallet& w, const std::string& txid) {
  w.start();
  if (testing::Test::HasFatalFailure()) return;
  const std::string& log = w.process->stderr_so_far();
  EXPECT_NE(log.find("Broadcasting stored transaction " + txid + " again"), std::string::npos) << log;
  EXPECT_NE(log.find("Unsent transactions at start: 1 pending, 1 broadcast again"), std::string::npos) << log;
  EXPECT_EQ(mempool(w.node), std::set<std::string>{txid});

  // Its inputs are the node's: the outputs it spends are gone from both once it is mined.
  const auto spent = node_result(w.node, "getrawtransaction", "[\"" + txid + "\",1]");
  w.node.generate(1);
  w.synced();
  if (testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(mempool(w.node).empty());
  const auto viewed = w.ok({"z_viewtransaction", "\"" + txid + "\""});
  EXPECT_EQ(text_of(viewed, "status"), "mined");
  const Outputs node_side = node_spendable(w.node, w.taddr);
  for (const auto& in : spent.find("vin")->array) {
    EXPECT_EQ(node_side.count(text_of(in, "txid") + ":" + std::to_string(integer_of(in, "vout"))), 0u);
  }
  EXPECT_EQ(wallet_transparent(w), node_side);
  // The transparent total counts immature rewards too (the mined transaction's fee among them): the node's
  // balance of the address.
  const auto total = w.ok({"z_gettotalbalance", "1", "true"});
  const std::int64_t node_sum =
      integer_of(node_result(w.node, "getaddressbalance", "[{\"addresses\":[\"" + w.taddr + "\"]}]"), "balance");
  std::string fraction = std::to_string(node_sum % 100'000'000);
  fraction.insert(0, 8 - fraction.size(), '0');
  EXPECT_EQ(text_of(total, "transparent"), std::to_string(node_sum / 100'000'000) + "." + fraction);
  EXPECT_NE(text_of(total, "private"), "0.00000000") << "the 1 sent to the wallet's own shielded address";
  // Nothing is left to send at the next start.
  w.stop();
  w.start();
  if (testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(w.process->stderr_so_far().find("Unsent transactions at start"), std::string::npos)
      << w.process->stderr_so_far();
  w.stop();
}

// The node is down when the send is made: the send is recorded but cannot reach it, and its inputs stay
// held. Once the node is back, the wallet's next start sends it.
TEST(UnsentAtStart, ASendMadeWhileTheNodeWasDownGoesOutAtTheNextStart) {
  Wallet w;
  w.create();
  if (HasFatalFailure()) return;
  w.node.start(w.taddr);
  w.node.generate(101);
  w.start();
  if (HasFatalFailure()) return;
  w.synced();
  if (HasFatalFailure()) return;
  const std::string to = w.shielded_address();

  ASSERT_EQ(w.node.process->stop(SIGINT), 0);
  w.node.process.reset();
  const auto result = w.send(to);
  const std::set<std::string> pending = w.unmined_txids();
  ASSERT_EQ(pending.size(), 1u) << "the send is recorded: " << result;
  const std::string txid = *pending.begin();
  // The stored transaction is the send's outcome: answered as a completed send, and announced once for
  // the node's return.
  EXPECT_NE(result.find("\"success\""), std::string::npos) << result;
  EXPECT_NE(result.find(txid), std::string::npos) << result;
  EXPECT_EQ(text_of(w.ok({"z_viewtransaction", "\"" + txid + "\""}), "status"), "waiting");
  w.stop();
  const std::string announced = "The node could not be reached; transaction " + txid + " is stored";
  EXPECT_NE(w.log.find(announced), std::string::npos) << w.log;
  EXPECT_EQ(w.log.find(announced), w.log.rfind(announced)) << w.log;

  w.node.start(w.taddr);
  ASSERT_TRUE(mempool(w.node).empty()) << "the node kept nothing of it";
  expect_broadcast_at_start(w, txid);
}

// A synced wallet that does not broadcast records one send: its txid, the transaction only the wallet has.
void record_unsent_send(Wallet& w, std::string& txid) {
  w.create("broadcast = false\n");
  if (::testing::Test::HasFatalFailure()) return;
  w.node.start(w.taddr);
  w.node.generate(101);
  w.start();
  if (::testing::Test::HasFatalFailure()) return;
  w.synced();
  if (::testing::Test::HasFatalFailure()) return;
  const auto result = w.send(w.shielded_address());
  ASSERT_NE(result.find("\"success\""), std::string::npos) << result;
  const std::set<std::string> pending = w.unmined_txids();
  ASSERT_EQ(pending.size(), 1u);
  txid = *pending.begin();
}

// The wallet dies (SIGKILL) after recording a send and before broadcasting it. With broadcasting turned off
// the send stops at exactly that point; the start after the kill, with broadcasting on, sends it.
TEST(UnsentAtStart, ASendRecordedBeforeAKillGoesOutAtTheNextStart) {
  Wallet w;
  std::string txid;
  record_unsent_send(w, txid);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(mempool(w.node).empty());
  w.kill();
  if (HasFatalFailure()) return;

  // Broadcasting off: a start sends nothing.
  w.start();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.process->stderr_so_far().find("Broadcasting stored transaction"), std::string::npos);
  w.stop();
  EXPECT_TRUE(mempool(w.node).empty());

  w.config({});
  expect_broadcast_at_start(w, txid);
}

// Spoils the transparent input signature of the stored transaction `txid` (the transaction id does not
// cover it), so that the node refuses the transaction for good.
void spoil_signature(const TempDir& dir, const std::string& txid) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir.path() / "wallet.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id_tx, raw, txid FROM transactions WHERE raw IS NOT NULL AND created IS NOT NULL",
                               -1, &st, nullptr),
            SQLITE_OK);
  std::int64_t id = -1;
  std::vector<std::uint8_t> raw;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* t = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 2));
    std::string shown;
    for (int i = 31; i >= 0; --i) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", t[i]);
      shown += h;
    }
    if (shown != txid) continue;
    id = sqlite3_column_int64(st, 0);
    const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 1));
    raw.assign(b, b + sqlite3_column_bytes(st, 1));
  }
  sqlite3_finalize(st);
  ASSERT_NE(id, -1) << "no stored transaction " << txid;
  // A pushed DER signature: push length L, 0x30, L - 3, 0x02, the length of r, r; its last byte is flipped.
  bool spoiled = false;
  for (std::size_t i = 0; !spoiled && i + 6 < raw.size(); ++i) {
    const std::uint8_t l = raw[i];
    if (l < 0x44 || l > 0x49 || raw[i + 1] != 0x30 || raw[i + 2] != l - 3 || raw[i + 3] != 0x02) continue;
    const std::size_t r_end = i + 5 + raw[i + 4];
    if (r_end >= raw.size()) continue;
    raw[r_end - 1] ^= 0x01;
    spoiled = true;
  }
  ASSERT_TRUE(spoiled) << "no transparent signature found";
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE transactions SET raw = ? WHERE id_tx = ?", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_blob(st, 1, raw.data(), static_cast<int>(raw.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, id);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A stored send the node refuses for good at the next start is recorded as refused: its inputs are the
// wallet's to spend again, as the node, which never took the spend, still has them, and it is not sent again.
TEST(UnsentAtStart, ARefusedSendReleasesItsInputsAndIsNotSentAgain) {
  Wallet w;
  std::string txid;
  record_unsent_send(w, txid);
  if (HasFatalFailure()) return;
  EXPECT_NE(wallet_transparent(w), node_spendable(w.node, w.taddr)) << "the send holds its inputs";
  w.stop();
  spoil_signature(w.dir, txid);
  if (HasFatalFailure()) return;

  w.config({});
  w.start();
  if (HasFatalFailure()) return;
  const std::string log = w.process->stderr_so_far();
  EXPECT_NE(log.find("Broadcasting stored transaction " + txid + " again"), std::string::npos) << log;
  EXPECT_NE(log.find("the node refused transaction " + txid), std::string::npos) << log;
  EXPECT_NE(log.find("Unsent transactions at start: 1 pending, 0 broadcast again, 0 already known to the node, "
                     "1 refused for good, 0 kept for the next start"),
            std::string::npos)
      << log;
  EXPECT_TRUE(mempool(w.node).empty());
  EXPECT_EQ(text_of(w.ok({"z_viewtransaction", "\"" + txid + "\""}), "status"), "failed");
  EXPECT_EQ(wallet_transparent(w), node_spendable(w.node, w.taddr));
  w.stop();
  w.start();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.process->stderr_so_far().find("Unsent transactions at start"), std::string::npos)
      << w.process->stderr_so_far();
  w.stop();
}

}  // namespace unsent_at_start_test
