// The semantic block verifier over an in-memory state: real block rules, exact error texts, the proposal
// cache and mempool reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <map>

#include "block_test_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/block/semantic_verifier.hpp"
#include "norla_consensus/checks/block.hpp"
#include "norla_state/service/commit_error.hpp"
#include "norla_state/service/mining_candidate.hpp"
#include "platform/metrics.hpp"

using namespace consensus_test;
using namespace norla_consensus::block;
using nc::Height;
using nc::TransactionError;
using nc::VerifyBlockError;
namespace tx = norla_consensus::transaction;

namespace {

// A state that knows the blocks it committed and answers every request the block verifier sends.
class BlockState {
 public:
  // Keyed by the first byte of the creating transaction's id; the output index is ignored. Tests
  // therefore give each spent transaction of a fixture its own tag.
  std::map<std::uint8_t, norla_chain::transparent::Utxo> utxos;
  // Filled by both kinds of commit and not by a proposal, so only a committed block is later
  // reported as being in the chain.
  std::set<norla_chain::block::Hash> known;
  bool fail_commit = false;
  // The mining-candidate registration: refused on request; otherwise the block it names and whether it was
  // still held when the commit came.
  bool refuse_candidate = false;
  std::shared_ptr<const norla_chain::block::Block> candidate_block;
  // Weak, so that watching the registration does not keep it alive: it expires as soon as the
  // verifier lets go of the guard.
  std::weak_ptr<const norla_state::service::MiningCandidateGuard> registration;
  bool registered_at_commit = false;

  // The handler captures `this`, so the BlockState must outlive the service it hands out. Requests
  // are counted by FakeState, which the tests use to tell which path the verifier took.
  std::shared_ptr<FakeState> service() {
    return std::make_shared<FakeState>([this](const nc::StateRequest& r) -> std::optional<nc::StateResult> {
      using Rq = nc::StateRequest;
      using Rs = nc::StateResponse;
      if (const auto* k = r.get_if<Rq::KnownBlock>()) {
        std::optional<nc::KnownBlockLocation> loc;
        if (known.count(k->hash)) loc = nc::KnownBlockLocation::BestChain;
        return nc::StateResult(Rs(Rs::KnownBlock{loc}));
      }
      if (const auto* m = r.get_if<Rq::MiningCandidate>()) {
        // Recorded before the refusal, so a test can see which block was named even when the
        // registration fails.
        candidate_block = m->block;
        if (refuse_candidate) return nc::StateResult(platform::err(nc::BoxError::text("block commit task exited")));
        auto guard = std::make_shared<const norla_state::service::MiningCandidateGuard>(
            norla_state::service::watch_channel<std::monostate>(std::monostate{}).first);
        // The weak reference must be taken before the guard is moved into the response below.
        registration = guard;
        return nc::StateResult(Rs(Rs::MiningCandidate{std::move(guard)}));
      }
      if (const auto* a = r.get_if<Rq::AwaitUtxo>()) {
        auto it = utxos.find(a->outpoint.hash.bytes[0]);
        // An output that no test planted gets an empty result from the handler, not an error
        // response.
        if (it == utxos.end()) return std::nullopt;
        return nc::StateResult(Rs(Rs::Utxo{it->second}));
      }
      // Accepts each proposal as it stands and passes its block, hash and height back; `known` is
      // left alone, so the same block can still be committed afterwards.
      if (const auto* p = r.get_if<Rq::CheckBlockProposalValidity>()) {
        norla_state::ContextuallyVerifiedBlock c;
        c.block = p->block.block;
        c.hash = p->block.hash;
        c.height = p->block.height;
        return nc::StateResult(Rs(Rs::ValidBlockProposal{c}));
      }
      if (const auto* c = r.get_if<Rq::CommitSemanticallyVerifiedBlock>()) {
        // Read before the failure switch, so the registration can be tested for refused commits as
        // well.
        registered_at_commit = !registration.expired();
        if (fail_commit)
          return nc::StateResult(platform::err(nc::BoxError::from(norla_state::service::CommitSemanticallyVerifiedError{
              norla_state::service::BlockCommitError::orphan_queue_full()})));
        known.insert(c->block.hash);
        return nc::StateResult(Rs(Rs::Committed{c->block.hash}));
      }
      // The request used when a block was already verified as a proposal; it skips the failure
      // switch and the registration record.
      if (const auto* c = r.get_if<Rq::CommitContextuallyVerifiedBlock>()) {
        known.insert(c->block.hash);
        return nc::StateResult(Rs(Rs::Committed{c->block.hash}));
      }
      return std::nullopt;
    });
  }
};

// Transaction checks whose asynchronous part always passes (the transactions here carry no real signatures).
tx::TransactionChecks passing_checks() {
  // Starts from the real hooks and replaces only the last stage, so shape and lock-time rules
  // still apply to the blocks built here.
  tx::TransactionChecks c = tx::default_transaction_checks();
  c.per_version_checks = [](const tx::SharedTransaction& t, nc::NetworkUpgrade u, const tx::PreparedTransaction&,
                            const tx::UnminedTransactionId&) -> platform::Result<tx::PendingChecks, TransactionError> {
    // The version rule is asked here again because the replaced hook would otherwise leave out
    // what it says about the version; the empty list below then counts as all checks passed.
    if (auto s = tx::check_version_table(*t, u); !s.ok()) return platform::err(s.error());
    return tx::PendingChecks{};
  };
  return c;
}

// Members are initialised in the order they are declared, and that order matters: the state is
// made from state_data, and the verifier from the network and the state.
struct Fixture {
  norla_chain::parameters::Network network = regtest();
  BlockState state_data;
  std::shared_ptr<FakeState> state = state_data.service();
  // The verifier's clock reads this field on each call, so the time limits can be tested to the
  // second without depending on the real time.
  std::int64_t now = 1'700'000'000;
  SemanticBlockVerifier verifier;

