/*
 * Keeps the wallet's scan queue, a table of half-open block ranges with a priority each, and
 * answers questions about chain tip, birthday and scan progress from it and its neighbouring
 * tables. Finished scans, new tips and explicit requests become ScanRange entries that go through
 * replace_scan_queue_ranges, which merges them with the stored rows they overlap or touch and
 * writes the result back; delete_scan_ranges trims the table directly. The tip is derived from the
 * largest range end, so an edit to the rows can move it. Updates take several statements and open
 * no transaction here, so atomicity rests with the caller.
 */
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "wallet/row_readers.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using platform::Unit;
using dravo_protocol::NetworkUpgrade;

constexpr const char* kScanningLogTarget = "dravo_client_sqlite::wallet::scanning";
constexpr Height kMaxHeight = std::numeric_limits<Height>::max();

// Saturates at kMaxHeight, because a wrap to 0 would put an exclusive end below its start.
Height add1(Height h) { return h == kMaxHeight ? h : h + 1; }
Height sub1(Height h) { return h == 0 ? 0 : h - 1; }

// The step shared by every chain-tip read: the maximum end minus one, saturating.
sql::SqlResult<std::optional<Height>> scan_queue_tip_row(sql::Connection& conn) {
  // MAX over an empty table still yields one row, holding NULL, so an empty queue shows up as the
  // null value read below. Ends are exclusive: a largest end of 101 means a tip of 100.
  auto cached = conn.prepare_cached("SELECT MAX(block_range_end) FROM scan_queue");
  if (!cached) return platform::err(std::move(cached).error());
  auto* const st = &**cached;
  auto more = st->step();
  if (!more) return platform::err(std::move(more).error());
  if (!*more) return std::optional<Height>{};
  auto end = st->row().get<std::optional<Height>>(0);
  if (!end) return platform::err(std::move(end).error());
  if (!*end) return std::optional<Height>{};
  return std::optional<Height>(sub1(**end));
}


}  // namespace

// Stored codes are ten times the enum's number, so value 3 becomes 30. Renumbering the enum would
// change the meaning of rows already stored and the order that suggest_scan_ranges gets from the
// database.
std::int64_t scan_priority_code(ScanPriority p) { return std::int64_t{10} * static_cast<std::int64_t>(p); }

StoreResult<ScanPriority> scan_priority_from_code(std::int64_t code) {
  // Checked before the cast so that no enum value outside the known ones can arise: 30 gives value
  // 3, while 35 and 70 are reported as corrupted data.
  if (code < 0 || code > 60 || code % 10 != 0)
    return platform::err(WalletStoreError::corrupted_data("scan priority not recognized: " + std::to_string(code)));
  return static_cast<ScanPriority>(code / 10);
}

// Reads columns by position, so a SELECT feeding it must list start, end and priority in that
// order.
StoreResult<ScanRange> read_scan_range_row(const sql::Row& row) {
  auto start = row.get<Height>(0);
  if (!start) return db_err(std::move(start));
  auto end = row.get<Height>(1);
  if (!end) return db_err(std::move(end));
  auto code = row.get<std::int64_t>(2);
  if (!code) return db_err(std::move(code));
  BRELM_TRY(priority, scan_priority_from_code(*code));
  // Stored rows keep start < end by the table's check; a row breaking it is reported, not a panic.
  if (*end < *start)
    return platform::err(WalletStoreError::corrupted_data("scan queue row " + std::to_string(*start) + ".." +
                                                          std::to_string(*end) + " ends before it starts"));
  return ScanRange(*start, *end, priority);
}

