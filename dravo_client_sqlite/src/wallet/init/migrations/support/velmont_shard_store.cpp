/*
 * Encodes and decodes the binary form of a shard tree and loads single shards from SQLite. Writing
 * and reading are matching recursions over one byte stream, so a change to the field order on one
 * side must be made on the other. A load runs the query, decodes the blob, checks that the tree
 * fits its address and then applies the separately stored root hash. SQL errors and decoding
 * errors leave through one failure type.
 */
#include "wallet/init/migrations/support/velmont_shard_store.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

using incrementalmerkletree::Address;
using incrementalmerkletree::ByteReader;
using incrementalmerkletree::IoError;
using incrementalmerkletree::IoErrorKind;
using incrementalmerkletree::IoResult;
using incrementalmerkletree::Level;

namespace {

// No lengths are written, so a reader finds the end of the left subtree only by parsing it. A
// parent without annotation over a leaf and an empty right side gives 2, 0, then 1, 32 hash bytes
// and flags, then 0: 37 bytes.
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

// Consumes exactly one node and its descendants, leaving the reader on the next byte; that is how
// the right child starts where the left one ended. The first error at any depth ends the whole
// decode.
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
  // Level 0 has no children, so a Parent there cannot be placed. From a shard root at level 16
  // that is a Parent 16 steps down, which the depth limit of 64 in the decoder still lets through.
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

// The presence of `sql` decides the kind of failure; when it is set, `serialization` is only its
// default value and is ignored.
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
  // A missing row is a success holding an empty optional, so callers can tell it from a failed
  // load.
  if (!*row) return std::optional<VelmontLocatedSubtree>();
  // The shard index is the address index at level 16: index 3 covers leaf positions 196608 to
  // 262143.
  const Address addr(Level(kShardHeight), index);
  auto tree = read_tree_blob((*row)->data);
  if (!tree) return platform::err(decode_failure(std::move(tree).error()));
  if (auto bad = misplaced_parent(addr, *tree)) {
    return platform::err(decode_failure(IoError{
        IoErrorKind::InvalidData, "Tree contained invalid data at address " + incrementalmerkletree::to_string(*bad)}));
  }
  VelmontSubtree root = std::move(tree).value();
  // A null root hash keeps the annotation decoded from the blob. A non-null one must decode even
  // if the root turns out to be a leaf or empty, where it is then not used.
  if ((*row)->root) {
    ByteReader r(*(*row)->root);
    auto h = incrementalmerkletree::read_node<VelmontHash>(r);
    if (!h) return platform::err(decode_failure(std::move(h).error()));
    // The stored root hash is authoritative for a Parent root.
    if (const auto* p = root.as_parent()) root = VelmontSubtree::parent(std::move(h).value(), p->left, p->right);
  }
  return std::optional<VelmontLocatedSubtree>(VelmontLocatedSubtree{addr, std::move(root)});
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
