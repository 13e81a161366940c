/*
 * Finds transparent outputs held by the wallet, decides which may be spent, and picks inputs for a
 * target amount. Its output queries share one column list, and their rows go through one decoder,
 * which also looks up the account that funded the creating transaction. The spendability rules
 * live in the SQL text, so the list by address and the selection by account differ just in their
 * address condition, their ordering and what they do with the rows. Statements are assembled from
 * fragments whose named parameters the calling function must bind before stepping. A last query
 * reports whether an anchor height falls in a range with unscanned blocks.
 */
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"

#include <algorithm>
#include <string>

#include "dravo_primitives/fees.hpp"
#include "dravo_protocol/value.hpp"
#include "dravo_transparent/script.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "wallet/row_readers.hpp"
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;
using dravo_transparent::TransparentAddress;

namespace {

// Charged for every selected input, so the fee estimate grows by the same step whatever script an
// output carries: three inputs count as 450 bytes.
constexpr std::uint64_t kP2pkhInputSize = 150;

// The column names and aliases are a contract with decode_transparent_utxo_row, which looks them
// up by name, so a rename has to be made in both places. The joins are inner ones: an output
// lacking its transaction, account or address row never appears. The fixed aliases t, u, accounts
// and addresses are what the appended conditions refer to.
std::string utxo_columns() {
  return "SELECT t.txid, u.output_index, u.script,\n"
         "u.value_drib, addresses.key_scope,\n"
         "accounts.uuid AS account_uuid,\n"
         "u.transaction_id AS creating_tx_id,\n"
         "addresses.imported_transparent_receiver_script,\n"
         "t.mined_height AS received_height\n"
         "FROM transparent_received_outputs u\n"
         "JOIN transactions t ON t.id_tx = u.transaction_id\n"
         "JOIN accounts ON accounts.id = u.account_id\n"
         "JOIN addresses ON addresses.id = u.address_id\n";
}

// The spendable-output statement: the caller's address condition and ordering around the shared rules.
std::string spendable_transparent_outputs_sql(const dravo_protocol::WalletNetwork& network, std::string_view address_condition,
                                  std::string_view lock_clause, std::string_view ordering) {
  // Each group is parenthesised because the spliced conditions may contain OR, which binds more
  // loosely than AND. The minimum value is exclusive: an output worth exactly :min_value is left
  // out.
  return utxo_columns() + "WHERE " + std::string(address_condition) +
         "\nAND u.value_drib > :min_value\nAND (" + transaction_acceptance_condition("t") +
         ") -- the transaction is mined or unexpired with minconf 0\nAND u.id NOT IN (" +
         spent_transparent_outputs_subquery_sql(network) + ") -- and the output is unspent\nAND (" +
         ephemeral_outputs_predicate_sql("u", "addresses", "t", "accounts") +
         ") -- exclude likely-spent wallet-internal ephemeral outputs\nAND (" + coinbase_maturity_condition("t") +
         ") -- exclude immature coinbase outputs\n"
         "AND (\n"
         ":coinbase_filter == 0\n"
         "OR (:coinbase_filter == 1 AND IFNULL(t.tx_index, 1) == 0)\n"
         "OR (:coinbase_filter == 2 AND IFNULL(t.tx_index, 1) != 0)\n"
         ") -- coinbase filter: 0 = all, 1 = coinbase-only, 2 = non-coinbase-only;\n"
         "-- unknown tx_index defaults to 1 (non-coinbase) to avoid false positives,\n"
         "-- so such outputs are excluded by CoinbaseOnly and included by NonCoinbaseOnly\n"
         "AND (" +
         std::string(lock_clause) +
         ") -- the output is eligible under the lock filter\n"
         "AND NOT (addresses.key_scope = -1 AND addresses.imported_transparent_receiver_pubkey IS NULL AND "
         "addresses.imported_transparent_receiver_script IS NULL)\n"
         "-- exclude outputs of addresses imported without key material: no\n"
         "-- key material exists with which a spend could be constructed\n"
         "ORDER BY " +
         std::string(ordering);
}

// Permitting zero-confirmation shielding lowers the requirement to 0; otherwise the count for
// untrusted funds applies to every output, with no distinction by origin.
std::uint32_t min_confirmations(const ConfirmationsPolicy& policy) {
  return policy.allow_zero_conf_shielding ? 0 : policy.untrusted;
}

// Size of pushing len bytes in a script, including the opcode and any length bytes. The steps fall
// at the opcode limits: 75 bytes take 76, 76 take 78, 255 take 257 and 256 take 259.
std::uint64_t push_size(std::uint64_t len) {
  if (len <= 75) return len + 1;
  if (len <= 0xff) return len + 2;
  if (len <= 0xffff) return len + 3;
  return len + 5;
}

// Reads the optional imported script and sets the unlocking-size estimate; failures only leave it unset.
void estimate_unlocking_size(const sql::Row& row, int column, StoredTransparentUtxo& utxo) {
  // A failed read, a null column and an unparsable script all end the same way, with no estimate,
  // so one odd script cannot make the whole listing fail.
  auto script = row.get<std::optional<sql::Blob>>(column);
  if (!script || !*script) return;
  auto items = dravo_transparent::script_items(**script);
  if (!items) return;
  utxo.estimated_unlocking_script_size = unlocking_script_size(*items);
}

// Carries the column name, so a query that lost an expected alias can be told apart from bad data
// in a row.
sql::SqlError missing_column(std::string_view name) {
  auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnIndex);
  e.column_name = std::string(name);
  return e;
}

}  // namespace

