/*
 * Measures scanning as commitments counted in scanned blocks over the growth of a pool's note
 * commitment tree. wallet_scan_progress reads the tip, birthday and highest recovery height, then
 * runs each pool through gated_progress into pool_scan_progress and sums the results.
 * pool_scan_progress needs tree sizes at the birthday, the recovery height and the tip; it prefers
 * stored sizes and falls back to shard data or interpolation. An absent optional means that a size
 * or ratio cannot be determined, while database failures travel separately as errors. Nothing is
 * cached between calls except prepared statements.
 */
#include "wallet/scanning/progress.hpp"

#include <string>

#include "platform/log.hpp"
#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using dravo_protocol::NetworkUpgrade;
// Commitments in one full shard: 65536 at shard height 16.
constexpr std::uint64_t kShardSize = std::uint64_t{1} << kShardHeight;
// Drops a block when a queue range covering it has a priority above Scanned, meaning it is due for
// more work even though its row exists. Ranges exclude their end, and a block in no range is kept.
// The text starts with AND, so it must follow a WHERE, and its users must bind :scanned_priority.
constexpr const char* kScannedClause =
    " AND NOT EXISTS ( SELECT 1 FROM scan_queue WHERE block_range_start <= blocks.height "
    "AND blocks.height < block_range_end AND priority > :scanned_priority )";

// Estimated sizes can fall below recorded ones; clamping at 0 keeps the unsigned difference from
// wrapping to a huge count.
std::uint64_t sat_sub64(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Any pool other than Velmont gets the Tesmara column, so callers must pass one of these two.
const char* count_column(ShieldedPool pool) {
  return pool == ShieldedPool::Velmont ? "velmont_output_count" : "tesmara_action_count";
}

// The first column of the first row as an optional u64; no row is none.
StoreResult<std::optional<std::uint64_t>> first_value(sql::Connection& conn, const std::string& sql,
                                                      sql::Params params, bool cached) {
  // A NULL column and a missing row both come out as an empty optional. That matters for SUM, MAX
  // and MIN, which return one NULL row when nothing matches.
  auto run = [&](sql::Statement& st) -> StoreResult<std::optional<std::uint64_t>> {
    if (auto b = st.bind_named(params); !b) return db_err(std::move(b));
    auto more = st.step();
    if (!more) return db_err(std::move(more));
    if (!*more) return std::optional<std::uint64_t>{};
    auto v = st.row().get<std::optional<std::uint64_t>>(0);
    // The value is already copied out of the row, so the statement can be reset before the result
    // is checked; a cached statement is thus not left in the middle of a read, even if the
    // conversion failed.
    st.reset();
    if (!v) return db_err(std::move(v));
    return *v;
  };
  if (cached) {
    auto st = conn.prepare_cached(sql);
    if (!st) return db_err(std::move(st));
    return run(**st);
  }
  auto st = conn.prepare(sql);
  if (!st) return db_err(std::move(st));
  return run(*st);
}

StoreResult<std::optional<ScanProgressReport>> gated_progress(sql::Connection& conn,
                                                              const dravo_protocol::WalletNetwork& network,
                                                              ShieldedPool pool, NetworkUpgrade upgrade,
                                                              const char* span_name, std::uint32_t birthday,
                                                              std::optional<std::uint32_t> recover_until,
                                                              std::uint32_t tip) {
  const auto span =
      platform::log::info_span(kWalletLogTarget, span_name,
                               {{"self", "SubtreeProgressEstimator"},
                                {"birthday_height", birthday},
                                recover_until ? platform::log::Field("recover_until_height", *recover_until)
                                              : platform::log::Field("recover_until_height", "None"),
                                {"chain_tip_height", tip}});
  // The guard must stay alive until return so that the work of pool_scan_progress is logged inside
  // the span.
  const auto entered = span.enter();
  const auto activation = network.activation_height(upgrade);
  if (!activation) return std::optional<ScanProgressReport>{};
  return pool_scan_progress(conn, network, pool, *activation, birthday, recover_until, tip);
}

}  // namespace

ScanProgressReport add_scan_progress(const ScanProgressReport& a, const ScanProgressReport& b) {
  ScanProgressReport out;
  // Numerators and denominators are added separately, which weights each pool by its size: 1/2 and
  // 3/6 give 4/8, not the sum of the fractions.
  out.scan_ratio = {a.scan_ratio.numerator + b.scan_ratio.numerator,
                    a.scan_ratio.denominator + b.scan_ratio.denominator};
  if (a.recovery_ratio && b.recovery_ratio)
    out.recovery_ratio = ProgressRatio{a.recovery_ratio->numerator + b.recovery_ratio->numerator,
                                       a.recovery_ratio->denominator + b.recovery_ratio->denominator};
  else
    out.recovery_ratio = a.recovery_ratio ? a.recovery_ratio : b.recovery_ratio;
  return out;
}

