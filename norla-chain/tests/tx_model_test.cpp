/*
 * Exercises transactions as values in memory: what their accessors report, how ids and authorizing
 * digests are formed, when a lock time is in force, and how fees and mempool limits are worked
 * out. Most tests edit a fixture's TransactionData, turn it into a Transaction with from_data, and
 * ask for a derived value. Fee tests go one step further and wrap the transaction with
 * unmined_tx_new, whose size, conventional fee and id feed the acceptance checks. Since from_data
 * does not apply the reader's checks, the tests can also build transactions that could not have
 * been read from bytes.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "norla_chain/transaction/lock_time.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using tx_fixtures::Rng;

using chain_test::nn;

// A missing bundle gives an empty list or a zero balance, not an error, so callers need not ask
// for the version first.
TEST(TxModel, AccessorsWithoutShieldedBundles) {
  Rng r(1);
  const auto tx = Transaction::from_data(tx_fixtures::v1(r));
  EXPECT_TRUE(tx.mulvec_nullifiers().empty());
  EXPECT_TRUE(tx.velmont_nullifiers().empty());
  EXPECT_TRUE(tx.tesmara_nullifiers().empty());
  EXPECT_TRUE(tx.harvenel_nullifiers().empty());
  EXPECT_EQ(tx.velmont_value_balance(), ValueBalance<NegativeAllowed>::zero());
  EXPECT_EQ(tx.tesmara_value_balance(), ValueBalance<NegativeAllowed>::zero());
  EXPECT_EQ(tx.harvenel_value_balance(), ValueBalance<NegativeAllowed>::zero());
  EXPECT_EQ(tx.inputs().size(), 1u);
  EXPECT_TRUE(tx.has_inputs());
  EXPECT_TRUE(tx.has_outputs());
  EXPECT_EQ(tx.velmont_spend_count(), 0u);
}

TEST(TxModel, NullifiersStayInTheirPools) {
  Rng r(2);
  const auto d = tx_fixtures::v6(r, 2, 3);
  const auto tx = Transaction::from_data(d);
  ASSERT_EQ(tx.tesmara_nullifiers().size(), 2u);
  ASSERT_EQ(tx.harvenel_nullifiers().size(), 3u);
  EXPECT_EQ(tx.tesmara_nullifiers()[1], d.tesmara_bundle->actions()[1].nf);
  EXPECT_EQ(tx.harvenel_nullifiers()[0], d.harvenel_bundle->actions()[0].nf);
  EXPECT_EQ(tx.velmont_nullifiers().size(), 1u);
  // The two balances have different values and signs, so a mix-up between the pools would show.
  EXPECT_EQ(tx.harvenel_value_balance().harvenel().value(), 42);
  EXPECT_EQ(tx.tesmara_value_balance().tesmara().value(), -5000);
  const auto v4 = Transaction::from_data(tx_fixtures::v4(r));
  ASSERT_EQ(v4.mulvec_nullifiers().size(), 2u);
  EXPECT_EQ(v4.mulvec_nullifiers()[1], v4.data().mulvec_bundle->joinsplits[0].nullifiers[1]);
  // A walk visits both nullifiers of each JoinSplit, JoinSplits in order.
  auto d4 = v4.data();
  auto second = d4.mulvec_bundle->joinsplits[0];
  // Easily recognised values, with the first byte set and the rest zero, let the expected order be
  // written out by hand.
  second.nullifiers = {Bytes32{0xa1}, Bytes32{0xa2}};
  d4.mulvec_bundle->joinsplits.push_back(second);
  const auto two = Transaction::from_data(d4);
  const auto& js = two.data().mulvec_bundle->joinsplits;
  // begin and end come from two separate calls, so the iterators must remain comparable with each
  // other across calls.
  const std::vector<Bytes32> walked(two.mulvec_nullifiers().begin(), two.mulvec_nullifiers().end());
  EXPECT_EQ(walked, (std::vector<Bytes32>{js[0].nullifiers[0], js[0].nullifiers[1], Bytes32{0xa1}, Bytes32{0xa2}}));
  EXPECT_EQ(two.mulvec_nullifiers().size(), 4u);
  EXPECT_EQ(v4.mulvec_vpub_old_values()[0].as_u64(), v4.data().mulvec_bundle->joinsplits[0].vpub_old);
  EXPECT_EQ(v4.velmont_value_balance().velmont().value(), 700);
}

TEST(TxModel, VelmontAnchorsKeepFirstOccurrences) {
  Rng r(3);
  auto d = tx_fixtures::v4(r);
  const Bytes32 a = tx_fixtures::field(r), b = tx_fixtures::field(r);
  // Anchors a, b, a must come out as a, b: the repeat is dropped and the order of first use is
  // kept.
  d.velmont_bundle->shielded_spends = {tx_fixtures::spend(r, a), tx_fixtures::spend(r, b), tx_fixtures::spend(r, a)};
  const auto tx = Transaction::from_data(d);
  EXPECT_EQ(tx.velmont_anchors(), (std::vector<Bytes32>{a, b}));
}

TEST(TxModel, CoinbaseDetectionAndInvariants) {
  Rng r(4);
  auto d = tx_fixtures::v1(r);
  d.transparent_bundle->vin[0].prevout = RawOutPoint{Bytes32{}, 0xFFFFFFFF};
  d.transparent_bundle->vin[0].script_sig = {0x52, 0x00};
  EXPECT_TRUE(Transaction::from_data(d).is_coinbase());
  EXPECT_FALSE(Transaction::from_data(d).has_no_null_prevout());
  // With a second, ordinary input the transaction is no longer a coinbase, but the null outpoint
  // is still there. The two predicates are therefore not opposites, and both are false here.
  d.transparent_bundle->vin.push_back(tx_fixtures::txin(r, 3));
  EXPECT_FALSE(Transaction::from_data(d).is_coinbase());
  EXPECT_FALSE(Transaction::from_data(d).has_no_null_prevout());

  // Non-canonical nullifiers are impossible after reading: they are broken invariants.
  auto v5 = tx_fixtures::v5(r, 1);
  auto actions = v5.tesmara_bundle->actions();
  actions[0].nf.fill(0xff);
  const auto& b = *v5.tesmara_bundle;
  // from_parts accepts the nullifier as it stands, which is how this broken state can be built at
  // all.
  v5.tesmara_bundle = *ActionBundle::from_parts(actions, b.flags(), b.value_balance(), b.anchor(), b.proof(),
                                                b.binding_sig(), b.pool(), b.bundle_version());
  const Transaction broken = Transaction::from_data(v5);
  // Building the transaction succeeds and reading the nullifier panics. The same bytes given to
  // nullifier_from_bytes yield an ordinary parse error, the right form for data from outside.
  EXPECT_THROW((void)broken.tesmara_nullifiers().front(), platform::Panic);
  EXPECT_TRUE(nullifier_from_bytes(actions[0].nf).error().is_parse("Invalid moravi::Base value for tesmara Nullifier"));
  EXPECT_EQ(*nullifier_from_bytes(Bytes32{7}), Bytes32{7});
}

TEST(TxModel, ActionBundleFlagRules) {
  Rng r(5);
  std::vector<Action> one = {tx_fixtures::action(r)};
  // Reduces from_parts to accepted or refused for one action. Tesmara versions 1 and 2 need the
  // cross-address flag set and version 3 needs it clear; Harvenel takes either setting but no
  // version below 3.
  auto make = [&](ActionPool pool, std::uint8_t v, bool cross) {
    return ActionBundle::from_parts(one, Flags{true, true, cross}, 0, Bytes32{}, {}, Bytes64{}, pool, v).has_value();
  };
  EXPECT_TRUE(make(ActionPool::Tesmara, 1, true));
  EXPECT_FALSE(make(ActionPool::Tesmara, 2, false));
  EXPECT_TRUE(make(ActionPool::Tesmara, 3, false));
  EXPECT_FALSE(make(ActionPool::Tesmara, 3, true));
  EXPECT_TRUE(make(ActionPool::Harvenel, 3, true));
  EXPECT_TRUE(make(ActionPool::Harvenel, 3, false));
  EXPECT_FALSE(make(ActionPool::Harvenel, 2, true));
  // Pool, version and flags would be accepted here, so the empty action list is what is refused.
  EXPECT_FALSE(ActionBundle::from_parts({}, Flags{}, 0, Bytes32{}, {}, Bytes64{}, ActionPool::Harvenel, 3).has_value());
  // A Tesmara bundle never writes the cross-address bit.
  EXPECT_EQ(ActionBundle::from_parts(one, Flags{true, true, true}, 0, Bytes32{}, {}, Bytes64{}, ActionPool::Tesmara, 1)->flags_byte(), 3);
}

// The id commits to what a transaction does and the authorizing digest to its proofs and
// signatures. Each step changes one kind of data and checks which of the two digests moves.
TEST(TxDigest, IdsCoverEffectingDataOnly) {
  Rng r(6);
  for (auto version : {TxVersion::Kind::V5, TxVersion::Kind::V6}) {
    SCOPED_TRACE(static_cast<int>(version));
    auto d = version == TxVersion::Kind::V5 ? tx_fixtures::v5(r) : tx_fixtures::v6(r);
    const auto id = txid_digest(d);
    const auto auth = auth_digest(d);
    auto signed_differently = d;
    // An input script and a binding signature are authorizing data, so the id must stay the same
    // while the other digest changes.
    signed_differently.transparent_bundle->vin[0].script_sig.push_back(1);
    signed_differently.velmont_bundle->binding_sig[0] ^= 1;
    EXPECT_EQ(txid_digest(signed_differently), id);
    EXPECT_NE(auth_digest(signed_differently), auth);

    auto other_branch = d;
    // Takes Nu6_3 for a Nu7 transaction and Nu5 for any other. A fixture that already used Nu5
    // would be left unchanged, and the check below would fail.
    other_branch.consensus_branch_id = BranchId::Nu7 == d.consensus_branch_id ? BranchId::Nu6_3 : BranchId::Nu5;
    EXPECT_NE(txid_digest(other_branch), id);

    // The Velmont and Tesmara anchors move from the id (V5) to the authorizing data (V6).
    auto re_anchored = d;
    for (auto& s : re_anchored.velmont_bundle->shielded_spends) s.anchor[0] ^= 1;
    const bool v6 = version == TxVersion::Kind::V6;
    // The expected value is the flag itself: for version 6 the id is unchanged and the authorizing
    // digest moves, for version 5 the other way round.
    EXPECT_EQ(txid_digest(re_anchored) == id, v6);
    EXPECT_EQ(auth_digest(re_anchored) == auth, !v6);
    auto t_anchor = d;
    t_anchor.tesmara_bundle = d.tesmara_bundle->with_anchor(tx_fixtures::field(r));
    EXPECT_EQ(txid_digest(t_anchor) == id, v6);
    EXPECT_EQ(auth_digest(t_anchor) == auth, !v6);
  }
}

// A transaction keeps its authorizing data digest once computed: it must always be the digest of the data
// it holds now, through copies, moves and assignments over a transaction that had computed its own, and
// when many threads ask for it at once.
TEST(TxDigest, KeptAuthDigestFollowsTheData) {
  Rng r(16);
  const TransactionData da = tx_fixtures::v5(r), db = tx_fixtures::v6(r);
  const Bytes32 want_a = auth_digest(da), want_b = auth_digest(db);
  ASSERT_NE(want_a, want_b);
  // Neither transaction has computed its digest yet. The order of calls below matters, as it
  // decides which objects hold a kept value when they are copied or assigned.
  Transaction a = Transaction::from_data(da), b = Transaction::from_data(db);
  EXPECT_EQ(a.auth_digest(), want_a);
  EXPECT_EQ(a.auth_digest(), want_a);  // the kept value

  Transaction copied(a);  // a computed digest travels with the copy
  EXPECT_EQ(copied.auth_digest(), want_a);
  Transaction assigned = a;
  assigned = b;  // b has computed nothing yet: the assigned-over digest must not survive
  EXPECT_EQ(assigned.auth_digest(), want_b);
  // The reverse case: assigned now holds the digest of db, and the copy from a must replace it.
  assigned = a;
  EXPECT_EQ(assigned.auth_digest(), want_a);

  // The digest moves along with the data. copied is reused afterwards, so it must not hold on to
  // the digest it had before the move.
  Transaction moved(std::move(copied));
  EXPECT_EQ(moved.auth_digest(), want_a);
  copied = Transaction::from_data(db);  // the moved-from one, given other data
  EXPECT_EQ(copied.auth_digest(), want_b);
  Transaction target = Transaction::from_data(db);
  (void)target.auth_digest();
  // target has already computed the digest for db, so a move that left the kept value alone would
  // return the wrong one.
  target = std::move(moved);
  EXPECT_EQ(target.auth_digest(), want_a);

  // Nothing is computed before the threads start, so all eight may compete to make the first
  // computation.
  const Transaction shared = Transaction::from_data(db);
  std::vector<std::thread> threads;
  std::vector<Bytes32> seen(8);
  // seen has its full size from the start and each thread writes its own element, so the vector
  // needs no lock. The results are read after every thread has been joined.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = shared.auth_digest(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, want_b);
  EXPECT_EQ(shared.auth_digest(), want_b);
}

TEST(TxDigest, EmptyTransactionsHashTheEmptyPartDigests) {
  TransactionData d;
  d.version = TxVersion::v5();
  d.consensus_branch_id = BranchId::Nu5;
  // Finalizes without any input, so the result depends on the personalization string alone. Each
  // absent part of a transaction is represented by such a digest.
  auto empty = [](const char* p) {
    platform::Blake2b h = platform::Blake2b::with_personal(32, p);
    Bytes32 out;
    h.finalize(out.data());
    return out;
  };
  platform::Blake2b header = platform::Blake2b::with_personal(32, "ZTxIdHeadersHash");
  // Version, group ID and branch ID in little-endian order take 12 bytes. The remaining 8, lock
  // time and expiry height, are zero as in the default data.
  const std::uint8_t header_bytes[20] = {0x05, 0, 0, 0x80, 0x0A, 0x27, 0xA7, 0x26, 0xB4, 0xD0, 0xD6, 0xC2};
  header.update(header_bytes, 20);
  Bytes32 hd;
  header.finalize(hd.data());
  // The personalization is 16 bytes: 12 letters and then the Nu5 branch ID, 0xC2D6D0B4, in
  // little-endian order. The branch therefore enters the id twice, here and through the header
  // digest.
  std::uint8_t personal[16] = {'D', 'r', 'a', 'v', 'o', 'T', 'x', 'H', 'a', 's', 'h', '_', 0xB4, 0xD0, 0xD6, 0xC2};
  platform::Blake2b root(32, std::span<const std::uint8_t>(personal, 16));
  // The order is part of the digest: header, transparent, Velmont, Tesmara. An empty part still
  // contributes its 32 bytes and cannot be skipped.
  root.update(hd);
  root.update(empty("ZTxIdTranspaHash"));
  root.update(empty("ZTxIdVelmontHash"));
  root.update(empty("ZTxIdTesmaraHash"));
  Bytes32 expect;
  root.finalize(expect.data());
  EXPECT_EQ(txid_digest(d), expect);
  // A Velmont bundle without spends or outputs hashes like none.
  auto with_empty = d;
  with_empty.velmont_bundle = VelmontBundle{};
  EXPECT_EQ(txid_digest(with_empty), expect);
  // A present transparent bundle with no inputs or outputs is hashed through its sub-digests.
  auto with_transparent = d;
  with_transparent.transparent_bundle = TransparentBundle{};
  EXPECT_NE(txid_digest(with_transparent), expect);
}

TEST(TxDigest, HarvenelMessageSighash) {
  Rng r(7);
  const auto b = tx_fixtures::action_bundle(r, 2, ActionPool::Harvenel, 3, Flags{true, true, false});
  const Bytes32 m1 = tx_fixtures::field(r), m2 = tx_fixtures::field(r);
  // The digest must depend on the message as well as on the bundle: first two messages under one
  // bundle, then one message under a bundle with another anchor.
  EXPECT_NE(harvenel_message_sighash(b, m1), harvenel_message_sighash(b, m2));
  EXPECT_NE(harvenel_message_sighash(b, m1), harvenel_message_sighash(b.with_anchor(tx_fixtures::field(r)), m1));
}

TEST(TxLockTime, HeightsTimesAndFinalSequences) {
  Rng r(8);
  auto d = tx_fixtures::v1(r);
  // Edits the shared d, setting every input to the same sequence. The values stay in place after
  // the call, and later lines rely on that.
  auto with = [&](std::uint32_t raw, std::uint32_t seq) {
    d.lock_time = raw;
    for (auto& in : d.transparent_bundle->vin) in.sequence = seq;
    return transaction_lock_time(Transaction::from_data(d));
  };
  // A raw value of 0 means no lock time, even though the inputs are not final.
  EXPECT_FALSE(with(0, 0).has_value());
  // Values below 500,000,000 are block heights; from that number on they are Unix times in
  // seconds.
  EXPECT_EQ(*with(499'999'999, 0xFFFFFFFE), (LockTime{LockTime::Kind::Height, 499'999'999}));
  EXPECT_EQ(with(500'000'000, 0xFFFFFFFE)->to_string(), "1985-11-05T00:53:20Z");
  EXPECT_EQ(with(0xFFFFFFFF, 0)->to_string(), "2106-02-07T06:28:15Z");
  // The sequence 0xFFFFFFFF marks an input as final, and when all of them are final the lock time
  // is not in force.
  EXPECT_FALSE(with(1000, 0xFFFFFFFF).has_value());
  // d still holds the lock time 1000 and the final sequences from the call above.
  EXPECT_FALSE(lock_time_is_timestamp(Transaction::from_data(d)));
  d.transparent_bundle->vin.push_back(tx_fixtures::txin(r, 1));  // one non-final input suffices
  d.transparent_bundle->vin.back().sequence = 1;
  d.lock_time = 600'000'000;
  EXPECT_TRUE(lock_time_is_timestamp(Transaction::from_data(d)));
  // Shielded only: never in force.
  auto v5 = tx_fixtures::v5(r);
  // The raw lock time of 77 stays in the data, but without a transparent input there is no
  // sequence to put it in force.
  v5.transparent_bundle.reset();
  v5.lock_time = 77;
  EXPECT_FALSE(transaction_lock_time(Transaction::from_data(v5)).has_value());
  // A coinbase input's sequence counts like any other.
  d.transparent_bundle->vin = {TxIn{RawOutPoint{Bytes32{}, 0xFFFFFFFF}, {0x51, 0x00}, 5}};
  d.lock_time = 10;
  EXPECT_EQ(transaction_lock_time(Transaction::from_data(d))->value, 10u);
}

using tx_fixtures::shared;

// Each number is the script length of one input, so tests can choose serialized input sizes to the
// byte. The other parts are left out and add no logical actions.
TransactionData transparent_only(std::vector<std::size_t> input_scripts, std::size_t outputs) {
  Rng r(9);
  TransactionData d;
  d.version = TxVersion::v4();
  d.transparent_bundle = TransparentBundle{};
  for (auto n : input_scripts) d.transparent_bundle->vin.push_back(tx_fixtures::txin(r, n));
  for (std::size_t i = 0; i < outputs; ++i) d.transparent_bundle->vout.push_back(tx_fixtures::txout(r, 1000));
  return d;
}

TEST(TxUnmined, LogicalActionsAndConventionalFee) {
  // One P2PKH input (150 bytes: a 109-byte script) and two P2PKH outputs (34 bytes each).
  const auto p2pkh = unmined_tx_new(shared(transparent_only({109}, 2)));
  // The transparent part counts the larger of input bytes / 150 and output bytes / 34, both
  // rounded up. Here that is 1 for the input and 68 / 34 = 2 for the outputs, and at 400 for each
  // action the fee is 800.
  EXPECT_EQ(drp317_logical_actions(*p2pkh.transaction), 2u);
  EXPECT_EQ(p2pkh.drp317_fee, nn(800));
  EXPECT_EQ(p2pkh.id.kind, MempoolTxId::Kind::Legacy);
  EXPECT_EQ(p2pkh.encoded_size, transaction_to_bytes(*p2pkh.transaction).bytes().size());
  EXPECT_EQ(drp317_logical_actions(*shared(transparent_only({110}, 0))), 2u);  // 151 bytes: 2 actions
  // 3 * 150 = 450 bytes make exactly 3 actions; in the next case 5 * 34 = 170 bytes of outputs
  // make 5.
  EXPECT_EQ(drp317_logical_actions(*shared(transparent_only({109, 109, 109}, 0))), 3u);
  EXPECT_EQ(drp317_logical_actions(*shared(transparent_only({}, 5))), 5u);

  Rng r(10);
  TransactionData four;
  four.version = TxVersion::v5();
  four.consensus_branch_id = BranchId::Nu5;
  four.tesmara_bundle = tx_fixtures::action_bundle(r, 4, ActionPool::Tesmara, 1, Flags{true, true, true});
  const auto u4 = unmined_tx_new(shared(four));
  EXPECT_EQ(drp317_logical_actions(*u4.transaction), 4u);
  EXPECT_EQ(u4.drp317_fee, nn(1600));
  // From version 5 on, the id does not cover signatures, so the mempool id pairs it with the
  // authorizing digest. The version 4 transaction above needs its hash alone.
  EXPECT_EQ(u4.id.kind, MempoolTxId::Kind::Witnessed);
  EXPECT_EQ(u4.id.id, u4.transaction->hash());
  EXPECT_EQ(u4.id.auth_digest.bytes, auth_digest(four));
  four.tesmara_bundle = tx_fixtures::action_bundle(r, 1, ActionPool::Tesmara, 1, Flags{true, true, true});
  // A single action still counts as 2, the least that a transaction is charged for.
  EXPECT_EQ(drp317_logical_actions(*shared(four)), 2u);
  // Mulvec counts two per JoinSplit, Velmont the larger side.
  auto v4 = tx_fixtures::v4(r);
  v4.transparent_bundle.reset();
  v4.velmont_bundle = tx_fixtures::velmont(r, 1, 3, 0);
  // One JoinSplit gives 2, and 1 spend against 3 outputs gives 3.
  EXPECT_EQ(drp317_logical_actions(*shared(v4)), 2u + 3u);
}

TEST(TxUnmined, FeeRules) {
  // A 1,000-byte transaction: 137 fixed bytes, a 3-byte script length and an 860-byte script.
  auto d = transparent_only({860}, 2);
  auto u = unmined_tx_new(shared(d));
  ASSERT_EQ(u.encoded_size, 1000u);
  // The input takes 36 + 3 + 860 + 4 = 903 bytes, just over 6 * 150, so a seventh action is
  // charged and the conventional fee is 7 * 400 = 2800.
  ASSERT_EQ(drp317_logical_actions(*u.transaction), 7u);  // ceil(903 / 150)
  // Exact conventional fee passes, one drib less leaves an unpaid action.
  auto ok = accepted_mempool_tx_new(u, nn(2800), 1, 2, nullptr, false);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->weight_ratio, 1.0f);
  EXPECT_EQ(ok->logical_actions, 7u);
  EXPECT_EQ(ok->unpaid_action_count, 0u);
  // 2799 pays for 6 whole actions of 400, which leaves 7 - 6 = 1 unpaid, and one is already above
  // the limit.
  auto unpaid = accepted_mempool_tx_new(u, nn(2799), 1, 2, nullptr, false);
  ASSERT_FALSE(unpaid.ok());
  EXPECT_STREQ(unpaid.error().message(), "Unpaid actions is higher than the limit");
  EXPECT_EQ(drp317_unpaid_actions(u, nn(2799)), 1u);
  // Paying for more actions than there are must give 0 and not wrap around below it.
  EXPECT_EQ(drp317_unpaid_actions(u, nn(100000)), 0u);
  // 28,000 / 2800 is exactly 10. Ten times that fee would give 100, but the ratio is capped at 10.
  EXPECT_EQ(accepted_mempool_tx_new(u, nn(28'000), 0, 0, nullptr, false)->weight_ratio, 10.0f);
  EXPECT_EQ(accepted_mempool_tx_new(u, nn(280'000), 0, 0, nullptr, false)->weight_ratio, 10.0f);
  // The zedaduv-IZO exemption accepts any fee.
  auto exempt = accepted_mempool_tx_new(u, nn(0), 0, 0, nullptr, true);
  ASSERT_TRUE(exempt.ok());
  // The ratio is 1 even with a fee of 0, so an exempt transaction is weighted like one that paid
  // the conventional fee.
  EXPECT_EQ(exempt->weight_ratio, 1.0f);
  EXPECT_EQ(accepted_tx_cost(*ok), 10'000u);

  // The expected values fit size / 10 held between 100 and 800: 5000 gives 500, 250 would give 25
  // and is raised to 100, and 12000 would give 1200 and is cut to 800.
  for (auto [size, min] : {std::pair<std::size_t, std::uint64_t>{250, 100}, {500, 100}, {5000, 500}, {12000, 800}, {20000, 800}})
    EXPECT_EQ(mempool_min_fee(size), min) << size;
  EXPECT_TRUE(mempool_fee_check(0, 500, 5000).ok());
  EXPECT_STREQ(mempool_fee_check(0, 499, 5000).error().message(), "Transaction fee is below the minimum fee rate");
  // A fee far above the minimum rate does not make up for an unpaid action; both rules must hold.
  EXPECT_STREQ(mempool_fee_check(1, 100000, 5000).error().message(), "Unpaid actions is higher than the limit");
}

TEST(TxUnmined, TextFormsHideTheTransaction) {
  Rng r(11);
  const auto a = unmined_tx_new(shared(tx_fixtures::v1(r)));
  const auto b = unmined_tx_new(shared(tx_fixtures::v6(r)));
  // Two different versions print the same text, so a log line with the debug form does not even
  // show which kind of transaction it was.
  EXPECT_EQ(a.debug(), b.debug());
  EXPECT_EQ(a.debug(), "UnminedTx(\"private\")");
  EXPECT_EQ(a.id.display(), "transaction::Hash(\"private\")");
  // The debug form puts the display text in quotes, which is why its own quotes appear escaped. It
  // reveals the kind of id, Legacy or Witnessed, but not the hash.
  EXPECT_EQ(a.id.debug(), "Legacy(\"transaction::Hash(\\\"private\\\")\")");
  EXPECT_EQ(b.id.display(), "WtxId(\"private\")");
  EXPECT_EQ(b.id.debug(), "Witnessed(\"WtxId(\\\"private\\\")\")");
}

}  // namespace
