/*
 * Pins which transactions are refused while their checks are being made and which fail when a
 * returned check is read. A test builds transaction data from the fixture, pairs it with the
 * outputs it spends, and hands the result to transaction_checks or transparent_input_checks. An
 * unsupported version or a wrong proof format comes back as an error at once, while a script's
 * verdict comes out of its pending check through get(). Script verdicts go through a shared cache,
 * so a test that compares runs clears it first, and one that counts lookups compares a counter
 * before and after.
 */
#include <gtest/gtest.h>

#include "platform/metrics.hpp"

#include "checks_fixture.hpp"
#include "norla_consensus/cache/caches.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"
#include "norla_consensus/primitives/pool.hpp"

namespace norla_consensus::checks {
namespace {

using namespace testing;
using K = TransactionError::Kind;
namespace tp = norla_chain::transparent;

// Pairs a transaction with made-up spent outputs: one P2PKH output of 5000 per input, in input
// order. A coinbase spends nothing, so its list stays empty.
std::shared_ptr<const norla_script::CachedScriptTransaction> prepare(const std::shared_ptr<const tx::Transaction>& t,
                                                                     NetworkUpgrade upgrade) {
  auto outs = std::make_shared<std::vector<tp::Output>>();
  const auto& d = t->data();
  if (d.transparent_bundle && !d.transparent_bundle->is_coinbase())
    for (std::size_t i = 0; i < d.transparent_bundle->vin.size(); ++i)
      outs->push_back(tp::Output{norla_chain::Amount<norla_chain::NonNegative>::from_i64(5000).value(),
                                 tp::Script{{0x76, 0xa9, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                             18, 19, 20, 0x88, 0xac}}});
  auto r = norla_script::CachedScriptTransaction::create(t, upgrade, outs);
  if (!r.ok()) ADD_FAILURE() << r.error().message();
  return r.value();
}

std::shared_ptr<const tx::Transaction> shared_tx(tx::TransactionData d) {
  return std::make_shared<const tx::Transaction>(make(std::move(d)));
}

// The upgrade is passed in directly, so height 10 can stay fixed for all rows. V4 is refused at
// Nu7 and at Cravensole but passes at Nu6_3; V6 is refused at Nu6_2 and passes at Nu7.
TEST(ChecksTransactionChecks, VersionTable) {
  const p::Network n = early_network();
  struct Case {
    tx::TxVersion version;
    NetworkUpgrade upgrade;
    std::optional<K> expected;
    // Version number expected inside the error; accepted rows leave it at 0 because the loop moves
    // on before reading it.
    std::uint32_t number = 0;
  };
  const Case cases[] = {
      {tx::TxVersion::v4(), NetworkUpgrade::Nu7, K::UnsupportedByNetworkUpgrade, 4},
      {tx::TxVersion::v4(), NetworkUpgrade::Cravensole, K::UnsupportedByNetworkUpgrade, 4},
      {tx::TxVersion::v5(), NetworkUpgrade::Worsel, K::UnsupportedByNetworkUpgrade, 5},
      {tx::TxVersion::v6(), NetworkUpgrade::Nu6_2, K::UnsupportedByNetworkUpgrade, 6},
      {tx::TxVersion::v4(), NetworkUpgrade::Nu6_3, std::nullopt},
      {tx::TxVersion::v5(), NetworkUpgrade::Nu5, std::nullopt},
      {tx::TxVersion::v6(), NetworkUpgrade::Nu7, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = coinbase_data(n, 10);
    d.version = c.version;
    // The Cravensole row borrows Nu5 for its branch id and script preparation. transaction_checks
    // itself still gets Cravensole, which is the upgrade the error must name.
    d.consensus_branch_id = branch_of(c.upgrade == NetworkUpgrade::Cravensole ? NetworkUpgrade::Nu5 : c.upgrade);
    auto t = shared_tx(d);
    auto r = transaction_checks(t, c.upgrade, prepare(t, c.upgrade == NetworkUpgrade::Cravensole ? NetworkUpgrade::Nu5 : c.upgrade),
                                std::nullopt);
    if (!c.expected) {
      ASSERT_TRUE(r.ok()) << r.error().debug();
      EXPECT_TRUE(r.value().empty());  // a coinbase without shielded data: nothing to check
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, *c.expected);
    EXPECT_EQ(r.error().version, c.number);
    EXPECT_EQ(r.error().upgrade, c.upgrade);
  }
}

TEST(ChecksTransactionChecks, OneScriptCheckPerInputAndScriptErrorsAsTransactionErrors) {
  const p::Network n = early_network();
  auto d = spend_data(n, 10);
  // Hashes 2 and 3 keep these outpoints apart from the fixture's own input, which spends hash 1.
  // With that input the transaction has three, hence the three checks expected below.
  d.transparent_bundle->vin.push_back(tx::TxIn{tx::RawOutPoint{filled(2), 0}, {0x51}, 0xFFFFFFFF});
  d.transparent_bundle->vin.push_back(tx::TxIn{tx::RawOutPoint{filled(3), 1}, {0x51}, 0xFFFFFFFF});
  auto t = shared_tx(d);
  auto r = transaction_checks(t, NetworkUpgrade::Nu5, prepare(t, NetworkUpgrade::Nu5), std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 3u);
  for (auto& f : r.value()) {
    // The call as a whole succeeded, so a failing script is seen here and not earlier. The error
    // is type-erased; downcast gives null if it holds something other than a TransactionError.
    auto s = f.get();
    ASSERT_FALSE(s.ok());  // OP_1 does not unlock a P2PKH output
    const auto* e = s.error().downcast<TransactionError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, K::Script);
  }
}

// Asked for by a pool worker, as a block's transactions are, the input checks are answered before they are
// returned, spread over the pool; each answer stays with its own input, and matches the one the pool gives
// when the checks are handed to it from outside.
TEST(ChecksTransactionChecks, InputChecksStartedOnThePoolAreAnsweredInPlaceInInputOrder) {
  const p::Network n = early_network();
  // Used as whole lock scripts: 0x51 pushes a true value and 0x00 an empty, false one, so the lock
  // alone decides whether an input passes.
  constexpr std::uint8_t kTrue = 0x51, kFalse = 0x00;
  const std::vector<std::vector<std::uint8_t>> cases{
      {kTrue}, {kFalse}, {kTrue, kFalse, kTrue, kTrue}, {kFalse, kTrue, kTrue, kFalse, kTrue}, {kTrue, kTrue, kTrue}};
  // Declared outside the loop so that no outpoint repeats between cases: the 14 inputs take tags
  // 20 to 33.
  std::uint8_t tag = 20;
  for (const auto& locks : cases) {
    auto d = spend_data(n, 10);
    // The fixture's input goes first, because outs must hold exactly one output per input at the
    // same index.
    d.transparent_bundle->vin.clear();
    auto outs = std::make_shared<std::vector<tp::Output>>();
    for (std::uint8_t lock : locks) {
      d.transparent_bundle->vin.push_back(tx::TxIn{tx::RawOutPoint{filled(tag++), 0}, {0x51}, 0xFFFFFFFF});
      outs->push_back(
          tp::Output{norla_chain::Amount<norla_chain::NonNegative>::from_i64(5000).value(), tp::Script{{lock}}});
    }
    auto t = shared_tx(d);
    auto prepared = norla_script::CachedScriptTransaction::create(t, NetworkUpgrade::Nu5, outs).value();
    cache::clear_verification_caches();  // every check runs, none is answered by the cache

    PendingChecks in_place;
    std::vector<bool> answered_at_once;
    // One item means the callback runs once, so it can fill both vectors without a lock.
    primitives::for_each_on_pool(1, [&](std::size_t) {
      // Readiness is recorded inside the callback, right after the checks are returned. Asked
      // later, a check that had merely finished in the meantime would look the same as one
      // answered in place.
      in_place = transparent_input_checks(prepared);
      for (auto& c : in_place)
        answered_at_once.push_back(c.is_ready());
    });
    // The first run may have stored its verdicts, so the cache is emptied again; otherwise the
    // second run could repeat them without running a script.
    cache::clear_verification_caches();
    PendingChecks queued = transparent_input_checks(prepared);
    ASSERT_EQ(in_place.size(), locks.size());
    ASSERT_EQ(queued.size(), locks.size());
    for (std::size_t i = 0; i < locks.size(); ++i) {
      EXPECT_TRUE(answered_at_once[i]) << "input " << i;
      auto a = in_place[i].get();
      auto b = queued[i].get();
      // For the locks false, true, true, false, true, inputs 0 and 3 must fail and the rest pass,
      // which shows up any answer that landed on the wrong input.
      EXPECT_EQ(a.ok(), locks[i] == kTrue) << "input " << i;
      EXPECT_EQ(b.ok(), locks[i] == kTrue) << "input " << i;
      if (!a.ok()) {
        ASSERT_NE(a.error().downcast<TransactionError>(), nullptr);
        EXPECT_EQ(a.error().message(), b.error().message());
      }
    }
  }
}

TEST(ChecksTransactionChecks, JoinSplitProofsMustBeGroth16) {
  const p::Network n = early_network();
  auto d = spend_data(n, 10);
  d.version = tx::TxVersion::v4();
  tx::JoinSplit phgr;
  phgr.proof.assign(tx::kPhgrProofSize, 0);
  tx::JoinSplit zeros;
  zeros.proof.assign(tx::kGrothProofSize, 0);
  // Both proofs are zero bytes and differ in length: the first has the Groth16 size, the second
  // the PHGR size.
  d.mulvec_bundle = tx::MulvecBundle{{zeros, phgr}, {}, {}};
  auto t = shared_tx(d);
  // Without an input to look at, an unchanged lookup counter would prove nothing.
  ASSERT_FALSE(t->data().transparent_bundle->vin.empty());
  // A lookup counts as either a hit or a miss, so the sum grows whichever way it goes. A counter
  // that does not exist yet reads as 0.
  const auto script_lookups = [] {
    return platform::metrics::counter_value("norla.consensus.cache.miss", {{"verifier", "transparent_script"}}).value_or(0) +
           platform::metrics::counter_value("norla.consensus.cache.hit", {{"verifier", "transparent_script"}}).value_or(0);
  };
  const auto before = script_lookups();
  auto r = transaction_checks(t, NetworkUpgrade::Nu5, prepare(t, NetworkUpgrade::Nu5), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, K::MalformedGroth16);
  // Refused while its checks were being made: not one of its input scripts was looked at.
  EXPECT_EQ(script_lookups(), before);
}

// The label changes at Nu6_2 and again at Nu6_3. Nu6_1 still shares the label of Nu5, and Nu7
// keeps that of Nu6_3.
TEST(ChecksTransactionChecks, Vird2LabelsByUpgrade) {
  EXPECT_STREQ(vird2_label_for_v5(NetworkUpgrade::Nu5), "vird2_pre_nu6_2");
  EXPECT_STREQ(vird2_label_for_v5(NetworkUpgrade::Nu6_1), "vird2_pre_nu6_2");
  EXPECT_STREQ(vird2_label_for_v5(NetworkUpgrade::Nu6_2), "vird2_nu6_2");
  EXPECT_STREQ(vird2_label_for_v5(NetworkUpgrade::Nu6_3), "vird2_nu6_3_onward");
  EXPECT_STREQ(vird2_label_for_v5(NetworkUpgrade::Nu7), "vird2_nu6_3_onward");
}

TEST(ChecksTransactionChecks, FeeFromSpentOutputs) {
  const p::Network n = early_network();
  const auto t = make(spend_data(n, 10));  // spends outpoint (1.., 0) into an output of 1000
  norla_chain::value_balance::UtxoMap utxos;
  auto utxo = [](std::int64_t v) {
    return tp::Utxo{tp::Output{norla_chain::Amount<norla_chain::NonNegative>::from_i64(v).value(), tp::Script{}}, 1, false};
  };
  // The fee is what the inputs bring minus what the outputs take: 1500 - 1000 = 500.
  utxos.emplace(tp::OutPoint{tx::Hash{filled(1)}, 0}, utxo(1500));
  auto fee = transaction_fee(t, utxos);
  ASSERT_TRUE(fee.ok());
  EXPECT_EQ(fee.value().value(), 500);
  // emplace leaves an existing key alone, so without the clear the old 1500 would stay. With 900
  // the difference is -100, which must be an error and not a negative fee.
  utxos.clear();
  utxos.emplace(tp::OutPoint{tx::Hash{filled(1)}, 0}, utxo(900));
  auto negative = transaction_fee(t, utxos);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().kind, K::IncorrectFee);
}

}  // namespace
}  // namespace norla_consensus::checks
