/*
 * Derives addresses from an account's viewing key and keeps them in the addresses table, one row
 * per account, diversifier index and key scope. generate_address_for_account loads the key,
 * derive_address_range computes a whole range in memory, and store_address_range writes it, taking
 * over imported rows that have the same transparent receiver. upsert_address is the separate path
 * for a single unified address and its exposure height. Nothing here opens a database transaction,
 * so a range that fails midway keeps its earlier writes unless the caller holds one.
 */
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

#include <algorithm>
#include <utility>

#include "dravo_transparent/keys.hpp"
#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "wallet/row_readers.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

namespace dt = dravo_transparent;
using GK = AddressGenerationError::Kind;
using R = ReceiverRequirement;

// Every kind other than PublicKeyHash is counted as a script hash.
std::int64_t transparent_flag(const TransparentAddress& t) {
  return t.kind == TransparentAddress::Kind::PublicKeyHash ? kReceiverP2pkh : kReceiverP2sh;
}

// Tables whose rows follow an adopted address to its new account, in this order. Fixed names only.
constexpr const char* kAddressDependants[] = {"transparent_received_outputs", "velmont_received_notes",
                                              "tesmara_received_notes", "harvenel_received_notes"};

}  // namespace

// Combines one bit for each receiver present, so an address with Velmont and P2PKH receivers gets
// both bits. The result is stored beside the address and has to change together with it.
std::int64_t unified_receiver_flags(const UnifiedAddress& address) {
  std::int64_t flags = 0;
  if (address.tesmara) flags |= kReceiverTesmara;
  if (address.velmont) flags |= kReceiverVelmont;
  if (address.transparent) flags |= transparent_flag(*address.transparent);
  return flags;
}

std::int64_t address_receiver_flags(const WalletAddress& address) {
  return std::visit(
      [](const auto& a) -> std::int64_t {
        using A = std::decay_t<decltype(a)>;
        // The final else takes whatever alternative is left, so a new kind of WalletAddress would
        // compile and be flagged as Velmont unless it gets its own branch.
        if constexpr (std::is_same_v<A, UnifiedAddress>) return unified_receiver_flags(a);
        else if constexpr (std::is_same_v<A, TransparentAddress>) return transparent_flag(a);
        else if constexpr (std::is_same_v<A, dravo_keys::TexAddress>) return kReceiverP2pkh;
        else return kReceiverVelmont;
      },
      address);
}

// Stores the index with its bytes reversed, most significant first. SQLite compares blobs from the
// first byte, so rows then sort in numeric order. Index 258 is 02 01 00 … in memory and … 00 01 02
// in the table.
sql::Blob diversifier_index_be(const DiversifierIndex& index) { return sql::Blob(index.bytes.rbegin(), index.bytes.rend()); }

// Undoes diversifier_index_be. A NULL column is a valid answer and gives an empty result, while a
// wrong length is reported as corrupted data.
StoreResult<std::optional<DiversifierIndex>> diversifier_index_from_be(const std::optional<sql::Blob>& blob) {
  if (!blob) return std::optional<DiversifierIndex>{};
  // Must come before the copy, which writes as many bytes into the fixed array as the blob holds.
  if (blob->size() != 11) return platform::err(WalletStoreError::corrupted_data("Diversifier index is not an 11-byte value"));
  DiversifierIndex d;
  std::copy(blob->rbegin(), blob->rend(), d.bytes.begin());
  return std::optional<DiversifierIndex>(d);
}

// NULL means there is no child index. A stored index that cannot be a non-hardened child is
// corruption, not absence, so callers can tell the two apart.
StoreResult<std::optional<NonHardenedChildIndex>> transparent_child_index_from_be(const std::optional<sql::Blob>& blob) {
  BRELM_TRY(index, diversifier_index_from_be(blob));
  if (!index) return std::optional<NonHardenedChildIndex>{};
  auto child = drp32::diversifier_index_to_child_index(*index);
  if (!child) return platform::err(WalletStoreError::corrupted_data("Unexpected hardened index for transparent address."));
  return std::optional<NonHardenedChildIndex>(*child);
}

