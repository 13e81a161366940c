/*
 * Creates accounts and brings the rest of the wallet into line with them. add_account first looks
 * for a stored account that matches the new incoming key; a match is either upgraded in place or
 * refused as a collision. Otherwise it inserts a row, rewinds the chain state to the birthday,
 * marks earlier blocks as ignored and generates the first addresses, in that order, because the
 * later steps rely on the row being there. The chain operations arrive as a set of callables,
 * built by store_chain_state_steps. No transaction is opened here, so undoing the writes made
 * before a failure is left to the caller.
 */
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"


#include <cerrno>
#include <cstring>
#include <utility>

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "platform/panic.hpp"
#include "tesmara/keys.hpp"
#include "velmont_crypto/keys.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "wallet/transparent/gap_limits.hpp"
#include "platform/random.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

namespace dt = dravo_transparent;

// SQLite's result code for a violated constraint. add_account uses it to pick out the insert
// failures that may mean the key is already stored.
constexpr int kSqliteConstraint = 19;
constexpr std::uint32_t kRewindFloorDepth = 99;  // blocks below the latest one that a rewind may reach

// Comparing the alternative first is what makes the std::get calls on b valid. Multisig keys are
// compared position by position, so the same keys in another order count as different.
bool transparent_item_eq(const dravo_keys::TransparentIvk& a, const dravo_keys::TransparentIvk& b) {
  if (a.index() != b.index()) return false;
  if (const auto* pa = std::get_if<dt::TransparentIncomingViewingKey>(&a))
    return pa->to_bytes() == std::get<dt::TransparentIncomingViewingKey>(b).to_bytes();
  if (const auto* ma = std::get_if<dt::MultisigIncomingViewingKey>(&a)) {
    const auto& mb = std::get<dt::MultisigIncomingViewingKey>(b);
    if (ma->threshold != mb.threshold || ma->keys.size() != mb.keys.size()) return false;
    for (std::size_t i = 0; i < ma->keys.size(); ++i)
      if (ma->keys[i].to_bytes() != mb.keys[i].to_bytes()) return false;
    return true;
  }
  // Both sides hold the same alternative and it is neither of the two above, so there are no key
  // bytes to compare.
  return true;
}

// The stored UIVK of an account, or the one its UFVK gives.
const UnifiedFullViewingKey* full_key(const AccountViewingKey& k) { return std::get_if<UnifiedFullViewingKey>(&k); }

StoreResult<std::string> encode_ufvk_text(const UnifiedFullViewingKey& k, const WalletNetwork& network) {
  auto t = encode_ufvk_string(k, network);
  if (!t) return platform::err(unified_encoding_error(t.error()));
  return std::move(t).value();
}

StoreResult<std::string> encode_uivk_text(const UnifiedIncomingViewingKey& k, const WalletNetwork& network) {
  auto t = encode_uivk_string(k, network);
  if (!t) return platform::err(unified_encoding_error(t.error()));
  return std::move(t).value();
}

// Returns the account as the database now holds it, not a patched copy of the old one. A row that
// has gone missing becomes QueryReturnedNoRows.
StoreResult<Account> read_back(sql::Connection& conn, const WalletNetwork& network, AccountRowId id) {
  BRELM_TRY(a, get_account_by_id(conn, network, id));
  if (!a) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  return std::move(*a);
}

// The ufvk IS NULL condition keeps an incoming key from overwriting the columns of an account that
// holds a full key. No row changed is therefore an error, and an id that does not exist ends the
// same way.
StoreResult<Account> upgrade_incoming_key(sql::Connection& conn, const WalletNetwork& network, const Account& stored,
                                          const UnifiedIncomingViewingKey& uivk) {
  BRELM_TRY(uivk_text, encode_uivk_text(uivk, network));
  const IvkItemCaches caches = ivk_item_caches(uivk);
  BRELM_TRY(changed, conn.execute("UPDATE accounts SET uivk = :uivk, tesmara_ivk_item_cache = :tesmara_ivk, "
                                  "velmont_ivk_item_cache = :velmont_ivk, p2pkh_ivk_item_cache = :p2pkh_ivk "
                                  "WHERE id = :id AND ufvk IS NULL",
                                  {{":uivk", uivk_text},
                                   {":tesmara_ivk", caches.tesmara},
                                   {":velmont_ivk", caches.velmont},
                                   {":p2pkh_ivk", caches.p2pkh},
                                   {":id", stored.id}}));
  if (changed == 0)
    return platform::err(WalletStoreError::corrupted_data("UIVK upgrade failed: account already has a UFVK"));
  return read_back(conn, network, stored.id);
}

