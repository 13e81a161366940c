// Subtree roots entering a pool's tree without their leaves, and the rebuild of a tree from them.
#include <bit>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "shardtree/trace.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree {

namespace {

// Wraps a store failure in the tree error type, so that merge failures and storage failures reach
// the caller through one channel. H appears in no parameter and cannot be deduced, so calls have
// to name it.
template <ShardHash H>
platform::Status<ShardTreeError> storage(ShardStoreError e) {
  return platform::err(ShardTreeError::storage(std::move(e)));
}

// The cap as the roots see it: cap level L is tree level L + 16, so cap position p is shard p. The
// minimal subtree over the new leaves at cap positions [first, last], located in tree addresses.
template <ShardHash H>
PrunableSubtree<H> cap_subtree(std::uint8_t cap_level, std::uint64_t cap_index, std::uint64_t first, std::uint64_t last,
                               std::span<const ShardRoot<H>> roots) {
  using T = PrunableSubtree<H>;
  // First and last shard index under this node, both inclusive: level 2, index 1 covers shards 4
  // to 7.
  const std::uint64_t lo = cap_index << cap_level, hi = ((cap_index + 1) << cap_level) - 1;
  // A node with no new leaf under it becomes an empty subtree, which also ends the recursion early
  // on that side.
  if (hi < first || lo > last) return T();
  // At level 0, lo and hi both equal cap_index, and the test above has put it within [first,
  // last], so the index into roots is in bounds.
  if (cap_level == 0) return T::leaf({roots[cap_index - first].root_hash, RetentionFlags(RetentionFlags::REFERENCE)});
  const auto l = static_cast<std::uint8_t>(cap_level - 1);
  return T::parent(std::nullopt, cap_subtree<H>(l, 2 * cap_index, first, last, roots),
                   cap_subtree<H>(l, 2 * cap_index + 1, first, last, roots));
}

// The merge runs at tree addresses; its errors name the cap's own address (tree level L + 16 is cap
// level L), as the cap is seen by the roots.
shardtree::InsertionFailure at_cap_address(shardtree::InsertionFailure f) {
  using K = shardtree::InsertionFailure::Kind;
  // Addresses below the shard height have no counterpart in the cap and pass through unchanged.
  // For the others only the level shifts: a conflict at tree level 18, index 1 is reported at cap
  // level 2, index 1.
  const Address a = f.address();
  if (a.level() < Level(kShardHeight)) return f;
  const Address cap(Level(static_cast<std::uint8_t>(a.level().value() - kShardHeight)), a.index());
  switch (f.kind()) {
    case K::Conflict: return shardtree::InsertionFailure::conflict(cap);
    case K::NotContained: return shardtree::InsertionFailure::not_contained(cap);
    case K::InputMalformed: return shardtree::InsertionFailure::input_malformed(cap);
    default: return f;
  }
}

}  // namespace

