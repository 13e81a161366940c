/*
 * Tests how unified addresses are generated from an incoming viewing key: which receivers each
 * kind of request yields, which error comes back when one cannot be made, and how a walk over
 * transparent indexes behaves. The tests share one account derived from a fixed seed, and find a
 * valid and an invalid Velmont diversifier index by search, so no index is written in by hand.
 * Expected transparent addresses are derived directly from the transparent keys and compared with
 * the generated ones.
 */
#include "dravo_keys/address_generation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace dravo_keys;
using GK = AddressGenerationError::Kind;
using R = ReceiverRequirement;
using Bytes = std::vector<std::uint8_t>;
namespace dt = dravo_transparent;

struct Account {
  UnifiedSpendingKey usk;
  UnifiedFullViewingKey ufvk;
  UnifiedIncomingViewingKey uivk;
};

const Account& account() {
  // Built once on first use and shared by the tests, so they must copy a key before changing it.
  // The seed has 32 bytes, the shortest length that usk_from_seed accepts.
  static const Account a = [] {
    auto usk = usk_from_seed(WalletNetwork::test(), Bytes(32, 0x33), 0).value();
    auto f = usk_to_ufvk(usk);
    auto i = ufvk_to_uivk(f);
    return Account{std::move(usk), std::move(f), std::move(i)};
  }();
  return a;
}

DiversifierIndex di(std::uint64_t v) {
  DiversifierIndex d;
  // Little-endian into the first 8 bytes: 0x80000000 sets byte 3 to 0x80.
  for (int k = 0; k < 8; ++k) d.bytes[k] = static_cast<std::uint8_t>(v >> (8 * k));
  return d;
}

// The first index from 0 whose Velmont diversifier is invalid, and the first valid one.
std::pair<DiversifierIndex, DiversifierIndex> velmont_indexes() {
  std::optional<DiversifierIndex> bad, good;
  const auto& v = *account().uivk.velmont;
  // Runs until one index of each sort is seen. Since it counts up from 0, good is also the lowest
  // valid index, which the find_unified_address check relies on.
  for (std::uint64_t i = 0; !bad || !good; ++i) {
    velmont_crypto::DiversifierIndex j;
    // The two DiversifierIndex types are distinct, so the bytes are copied across.
    j.bytes = di(i).bytes;
    if (velmont_crypto::velmont_dk_diversifier(v.dk, j)) {
      if (!good) good = di(i);
    } else if (!bad) {
      bad = di(i);
    }
  }
  return {*bad, *good};
}

TEST(AddressGeneration, AllAvailableKeysAndCustomRequests) {
  const auto& key = account().uivk;
  const auto [bad, good] = velmont_indexes();
  auto full = unified_address_at_index(key, good, AllAvailableKeys{});
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_TRUE(full.value().tesmara && full.value().velmont && full.value().transparent);

  auto invalid = unified_address_at_index(key, bad, AllAvailableKeys{});
  ASSERT_FALSE(invalid.ok());
  // AllAvailableKeys does not quietly drop a receiver: the invalid Velmont index fails the whole
  // request.
  EXPECT_EQ(invalid.error().kind, GK::InvalidVelmontDiversifierIndex);
  // Same bad index, but Velmont is only allowed and not required, so the address is made without
  // it.
  auto tesmara_only = unified_address_at_index(key, bad, new_receiver_requirements(R::Require, R::Allow, R::Omit));
  ASSERT_TRUE(tesmara_only.ok());
  EXPECT_TRUE(tesmara_only.value().tesmara && !tesmara_only.value().velmont && !tesmara_only.value().transparent);

  // find_unified_address skips to the first valid Velmont diversifier.
  auto found = find_unified_address(key, di(0), AllAvailableKeys{});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value().second, good);  // the first valid index from 0
  // Asking for the returned index directly must give the same address, which ties the two halves
  // of the result together.
  auto direct = unified_address_at_index(key, found.value().second, AllAvailableKeys{});
  EXPECT_TRUE(direct.ok());
  EXPECT_TRUE(direct.value() == found.value().first);

  // Index 2^31 cannot carry a transparent receiver.
  const auto big = di(0x80000000ull);
  // Transparent child indexes are non-hardened and end at 2^31 - 1, so requiring that receiver at
  // 2^31 has to fail.
  auto req = unified_address_at_index(key, big, new_receiver_requirements(R::Require, R::Omit, R::Require));
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(req.error().kind, GK::InvalidTransparentChildIndex);
  EXPECT_EQ(req.error().message(), "Child index 2147483648 does not generate a valid transparent receiver");
  // Allow instead of Require turns the same index into a success without the transparent receiver.
  auto allow = unified_address_at_index(key, big, new_receiver_requirements(R::Require, R::Omit, R::Allow));
  ASSERT_TRUE(allow.ok());
  EXPECT_FALSE(allow.value().transparent);

  // A request that omits both shielded receivers is refused when it is built, before any key is
  // involved.
  EXPECT_THROW(new_receiver_requirements(R::Omit, R::Omit, R::Require), platform::Panic);
}

