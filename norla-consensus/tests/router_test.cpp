// The block verifier router: routing by height, answers handed to a sink, refused proposals, start-up and the
// stored-chain check.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "block_test_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/router/router.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/test_support/log_capture.hpp"

using namespace consensus_test;
using namespace norla_consensus;
using nc::Height;

namespace {

std::vector<checkpoint::SharedBlock> chain5(const norla_chain::parameters::Network& net) {
  std::vector<checkpoint::SharedBlock> out{norla_chain::block::regtest_genesis_block()};
  for (std::uint32_t h = 1; h <= 5; ++h) {
    BlockSpec s;
    s.height = h;
    auto b = std::make_shared<Block>(*make_block(s, net));
    auto header = std::make_shared<norla_chain::block::Header>(*b->header);
    header->previous_block_hash = out.back()->hash();
    b->header = header;
    out.push_back(b);
  }
  return out;
}

// Answers every request a router and its verifiers send; commits everything.
std::shared_ptr<FakeState> permissive_state(std::function<std::optional<nc::StateResult>(const nc::StateRequest&)> extra = {}) {
  return std::make_shared<FakeState>([extra](const nc::StateRequest& r) -> std::optional<nc::StateResult> {
    using Rq = nc::StateRequest;
    using Rs = nc::StateResponse;
    if (extra)
      if (auto a = extra(r)) return a;
    if (r.is<Rq::KnownBlock>()) return nc::StateResult(Rs(Rs::KnownBlock{}));
    if (r.is<Rq::MiningCandidate>()) return nc::StateResult(Rs(Rs::MiningCandidate{}));
    if (r.is<Rq::Tip>()) return nc::StateResult(Rs(Rs::Tip{}));
    if (r.is<Rq::BestChainBlockHash>()) return nc::StateResult(Rs(Rs::BlockHash{}));
    if (const auto* c = r.get_if<Rq::CommitCheckpointVerifiedBlock>())
      return nc::StateResult(Rs(Rs::Committed{c->block.block.hash}));
    if (const auto* c = r.get_if<Rq::CommitSemanticallyVerifiedBlock>())
      return nc::StateResult(Rs(Rs::Committed{c->block.hash}));
    return std::nullopt;
  });
}

// A router over `c` with checkpoints at heights 0 and `top`, its checkpoint verifier starting from `from`:
// heights up to `top` go to the checkpoint verifier, the rest to full verification, both over `state`.
std::unique_ptr<router::BlockVerifierRouter> router_over(const norla_chain::parameters::Network& net,
                                                         const std::vector<checkpoint::SharedBlock>& c,
                                                         const std::shared_ptr<FakeState>& state,
                                                         std::uint32_t top = 3, std::uint32_t from = 2) {
  std::vector<norla_chain::parameters::CheckpointList::Entry> e{{0, c[0]->hash().bytes}, {top, c[top]->hash().bytes}};
  auto list = std::make_shared<const norla_chain::parameters::CheckpointList>(
      norla_chain::parameters::CheckpointList::from_list(e).value());
  auto txv = std::make_shared<const transaction::BlockTransactionVerifier>(net, state, transaction::default_transaction_checks());
  block::BlockVerifierOptions opts;
  opts.now = [] { return norla_chain::datetime_from_unix(1'700'000'000); };
  return std::make_unique<router::BlockVerifierRouter>(
      std::make_unique<checkpoint::CheckpointVerifier>(list, net, std::make_pair(Height(from), c[from]->hash()), state),
      std::make_unique<block::SemanticBlockVerifier>(net, state, txv, opts), Height(top));
}

}  // namespace

TEST(RouterRouting, ByCoinbaseHeight) {
  const auto net = regtest();
  const auto c = chain5(net);
  auto state = permissive_state();
  auto routed = router_over(net, c, state);
  auto& r = *routed;

  // A proposal at or below the highest checkpoint reaches neither verifier.
  auto p = r.verify(router::Request::proposal(c[3]));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(),
            "block could not be full-verified due to: unable to validate block proposal: failed semantic verification "
            "(proof of work is not checked for proposals): block proposals must be above checkpoint height");
  EXPECT_TRUE(state->labels().empty());

  // Height 3 (the highest checkpoint) goes to the checkpoint verifier, height 4 to full verification.
  auto at_max = r.verify(router::Request::commit(c[3]));
  ASSERT_TRUE(at_max.ok()) << at_max.error().message();
  EXPECT_EQ(state->count("commit_checkpoint_verified_block"), 1u);
  EXPECT_EQ(state->count("known_block"), 0u);
  auto above = r.verify(router::Request::commit(c[4]));
  ASSERT_TRUE(above.ok()) << above.error().message();
  EXPECT_EQ(state->count("known_block"), 1u);
  EXPECT_EQ(state->count("commit_semantically_verified_block"), 1u);

  // A block without a coinbase height is refused by the semantic verifier.
  auto bare = std::make_shared<Block>(*c[4]);
  bare->transactions.clear();
  auto none = r.verify(router::Request::commit(bare));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, nc::RouterError::Kind::Block);
  EXPECT_EQ(none.error().block->block->kind, nc::BlockError::Kind::MissingHeight);

