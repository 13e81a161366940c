/*
 * Covers viewing keys as text, the resolving of address requests against the items a key holds,
 * and the search for a diversifier index that yields an address. The fixture derives one key set,
 * and the tests cut items out of copies of it to reach the partial cases. Results are compared
 * with direct dravo_keys calls, with literal messages or with a second route to the same value. No
 * database is involved. The enumerator Revision::R2 is what the comments and test names here call
 * revision 1.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace dravo_client_sqlite::wallet {
namespace viewing_keys_test {

using dravo_address::ContainerKind;
using dravo_address::Revision;
using testing::derive_keys;
using testing::test_seed;
using GK = AddressGenerationError::Kind;
using R = ReceiverRequirement;

class ViewingKeys : public ::testing::Test {
 protected:
  // Must stay above keys, whose initialiser uses it. Texts made for this network report themselves
  // as Regtest in the error messages below.
  const WalletNetwork network = testing::test_network();
  const testing::TestKeys keys = derive_keys(network, test_seed(0x11), 0);

  // Works on a copy, so the fixture's key stays whole. The transparent part is a variant and is
  // emptied by std::monostate, where the shielded parts are optionals that are reset.
  UnifiedIncomingViewingKey velmont_only() const {
    UnifiedIncomingViewingKey k = keys.uivk;
    k.tesmara.reset();
    k.transparent = std::monostate{};
    return k;
  }
  UnifiedIncomingViewingKey without_tesmara() const {
    UnifiedIncomingViewingKey k = keys.uivk;
    k.tesmara.reset();
    return k;
  }
};

// The "1" is the separator that ends the human-readable part. Including it makes the whole part
// match, so a longer one that merely starts with the same letters is refused.
bool has_prefix(const std::string& text, ContainerKind kind, Revision revision, NetworkType network) {
  const std::string hrp = std::string(dravo_address::container_hrp(kind, revision, network, false)) + "1";
  return text.rfind(hrp, 0) == 0;
}

TEST_F(ViewingKeys, StoredTextsDecodeOnlyForTheWalletsNetwork) {
  // Uses the same seed as the fixture's keys, so the two sets differ by network alone.
  const auto main_keys = derive_keys(WalletNetwork::main(), test_seed(0x11), 0);
  struct Case {
    WalletNetwork wallet;
    std::string text;
    // Selects the decoder: ufvk_from_encoding when true, uivk_from_encoding when false.
    bool full;
    std::string error;  // empty: decodes
  };
  // A mismatch message names the network of the text first and that of the wallet second: a
  // Regtest text read by a main wallet gives "Regtest but Main was expected".
  const Case cases[] = {
      {WalletNetwork::test(), main_keys.uivk_text, false, "Unified encoding is for network Main but Test was expected"},
      {WalletNetwork::main(), keys.ufvk_text, true, "Unified encoding is for network Regtest but Main was expected"},
      {WalletNetwork::main(), main_keys.ufvk_text, true, ""},
      {WalletNetwork::main(), main_keys.uivk_text, false, ""},
      {network, keys.uivk_text, false, ""},
      {network, "not a key", true, ""},  // the container's own parse error, whatever its text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Stays empty when the text decodes, so both decoders can share the checks below.
    std::optional<std::string> err;
    if (c.full) {
      auto r = ufvk_from_encoding(c.wallet, c.text);
      if (!r) err = r.error().message();
    } else {
      auto r = uivk_from_encoding(c.wallet, c.text);
      if (!r) err = r.error().message();
    }
    // This case has to come before the empty-error branch: its error field is empty as well, and
    // it would otherwise be taken for a text that decodes.
    if (c.text == "not a key") {
      EXPECT_TRUE(err.has_value());
    } else if (c.error.empty()) {
      EXPECT_FALSE(err.has_value()) << *err;
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(*err, c.error);
    }
  }
}

// Decoded keys are kept per text: a key decoded again is the same key, and only for the network it was
// decoded for; a text that does not decode fails every time.
TEST_F(ViewingKeys, ADecodedKeyIsGivenAgainOnlyForItsNetwork) {
  // No other test here uses seed 0x12, so in round 0 the text has not already been decoded by one
  // of them.
  const auto main_keys = derive_keys(WalletNetwork::main(), test_seed(0x12), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto key = ufvk_from_encoding(WalletNetwork::main(), main_keys.ufvk_text);
    ASSERT_TRUE(key.ok());
    // Parses the text independently of the kept keys. The two keys are then compared through their
    // encodings.
    auto direct = dravo_keys::parse_ufvk_for_network(WalletNetwork::main(), main_keys.ufvk_text);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(dravo_keys::encode_ufvk_for_network(*key, WalletNetwork::main(), Revision::R0).value(),
              dravo_keys::encode_ufvk_for_network(*direct, WalletNetwork::main(), Revision::R0).value());
    // Asked right after the same text was decoded for the main network: a key looked up by its
    // text alone would wrongly be returned here.
    auto elsewhere = ufvk_from_encoding(WalletNetwork::test(), main_keys.ufvk_text);
    ASSERT_FALSE(elsewhere.ok());
    EXPECT_EQ(elsewhere.error().message(), "Unified encoding is for network Main but Test was expected");
    EXPECT_FALSE(ufvk_from_encoding(WalletNetwork::main(), main_keys.ufvk_text.substr(1)).ok());
  }
}

TEST_F(ViewingKeys, InvalidVelmontItemNamesItsTypecode) {
  std::vector<dravo_address::FvkItem> items;
  // The container and its encoding accept these bytes, as the assertions below show. They are
  // refused once the item is read as a key, and the error then names typecode 2.
  items.push_back(dravo_address::FvkItem::velmont(std::vector<std::uint8_t>(128, 0xFF)));
  auto container = dravo_address::container_from_items(Revision::R0, std::move(items));
  ASSERT_TRUE(container);
  auto text = dravo_address::encode_ufvk(container.value(), network.network_type());
  ASSERT_TRUE(text);
  auto r = ufvk_from_encoding(network, text.value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Unified encoding contains invalid data for typecode 2");
}

TEST_F(ViewingKeys, AddressRequestsResolveAgainstTheKey) {
  // Transparent is the one item left. The next key adds an item of unknown type to it, and that
  // alone turns a request for everything available from satisfiable into a failure.
  UnifiedIncomingViewingKey transparent_only = keys.uivk;
  transparent_only.tesmara.reset();
  transparent_only.velmont.reset();
  UnifiedIncomingViewingKey transparent_with_unknown = transparent_only;
  transparent_with_unknown.unknown_data.push_back({0x77, {1, 2, 3}});
  UnifiedIncomingViewingKey empty;

  // The values stand in the order Tesmara, Velmont, transparent.
  const ReceiverRequirements require_tesmara{R::Require, R::Allow, R::Allow};
  // Holds the same values as require_velmont. The cases differ by the key: one lacks the Tesmara
  // item that is merely allowed, the other the Velmont item that is required.
  const ReceiverRequirements allow_tesmara{R::Allow, R::Require, R::Omit};
  const ReceiverRequirements require_velmont{R::Allow, R::Require, R::Omit};
  const ReceiverRequirements require_transparent{R::Allow, R::Allow, R::Require};
  struct Case {
    const char* name;
    UnifiedIncomingViewingKey key;
    AddressRequest request;
    std::optional<ReceiverRequirements> resolved;  // none: fails
    GK error = GK::NoSatisfiableReceiver;
    // Compared only when error is ReceiverTypeNotSupported; the expected values are 3 for Tesmara,
    // 2 for Velmont and 0 for transparent.
    std::uint32_t typecode = 0;
  };
  // Asking for everything available turns each item present into Require and each one absent into
  // Omit. Explicit requirements come back as given: allowing Tesmara on a key without it stays
  // Allow, while requiring a missing item fails with its typecode.
  const Case cases[] = {
      {"all, full key", keys.uivk, all_available_request(), ReceiverRequirements{R::Require, R::Require, R::Require}},
      {"all, Velmont only", velmont_only(), all_available_request(), ReceiverRequirements{R::Omit, R::Require, R::Omit}},
      {"all, transparent only", transparent_only, all_available_request(),
       ReceiverRequirements{R::Omit, R::Omit, R::Require}},
      {"all, transparent and unknown items", transparent_with_unknown, all_available_request(), std::nullopt},
      {"all, nothing", empty, all_available_request(), std::nullopt},
      {"require Tesmara without it", without_tesmara(), require_tesmara, std::nullopt, GK::ReceiverTypeNotSupported, 3},
      {"allow Tesmara without it", without_tesmara(), allow_tesmara, allow_tesmara},
      {"require Velmont without it", transparent_only, require_velmont, std::nullopt, GK::ReceiverTypeNotSupported, 2},
      {"require transparent without it", velmont_only(), require_transparent, std::nullopt,
       GK::ReceiverTypeNotSupported, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_address_request(c.key, c.request);
    if (c.resolved) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->tesmara, c.resolved->tesmara);
      EXPECT_EQ(r->velmont, c.resolved->velmont);
      EXPECT_EQ(r->p2pkh, c.resolved->p2pkh);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, c.error);
      if (c.error == GK::ReceiverTypeNotSupported) {
        EXPECT_EQ(r.error().value, c.typecode);
        EXPECT_EQ(r.error().message(), "Unified Address generation does not yet support receivers of type " +
                                           std::to_string(c.typecode) + ".");
      }
    }
  }
}

TEST_F(ViewingKeys, FindAddressSkipsIndexesWithoutAVelmontReceiver) {
  // Roughly half of all indexes carry no Velmont diversifier; walking a range must meet some.
  const UnifiedIncomingViewingKey shielded = velmont_only();
  bool skipped = false;
  // skipped stays false only if all sixteen indexes from 0 to 15 have a receiver. At about one
  // half each that is 1 chance in 65536, and the fixed seed makes the outcome the same on every
  // run.
  for (std::uint64_t start = 0; start < 16; ++start) {
    const auto j = dravo_keys::DiversifierIndex{velmont_crypto::DiversifierIndex::from_u64(start).bytes};
    auto found = find_address(shielded, j, all_available_request());
    ASSERT_TRUE(found) << found.error().message();
    const auto& [address, at] = found.value();
    EXPECT_GE(at, j);
    // Every index before the one found is refused for its Velmont receiver.
    for (auto k = j; k < at;) {
      // For a key with Velmont alone, the request for everything available resolves to exactly
      // these requirements, so this asks for the same address without the search.
      auto direct = dravo_keys::unified_address_at_index(shielded, k, ReceiverRequirements{R::Omit, R::Require, R::Omit});
      ASSERT_FALSE(direct);
      EXPECT_EQ(direct.error().kind, GK::InvalidVelmontDiversifierIndex);
      skipped = true;
      ASSERT_TRUE(k.increment());
    }
    // The way back: the index is recovered from the address and the key.
    EXPECT_EQ(address_diversifier_indexes(shielded, address), std::set<DiversifierIndex>{at});
  }
  EXPECT_TRUE(skipped) << "no index in the range lacked a Velmont receiver";

  // The last index of the space either works or the search runs out.
  auto last = dravo_keys::DiversifierIndex{velmont_crypto::DiversifierIndex::max().bytes};
  // There is no later index to move on to, so the result depends on this one alone and both
  // endings are valid.
  auto r = find_address(shielded, last, all_available_request());
  if (!r) {
    EXPECT_EQ(r.error().kind, GK::DiversifierSpaceExhausted);
  } else {
    EXPECT_EQ(r->second, last);
  }
}

TEST_F(ViewingKeys, DefaultAddressesAndTheirDiversifierIndexes) {
  auto from_ufvk = ufvk_default_address(keys.ufvk, all_available_request());
  auto from_uivk = uivk_default_address(keys.uivk, all_available_request());
  ASSERT_TRUE(from_ufvk);
  ASSERT_TRUE(from_uivk);
  EXPECT_EQ(from_ufvk->first, from_uivk->first);
  EXPECT_EQ(from_ufvk->second, from_uivk->second);
  // The full key has three items, so the address has to carry three receivers.
  EXPECT_TRUE(from_uivk->first.tesmara && from_uivk->first.velmont && from_uivk->first.transparent);

  // The address made at index 7 or after is found again at its own index, for both pools.
  const auto seven = dravo_keys::DiversifierIndex{velmont_crypto::DiversifierIndex::from_u64(7).bytes};
  // Leaving out the transparent receiver gives an address with one receiver from each shielded
  // pool. A set with a single index afterwards means that the two agree on it.
  auto at7 = find_address(keys.uivk, seven, ReceiverRequirements{R::Require, R::Require, R::Omit});
  ASSERT_TRUE(at7);
  EXPECT_EQ(address_diversifier_indexes(keys.uivk, at7->first), std::set<DiversifierIndex>{at7->second});

  // Another key owns none of its receivers.
  const auto other = derive_keys(network, test_seed(0x22), 0);
  // An address of another key gives an empty set.
  EXPECT_TRUE(address_diversifier_indexes(other.uivk, at7->first).empty());
}

TEST_F(ViewingKeys, TextsPreferRevisionZeroAndFallBackToRevisionOne) {
  const NetworkType nt = network.network_type();
  // Valid in both revisions: written in revision 0.
  auto f = encode_ufvk_string(keys.ufvk, network);
  ASSERT_TRUE(f);
  EXPECT_TRUE(has_prefix(f.value(), ContainerKind::Fvk, Revision::R0, nt));
  // Shows that the later revision would have worked too, so revision 0 above is a preference and
  // not the sole possibility.
  EXPECT_TRUE(encode_ufvk_revision(keys.ufvk, network, Revision::R2));
  auto back = ufvk_from_encoding(network, f.value());
  ASSERT_TRUE(back);
  // Containment in both directions stands for equality; one direction would miss an item lost or
  // added on the way.
  EXPECT_TRUE(dravo_keys::ufvk_contains(back.value(), keys.ufvk) && dravo_keys::ufvk_contains(keys.ufvk, back.value()));
  auto i = encode_uivk_string(keys.uivk, network);
  ASSERT_TRUE(i);
  EXPECT_TRUE(has_prefix(i.value(), ContainerKind::Ivk, Revision::R0, nt));
  EXPECT_EQ(i.value(), keys.uivk_text);

  // Metadata is not defined in revision 0: the key is written in revision 1.
  UnifiedFullViewingKey expiring = keys.ufvk;
  expiring.expiry_height = 5000;
  // Confirms that revision 0 really refuses this key, without which the fallback below would not
  // be exercised.
  ASSERT_FALSE(encode_ufvk_revision(expiring, network, Revision::R0));
  auto e = encode_ufvk_string(expiring, network);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE(has_prefix(e.value(), ContainerKind::Fvk, Revision::R2, nt));
  UnifiedIncomingViewingKey expiring_ivk = keys.uivk;
  expiring_ivk.expiry_height = 5000;
  auto ei = encode_uivk_string(expiring_ivk, network);
  ASSERT_TRUE(ei);
  EXPECT_TRUE(has_prefix(ei.value(), ContainerKind::Ivk, Revision::R2, nt));

  // Both revisions refuse a key without data items; revision 1's error is the one returned.
  UnifiedFullViewingKey nothing;
  // An expiry height is metadata, so this key still has no data item.
  nothing.expiry_height = 5000;
  auto r0 = encode_ufvk_revision(nothing, network, Revision::R0);
  auto r1 = encode_ufvk_revision(nothing, network, Revision::R2);
  ASSERT_FALSE(r0);
  ASSERT_FALSE(r1);
  // If both revisions gave the same error, the last comparison could not tell which of them was
  // returned.
  ASSERT_NE(r0.error(), r1.error());
  auto s = encode_ufvk_string(nothing, network);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), r1.error());
  // The network-kind form is the same operation.
  EXPECT_EQ(encode_ufvk_revision(keys.ufvk, nt, Revision::R0).value(), f.value());
}

}  // namespace viewing_keys_test
}  // namespace dravo_client_sqlite::wallet
