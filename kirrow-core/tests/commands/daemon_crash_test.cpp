// The running wallet (`kirrow start` against a real regtest `norlad`) killed with SIGKILL in the middle of its
// work: during the initial scan of a few thousand blocks, during a send, and while it rewinds after a
// reorganisation. After each restart the database passes SQLite's integrity check, the balance is the one
// the node computes for the wallet's address, and no send reaches the node twice. A damaged database file
// and a read-only data directory end the start with one clear error and exit status 1.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "start_node.hpp"

namespace {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::RpcAnswer;
using kirrow_test::RunningWallet;
using platform::json::JsonValue;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kSettle = 300s;
using kirrow_test::amount_text;
using kirrow_test::kCoin;

std::int64_t integer(const JsonValue* v) {
  if (!v) return -1;
  if (v->kind == JsonValue::Kind::UInt) return static_cast<std::int64_t>(v->uint);
  if (v->kind == JsonValue::Kind::Int) return v->sint;
  return -1;
}

// SQLite's own verdict on the file: "ok", or the problems it lists.
std::string integrity(const std::filesystem::path& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string e = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return e;
  }
  std::string verdict;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!verdict.empty()) verdict += "; ";
      verdict += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
  } else {
    verdict = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return verdict;
}

// A mining node paying the wallet's first address, and the wallet.
struct Daemon {
  Node node{Node::Deferred{}};
  RunningWallet wallet;
  std::string taddr;

  void create_and_start_node() {
    taddr = wallet.create(node);
    node.start(taddr);
  }
  // A node of `blocks` blocks paying the wallet, and the wallet started and synced to it.
  void start_synced(int blocks) {
    create_and_start_node();
    node.generate(blocks);
    wallet.start();
    wait_synced();
  }
  std::filesystem::path db() const { return wallet.dir.path() / "wallet.db"; }

  // The wallet's tip is the node's best block, fully scanned.
  bool synced(std::string* last = nullptr) {
    const auto s = wallet.ask("getwalletstatus");
    if (last) *last = s.raw;
    return kirrow_test::wallet_at_node_tip(s, node.best_hash());
  }
  void wait_synced(std::chrono::seconds bound = kSettle) {
    std::string last;
    const bool ok = kirrow_test::poll_until(bound, [&] { return synced(&last); }, [&] { wallet.pace(); });
    ASSERT_TRUE(ok) << "the wallet did not reach the node's tip " << node.height() << ": " << last;
  }
  // A wallet call that must answer; answers of a wallet still catching up are asked again.
  JsonValue call(const std::string& method, const std::string& params = "[]") {
    RpcAnswer r;
    // Still catching up (-10), or resyncing after the rewind it was killed in (-2): both pass.
    const auto settling = [](const RpcAnswer& a) {
      return a.error_code == -10 || (a.error_code == -2 && a.raw.find("recovering from a chain reorganization") != std::string::npos);
    };
    kirrow_test::poll_until(kSettle, [&] { r = wallet.ask(method, params); return r.ok() || !settling(r); },
                            [&] { wallet.pace(); });
    if (!r.ok()) throw std::runtime_error(method + " " + params + ": " + r.raw);
    return r.result;
  }
  // SIGKILL: the wallet ends without any of its shutdown.
  void kill() { ASSERT_EQ(wallet.stop(SIGKILL), 128 + SIGKILL); }

  // The wallet's transparent total, including immature rewards, against the node's balance of the address.
  void expect_balance_is_the_nodes() {
    const auto total = call("z_gettotalbalance", "[1,true]");
    const auto node_balance = node.result("getaddressbalance", "[{\"addresses\":[\"" + taddr + "\"]}]");
    EXPECT_EQ(amount_text(total.find("transparent")), integer(node_balance.find("balance")))
        << kirrow_test::json_text(total);
  }
  // Restart after the kill: the file SQLite recovers is sound, the wallet catches up with the node and
  // holds what the node says; a clean stop leaves a sound file too.
  void restart_and_check(std::chrono::seconds bound = kSettle) {
    EXPECT_EQ(integrity(db()), "ok");
    wallet.start();
    wait_synced(bound);
    if (testing::Test::HasFatalFailure()) return;
    expect_balance_is_the_nodes();
  }
  void stop_and_check() {
    ASSERT_EQ(wallet.stop(), 0) << wallet.last_output;
    EXPECT_EQ(integrity(db()), "ok");
  }
};

