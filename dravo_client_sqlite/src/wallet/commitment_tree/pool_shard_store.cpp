/*
 * Keeps one pool's sharded commitment tree in SQLite tables chosen by a table prefix: shard rows,
 * a single cap row, checkpoints with their removed marks, and retained checkpoint ids. Trees pass
 * through encode_shard and decode_shard on their way to and from blobs, and a shard write must
 * first pass the continuity guard. SQL failures come back as query errors and decoding failures as
 * serialization errors. No transaction is opened here, so a caller that needs several statements
 * to succeed or fail together must hold one.
 */
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"

#include <limits>

#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "wallet/row_readers.hpp"
#include "wallet/store_helpers.hpp"
#include "wallet/table_prefix.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree {

namespace {

// SQLite integers are signed 64-bit: larger indexes, depths and limits cannot name a stored row.
constexpr std::uint64_t kMaxSqlInt = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// A plain cast would turn 2^63 into a negative number, and "shard_index >= negative" would then
// match every row. Clamping gives 2^63 - 1 instead.
std::int64_t clamp_to_sql(std::uint64_t v) { return static_cast<std::int64_t>(v > kMaxSqlInt ? kMaxSqlInt : v); }

ShardStoreError io_error(IoError e) { return ShardStoreError::serialization(std::move(e)); }

// A NULL position marks a checkpoint of the empty tree. It is not the same as position 0, which
// names the first leaf.
StoreResult<CheckpointState> state_of(std::optional<std::uint64_t> position) {
  if (!position) return CheckpointState::empty();
  return CheckpointState::at_position(Position(*position));
}

}  // namespace

ShardStoreError query_error(const sql::SqlError& e) { return ShardStoreError::query(e.text()); }

// After the macro, var is still the result wrapper, so the value is read as *var, or (*st)-> for a
// cached statement. It expands to several statements and declares var in the enclosing scope, so
// it cannot be the unbraced body of an if.
#define SHARD_SQL_TRY(var, expr) \
  auto var = (expr);             \
  if (!var) return platform::err(query_error(std::move(var).error()))
// The do block gives shard_sql_r_ its own scope, so the macro can be used repeatedly in one
// function.
#define SHARD_SQL_TRY_VOID(expr)                                                \
  do {                                                                          \
    auto shard_sql_r_ = (expr);                                                 \
    if (!shard_sql_r_) return platform::err(query_error(shard_sql_r_.error())); \
  } while (0)

// ---- shard listing and the continuity guard ----

StoreResult<std::vector<Address>> list_shard_addresses(sql::Connection& conn, std::string_view table_prefix,
                                                       Level level) {
  // The query yields just the index, so the level comes from the caller. Addresses come out in
  // ascending order.
  SHARD_SQL_TRY(st, conn.prepare(with_table_prefix("SELECT shard_index FROM {}_tree_shards ORDER BY shard_index", table_prefix)));
  std::vector<Address> out;
  for (;;) {
    SHARD_SQL_TRY(more, st->step());
    if (!*more) break;
    SHARD_SQL_TRY(index, st->row().template get<std::uint64_t>(0));
    out.emplace_back(level, *index);
  }
  return out;
}

// Treats the stored shards as the half-open range from the lowest index to the highest plus one,
// and accepts a proposed range that overlaps or touches it. With shards 3 to 5 stored, lo is 3 and
// hi is 6: inserting 2 (2..3) or 6 (6..7) passes, while 7 (7..8) fails because 7 > 6. Just the two
// ends are read, so rows between them are not examined.
StoreStatus check_shard_discontinuity(sql::Connection& conn, std::string_view table_prefix, std::uint64_t start,
                                      std::uint64_t end) {
  const auto span =
      platform::log::info_span(kCommitmentTreeLogTarget, "check_shard_discontinuity",
                               {{"table_prefix", table_prefix},
                                {"proposed_insertion_range", std::to_string(start) + ".." + std::to_string(end)}});
  const auto entered = span.enter();
  struct MinMax {
    std::optional<std::uint64_t> min, max;
  };
  // A failing query is an error of the write that asked, never a pass.
  SHARD_SQL_TRY(
      row, conn.prepare(with_table_prefix("SELECT MIN(shard_index), MAX(shard_index) FROM {}_tree_shards", table_prefix)));
  SHARD_SQL_TRY(more, row->step());
  if (!*more) return {};
  SHARD_SQL_TRY(min, row->row().template get<std::optional<std::uint64_t>>(0));
  SHARD_SQL_TRY(max, row->row().template get<std::optional<std::uint64_t>>(1));
  // MIN and MAX over an empty table give one row of NULLs, so the first shard may go in at any
  // index.
  if (!*min || !*max) return {};
  const std::uint64_t lo = **min, hi = **max + 1;
  if (lo <= end && start <= hi) return {};
  return platform::err(ShardStoreError::subtree_discontinuity(start, end, lo, hi));
}

