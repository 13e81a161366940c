#include "wallet/init/migrations/support/velmont_shard_store.hpp"

#include "platform/hex.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

using incrementalmerkletree::Address;
using incrementalmerkletree::ByteReader;
using incrementalmerkletree::IoError;
using incrementalmerkletree::IoErrorKind;
using incrementalmerkletree::IoResult;
using incrementalmerkletree::Level;

VelmontHash VelmontHash::empty_leaf() { return VelmontHash{velmont_crypto::velmont_empty_leaf().repr}; }

VelmontHash VelmontHash::combine(Level level, const VelmontHash& left, const VelmontHash& right) {
  return VelmontHash{ternak::ternak_base_to_bytes(velmont_crypto::merkle_combine(level.value(), left.repr, right.repr))};
}

VelmontHash VelmontHash::empty_root(Level level) {
  return VelmontHash{velmont_crypto::velmont_empty_root(level.value()).repr};
}

std::optional<VelmontHash> VelmontHash::from_bytes(const std::array<std::uint8_t, 32>& b) {
  if (!ternak::ternak_base_from_bytes(b)) return std::nullopt;
  return VelmontHash{b};
}

std::string VelmontHash::debug_string() const { return "Node { repr: \"" + platform::hex_encode(repr) + "\" }"; }

namespace {

void write_node(std::vector<std::uint8_t>& out, const VelmontSubtree& t) {
  if (const auto* p = t.as_parent()) {
    out.push_back(2);
    out.push_back(p->ann ? 1 : 0);
    if (p->ann) out.insert(out.end(), p->ann->repr.begin(), p->ann->repr.end());
    write_node(out, p->left);
    write_node(out, p->right);
  } else if (const auto* v = t.leaf_value()) {
    out.push_back(1);
    out.insert(out.end(), v->hash.repr.begin(), v->hash.repr.end());
    out.push_back(v->flags.bits);
  } else {
    out.push_back(0);
  }
}

IoResult<VelmontSubtree> read_node(ByteReader& r, int depth) {
  // A stored tree is never deeper than the tree itself; deeper input is refused, not recursed into.
  if (depth > 64) return platform::err(IoError{IoErrorKind::InvalidData, "Tree is deeper than the note commitment tree"});
  auto tag = r.read_u8();
  if (!tag) return platform::err(tag.error());
  switch (*tag) {
    case 0:
      return VelmontSubtree();
    case 1: {
      auto h = incrementalmerkletree::read_node<VelmontHash>(r);
      if (!h) return platform::err(h.error());
      auto flags = r.read_u8();
      if (!flags) return platform::err(flags.error());
      auto f = shardtree::RetentionFlags::from_byte(*flags);
      if (!f)
        return platform::err(IoError{IoErrorKind::InvalidData, shardtree::RetentionFlags::invalid_byte_message(*flags)});
      return VelmontSubtree::leaf({std::move(h).value(), *f});
    }
    case 2: {
      auto ann = incrementalmerkletree::read_optional_node<VelmontHash>(r);
      if (!ann) return platform::err(ann.error());
      auto left = read_node(r, depth + 1);
      if (!left) return platform::err(left.error());
      auto right = read_node(r, depth + 1);
      if (!right) return platform::err(right.error());
      return VelmontSubtree::parent(std::move(ann).value(), std::move(left).value(), std::move(right).value());
    }
    default:
      return platform::err(IoError{IoErrorKind::InvalidData, "Node tag not recognized: " + std::to_string(*tag)});
  }
}

// The first address at which a Parent sits at level 0, in left-to-right order.
std::optional<Address> misplaced_parent(const Address& addr, const VelmontSubtree& t) {
  const auto* p = t.as_parent();
  if (!p) return std::nullopt;
  auto ch = addr.children();
  if (!ch) return addr;
  if (auto a = misplaced_parent(ch->first, p->left)) return a;
  return misplaced_parent(ch->second, p->right);
}

ShardStoreFailure sql_failure(sql::SqlError e) { return ShardStoreFailure{std::move(e), {}}; }
ShardStoreFailure decode_failure(IoError e) { return ShardStoreFailure{std::nullopt, std::move(e)}; }

}  // namespace

