#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "brelm_compact_header/compact_header.hpp"
#include "codec.hpp"
#include "equihash/blake2b.hpp"
#include "equihash/solver.hpp"
#include "equihash/verify.hpp"

namespace brelm_compact_header {

namespace detail {

void write_rice_indices(BitWriter& w, const Indices& sorted) {
  std::uint32_t next = 0;  // previous index + 1
  for (const std::uint32_t index : sorted) {
    const std::uint32_t gap = index - next;
    w.put_ones(gap >> kRiceBits);
    w.put(0, 1);
    w.put(gap, kRiceBits);
    next = index + 1;
  }
}

bool read_rice_indices(BitReader& r, Indices& out) {
  std::uint32_t sum = 0;
  for (std::uint32_t& index : out) {
    for (;;) {
      const int bit = r.get_bit();
      if (bit < 0) return false;
      if (bit == 0) break;
      sum += std::uint32_t{1} << kRiceBits;
      if (sum > kMaxIndex) return false;
    }
    std::uint32_t low = 0;
    if (!r.get(kRiceBits, low)) return false;
    sum += low;
    if (sum > kMaxIndex) return false;
    index = sum;
    sum += 1;
  }
  return true;
}

namespace {

constexpr std::size_t kHashBytes = 25;
constexpr std::size_t kDigestBytes = 50;
constexpr std::size_t kDigestStride = 64;
constexpr std::uint32_t kLevels = 9;
constexpr std::uint8_t kLengthPrefix[3] = {0xFD, 0x40, 0x05};

struct Node {
  std::uint64_t hash[4];  // 200 bits in byte order, then zero padding
  std::uint32_t first;    // first index covered
  std::uint32_t pos;      // encoder: position of `first` in the given solution
  std::uint32_t off;      // where the node's indices start in its level's index list
};

// The 20 collision bits of level w, most significant bit of each byte first.
inline std::uint32_t collision(const Node& n, std::uint32_t w) {
  const std::uint32_t bit = 20 * w;
  const auto* p = reinterpret_cast<const std::uint8_t*>(n.hash) + bit / 8;
  const std::uint32_t x = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (x >> (4 - bit % 8)) & 0xFFFFF;
}

// Grouping table of one level: open addressing on the collision value, each slot heading a
// chain of the nodes that share it.
constexpr std::size_t kTableSlots = 1024;  // at least twice the node count of level 0
struct Slot {
  std::uint32_t tag;  // collision value + 1; 0 marks a free slot
  std::uint16_t head;
  std::uint16_t count;
};

struct Workspace {
  std::uint8_t digests[kIndexCount * kDigestStride];
  Node nodes[2][kIndexCount];
  std::uint32_t idx[2][kIndexCount];
  Slot table[kTableSlots];
  std::uint16_t used[kIndexCount];   // slots taken at this level, in the order taken
  std::uint16_t link[kIndexCount];   // next node of the same chain
  std::uint64_t big[kIndexCount];    // groups of four or more: collision value << 16 | slot
  std::uint16_t group[kIndexCount];
};

// Rebuilds the collision tree over the 512 leaves of `sorted` (leaf i has position pos[i] in the
// given solution; zeros for the decoder). At each merge, `choose(w, a, rest, nodes)` gives the
// position in `rest` of the node to pair with a, or nothing to give up. On success `out` holds
// the root's indices in tree order and the root hash is all zero.
template <class Choose>
bool rebuild(std::span<const std::uint8_t> fields, const Indices& sorted, const std::uint16_t* pos, Choose&& choose,
             Indices& out) {
  const auto ws = std::make_unique_for_overwrite<Workspace>();
  equihash::Blake2bState state = equihash::equihash_hash_state(200, 9, kDigestBytes);
  state.update(fields.data(), kHeaderFieldBytes);
  std::array<std::uint32_t, kIndexCount> words;
  for (std::size_t i = 0; i < kIndexCount; ++i) words[i] = sorted[i] >> 1;
  state.finalize_words(words.data(), kIndexCount, ws->digests, kDigestStride);

  Node* cur = ws->nodes[0];
  Node* next = ws->nodes[1];
  std::uint32_t* cur_idx = ws->idx[0];
  std::uint32_t* next_idx = ws->idx[1];
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    Node& n = cur[i];
    n.hash[3] = 0;
    std::memcpy(n.hash, ws->digests + i * kDigestStride + (sorted[i] & 1) * kHashBytes, kHashBytes);
    n.first = sorted[i];
    n.pos = pos ? pos[i] : 0;
    n.off = static_cast<std::uint32_t>(i);
    cur_idx[i] = sorted[i];
  }

