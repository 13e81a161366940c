/*
 * Serializes chain history nodes, hashes them, merges neighbours into parents and keeps a Merkle
 * mountain range of them in memory. Entry storage, node hashes and parent commitments share one
 * byte layout, so changing it alters all three. The tree holds stored entries keyed by index, plus
 * generated ones that join the peaks under a single root. Appending finds the peaks from the
 * current root, merges equal-sized ones into new stored parents and generates joins over what
 * remains. Malformed input to the readers comes back as an error, while mismatched nodes and
 * overflowing sums panic.
 */
#include "dravo_history/history.hpp"

#include <cstring>

#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace dravo_history {

namespace {

void put(std::vector<std::uint8_t>& b, std::span<const std::uint8_t> s) { b.insert(b.end(), s.begin(), s.end()); }
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Any 64-bit value, shortest form.
void put_compact(std::vector<std::uint8_t>& b, std::uint64_t v) {
  if (v < 253) {
    b.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    b.push_back(0xFD);
    put_le(b, v, 2);
  } else if (v <= 0xFFFFFFFF) {
    b.push_back(0xFE);
    put_le(b, v, 4);
  } else {
    b.push_back(0xFF);
    put_le(b, v, 8);
  }
}

// Takes the full 64-bit range with no upper limit, but refuses a value that a shorter form could
// hold: FD 10 00 is 16, which fits one byte.
IoResult<std::uint64_t> read_compact(Reader& r) {
  auto first = r.read_u8();
  if (!first) return platform::err(std::move(first).error());
  const int width = *first == 0xFD ? 2 : *first == 0xFE ? 4 : *first == 0xFF ? 8 : 0;
  if (width == 0) return std::uint64_t{*first};
  auto bytes = r.take(static_cast<std::size_t>(width));
  if (!bytes) return platform::err(std::move(bytes).error());
  std::uint64_t v = 0;
  // Going from the last byte to the first makes the first least significant: FD 00 01 gives 1,
  // then (1 << 8) | 0 = 256.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | (*bytes)[static_cast<std::size_t>(i)];
  const std::uint64_t min = width == 2 ? 253 : width == 4 ? 0x10000 : 0x100000000ull;
  if (v < min) return platform::err(IoError::invalid_input("non-canonical CompactSize"));
  return v;
}

// The 12 letters and 4 branch bytes, lowest first, exactly fill the 16-byte personalization. This
// is the only way the branch id enters a hash, since the serialized data leaves it out.
platform::Blake2b history_hasher(std::uint32_t branch) {
  std::uint8_t p[16];
  std::memcpy(p, "DravoHistory", 12);
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<std::uint8_t>(branch >> (8 * i));
  return platform::Blake2b(32, p);
}

// Adds from the lowest byte up. A step sums to at most 255 + 255 + 1 = 511, so the carry is 0 or
// 1; FF + 02 leaves 01 and carries 1. A carry out of the last byte panics instead of wrapping to a
// small total.
Bytes32 add_work(const Bytes32& a, const Bytes32& b) {
  Bytes32 out;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned s = unsigned{a[i]} + b[i] + carry;
    out[i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  if (carry) platform::panic("arithmetic operation overflow");
  return out;
}

// Counts can be as large as UINT64_MAX when read, so a sum may not fit; it panics then rather than
// wrap.
std::uint64_t add_count(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  if (__builtin_add_overflow(a, b, &s)) platform::panic("arithmetic operation overflow");
  return s;
}

}  // namespace

// The version is not written either, so whoever reads these bytes back has to supply both it and
// the branch id. Fields that the version lacks are skipped even when set.
std::vector<std::uint8_t> node_data_bytes(const NodeData& n) {
  std::vector<std::uint8_t> b;
  // The bound is met when heights and counts all take 9 bytes in the newest version: 144 fixed
  // bytes, 27 for two heights and the first count, then 73 for each of the two later groups, 317
  // in total.
  b.reserve(kMaxNodeDataSize);
  put(b, n.subtree_commitment);
  put_u32(b, n.start_time);
  put_u32(b, n.end_time);
  put_u32(b, n.start_target);
  put_u32(b, n.end_target);
  put(b, n.start_velmont_root);
  put(b, n.end_velmont_root);
  put(b, n.subtree_total_work);
  put_compact(b, n.start_height);
  put_compact(b, n.end_height);
  put_compact(b, n.velmont_tx_count);
  // HarvenelOnward passes this test and the next one, since its layout extends that of
  // TesmaraOnward.
  if (n.version != Version::PreTesmara) {
    put(b, n.start_tesmara_root);
    put(b, n.end_tesmara_root);
    put_compact(b, n.tesmara_tx_count);
  }
  if (n.version == Version::HarvenelOnward) {
    put(b, n.start_harvenel_root);
    put(b, n.end_harvenel_root);
    put_compact(b, n.harvenel_tx_count);
  }
  return b;
}

IoResult<NodeData> read_node_data(std::uint32_t branch, Version version, Reader& r) {
  NodeData n;
  n.version = version;
  n.consensus_branch_id = branch;
// Returns from the enclosing function at the first failed read. The calls below must keep the
// field order of node_data_bytes.
#define DH_TRY(expr, target)                                 \
  do {                                                       \
    auto v_ = (expr);                                        \
    if (!v_) return platform::err(std::move(v_).error());    \
    target = std::move(v_).value();                          \
  } while (0)
  DH_TRY(r.read_array<32>(), n.subtree_commitment);
  DH_TRY(r.read_u32(), n.start_time);
  DH_TRY(r.read_u32(), n.end_time);
  DH_TRY(r.read_u32(), n.start_target);
  DH_TRY(r.read_u32(), n.end_target);
  DH_TRY(r.read_array<32>(), n.start_velmont_root);
  DH_TRY(r.read_array<32>(), n.end_velmont_root);
  DH_TRY(r.read_array<32>(), n.subtree_total_work);
  DH_TRY(read_compact(r), n.start_height);
  DH_TRY(read_compact(r), n.end_height);
  // 10 to 9 holds no blocks, and 0 to UINT64_MAX holds 2^64, whose count would wrap to 0. Refusing
  // both here means leaf_count cannot panic later on a node that was read.
  if (n.end_height < n.start_height || (n.start_height == 0 && n.end_height == UINT64_MAX))
    return platform::err(
        IoError::invalid_data("history node height range does not contain a representable number of blocks"));
  DH_TRY(read_compact(r), n.velmont_tx_count);
  if (version != Version::PreTesmara) {
    DH_TRY(r.read_array<32>(), n.start_tesmara_root);
    DH_TRY(r.read_array<32>(), n.end_tesmara_root);
    DH_TRY(read_compact(r), n.tesmara_tx_count);
  }
  if (version == Version::HarvenelOnward) {
    DH_TRY(r.read_array<32>(), n.start_harvenel_root);
    DH_TRY(r.read_array<32>(), n.end_harvenel_root);
    DH_TRY(read_compact(r), n.harvenel_tx_count);
  }
#undef DH_TRY
  return n;
}

Bytes32 node_hash(const NodeData& n) {
  auto h = history_hasher(n.consensus_branch_id);
  h.update(node_data_bytes(n));
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

// The caller passes the earlier range as left: the hash takes left first, the start fields come
// from left and the end fields from right.
NodeData combine(const NodeData& left, const NodeData& right) {
  if (left.consensus_branch_id != right.consensus_branch_id)
    platform::panic("assertion failed: left.consensus_branch_id == right.consensus_branch_id");
  if (left.version != right.version) platform::panic("assertion failed: combined nodes share a version");
  auto h = history_hasher(left.consensus_branch_id);
  h.update(node_data_bytes(left));
  h.update(node_data_bytes(right));
  // The copy carries over version, branch id and start fields; what differs in the parent is
  // overwritten below.
  NodeData p = left;
  h.finalize(p.subtree_commitment.data());
  p.end_time = right.end_time;
  p.end_target = right.end_target;
  p.end_velmont_root = right.end_velmont_root;
  p.end_tesmara_root = right.end_tesmara_root;
  p.end_harvenel_root = right.end_harvenel_root;
  p.end_height = right.end_height;
  p.subtree_total_work = add_work(left.subtree_total_work, right.subtree_total_work);
  p.velmont_tx_count = add_count(left.velmont_tx_count, right.velmont_tx_count);
  p.tesmara_tx_count = add_count(left.tesmara_tx_count, right.tesmara_tx_count);
  p.harvenel_tx_count = add_count(left.harvenel_tx_count, right.harvenel_tx_count);
  return p;
}

std::uint64_t leaf_count(const NodeData& n) {
  if (n.end_height < n.start_height || (n.start_height == 0 && n.end_height == UINT64_MAX))
    platform::panic("entry height range must contain a representable number of leaves");
  return n.end_height - n.start_height + 1;
}

namespace {
// True for a power-of-two number of leaves, the size of a perfect subtree: 4 & 3 is 0, but 6 & 5
// is 4. Zero would pass too, but leaf_count does not return it.
bool complete(const NodeData& n) {
  const std::uint64_t c = leaf_count(n);
  return (c & (c - 1)) == 0;
}
}  // namespace

IoResult<std::size_t> write_entry(const MmrEntry& e, std::span<std::uint8_t> out) {
  std::vector<std::uint8_t> b;
  if (e.children) {
    const auto [l, r] = *e.children;
    // The stored form has bare indexes and no link kind, and read_entry turns them into stored
    // links, so a generated child would come back as a different entry.
    if (l.kind != EntryLink::Kind::Stored || r.kind != EntryLink::Kind::Stored)
      return platform::err(IoError::invalid_data("only stored entries can be written"));
    b.push_back(0);
    put_u32(b, l.index);
    put_u32(b, r.index);
  } else {
    b.push_back(1);
  }
  put(b, node_data_bytes(e.data));
  // Checked before copying, so a refused write leaves out untouched. kMaxEntrySize fits any entry:
  // 1 + 4 + 4 + 317 = 326.
  if (out.size() < b.size()) return platform::err(IoError::other("failed to write whole buffer"));
  std::memcpy(out.data(), b.data(), b.size());
  return b.size();
}

IoResult<MmrEntry> read_entry(std::uint32_t branch, Version version, Reader& r) {
  auto kind = r.read_u8();
  if (!kind) return platform::err(std::move(kind).error());
  MmrEntry e;
  if (*kind == 0) {
    auto left = r.read_u32();
    if (!left) return platform::err(std::move(left).error());
    auto right = r.read_u32();
    if (!right) return platform::err(std::move(right).error());
    e.children = std::pair{EntryLink::stored(*left), EntryLink::stored(*right)};
  } else if (*kind != 1) {
    return platform::err(IoError::invalid_data(""));
  }
  auto data = read_node_data(branch, version, r);
  if (!data) return platform::err(std::move(data).error());
  e.data = std::move(data).value();
  return e;
}

MmrTree::MmrTree(std::uint32_t stored_count, std::vector<std::pair<std::uint32_t, MmrEntry>> peaks,
                 std::vector<std::pair<std::uint32_t, MmrEntry>> extra)
    : stored_count_(stored_count) {
  if (peaks.empty()) platform::panic("assertion failed: !peaks.is_empty()");
  root_ = EntryLink::stored(peaks[0].first);
  stored_[peaks[0].first] = std::move(peaks[0].second);
  // Folds from the left, so peaks a, b, c give ((a, b), c). Each peak is stored before generate
  // runs, because generate resolves both links.
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    stored_[peaks[i].first] = std::move(peaks[i].second);
    root_ = generate(root_, EntryLink::stored(peaks[i].first));
  }
  for (auto& [index, entry] : extra) stored_[index] = std::move(entry);
}

EntryLink MmrTree::generate(EntryLink left, EntryLink right) {
  // The parent is finished before push_back, which may reallocate generated_ and invalidate
  // pointers into it. Entries are not removed from there, so earlier generated links keep
  // resolving.
  NodeData data = combine(resolve_link(left).value()->data, resolve_link(right).value()->data);
  generated_.push_back(MmrEntry{std::pair{left, right}, std::move(data)});
  return EntryLink::generated(static_cast<std::uint32_t>(generated_.size() - 1));
}

// A pointer to a stored entry survives later appends, as map nodes do not move; one to a generated
// entry may not, since the vector can grow.
platform::Result<const MmrEntry*, MmrError> MmrTree::resolve_link(EntryLink link) const {
  if (link.kind == EntryLink::Kind::Stored) {
    auto it = stored_.find(link.index);
    if (it != stored_.end()) return &it->second;
  } else if (link.index < generated_.size()) {
    return &generated_[link.index];
  }
  return platform::err(MmrError{MmrError::Kind::ExpectedInMemory, link});
}

// A complete entry counts as a peak and is not opened, so its children need not be held. An
// incomplete one is split, left side first, which yields peaks from left to right: 6 leaves split
// into 4 and 2.
platform::Status<MmrError> MmrTree::collect_peaks(EntryLink link, std::vector<EntryLink>& out) const {
  auto e = resolve_link(link);
  if (!e) return platform::err(std::move(e).error());
  if (complete((*e)->data)) {
    out.push_back(link);
    return {};
  }
  if (!(*e)->children) return platform::err(MmrError{MmrError::Kind::ExpectedNode, link});
  const auto [l, r] = *(*e)->children;
  BRELM_TRY_VOID(collect_peaks(l, out));
  return collect_peaks(r, out);
}

platform::Result<std::vector<EntryLink>, MmrError> MmrTree::peaks() const {
  std::vector<EntryLink> out;
  BRELM_TRY_VOID(collect_peaks(root_, out));
  return out;
}

platform::Result<std::vector<EntryLink>, MmrError> MmrTree::append_leaf(const NodeData& leaf) {
  const EntryLink leaf_link = EntryLink::stored(stored_count_);
  stored_[stored_count_++] = MmrEntry{std::nullopt, leaf};
  std::vector<EntryLink> appended{leaf_link};
  std::vector<EntryLink> merge{leaf_link};
  // root_ still names the old tree here, so the new leaf is not among these peaks.
  auto peak_list = peaks();
  if (!peak_list) return platform::err(std::move(peak_list).error());
  std::vector<EntryLink> ps = std::move(peak_list).value();
  // Walks the peaks from right to left against the top of merge. Equal sizes become a stored
  // parent that meets the next peak: 4, 2, 1 plus a leaf gives 2, 4, then 8. Unequal sizes both
  // stay, the peak on top: 4, 1 plus a leaf gives a 2, and the 4 is then laid over it.
  while (!ps.empty()) {
    const EntryLink peak = ps.back();
    ps.pop_back();
    if (merge.empty()) platform::panic("there should be at least one, initial or re-pushed");
    const EntryLink top = merge.back();
    merge.pop_back();
    const NodeData& pd = resolve_link(peak).value()->data;
    const NodeData& td = resolve_link(top).value()->data;
    if (leaf_count(pd) == leaf_count(td)) {
      // peak lies left of top in the chain, so it comes first in the hash and in the child pair.
      NodeData parent = combine(pd, td);
      const EntryLink link = EntryLink::stored(stored_count_);
      stored_[stored_count_++] = MmrEntry{std::pair{peak, top}, std::move(parent)};
      merge.push_back(link);
      appended.push_back(link);
    } else {
      merge.push_back(top);
      merge.push_back(peak);
    }
  }
  if (merge.empty()) platform::panic("Loop above cannot reduce the merge_stack");
  // The leftmost range is now on top, so popping joins from left to right, in the same shape as
  // the constructor builds. A lone remaining entry becomes the root with nothing generated.
  EntryLink root = merge.back();
  merge.pop_back();
  while (!merge.empty()) {
    const EntryLink next = merge.back();
    merge.pop_back();
    root = generate(root, next);
  }
  root_ = root;
  return appended;
}

Bytes32 MmrTree::root_hash() const { return node_hash(resolve_link(root_).value()->data); }

}  // namespace dravo_history
