// A running `kirrow start` against a real regtest `norlad`, as a user meets it: an account added while the
// wallet runs is scanned at once and hides nothing of the others; the first account of a wallet that had
// none answers balance calls at once; the wallet follows every change of the node's best tip, also one to
// a lower block or to another block at the same height, invalidations and reconsiderations of any depth,
// moves between two branches and a reorganisation between two nodes; and the node's tip, its outages and
// the wallet's temporary files look as a user expects; a node that restarts is found again and followed;
// a wallet restarted after the node mined a backlog takes it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/json.hpp"
#include "start_node.hpp"

namespace wallet_follows_node_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDir;
using kirrow_test::kNodeSchedule;
using kirrow_test::write_wallet_config;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kBound = 300s;
// What the wallet must do "at once" or "within seconds". The sanitized build runs several times slower,
// beside a machine full of other sanitized tests.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kPrompt = 120s;
#else
constexpr auto kPrompt = 30s;
#endif

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void prepare_wallet(const TempDir& d) {
  for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"}) {
    const auto o = kirrow_test::run({"--datadir", d.path().string(), cmd}, {});
    ASSERT_EQ(o.status, 0) << cmd << ": " << o.err;
  }
}

// The first account's transparent address, which the node pays its block rewards to.
std::string add_miner_account(const TempDir& d) {
  const auto a = kirrow_test::run({"--datadir", d.path().string(), "regtest", "generate-account-and-miner-address"}, {});
  EXPECT_EQ(a.status, 0) << a.err;
  return trimmed(a.out);
}

kirrow_test::Outcome rpc_once(const TempDir& d, std::vector<std::string> call) {
  call.insert(call.begin(), {"--datadir", d.path().string(), "rpc"});
  return kirrow_test::run(call, {});
}

// Asked again while the wallet answers that it is catching up, within the bound.
kirrow_test::Outcome rpc(const TempDir& d, std::vector<std::string> call) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    auto o = rpc_once(d, call);
    if (o.status == 0 || o.err.find("still catching up") == std::string::npos ||
        std::chrono::steady_clock::now() > deadline)
      return o;
  }
}

// A JSON member's text value, or its number, as `kirrow rpc` prints it.
std::string member(const std::string& json, const std::string& name, std::size_t from = 0) {
  const std::regex re("\"" + name + "\": (\"([^\"]*)\"|([-0-9.]+|null|true|false))");
  std::smatch m;
  const std::string rest = json.substr(std::min(from, json.size()));
  if (!std::regex_search(rest, m, re)) return {};
  return m[2].matched ? m[2].str() : m[3].str();
}

std::string node_result(const std::string& answer) {
  const std::string key = "\"result\":";
  const auto at = answer.find(key);
  if (at == std::string::npos) return {};
  std::string v = answer.substr(at + key.size());
  v = v.substr(0, v.find_first_of(",}"));
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

struct NodeTip {
  std::string hash;
  std::string height;
};
NodeTip node_tip(const Node& node) {
  return {node_result(node.call("getbestblockhash")), node_result(node.call("getblockcount"))};
}

// Polls `getwalletstatus` until `done` holds for its answer; the last answer either way.
// `between` runs before each poll (a running wallet's log is read there, so that it never blocks on a
// full pipe during a long sync).
std::string status_until(const TempDir& d, const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds bound = kBound, const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (between) between();
    const auto s = rpc_once(d, {"getwalletstatus"});
    last = s.status == 0 ? s.out : s.err;
    if (s.status == 0 && done(s.out)) return last;
  }
  return last;
}

// The wallet's tip as `getwalletstatus` shows it is the node's.
bool wallet_at(const std::string& status, const NodeTip& tip) {
  const auto at = status.find("\"wallet_tip\"");
  return at != std::string::npos && member(status, "blockhash", at) == tip.hash &&
         member(status, "height", at) == tip.height && member(status, "fully_synced_height") == tip.height;
}

// At `tip` and answering balance calls: the status shows the new tip a moment before the sync engine ends
// its reorganisation recovery, and until then `locked` stays true and balance calls answer -2.
bool wallet_open_at(const std::string& status, const NodeTip& tip) {
  return wallet_at(status, tip) && member(status, "locked") == "false";
}

std::string opid_result(const TempDir& d, const std::string& opid) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto r = rpc(d, {"z_getoperationresult", "[\"" + opid + "\"]"});
    last = r.out + r.err;
    if (r.status != 0 || last.find("\"success\"") != std::string::npos || last.find("\"failed\"") != std::string::npos)
      return last;
  }
  return last;
}

