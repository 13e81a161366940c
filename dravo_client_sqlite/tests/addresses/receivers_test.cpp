// Reads over the address book: exposed addresses, the owner of an address, the metadata of a
// transparent receiver, the receiver listing, and the transparent data requests.
#include <gtest/gtest.h>

#include "../accounts/store_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/handout.hpp"
#include "dravo_client_sqlite/wallet/addresses/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/transparent.hpp"
#include "dravo_client_sqlite/wallet/transparent/data_requests.hpp"
#include "wallet/transparent/gap_limits.hpp"
#include "dravo_client_sqlite/wallet/transparent/receivers.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace dravo_client_sqlite::testing {
namespace receivers_test {

namespace dt = dravo_transparent;
using R = dravo_keys::ReceiverRequirement;
using wallet::UnifiedAddress;

// Reads the receiver text cached in an address row and decodes it for the fixture's network. Both
// results are dereferenced at once, so the row must exist and hold a decodable receiver.
dt::TransparentAddress stored_receiver(AccountStoreFixture& f, std::int64_t row) {
  auto text = f.conn().query_value<std::string>(
      "SELECT cached_transparent_receiver_address FROM addresses WHERE id = :id", {{":id", row}});
  return *dt::decode_transparent_address(f.network(), *text);
}

TEST(AddressQueries, ExposedAddressesInExposureOrder) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(70, 10);
  // The second account has an exposed default address too. It must not turn up in the listing for
  // the first, which is what the count of four checks.
  const wallet::Account b = f.add_derived(71, 10);
  // Two more exposed at the same height, one at a lower one; unexposed gap rows never appear.
  ASSERT_TRUE(f.conn().execute("UPDATE addresses SET exposed_at_height = 5 WHERE account_id = :a AND key_scope = 0 "
                               "AND transparent_child_index IN (6, 8)",
                               {{":a", a.id}}).ok());
  ASSERT_TRUE(f.conn().execute("UPDATE addresses SET exposed_at_height = 3 WHERE account_id = :a AND key_scope = 1 "
                               "AND transparent_child_index = 4",
                               {{":a", a.id}}).ok());
  auto listed = wallet::list_exposed_addresses(f.conn(), f.network(), a.uuid);
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  std::vector<std::string> seen;
  for (const auto& e : *listed) {
    const bool transparent = std::holds_alternative<dt::TransparentAddress>(e.address);
    // Each entry becomes a short text made of the child index, 't' for a bare transparent address
    // or 'u' for another kind, and the scope if one is given. Internal index 4 thus reads
    // "4tTransparentKeyScope::INTERNAL".
    seen.push_back(std::to_string(drp32::diversifier_index_to_child_index(e.index)->value()) + (transparent ? "t" : "u") +
                   (e.scope ? e.scope->debug() : ""));
  }
  // Internal 4 (a plain transparent address) at 3, then 6 and 8 at 5, then the default address at 11.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "4tTransparentKeyScope::INTERNAL");
  // Indexes 6 and 8 share height 5, so the child index has to decide their order.
  EXPECT_EQ(seen[1], "6u");
  EXPECT_EQ(seen[2], "8u");
  // The index of the default address depends on the key, so only the end of the text is compared.
  // A final 'u' also shows that no scope was attached.
  EXPECT_EQ(seen[3].back(), 'u');

  // An account that is not in the store gives an empty list, not an error.
  auto none = wallet::list_exposed_addresses(f.conn(), f.network(), test_uuid(0x55));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  (void)b;
}

TEST(AddressQueries, TransparentKeyScopeNeedsATransparentReceiver) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(74), 0);
  // The three requirements stand for Tesmara, Velmont and transparent, in that order. Omitting the
  // last gives a unified address that has no transparent receiver by construction. The search
  // starts from an index taken from the clock and returns the address together with the index it
  // settled on.
  auto shielded = wallet::find_address(keys.uivk, wallet::clock_diversifier_index(std::chrono::system_clock::now()),
                                       dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Omit));
  ASSERT_TRUE(shielded.ok());
  const UnifiedAddress ua = shielded->first;
  ASSERT_FALSE(ua.transparent.has_value());
  const wallet::Account a = f.add_derived(75, 10);
  const auto receiver = stored_receiver(f, f.address_row(a.id, 0, 5));
  struct Case {
    const char* what;
    wallet::WalletAddress address;
    bool accepted;
  };
  // The first two cases have no transparent part for a key scope to describe. The third is the
  // control which shows that the scope itself is acceptable.
  for (const Case& c : {Case{"unified without transparent receiver", wallet::WalletAddress(ua), false},
                        Case{"Velmont address", wallet::WalletAddress(*ua.velmont), false},
                        Case{"transparent address", wallet::WalletAddress(receiver), true}}) {
    SCOPED_TRACE(c.what);
    // All cases use the same diversifier index, so the kind of address alone decides the outcome.
    auto with_scope = wallet::exposed_address(c.address, shielded->second, wallet::TransparentKeyScope::EXTERNAL);
    ASSERT_EQ(with_scope.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(with_scope.error().text(),
                "Data DB is corrupted: transparent key scope information present for shielded address");
    }
    EXPECT_TRUE(wallet::exposed_address(c.address, shielded->second, std::nullopt).ok());
  }
}

