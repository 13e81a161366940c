// The gossiped-block queue: admission order and caps, the height window, and the early-relay memory.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "inbound_fakes.hpp"
#include "norlad/components/inbound/downloads.hpp"
#include "platform/metrics.hpp"

using namespace inbound_test;
using namespace norlad::components::inbound::downloads;
using norla_chain::block::Height;

namespace {

// Records each spawn without running anything. A test decides when a task ends by pushing its
// outcome, and the queue under test then receives outcomes in the order they were pushed.
struct FakeSpawner : BlockTaskSpawner {
  std::vector<BlockHash> spawned;
  std::deque<TaskOutcome> finished;
  void spawn(const BlockHash& hash, const Advertiser&, std::size_t) override { spawned.push_back(hash); }
  std::optional<TaskOutcome> try_next_finished() override {
    if (finished.empty()) return std::nullopt;
    auto r = std::move(finished.front());
    finished.pop_front();
    return r;
  }
  void finish_ok(const BlockHash& h) { finished.push_back(TaskOutcome{h, std::nullopt, std::nullopt, std::nullopt}); }
};

// Spreads n over two bytes, low byte first, so 300 gives 0x2c, 0x01 and values stay distinct up to
// 65,535. The fixed third byte keeps hash_n(0) from being all zeros.
BlockHash hash_n(std::uint32_t n) {
  BlockHash h{};
  h.bytes[0] = static_cast<std::uint8_t>(n);
  h.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  h.bytes[2] = 0x5a;
  return h;
}

TEST(InboundDownloads, LimitIsClamped) {
  // The limit is held between 1 and 200: 0 is raised to 1, and 201 or SIZE_MAX comes down to 200.
  for (auto [configured, expected] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}, {20, 20}, {200, 200}, {201, 200}, {SIZE_MAX, 200}})
    EXPECT_EQ(InboundDownloads(configured, std::make_shared<FakeSpawner>()).limit(), expected);
}

// Walks a queue of two slots through each refusal. The steps build on one another, since each
// expected outcome depends on which hashes and IPs are still held from the lines before.
TEST(InboundDownloads, AdmissionRulesInOrder) {
  auto tasks = std::make_shared<FakeSpawner>();
  InboundDownloads q(2, tasks);
  const auto a = PeerSocketAddr::v4(10, 1, 1, 1, 8233);
  const auto a_other_port = PeerSocketAddr::v4(10, 1, 1, 1, 9999);
  const auto b = PeerSocketAddr::v4(10, 1, 1, 2, 8233);

  EXPECT_EQ(q.download_and_verify(hash_n(1), a), QueueOutcome::Queued);
  // The counter is looked up by name alone and not through this queue, so the test compares a
  // difference rather than an absolute value. It may not exist yet, which counts as 0.
  auto before = platform::metrics::counter_value("gossip.already.queued.dropped.block.hash.count").value_or(0);
  EXPECT_EQ(q.download_and_verify(hash_n(1), b), QueueOutcome::AlreadyQueued);
  EXPECT_EQ(platform::metrics::counter_value("gossip.already.queued.dropped.block.hash.count").value_or(0), before + 1);
  // The refused duplicate leaves the gauge at the one block admitted so far.
  EXPECT_EQ(platform::metrics::gauge_value("gossip.queued.block.count").value_or(-1), 1.0);
  EXPECT_EQ(q.download_and_verify(hash_n(2), a_other_port), QueueOutcome::PeerLimit);  // same IP, any port
  EXPECT_EQ(q.download_and_verify(hash_n(2), std::nullopt), QueueOutcome::Queued);     // no advertiser: no IP cap
  EXPECT_EQ(q.download_and_verify(hash_n(3), b), QueueOutcome::FullQueue);  // full wins over an idle advertiser
  EXPECT_EQ(tasks->spawned.size(), 2u);

  // Taking the first result frees both the slot and the advertiser's IP.
  tasks->finish_ok(hash_n(1));
  auto r = q.try_next_result();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->failure.has_value());
  EXPECT_FALSE(q.try_next_result().has_value());
  EXPECT_EQ(q.download_and_verify(hash_n(4), a_other_port), QueueOutcome::Queued);
  // Hash 1 has left the queue; hashes 2 and 4 remain.
  EXPECT_EQ(q.queued(), 2u);
}