// Decodes in three stages, each with its own error kind: the container text, the network, then the
// receivers. A valid address of another network is therefore reported as a mismatch and not as a
// bad receiver.
platform::Result<UnifiedAddress, KeyDecodingError> decode_stored_unified_address(const WalletNetwork& network,
                                                                                std::string_view text) {
  auto decoded = dravo_address::decode_unified_container(text);
  if (!decoded) {
    KeyDecodingError e;
    e.kind = KeyDecodingError::Kind::Parse;
    e.parse = decoded.error();
    return platform::err(std::move(e));
  }
  if (decoded->first != network.network_type()) {
    KeyDecodingError e;
    e.kind = KeyDecodingError::Kind::NetworkMismatch;
    e.actual = decoded->first;
    e.expected = network.network_type();
    return platform::err(std::move(e));
  }
  auto ua = dravo_keys::unified_address_from_container(decoded->second);
  if (!ua) {
    KeyDecodingError e;
    e.kind = KeyDecodingError::Kind::InvalidItem;
    // Only the Tesmara error is told apart; any other receiver failure is reported with the
    // Velmont typecode.
    e.typecode = ua.error().is<dravo_keys::unified_receiver_error::InvalidTesmara>()
                     ? dravo_address::Typecode::tesmara()
                     : dravo_address::Typecode::velmont();
    return platform::err(std::move(e));
  }
  return std::move(ua).value();
}

// Every typecode but 3 gets the Velmont wording, so a further receiver kind would need its own
// branch here and in decode_stored_unified_address.
std::string invalid_receiver_text(std::uint32_t typecode) {
  return typecode == 3 ? "Invalid Tesmara receiver in Unified Address" : "Invalid Velmont receiver in Unified Address";
}

