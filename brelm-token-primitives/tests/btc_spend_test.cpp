/*
 * Checks how BTC spends are hashed, read, verified, cached and built, working from two finished
 * spends that the fixture holds: a bare token bundle, and the same kind of bundle behind a section
 * of deposit rights. Most tests copy one of these byte strings, change a few bytes at computed
 * offsets, and compare the error's kind and text, which also pins the order of the verifier's
 * checks. The cache tests count verifications through a wrapped deposit-right verifier, and the
 * builder tests feed inputs that break one rule at a time. Each spend verifies only under its own
 * context, kContextA for the bare bundle and kContextR for the one with rights.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "brelm_token_primitives_test_support/btc_spend_fixture.hpp"
#include "platform/hex.hpp"

namespace brelm_token_primitives {
namespace {

using test::filled;
using test::kContextA;
using test::kContextR;
using test::spends;
using Bytes = std::vector<std::uint8_t>;

// Offsets inside a two-action token bundle.
constexpr std::size_t kFlagsAt = 1 + 2 * tesmara::kActionSize;
// Each offset builds on the one before, so a change to one field's size moves all the later ones.
// The count byte and two actions come first, then one flags byte, then the 8-byte value balance.
constexpr std::size_t kValueBalanceAt = kFlagsAt + 1;
constexpr std::size_t kProofAt = kValueBalanceAt + 8 + 32 + 3;
// The proof grows with the action count: 2720 + 2 * 2272 = 7264 bytes for two actions. These
// constants therefore fit two-action bundles only.
constexpr std::size_t kSignaturesAt = kProofAt + 2720 + 2 * 2272;
// One 64-byte spend signature per action comes before the binding signature.
constexpr std::size_t kBindingAt = kSignaturesAt + 2 * 64;
// The marker byte and the count byte come before it. Inside a right, the tests below rely on root
// at 0, nullifier at 32, value commitment at 64, a two-byte proof length at 96 and the proof from
// 98.
constexpr std::size_t kRightAt = 2;  // the first right of a rights section

// Cuts the one-right section off the front, so offsets such as kProofAt apply to the result
// directly. In the full spend they need btc_rights_section_size(1) added.
Bytes bundle_of_with_rights() {
  const Bytes& s = spends().with_rights;
  return Bytes(s.begin() + btc_rights_section_size(1), s.end());
}

// A rights section of `count` copies of the fixture's right, the i-th nullifier made distinct, then the bundle.
Bytes with_rights_section(std::size_t count, bool distinct = true) {
  const Bytes& s = spends().with_rights;
  Bytes out{kBtcRightsMarker, static_cast<std::uint8_t>(count)};
  for (std::size_t i = 0; i < count; ++i) {
    Bytes right(s.begin() + kRightAt, s.begin() + kRightAt + kBtcSpendRightSize);
    // Byte 32 is the first byte of the nullifier. XOR with i leaves copy 0 as it was and gives
    // each later copy another value, so the rights differ in that byte only and their proofs no
    // longer belong to them.
    if (distinct) right[32] ^= static_cast<std::uint8_t>(i);
    out.insert(out.end(), right.begin(), right.end());
  }
  const Bytes bundle = bundle_of_with_rights();
  out.insert(out.end(), bundle.begin(), bundle.end());
  return out;
}

TEST(BtcSpendHash, TokenPoolsHashLayout) {
  // Prefix, genesis hex, domain without length, then every item with its u64 length.
  Bytes stream;
  // The tag has 20 bytes, the zero byte adds one and the genesis hex 64, which makes the 85
  // asserted below.
  const std::string_view tag = "BRELM/token-pools/v1";
  stream.insert(stream.end(), tag.begin(), tag.end());
  stream.push_back(0);
  const std::string_view genesis = "014a8ad469ad3830cd915f7031d14dcfaf5d5e8d29f92dae437a1d77a7e7b2b8";
  stream.insert(stream.end(), genesis.begin(), genesis.end());
  ASSERT_EQ(stream.size(), 85u);
  const std::string_view domain = "Harvenel/sighash";
  stream.insert(stream.end(), domain.begin(), domain.end());
  const Bytes a{1, 2, 3};
  const Bytes b{};
  for (const Bytes* item : {&a, &b}) {
    const std::uint64_t n = item->size();
    // The length is written low byte first: item a gives 03 and seven zero bytes before 1, 2, 3.
    // The empty item b still adds eight zero bytes, so an empty item is not the same as no item.
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    stream.insert(stream.end(), item->begin(), item->end());
  }
  const std::span<const std::uint8_t> items[] = {a, b};
  EXPECT_EQ(token_pools_hash(domain, items), platform::sha256(stream));
  // An item boundary moved changes the hash.
  const Bytes a2{1, 2};
  const Bytes b2{3};
  const std::span<const std::uint8_t> moved[] = {a2, b2};
  EXPECT_NE(token_pools_hash(domain, moved), token_pools_hash(domain, items));
}

TEST(BtcSpendVerify, SpendWithoutRightsVerifiesForItsContextOnly) {
  const Bytes& s = spends().without_rights;
  ASSERT_EQ(s.size(), token_bundle_size(2));
  auto effects = verify_btc_spend(s, kContextA);
  ASSERT_TRUE(effects.ok()) << effects.error().message();
  EXPECT_TRUE(effects->rights.empty());
  EXPECT_EQ(effects->nullifiers.size(), 2u);
  EXPECT_EQ(effects->note_commitments.size(), 2u);
  EXPECT_EQ(effects->anchor, spends().funded.tree.root()->to_bytes());
  EXPECT_EQ(effects->value_balance, 0);
  // The spent note's nullifier is among the bundle's.
  EXPECT_NE(std::find(effects->nullifiers.begin(), effects->nullifiers.end(), spends().funded.record.nullifier),
            effects->nullifiers.end());
  // Reading checks no signature or proof, yet it must report exactly the effects that verification
  // returns, since callers may use either.
  EXPECT_EQ(*read_btc_spend_effects(s), *effects);
  // The bytes are untouched, so the refusal shows that the context is part of what the spend
  // signatures cover.
  EXPECT_EQ(verify_btc_spend(s, kContextR).error().message(), "invalid token spend signature");
}

TEST(BtcSpendVerify, SpendWithRightsVerifiesForItsContextOnly) {
  const Bytes& s = spends().with_rights;
  ASSERT_EQ(s.size(), btc_rights_section_size(1) + token_bundle_size(2));
  // The fixture's right carries a proof made by the fake prover, so the matching fake verifier has
  // to be passed in. Without the third argument the process's own deposit-right system is used, as
  // the refusal further down shows.
  auto effects = verify_btc_spend(s, kContextR, test::fake_verifier());
  ASSERT_TRUE(effects.ok()) << effects.error().message();
  ASSERT_EQ(effects->rights.size(), 1u);
  EXPECT_TRUE(std::equal(effects->rights[0].begin(), effects->rights[0].end(), s.begin() + kRightAt));
  // The deposit pays the new note: the bundle shows no value leaving the pool.
  EXPECT_EQ(effects->value_balance, 0);
  EXPECT_EQ(verify_btc_spend(s, kContextA, test::fake_verifier()).error().message(), "invalid token spend signature");
  // The process's deposit-right proof system refuses the stand-in's proof.
  EXPECT_EQ(verify_btc_spend(s, kContextR).error().message(), "invalid deposit-right proof");

  auto contents = read_private_pool_payload(s);
  ASSERT_TRUE(contents.ok()) << contents.error().message();
  EXPECT_EQ(contents->nullifiers, effects->nullifiers);
  ASSERT_EQ(contents->deposit_rights.size(), 1u);
  // The pool payload keeps only the first 64 bytes of a right, its root and nullifier, and leaves
  // out the commitment and the proof.
  EXPECT_EQ(contents->deposit_rights[0], Bytes(s.begin() + kRightAt, s.begin() + kRightAt + 64));
}

TEST(BtcSpendRead, RefusalsOfMalformedBytes) {
  const Bytes bundle = spends().without_rights;
  auto edit = [&](std::size_t at, std::uint8_t value) {
    Bytes b = bundle;
    b[at] = value;
    return b;
  };
  Bytes nine_actions = bundle;
  nine_actions[0] = 9;
  Bytes zero_actions = bundle;
  zero_actions[0] = 0;
  Bytes short_bundle(bundle.begin(), bundle.end() - 1);
  Bytes long_bundle = bundle;
  long_bundle.push_back(0);
  Bytes same_nullifier = bundle;
  // An action's nullifier starts 32 bytes into the action, after the bundle's count byte. Copying
  // the first action's nullifier over the second's leaves every length and flag valid, so only the
  // duplicate check can refuse.
  std::memcpy(same_nullifier.data() + 1 + tesmara::kActionSize + 32, same_nullifier.data() + 1 + 32, 32);
  Bytes bad_length = with_rights_section(1);
  // Only the low byte of the little-endian length changes. With the high byte left at 0x10 it
  // reads 0x109F, which is 4255.
  bad_length[kRightAt + 96] = 0x9F;  // 4255
  Bytes truncated = with_rights_section(1);
  // Ends one byte before the single announced right is complete, with no bundle after it.
  truncated.resize(2 + kBtcSpendRightSize - 1);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view kind;
    std::string message;  // what the node's rejection shows
  };
  // Each input is malformed in a way that an earlier check lets through, so the expected kind also
  // fixes the order of the checks. For the flags, 0x03 clears bit 2 and is a known but refused
  // shape, while 0x0F sets bit 3 and already fails in the decoder.
  const Case cases[] = {
      {"empty input", {}, "BundleEncoding", "failed to fill whole buffer"},
      {"over the size limit", Bytes(kMaxBtcSpendSize + 1, 0), "OversizedSpend", "oversized BTC spend"},
      {"marker only", {kBtcRightsMarker}, "MissingRightCount", "missing BTC right count"},
      {"zero rights", {kBtcRightsMarker, 0}, "InvalidRightCount", "invalid BTC right count"},
      {"nine rights", {kBtcRightsMarker, 9}, "InvalidRightCount", "invalid BTC right count"},
      {"rights cut short", truncated, "TruncatedRights", "truncated BTC spend rights"},
      {"two rights, one nullifier", with_rights_section(2, false), "NoncanonicalRight", "duplicate or noncanonical BTC spend right"},
      {"proof length 4255", bad_length, "NoncanonicalRight", "duplicate or noncanonical BTC spend right"},
      {"no actions", zero_actions, "InvalidActionCount", "invalid token action count"},
      {"nine actions", nine_actions, "InvalidActionCount", "invalid token action count"},
      {"one byte short", short_bundle, "NoncanonicalBundleSize", "noncanonical token bundle size"},
      {"one byte long", long_bundle, "NoncanonicalBundleSize", "noncanonical token bundle size"},
      {"cross-address flag clear", edit(kFlagsAt, 0x03), "UnexpectedBundleShape", "unexpected token bundle flags, version or trailing data"},
      {"unknown flag bit", edit(kFlagsAt, 0x0F), "BundleEncoding", "invalid Tesmara flags"},
      {"repeated nullifier", same_nullifier, "DuplicateNullifier", "duplicate token nullifier"},
  };
  for (const Case& c : cases) {
    auto r = read_btc_spend_effects(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().name(), c.kind) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // The verifier reads first: the same refusal.
    EXPECT_EQ(verify_btc_spend(c.bytes, kContextA).error().debug(), r.error().debug()) << c.name;
  }
  // The size limit itself is accepted by the rights reader.
  Bytes at_limit(kMaxBtcSpendSize, 0);
  EXPECT_TRUE(read_btc_spend_rights(at_limit).ok());
  // A count of eight passes the count check (the builder never makes it); its section alone is over the limit.
  Bytes eight{kBtcRightsMarker, 8};
  // Holds room for seven rights where the count announces eight. The error is then TruncatedRights
  // and not InvalidRightCount, which shows that the count itself was accepted.
  eight.resize(2 + 7 * kBtcSpendRightSize);
  EXPECT_TRUE(read_btc_spend_rights(eight).error().is<btc_spend_error::TruncatedRights>());
}

TEST(BtcSpendVerify, RefusalsOfTamperedBytes) {
  const Bytes plain = spends().without_rights;
  const Bytes rights = spends().with_rights;
  const std::size_t r_bundle = btc_rights_section_size(1);
  // Takes its bytes by value, so each case starts from an untouched copy and differs from the
  // valid spend in a single bit.
  auto flip = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  // A value commitment that cancels the bundle's own binding key.
  Bytes cancelling = rights;
  {
    const auto bundle = read_token_bundle(bundle_of_with_rights()).value();
    const auto own = tesmara::ValueCommitment::from_bytes(tesmara::binding_verification_key(bundle).bytes().bytes).value;
    // The binding key of a spend with rights adds the rights' commitments to the bundle's own key.
    // With a commitment of minus that key the sum is the identity, for which a signature would
    // prove nothing about the balance.
    const Bytes32 negated = (tesmara::ValueCommitment() - own).to_bytes();
    std::memcpy(cancelling.data() + kRightAt + 64, negated.data(), 32);
  }
  Bytes not_a_point = rights;
  std::memset(not_a_point.data() + kRightAt + 64, 0xFF, 32);
  // A right that can never verify, in a spend whose bundle proof is broken as well: the bundle's
  // signatures over the payment digest are checked first, and that digest holds the right's bytes.
  Bytes noncanonical_root = flip(rights, r_bundle + kProofAt + 500);
  std::memset(noncanonical_root.data() + kRightAt, 0xFF, 32);
  Bytes noncanonical_nullifier = flip(rights, r_bundle + kProofAt + 500);
  std::memset(noncanonical_nullifier.data() + kRightAt + 32, 0xFF, 32);

  struct Case {
    const char* name;
    Bytes bytes;
    Bytes32 context;
    std::string_view kind;
    std::string message;
  };
  // The kinds pin the verifier's order. A bad commitment or an identity key is reported although
  // the changed right also spoils the signed digest, so both are checked before the signatures.
  // The signatures come before the proofs. Flipping a byte of either proof still passes the
  // signatures, so proof bytes are not part of the signed digest.
  const Case cases[] = {
      {"spend signature", flip(plain, kSignaturesAt + 40), kContextA, "InvalidSpendSignature", "invalid token spend signature"},
      {"value balance", flip(plain, kValueBalanceAt), kContextA, "InvalidSpendSignature", "invalid token spend signature"},
      {"binding signature", flip(plain, kBindingAt + 40), kContextA, "InvalidBindingSignature", "invalid token binding signature"},
      {"bundle proof", flip(plain, kProofAt + 500), kContextA, "InvalidProof", "invalid token Vird2 proof"},
      {"right's proof", flip(rights, kRightAt + 98 + 7), kContextR, "DepositRight", "invalid deposit-right proof"},
      {"right's root", flip(rights, kRightAt), kContextR, "InvalidSpendSignature", "invalid token spend signature"},
      {"right's commitment not a point", not_a_point, kContextR, "InvalidValueCommitment", "invalid BTC value commitment"},
      {"right's root noncanonical", noncanonical_root, kContextR, "InvalidSpendSignature", "invalid token spend signature"},
      {"right's nullifier noncanonical", noncanonical_nullifier, kContextR, "InvalidSpendSignature", "invalid token spend signature"},
      {"commitment cancelling the bundle", cancelling, kContextR, "IdentityBindingKey", "identity BTC binding key"},
      {"binding signature with rights", flip(rights, r_bundle + kBindingAt + 3), kContextR,
       "InvalidBindingSignature", "invalid token binding signature"},
  };
  for (const Case& c : cases) {
    auto r = verify_btc_spend(c.bytes, c.context, test::fake_verifier());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().name(), c.kind) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // Tampering never touches what a reader takes for well formed.
    EXPECT_TRUE(read_btc_spend_effects(c.bytes).ok()) << c.name;
  }
}

TEST(BtcSpendCache, SharesSuccessesAndNeverKeepsFailures) {
  std::size_t calls = 0;
  // The wrapper counts how often the cache really reaches the deposit-right check. The cache's own
  // counter is compared with it below, so a wrong counter cannot hide a repeated verification.
  BtcSpendVerificationCache cache([&](const DepositRightPublicBytes& p, const Bytes32& b, std::span<const std::uint8_t> proof) {
    ++calls;
    return test::fake_verifier()(p, b, proof);
  });
  const Bytes& s = spends().with_rights;
  auto first = cache.verify(s, kContextR);
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = cache.verify(s, kContextR);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(cache.verifications_run(), 1u);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(cache.completed(), 1u);

  // Another context is another entry, and a failure is verified again on every call.
  EXPECT_FALSE(cache.verify(s, kContextA).ok());
  EXPECT_FALSE(cache.verify(s, kContextA).ok());
  // One run for the success and one for each of the two failures. The size stays at 1 because
  // neither failure leaves an entry behind.
  EXPECT_EQ(cache.verifications_run(), 3u);
  EXPECT_EQ(cache.size(), 1u);

  // An oversized spend is refused before it is counted as a verification, so the counter stays at
  // 3.
  EXPECT_EQ(cache.verify(Bytes(kMaxBtcSpendSize + 1, 0), kContextR).error().message(), "oversized BTC spend");
  EXPECT_EQ(cache.verifications_run(), 3u);
  EXPECT_EQ(verify_btc_spend_cached(spends().without_rights, kContextA).ok(), true);
}

TEST(BtcSpendCache, ConcurrentCallersOfOneSpendShareOneVerification) {
  // Atomic because the counter is raised on whichever thread ends up verifying, while the others
  // may be running too.
  std::atomic<std::size_t> calls{0};
  BtcSpendVerificationCache cache([&](const DepositRightPublicBytes& p, const Bytes32& b, std::span<const std::uint8_t> proof) {
    ++calls;
    return test::fake_verifier()(p, b, proof);
  });
  const Bytes& s = spends().with_rights;
  // Whichever way the threads interleave, each either waits for the one running entry or finds it completed.
  std::vector<std::thread> threads;
  std::atomic<std::size_t> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (cache.verify(s, kContextR).ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6u);
  EXPECT_EQ(calls.load(), 1u);
  EXPECT_EQ(cache.verifications_run(), 1u);
  EXPECT_EQ(cache.completed(), 1u);
}

TEST(BtcSpendCache, OldestCompletedEntryLeavesFirst) {
  // With room for one completed entry, each new success pushes out the one before it.
  BtcSpendVerificationCache cache(test::fake_verifier(), 1);
  ASSERT_TRUE(cache.verify(spends().without_rights, kContextA).ok());
  ASSERT_TRUE(cache.verify(spends().with_rights, kContextR).ok());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.verifications_run(), 2u);
  // The first spend was dropped: verified again; the second is still a hit.
  ASSERT_TRUE(cache.verify(spends().without_rights, kContextA).ok());
  EXPECT_EQ(cache.verifications_run(), 3u);
  // The rerun just above stored this spend again in place of the other one, so this call is
  // answered from the cache and the count stays at 3.
  ASSERT_TRUE(cache.verify(spends().without_rights, kContextA).ok());
  EXPECT_EQ(cache.verifications_run(), 3u);
}

TEST(BtcSpendCache, SpendsBeyondThePendingLimitBypassTheCache) {
  // One spend is held inside its deposit-right check while another arrives: with a pending limit of zero
  // the second finds one entry pending already and is verified without entering the table.
  std::promise<void> entered, release;
  // A shared_future can be copied, which keeps the lambda below copyable. A plain future can only
  // be moved.
  auto release_future = release.get_future().share();
  BtcSpendVerificationCache cache(
      [&, release_future](const DepositRightPublicBytes& p, const Bytes32& b, std::span<const std::uint8_t> proof) {
        // A promise accepts one value only, and a second call here would throw. This works because
        // the other spend in the test has no rights and so never reaches this callback.
        entered.set_value();
        release_future.wait();
        return test::fake_verifier()(p, b, proof);
      },
      BtcSpendVerificationCache::kCompletedCapacity, 0);
  // The held spend finds nothing pending and enters the table even with a limit of zero. The limit
  // counts the entries already there, not the one arriving.
  std::thread held([&] { EXPECT_TRUE(cache.verify(spends().with_rights, kContextR).ok()); });
  // Waiting here makes sure that the first entry is pending before the second spend arrives.
  // Without it the second might finish first and be cached.
  entered.get_future().wait();
  // These are EXPECT and not ASSERT for a reason: an ASSERT would return while the thread is still
  // joinable, and destroying such a thread ends the process.
  EXPECT_TRUE(cache.verify(spends().without_rights, kContextA).ok());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.completed(), 0u);
  release.set_value();
  held.join();
  EXPECT_EQ(cache.completed(), 1u);
  // The spend that went around the table is still counted as a verification, although its result
  // was not kept.
  EXPECT_EQ(cache.verifications_run(), 2u);
}

TEST(BtcSpendBuilder, RefusalsBeforeAnyProof) {
  const auto& acc = spends().acc;
  test::MemoryTokenTree empty;
  const TokenOutput out[] = {{acc.bob_receiver, 5'000}};
  // No private notes are spent, so the rights alone must pay the output of 5,000. The empty tree
  // is enough for that.
  const BtcBundleInputs inputs{acc.alice_key, &empty, {}, out};
  const auto prover = test::fake_prover();
  std::vector<DepositRightWitness> one{test::right_witness(3, 5'000)};
  // The two amounts add up to 5,000 and would balance, so only the repeated deposit can be the
  // cause of the refusal.
  std::vector<DepositRightWitness> same{test::right_witness(3, 2'500), test::right_witness(3, 2'500)};
  std::vector<DepositRightWitness> eight;
  std::vector<DepositRightWitness> six;
  // Seeds 16 apart give different deposits, so the duplicate check does not fire in place of the
  // count or size check.
  for (std::uint8_t i = 0; i < 8; ++i) eight.push_back(test::right_witness(static_cast<std::uint8_t>(16 * i), 1));
  for (std::uint8_t i = 0; i < 6; ++i) six.push_back(test::right_witness(static_cast<std::uint8_t>(16 * i), 1));
  struct Case {
    const char* name;
    std::vector<DepositRightWitness> rights;
    std::int64_t balance;
    std::string message;
  };
  // Private inputs minus outputs must equal the public balance. Six rights of 1 against an output
  // of 5,000 need 6 - 5'000 = -4,994, so that case balances and fails on size alone. The count and
  // range cases do not balance either, which shows that those checks run first.
  const Case cases[] = {
      {"no rights", {}, 0, "invalid BTC right count"},
      {"eight rights", eight, 0, "invalid BTC right count"},
      {"one deposit twice", same, 0, "duplicate BTC spend right"},
      {"balance above the supply", one, kMaxBtcAmount + 1, "invalid public BTC balance"},
      {"balance below minus the supply", one, -kMaxBtcAmount - 1, "invalid public BTC balance"},
      {"balance off by one", one, 1, "private BTC inputs and outputs do not balance"},
      {"six rights and two actions", six, 6 - 5'000, "oversized BTC payment"},
  };
  for (const Case& c : cases) {
    auto r = build_btc_spend_with_rights(inputs, 0, c.rights, c.balance, kContextR, prover);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // The bundle's own refusals come through.
  const TokenOutput zero[] = {{acc.bob_receiver, 0}};
  EXPECT_EQ(build_btc_spend_with_rights({acc.alice_key, &empty, {}, zero}, 0, one, 0, kContextR, prover).error().message(),
            "invalid private token output value");
  // The process's proof system decodes the witness first: a sibling above the field modulus.
  const DepositRightWitness noncanonical[] = {test::right_witness(0x50, 5'000)};
  EXPECT_EQ(build_btc_spend_with_rights(inputs, 0, noncanonical, 0, kContextR).error().message(), "noncanonical deposit-right field");
  // Both keep the kind of the part that refused.
  EXPECT_EQ(build_btc_spend_with_rights({acc.alice_key, &empty, {}, zero}, 0, one, 0, kContextR, prover).error().debug(),
            "Bundle(InvalidOutputValue)");
  EXPECT_EQ(build_btc_spend_with_rights(inputs, 0, noncanonical, 0, kContextR).error().debug(),
            "DepositRight(NoncanonicalField)");
}

TEST(BtcSpendBuilder, RefusalsAfterTheBundleProof) {
  const auto& acc = spends().acc;
  test::MemoryTokenTree empty;
  const TokenOutput out[] = {{acc.bob_receiver, 5'000}};
  const BtcBundleInputs inputs{acc.alice_key, &empty, {}, out};
  const DepositRightWitness one[] = {test::right_witness(3, 5'000)};
  // A spend count beyond the spends the bundle holds.
  EXPECT_EQ(build_btc_spend_with_rights(inputs, 1, one, 0, kContextR, test::fake_prover()).error().message(),
            "missing private BTC spend");
  // A proof system whose proofs have another length.
  DepositRightProver short_proofs = test::fake_prover();
  // Only the prove function is replaced and the rest of the fake prover stays. The result is one
  // byte short, and the builder must notice this itself before it places the proof in a right with
  // a fixed size.
  short_proofs.prove = [](const DepositRightWitness&, const Bytes32&) -> platform::Result<Bytes, DepositRightError> {
    return Bytes(kDepositRightProofSize - 1, 0);
  };
  EXPECT_EQ(build_btc_spend_with_rights(inputs, 0, one, 0, kContextR, short_proofs).error().message(),
            "unexpected BTC right proof length");
}

}  // namespace
}  // namespace brelm_token_primitives