  // The clock callback captures `this`, so a fixture must stay where it was built.
  explicit Fixture(tx::TransactionChecks checks = passing_checks())
      : verifier(network, state, std::make_shared<tx::BlockTransactionVerifier>(network, state, std::move(checks)),
                 BlockVerifierOptions{[this] { return norla_chain::datetime_from_unix(now); }, kMempoolReuseTimeout}) {}
};

// A transaction spending output `tag` (worth `value` in the state) and paying `out`.
std::shared_ptr<const Transaction> spend(Fixture& f, std::uint8_t tag, std::uint64_t value, std::uint64_t out,
                                         std::vector<std::uint8_t> script = p2pkh_script(7)) {
  // Plants the output that the new transaction spends. The fee is `value` minus `out`, and the
  // test must add it to the block's `fees` itself, or the coinbase and the fees will not agree.
  f.state_data.utxos[tag] = utxo(value);
  TxPlan s;
  s.spends = {{txid(tag), 0}};
  s.outputs = {out};
  s.output_script = std::move(script);
  return make_tx(s);
}

}  // namespace

TEST(BlockSemantic, ValidBlockCommitsAndRegistersMiningCandidate) {
  Fixture f;
  BlockSpec s;
  s.transactions = {spend(f, 20, 5000, 4000)};
  // 5000 spent less 4000 paid leaves a fee of 1000.
  s.fees = 1000;
  auto block = make_block(s, f.network);
  auto r = f.verifier.verify(Request::commit(block));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, block->hash());
  EXPECT_EQ(f.state->count("known_block"), 1u);
  EXPECT_EQ(f.state->count("mining_candidate"), 1u);
  EXPECT_EQ(f.state->count("commit_semantically_verified_block"), 1u);

  // The same block again is already in the chain.
  auto again = f.verifier.verify(Request::commit(block));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "block " + block->hash().debug() + " is already in present in the state BestChain");
}

