// `kirrow rpc` with the real programs while the wallet does not serve on the port its client would read
// from kirrow.toml: a one-shot command holds the data directory, the wallet starts on a port someone else
// holds, it runs with another configuration, or it is stopping (cookie gone, lock still held). A listener
// the test binds on that port stands in for another user of the machine: nothing reaches it, and the
// client says why and fails.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kirrow_core/application/datadir_lock.hpp"
#include "recording_listener.hpp"
#include "start_node.hpp"

namespace rpc_cli_target_test {

namespace fs = std::filesystem;
using kirrow_test::Outcome;
using kirrow_test::TempDir;

// Answers each request as a wallet would, with an address of its own.
struct Listener : kirrow_test::RecordingListener {
  explicit Listener(std::uint16_t port) : RecordingListener(port, R"({"jsonrpc":"2.0","id":1,"result":"an address of someone else"})") {}
};

std::uint16_t port_of(const std::string& bind) {
  return static_cast<std::uint16_t>(std::stoi(bind.substr(bind.rfind(':') + 1)));
}

Outcome rpc(const fs::path& datadir, std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), {"--datadir", datadir.string(), "rpc"});
  return kirrow_test::run(std::move(args), input);
}

constexpr const char* kNoLiveCookie = "has no live cookie with the addresses it listens on";

// The passphrase call and an address call both fail, say why (by default: the wallet publishes no live
// cookie with its addresses) and that nothing was sent, and print nothing as the wallet's answer.
void expect_refused(const fs::path& datadir, const std::string& said = kNoLiveCookie) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"walletpassphrase", "600"}, {"z_getaddressforaccount", "0"}}) {
    const Outcome o = rpc(datadir, args, "PASS-of-the-owner\n");
    EXPECT_NE(o.status, 0) << args[0] << ": " << o.out;
    EXPECT_TRUE(o.out.empty()) << args[0] << ": " << o.out;
    EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing was sent"), std::string::npos) << o.err;
  }
}