TEST(AddressQueries, OwnerOfAnAddress) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(72, 10);
  const wallet::Account b = f.add_derived(73, 10);
  const TestKeys keys_a = derive_keys(f.network(), test_seed(72), 0);

  // A stored unified address, and the transparent receiver it caches.
  const std::int64_t row = f.address_row(a.id, 0, 5);
  const auto receiver = stored_receiver(f, row);
  // The bare receiver is looked up on its own, without the unified address it belongs to, and must
  // still lead to the account.
  auto by_receiver = wallet::find_account_for_address(f.conn(), f.network(), wallet::WalletAddress(receiver));
  ASSERT_TRUE(by_receiver.ok());
  EXPECT_EQ(*by_receiver, (wallet::AddressOwner{wallet::AddressOwner::Kind::Account, a.uuid}));

  // A unified address never stored is recognised by the account's key.
  auto fresh = wallet::find_address(keys_a.uivk, wallet::clock_diversifier_index(std::chrono::system_clock::now()),
                                    dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Omit));
  ASSERT_TRUE(fresh.ok());
  // No row holds this address, so a search of stored text alone would find nothing. The account's
  // incoming viewing key has to recognise the receivers.
  auto by_key = wallet::find_account_for_address(f.conn(), f.network(), wallet::WalletAddress(fresh->first));
  ASSERT_TRUE(by_key.ok()) << by_key.error().text();
  EXPECT_EQ(*by_key, (wallet::AddressOwner{wallet::AddressOwner::Kind::Account, a.uuid}));

  // Receivers of two accounts in one address: a's Velmont receiver, b's Tesmara one.
  UnifiedAddress mixed = fresh->first;
  const TestKeys keys_b = derive_keys(f.network(), test_seed(73), 0);
  auto b_addr = wallet::find_address(keys_b.uivk, wallet::clock_diversifier_index(std::chrono::system_clock::now()),
                                     dravo_keys::new_receiver_requirements(R::Require, R::Omit, R::Omit));
  ASSERT_TRUE(b_addr.ok());
  // The Velmont receiver stays with the first account and the Tesmara one is replaced by the
  // second account's. Each is valid by itself, and only checking both shows that they disagree.
  mixed.tesmara = b_addr->first.tesmara;
  auto split = wallet::find_account_for_address(f.conn(), f.network(), wallet::WalletAddress(mixed));
  ASSERT_TRUE(split.ok());
  // The conflict is reported as a result of its own kind. Naming whichever account matched first
  // would hide that part of the address belongs to someone else.
  EXPECT_EQ(split->kind, wallet::AddressOwner::Kind::ReceiversInDifferentAccounts);

  // A Velmont receiver of a stored unified address finds its account.
  auto stored_ua = f.conn().query_value<std::string>("SELECT address FROM addresses WHERE id = :id", {{":id", row}});
  // The stored text is decoded to get at its receivers, since a Velmont receiver on its own is not
  // the text that the row holds.
  auto ua = dravo_keys::decode_address_for_network(f.network(), *stored_ua);
  const auto& unified = std::get<UnifiedAddress>(*ua);
  // The lookup runs only if the stored address has a Velmont receiver; without one this part of
  // the test checks nothing.
  if (unified.velmont) {
    auto by_velmont = wallet::find_account_for_address(f.conn(), f.network(), wallet::WalletAddress(*unified.velmont));
    ASSERT_TRUE(by_velmont.ok());
    EXPECT_EQ(*by_velmont, (wallet::AddressOwner{wallet::AddressOwner::Kind::Account, a.uuid}));
  }
  (void)b;
}

