/*
 * Supplies the notes, transparent outputs and account totals that input selection works from. Each
 * reader method translates the backend's query into this store's own types, runs a wallet query on
 * the shared connection, and converts the rows back into backend values. A failed query, or an
 * amount that does not fit the money type in a row being returned, ends the call with an error, so
 * a caller never gets a partial list. Totals are treated more gently: when they cannot be worked
 * out they are left unset and the call still succeeds.
 */
#include "dravo_client_sqlite/wallet/creation/proposal_read.hpp"

#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace dcb = dravo_client_backend;
using dcb::StoreError;

namespace {

// The values are passed by position, so their order here has to match what the store's
// ConfirmationsPolicy expects.
ConfirmationsPolicy store_policy(const dcb::ConfirmationsPolicy& p) {
  return {p.trusted, p.untrusted, p.allow_zero_conf_shielding};
}

// Locked inputs of other owners are never offered; the ordering only ranks the rest.
std::optional<NoteLockContext> locks(input_selection::LockOrdering o) {
  // The optional is always filled, so the queries run with a lock context even when no ordering
  // was asked for; any ordering other than the two named ones becomes None.
  NoteLockContext c;
  c.ordering = o == input_selection::LockOrdering::Ascending    ? NoteLockContext::Ordering::UnlockedFirst
               : o == input_selection::LockOrdering::Descending ? NoteLockContext::Ordering::LockedFirst
                                                                : NoteLockContext::Ordering::None;
  return c;
}

// Copies the references into the row type the queries accept. Callers build the list once and
// reuse it for every pool they visit.
std::vector<NoteRowRef> row_refs(std::span<const dcb::fees::NoteRef> refs) {
  std::vector<NoteRowRef> out;
  out.reserve(refs.size());
  for (const auto& r : refs) out.push_back({r.id, r.pool});
  return out;
}

platform::Result<dcb::SpendableNote, StoreError> spendable(const SelectedNoteRow& row) {
  auto value = dravo_protocol::dribs_from_u64(row.value);
  if (!value.ok()) return platform::err(StoreError{"Negative received note value: " + std::to_string(row.value)});
  dcb::SpendableNote n;
  n.pool = row.pool;
  n.value = value.value();
  n.txid = row.txid;
  n.output_index = row.output_index;
  n.note_ref = row.id;
  return n;
}

// The query carries the selector plus 1; a selector is the filter code of the same number.
std::optional<CoinbaseFilter> coinbase_filter(std::uint8_t query_byte) {
  using Selector = input_selection::CoinbaseSelector;
  // Zero has to be refused separately: query_byte - 1 is computed as an int, so it would give -1,
  // slip under the upper bound and be cast to a selector. A byte of 1 means the selector numbered
  // 0.
  if (query_byte == 0 || query_byte - 1 > static_cast<int>(Selector::NonCoinbaseOnly)) return std::nullopt;
  switch (static_cast<Selector>(query_byte - 1)) {
    case Selector::Any: return CoinbaseFilter::All;
    case Selector::CoinbaseOnly: return CoinbaseFilter::CoinbaseOnly;
    case Selector::NonCoinbaseOnly: return CoinbaseFilter::NonCoinbaseOnly;
  }
  return std::nullopt;
}

// Bytes taken by a Bitcoin-style compact size prefix: 252 needs 1, 253 and 65535 need 3, 65536
// needs 5, and anything above 0xFFFFFFFF needs 9.
std::size_t compact_size_len(std::uint64_t n) { return n < 253 ? 1 : n < 0x10000 ? 3 : n <= 0xFFFFFFFFu ? 5 : 9; }

// Fixed visiting order for the methods that cover several pools. Walking this array instead of the
// caller's list means a pool named twice in a query is still read once.
constexpr std::array<ShieldedPool, 3> kStoreOrder{ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel};

bool requested(const input_selection::NoteQuery& q, ShieldedPool p) {
  return std::find(q.pools.begin(), q.pools.end(), p) != q.pools.end();
}

}  // namespace

platform::Result<std::vector<dcb::SpendableTransparentOutput>, StoreError> ProposalReader::spendable_transparent_outputs(
    const input_selection::TransparentOutputQuery& q) {
  auto filter = coinbase_filter(q.coinbase);
  // An unknown selector is an error and does not fall back to All, which would offer outputs the
  // caller may have meant to leave out.
  if (!filter) return platform::err(StoreError{"Unknown coinbase selector: " + std::to_string(q.coinbase)});
  auto rows = select_spendable_transparent_outputs(conn_, network_, q.account, q.target_height, store_policy(q.policy),
                                                   *filter, q.listed,
                                                   TransparentSelectionTarget{q.target.value()}, q.max_rows,
                                                   locks(q.ordering), q.exclude);
  if (!rows) return platform::err(store_error(rows.error()));
  std::vector<dcb::SpendableTransparentOutput> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    auto value = dravo_protocol::dribs_from_u64(row.value);
    if (!value.ok()) return platform::err(StoreError{"Invalid transparent output value: " + std::to_string(row.value)});
    dcb::SpendableTransparentOutput o;
    o.outpoint = row.outpoint;
    o.value = value.value();
    o.script.bytes = std::move(row.script);
    // A script address whose redeem script the wallet knows: outpoint, script length, script, sequence.
    if (row.estimated_unlocking_script_size)
      o.serialized_size = static_cast<std::size_t>(36 + compact_size_len(*row.estimated_unlocking_script_size) +
                                                   *row.estimated_unlocking_script_size + 4);
    out.push_back(std::move(o));
  }
  return out;
}