// Estimates the bytes needed to unlock a script-hash output: the signatures plus a push of the
// redeem script itself. For a multisig script of 105 bytes requiring two signatures that is 1 + 2
// * 74 + 107 = 256. Scripts that are neither multisig nor a single public key give no estimate.
std::optional<std::uint64_t> unlocking_script_size(std::span<const dravo_transparent::Opcode> redeem_script) {
  auto cls = dravo_transparent::classify_script(redeem_script);
  if (!cls) return std::nullopt;
  // Uses 73 bytes as the signature length, plus one byte for its push opcode, since 73 is within
  // the single-byte push range.
  constexpr std::uint64_t kSignaturePush = 73 + 1;
  const std::uint64_t redeem_push = push_size(dravo_transparent::serialized_size(redeem_script));
  switch (cls->kind) {
    // CHECKMULTISIG pops one extra item: the leading OP_0.
    case dravo_transparent::ScriptClass::Kind::Multisig: return 1 + cls->required * kSignaturePush + redeem_push;
    case dravo_transparent::ScriptClass::Kind::PubKey: return kSignaturePush + redeem_push;
    default: return std::nullopt;
  }
}

// Turns one row of the shared column list into an output, failing on the first missing or invalid
// column. It issues another query on the same connection for each row, so the cost of a listing
// grows with the rows it returns.
StoreResult<StoredTransparentUtxo> decode_transparent_utxo_row(sql::Connection& conn, const sql::Row& row) {
  StoredTransparentUtxo u;
  const int txid_col = column_named(row, "txid");
  if (txid_col < 0) return platform::err(WalletStoreError(missing_column("txid")));
  BRELM_TRY(txid, row.get_array<32>(txid_col));
  u.outpoint.txid = txid;
  BRELM_TRY(index, get_named<std::uint32_t>(row, "output_index"));
  u.outpoint.index = index;
  BRELM_TRY(script, get_named<sql::Blob>(row, "script"));
  u.script = std::move(script);
  BRELM_TRY(value, get_named<std::int64_t>(row, "value_drib"));
  // Checked before the unsigned cast, which would turn a negative value into an enormous amount.
  if (value < 0 || static_cast<std::uint64_t>(value) > dravo_protocol::kMaxMoney)
    return platform::err(WalletStoreError::corrupted_data("Invalid UTXO value: " + std::to_string(value)));
  u.value = static_cast<std::uint64_t>(value);
  BRELM_TRY(height, get_named<std::optional<std::uint32_t>>(row, "received_height"));
  u.mined_height = height;
  const int uuid_col = column_named(row, "account_uuid");
  if (uuid_col < 0) return platform::err(WalletStoreError(missing_column("account_uuid")));
  BRELM_TRY(uuid, row.get_array<16>(uuid_col));
  u.account = uuid;
  BRELM_TRY(scope, get_named<std::int64_t>(row, "key_scope"));
  BRELM_TRY(decoded_scope, key_scope_from_code(scope));
  // A foreign scope leaves key_scope unset, so readers must treat its absence as an imported
  // address and not as scope zero.
  if (decoded_scope != KeyScope::Foreign) u.key_scope = static_cast<std::uint32_t>(scope);
  BRELM_TRY(creating_tx, get_named<std::int64_t>(row, "creating_tx_id"));
  BRELM_TRY(funders, funding_accounts_of_transaction(conn, creating_tx));
  // The first entry is the largest contributor. The field stays empty when the wallet has no
  // recorded spends for the creating transaction, as with a payment from outside.
  if (!funders.empty()) u.funding_account = funders.front().first;
  // The recipient is derived from the output script, not from the cached address column, so it
  // reflects what the output actually pays to. Any other script form is treated as corrupted data.
  auto recipient = dravo_transparent::address_from_script(u.script);
  if (!recipient)
    return platform::err(
        WalletStoreError::corrupted_data("Txout script_pubkey value did not correspond to a P2PKH or P2SH address"));
  u.recipient = *recipient;
  return u;
}