// The outcome when the new key shares a component with a stored account.
StoreResult<Account> extend_stored_account(sql::Connection& conn, const WalletNetwork& network, const Account& stored,
                                           const AccountViewingKey& viewing_key) {
  // Both sides are compared as incoming keys, whichever kind was stored. stored_full stays null
  // for an incoming-only account, and that is what leaves it open to an upgrade by a larger
  // incoming key.
  const UnifiedIncomingViewingKey stored_uivk = account_uivk(stored.viewing_key);
  const UnifiedFullViewingKey* stored_full = full_key(stored.viewing_key);
  if (const UnifiedFullViewingKey* ufvk = full_key(viewing_key)) {
    // A full key takes over only an account whose incoming key is exactly the one it derives.
    if (!ufvk_matches_uivk(*ufvk, stored_uivk) || (stored_full && unified_viewing_key_eq(*stored_full, *ufvk)))
      return platform::err(WalletStoreError::account_collision(stored.uuid));
    // Reached when the account had no full key, or had one that differs from the new key yet
    // derives the same incoming key. In the second case the stored key is replaced.
    return set_full_viewing_key(conn, network, stored, *ufvk);
  }
  const auto& uivk = std::get<UnifiedIncomingViewingKey>(viewing_key);
  // An incoming key is accepted only if it adds something. With tesmara stored, a key with the
  // same tesmara item plus velmont upgrades the account; with both stored, a key with tesmara
  // alone is a collision, and so is an identical key.
  if (stored_full || !uivk_contains(uivk, stored_uivk) || uivk_eq(uivk, stored_uivk))
    return platform::err(WalletStoreError::account_collision(stored.uuid));
  return upgrade_incoming_key(conn, network, stored, uivk);
}

// An account's origin flattened into the values the insert binds; decode_account_source does the
// reverse when a row is read.
struct SourceColumns {
  std::uint32_t kind = kAccountKindDerived;
  std::optional<Drp32Derivation> derivation;
  std::optional<std::string> key_source;
  bool has_spend_key = true;
};

SourceColumns source_columns(const AccountOrigin& source) {
  SourceColumns c;
  if (const auto* d = std::get_if<DerivedAccount>(&source)) {
    c.kind = kAccountKindDerived;
    c.derivation = d->derivation;
    c.key_source = d->key_source;
    return c;
  }
  const auto& i = std::get<ImportedAccount>(source);
  c.kind = kAccountKindImported;
  c.key_source = i.key_source;
  if (const auto* s = std::get_if<ImportedSpending>(&i.purpose)) {
    c.derivation = s->derivation;
  } else {
    // A view-only import is the one case that clears the flag, and it leaves the derivation empty
    // as well.
    c.has_spend_key = false;
  }
  return c;
}

// MAX over an empty table still yields one row, holding NULL, so a wallet without blocks gives an
// empty optional and not an error.
StoreResult<std::optional<std::uint32_t>> latest_block_height(sql::Connection& conn) {
  BRELM_TRY(h, conn.query_value<std::optional<std::uint32_t>>("SELECT MAX(height) FROM blocks"));
  return h;
}

}  // namespace

