#include "equihash/verify.hpp"

#include <algorithm>
#include <array>
#include <cstring>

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
// is the XOR of its leaves' digits, the digits below its level already zero. `sorted` holds each
// checked slice sorted, so the distinct test is one merge per node.
class TreeCheck {
 public:
  static constexpr std::size_t kMaxDigits = 64;  // k + 1 <= n / 8 <= 64
  using Digits = std::array<std::uint32_t, kMaxDigits>;

  TreeCheck(const Params& p, const std::uint32_t* indices, const std::uint32_t* leaf_digits, std::uint32_t* sorted,
            std::uint32_t* scratch)
      : digits_(p.k + 1), indices_(indices), leaf_(leaf_digits), sorted_(sorted), scratch_(scratch) {}

  // Checks the 2^level leaves from lo; on success out holds the node's digits from `level` on.
  SolutionErrorKind* check(std::size_t lo, std::uint32_t level, std::uint32_t* out) {
    if (level == 0) {
      std::memcpy(out, leaf_ + lo * digits_, digits_ * 4);
      sorted_[lo] = indices_[lo];
      return nullptr;
    }
    const std::size_t half = std::size_t{1} << (level - 1);
    Digits right;
    if (auto* e = check(lo, level - 1, out)) return e;
    if (auto* e = check(lo + half, level - 1, right.data())) return e;
    const std::uint32_t d = level - 1;
    if (out[d] != right[d]) return fail(SolutionErrorKind::NoCollision);
    if (indices_[lo + half] < indices_[lo]) return fail(SolutionErrorKind::WrongOrder);
    if (!merge_distinct(lo, half)) return fail(SolutionErrorKind::RepeatedIndex);
    for (std::size_t j = level; j < digits_; ++j) out[j] ^= right[j];
    return nullptr;
  }

 private:
  SolutionErrorKind* fail(SolutionErrorKind k) {
    kind_ = k;
    return &kind_;
  }

  // Merges the sorted halves [lo, lo + half) and [lo + half, lo + 2 half); false on a common index.
  // Each half is already free of repeats, so an equal pair is always one from each side.
  bool merge_distinct(std::size_t lo, std::size_t half) {
    const std::uint32_t* a = sorted_ + lo;
    const std::uint32_t* b = sorted_ + lo + half;
    std::size_t i = 0, j = 0, o = 0;
    while (i < half && j < half) {
      if (a[i] == b[j]) return false;
      scratch_[o++] = a[i] < b[j] ? a[i++] : b[j++];
    }
    while (i < half) scratch_[o++] = a[i++];
    while (j < half) scratch_[o++] = b[j++];
    std::memcpy(sorted_ + lo, scratch_, o * 4);
    return true;
  }

  std::size_t digits_;
  const std::uint32_t* indices_;
  const std::uint32_t* leaf_;
  std::uint32_t* sorted_;
  std::uint32_t* scratch_;
  SolutionErrorKind kind_ = SolutionErrorKind::BadParameters;
};

// Digit d of a bit string: bits d*c .. d*c + c - 1, most significant bit first.
inline std::uint32_t read_bits(const std::uint8_t* bytes, std::size_t bit_off, std::size_t c) {
  const std::uint8_t* p = bytes + bit_off / 8;
  const std::size_t skip = bit_off % 8;  // c <= 25 and skip <= 7: the field lies in 4 bytes
  const std::size_t need = (skip + c + 7) / 8;
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < need; ++i) acc = (acc << 8) | p[i];
  return (acc >> (8 * need - skip - c)) & ((std::uint32_t{1} << c) - 1);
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
  std::vector<std::uint32_t> work(count * (4 + digits));
  std::uint32_t* indices = work.data();
  std::uint32_t* words = indices + count;
  std::uint32_t* sorted = words + count;
  std::uint32_t* scratch = sorted + count;
  std::uint32_t* leaf_digits = scratch + count;
  const std::uint32_t per = p.indices_per_hash_output();
  for (std::size_t i = 0; i < count; ++i) {
    indices[i] = read_bits(solution.data(), i * ibl, ibl);
    words[i] = indices[i] / per;
  }

  Blake2bState state = equihash_hash_state(n, k, p.hash_output_len());
  state.update(input).update(nonce);
  const std::size_t out_len = p.hash_output_len();
  std::vector<std::uint8_t> digests(count * out_len);
  state.finalize_words(words, count, digests.data());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* leaf = digests.data() + i * out_len + (indices[i] % per) * (n / 8);
    for (std::size_t d = 0; d < digits; ++d) leaf_digits[i * digits + d] = read_bits(leaf, d * c, c);
  }

  TreeCheck tree(p, indices, leaf_digits, sorted, scratch);
  TreeCheck::Digits root;
  if (SolutionErrorKind* e = tree.check(0, k, root.data())) return platform::err(error(*e));
  if (root[k] != 0) return platform::err(error(SolutionErrorKind::NonZeroRoot));
  return {};
}

}  // namespace equihash
