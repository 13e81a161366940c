// Listing calls whose clients left, or that ran past the wallet's time limit, stop their work: with the real
// programs (a regtest node and `kirrow start`) on a wallet file grown large enough that one listing takes
// seconds, and a limit of half that time, the wallet's CPU time stops growing and its memory comes back near
// its idle size within seconds, and meanwhile the other calls are answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/base64.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "start_node.hpp"

namespace abandoned_listings_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::RunningWallet;
namespace sql = dravo_client_sqlite::sql;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 180s;        // a wallet scanning blocks on a loaded shared machine
constexpr std::int64_t kRows = 60'000;  // unspent transparent outputs: a listing of many seconds

// CPU seconds used so far and resident bytes now, from /proc.
struct Usage {
  double cpu = 0;
  std::size_t rss = 0;
};
Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The fields after the command name: state is the 3rd of the line, utime the 14th, stime the 15th.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string x; rest >> x;) f.push_back(x);
  if (f.size() > 12) u.cpu = static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  u.rss = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return u;
}

// CPU seconds per second over one pace of the wallet (a wait for its log, at most a quarter second).
double cpu_rate(RunningWallet& w, pid_t pid) {
  const auto t0 = Clock::now();
  const double c0 = usage_of(pid).cpu;
  w.pace();
  w.pace();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return (usage_of(pid).cpu - c0) / std::max(secs, 0.01);
}

// Copies of the wallet's first transparent output as `n` more mined, unspent outputs of their own
// transactions at the wallet's tip, each worth more than 1000 drib: the listings leave out an output of
// 1000 drib or less as dust.
void grow_wallet(const std::filesystem::path& file, std::int64_t n) {
  auto c = sql::Connection::open(file.string(), sql::Connection::OpenMode::ReadWrite);
  ASSERT_TRUE(c) << c.error().text();
  auto tx = c->transaction();
  ASSERT_TRUE(tx) << tx.error().text();
  auto& db = tx->conn();
  const auto before = db.query_value<std::int64_t>("SELECT max(id_tx) FROM transactions");
  ASSERT_TRUE(before) << before.error().text();
  auto added = db.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < :n) "
      "INSERT INTO transactions (txid, block, mined_height, min_observed_height, expiry_height) "
      "SELECT randomblob(32), t.block, t.mined_height, t.mined_height, 0 FROM k, "
      "(SELECT block, mined_height FROM transactions WHERE mined_height IS NOT NULL ORDER BY mined_height DESC LIMIT 1) t",
      {{":n", n}});
  ASSERT_TRUE(added) << added.error().text();
  ASSERT_EQ(*added, static_cast<std::size_t>(n));
  auto outputs = db.execute(
      "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address_id, address, script, "
      "value_drib, max_observed_unspent_height) "
      "SELECT t.id_tx, 0, o.account_id, o.address_id, o.address, o.script, 2000, o.max_observed_unspent_height "
      "FROM transactions t, (SELECT * FROM transparent_received_outputs ORDER BY id LIMIT 1) o WHERE t.id_tx > :before",
      {{":before", *before}});
  ASSERT_TRUE(outputs) << outputs.error().text();
  ASSERT_EQ(*outputs, static_cast<std::size_t>(n));
  ASSERT_TRUE(tx->commit());
}

std::uint16_t port_of(const RunningWallet& w) {
  return static_cast<std::uint16_t>(std::stoi(w.rpc_bind.substr(w.rpc_bind.rfind(':') + 1)));
}

// A call on a socket of its own that is closed after `stay` without reading the answer.
void call_and_leave(const RunningWallet& w, const std::string& method, std::chrono::milliseconds stay) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_of(w));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::ifstream in(w.dir.path() / ".cookie");
  std::string cookie;
  std::getline(in, cookie);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[]})";
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
                              platform::base64_encode(cookie) + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The client waits a little for an answer that does not come, then gives up.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, static_cast<int>(stay.count())), 0) << "the listing answered within " << stay.count() << " ms";
  ::close(fd);
}

// The wallet's limit for every call, in whole seconds, in place of the one its configuration had.
void set_rpc_timeout(const RunningWallet& w, long seconds) {
  std::ifstream in(w.dir.path() / "kirrow.toml");
  std::string config((std::istreambuf_iterator<char>(in)), {});
  in.close();
  if (const auto old = config.find("\ntimeout = "); old != std::string::npos)
    config.erase(old + 1, config.find('\n', old + 1) - old);
  const auto at = config.find("[rpc]\n");
  ASSERT_NE(at, std::string::npos);
  config.insert(at + 6, "timeout = " + std::to_string(seconds) + "\n");
  std::ofstream(w.dir.path() / "kirrow.toml") << config;
}

