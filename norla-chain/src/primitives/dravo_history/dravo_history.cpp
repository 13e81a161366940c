/*
 * Encodes, decodes, hashes and merges the nodes of a Merkle mountain range over block history, and
 * keeps a partly loaded tree in memory. Entries that belong to the stored array live in stored_
 * under their array index, while the joins that tie the peaks into one root live in generated_ and
 * are never serialised. A tree starts from its peaks, append_leaf() adds a leaf plus the parents
 * it completes and returns their links, and root_hash() hashes the node at root_link_. Node
 * version and branch id must stay the same throughout one tree, because both feed the hashes.
 */
#include "norla_chain/primitives/dravo_history.hpp"

#include <cstring>

#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/dravo_encoding.hpp"
#include "norla_chain/serialization/io.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace norla_chain::primitives::dravo_history {

// Upgrades without a history tree give nullopt, which from_stored() turns into a panic.
std::optional<HistoryNodeVersion> history_node_version(NetworkUpgrade u) {
  switch (u) {
    case NetworkUpgrade::Lunderset:
    case NetworkUpgrade::Worsel:
      return HistoryNodeVersion::V1;
    case NetworkUpgrade::Nu5:
    case NetworkUpgrade::Nu6:
    case NetworkUpgrade::Nu6_1:
    case NetworkUpgrade::Nu6_2:
      return HistoryNodeVersion::V2;
    case NetworkUpgrade::Nu6_3:
    case NetworkUpgrade::Nu7:
    case NetworkUpgrade::Nu8:
      return HistoryNodeVersion::V3;
    default:
      return std::nullopt;
  }
}