TEST(TransparentReceivers, OwnersIncludeUnstoredDefaultsAndImportedRows) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(74, 10);
  // The default address of a's key, removed from the table as an old wallet would lack it.
  auto fallback = wallet::account_default_transparent_address(f.conn(), f.network(), a.uuid);
  // This address comes from the account's key and not from the address table, which is why it can
  // still be worked out after its row is deleted.
  ASSERT_TRUE(fallback.ok() && fallback->has_value());
  const std::string default_text = dt::encode_transparent_address((*fallback)->first, f.network());
  ASSERT_TRUE(f.conn().execute("DELETE FROM addresses WHERE cached_transparent_receiver_address = :t",
                               {{":t", default_text}}).ok());
  // An imported standalone receiver.
  const dt::TransparentAddress imported = dt::TransparentAddress::public_key_hash({9, 9, 9});
  // An imported receiver has key scope -1, no child index and no diversifier index. It carries a
  // public key instead, and that is what separates it from a derived row.
  ASSERT_TRUE(f.conn().execute("INSERT INTO addresses (account_id, key_scope, address, cached_transparent_receiver_address, "
                               "receiver_flags, imported_transparent_receiver_pubkey) VALUES (:a, -1, :t, :t, 1, x'02bb')",
                               {{":a", a.id}, {":t", dt::encode_transparent_address(imported, f.network())}}).ok());

  auto owners = wallet::get_transparent_receiver_owners(f.conn(), f.network());
  ASSERT_TRUE(owners.ok()) << owners.error().text();
  // The default is reported as external even though its row is gone, because the fallback knows
  // which key it was derived from. The imported receiver has no derivation scope, so its scope is
  // empty.
  EXPECT_EQ(owners->at((*fallback)->first), (wallet::ReceiverOwner{a.uuid, dt::TransparentKeyScope::EXTERNAL}));
  EXPECT_EQ(owners->at(imported), (wallet::ReceiverOwner{a.uuid, std::nullopt}));
  // The stored rows less the deleted default, the default again as a fallback, and the imported one.
  EXPECT_EQ(owners->size(), (10u + 5u + 10u - 1u) + 1u + 1u);

  // The single lookup must agree with the map built above: it finds the same account through the
  // same fallback.
  auto owner = wallet::find_transparent_address_owner(f.conn(), f.network(), (*fallback)->first);
  ASSERT_TRUE(owner.ok() && owner->has_value());
  EXPECT_EQ(**owner, std::pair(a.uuid, wallet::KeyScope::External));
  auto meta = wallet::transparent_address_metadata(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, (*fallback)->first);
  ASSERT_TRUE(meta.ok() && meta->has_value());
  // An exposure height is kept in the address row. With the row deleted nothing records one, so
  // the address counts as not exposed.
  EXPECT_EQ((*meta)->exposure, wallet::AddressExposure(wallet::NotExposed{}));
  // Metadata is tied to the account that is asked about. An address that belongs to another
  // account gives an empty result and no error.
  auto elsewhere = wallet::transparent_address_metadata(f.conn(), f.network(), TransparentGapLimits{}, test_uuid(0x66),
                                                        (*fallback)->first);
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_FALSE(elsewhere->has_value());

  // Metadata of the imported row is refused: this build does not serve standalone receivers.
  auto standalone = wallet::transparent_address_metadata(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, imported);
  // The import is a known receiver, as the owner map shows, so an empty result here would be
  // misleading. The call fails with a message instead.
  ASSERT_FALSE(standalone.ok());
  EXPECT_EQ(standalone.error().text(),
            "Data DB is corrupted: standalone imported transparent addresses are not supported by this build of "
            "`dravo_client_sqlite`");
}