// Writes a unified address at the external key scope and returns the row id, whether the row was
// inserted or updated. An existing address is replaced only if force_update_address is set and the
// row has no exposure height yet; without the flag the stored address stays and only the exposure
// height can change.
StoreResult<std::int64_t> upsert_address(sql::Connection& conn, const WalletNetwork& network, std::int64_t account_id,
                                         const DiversifierIndex& index, const UnifiedAddress& address,
                                         std::optional<std::uint32_t> exposed_at_height, bool force_update_address) {
  const sql::Blob index_be = diversifier_index_be(index);
  std::optional<std::uint32_t> child_index;
  std::optional<std::string> receiver;
  // A transparent receiver needs an index that is also a valid non-hardened child index, because
  // both are stored in the same row. An index that is too large is refused before any write.
  // Without such a receiver, both columns are bound as NULL.
  if (address.transparent) {
    auto child = drp32::diversifier_index_to_child_index(index);
    if (!child)
      return platform::err(
          WalletStoreError::address_not_recognized(dt::encode_transparent_address(*address.transparent, network)));
    child_index = child->value();
    receiver = dt::encode_transparent_address(*address.transparent, network);
  }

  if (force_update_address) {
    // Every check runs before the one write, so a refused upsert leaves nothing behind.
    auto st = conn.prepare(
        "SELECT address, exposed_at_height FROM addresses WHERE account_id = :account_id "
        "AND diversifier_index_be = :diversifier_index_be AND key_scope = :key_scope");
    if (!st) return platform::err(std::move(st).error());
    const sql::NamedParam params[] = {
        {":account_id", account_id}, {":diversifier_index_be", index_be}, {":key_scope", kKeyScopeExternal}};
    auto exposed = read_exposed_address_row(*st, params);
    // A missing row is no failure here: the index is simply unused and the insert below may take
    // it.
    if (!exposed && exposed.error().kind != sql::SqlError::Kind::QueryReturnedNoRows)
      return platform::err(std::move(exposed).error());
    if (exposed && *exposed) {
      std::string stored = std::move(**exposed);
      auto previous = decode_stored_unified_address(network, stored);
      // An undecodable stored address is reported as corrupted data, because the fault lies in the
      // table and not in the caller's argument.
      if (!previous) return platform::err(WalletStoreError::corrupted_data(previous.error().message()));
      // Compares the decoded addresses, not their text. Writing the same address again is fine,
      // but a different one for an index already given out is refused as reuse.
      if (!(*previous == address))
        return platform::err(WalletStoreError::diversifier_index_reuse(index.bytes, std::move(stored)));
    }
  }

  // MIN yields NULL if either height is NULL, and COALESCE then picks the one that is set. Stored
  // 100 and new 90 give 90, stored NULL and new 90 give 90, stored 100 and new NULL give 100. The
  // CASE tests see the exposure height from before this update, so an address can be replaced and
  // marked as exposed in one call, and address and flags change under the same condition.
  auto st = conn.prepare_cached(
      "INSERT INTO addresses (account_id, diversifier_index_be, key_scope, address, transparent_child_index, "
      "cached_transparent_receiver_address, exposed_at_height, receiver_flags) "
      "VALUES (:account_id, :diversifier_index_be, :key_scope, :address, :transparent_child_index, "
      ":cached_transparent_receiver_address, :exposed_at_height, :receiver_flags) "
      "ON CONFLICT (account_id, diversifier_index_be, key_scope) DO UPDATE SET "
      "exposed_at_height = COALESCE(MIN(exposed_at_height, :exposed_at_height), exposed_at_height, :exposed_at_height), "
      "address = CASE WHEN exposed_at_height IS NULL AND :force_update_address THEN :address ELSE address END, "
      "receiver_flags = CASE WHEN exposed_at_height IS NULL AND :force_update_address "
      "THEN :receiver_flags ELSE receiver_flags END "
      "RETURNING id");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID((*st)->bind_named({{":account_id", account_id},
                                    {":diversifier_index_be", index_be},
                                    {":key_scope", kKeyScopeExternal},
                                    {":address", dravo_keys::encode_address_string(address, network)},
                                    {":transparent_child_index", child_index},
                                    {":cached_transparent_receiver_address", receiver},
                                    {":exposed_at_height", exposed_at_height},
                                    {":force_update_address", force_update_address},
                                    {":receiver_flags", unified_receiver_flags(address)}}));
  // RETURNING yields a row for an insert and for an update alike, so having none is treated as an
  // error.
  BRELM_TRY(row, (*st)->step());
  if (!row) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  // The id is read before the next step, which moves the statement off this row.
  BRELM_TRY(id, (*st)->row().get<std::int64_t>(0));
  // The upsert is complete only once the statement has run to its end.
  BRELM_TRY_VOID((*st)->step());
  return id;
}