// Plain inserts without conflict handling: overlapping rows must be gone beforehand, as
// replace_scan_queue_ranges arranges. A failure stops the loop with the earlier rows already
// inserted.
StoreResult<Unit> insert_scan_queue_rows(sql::Connection& conn, std::span<const ScanRange> ranges) {
  auto st = conn.prepare_cached(
      "INSERT INTO scan_queue (block_range_start, block_range_end, priority) "
      "VALUES (:block_range_start, :block_range_end, :priority)");
  if (!st) return db_err(std::move(st));
  for (const ScanRange& r : ranges) {
    platform::log::trace(kScanningLogTarget, "Inserting queue entry " + r.text());
    // An empty range covers no block and would break the rule that stored rows start below their
    // end. It still appears in the trace log.
    if (r.is_empty()) continue;
    if (auto b = (*st)->bind_named({{":block_range_start", r.start()},
                                    {":block_range_end", r.end()},
                                    {":priority", scan_priority_code(r.priority())}});
        !b)
      return db_err(std::move(b));
    if (auto e = (*st)->execute(); !e) return db_err(std::move(e));
  }
  return Unit{};
}

sql::SqlResult<std::tuple<Height, Height, std::int64_t>> find_scan_range_at_height(sql::Connection& conn,
                                                                                 ShieldedPool pool, Height height) {
  const std::string param = pool == ShieldedPool::Harvenel ? ":harvenel_init_height" : ":tesmara_init_height";
  // The end is exclusive, so a row 100..110 matches heights 100 to 109 but not 110. The pool
  // changes the placeholder's name, not the comparison.
  auto st = conn.prepare("SELECT block_range_start, block_range_end, priority FROM scan_queue WHERE block_range_start <= " +
                         param + " AND block_range_end > " + param);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = st->bind(param, sql::value_of(height)); !b) return platform::err(std::move(b).error());
  auto more = st->step();
  if (!more) return platform::err(std::move(more).error());
  // A height that no row covers is an error of this kind, not an empty value, so a caller has to
  // tell it apart from a database failure.
  if (!*more) return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
  const sql::Row row = st->row();
  auto s = row.get<Height>(0);
  if (!s) return platform::err(std::move(s).error());
  auto e = row.get<Height>(1);
  if (!e) return platform::err(std::move(e).error());
  auto c = row.get<std::int64_t>(2);
  if (!c) return platform::err(std::move(c).error());
  return std::tuple{*s, *e, *c};
}

std::vector<ScanRange> spanning_tree_into_ranges(SpanningTree tree) { return SpanningTree::flatten(std::move(tree)); }

// Rewrites one stretch of the queue: loads the stored rows around query into a spanning tree, adds
// the new ranges, deletes the loaded rows and inserts the flattened tree. The query must cover the
// new ranges, since a stored row outside it is not loaded and could end up overlapping an inserted
// one.
StoreResult<Unit> replace_scan_queue_ranges(sql::Connection& conn, BlockRange query,
                                            std::span<const ScanRange> new_ranges, bool overwrite_scanned) {
  std::optional<SpanningTree> tree;
  auto add = [&](const ScanRange& r) {
    // The first range seeds the tree; later ones are merged into it. Stored rows go in before the
    // new ranges, so the new ones are merged against the existing state.
    if (!tree) tree.emplace(r);
    else tree = SpanningTree::insert(std::move(*tree), r, overwrite_scanned);
  };
  // Ends identify the rows to delete. One number per row is enough while the stored ranges do not
  // overlap, because two of them then cannot share an end.
  std::vector<std::int64_t> ends;
  {
    // Both comparisons are strict, so touching rows are loaded too: a query of 100..110 picks up
    // 90..100 and 110..120 but not 111..120. The enclosing block releases the statement before the
    // table is changed.
    auto st = conn.prepare_cached(
        "SELECT block_range_start, block_range_end, priority\n"
        "FROM scan_queue\n"
        "-- Ignore ranges that do not overlap and are not adjacent to the query range.\n"
        "WHERE NOT (block_range_start > :end OR :start > block_range_end)\n"
        "ORDER BY block_range_end");
    if (!st) return db_err(std::move(st));
    if (auto b = (*st)->bind_named({{":start", query.start}, {":end", query.end}}); !b) return db_err(std::move(b));
    for (;;) {
      auto more = (*st)->step();
      if (!more) return db_err(std::move(more));
      if (!*more) break;
      auto r = read_scan_range_row((*st)->row());
      // A bad row ends the walk while more rows may be pending, so the statement is reset before
      // leaving. Nothing has been deleted at this point.
      if (!r) {
        (*st)->reset();
        return platform::err(std::move(r).error());
      }
      ends.push_back(r->end());
      add(*r);
    }
  }
  for (const ScanRange& r : new_ranges) add(r);
  if (!tree) return Unit{};
  // Must come between the read and the inserts. The flattened tree covers the loaded ranges again,
  // so inserting first would create overlaps, and this delete could then remove new rows that
  // share an end with old ones.
  if (auto d = conn.execute("DELETE FROM scan_queue WHERE block_range_end IN rarray(:ends)",
                            {{":ends", sql::int_array(std::move(ends))}});
      !d)
    return db_err(std::move(d));
  const auto ranges = spanning_tree_into_ranges(std::move(*tree));
  return insert_scan_queue_rows(conn, ranges);
}

