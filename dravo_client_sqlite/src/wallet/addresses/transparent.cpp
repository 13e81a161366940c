/*
 * Derives transparent addresses from the viewing keys stored with accounts and ties an address
 * back to its account. Both lookups by address encode it, search the addresses table, and turn to
 * the account's default address only when no row matches. That fallback reads the account's UIVK
 * text, decodes it, checks its network and derives the address from its P2PKH item. The row check
 * at the end uses no database: it derives an address again from key text, scope and index and
 * compares it with the text given.
 */
#include "dravo_client_sqlite/wallet/addresses/transparent.hpp"

#include <algorithm>

#include "dravo_client_sqlite/wallet/accounts/queries.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

namespace dt = dravo_transparent;

// The words appear only in the network mismatch message. The return after the switch covers a
// value outside the enumerators, which would otherwise run off the end of the function.
const char* network_word(dravo_protocol::NetworkType t) {
  switch (t) {
    case dravo_protocol::NetworkType::Main: return "mainnet";
    case dravo_protocol::NetworkType::Test: return "testnet";
    case dravo_protocol::NetworkType::Regtest: return "regtest";
  }
  return "regtest";
}

// An empty result means that no account has this uuid, which callers treat as an ordinary outcome
// and not as an error.
StoreResult<std::optional<std::string>> stored_uivk(sql::Connection& conn, const AccountUuid& account) {
  BRELM_TRY(text, conn.query_optional<std::string>("SELECT uivk FROM accounts WHERE uuid = :account_uuid",
                                                   {{":account_uuid", account}},
                                                   [](const sql::Row& r) { return r.get<std::string>(0); }));
  return text;
}

}  // namespace

// Works on a copy, so the container keeps its own order. Typecodes 3, 0, 2 come back as 0, 2, 3,
// and the stable sort leaves items of equal typecode in container order, so the first P2PKH item
// is the same on each call.
std::vector<dravo_address::IvkItem> uivk_items_sorted(const dravo_address::UivkContainer& uivk) {
  std::vector<dravo_address::IvkItem> items = uivk.items();
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return dravo_address::typecode_value(a.typecode()) < dravo_address::typecode_value(b.typecode());
  });
  return items;
}

// The fixed extent moves the length check to the caller, who must have 65 bytes before making the
// span.
platform::Result<dt::TransparentIncomingViewingKey, platform::Bip32Error> transparent_external_ivk(
    std::span<const std::uint8_t, 65> item) {
  return dt::ivk_from_bytes(item);
}

// Text that does not decode, a foreign network or a bad P2PKH key is an error. A UIVK without a
// P2PKH item is valid and gives an empty result. The pair returned holds the address first and its
// child index second.
StoreResult<std::optional<DefaultTransparentAddress>> uivk_default_transparent_address(const WalletNetwork& network,
                                                                                      std::string_view uivk_text) {
  auto container = dravo_address::decode_uivk(uivk_text);
  if (!container) return platform::err(WalletStoreError::corrupted_data("Unable to parse UIVK: " + container.error().message()));
  // Checked before any item is read, so a testnet key in a mainnet wallet ends here and never
  // yields an address.
  if (container->first != network.network_type())
    return platform::err(WalletStoreError::corrupted_data(std::string("Network type mismatch: account UIVK is for ") +
                                                          network_word(container->first) + " but a " +
                                                          network_word(network.network_type()) +
                                                          " address was requested."));
  // Only the first P2PKH item is read: the shielded items may be of any form, and a P2PKH key that does
  // not parse is a derivation failure.
  for (const auto& item : uivk_items_sorted(container->second)) {
    if (!item.typecode().is(dravo_address::DataTypecode::Kind::P2pkh)) continue;
    const auto data = item.data();
    // first<65>() requires at least 65 bytes, so the size is settled before it is called. A wrong
    // length ends the search with an error; no later item is tried.
    if (data.size() != 65) return platform::err(WalletStoreError::transparent_derivation("cryptographic error"));
    auto ivk = transparent_external_ivk(data.first<65>());
    if (!ivk) return platform::err(WalletStoreError::transparent_derivation(std::string(ivk.error().message())));
    return std::optional<DefaultTransparentAddress>(dt::transparent_default_address(*ivk));
  }
  return std::optional<DefaultTransparentAddress>{};
}

// Empty covers two cases the caller cannot tell apart: an unknown account, and an account whose
// UIVK has no P2PKH item.
StoreResult<std::optional<DefaultTransparentAddress>> account_default_transparent_address(sql::Connection& conn,
                                                                                         const WalletNetwork& network,
                                                                                         const AccountUuid& account) {
  BRELM_TRY(text, stored_uivk(conn, account));
  if (!text) return std::optional<DefaultTransparentAddress>{};
  return uivk_default_transparent_address(network, *text);
}