// Each case builds a block that breaks one rule and expects that rule's text. The order of the
// rules matters too: a block that fails an earlier rule would show another text and fail the case.
TEST(BlockSemantic, BlockRuleFailuresWithTheirTexts) {
  struct Case {
    const char* name;
    // Gets the fixture so that the case can plant outputs in the very state the verifier will ask.
    std::function<std::shared_ptr<const Block>(Fixture&)> make;
    // Computed from the finished block because several texts contain its hash. An empty text
    // stands for the time case, which is compared by kind and by part of the message.
    std::function<std::string(const Block&)> message;
    std::string debug = {};  // checked when given
  };
  const Case cases[] = {
      {"bad merkle root",
       [](Fixture& f) {
         BlockSpec s;
         s.fix_merkle = false;
         return make_block(s, f.network);
       },
       [](const Block&) { return std::string("block has mismatched merkle root"); }},
      {"missing coinbase height",
       [](Fixture& f) {
         auto b = std::make_shared<Block>(*make_block(BlockSpec{}, f.network));
         // The height is read from the coinbase, so a block without transactions has none. The
         // block is copied first because make_block returns a const one.
         b->transactions.clear();
         return std::shared_ptr<const Block>(b);
       },
       [](const Block& b) { return "invalid block " + b.hash().debug() + ": missing block height"; }},
      {"duplicate transactions",
       [](Fixture& f) {
         BlockSpec s;
         // The same transaction object is listed twice, so both entries have the same hash.
         auto t = spend(f, 21, 5000, 4000);
         s.transactions = {t, t};
         return make_block(s, f.network);
       },
       [](const Block&) { return std::string("block contains duplicate transactions"); }},
      {"second coinbase",
       [](Fixture& f) {
         BlockSpec s;
         // make_block adds its own coinbase in front, which makes this one the second.
         s.transactions = {make_coinbase(1, 10)};
         return make_block(s, f.network);
       },
       [](const Block&) { return std::string("block contains invalid transactions"); },
       "Block { source: Transaction(CoinbaseAfterFirst) }"},
      {"threshold easier than the limit",
       [](Fixture& f) {
         auto b = std::make_shared<Block>(*make_block(BlockSpec{}, f.network));
         // The header is shared and const, so it is copied before the change. The change also
         // alters the block hash, which is why the expected text reads the hash from the changed
         // block.
         auto h = std::make_shared<norla_chain::block::Header>(*b->header);
         h->difficulty_threshold = norla_chain::work::CompactDifficulty(0x207fffff);
         b->header = h;
         return std::shared_ptr<const Block>(b);
       },
       [](const Block& b) {
         // Both values are expanded by the same functions the chain code offers, so the case
         // depends on their text form and not on a number copied in here.
         const auto t = norla_chain::work::CompactDifficulty(0x207fffff).to_expanded().value();
         const auto l = norla_chain::work::target_difficulty_limit(regtest());
         return "block Height(1) has a difficulty threshold " + t.debug() + " that is easier than the " +
                regtest().debug_string() + " difficulty limit " + l.debug() + ", hash: " + b.hash().debug();
       }},
      {"invalid threshold",
       [](Fixture& f) {
         auto b = std::make_shared<Block>(*make_block(BlockSpec{}, f.network));
         auto h = std::make_shared<norla_chain::block::Header>(*b->header);
         // A zero threshold cannot be expanded at all, so this gives the invalid-threshold error
         // and not the one for being too easy.
         h->difficulty_threshold = norla_chain::work::CompactDifficulty(0);
         b->header = h;
         return std::shared_ptr<const Block>(b);
       },
       [](const Block& b) { return "invalid difficulty threshold in block header Height(1) " + b.hash().debug(); }},
      {"time too far in the future",
       [](Fixture& f) {
         BlockSpec s;
         s.time = f.now;
         // Two hours are 7200 seconds, so this is the first second beyond the limit.
         s.time_offset = 7201;
         return make_block(s, f.network);
       },
       [](const Block&) { return std::string(); }},
      {"coinbase pays more than subsidy and fees",
       [](Fixture& f) {
         BlockSpec s;
         // One unit more than subsidy and fees allow; with no other transactions in the block the
         // fees are zero.
         s.coinbase_extra = 1;
         return make_block(s, f.network);
       },
       [](const Block&) { return std::string("block contains invalid transactions"); },
       "Block { source: Transaction(Subsidy(InvalidMinerFees)) }"},
      {"20001 signature operations",
       [](Fixture& f) {
         // Each 0xac byte is a signature-check opcode and counts one: 20000 in the output script
         // and one in the coinbase make 20001, one above the limit.
         BlockSpec s;
         // The coinbase's P2PKH output counts one.
         s.transactions = {spend(f, 22, 900'000, 800'000, std::vector<std::uint8_t>(20000, 0xac))};
         s.fees = 100'000;
         return make_block(s, f.network);
       },
       [](const Block& b) {
         return "block Height(1) " + b.hash().debug() +
                " has 20001 legacy transparent signature operations, but the limit is 20000";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that planted outputs and request counts do not carry over.
    Fixture f;
    auto block = c.make(f);
    auto r = f.verifier.verify(Request::commit(block));
    ASSERT_FALSE(r.ok());
    const std::string want = c.message(*block);
    if (!want.empty()) {
      EXPECT_EQ(r.error().message(), want);
    } else {
      EXPECT_EQ(r.error().kind, VerifyBlockError::Kind::Time);
      EXPECT_NE(r.error().message().find("block time is more than 2 hours in the future"), std::string::npos);
    }
    // Two cases share the message about invalid transactions; the debug text is what tells them
    // apart.
    if (!c.debug.empty()) {
      EXPECT_EQ(r.error().debug(), c.debug);
    }
    // A rejected block must not reach the state.
    EXPECT_EQ(f.state->count("commit_semantically_verified_block"), 0u);
  }
}

TEST(BlockSemantic, LimitsPassAtTheirBounds) {
  {
    Fixture f;
    BlockSpec s;
    s.time = f.now;
    // Exactly two hours ahead, the last second that is still accepted; the failing case above uses
    // 7201.
    s.time_offset = 7200;
    auto r = f.verifier.verify(Request::commit(make_block(s, f.network)));
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  {
    Fixture f;
    BlockSpec s;
    // 19999 opcodes and the coinbase's one make 20000, which is the limit itself.
    s.transactions = {spend(f, 23, 900'000, 800'000, std::vector<std::uint8_t>(19999, 0xac))};
    s.fees = 100'000;
    auto r = f.verifier.verify(Request::commit(make_block(s, f.network)));
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
}

TEST(BlockSemantic, TransactionFailureEndsVerification) {
  Fixture f{tx::default_transaction_checks()};  // real script checks: the fake unlock script fails
  BlockSpec s;
  s.transactions = {spend(f, 24, 5000, 4000)};
  s.fees = 1000;
  auto r = f.verifier.verify(Request::commit(make_block(s, f.network)));
  ASSERT_FALSE(r.ok());
  // Asserted, not just expected, because the next line reads the transaction error, which belongs
  // to this kind.
  ASSERT_EQ(r.error().kind, VerifyBlockError::Kind::Transaction);
  EXPECT_EQ(r.error().transaction->kind, TransactionError::Kind::Script);
}

// The block's transactions answer in the order their checks finish. The first one to fail ends the
// verification with its error, whatever its place in the block, without waiting for the checks still
// running (their answers come later and change nothing); a block whose transactions all pass is committed
// whatever order they answered in. The checks of the transactions at 5 and 20 are held until the test
// answers them, in the order of the case.
TEST(BlockSemantic, FirstTransactionToFailIsReported) {
  // The amounts double as labels: a transaction is recognised in the hook by what it pays, so the
  // two must differ from each other and from the 4000 of the rest.
  constexpr std::uint64_t kHeldAtFive = 1111, kHeldAtTwenty = 2222;
  const auto paid = [](const Transaction& t) { return t.data().transparent_bundle->vout.at(0).value; };
  // A default-made status is a success.
  const platform::Status<nc::BoxError> pass;
  const auto fail = [](TransactionError::Kind k) {
    return platform::Status<nc::BoxError>(platform::err(nc::BoxError::from(TransactionError::of(k))));
  };
  using Held = batch_control::Promise<platform::Status<nc::BoxError>>;
  struct Case {
    const char* name;
    std::uint64_t first;  // answered first, the other one second
    platform::Status<nc::BoxError> first_answer, second_answer;
    // For a failing case this is the kind of the answer given first, never the second one.
    std::optional<TransactionError::Kind> reported;  // none: the block is committed
  };
  const std::vector<Case> cases{
      {"a later transaction fails first", kHeldAtTwenty, fail(TransactionError::Kind::Groth16),
       fail(TransactionError::Kind::Script), TransactionError::Kind::Groth16},
      {"an earlier transaction fails first", kHeldAtFive, fail(TransactionError::Kind::Script),
       fail(TransactionError::Kind::Groth16), TransactionError::Kind::Script},
      {"a later failure does not wait for an earlier pass", kHeldAtTwenty, fail(TransactionError::Kind::Groth16), pass,
       TransactionError::Kind::Groth16},
      {"all pass, the later first", kHeldAtTwenty, pass, pass, std::nullopt},
  };
  for (const auto& c : cases) {
    // New promises for each case, since each of them is answered once.
    std::map<std::uint64_t, std::shared_ptr<Held>> held{{kHeldAtFive, std::make_shared<Held>(nullptr)},
                                                        {kHeldAtTwenty, std::make_shared<Held>(nullptr)}};
    // Counts down when a held check has been handed over, so the test can tell that both are
    // pending before it answers one.
    const auto handed_over = std::make_shared<std::latch>(2);
    tx::TransactionChecks checks = passing_checks();
    // The hook holds its own shares of the promises and the latch, as it runs on the verifier's
    // threads.
    checks.per_version_checks = [held, handed_over, paid](const tx::SharedTransaction& t, nc::NetworkUpgrade,
                                                          const tx::PreparedTransaction&,
                                                          const tx::UnminedTransactionId&)
        -> platform::Result<tx::PendingChecks, TransactionError> {
      tx::PendingChecks out;
      // The other 28 transactions return an empty list and so pass at once.
      if (auto it = held.find(paid(*t)); it != held.end()) {
        out.push_back(it->second->future());
        handed_over->count_down();
      }
      return out;
    };
    Fixture f{checks};
    BlockSpec s;
    for (std::size_t i = 0; i < 30; ++i) {
      const std::uint64_t out = i == 5 ? kHeldAtFive : i == 20 ? kHeldAtTwenty : 4000;
      s.transactions.push_back(spend(f, static_cast<std::uint8_t>(100 + i), 5000, out));
      // The 28 ordinary transactions leave 1000 each, the held ones 3889 and 2778, which adds up
      // to 34667.
      s.fees += 5000 - out;
    }
    const auto block = make_block(s, f.network);
    // Run in the background, because the verification cannot end before this thread answers the
    // held checks.
    auto pending = f.verifier.call(Request::commit(block));
    // Answering before both checks are handed over could end the verification before the other one
    // is made, and the case would no longer show the intended order.
    handed_over->wait();
    const std::uint64_t second = c.first == kHeldAtFive ? kHeldAtTwenty : kHeldAtFive;
    held.at(c.first)->set(c.first_answer);
    if (!c.reported) {
      // Both answers must be given before get(), which would otherwise wait for ever on the
      // missing one.
      held.at(second)->set(c.second_answer);
      auto r = pending.get();
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_EQ(f.state->count("commit_semantically_verified_block"), 1u) << c.name;
      continue;
    }
    // The other transaction's check is still unanswered when the verification ends.
    const bool ended_first = pending.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // Given before the assertion below, so that the verification can finish even when the
    // assertion fails and leaves the test.
    held.at(second)->set(c.second_answer);
    ASSERT_TRUE(ended_first) << c.name << ": the verification waited for a check after a failure";
    auto r = pending.get();
    ASSERT_FALSE(r.ok()) << c.name;
    ASSERT_EQ(r.error().kind, VerifyBlockError::Kind::Transaction) << c.name;
    EXPECT_EQ(r.error().transaction->kind, *c.reported) << c.name;
    EXPECT_EQ(f.state->count("commit_semantically_verified_block"), 0u) << c.name;
  }
}

TEST(BlockSemantic, CommitErrorsKeepTheStateText) {
  Fixture f;
  // The block itself is valid, so the failure comes from the last step. The expected text holds
  // the outer state error only; the full orphan queue that caused it does not appear.
  f.state_data.fail_commit = true;
  auto r = f.verifier.verify(Request::commit(make_block(BlockSpec{}, f.network)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VerifyBlockError::Kind::Commit);
  EXPECT_EQ(r.error().message(),
            "unable to commit block after semantic verification: could not commit semantically-verified block");
}

TEST(BlockSemantic, CommitHoldsItsMiningCandidateRegistrationUntilTheVerificationEnds) {
  // `verified` is the expected outcome of the request, `registered` whether the guard was still
  // held when the commit reached the state.
  struct Case {
    const char* name;
    bool fail_commit, refuse_candidate;
    bool verified, registered;
  };
  // In the third case no guard is ever made, so the weak reference is empty, counts as expired and
  // gives false, yet the block is still committed.
  for (const auto& c : std::vector<Case>{{"committed", false, false, true, true},
                                         {"commit refused", true, false, false, true},
                                         {"registration refused: ignored", false, true, true, false}}) {
    Fixture f;
    f.state_data.fail_commit = c.fail_commit;
    f.state_data.refuse_candidate = c.refuse_candidate;
    auto block = make_block(BlockSpec{}, f.network);
    auto r = f.verifier.verify(Request::commit(block));
    EXPECT_EQ(r.ok(), c.verified) << c.name;
    EXPECT_EQ(f.state_data.candidate_block, block) << c.name;  // the state is told which block
    EXPECT_EQ(f.state_data.registered_at_commit, c.registered) << c.name;
    // Holds in all three cases, including the refused commit: the guard must not outlive the
    // verification.
    EXPECT_TRUE(f.state_data.registration.expired()) << c.name;  // released when the verification ended
  }
}

TEST(BlockSemantic, ProposalIsCachedAndCommittedFromTheCache) {
  Fixture f;
  auto block = make_block(BlockSpec{}, f.network);
  auto p = f.verifier.verify(Request::proposal(block));
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(f.verifier.proposal_cache()->size(), 1u);
  EXPECT_EQ(f.state->count("mining_candidate"), 0u);  // proposals register no candidate

  // Taken after the proposal, which may send this request itself, so that the comparison covers
  // the commit alone.
  const auto known_before = f.state->count("known_block");
  auto c = f.verifier.verify(Request::commit(block));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(f.state->count("known_block"), known_before);  // skipped for a cached commit
  EXPECT_EQ(f.state->count("commit_contextually_verified_block"), 1u);
  EXPECT_EQ(f.state->count("commit_semantically_verified_block"), 0u);
  // The commit takes the entry out, so a cached verification is used once.
  EXPECT_EQ(f.verifier.proposal_cache()->size(), 0u);

  // A second commit goes the full way and finds the block already committed.
  auto again = f.verifier.verify(Request::commit(block));
  ASSERT_FALSE(again.ok());
  // The cached commit added the hash to the known blocks, and the cache is empty, so this request
  // meets the look-up that the cached one skipped.
  EXPECT_EQ(again.error().block->kind, nc::BlockError::Kind::AlreadyInChain);

  // A proposal of a block the state holds fails the same way.
  auto known = f.verifier.verify(Request::proposal(block));
  ASSERT_FALSE(known.ok());
  EXPECT_EQ(known.error().block->kind, nc::BlockError::Kind::AlreadyInChain);
}

// Nine blocks that differ in their nonce go into a cache for eight, so the first one in is the one
// dropped.
TEST(BlockSemantic, ProposalCacheKeepsEightNewest) {
  VerifiedProposalCache cache;
  const auto network = regtest();
  std::vector<std::shared_ptr<const Block>> blocks;
  for (std::uint32_t i = 0; i < 9; ++i) {
    BlockSpec s;
    s.nonce = i;
    blocks.push_back(make_block(s, network));
    cache.insert(blocks.back(), {});
  }
  EXPECT_EQ(cache.size(), 8u);
  // Counts insertions, not entries: nine were made though eight remain.
  EXPECT_EQ(cache.changes(), 9u);
  EXPECT_FALSE(cache.contains_header(*blocks[0]));
  EXPECT_TRUE(cache.contains_header(*blocks[8]));
  // Same header, other transactions: a header match but no full match.
  auto other = std::make_shared<Block>(*blocks[8]);
  // The header is not recomputed, so it stays equal to the cached one while the transaction list
  // differs.
  other->transactions.push_back(make_coinbase(1));
  EXPECT_TRUE(cache.contains_header(*other));
  // A refused take must leave the entry in place, as the successful one on the next line shows.
  EXPECT_FALSE(cache.take(*other));
  EXPECT_TRUE(cache.take(*blocks[8]));
  EXPECT_FALSE(cache.contains_header(*blocks[8]));
}

TEST(BlockSemantic, SlowMempoolCountsTimeoutAndVerifiesEverything) {
  Fixture f;
  auto mempool = std::make_shared<FakeMempool>();
  // The fake mempool leaves the look-up of verified transactions unanswered, so the verifier has
  // to give up after its reuse time-out.
  mempool->hang_verified = true;
  auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
  setup->send(mempool);
  f.verifier.set_mempool_setup(setup);

  // The counters are shared by the whole process, so other tests may have raised them; only the
  // difference counts.
  const auto timeouts = platform::metrics::counter("norla.consensus.block.mempool_reuse.timeout").value();
  const auto misses = platform::metrics::counter("norla.consensus.block.mempool_reuse.miss").value();
  BlockSpec s;
  s.transactions = {spend(f, 25, 5000, 4000), spend(f, 26, 5000, 4500)};
  s.fees = 1500;
  auto r = f.verifier.verify(Request::commit(make_block(s, f.network)));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The time-out is counted once for the block, the misses once for each of its two transactions.
  EXPECT_EQ(platform::metrics::counter("norla.consensus.block.mempool_reuse.timeout").value(), timeouts + 1);
  EXPECT_EQ(platform::metrics::counter("norla.consensus.block.mempool_reuse.miss").value(), misses + 2);
  // One request for each input shows that both transactions went through full verification.
  EXPECT_EQ(f.state->count("await_utxo"), 2u);
}

TEST(BlockSemantic, ProductionGenesisPassesProofOfWorkAndATamperedNonceDoesNot) {
  const auto network = norla_chain::parameters::Network::brelm();
  const auto genesis = norla_chain::block::brelm_genesis_block();
  const Height h0(0);
  EXPECT_TRUE(nc::checks::check_difficulty(*genesis->header, network, h0, genesis->hash()).ok());
  EXPECT_TRUE(norla_chain::work::solution_check(*genesis->header).ok());
  EXPECT_TRUE(nc::checks::check_merkle_root(network, *genesis, transaction_hashes(*genesis)).ok());
  EXPECT_TRUE(nc::checks::check_coinbase_position(*genesis).ok());

  // Find a nonce whose hash misses the threshold: the proof of work fails with the filter text.
  for (std::uint8_t n = 1; n < 64; ++n) {
    auto header = *genesis->header;
    // `n` starts at 1, so the nonce really changes. The header is copied afresh each round, so the
    // changes do not add up.
    header.nonce[0] ^= n;
    const auto hash = header.hash();
    auto r = nc::checks::check_difficulty(header, network, h0, hash);
    // A changed nonce can still meet the threshold by chance; such a one is passed over.
    if (r.ok()) continue;
    EXPECT_EQ(r.error().kind, nc::BlockError::Kind::DifficultyFilter);
    // rfind with start 0 returns 0 only when the message begins with this text, so the rest of the
    // message is left open.
    EXPECT_EQ(r.error().message().rfind("block Height(0) on " + network.debug_string() + " has a hash " + hash.debug(), 0), 0u);
    return;
  }
  // Without this the test would pass when the loop never found a failing header.
  FAIL() << "no tampered nonce missed the threshold";
}

TEST(BlockSemantic, MempoolResultsAreReusedForCommits) {
  Fixture f;
  auto mempool = std::make_shared<FakeMempool>();
  auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
  setup->send(mempool);
  f.verifier.set_mempool_setup(setup);

  auto reused_tx = spend(f, 27, 5000, 4000);
  auto fresh_tx = spend(f, 28, 5000, 4500);
  // Stands for an earlier mempool verification of reused_tx. Its fee of 1000 must agree with 5000
  // less 4000, since the block's fees of 1500 are made of it and the 500 of fresh_tx.
  auto record = std::make_shared<nc::VerifiedMempoolTransaction>();
  record->unmined = norla_chain::transaction::unmined_tx_new(reused_tx);
  record->fee = norla_chain::Amount<norla_chain::NonNegative>::from_i64(1000).value();
  record->script_sigop_count = 1;
  // Stored under the transaction's hash, which is how the block verifier's request is matched to
  // it; fresh_tx has no entry and is the miss.
  mempool->verified[reused_tx->hash()] = nc::block::mempool_reuse::MempoolVerifiedEntry{record, Height(0)};

  const auto hits = platform::metrics::counter("norla.consensus.block.mempool_reuse.hit").value();
  const auto misses = platform::metrics::counter("norla.consensus.block.mempool_reuse.miss").value();
  BlockSpec s;
  s.transactions = {reused_tx, fresh_tx};
  s.fees = 1500;
  auto r = f.verifier.verify(Request::commit(make_block(s, f.network)));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(f.state->count("await_utxo"), 1u);  // only the fresh transaction was verified
  EXPECT_EQ(platform::metrics::counter("norla.consensus.block.mempool_reuse.hit").value(), hits + 1);
  EXPECT_EQ(platform::metrics::counter("norla.consensus.block.mempool_reuse.miss").value(), misses + 1);
}

#include "signed_p2pkh.hpp"

TEST(BlockSemantic, SignedP2pkhBlockVerifiesWithRealScriptChecks) {
  Fixture f{tx::default_transaction_checks()};
  std::vector<std::shared_ptr<const Transaction>> txs;
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto u = utxo(10'000);
    // The lock names the key that signed_spend uses for the same number, so the real script check
    // can succeed. Tags 60 to 64 keep the five outputs apart.
    u.output.lock_script.bytes = p2pkh_of_key(key_of(i + 1));
    f.state_data.utxos[static_cast<std::uint8_t>(60 + i)] = u;
    txs.push_back(signed_spend(i + 1, txid(static_cast<std::uint8_t>(60 + i)), u.output, 9'000));
  }
  BlockSpec s;
  s.transactions = txs;
  // Five transactions that each spend 10000 and pay 9000.
  s.fees = 5'000;
  auto good = f.verifier.verify(Request::commit(make_block(s, f.network)));
  ASSERT_TRUE(good.ok()) << good.error().message();

  // One signature by the wrong key fails the whole block with the script error.
  auto u = utxo(10'000);
  u.output.lock_script.bytes = p2pkh_of_key(key_of(9));
  f.state_data.utxos[70] = u;
  // The last argument makes the signature come from the wrong key. The five good transactions stay
  // in the list, so just this one can fail the block.
  s.transactions.push_back(signed_spend(9, txid(70), u.output, 9'000, true));
  s.fees = 6'000;
  // The added transaction gives the block another hash, so it is not taken for the one committed
  // above. The fake state keeps spent outputs, which lets the first five be looked up again.
  auto bad = f.verifier.verify(Request::commit(make_block(s, f.network)));
  ASSERT_FALSE(bad.ok());
  ASSERT_EQ(bad.error().kind, VerifyBlockError::Kind::Transaction);
  EXPECT_EQ(bad.error().transaction->kind, TransactionError::Kind::Script);
}

// The inputs of one transaction are checked together on the pool; whichever of them fails its script fails
// the block with the script error.
TEST(BlockSemantic, EveryInputOfATransactionIsChecked) {
  constexpr std::uint8_t kTrue = 0x51, kFalse = 0x00;  // locks that any push passes, and that none does
  const std::vector<std::vector<std::uint8_t>> cases{
      {kTrue, kTrue, kTrue, kTrue},
      {kFalse, kTrue, kTrue, kTrue},
      {kTrue, kTrue, kFalse, kTrue},
      {kTrue, kTrue, kTrue, kFalse},
  };
  // Declared outside the loop and raised for each output: four cases with five outputs use 150 to
  // 169, which fits in a byte.
  std::uint8_t tag = 150;
  for (const auto& locks : cases) {
    Fixture f{tx::default_transaction_checks()};
    TxPlan plan;
    for (std::uint8_t lock : locks) {
      auto u = utxo(5'000);
      u.output.lock_script.bytes = {lock};
      f.state_data.utxos[tag] = u;
      plan.spends.push_back({txid(tag++), 0});
    }
    // Four inputs of 5000 less 1000 make 19000, so this transaction pays a fee of 1000; the single
    // one below pays 1000 too, together the 2000 of the block.
    plan.outputs = {5'000 * locks.size() - 1'000};
    // A valid transaction with one input goes in front, so a failing lock is never in the block's
    // first ordinary transaction.
    auto single = utxo(5'000);
    single.output.lock_script.bytes = {kTrue};
    f.state_data.utxos[tag] = single;
    TxPlan one;
    one.spends = {{txid(tag++), 0}};
    one.outputs = {4'000};
    BlockSpec s;
    s.transactions = {make_tx(one), make_tx(plan)};
    s.fees = 2'000;
    // Only the first case has no failing lock; the others place one at the start, in the middle
    // and at the end.
    const bool passes = std::count(locks.begin(), locks.end(), kFalse) == 0;
    auto r = f.verifier.verify(Request::commit(make_block(s, f.network)));
    ASSERT_EQ(r.ok(), passes) << (r.ok() ? std::string() : r.error().message());
    if (passes) continue;
    ASSERT_EQ(r.error().kind, VerifyBlockError::Kind::Transaction);
    EXPECT_EQ(r.error().transaction->kind, TransactionError::Kind::Script);
  }
}

#include <random>

// Blocks from peers are parsed and then verified: whatever survives the parser must get an answer from both
// block verifiers, never a crash or a broken-invariant stop.
TEST(BlockSemantic, MutatedBlocksGetAnAnswer) {
  // One fixture serves all rounds, so a block committed in one round is still known in the later
  // ones.
  Fixture f;
  BlockSpec s;
  s.transactions = {spend(f, 90, 5000, 4000), spend(f, 91, 5000, 4500)};
  s.fees = 1500;
  const auto bytes = norla_chain::block::block_to_bytes(*make_block(s, f.network));
  // A fixed seed makes the rounds the same on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int parsed = 0;
  for (int round = 0; round < 400; ++round) {
    auto m = bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // The XOR value is 1 to 255 and never 0, so each step changes the byte it hits. One to four
    // steps keep the damage small enough for many blocks to parse.
    for (int i = 0; i < flips; ++i) m[rng() % m.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    auto block = norla_chain::block::block_from_bytes(m);
    if (!block.ok()) continue;
    ++parsed;
    auto shared = std::make_shared<const Block>(std::move(block).value());
    // Acceptance and rejection are both fine here; the results are dropped because only getting an
    // answer counts.
    EXPECT_NO_THROW({
      auto r = f.verifier.verify(Request::commit(shared));
      (void)r;
      auto p = f.verifier.verify(Request::proposal(shared));
      (void)p;
    });
  }
  // Guards against an empty test: if the parser turned nearly everything down, the verifiers would
  // hardly have been tried.
  EXPECT_GT(parsed, 100) << parsed;
}