  // A checkpoint failure keeps its own wrapper.
  auto again = r.verify(router::Request::commit(c[2]));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, nc::RouterError::Kind::Checkpoint);
  EXPECT_EQ(again.error().message(),
            "block could not be checkpointed due to: checkpoint request after the final checkpoint has been verified");
}

TEST(RouterValidation, StoredChainAgainstCheckpoints) {
  const auto net = regtest();
  const auto c = chain5(net);
  std::vector<norla_chain::parameters::CheckpointList::Entry> e{
      {0, c[0]->hash().bytes}, {3, c[3]->hash().bytes}, {5, c[5]->hash().bytes}};
  const auto list = norla_chain::parameters::CheckpointList::from_list(e).value();

  // An empty state: the first answer has no hash and validation stops there.
  auto empty = permissive_state();
  router::validate_state_checkpoints(empty, list, true);
  EXPECT_EQ(empty->count("best_chain_block_hash"), 1u);

  // A failing state: one warning, every checkpoint still visited.
  auto failing = std::make_shared<FakeState>([](const nc::StateRequest&) -> std::optional<nc::StateResult> {
    return nc::StateResult(platform::err(nc::BoxError::text("closed")));
  });
  router::validate_state_checkpoints(failing, list, false);
  EXPECT_EQ(failing->count("best_chain_block_hash"), 3u);

  // A stored chain that disagrees with a checkpoint is fatal.
  auto wrong = permissive_state([&](const nc::StateRequest& r) -> std::optional<nc::StateResult> {
    if (const auto* b = r.get_if<nc::StateRequest::BestChainBlockHash>()) {
      auto h = b->height.value == 3 ? c[4]->hash() : c[b->height.value]->hash();
      return nc::StateResult(nc::StateResponse(nc::StateResponse::BlockHash{h}));
    }
    return std::nullopt;
  });
  try {
    router::validate_state_checkpoints(wrong, list, true);
    FAIL() << "a wrong stored block must stop the validation";
  } catch (const platform::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("invalid block in state"), std::string::npos);
  }
}

TEST(RouterInit, BuildsTheStackAndHandsOverTheMempool) {
  const auto net = regtest();
  auto state = permissive_state();
  auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
  router::InitOptions options;
  options.warm_tables = false;
  auto init = router::init(router::ConsensusConfig{true}, net, state, setup, options);
  ASSERT_TRUE(init.router);
  ASSERT_TRUE(init.mempool_verifier);
  EXPECT_EQ(init.max_checkpoint_height, Height(net.checkpoint_list()->max_height()));
  EXPECT_EQ(init.router->checkpoint_verifier().progress(), nc::CheckpointProgress::before_genesis());
  init.checkpoint_validation.get();
  EXPECT_EQ(state->count("tip"), 1u);

  EXPECT_FALSE(init.mempool_verifier->has_mempool());
  // The node sends only to a hand-over that still has a receiver, and the verifiers have it once the send
  // returns: no thread of the router's waits for it.
  EXPECT_GT(setup.use_count(), 1);
  setup->send(std::make_shared<FakeMempool>());
  EXPECT_EQ(setup.use_count(), 1);
  init.mempool_verifier->poll_ready();
  EXPECT_TRUE(init.mempool_verifier->has_mempool());

  // The genesis block is checkpointed.
  auto g = init.router->verify(router::Request::commit(norla_chain::block::regtest_genesis_block()));
  ASSERT_TRUE(g.ok()) << g.error().message();
}

TEST(RouterInit, NoMempoolLeavesVerifiersWithout) {
  auto state = permissive_state();
  auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
  router::InitOptions options;
  options.warm_tables = false;
  auto init = router::init(router::ConsensusConfig{false}, regtest(), state, setup, options);
  setup->close();
  EXPECT_EQ(setup.use_count(), 1);
  init.mempool_verifier->poll_ready();
  EXPECT_FALSE(init.mempool_verifier->has_mempool());
  init.checkpoint_validation.get();
}

// The start-up line names the whole tip, height and hash, or its absence.
TEST(RouterInit, StartUpLogNamesTheTip) {
  const auto net = regtest();
  const auto genesis = norla_chain::block::regtest_genesis_block();
  const auto tip_hash = genesis->hash();
  struct Case {
    bool has_tip;
    std::string expected;
  } cases[] = {{false, "None"}, {true, "Some((Height(0), " + tip_hash.debug() + "))"}};
  for (const auto& c : cases) {
    auto state = permissive_state([&](const nc::StateRequest& r) -> std::optional<nc::StateResult> {
      if (!c.has_tip || !r.is<nc::StateRequest::Tip>()) return std::nullopt;
      nc::StateResponse::Tip t;
      t.tip = norla_state::response::HeightAndHash{Height(0), tip_hash};
      return nc::StateResult(nc::StateResponse(t));
    });
    auto capture = platform::test_support::LogCapture::install();
    router::InitOptions options;
    options.warm_tables = false;
    auto init = router::init(router::ConsensusConfig{true}, net, state, nullptr, options);
    init.checkpoint_validation.get();
    const auto line = capture->find("initializing block verifier router");
    platform::log::set_subscriber(nullptr);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->target, "norla_consensus::router");
    ASSERT_FALSE(line->fields.empty());
    EXPECT_EQ(line->fields[0], (std::pair<std::string, std::string>{"tip", c.expected}));
  }
}

