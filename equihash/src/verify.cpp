#include "equihash/verify.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/panic.hpp"

namespace equihash {

const char* SolutionError::kind_text() const {
  switch (kind) {
    case SolutionErrorKind::BadParameters: return "invalid parameters";
    case SolutionErrorKind::NoCollision: return "invalid collision length between StepRows";
    case SolutionErrorKind::WrongOrder: return "Index tree incorrectly ordered";
    case SolutionErrorKind::RepeatedIndex: return "duplicate indices";
    case SolutionErrorKind::NonZeroRoot: return "root hash of tree is non-zero";
  }
  return "invalid parameters";
}

std::string SolutionError::message() const { return std::string("Invalid solution: ") + kind_text(); }

bool params_valid(std::uint32_t n, std::uint32_t k) {
  if (n % 8 != 0 || n > 512 || k < 3 || k >= n || n % (k + 1) != 0) return false;
  const std::uint32_t c = n / (k + 1);
  return c >= 8 && c <= 24;
}

namespace {

SolutionError error(SolutionErrorKind k) { return SolutionError{k}; }

// Expected minimal length, exact even where 2^k is far beyond any real solution.
bool length_matches(const Params& p, std::size_t len) {
  const unsigned __int128 bits = static_cast<unsigned __int128>(p.index_bit_len()) << p.k;
  return bits / 8 == len;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> minimal_to_indices(std::uint32_t n, std::uint32_t k,
                                                             std::span<const std::uint8_t> solution) {
  const Params p{n, k};
  if (!length_matches(p, solution.size())) return std::nullopt;
  const std::size_t bit_len = p.index_bit_len();
  const std::size_t width = (bit_len + 7) / 8;
  BRELM_ASSERT(width <= 4, "minimal_to_indices: index wider than 4 bytes");
  const std::vector<std::uint8_t> wide = unpack_bits(solution, bit_len, 4 - width);
  std::vector<std::uint32_t> out(wide.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = (std::uint32_t{wide[4 * i]} << 24) | (std::uint32_t{wide[4 * i + 1]} << 16) |
             (std::uint32_t{wide[4 * i + 2]} << 8) | wide[4 * i + 3];
  return out;
}

platform::Result<HashNode, SolutionError> validate_subtree(const Params& p, const Blake2bState& state,
                                                           std::span<const std::uint32_t> indices) {
  const std::size_t cbl = p.collision_byte_len();
  if (indices.size() == 1) {
    const std::uint32_t i = indices[0];
    const std::uint32_t per = p.indices_per_hash_output();
    Blake2bState s = state;
    const std::uint32_t word = i / per;
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    s.update(le, 4);
    std::vector<std::uint8_t> digest(p.hash_output_len());
    s.finalize(digest.data(), digest.size());
    const std::size_t off = (i % per) * p.n / 8;
    return HashNode{unpack_bits(std::span(digest).subspan(off, p.n / 8), p.c_bit_len(), 0), {i}};
  }
  const std::size_t half = indices.size() / 2;
  auto a = validate_subtree(p, state, indices.first(half));
  if (!a) return platform::err(a.error());
  auto b = validate_subtree(p, state, indices.subspan(half));
  if (!b) return platform::err(b.error());
  const std::size_t shortest = std::min(a->hash.size(), b->hash.size());
  for (std::size_t j = 0; j < std::min(cbl, shortest); ++j)
    if (a->hash[j] != b->hash[j]) return platform::err(error(SolutionErrorKind::NoCollision));
  if (b->indices[0] < a->indices[0]) return platform::err(error(SolutionErrorKind::WrongOrder));
  for (const std::uint32_t x : a->indices)
    for (const std::uint32_t y : b->indices)
      if (x == y) return platform::err(error(SolutionErrorKind::RepeatedIndex));
  HashNode node;
  for (std::size_t j = cbl; j < shortest; ++j) node.hash.push_back(a->hash[j] ^ b->hash[j]);
  const bool a_first = a->indices[0] < b->indices[0];
  const auto& first = a_first ? a->indices : b->indices;
  const auto& second = a_first ? b->indices : a->indices;
  node.indices = first;
  node.indices.insert(node.indices.end(), second.begin(), second.end());
  return node;
}

namespace {

// The fast tree check. Every node that passes its tests keeps its index list in slice order (a
// passing node's second child starts with a larger index), so nodes are just slices; a node's hash
// is the XOR of its leaves' digits, the digits below its level already zero.
//
// The distinct test of a node fails exactly when two equal indices have that node as their lowest
// common ancestor. Taking the positions of each repeated index in order, the lowest common
// ancestors of neighbouring positions include those of every pair (for positions a < b < c the
// ancestor of a and c is the higher of the other two), so one pass over the indices with a small
// hash table marks every failing node in advance: `repeat` has one flag per node, heap-numbered.
// kDigits fixes the digit count at compile time for (200, 9); 0 takes it from the parameters.
template <std::size_t kDigits>
class TreeCheck {
 public:
  static constexpr std::size_t kMaxDigits = 64;  // k + 1 <= n / 8 <= 64

  TreeCheck(std::size_t digits, std::uint32_t k, const std::uint32_t* indices, const std::uint32_t* leaf_digits,
            const std::uint8_t* repeat)
      : digits_(kDigits ? kDigits : digits), k_(k), indices_(indices), leaf_(leaf_digits), repeat_(repeat) {}

  // Checks the 2^level leaves from lo; on success out holds the node's digits from `level` on.
  bool check(std::size_t lo, std::uint32_t level, std::uint32_t* out) {
    const std::size_t digits = kDigits ? kDigits : digits_;
    if (level == 0) {
      const std::uint32_t* leaf = leaf_ + lo * digits;
      for (std::size_t j = 0; j < digits; ++j) out[j] = leaf[j];
      return true;
    }
    const std::size_t half = std::size_t{1} << (level - 1);
    std::uint32_t right[kDigits ? kDigits : kMaxDigits];
    if (!check(lo, level - 1, out) || !check(lo + half, level - 1, right)) return false;
    const std::uint32_t d = level - 1;
    if (out[d] != right[d]) return fail(SolutionErrorKind::NoCollision);
    if (indices_[lo + half] < indices_[lo]) return fail(SolutionErrorKind::WrongOrder);
    if (repeat_[(std::size_t{1} << (k_ - level)) + (lo >> level)]) return fail(SolutionErrorKind::RepeatedIndex);
    for (std::size_t j = level; j < digits; ++j) out[j] ^= right[j];
    return true;
  }

  SolutionErrorKind failure() const { return kind_; }

 private:
  bool fail(SolutionErrorKind k) {
    kind_ = k;
    return false;
  }

  std::size_t digits_;
  std::uint32_t k_;
  const std::uint32_t* indices_;
  const std::uint32_t* leaf_;
  const std::uint8_t* repeat_;
  SolutionErrorKind kind_ = SolutionErrorKind::BadParameters;
};

// The c-bit field at bit offset bit_off, most significant bit first. c <= 25, so the field lies in
// the 8 bytes from bit_off / 8, which the caller's buffer must hold (buffers carry 8 bytes of slack).
inline std::uint32_t read_bits(const std::uint8_t* bytes, std::size_t bit_off, std::size_t c) {
  std::uint64_t w;
  std::memcpy(&w, bytes + bit_off / 8, 8);
  w = __builtin_bswap64(w);
  return static_cast<std::uint32_t>((w >> (64 - bit_off % 8 - c)) & ((std::uint64_t{1} << c) - 1));
}

// Marks in repeat (2^(k+1) flags, node 1 the root, node 2^(k-L) + j the j-th node of 2^L leaves)
// every node whose distinct test fails. table is scratch of table_size (a power of two >= 2 count)
// entries.
void mark_repeats(const std::uint32_t* indices, std::size_t count, std::uint32_t k, std::uint64_t* table,
                  std::size_t table_size, std::uint8_t* repeat) {
  constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::fill(table, table + table_size, kEmpty);
  std::fill(repeat, repeat + 2 * count, 0);
  const std::size_t mask = table_size - 1;
  for (std::size_t pos = 0; pos < count; ++pos) {
    const std::uint32_t x = indices[pos];
    std::size_t h = static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ULL) >> (63 - k));  // top k + 1 bits
    while (table[h] != kEmpty && static_cast<std::uint32_t>(table[h]) != x) h = (h + 1) & mask;
    if (table[h] != kEmpty) {
      const std::size_t prev = table[h] >> 32;
      // Lowest common ancestor of leaves prev and pos: the level of their highest differing bit.
      const std::uint32_t level = 64 - static_cast<std::uint32_t>(__builtin_clzll(prev ^ pos));
      repeat[(std::size_t{1} << (k - level)) + (pos >> level)] = 1;
    }
    table[h] = (static_cast<std::uint64_t>(pos) << 32) | x;
  }
}

constexpr std::size_t kDigestStride = 64;

// The digits of every leaf: digest of leaf i, its n / 8 bytes for the index's place in the digest,
// then fields of c bits. kC and kD fix c and the digit count at compile time; 0 reads them from c
// and digits.
template <std::size_t kC, std::size_t kD>
void extract_digits(const std::uint8_t* digests, const std::uint32_t* indices, std::size_t count, std::uint32_t per,
                    std::size_t leaf_bytes, std::uint32_t* out, std::size_t c = kC, std::size_t digits = kD) {
  if constexpr (kC != 0) {
    c = kC;
    digits = kD;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* leaf = digests + i * kDigestStride + (indices[i] % per) * leaf_bytes;
    for (std::size_t d = 0; d < digits; ++d) out[i * digits + d] = read_bits(leaf, d * c, c);
  }
}

template <std::size_t kDigits>
bool run_tree(std::size_t digits, std::uint32_t k, const std::uint32_t* indices, const std::uint32_t* leaf_digits,
              const std::uint8_t* repeat, SolutionErrorKind& failure) {
  TreeCheck<kDigits> tree(digits, k, indices, leaf_digits, repeat);
  std::uint32_t root[TreeCheck<kDigits>::kMaxDigits];
  if (!tree.check(0, k, root)) {
    failure = tree.failure();
    return false;
  }
  if (root[k] != 0) {
    failure = SolutionErrorKind::NonZeroRoot;
    return false;
  }
  return true;
}

}  // namespace

platform::Status<SolutionError> check_solution(std::uint32_t n, std::uint32_t k, std::span<const std::uint8_t> input,
                                               std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> solution) {
  if (!params_valid(n, k)) return platform::err(error(SolutionErrorKind::BadParameters));
  const Params p{n, k};
  if (!length_matches(p, solution.size())) return platform::err(error(SolutionErrorKind::BadParameters));

  const std::size_t count = std::size_t{1} << k;
  const std::size_t ibl = p.index_bit_len(), c = p.c_bit_len(), digits = k + 1;
  const std::size_t out_len = p.hash_output_len();
  const std::uint32_t per = p.indices_per_hash_output();
  // One uninitialised block for all working arrays; the byte areas carry 8 bytes of slack for
  // read_bits.
  const std::size_t table_size = 2 * count;
  const std::size_t words_len = count * (2 + digits) + 2 * table_size;
  const std::size_t bytes_len = 2 * count + solution.size() + 8 + count * kDigestStride + 8;
  std::unique_ptr<std::uint32_t[]> work(new std::uint32_t[words_len + (bytes_len + 3) / 4]);
  auto* table = reinterpret_cast<std::uint64_t*>(work.get());
  std::uint32_t* indices = work.get() + 2 * table_size;
  std::uint32_t* words = indices + count;
  std::uint32_t* leaf_digits = words + count;
  auto* repeat = reinterpret_cast<std::uint8_t*>(leaf_digits + count * digits);
  std::uint8_t* sol = repeat + 2 * count;
  std::uint8_t* digests = sol + solution.size() + 8;
  std::memcpy(sol, solution.data(), solution.size());
  std::memset(sol + solution.size(), 0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    indices[i] = read_bits(sol, i * ibl, ibl);
    words[i] = indices[i] / per;
  }

  Blake2bState state = equihash_hash_state(n, k, out_len);
  state.update(input).update(nonce);
  // 64-byte strides: whole chaining values, and the slack read_bits needs after a 50-byte digest.
  state.finalize_words(words, count, digests, kDigestStride);
  if (n == 200 && k == 9)
    extract_digits<20, 10>(digests, indices, count, per, n / 8, leaf_digits);
  else
    extract_digits<0, 0>(digests, indices, count, per, n / 8, leaf_digits, c, digits);

  mark_repeats(indices, count, k, table, table_size, repeat);
  SolutionErrorKind failure = SolutionErrorKind::BadParameters;
  const bool ok = digits == 10 ? run_tree<10>(digits, k, indices, leaf_digits, repeat, failure)
                               : run_tree<0>(digits, k, indices, leaf_digits, repeat, failure);
  if (!ok) return platform::err(error(failure));
  return {};
}

}  // namespace equihash