  std::uint16_t* group = ws->group;
  for (std::uint32_t w = 0; w < kLevels; ++w) {
    const std::size_t count = kIndexCount >> w;
    const std::size_t width = std::size_t{1} << w;
    std::size_t made = 0;
    auto merge = [&](const Node& A, const Node& B) {
      Node& m = next[made];
      for (std::size_t j = 0; j < 4; ++j) m.hash[j] = A.hash[j] ^ B.hash[j];
      m.first = A.first;
      m.pos = A.pos;
      m.off = static_cast<std::uint32_t>(made * 2 * width);
      std::copy_n(cur_idx + A.off, width, next_idx + m.off);
      std::copy_n(cur_idx + B.off, width, next_idx + m.off + width);
      ++made;
    };
    // Pairs `left` nodes of g (ascending first index) as the choices direct.
    auto pair_group = [&](std::uint16_t* g, std::size_t left) {
      while (left > 0) {
        const Node& A = cur[g[0]];
        const std::span<const std::uint16_t> rest(g + 1, left - 1);
        const std::optional<std::size_t> k = choose(w, A, rest, cur);
        if (!k || *k >= rest.size()) return false;
        merge(A, cur[rest[*k]]);
        // Drop A and its partner, keeping the order of the rest.
        std::copy_backward(g + 1, g + 1 + *k, g + 2 + *k);
        g += 2;
        left -= 2;
      }
      return true;
    };

    // Group the nodes by collision value.
    const std::size_t slots = std::max<std::size_t>(16, std::bit_ceil(2 * count));
    const unsigned slot_bits = static_cast<unsigned>(std::countr_zero(slots));
    std::memset(ws->table, 0, slots * sizeof(Slot));
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t tag = collision(cur[i], w) + 1;
      std::size_t at = (tag * 0x9E3779B1u) >> (32 - slot_bits);
      while (ws->table[at].tag != 0 && ws->table[at].tag != tag) at = (at + 1) & (slots - 1);
      Slot& slot = ws->table[at];
      if (slot.tag == 0) {
        slot.tag = tag;
        ws->used[used++] = static_cast<std::uint16_t>(at);
      } else {
        ws->link[i] = slot.head;
      }
      slot.head = static_cast<std::uint16_t>(i);
      ++slot.count;
    }
    // Pairs are independent of one another and take no choice bits, so their order is free;
    // larger groups take choice bits and so are visited by ascending collision value.
    std::size_t big = 0;
    for (std::size_t u = 0; u < used; ++u) {
      const Slot& slot = ws->table[ws->used[u]];
      if (slot.count % 2 != 0) return false;
      if (slot.count > 2) {
        ws->big[big++] = (std::uint64_t{slot.tag} << 16) | ws->used[u];
        continue;
      }
      const std::uint16_t x = slot.head, y = ws->link[x];
      std::uint16_t g[2] = {x, y};
      if (cur[y].first < cur[x].first) std::swap(g[0], g[1]);
      if (!pair_group(g, 2)) return false;
    }
    std::sort(ws->big, ws->big + big);
    for (std::size_t b = 0; b < big; ++b) {
      const Slot& slot = ws->table[ws->big[b] & 0xFFFF];
      std::uint16_t node = slot.head;
      for (std::size_t i = 0; i < slot.count; ++i, node = ws->link[node]) group[i] = node;
      std::sort(group, group + slot.count,
                [&](std::uint16_t p, std::uint16_t q) { return cur[p].first < cur[q].first; });
      if (!pair_group(group, slot.count)) return false;
    }
    std::swap(cur, next);
    std::swap(cur_idx, next_idx);
  }
  // Every group was even and fully paired, so one node is left.
  if ((cur[0].hash[0] | cur[0].hash[1] | cur[0].hash[2] | cur[0].hash[3]) != 0) return false;
  std::copy_n(cur_idx, kIndexCount, out.begin());
  return true;
}

}  // namespace