StoreResult<Unit> queue_scan_ranges(sql::Connection& conn, std::span<const BlockRange> ranges, ScanPriority priority,
                                    bool overwrite_scanned) {
  if (ranges.empty()) return Unit{};
  std::vector<ScanRange> entries;
  // The query grows to the envelope of the requests: 100..110 and 150..160 give 100..160, so
  // stored rows lying between them take part in the merge. The early return above guarantees that
  // front() exists.
  BlockRange query = ranges.front();
  for (const BlockRange& r : ranges) {
    // A request is outside input to the store's caller; an inverted range is refused, not a panic.
    if (r.end < r.start)
      return platform::err(WalletStoreError::corrupted_data("scan range request " + std::to_string(r.start) + ".." +
                                                            std::to_string(r.end) + " ends before it starts"));
    entries.emplace_back(r, priority);
    query.start = std::min(query.start, r.start);
    query.end = std::max(query.end, r.end);
  }
  return replace_scan_queue_ranges(conn, query, entries, overwrite_scanned);
}

sql::SqlResult<std::optional<Height>> chain_tip_height(sql::Connection& conn) { return scan_queue_tip_row(conn); }

sql::SqlResult<std::optional<Height>> next_block_height(sql::Connection& conn) {
  auto tip = scan_queue_tip_row(conn);
  if (!tip) return tip;
  if (!*tip) return std::optional<Height>{};
  return std::optional<Height>(add1(**tip));
}

sql::SqlResult<std::optional<Height>> wallet_birthday(sql::Connection& conn) {
  // The earliest account decides: birthdays of 500 and 300 give 300. Without accounts MIN yields
  // NULL, which callers here see as an empty birthday.
  auto cached = conn.prepare_cached("SELECT MIN(birthday_height) AS wallet_birthday FROM accounts");
  if (!cached) return platform::err(std::move(cached).error());
  auto* const st = &**cached;
  return read_min_birthday_row(*st);
}

sql::SqlResult<std::optional<std::pair<Height, Height>>> block_height_extrema(sql::Connection& conn) {
  auto cached = conn.prepare_cached("SELECT MIN(height), MAX(height) FROM blocks");
  if (!cached) return platform::err(std::move(cached).error());
  auto* const st = &**cached;
  return read_block_height_bounds_row(*st);
}

