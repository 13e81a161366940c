// The start command end to end: a regtest node in a temporary directory serves getblockcount over its
// JSON-RPC server with cookie authentication, and stops cleanly on the shutdown signal; a second start on
// the same state finds the genesis block already there.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "norla_chain/parameters/builder.hpp"
#include "norla_rpc/server/cookie.hpp"
#include "norlad/commands/start.hpp"
#include "runtime_http_client.hpp"

using namespace norlad::commands;

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "norlad-start-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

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
  return cfg;
}

std::string post(std::uint16_t port, const std::string& authorization, const std::string& body) {
  norlad_test::RawConn conn(port);
  if (!conn.ok()) return {};
  conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: " + authorization +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  return conn.read_all(10000);
}

// One node run: waits until its start-up is over, runs `check` with the port, then raises the signal.
void run_node(const norlad::config::NorladConfig& cfg, const std::function<void(std::uint16_t)>& check) {
  TestSignal signal;
  std::atomic<std::uint16_t> bound{0};
  std::promise<std::uint16_t> started;
  auto port = started.get_future();
  StartOptions options;
  options.build_action_keys = false;
  options.warm_tables = false;
  options.on_rpc_listening = [&bound](const norlad::config::SocketAddr& a) { bound = a.port; };
  options.on_started = [&] { started.set_value(bound.load()); };
  auto node = std::async(std::launch::async, [&] { return run_start_with(cfg, signal.source(), options); });
  const bool up = port.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!up && node.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    auto s = node.get();
    FAIL() << "the node stopped before listening: " << (s.ok() ? std::string("ok") : s.error());
  }
  ASSERT_TRUE(up);
  check(port.get());
  signal.raise();
  ASSERT_EQ(node.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto s = node.get();
  EXPECT_TRUE(s.ok()) << s.error();
}

TEST(StartNode, ServesGetBlockCountWithTheCookieAndStopsOnTheSignal) {
  TempDir dir;
  const auto cfg = regtest_config(dir.path);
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
  auto cfg = regtest_config(dir.path);
  cfg.dravod_compat.enabled = true;
  TestSignal signal;
  auto s = run_start_with(cfg, signal.source(), {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kPinnedProfileError);
  EXPECT_FALSE(fs::exists(cfg.state.cache_dir));
}

TEST(StartNode, AnRpcAddressInUseStopsTheStartWithTheServersError) {
  TempDir dir;
  auto first_cfg = regtest_config(dir.path / "a");
  run_node(first_cfg, [&](std::uint16_t port) {
    auto cfg = regtest_config(dir.path / "b");
    cfg.rpc.listen_addr = norlad::config::SocketAddr::v4(127, 0, 0, 1, port);
    TestSignal signal;
    StartOptions options;
    options.build_action_keys = false;
    options.warm_tables = false;
    auto s = run_start_with(cfg, signal.source(), options);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("server should start: ", 0), 0u) << s.error();
  });
}

}  // namespace
