/*
 * Answers questions about stored addresses: which were exposed, which account owns one, and which
 * accounts transactions touched; it also loads the full viewing keys. Rows are walked with
 * callbacks that decode the text and scope code and build the results. A callback can only return
 * an SQL error, so a wallet error is kept in a local variable and returned after the walk. Finding
 * an owner starts with a text match and moves on to comparing receivers or viewing keys when that
 * finds nothing.
 */
#include "dravo_client_sqlite/wallet/addresses/queries.hpp"

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "wallet/decoded_memo.hpp"

namespace dravo_client_sqlite::wallet {

namespace dt = dravo_transparent;

// Pairs an address with its index and scope and rejects a scope on an address without a
// transparent receiver. The reverse is allowed: a transparent address may come without a scope, as
// one with a foreign key scope does.
StoreResult<ExposedAddress> exposed_address(WalletAddress address, DiversifierIndex index,
                                            std::optional<TransparentKeyScope> scope) {
  const auto* ua = std::get_if<UnifiedAddress>(&address);
  // A unified address is judged by its contents; of the other kinds, only a bare velmont address
  // lacks a transparent receiver.
  const bool has_transparent = ua ? ua->transparent.has_value() : !std::holds_alternative<velmont_crypto::PaymentAddress>(address);
  if (scope && !has_transparent)
    return platform::err(
        WalletStoreError::corrupted_data("transparent key scope information present for shielded address"));
  return ExposedAddress{std::move(address), index, scope};
}

StoreResult<std::vector<ExposedAddress>> list_exposed_addresses(sql::Connection& conn, const WalletNetwork& network,
                                                                const AccountUuid& account) {
  std::vector<ExposedAddress> out;
  std::optional<WalletStoreError> failure;
  // The index is stored big-endian, so for blobs of equal length SQLite's byte order is also
  // numeric order: 1 sorts before 256, which little-endian bytes would reverse.
  auto walk = conn.query_each(
      "SELECT address, diversifier_index_be, key_scope, cached_transparent_receiver_address FROM addresses "
      "JOIN accounts ON accounts.id = addresses.account_id WHERE accounts.uuid = :account_uuid "
      "AND exposed_at_height IS NOT NULL ORDER BY exposed_at_height ASC, diversifier_index_be ASC",
      {{":account_uuid", account}}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        // Keeps the wallet error and returns a substitute SQL error whose only job is to stop the
        // walk.
        auto fail = [&](WalletStoreError e) -> sql::SqlResult<platform::Unit> {
          failure = std::move(e);
          return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
        };
        BRELM_TRY(text, row.get<std::string>(0));
        BRELM_TRY(index_be, row.get<std::optional<sql::Blob>>(1));
        BRELM_TRY(code, row.get<std::int64_t>(2));
        auto address = decoded_memo<WalletAddress>().get(
            network.network_type(), text, [&] { return dravo_keys::decode_address_for_network(network, text); });
        if (!address) return fail(decoding_not_dravo_address());
        auto scope = key_scope_from_code(code);
        if (!scope) return fail(std::move(scope).error());
        // A null index is refused before conversion, so the index can be dereferenced when the
        // entries are built.
        if (!index_be) return fail(WalletStoreError::corrupted_data("diversifier index may not be null"));
        auto stored_index = diversifier_index_from_be(index_be);
        if (!stored_index) return fail(std::move(stored_index).error());
        const std::optional<DiversifierIndex> index = *stored_index;
        const bool transparent = std::holds_alternative<TransparentAddress>(*address);
        // Only a bare transparent address carries its scope here. A unified address gets none,
        // even if it contains a transparent receiver.
        const auto t_scope = transparent ? transparent_key_scope(*scope) : std::nullopt;
        const auto* ua = std::get_if<UnifiedAddress>(&*address);
        auto entry = exposed_address(*address, *index, t_scope);
        if (!entry) return fail(std::move(entry).error());
        out.push_back(std::move(entry).value());
        // A unified address without a transparent receiver may have one cached beside it. That
        // receiver becomes a second entry with the same index and its own scope, so one row can
        // yield two entries.
        if (ua && !ua->transparent) {
          BRELM_TRY(cached, row.get<std::optional<std::string>>(3));
          if (!cached) return platform::Unit{};
          auto t = dt::decode_transparent_address(network, *cached);
          if (!t) return fail(WalletStoreError::transparent_address(t.error().message()));
          auto receiver = exposed_address(WalletAddress(*t), *index, transparent_key_scope(*scope));
          if (!receiver) return fail(std::move(receiver).error());
          out.push_back(std::move(receiver).value());
        }
        return platform::Unit{};
      });
  // Must be tested before walk: after a decoding failure walk holds only the substitute error, and
  // returning that would hide the cause.
  if (failure) return platform::err(std::move(*failure));
  if (!walk) return platform::err(WalletStoreError(std::move(walk).error()));
  return out;
}