// ---- the store ----

template <ShardHash H>
PoolShardStore<H>::PoolShardStore(sql::Connection& conn, std::string_view table_prefix)
    : conn_(&conn), prefix_(table_prefix) {
  // The prefix becomes part of table names, which SQL cannot bind as parameters, so a prefix that
  // does not suit H stops the program here instead of failing in a later query. The store keeps
  // the connection's address, so the connection must outlive it.
  if (!prefix_fits_hash<H>(table_prefix))
    platform::panic("shard store built over an unknown table prefix: " + std::string(table_prefix));
}

template <ShardHash H>
auto PoolShardStore<H>::get_shard(Address shard_root) const -> StoreResult<std::optional<LT>> {
  using Out = std::optional<LT>;
  // Such an index is answered as "no shard", the same as a missing row, not as an error.
  if (shard_root.index() > kMaxSqlInt) return Out();
  SHARD_SQL_TRY(st, conn_->prepare(with_table_prefix(
                        "SELECT shard_data, root_hash FROM {}_tree_shards WHERE shard_index = :shard_index", prefix_)));
  SHARD_SQL_TRY_VOID(st->bind(":shard_index", sql::value_of(shard_root.index())));
  SHARD_SQL_TRY(more, st->step());
  if (!*more) return Out();
  const sql::Row row = st->row();
  // Both are decoded in place, while the statement still holds the row.
  SHARD_SQL_TRY(data, row.template get<sql::BlobView>(0));
  SHARD_SQL_TRY(root_hash, row.template get<std::optional<sql::BlobView>>(1));
  auto tree = decode_shard<H>(*data);
  if (!tree) return platform::err(io_error(std::move(tree).error()));
  // A blob can decode and still hold a tree that is invalid at this address, so the check needs
  // shard_root as well as the tree. The error names the node that failed.
  if (auto bad = find_invalid_node<H>(shard_root, *tree))
    return platform::err(io_error(IoError{
        IoErrorKind::InvalidData, "Tree contained invalid data at address " + incrementalmerkletree::to_string(*bad)}));
  T root = std::move(tree).value();
  // A NULL root_hash leaves the decoded root as it is. put_shard leaves the hash unset when the
  // root is not a parent or carries no annotation.
  if (*root_hash) {
    ByteReader r(**root_hash);
    auto h = read_node_hash<H>(r);
    if (!h) return platform::err(io_error(std::move(h).error()));
    // The stored root hash stands for the whole shard; a Leaf or Nil root keeps what it holds.
    if (const auto* p = root.as_parent()) root = T::parent(std::move(h).value(), p->left, p->right);
  }
  return Out(LT{shard_root, std::move(root)});
}

template <ShardHash H>
StoreStatus PoolShardStore<H>::put_shard(LT subtree) {
  // Stays empty unless the root is an annotated parent. The upsert below sets both columns, so
  // storing a root without an annotation also clears the hash of the row it replaces.
  std::optional<sql::Blob> root_hash;
  if (const auto* p = subtree.root.as_parent(); p && p->ann) {
    root_hash.emplace();
    write_node_hash<H>(*root_hash, *p->ann);
  }
  sql::Blob data = encode_shard<H>(subtree.root);
  const std::uint64_t index = subtree.root_addr.index();
  // The guard runs before the insert, so a refused shard leaves the table unchanged. Rewriting a
  // stored index passes, since it lies inside the stored range.
  BRELM_TRY_VOID(check_shard_discontinuity(*conn_, prefix_, index, index + 1));
  SHARD_SQL_TRY(st, conn_->prepare_cached(
                        with_table_prefix("INSERT INTO {}_tree_shards (shard_index, root_hash, shard_data) "
                                          "VALUES (:shard_index, :root_hash, :shard_data) "
                                          "ON CONFLICT (shard_index) DO UPDATE "
                                          "SET root_hash = :root_hash, shard_data = :shard_data",
                                          prefix_)));
  SHARD_SQL_TRY_VOID((*st)->bind_named(
      {{":shard_index", index}, {":root_hash", std::move(root_hash)}, {":shard_data", std::move(data)}}));
  SHARD_SQL_TRY_VOID((*st)->execute());
  return {};
}