// Killed while it scans the first of 2,000 blocks; the next start scans on from what was committed.
TEST(DaemonCrash, KilledDuringTheInitialScan) {
  Daemon d;
  d.create_and_start_node();
  d.node.generate(2000);
  d.wallet.start();
  // The scan has begun and is not through yet: the wallet has a tip below the node's.
  std::string last;
  ASSERT_TRUE(kirrow_test::poll_until(
      kSettle,
      [&] {
        const auto s = d.wallet.ask("getwalletstatus");
        last = s.raw;
        const auto* tip = s.ok() ? s.result.find("wallet_tip") : nullptr;
        return tip && tip->find("height") && tip->find("height")->uint > 0;
      },
      [&] { d.wallet.pace(); }))
      << last;
  d.kill();
  if (HasFatalFailure()) return;
  // The rest of the 2,000 blocks: minutes alone, several times that on a fully loaded machine.
  d.restart_and_check(600s);
  if (HasFatalFailure()) return;
  d.stop_and_check();
}

// Killed while a send is being built and broadcast. After the restart the send exists at most once: either
// it was never recorded (its funds are the wallet's again) or it reaches the node once; mined, the
// wallet's balance is the node's, and a later start sends nothing again.
TEST(DaemonCrash, KilledDuringASend) {
  Daemon d;
  d.start_synced(101);
  if (HasFatalFailure()) return;
  const auto accounts = d.call("z_listaccounts");
  const std::string account = accounts.array.at(0).find("account_uuid")->string;
  // Shielded receivers only: about one key in a hundred has no unused transparent index in its window that
  // can also carry a Velmont receiver.
  const std::string to =
      d.call("z_getaddressforaccount", "[\"" + account + "\",[\"tesmara\",\"velmont\"]]").find("address")->string;
  const auto opid = d.call("z_sendmany", "[\"" + d.taddr + "\",[{\"address\":\"" + to +
                                             "\",\"amount\":1}],1,null,\"AllowRevealedSenders\"]");
  ASSERT_EQ(opid.kind, JsonValue::Kind::String);
  d.kill();
  if (HasFatalFailure()) return;

  EXPECT_EQ(integrity(d.db()), "ok");
  d.wallet.start();
  d.wait_synced();
  if (HasFatalFailure()) return;
  const std::size_t in_mempool = d.node.result("getrawmempool").array.size();
  EXPECT_LE(in_mempool, 1u);
  d.node.generate(1);
  d.wait_synced();
  if (HasFatalFailure()) return;
  d.expect_balance_is_the_nodes();
  // The wallet's own sends in the chain: none, or the one that was recorded.
  const auto listed = d.call("z_listtransactions");
  const auto* rows = listed.kind == JsonValue::Kind::Array ? &listed : listed.find("transactions");
  ASSERT_NE(rows, nullptr) << kirrow_test::json_text(listed);
  std::set<std::string> txids;
  for (const auto& row : rows->array) {
    const auto* txid = row.find("txid");
    const auto* mined = row.find("mined_height");
    if (!txid || !mined || mined->kind == JsonValue::Kind::Null) continue;
    const auto tx = d.node.result("getrawtransaction", "[\"" + txid->string + "\",1]");
    const auto& vin = tx.find("vin")->array;
    if (!vin.empty() && vin[0].find("coinbase") == nullptr) txids.insert(txid->string);
  }
  EXPECT_EQ(txids.size(), in_mempool) << "what reached the node is what was mined";

  // Nothing is left to send at the next start.
  ASSERT_EQ(d.wallet.stop(), 0) << d.wallet.last_output;
  d.wallet.start();
  EXPECT_EQ(d.wallet.log().find("Broadcasting stored transaction"), std::string::npos) << d.wallet.log();
  EXPECT_TRUE(d.node.result("getrawmempool").array.empty());
  d.stop_and_check();
}

// Killed while it rewinds after the node dropped its newest blocks; the node then mines a longer branch
// in their place, which the next start follows, and the rewards of the abandoned blocks are gone from the
// balance as from the node. The kill follows the rewind's log line at once: the wallet follows the node's
// lower tip within a moment, so a kill that waited for the new branch to be mined first would come after
// the rewind, or miss its line.
TEST(DaemonCrash, KilledWhileItRewindsAfterAReorganisation) {
  Daemon d;
  d.start_synced(150);
  if (HasFatalFailure()) return;
  const std::uint32_t height = d.node.height();
  const std::string replaced = d.node.result("getblockhash", "[" + std::to_string(height - 20) + "]").string;
  const std::size_t from = d.wallet.log().size();
  d.node.call("invalidateblock", "[\"" + replaced + "\"]");
  ASSERT_TRUE(kirrow_test::poll_until(
      kSettle, [&] { return d.wallet.log().find("Chain reorg detected, rewinding to", from) != std::string::npos; },
      [&] { d.wallet.pace(); }))
      << d.wallet.log().substr(from);
  d.kill();
  if (HasFatalFailure()) return;
  d.node.generate(30);
  d.restart_and_check();
  if (HasFatalFailure()) return;
  d.stop_and_check();
}

