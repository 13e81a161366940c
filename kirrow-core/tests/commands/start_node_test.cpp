// `kirrow start` against a real regtest `norlad` (free loopback ports, temporary state; blocks mined with
// `generate`): the wallet opens its RPC endpoint with a cookie, follows new blocks through the node's
// indexer stream, and stops cleanly on a signal, removing the cookie.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/base64.hpp"
#include "platform/test_support/raw_http_client.hpp"

#include "start_node.hpp"

namespace start_node_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDir;
using kirrow_test::write_wallet_config;
using kirrow_test::kNodeSchedule;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kBound = 180s;

void prepare_wallet(const TempDir& d) {
  for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption"}) {
    const auto o = kirrow_test::run({"--datadir", d.path().string(), cmd}, {});
    ASSERT_EQ(o.status, 0) << cmd << ": " << o.err;
  }
}

// A wallet with one account from a fresh phrase; the account's transparent address (for block rewards).
std::string prepare_wallet_with_account(const TempDir& d) {
  prepare_wallet(d);
  const auto phrase = kirrow_test::run({"--datadir", d.path().string(), "generate-mnemonic"}, {});
  EXPECT_EQ(phrase.status, 0) << phrase.err;
  const auto address = kirrow_test::run({"--datadir", d.path().string(), "regtest", "generate-account-and-miner-address"}, {});
  EXPECT_EQ(address.status, 0) << address.err;
  std::string text = address.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One `kirrow rpc` call to the running wallet. Balance methods answer "still catching up" until the
// wallet has scanned to the tip, which a client only learns by asking: the call is repeated while that
// is the answer, within the bound.
kirrow_test::Outcome wallet_rpc(const TempDir& d, std::vector<std::string> call) {
  std::vector<std::string> args{"--datadir", d.path().string(), "rpc"};
  args.insert(args.end(), call.begin(), call.end());
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    auto o = kirrow_test::run(args, {});
    const bool catching_up = o.status != 0 && (o.err.find("still catching up") != std::string::npos ||
                                               o.err.find("recovering from a chain reorganization") != std::string::npos);
    if (!catching_up || std::chrono::steady_clock::now() > deadline) return o;
  }
}