template <ShardHash H>
StoreResult<std::vector<Address>> PoolShardStore<H>::shard_roots() const {
  // Every row in the shard table is a root at kShardHeight, so the level need not be stored.
  return list_shard_addresses(*conn_, prefix_, Level(kShardHeight));
}

template <ShardHash H>
StoreStatus PoolShardStore<H>::truncate_shards(std::uint64_t shard_index) {
  // The bound is inclusive: truncating at 5 keeps shards 0 to 4. The cap row is not touched.
  SHARD_SQL_TRY_VOID(conn_->execute_positional(with_table_prefix("DELETE FROM {}_tree_shards WHERE shard_index >= ?", prefix_),
                                               {std::int64_t{clamp_to_sql(shard_index)}}));
  return {};
}

template <ShardHash H>
auto PoolShardStore<H>::get_cap() const -> StoreResult<T> {
  const auto span = platform::log::info_span(kCommitmentTreeLogTarget, "get_cap", {{"table_prefix", prefix_}});
  const auto entered = span.enter();
  SHARD_SQL_TRY(st, conn_->prepare(with_table_prefix("SELECT cap_data FROM {}_tree_cap", prefix_)));
  SHARD_SQL_TRY(more, st->step());
  // Before any cap has been written, the result is a default-constructed tree, not an error.
  if (!*more) return T();
  SHARD_SQL_TRY(data, st->row().template get<sql::BlobView>(0));
  auto tree = decode_shard<H>(*data);
  if (!tree) return platform::err(io_error(std::move(tree).error()));
  return std::move(tree).value();
}

template <ShardHash H>
StoreStatus PoolShardStore<H>::put_cap(T cap) {
  const auto span = platform::log::info_span(kCommitmentTreeLogTarget, "put_cap", {{"table_prefix", prefix_}});
  const auto entered = span.enter();
  // The fixed cap_id of 0 makes each write replace the last one, which is why get_cap can read the
  // table without a WHERE clause.
  SHARD_SQL_TRY(st, conn_->prepare_cached(
                        with_table_prefix("INSERT INTO {}_tree_cap (cap_id, cap_data) VALUES (0, :cap_data) "
                                          "ON CONFLICT (cap_id) DO UPDATE SET cap_data = :cap_data",
                                          prefix_)));
  // One value is enough although :cap_data appears twice, because SQLite gives repeated uses of a
  // name the same parameter number.
  SHARD_SQL_TRY_VOID((*st)->bind_positional({sql::Value(encode_shard<H>(cap))}));
  SHARD_SQL_TRY_VOID((*st)->execute());
  return {};
}

// ---- checkpoints ----

template <ShardHash H>
StoreResult<std::set<Position>> PoolShardStore<H>::marks_removed(std::uint32_t id) const {
  SHARD_SQL_TRY(positions, checkpoint_marks_removed(*conn_, prefix_, id));
  std::set<Position> out;
  // The end hint makes each insert cheap when positions arrive in ascending order. In any other
  // order the set is still correct, and duplicates collapse.
  for (std::uint64_t p : *positions) out.insert(out.end(), Position(p));
  return out;
}