namespace {
constexpr const char* kBufWrite = "Writing to memory buf with enough length cannot fail; qed";

void put(VecWriter& w, std::span<const std::uint8_t> b) {
  if (!w.write_all(b)) platform::panic(kBufWrite);
}
void put_u32(VecWriter& w, std::uint32_t v) {
  if (!w.write_u32_le(v)) platform::panic(kBufWrite);
}
void put_cs(VecWriter& w, std::uint64_t v) {
  if (!write_compact_size_raw(w, v)) platform::panic(kBufWrite);
}
// The field order is the hashed format, so any change here alters every commitment and must be
// mirrored in read_node(). The branch id is not written; it enters the hash through the
// personalisation instead.
void write_node(VecWriter& w, const HistoryNode& n, HistoryNodeVersion v) {
  put(w, n.commitment);
  put_u32(w, n.start_time);
  put_u32(w, n.end_time);
  put_u32(w, n.start_target);
  put_u32(w, n.end_target);
  put(w, n.start_velmont_root);
  put(w, n.end_velmont_root);
  put(w, n.total_work.to_le_bytes());
  put_cs(w, n.start_height);
  put_cs(w, n.end_height);
  put_cs(w, n.velmont_tx_count);
  // Versions only append fields: V2 adds the tesmara group after the V1 fields, and V3 adds the
  // harvenel group after that.
  if (v != HistoryNodeVersion::V1) {
    put(w, n.start_tesmara_root);
    put(w, n.end_tesmara_root);
    put_cs(w, n.tesmara_tx_count);
  }
  if (v == HistoryNodeVersion::V3) {
    put(w, n.start_harvenel_root);
    put(w, n.end_harvenel_root);
    put_cs(w, n.harvenel_tx_count);
  }
}

// Reads the fields in the order write_node() emits them. The bytes do not carry the branch id, so
// the caller has to supply the one the node was made under.
platform::Result<HistoryNode, IoError> read_node(Reader& r, ConsensusBranchId branch, HistoryNodeVersion v) {
  HistoryNode n;
  n.consensus_branch_id = branch;
  std::array<std::uint8_t, 4> u4;
  auto b32 = [&](Bytes32& out) { return r.read_exact(out); };
  auto u32 = [&](std::uint32_t& out) -> Status<IoError> {
    auto st = r.read_exact(u4);
    if (!st) return st;
    out = std::uint32_t{u4[0]} | std::uint32_t{u4[1]} << 8 | std::uint32_t{u4[2]} << 16 | std::uint32_t{u4[3]} << 24;
    return {};
  };
  // The sizes must be in their shortest form; a longer encoding of the same number is an error, so
  // a decoded node writes back to the same bytes.
  auto cs = [&](std::uint64_t& out) -> Status<IoError> {
    auto x = dravo_encoding::read_compact_size_u64(r);
    if (!x) return platform::err(std::move(x).error());
    out = x.value();
    return {};
  };
// Returns from read_node() itself on the first failed read, so later fields are not touched. The
// do/while makes each use a single statement.
#define DH_TRY(e)                                        \
  do {                                                   \
    auto st_ = (e);                                      \
    if (!st_) return platform::err(std::move(st_).error()); \
  } while (0)
  DH_TRY(b32(n.commitment));
  DH_TRY(u32(n.start_time));
  DH_TRY(u32(n.end_time));
  DH_TRY(u32(n.start_target));
  DH_TRY(u32(n.end_target));
  DH_TRY(b32(n.start_velmont_root));
  DH_TRY(b32(n.end_velmont_root));
  Bytes32 work;
  DH_TRY(b32(work));
  n.total_work = work::U256::from_le_bytes(work);
  DH_TRY(cs(n.start_height));
  DH_TRY(cs(n.end_height));
  DH_TRY(cs(n.velmont_tx_count));
  if (v != HistoryNodeVersion::V1) {
    DH_TRY(b32(n.start_tesmara_root));
    DH_TRY(b32(n.end_tesmara_root));
    DH_TRY(cs(n.tesmara_tx_count));
  }
  if (v == HistoryNodeVersion::V3) {
    DH_TRY(b32(n.start_harvenel_root));
    DH_TRY(b32(n.end_harvenel_root));
    DH_TRY(cs(n.harvenel_tx_count));
  }
#undef DH_TRY
  // The same test as in leaf_count(), made here as an error so that a decoded node cannot cause
  // the panic there. The range 0 to UINT64_MAX is refused because its length, 2^64, would wrap to
  // 0.
  if (n.end_height < n.start_height || (n.start_height == 0 && n.end_height == UINT64_MAX))
    return platform::err(IoError(IoErrorKind::InvalidData,
                                 "history node height range does not contain a representable number of blocks"));
  return n;
}

// Both ends are inclusive and each leaf covers one height: heights 10 to 13 give 13 - 10 + 1 = 4
// leaves.
std::uint64_t leaf_count(const HistoryNode& n) {
  if (n.end_height < n.start_height || (n.start_height == 0 && n.end_height == UINT64_MAX))
    platform::panic("entry height range must contain a representable number of leaves");
  return n.end_height - n.start_height + 1;
}
}  // namespace

std::vector<std::uint8_t> history_node_write(const HistoryNode& n, HistoryNodeVersion v) {
  std::vector<std::uint8_t> out;
  out.reserve(kMaxNodeBytes);
  VecWriter w(out);
  write_node(w, n, v);
  return out;
}

platform::Result<HistoryNode, IoError> history_node_read(std::span<const std::uint8_t> bytes, ConsensusBranchId branch,
                                                         HistoryNodeVersion v) {
  SliceReader r(bytes);
  // Bytes after the last field are ignored, which lets history_entry_read() pass a padded buffer.
  return read_node(r, branch, v);
}

std::string HistoryEntryLink::debug_string() const {
  return std::string(kind == Kind::Stored ? "Stored(" : "Generated(") + std::to_string(index) + ")";
}