// The network is copied into the callable but truncation is captured by reference, so the caller
// must keep it alive for as long as the returned steps are used.
ChainStateSteps store_chain_state_steps(const WalletNetwork& network, const TruncationSteps& truncation) {
  ChainStateSteps s;
  s.min_checkpoint_at_or_above = [](sql::Connection& conn, ShieldedPool pool, std::uint32_t floor) {
    return min_checkpoint_at_or_above(conn, pool, floor);
  };
  s.truncate_to_height = [network, &truncation](sql::Connection& conn, std::uint32_t target, std::uint32_t notes) {
    return truncate_to_height(conn, network, target, notes, truncation);
  };
  s.queue_historic_rescan = [](sql::Connection& conn, std::uint32_t start, std::uint32_t end) {
    const ScanRange r(start, end, ScanPriority::Historic);
    return replace_scan_queue_ranges(conn, BlockRange{start, end}, std::span(&r, 1), true);
  };
  s.ignore_range = [](sql::Connection& conn, std::uint32_t start, std::uint32_t end) {
    const ScanRange r(start, end, ScanPriority::Ignored);
    return replace_scan_queue_ranges(conn, BlockRange{start, end}, std::span(&r, 1), false);
  };
  return s;
}

ChainStateSteps store_chain_state_steps(const WalletNetwork& network) {
  // The temporary TruncationSteps is gone once this statement ends, and the callable just built
  // still refers to it. Replacing truncate_to_height below is therefore required before s is
  // returned.
  ChainStateSteps s = store_chain_state_steps(network, TruncationSteps{});
  // The truncation steps are owned by the result here.
  s.truncate_to_height = [network, truncation = default_truncation_steps()](sql::Connection& conn, std::uint32_t target,
                                                                             std::uint32_t notes) {
    return truncate_to_height(conn, network, target, notes, truncation);
  };
  return s;
}

// Uses the first eight bytes as they are. Ids from new_account_uuid are random there apart from
// the version bits, so no further mixing is done. The result depends on the machine's byte order
// and should not be stored.
std::size_t AccountUuidHash::operator()(const AccountUuid& u) const noexcept {
  std::uint64_t h = 0;
  std::memcpy(&h, u.data(), sizeof h);
  return static_cast<std::size_t>(h);
}

// True when every item of b is also in a with the same bytes; a may hold more. A component that b
// lacks is not checked, so a b without items is contained in any key.
bool uivk_contains(const UnifiedIncomingViewingKey& a, const UnifiedIncomingViewingKey& b) {
  if (b.tesmara) {
    if (!a.tesmara || a.tesmara->to_bytes() != b.tesmara->to_bytes()) return false;
  }
  if (b.velmont) {
    if (!a.velmont ||
        velmont_crypto::velmont_ivk_to_bytes64(*a.velmont) != velmont_crypto::velmont_ivk_to_bytes64(*b.velmont))
      return false;
  }
  if (b.has_transparent() && !transparent_item_eq(a.transparent, b.transparent)) return false;
  // Unknown items are matched by value wherever they stand, so neither their order nor repeats
  // affect the answer.
  for (const auto& item : b.unknown_data) {
    bool found = false;
    for (const auto& other : a.unknown_data) found = found || other == item;
    if (!found) return false;
  }
  return true;
}

bool uivk_eq(const UnifiedIncomingViewingKey& a, const UnifiedIncomingViewingKey& b) {
  return uivk_contains(a, b) && uivk_contains(b, a);
}

// Looser than ufvk_matches_uivk: the full key may derive components that the incoming key does not
// have.
bool ufvk_covers_uivk(const UnifiedFullViewingKey& ufvk, const UnifiedIncomingViewingKey& uivk) {
  return uivk_contains(dravo_keys::ufvk_to_uivk(ufvk), uivk);
}

// Demands the same components on both sides. extend_stored_account relies on this so that storing
// a full key never changes which items the account's incoming key has.
bool ufvk_matches_uivk(const UnifiedFullViewingKey& ufvk, const UnifiedIncomingViewingKey& uivk) {
  return uivk_eq(dravo_keys::ufvk_to_uivk(ufvk), uivk);
}

// Containment both ways covers the known items, and unknown items and metadata must be equal as
// well. extend_stored_account uses it to refuse a full key that is already stored.
bool unified_viewing_key_eq(const UnifiedFullViewingKey& a, const UnifiedFullViewingKey& b) {
  return dravo_keys::ufvk_contains(a, b) && dravo_keys::ufvk_contains(b, a) && a.unknown_data == b.unknown_data &&
         a.unknown_metadata == b.unknown_metadata;
}

AccountUuid new_account_uuid() { return platform::uuid_v4(); }

