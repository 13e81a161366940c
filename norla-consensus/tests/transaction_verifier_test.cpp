// The block and mempool transaction verifiers over an in-memory state and mempool.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "fake_services.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "norla_consensus/error/convert.hpp"
#include "norla_consensus/transaction/verifier.hpp"

using namespace consensus_test;
using namespace norla_consensus::transaction;
using nc::Height;
using nc::NetworkUpgrade;
using nc::TransactionError;
using TK = TransactionError::Kind;

namespace {

// Checks that record how often the asynchronous checks were asked for, and pass.
struct Recorder {
  // Shared with the closure that checks() returns, so the count stays readable here after the
  // checks have been handed to a verifier.
  std::shared_ptr<std::atomic<int>> async_checks = std::make_shared<std::atomic<int>>(0);
  // When set, a failing check is queued behind the passing one. checks() copies the value, so it
  // has to be set before that call.
  std::optional<nc::BoxError> fail_with;

  // Replaces the per-version hook and leaves the other hooks as a default TransactionChecks has
  // them. The version table runs before the counter moves, so the count covers just the
  // transactions whose version was accepted.
  TransactionChecks checks() const {
    TransactionChecks c;
    auto counter = async_checks;
    auto fail = fail_with;
    c.per_version_checks = [counter, fail](const SharedTransaction& tx, NetworkUpgrade u, const PreparedTransaction&,
                                           const UnminedTransactionId&)
        -> platform::Result<PendingChecks, TransactionError> {
      if (auto s = check_version_table(*tx, u); !s.ok()) return platform::err(s.error());
      ++*counter;
      PendingChecks p;
      // Already answered when it is queued, so no worker thread or batch takes part.
      p.push_back(PendingCheck::ready(platform::Status<nc::BoxError>{}));
      if (fail) p.push_back(PendingCheck::ready(platform::Status<nc::BoxError>(platform::err(*fail))));
      return p;
    };
    return c;
  }
};

// `mined`: the first bytes of the transactions the best chain holds (their outputs not in `utxos` are spent).
std::shared_ptr<FakeState> state_with(std::map<std::uint8_t, norla_chain::transparent::Utxo> utxos,
                                      std::set<std::uint8_t> mined = {}) {
  // Outputs are looked up by the first byte of the transaction hash and the index is ignored: with
  // an entry for 4, both {txid(4), 0} and {txid(4), 1} find it. The closure holds its own copies
  // of the map and the set.
  return std::make_shared<FakeState>([utxos, mined](const nc::StateRequest& r) -> std::optional<nc::StateResult> {
    if (const auto* t = r.get_if<nc::StateRequest::Transaction>()) {
      std::optional<norla_state::MinedTx> found;
      // Carries no transaction body: the answer just says that the hash is in the chain.
      if (mined.contains(t->hash.bytes[0])) found = norla_state::MinedTx{nullptr, Height(1), 1, {}};
      return nc::StateResult(nc::StateResponse(nc::StateResponse::Transaction{found}));
    }
    if (const auto* a = r.get_if<nc::StateRequest::AwaitUtxo>()) {
      auto it = utxos.find(a->outpoint.hash.bytes[0]);
      if (it == utxos.end()) return std::nullopt;  // waits for an output that never comes
      return nc::StateResult(nc::StateResponse(nc::StateResponse::Utxo{it->second}));
    }
    // Unlike AwaitUtxo, a missing output is answered here at once, with an empty optional. That
    // difference lets a caller learn that an output is absent without running into a time-out.
    if (const auto* u = r.get_if<nc::StateRequest::UnspentBestChainUtxo>()) {
      auto it = utxos.find(u->outpoint.hash.bytes[0]);
      std::optional<norla_chain::transparent::Utxo> found;
      if (it != utxos.end()) found = it->second;
      return nc::StateResult(nc::StateResponse(nc::StateResponse::UnspentBestChainUtxo{found}));
    }
    // A fixed median time. The mempool lock time test depends on this exact number for its
    // boundary cases.
    if (r.is<nc::StateRequest::BestChainNextMedianTimePast>())
      return nc::StateResult(nc::StateResponse(nc::StateResponse::BestChainNextMedianTimePast{
          norla_chain::DateTime32(1'600'000'000)}));
    if (r.is<nc::StateRequest::CheckBestChainTipNullifiersAndAnchors>())
      return nc::StateResult(nc::StateResponse(nc::StateResponse::ValidBestChainTipNullifiersAndAnchors{}));
    // Any other request is left unanswered, just like an output that never comes.
    return std::nullopt;
  });
}

// The hash is read before the pointer is moved into the request; the other way round would
// dereference an empty pointer.
BlockRequest block_request(SharedTransaction tx, Height h, KnownUtxos known = nullptr) {
  BlockRequest r;
  r.hash = tx->hash();
  r.transaction = std::move(tx);
  r.known_utxos = std::move(known);
  r.time = norla_chain::datetime_from_unix(1'700'000'000);
  r.height = h;
  return r;
}

}  // namespace

TEST(TransactionVersionTable, AcceptsAndRefusesByUpgrade) {
  using V = norla_chain::transaction::TxVersion;
  // An empty `want` means accepted. The rows sit on both sides of the limits: version 4 passes at
  // Nu6_3 and fails at Nu7, version 6 fails at Nu6_2 and passes at Nu6_3. Versions 1 to 3 give
  // WrongVersion, while a version from 4 up at an upgrade that does not take it gives
  // UnsupportedByNetworkUpgrade.
  struct Case {
    V version;
    NetworkUpgrade upgrade;
    std::optional<TK> want;
  } cases[] = {
      {V::v4(), NetworkUpgrade::Velmont, std::nullopt},
      {V::v4(), NetworkUpgrade::Nu6_3, std::nullopt},
      {V::v4(), NetworkUpgrade::Nu7, TK::UnsupportedByNetworkUpgrade},
      {V::v4(), NetworkUpgrade::Cravensole, TK::UnsupportedByNetworkUpgrade},
      {V::v5(), NetworkUpgrade::Nu5, std::nullopt},
      {V::v5(), NetworkUpgrade::Worsel, TK::UnsupportedByNetworkUpgrade},
      {V::v6(), NetworkUpgrade::Nu6_2, TK::UnsupportedByNetworkUpgrade},
      {V::v6(), NetworkUpgrade::Nu6_3, std::nullopt},
      {V::v3(), NetworkUpgrade::Nu6_3, TK::WrongVersion},
      {V::mulvec(1), NetworkUpgrade::Nu6_3, TK::WrongVersion},
      {V::mulvec(2), NetworkUpgrade::Genesis, TK::WrongVersion},
      // The oldest form with a higher number is judged as that version.
      {V::mulvec(5), NetworkUpgrade::Nu5, std::nullopt},
      {V::mulvec(4), NetworkUpgrade::Genesis, TK::UnsupportedByNetworkUpgrade},
      {V::mulvec(7), NetworkUpgrade::Nu7, TK::UnsupportedByNetworkUpgrade},
  };
  for (const auto& c : cases) {
    TxPlan s;
    s.version = c.version;
    auto r = check_version_table(*make_tx(s), c.upgrade);
    SCOPED_TRACE(c.version.debug() + " at " + std::string(norla_chain::parameters::to_string(c.upgrade)));
    if (!c.want) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, *c.want);
    }
    // The stateless check applies the same rule to every later form.
    if (c.version.kind != V::Kind::Mulvec) {
      // Two functions hold this rule, so a change to one must be made in the other; both verdict
      // and message are compared. The guard below keeps error() from being read on a success when
      // the verdicts differ.
      auto shape = norla_consensus::checks::check_version_for_upgrade(*make_tx(s), c.upgrade);
      EXPECT_EQ(shape.ok(), r.ok());
      if (!shape.ok() && !r.ok()) {
        EXPECT_EQ(shape.error().message(), r.error().message());
      }
    }
  }
  TxPlan s;
  s.version = V::v4();
  EXPECT_EQ(check_version_table(*make_tx(s), NetworkUpgrade::Nu7).error().message(),
            "transaction version 4 not supported by the network upgrade Nu7");
}

TEST(TransactionLockTime, HeightAndTimeLocks) {
  const auto t = norla_chain::datetime_from_unix(1'600'000'000);
  // Each row is judged at height 100 and time 1'600'000'000. A lock below 500'000'000 is a height
  // and a larger one a Unix time. The lock names the last height or second at which the
  // transaction is still refused, so 100 fails at height 100 and 99 passes. A row applies to a
  // transaction with a non-final sequence, hence the 0 in the refused ones.
  struct Case {
    std::uint32_t lock;
    std::uint32_t sequence;
    bool with_inputs;
    std::optional<TK> want;
  } cases[] = {
      {0, 0, true, std::nullopt},                             // no lock
      {50, 0xFFFFFFFF, true, std::nullopt},                   // every sequence final
      {50, 0, false, std::nullopt},                           // no transparent inputs
      {100, 0, true, TK::LockedUntilAfterBlockHeight},        // equal to the height
      {99, 0, true, std::nullopt},                            // below it
      {1'600'000'000, 0, true, TK::LockedUntilAfterBlockTime},  // equal to the block time
      {1'599'999'999, 0, true, std::nullopt},
  };
  for (const auto& c : cases) {
    TxPlan s;
    s.lock_time = c.lock;
    s.sequence = c.sequence;
    if (c.with_inputs) s.spends = {{txid(1), 0}};
    auto r = check_lock_time(*make_tx(s), Height(100), t);
    SCOPED_TRACE(c.lock);
    if (!c.want) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, *c.want);
    }
  }
}

// The spent output travels with the request, and the state behind the verifier holds none, so the
// lookup has to be settled from `known` with no request sent. The fee is what the outputs leave
// over: 1500 - (1000 + 200) = 300.
TEST(TransactionBlockVerifier, KnownUtxosNeedNoStateAndGiveFeeAndSigops) {
  auto state = state_with({});
  Recorder rec;
  BlockTransactionVerifier v(regtest(), state, rec.checks());
  auto known = std::make_shared<norla_chain::transparent::BlockOutputMap>();
  known->emplace(norla_chain::transparent::OutPoint{txid(3), 0}, norla_chain::transparent::OrderedUtxo{utxo(1500), 0});
  TxPlan s;
  s.spends = {{txid(3), 0}};
  s.outputs = {1000, 200};
  auto r = v.verify(block_request(make_tx(s), Height(5), known));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(state->labels().size(), 0u);
  ASSERT_TRUE(r->miner_fee);
  EXPECT_EQ(r->miner_fee->value(), 300);
  EXPECT_EQ(r->sigops, 2u);  // one OP_CHECKSIG per output script
  EXPECT_EQ(*rec.async_checks, 1);
}

TEST(TransactionBlockVerifier, StateOutputsTimeOutsAndCoinbase) {
  auto state = state_with({{4, utxo(2000)}});
  Recorder rec;
  // The 30 ms bound the wait for an output. The state never answers for txid(8), so the missing
  // case below ends through this limit, and a long one would stall the test.
  BlockTransactionVerifier v(regtest(), state, rec.checks(), std::chrono::milliseconds(30));

  TxPlan s;
  s.spends = {{txid(4), 1}};
  auto ok = v.verify(block_request(make_tx(s), Height(5)));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // The plan's default outputs add up to 1000, which leaves 1000 of the 2000 spent.
  EXPECT_EQ(ok->miner_fee->value(), 1000);
  EXPECT_EQ(state->count("await_utxo"), 1u);

  s.spends = {{txid(4), 1}, {txid(8), 0}};  // the second output never appears
  auto missing = v.verify(block_request(make_tx(s), Height(5)));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, TK::TransparentInputNotFound);

  s.spends = {{txid(4), 1}};
  // One more than the 2000 available, the smallest overspend. The fee would be -1, and it is
  // reported as a fee error rather than a missing input.
  s.outputs = {2001};  // spends more than it has
  auto overspend = v.verify(block_request(make_tx(s), Height(5)));
  ASSERT_FALSE(overspend.ok());
  EXPECT_EQ(overspend.error().kind, TK::IncorrectFee);

  // Taken after the earlier lookups, so an equal count afterwards shows that the coinbase sent no
  // request of any kind. Having no spent outputs, it also reports no fee.
  const auto before = state->labels().size();
  auto cb = v.verify(block_request(make_coinbase(5), Height(5)));
  ASSERT_TRUE(cb.ok()) << cb.error().message();
  EXPECT_FALSE(cb->miner_fee);
  EXPECT_EQ(state->labels().size(), before);
}

TEST(TransactionBlockVerifier, RefusesOldVersionsBeforeAnyScriptWork) {
  // The output exists, so a refusal cannot be put down to a missing input and must come from the
  // version.
  auto state = state_with({{4, utxo(2000)}});
  Recorder rec;
  BlockTransactionVerifier v(regtest(), state, rec.checks());
  for (auto version : {norla_chain::transaction::TxVersion::mulvec(1), norla_chain::transaction::TxVersion::mulvec(2),
                       norla_chain::transaction::TxVersion::v3()}) {
    TxPlan s;
    s.version = version;
    s.spends = {{txid(4), 0}};
    auto r = v.verify(block_request(make_tx(s), Height(5)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, TK::WrongVersion) << version.debug();
  }
  EXPECT_EQ(*rec.async_checks, 0);
  EXPECT_EQ(state->labels().size(), 0u);  // refused before any output lookup
}

// The failing check reaches the verifier as a type-erased error and has to come out as a specific
// kind. A boxed transaction error keeps its own kind, a signature library's error gets the kind of
// its scheme, and unknown text becomes InternalDowncastError. The recorder queues a passing check
// ahead of the failing one, so one failure among passes is enough to refuse.
TEST(TransactionBlockVerifier, FailingCheckIsConverted) {
  auto state = state_with({{4, utxo(2000)}});
  struct Case {
    nc::BoxError failure;
    TK want;
  } cases[] = {
      {nc::BoxError::from(TransactionError::of(TK::Vird2VerificationFailed)), TK::Vird2VerificationFailed},
      {nc::BoxError::from(nc::Ed25519BoxedError{nc::Ed25519Error::InvalidSignature}), TK::Ed25519},
      {nc::BoxError::from(nc::RedMoraviError{nc::RedDsaError::InvalidSignature}), TK::RedMoravi},
      {nc::BoxError::text("weird"), TK::InternalDowncastError},
  };
  for (const auto& c : cases) {
    Recorder rec;
    rec.fail_with = c.failure;
    BlockTransactionVerifier v(regtest(), state, rec.checks());
    TxPlan s;
    s.spends = {{txid(4), 0}};
    auto r = v.verify(block_request(make_tx(s), Height(5)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.want);
  }
  EXPECT_EQ(nc::convert_boxed_error(nc::BoxError::text("weird")).message(),
            "could not convert an asynchronous verification error: downcast to known transaction error type failed, "
            "original error: \"weird\"");
}

// A transaction's checks answer in any order: the first failure to answer decides at once, while checks
// before it are still running, and their later answers change nothing; with every check passing the
// outcome comes with the last answer.
TEST(TransactionChecksDrain, FirstFailureToAnswerDecides) {
  using Held = batch_control::Promise<platform::Status<nc::BoxError>>;
  const platform::Status<nc::BoxError> pass;
  const auto fail = [](TK k) {
    return platform::Status<nc::BoxError>(platform::err(nc::BoxError::from(TransactionError::of(k))));
  };
  // `answers` follows the order of answering, not the position of the check: answers[k] goes to
  // check order[k]. In the first row check 2 answers first with Groth16 and settles the outcome
  // after one answer; the later Script failure of check 0 and the pass of check 1 must not alter
  // it.
  struct Case {
    const char* name;
    std::vector<std::size_t> order;  // which of the three checks answers when
    std::vector<platform::Status<nc::BoxError>> answers;
    std::size_t decided_after;  // answers given when the outcome comes
    std::optional<TK> want;
  };
  const std::vector<Case> cases{
      {"the last check fails first", {2, 0, 1}, {fail(TK::Groth16), fail(TK::Script), pass}, 1, TK::Groth16},
      {"a failure after a pass", {1, 0, 2}, {pass, fail(TK::Ed25519), fail(TK::Script)}, 2, TK::Ed25519},
      {"all pass in reverse", {2, 1, 0}, {pass, pass, pass}, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<Held> held;
    // Room for all three up front, so adding a promise never moves one whose future has already
    // been handed over.
    held.reserve(3);
    PendingChecks checks;
    for (int i = 0; i < 3; ++i) {
      held.emplace_back(nullptr);
      checks.push_back(held.back().future());
    }
    std::vector<platform::Status<TransactionError>> outcomes;
    std::size_t given = 0, decided_at = 0;
    // Registered before any answer is given. The test reads `outcomes` without waiting, so it
    // relies on the callback running inside the set() call that decides. `given` is raised before
    // each set(), which makes `decided_at` the number of answers including the deciding one.
    when_checks_answered(std::move(checks), [&](platform::Status<TransactionError> s) {
      outcomes.push_back(std::move(s));
      decided_at = given;
    });
    for (std::size_t k = 0; k < c.order.size(); ++k) {
      ++given;
      held[c.order[k]].set(c.answers[k]);
    }
    // Exactly one outcome: a callback run again by a later answer would add a second entry.
    ASSERT_EQ(outcomes.size(), 1u) << c.name;
    EXPECT_EQ(decided_at, c.decided_after) << c.name;
    if (!c.want) {
      EXPECT_TRUE(outcomes[0].ok()) << c.name;
    } else {
      ASSERT_FALSE(outcomes[0].ok()) << c.name;
      EXPECT_EQ(outcomes[0].error().kind, *c.want) << c.name;
    }
  }
}

TEST(TransactionSigops, SaturatingSum) {
  // The true sum is 0x100000010, which would wrap to 0x10 in 32 bits and let a huge count pass
  // under a limit.
  EXPECT_EQ(saturating_add(0xFFFFFFF0u, 0x20u), 0xFFFFFFFFu);
  EXPECT_EQ(saturating_add(3, 4), 7u);
}

namespace {

MempoolRequest mempool_request(SharedTransaction tx, Height h) {
  return MempoolRequest{norla_chain::transaction::unmined_tx_new(std::move(tx)), h};
}

}  // namespace

TEST(TransactionMempoolVerifier, CoinbaseRefusedFirst) {
  auto state = state_with({});
  Recorder rec;
  // The null hand-over builds a verifier that will not get a mempool; this test needs none,
  // because the refusal comes before any service is asked.
  MempoolTransactionVerifier v(regtest(), state, nullptr, rec.checks());
  auto r = v.verify(mempool_request(make_coinbase(3), Height(5)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TK::CoinbaseInMempool);
  EXPECT_TRUE(state->labels().empty());
}

TEST(TransactionMempoolVerifier, LockTimesAndMedianTimePast) {
  auto state = state_with({{4, utxo(100000)}});
  Recorder rec;
  MempoolTransactionVerifier v(regtest(), state, nullptr, rec.checks());
  TxPlan s;
  s.spends = {{txid(4), 0}};
  // A non-final sequence, without which the lock times below would not apply.
  s.sequence = 0;
  s.lock_time = 5;  // height lock equal to the request height
  auto h = v.verify(mempool_request(make_tx(s), Height(5)));
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().kind, TK::LockedUntilAfterBlockHeight);
  // A height lock is decided from the request alone, so the median time is not fetched. The time
  // lock further down needs it and asks once.
  EXPECT_EQ(state->count("best_chain_next_median_time_past"), 0u);

  s.lock_time = 1'600'000'000;  // equal to the median-time-past the state answers
  auto t = v.verify(mempool_request(make_tx(s), Height(5)));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind, TK::LockedUntilAfterBlockTime);
  EXPECT_EQ(state->count("best_chain_next_median_time_past"), 1u);

  s.lock_time = 1'599'999'999;
  auto ok = v.verify(mempool_request(make_tx(s), Height(5)));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->transaction.fee.value(), 99000);
  // One request over three verifications: the two refused for their lock time stopped before the
  // nullifier and anchor check.
  EXPECT_EQ(state->count("best_chain_tip_nullifiers_anchors"), 1u);
}

TEST(TransactionMempoolVerifier, MempoolOutputsArriveThroughHandover) {
  auto state = state_with({{4, utxo(100000)}});
  Recorder rec;
  auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
  MempoolTransactionVerifier v(regtest(), state, setup, rec.checks(), std::chrono::seconds(5),
                               std::chrono::milliseconds(30));
  // The chain holds the output of 4 but not that of 6, so acceptance depends on the mempool alone.
  TxPlan s;
  s.spends = {{txid(4), 0}, {txid(6), 2}};  // the second spends an unmined transaction's output
  const auto tx = make_tx(s);

  // Nothing has been sent yet, so there is no mempool to ask and the second input cannot be found.
  auto before = v.verify(mempool_request(tx, Height(5)));
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, TK::TransparentInputNotFound);

  auto mempool = std::make_shared<FakeMempool>();
  mempool->outputs[{6, 2}] = utxo(5000).output;
  // No poll_ready() follows: the next verify() must pick the mempool up by itself.
  setup->send(mempool);
  auto after = v.verify(mempool_request(tx, Height(5)));
  ASSERT_TRUE(after.ok()) << after.error().message();
  // Just the output that came from the mempool is listed, not the one found in the chain. The fee
  // counts both: 100000 + 5000 - 1000 = 104000.
  ASSERT_EQ(after->spent_mempool_outpoints.size(), 1u);
  EXPECT_EQ(after->spent_mempool_outpoints[0].index, 2u);
  EXPECT_EQ(after->transaction.fee.value(), 104000);
  EXPECT_TRUE(v.has_mempool());

  s.spends = {{txid(4), 0}, {txid(7), 0}};  // an output no mempool transaction creates
  auto timeout = v.verify(mempool_request(make_tx(s), Height(5)));
  ASSERT_FALSE(timeout.ok());
  EXPECT_EQ(timeout.error().kind, TK::TransparentInputNotFound);
}

// An output of a mined transaction that the best chain no longer holds unspent was spent there: the
// refusal comes at once, without waiting for a mempool transaction to create it. An output of a transaction
// the chain does not hold is still waited for.
TEST(TransactionMempoolVerifier, OutputSpentInTheBestChainIsRefusedWithoutWaiting) {
  // Three situations by first byte: 4 is mined and unspent, 8 is mined with no unspent output
  // left, which means spent, and 9 is not mined and exists in the mempool alone.
  auto state = state_with({{4, utxo(100000)}}, {4, 8});
  Recorder rec;
  auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
  auto mempool = std::make_shared<FakeMempool>();
  mempool->outputs[{9, 0}] = utxo(5000).output;
  // Sent before the verifier exists; the hand-over keeps the mempool until a receiver takes it, as
  // the last row's request shows.
  setup->send(mempool);
  // A mempool time-out far beyond the test's run: only an answer that does not wait for it can pass.
  MempoolTransactionVerifier v(regtest(), state, setup, rec.checks(), std::chrono::seconds(5), std::chrono::hours(1));
  struct Case {
    const char* name;
    std::vector<std::pair<norla_chain::transaction::Hash, std::uint32_t>> spends;
    bool accepted;
    int mempool_requests;
  } cases[] = {
      {"an output the mined transaction's spender took", {{txid(4), 0}, {txid(8), 1}}, false, 0},
      // Judged before any output is waited for.
      {"after an output of a mempool transaction", {{txid(9), 0}, {txid(8), 1}}, false, 0},
      {"an output of an unmined transaction in the mempool", {{txid(4), 0}, {txid(9), 0}}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's counter runs on across rows, so each row compares the increase.
    const int before = mempool->unspent_requests;
    TxPlan s;
    s.spends = c.spends;
    auto r = v.verify(mempool_request(make_tx(s), Height(5)));
    EXPECT_EQ(r.ok(), c.accepted) << (r.ok() ? std::string() : r.error().message());
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, TK::TransparentInputNotFound);
      EXPECT_EQ(r.error().message(), "could not find transparent input UTXO in the best chain or mempool");
    }
    EXPECT_EQ(mempool->unspent_requests - before, c.mempool_requests);
  }
}

TEST(TransactionMempoolVerifier, SigopLimitAndFeeRules) {
  auto state = state_with({{4, utxo(1'000'000)}});
  Recorder rec;
  MempoolTransactionVerifier v(regtest(), state, nullptr, rec.checks());
  // Puts n OP_CHECKSIG bytes into the output script, each counting as one signature operation.
  // Taking the output value as a parameter lets the same builder serve the limit cases, which
  // leave a fee of 100'000, and the low-fee case.
  auto with_checksigs = [](std::size_t n, std::uint64_t out) {
    TxPlan s;
    s.spends = {{txid(4), 0}};
    s.outputs = {out};
    s.output_script.assign(n, 0xac);
    return make_tx(s);
  };
  // 4000 is still accepted and 4001 is the first count refused, with the counted total carried in
  // the error.
  auto at_limit = v.verify(mempool_request(with_checksigs(4000, 900'000), Height(5)));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().message();
  auto above = v.verify(mempool_request(with_checksigs(4001, 900'000), Height(5)));
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(above.error().kind, TK::NonStandardSigops);
  EXPECT_EQ(above.error().sigops, 4001u);

  // A fee below the minimum rate (the transaction is small: the minimum is 100 drib).
  auto low = v.verify(mempool_request(with_checksigs(1, 999'950), Height(5)));
  // The fee is 1'000'000 - 999'950 = 50, half of the minimum.
  ASSERT_FALSE(low.ok());
  EXPECT_EQ(low.error().kind, TK::Drp317);
}

TEST(TransactionMempoolVerifier, ZaviNotExemptElsewhere) {
  auto state = state_with({{4, utxo(1'000)}});
  Recorder rec;
  auto checks = rec.checks();
  // Forces the answer to yes, so that the network is what withholds the exemption here. Input and
  // output are both 1'000, a fee of zero, and the fee rule still refuses the transaction.
  checks.is_zavi_transaction = [](const Transaction&) { return true; };
  TxPlan s;
  s.spends = {{txid(4), 0}};
  s.outputs = {1'000};  // no fee at all
  MempoolTransactionVerifier plain(regtest(), state, nullptr, checks);
  auto r = plain.verify(mempool_request(make_tx(s), Height(5)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TK::Drp317);
}

// The counterpart of the test before it: the same forced answer and the same zero fee, but on the
// network where the exemption holds. The transaction is accepted and reports a weight ratio of
// exactly 1.0.
TEST(TransactionMempoolVerifier, ZaviExemptOnPinnedNetwork) {
  auto state = state_with({{4, utxo(1'000)}});
  Recorder rec;
  auto checks = rec.checks();
  checks.is_zavi_transaction = [](const Transaction&) { return true; };
  TxPlan s;
  s.version = norla_chain::transaction::TxVersion::v6();
  s.branch = norla_chain::parameters::BranchId::Nu7;  // the pinned network runs Nu7 at this height
  s.spends = {{txid(4), 0}};
  s.outputs = {1'000};
  MempoolTransactionVerifier pinned(norla_chain::parameters::Network::brelm(), state, nullptr, checks);
  auto r = pinned.verify(mempool_request(make_tx(s), Height(1000)));
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(r->transaction.weight_ratio, 1.0f);
}

// Uses the default checks instead of the recorder. Each row breaks one rule: an output created by
// a coinbase at height 3 is spent at 10, far short of the usual 100 blocks; 0x76 is OP_DUP, not a
// push; and 1651 bytes of OP_1 are all pushes, so size alone is at fault. None of these scripts
// holds a valid signature, so the expected kinds also show that these rules report ahead of a
// script failure.
TEST(TransactionMempoolVerifier, NodeChecksRefuseImmatureCoinbaseAndNonPushScripts) {
  struct Case {
    const char* name;
    norla_chain::transparent::Utxo spent;
    std::vector<std::uint8_t> script_sig;
    TK want;
  } cases[] = {
      {"coinbase output spent too early", utxo(100'000, 3, true), {0x01, 0x01}, TK::ValidateContextError},
      {"unlock script with an operation", utxo(100'000), {0x76}, TK::NonStandardScriptSigNotPushOnly},
      {"oversized unlock script", utxo(100'000), std::vector<std::uint8_t>(1651, 0x51), TK::NonStandardScriptSigSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = state_with({{4, c.spent}});
    MempoolTransactionVerifier v(regtest(), state, nullptr, default_transaction_checks());
    norla_chain::transaction::TransactionData d = make_tx([] {
                                                    TxPlan s;
                                                    s.spends = {{txid(4), 0}};
                                                    s.outputs = {90'000};
                                                    return s;
                                                  }())
                                                      ->data();
    // The script is replaced in a copy of the data and the transaction built anew from it, since
    // the finished one is immutable.
    d.transparent_bundle->vin[0].script_sig = c.script_sig;
    auto tx = std::make_shared<const Transaction>(Transaction::from_data(d));
    auto r = v.verify(mempool_request(tx, Height(10)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.want) << r.error().debug();
  }
}

#include "platform/metrics.hpp"
#include "signed_p2pkh.hpp"

// A mempool verifier whose state holds one output at 80 that key 5 spends, handed the fake mempool it asks.
struct SignedSpendVerifier {
  // The order of the members matters. They are initialised from top to bottom: `state` copies `u`,
  // and `v` takes `state` and `mempool`. Being last, `v` is also destroyed first, while both
  // services are still alive. The tests unpack the struct by position, so a new or moved member
  // means changing their bindings.
  norla_chain::transparent::Utxo u = [] {
    auto made = utxo(100'000);
    made.output.lock_script.bytes = p2pkh_of_key(key_of(5));
    return made;
  }();
  std::shared_ptr<FakeState> state = state_with({{80, u}});
  std::shared_ptr<FakeMempool> mempool = std::make_shared<FakeMempool>();
  MempoolTransactionVerifier v{regtest(), state,
                               [this] {
                                 // The mempool is sent before the verifier receives the hand-over,
                                 // so it is there from the first verification on.
                                 auto setup = std::make_shared<nc::Handover<nc::SharedMempoolService>>();
                                 setup->send(mempool);
                                 return setup;
                               }(),
                               default_transaction_checks()};
};

TEST(TransactionMempoolVerifier, SignedTransactionPassesEveryNodeCheck) {
  SignedSpendVerifier f;
  auto& [u, state, mempool, v] = f;
  auto good = v.verify(mempool_request(signed_spend(5, txid(80), u.output, 90'000), Height(10)));
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ(good->transaction.fee.value(), 10'000);
  EXPECT_TRUE(good->spent_mempool_outpoints.empty());
  // Signed with the secret of 1005 while the script shows key 5: the key hash matches, the
  // signature does not, and the kind is Script.
  auto bad = v.verify(mempool_request(signed_spend(5, txid(80), u.output, 90'000, true), Height(10)));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, TK::Script);
  // The same transaction inside a block: its script check was remembered by the mempool verification.
  const auto hits = platform::metrics::counter("norla.consensus.cache.hit", {{"verifier", "transparent_script"}}).value();
  auto known = std::make_shared<norla_chain::transparent::BlockOutputMap>();
  known->emplace(norla_chain::transparent::OutPoint{txid(80), 0}, norla_chain::transparent::OrderedUtxo{u, 0});
  // A separate verifier with its own set of checks, so a hit must come from a cache that both
  // verifiers share. The hit also needs signed_spend to produce the same transaction again from
  // the same arguments. The counter was read after the mempool runs, which leaves this block
  // verification as the source of the one extra hit.
  BlockTransactionVerifier block_verifier(regtest(), state, default_transaction_checks());
  auto in_block = block_verifier.verify(block_request(signed_spend(5, txid(80), u.output, 90'000), Height(10), known));
  ASSERT_TRUE(in_block.ok()) << in_block.error().message();
  EXPECT_EQ(platform::metrics::counter("norla.consensus.cache.hit", {{"verifier", "transparent_script"}}).value(),
            hits + 1);
  // The mempool is asked to collect the verified transaction soon after.
  for (int i = 0; i < 200 && mempool->polls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop gives up after 200 waits of 5 ms, about a second, so a poll that never comes fails
  // here instead of hanging.
  EXPECT_GE(mempool->polls.load(), 1);
}

// The delayed polls of successive verifications run on the threads the verifier keeps, not on one started
// for each transaction (the system hands out no thread id again soon, so a thread each shows as new ids).
// One after another they need one thread, two when the next comes while the last one is still returning.
TEST(TransactionMempoolVerifier, PollsOfSuccessiveVerificationsShareKeptThreads) {
  SignedSpendVerifier f;
  auto& [u, state, mempool, v] = f;
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(v.verify(mempool_request(signed_spend(5, txid(80), u.output, 90'000), Height(10))).ok());
    // Waits for this round's poll before the next verification starts. Without it the delayed
    // polls could overlap and rightly use more threads than the bound below. The wait returns once
    // the count differs from `seen`, and the loop then reads it again.
    for (int seen = mempool->polls.load(); seen < i; seen = mempool->polls.load()) mempool->polls.wait(seen);
  }
  // A thread for each poll would show up to six ids here.
  EXPECT_LE(mempool->polling_threads().size(), 2u);
}