TEST(AbandonedListings, StopTheirWorkWhileTheOtherCallsAreAnswered) {
  Node node{Node::Deferred{}};
  RunningWallet w;
  const std::string miner = w.create(node);
  set_rpc_timeout(w, 600);
  node.start(miner);
  w.start();
  node.generate(3);
  auto synced = [&] {
    const auto s = w.ask("getwalletstatus");
    const auto* tip = s.ok() ? s.result.find("wallet_tip") : nullptr;
    return tip && tip->find("height") && tip->find("height")->uint == node.height();
  };
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
  ASSERT_EQ(w.stop(), 0) << w.last_output;
  grow_wallet(w.dir.path() / "wallet.db", kRows);

  // The limit is half of what one listing takes alone on this machine as it is loaded now: every listing
  // below outlasts it, and the status and balance calls, a small part of a listing's work, have time to
  // answer however busy the machine is.
  w.start();
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
  const auto listing_began = Clock::now();
  // Its answer is refused as too big for one response, after all its work: what counts here is the time.
  const auto alone = w.ask("z_listunspent");
  ASSERT_EQ(alone.raw.rfind("HTTP/1.1 200", 0), 0u) << alone.raw.substr(0, 400);
  const auto alone_took = Clock::now() - listing_began;
  const long limit = std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(alone_took).count() / 2);
  ASSERT_EQ(w.stop(), 0) << w.last_output;
  set_rpc_timeout(w, limit);
  w.start();
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
  const pid_t pid = w.process->pid();

  // Idle: nothing left to scan, next to no CPU.
  ASSERT_TRUE(kirrow_test::poll_until(60s, [&] { return cpu_rate(w, pid) < 0.1; }, [] {})) << "the wallet never went idle";
  const Usage idle = usage_of(pid);

  // Four listings past their limit and four whose clients leave.
  std::vector<std::future<kirrow_test::RpcAnswer>> timed_out;
  std::vector<std::thread> leaving;
  for (const char* method : {"z_listunspent", "z_listtransactions"}) {
    for (int i = 0; i < 2; ++i) {
      timed_out.push_back(std::async(std::launch::async, [&w, method] { return w.ask(method); }));
      leaving.emplace_back([&w, method] { call_and_leave(w, method, 300ms); });
    }
  }
  // Meanwhile the wallet answers its status and balance, each within the limit (past it, the answer is a 408).
  for (int i = 0; i < 5; ++i) {
    for (const auto& [method, params] : {std::pair{"getwalletstatus", "[]"}, std::pair{"z_gettotalbalance", "[1, true]"}}) {
      const auto a = w.ask(method, params);
      EXPECT_TRUE(a.ok()) << method << ": " << a.raw;
    }
  }
  for (auto& t : leaving) t.join();
  for (auto& f : timed_out) {
    const auto a = f.get();
    EXPECT_EQ(a.raw.rfind("HTTP/1.1 408", 0), 0u) << a.raw.substr(0, 300);
  }
  const Usage busy = usage_of(pid);

  // Within seconds of the last call's end the work is over and its memory given back. A listing's last
  // steps after its rows are read do not stop midway, so on a machine loaded enough that one listing takes
  // longer than a few seconds, the bound grows with it.
  const auto ended = Clock::now();
  const auto settle_bound = std::max<Clock::duration>(8s, 2 * alone_took);
  double rate = 0;
  Usage now;
  const std::size_t near_idle = idle.rss + std::max<std::size_t>(idle.rss / 2, 64u << 20);
  const bool settled = kirrow_test::poll_until(
      std::chrono::duration_cast<std::chrono::milliseconds>(settle_bound),
      [&] {
        rate = cpu_rate(w, pid);
        now = usage_of(pid);
        return rate < 0.1 && now.rss <= near_idle;
      },
      [] {});
  EXPECT_TRUE(settled) << "after " << std::chrono::duration<double>(Clock::now() - ended).count()
                       << " s the wallet still uses " << rate << " CPU s/s and " << (now.rss >> 20) << " MiB (idle "
                       << (idle.rss >> 20) << " MiB, " << (busy.rss >> 20) << " MiB when the calls ended)";
  // And the wallet serves on.
  EXPECT_TRUE(w.ask("getwalletstatus").ok());
}

}  // namespace abandoned_listings_test