std::optional<std::uint64_t> extrapolate_tree_size(std::uint64_t size, std::uint32_t height,
                                                   incrementalmerkletree::Address shard, std::uint32_t shard_end,
                                                   std::uint32_t target) {
  // This also keeps the divisor below from being 0.
  if (height <= shard_end) return std::nullopt;
  // The number of commitments up to the end of the given shard; what `size` holds beyond it is the
  // growth since shard_end. With shard 0 ending at 100, size 66536 at height 200 and target 250,
  // growth is 1000 over 100 blocks, so 50 more blocks add 500 and the result is 67036. A target at
  // or below `height` returns `size` unchanged.
  const std::uint64_t first_after = (shard.index() + 1) << kShardHeight;
  const std::uint64_t grown = sat_sub64(size, first_after);
  const std::uint64_t ahead = sat_sub64(target, height);
  return size + (ahead * grown) / (height - shard_end);
}

StoreResult<std::optional<std::uint64_t>> estimate_pool_tree_size(sql::Connection& conn,
                                                                  const dravo_protocol::WalletNetwork& network,
                                                                  ShieldedPool pool, std::uint32_t activation,
                                                                  std::uint32_t tip) {
  using R = std::optional<std::uint64_t>;
  // Estimates are tried from the most recent evidence to the oldest: growth since the last
  // completed shard, the time that shard took to fill, then the average since activation.
  BRELM_TRY(latest, latest_block_metadata(conn, network));
  std::optional<std::uint32_t> h, n;
  if (latest) {
    h = latest->height;
    n = pool == ShieldedPool::Velmont ? latest->velmont_tree_size : latest->tesmara_tree_size;
  }
  const std::string prefix(commitment_tree::pool_table_prefix(pool));
  struct Shard {
    std::uint64_t index;
    std::uint32_t end;
  };
  // A NULL end height marks a shard not known to be complete, so it cannot anchor a rate.
  auto last = conn.query_optional<Shard>(
      "SELECT shard_index, subtree_end_height FROM " + prefix +
          "_tree_shards WHERE subtree_end_height IS NOT NULL ORDER BY shard_index DESC LIMIT 1",
      {}, [](const sql::Row& r) -> sql::SqlResult<Shard> {
        auto i = r.get<std::uint64_t>(0);
        if (!i) return platform::err(std::move(i).error());
        auto e = r.get<std::uint32_t>(1);
        if (!e) return platform::err(std::move(e).error());
        return Shard{*i, *e};
      });
  if (!last) return db_err(std::move(last));
  if (*last) {
    const auto [i, e] = **last;
    // The latest block helps only if it lies past the shard's end and has a size for this pool;
    // otherwise the shard end heights alone must give the rate.
    if (n && h && *h > e) {
      const incrementalmerkletree::Address shard(incrementalmerkletree::Level(static_cast<std::uint8_t>(kShardHeight)), i);
      return extrapolate_tree_size(*n, *h, shard, e, tip);
    }
    // The last shard filled between the previous shard's end and its own, which gives a rate of
    // one shard per that many blocks.
    if (i > 0) {
      BRELM_TRY(prev, first_value(conn, "SELECT subtree_end_height FROM " + prefix +
                                            "_tree_shards WHERE shard_index = :shard_index",
                                  {{":shard_index", i - 1}}, false));
      if (prev) {
        const std::uint64_t e0 = *prev;
        // For index 2, previous end 1000, end 1500 and tip 1750: three full shards are 196608, and
        // 250 of 500 blocks add half a shard, 32768, giving 229376. Equal or reversed end heights
        // give no rate, and the result is none.
        if (e0 < e) return R(((i + 1) << kShardHeight) + sat_sub64(tip, e) * kShardSize / (e - e0));
        return R{};
      }
    }
    // For shard 0 the filling time is counted from activation: activation 400, end 800 and tip
    // 1000 give 65536 + 32768 = 98304.
    if (activation < e) return R(kShardSize + sat_sub64(tip, e) * kShardSize / (e - activation));
    return R{};
  }
  // Without a completed shard, the average since activation is continued: size 3000 at height
  // 1300, activation 1000 and tip 1400 give 3000 + 3000 * 100 / 300 = 4000.
  if (n && h && *h > activation) return R(*n + std::uint64_t{*n} * sat_sub64(tip, *h) / (*h - activation));
  return R{};
}