// With a tip, the window runs from 1000 below it to the limit above it, both ends included: tip
// 1500 and limit 20 accept 500 to 1520. The lower end stops at zero, so tip 5 accepts height 0.
// Without a tip only heights below the limit pass, so 19 is accepted and 20 is not.
TEST(InboundDownloads, HeightWindow) {
  struct Case {
    std::optional<std::uint32_t> tip;
    std::size_t limit;
    std::uint32_t height;
    std::optional<GossipedBlockHeightError::Kind> expect;
  };
  using K = GossipedBlockHeightError::Kind;
  const std::vector<Case> cases = {
      {std::nullopt, 20, 19, std::nullopt}, {std::nullopt, 20, 20, K::AboveLookahead},
      {5, 20, 0, std::nullopt},             {5, 20, 25, std::nullopt},
      {5, 20, 26, K::AboveLookahead},       {1500, 20, 499, K::BehindTip},
      {1500, 20, 500, std::nullopt},        {1500, 20, 1520, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tip " << (c.tip ? std::to_string(*c.tip) : "none") << " height " << c.height);
    std::optional<Height> tip;
    if (c.tip) tip = Height(*c.tip);
    auto e = screen_height(height_window(tip, c.limit), Height(c.height), hash_n(1));
    // Must stop the test on a mismatch, because the block below dereferences the expected kind
    // whenever an error came back.
    ASSERT_EQ(e.has_value(), c.expect.has_value());
    if (e) {
      EXPECT_EQ(e->kind, *c.expect);
    }
  }
  const auto ahead = GossipedBlockHeightError{GossipedBlockHeightError::Kind::AboveLookahead, Height(9), hash_n(1)};
  EXPECT_EQ(ahead.message(), "gossiped block height Height(9) too far ahead of the tip: " + hash_n(1).debug());
  const auto behind = GossipedBlockHeightError{GossipedBlockHeightError::Kind::BehindTip, Height(3), hash_n(2)};
  EXPECT_EQ(behind.message(), "gossiped block height Height(3) behind the finalized tip: " + hash_n(2).debug());
}

TEST(InboundDownloads, EarlyRelayFirstOffencePerIpAndParentIsExcused) {
  auto tasks = std::make_shared<FakeSpawner>();
  InboundDownloads q(10, tasks);
  const auto peer = PeerSocketAddr::v4(10, 2, 2, 2, 8233);
  // The same address seen as IPv4-mapped IPv6 counts as the same peer for the memory.
  const auto mapped = PeerSocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 2, 2, 2}, 1234);
  const BlockFailure fault{BlockFailureKind::VerifyBlock, 100, "bad transaction"};
  const auto parent = hash_n(100);

  // Runs one block through the queue to an early-relay rejection and returns what the queue
  // reports. It queues without an advertiser so that the per-IP cap plays no part. The checks
  // inside are EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns
  // a value.
  auto reject = [&](std::uint32_t n, PeerSocketAddr from) {
    EXPECT_EQ(q.download_and_verify(hash_n(n), std::nullopt), QueueOutcome::Queued);
    // The outcome's own peer is left empty and the sender appears only in the authenticated
    // record, so a peer in the result must come from the queue's decision about a repeat offence.
    tasks->finished.push_back(TaskOutcome{hash_n(n), fault, std::nullopt, AuthenticatedBlockRejected{from, fault, parent}});
    auto r = q.try_next_result();
    EXPECT_TRUE(r.has_value());
    return *r;
  };
  // On the first offence for this IP and parent the peer is withheld and the message gains an
  // explanatory prefix.
  auto first = reject(1, peer);
  EXPECT_FALSE(first.peer.has_value());
  EXPECT_EQ(first.failure->message,
            "block failed later validation after it was authenticated for early relay: bad transaction");
  // The excuse covers the peer and not the block: the hash is remembered and refused when offered
  // again.
  EXPECT_EQ(q.download_and_verify(hash_n(1), peer), QueueOutcome::AlreadyRejected);

  auto second = reject(2, mapped);  // another block on the same parent, from the same IP
  ASSERT_TRUE(second.peer.has_value());
  // The mapped form and port 1234 are reported as received, although the memory matched the
  // address to its plain IPv4 form.
  EXPECT_EQ(*second.peer, mapped);
  EXPECT_EQ(second.failure->message, "bad transaction");
  EXPECT_EQ(second.failure->score, 100u);
}

