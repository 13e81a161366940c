// The metrics page of a real regtest node, after a few mined blocks, as Prometheus' own linter reads it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/raw_http_client.hpp"

namespace {

namespace np = norlad_process;

constexpr const char* kPromtool = "/usr/bin/promtool";

// The findings about names, which the node keeps as they are although they break the linter's naming habits:
// counters named "..._count" or "...s" rather than "..._total", gauges named "..._count" or "..._total".
// Every other finding fails the test.
bool about_a_kept_name(const std::string& finding) {
  for (const char* habit : {" counter metrics should have \"_total\" suffix",
                            " non-histogram and non-summary metrics should not have \"_count\" suffix",
                            " non-counter metrics should not have \"_total\" suffix"}) {
    const std::string h = habit;
    if (finding.size() > h.size() && finding.compare(finding.size() - h.size(), h.size(), h) == 0 &&
        finding.find(' ') == finding.size() - h.size())
      return true;
  }
  return false;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

TEST(NorladMetricsLint, ARealScrapeHasHelpForEveryFamilyAndNoOtherFinding) {
  ASSERT_EQ(::access(kPromtool, X_OK), 0) << kPromtool << " is missing: scripts/install-deps installs it";
  np::RunPlace place;
  std::pair<std::uint16_t, std::uint16_t> more = np::free_loopback_ports();
  while (more.first == place.rpc_port || more.first == place.p2p_port) more = np::free_loopback_ports();
  const std::uint16_t metrics_port = more.first;
  np::Env env = place.overrides();
  env.push_back({"NORLA_METRICS__ENDPOINT_ADDR", "127.0.0.1:" + std::to_string(metrics_port)});
  np::Process node({"-c", (np::kConfigDir / "regtest.toml").string(), "start"}, np::child_environment(place.dir.path(), env));
  ASSERT_TRUE(node.wait_for(np::kStarted, np::kStartTimeout)) << node.output();

  // Before any block is mined, a label-free counter is already there at 0.
  const auto first = norlad_test::request(metrics_port, "GET", "/metrics");
  ASSERT_TRUE(first.has_value());
  for (const char* zero : {"\nstate_memory_fork_evicted_count 0\n", "\nsync_verified_block_count 0\n",
                           "\ngossip_verified_block_count 0\n", "\nproofs_velmont_invalid 0\n"})
    EXPECT_NE(first->body.find(zero), std::string::npos) << zero << "\n" << first->body;

  const std::string mined = np::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate", "[3]");
  ASSERT_NE(mined.find("HTTP/1.1 200"), std::string::npos) << mined;
  const auto page = norlad_test::request(metrics_port, "GET", "/metrics");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
  EXPECT_NE(page->body.find("\nstate_finalized_block_count "), std::string::npos) << page->body;

  const std::filesystem::path scrape = place.dir.path() / "metrics.txt";
  std::ofstream(scrape) << page->body;
  np::Process lint({"-c", std::string("exec ") + kPromtool + " check metrics < \"$0\"", scrape.string()},
               {"PATH=/usr/bin:/bin"}, "/bin/sh");
  const int rc = lint.wait();
  std::vector<std::string> findings;
  for (const std::string& line : lines_of(lint.output()))
    if (!about_a_kept_name(line)) findings.push_back(line);
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings, the first: " << findings.front() << "\n"
                                << lint.output();
  // promtool ends 3 on lint findings alone, 1 on a page it cannot parse.
  EXPECT_TRUE(rc == 0 || rc == 3) << "promtool exit " << rc << "\n" << lint.output();
}