StoreResult<std::optional<ScanProgressReport>> pool_scan_progress(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
    std::uint32_t activation, std::uint32_t birthday, std::optional<std::uint32_t> recover_until, std::uint32_t tip) {
  const std::string p(commitment_tree::pool_table_prefix(pool));
  const std::string count = count_column(pool);
  // The end height is excluded, so the recovery count stops just before the block where the scan
  // count begins.
  const std::string between = "SELECT SUM(" + count +
                              ") FROM blocks WHERE :start_height <= height AND height < :end_height" + kScannedClause;
  const std::string from = "SELECT SUM(" + count + ") FROM blocks WHERE :start_height <= height" + kScannedClause;
  // A block's tree size minus its own count is the size before that block. The tree only grows
  // along the chain, so MAX picks the value of the highest scanned block at or below the start.
  const std::string below = "SELECT MAX(" + p + "_commitment_tree_size - " + count +
                            ") FROM blocks WHERE height <= :start_height" + kScannedClause;
  const std::string at_start = "SELECT " + p + "_commitment_tree_size - " + count +
                               " FROM blocks WHERE height = :start_height" + kScannedClause;
  const std::int64_t scanned = scan_priority_code(ScanPriority::Scanned);

  // Birthday size: the account's record, else the size below the birthday, else the first shard that
  // ends at or above it.
  BRELM_TRY(s_account, first_value(conn, "SELECT birthday_" + p + "_tree_size FROM accounts WHERE birthday_height = "
                                         ":birthday_height",
                                   {{":birthday_height", birthday}}, false));
  // The account query may find no row or a NULL size; both leave this empty and lead to the next
  // source.
  std::optional<std::uint64_t> s = s_account;
  if (!s) {
    BRELM_TRY(v, first_value(conn, below, {{":start_height", birthday}, {":scanned_priority", scanned}}, true));
    s = v;
  }
  if (!s) {
    BRELM_TRY(idx, first_value(conn, "SELECT MIN(shard_index) FROM " + p +
                                         "_tree_shards WHERE subtree_end_height >= :start_height OR "
                                         "subtree_end_height IS NULL",
                               {{":start_height", birthday}}, false));
    // Uses the size at the start of that shard, which may be less than the true size at the
    // birthday: index 3 gives 196608. The denominator then errs on the large side.
    if (idx) s = *idx * kShardSize;
  }

  BRELM_TRY(z_scanned, first_value(conn, "SELECT " + p + "_commitment_tree_size FROM blocks WHERE height = :height" +
                                             kScannedClause,
                                   {{":height", tip}, {":scanned_priority", scanned}}, true));
  // The stored size at the tip is exact but exists only once the tip block is scanned; until then
  // an estimate stands in.
  std::optional<std::uint64_t> z = z_scanned;
  if (!z) {
    BRELM_TRY(est, estimate_pool_tree_size(conn, network, pool, activation, tip));
    z = est;
  }

  std::optional<std::uint64_t> v;
  // Without a recovery height the ratio stays 0/0, which differs from an absent ratio: that one
  // means the recovery sizes could not be determined.
  std::optional<ProgressRatio> recovery = ProgressRatio{0, 0};
  if (recover_until) {
    const std::uint32_t r = *recover_until;
    BRELM_TRY(v_start, first_value(conn, at_start, {{":start_height", r}, {":scanned_priority", scanned}}, true));
    v = v_start;
    // At the tip no interpolation is needed, and the one below would divide by zero if the
    // birthday were the tip as well.
    if (!v && r == tip) {
      v = z;
    } else if (!v && s && z && birthday < tip) {
      // Interpolates linearly between birthday and tip. With s 1000, z 5000, birthday 100, tip 500
      // and r 200, the product is 4000 * 100 and v is 1000 + 400000 / 400 = 2000. A recovery
      // height below the birthday, or a tip size below s, adds nothing.
      const std::uint64_t product = (r < birthday || *z < *s) ? 0 : (*z - *s) * (r - birthday);
      // The cap holds the result at the tip's size when r lies beyond the tip.
      v = std::min(*z, *s + product / (tip - birthday));
    }
    BRELM_TRY(rec_count, first_value(conn, between,
                                     {{":start_height", birthday}, {":end_height", r}, {":scanned_priority", scanned}},
                                     true));
    if (s && v)
      recovery = ProgressRatio{rec_count.value_or(0), sat_sub64(*v, *s)};
    else recovery = std::nullopt;
  }

  // With a recovery height, the scan ratio covers only what starts there; earlier blocks belong to
  // the recovery ratio, so no block is counted in both.
  const std::uint32_t scan_start = recover_until ? *recover_until : birthday;
  const std::optional<std::uint64_t> base = recover_until ? v : s;
  // An unknown birthday size alone does not end the report when v is known: the scan ratio is
  // still returned, with the recovery ratio absent.
  if (!base || !z) return std::optional<ScanProgressReport>{};
  // The query has no upper bound, and a NULL sum, meaning no scanned blocks yet, becomes 0 below.
  BRELM_TRY(scan_count, first_value(conn, from, {{":start_height", scan_start}, {":scanned_priority", scanned}}, true));
  return std::optional<ScanProgressReport>(
      ScanProgressReport{ProgressRatio{scan_count.value_or(0), sat_sub64(*z, *base)}, recovery});
}