platform::Result<input_selection::PoolNotes, StoreError> ProposalReader::spendable_notes(
    const input_selection::NoteQuery& q) {
  const auto exclude = row_refs(q.exclude);
  input_selection::PoolNotes out;
  for (auto pool : kStoreOrder) {
    if (!requested(q, pool)) continue;
    // The target is handed over whole for each pool; what one pool yields does not lower the
    // amount asked of the next.
    auto rows = select_spendable_notes_for_account(conn_, network_, q.account, MinimumValue{q.target.value()},
                                                   q.target_height, store_policy(q.policy), exclude, pool,
                                                   locks(q.ordering));
    if (!rows) return platform::err(store_error(rows.error()));
    for (const auto& row : *rows) {
      auto n = spendable(row);
      if (!n.ok()) return platform::err(std::move(n).error());
      out.of(pool).push_back(n.value());
    }
  }
  return out;
}

platform::Result<std::optional<dcb::SpendableNote>, StoreError> ProposalReader::covering_note(
    const input_selection::NoteQuery& q) {
  // One anchor is found before the loop and shared by all pools. Having none is not an error: the
  // answer is simply that no note is available.
  auto anchor = checkpoint_across_pools(conn_, q.target_height, q.policy.trusted);
  if (!anchor) return platform::err(store_error(anchor.error()));
  if (!*anchor) return std::optional<dcb::SpendableNote>{};
  const auto exclude = row_refs(q.exclude);
  // Unlike spendable_notes, this follows the caller's own pool order, which therefore acts as a
  // preference: the first pool with a match wins and later ones are not queried. Only the first
  // row of that pool is used.
  for (auto pool : q.pools) {
    auto rows = select_notes_for_target(conn_, network_, q.account, q.target.value(), true, q.target_height, **anchor,
                                        store_policy(q.policy), exclude, pool, locks(q.ordering));
    if (!rows) return platform::err(store_error(rows.error()));
    if (rows->empty()) continue;
    auto n = spendable(rows->front());
    if (!n.ok()) return platform::err(std::move(n).error());
    return std::optional(n.value());
  }
  return std::optional<dcb::SpendableNote>{};
}

platform::Result<dcb::fees::WalletNoteMeta, StoreError> ProposalReader::note_meta(
    const input_selection::AccountUuid& account, dcb::Dribs min_value, std::uint32_t target_height,
    std::span<const dcb::fees::NoteRef> exclude) {
  auto kinds = get_account_key_kinds(conn_, network_, account);
  if (!kinds) return platform::err(store_error(kinds.error()));
  dcb::fees::WalletNoteMeta meta;
  meta.receives_velmont = kinds->velmont != 0;
  meta.receives_tesmara = kinds->tesmara != 0;
  // For the two shielded kinds above, 0 means the account does not receive there, but here 0 is a
  // real choice, P2pkh. Codes other than 0 and 1 end in None.
  meta.transparent_change = kinds->transparent == 0   ? dcb::fees::TransparentChangeAddress::P2pkh
                            : kinds->transparent == 1 ? dcb::fees::TransparentChangeAddress::P2sh
                                                      : dcb::fees::TransparentChangeAddress::None;
  const auto refs = row_refs(exclude);
  const auto filter = NoteFilter::min_value(min_value.value());
  // Both figures gather in locals and reach meta only after the last pool. An early return
  // therefore leaves them unset instead of reporting a sum over just the pools read so far, while
  // the receiver and change fields stay filled.
  std::size_t count = 0;
  dcb::Dribs total;
  for (auto pool : kStoreOrder) {
    auto sums = count_and_sum_notes_above_threshold(conn_, network_, pool, target_height, account, filter, refs,
                                                    std::nullopt);
    if (!sums) return platform::err(store_error(sums.error()));
    if (!*sums) return meta;  // no threshold: count and total unknown
    count += static_cast<std::size_t>((*sums)->count);
    auto pool_total = dravo_protocol::dribs_from_u64((*sums)->total);
    auto next = pool_total.ok() ? dravo_protocol::dribs_checked_add(total, pool_total.value()) : std::nullopt;
    if (!next) return meta;  // beyond the money range: leave the total unknown
    total = *next;
  }
  meta.note_count = count;
  meta.total_value = total;
  return meta;
}

}  // namespace dravo_client_sqlite::wallet