// Considers just the lowest Scanned range, since blocks are missing before a later one. The row
// reader gets the birthday as well; its flag says whether the range counts and its height is the
// answer. No account and no scanned range both give an empty result, not an error.
sql::SqlResult<std::optional<Height>> fully_scanned_height(sql::Connection& conn) {
  auto birthday = wallet_birthday(conn);
  if (!birthday) return birthday;
  if (!*birthday) return std::optional<Height>{};
  auto cached = conn.prepare_cached(
      "SELECT block_range_start, block_range_end FROM scan_queue WHERE priority = :priority "
      "ORDER BY block_range_start ASC LIMIT 1");
  if (!cached) return platform::err(std::move(cached).error());
  auto* const st = &**cached;
  const sql::NamedParam priority[] = {{":priority", sql::value_of(scan_priority_code(ScanPriority::Scanned))}};
  auto range = read_first_range_of_priority_row(*st, priority, **birthday);
  if (!range) {
    // No scanned range at all: nothing is fully scanned yet.
    if (range.error().kind == sql::SqlError::Kind::QueryReturnedNoRows) return std::optional<Height>{};
    return platform::err(std::move(range).error());
  }
  if (!range->first) return std::optional<Height>{};
  return std::optional<Height>(range->second);
}

// Reports a mined height no higher than the queue's tip: with a tip of 100, a stored height of 105
// comes back empty. An unknown transaction and a null height look the same to the caller, whereas
// an empty queue is an error.
StoreResult<std::optional<Height>> mined_height_at_tip(sql::Connection& conn,
                                                       const std::array<std::uint8_t, 32>& txid) {
  auto tip = scan_queue_tip_row(conn);
  if (!tip) return db_err(std::move(tip));
  if (!*tip) return platform::err(WalletStoreError::chain_height_unknown());
  auto cached = conn.prepare_cached("SELECT mined_height FROM transactions WHERE txid = ?");
  if (!cached) return db_err(std::move(cached));
  auto* const st = &**cached;
  if (auto b = st->bind(1, sql::value_of(txid)); !b) return db_err(std::move(b));
  auto more = st->step();
  if (!more) return db_err(std::move(more));
  if (!*more) return std::optional<Height>{};
  auto h = st->row().get<std::optional<Height>>(0);
  if (!h) return db_err(std::move(h));
  if (!*h || **h > **tip) return std::optional<Height>{};
  return *h;
}

StoreResult<std::vector<ScanRange>> suggest_scan_ranges(sql::Connection& conn, ScanPriority min_priority) {
  // The minimum is inclusive. Within one priority the range with the highest end comes first, so
  // callers work from the tip downwards.
  auto st = conn.prepare_cached(
      "SELECT block_range_start, block_range_end, priority FROM scan_queue WHERE priority >= :min_priority "
      "ORDER BY priority DESC, block_range_end DESC");
  if (!st) return db_err(std::move(st));
  if (auto b = (*st)->bind(":min_priority", sql::value_of(scan_priority_code(min_priority))); !b)
    return db_err(std::move(b));
  std::vector<ScanRange> out;
  for (;;) {
    auto more = (*st)->step();
    if (!more) return db_err(std::move(more));
    if (!*more) break;
    auto r = read_scan_range_row((*st)->row());
    if (!r) {
      (*st)->reset();
      return platform::err(std::move(r).error());
    }
    out.push_back(*r);
  }
  return out;
}

StoreResult<std::optional<Height>> max_checkpointed_height(sql::Connection& conn, Height chain_tip, Height depth) {
  BRELM_TRY(v, commitment_tree::latest_checkpoint_within_depth(conn, ShieldedPool::Velmont, chain_tip, depth));
  BRELM_TRY(t, commitment_tree::latest_checkpoint_within_depth(conn, ShieldedPool::Tesmara, chain_tip, depth));
  // With heights from both pools the lower one wins, so 95 and 90 give 90. If one pool has none,
  // the other's height stands alone.
  if (v && t) return std::optional<Height>(std::min(*v, *t));
  return v ? v : t;
}

