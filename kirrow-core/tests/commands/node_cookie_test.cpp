// The wallet's read of its node's cookie, with the real programs: only the cookie of a node that still
// runs goes out. Whoever holds the node's port while the node is down (a listener on that port stands in
// for another user of the machine) gets no credential, and neither does the file a planted link or a
// planted file leads to.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_support/tcp_connections.hpp"
#include "recording_listener.hpp"
#include "start_node.hpp"

namespace node_cookie_test {

namespace fs = std::filesystem;
using kirrow_test::TempDir;

// Answers each request with an error.
struct Listener : kirrow_test::RecordingListener {
  explicit Listener(std::uint16_t port) : RecordingListener(port, R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"not the node"}})") {}
};

// The configuration that follows `node` (its indexer and state), with the node's JSON-RPC address and
// cookie path replaced: where the wallet sends its credential, and where it reads it.
void write_wallet_config(const TempDir& dir, const kirrow_test::Node& node, std::uint16_t rpc_port,
                         const fs::path& cookie) {
  kirrow_test::write_wallet_config(dir, node);
  std::ifstream in(dir.path() / "kirrow.toml");
  std::string text(std::istreambuf_iterator<char>(in), {});
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"validator_address = \"127.0.0.1:" + std::to_string(node.place.rpc_port) + "\"",
                                            "validator_address = \"127.0.0.1:" + std::to_string(rpc_port) + "\""},
        {"validator_cookie_path = \"" + node.cookie().string() + "\"", "validator_cookie_path = \"" + cookie.string() + "\""}}) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
  }
  std::ofstream(dir.path() / "kirrow.toml", std::ios::trunc) << text;
}

void put(const fs::path& p, const std::string& content, mode_t mode) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// A node stopped cleanly takes its cookie with it; one killed leaves it, and the wallet names it as left
// behind rather than sending it to whoever holds that node's port now. Planted in the cookie's place, a
// link (to the wallet's own identity), a file others may write and a file that is no cookie are refused
// too. A second node serves the wallet's view of the chain throughout, so the start gets as far as its
// first JSON-RPC call.
TEST(NodeCookie, OnlyALiveNodesOwnCookieIsSent) {
  kirrow_test::Node gone;
  const fs::path left = gone.cookie();
  ASSERT_TRUE(fs::exists(left));
  EXPECT_EQ(gone.process->stop(SIGTERM), 0) << gone.process->output();
  gone.process.reset();
  EXPECT_FALSE(fs::exists(left)) << "left after a clean stop";
  gone.restart();
  ASSERT_TRUE(fs::exists(left));
  gone.process->stop(SIGKILL);
  gone.process.reset();
  ASSERT_TRUE(fs::exists(left)) << "a killed node has no chance to remove it";
  Listener other_user(gone.place.rpc_port);

  kirrow_test::Node serving;
  TempDir place;
  const fs::path identity = place.path() / "encryption-identity.txt";
  put(identity, "AGE-SECRET-KEY-1QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ\n", 0600);
  const fs::path link = place.path() / "link";
  fs::create_symlink(identity, link);
  const fs::path writable = place.path() / "writable";
  put(writable, "__cookie__:planted", 0666);
  const fs::path not_cookie = place.path() / "not-cookie";
  put(not_cookie, "root-only secret\nsecond line\n", 0600);
  struct Case {
    fs::path cookie;
    std::string said;
  };
  const Case cases[] = {
      {left, "reading RPC cookie: cookie file " + left.string() + " was left by a process that no longer runs"},
      {link, "reading RPC cookie: refusing cookie file " + link.string() + ": a symbolic link, not followed"},
      {writable, "reading RPC cookie: refusing cookie file " + writable.string() + ": mode 0666 lets other users write it"},
      {not_cookie, "reading RPC cookie: Invalid cookie file format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie.string());
    TempDir wallet;
    write_wallet_config(wallet, serving, other_user.port(), c.cookie);
    const auto o = kirrow_test::run({"--datadir", wallet.path().string(), "start"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
  }
  EXPECT_EQ(other_user.handler->seen(), std::vector<std::string>{});
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The wallet asks its node for the tip over one connection kept open between calls. A node restarted
// under it (with a new cookie) is answered on a new connection; a node killed under it, whose port another
// user then takes, gets no credential: the cookie it left is refused before anything is sent.
TEST(NodeCookie, OneKeptConnectionCarriesTheTipCallsUntilItsNodeGoes) {
  kirrow_test::Node node;
  kirrow_test::RunningWallet w;
  w.create(node);
  w.start();
  const auto tip_is_nodes = [&](const kirrow_test::RpcAnswer& st) {
    const auto* tip = st.result.find("node_tip");
    if (!st.ok() || tip == nullptr) return ::testing::AssertionFailure() << st.raw;
    const auto* hash = tip->find("blockhash");
    const auto* height = tip->find("height");
    if (hash == nullptr || height == nullptr || hash->string != node.best_hash() || height->uint != node.height())
      return ::testing::AssertionFailure() << st.raw << "\nnode at " << node.height() << " " << node.best_hash();
    return ::testing::AssertionSuccess();
  };
  ASSERT_TRUE(tip_is_nodes(w.ask("getwalletstatus")));
  // The calls of a client after the first: one TIME_WAIT entry each when every call had a connection.
  const std::size_t before = norlad_test::tcp_connections_on_port(node.place.rpc_port);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(w.ask("getwalletstatus").ok());
  EXPECT_LE(norlad_test::tcp_connections_on_port(node.place.rpc_port), before + 4);

  const std::string first_cookie = file_text(node.cookie());
  node.stop();
  node.restart();
  ASSERT_NE(file_text(node.cookie()), first_cookie);
  node.generate(1);
  EXPECT_TRUE(tip_is_nodes(w.ask("getwalletstatus")));

  node.process->stop(SIGKILL);
  node.process.reset();
  Listener other_user(node.place.rpc_port);
  const auto gone = w.ask("getwalletstatus");
  EXPECT_EQ(gone.error_code, -28) << gone.raw;
  EXPECT_NE(gone.error_message.find("was left by a process that no longer runs"), std::string::npos) << gone.raw;
  EXPECT_EQ(other_user.handler->seen(), std::vector<std::string>{});
}

}  // namespace node_cookie_test
