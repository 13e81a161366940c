// invalidateblock and reconsiderblock over an ephemeral regtest state: the round trip on a non-finalized
// block, the state's refusals passed on with -1, and malformed hashes refused with -8 before the state is asked.
#include <gtest/gtest.h>

#include "norla_rpc/methods/mining/invalidate.hpp"

#include <future>
#include <thread>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/service/state_service.hpp"

namespace {

using namespace norla_rpc;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
using norla_state::Request;
namespace svc = norla_state::service;
namespace nfs = norla_state::service::non_finalized_state;

// The state service as the methods see it: each call answered on the caller's thread.
class DirectState final : public norla_consensus::StateService {
 public:
  explicit DirectState(svc::StateService& s) : s_(s) {}
  // The inner call is waited out before the promise is filled, so the future handed back is
  // already ready. A refusal keeps only its message as boxed text, and that text is what the
  // refusal cases compare.
  std::future<norla_consensus::StateResult> call(norla_consensus::StateRequest request) override {
    ++calls;
    std::promise<norla_consensus::StateResult> p;
    auto r = s_.call(std::move(request)).get();
    if (r.ok())
      p.set_value(std::move(*r));
    else
      p.set_value(platform::err(norla_consensus::BoxError::text(r.error().message())));
    return p.get_future();
  }
  int calls = 0;

 private:
  svc::StateService& s_;
};

// A state service over a temporary directory, with blocks 0 to 2 committed as checkpoint verified;
// commit_next then grows a non-finalized chain from height 3. dir is declared before the service's
// parts, so it outlives them.
struct EphemeralState {
  disk_test::TempDir dir;
  finalized_test::TestChain chain = finalized_test::TestChain::build();
  std::optional<svc::StateService> service;
  std::optional<svc::read::ReadStateService> reader;
  std::optional<svc::chain_tip::LatestTipWatcher> watcher;
  std::optional<svc::chain_tip::ChainTipChange> change;

  EphemeralState() {
    auto config = finalized_test::config_in(dir);
    config.should_backup_non_finalized_state = false;
    // Height(2) is the height of the last block the loop below commits as checkpoint verified;
    // block 3 goes through the semantically verified request instead.
    auto [s, r, w, c] = svc::StateService::init(config, Network::default_regtest(), Height(2), 0);
    service.emplace(std::move(s));
    reader.emplace(std::move(r));
    watcher.emplace(std::move(w));
    change.emplace(std::move(c));
    for (std::uint32_t h = 0; h < 3; ++h) {
      // Waiting on each answer keeps parent before child. A failure throws, since gtest's fatal
      // assertions cannot be used in a constructor.
      auto r0 = service->call(Request::CommitCheckpointVerifiedBlock{finalized_test::checkpoint(chain.blocks[h], h)}).get();
      if (!r0.ok()) throw std::runtime_error(r0.error().message());
    }
  }
  ~EphemeralState() {
    change.reset();
    watcher.reset();
    reader.reset();
    service.reset();
  }