// Adding the same checkpoint again succeeds without writing, while an existing id with a different
// tree state or different removed marks is a conflict. This lets a caller repeat an add, but never
// changes a stored checkpoint through it.
template <ShardHash H>
StoreStatus PoolShardStore<H>::add_checkpoint(std::uint32_t id, Checkpoint checkpoint) {
  // The outer optional says whether the row exists, the inner one whether its position is NULL.
  // Folding them into one would confuse a missing checkpoint with one of the empty tree.
  std::optional<std::optional<std::uint64_t>> extant;
  {
    SHARD_SQL_TRY(st, conn_->prepare(
                          with_table_prefix("SELECT position FROM {}_tree_checkpoints WHERE checkpoint_id = :checkpoint_id",
                                            prefix_)));
    SHARD_SQL_TRY_VOID(st->bind(":checkpoint_id", sql::value_of(id)));
    SHARD_SQL_TRY(more, st->step());
    if (*more) {
      SHARD_SQL_TRY(pos, st->row().template get<std::optional<std::uint64_t>>(0));
      extant = *pos;
    }
  }
  if (extant) {
    BRELM_TRY(state, state_of(*extant));
    // The state is compared first, so this conflict is reported without the stored marks, which
    // have not been read yet.
    if (state != checkpoint.tree_state)
      return platform::err(ShardStoreError::checkpoint_conflict(id, std::move(checkpoint), state, std::nullopt));
    BRELM_TRY(marks, marks_removed(id));
    if (marks == checkpoint.marks_removed) return {};
    return platform::err(ShardStoreError::checkpoint_conflict(id, std::move(checkpoint), state, std::move(marks)));
  }
  {
    SHARD_SQL_TRY(st, conn_->prepare_cached(with_table_prefix(
                          "INSERT INTO {}_tree_checkpoints (checkpoint_id, position) VALUES (:checkpoint_id, :position)",
                          prefix_)));
    std::optional<std::uint64_t> pos;
    if (auto p = checkpoint.tree_state.position()) pos = p->value();
    SHARD_SQL_TRY_VOID((*st)->bind_named({{":checkpoint_id", id}, {":position", pos}}));
    SHARD_SQL_TRY_VOID((*st)->execute());
  }
  // The checkpoint row is already in place, and having no mark rows is how an empty set is stored.
  if (checkpoint.marks_removed.empty()) return {};
  SHARD_SQL_TRY(st,
                conn_->prepare_cached(with_table_prefix("INSERT INTO {}_tree_checkpoint_marks_removed "
                                                          "(checkpoint_id, mark_removed_position) "
                                                          "VALUES (:checkpoint_id, :position)",
                                                          prefix_)));
  for (const auto& m : checkpoint.marks_removed) {
    SHARD_SQL_TRY_VOID((*st)->bind_named({{":checkpoint_id", id}, {":position", m.value()}}));
    SHARD_SQL_TRY_VOID((*st)->execute());
  }
  return {};
}

template <ShardHash H>
StoreResult<std::size_t> PoolShardStore<H>::checkpoint_count() const {
  SHARD_SQL_TRY(n, conn_->prepare(with_table_prefix("SELECT COUNT(*) FROM {}_tree_checkpoints", prefix_)));
  SHARD_SQL_TRY(more, n->step());
  if (!*more) return std::size_t{0};
  SHARD_SQL_TRY(v, n->row().template get<std::uint64_t>(0));
  return static_cast<std::size_t>(*v);
}

template <ShardHash H>
StoreResult<std::optional<Checkpoint>> PoolShardStore<H>::get_checkpoint(std::uint32_t id) const {
  std::optional<std::uint64_t> position;
  {
    SHARD_SQL_TRY(st,
                  conn_->prepare(
                      with_table_prefix("SELECT position FROM {}_tree_checkpoints WHERE checkpoint_id = ?", prefix_)));
    SHARD_SQL_TRY_VOID(st->bind(1, sql::value_of(id)));
    SHARD_SQL_TRY(more, st->step());
    if (!*more) return std::optional<Checkpoint>();
    SHARD_SQL_TRY(pos, st->row().template get<std::optional<std::uint64_t>>(0));
    // The position is copied out so that the statement can end with this block, before
    // marks_removed runs its own query.
    position = *pos;
  }
  BRELM_TRY(state, state_of(position));
  BRELM_TRY(marks, marks_removed(id));
  return std::optional<Checkpoint>(Checkpoint{state, std::move(marks)});
}

// Depth counts back from the highest id, starting at 0. With ids 10, 12 and 15, depth 0 gives 15,
// depth 2 gives 10 and depth 3 gives no checkpoint.
template <ShardHash H>
StoreResult<std::optional<std::pair<std::uint32_t, Checkpoint>>> PoolShardStore<H>::checkpoint_at_depth(
    std::size_t depth) const {
  using Out = std::optional<std::pair<std::uint32_t, Checkpoint>>;
  if (depth > kMaxSqlInt) return Out();
  std::uint32_t id = 0;
  std::optional<std::uint64_t> position;
  {
    SHARD_SQL_TRY(st, conn_->prepare(with_table_prefix("SELECT checkpoint_id, position FROM {}_tree_checkpoints "
                                                       "ORDER BY checkpoint_id DESC LIMIT 1 OFFSET :offset",
                                                       prefix_)));
    SHARD_SQL_TRY_VOID(st->bind(":offset", sql::value_of(static_cast<std::uint64_t>(depth))));
    SHARD_SQL_TRY(more, st->step());
    if (!*more) return Out();
    SHARD_SQL_TRY(cid, st->row().template get<std::uint32_t>(0));
    SHARD_SQL_TRY(pos, st->row().template get<std::optional<std::uint64_t>>(1));
    id = *cid;
    position = *pos;
  }
  BRELM_TRY(state, state_of(position));
  BRELM_TRY(marks, marks_removed(id));
  return Out(std::pair{id, Checkpoint{state, std::move(marks)}});
}