std::vector<std::uint8_t> write_tree_blob(const VelmontSubtree& tree) {
  std::vector<std::uint8_t> out{1};
  write_node(out, tree);
  return out;
}

IoResult<VelmontSubtree> read_tree_blob(std::span<const std::uint8_t> blob) {
  ByteReader r(blob);
  auto version = r.read_u8();
  if (!version) return platform::err(version.error());
  if (*version != 1)
    return platform::err(
        IoError{IoErrorKind::InvalidData, "Shard serialization version not recognized: " + std::to_string(*version)});
  return read_node(r, 0);
}

std::string ShardStoreFailure::debug_string() const {
  if (sql) return "Query(" + sql->text() + ")";
  return "Serialization(" + serialization.message + ")";
}

StoreResult<std::optional<VelmontLocatedSubtree>> get_velmont_shard(sql::Connection& c, std::uint64_t index) {
  struct Row {
    sql::Blob data;
    std::optional<sql::Blob> root;
  };
  auto row = c.query_optional<Row>(
      "SELECT shard_data, root_hash FROM velmont_tree_shards WHERE shard_index = :shard_index",
      {{":shard_index", static_cast<std::int64_t>(index)}}, [](const sql::Row& r) -> sql::SqlResult<Row> {
        BRELM_TRY(data, r.get<sql::Blob>(0));
        BRELM_TRY(root, r.get<std::optional<sql::Blob>>(1));
        return Row{std::move(data), std::move(root)};
      });
  if (!row) return platform::err(sql_failure(std::move(row).error()));
  if (!*row) return std::optional<VelmontLocatedSubtree>();
  const Address addr(Level(kShardHeight), index);
  auto tree = read_tree_blob((*row)->data);
  if (!tree) return platform::err(decode_failure(std::move(tree).error()));
  if (auto bad = misplaced_parent(addr, *tree)) {
    return platform::err(decode_failure(IoError{
        IoErrorKind::InvalidData, "Tree contained invalid data at address " + incrementalmerkletree::to_string(*bad)}));
  }
  VelmontSubtree root = std::move(tree).value();
  if ((*row)->root) {
    ByteReader r(*(*row)->root);
    auto h = incrementalmerkletree::read_node<VelmontHash>(r);
    if (!h) return platform::err(decode_failure(std::move(h).error()));
    // The stored root hash is authoritative for a Parent root.
    if (const auto* p = root.as_parent()) root = VelmontSubtree::parent(std::move(h).value(), p->left, p->right);
  }
  return std::optional<VelmontLocatedSubtree>(VelmontLocatedSubtree{addr, std::move(root)});
}

