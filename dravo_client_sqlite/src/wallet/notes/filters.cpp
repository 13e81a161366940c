/*
 * Turns a note filter into a single minimum note value, or into no threshold when the wallet lacks
 * the data to work one out. Leaf filters take a fixed value, query past sends or query the current
 * balance; Combine and Attempt recurse into their children and merge or choose between the
 * answers. Having no threshold is an ordinary result that drives the fallback, while a failed
 * query is an error and stops the evaluation.
 */
#include "dravo_client_sqlite/wallet/notes/filters.hpp"

#include <vector>

#include "dravo_protocol/value.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"

namespace dravo_client_sqlite::wallet {

using dravo_protocol::Dribs;
using dravo_protocol::dribs_const_from_u64;
using dravo_protocol::kMaxMoney;

// Children sit behind shared const pointers, which lets the type contain itself and lets copies of
// a filter share one subtree.
NoteFilter NoteFilter::combine(NoteFilter a, NoteFilter b) {
  return {Combine{std::make_shared<const NoteFilter>(std::move(a)), std::make_shared<const NoteFilter>(std::move(b))}};
}

NoteFilter NoteFilter::attempt(NoteFilter condition, NoteFilter fallback) {
  return {Attempt{std::make_shared<const NoteFilter>(std::move(condition)),
                  std::make_shared<const NoteFilter>(std::move(fallback))}};
}

std::string NoteFilter::debug() const {
  struct V {
    std::string operator()(const ExceedsMinValue& f) const {
      return "ExceedsMinValue(Dribs(" + std::to_string(f.dribs.value()) + "))";
    }
    std::string operator()(const ExceedsPriorSendPercentile& f) const {
      return "ExceedsPriorSendPercentile(" + std::to_string(f.percentile) + ")";
    }
    std::string operator()(const ExceedsBalancePercentage& f) const {
      return "ExceedsBalancePercentage(" + std::to_string(f.percentage) + ")";
    }
    std::string operator()(const Combine& f) const { return "Combine(" + f.a->debug() + ", " + f.b->debug() + ")"; }
    std::string operator()(const Attempt& f) const {
      return "Attempt { condition: " + f.condition->debug() + ", fallback: " + f.fallback->debug() + " }";
    }
  };
  return std::visit(V{}, v);
}

namespace {

using Threshold = StoreResult<std::optional<Dribs>>;

// Splits the account's mined outgoing sends into up to ten buckets by value, takes the largest
// value of each, and picks the bucket the percentile falls in.
Threshold prior_send_threshold(sql::Connection& conn, const AccountUuid& account, std::uint8_t percentile) {
  // The line breaks matter: each SQL comment runs to the end of its line and would otherwise
  // swallow the condition after it.
  BRELM_TRY(st, conn.prepare(
                    "WITH bucketed AS (\n"
                    "SELECT s.value, NTILE(10) OVER (ORDER BY s.value) AS bucket_index\n"
                    "FROM sent_notes s\n"
                    "JOIN transactions t ON s.transaction_id = t.id_tx\n"
                    "JOIN accounts a on a.id = s.from_account_id\n"
                    "WHERE a.uuid = :account_uuid\n"
                    "-- only count mined transactions\n"
                    "AND t.mined_height IS NOT NULL\n"
                    "-- exclude change and account-internal sends\n"
                    "AND (s.to_account_id IS NULL OR s.from_account_id != s.to_account_id)\n"
                    ")\n"
                    "SELECT MAX(value) as value\n"
                    "FROM bucketed\n"
                    "GROUP BY bucket_index\n"
                    "ORDER BY bucket_index"));
  BRELM_TRY_VOID(st.bind_named({{":account_uuid", account}}));
  std::vector<Dribs> maxima;
  for (;;) {
    BRELM_TRY(more, st.step());
    if (!more) break;
    BRELM_TRY(v, st.row().get<std::int64_t>(0));
    BRELM_TRY(value, received_note_value(v));
    maxima.push_back(dribs_const_from_u64(value));
  }
  // NTILE leaves out empty buckets, so fewer than ten sends give one bucket per send and n can be
  // below ten.
  const std::int64_t n = static_cast<std::int64_t>(maxima.size());
  // With ten buckets, percentile 50 gives 10 * 50 / 100 - 1 = 4, the fifth maximum. With three
  // sends it gives 3 * 50 / 100 - 1 = 0, the smallest. Low percentiles would reach -1 and are
  // raised to 0.
  std::int64_t k = n * percentile / 100 - 1;
  if (k < 0) k = 0;
  if (k < n) return std::optional<Dribs>(maxima[static_cast<std::size_t>(k)]);
  // Reached without any sends, where k and n are both 0, or with a percentile above 100 that
  // points past the last bucket.
  return std::optional<Dribs>{};
}

// Takes a percentage of the account's unspent shielded balance, counting mined outputs only. A
// spend whose transaction has expired no longer hides its note, so that value counts again.
Threshold balance_threshold(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                            const AccountUuid& account, std::uint8_t percentage, std::uint32_t target_height) {
  // The newline before the last parenthesis ends the SQL comment; without it the parenthesis would
  // be commented out and the statement would not parse.
  const std::string text =
      "SELECT SUM(rn.value)\n"
      "FROM v_received_outputs rn\n"
      "INNER JOIN accounts a ON a.id = rn.account_id\n"
      "INNER JOIN transactions ON transactions.id_tx = rn.transaction_id\n"
      "WHERE a.uuid = :account_uuid\n"
      "AND a.ufvk IS NOT NULL\n"
      "AND transactions.mined_height IS NOT NULL\n"
      "AND rn.pool != :transparent_pool\n"
      "AND (rn.pool, rn.id_within_pool_table) NOT IN (\n"
      "SELECT rns.pool, rns.received_output_id\n"
      "FROM v_received_output_spends rns\n"
      "JOIN transactions stx ON stx.id_tx = rns.transaction_id\n"
      "WHERE (" +
      unexpired_tx_condition(network, "stx") + ")  -- the spending transaction is unexpired\n)";
  BRELM_TRY(st, conn.prepare(text));
  BRELM_TRY_VOID(st.bind_named(
      {{":account_uuid", account}, {":transparent_pool", std::int64_t{0}}, {":target_height", target_height}}));
  BRELM_TRY(more, st.step());
  // An aggregate without GROUP BY yields one row even over no input, so a missing row is treated
  // as a failure and not as an empty balance.
  if (!more) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  BRELM_TRY(sum, st.row().get<std::optional<std::int64_t>>(0));
  // SUM is NULL when no note qualifies, which means no threshold rather than a threshold of zero.
  if (!sum) return std::optional<Dribs>{};
  BRELM_TRY(balance, received_note_value(*sum));
  // Keeps the product below within kMaxMoney before the division by 100, and the zero test avoids
  // dividing by zero. At 50 percent, a balance above kMaxMoney / 50 reports Overflow.
  if (percentage != 0 && balance > kMaxMoney / percentage)
    return platform::err(WalletStoreError::balance(ValueBalanceError::Overflow));
  // Rounds down: 10 percent of 1999 gives 199.
  return std::optional<Dribs>(dribs_const_from_u64(balance * percentage / 100));
}

}  // namespace

Threshold note_filter_threshold(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                const AccountUuid& account, const NoteFilter& filter, std::uint32_t target_height) {
  if (const auto* f = std::get_if<NoteFilter::ExceedsMinValue>(&filter.v)) return std::optional<Dribs>(f->dribs);
  if (const auto* f = std::get_if<NoteFilter::ExceedsPriorSendPercentile>(&filter.v))
    return prior_send_threshold(conn, account, f->percentile);
  if (const auto* f = std::get_if<NoteFilter::ExceedsBalancePercentage>(&filter.v))
    return balance_threshold(conn, network, account, f->percentage, target_height);
  if (const auto* f = std::get_if<NoteFilter::Combine>(&filter.v)) {
    BRELM_TRY(a, note_filter_threshold(conn, network, account, *f->a, target_height));
    BRELM_TRY(b, note_filter_threshold(conn, network, account, *f->b, target_height));
    // Both conditions must hold, so the stricter one wins: 5000 and 8000 give 8000. If only one
    // side has a threshold, that one stands alone.
    if (a && b) return std::optional<Dribs>(std::max(*a, *b));
    return a ? a : b;
  }
  // The only alternative left, since std::get would throw on another; a new filter kind needs its
  // branch above this line.
  const auto& f = std::get<NoteFilter::Attempt>(filter.v);
  BRELM_TRY(c, note_filter_threshold(conn, network, account, *f.condition, target_height));
  // Only a missing threshold leads to the fallback, which is not evaluated otherwise; an error in
  // the condition is passed on.
  if (c) return c;
  return note_filter_threshold(conn, network, account, *f.fallback, target_height);
}

}  // namespace dravo_client_sqlite::wallet