template <ShardHash H>
StoreResult<std::optional<std::uint32_t>> PoolShardStore<H>::min_checkpoint_id() const {
  SHARD_SQL_TRY(st, conn_->prepare(with_table_prefix("SELECT MIN(checkpoint_id) FROM {}_tree_checkpoints", prefix_)));
  SHARD_SQL_TRY(more, st->step());
  if (!*more) return std::optional<std::uint32_t>();
  // With no checkpoints, MIN still returns a row, holding NULL, which becomes the empty optional.
  SHARD_SQL_TRY(v, st->row().template get<std::optional<std::uint32_t>>(0));
  return *v;
}

// Calls the visitor in order of position, not of id. SQLite sorts NULL first, so checkpoints of
// the empty tree come before the others. The visitor runs while the outer query is still open, so
// changes it makes to the checkpoint table may or may not show in later steps.
template <ShardHash H>
StoreStatus PoolShardStore<H>::visit_checkpoints(std::size_t limit, const Visitor& visitor) const {
  SHARD_SQL_TRY(cps, conn_->prepare_cached(with_table_prefix(
                         "SELECT checkpoint_id, position FROM {}_tree_checkpoints ORDER BY position LIMIT :limit",
                         prefix_)));
  SHARD_SQL_TRY(marks,
                conn_->prepare_cached(with_table_prefix("SELECT mark_removed_position FROM {}_tree_checkpoint_marks_removed "
                                                          "WHERE checkpoint_id = :checkpoint_id",
                                                          prefix_)));
  // Clamping lets a caller pass the largest size_t to visit every checkpoint.
  SHARD_SQL_TRY_VOID((*cps)->bind(":limit", sql::value_of(clamp_to_sql(limit))));
  for (;;) {
    SHARD_SQL_TRY(more, (*cps)->step());
    if (!*more) return {};
    SHARD_SQL_TRY(id, (*cps)->row().template get<std::uint32_t>(0));
    SHARD_SQL_TRY(pos, (*cps)->row().template get<std::optional<std::uint64_t>>(1));
    // One marks statement serves all checkpoints: the inner loop reads it to the end before the
    // next id is bound.
    SHARD_SQL_TRY_VOID((*marks)->bind(":checkpoint_id", sql::value_of(*id)));
    std::set<Position> removed;
    for (;;) {
      SHARD_SQL_TRY(m_more, (*marks)->step());
      if (!*m_more) break;
      SHARD_SQL_TRY(m, (*marks)->row().template get<std::uint64_t>(0));
      removed.insert(Position(*m));
    }
    BRELM_TRY(state, state_of(*pos));
    auto s = visitor(*id, Checkpoint{state, std::move(removed)});
    // A visitor error ends the walk and goes back to the caller unchanged. The cached statement is
    // reset first, since it outlives this call and would otherwise stay open partway through its
    // rows.
    if (!s) {
      (*cps)->reset();
      return s;
    }
  }
}

// Marks are deleted before their checkpoint, so the order also holds on a connection that does
// enforce foreign keys. An id with no rows deletes nothing and still succeeds.
template <ShardHash H>
StoreStatus PoolShardStore<H>::remove_checkpoint(std::uint32_t id) {
  // Migrations leave foreign keys unenforced, so no cascade can be relied on: the removed marks go here.
  // A retained id stays retained: retention is kept apart from the checkpoint rows.
  for (std::string_view statement : {"DELETE FROM {}_tree_checkpoint_marks_removed WHERE checkpoint_id = :checkpoint_id",
                                     "DELETE FROM {}_tree_checkpoints WHERE checkpoint_id = :checkpoint_id"}) {
    SHARD_SQL_TRY(st, conn_->prepare_cached(with_table_prefix(statement, prefix_)));
    SHARD_SQL_TRY_VOID((*st)->bind(":checkpoint_id", sql::value_of(id)));
    SHARD_SQL_TRY_VOID((*st)->execute());
  }
  return {};
}