sql::SqlResult<Unit> delete_scan_ranges(sql::Connection& conn, Height new_tip) {
  const Height new_end = add1(new_tip);
  // Delete before trimming: with a new tip of 100 the end is 101, so 101..130 is removed and
  // 90..120 becomes 90..101. Trimming first would turn 105..130 into a range that ends before it
  // starts.
  auto d = conn.execute("DELETE FROM scan_queue WHERE block_range_start >= :new_end_height",
                        {{":new_end_height", new_end}});
  if (!d) return platform::err(std::move(d).error());
  auto u = conn.execute("UPDATE scan_queue SET block_range_end = :new_end_height WHERE block_range_end > :new_end_height",
                        {{":new_end_height", new_end}});
  if (!u) return platform::err(std::move(u).error());
  return Unit{};
}

// Marks a block range as scanned and queues the blocks around it that are needed to complete the
// subtrees of the notes found there.
StoreResult<Unit> record_scanned_range(sql::Connection& conn, const WalletNetwork& network, BlockRange scanned,
                                       std::span<const NotePosition> notes) {
  auto birthday = wallet_birthday(conn);
  if (!birthday) return db_err(std::move(birthday));
  std::set<std::uint64_t> shards[3];
  // The shift drops the position inside a subtree, leaving the subtree's index, so several notes
  // in one subtree count once. Pool numbers above 1 share the last slot.
  for (const NotePosition& n : notes) shards[n.pool > 1 ? 2 : n.pool].insert(n.position >> kShardHeight);

  struct PoolStep {
    ShieldedPool pool;
    NetworkUpgrade upgrade;
  };
  // Each pool's number indexes shards, so the numbering of ShieldedPool has to agree with that of
  // NotePosition::pool.
  const PoolStep steps[] = {{ShieldedPool::Velmont, NetworkUpgrade::Velmont},
                            {ShieldedPool::Tesmara, NetworkUpgrade::Nu5},
                            {ShieldedPool::Harvenel, NetworkUpgrade::Nu6_3}};
  std::optional<BlockRange> extended;
  for (const PoolStep& s : steps) {
    // Every pool starts from the range as widened so far, so the extensions accumulate. A pool
    // that returns nothing leaves the range alone.
    BRELM_TRY(r, commitment_tree::widen_range_to_subtrees(conn, extended.value_or(scanned),
                                                          shards[static_cast<int>(s.pool)], s.pool,
                                                          network.activation_height(s.upgrade), *birthday));
    if (r) extended = r;
  }

  // If 100..110 was scanned and widened to 80..150, the entries are Scanned 100..110 and FoundNote
  // 80..100 and 110..150.
  std::vector<ScanRange> ranges{ScanRange(scanned, ScanPriority::Scanned)};
  if (extended) {
    // Empty ranges would make the merge fill gaps around them.
    if (extended->start < scanned.start)
      ranges.emplace_back(extended->start, scanned.start, ScanPriority::FoundNote);
    if (scanned.end < extended->end) ranges.emplace_back(scanned.end, extended->end, ScanPriority::FoundNote);
  }
  // The query is the widened range, so rows beneath the FoundNote entries are merged too.
  // Witnesses are stabilised last, when the queue already shows the new state.
  BRELM_TRY_VOID(replace_scan_queue_ranges(conn, extended.value_or(scanned), ranges, false));
  return stabilize_witnesses(conn, network);
}