namespace {
// The warning messages logged while it is installed.
class Warnings : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    if (e.level != platform::log::Level::Warn) return;
    const std::lock_guard<std::mutex> lock(mu_);
    messages_.emplace_back(e.message);
  }
  std::vector<std::string> messages() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
};
}  // namespace

// A verifier dropped before the mempool exists misses its handle with a warning; the other still gets it.
TEST(RouterInit, HandOverToADroppedVerifierWarnsAndServesTheOther) {
  auto state = permissive_state();
  auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
  router::InitOptions options;
  options.warm_tables = false;
  auto init = router::init(router::ConsensusConfig{true}, regtest(), state, setup, options);
  init.checkpoint_validation.get();
  init.router.reset();

  auto warnings = std::make_shared<Warnings>();
  platform::log::set_subscriber(warnings);
  setup->send(std::make_shared<FakeMempool>());
  platform::log::set_subscriber(nullptr);

  EXPECT_EQ(warnings->messages(),
            std::vector<std::string>{"error setting up the block verifier with a handle to the mempool service"});
  init.mempool_verifier->poll_ready();
  EXPECT_TRUE(init.mempool_verifier->has_mempool());
}

// The answer handed to a sink, on each route: the same answers as the futures above, each ready when it
// comes (a refusal before the call returns), and a checkpoint block still queued when its verifier goes is
// answered as dropped rather than never.
TEST(RouterRouting, AnswersThroughTheSinkOnEveryRoute) {
  const auto net = regtest();
  const auto c = chain5(net);
  auto state = permissive_state();
  auto r = router_over(net, c, state);

  struct Told {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::future<router::Answer>> answer;
    int calls = 0;
  };
  const auto ask = [](router::BlockVerifierRouter& router, router::Request request) {
    auto told = std::make_shared<Told>();
    router.call(std::move(request), [told](std::future<router::Answer> a) {
      {
        std::lock_guard lock(told->m);
        told->answer.emplace(std::move(a));
        ++told->calls;
      }
      told->cv.notify_all();
    });
    return told;
  };
  const auto taken = [](Told& told) {
    std::unique_lock lock(told.m);
    EXPECT_TRUE(told.cv.wait_for(lock, std::chrono::seconds(30), [&] { return told.answer.has_value(); }));
    EXPECT_EQ(told.calls, 1);
    // Ready, or a deferred conversion of a ready answer: taking it never blocks.
    EXPECT_NE(told.answer->wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    return told.answer->get();
  };

  auto bare = std::make_shared<Block>(*c[4]);
  bare->transactions.clear();
  struct Row {
    const char* what;
    router::Request request;
    bool before_return;  // answered on the calling thread
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {"proposal below the checkpoints", router::Request::proposal(c[3]), true,
       "block could not be full-verified due to: unable to validate block proposal: failed semantic verification "
       "(proof of work is not checked for proposals): block proposals must be above checkpoint height"},
      {"at the highest checkpoint", router::Request::commit(c[3]), false, std::nullopt},
      {"above the checkpoints", router::Request::commit(c[4]), false, std::nullopt},
      {"no coinbase height", router::Request::commit(bare), false, std::string()},
      {"checkpoint refusal", router::Request::commit(c[2]), true,
       "block could not be checkpointed due to: checkpoint request after the final checkpoint has been verified"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto told = ask(*r, row.request);
    if (row.before_return) {
      std::lock_guard lock(told->m);
      EXPECT_EQ(told->calls, 1);
    }
    const auto a = taken(*told);
    if (!row.error) {
      EXPECT_TRUE(a.ok()) << a.error().message();
      if (a.ok()) {
        EXPECT_EQ(*a, row.request.block->hash());
      }
    } else {
      ASSERT_FALSE(a.ok());
      if (!row.error->empty()) {
        EXPECT_EQ(a.error().message(), *row.error);
      }
    }
  }
  EXPECT_EQ(state->count("commit_checkpoint_verified_block"), 1u);
  EXPECT_EQ(state->count("commit_semantically_verified_block"), 1u);

  // A second router whose checkpoints start lower: height 5 waits for 4 and stays queued until the router goes.
  auto r2 = router_over(net, c, state, 5, 3);
  auto queued = ask(*r2, router::Request::commit(c[5]));
  {
    std::lock_guard lock(queued->m);
    EXPECT_EQ(queued->calls, 0);
  }
  r2.reset();
  const auto dropped = taken(*queued);
  ASSERT_FALSE(dropped.ok());
  ASSERT_EQ(dropped.error().kind, nc::RouterError::Kind::Checkpoint);
  EXPECT_EQ(dropped.error().checkpoint->kind, nc::VerifyCheckpointError::Kind::Dropped);
}