// Covers start up to but not including end. One failing index discards the whole range, so callers
// never see a partial list.
platform::Result<std::vector<DerivedAddress>, AddressGenerationError> derive_address_range(
    const std::optional<UnifiedFullViewingKey>& ufvk, std::uint32_t key_scope, const AddressRequest& request,
    std::uint32_t start, std::uint32_t end, bool require_key) {
  std::vector<DerivedAddress> out;
  // Stays null both when there is no viewing key and when the key has no transparent part; the two
  // cases are treated alike.
  const dt::TransparentAccountPubKey* account = ufvk ? std::get_if<dt::TransparentAccountPubKey>(&ufvk->transparent) : nullptr;
  if (!account) {
    // Only the internal and ephemeral scopes can insist on a key. For any other scope a missing
    // key gives an empty list even when require_key is set.
    if (require_key && (key_scope == kKeyScopeInternal || key_scope == kKeyScopeEphemeral))
      return platform::err(gen_error(GK::KeyNotAvailable, 0));
    return out;
  }
  // Child indexes never reach 2^31.
  end = std::min<std::uint32_t>(end, NonHardenedChildIndex::kMax + 1u);
  // The clamp above can empty a range, for example one starting at 2^31. Leaving here also keeps
  // end - start from wrapping in the reserve call.
  if (start >= end) return out;
  const auto scope = dt::TransparentKeyScope::custom(key_scope);
  if (!scope) return platform::err(gen_error(GK::UnsupportedTransparentKeyScope, key_scope));

  // The key library's walk over the scope; the first failing index ends the range.
  const UnifiedIncomingViewingKey uivk = dravo_keys::ufvk_to_uivk(*ufvk);
  dravo_keys::ScopedTransparentAddresses walk(*account, uivk, request, *scope, start, end);
  out.reserve(end - start);
  while (auto step = walk.next_scoped_transparent_address()) {
    auto& [child, result] = *step;
    if (!result.ok()) return platform::err(result.error());
    dravo_keys::ScopedAddress& a = result.value();
    // Prefers the unified address when the walk produced one and falls back to the bare
    // transparent one. The transparent receiver is kept separately in both cases, because
    // store_address_range looks up imported rows by it.
    WalletAddress address = a.unified ? WalletAddress(std::move(*a.unified)) : WalletAddress(a.transparent);
    out.push_back(DerivedAddress{std::move(address), a.transparent, child});
  }
  return out;
}

// Each item is either inserted as a new row or merged into an imported row with the same receiver.
// Repeating a range is harmless for rows that are already there.
StoreResult<platform::Unit> store_address_range(sql::Connection& conn, const WalletNetwork& network,
                                                std::int64_t account_id, std::uint32_t key_scope,
                                                const std::vector<DerivedAddress>& items) {
  if (items.empty()) return platform::Unit{};
  // The search is not limited to account_id, so an address imported under another account is found
  // as well.
  auto lookup = conn.prepare_cached(
      "SELECT id, account_id FROM addresses "
      "WHERE cached_transparent_receiver_address = :transparent_address AND key_scope = :foreign_scope");
  if (!lookup) return platform::err(std::move(lookup).error());
  // DO NOTHING leaves an existing row, including its exposure height, as it was. The insert itself
  // sets no exposure height.
  auto insert = conn.prepare_cached(
      "INSERT INTO addresses (account_id, diversifier_index_be, key_scope, address, transparent_child_index, "
      "cached_transparent_receiver_address, receiver_flags) "
      "VALUES (:account_id, :diversifier_index_be, :key_scope, :address, :transparent_child_index, "
      ":transparent_address, :receiver_flags) "
      "ON CONFLICT (account_id, diversifier_index_be, key_scope) DO NOTHING");
  if (!insert) return platform::err(std::move(insert).error());

  for (const DerivedAddress& item : items) {
    const std::int64_t flags = address_receiver_flags(item.address);
    // The scope is the same for every item, so an unsupported one fails on the first pass, before
    // any row is written.
    if (key_scope > kKeyScopeEphemeral)
      return platform::err(address_generation_error(gen_error(GK::UnsupportedTransparentKeyScope, key_scope)));
    const sql::Blob index_be = diversifier_index_be(drp32::diversifier_index_from(item.child_index));
    const std::string receiver = dt::encode_transparent_address(item.receiver, network);
    const std::string address = dravo_keys::encode_address_for_network(item.address, network);

    BRELM_TRY_VOID((*lookup)->bind_named({{":transparent_address", receiver}, {":foreign_scope", kKeyScopeForeign}}));
    BRELM_TRY(found, (*lookup)->step());
    // The ids are copied out because the statement is reset before they are used, and its row is
    // gone by then.
    std::optional<std::pair<std::int64_t, std::int64_t>> foreign;
    if (found) {
      BRELM_TRY(id, (*lookup)->row().get<std::int64_t>(0));
      BRELM_TRY(previous_account, (*lookup)->row().get<std::int64_t>(1));
      foreign.emplace(id, previous_account);
    }
    (*lookup)->reset();

    // The usual case: no imported row has this receiver, so the address is simply added.
    if (!foreign) {
      BRELM_TRY_VOID((*insert)->bind_named({{":account_id", account_id},
                                            {":diversifier_index_be", index_be},
                                            {":key_scope", std::int64_t{key_scope}},
                                            {":address", address},
                                            {":transparent_child_index", item.child_index.value()},
                                            {":transparent_address", receiver},
                                            {":receiver_flags", flags}}));
      BRELM_TRY_VOID((*insert)->execute());
      continue;
    }

    // The imported row becomes the account's derived row; its exposure and cached receiver stay.
    BRELM_TRY_VOID(conn.execute(
        "UPDATE addresses SET account_id = :account_id, key_scope = :key_scope, "
        "diversifier_index_be = :diversifier_index_be, address = :address, "
        "transparent_child_index = :transparent_child_index, receiver_flags = :receiver_flags, "
        "imported_transparent_receiver_pubkey = NULL, imported_transparent_receiver_script = NULL WHERE id = :id",
        {{":account_id", account_id},
         {":key_scope", std::int64_t{key_scope}},
         {":diversifier_index_be", index_be},
         {":address", address},
         {":transparent_child_index", item.child_index.value()},
         {":receiver_flags", flags},
         {":id", foreign->first}}));
    // The row keeps its id, so references through address_id remain valid, but the dependent
    // tables also store the account. If row 42 moves from account 1 to account 3, everything
    // received at address 42 must move too, or it would still count for account 1.
    if (foreign->second != account_id) {
      for (const char* table : kAddressDependants) {
        BRELM_TRY_VOID(conn.execute(std::string("UPDATE ") + table +
                                        " SET account_id = :account_id WHERE address_id = :address_id",
                                    {{":account_id", account_id}, {":address_id", foreign->first}}));
      }
    }
  }
  return platform::Unit{};
}