// Overwrites whatever key the row holds, so deciding whether that is allowed is up to the caller.
// The incoming key and the cache columns are rewritten from the same full key in one statement,
// which keeps them in agreement. An id without a row shows up as an error in read_back.
StoreResult<Account> set_full_viewing_key(sql::Connection& conn, const WalletNetwork& network, const Account& stored,
                                         const UnifiedFullViewingKey& ufvk) {
  BRELM_TRY(ufvk_text, encode_ufvk_text(ufvk, network));
  const UnifiedIncomingViewingKey uivk = dravo_keys::ufvk_to_uivk(ufvk);
  BRELM_TRY(uivk_text, encode_uivk_text(uivk, network));
  const IvkItemCaches caches = ivk_item_caches(uivk);
  BRELM_TRY_VOID(conn.execute(
      "UPDATE accounts SET ufvk = :ufvk, uivk = :uivk, tesmara_ivk_item_cache = :tesmara_ivk, "
      "velmont_ivk_item_cache = :velmont_ivk, p2pkh_ivk_item_cache = :p2pkh_ivk WHERE id = :id",
      {{":ufvk", ufvk_text},
       {":uivk", uivk_text},
       {":tesmara_ivk", caches.tesmara},
       {":velmont_ivk", caches.velmont},
       {":p2pkh_ivk", caches.p2pkh},
       {":id", stored.id}}));
  return read_back(conn, network, stored.id);
}

StoreResult<std::unordered_map<AccountUuid, std::uint32_t, AccountUuidHash>> account_birthdays(sql::Connection& conn) {
  std::unordered_map<AccountUuid, std::uint32_t, AccountUuidHash> out;
  BRELM_TRY_VOID(conn.query_each("SELECT uuid, birthday_height FROM accounts", {},
                                 [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
                                   BRELM_TRY(uuid, row.get_array<16>(0));
                                   BRELM_TRY(height, row.get<std::uint32_t>(1));
                                   out[uuid] = height;
                                   return platform::Unit{};
                                 }));
  return out;
}

// Each account to reset must already have a row, which is why add_account inserts before calling
// this. The checks come before the first write, so an unknown UUID leaves the chain state
// untouched.
StoreResult<platform::Unit> rewind_to_chain_state(sql::Connection& conn, const WalletNetwork& /*network*/,
                                                  const AccountBirthday& birthday,
                                                  const AccountUuidSet& reset_account_birthdays,
                                                  const ChainStateSteps& steps) {
  const std::uint32_t h = birthday.prior_height;
  const std::uint32_t b = birthday.height();
  BRELM_TRY(birthdays, account_birthdays(conn));
  for (const auto& uuid : reset_account_birthdays)
    if (!birthdays.contains(uuid))
      return platform::err(WalletStoreError::corrupted_data(
          "Account UUIDs provided for birthday reset do not exist in the wallet database."));
  // With nothing to reset, the caller must make sure that some stored account has a birthday at or
  // below b. An empty accounts table fails this too and ends in the panic.
  if (reset_account_birthdays.empty()) {
    bool covered = false;
    for (const auto& [uuid, height] : birthdays) covered = covered || height <= b;
    // Account creation always resets its own account, so this refusal is never reached here.
    if (!covered)
      platform::panic(
          "internal error: entered unreachable code: rewind_to_chain_state cannot return RewindBeyondBirthdays with a "
          "non-empty reset_account_birthdays set");
  }

  // Both heights are read before the truncation, so the decisions below rest on the chain as it
  // stood on entry.
  BRELM_TRY(tip, chain_tip_height(conn));
  BRELM_TRY(latest, latest_block_height(conn));

  if (latest && h < *latest) {
    // The comparison avoids unsigned wrap-around: a latest block of 50 gives floor 0. With latest
    // 1000 the pruning floor is 901, so h = 950 searches for checkpoints from 950 up, and h = 500
    // searches from 901 up.
    const std::uint32_t pruning_floor = *latest < kRewindFloorDepth ? 0 : *latest - kRewindFloorDepth;
    const std::uint32_t floor = std::max(h, pruning_floor);
    std::optional<std::uint32_t> target;
    for (ShieldedPool pool : kShieldedPools) {
      BRELM_TRY(c, steps.min_checkpoint_at_or_above(conn, pool, floor));
      // Keeps the lowest checkpoint found in any pool: 960 in one and 955 in another give 955. The
      // target can thus lie above h, and h is passed on separately.
      if (c && (!target || *c < *target)) target = c;
    }
    // Without a checkpoint at or above the floor the rewind goes to the pruning floor, not the floor.
    BRELM_TRY_VOID(steps.truncate_to_height(conn, target.value_or(pruning_floor), h));
  }

  if (tip && h < *tip) {
    // One past the tip, so a tip of 1000 gives 1001. At the largest 32-bit height adding one would
    // wrap to 0, so the value is left as it is.
    const std::uint32_t end = *tip == UINT32_MAX ? UINT32_MAX : *tip + 1;
    BRELM_TRY_VOID(steps.queue_historic_rescan(conn, b, end));
  }

  // The WHERE clause lets a birthday move down only; an account that starts at b or earlier keeps
  // its height and tree sizes. For a row add_account has just inserted with birthday b this
  // changes nothing.
  for (const auto& uuid : reset_account_birthdays) {
    BRELM_TRY_VOID(conn.execute(
        "UPDATE accounts SET birthday_height = :new_birthday, birthday_velmont_tree_size = :new_velmont_tree_size, "
        "birthday_tesmara_tree_size = :new_tesmara_tree_size WHERE uuid = :uuid AND birthday_height > :new_birthday",
        {{":new_birthday", b},
         {":new_velmont_tree_size", birthday.velmont_tree_size},
         {":new_tesmara_tree_size", birthday.tesmara_tree_size},
         {":uuid", uuid}}));
  }
  return platform::Unit{};
}