// Inserts roots for the consecutive shards from start_index on. The cap is loaded, checked and
// merged in memory first, so a conflicting or oversized batch fails before anything is written.
// Then the cap is stored, the shard range is checked for gaps, and one row per root is upserted.
// These are separate writes, so a caller that needs all or nothing must hold a transaction around
// the call.
template <ShardHash H>
platform::Status<ShardTreeError> put_shard_roots(sql::Connection& conn, std::string_view table_prefix,
                                                 std::uint64_t start_index, std::span<const ShardRoot<H>> roots) {
  using T = PrunableSubtree<H>;
  using LT = LocatedPrunableSubtree<H>;
  const auto span = platform::log::info_span(kCommitmentTreeLogTarget, "put_shard_roots",
                                             {{"table_prefix", table_prefix}, {"start_index", start_index}});
  const auto entered = span.enter();
  // An empty batch has to leave here, since the computation of last below subtracts one from
  // start_index plus the size.
  if (roots.empty()) return {};
  PoolShardStore<H> store(conn, table_prefix);
  auto cap = store.get_cap();
  if (!cap) return storage<H>(std::move(cap).error());
  // Placed at cap address (16, 0), where a Parent may not sit at cap level 0.
  if (auto bad = find_invalid_node<H>(Address(Level(kTreeDepth - kShardHeight), 0), *cap))
    return storage<H>(ShardStoreError::serialization(
        IoError{IoErrorKind::InvalidData,
                "Note commitment tree cap was invalid at address " + incrementalmerkletree::to_string(*bad)}));

  LT merged;
  {
    const auto insert_span = platform::log::info_span(kCommitmentTreeLogTarget, "insert_into_cap");
    const auto inside = insert_span.enter();
    // Every root must find its cap leaf: a batch running past the cap is refused whole, before any write.
    if (start_index >= kCapPositions || roots.size() > kCapPositions - start_index) {
      // Names the first position that does not fit: kCapPositions when the batch starts inside the
      // cap, or start_index when it already starts past the end. In the test above, the start is
      // compared first so that the subtraction cannot wrap.
      const std::uint64_t first_outside = std::max(start_index, kCapPositions);
      return platform::err(ShardTreeError(
          shardtree::InsertionFailure::out_of_range(Position(first_outside), Position(0), Position(kCapPositions))));
    }
    const std::uint64_t first = start_index, last = start_index + roots.size() - 1;
    SHARDTREE_EVENT(shardtree::trace::Severity::Trace, shardtree::trace::kBatch,
                    "Batch inserting into " + incrementalmerkletree::to_string(Address(Level(16), 0)) + " from " +
                        incrementalmerkletree::to_string(Position(first)));
    SHARDTREE_EVENT(shardtree::trace::Severity::Trace, shardtree::trace::kBatch, "Creating minimal tree for insertion",
                    {"position_range", incrementalmerkletree::range_to_string(Position(first), Position(kCapPositions))},
                    {"prune_below", incrementalmerkletree::to_string(Level(kShardHeight))});
    if (shardtree::trace::enabled()) {
      // The aligned runs the leaves join into before the spanning subtree is built.
      std::vector<Address> fragments;
      // Works like carrying in a binary counter: a right sibling joins the left one before it and
      // the parent may join again. For shards 5 to 7, leaf 5 stays alone while 6 and 7 join into
      // level 1, index 3. The result is used for the trace output and nothing else.
      for (std::uint64_t p = first; p <= last; ++p) {
        Address cur(Level(0), p);
        while (!fragments.empty() && cur.index() % 2 == 1 && fragments.back().level() == cur.level() &&
               fragments.back().index() + 1 == cur.index()) {
          fragments.pop_back();
          cur = cur.parent();
        }
        fragments.push_back(cur);
      }
      shardtree::trace::emit({shardtree::trace::Severity::Trace, shardtree::trace::kBatch,
                              "Initial fragments: " + shardtree::address_list_to_string(fragments), {}});
    }
    // Lowest common ancestor of the first and last new leaf, in cap levels.
    const auto span_level = static_cast<std::uint8_t>(std::bit_width(first ^ last));
    // The highest bit in which first and last differ sets the level, and shifting that many bits
    // away leaves the shared index. For shards 5 and 6, 5 ^ 6 is 3, so the level is 2 and the
    // index 6 >> 2 = 1, covering shards 4 to 7. A single root gives level 0 and its own index.
    const std::uint64_t span_index = last >> span_level;
    SHARDTREE_EVENT(
        shardtree::trace::Severity::Trace, shardtree::trace::kBatch,
        "Building minimal tree at " + incrementalmerkletree::to_string(Address(Level(span_level), span_index)));
    // The merge works on tree addresses, so the level is raised by the shard height while the
    // index stays the same. cap_subtree still receives the cap level.
    LT subtree{Address(Level(static_cast<std::uint8_t>(span_level + kShardHeight)), span_index),
               cap_subtree<H>(span_level, span_index, first, last, roots)};
    // Moves the cap out of its result; from here on the tree lives in located_cap and then in
    // merged.
    LT located_cap{Address(Level(kTreeDepth), 0), std::move(cap).value()};
    auto ins = shardtree::insert_located_subtree<H>(located_cap, std::move(subtree), false);
    if (!ins) return platform::err(ShardTreeError(at_cap_address(std::move(ins).error())));
    merged = std::move(ins).value().first;
  }
  if (auto s = store.put_cap(std::move(merged.root)); !s) return storage<H>(std::move(s).error());
  // The range passed is half open: two roots from shard 5 are checked as 5 to 7.
  if (auto s = check_shard_discontinuity(conn, table_prefix, start_index, start_index + roots.size()); !s)
    return storage<H>(std::move(s).error());

  // For a shard that already has a row, only the end height and the root hash are replaced.
  // shard_data is left out of the update on purpose: overwriting it would swap the stored subtree
  // for the bare root leaf built below.
  const std::string sql = "INSERT INTO " + std::string(table_prefix) +
                          "_tree_shards (shard_index, subtree_end_height, root_hash, shard_data) "
                          "VALUES (:shard_index, :subtree_end_height, :root_hash, :shard_data) "
                          "ON CONFLICT (shard_index) DO UPDATE "
                          "SET subtree_end_height = :subtree_end_height, root_hash = :root_hash";
  auto st = conn.prepare_cached(sql);
  if (!st) return storage<H>(query_error(st.error()));
  const auto write_span = platform::log::info_span(kCommitmentTreeLogTarget, "write_shards");
  const auto writing = write_span.enter();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    sql::Blob hash;
    write_node_hash<H>(hash, roots[i].root_hash);
    // A new row starts as a shard pruned to a single leaf holding its root hash. It carries
    // default flags, unlike the cap leaf for the same root, which is marked REFERENCE.
    sql::Blob data = encode_shard<H>(T::leaf({roots[i].root_hash, RetentionFlags()}));
    // The sum stays below kCapPositions thanks to the earlier bounds check. Both blobs are moved
    // into the binding, so they are built anew for each row.
    auto b = (*st)->bind_named({{":shard_index", start_index + i},
                                {":subtree_end_height", roots[i].subtree_end_height},
                                {":root_hash", std::move(hash)},
                                {":shard_data", std::move(data)}});
    if (!b) return storage<H>(query_error(b.error()));
    if (auto e = (*st)->execute(); !e) return storage<H>(query_error(e.error()));
  }
  return {};
}