// Derivation finishes before the first write, so a key or index error leaves the table untouched.
// An empty list, as for an account without a transparent key, counts as success.
StoreResult<platform::Unit> generate_address_range(sql::Connection& conn, const WalletNetwork& network,
                                                   std::int64_t account_id,
                                                   const std::optional<UnifiedFullViewingKey>& ufvk,
                                                   std::uint32_t key_scope, const AddressRequest& request,
                                                   std::uint32_t start, std::uint32_t end, bool require_key) {
  auto items = derive_address_range(ufvk, key_scope, request, start, end, require_key);
  if (!items) return platform::err(address_generation_error(items.error()));
  return store_address_range(conn, network, account_id, key_scope, *items);
}

StoreResult<platform::Unit> generate_address_for_account(sql::Connection& conn, const WalletNetwork& network,
                                                         std::int64_t account_id, std::uint32_t key_scope,
                                                         const AddressRequest& request, std::uint32_t start,
                                                         std::uint32_t end, bool require_key) {
  BRELM_TRY(account, get_account_by_id(conn, network, account_id));
  // An unknown id is an error, unlike a known account that has no usable key.
  if (!account) return platform::err(WalletStoreError::account_unknown());
  std::optional<UnifiedFullViewingKey> ufvk;
  // Any other kind of viewing key leaves ufvk empty. derive_address_range then decides, from
  // require_key and the scope, whether that is an error or yields no addresses.
  if (const auto* f = std::get_if<UnifiedFullViewingKey>(&account->viewing_key)) ufvk = *f;
  return generate_address_range(conn, network, account_id, ufvk, key_scope, request, start, end, require_key);
}

// The argument order matters: the last receiver is required, while the first two are only allowed.
AddressRequest transparent_bearing_request() {
  return dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Require);
}

// Differs from transparent_bearing_request only in the last argument, which is allowed here and
// not required.
AddressRequest allow_all_request() { return dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Allow); }

}  // namespace dravo_client_sqlite::wallet