TEST(InboundDownloads, RejectedMemoryForgetsTheOldest) {
  auto tasks = std::make_shared<FakeSpawner>();
  // With a limit of one, each result has to be taken before the next hash can be admitted.
  InboundDownloads q(1, tasks);
  const BlockFailure fault{BlockFailureKind::VerifyBlock, 100, "bad"};
  // The bound is inclusive, so one rejection more than the memory holds is recorded and hash 0,
  // the oldest, drops out.
  for (std::uint32_t n = 0; n <= REMEMBERED_REJECTIONS; ++n) {
    ASSERT_EQ(q.download_and_verify(hash_n(n), std::nullopt), QueueOutcome::Queued);
    // The address changes with n, and so does the parent, so no IP and parent pair repeats.
    auto peer = PeerSocketAddr::v4(10, 3, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 1);
    tasks->finished.push_back(TaskOutcome{hash_n(n), fault, std::nullopt, AuthenticatedBlockRejected{peer, fault, hash_n(n)}});
    ASSERT_TRUE(q.try_next_result().has_value());
  }
  EXPECT_EQ(q.download_and_verify(hash_n(0), std::nullopt), QueueOutcome::Queued);  // forgotten
  // Ending this block successfully frees the only slot and records no rejection, so hash 1 is
  // still remembered below.
  tasks->finish_ok(hash_n(0));
  ASSERT_TRUE(q.try_next_result().has_value());
  EXPECT_EQ(q.download_and_verify(hash_n(1), std::nullopt), QueueOutcome::AlreadyRejected);
  EXPECT_EQ(q.download_and_verify(hash_n(REMEMBERED_REJECTIONS), std::nullopt), QueueOutcome::AlreadyRejected);
}

// Scripted answers for one block task. Left at their defaults, the services describe an unknown
// block that downloads and verifies without error; a case switches on only the deviation it needs.
// The verification counter shows whether the task got as far as verifying.
struct FakeTaskServices : BlockTaskServices {
  bool known = false;
  std::optional<std::string> state_error, download_error;
  DownloadedBlock downloaded;
  std::optional<Height> tip;
  // Keyed by the raw hash bytes, as std::array has the ordering a map needs.
  std::map<std::array<std::uint8_t, 32>, Height> headers;
  std::optional<VerifyFailure> verify;
  bool authenticated = false;
  bool read_state = true;
  int verifications = 0, auth_checks = 0;