// The default-address fallback of the owner search walks every account: one whose stored incoming key
// has no transparent item, or is of another network, is passed over or refused, not taken for a match.
TEST(TransparentReceivers, OwnerSearchPassesOverAccountsWithoutATransparentKey) {
  AccountStoreFixture f;
  const wallet::Account shielded = f.add_derived(75, 10);
  const wallet::Account added_b = f.add_derived(76, 10);
  // The account listing follows the UUID index: these UUIDs put the account without a transparent key first.
  wallet::AccountUuid first{}, last{};
  last.fill(0xFF);
  ASSERT_TRUE(f.conn().execute("UPDATE accounts SET uuid = :u WHERE id = :id", {{":u", first}, {":id", shielded.id}}).ok());
  ASSERT_TRUE(f.conn().execute("UPDATE accounts SET uuid = :u WHERE id = :id", {{":u", last}, {":id", added_b.id}}).ok());
  // Checks the setup on which the test rests. If b came first, the walk would find its match
  // without visiting the account that has no transparent key.
  ASSERT_EQ(wallet::get_account_ids(f.conn()).value(), (std::vector<wallet::AccountUuid>{first, last}));
  // `added_b` still carries the UUID it was created with, so the copy takes on the one now stored
  // in the table.
  wallet::Account b = added_b;
  b.uuid = last;
  auto uivk = wallet::uivk_from_encoding(
      f.network(), *f.conn().query_value<std::string>("SELECT uivk FROM accounts WHERE id = :id", {{":id", shielded.id}}));
  ASSERT_TRUE(uivk.ok());
  // Only the transparent item is removed. The shielded items stay, so the key can still be encoded
  // and parsed.
  uivk->transparent = std::monostate{};
  const std::string shielded_text = *wallet::encode_uivk_string(*uivk, f.network());
  ASSERT_TRUE(f.conn().execute("UPDATE accounts SET uivk = :u WHERE id = :id", {{":u", shielded_text}, {":id", shielded.id}}).ok());
  // A key without a transparent item gives a good but empty result. An error here would stop the
  // walk at the first account.
  auto none = wallet::uivk_default_transparent_address(f.network(), shielded_text);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(none->has_value());

  auto fallback = wallet::account_default_transparent_address(f.conn(), f.network(), b.uuid);
  // Derived from b's key before its row is deleted below, so that the search has a known target.
  ASSERT_TRUE(fallback.ok() && fallback->has_value());
  const dt::TransparentAddress target = (*fallback)->first;
  // Neither account's rows name b's default address any more: only the fallback can find it.
  ASSERT_TRUE(f.conn().execute("DELETE FROM addresses WHERE cached_transparent_receiver_address = :t",
                               {{":t", dt::encode_transparent_address(target, f.network())}}).ok());
  auto owner = wallet::find_transparent_address_owner(f.conn(), f.network(), target);
  ASSERT_TRUE(owner.ok()) << owner.error().text();
  ASSERT_TRUE(owner->has_value());
  // The walk passed the first account without a match and went on to the last one. The fallback
  // derives from the external key, hence the scope.
  EXPECT_EQ(**owner, std::pair(b.uuid, wallet::KeyScope::External));

  // A stored key of another network stops the search with the mismatch, naming both networks.
  auto main_key = wallet::encode_uivk_string(*uivk, dravo_protocol::WalletNetwork::main());
  ASSERT_TRUE(main_key.ok());
  // The same key items are now encoded for mainnet and stored in the account that the walk visits
  // first. The match in b comes later and is not reached.
  ASSERT_TRUE(f.conn().execute("UPDATE accounts SET uivk = :u WHERE id = :id", {{":u", *main_key}, {":id", shielded.id}}).ok());
  // This is the search that succeeded a moment ago. Only the stored key has changed, so the
  // mismatch must come from there.
  auto refused = wallet::find_transparent_address_owner(f.conn(), f.network(), target);
  ASSERT_FALSE(refused.ok());
  // The fixture's network may be regtest or testnet, so the expected text is picked at run time.
  EXPECT_EQ(refused.error().text(),
            std::string("Data DB is corrupted: Network type mismatch: account UIVK is for mainnet but a ") +
                (f.network().network_type() == dravo_protocol::NetworkType::Regtest ? "regtest" : "testnet") +
                " address was requested.");
}

// The default transparent address reads the first P2PKH item alone: a broken shielded item beside a
// good P2PKH item does not matter, a P2PKH key that does not parse is a derivation failure, and a key
// without a P2PKH item has no default address.
TEST(TransparentReceivers, DefaultAddressReadsOnlyTheTransparentItem) {
  namespace da = dravo_address;
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(77, 10);
  // The text form is kept beside the parsed key, since the function under test takes encoded text
  // and does its own decoding.
  const std::string stored =
      *f.conn().query_value<std::string>("SELECT uivk FROM accounts WHERE id = :id", {{":id", a.id}});
  auto uivk = wallet::uivk_from_encoding(f.network(), stored);
  ASSERT_TRUE(uivk.ok());
  // The item is 65 bytes long: 32 bytes come first, then the 33-byte compressed public key. Index
  // 32 is therefore the prefix byte of the point, which must be 2 or 3.
  const auto good_key = std::get<dt::TransparentIncomingViewingKey>(uivk->transparent).to_bytes();
  auto expected = wallet::uivk_default_transparent_address(f.network(), stored);
  ASSERT_TRUE(expected.ok() && expected->has_value());

  std::array<std::uint8_t, 65> bad_key = good_key;
  bad_key[32] = 0x05;  // no compressed point starts so
  const std::array<std::uint8_t, 64> bad_velmont{};  // no valid Velmont incoming key is all zeros
  // Builds a key text straight from raw items. Going through the parsed key type would not do,
  // because that type cannot hold the broken items these cases need.
  const auto text_of = [&](std::vector<da::Item<da::ContainerKind::Ivk>> items) {
    auto container = da::container_from_items(da::Revision::R0, std::move(items));
    EXPECT_TRUE(container.ok());
    return *da::encode_uivk(*container, f.network().network_type());
  };
  const std::string good_beside_broken =
      text_of({da::Item<da::ContainerKind::Ivk>::p2pkh(good_key), da::Item<da::ContainerKind::Ivk>::velmont(bad_velmont)});
  ASSERT_FALSE(wallet::uivk_from_encoding(f.network(), good_beside_broken).ok());  // the whole key does not parse
  // The decoding of the container succeeds here although the full parse above fails. Only the
  // P2PKH item is turned into a key, so the address must equal the one from the untouched text.
  auto found = wallet::uivk_default_transparent_address(f.network(), good_beside_broken);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(*found, *expected);

  // Both items are broken, so the kind of the error tells which of them was read. A transparent
  // derivation failure shows that it was the P2PKH item.
  auto broken = wallet::uivk_default_transparent_address(
      f.network(),
      text_of({da::Item<da::ContainerKind::Ivk>::p2pkh(bad_key), da::Item<da::ContainerKind::Ivk>::velmont(bad_velmont)}));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), WalletStoreError::Kind::TransparentDerivation) << broken.error().text();

  // The absence of a P2PKH item is found without parsing the broken Velmont item, so the result is
  // empty and not an error.
  auto none = wallet::uivk_default_transparent_address(f.network(),
                                                       text_of({da::Item<da::ContainerKind::Ivk>::velmont(bad_velmont)}));
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(none->has_value());

  // The helpers of the walk: the items in typecode order, and the external key of the P2PKH item.
  auto decoded = da::decode_uivk(stored);
  ASSERT_TRUE(decoded.ok());
  // Typecodes are collected as numbers so that their order can be checked directly. P2PKH has
  // typecode 0 and so must come out at the front.
  std::vector<std::uint32_t> codes;
  for (const auto& item : wallet::uivk_items_sorted(decoded->second))
    codes.push_back(da::typecode_value(item.typecode()));
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(codes.front(), 0u);  // P2PKH first
  // `transparent_external_ivk` takes the raw item bytes. Its default address must match the result
  // of the text route, which ties the helper to the function that uses it.
  auto external = wallet::transparent_external_ivk(good_key);
  ASSERT_TRUE(external.ok());
  EXPECT_EQ(dt::transparent_default_address(*external), **expected);
  EXPECT_FALSE(wallet::transparent_external_ivk(bad_key).ok());
}