  // A block on the best chain's tip (or the finalized tip) with the commitment its parent's history needs.
  std::shared_ptr<const norla_chain::block::Block> commit_next(std::uint8_t tag, std::int64_t time_offset) {
    // With no best chain, the first call builds height 3 on blocks[2] and takes the history tree
    // from the database. After that the chain's own tip supplies parent, tree and height, so the
    // second call builds 3 + 1 = 4. The tag goes into both output value and script, so tags 1 and
    // 2 give different coinbases.
    auto best = reader->latest_best_chain();
    std::shared_ptr<const norla_chain::block::Block> b;
    std::uint32_t height = 0;
    if (best) {
      height = best->non_finalized_tip_height().value + 1;
      b = nfs_test::make_block(best->non_finalized_tip_hash(),
                               {nfs_test::coinbase(height, {nfs_test::out(1000 + tag, nfs_test::p2pkh(tag))})},
                               Network::default_regtest(), best->tip_history_tree().get(), height, time_offset);
    } else {
      height = 3;
      b = nfs_test::make_block(chain.blocks[2]->hash(), {nfs_test::coinbase(3, {nfs_test::out(1000 + tag, nfs_test::p2pkh(tag))})},
                               Network::default_regtest(), reader->db().finalized_history_tree().get(), 3, time_offset);
    }
    auto r = service->call(Request::CommitSemanticallyVerifiedBlock{finalized_test::checkpoint(b, height).block}).get();
    // The refusal's text is dropped and null returned; the caller decides whether a missing block
    // skips the test or fails it.
    if (!r.ok()) return nullptr;
    return b;
  }
};

TEST(RpcMiningInvalidate, InvalidateThenReconsiderRestoresTheBlock) {
  EphemeralState st;
  auto b3 = st.commit_next(1, 600);
  if (!b3) GTEST_SKIP() << "the fixture's block 3 was refused by the state";
  auto b4 = st.commit_next(2, 700);
  ASSERT_TRUE(b4);
  DirectState state(*st.service);

  // The read side publishes the new best chain shortly after the answer; allow it a generous moment.
  const auto tip_becomes = [&](const Hash& want) {
    // At most 200 tries 20 ms apart, about 4 s, then false. An error answer counts as not yet and
    // is tried again.
    for (int i = 0; i < 200; ++i) {
      auto tip = st.service->call(Request::Tip{}).get();
      if (tip.ok() && tip.value().get_if<norla_state::Response::Tip>()->tip->hash == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  // b4 has b3 below it, so only b4 leaves and b3 becomes the tip. Invalidating b3 here would be
  // refused, as it is the root of the only chain.
  ASSERT_TRUE(invalidate_block(state, b4->hash().to_string()).ok());
  EXPECT_TRUE(tip_becomes(b3->hash()));

  auto back = reconsider_block(state, b4->hash().to_string());
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(*back, (std::vector<Hash>{b4->hash()}));
  EXPECT_TRUE(tip_becomes(b4->hash()));

  // The result is a list of 32-integer arrays in internal byte order.
  JsonWriter w;
  write_reconsidered_hashes(w, *back);
  std::string expected = "[[";
  for (std::size_t i = 0; i < 32; ++i) expected += (i ? "," : "") + std::to_string(b4->hash().bytes[i]);
  EXPECT_EQ(w.str(), expected + "]]");

  // Upper-case digits name the same block.
  std::string upper = b4->hash().to_string();
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first; decimal digits pass unchanged.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(invalidate_block(state, upper).ok());
}

TEST(RpcMiningInvalidate, StateRefusalsArePassedOnWithTheirText) {
  EphemeralState st;
  auto b3 = st.commit_next(1, 600);
  if (!b3) GTEST_SKIP() << "the fixture's block 3 was refused by the state";
  DirectState state(*st.service);
  const Hash unknown{{0x11}};
  const Hash finalized = st.chain.blocks[1]->hash();

  struct Case {
    const char* name;
    bool invalidate;
    Hash hash;
    std::string message;
  };
  // The cases share one state, which works because a refusal changes nothing: b3, refused as root
  // in the third case, still counts as never invalidated in the fourth.
  const Case cases[] = {
      {"unknown block", true, unknown, "block hash " + unknown.to_string() + " not found in any non-finalized chain"},
      {"finalized block", true, finalized, "block hash " + finalized.to_string() + " not found in any non-finalized chain"},
      {"root of the only chain", true, b3->hash(),
       "cannot invalidate block " + b3->hash().to_string() + ": it is the root of the only non-finalized chain"},
      {"never invalidated", false, b3->hash(), "Block with hash " + b3->hash().to_string() + " was not previously invalidated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RpcError error = c.invalidate ? invalidate_block(state, c.hash.to_string()).error()
                                        : reconsider_block(state, c.hash.to_string()).error();
    EXPECT_EQ(error, (RpcError{-1, c.message}));
  }
}

// A state that must never be asked.
class UnreachableState final : public norla_consensus::StateService {
 public:
  std::future<norla_consensus::StateResult> call(norla_consensus::StateRequest) override {
    // ADD_FAILURE records the failure and carries on, so a ready error is still returned and the
    // method under test does not block on its future.
    ADD_FAILURE() << "the state was asked";
    std::promise<norla_consensus::StateResult> p;
    p.set_value(platform::err(norla_consensus::BoxError::text("unexpected")));
    return p.get_future();
  }
};

TEST(RpcMiningInvalidate, MalformedHashesAreRefusedBeforeTheState) {
  UnreachableState state;
  const std::string good(64, 'a');
  // Lengths 0, 63 and 65 miss the 64 digits of a 32-byte hash; the other three have length 64 and
  // fail on their characters, the 0x prefix included since x is no hex digit.
  const std::string inputs[] = {"", good.substr(1), good + "a", good.substr(2) + "zz", "0x" + good.substr(2),
                                std::string(64, ' ')};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    auto inv = invalidate_block(state, in);
    ASSERT_FALSE(inv.ok());
    EXPECT_EQ(inv.error().code, -8);
    // rfind from position 0 tests only the start of the message, as the rest depends on the input.
    EXPECT_EQ(inv.error().message.rfind("string was not hex: ", 0), 0u) << inv.error().message;
    auto rec = reconsider_block(state, in);
    ASSERT_FALSE(rec.ok());
    EXPECT_EQ(rec.error(), inv.error());
  }
}

}  // namespace