// With no target height, the output is returned whatever its state, spent or expired included.
// With one, it must also pass the expiry, unspent, ephemeral and coinbase conditions. An empty
// result therefore means either unknown or not spendable at that height.
StoreResult<std::optional<StoredTransparentUtxo>> get_transparent_utxo(sql::Connection& conn,
                                                                      const dravo_protocol::WalletNetwork& network,
                                                                      const dravo_transparent::OutPoint& outpoint,
                                                                      std::optional<std::uint32_t> target_height) {
  const std::string text = utxo_columns() +
                           "WHERE t.txid = :txid\n"
                           "AND u.output_index = :output_index\n"
                           "AND (\n"
                           ":allow_unspendable\n"
                           "OR (\n(" +
                           unexpired_tx_condition(network, "t") + ")\nAND u.id NOT IN (" +
                           spent_transparent_outputs_subquery_sql(network) + ")\nAND (" +
                           ephemeral_outputs_predicate_sql("u", "addresses", "t", "accounts") + ")\nAND (" +
                           mined_if_coinbase_condition("t") + ")\n)\n)";
  BRELM_TRY(st, conn.prepare_cached(text));
  // :allow_unspendable is the negation of having a target height, so it short-circuits the OR
  // exactly when :target_height is null and the other conditions would have no height to work
  // with.
  BRELM_TRY_VOID(st->bind_named({{":txid", outpoint.txid},
                                 {":output_index", outpoint.index},
                                 {":target_height", target_height},
                                 {":allow_unspendable", !target_height.has_value()}}));
  BRELM_TRY(more, st->step());
  if (!more) return std::optional<StoredTransparentUtxo>{};
  BRELM_TRY(utxo, decode_transparent_utxo_row(conn, st->row()));
  return std::optional<StoredTransparentUtxo>(std::move(utxo));
}

StoreResult<std::vector<SpendableTransparentOutput>> spendable_transparent_outputs(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, std::span<const TransparentAddress> addresses,
    std::uint32_t target_height, const ConfirmationsPolicy& policy, CoinbaseFilter coinbase_filter,
    const std::optional<NoteLockContext>& locks) {
  std::vector<SpendableTransparentOutput> out;
  // Returns before any SQL is prepared, as an empty address list could match nothing.
  if (addresses.empty()) return out;
  std::vector<std::string> encoded;
  encoded.reserve(addresses.size());
  for (const auto& a : addresses) encoded.push_back(dravo_transparent::encode_transparent_address(a, network));

  const std::string text =
      spendable_transparent_outputs_sql(network, "addresses.cached_transparent_receiver_address IN rarray(:addresses)",
                            note_lock_filter(locks, "u"), "addresses.cached_transparent_receiver_address, u.output_index");
  BRELM_TRY(st, conn.prepare_cached(text));
  BRELM_TRY_VOID(st->bind_named({{":addresses", sql::text_array(std::move(encoded))},
                                 {":target_height", target_height},
                                 {":min_confirmations", min_confirmations(policy)},
                                 {":min_value", kDustThreshold},
                                 {":coinbase_filter", static_cast<std::uint32_t>(coinbase_filter)}}));
  // Bound separately because the owner list exists only when a lock context was passed.
  if (locks) BRELM_TRY_VOID(st->bind(":overridable_owners", overridable_owner_values(locks)));
  // The index is found once, before stepping, since the column layout is the same for every row.
  // If it were -1, the outputs would still be returned, just without size estimates.
  const int script_col = [&] {
    for (int i = 0; i < st->column_count(); ++i)
      if (st->column_name(i) == "imported_transparent_receiver_script") return i;
    return -1;
  }();
  for (;;) {
    BRELM_TRY(more, st->step());
    if (!more) return out;
    BRELM_TRY(utxo, decode_transparent_utxo_row(conn, st->row()));
    if (script_col >= 0) estimate_unlocking_size(st->row(), script_col, utxo);
    out.push_back(std::move(utxo));
  }
}

