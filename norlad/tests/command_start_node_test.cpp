// The start command end to end: a regtest node in a temporary directory serves getblockcount over its
// JSON-RPC server with cookie authentication, and stops cleanly on the shutdown signal; a second start on
// the same state finds the genesis block already there. Two nodes started side by side become each other's
// peers over loopback.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "dravo_address/parse.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_network/config.hpp"
#include "norla_rpc/server/cookie.hpp"
#include "norlad/commands/start.hpp"
#include "norlad/components/dravod_compat/supervisor.hpp"
#include "platform/test_support/raw_http_client.hpp"
#include "platform/test_support/log_capture.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::commands;

namespace {

namespace fs = std::filesystem;

using platform::test_support::TempDir;

// A shutdown signal the test raises: an eventfd that turns readable.
struct TestSignal {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::shared_ptr<std::atomic<bool>> raised = std::make_shared<std::atomic<bool>>(false);
  ~TestSignal() { ::close(fd); }
  norlad::components::runtime::SignalSource source() const {
    return {fd, [r = raised] { return r->load(); }};
  }
  void raise() {
    raised->store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
};

std::string b64(std::string_view s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const unsigned v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8) | std::uint8_t(s[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (s.size() - i == 1) {
    const unsigned v = std::uint8_t(s[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (s.size() - i == 2) {
    const unsigned v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Start options for tests: no action-key build, no table warm-up.
StartOptions quick_start_options() {
  StartOptions options;
  options.build_action_keys = false;
  options.warm_tables = false;
  return options;
}

norlad::config::NorladConfig regtest_config(const fs::path& dir) {
  norla_chain::parameters::ConfiguredRegtestParameters c;
  c.activation_heights.emplace();
  (*c.activation_heights)[norla_chain::parameters::NetworkUpgrade::Nu7] = 1;
  auto network = norla_chain::parameters::new_regtest(c);
  if (!network.ok()) throw std::runtime_error(network.error().message());
  norlad::config::NorladConfig cfg;
  cfg.network.network = network.value();
  cfg.state.cache_dir = dir / "state";
  cfg.state.should_backup_non_finalized_state = false;
  cfg.rpc.listen_addr = norlad::config::SocketAddr::v4(127, 0, 0, 1, 0);
  cfg.rpc.cookie_dir = dir / "cookie";
  cfg.rpc.enable_cookie_auth = true;
  // The optional servers and tasks run too, so their start and stop are part of the run.
  cfg.rpc.indexer_listen_addr = norlad::config::SocketAddr::v4(127, 0, 0, 1, 0);
  cfg.health.listen_addr = norlad::config::SocketAddr::v4(127, 0, 0, 1, 0);
  cfg.notify.block_notify_command = "true";
  cfg.network.listen_addr = norla_network::PeerSocketAddr::v4(127, 0, 0, 1, 0);
  cfg.network.cache_dir = norla_network::CacheDir::enabled(false);
  cfg.network.initial_testnet_peers = norla_network::PeerEntrySet{};
  return cfg;
}

std::string post(std::uint16_t port, const std::string& authorization, const std::string& body) {
  norlad_test::RawConn conn(port);
  if (!conn.ok()) return {};
  conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: " + authorization +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  return conn.read_all(10000);
}

// One running node: started on construction, waited for until its start-up is over; `stop` raises the
// signal and checks the clean end.
class RunningNode {
 public:
  explicit RunningNode(norlad::config::NorladConfig cfg) : cfg_(std::move(cfg)), options_(quick_start_options()) {
    options_.on_rpc_listening = [this](const norlad::config::SocketAddr& a) { rpc_port_ = a.port; };
    options_.on_network_listening = [this](std::uint16_t port) { p2p_port_ = port; };
    options_.on_started = [this] { started_.set_value(); };
    node_ = std::async(std::launch::async, [this] { return run_start_with(cfg_, signal_.source(), options_); });
  }
  ~RunningNode() {
    if (node_.valid()) {
      signal_.raise();
      (void)node_.wait_for(std::chrono::seconds(60));
    }
  }
  // Waits for the end of start-up; false (with the failure recorded) when the node stopped first.
  bool wait_started() {
    auto f = started_.get_future();
    for (int i = 0; i < 600; ++i) {
      if (f.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return true;
      if (node_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        auto s = node_.get();
        ADD_FAILURE() << "the node stopped before its start-up ended: " << (s.ok() ? std::string("ok") : s.error().message());
        return false;
      }
    }
    ADD_FAILURE() << "the node's start-up did not end";
    return false;
  }
  void stop() {
    signal_.raise();
    ASSERT_EQ(node_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto s = node_.get();
    EXPECT_TRUE(s.ok()) << s.error().message();
  }
  std::uint16_t rpc_port() const { return rpc_port_; }
  std::uint16_t p2p_port() const { return p2p_port_; }
  const norlad::config::NorladConfig& config() const { return cfg_; }

  // A JSON-RPC call with the node's cookie; the reply body, empty when the server did not answer.
  std::string rpc(const std::string& method, const std::string& params = "[]") const {
    std::ifstream in(cfg_.rpc.cookie_dir / norla_rpc::server::kCookieFileName);
    std::string cookie;
    std::getline(in, cookie);
    auto reply = norlad_test::parse_reply(
        post(rpc_port_, "Basic " + b64(cookie),
             R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}"));
    return reply ? reply->body : std::string();
  }

 private:
  norlad::config::NorladConfig cfg_;
  TestSignal signal_;
  StartOptions options_;
  std::atomic<std::uint16_t> rpc_port_{0};
  std::atomic<std::uint16_t> p2p_port_{0};
  std::promise<void> started_;
  std::future<platform::Status<StartError>> node_;
};

// One node run: waits until its start-up is over, runs `check` with the port, then raises the signal.
void run_node(const norlad::config::NorladConfig& cfg, const std::function<void(std::uint16_t)>& check) {
  RunningNode node(cfg);
  ASSERT_TRUE(node.wait_started());
  check(node.rpc_port());
  node.stop();
}

// Polls `condition` for up to a minute; the deadline is generous so that a loaded machine never fails it.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 600; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

bool has_peer(const RunningNode& node) {
  const std::string body = node.rpc("getpeerinfo");
  return body.find(R"("result":[{)") != std::string::npos;
}

TEST(StartNode, ServesGetBlockCountWithTheCookieAndStopsOnTheSignal) {
  TempDir dir;
  const auto cfg = regtest_config(dir.path());
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})";
  for (int run = 0; run < 2; ++run) {
    run_node(cfg, [&](std::uint16_t port) {
      std::ifstream in(cfg.rpc.cookie_dir / norla_rpc::server::kCookieFileName);
      std::string cookie;
      std::getline(in, cookie);
      ASSERT_EQ(cookie.rfind("__cookie__:", 0), 0u) << cookie;

      // The genesis block is committed before start-up ends; the tip it reads follows the commit.
      std::optional<norlad_test::Reply> reply;
      for (int i = 0; i < 500; ++i) {
        reply = norlad_test::parse_reply(post(port, "Basic " + b64(cookie), request));
        if (!reply || reply->body.find("No blocks in state") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, 200);
      EXPECT_NE(reply->body.find(R"("result":0)"), std::string::npos) << reply->body;

      // A wrong cookie is refused.
      auto refused = norlad_test::parse_reply(post(port, "Basic " + b64(cookie + "x"), request));
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->status, 401);
    });
    if (HasFatalFailure()) return;
  }
}

TEST(StartNode, TheProfileCheckStopsTheStartBeforeAnythingOpens) {
  TempDir dir;
  auto cfg = regtest_config(dir.path());
  cfg.dravod_compat.enabled = true;
  TestSignal signal;
  auto s = run_start_with(cfg, signal.source(), {});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is<start_error::PinnedProfile>()) << s.error().debug();
  EXPECT_EQ(s.error().message(), kPinnedProfileError);
  EXPECT_FALSE(fs::exists(cfg.state.cache_dir));
}

// The start-up steps log in their fixed order; the database's size figures follow the metrics message and
// come before the network starts, and an unset indexer address is warned about once.
TEST(StartNode, StartUpStepsLogInOrderWithTheDatabaseMetricsAfterTheStateOpens) {
  TempDir dir;
  auto cfg = regtest_config(dir.path());
  cfg.rpc.indexer_listen_addr.reset();
  auto capture = std::make_shared<platform::test_support::LogCapture>();
  platform::log::set_subscriber(capture);
  {
    RunningNode node(cfg);
    const bool started = node.wait_started();
    node.stop();
    platform::log::set_subscriber(nullptr);
    ASSERT_TRUE(started);
  }
  const auto events = capture->events();
  const std::string sizes = "Total Database Disk Size: ";
  const std::vector<std::string> want = {
      "Starting norlad",
      "initializing node state",
      "opening database, this may take a few minutes",
      "logging database metrics on startup",
      sizes,
      "initializing network",
      "initializing verifiers",
      "initializing syncer",
      "initializing mempool",
      "fully initializing inbound peer request handler",
      "configure an indexer_listen_addr to start the indexer RPC server",
      "spawning block gossip task",
      "spawning block notify task",
      "spawning mempool queue checker task",
      "spawning mempool transaction gossip task",
      "spawning delete old databases task",
      "spawning progress logging task",
      "spawning tip block delay metrics task",
      "spawning process memory metrics task",
      "initializing health endpoints",
      "spawning end of support checking task",
      "spawning mempool crawler task",
      "spawning syncer task",
      "spawned initial Norla tasks",
  };
  std::size_t next = 0;
  for (const auto& e : events) {
    if (next == want.size()) break;
    const bool match = want[next] == sizes ? e.message.rfind(sizes, 0) == 0
                                           : e.target == kStartTarget && e.message == want[next];
    if (match) ++next;
  }
  EXPECT_EQ(next, want.size()) << "missing or out of order: " << (next < want.size() ? want[next] : "");
  const auto warns = std::count_if(events.begin(), events.end(), [](const auto& e) {
    return e.message == "configure an indexer_listen_addr to start the indexer RPC server";
  });
  EXPECT_EQ(warns, 1);
  const auto warn = std::find_if(events.begin(), events.end(), [](const auto& e) {
    return e.message == "configure an indexer_listen_addr to start the indexer RPC server";
  });
  ASSERT_NE(warn, events.end());
  EXPECT_EQ(warn->level, platform::log::Level::Warn);
}

// After the runtime has shut down, a legacy child still recorded as running is stopped when the node
// supervises one, and left alone when it does not.
TEST(StartNode, TheShutdownStopsAnAbandonedLegacyChildOnlyWhenTheNodeSupervisesOne) {
  using norlad::components::dravod_compat::supervisor::LEGACY_CHILD_PID;
  for (const bool manage : {false, true}) {
    TempDir dir;
    auto cfg = regtest_config(dir.path());
    cfg.dravod_compat.enabled = true;
    cfg.dravod_compat.manage_dravod = manage;
    cfg.dravod_compat.shutdown_grace_period = std::chrono::seconds(2);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) ::pause();
    }
    LEGACY_CHILD_PID.store(static_cast<std::uint32_t>(pid));
    TestSignal signal;
    EXPECT_FALSE(run_start_with(cfg, signal.source(), {}).ok());
    int status = 0;
    if (manage) {
      EXPECT_EQ(LEGACY_CHILD_PID.load(), 0u);
      EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // stopped and reaped by the shutdown
    } else {
      EXPECT_EQ(LEGACY_CHILD_PID.exchange(0), static_cast<std::uint32_t>(pid));
      EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);  // still running
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
}

// A directory setting that is empty, or blocked by a file, stops the start with a message naming the
// setting, before the state opens.
TEST(StartNode, AnUnusableDirectorySettingStopsTheStartBeforeTheStateOpens) {
  TempDir dir;
  const fs::path file = dir.path() / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::function<void(norlad::config::NorladConfig&)> set;
    std::string message;
    bool empty;
  };
  const Case cases[] = {
      {"empty cache dir", [](auto& c) { c.state.cache_dir.clear(); },
       "state cache_dir is empty. Hint: set it to a directory, or remove it to use the default", true},
      {"cache dir below a file", [&](auto& c) { c.state.cache_dir = file / "state"; },
       "state cache_dir \"" + (file / "state").string() + "\" cannot be used: \"" + file.string() +
           "\" is not a directory. Hint: point state cache_dir at a directory",
       false},
      {"cookie dir is a file", [&](auto& c) { c.rpc.cookie_dir = file; },
       "rpc cookie_dir \"" + file.string() + "\" cannot be used: \"" + file.string() +
           "\" is not a directory. Hint: point rpc cookie_dir at a directory",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = regtest_config(dir.path() / c.name);
    c.set(cfg);
    TestSignal signal;
    auto s = run_start_with(cfg, signal.source(), quick_start_options());
    ASSERT_FALSE(s.ok());
    if (c.empty)
      EXPECT_TRUE(s.error().is<start_error::PathEmpty>()) << s.error().debug();
    else
      EXPECT_TRUE(s.error().is<start_error::PathBlocked>()) << s.error().debug();
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_FALSE(fs::exists(dir.path() / c.name / "state"));
  }
}

TEST(StartNode, AnRpcAddressInUseStopsTheStartWithTheServersError) {
  TempDir dir;
  auto first_cfg = regtest_config(dir.path() / "a");
  run_node(first_cfg, [&](std::uint16_t port) {
    auto cfg = regtest_config(dir.path() / "b");
    cfg.rpc.listen_addr = norlad::config::SocketAddr::v4(127, 0, 0, 1, port);
    TestSignal signal;
    auto s = run_start_with(cfg, signal.source(), quick_start_options());
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is<start_error::RpcServer>()) << s.error().debug();
    EXPECT_EQ(s.error().message().rfind("server should start: ", 0), 0u) << s.error().message();
  });
}

}  // namespace

namespace {

TEST(StartNode, TwoRegtestNodesBecomePeersAndABlockGeneratedOnOneReachesTheOther) {
  TempDir dir;
  auto a_cfg = regtest_config(dir.path() / "a");
  a_cfg.mining.miner_address = dravo_address::ParsedAddress::p2pkh(dravo_protocol::NetworkType::Regtest, {});
  RunningNode a(a_cfg);
  ASSERT_TRUE(a.wait_started());
  ASSERT_NE(a.p2p_port(), 0);
  auto b_cfg = regtest_config(dir.path() / "b");
  b_cfg.network.initial_testnet_peers = norla_network::PeerEntrySet{"127.0.0.1:" + std::to_string(a.p2p_port())};
  RunningNode b(b_cfg);
  ASSERT_TRUE(b.wait_started());

  EXPECT_TRUE(eventually([&] { return has_peer(b); })) << b.rpc("getpeerinfo");
  EXPECT_TRUE(eventually([&] { return has_peer(a); })) << a.rpc("getpeerinfo");

  // A's new tip is gossiped to B, which downloads, verifies and commits it.
  const std::string generated = a.rpc("generate", "[1]");
  ASSERT_NE(generated.find(R"("result":[")"), std::string::npos) << generated;
  EXPECT_TRUE(eventually([&] { return b.rpc("getblockcount").find(R"("result":1)") != std::string::npos; }))
      << b.rpc("getblockcount");
  EXPECT_EQ(a.rpc("getbestblockhash"), b.rpc("getbestblockhash"));
  // The RPC methods reach the node's mempool, active from the start on regtest.
  EXPECT_NE(b.rpc("getrawmempool").find(R"("result":[])"), std::string::npos) << b.rpc("getrawmempool");

  // Bytes that are no protocol message, then a frame with the right length but a wrong magic: the node
  // drops those connections and keeps serving its peer and its RPC callers.
  for (const std::string& garbage : {std::string("GET / HTTP/1.1\r\n\r\n"), std::string(24, '\xff'),
                                     std::string("\x00\x01\x02\x03version\0\0\0\0\0\xff\xff\xff\x7f\0\0\0\0", 24)}) {
    norlad_test::RawConn conn(a.p2p_port());
    ASSERT_TRUE(conn.ok());
    conn.send(garbage);
    (void)conn.read_all(500);
  }
  EXPECT_NE(a.rpc("getblockcount").find(R"("result":1)"), std::string::npos);
  EXPECT_TRUE(has_peer(a)) << a.rpc("getpeerinfo");
  EXPECT_TRUE(has_peer(b)) << b.rpc("getpeerinfo");

  // B goes away: its closed socket ends A's connection at once, well before the two minutes in which
  // a peer's last answer would keep it listed.
  b.stop();
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return !has_peer(a); })) << a.rpc("getpeerinfo");
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30)) << a.rpc("getpeerinfo");
  a.stop();
}

TEST(StartNode, AP2pAddressInUseStopsTheStartWithTheListenersHint) {
  TempDir dir;
  RunningNode a(regtest_config(dir.path() / "a"));
  ASSERT_TRUE(a.wait_started());
  auto cfg = regtest_config(dir.path() / "b");
  cfg.network.listen_addr = norla_network::PeerSocketAddr::v4(127, 0, 0, 1, a.p2p_port());
  TestSignal signal;
  auto s = run_start_with(cfg, signal.source(), quick_start_options());
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is<start_error::NetworkStart>()) << s.error().debug();
  EXPECT_EQ(s.error().message().rfind("Opening Dravo network protocol listener 127.0.0.1:", 0), 0u)
      << s.error().message();
  EXPECT_NE(s.error().message().find("Hint: Check if another norlad or dravod process is running."),
            std::string::npos);
  a.stop();
}

}  // namespace