// Matches either the full text or the cached transparent receiver. An empty transparent value
// binds as NULL, which equals nothing, so only the first condition can then match.
StoreResult<std::optional<AccountUuid>> account_for_address_strings(sql::Connection& conn, std::string_view address,
                                                                    const std::optional<std::string>& transparent) {
  auto st = conn.prepare(
      "SELECT accounts.uuid FROM addresses JOIN accounts ON accounts.id = addresses.account_id "
      "WHERE address = :addr_str OR cached_transparent_receiver_address = :taddr_str LIMIT 1");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID(st->bind_named({{":addr_str", address}, {":taddr_str", transparent}}));
  BRELM_TRY(more, st->step());
  if (!more) return std::optional<AccountUuid>{};
  BRELM_TRY(uuid, st->row().get_array<16>(0));
  return std::optional<AccountUuid>(uuid);
}

// Compares the encoded bytes of both velmont addresses; a unified address without a velmont
// receiver gives false.
bool velmont_receiver_in_unified(const UnifiedAddress& unified, const velmont_crypto::PaymentAddress& address) {
  return unified.velmont && velmont_crypto::velmont_payment_address_to_bytes(*unified.velmont) ==
                                velmont_crypto::velmont_payment_address_to_bytes(address);
}

// Finds the owner in stages, cheapest first. A text match settles it; otherwise a bare velmont
// address is sought inside stored unified addresses, and a unified address is tested against each
// account's viewing key. A bare transparent address has only the text match.
StoreResult<AddressOwner> find_account_for_address(sql::Connection& conn, const WalletNetwork& network,
                                                   const WalletAddress& address) {
  const std::string encoded = dravo_keys::encode_address_for_network(address, network);
  // For a bare address the same text serves both conditions, so a transparent address is also
  // found as the cached receiver of a unified one. A unified address replaces it with its own
  // transparent receiver, or with nothing.
  std::optional<std::string> transparent = encoded;
  if (const auto* ua = std::get_if<UnifiedAddress>(&address))
    transparent = ua->transparent ? std::optional(dt::encode_transparent_address(*ua->transparent, network)) : std::nullopt;
  BRELM_TRY(found, account_for_address_strings(conn, encoded, transparent));
  if (found) return AddressOwner{AddressOwner::Kind::Account, *found};

  if (const auto* v = std::get_if<velmont_crypto::PaymentAddress>(&address)) {
    std::optional<AccountUuid> owner;
    std::optional<WalletStoreError> failure;
    auto walk = conn.query_each(
        "SELECT accounts.uuid, addresses.address FROM addresses JOIN accounts ON accounts.id = addresses.account_id "
        "WHERE (receiver_flags & :shielded_flag) != 0",
        {{":shielded_flag", kReceiverVelmont}}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
          // Once an owner is known the remaining rows are passed over without decoding. Returning
          // an error is how this callback ends a walk, and finding the owner is not one.
          if (owner) return platform::Unit{};
          BRELM_TRY(uuid, row.get_array<16>(0));
          BRELM_TRY(text, row.get<std::string>(1));
          auto stored = decoded_memo<WalletAddress>().get(
              network.network_type(), text, [&] { return dravo_keys::decode_address_for_network(network, text); });
          if (!stored) {
            failure = WalletStoreError::corrupted_data("Not a valid Dravo recipient address");
            return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
          }
          // Only unified addresses are compared, because a bare velmont address stored as text
          // would have been found by the first look-up.
          if (const auto* ua = std::get_if<UnifiedAddress>(&*stored); ua && velmont_receiver_in_unified(*ua, *v))
            owner = uuid;
          return platform::Unit{};
        });
    if (failure) return platform::err(std::move(*failure));
    if (!walk) return platform::err(WalletStoreError(std::move(walk).error()));
    if (owner) return AddressOwner{AddressOwner::Kind::Account, *owner};
    return AddressOwner{};
  }

  // The address as a whole may never have been stored, for example when it combines receivers in a
  // new way, so ownership is worked out from the keys.
  if (const auto* ua = std::get_if<UnifiedAddress>(&address)) {
    BRELM_TRY(ids, get_account_ids(conn));
    std::optional<AccountUuid> owner;
    for (const AccountUuid& id : ids) {
      BRELM_TRY(account, get_account(conn, network, id));
      if (!account) continue;
      if (address_diversifier_indexes(account_uivk(account->viewing_key), *ua).empty()) continue;
      // If the velmont receiver comes from account A and the tesmara receiver from account B,
      // naming either would be wrong, so the conflict has its own kind. The loop therefore cannot
      // stop at the first owner.
      if (owner && *owner != id) return AddressOwner{AddressOwner::Kind::ReceiversInDifferentAccounts, {}};
      owner = id;
    }
    if (owner) return AddressOwner{AddressOwner::Kind::Account, *owner};
  }
  return AddressOwner{};
}