TEST(StartServesWalletMethods, BalanceAndListingAnswerOverHttp) {
  Node node;
  node.generate(3);
  TempDir dir;
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, kirrow_test::free_rpc_bind());
  prepare_wallet_with_account(dir);
  if (HasFailure()) return;

  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Reached chain tip", kBound)) << wallet.stderr_so_far();

  // The node mines to an address of its own: the wallet's one account holds nothing.
  const auto total = wallet_rpc(dir, {"z_gettotalbalance", "1", "true"});
  ASSERT_EQ(total.status, 0) << total.err << wallet.stderr_so_far();
  EXPECT_NE(total.out.find("\"total\": \"0.00000000\""), std::string::npos) << total.out;
  const auto accounts = wallet_rpc(dir, {"z_listaccounts"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  EXPECT_NE(accounts.out.find("\"account_uuid\""), std::string::npos) << accounts.out;
  const auto listing = wallet_rpc(dir, {"z_listtransactions"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // A method of no registered group is still refused as before.
  const auto unknown = wallet_rpc(dir, {"z_nosuchmethod"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find("Method not found"), std::string::npos) << unknown.err;

  wallet.signal(SIGTERM);
  EXPECT_EQ(wallet.finish().status, 0);
}

// An identity sealed by the passphrase "sealed wallet pass", and the wallet's encryption set up with it.
void seal_wallet(const TempDir& dir) {
  std::ofstream(dir.path() / "pass") << "sealed wallet pass\n";
  ASSERT_EQ(kirrow_test::run({"--datadir", dir.path().string(), "generate-encryption-identity", "-p", "--passphrase-file",
                              (dir.path() / "pass").string()}).status, 0);
  // init-wallet-encryption asks for the passphrase; a scripted pinentry answers it.
  const auto pinentry = dir.path() / "pinentry";
  std::ofstream(pinentry) << "#!/bin/sh\necho OK\nwhile IFS= read -r line; do\n  case \"$line\" in\n"
                             "    GETPIN) echo 'D sealed wallet pass'; echo OK ;;\n    BYE) echo OK; exit 0 ;;\n"
                             "    *) echo OK ;;\n  esac\ndone\n";
  std::filesystem::permissions(pinentry, std::filesystem::perms::owner_all);
  const auto init = kirrow_test::run({"--datadir", dir.path().string(), "init-wallet-encryption"}, {},
                                     {"PINENTRY_PROGRAM=" + pinentry.string()});
  ASSERT_EQ(init.status, 0) << init.err;
}

// A running wallet whose identity is sealed by a passphrase is unlocked by `kirrow rpc walletpassphrase
// <timeout>` with the passphrase on standard input: it is in no argument list while the client runs.
TEST(StartServesWalletMethods, WalletPassphraseFromStandardInput) {
  Node node;
  node.generate(3);
  TempDir dir;
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, kirrow_test::free_rpc_bind());
  seal_wallet(dir);
  if (HasFailure()) return;

  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Reached chain tip", kBound)) << wallet.stderr_so_far();
  // The text of one top-level member of a method's answer ("absent" when it has none).
  auto member = [&](const char* method, const std::string& name) {
    const auto answer = wallet_rpc(dir, {method});
    EXPECT_EQ(answer.status, 0) << answer.err;
    const std::string key = "\"" + name + "\": ";
    const auto at = answer.out.find(key);
    if (at == std::string::npos) return std::string("absent");
    const auto from = at + key.size();
    return answer.out.substr(from, answer.out.find_first_of(",\n}", from) - from);
  };
  auto unlocked_until = [&] { return member("getwalletinfo", "unlocked_until"); };
  EXPECT_EQ(unlocked_until(), "0");
  // `locked` in getwalletstatus is the sync guard's answer, not the key store's. This wallet has no account,
  // so no block counts as fully scanned and the guard refuses although the wallet is at the tip; unlocking
  // the key store changes nothing there.
  auto status_locked = [&] { return member("getwalletstatus", "locked"); };
  EXPECT_EQ(status_locked(), "true");

  {
    kirrow_test::Kirrow client({"--datadir", dir.path().string(), "rpc", "walletpassphrase", "600"});
    // Started and waiting for its standard input.
    ASSERT_TRUE(client.wait_for_stderr("Loading configuration", kBound)) << client.stderr_so_far();
    std::ifstream f("/proc/" + std::to_string(client.pid()) + "/cmdline", std::ios::binary);
    const std::string cmdline(std::istreambuf_iterator<char>(f), {});
    EXPECT_NE(cmdline.find(std::string("rpc\0walletpassphrase\0" "600\0", 25)), std::string::npos);
    EXPECT_EQ(cmdline.find("sealed"), std::string::npos);
    client.write_stdin("sealed wallet pass\n");
    const auto o = client.finish();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "null");
  }
  EXPECT_NE(unlocked_until(), "0");
  EXPECT_EQ(status_locked(), "true");

  // Timeout 0 unlocks for no time: the call succeeds and the wallet is locked again at once.
  const auto zero = kirrow_test::run({"--datadir", dir.path().string(), "rpc", "walletpassphrase", "0"}, "sealed wallet pass\n");
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(unlocked_until(), "0");
  // A wrong one on standard input is refused as wrong.
  const auto wrong = kirrow_test::run({"--datadir", dir.path().string(), "rpc", "walletpassphrase", "60"}, "not it\n");
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.err.find("The wallet passphrase entered was incorrect."), std::string::npos) << wrong.err;

  wallet.signal(SIGTERM);
  EXPECT_EQ(wallet.finish().status, 0);
}

// The wallet's stop lets a call in flight be answered: `walletpassphrase`, whose key stretching takes about
// a second, is still running when SIGTERM comes, and its answer reaches the client before the close.
TEST(StartServesWalletMethods, ACallInFlightWhenTheWalletStopsIsAnswered) {
  Node node;
  TempDir dir;
  const std::string bind = kirrow_test::free_rpc_bind();
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, bind);
  seal_wallet(dir);
  if (HasFailure()) return;
  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Reached chain tip", kBound)) << wallet.stderr_so_far();

  std::ifstream in(dir.path() / ".cookie");
  std::string cookie;
  std::getline(in, cookie);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"walletpassphrase","params":["sealed wallet pass",600]})";
  norlad_test::RawConn conn(static_cast<std::uint16_t>(std::stoi(bind.substr(bind.rfind(':') + 1))));
  ASSERT_TRUE(conn.ok());
  conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
            platform::base64_encode(cookie) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // Well inside the stretching's second: the call is with the wallet when the signal comes.
  std::this_thread::sleep_for(300ms);
  wallet.signal(SIGTERM);
  const std::string raw = conn.read_response(60'000);
  const auto reply = norlad_test::parse_reply(raw);
  wallet.drain_stderr();
  ASSERT_TRUE(reply) << "no answer: \"" << raw << "\"\n" << wallet.stderr_so_far();
  EXPECT_EQ(reply->status, 200) << raw;
  EXPECT_NE(reply->headers.find("Connection: close"), std::string::npos) << raw;
  EXPECT_EQ(reply->body, R"({"jsonrpc":"2.0","result":null,"id":1})") << raw;
  EXPECT_EQ(wallet.finish().status, 0);
}