// Drops every checkpoint above id with its marks, and keeps id itself but with its marks cleared.
// With 10, 12 and 15 stored and id 12, checkpoint 15 goes, 12 stays with an empty mark set, and 10
// is untouched. Retained ids are not changed.
template <ShardHash H>
StoreStatus PoolShardStore<H>::truncate_checkpoints_after(std::uint32_t id) {
  SHARD_SQL_TRY_VOID(conn_->execute_positional(
      with_table_prefix("DELETE FROM {}_tree_checkpoint_marks_removed WHERE checkpoint_id > ?", prefix_),
      {sql::value_of(id)}));
  SHARD_SQL_TRY_VOID(conn_->execute_positional(with_table_prefix("DELETE FROM {}_tree_checkpoints WHERE checkpoint_id > ?", prefix_),
                                               {sql::value_of(id)}));
  SHARD_SQL_TRY_VOID(conn_->execute_positional(
      with_table_prefix("DELETE FROM {}_tree_checkpoint_marks_removed WHERE checkpoint_id = ?", prefix_),
      {sql::value_of(id)}));
  return {};
}

template <ShardHash H>
StoreResult<std::set<std::uint32_t>> PoolShardStore<H>::retained_checkpoint_ids() const {
  const std::string name = with_table_prefix("{}_tree_retained_checkpoints", prefix_);
  {
    // Selecting from a table that does not exist would fail at prepare, so its presence is checked
    // first.
    SHARD_SQL_TRY(st, conn_->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :table_name"));
    const sql::NamedParam params[] = {{":table_name", name}};
    auto exists = wallet::read_table_exists_row(*st, params);
    if (!exists) {
      // No row here means the table is absent, which reads as nothing retained. Other errors are
      // passed on.
      if (exists.error().kind == sql::SqlError::Kind::QueryReturnedNoRows) return std::set<std::uint32_t>();
      return platform::err(query_error(exists.error()));
    }
  }
  SHARD_SQL_TRY(st, conn_->prepare_cached("SELECT checkpoint_id FROM " + name));
  std::set<std::uint32_t> out;
  for (;;) {
    SHARD_SQL_TRY(more, (*st)->step());
    if (!*more) return out;
    SHARD_SQL_TRY(id, (*st)->row().template get<std::uint32_t>(0));
    out.insert(*id);
  }
}

// OR IGNORE lets the same id be retained twice without an error. Nothing here asks whether a
// checkpoint row with that id exists. Unlike retained_checkpoint_ids, this needs the table to be
// present and returns a query error if it is not.
template <ShardHash H>
StoreStatus PoolShardStore<H>::retain_checkpoint(std::uint32_t id) {
  SHARD_SQL_TRY(st, conn_->prepare_cached(with_table_prefix(
                        "INSERT OR IGNORE INTO {}_tree_retained_checkpoints (checkpoint_id) VALUES (:checkpoint_id)",
                        prefix_)));
  SHARD_SQL_TRY_VOID((*st)->bind(":checkpoint_id", sql::value_of(id)));
  SHARD_SQL_TRY_VOID((*st)->execute());
  return {};
}

// Only the retention entry goes, and the checkpoint row stays. Releasing an id that is not
// retained succeeds and changes nothing.
template <ShardHash H>
StoreStatus PoolShardStore<H>::release_checkpoint(std::uint32_t id) {
  SHARD_SQL_TRY(st, conn_->prepare_cached(with_table_prefix(
                        "DELETE FROM {}_tree_retained_checkpoints WHERE checkpoint_id = :checkpoint_id", prefix_)));
  SHARD_SQL_TRY_VOID((*st)->bind(":checkpoint_id", sql::value_of(id)));
  SHARD_SQL_TRY_VOID((*st)->execute());
  return {};
}

// The method bodies live in this source file, so other code can link against just the hash types
// instantiated here. Another hash type needs its own line.
template class PoolShardStore<VelmontNodeHash>;
template class PoolShardStore<MerkleHashTesmara>;

}  // namespace dravo_client_sqlite::wallet::commitment_tree