TEST(TransparentReceivers, MetadataPlacesExposedAddressesAgainstTheGap) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(75, 10);
  // The range end is exclusive, so the chain tip is 200. The exposure depth used further down is
  // counted back from this height.
  f.queue_range(1, 201, 10);
  // Use 0..9, extend the window to [10, 20) and expose 12.
  for (std::uint32_t i = 0; i < 10; ++i) f.receive_at(f.address_row(a.id, 0, i), 50);
  // With 0 to 9 used, the window is [10, 20). The rows 10 to 19 have to be created first, as the
  // update and the receipt at 15 below both need them.
  ASSERT_TRUE(wallet::generate_gap_addresses(f.conn(), f.network(), TransparentGapLimits{}, a.id, 0,
                                             wallet::transparent_bearing_request(), false).ok());
  ASSERT_TRUE(f.conn().execute("UPDATE addresses SET exposed_at_height = 60 WHERE account_id = :a AND key_scope = 0 "
                               "AND transparent_child_index = 12", {{":a", a.id}}).ok());
  const auto twelve = stored_receiver(f, f.address_row(a.id, 0, 12));
  auto m = wallet::transparent_address_metadata(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, twelve);
  ASSERT_TRUE(m.ok() && m->has_value()) << (m.ok() ? "" : m.error().text());
  // The gap starts at 10, so index 12 is at position 2 of a gap of 10. The first value is the
  // height it was exposed at.
  EXPECT_EQ((*m)->exposure, wallet::AddressExposure(wallet::ExposedInGap{60, 2, 10}));

  // A use at 15 leaves 10..14 too short a gap: the gap starts at 16, and 12 lies before it.
  f.receive_at(f.address_row(a.id, 0, 15), 55);
  // The metadata is asked for again because the position is worked out from the uses at the time
  // of the call. The address row itself has not changed since the last call.
  m = wallet::transparent_address_metadata(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, twelve);
  ASSERT_TRUE(m.ok() && m->has_value());
  // The free run 10 to 14 has five indexes, fewer than the limit of 10, so it is skipped. An
  // address before the gap has no position, and only its height and the limit are reported.
  EXPECT_EQ((*m)->exposure, wallet::AddressExposure(wallet::ExposedBeforeGap{60, 10}));

  // Listing: exposure depth and exclusion of used receivers.
  const std::vector<wallet::KeyScope> external{wallet::KeyScope::External};
  // Without a depth and without the exclusion of used receivers, every external row is listed,
  // exposed or not: indexes 0 to 19.
  auto all = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, external,
                                                std::nullopt, false);
  ASSERT_TRUE(all.ok()) << all.error().text();
  EXPECT_EQ(all->size(), 20u);
  auto unused = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, external,
                                                   std::nullopt, true);
  ASSERT_TRUE(unused.ok());
  // The used ones are 0 to 9 and 15, eleven in all. Index 12 is exposed but has received nothing,
  // so it stays in the list.
  EXPECT_EQ(unused->size(), 20u - 11u);
  // Tip 200: depth 150 admits exposures at 50 or later (12 at 60, and the default at the birthday 11 is out).
  auto recent = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, external, 150u,
                                                   false);
  ASSERT_TRUE(recent.ok());
  // The lower bound is 200 - 150 = 50. Index 12 was exposed at 60 and is the only one that passes.
  // Ten rows received outputs at height 50, but a receipt does not count as an exposure here.
  EXPECT_EQ(recent->size(), 1u);
  // The depth is greater than the tip. Taking 5000 from 200 must stop at 0; an unsigned wrap would
  // give a huge lower bound and an empty list.
  auto deep = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, external, 5000u,
                                                 false);
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->size(), 2u);  // every exposed receiver; never-exposed ones are excluded by any bound
  // An empty list of scopes asks for nothing and gets nothing. It does not stand for all scopes.
  auto empty = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, {},
                                                  std::nullopt, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // Scope -1 marks rows without a derivation path, so there is no sequence of indexes in which a
  // gap could be found. It is left out of the answer, and the single entry belongs to scope 0 with
  // its start at 16.
  auto positions = wallet::transparent_gap_positions(f.conn(), a.id, TransparentGapLimits{},
                                                     std::vector<std::int64_t>{-1, 0});
  ASSERT_TRUE(positions.ok());
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->at(0).second.value(), 16u);
}