// The string result of a node call's whole HTTP answer.
std::string string_result(const std::string& answer) {
  const std::string key = "\"result\":\"";
  const auto at = answer.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return answer.substr(from, answer.find('"', from) - from);
}

// The node abandons its two newest blocks and mines a longer branch in their place; the running wallet
// follows the new branch and answers balance calls again once it has rescanned.
TEST(StartFollowsReorganisation, RewindsToTheForkAndFollowsTheLongerBranch) {
  Node node;
  node.generate(3);
  TempDir dir;
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, kirrow_test::free_rpc_bind());
  prepare_wallet_with_account(dir);
  if (HasFailure()) return;

  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Reached chain tip", kBound)) << wallet.stderr_so_far();
  node.generate(2);
  const std::string old_tip = string_result(node.call("getbestblockhash"));
  ASSERT_TRUE(wallet.wait_for_stderr("New chain tip: 5 " + old_tip, kBound)) << wallet.stderr_so_far();

  const std::string fork_hash = string_result(node.call("getblockhash", "[3]"));
  const std::string abandoned = string_result(node.call("getblockhash", "[4]"));
  node.call("invalidateblock", "[\"" + abandoned + "\"]");
  node.generate(3);
  const std::string new_tip = string_result(node.call("getbestblockhash"));
  ASSERT_NE(string_result(node.call("getblockhash", "[4]")), abandoned);
  ASSERT_TRUE(wallet.wait_for_stderr("New chain tip: 6 " + new_tip, kBound)) << wallet.stderr_so_far();
  const std::string rewind = "Chain reorg detected, rewinding to 3 " + fork_hash;
  ASSERT_TRUE(wallet.wait_for_stderr(rewind, kBound)) << wallet.stderr_so_far();
  // Back at the tip on the new branch: its blocks are scanned after the rewind.
  const std::size_t rewound_at = wallet.stderr_so_far().find(rewind);
  ASSERT_TRUE(wallet.wait_for_stderr_from(rewound_at, "Reached chain tip", kBound)) << wallet.stderr_so_far();
  // Block 6 within a batch [a, b) of the new branch's blocks, or alone once the tip at 6 reaches the
  // wallet after a rewind that a tip at 5 on the new branch already set off.
  const std::string after = wallet.stderr_so_far().substr(rewound_at);
  bool six = false;
  const std::regex batch(R"(Scanning blocks \w+\((\d+)\.\.(\d+)\))");
  for (std::sregex_iterator m(after.begin(), after.end(), batch), end; m != end; ++m)
    six = six || (std::stoul((*m)[1]) <= 6 && 6 < std::stoul((*m)[2]));
  if (!six) six = wallet.wait_for_stderr_from(rewound_at, "Scanning block 6 (" + new_tip + ")", kBound);
  EXPECT_TRUE(six) << wallet.stderr_so_far();

  const auto total = wallet_rpc(dir, {"z_gettotalbalance", "1", "true"});
  EXPECT_EQ(total.status, 0) << total.err;

  wallet.signal(SIGINT);
  EXPECT_EQ(wallet.finish().status, 0);
}