// Takes outputs greedily, largest first, until their value net of the fee reaches the target,
// max_outputs is hit or the rows run out. Falling short is not an error, so the caller must
// compare the result with its target.
StoreResult<std::vector<StoredTransparentUtxo>> select_spendable_transparent_outputs(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    std::uint32_t target_height, const ConfirmationsPolicy& policy, CoinbaseFilter coinbase_filter,
    const std::optional<std::vector<TransparentAddress>>& allow_list, const TransparentSelectionTarget& target,
    std::size_t max_outputs, const std::optional<NoteLockContext>& locks,
    std::span<const dravo_transparent::OutPoint> exclude) {
  const LockTier tier = note_lock_tier(locks, "u");
  std::string ordering = "u.value_drib DESC, u.output_index";
  // The lock tier goes in front of the value, so a smaller output in a preferred tier is taken
  // before a larger one in the next.
  if (tier.ordered) ordering = tier.expression + " " + tier.direction + ", " + ordering;
  const std::string text = spendable_transparent_outputs_sql(
      network,
      "accounts.uuid = :account_uuid AND (:has_address_allow_list = 0 OR "
      "addresses.cached_transparent_receiver_address IN rarray(:addresses))",
      note_lock_filter(locks, "u"), ordering);
  std::vector<std::string> encoded;
  // Absent and empty lists differ: without a list the flag is 0 and all addresses of the account
  // qualify, while an empty list sets it to 1 and matches nothing.
  if (allow_list)
    for (const auto& a : *allow_list) encoded.push_back(dravo_transparent::encode_transparent_address(a, network));

  BRELM_TRY(st, conn.prepare_cached(text));
  BRELM_TRY_VOID(st->bind_named({{":account_uuid", account},
                                 {":target_height", target_height},
                                 {":min_confirmations", min_confirmations(policy)},
                                 {":min_value", kDustThreshold},
                                 {":coinbase_filter", static_cast<std::uint32_t>(coinbase_filter)},
                                 {":has_address_allow_list", allow_list.has_value()},
                                 {":addresses", sql::text_array(std::move(encoded))}}));
  if (locks) BRELM_TRY_VOID(st->bind(":overridable_owners", overridable_owner_values(locks)));

  // Null when the target is not an amount; the value check is then skipped and only max_outputs or
  // the end of the rows stops the loop.
  const auto* target_value = std::get_if<std::uint64_t>(&target);
  const auto fee_rule = dravo_primitives::FeeRule::standard();
  std::vector<StoredTransparentUtxo> selected;
  std::uint64_t total = 0;
  std::size_t input_bytes = 0;
  for (;;) {
    if (selected.size() >= max_outputs) break;
    BRELM_TRY(more, st->step());
    if (!more) break;
    BRELM_TRY(utxo, decode_transparent_utxo_row(conn, st->row()));
    // Skipped before any accounting, so an excluded output adds neither value nor size and does
    // not use up a place under max_outputs.
    if (std::find(exclude.begin(), exclude.end(), utxo.outpoint) != exclude.end()) continue;
    // Tests what has been gathered so far, before the fetched row is added, so that row is dropped
    // once the target is met. With 120000 selected, a fee of 10000 and a target of 110000, the net
    // is exactly 110000 and selection stops. The fee is recomputed each time because it can rise
    // with every input. A target of 0 stops at once with nothing selected.
    if (target_value) {
      std::vector<dravo_primitives::TransparentInputSize> inputs;
      if (input_bytes > 0) inputs.push_back(dravo_primitives::TransparentInputSize::known(input_bytes));
      auto fee = fee_rule.required_fee(network, target_height, inputs, {}, 0, 0, 0, 0);
      if (!fee) return platform::err(WalletStoreError::fee_rule(fee.error().message()));
      const std::uint64_t f = fee->value();
      // Floored at zero, because an unsigned 5000 minus a fee of 10000 would wrap and look like a
      // met target.
      const std::uint64_t net = total > f ? total - f : 0;
      if (net >= *target_value) break;
    }
    input_bytes += transparent_input_size(utxo);
    // Saturates instead of wrapping, as a wrapped total would look small and keep the loop adding
    // inputs.
    total = total > UINT64_MAX - utxo.value ? UINT64_MAX : total + utxo.value;
    selected.push_back(std::move(utxo));
  }
  // The statement goes back to the cache reset, whether or not its rows were exhausted.
  st->reset();
  return selected;
}

std::size_t transparent_input_size(const StoredTransparentUtxo&) { return kP2pkhInputSize; }

// True when some shard range both starts its blocks at or below the anchor and has a subtree
// containing it. A subtree with no end height counts as open: starting at 100, it contains anchor
// 250, because the anchor stands in for the missing end. The prefix becomes part of the view name
// and cannot be bound, so it has to be one for which such a view exists.
StoreResult<bool> anchor_in_unscanned_range(sql::Connection& conn, std::uint32_t anchor_height,
                                            std::string_view table_prefix) {
  const std::string text = "SELECT EXISTS (\nSELECT 1 FROM v_" + std::string(table_prefix) +
                           "_shard_unscanned_ranges range\n"
                           "WHERE range.block_range_start <= :anchor_height\n"
                           "AND :anchor_height BETWEEN range.subtree_start_height\n"
                           "AND IFNULL(range.subtree_end_height, :anchor_height)\n)";
  BRELM_TRY(st, conn.prepare(text));
  const sql::NamedParam params[] = {{":anchor_height", anchor_height}};
  BRELM_TRY(v, read_exists_row(st, params));
  return v;
}

}  // namespace dravo_client_sqlite::wallet