// The look-up by incoming key comes first, so a known key never reaches the insert. In that case
// name, source and birthday are not used, and no rewind or address generation takes place.
StoreResult<Account> add_account(sql::Connection& conn, const WalletNetwork& network,
                                 const TransparentGapLimits& gap_limits, std::string_view account_name,
                                 const AccountOrigin& source, const AccountViewingKey& viewing_key,
                                 const AccountBirthday& birthday, const ChainStateSteps& steps) {
  const UnifiedIncomingViewingKey uivk = account_uivk(viewing_key);
  BRELM_TRY(existing, find_account_by_uivk(conn, network, uivk));
  if (existing) return extend_stored_account(conn, network, *existing, viewing_key);

  const AccountUuid uuid = new_account_uuid();
  const SourceColumns src = source_columns(source);
  const IvkItemCaches caches = ivk_item_caches(uivk);
  const std::uint32_t b = birthday.height();
  std::optional<std::string> ufvk_text;
  if (const UnifiedFullViewingKey* f = full_key(viewing_key)) {
    BRELM_TRY(t, encode_ufvk_text(*f, network));
    ufvk_text = std::move(t);
  }
  BRELM_TRY(uivk_text, encode_uivk_text(uivk, network));

  // Filled together or not at all, because decode_account_source accepts a derivation only when
  // both columns are present.
  std::optional<sql::Blob> fingerprint;
  std::optional<std::uint32_t> account_index;
  if (src.derivation) {
    const auto& fp = src.derivation->seed_fingerprint.bytes;
    fingerprint = sql::Blob(fp.begin(), fp.end());
    account_index = src.derivation->account_index;
  }
  // The legacy address index is bound as -1, the same sentinel that find_derived_account uses, so
  // the two have to change together.
  auto st = conn.prepare(
      "INSERT INTO accounts (name, uuid, account_kind, hd_seed_fingerprint, hd_account_index, "
      "dravod_legacy_address_index, key_source, ufvk, uivk, tesmara_ivk_item_cache, velmont_ivk_item_cache, "
      "p2pkh_ivk_item_cache, birthday_height, birthday_velmont_tree_size, birthday_tesmara_tree_size, "
      "recover_until_height, has_spend_key) "
      "VALUES (:account_name, :uuid, :account_kind, :hd_seed_fingerprint, :hd_account_index, "
      ":dravod_legacy_address_index, :key_source, :ufvk, :uivk, :tesmara_ivk_item_cache, :velmont_ivk_item_cache, "
      ":p2pkh_ivk_item_cache, :birthday_height, :birthday_velmont_tree_size, :birthday_tesmara_tree_size, "
      ":recover_until_height, :has_spend_key) RETURNING id");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID(st->bind_named({{":account_name", account_name},
                                 {":uuid", uuid},
                                 {":account_kind", src.kind},
                                 {":hd_seed_fingerprint", fingerprint},
                                 {":hd_account_index", account_index},
                                 {":dravod_legacy_address_index", std::int64_t{-1}},
                                 {":key_source", src.key_source},
                                 {":ufvk", ufvk_text},
                                 {":uivk", uivk_text},
                                 {":tesmara_ivk_item_cache", caches.tesmara},
                                 {":velmont_ivk_item_cache", caches.velmont},
                                 {":p2pkh_ivk_item_cache", caches.p2pkh},
                                 {":birthday_height", b},
                                 {":birthday_velmont_tree_size", birthday.velmont_tree_size},
                                 {":birthday_tesmara_tree_size", birthday.tesmara_tree_size},
                                 {":recover_until_height", birthday.recover_until_height},
                                 {":has_spend_key", src.has_spend_key}}));
  auto stepped = st->step();
  if (!stepped) {
    sql::SqlError insert_error = std::move(stepped).error();
    // A constraint failure alone does not say which account is in the way, so the row is searched
    // for by its full-key text. If one turns up, the caller gets a collision naming that account.
    if (insert_error.kind == sql::SqlError::Kind::Sqlite && insert_error.code == kSqliteConstraint) {
      // A failed look-up, like no row, reports the insert's own constraint failure.
      if (auto lookup = conn.prepare("SELECT uuid FROM accounts WHERE ufvk = ?");
          lookup && lookup->bind_positional({sql::value_of(ufvk_text)})) {
        auto more = lookup->step();
        if (more && *more)
          if (auto colliding = lookup->row().get_array<16>(0))
            return platform::err(WalletStoreError::account_collision(*colliding));
      }
    }
    return platform::err(WalletStoreError(std::move(insert_error)));
  }
  if (!*stepped) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  BRELM_TRY(id, st->row().get<std::int64_t>(0));
  // Steps past the returned row so that SQLite can finish the insert before the statements below
  // write on the same connection. The id has to be read before this, while the row is still
  // current.
  BRELM_TRY_VOID(st->step());

  Account account{id, std::string(account_name), uuid, source, viewing_key, b};

  BRELM_TRY_VOID(rewind_to_chain_state(conn, network, birthday, AccountUuidSet{uuid}, steps));

  // Blocks below the birthday hold nothing for this account.
  const std::uint32_t activation = network.activation_height(dravo_protocol::NetworkUpgrade::Velmont).value_or(0);
  // The ignored range runs from activation up to the birthday: 500 and 800 give 500 to 800. A
  // birthday at or below activation leaves nothing to ignore, and a network without an activation
  // height counts from 0.
  if (activation < b) BRELM_TRY_VOID(steps.ignore_range(conn, activation, b));

  auto default_address = account_default_address(viewing_key, all_available_request());
  if (!default_address) return platform::err(address_generation_error(default_address.error()));
  const auto& [address, index] = default_address.value();
  BRELM_TRY_VOID(upsert_address(conn, network, id, index, address, b, false));

  // The default address was stored under its diversifier index. Only when that index also converts
  // to a child index is an address generated for that child in the external scope.
  if (auto child = drp32::diversifier_index_to_child_index(index)) {
    BRELM_TRY_VOID(generate_address_for_account(conn, network, id, kKeyScopeExternal, allow_all_request(), 0,
                                                child->value(), false));
  }
  // Each scope is filled in turn, and the first failure ends the call with an error although the
  // account row is already written.
  for (std::uint32_t scope : {0u, 1u, 2u})
    BRELM_TRY_VOID(fill_gap_addresses(conn, network, gap_limits, id, scope, transparent_bearing_request(), false));
  return account;
}

}  // namespace dravo_client_sqlite::wallet