// One call with the Authorization header written as given (`scheme`, a space, the Base64 credentials).
kirrow_test::RpcAnswer call_with_scheme(std::uint16_t port, std::string_view scheme, const std::string& credentials,
                                        const std::string& method, const std::string& params = "[]") {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
  norlad_test::RawConn conn(port);
  if (!conn.ok()) return kirrow_test::parse_rpc_answer({});
  conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: " +
            std::string(scheme) + " " + platform::base64_encode(credentials) + "\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  return kirrow_test::parse_rpc_answer(conn.read_all(60'000));
}

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The node state's secondary folders in `tmp`.
std::set<std::string> secondary_folders(const TempDir& tmp) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    if (e.path().filename().string().starts_with("norla-secondary_")) out.insert(e.path().filename().string());
  return out;
}

// A running wallet answers the lower-case Basic scheme (as the node does) and names a well-formed UUID of
// no account, the nil UUID too, as a bad parameter. Killed outright, it leaves its secondary folder of the
// node's state in the temporary directory; the next start removes it, and only it, before it waits for the
// node, which is down now, says what it waits for, and fails at once, naming the indexer address.
TEST(StartAfterAKill, TakesAwayTheFolderItLeftAndSaysWhatItWaitsFor) {
  Node node;
  TempDir dir, tmp;
  const std::string bind = kirrow_test::free_rpc_bind();
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, bind);
  prepare_wallet_with_account(dir);
  if (HasFailure()) return;
  // Another wallet's leftover: not this wallet's to take.
  const std::string foreign = "norla-secondary_state-v29-regtest-Fo7eig";
  std::filesystem::create_directories(tmp.path() / foreign);
  std::ofstream(tmp.path() / foreign / "LOG") << "another wallet's\n";
  const std::vector<std::string> env = {"TMPDIR=" + tmp.path().string()};
  const std::string waiting = "Waiting for the node validator_address=127.0.0.1:" + std::to_string(node.place.rpc_port) +
                              " indexer_address=" + node.indexer_address();

  std::string left;
  {
    kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"}, env);
    ASSERT_TRUE(wallet.wait_for_stderr("Spawned Kirrow tasks", kBound)) << wallet.stderr_so_far();
    EXPECT_NE(wallet.stderr_so_far().find(waiting), std::string::npos) << wallet.stderr_so_far();
    auto folders = secondary_folders(tmp);
    folders.erase(foreign);
    ASSERT_EQ(folders.size(), 1u);
    left = *folders.begin();
    EXPECT_EQ(first_line(dir.path() / ".temporary-folders"), (tmp.path() / left).string());

    const auto port = static_cast<std::uint16_t>(std::stoi(bind.substr(bind.rfind(':') + 1)));
    const std::string cookie = first_line(dir.path() / ".cookie");
    for (std::string_view scheme : {"Basic", "basic", "BASIC"}) {
      const auto a = call_with_scheme(port, scheme, cookie, "z_listaccounts");
      EXPECT_TRUE(a.ok()) << scheme << ": " << a.raw;
    }
    EXPECT_EQ(call_with_scheme(port, "basic", "__cookie__:wrong", "z_listaccounts").raw.rfind("HTTP/1.1 401", 0), 0u);
    const auto node_answer = call_with_scheme(node.place.rpc_port, "basic", first_line(node.cookie()), "getblockcount");
    EXPECT_TRUE(node_answer.ok()) << node_answer.raw;

    for (const std::string& uuid : std::vector<std::string>{"00000000-0000-0000-0000-000000000000", "3f6e1d2c-8b7a-4c1d-9e0f-2a3b4c5d6e7f"}) {
      const auto http = call_with_scheme(port, "Basic", cookie, "z_getaccount", "[\"" + uuid + "\"]");
      EXPECT_EQ(http.error_code, -8) << http.raw;
      EXPECT_EQ(http.error_message, "Account does not exist") << http.raw;
      const auto cli = kirrow_test::run({"--datadir", dir.path().string(), "rpc", "z_getaccount", "\"" + uuid + "\""});
      EXPECT_EQ(cli.status, 1);
      EXPECT_NE(cli.err.find("JSON-RPC error -8: Account does not exist"), std::string::npos) << cli.err;
    }
    const auto listed = wallet_rpc(dir, {"z_listaccounts"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto at = listed.out.find("\"account_uuid\": \"");
    ASSERT_NE(at, std::string::npos) << listed.out;
    const std::string mine = listed.out.substr(at + 17, 36);
    const auto found = kirrow_test::run({"--datadir", dir.path().string(), "rpc", "z_getaccount", "\"" + mine + "\""});
    EXPECT_EQ(found.status, 0) << found.err;

    wallet.signal(SIGKILL);
    wallet.finish();
  }
  ASSERT_TRUE(std::filesystem::exists(tmp.path() / left)) << "the kill left nothing behind to take away";

  // The node is down (its state stays): the start waits for it, and says so once.
  node.stop();
  {
    kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"}, env);
    ASSERT_TRUE(wallet.wait_for_stderr(waiting, kBound)) << wallet.stderr_so_far();
    EXPECT_NE(wallet.stderr_so_far().find("removed a temporary folder an earlier run left behind path=" +
                                          (tmp.path() / left).string()),
              std::string::npos)
        << wallet.stderr_so_far();
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / left));
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / foreign / "LOG"));
    // Nothing answers on the indexer address: the start ends by itself, at once, with the channel's text.
    const auto o = wallet.finish();
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string indexer = node.indexer_address();
    EXPECT_NE(o.err.find("transport error: failed to connect to http://" + indexer +
                         ": the connection was refused or closed"),
              std::string::npos)
        << o.err;
    const auto first = o.err.find(waiting);
    EXPECT_EQ(o.err.find(waiting, first + 1), std::string::npos) << o.err;
  }
  EXPECT_EQ(secondary_folders(tmp), std::set<std::string>{foreign});
}