// Extends the queue to a new tip with up to two entries: one from the latest known shard end, one
// from the highest scanned block. Nothing changes when Velmont has no activation height or the tip
// lies below it.
StoreResult<Unit> update_chain_tip(sql::Connection& conn, const WalletNetwork& network, Height new_tip) {
  const auto velmont_activation = network.activation_height(NetworkUpgrade::Velmont);
  if (!velmont_activation || new_tip < *velmont_activation) return Unit{};

  auto extrema = block_height_extrema(conn);
  if (!extrema) return db_err(std::move(extrema));
  const std::optional<Height> max_scanned = *extrema ? std::optional<Height>((*extrema)->second) : std::nullopt;
  auto birthday_r = wallet_birthday(conn);
  if (!birthday_r) return db_err(std::move(birthday_r));
  const std::optional<Height> birthday = *birthday_r;

  // Mid-reorganisation: the rewind that follows brings the queue into line.
  if (max_scanned && new_tip < *max_scanned) return Unit{};

  const Height chain_end = add1(new_tip);

  std::optional<Height> min_shard_end;
  for (ShieldedPool pool : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel}) {
    BRELM_TRY(e, commitment_tree::max_shard_end_height(conn, pool));
    // Takes the lowest of the pools' latest shard ends, so the entry reaches back far enough for
    // each pool that has one: 900 and 950 give 900.
    if (e) min_shard_end = min_shard_end ? std::min(*min_shard_end, *e) : *e;
  }

  // A tip below the birthday would give a range ending before it starts: such an entry is skipped.
  auto checked = [&](const char* what, Height start, Height end, ScanPriority p) -> std::optional<ScanRange> {
    if (end < start) {
      platform::log::debug(kScanningLogTarget,
                           std::string("Skipping the ") + what + " entry: the chain tip lies below it",
                           {{"start", start}, {"end", end}, {"priority", scan_priority_name(p)}});
      return std::nullopt;
    }
    return ScanRange(start, end, p);
  };

  std::optional<ScanRange> shard_entry;
  if (min_shard_end && *min_shard_end < chain_end) {
    // A later birthday replaces the shard end: with a shard end of 900, a birthday of 950 and a
    // tip of 1000 the entry is 950..1001.
    const Height start = birthday && *birthday > *min_shard_end ? *birthday : *min_shard_end;
    shard_entry = checked("shard", start, chain_end, ScanPriority::ChainTip);
  }

  std::optional<ScanRange> tip_entry;
  if (max_scanned) {
    const Height start = add1(*max_scanned);
    if (!shard_entry) {
      tip_entry = checked("tip", start, chain_end, ScanPriority::Historic);
    } else {
      const Height stable = new_tip > kPruningDepth ? new_tip - kPruningDepth : 0;
      // The last scanned block is within kPruningDepth of the tip, so the whole short gap gets tip
      // priority.
      if (*max_scanned > stable) {
        tip_entry = checked("tip", start, chain_end, ScanPriority::ChainTip);
      } else {
        // Covers at most kVerifyLookahead blocks after the last scanned one and does not pass
        // stable. If depth and lookahead were 100 and 10, a tip of 1000 with 500 scanned would
        // give 501..511. The sum uses 64 bits so it cannot wrap near the largest height.
        const Height verify_end = std::min<std::uint64_t>(std::uint64_t{*max_scanned} + kVerifyLookahead + 1,
                                                          std::uint64_t{stable} + 1);
        tip_entry = checked("tip", start, verify_end, ScanPriority::Verify);
      }
    }
  } else if (birthday) {
    tip_entry = checked("tip", *birthday, chain_end, ScanPriority::Historic);
  } else {
    // Without an account there is nothing to scan for, but the Ignored range still records how far
    // the chain reaches, which chain_tip_height depends on.
    tip_entry = checked("tip", *velmont_activation, chain_end, ScanPriority::Ignored);
  }

  if (shard_entry) platform::log::debug(kScanningLogTarget, shard_entry->text() + " will update latest shard");
  if (tip_entry)
    platform::log::debug(kScanningLogTarget, tip_entry->text() + ", will connect prior scanned state to new tip");

  std::vector<ScanRange> entries;
  if (shard_entry) entries.push_back(*shard_entry);
  if (tip_entry) entries.push_back(*tip_entry);
  if (entries.empty()) return Unit{};
  BlockRange query = entries.front().block_range();
  for (const ScanRange& r : entries) {
    query.start = std::min(query.start, r.start());
    query.end = std::max(query.end, r.end());
  }
  return replace_scan_queue_ranges(conn, query, entries, false);
}

}  // namespace dravo_client_sqlite::wallet