TEST(TransparentReceivers, ListingADamagedRowFailsWithItsOwnError) {
  using K = WalletStoreError::Kind;
  // `damage` is a SET clause for one address row. `kind` and `text` pin down which check has to
  // catch it, so that one kind of damage is not reported as another.
  struct Case {
    const char* name;
    const char* damage;  // applied to external index 3
    K kind;
    std::string text;
  };
  // The value 2147483648 is 2^31, the first hardened index. A missing child index is a separate
  // case from a bad one, as a row of a derived scope must have its derivation data.
  const Case cases[] = {
      {"next check before the epoch", "transparent_receiver_next_check_time = -1", K::Scheduling,
       "The wallet was unable to schedule an event: number too small to fit in target type"},
      {"hardened child index", "transparent_child_index = 2147483648", K::CorruptedData,
       "Data DB is corrupted: 2147483648 is not a valid transparent child index"},
      {"no child index", "transparent_child_index = NULL", K::CorruptedData,
       "Data DB is corrupted: Derived addresses must have derivation metadata present."},
      {"undecodable receiver", "cached_transparent_receiver_address = 'garbage'", K::CorruptedData,
       "Data DB is corrupted: Not a valid Dravo recipient address"},
  };
  const std::vector<wallet::KeyScope> external{wallet::KeyScope::External};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own new store. In a shared one, the damage from the first case could
    // be reported again in the later ones.
    AccountStoreFixture f;
    const wallet::Account a = f.add_derived(77, 10);
    const std::int64_t row = f.address_row(a.id, 0, 3);
    // Damage that the table's checks would refuse on a write.
    ASSERT_TRUE(f.conn().execute_batch("PRAGMA ignore_check_constraints = ON;").ok());
    // The clause is joined into the statement because a column assignment cannot be bound as a
    // parameter. The texts are constants from the table above.
    auto damaged = f.conn().execute(std::string("UPDATE addresses SET ") + c.damage + " WHERE id = :id", {{":id", row}});
    ASSERT_TRUE(damaged.ok()) << damaged.error().text();
    auto r = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, external,
                                                std::nullopt, false);
    // One bad row out of ten makes the whole listing fail. Leaving the row out instead would hide
    // a receiver without telling the caller.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(TransparentReceivers, ListingSkipsForeignRowsAndNeedsATipForADepth) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(78, 10);
  // The foreign scope is asked for on purpose, so that its rows are missing from the result
  // because of what they are and not because the caller left the scope out.
  const std::vector<wallet::KeyScope> scopes{wallet::KeyScope::External, wallet::KeyScope::Foreign};
  // No scanned chain yet: a depth has no tip to count from.
  auto no_tip = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, scopes, 10u,
                                                   false);
  // Without a tip there is no height from which to take the depth, so the call is refused. The
  // next call passes no depth and works on the same store.
  ASSERT_FALSE(no_tip.ok());
  EXPECT_EQ(no_tip.error().kind(), WalletStoreError::Kind::ChainHeightUnknown);

  // A count taken before the change, so that the comparison below does not depend on how many rows
  // the account starts with.
  auto before = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, scopes,
                                                   std::nullopt, false);
  ASSERT_TRUE(before.ok()) << before.error().text();
  const std::int64_t row = f.address_row(a.id, 0, 3);
  ASSERT_TRUE(f.conn().execute_batch("PRAGMA ignore_check_constraints = ON;").ok());
  // Only the scope changes. The row keeps its child index and its receiver, so the scope is the
  // one reason for the listing to treat it differently.
  auto foreign = f.conn().execute("UPDATE addresses SET key_scope = -1 WHERE id = :id", {{":id", row}});
  ASSERT_TRUE(foreign.ok()) << foreign.error().text();
  auto after = wallet::list_transparent_receivers(f.conn(), f.network(), TransparentGapLimits{}, a.uuid, scopes,
                                                  std::nullopt, false);
  ASSERT_TRUE(after.ok()) << after.error().text();
  // Exactly one entry fewer: the altered row is skipped, the other rows are unaffected and the
  // call does not fail.
  EXPECT_EQ(after->size(), before->size() - 1);
  // The helper reads the row by id, so it still finds the receiver after the change of scope.
  EXPECT_FALSE(after->contains(stored_receiver(f, row)));
}