// What a start that cannot use its node or its folder tells the user: it ends by itself with status 1,
// saying which address, setting, file or folder is wrong. The node runs throughout; an indexer port that
// nothing serves is what a wallet meets at a node started without `rpc.indexer_listen_addr`.
TEST(StartSaysWhatItCannotUse, NodeAddressesCookieAndDataDirectory) {
  Node node;
  const std::string closed = "127.0.0.1:" + std::to_string(norlad_process::free_loopback_ports().first);
  const std::string rpc = "127.0.0.1:" + std::to_string(node.place.rpc_port);
  struct Case {
    const char* name;
    std::string replaced, by;  // in the wallet's kirrow.toml; `replaced` empty: no kirrow.toml at all
    bool datadir_exists;
    std::vector<std::string> said;  // on standard error
  };
  const std::string absent_cookie = (node.place.dir.path() / "elsewhere" / ".cookie").string();
  const Case cases[] = {
      {"no indexer service", "\"" + node.indexer_address() + "\"", "\"" + closed + "\"", true,
       {"indexer_address=" + closed, "Failed to initialize kirrow: transport error: failed to connect to http://" + closed}},
      {"no JSON-RPC service", "validator_address = \"" + rpc + "\"\nvalidator_cookie_path = \"" + node.cookie().string() + "\"",
       "validator_address = \"" + closed + "\"\nvalidator_user = \"u\"\nvalidator_password = \"p\"", true,
       {"Waiting for the node validator_address=" + closed, "Error: connecting: Connection refused"}},
      // The node's cookie goes only to the address the node published with it.
      {"the node elsewhere", "\"" + rpc + "\"", "\"" + closed + "\"", true,
       {"Waiting for the node validator_address=" + closed,
        "Error: reading RPC cookie: the node that wrote " + node.cookie().string() + " listens on " + rpc +
            ", not on indexer.validator_address " + closed + "; nothing was sent"}},
      {"no cookie", node.cookie().string(), absent_cookie, true,
       {"validator_cookie_path=" + absent_cookie,
        "Error: reading RPC cookie: No such file or directory (file " + absent_cookie + ")"}},
      {"empty data directory", "", "", true,
       {"the norla-state backend requires an [indexer.read_state_service] config section"}},
      {"missing data directory", "", "", false, {}},  // the folder's path is checked below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    const auto dir = parent.path() / "wallet";
    if (c.datadir_exists) std::filesystem::create_directory(dir);
    if (!c.replaced.empty()) {
      const TempDir written;
      write_wallet_config(written, node);
      std::ifstream in(written.path() / "kirrow.toml");
      std::string text(std::istreambuf_iterator<char>(in), {});
      const auto at = text.find(c.replaced);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, c.replaced.size(), c.by);
      std::ofstream(dir / "kirrow.toml") << text;
    }
    const auto o = kirrow_test::run({"--datadir", dir.string(), "start"});
    EXPECT_EQ(o.status, 1) << o.err;
    for (const std::string& said : c.said) EXPECT_NE(o.err.find(said), std::string::npos) << said << "\n" << o.err;
    if (!c.datadir_exists) {
      EXPECT_NE(o.err.find("Failed to restrict permissions on " + dir.string() + ": No such file or directory"),
                std::string::npos)
          << o.err;
    }
  }
}