StoreResult<VelmontMemoryStore> load_velmont_store(sql::Connection& c) {
  VelmontMemoryStore store;
  std::vector<std::uint64_t> indices;
  auto walked = c.query_each("SELECT shard_index FROM velmont_tree_shards ORDER BY shard_index", {},
                             [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                               BRELM_TRY(i, r.get<std::uint64_t>(0));
                               indices.push_back(i);
                               return platform::Unit{};
                             });
  if (!walked) return platform::err(sql_failure(std::move(walked).error()));
  for (auto i : indices) {
    auto shard = get_velmont_shard(c, i);
    if (!shard) return platform::err(std::move(shard).error());
    if (*shard) (void)store.put_shard(std::move(**shard));
  }
  auto cap = c.query_optional<sql::Blob>("SELECT cap_data FROM velmont_tree_cap", {},
                                         [](const sql::Row& r) { return r.get<sql::Blob>(0); });
  if (!cap) return platform::err(sql_failure(std::move(cap).error()));
  if (*cap) {
    auto tree = read_tree_blob(**cap);
    if (!tree) return platform::err(decode_failure(std::move(tree).error()));
    (void)store.put_cap(std::move(tree).value());
  }
  std::map<std::uint32_t, shardtree::Checkpoint> checkpoints;
  auto cps = c.query_each("SELECT checkpoint_id, position FROM velmont_tree_checkpoints", {},
                          [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                            BRELM_TRY(id, r.get<std::uint32_t>(0));
                            BRELM_TRY(pos, r.get<std::optional<std::uint64_t>>(1));
                            checkpoints[id] = pos ? shardtree::Checkpoint::at_position(shardtree::Position(*pos))
                                                  : shardtree::Checkpoint::empty();
                            return platform::Unit{};
                          });
  if (!cps) return platform::err(sql_failure(std::move(cps).error()));
  auto marks = c.query_each("SELECT checkpoint_id, mark_removed_position FROM velmont_tree_checkpoint_marks_removed",
                            {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                              BRELM_TRY(id, r.get<std::uint32_t>(0));
                              BRELM_TRY(pos, r.get<std::uint64_t>(1));
                              if (auto it = checkpoints.find(id); it != checkpoints.end())
                                it->second.marks_removed.insert(shardtree::Position(pos));
                              return platform::Unit{};
                            });
  if (!marks) return platform::err(sql_failure(std::move(marks).error()));
  for (auto& [id, cp] : checkpoints) (void)store.add_checkpoint(id, std::move(cp));
  return store;
}

StoreResult<platform::Unit> flush_velmont_store(sql::Connection& c, const VelmontMemoryStore& store) {
  auto run = [&](std::string_view sql, sql::Params params) -> StoreResult<platform::Unit> {
    auto r = c.execute(sql, params);
    if (!r) return platform::err(sql_failure(std::move(r).error()));
    return platform::Unit{};
  };
  for (const auto& shard : store.shards()) {
    std::optional<sql::Blob> root;
    if (const auto* p = shard.root.as_parent(); p && p->ann) root = sql::Blob(p->ann->repr.begin(), p->ann->repr.end());
    BRELM_TRY_VOID(run("INSERT INTO velmont_tree_shards (shard_index, root_hash, shard_data) "
                       "VALUES (:shard_index, :root_hash, :shard_data) "
                       "ON CONFLICT (shard_index) DO UPDATE SET root_hash = :root_hash, shard_data = :shard_data",
                       {{":shard_index", static_cast<std::int64_t>(shard.root_addr.index())},
                        {":root_hash", root},
                        {":shard_data", write_tree_blob(shard.root)}}));
  }
  if (!store.cap().is_nil()) {
    BRELM_TRY_VOID(run("INSERT INTO velmont_tree_cap (cap_id, cap_data) VALUES (0, :cap_data) "
                       "ON CONFLICT (cap_id) DO UPDATE SET cap_data = :cap_data",
                       {{":cap_data", write_tree_blob(store.cap())}}));
  }
  // The tree may have pruned loaded checkpoints; foreign keys are off during migrations, so the marks
  // are cleared explicitly rather than by cascade.
  BRELM_TRY_VOID(run("DELETE FROM velmont_tree_checkpoint_marks_removed", {}));
  BRELM_TRY_VOID(run("DELETE FROM velmont_tree_checkpoints", {}));
  for (const auto& [id, cp] : store.checkpoints()) {
    const auto pos = cp.tree_state.position();
    BRELM_TRY_VOID(run("INSERT INTO velmont_tree_checkpoints (checkpoint_id, position) VALUES (:checkpoint_id, :position)",
                       {{":checkpoint_id", id},
                        {":position", pos ? sql::Value(static_cast<std::int64_t>(pos->value())) : sql::Value(sql::Null{})}}));
    for (const auto& m : cp.marks_removed) {
      BRELM_TRY_VOID(run("INSERT INTO velmont_tree_checkpoint_marks_removed (checkpoint_id, mark_removed_position) "
                         "VALUES (:checkpoint_id, :position)",
                         {{":checkpoint_id", id}, {":position", static_cast<std::int64_t>(m.value())}}));
    }
  }
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