// Maps each account to its full viewing key. Accounts without one are absent from the map, so a
// missing entry does not mean that the account is unknown. One key that fails to decode fails the
// whole call.
StoreResult<std::map<AccountUuid, UnifiedFullViewingKey>> account_viewing_keys(sql::Connection& conn,
                                                                               const WalletNetwork& network) {
  std::map<AccountUuid, UnifiedFullViewingKey> out;
  std::optional<WalletStoreError> failure;
  auto walk = conn.query_each("SELECT uuid, ufvk FROM accounts", {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
    BRELM_TRY(uuid, row.get_array<16>(0));
    BRELM_TRY(text, row.get<std::optional<std::string>>(1));
    // An account imported with its incoming key alone has no full key to give.
    if (!text) return platform::Unit{};
    auto key = ufvk_from_encoding(network, *text);
    if (!key) {
      failure = WalletStoreError::corrupted_data(key.error().message());
      return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
    }
    out.emplace(uuid, std::move(key).value());
    return platform::Unit{};
  });
  if (failure) return platform::err(std::move(*failure));
  if (!walk) return platform::err(WalletStoreError(std::move(walk).error()));
  return out;
}

// Collects the account and key scope pairs that the given transactions used. The result is a set,
// so equal uses from several transactions appear once, and it does not tell which transaction a
// use came from. With no transactions the bound array is empty and so is the result.
StoreResult<std::set<AddressUse>> address_use_accounts(sql::Connection& conn, const std::set<std::int64_t>& transactions) {
  std::set<AddressUse> out;
  std::optional<WalletStoreError> failure;
  auto walk = conn.query_each(
      "SELECT account_id, accounts.uuid, key_scope FROM v_address_uses "
      "JOIN accounts ON accounts.id = v_address_uses.account_id WHERE transaction_id IN rarray(:tx_refs_ptr)",
      {{":tx_refs_ptr", sql::int_array(std::vector<std::int64_t>(transactions.begin(), transactions.end()))}},
      [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        BRELM_TRY(id, row.get<std::int64_t>(0));
        BRELM_TRY(uuid, row.get_array<16>(1));
        BRELM_TRY(code, row.get<std::int64_t>(2));
        auto scope = key_scope_from_code(code);
        // An unknown scope code fails the call rather than dropping the row, which would leave a
        // use unreported.
        if (!scope) {
          failure = std::move(scope).error();
          return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
        }
        out.insert(AddressUse{id, uuid, *scope});
        return platform::Unit{};
      });
  if (failure) return platform::err(std::move(*failure));
  if (!walk) return platform::err(WalletStoreError(std::move(walk).error()));
  return out;
}

}  // namespace dravo_client_sqlite::wallet