class StartAgainstNode : public ::testing::TestWithParam<int> {};

TEST_P(StartAgainstNode, ServesFollowsNewBlocksAndStopsCleanly) {
  Node node;
  node.generate(3);
  TempDir dir;
  write_wallet_config(dir, node);
  prepare_wallet(dir);
  if (HasFatalFailure()) return;

  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Spawned Kirrow tasks", kBound)) << wallet.stderr_so_far();
  EXPECT_NE(wallet.stderr_so_far().find("Opened RPC endpoint at 127.0.0.1:"), std::string::npos)
      << wallet.stderr_so_far();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".cookie"));

  // The wallet's tip follows the node's: three blocks on top of the three it started with.
  node.generate(3);
  ASSERT_TRUE(wallet.wait_for_stderr("New chain tip: 6 ", kBound)) << wallet.stderr_so_far();

  wallet.signal(GetParam());
  const auto outcome = wallet.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("Shutting down Kirrow"), std::string::npos) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".cookie"));
  // The lock went with the process: another start-up step can take the data directory again.
  const auto again = kirrow_test::run({"--datadir", dir.path().string(), "init-wallet-encryption"}, {});
  EXPECT_EQ(again.err.find("already running"), std::string::npos) << again.err;
}

// A wallet that schedules the node's last upgrade later than the node does starts on a chain still below
// it, with the divergence pending, and stops with its own status once the chain reaches the upgrade.
TEST(StartAgainstNodeDivergence, StopsWhenTheChainReachesRulesItCannotInterpret) {
  Node node;
  TempDir dir;
  std::string later(kNodeSchedule);
  later.replace(later.find("77190ad9:1"), 10, "77190ad9:5");
  write_wallet_config(dir, node, later);
  prepare_wallet(dir);
  if (HasFatalFailure()) return;

  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Spawned Kirrow tasks", kBound)) << wallet.stderr_so_far();
  EXPECT_NE(wallet.stderr_so_far().find("will operate normally until the chain reaches height 1,"), std::string::npos)
      << wallet.stderr_so_far();
  node.generate(1);
  const auto outcome = wallet.finish();
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_NE(outcome.err.find("stopped: consensus divergence"), std::string::npos) << outcome.err;
  // The task that ended names its result: a divergence is an end without an error.
  EXPECT_NE(outcome.err.find(" task exited wallet_sync_result=Ok(())"), std::string::npos) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".cookie"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StartAgainstNode, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

}  // namespace start_node_test