TEST(TransparentDataRequests, SpendSearchesAndEphemeralHistories) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(76, 10);
  // Two received outputs at external addresses, queued for spend searches.
  const std::int64_t t1 = f.receive_at(f.address_row(a.id, 0, 1), 40);
  const std::int64_t t2 = f.receive_at(f.address_row(a.id, 0, 2), 41);
  // The queue is filled from all received outputs that exist at this point, which are the two
  // external ones. It has to happen before the ephemeral receipt below, or that output would be
  // queued as well and raise every spend count by one.
  ASSERT_TRUE(f.conn().execute("INSERT INTO transparent_spend_search_queue (address, transaction_id, output_index) "
                               "SELECT address, transaction_id, output_index FROM transparent_received_outputs").ok());
  // The second output was last seen unspent at height 100. Searching for its spend makes sense
  // only once the tip has passed that height.
  ASSERT_TRUE(f.conn().execute("UPDATE transparent_received_outputs SET max_observed_unspent_height = 100 "
                               "WHERE transaction_id = :t", {{":t", t2}}).ok());
  // An ephemeral address with an output in a transaction expiring above the tip.
  const std::int64_t eph_used = f.address_row(a.id, 2, 0);
  const std::int64_t t3 = f.receive_at(eph_used, 42);
  // Until the chain reaches height 150, the transaction's expiry keeps the address waiting. The
  // loop below tries 149 and 150, on either side of that boundary.
  ASSERT_TRUE(f.conn().execute("UPDATE transactions SET expiry_height = 150 WHERE id_tx = :t", {{":t", t3}}).ok());
  // A stored check time of 0 is the epoch. This is the row that makes `request_at` appear in the
  // loop below.
  ASSERT_TRUE(f.conn().execute("UPDATE addresses SET transparent_receiver_next_check_time = 0 WHERE id = :id",
                               {{":id", f.address_row(a.id, 2, 1)}}).ok());

  // Traced through the cases: at tip 100 only the first output needs a search, and from 101 on
  // both do. The account has ten ephemeral addresses; nine are asked about up to tip 149, and the
  // tenth joins at 150, when the transaction's expiry height is reached.
  struct Case {
    std::uint32_t tip;
    std::size_t spend_searches;
    std::size_t address_requests;
  };
  // At 100 output 2 is known unspent at the tip; the ephemeral address with a pending transaction waits.
  for (const Case& c : {Case{100, 1, 9}, Case{101, 2, 9}, Case{149, 2, 9}, Case{150, 2, 10}}) {
    SCOPED_TRACE(c.tip);
    auto r = wallet::generate_transaction_data_requests(f.conn(), f.network(), c.tip);
    ASSERT_TRUE(r.ok()) << r.error().text();
    std::size_t spends = 0, histories = 0;
    for (const auto& req : *r) {
      if (std::holds_alternative<wallet::SpendsOfOutput>(req)) {
        ++spends;
      } else {
        ++histories;
        const auto& h = std::get<wallet::AddressTransactions>(req);
        // A request time is present only where the row has a check time stored. The one time set
        // here is 0, so any other value would mean a wrong conversion.
        if (h.request_at) {
          EXPECT_EQ(*h.request_at, std::chrono::system_clock::time_point{});
        }
        // The used address is searched from height 42, where its output was mined. Addresses
        // without any receipt have no such starting point and begin at 0. The first branch is
        // reached only at tip 150.
        if (stored_receiver(f, eph_used) == h.address) {
          EXPECT_EQ(h.block_range_start, 42u);
        } else {
          EXPECT_EQ(h.block_range_start, 0u);
        }
      }
    }
    EXPECT_EQ(spends, c.spend_searches);
    EXPECT_EQ(histories, c.address_requests);
  }
  // A recorded spend, even an unmined one, stops the search.
  const std::int64_t spender = f.receive_at(f.address_row(a.id, 1, 0), std::nullopt);
  // Links the unmined transaction to the first output as its spender. The output stays in the
  // search queue, so the generator has to leave it out by looking at the recorded spends.
  ASSERT_TRUE(f.conn().execute("INSERT INTO transparent_received_output_spends (transparent_received_output_id, transaction_id) "
                               "SELECT id, :s FROM transparent_received_outputs WHERE transaction_id = :t",
                               {{":s", spender}, {":t", t1}}).ok());
  // Tip 101 gave two spend searches in the loop above. Now one is left, for the second output,
  // which has no recorded spend.
  auto after = wallet::generate_transaction_data_requests(f.conn(), f.network(), 101);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(std::count_if(after->begin(), after->end(),
                          [](const auto& r) { return std::holds_alternative<wallet::SpendsOfOutput>(r); }),
            1);
}

