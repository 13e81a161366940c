#include <algorithm>
#include <bit>
#include <cstring>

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
      std::uint32_t bit = 0;
      if (!r.get(1, bit)) return false;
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
  alignas(8) std::uint8_t hash[32];  // 200 bits, then zero padding
  std::uint32_t first;               // first index covered
  std::uint32_t pos;                 // encoder: position of `first` in the given solution
  std::uint32_t off;                 // where the node's indices start in its level's index list
};

// The 20 collision bits of level w, most significant bit of each byte first.
inline std::uint32_t collision(const Node& n, std::uint32_t w) {
  const std::uint32_t bit = 20 * w;
  const std::uint8_t* p = n.hash + bit / 8;
  const std::uint32_t x = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (x >> (4 - bit % 8)) & 0xFFFFF;
}

// Rebuilds the collision tree over the 512 leaves of `sorted` (leaf i has position pos[i] in the
// given solution; zeros for the decoder). At each merge, `choose(w, a, rest, nodes)` gives the
// position in `rest` of the node to pair with a, or nothing to give up. On success `out` holds
// the root's indices in tree order and the root hash is all zero.
template <class Choose>
bool rebuild(std::span<const std::uint8_t> fields, const Indices& sorted, const std::uint16_t* pos, Choose&& choose,
             Indices& out) {
  equihash::Blake2bState state = equihash::equihash_hash_state(200, 9, kDigestBytes);
  state.update(fields.data(), kHeaderFieldBytes);
  std::array<std::uint32_t, kIndexCount> words;
  for (std::size_t i = 0; i < kIndexCount; ++i) words[i] = sorted[i] >> 1;
  std::vector<std::uint8_t> digests(kIndexCount * kDigestStride);
  state.finalize_words(words.data(), kIndexCount, digests.data(), kDigestStride);

  std::vector<Node> cur(kIndexCount), next(kIndexCount / 2);
  std::vector<std::uint32_t> cur_idx(kIndexCount), next_idx(kIndexCount);
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    Node& n = cur[i];
    std::memset(n.hash, 0, sizeof n.hash);
    std::memcpy(n.hash, digests.data() + i * kDigestStride + (sorted[i] & 1) * kHashBytes, kHashBytes);
    n.first = sorted[i];
    n.pos = pos ? pos[i] : 0;
    n.off = static_cast<std::uint32_t>(i);
    cur_idx[i] = sorted[i];
  }

  std::array<std::uint64_t, kIndexCount> keys;
  std::vector<std::uint16_t> group;
  group.reserve(kIndexCount);
  for (std::uint32_t w = 0; w < kLevels; ++w) {
    const std::size_t count = kIndexCount >> w;
    const std::size_t width = std::size_t{1} << w;
    // Groups by ascending collision value, each by ascending first index; first indices are
    // distinct, so the node number in the low bits never decides the order.
    for (std::size_t i = 0; i < count; ++i)
      keys[i] = (std::uint64_t{collision(cur[i], w)} << 30) | (std::uint64_t{cur[i].first} << 9) | i;
    std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count));
    std::size_t made = 0;
    for (std::size_t s = 0; s < count;) {
      std::size_t e = s + 1;
      while (e < count && (keys[e] >> 30) == (keys[s] >> 30)) ++e;
      if ((e - s) % 2 != 0) return false;
      group.clear();
      for (std::size_t i = s + 1; i < e; ++i) group.push_back(static_cast<std::uint16_t>(keys[i] & 511));
      std::uint16_t a = static_cast<std::uint16_t>(keys[s] & 511);
      for (;;) {
        const std::optional<std::size_t> k = choose(w, cur[a], std::span<const std::uint16_t>(group), cur);
        if (!k || *k >= group.size()) return false;
        const Node& A = cur[a];
        const Node& B = cur[group[*k]];
        Node& m = next[made];
        for (std::size_t j = 0; j < sizeof m.hash; ++j) m.hash[j] = A.hash[j] ^ B.hash[j];
        m.first = A.first;
        m.pos = A.pos;
        m.off = static_cast<std::uint32_t>(made * 2 * width);
        std::copy_n(cur_idx.begin() + A.off, width, next_idx.begin() + m.off);
        std::copy_n(cur_idx.begin() + B.off, width, next_idx.begin() + m.off + width);
        ++made;
        group.erase(group.begin() + static_cast<std::ptrdiff_t>(*k));
        if (group.empty()) break;
        a = group.front();
        group.erase(group.begin());
      }
      s = e;
    }
    std::swap(cur, next);
    std::swap(cur_idx, next_idx);
  }
  // Every group was even and fully paired, so one node is left.
  for (std::size_t j = 0; j < kHashBytes; ++j)
    if (cur[0].hash[j] != 0) return false;
  std::copy_n(cur_idx.begin(), kIndexCount, out.begin());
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
                    const std::vector<Node>& nodes) -> std::optional<std::size_t> {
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
                    const std::vector<Node>&) -> std::optional<std::size_t> {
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