std::optional<EncodedStream> encode_stream(std::span<const std::uint8_t> header) {
  if (header.size() != kFullHeaderBytes ||
      !std::equal(std::begin(kLengthPrefix), std::end(kLengthPrefix), header.begin() + kHeaderFieldBytes))
    return std::nullopt;
  const auto given = equihash::minimal_to_indices(200, 9, header.subspan(kHeaderFieldBytes + 3));
  if (!given || given->size() != kIndexCount) return std::nullopt;

  // Index and its position in the given solution, sorted by index.
  std::array<std::uint64_t, kIndexCount> by_index;
  for (std::size_t i = 0; i < kIndexCount; ++i) by_index[i] = (std::uint64_t{(*given)[i]} << 9) | i;
  std::sort(by_index.begin(), by_index.end());
  Indices sorted;
  std::array<std::uint16_t, kIndexCount> pos;
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    sorted[i] = static_cast<std::uint32_t>(by_index[i] >> 9);
    pos[i] = static_cast<std::uint16_t>(by_index[i] & 511);
    if (i > 0 && sorted[i] == sorted[i - 1]) return std::nullopt;
  }

  BitWriter writer;
  write_rice_indices(writer, sorted);
  const std::vector<std::uint32_t>& solution = *given;
  auto choose = [&](std::uint32_t w, const Node& a, std::span<const std::uint16_t> rest,
                    const Node* nodes) -> std::optional<std::size_t> {
    const std::uint32_t sibling = solution[a.pos ^ (std::uint32_t{1} << w)];
    for (std::size_t k = 0; k < rest.size(); ++k) {
      if (nodes[rest[k]].first != sibling) continue;
      writer.put(static_cast<std::uint32_t>(k), static_cast<unsigned>(std::bit_width(rest.size() - 1)));
      return k;
    }
    return std::nullopt;
  };
  Indices rebuilt;
  if (!rebuild(header, sorted, pos.data(), choose, rebuilt)) return std::nullopt;
  if (!std::equal(rebuilt.begin(), rebuilt.end(), solution.begin())) return std::nullopt;

  EncodedStream out;
  out.bit_count = writer.bit_count();
  out.bytes = writer.finish();
  if (out.bytes.size() >= kReplacedBytes) return std::nullopt;
  return out;
}

}  // namespace detail

std::optional<std::vector<std::uint8_t>> compact_header_encode(std::span<const std::uint8_t> header) {
  auto stream = detail::encode_stream(header);
  if (!stream) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderFieldBytes + stream->bytes.size());
  out.insert(out.end(), header.begin(), header.begin() + kHeaderFieldBytes);
  out.insert(out.end(), stream->bytes.begin(), stream->bytes.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> compact_header_decode(std::span<const std::uint8_t> compact) {
  using namespace detail;
  if (compact.size() < kMinCompactBytes || compact.size() > kMaxCompactBytes) return std::nullopt;
  BitReader reader(compact.subspan(kHeaderFieldBytes));
  Indices sorted;
  if (!read_rice_indices(reader, sorted)) return std::nullopt;
  auto choose = [&](std::uint32_t, const Node&, std::span<const std::uint16_t> rest,
                    const Node*) -> std::optional<std::size_t> {
    std::uint32_t k = 0;
    if (rest.size() > 1 && !reader.get(static_cast<unsigned>(std::bit_width(rest.size() - 1)), k))
      return std::nullopt;
    return k;  // k >= rest.size() is refused by the rebuild
  };
  Indices solution;
  if (!rebuild(compact, sorted, nullptr, choose, solution)) return std::nullopt;
  if (!reader.at_zero_fill()) return std::nullopt;

  const std::vector<std::uint8_t> packed = equihash::solution_to_minimal(solution);
  std::vector<std::uint8_t> out;
  out.reserve(kFullHeaderBytes);
  out.insert(out.end(), compact.begin(), compact.begin() + kHeaderFieldBytes);
  out.insert(out.end(), std::begin(detail::kLengthPrefix), std::end(detail::kLengthPrefix));
  out.insert(out.end(), packed.begin(), packed.end());
  if (out.size() != kFullHeaderBytes) return std::nullopt;
  return out;
}

}  // namespace brelm_compact_header
