/*
 * Reads the stored scan state and turns it into balances plus two progress ratios: outputs counted
 * in scanned blocks over outputs expected from commitment tree sizes. get_wallet_summary finds the
 * tip, the birthday and the latest recovery height, has pool_scan_progress rate Velmont and
 * Tesmara, adds the ratios, and calls get_wallet_snapshot once progress is known.
 * pool_scan_progress needs the tree size at the birthday, at the end of recovery and at the tip;
 * it prefers stored sizes and falls back on interpolation or estimate_pool_tree_size. An empty
 * optional means the database holds too little to answer, which is not the same as an error
 * result.
 */
#include "dravo_client_sqlite/wallet/wallet_summary.hpp"

#include <string>
#include <vector>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "wallet/transparent/balances.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;

namespace {

// Leaves in one complete shard: shard i ends with (i + 1) * 65536 leaves in the tree, so shard 2
// covers positions 131072 to 196607.
constexpr std::uint64_t kShardSize = 65536;

// Saturating subtraction. The operands come from separate queries and estimates, so b can exceed
// a, and a plain unsigned difference would wrap to a huge value; sat(5, 8) is 0.
std::uint64_t sat(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Blocks inside a range still waiting to be scanned do not count, even when stored.
constexpr const char* kScannedClause =
    "\nAND NOT EXISTS (\n"
    "SELECT 1 FROM scan_queue\n"
    "WHERE block_range_start <= blocks.height\n"
    "AND blocks.height < block_range_end\n"
    "AND priority > :scanned_priority\n"
    ")";

// The count columns differ in more than their prefix, so they cannot be built from
// pool_table_prefix as the tree size columns are. The progress code here asks for Velmont and
// Tesmara only.
std::string count_column(ShieldedPool pool) {
  return pool == ShieldedPool::Velmont ? "velmont_output_count" : "tesmara_action_count";
}

// One optional integer from the first row (none for no row or NULL).
StoreResult<std::optional<std::int64_t>> optional_value(sql::Connection& conn, const std::string& text,
                                                        std::initializer_list<sql::NamedParam> params) {
  BRELM_TRY(st, conn.prepare_cached(text));
  BRELM_TRY_VOID(st->bind_named(params));
  BRELM_TRY(more, st->step());
  // SUM, MAX and MIN without GROUP BY give one row holding NULL when nothing matches, while a
  // plain SELECT gives no row. Both end as an empty optional, so callers need a single test.
  if (!more) return std::optional<std::int64_t>{};
  BRELM_TRY(v, st->row().get<std::optional<std::int64_t>>(0));
  st->reset();
  return v;
}

// A negative value counts as unknown. Casting it would turn -1 into 18446744073709551615, and the
// size queries subtract in signed SQL arithmetic.
std::optional<std::uint64_t> non_negative(std::optional<std::int64_t> v) {
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

// The SQL for one pool. Each text ends in kScannedClause, so each run must bind :scanned_priority
// besides its heights. Taking a block's own count off its tree size gives the size at its start:
// 1200 leaves after a block of 50 outputs means 1150 before it.
struct ProgressStatements {
  std::string count_between, count_from, size_below, size_at_start, tip_size;
  explicit ProgressStatements(ShieldedPool pool) {
    const std::string p(pool_table_prefix(pool));
    const std::string c = count_column(pool);
    // The end height is exclusive, so a recovery range ending at some height and a scan range
    // starting there never count the same block twice.
    count_between = "SELECT SUM(" + c + ")\nFROM blocks\nWHERE :start_height <= height AND height < :end_height" +
                    kScannedClause;
    count_from = "SELECT SUM(" + c + ")\nFROM blocks\nWHERE :start_height <= height" + kScannedClause;
    // The tree only grows, so the largest start size belongs to the highest scanned block at or
    // below :start_height, which may lie well below the height asked for.
    size_below = "SELECT MAX(" + p + "_commitment_tree_size - " + c + ")\nFROM blocks\nWHERE height <= :start_height" +
                 kScannedClause;
    size_at_start =
        "SELECT " + p + "_commitment_tree_size - " + c + "\nFROM blocks\nWHERE height = :start_height" + kScannedClause;
    tip_size = "SELECT " + p + "_commitment_tree_size\nFROM blocks\nWHERE height = :height" + kScannedClause;
  }
};

// Gives the second-to-last stored shard index, not one past the last: shards 0, 1, 2, 3 give 2.
// With no shard or just one it gives 0, and that test also keeps size() - 2 from wrapping.
StoreResult<std::uint64_t> next_subtree_index(sql::Connection& conn, ShieldedPool pool) {
  std::vector<std::uint64_t> roots;
  auto r = conn.query_each("SELECT shard_index FROM " + std::string(pool_table_prefix(pool)) +
                               "_tree_shards ORDER BY shard_index",
                           {}, [&](const sql::Row& row) -> sql::SqlResult<Unit> {
                             auto i = row.get<std::uint64_t>(0);
                             if (!i) return platform::err(std::move(i).error());
                             roots.push_back(*i);
                             return Unit{};
                           });
  if (!r) return platform::err(std::move(r).error());
  return roots.size() < 2 ? 0 : roots[roots.size() - 2];
}

// The fully scanned height counts only if that block has a row in blocks. Otherwise the result is
// empty and get_wallet_snapshot uses its birthday fallback.
StoreResult<std::optional<std::uint32_t>> block_fully_scanned_height(sql::Connection& conn) {
  BRELM_TRY(h, fully_scanned_height(conn));
  if (!h) return std::optional<std::uint32_t>{};
  BRELM_TRY(row, conn.query_optional<std::uint32_t>("SELECT height FROM blocks WHERE height = :block_height",
                                                     {{":block_height", *h}},
                                                     [](const sql::Row& r) { return r.get<std::uint32_t>(0); }));
  return row;
}

}  // namespace

// Projects the tree size at the tip from a known size and a constant growth rate. It prefers the
// highest stored block, then the ends of the last two complete shards, then the stretch since
// activation. Each formula divides by a height difference, so a strict comparison guards each one.
StoreResult<std::optional<std::uint64_t>> estimate_pool_tree_size(sql::Connection& conn, ShieldedPool pool,
                                                                 std::uint32_t activation, std::uint32_t tip) {
  const std::string p(pool_table_prefix(pool));
  using Highest = std::pair<std::uint64_t, std::optional<std::int64_t>>;
  BRELM_TRY(highest, conn.query_optional<Highest>(
                         "SELECT height, " + p + "_commitment_tree_size FROM blocks ORDER BY height DESC LIMIT 1", {},
                         [](const sql::Row& r) -> sql::SqlResult<Highest> {
                           auto h = r.get<std::uint64_t>(0);
                           if (!h) return platform::err(std::move(h).error());
                           auto n = r.get<std::optional<std::int64_t>>(1);
                           if (!n) return platform::err(std::move(n).error());
                           return Highest{*h, *n};
                         }));
  // H and N are set together or not at all: a height without a usable tree size is no point to
  // project from.
  std::optional<std::uint64_t> H, N;
  if (highest) {
    N = non_negative(highest->second);
    if (N) H = highest->first;
  }
  using Shard = std::pair<std::uint64_t, std::uint64_t>;
  BRELM_TRY(last, conn.query_optional<Shard>(
                      "SELECT shard_index, subtree_end_height\nFROM " + p +
                          "_tree_shards\nWHERE subtree_end_height IS NOT NULL\nORDER BY shard_index DESC\nLIMIT 1",
                      {}, [](const sql::Row& r) -> sql::SqlResult<Shard> {
                        auto i = r.get<std::uint64_t>(0);
                        if (!i) return platform::err(std::move(i).error());
                        auto e = r.get<std::uint64_t>(1);
                        if (!e) return platform::err(std::move(e).error());
                        return Shard{*i, *e};
                      }));
  const std::uint64_t T = tip, A = activation;
  if (!last) {
    // No shard is complete, so growth is averaged since activation. With activation 100, 1000
    // leaves at block 300 and tip 400: 1000 + 1000 * 100 / 200 = 1500. Multiplying first keeps the
    // fraction of the rate.
    if (N && H && *H > A) return std::optional<std::uint64_t>(*N + *N * sat(T, *H) / (*H - A));
    return std::optional<std::uint64_t>{};
  }
  const auto [I, E] = *last;
  // Only the leaves added after the last complete shard set the rate, as the most recent growth.
  // With I = 1, E = 1000, 200000 leaves at H = 1100 and tip 1200: 200000 + 68928 * 100 / 100 =
  // 268928.
  if (N && H && *H > E) return std::optional<std::uint64_t>(*N + sat(*N, (I + 1) * kShardSize) * sat(T, *H) / (*H - E));
  if (I > 0) {
    BRELM_TRY(prev, optional_value(conn, "SELECT subtree_end_height\nFROM " + p + "_tree_shards\nWHERE shard_index = :shard_index",
                                   {{":shard_index", static_cast<std::int64_t>(I - 1)}}));
    if (auto E0 = non_negative(prev)) {
      // The last complete shard took E - E0 blocks to fill, and that pace is carried on to the
      // tip. With I = 1, E0 = 800, E = 1000 and tip 1100: 131072 + 100 * 65536 / 200 = 163840.
      if (*E0 < E) return std::optional<std::uint64_t>((I + 1) * kShardSize + sat(T, E) * kShardSize / (E - *E0));
      return std::optional<std::uint64_t>{};
    }
  }
  // Shard 0 has no predecessor, so its 65536 leaves are spread over the blocks since activation.
  // With activation 100, E = 300 and tip 400: 65536 + 100 * 65536 / 200 = 98304.
  if (A < E) return std::optional<std::uint64_t>(kShardSize + sat(T, E) * kShardSize / (E - A));
  return std::optional<std::uint64_t>{};
}

// S, V and Z are the tree sizes at the birthday, at recover_until and at the tip. Recovery is
// measured against V - S and scanning against Z - V, or Z - S without a recovery height. Sizes of
// 1000, 2000 and 5000 give denominators of 1000 and 3000.
StoreResult<std::optional<WalletScanProgress>> pool_scan_progress(sql::Connection& conn, ShieldedPool pool,
                                                                 std::uint32_t activation, std::uint32_t birthday,
                                                                 std::optional<std::uint32_t> recover_until,
                                                                 std::uint32_t tip) {
  const ProgressStatements q(pool);
  const std::string p(pool_table_prefix(pool));
  const std::int64_t scanned = kScannedPriority;

  // Birthday size, first found wins.
  std::optional<std::uint64_t> S;
  {
    BRELM_TRY(v, optional_value(conn, "SELECT birthday_" + p + "_tree_size\nFROM accounts\nWHERE birthday_height = :birthday_height",
                                {{":birthday_height", birthday}}));
    S = non_negative(v);
  }
  if (!S) {
    BRELM_TRY(v, optional_value(conn, q.size_below, {{":start_height", birthday}, {":scanned_priority", scanned}}));
    S = non_negative(v);
  }
  if (!S) {
    BRELM_TRY(v, optional_value(conn, "SELECT MIN(shard_index)\nFROM " + p +
                                          "_tree_shards\nWHERE subtree_end_height >= :start_height\nOR subtree_end_height IS NULL",
                                {{":start_height", birthday}}));
    // The coarsest source: the start of the first shard that ends at or after the birthday or is
    // still open. Shard 3 gives 196608, which may fall short of the true size by part of a shard.
    if (auto i = non_negative(v)) S = *i * kShardSize;
  }

  std::optional<std::uint64_t> Z;
  {
    BRELM_TRY(v, optional_value(conn, q.tip_size, {{":height", tip}, {":scanned_priority", scanned}}));
    Z = non_negative(v);
  }
  if (!Z) {
    BRELM_TRY(est, estimate_pool_tree_size(conn, pool, activation, tip));
    Z = est;
  }

  std::optional<std::uint64_t> V;
  // 0/0 says there is no recovery range at all; an empty optional says there is one but it cannot
  // be measured.
  std::optional<Ratio> recovery = Ratio{0, 0};
  if (recover_until) {
    const std::uint32_t R = *recover_until;
    BRELM_TRY(v, optional_value(conn, q.size_at_start, {{":start_height", R}, {":scanned_priority", scanned}}));
    V = non_negative(v);
    // Recovery that reaches the tip ends at the tip's size, which leaves a scan denominator of 0.
    if (!V && R == tip) {
      V = Z;
    } else if (!V && S && Z && birthday < tip) {
      // Linear interpolation between birthday and tip. With S = 1000, Z = 5000, birthday 100, tip
      // 500 and R = 200, span is 4000 * 100 and V is 1000 + 400000 / 400 = 2000. The birthday <
      // tip test prevents a division by zero, and the cap at Z covers an R above the tip.
      const std::uint64_t span = (R < birthday || *Z < *S) ? 0 : (*Z - *S) * (R - birthday);
      V = std::min(*S + span / (tip - birthday), *Z);
    }
    BRELM_TRY(count, optional_value(conn, q.count_between,
                                    {{":start_height", birthday}, {":end_height", R}, {":scanned_priority", scanned}}));
    if (S && V)
      recovery = Ratio{non_negative(count).value_or(0), sat(*V, *S)};
    else
      recovery = std::nullopt;
  }

  const std::uint32_t scan_start = recover_until.value_or(birthday);
  const std::optional<std::uint64_t> base = recover_until ? V : S;
  // Without a base or tip size there is no denominator, so the pool reports nothing, even if other
  // parts were found.
  if (!base || !Z) return std::optional<WalletScanProgress>{};
  BRELM_TRY(count, optional_value(conn, q.count_from, {{":start_height", scan_start}, {":scanned_priority", scanned}}));
  return std::optional<WalletScanProgress>(
      WalletScanProgress{Ratio{non_negative(count).value_or(0), sat(*Z, *base)}, recovery});
}

StoreResult<std::optional<WalletSnapshot>> get_wallet_snapshot(sql::Connection& conn,
                                                              const dravo_protocol::WalletNetwork& network,
                                                              const ConfirmationsPolicy& policy) {
  const auto span = platform::log::info_span("dravo_client_sqlite::wallet", "get_wallet_snapshot",
                                             {{"confirmations_policy", confirmations_policy_debug(policy)}});
  const auto entered = span.enter();
  BRELM_TRY(tip, chain_tip_height(conn));
  if (!tip) return std::optional<WalletSnapshot>{};
  BRELM_TRY(birthday, wallet_birthday(conn));
  if (!birthday) return std::optional<WalletSnapshot>{};
  WalletSnapshot s;
  s.chain_tip_height = *tip;
  BRELM_TRY(fully, block_fully_scanned_height(conn));
  // With no fully scanned block the height just below the birthday is reported, 499 for birthday
  // 500. Birthday 0 stays 0 instead of wrapping.
  s.fully_scanned_height = fully ? *fully : (*birthday > 0 ? *birthday - 1 : 0);

  // The target is the block after the tip. It saturates, since adding 1 to UINT32_MAX would wrap
  // to height 0.
  const std::uint32_t target = *tip == UINT32_MAX ? UINT32_MAX : *tip + 1;
  BRELM_TRY(anchor, checkpoint_across_pools(conn, target, policy.trusted));
  BRELM_TRY(balances, empty_balance_map(conn));
  // Both calls add into the same map, so it must exist before them and be moved into the snapshot
  // only after the second.
  BRELM_TRY_VOID(add_shielded_balances(conn, network, target, anchor, policy, balances));
  BRELM_TRY_VOID(add_transparent_account_balances(conn, network, target, policy, balances));
  s.account_balances = std::move(balances);

  BRELM_TRY(v, next_subtree_index(conn, ShieldedPool::Velmont));
  BRELM_TRY(t, next_subtree_index(conn, ShieldedPool::Tesmara));
  BRELM_TRY(h, next_subtree_index(conn, ShieldedPool::Harvenel));
  s.next_velmont_subtree_index = v;
  s.next_tesmara_subtree_index = t;
  s.next_harvenel_subtree_index = h;
  return std::optional<WalletSnapshot>(std::move(s));
}

StoreResult<std::optional<WalletSummary>> get_wallet_summary(sql::Connection& conn,
                                                            const dravo_protocol::WalletNetwork& network,
                                                            const ConfirmationsPolicy& policy) {
  const auto span = platform::log::info_span("dravo_client_sqlite::wallet", "get_wallet_summary",
                                             {{"confirmations_policy", confirmations_policy_debug(policy)}});
  const auto entered = span.enter();
  BRELM_TRY(tip, chain_tip_height(conn));
  if (!tip) return std::optional<WalletSummary>{};
  BRELM_TRY(birthday, wallet_birthday(conn));
  if (!birthday) return std::optional<WalletSummary>{};
  // MAX skips NULLs, so accounts without a recovery height do not matter and the highest one sets
  // the end for the whole wallet.
  BRELM_TRY(recover, optional_value(conn, "SELECT MAX(recover_until_height) FROM accounts", {}));
  std::optional<std::uint32_t> recover_until;
  // A value outside the 32-bit height range is treated as no recovery instead of being cut down by
  // the cast.
  if (recover && *recover >= 0 && *recover <= UINT32_MAX) recover_until = static_cast<std::uint32_t>(*recover);

  std::optional<WalletScanProgress> velmont, tesmara;
  auto progress_span = [&](const char* name) {
    return platform::log::info_span("dravo_client_sqlite::wallet", name,
                                    {{"birthday_height", *birthday},
                                     {"recover_until_height", recover_until ? std::to_string(*recover_until) : "None"},
                                     {"chain_tip_height", *tip}});
  };
  // A pool whose upgrade has no activation height on this network is left out of the progress.
  // Tesmara hangs on Nu5.
  if (auto a = network.activation_height(dravo_protocol::NetworkUpgrade::Velmont)) {
    const auto s = progress_span("velmont_scan_progress");
    const auto e = s.enter();
    BRELM_TRY(p, pool_scan_progress(conn, ShieldedPool::Velmont, *a, *birthday, recover_until, *tip));
    velmont = p;
  }
  if (auto a = network.activation_height(dravo_protocol::NetworkUpgrade::Nu5)) {
    const auto s = progress_span("tesmara_scan_progress");
    const auto e = s.enter();
    BRELM_TRY(p, pool_scan_progress(conn, ShieldedPool::Tesmara, *a, *birthday, recover_until, *tip));
    tesmara = p;
  }
  std::optional<WalletScanProgress> progress;
  if (velmont && tesmara) {
    WalletScanProgress c;
    // Adding both parts weights each pool by its outputs: 50/100 and 300/900 give 350/1000, not
    // the mean of the two fractions.
    c.scan = {velmont->scan.numerator + tesmara->scan.numerator,
              velmont->scan.denominator + tesmara->scan.denominator};
    // If only one pool could measure its recovery, that pool's ratio stands alone instead of being
    // dropped.
    if (velmont->recovery && tesmara->recovery)
      c.recovery = Ratio{velmont->recovery->numerator + tesmara->recovery->numerator,
                         velmont->recovery->denominator + tesmara->recovery->denominator};
    else
      c.recovery = velmont->recovery ? velmont->recovery : tesmara->recovery;
    progress = c;
  } else {
    progress = velmont ? velmont : tesmara;
  }
  // Tested before the snapshot, so no balances are computed for a summary that would not be
  // returned.
  if (!progress) return std::optional<WalletSummary>{};
  BRELM_TRY(snapshot, get_wallet_snapshot(conn, network, policy));
  if (!snapshot) return std::optional<WalletSummary>{};
  return std::optional<WalletSummary>(WalletSummary{std::move(*snapshot), *progress});
}

}  // namespace dravo_client_sqlite::wallet