// An entry is a kind byte, then for an inner node two little-endian 32-bit child indices, then the
// node. The node therefore starts at offset 1 for a leaf and at 1 + 4 + 4 = 9 for an inner node.
platform::Result<HistoryEntryBytes, IoError> history_entry_write(const HistoryEntry& e, HistoryNodeVersion v) {
  std::vector<std::uint8_t> out;
  out.reserve(kMaxEntryBytes);
  VecWriter w(out);
  if (e.children) {
    const auto& [l, r] = *e.children;
    // A generated index refers to a position in one tree's generated_ list and would mean nothing
    // once that tree is gone.
    if (l.kind != HistoryEntryLink::Kind::Stored || r.kind != HistoryEntryLink::Kind::Stored)
      return platform::err(IoError(IoErrorKind::InvalidData, "Cannot serialize generated entry links"));
    put(w, std::array<std::uint8_t, 1>{0});
    put_u32(w, l.index);
    put_u32(w, r.index);
  } else {
    put(w, std::array<std::uint8_t, 1>{1});
  }
  write_node(w, e.node, v);
  // The buffer has a fixed size and starts zeroed, so a shorter entry is followed by zeros. No
  // length is stored; the reader finds the end from the fields themselves.
  HistoryEntryBytes b{};
  std::memcpy(b.data(), out.data(), out.size());
  return b;
}

platform::Result<HistoryEntry, IoError> history_entry_read(const HistoryEntryBytes& bytes, ConsensusBranchId branch,
                                                           HistoryNodeVersion v) {
  HistoryEntry e;
  std::size_t off;
  if (bytes[0] == 1) {
    off = 1;
  } else if (bytes[0] == 0) {
    auto rd = [&](std::size_t o) {
      return std::uint32_t{bytes[o]} | std::uint32_t{bytes[o + 1]} << 8 | std::uint32_t{bytes[o + 2]} << 16 |
             std::uint32_t{bytes[o + 3]} << 24;
    };
    // Links read from bytes are always of the stored kind, matching the check in
    // history_entry_write().
    e.children = std::pair{HistoryEntryLink::stored(rd(1)), HistoryEntryLink::stored(rd(5))};
    off = 9;
  } else {
    return platform::err(IoError(IoErrorKind::InvalidData, "Invalid entry kind"));
  }
  auto n = history_node_read(std::span<const std::uint8_t>(bytes).subspan(off), branch, v);
  if (!n) return platform::err(std::move(n).error());
  e.node = std::move(n).value();
  return e;
}