// Rebuilds the pool's tree from the shard roots completed at or below truncation_height. The roots
// are read into memory before the tables are emptied, because the rows they come from are deleted
// too. A read or decode error therefore returns with the tables untouched.
template <ShardHash H>
platform::Status<ShardTreeError> truncate_tree_to_shard_roots(sql::Connection& conn, std::string_view table_prefix,
                                                              std::uint32_t truncation_height) {
  std::vector<ShardRoot<H>> kept;
  {
    auto st = conn.prepare("SELECT shard_index, subtree_end_height, root_hash FROM " + std::string(table_prefix) +
                           "_tree_shards WHERE subtree_end_height IS NOT NULL "
                           "AND subtree_end_height <= :truncation_height AND root_hash IS NOT NULL "
                           "ORDER BY shard_index");
    if (!st) return storage<H>(query_error(st.error()));
    if (auto b = st->bind(":truncation_height", sql::value_of(truncation_height)); !b)
      return storage<H>(query_error(b.error()));
    for (;;) {
      auto more = st->step();
      if (!more) return storage<H>(query_error(more.error()));
      // Leaving the loop, whether at the end of the rows or at a gap, keeps what was gathered.
      // Rows 0, 1 and 3 keep shards 0 and 1, because index 3 does not match the expected 2.
      if (!*more) break;
      const sql::Row row = st->row();
      auto index = row.get<std::uint64_t>(0);
      if (!index) return storage<H>(query_error(index.error()));
      auto end = row.get<std::uint32_t>(1);
      if (!end) return storage<H>(query_error(end.error()));
      auto hash = row.get<sql::Blob>(2);
      if (!hash) return storage<H>(query_error(hash.error()));
      // Only an unbroken run from shard 0 can be rebuilt; rows after the first gap are not decoded.
      if (*index != kept.size()) break;
      ByteReader r(*hash);
      auto h = read_node_hash<H>(r);
      if (!h) return storage<H>(ShardStoreError::serialization(std::move(h).error()));
      kept.push_back({std::move(h).value(), *end});
    }
  }
  const std::string p(table_prefix);
  // The deletes have no height condition: all checkpoints of the pool go, including those below
  // truncation_height, as do shards whose root was not kept.
  auto cleared =
      conn.execute_batch("DELETE FROM " + p + "_tree_checkpoint_marks_removed; DELETE FROM " + p +
                         "_tree_checkpoints; DELETE FROM " + p + "_tree_shards; DELETE FROM " + p + "_tree_cap;");
  if (!cleared) return storage<H>(query_error(cleared.error()));
  // Starting at 0 matches the unbroken run gathered above, so position in kept equals shard index.
  // If nothing was kept the call returns at once and the tables stay empty.
  return put_shard_roots<H>(conn, table_prefix, 0, std::span<const ShardRoot<H>>(kept));
}

// The template bodies live in this source file, so other translation units can link only against
// the hash types instantiated here. A further node hash type needs its own pair of lines.
template platform::Status<ShardTreeError> put_shard_roots<VelmontNodeHash>(sql::Connection&, std::string_view,
                                                                           std::uint64_t,
                                                                           std::span<const ShardRoot<VelmontNodeHash>>);
template platform::Status<ShardTreeError> put_shard_roots<MerkleHashTesmara>(
    sql::Connection&, std::string_view, std::uint64_t, std::span<const ShardRoot<MerkleHashTesmara>>);
template platform::Status<ShardTreeError> truncate_tree_to_shard_roots<VelmontNodeHash>(sql::Connection&,
                                                                                        std::string_view,
                                                                                        std::uint32_t);
template platform::Status<ShardTreeError> truncate_tree_to_shard_roots<MerkleHashTesmara>(sql::Connection&,
                                                                                          std::string_view,
                                                                                          std::uint32_t);

}  // namespace dravo_client_sqlite::wallet::commitment_tree