  platform::Result<bool, ServiceError> is_known(const BlockHash&) override {
    // A state error takes precedence over the known flag.
    if (state_error) return platform::err(*state_error);
    return known;
  }
  platform::Result<DownloadedBlock, ServiceError> download(const BlockHash&, const Advertiser&) override {
    if (download_error) return platform::err(*download_error);
    return downloaded;
  }
  std::optional<Height> best_tip_height() override { return tip; }
  std::optional<Height> header_height(const BlockHash& h) override {
    auto it = headers.find(h.bytes);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
  std::optional<VerifyFailure> verify_and_commit(const DownloadedBlock&) override {
    ++verifications;
    return verify;
  }
  bool authenticated_for_early_relay(const DownloadedBlock&) override {
    ++auth_checks;
    return authenticated;
  }
  bool has_read_state() const override { return read_state; }
};

// Runs one task per case and checks who is held responsible: nobody, the serving peer, or an
// authenticated record that leaves the decision to the queue's early-relay memory.
TEST(InboundDownloads, BlockTaskOutcomes) {
  const auto serving = PeerSocketAddr::v4(10, 9, 9, 9, 8233);
  const auto parent = hash_n(50);
  const VerifyFailure genuine{BlockFailure{BlockFailureKind::VerifyBlock, 100, "invalid transaction"}, true};
  const VerifyFailure not_genuine{BlockFailure{BlockFailureKind::Router, 0, "checkpoint mismatch"}, false};
  struct Case {
    const char* name;
    std::function<void(FakeTaskServices&)> setup;
    std::optional<std::string> message;  // none: success
    bool expect_peer;
    bool expect_authenticated;
    // Zero means that the task must end before verification.
    int verifications;
  };
  const std::vector<Case> cases = {
      {"verified", [](FakeTaskServices&) {}, std::nullopt, false, false, 1},
      {"already present", [](FakeTaskServices& s) { s.known = true; }, "already present", false, false, 0},
      {"state error", [](FakeTaskServices& s) { s.state_error = "state closed"; }, "state closed", false, false, 0},
      {"download error", [](FakeTaskServices& s) { s.download_error = "deadline has elapsed"; },
       "deadline has elapsed", false, false, 0},
      {"no coinbase height", [](FakeTaskServices& s) { s.downloaded.coinbase_height.reset(); },
       "gossiped block with no height", false, false, 0},
      {"above the window, consistent parent",
       [&](FakeTaskServices& s) {
         s.downloaded.coinbase_height = Height(40);
         // The parent at 39 agrees with a claimed height of 40, so the block is merely too far
         // ahead (tip 5 plus 20 allows up to 25) and no peer is named.
         s.headers[parent.bytes] = Height(39);
       },
       "gossiped block height Height(40) too far ahead of the tip: " + hash_n(1).debug(), false, false, 0},
      {"above the window, contradicting parent",
       [&](FakeTaskServices& s) {
         s.downloaded.coinbase_height = Height(40);
         // A parent at 7 would put this block at 8, so the claimed 40 is false and the serving
         // peer is named.
         s.headers[parent.bytes] = Height(7);
       },
       "gossiped block height Height(40) too far ahead of the tip: " + hash_n(1).debug(), true, false, 0},
      {"verification failure names the serving peer",
       [&](FakeTaskServices& s) { s.verify = not_genuine; }, "checkpoint mismatch", true, false, 1},
      {"early relay, authenticated, genuine fault",
       [&](FakeTaskServices& s) {
         s.downloaded.early_relay = true;
         // Early relay, authentication and a read state together move the fault from the peer
         // field into the authenticated record. The two cases that follow each lack one of these
         // and name the peer directly.
         s.authenticated = true;
         s.verify = genuine;
       },
       "invalid transaction", false, true, 1},
      {"early relay, not authenticated",
       [&](FakeTaskServices& s) {
         s.downloaded.early_relay = true;
         s.verify = genuine;
       },
       "invalid transaction", true, false, 1},
      {"early relay without a read service",
       [&](FakeTaskServices& s) {
         s.downloaded.early_relay = true;
         s.authenticated = true;
         s.read_state = false;
         s.verify = genuine;
       },
       "invalid transaction", true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTaskServices s;
    // The baseline is a block at height 6 on tip 5, well inside the window, so an unmodified case
    // succeeds. The setup runs after these assignments and can override any of them.
    s.tip = Height(5);
    s.downloaded.block = std::make_shared<norla_chain::block::Block>();
    s.downloaded.served_by = serving;
    s.downloaded.coinbase_height = Height(6);
    s.downloaded.previous_block_hash = parent;
    c.setup(s);
    // No advertiser is passed, so a peer in the outcome can only come from the download's
    // served_by.
    auto out = run_block_task(s, hash_n(1), std::nullopt, 20);
    EXPECT_EQ(out.hash, hash_n(1));
    ASSERT_EQ(out.failure.has_value(), c.message.has_value());
    if (c.message) {
      EXPECT_EQ(out.failure->message, *c.message);
    }
    EXPECT_EQ(out.peer.has_value(), c.expect_peer);
    if (out.peer) {
      EXPECT_EQ(*out.peer, serving);
    }
    // Has to hold before the record is read, and also catches one that appears when none is
    // expected.
    ASSERT_EQ(out.authenticated.has_value(), c.expect_authenticated);
    if (out.authenticated) {
      EXPECT_EQ(out.authenticated->peer, serving);
      EXPECT_EQ(out.authenticated->parent, parent);
    }
    EXPECT_EQ(s.verifications, c.verifications);
  }
}

}  // namespace