// Runs `start` until it exits by itself or the bound passes (then it is stopped and the status shows it).
kirrow_test::Outcome start_until_exit(const kirrow_test::TempDir& dir, std::vector<std::string> prefix = {}) {
  std::vector<std::string> args = {"--datadir", dir.path().string(), "start"};
  auto wallet = std::make_unique<kirrow_test::Kirrow>(args, std::vector<std::string>{}, std::move(prefix));
  if (!wallet->wait_for_stderr("Spawned Kirrow tasks", 120s)) {
    // Not started: it has ended by itself, or it hangs (stopped, and the status shows that).
  } else {
    wallet->signal(SIGTERM);
  }
  return wallet->finish();
}

// The lines of the error output that are not empty.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// A synced wallet's database with flipped bytes in a table's page, and a data directory the wallet may not
// write: the start ends with status 1 and one error that names the problem, and nothing else is done.
TEST(DaemonCrash, ADamagedDatabaseAndAReadOnlyDataDirectoryAreOneClearError) {
  Daemon d;
  d.create_and_start_node();
  d.node.generate(20);
  d.wallet.start();
  d.wait_synced();
  if (HasFatalFailure()) return;
  ASSERT_EQ(d.wallet.stop(), 0) << d.wallet.last_output;

  {
    // The copy gets a flipped page type in the root page of the blocks table.
    kirrow_test::TempDir damaged;
    std::filesystem::copy(d.wallet.dir.path(), damaged.path(), std::filesystem::copy_options::recursive |
                                                               std::filesystem::copy_options::overwrite_existing);
    kirrow_test::write_wallet_config(damaged, d.node);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((damaged.path() / "wallet.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::int64_t root = 0, page_size = 0;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'blocks'", -1, &st, nullptr), SQLITE_OK);
    if (sqlite3_step(st) == SQLITE_ROW) root = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr), SQLITE_OK);
    if (sqlite3_step(st) == SQLITE_ROW) page_size = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_GT(root, 1);
    ASSERT_GT(page_size, 0);
    {
      std::fstream f(damaged.path() / "wallet.db", std::ios::in | std::ios::out | std::ios::binary);
      const std::streamoff at = (root - 1) * page_size;
      f.seekg(at);
      char type = 0;
      f.read(&type, 1);
      type = static_cast<char>(type ^ 0x5a);
      f.seekp(at);
      f.write(&type, 1);
    }
    const auto o = start_until_exit(damaged);
    EXPECT_EQ(o.status, 1) << o.err;
    const auto errors = lines_of(o.err);
    std::size_t named = 0;
    for (const auto& line : errors)
      if (line.find("The wallet database at " + (damaged.path() / "wallet.db").string() + " cannot be read") != std::string::npos) ++named;
    EXPECT_EQ(named, 1u) << o.err;
    EXPECT_EQ(o.err.find("panic"), std::string::npos) << o.err;
  }
  {
    // The data directory is on a read-only mount: the wallet runs in a mount namespace of its own in which
    // the directory is bound read-only over itself.
    kirrow_test::TempDir readonly;
    std::filesystem::copy(d.wallet.dir.path(), readonly.path(), std::filesystem::copy_options::recursive |
                                                                std::filesystem::copy_options::overwrite_existing);
    kirrow_test::write_wallet_config(readonly, d.node);
    if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no mount namespace can be made here, so no read-only mount";
    const auto o = start_until_exit(
        readonly, {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", readonly.path().string()});
    EXPECT_EQ(o.status, 1) << o.err;
    // One error, and it names the wallet's own files.
    std::size_t failed = 0;
    for (const auto& line : lines_of(o.err))
      if (line.starts_with("Failed to ")) {
        ++failed;
        EXPECT_NE(line.find(readonly.path().string()), std::string::npos) << line;
      }
    EXPECT_EQ(failed, 1u) << o.err;
    EXPECT_EQ(o.err.find("panic"), std::string::npos) << o.err;
  }
}

}  // namespace
