#pragma once
// What the tests of a busy wallet share: its file grown with many unspent outputs (so a listing costs
// something), the CPU and memory it uses from /proc, and a call on a socket of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "platform/base64.hpp"
#include "start_node.hpp"

namespace kirrow_test {

// CPU seconds used so far and resident bytes now, from /proc.
struct Usage {
  double cpu = 0;
  std::size_t rss = 0;
};
inline Usage usage_of(pid_t pid) {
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
inline double cpu_rate(RunningWallet& w, pid_t pid) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = usage_of(pid).cpu;
  w.pace();
  w.pace();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return (usage_of(pid).cpu - c0) / std::max(secs, 0.01);
}

// The "VmRSS" line of /proc/PID/status, in bytes (0 when the process is gone).
inline std::size_t vm_rss_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream kb(line.substr(6));
    std::size_t n = 0;
    kb >> n;
    return n * 1024;
  }
  return 0;
}

// Copies of the wallet's first transparent output as `n` more mined, unspent outputs of their own
// transactions at the wallet's tip, each worth more than 1000 drib: the listings leave out an output of
// 1000 drib or less as dust.
inline void grow_wallet(const std::filesystem::path& file, std::int64_t n) {
  namespace sql = dravo_client_sqlite::sql;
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

// The wallet at the node's tip and answering its balance calls. Restarted, a wallet shows the tip it stored
// at once, while "locked" stays true until its sync has reached the node's tip again.
inline bool serves_at_tip(const RunningWallet& w, const Node& node) {
  const auto s = w.ask("getwalletstatus");
  if (!s.ok()) return false;
  const auto* tip = s.result.find("wallet_tip");
  const auto* locked = s.result.find("locked");
  return tip && tip->find("height") && tip->find("height")->uint == node.height() && locked &&
         locked->kind == platform::json::JsonValue::Kind::Bool && !locked->boolean;
}

inline std::uint16_t port_of(const RunningWallet& w) {
  return static_cast<std::uint16_t>(std::stoi(w.rpc_bind.substr(w.rpc_bind.rfind(':') + 1)));
}

// The HTTP request of one call authorised with the wallet's cookie.
inline std::string call_request(const RunningWallet& w, const std::string& method, const std::string& params = "[]") {
  std::ifstream in(w.dir.path() / ".cookie");
  std::string cookie;
  std::getline(in, cookie);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
         platform::base64_encode(cookie) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kirrow_test