StoreResult<std::optional<TransparentAddressMetadata>> transparent_address_metadata(sql::Connection& conn,
                                                                                  const WalletNetwork& network,
                                                                                  const TransparentGapLimits& limits,
                                                                                  const AccountUuid& account,
                                                                                  const TransparentAddress& address) {
  using Out = std::optional<TransparentAddressMetadata>;
  // The table holds addresses as text for the wallet's network, so the query compares encoded
  // forms, while the fallback compares the address values themselves.
  const std::string encoded = dt::encode_transparent_address(address, network);
  auto st = conn.prepare(
      "SELECT account_id, diversifier_index_be, key_scope, imported_transparent_receiver_pubkey, exposed_at_height, "
      "transparent_receiver_next_check_time, imported_transparent_receiver_script FROM addresses "
      "JOIN accounts ON addresses.account_id = accounts.id "
      "WHERE accounts.uuid = :account_uuid AND cached_transparent_receiver_address = :address");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID(st->bind_named({{":account_uuid", account}, {":address", encoded}}));
  BRELM_TRY(more, st->step());
  if (more) {
    BRELM_TRY(m, read_address_metadata_row(st->row(), limits, conn));
    return Out(std::move(m));
  }
  // Ends the finished query before the fallback runs its own on the same connection.
  st->reset();
  BRELM_TRY(fallback, account_default_transparent_address(conn, network, account));
  if (!fallback || !(fallback->first == address)) return Out{};
  // With no stored row the metadata is built from the derivation: external scope, the index at
  // which the default address was found, and no exposure, since no row records one.
  TransparentAddressMetadata m;
  m.scope = TransparentKeyScope::EXTERNAL;
  m.child_index = fallback->second;
  m.exposure = NotExposed{};
  return Out(std::move(m));
}

// The stored row decides when there is one. Its scope code must decode, or the call fails instead
// of naming an owner without a scope.
StoreResult<std::optional<std::pair<AccountUuid, KeyScope>>> find_transparent_address_owner(
    sql::Connection& conn, const WalletNetwork& network, const TransparentAddress& address) {
  using Out = std::optional<std::pair<AccountUuid, KeyScope>>;
  const std::string encoded = dt::encode_transparent_address(address, network);
  using OwnerRow = std::pair<AccountUuid, std::int64_t>;
  BRELM_TRY(row, conn.query_optional<OwnerRow>(
                     "SELECT accounts.uuid, addresses.key_scope FROM addresses "
                     "JOIN accounts ON accounts.id = addresses.account_id "
                     "WHERE cached_transparent_receiver_address = :address",
                     {{":address", encoded}},
                     [](const sql::Row& r) -> sql::SqlResult<OwnerRow> {
                       BRELM_TRY(uuid, r.get_array<16>(0));
                       BRELM_TRY(code, r.get<std::int64_t>(1));
                       return OwnerRow(uuid, code);
                     }));
  if (row) {
    BRELM_TRY(scope, key_scope_from_code(row->second));
    return Out(std::pair{row->first, scope});
  }
  // An account's default address may never have been stored as a row.
  BRELM_TRY(ids, get_account_ids(conn));
  // Derives one default address per account until one matches, so an address the wallet does not
  // own costs a key derivation for every account that has a usable UIVK. An error for one account
  // ends the search with that error.
  for (const AccountUuid& id : ids) {
    BRELM_TRY(fallback, account_default_transparent_address(conn, network, id));
    if (fallback && fallback->first == address) return Out(std::pair{id, KeyScope::External});
  }
  return Out{};
}

platform::Result<TransparentAddress, platform::Bip32Error> transparent_address_at_index(
    const dt::TransparentIncomingViewingKey& scope_key, NonHardenedChildIndex index) {
  return dt::transparent_address_from_pubkey(scope_key, index);
}

// Any failure on the way, such as a key that does not decode or an index that cannot be derived,
// reads as no match, because the bool has no room for a cause.
bool row_matches_transparent_address(const WalletNetwork& network, const std::optional<std::string>& ufvk_text,
                                     std::string_view uivk_text, KeyScope scope,
                                     std::optional<std::int64_t> child_index, std::string_view target) {
  // The range is checked before the narrowing cast. Otherwise a stored index of 4294967301 would
  // wrap to 5 and match the address at index 5.
  if (!child_index || *child_index < 0 || *child_index > NonHardenedChildIndex::kMax) return false;
  const auto index = NonHardenedChildIndex::from_u32(static_cast<std::uint32_t>(*child_index));
  std::optional<TransparentAddress> derived;
  // The scopes differ only in the derivation step, which is passed in. A full viewing key without
  // a transparent account key gives nothing here.
  auto from_ufvk = [&](auto derive) -> std::optional<TransparentAddress> {
    if (!ufvk_text) return std::nullopt;
    auto ufvk = ufvk_from_encoding(network, *ufvk_text);
    if (!ufvk) return std::nullopt;
    const auto* account = std::get_if<dt::TransparentAccountPubKey>(&ufvk->transparent);
    if (!account) return std::nullopt;
    auto ivk = derive(*account);
    if (!ivk) return std::nullopt;
    auto a = transparent_address_at_index(*ivk, index);
    if (!a) return std::nullopt;
    return *a;
  };
  switch (scope) {
    case KeyScope::External:
      derived = from_ufvk([](const auto& k) { return dt::derive_transparent_external_ivk(k); });
      // Only the external scope has this second source. The UIVK's transparent part is already the
      // external key, so the index applies to it directly, and it cannot yield internal or
      // ephemeral addresses.
      if (!derived) {
        auto uivk = uivk_from_encoding(network, uivk_text);
        if (uivk) {
          if (const auto* ivk = std::get_if<dt::TransparentIncomingViewingKey>(&uivk->transparent)) {
            auto a = transparent_address_at_index(*ivk, index);
            if (a) derived = *a;
          }
        }
      }
      break;
    case KeyScope::Internal:
      derived = from_ufvk([](const auto& k) { return dt::derive_transparent_internal_ivk(k); });
      break;
    case KeyScope::Ephemeral:
      derived = from_ufvk([](const auto& k) { return dt::derive_transparent_ephemeral_ivk(k); });
      break;
    // A foreign address does not come from the account's keys, so there is nothing to derive and
    // compare.
    case KeyScope::Foreign: return false;
  }
  return derived && dt::encode_transparent_address(*derived, network) == target;
}

}  // namespace dravo_client_sqlite::wallet