// The node's ledger of the wallet's funds: the coinbase outputs of the node's best chain paid to `taddr`,
// read block by block with `getblock` at verbosity 2, as `kirrow rpc` prints an amount.
// The coinbase of the best chain's block at `height`, as `getblock` shows it at verbosity 2.
platform::json::JsonValue coinbase_at(const Node& node, int height) {
  const std::string answer = node.call("getblock", "[\"" + std::to_string(height) + "\",2]");
  const auto body = answer.find("\r\n\r\n");
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body == std::string::npos ? 0 : body + 4));
  if (!parsed.ok()) throw std::runtime_error("getblock " + std::to_string(height) + ": " + answer);
  const auto* txs = parsed->find("result") ? parsed->find("result")->find("tx") : nullptr;
  if (!txs || txs->array.empty()) throw std::runtime_error("getblock " + std::to_string(height) + " has no tx: " + answer);
  return txs->array.front();
}

std::string coinbase_ledger(const Node& node, const std::string& taddr) {
  const int tip = std::stoi(node_result(node.call("getblockcount")));
  std::uint64_t dribs = 0;
  for (int h = 1; h <= tip; ++h) {
    const auto coinbase = coinbase_at(node, h);
    const auto* vout = coinbase.find("vout");
    if (!vout) throw std::runtime_error("the coinbase of " + std::to_string(h) + " has no vout");
    for (const auto& out : vout->array) {
      const auto* script = out.find("scriptPubKey");
      const auto* addresses = script ? script->find("addresses") : nullptr;
      const auto* value = out.find("valueDrib");
      if (!addresses || addresses->array.size() != 1 || addresses->array.front().string != taddr) continue;
      if (!value || value->kind != platform::json::JsonValue::Kind::UInt)
        throw std::runtime_error("a coinbase output of " + std::to_string(h) + " has no value in dribs");
      dribs += value->uint;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%08llu", static_cast<unsigned long long>(dribs / 100000000),
                static_cast<unsigned long long>(dribs % 100000000));
  return text;
}

// The wallet's transparent total at 1 confirmation once it equals `want`, else its last answer.
std::string transparent_total_until(const TempDir& d, const std::string& want) {
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  std::string last;
  do {
    const auto t = rpc(d, {"z_gettotalbalance", "1", "true"});
    last = t.status == 0 ? member(t.out, "transparent") : t.err;
  } while (last != want && std::chrono::steady_clock::now() < deadline);
  return last;
}

// A wallet whose first account receives the node's block rewards, started and synced to 101 blocks.
struct MinerWallet {
  Node node{Node::Deferred{}};
  TempDir dir;
  std::string taddr;
  std::unique_ptr<kirrow_test::Kirrow> wallet;

  void start(std::vector<std::string> env = {}, int blocks = 101) {
    write_wallet_config(dir, node, kNodeSchedule, {}, {}, kirrow_test::free_rpc_bind());
    prepare_wallet(dir);
    taddr = add_miner_account(dir);
    ASSERT_TRUE(taddr.starts_with("tm")) << taddr;
    node.start(taddr);
    node.generate(blocks);
    run(std::move(env));
  }
  void run(std::vector<std::string> env = {}) {
    wallet = std::make_unique<kirrow_test::Kirrow>(std::vector<std::string>{"--datadir", dir.path().string(), "start"},
                                                   std::move(env));
    ASSERT_TRUE(wallet->wait_for_stderr("Spawned Kirrow tasks", kBound)) << wallet->stderr_so_far();
    synced();
  }
  void synced() {
    const NodeTip tip = node_tip(node);
    const std::string s = status_until(
        dir, [&](const std::string& st) { return wallet_at(st, tip); }, kBound, [&] { wallet->drain_stderr(); });
    ASSERT_TRUE(wallet_at(s, tip)) << s << "\nnode at " << tip.height << " " << tip.hash << "\n"
                                   << wallet->stderr_so_far();
  }
  void mine(int n) {
    node.generate(n);
    synced();
  }
  int stop() {
    wallet->signal(SIGINT);
    const auto o = wallet->finish();
    wallet.reset();
    return o.status;
  }
};

// A wallet stopped cleanly at the tip of a 1,200-block chain (every block paying it) starts again at that
// tip: no block is scanned again and nothing is rewound, and the status shows the wallet at the node's tip
// and unlocked within seconds, also while the wallet's read of the node's recent blocks still catches up.
TEST(WalletFollowsNode, ACleanlyStoppedWalletResumesAtTheTipWithoutRescanning) {
  MinerWallet w;
  const char* blocks = std::getenv("KIRROW_TEST_BLOCKS");
  const auto first = std::chrono::steady_clock::now();
  w.start({}, blocks ? std::atoi(blocks) : 1200);
  if (HasFatalFailure()) return;
  const auto synced = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
  const std::string first_log = w.wallet->stderr_so_far();
  std::size_t single = 0, batches = 0;
  for (std::size_t at = first_log.find("Scanning block"); at != std::string::npos;
       at = first_log.find("Scanning block", at + 1))
    ++(first_log.compare(at, 15, "Scanning blocks") == 0 ? batches : single);
  std::cout << "[ first sync ] " << synced.count() << " ms (node start and mining included): " << batches
            << " batch scans, " << single << " one-block scans\n";
  ASSERT_EQ(w.stop(), 0);

  const NodeTip tip = node_tip(w.node);
  const auto began = std::chrono::steady_clock::now();
  w.run();
  if (HasFatalFailure()) return;
  const std::string s = status_until(
      w.dir, [&](const std::string& st) { return wallet_at(st, tip) && member(st, "locked") == "false"; }, kPrompt,
      [&] { w.wallet->drain_stderr(); });
  const auto ready = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  EXPECT_TRUE(wallet_at(s, tip)) << s;
  EXPECT_EQ(member(s, "locked"), "false") << s;
  const auto total = rpc_once(w.dir, {"z_gettotalbalance", "1", "true"});
  EXPECT_EQ(total.status, 0) << total.err;
  ASSERT_TRUE(w.wallet->wait_for_stderr("Reached chain tip", kBound)) << w.wallet->stderr_so_far();
  const auto streaming =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  const std::string log = w.wallet->stderr_so_far();
  for (const char* rescan : {"Scanning block", "Scanning queued range", "Chain reorg detected", "rolled back"})
    EXPECT_EQ(log.find(rescan), std::string::npos) << rescan << "\n" << log;
  std::cout << "[ restart ] synced wallet on " << tip.height << " blocks: ready in " << ready.count()
            << " ms, streaming the mempool after " << streaming.count() << " ms\n";
  EXPECT_EQ(w.stop(), 0);
}

// The seconds since midnight of a log line's UTC timestamp ("2027-01-01T18:51:15.470023Z INFO ...").
double log_seconds(const std::string& log, std::size_t line_at) {
  const std::size_t newline = log.rfind('\n', line_at);
  const std::size_t t = log.find('T', newline == std::string::npos ? 0 : newline + 1);
  if (t == std::string::npos || t + 16 > log.size()) return 0;
  return std::stoi(log.substr(t + 1, 2)) * 3600.0 + std::stoi(log.substr(t + 4, 2)) * 60.0 + std::stod(log.substr(t + 7, 9));
}

// A wallet stopped while the node mines 1,000 blocks takes that backlog as soon as it starts again. At
// first its read of the node's state still shows the tip it stopped at; that is no reason to take itself
// to be at the node's tip, stream the mempool and see the new blocks only at the mempool feed's next look
// a second later: the wallet reaches the tip only once it has the node's tip. The times are printed, not
// asserted.
TEST(WalletFollowsNode, ARestartedWalletTakesItsBacklogAtOnce) {
  constexpr int kBacklog = 1000;
  MinerWallet w;
  // A chain long enough that the restarted wallet's read state starts at the wallet's old tip.
  w.start({}, 1200);
  if (HasFatalFailure()) return;
  ASSERT_EQ(w.stop(), 0);
  w.node.generate(kBacklog);
  const NodeTip tip = node_tip(w.node);
  const auto began = std::chrono::steady_clock::now();
  w.run();
  if (HasFatalFailure()) return;
  const auto at_tip = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(w.wallet->wait_for_stderr("Reached chain tip", kBound)) << w.wallet->stderr_so_far();
  const std::string log = w.wallet->stderr_so_far();
  const std::size_t reached = log.find("Reached chain tip, streaming mempool");
  // The node's tip as a new tip of the running task, or as the tip the start-up found.
  std::size_t has_tip = log.find("New chain tip: " + tip.height + " " + tip.hash);
  if (has_tip == std::string::npos) has_tip = log.find("Latest block height is " + tip.height + "\n");
  ASSERT_NE(has_tip, std::string::npos) << log;
  EXPECT_LT(has_tip, reached) << "the wallet took itself to be at the node's tip " << tip.height << " before it had it\n"
                              << log;
  const std::size_t task_start = log.find("Steady-state sync task started");
  ASSERT_NE(task_start, std::string::npos) << log;
  std::cout << "[ catch-up ] " << kBacklog << " blocks after a restart: the status at the node's tip " << at_tip
            << " s after `kirrow start` (" << kBacklog / at_tip << " blocks/s); the steady state at the tip "
            << log_seconds(log, reached) - log_seconds(log, task_start) << " s after it started\n";
  EXPECT_EQ(w.stop(), 0);
}

// A wallet stopped while it takes a backlog of 1,000 blocks, once its scan of them has begun, keeps every
// output it stored and finds the rest when started again: its transparent total is the node's ledger of
// the coinbases paid to it, no output missing and none counted twice.
TEST(WalletFollowsNode, AWalletStoppedDuringItsCatchUpKeepsEveryOutput) {
  MinerWallet w;
  w.start({}, 200);
  if (HasFatalFailure()) return;
  ASSERT_EQ(w.stop(), 0);
  w.node.generate(1000);
  w.wallet = std::make_unique<kirrow_test::Kirrow>(std::vector<std::string>{"--datadir", w.dir.path().string(), "start"},
                                                   std::vector<std::string>{});
  ASSERT_TRUE(w.wallet->wait_for_stderr("Scanning blocks ChainTip", kBound)) << w.wallet->stderr_so_far();
  const bool midway = w.wallet->stderr_so_far().find("Reached chain tip") == std::string::npos;
  ASSERT_EQ(w.stop(), 0);
  w.run();
  if (HasFatalFailure()) return;
  // The wallet logs every transaction its data requests fetch meanwhile: a full pipe would stop it while it
  // holds the store's write lock, and the balance call behind it.
  std::atomic<bool> asking{true};
  std::thread drainer([&] {
    while (asking && w.wallet->drain_stderr_for(100ms)) {
    }
  });
  const std::string ledger = coinbase_ledger(w.node, w.taddr);
  const std::string total = transparent_total_until(w.dir, ledger);
  asking = false;
  drainer.join();
  EXPECT_EQ(total, ledger);
  std::cout << "[ catch-up ] stopped " << (midway ? "before" : "only after") << " it reached the node's tip\n";
  EXPECT_EQ(w.stop(), 0);
}

// An account added with `z_getnewaccount` while the wallet runs: nothing already scanned is queued again,
// so the other account's shielded note stays spendable and its transaction mined; the new account receives
// and shows its funds within two blocks.
TEST(WalletFollowsNode, AnAccountAddedWhileRunningHidesNothingAndReceivesAtOnce) {
  MinerWallet w;
  w.start();
  if (HasFatalFailure()) return;
  const auto accounts = rpc(w.dir, {"z_listaccounts"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  const std::string first = member(accounts.out, "account_uuid");
  // Shielded receivers only (here and below): about one key in a hundred has no unused transparent index in
  // its window that can also carry a Velmont receiver.
  const auto ua = rpc(w.dir, {"z_getaddressforaccount", "\"" + first + "\"", R"(["tesmara","velmont"])"});
  ASSERT_EQ(ua.status, 0) << ua.err;
  const std::string shielded = member(ua.out, "address");

  // A mature reward shielded into the first account, then buried under two more blocks.
  const auto sent = rpc(w.dir, {"z_sendmany", "\"" + w.taddr + "\"", "[{\"address\":\"" + shielded + "\",\"amount\":2}]",
                                "1", "null", "\"AllowRevealedSenders\""});
  ASSERT_EQ(sent.status, 0) << sent.err;
  const std::string shielding = opid_result(w.dir, trimmed(sent.out));
  ASSERT_NE(shielding.find("\"success\""), std::string::npos) << shielding;
  const std::string txid = member(shielding, "txid");
  w.mine(3);
  if (HasFatalFailure()) return;
  const std::string mined_at = std::to_string(std::stoi(node_tip(w.node).height) - 2);
  const auto before = rpc(w.dir, {"z_gettotalbalance", "1", "true"});
  ASSERT_EQ(before.status, 0) << before.err;
  const std::string shielded_before = member(before.out, "private");
  ASSERT_NE(shielded_before, "0.00000000") << before.out;  // the 2 and the shielded change

  const auto created = rpc_once(w.dir, {"z_getnewaccount", "\"second\""});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string second = member(created.out, "account_uuid");
  ASSERT_FALSE(second.empty()) << created.out;

  // At once, without a new block: the wallet is still fully synced with nothing left to scan, the first
  // account's funds are as they were and its transaction is still mined where it was.
  const NodeTip tip = node_tip(w.node);
  const auto status = rpc_once(w.dir, {"getwalletstatus"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(wallet_at(status.out, tip)) << status.out;
  EXPECT_EQ(status.out.find("sync_work_remaining"), std::string::npos) << status.out;
  const auto after = rpc_once(w.dir, {"z_gettotalbalance", "1", "true"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(member(after.out, "private"), shielded_before) << after.out;
  EXPECT_EQ(member(after.out, "transparent"), member(before.out, "transparent")) << after.out;
  const auto viewed = rpc_once(w.dir, {"z_viewtransaction", "\"" + txid + "\""});
  ASSERT_EQ(viewed.status, 0) << viewed.err;
  EXPECT_EQ(member(viewed.out, "status"), "mined") << viewed.out;
  EXPECT_EQ(member(viewed.out, "blockhash"), node_result(w.node.call("getblockhash", "[" + mined_at + "]")))
      << viewed.out;

  // The first account's note is spent to the new account; the new account shows it within two blocks.
  const auto ua2 = rpc(w.dir, {"z_getaddressforaccount", "\"" + second + "\"", R"(["tesmara","velmont"])"});
  ASSERT_EQ(ua2.status, 0) << ua2.err;
  const auto pay = rpc(w.dir, {"z_sendmany", "\"" + shielded + "\"",
                               "[{\"address\":\"" + member(ua2.out, "address") + "\",\"amount\":0.5}]", "1"});
  ASSERT_EQ(pay.status, 0) << pay.err;
  const std::string paid = opid_result(w.dir, trimmed(pay.out));
  ASSERT_NE(paid.find("\"success\""), std::string::npos) << paid;
  std::string received;
  for (int block = 0; block < 2 && received != "0.50000000"; ++block) {
    w.mine(1);
    if (HasFatalFailure()) return;
    const auto b = rpc(w.dir, {"z_getbalanceforaccount", "\"" + second + "\"", "1"});
    ASSERT_EQ(b.status, 0) << b.err;
    received = b.out.find("\"valueDrib\": 50000000") != std::string::npos ? "0.50000000" : b.out;
  }
  EXPECT_EQ(received, "0.50000000");
  EXPECT_EQ(w.stop(), 0);
}

// The first account of a wallet that had none, created while the wallet sits at the node's tip: balance
// calls answer within seconds, without a new block, and the status keeps the wallet's tip.
TEST(WalletFollowsNode, TheFirstAccountOfAnAccountlessWalletAnswersWithoutANewBlock) {
  Node node;
  node.generate(257);
  TempDir dir;
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, kirrow_test::free_rpc_bind());
  prepare_wallet(dir);
  if (HasFatalFailure()) return;
  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Reached chain tip", kBound)) << wallet.stderr_so_far();
  const NodeTip tip = node_tip(node);
  const std::string synced = status_until(dir, [&](const std::string& s) {
    const auto at = s.find("\"wallet_tip\"");
    return at != std::string::npos && member(s, "height", at) == tip.height;
  });
  ASSERT_NE(synced.find("\"wallet_tip\""), std::string::npos) << synced;

  const auto created = rpc_once(dir, {"z_getnewaccount", "\"first\""});
  ASSERT_EQ(created.status, 0) << created.err;
  // Within seconds and without a new block (the sync engine takes up the new account on its own).
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  kirrow_test::Outcome total;
  do {
    total = rpc_once(dir, {"z_gettotalbalance", "1", "true"});
  } while (total.status != 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(total.status, 0) << total.err;
  EXPECT_EQ(node_tip(node).height, tip.height);
  EXPECT_EQ(member(total.out, "total"), "0.00000000") << total.out;
  const auto status = rpc_once(dir, {"getwalletstatus"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(wallet_at(status.out, tip)) << status.out;
  EXPECT_EQ(member(status.out, "locked"), "false") << status.out;

  wallet.signal(SIGINT);
  EXPECT_EQ(wallet.finish().status, 0);
}

// `invalidateblock` takes the node's tip back one block, and a block mined then replaces it at the same
// height: the wallet follows each change within seconds, and its balance is the node's ledger of the best
// chain's rewards there (an abandoned block's reward is nobody's until that block is back).
TEST(WalletFollowsNode, FollowsTheNodesTipDownAndAcrossWithoutALongerBranch) {
  MinerWallet w;
  w.start();
  if (HasFatalFailure()) return;
  w.mine(1);
  if (HasFatalFailure()) return;
  // The wallet holds the new block's whole coinbase (its expiry height too) before the block is abandoned,
  // as it does moments after any block.
  const auto newest = coinbase_at(w.node, 102);
  const auto* coinbase_txid = newest.find("txid");
  ASSERT_NE(coinbase_txid, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  kirrow_test::Outcome held;
  do {
    held = rpc_once(w.dir, {"z_viewtransaction", "\"" + coinbase_txid->string + "\""});
  } while (held.status != 0 && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(held.status, 0) << held.err;

  const NodeTip abandoned = node_tip(w.node);
  w.node.call("invalidateblock", "[\"" + abandoned.hash + "\"]");
  const NodeTip lower = node_tip(w.node);
  ASSERT_EQ(lower.height, "101");
  std::string s = status_until(w.dir, [&](const std::string& st) { return wallet_open_at(st, lower); }, kPrompt);
  if (!wallet_open_at(s, lower)) {
    w.wallet->signal(SIGINT);
    const auto o = w.wallet->finish();
    w.wallet.reset();
    FAIL() << s << "\nnode at " << lower.height << " " << lower.hash << "\n" << o.err;
  }
  // Balance calls answer again at the lower tip, and the abandoned block's reward is no longer counted.
  const auto back = rpc(w.dir, {"z_gettotalbalance", "1", "true"});
  EXPECT_EQ(back.status, 0) << back.err;
  const std::string at_lower = coinbase_ledger(w.node, w.taddr);
  EXPECT_EQ(transparent_total_until(w.dir, at_lower), at_lower);

  // Another block at the abandoned one's height (the same work, a branch no longer than the old one).
  w.node.call("reconsiderblock", "[\"" + abandoned.hash + "\"]");
  const NodeTip restored = node_tip(w.node);
  ASSERT_EQ(restored.hash, abandoned.hash);
  s = status_until(w.dir, [&](const std::string& st) { return wallet_open_at(st, restored); }, kPrompt);
  ASSERT_TRUE(wallet_open_at(s, restored)) << s << "\n" << w.wallet->stderr_so_far();
  const std::string at_restored = coinbase_ledger(w.node, w.taddr);
  ASSERT_NE(at_restored, at_lower);
  EXPECT_EQ(transparent_total_until(w.dir, at_restored), at_restored);
  w.node.call("invalidateblock", "[\"" + abandoned.hash + "\"]");
  w.node.generate(1);
  const NodeTip across = node_tip(w.node);
  ASSERT_EQ(across.height, abandoned.height);
  ASSERT_NE(across.hash, abandoned.hash);
  s = status_until(w.dir, [&](const std::string& st) { return wallet_open_at(st, across); }, kPrompt);
  ASSERT_TRUE(wallet_open_at(s, across)) << s << "\n" << w.wallet->stderr_so_far();
  const auto total = rpc(w.dir, {"z_gettotalbalance", "1", "true"});
  EXPECT_EQ(total.status, 0) << total.err;
  const std::string at_across = coinbase_ledger(w.node, w.taddr);
  EXPECT_EQ(transparent_total_until(w.dir, at_across), at_across);
  EXPECT_EQ(w.stop(), 0);
}

// Waits until the wallet is at the node's tip, then checks its transparent total against the node's ledger
// of the rewards on the node's best chain.
void expect_followed(MinerWallet& w, const std::string& step) {
  SCOPED_TRACE(step);
  const NodeTip tip = node_tip(w.node);
  const std::string s = status_until(
      w.dir, [&](const std::string& st) { return wallet_at(st, tip); }, kPrompt, [&] { w.wallet->drain_stderr(); });
  ASSERT_TRUE(wallet_at(s, tip)) << s << "\nnode at " << tip.height << " " << tip.hash << "\n"
                                 << w.wallet->stderr_so_far();
  const std::string ledger = coinbase_ledger(w.node, w.taddr);
  EXPECT_EQ(transparent_total_until(w.dir, ledger), ledger);
}

// `invalidateblock` of a block 1, 2, 3 and 11 deep, then `reconsiderblock`, then a new block: the wallet
// follows each change within seconds and its balance is the node's ledger. Then a competing branch mined
// where blocks were invalidated, and the node moving between the two branches as each is taken back and
// invalidated in turn.
TEST(WalletFollowsNode, FollowsInvalidationsAndReconsiderationsOfAnyDepth) {
  MinerWallet w;
  w.start();
  if (HasFatalFailure()) return;
  w.mine(12);
  if (HasFatalFailure()) return;
  const auto param = [](const std::string& hash) { return "[\"" + hash + "\"]"; };
  const auto hash_at = [&](int height) {
    return node_result(w.node.call("getblockhash", "[" + std::to_string(height) + "]"));
  };
  for (const int depth : {1, 2, 3, 11}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const NodeTip top = node_tip(w.node);
    const std::string cut = hash_at(std::stoi(top.height) - depth + 1);
    w.node.call("invalidateblock", param(cut));
    ASSERT_EQ(node_tip(w.node).height, std::to_string(std::stoi(top.height) - depth));
    expect_followed(w, "invalidateblock");
    if (HasFatalFailure()) return;
    w.node.call("reconsiderblock", param(cut));
    ASSERT_EQ(node_tip(w.node).hash, top.hash);
    expect_followed(w, "reconsiderblock");
    if (HasFatalFailure()) return;
    w.node.generate(1);
    expect_followed(w, "a new block");
    if (HasFatalFailure()) return;
  }

  // A branch of four blocks where three were invalidated; the abandoned branch taken back stays a side branch.
  const NodeTip top = node_tip(w.node);
  const std::string abandoned = hash_at(std::stoi(top.height) - 2);
  w.node.call("invalidateblock", param(abandoned));
  w.node.generate(4);
  expect_followed(w, "a competing branch");
  if (HasFatalFailure()) return;
  const std::string competing = hash_at(std::stoi(top.height) - 2);
  ASSERT_NE(competing, abandoned);
  w.node.call("reconsiderblock", param(abandoned));
  const NodeTip longer = node_tip(w.node);
  ASSERT_EQ(longer.height, std::to_string(std::stoi(top.height) + 1));
  expect_followed(w, "the abandoned branch taken back");
  if (HasFatalFailure()) return;
  // The competing branch invalidated: the node is back on the old one; taken back: on the longer one again.
  w.node.call("invalidateblock", param(competing));
  ASSERT_EQ(node_tip(w.node).hash, top.hash);
  expect_followed(w, "back on the abandoned branch");
  if (HasFatalFailure()) return;
  w.node.call("reconsiderblock", param(competing));
  ASSERT_EQ(node_tip(w.node).hash, longer.hash);
  expect_followed(w, "on the longer branch again");
  if (HasFatalFailure()) return;
  // The longer branch's top two blocks invalidated: the node is on the old branch; that one invalidated too:
  // on what is left of the longer branch; both taken back.
  const std::string upper = hash_at(std::stoi(top.height));
  w.node.call("invalidateblock", param(upper));
  ASSERT_EQ(node_tip(w.node).hash, top.hash);
  expect_followed(w, "the longer branch's top invalidated");
  if (HasFatalFailure()) return;
  w.node.call("invalidateblock", param(abandoned));
  ASSERT_EQ(node_tip(w.node).height, std::to_string(std::stoi(top.height) - 1));
  expect_followed(w, "the old branch invalidated as well");
  if (HasFatalFailure()) return;
  w.node.call("reconsiderblock", param(upper));
  ASSERT_EQ(node_tip(w.node).hash, longer.hash);
  expect_followed(w, "the longer branch's top taken back");
  if (HasFatalFailure()) return;
  w.node.call("reconsiderblock", param(abandoned));
  ASSERT_EQ(node_tip(w.node).hash, longer.hash);
  w.node.generate(2);
  expect_followed(w, "new blocks on the longer branch");
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.stop(), 0);
}

// Two nodes mine a branch each while apart, then meet: the wallet's node reorganises to the other's longer
// branch three blocks deep and the wallet follows, with its balance the node's ledger (the rewards of its
// own branch gone), and it follows the blocks mined after.
TEST(WalletFollowsNode, FollowsATwoNodeReorganisation) {
  MinerWallet w;
  w.start();
  if (HasFatalFailure()) return;
  Node other;
  other.call("addnode", "[\"127.0.0.1:" + std::to_string(w.node.place.p2p_port) + "\",\"add\"]");
  const bool caught_up = kirrow_test::poll_until(
      kBound, [&] { return other.best_hash() == w.node.best_hash(); },
      [&] { other.process->wait_for_output_past(other.process->output_size(), 250ms); });
  ASSERT_TRUE(caught_up) << "the other node did not sync from the wallet's: " << other.process->output();
  // Apart: the other node forgets the wallet's and listens elsewhere, so neither finds the other.
  other.stop();
  std::filesystem::remove_all(other.place.dir.path() / "peers");
  other.place.p2p_port = norlad_process::free_loopback_ports().first;
  other.restart();
  w.mine(3);  // three rewards to the wallet on the branch that loses
  if (HasFatalFailure()) return;
  other.generate(5);
  const std::string longer = other.best_hash();
  w.node.call("addnode", "[\"127.0.0.1:" + std::to_string(other.place.p2p_port) + "\",\"add\"]");
  const bool reorganised = kirrow_test::poll_until(
      kBound, [&] { return w.node.best_hash() == longer; },
      [&] { w.node.process->wait_for_output_past(w.node.process->output_size(), 250ms); });
  ASSERT_TRUE(reorganised) << "the wallet's node did not take the longer branch: " << w.node.process->output();
  expect_followed(w, "the reorganisation");
  if (HasFatalFailure()) return;
  w.node.generate(2);
  expect_followed(w, "new blocks after it");
  if (HasFatalFailure()) return;
  EXPECT_EQ(w.stop(), 0);
}

// The node's tip is shown as the node has it; a node that goes down is warned about once and shown by the
// status; a clean exit leaves no secondary state directory behind in the temporary folder.
TEST(WalletFollowsNode, NodeTipOutagesAndTemporaryFilesAsAUserExpects) {
  TempDir tmp;
  MinerWallet w;
  w.start({"TMPDIR=" + tmp.path().string()});
  if (HasFatalFailure()) return;
  bool secondary = false;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    secondary = secondary || e.path().filename().string().starts_with("norla-secondary_");
  EXPECT_TRUE(secondary) << "the wallet's secondary state directory is not where this test looks";

  // Right after a block the node's tip is the status's, before the wallet has followed.
  w.node.generate(1);
  const NodeTip tip = node_tip(w.node);
  const auto status = rpc_once(w.dir, {"getwalletstatus"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(member(status.out, "blockhash", status.out.find("\"node_tip\"")), tip.hash) << status.out;
  w.synced();
  if (HasFatalFailure()) return;

  // The node goes away: one warning, not one a second; the status says the node cannot be reached.
  ASSERT_EQ(w.node.process->stop(SIGINT), 0);
  w.node.process.reset();
  const std::size_t from = w.wallet->stderr_so_far().size();
  const std::string warning = "Mempool listing failed";
  ASSERT_TRUE(w.wallet->wait_for_stderr_from(from, warning, kPrompt)) << w.wallet->stderr_so_far();
  const std::size_t first = w.wallet->stderr_so_far().find(warning, from);
  // Polled in this window at the old pace, the node would have been warned about five more times.
  EXPECT_FALSE(w.wallet->wait_for_stderr_from(first + warning.size(), warning, 6s)) << w.wallet->stderr_so_far();
  const auto down = rpc_once(w.dir, {"getwalletstatus"});
  EXPECT_NE(down.status, 0) << down.out;
  EXPECT_NE(down.err.find("-28"), std::string::npos) << down.err;

  EXPECT_EQ(w.stop(), 0);
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("norla-secondary_")) << e.path();
}

// A node that stops and starts again is found again: the wallet follows the blocks mined after the restart
// within seconds, also a run of blocks that the block stream delivers before the node's tip reports catch up
// (a report naming a block the stream has passed), and again after a second restart.
TEST(WalletFollowsNode, FollowsNewBlocksAfterTheNodeRestarts) {
  MinerWallet w;
  w.start();
  if (HasFatalFailure()) return;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t from = w.wallet->stderr_so_far().size();
    w.node.stop();
    // Down long enough for the wallet to have tried the node's streams and been refused.
    ASSERT_TRUE(w.wallet->wait_for_stderr_from(from, "failed to subscribe to non-finalized state changes", kPrompt))
        << w.wallet->stderr_so_far().substr(from);
    w.node.restart();
    // Blocks mined once the wallet is back on the node's streams and its last tip report is old news: a
    // run of them in one call, which the block stream delivers before the tip stream reports their tip.
    ASSERT_TRUE(w.wallet->wait_for_stderr_from(from, "subscribed to non-finalized state changes again", kPrompt))
        << w.wallet->stderr_so_far().substr(from);
    w.synced();
    if (HasFatalFailure()) return;
    w.node.generate(30);
    const NodeTip tip = node_tip(w.node);
    const std::string s = status_until(w.dir, [&](const std::string& st) { return wallet_at(st, tip); }, kPrompt);
    ASSERT_TRUE(wallet_at(s, tip)) << s << "\nnode at " << tip.height << " " << tip.hash << "\n"
                                   << w.wallet->stderr_so_far().substr(from);
    // And the blocks after those.
    w.node.generate(2);
    const NodeTip later = node_tip(w.node);
    const std::string t = status_until(w.dir, [&](const std::string& st) { return wallet_at(st, later); }, kPrompt);
    ASSERT_TRUE(wallet_at(t, later)) << t << "\nnode at " << later.height << "\n" << w.wallet->stderr_so_far().substr(from);
  }
  const auto total = rpc(w.dir, {"z_gettotalbalance", "1", "true"});
  EXPECT_EQ(total.status, 0) << total.err;
  EXPECT_EQ(w.stop(), 0);
}

// `generate-mnemonic` speaks of the backup confirmation only where accounts wait for it.
TEST(WalletFollowsNode, GenerateMnemonicMentionsTheBackupOnlyWhenRequired) {
  for (const bool required : {true, false}) {
    SCOPED_TRACE(required);
    TempDir d;
    std::ofstream(d.path() / "kirrow.toml")
        << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"regtest\"\nregtest_nuparams = [" << kNodeSchedule
        << "]\n[database]\n[external]\n[features]\nas_of_version = \"0.1.0-beta.4\"\n[features.deprecated]\n"
           "[features.experimental]\n[indexer]\n[keystore]\nrequire_backup = "
        << (required ? "true" : "false") << "\n[note_management]\n[rpc]\n[sync]\n";
    for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption"})
      ASSERT_EQ(kirrow_test::run({"--datadir", d.path().string(), cmd}, {}).status, 0) << cmd;
    const auto g = kirrow_test::run({"--datadir", d.path().string(), "generate-mnemonic"}, {});
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_TRUE(g.out.starts_with("Seed fingerprint: ")) << g.out;
    EXPECT_EQ(g.out.find("confirm-backup") != std::string::npos, required) << g.out;
  }
}

}  // namespace wallet_follows_node_test
