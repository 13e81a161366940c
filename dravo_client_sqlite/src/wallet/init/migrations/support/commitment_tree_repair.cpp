/*
 * Rewinds one pool's stored tree by editing its shard, cap and checkpoint tables with direct SQL.
 * The public entry picks the node hash type for the pool; the templated rewind then looks up the
 * checkpoint's position, decodes the shard blob holding it and the cap blob, cuts both after that
 * position and writes them back. Reading and decoding come before the first write, so a pruned
 * checkpoint or a malformed blob returns an error with the tables untouched. No transaction is
 * opened here, so undoing a rewind that fails between two writes is left to the caller's
 * transaction.
 */
#include "wallet/init/migrations/support/commitment_tree_repair.hpp"

#include <optional>
#include <vector>

#include "incrementalmerkletree/legacy.hpp"
#include "platform/hex.hpp"
#include "shardtree/prunable.hpp"
#include "tesmara/tree.hpp"
#include "wallet/init/migrations/support/velmont_shard_store.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::tree_repair {

namespace {

using incrementalmerkletree::Address;
using incrementalmerkletree::ByteReader;
using incrementalmerkletree::IoError;
using incrementalmerkletree::IoErrorKind;
using incrementalmerkletree::IoResult;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;

// A shard covers 2^16 = 65536 leaves, and the 32 levels of the whole tree leave room for 65536
// shards under the cap.
constexpr std::uint8_t kShardHeight = 16;
constexpr std::uint8_t kTreeDepth = 32;

// A Tesmara tree node held as its canonical 32-byte encoding.
struct TesmaraHash {
  std::array<std::uint8_t, 32> repr{};
  static constexpr std::string_view kEncodingError = "Non-canonical encoding of Moravi base field value.";
  static TesmaraHash of(const tesmara::MerkleHashTesmara& h) { return TesmaraHash{h.to_bytes()}; }
  // Does not look at the presence flag, so repr must hold bytes that came from `of` or passed
  // `from_bytes`. The struct is an aggregate and lets code fill repr directly; such code has to do
  // that check first.
  tesmara::MerkleHashTesmara value() const {
    return tesmara::MerkleHashTesmara::from_bytes(repr).value;  // canonical by construction
  }
  static TesmaraHash empty_leaf() { return of(tesmara::tesmara_empty_leaf()); }
  static TesmaraHash combine(Level level, const TesmaraHash& l, const TesmaraHash& r) {
    return of(tesmara::tesmara_merkle_combine(level.value(), l.value(), r.value()));
  }
  static TesmaraHash empty_root(Level level) { return of(tesmara::tesmara_empty_root(level.value())); }
  static std::optional<TesmaraHash> from_bytes(const std::array<std::uint8_t, 32>& b) {
    const auto h = tesmara::MerkleHashTesmara::from_bytes(b);
    // Tree nodes are public data.
    if (!h.present.to_bool_vartime()) return std::nullopt;
    return TesmaraHash{b};
  }
  std::array<std::uint8_t, 32> to_bytes() const { return repr; }
  std::string debug_string() const { return "MerkleHashTesmara(" + platform::hex_encode(repr) + ")"; }
  // Comparing bytes is enough because a canonical encoding is unique for each value.
  friend bool operator==(const TesmaraHash&, const TesmaraHash&) = default;
};

template <class H>
using Subtree = shardtree::PrunableSubtree<H>;
template <class H>
using Located = shardtree::LocatedPrunableSubtree<H>;

// The shard encoding: version 1, then the root in pre-order (Nil 0; Leaf 1, hash, flags; Parent 2,
// optional annotation, left, right).
template <class H>
void write_node(std::vector<std::uint8_t>& out, const Subtree<H>& t) {
  if (const auto* p = t.as_parent()) {
    out.push_back(2);
    // This byte tells the reader whether a hash follows; without it an annotation could not be
    // told apart from the left child.
    out.push_back(p->ann ? 1 : 0);
    if (p->ann) {
      const auto b = p->ann->to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
    write_node<H>(out, p->left);
    write_node<H>(out, p->right);
  } else if (const auto* v = t.leaf_value()) {
    out.push_back(1);
    const auto b = v->hash.to_bytes();
    out.insert(out.end(), b.begin(), b.end());
    out.push_back(v->flags.bits);
  } else {
    out.push_back(0);
  }
}

// Mirrors write_node. The root is read at depth 0, so a node at depth 32 passes and one at depth
// 33 is refused before its tag is read. An error in a child ends the whole decode.
template <class H>
IoResult<Subtree<H>> read_node(ByteReader& r, int depth) {
  // Never deeper than the tree itself; deeper input is refused, not recursed into.
  if (depth > kTreeDepth) return platform::err(IoError{IoErrorKind::InvalidData, "Tree is deeper than the note commitment tree"});
  auto tag = r.read_u8();
  if (!tag) return platform::err(tag.error());
  switch (*tag) {
    case 0: return Subtree<H>();
    case 1: {
      auto h = incrementalmerkletree::read_node<H>(r);
      if (!h) return platform::err(h.error());
      auto flags = r.read_u8();
      if (!flags) return platform::err(flags.error());
      auto f = shardtree::RetentionFlags::from_byte(*flags);
      if (!f) return platform::err(IoError{IoErrorKind::InvalidData, shardtree::RetentionFlags::invalid_byte_message(*flags)});
      return Subtree<H>::leaf({std::move(h).value(), *f});
    }
    case 2: {
      // Annotation, left and right must be read in the order they were written. Separate
      // statements fix that order; calls placed directly in the argument list below would run in
      // an unspecified one.
      auto ann = incrementalmerkletree::read_optional_node<H>(r);
      if (!ann) return platform::err(ann.error());
      auto left = read_node<H>(r, depth + 1);
      if (!left) return platform::err(left.error());
      auto right = read_node<H>(r, depth + 1);
      if (!right) return platform::err(right.error());
      return Subtree<H>::parent(std::move(ann).value(), std::move(left).value(), std::move(right).value());
    }
    default:
      return platform::err(IoError{IoErrorKind::InvalidData, "Node tag not recognized: " + std::to_string(*tag)});
  }
}

template <class H>
std::vector<std::uint8_t> encode(const Subtree<H>& t) {
  // The braces make one element of value 1, the version byte; parentheses would give a single zero
  // byte. A parent without annotation over two Nil children encodes as 1, 2, 0, 0, 0, and a lone
  // Tesmara leaf takes 35 bytes: version, tag, 32 of hash, flags.
  std::vector<std::uint8_t> out{1};
  write_node<H>(out, t);
  return out;
}

template <class H>
IoResult<Subtree<H>> decode(std::span<const std::uint8_t> blob) {
  ByteReader r(blob);
  auto version = r.read_u8();
  if (!version) return platform::err(version.error());
  if (*version != 1) {
    return platform::err(
        IoError{IoErrorKind::InvalidData, "Shard serialization version not recognized: " + std::to_string(*version)});
  }
  return read_node<H>(r, 0);
}

MigrationError tree_error(std::string debug_form) { return MigrationError::commitment_tree(std::move(debug_form)); }
// Only the message survives, not the error kind: an unknown tag 3 gives
// "Storage(Serialization(Node tag not recognized: 3))".
MigrationError serialization_error(const IoError& e) {
  return tree_error("Storage(Serialization(" + e.message + "))");
}

template <class H>
MigrationResult rewind(sql::Connection& conn, const std::string& p, std::uint32_t checkpoint) {
  // Three layers to keep apart: the outer result is the query's success, the next optional tells
  // whether the row exists, and the inner one is empty when the position column is NULL.
  auto cp = conn.query_optional<std::optional<std::int64_t>>(
      "SELECT position FROM " + p + "_tree_checkpoints WHERE checkpoint_id = :checkpoint_id",
      {{":checkpoint_id", checkpoint}}, [](const sql::Row& r) { return r.get<std::optional<std::int64_t>>(0); });
  if (!cp) return platform::err(std::move(cp).error());
  if (!*cp) return platform::Unit{};

  // The strict comparison keeps the target checkpoint and its own removed marks.
  const auto truncate_checkpoints = [&]() -> MigrationResult {
    // Foreign keys are off while migrations run, so the marks go explicitly rather than by cascade.
    BRELM_TRY_VOID(conn.execute("DELETE FROM " + p + "_tree_checkpoint_marks_removed WHERE checkpoint_id > :checkpoint_id",
                                {{":checkpoint_id", checkpoint}}));
    BRELM_TRY_VOID(conn.execute("DELETE FROM " + p + "_tree_checkpoints WHERE checkpoint_id > :checkpoint_id",
                                {{":checkpoint_id", checkpoint}}));
    return platform::Unit{};
  };
  // The cap table is used as a single row with cap_id 0, so the write replaces an existing cap or
  // creates the first one.
  const auto put_cap = [&](const Subtree<H>& cap) -> MigrationResult {
    BRELM_TRY_VOID(conn.execute("INSERT INTO " + p + "_tree_cap (cap_id, cap_data) VALUES (0, :cap_data) "
                                "ON CONFLICT (cap_id) DO UPDATE SET cap_data = :cap_data",
                                {{":cap_data", encode<H>(cap)}}));
    return platform::Unit{};
  };

  if (!**cp) {
    // The checkpoint of the empty tree: nothing of the tree stays.
    BRELM_TRY_VOID(conn.execute("DELETE FROM " + p + "_tree_shards"));
    BRELM_TRY_VOID(truncate_checkpoints());
    // The cap is overwritten with a Nil root, stored as the two bytes 1, 0, rather than deleted.
    return put_cap(Subtree<H>());
  }
  // Must come before the unsigned cast, which would turn -1 into 2^64 - 1 and point at a shard far
  // outside the tree.
  if (***cp < 0) return platform::err(MigrationError::corrupted_data("negative checkpoint position in " + p + "_tree_checkpoints"));
  const Position c(static_cast<std::uint64_t>(***cp));
  // The high bits select the shard: position 70000 lies in shard 1, which covers 65536 to 131071,
  // at offset 4464.
  const std::uint64_t s = c.value() >> kShardHeight;

  auto data = conn.query_optional<sql::Blob>("SELECT shard_data FROM " + p + "_tree_shards WHERE shard_index = :shard_index",
                                             {{":shard_index", static_cast<std::int64_t>(s)}},
                                             [](const sql::Row& r) { return r.get<sql::Blob>(0); });
  if (!data) return platform::err(std::move(data).error());
  std::optional<Located<H>> truncated;
  if (*data) {
    auto tree = decode<H>(**data);
    if (!tree) return platform::err(serialization_error(tree.error()));
    const Located<H> shard{Address(Level(kShardHeight), s), std::move(tree).value()};
    if (shard.root_addr.contains_position(c)) truncated = shardtree::truncate_to_position<H>(shard, c);
  }
  // The shard holding the checkpoint's position is gone: the checkpoint cannot be returned to.
  if (!truncated) return platform::err(tree_error("Query(CheckpointPruned)"));

  auto cap_blob = conn.query_optional<sql::Blob>("SELECT cap_data FROM " + p + "_tree_cap", {},
                                                 [](const sql::Row& r) { return r.get<sql::Blob>(0); });
  if (!cap_blob) return platform::err(std::move(cap_blob).error());
  // Stays an empty subtree when no cap row exists; the write below then creates one.
  Subtree<H> cap;
  if (*cap_blob) {
    auto t = decode<H>(**cap_blob);
    if (!t) return platform::err(serialization_error(t.error()));
    cap = std::move(t).value();
  }
  // First write on this path. The cap is cut as a subtree rooted at level 32, index 0, so its
  // addresses span the whole tree, unlike the shard's.
  BRELM_TRY_VOID(put_cap(shardtree::cut_after_position<H>(c, Address(Level(kTreeDepth), 0), cap)));
  // Includes shard s itself, so the insert below cannot collide with its old row. With shards 0 to
  // 3 and s = 1, rows 1 to 3 go, row 1 returns in its cut form and row 0 is not touched.
  BRELM_TRY_VOID(conn.execute("DELETE FROM " + p + "_tree_shards WHERE shard_index >= :shard_index",
                              {{":shard_index", static_cast<std::int64_t>(s)}}));
  // Only an annotated parent at the root supplies a hash; a root that is a leaf, Nil or an
  // unannotated parent leaves this empty. The insert names three columns, so others in the row
  // take their defaults.
  std::optional<sql::Blob> root;
  if (const auto* par = truncated->root.as_parent(); par && par->ann) {
    const auto b = par->ann->to_bytes();
    root = sql::Blob(b.begin(), b.end());
  }
  BRELM_TRY_VOID(conn.execute("INSERT INTO " + p + "_tree_shards (shard_index, root_hash, shard_data) "
                              "VALUES (:shard_index, :root_hash, :shard_data)",
                              {{":shard_index", static_cast<std::int64_t>(s)},
                               {":root_hash", root},
                               {":shard_data", encode<H>(truncated->root)}}));
  return truncate_checkpoints();
}

}  // namespace

// The prefix becomes part of the table names, which SQL cannot take as bound parameters, so it
// must be one of the fixed pool names. Anything other than "velmont" is decoded with the Tesmara
// hash.
MigrationResult rewind_to_checkpoint(sql::Connection& conn, std::string_view prefix, std::uint32_t checkpoint) {
  if (prefix == "velmont") return rewind<support::VelmontHash>(conn, std::string(prefix), checkpoint);
  return rewind<TesmaraHash>(conn, std::string(prefix), checkpoint);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::tree_repair