// BLAKE2b with a 32-byte digest. A personalisation shorter than 16 bytes is padded with zeros, and
// a longer one panics before the copy could overrun p.
Bytes32 history_hash(std::span<const std::uint8_t> personal, std::span<const std::uint8_t> data) {
  if (personal.size() > 16) platform::panic("Bad personalization length: " + std::to_string(personal.size()));
  std::array<std::uint8_t, 16> p{};
  std::memcpy(p.data(), personal.data(), personal.size());
  platform::Blake2b h(32, p);
  h.update(data);
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

// Twelve bytes of text and four of branch id, low byte first, fill the 16 exactly: an id of
// 0x01020304 ends the array with 04 03 02 01. Equal nodes on different branches thus hash
// differently.
std::array<std::uint8_t, 16> history_personalisation(ConsensusBranchId branch) {
  std::array<std::uint8_t, 16> p{};
  std::memcpy(p.data(), "DravoHistory", 12);
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<std::uint8_t>(branch.value >> (8 * i));
  return p;
}

Bytes32 history_node_hash(const HistoryNode& n, HistoryNodeVersion v) {
  return history_hash(history_personalisation(n.consensus_branch_id), history_node_write(n, v));
}

// The parent spans from the start of l to the end of r, so l must be the earlier neighbour;
// swapping them changes the commitment and breaks the height range that leaf_count() relies on.
HistoryNode history_node_combine(const HistoryNode& l, const HistoryNode& r, HistoryNodeVersion v) {
  BRELM_ASSERT(l.consensus_branch_id == r.consensus_branch_id, "assertion `left == right` failed");
  std::vector<std::uint8_t> buf;
  buf.reserve(2 * kMaxNodeBytes);
  VecWriter w(buf);
  write_node(w, l, v);
  write_node(w, r, v);
  HistoryNode p;
  p.consensus_branch_id = l.consensus_branch_id;
  // The commitment covers both children fully serialised, left first, including their own
  // commitments, and so reaches down to the leaves.
  p.commitment = history_hash(history_personalisation(l.consensus_branch_id), buf);
  p.start_time = l.start_time;
  p.end_time = r.end_time;
  p.start_target = l.start_target;
  p.end_target = r.end_target;
  p.start_velmont_root = l.start_velmont_root;
  p.end_velmont_root = r.end_velmont_root;
  // The version decides only what is serialised. Groups it leaves out are still copied and summed
  // here, without affecting the hash.
  p.start_tesmara_root = l.start_tesmara_root;
  p.end_tesmara_root = r.end_tesmara_root;
  p.start_harvenel_root = l.start_harvenel_root;
  p.end_harvenel_root = r.end_harvenel_root;
  p.start_height = l.start_height;
  p.end_height = r.end_height;
  auto sum = l.total_work.checked_add(r.total_work);
  if (!sum) platform::panic("arithmetic operation overflow");
  p.total_work = *sum;
  p.velmont_tx_count = l.velmont_tx_count + r.velmont_tx_count;
  p.tesmara_tx_count = l.tesmara_tx_count + r.tesmara_tx_count;
  p.harvenel_tx_count = l.harvenel_tx_count + r.harvenel_tx_count;
  return p;
}

std::string HistoryMmrError::debug_string() const {
  // This kind needs link to be set, as resolve() does; only ExpectedNode allows for a missing
  // link.
  if (kind == Kind::ExpectedInMemory) return "ExpectedInMemory(" + link->debug_string() + ")";
  return "ExpectedNode(" + (link ? "Some(" + link->debug_string() + ")" : std::string("None")) + ")";
}

// Adds a parent that exists only in memory. The combined node is computed before push_back, since
// growing generated_ may move the entries that a and b point to.
HistoryEntryLink HistoryMmr::join(HistoryEntryLink left, HistoryEntryLink right) {
  auto a = resolve(left), b = resolve(right);
  if (!a || !b) platform::panic("Inserted before, cannot fail; qed");
  HistoryEntry e{std::pair{left, right}, history_node_combine(a.value()->node, b.value()->node, version_)};
  generated_.push_back(std::move(e));
  return HistoryEntryLink::generated(static_cast<std::uint32_t>(generated_.size() - 1));
}

HistoryMmr HistoryMmr::from_peaks(HistoryNodeVersion v, parameters::Network network, NetworkUpgrade upgrade,
                                  std::uint32_t count, std::vector<std::pair<std::uint32_t, HistoryEntry>> peaks,
                                  std::vector<std::pair<std::uint32_t, HistoryEntry>> extra) {
  // There is no empty tree: the first peak serves as the initial root.
  if (peaks.empty()) platform::panic("assertion failed: !peaks.is_empty()");
  HistoryMmr m(v, std::move(network), upgrade);
  for (auto& [i, e] : peaks) m.stored_.insert_or_assign(i, e);
  m.root_link_ = HistoryEntryLink::stored(peaks.front().first);
  // Folds from the left, so peaks a, b, c give ((a, b), c). on_peaks() and append_leaf() build the
  // same shape, and another grouping would give a different root hash.
  for (std::size_t k = 1; k < peaks.size(); ++k) m.root_link_ = m.join(m.root_link_, HistoryEntryLink::stored(peaks[k].first));
  // Extra entries go in after the joins and so take no part in the root; they only make more links
  // resolvable.
  for (auto& [i, e] : extra) m.stored_.insert_or_assign(i, std::move(e));
  // The count is the length of the whole stored array, not of the entries loaded, because
  // append_leaf() uses it as the next free index.
  m.stored_count_ = count;
  return m;
}

platform::Result<HistoryMmr, IoError> HistoryMmr::from_stored(const parameters::Network& network,
                                                              NetworkUpgrade upgrade, std::uint32_t count,
                                                              const std::map<std::uint32_t, HistoryEntryBytes>& peaks) {
  auto branch = parameters::branch_id(upgrade);
  if (!branch) platform::panic("unexpected pre-Cravensole MMR history tree");
  auto v = history_node_version(upgrade);
  if (!v) platform::panic("HistoryTree does not exist for pre-Lunderset upgrades");
  std::vector<std::pair<std::uint32_t, HistoryEntry>> list;
  // The map iterates by ascending index, which puts the leftmost peak first, as from_peaks()
  // expects.
  for (const auto& [i, bytes] : peaks) {
    auto e = history_entry_read(bytes, *branch, *v);
    if (!e) return platform::err(std::move(e).error());
    list.emplace_back(i, std::move(e).value());
  }
  return from_peaks(*v, network, upgrade, count, std::move(list));
}

// Makes a new tree that holds only the given peaks and leaves this one unchanged. If the present
// root already joins exactly these peaks, its nodes are copied instead of hashed again.
HistoryMmr HistoryMmr::on_peaks(const std::vector<std::uint32_t>& peaks, std::uint32_t count) const {
  if (peaks.empty()) platform::panic("assertion failed: !peaks.is_empty()");
  // The root's joins, the root first: down the left children to the first peak.
  std::vector<const HistoryEntry*> joins;
  HistoryEntryLink at = root_link_;
  // Each step down passes one join whose right child is a peak. For peaks 6, 9, 10 the walk
  // collects the join with 10, then the join of 6 and 9, and ends at 6. A single peak has no
  // joins, so the loop does not run.
  while (at.kind == HistoryEntryLink::Kind::Generated && at.index < generated_.size() &&
         joins.size() < peaks.size()) {
    const HistoryEntry& e = generated_[at.index];
    if (!e.children || e.children->second.kind != HistoryEntryLink::Kind::Stored) break;
    joins.push_back(&e);
    at = e.children->first;
  }
  // Reuse needs the walk to end at the first peak, with one join fewer than there are peaks and
  // every right child in its place. Otherwise the joins are computed anew.
  bool folded = at == HistoryEntryLink::stored(peaks.front()) && joins.size() + 1 == peaks.size();
  // The joins were collected from the root down while peaks run left to right, hence the reversed
  // index: with two joins, k = 1 looks at joins[1] and k = 2 at joins[0].
  for (std::size_t k = 1; folded && k < peaks.size(); ++k)
    folded = joins[joins.size() - k]->children->second.index == peaks[k];

  HistoryMmr m(version_, network_, upgrade_);
  for (const auto i : peaks) {
    auto e = resolve(HistoryEntryLink::stored(i));
    if (!e) platform::panic("a kept peak must be in memory: " + e.error().debug_string());
    m.stored_.insert_or_assign(i, *e.value());
  }
  m.root_link_ = HistoryEntryLink::stored(peaks.front());
  for (std::size_t k = 1; k < peaks.size(); ++k) {
    const auto right = HistoryEntryLink::stored(peaks[k]);
    if (!folded) {
      m.root_link_ = m.join(m.root_link_, right);
      continue;
    }
    // Only the node is taken over. The links are rebuilt because generated indices start again
    // from 0 in the new tree.
    m.generated_.push_back(HistoryEntry{std::pair{m.root_link_, right}, joins[joins.size() - k]->node});
    m.root_link_ = HistoryEntryLink::generated(static_cast<std::uint32_t>(m.generated_.size() - 1));
  }
  m.stored_count_ = count;
  return m;
}

// The result points into the tree's own storage, so use it before adding entries. A link to an
// entry that was not loaded is an ordinary error here, not a panic.
platform::Result<const HistoryEntry*, HistoryMmrError> HistoryMmr::resolve(HistoryEntryLink link) const {
  if (link.kind == HistoryEntryLink::Kind::Stored) {
    auto it = stored_.find(link.index);
    if (it != stored_.end()) return &it->second;
  } else if (link.index < generated_.size()) {
    return &generated_[link.index];
  }
  return platform::err(HistoryMmrError{HistoryMmrError::Kind::ExpectedInMemory, link});
}

platform::Result<std::vector<HistoryEntryLink>, HistoryMmrError> HistoryMmr::peaks(HistoryEntryLink link) const {
  auto e = resolve(link);
  if (!e) return platform::err(e.error());
  std::uint64_t n = leaf_count(e.value()->node);
  // A power of two means a perfect subtree, which is a single peak. With 6 leaves, 6 & 5 = 4 is
  // not zero, so the search splits into the children of 4 and 2 leaves.
  if ((n & (n - 1)) == 0) return std::vector<HistoryEntryLink>{link};
  if (e.value()->is_leaf()) return platform::err(HistoryMmrError{HistoryMmrError::Kind::ExpectedNode, link});
  auto [l, r] = *e.value()->children;
  // Left before right keeps the peaks in tree order, and append_leaf() depends on the rightmost
  // being last.
  auto left = peaks(l);
  if (!left) return left;
  auto right = peaks(r);
  if (!right) return right;
  auto out = std::move(left).value();
  for (auto& x : right.value()) out.push_back(x);
  return out;
}

// Returns the links of everything added to the stored array, the leaf first and then its new
// parents, in index order. With peaks 2 (two leaves) and 3 (one leaf) and a count of 4, the leaf
// becomes 4, merges with 3 into 5, and 5 merges with 2 into 6, giving 4, 5, 6.
platform::Result<std::vector<HistoryEntryLink>, HistoryMmrError> HistoryMmr::append_leaf(const HistoryNode& leaf) {
  HistoryEntryLink leaf_link = HistoryEntryLink::stored(stored_count_);
  stored_.insert_or_assign(stored_count_, HistoryEntry{std::nullopt, leaf});
  ++stored_count_;
  std::vector<HistoryEntryLink> appended{leaf_link};
  // root_link_ still names the old root at this point, so the new leaf is not among these peaks.
  auto pk = peaks(root_link_);
  if (!pk) return platform::err(pk.error());
  std::vector<HistoryEntryLink> P = std::move(pk).value();
  std::vector<HistoryEntryLink> merge{leaf_link};
  while (!P.empty()) {
    HistoryEntryLink p = P.back();
    P.pop_back();
    if (merge.empty()) platform::panic("there should be at least one, initial or re-pushed");
    HistoryEntryLink m = merge.back();
    merge.pop_back();
    auto pe = resolve(p), me = resolve(m);
    if (!pe) return platform::err(pe.error());
    if (!me) return platform::err(me.error());
    // Equal sizes make a perfect parent, which belongs to the stored array and takes the next
    // index, directly after its children's subtrees.
    if (leaf_count(pe.value()->node) == leaf_count(me.value()->node)) {
      HistoryEntry parent{std::pair{p, m}, history_node_combine(pe.value()->node, me.value()->node, version_)};
      HistoryEntryLink link = HistoryEntryLink::stored(stored_count_);
      stored_.insert_or_assign(stored_count_, std::move(parent));
      ++stored_count_;
      merge.push_back(link);
      appended.push_back(link);
    } else {
      // The peak goes on top, so when the loop ends the leftmost peak is uppermost and comes off
      // first below.
      merge.push_back(m);
      merge.push_back(p);
    }
  }
  if (merge.empty()) platform::panic("Loop above cannot reduce the merge_stack");
  root_link_ = merge.back();
  merge.pop_back();
  // Joins the remaining peaks from left to right with in-memory parents. These do not go into
  // appended, because they hold only until the next leaf.
  while (!merge.empty()) {
    HistoryEntryLink c = merge.back();
    merge.pop_back();
    root_link_ = join(root_link_, c);
  }
  return appended;
}

// Hashes the root node itself, not just its commitment, so a tree of one leaf also gets a proper
// node hash.
Bytes32 HistoryMmr::root_hash() const {
  auto e = resolve(root_link_);
  if (!e) platform::panic("must have root node");
  return history_node_hash(e.value()->node, version_);
}

}  // namespace norla_chain::primitives::dravo_history