TEST(TransparentDataRequests, RetrievalQueueKindFollowsStoredRawData) {
  AccountStoreFixture f;
  f.add_derived(77, 10);
  // The account id is written as 1, which holds because this is the first account in a new store.
  const std::int64_t dependent = f.receive_at(f.address_row(1, 0, 1), 40);
  // The id of the transaction to be retrieved. It differs from `dependent`, which names the stored
  // transaction that needs it.
  std::array<std::uint8_t, 32> txid{};
  txid[0] = 0xAB;
  // What the raw column contains does not matter here, only that it is not NULL. Its presence
  // decides which kind of request gets queued.
  ASSERT_TRUE(f.conn().execute("INSERT INTO transactions (txid, raw, min_observed_height) VALUES (:t, x'00', 1)",
                               {{":t", txid}}).ok());
  ASSERT_TRUE(wallet::queue_transaction_retrieval(f.conn(), txid, dependent).ok());
  // Query type 0 is chosen because the raw data is already there.
  EXPECT_EQ(f.rows("SELECT query_type, dependent_transaction_id FROM tx_retrieval_queue"),
            std::vector<std::string>{"0|" + std::to_string(dependent)});
  // The raw data gone: an enhancement request that keeps the dependent.
  ASSERT_TRUE(f.conn().execute("UPDATE transactions SET raw = NULL WHERE txid = :t", {{":t", txid}}).ok());
  // No dependent is given this time. The new row must take over the one already queued for this
  // transaction, or the link to the waiting transaction would be lost.
  ASSERT_TRUE(wallet::queue_transaction_retrieval(f.conn(), txid, std::nullopt).ok());
  // The earlier row stays in the queue, since the two kinds of request are held side by side for
  // one transaction. The ordering makes the comparison independent of the order of insertion.
  EXPECT_EQ(f.rows("SELECT query_type, dependent_transaction_id FROM tx_retrieval_queue ORDER BY query_type"),
            (std::vector<std::string>{"0|" + std::to_string(dependent), "1|" + std::to_string(dependent)}));
  // Again: no new row.
  ASSERT_TRUE(wallet::queue_transaction_retrieval(f.conn(), txid, std::nullopt).ok());
  // The count is the same as before the repeated call, so a caller may queue the same retrieval
  // again without checking first.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM tx_retrieval_queue"), std::vector<std::string>{"2"});
}

TEST(TransparentDataRequests, InputSourcesAreQueuedExceptForCoinbase) {
  AccountStoreFixture f;
  f.add_derived(78, 10);
  const std::int64_t spender = f.receive_at(f.address_row(1, 0, 1), 40);
  // Two outputs of two different transactions. The queue counts transactions to fetch, so the ids
  // have to differ for two rows to appear.
  dt::OutPoint a{{}, 0}, b{{}, 3};
  a.txid[0] = 1;
  b.txid[0] = 2;
  struct Case {
    const char* name;
    std::optional<std::vector<dt::OutPoint>> prevouts;
    std::size_t queued;
  };
  // A coinbase input has an all-zero transaction id and index 0xFFFFFFFF, and so refers to no
  // earlier transaction that could be fetched. A missing bundle has no inputs at all. Both have to
  // succeed without queuing anything.
  const std::vector<Case> cases = {
      {"no transparent bundle", std::nullopt, 0},
      {"coinbase", std::vector<dt::OutPoint>{dt::OutPoint{{}, 0xFFFFFFFFu}}, 0},
      {"two inputs", std::vector<dt::OutPoint>{a, b}, 2},
      {"the same inputs again", std::vector<dt::OutPoint>{a, b}, 2},
  };
  // All cases share one store, so `queued` is the running total and the order matters. The last
  // case expects 2 and not 4 because the repeated inputs add no rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wallet::queue_transparent_input_sources(f.conn(), spender, c.prevouts).ok());
    // The source transactions are not in the store and have no raw data, so they are queued with
    // type 1. Each names the spending transaction as its dependent.
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM tx_retrieval_queue WHERE query_type = 1 AND dependent_transaction_id = " +
                     std::to_string(spender)),
              std::vector<std::string>{std::to_string(c.queued)});
  }
}

}  // namespace receivers_test
}  // namespace dravo_client_sqlite::testing