TEST(AddressGeneration, TransparentOnlyKeys) {
  UnifiedIncomingViewingKey t;
  t.transparent = account().uivk.transparent;
  auto a = unified_address_at_index(t, di(3), AllAvailableKeys{});
  ASSERT_TRUE(a.ok());
  // A key with only a transparent part can still answer AllAvailableKeys, although the result has
  // no shielded receiver.
  EXPECT_TRUE(a.value().transparent && !a.value().has_shielded());
  EXPECT_EQ(a.value().transparent,
            dt::transparent_address_from_pubkey(std::get<dt::TransparentIncomingViewingKey>(t.transparent),
                                                NonHardenedChildIndex::from_u32(3))
                .value());
  // One unknown item is enough to change the outcome for the same key, index and request.
  t.unknown_data = {{0x09, Bytes(20, 1)}};
  EXPECT_EQ(unified_address_at_index(t, di(3), AllAvailableKeys{}).error().kind, GK::NoSatisfiableReceiver);
  UnifiedIncomingViewingKey empty;
  EXPECT_EQ(unified_address_at_index(empty, di(0), AllAvailableKeys{}).error().message(),
            "The address request permits no receiver that this Unified Viewing Key can provide.");
  UnifiedIncomingViewingKey no_t = account().uivk;
  no_t.transparent = std::monostate{};
  // The shielded parts are present and allowed, but they do not make up for a required receiver
  // whose key is missing.
  EXPECT_EQ(unified_address_at_index(no_t, di(0), new_receiver_requirements(R::Allow, R::Allow, R::Require)).error().kind,
            GK::NoSatisfiableReceiver);
  // Starting from a transparent index needs the transparent key itself, so the error names the
  // missing typecode.
  EXPECT_EQ(unified_address_at_transparent_index(no_t, AllAvailableKeys{}, NonHardenedChildIndex::zero()).error().message(),
            "The Unified Viewing Key does not contain a key for typecode 0.");
}

TEST(AddressGeneration, ScopedTransparentWalk) {
  const auto acct = std::get<dt::TransparentAccountPubKey>(account().ufvk.transparent);
  // Derived separately from the account key, to check the walk against addresses it did not
  // produce.
  const auto internal = dt::derive_transparent_internal_ivk(acct).value();
  // The range is half-open: 0 to 3 yields indexes 0, 1 and 2, then nothing.
  ScopedTransparentAddresses walk(acct, account().uivk, AllAvailableKeys{}, dt::TransparentKeyScope::INTERNAL, 0, 3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto step = walk.next_scoped_transparent_address();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->first.value(), i);
    ASSERT_TRUE(step->second.ok());
    EXPECT_EQ(step->second.value().transparent,
              dt::transparent_address_from_pubkey(internal, NonHardenedChildIndex::from_u32(i)).value());
  }
  EXPECT_FALSE(walk.next_scoped_transparent_address());

  ScopedTransparentAddresses custom(acct, account().uivk, AllAvailableKeys{}, *dt::TransparentKeyScope::custom(3), 5, 9);
  auto first = custom.next_scoped_transparent_address();
  ASSERT_TRUE(first);
  // An unsupported scope does not end the walk or throw: the step still carries its index, and the
  // error sits in its second half.
  EXPECT_EQ(first->first.value(), 5u);
  EXPECT_EQ(first->second.error().message(), "Key scope TransparentKeyScope(3) is not supported for key derivation");

  // Start equal to end is an empty range, so even the first call yields nothing.
  ScopedTransparentAddresses empty(acct, account().uivk, AllAvailableKeys{}, dt::TransparentKeyScope::EXTERNAL, 4, 4);
  EXPECT_FALSE(empty.next_scoped_transparent_address());

  // External steps carry the unified address of the same index.
  const auto [bad, good] = velmont_indexes();
  // A valid Velmont index is needed because the request is AllAvailableKeys, which fails at an
  // invalid one.
  const auto good_index = drp32::diversifier_index_to_child_index(good)->value();
  ScopedTransparentAddresses ext(acct, account().uivk, AllAvailableKeys{}, dt::TransparentKeyScope::EXTERNAL, good_index,
                                 good_index + 1);
  auto step = ext.next_scoped_transparent_address();
  ASSERT_TRUE(step && step->second.ok());
  EXPECT_EQ(step->second.value().unified->transparent, step->second.value().transparent);
}

}  // namespace
