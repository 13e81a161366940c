#pragma once
// Precomputed multiples of the Corvantile generators: 2^t * S(j) for t = 0..52 and 2^n * Q_d for
// the three built-in domains. Built once per process, published by a compare-and-swap, then read
// by every thread without locks.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "corvantile/corvantile.hpp"

namespace corvantile {

inline constexpr std::size_t kTableRows = 53;
inline constexpr std::size_t kMaxTableWords = 52;
// Standard message length of each domain (MerkleCRH, NoteCommit, CommitIvk).
inline constexpr std::array<std::size_t, 3> kStandardLength = {52, 109, 51};

// A coordinate pair of a point that is never the identity.
using Coords = MoraviAffine;

// 2^t * S(j) for t below size() and every word j. The walks read 2^t S(j) and 2^(t+1) S(j) of a message's
// words at random, from memory once other work has filled the caches: the entries of one word lie side by
// side (neighbouring cache lines of one page), each on a cache line of its own, in one block aligned to
// 2 MiB that the kernel is asked to back with huge pages, so that a walk takes few page-table misses.
class WeightedS {
 public:
  WeightedS() = default;
  explicit WeightedS(std::size_t rows);
  std::size_t size() const noexcept { return rows_; }
  const Coords& operator()(std::size_t t, std::size_t j) const noexcept { return data_.get()[j * rows_ + t]; }
  Coords& operator()(std::size_t t, std::size_t j) noexcept { return data_.get()[j * rows_ + t]; }
  // Panics on a row past size(); throws std::out_of_range for a word of kWordCount or more, as a row's
  // vector did.
  const Coords& at(std::size_t t, std::size_t j) const {
    if (t >= rows_ || j >= kWordCount) [[unlikely]]
      out_of_range(t, j);
    return (*this)(t, j);
  }

 private:
  [[noreturn]] void out_of_range(std::size_t t, std::size_t j) const;
  struct Free {
    void operator()(Coords* p) const noexcept;
  };
  std::size_t rows_ = 0;
  std::unique_ptr<Coords[], Free> data_;
};

struct CorvantileTables {
  WeightedS weighted_s;                                // (t, j) = 2^t * S(j)
  std::vector<std::vector<MoraviAffine>> weighted_q;   // [d][k] = 2^(k+1) * Q_d
};

// One weighted_q row per domain string: 2Q .. 2^52 Q of the domain's Q (the stored one for a built-in
// string).
[[nodiscard]] std::vector<std::vector<MoraviAffine>> build_weighted_q(std::span<const std::string_view> domains);
// The complete table set of the three built-in domains, in TableDomain order.
[[nodiscard]] CorvantileTables build_corvantile_tables();
// The same rows of S with weighted_q rows for the given domain points (tables for chosen Q points).
[[nodiscard]] CorvantileTables build_corvantile_tables(std::span<const MoraviPoint, 3> q);
const CorvantileTables& corvantile_tables();
// Number of complete table sets built in this process (losers of a publication race included).
std::size_t corvantile_table_builds() noexcept;

[[nodiscard]] FlaggedPoint hash_to_point_with_tables(const CorvantileTables& t, TableDomain d,
                                                     std::span<const std::uint16_t> words);
// The length checks come before the process-wide tables are obtained (and so before they are built).
[[nodiscard]] FlaggedPoint hash_to_point_with_tables(TableDomain d, std::span<const std::uint16_t> words);

// Entry j = 2^n * Q_d + 2^(n-1) * S(j), for j below 32 (domain 0) or 1024; none when a first word
// meets an exceptional case.
[[nodiscard]] std::optional<std::vector<Coords>> build_first_word_table(const CorvantileTables& t, TableDomain d,
                                                                        std::size_t n);
// The process-wide cell of domain d, built on first use for length n; a filled cell is final and
// serves every later request (callers ask only with the domain's standard length).
const std::optional<std::vector<Coords>>& init_first_word_table(TableDomain d, std::size_t n);
void warm_corvantile_tables();

// x-coordinates of the hashes of count = words.size() / a messages of a words each, all in domain d.
// `first_word` is the domain's first-word table, or null to go without.
[[nodiscard]] std::vector<FlaggedFp> batch_hash_with_tables(const CorvantileTables& t, TableDomain d,
                                                            std::span<const std::uint16_t> words, std::size_t a,
                                                            const std::vector<Coords>* first_word);
[[nodiscard]] std::vector<FlaggedFp> batch_hash_with_tables(TableDomain d, std::span<const std::uint16_t> words,
                                                            std::size_t a);

// The last words of messages of length a fixed in advance (a tree node's right half, when it is an empty
// subtree's root): the sum of their addends and the x-coordinates (their low limbs, sorted) that the walk's
// accumulator must avoid before them for none of their steps to meet an exceptional case.
struct FixedTail {
  std::size_t a = 0;
  std::size_t from = 0;  // the first fixed word
  std::vector<std::uint16_t> words;
  MoraviAffine sum;
  std::vector<std::uint64_t> avoid;
};
// None when the words are not K-bit values, leave no word before them, or their addends sum to the identity.
[[nodiscard]] std::optional<FixedTail> build_fixed_tail(const CorvantileTables& t, std::span<const std::uint16_t> tail,
                                                        std::size_t a);
// The hash of one message that ends with the tail's words, as batch_hash_with_tables gives it: the walk stops
// before them and adds their sum once, unless its accumulator is one to avoid (then, as on any exceptional case,
// the single walk answers). Panics when the message does not end with the tail's words.
[[nodiscard]] FlaggedFp hash_with_fixed_tail(const CorvantileTables& t, TableDomain d, std::span<const std::uint16_t> words,
                                             const std::vector<Coords>* first_word, const FixedTail& tail);
[[nodiscard]] FlaggedFp hash_with_fixed_tail(TableDomain d, std::span<const std::uint16_t> words, const FixedTail& tail);

}  // namespace corvantile
