// The README's "Running a wallet" walk-through, step by step with the real programs: a regtest wallet
// is created, its address gets the node's block rewards, and the running wallet shows the mined funds;
// then it sends. Each step first checks that the README still shows the command it runs (on the README's
// fixed ports and folders; the test uses free ports and temporary folders).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/build_paths/build_paths.hpp"
#include "start_node.hpp"

namespace running_a_wallet_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDir;

constexpr auto kBound = 300s;  // generous: a loaded shared machine, not a speed claim

std::string readme_section() {
  std::ifstream in(platform::build_paths::source_dir().string() + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto from = all.find("\n## Running a wallet\n");
  if (from == std::string::npos) return {};
  const auto to = all.find("\n## ", from + 1);
  return all.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The README shows `line` (one command of the walk-through).
void expect_readme_shows(std::string_view line) {
  static const std::string section = readme_section();
  ASSERT_FALSE(section.empty()) << "README.md has no \"Running a wallet\" section";
  EXPECT_NE(section.find(line), std::string::npos) << "README.md's walk-through no longer shows: " << line;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

kirrow_test::Outcome kirrow(const TempDir& d, std::vector<std::string> args) {
  args.insert(args.begin(), {"--datadir", d.path().string()});
  return kirrow_test::run(args, {});
}

// `kirrow rpc`, asked again while the wallet answers that it is still catching up (as the README says to).
kirrow_test::Outcome wallet_rpc(const TempDir& d, std::vector<std::string> call) {
  call.insert(call.begin(), "rpc");
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    auto o = kirrow(d, call);
    if (o.status == 0 || o.err.find("still catching up") == std::string::npos ||
        std::chrono::steady_clock::now() > deadline)
      return o;
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The README's configuration (the here-document of step 1, which starts at the line's beginning so that
// it works pasted), moved to this run's node and ports.
std::string readme_config(const Node& node, const std::string& wallet_rpc_bind) {
  const std::string section = readme_section();
  const std::string open = "cat > wallet/kirrow.toml <<EOF\n";
  const auto from = section.find(open);
  if (from == std::string::npos) return {};
  const auto body_at = from + open.size();
  // Its terminator alone on a line: an indented one would not end the here-document in a shell.
  const auto end = section.find("\nEOF\n", body_at);
  if (end == std::string::npos) return {};
  std::string body = section.substr(body_at, end + 1 - body_at);
  replace_all(body, "$PWD/regtest-data/.cookie", node.cookie().string());
  replace_all(body, "$PWD/regtest-data", (node.place.dir.path() / "state").string());
  replace_all(body, "127.0.0.1:18232", "127.0.0.1:" + std::to_string(node.place.rpc_port));
  replace_all(body, "127.0.0.1:18230", node.indexer_address());
  replace_all(body, "127.0.0.1:18240", wallet_rpc_bind);
  return body;
}

// A JSON member's text as printed by `kirrow rpc` ("name": "value").
std::string member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": \"";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return json.substr(from, json.find('"', from) - from);
}

// The wallet created and the node mining to it, up to the first mature block reward.
struct MinedWallet {
  Node node{Node::Deferred{}};
  TempDir dir;
  std::string address;
  std::unique_ptr<kirrow_test::Kirrow> wallet;

  void create() {
    // Step 1: the README's configuration, on this run's ports and folders.
    const std::string config = readme_config(node, kirrow_test::free_rpc_bind());
    ASSERT_FALSE(config.empty()) << "README.md's walk-through has no configuration here-document";
    std::ofstream(dir.path() / "kirrow.toml") << config;
    // Step 2: keys and the first account, whose transparent address receives the block rewards.
    for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"}) {
      expect_readme_shows(std::string("build/bin/kirrow --datadir wallet ") + cmd);
      const auto o = kirrow(dir, {cmd});
      ASSERT_EQ(o.status, 0) << cmd << ": " << o.err;
    }
    expect_readme_shows("ADDRESS=$(build/bin/kirrow --datadir wallet regtest generate-account-and-miner-address)");
    const auto a = kirrow(dir, {"regtest", "generate-account-and-miner-address"});
    ASSERT_EQ(a.status, 0) << a.err;
    address = trimmed(a.out);
    ASSERT_TRUE(address.starts_with("tm")) << address;
  }

  void start_and_mine() {
    // Step 3: the node with its indexer service, paying the wallet's address.
    expect_readme_shows("NORLA_MINING__MINER_ADDRESS=\"$ADDRESS\"");
    expect_readme_shows("NORLA_RPC__INDEXER_LISTEN_ADDR=127.0.0.1:18230");
    node.start(address);
    // Step 4: the wallet follows it.
    expect_readme_shows("build/bin/kirrow --datadir wallet start");
    wallet = std::make_unique<kirrow_test::Kirrow>(std::vector<std::string>{"--datadir", dir.path().string(), "start"});
    ASSERT_TRUE(wallet->wait_for_stderr("Spawned Kirrow tasks", kBound)) << wallet->stderr_so_far();
    // Step 5: 101 blocks, so the first reward has matured (100 blocks).
    expect_readme_shows("rpc generate '[101]'");
    node.generate(101);
    ASSERT_TRUE(wallet->wait_for_stderr("New chain tip: 101 ", kBound)) << wallet->stderr_so_far();
  }

  void stop() {
    if (!wallet) return;
    wallet->signal(SIGINT);
    const auto o = wallet->finish();
    EXPECT_EQ(o.status, 0) << o.err;
    wallet.reset();
  }
};

TEST(RunningAWallet, CreateMineAndSeeTheBalance) {
  MinedWallet w;
  w.create();
  if (HasFatalFailure()) return;
  w.start_and_mine();
  if (HasFatalFailure()) return;

  // Step 6: the balance shows the mined rewards, all of them transparent.
  expect_readme_shows("build/bin/kirrow --datadir wallet rpc z_gettotalbalance 1 true");
  const auto total = wallet_rpc(w.dir, {"z_gettotalbalance", "1", "true"});
  ASSERT_EQ(total.status, 0) << total.err << w.wallet->stderr_so_far();
  const std::string transparent = member(total.out, "transparent");
  EXPECT_NE(transparent, "") << total.out;
  EXPECT_NE(transparent, "0.00000000") << total.out;
  EXPECT_EQ(member(total.out, "total"), transparent) << total.out;
  EXPECT_EQ(member(total.out, "private"), "0.00000000") << total.out;
  w.stop();
}

// Step 7: once the wallet has scanned up to the node's tip, a mature reward is sent into the shielded pool.
TEST(RunningAWallet, SendFromTheMinedFunds) {
  MinedWallet w;
  w.create();
  if (HasFatalFailure()) return;
  w.start_and_mine();
  if (HasFatalFailure()) return;

  // The wallet answers while it is still scanning the last blocks; a send is built at the height it has
  // scanned, so it waits until that is the node's tip, where the first rewards have matured.
  expect_readme_shows("build/bin/kirrow --datadir wallet rpc getwalletstatus");
  std::string status;
  const auto synced_by = std::chrono::steady_clock::now() + kBound;
  while (status.find("\"fully_synced_height\": 101") == std::string::npos && std::chrono::steady_clock::now() < synced_by) {
    const auto s = wallet_rpc(w.dir, {"getwalletstatus"});
    ASSERT_EQ(s.status, 0) << s.err;
    status = s.out;
  }
  ASSERT_NE(status.find("\"fully_synced_height\": 101"), std::string::npos) << status;

  const auto before = wallet_rpc(w.dir, {"z_gettotalbalance", "1", "true"});
  ASSERT_EQ(before.status, 0) << before.err;
  const auto accounts = wallet_rpc(w.dir, {"z_listaccounts"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  const std::string account = member(accounts.out, "account_uuid");
  ASSERT_FALSE(account.empty()) << accounts.out;

  // A unified address of the same account: the coinbase funds are shielded into it.
  // Shielded receivers only: an address with a P2PKH receiver as well must sit at one of the few unused
  // transparent indexes after the last used one, and about one key in a hundred has none there that can also
  // carry a Velmont receiver.
  expect_readme_shows(R"(build/bin/kirrow --datadir wallet rpc z_getaddressforaccount "\"$ACCOUNT\"" '["tesmara","velmont"]')");
  const auto ua = wallet_rpc(w.dir, {"z_getaddressforaccount", "\"" + account + "\"", R"(["tesmara","velmont"])"});
  ASSERT_EQ(ua.err.find("Method not found"), std::string::npos)
      << "the running wallet does not serve z_getaddressforaccount yet";
  ASSERT_EQ(ua.status, 0) << ua.err;
  const std::string to = member(ua.out, "address");
  ASSERT_FALSE(to.empty()) << ua.out;

  expect_readme_shows("build/bin/kirrow --datadir wallet rpc z_sendmany");
  const std::string amounts = "[{\"address\":\"" + to + "\",\"amount\":1}]";
  const auto sent = wallet_rpc(w.dir, {"z_sendmany", "\"" + w.address + "\"", amounts, "1", "null",
                                       "\"AllowRevealedSenders\""});
  ASSERT_EQ(sent.err.find("Method not found"), std::string::npos) << "the running wallet does not serve z_sendmany yet";
  ASSERT_EQ(sent.status, 0) << sent.err;
  const std::string opid = trimmed(sent.out);
  ASSERT_TRUE(opid.starts_with("opid-")) << sent.out;

  // The operation's result, then the spend mined: the balance has moved into the shielded pool.
  expect_readme_shows("build/bin/kirrow --datadir wallet rpc z_getoperationresult");
  std::string result;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (result.find("\"txid\"") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const auto r = wallet_rpc(w.dir, {"z_getoperationresult", "[\"" + opid + "\"]"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.find("\"failed\""), std::string::npos) << r.out;
    result = r.out;
  }
  ASSERT_NE(result.find("\"success\""), std::string::npos) << result;
  w.node.generate(1);
  ASSERT_TRUE(w.wallet->wait_for_stderr("New chain tip: 102 ", kBound)) << w.wallet->stderr_so_far();
  const auto after = wallet_rpc(w.dir, {"z_gettotalbalance", "1", "true"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(member(after.out, "private"), "0.00000000") << after.out;
  EXPECT_NE(member(after.out, "transparent"), member(before.out, "transparent")) << after.out;
  w.stop();
}

}  // namespace running_a_wallet_test
