// `generate` against the real program on regtest: concurrent calls answer only blocks of the best chain,
// and a call for more blocks than anyone waits for ends when its client hangs up or the node stops.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/raw_http_client.hpp"

namespace {

using namespace norlad_process;
using Clock = std::chrono::steady_clock;

// The block hashes of a JSON answer: every quoted run of 64 hexadecimal digits.
std::vector<std::string> hashes_in(const std::string& answer) {
  std::vector<std::string> out;
  const std::regex hash("\"([0-9a-f]{64})\"");
  for (auto it = std::sregex_iterator(answer.begin(), answer.end(), hash); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// The value of `field=<digits>` in the first log line that holds `line`; -1 when there is none.
long long logged_count(const std::string& output, const std::string& line, const std::string& field) {
  const auto at = output.find(line);
  if (at == std::string::npos) return -1;
  const auto end = output.find('\n', at);
  const std::string text = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  const std::regex value(field + "=([0-9]+)");
  std::smatch m;
  return std::regex_search(text, m, value) ? std::stoll(m[1]) : -1;
}

struct RegtestNode {
  RunPlace place;
  Process process{{"-c", (kConfigDir / "regtest.toml").string(), "start"},
                  child_environment(place.dir.path(), place.overrides())};
  fs::path cookie() const { return place.cookie_dir() / ".cookie"; }
  std::string call(const std::string& method, const std::string& params = "[]") {
    return rpc_call(place.rpc_port, cookie(), method, params);
  }
  long long block_count() { return integer_result(call("getblockcount")); }
  // Polls the tip, paced by the node's own log, until it reaches `height` or `bound` passes.
  bool wait_for_height(long long height, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
      const std::size_t seen = process.output_size();
      if (block_count() >= height) return true;
      if (Clock::now() >= until) return false;
      process.wait_for_output_past(seen, std::chrono::milliseconds(500));
    }
  }
  // A `generate` request for `count` blocks on its own connection, left open for the caller to close.
  std::unique_ptr<norlad_test::RawConn> start_generate(std::uint64_t count) {
    std::ifstream in(cookie());
    std::string line;
    std::getline(in, line);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"generate","params":[)" + std::to_string(count) + "]}";
    auto conn = std::make_unique<norlad_test::RawConn>(place.rpc_port);
    conn->send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
               platform::base64_encode(line) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return conn;
  }
};

TEST(NorladGenerate, ConcurrentCallsAnswerOnlyBlocksOfTheBestChain) {
  RegtestNode node;
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  constexpr int kCalls = 3;
  constexpr int kEach = 20;
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return node.call("generate", "[" + std::to_string(kEach) + "]"); }));
  std::set<std::string> answered;
  for (auto& c : calls) {
    const std::string answer = c.get();
    const auto hashes = hashes_in(answer);
    EXPECT_EQ(hashes.size(), static_cast<std::size_t>(kEach)) << answer;
    answered.insert(hashes.begin(), hashes.end());
  }
  // The ledger is the node's best chain: every answered hash is one of its blocks, and it grew by all of them.
  ASSERT_EQ(node.block_count(), kCalls * kEach);
  std::set<std::string> chain;
  for (int h = 1; h <= kCalls * kEach; ++h) {
    const auto at = hashes_in(node.call("getblockhash", "[" + std::to_string(h) + "]"));
    ASSERT_EQ(at.size(), 1u) << h;
    chain.insert(at[0]);
  }
  EXPECT_EQ(answered, chain);
  EXPECT_EQ(node.process.stop(SIGINT), 0) << node.process.output();
}

// The count stays an unsigned 32-bit value, so its largest value is accepted; the work ends with its caller,
// then with the node, and the log tells how many blocks each call mined.
TEST(NorladGenerate, AnEndlessCallStopsWhenItsCallerHangsUpOrTheNodeStops) {
  RegtestNode node;
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  constexpr const char* kCallerGone = "block generation stopped: the caller has gone";
  constexpr const char* kShutdown = "block generation stopped: Norla is shutting down";
  {
    auto caller = node.start_generate(4294967295u);
    ASSERT_TRUE(node.wait_for_height(5, std::chrono::seconds(120))) << node.process.output();
  }  // the caller hangs up
  ASSERT_TRUE(node.process.wait_for(kCallerGone, std::chrono::seconds(60))) << node.process.output();
  const long long mined = logged_count(node.process.output(), kCallerGone, "mined");
  ASSERT_GE(mined, 5) << node.process.output();
  EXPECT_EQ(node.block_count(), mined);
  // Nothing mines on behind the answer of the next call.
  EXPECT_EQ(hashes_in(node.call("generate", "[1]")).size(), 1u);
  EXPECT_EQ(node.block_count(), mined + 1);

  // The node's shutdown ends the call too: before its next block, or when the block can no longer be passed
  // on to the network; either way the log says how many it mined.
  auto second = node.start_generate(4294967295u);
  ASSERT_TRUE(node.wait_for_height(mined + 4, std::chrono::seconds(120))) << node.process.output();
  const std::size_t before_stop = node.process.output_size();
  EXPECT_EQ(node.process.stop(SIGINT), 0) << node.process.output();
  const std::string after = node.process.output().substr(before_stop);
  const long long stopped = std::max(logged_count(after, kShutdown, "mined"), logged_count(after, "block generation failed", "mined"));
  EXPECT_GE(stopped, 3) << after;
}

}  // namespace

namespace {

// The node's stop lets a call in flight be answered: a `generate` still mining when SIGTERM comes hears its
// answer (the shutdown's error, or the blocks it mined) before its connection closes, never a bare close.
TEST(NorladGenerate, ACallInFlightWhenTheNodeStopsIsAnswered) {
  RegtestNode node;
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  auto caller = node.start_generate(4294967295u);
  ASSERT_TRUE(node.wait_for_height(3, std::chrono::seconds(120))) << node.process.output();
  EXPECT_EQ(node.process.stop(SIGTERM), 0) << node.process.output();
  const std::string raw = caller->read_response(30'000);
  const auto reply = norlad_test::parse_reply(raw);
  ASSERT_TRUE(reply) << "no answer: \"" << raw << "\"\n" << node.process.output();
  EXPECT_EQ(reply->status, 200) << raw;
  // No "Connection: close" is asked of it: a call the shutdown ends before the server begins its drain is
  // answered as any other.
  EXPECT_NE(reply->body.find("\"id\":1"), std::string::npos) << raw;
  const bool result = reply->body.find("\"result\":[") != std::string::npos;
  const bool error = reply->body.find("\"error\":{") != std::string::npos;
  EXPECT_TRUE(result != error) << raw;
}

}  // namespace
