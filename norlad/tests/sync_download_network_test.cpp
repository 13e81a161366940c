// The block download network: retries inside an arm, the hedge arm after the learned delay, the chosen
// error when both arms fail, and the concurrency limit.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "norlad/components/sync/download_network.hpp"

namespace {

using namespace norlad::components::sync;
using namespace std::chrono_literals;

class Silent final : public PendingResponse {
 public:
  std::optional<NetworkResult> wait_until(Instant deadline) override {
    std::this_thread::sleep_until(std::min(deadline, Clock::now() + 5ms));
    return std::nullopt;
  }
};

// Answers calls from a script: each entry is an answer, or none for silence; after the script, `rest`.
class ScriptedPeers final : public NetworkService {
 public:
  std::mutex mu;
  std::deque<std::optional<NetworkResult>> script;
  std::optional<NetworkResult> rest = NetworkResult(NetworkResponse(norla_network::rsp::Nil{}));
  std::size_t calls = 0;
  std::size_t readiness_checks = 0;
  std::deque<BoxedError> readiness_failures;  // failed readiness checks, before it reports ready again
  bool fail_readiness_after_script = false;    // every readiness check fails once the script is used up
  platform::Result<bool, BoxedError> ready_until(Instant) override {
    std::lock_guard lk(mu);
    ++readiness_checks;
    if (fail_readiness_after_script && script.empty()) return platform::err(BoxedError::with_debug("closed", "Closed"));
    if (readiness_failures.empty()) return true;
    auto e = std::move(readiness_failures.front());
    readiness_failures.pop_front();
    return platform::err(std::move(e));
  }
  std::shared_ptr<PendingResponse> call(NetworkRequest) override {
    std::lock_guard lk(mu);
    ++calls;
    std::optional<NetworkResult> next = rest;
    if (!script.empty()) {
      next = std::move(script.front());
      script.pop_front();
    }
    if (!next) return std::make_shared<Silent>();
    return ready_response(std::move(*next));
  }
};

NetworkResult fail(const char* debug) { return platform::err(BoxedError::with_debug(debug, debug)); }
NetworkResult ok() { return NetworkResponse(norla_network::rsp::Nil{}); }
NetworkRequest download_request() { return norla_network::req::BlockDownload{{}, std::nullopt}; }

TEST(SyncDownloadNetwork, ArmsRetryThreeTimes) {
  auto peers = std::make_shared<ScriptedPeers>();
  auto net = block_download_network(peers, 4);
  peers->script = {fail("a"), fail("b"), fail("c"), ok()};
  ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
  auto r = net->call(download_request())->wait_until(Clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(peers->calls, 4u);
  peers->script = {fail("a"), fail("b"), fail("c"), fail("d")};
  ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
  r = net->call(download_request())->wait_until(Clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().debug, "d");  // one arm only (no latencies yet): the failure of its last retry
  EXPECT_EQ(peers->calls, 8u);
}

TEST(SyncDownloadNetwork, HedgeArmAnswersWhenThePrimaryIsSilentAndNotFoundWinsOnFailure) {
  auto clock = std::make_shared<platform::ManualClock>(Instant{}, platform::Clock::wall_time{});
  DownloadNetworkOptions o;
  o.clock = clock;
  auto peers = std::make_shared<ScriptedPeers>();
  auto net = block_download_network(peers, 4, o);
  // Twenty fast answers fill a window; after one rotation they set the hedge delay.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
    ASSERT_TRUE(net->call(download_request())->wait_until(Clock::now() + 1s).has_value());
  }
  clock->advance(135s);
  peers->calls = 0;
  peers->script = {std::nullopt, ok()};  // the primary never answers, the hedge arm does
  ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
  auto r = net->call(download_request())->wait_until(Clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(peers->calls, 2u);

  // Both arms fail for good (each after its retries): the not-found failure is the one reported, though it
  // came second.
  peers->calls = 0;
  peers->script.clear();
  for (int i = 0; i < 4; ++i) peers->script.push_back(fail("Timeout"));
  for (int i = 0; i < 4; ++i) peers->script.push_back(fail("NotFoundResponse"));
  ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
  r = net->call(download_request())->wait_until(Clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().debug, "NotFoundResponse");
  EXPECT_EQ(peers->calls, 8u);
}

// A failed readiness check is not the network's failure: it is kept and fails the next request's primary
// arm, unretried and without a call to the peer set; the request after that goes out as usual.
TEST(SyncDownloadNetwork, ReadinessFailureFailsTheNextRequestInstead) {
  auto peers = std::make_shared<ScriptedPeers>();
  auto net = block_download_network(peers, 4);
  peers->readiness_failures = {BoxedError::with_debug("peer set closed", "Closed")};
  auto ready = net->ready_until(Clock::now() + 1s);
  ASSERT_TRUE(ready.ok());
  EXPECT_TRUE(ready.value());
  EXPECT_TRUE(net->ready_until(Clock::now() + 1s).value());  // the kept failure answers without asking again
  EXPECT_EQ(peers->readiness_checks, 1u);
  auto r = net->call(download_request())->wait_until(Clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().debug, "Closed");
  EXPECT_EQ(peers->calls, 0u);

  ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
  r = net->call(download_request())->wait_until(Clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(peers->calls, 1u);
}

// A hedge arm whose readiness fails fails at once, so a request whose primary arm failed ends with the
// primary's error instead of waiting for an arm that never starts.
TEST(SyncDownloadNetwork, HedgeArmReadinessFailureEndsTheRequest) {
  auto clock = std::make_shared<platform::ManualClock>(Instant{}, platform::Clock::wall_time{});
  DownloadNetworkOptions o;
  o.clock = clock;
  auto peers = std::make_shared<ScriptedPeers>();
  auto net = block_download_network(peers, 4, o);
  // Twenty answers taken 30 ms after their calls set a hedge delay of about 30 ms.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
    auto answer = net->call(download_request());
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(answer->wait_until(Clock::now() + 1s).has_value());
  }
  clock->advance(135s);
  peers->calls = 0;
  // The primary arm fails four times at once, well inside the delay; then the hedge arm's readiness fails.
  for (int i = 0; i < 4; ++i) peers->script.push_back(fail("Timeout"));
  peers->fail_readiness_after_script = true;
  ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
  auto r = net->call(download_request())->wait_until(Clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().debug, "Timeout");  // the first failure; the hedge arm's is not a not-found one
  EXPECT_EQ(peers->calls, 4u);
}

TEST(SyncDownloadNetwork, ConcurrencyLimitHoldsUntilTheAnswerIsTaken) {
  auto peers = std::make_shared<ScriptedPeers>();
  auto net = block_download_network(peers, 1);
  peers->script = {std::nullopt};
  ASSERT_TRUE(net->ready_until(Clock::now() + 1s).value());
  auto first = net->call(download_request());
  EXPECT_FALSE(net->ready_until(Clock::now() + 20ms).value());  // the only permit is in use
  first.reset();  // a dropped request gives its permit back
  EXPECT_TRUE(net->ready_until(Clock::now() + 1s).value());
}

}  // namespace