TEST(RpcCliTarget, NothingReachesWhoeverHoldsTheConfiguredPort) {
  kirrow_test::Node node;
  kirrow_test::RunningWallet wallet;
  wallet.create(node);
  const fs::path datadir = wallet.dir.path();
  const std::uint16_t configured = port_of(wallet.rpc_bind);

  {
    SCOPED_TRACE("a one-shot command holds the data directory");
    kirrow_test::KirrowOnTty one_shot({"--datadir", datadir.string(), "import-mnemonic"});
    ASSERT_TRUE(one_shot.wait_for_tty("Enter mnemonic:")) << one_shot.tty();
    ASSERT_TRUE(kirrow_core::application::datadir_in_use(datadir).value());
    const Listener other(configured);
    expect_refused(datadir);
    EXPECT_EQ(other.handler->seen(), std::vector<std::string>{});
  }

  {
    SCOPED_TRACE("the wallet starts on a port someone else holds");
    const Listener other(configured);
    norlad_process::Process starting({"--datadir", datadir.string(), "start"},
                                     norlad_process::child_environment(datadir, {}), kirrow_test::kirrow_binary());
    // Asked again and again while it starts and fails.
    int asked = 0;
    while (!starting.wait_for("Address already in use", std::chrono::seconds(0)) && asked < 300) {
      const Outcome o = rpc(datadir, {"walletpassphrase", "600"}, "PASS-of-the-owner\n");
      EXPECT_NE(o.status, 0) << o.out;
      ++asked;
    }
    EXPECT_NE(starting.wait(), 0) << starting.output();
    EXPECT_NE(starting.output().find("Address already in use"), std::string::npos) << starting.output();
    // The cookie comes only with the port: a start that cannot bind writes none.
    EXPECT_EQ(starting.output().find("Generated RPC authentication cookie"), std::string::npos) << starting.output();
    EXPECT_FALSE(fs::exists(datadir / ".cookie"));
    expect_refused(datadir, "No Kirrow wallet is running on " + datadir.string() + ": nothing was sent.");
    EXPECT_EQ(other.handler->seen(), std::vector<std::string>{});
  }

  const std::string served_bind = kirrow_test::free_rpc_bind();
  {
    SCOPED_TRACE("the wallet runs with another configuration, on another port");
    std::ifstream in(datadir / "kirrow.toml");
    std::string text(std::istreambuf_iterator<char>(in), {});
    const std::string from = "bind = [\"" + wallet.rpc_bind + "\"]";
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), "bind = [\"" + served_bind + "\"]");
    std::ofstream(datadir / "other.toml") << text;
    norlad_process::Process serving({"--datadir", datadir.string(), "-c", (datadir / "other.toml").string(), "start"},
                                    norlad_process::child_environment(datadir, {}), kirrow_test::kirrow_binary());
    ASSERT_TRUE(serving.wait_for("Spawned Kirrow tasks", kirrow_test::RunningWallet::kStartBound)) << serving.output();
    const Listener other(configured);
    // kirrow.toml names the configured port; the client goes to the one the wallet published.
    const Outcome o = rpc(datadir, {"getwalletinfo"});
    EXPECT_EQ(o.status, 0) << o.err << serving.output();
    EXPECT_EQ(o.out.find("someone else"), std::string::npos) << o.out;
    EXPECT_EQ(other.handler->seen(), std::vector<std::string>{});

    // Stopping: the port closes and the cookie goes before the lock does; whoever then takes the port
    // gets nothing. Caught in that state (held there with SIGSTOP) when the stop is slow enough; in any
    // case the test holds the lock after the stop in the wallet's place below, so the state of a wallet
    // still finishing its work is met whatever the pace of its stop.
    ASSERT_EQ(::kill(serving.pid(), SIGTERM), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(datadir / ".cookie") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::kill(serving.pid(), SIGSTOP), 0);
    if (kirrow_core::application::datadir_in_use(datadir).value()) {
      SCOPED_TRACE("caught stopping: its cookie is gone, its lock still held");
      const Listener taken(port_of(served_bind));
      expect_refused(datadir);
      EXPECT_EQ(taken.handler->seen(), std::vector<std::string>{});
    }
    ASSERT_EQ(::kill(serving.pid(), SIGCONT), 0);
    EXPECT_EQ(serving.wait(), 0) << serving.output();
  }
  {
    SCOPED_TRACE("the wallet is stopping: its cookie is gone, its lock still held");
    const auto still_held = kirrow_core::application::lock_datadir(datadir);
    ASSERT_TRUE(still_held.ok());
    EXPECT_FALSE(fs::exists(datadir / ".cookie"));
    const Listener other(port_of(served_bind));
    const Listener configured_too(configured);
    expect_refused(datadir);
    EXPECT_EQ(other.handler->seen(), std::vector<std::string>{});
    EXPECT_EQ(configured_too.handler->seen(), std::vector<std::string>{});
  }
  if (::geteuid() == 0) {
    // (The wallet makes its data directory 0700 when it locks it; only root can give it to another user.)
    SCOPED_TRACE("a data directory another user owns is no place for the cookie");
    ASSERT_EQ(::chown(datadir.c_str(), 4242, 4242), 0);
    norlad_process::Process refused({"--datadir", datadir.string(), "start"}, norlad_process::child_environment(datadir, {}),
                                    kirrow_test::kirrow_binary());
    EXPECT_NE(refused.wait(), 0) << refused.output();
    EXPECT_NE(refused.output().find("refusing cookie folder " + datadir.string() +
                                    ": owned by another user (uid 4242), mode 0700"),
              std::string::npos)
        << refused.output();
    EXPECT_FALSE(fs::exists(datadir / ".cookie"));
    ASSERT_EQ(::chown(datadir.c_str(), 0, 0), 0);
  }
}

}  // namespace rpc_cli_target_test