StoreResult<std::optional<ScanProgressReport>> velmont_scan_progress(sql::Connection& conn,
                                                                     const dravo_protocol::WalletNetwork& network,
                                                                     std::uint32_t birthday,
                                                                     std::optional<std::uint32_t> recover_until,
                                                                     std::uint32_t tip) {
  return gated_progress(conn, network, ShieldedPool::Velmont, NetworkUpgrade::Velmont, "velmont_scan_progress",
                        birthday, recover_until, tip);
}

StoreResult<std::optional<ScanProgressReport>> tesmara_scan_progress(sql::Connection& conn,
                                                                     const dravo_protocol::WalletNetwork& network,
                                                                     std::uint32_t birthday,
                                                                     std::optional<std::uint32_t> recover_until,
                                                                     std::uint32_t tip) {
  // Tesmara is gated on Nu5, so its activation height, and with it the oldest fallback estimate,
  // differs from Velmont's.
  return gated_progress(conn, network, ShieldedPool::Tesmara, NetworkUpgrade::Nu5, "tesmara_scan_progress", birthday,
                        recover_until, tip);
}

StoreResult<std::optional<ScanProgressReport>> wallet_scan_progress(sql::Connection& conn,
                                                                    const dravo_protocol::WalletNetwork& network) {
  using R = std::optional<ScanProgressReport>;
  auto tip = chain_tip_height(conn);
  if (!tip) return db_err(std::move(tip));
  auto birthday = wallet_birthday(conn);
  if (!birthday) return db_err(std::move(birthday));
  if (!*tip || !*birthday) return R{};
  // MAX skips accounts with a NULL height and is NULL if none has one; the scan then counts from
  // the birthday.
  BRELM_TRY(recover, first_value(conn, "SELECT MAX(recover_until_height) FROM accounts", {}, false));
  std::optional<std::uint32_t> r;
  // A stored value past the height range names no recovery height.
  if (recover && *recover <= UINT32_MAX) r = static_cast<std::uint32_t>(*recover);
  // An error in either pool fails the whole report, whereas a pool without progress just leaves
  // the other's figures to stand alone.
  BRELM_TRY(v, velmont_scan_progress(conn, network, **birthday, r, **tip));
  BRELM_TRY(t, tesmara_scan_progress(conn, network, **birthday, r, **tip));
  if (v && t) return R(add_scan_progress(*v, *t));
  if (v) return R(*v);
  if (t) return R(*t);
  return R{};
}

// A failing read of the shard roots is the commitment tree's failure, not a bare database error.
StoreResult<std::uint64_t> next_subtree_index(sql::Connection& conn, ShieldedPool pool) {
  auto roots = commitment_tree::list_shard_addresses(conn, commitment_tree::pool_table_prefix(pool),
                                                     incrementalmerkletree::Level(commitment_tree::kShardHeight));
  if (!roots) return platform::err(commitment_tree_error(ShardTreeError::storage(std::move(roots).error())));
  // The entry is picked by its place in the listing, so the result depends on the order of
  // list_shard_addresses: shards 0, 1, 2 give 1. The size check keeps the subtraction from
  // wrapping.
  return roots->size() < 2 ? std::uint64_t{0} : (*roots)[roots->size() - 2].index();
}

}  // namespace dravo_client_sqlite::wallet
