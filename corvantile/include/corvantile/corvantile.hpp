#pragma once
// Corvantile hash: a message walked 10 bits at a time through incomplete additions, starting at the
// domain point Q; the hash is the x-coordinate, a commitment adds r*R. Results carry a presence
// flag instead of an error: an exceptional case of an incomplete addition makes them absent.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvantile/domains.hpp"
#include "corvantile/util.hpp"

namespace corvantile {

struct FlaggedPoint {
  MoraviPoint point;
  std::uint8_t present;  // 1 present, 0 absent
};
struct FlaggedFp {
  Fp value;  // 0 when absent
  std::uint8_t present;
  friend bool operator==(const FlaggedFp&, const FlaggedFp&) = default;
};

// Index of a built-in domain with precomputed tables: 0 MerkleCRH, 1 NoteCommit-M, 2 CommitIvk-M.
using TableDomain = std::uint8_t;

struct HashDomain {
  std::optional<TableDomain> table;
  MoraviPoint q;
};
struct CommitDomain {
  HashDomain m;
  MoraviPoint r;
};

// The generator table S(0..1023) and the stored Q and R constants.
std::span<const MoraviAffine, kWordCount> s_table() noexcept;
MoraviAffine stored_q(TableDomain d);
MoraviAffine stored_r(std::size_t blinding_index);

[[nodiscard]] HashDomain new_hash_domain(std::string_view domain);
[[nodiscard]] CommitDomain new_commit_domain(std::string_view hash_domain, std::string_view blinding_domain);
[[nodiscard]] inline CommitDomain new_commit_domain(std::string_view domain) {
  return new_commit_domain(domain, domain);
}

// Message bits packed into 10-bit words as they arrive: bit i goes to bit (i mod 10) of word i/10.
// Holds at most 2530 bits; the words live in place (no allocation).
class Message {
 public:
  Message() noexcept = default;
  void push_bit(bool b);
  // The low `bits` bits of v, least significant first.
  void push_bits(std::uint64_t v, std::size_t bits);
  // The low 255 bits of the canonical little-endian encoding.
  void push_fp(const Fp& x);
  // Bytes in order, each from bit 0 to bit 7.
  void push_bytes(std::span<const std::uint8_t> bytes);

  std::size_t bit_count() const noexcept { return bits_; }
  std::size_t word_count() const noexcept { return (bits_ + kWordBits - 1) / kWordBits; }
  std::span<const std::uint16_t> words() const noexcept { return std::span(words_).first(word_count()); }

 private:
  std::array<std::uint16_t, kMaxWords> words_{};
  std::size_t bits_ = 0;
};

// Step-wise path over the words (no tables); words must be below 1024.
[[nodiscard]] FlaggedPoint hash_to_point_stepwise(const MoraviPoint& q, std::span<const std::uint16_t> words);

// For public messages (tree nodes, verification): the tables are indexed by the words and the incomplete
// additions branch on their exceptional cases.
[[nodiscard]] FlaggedPoint hash_to_point(const HashDomain& d, const Message& m);
[[nodiscard]] FlaggedFp hash(const HashDomain& d, const Message& m);
// r is a secret trapdoor: r*R is a constant-time multiplication.
[[nodiscard]] FlaggedPoint commit(const CommitDomain& d, const Message& m, const Fq& r);
[[nodiscard]] FlaggedFp commit_x(const CommitDomain& d, const Message& m, const Fq& r);

// Constant-time forms for secret messages (CommitIvk's nk, a note's contents): each word's generator is
// read by a full scan of S, the additions are complete, an exceptional case only clears the presence flag
// and the affine form comes from the constant-time inversion. The same group elements and flags as
// hash_to_point / commit; an absent result is the identity (value 0 for commit_x_ct).
[[nodiscard]] FlaggedPoint hash_to_point_ct(const HashDomain& d, const Message& m) noexcept;
// Words first..last-1 of a message that are public (a field the caller's peers see anyway): their generators
// are read by index and only the other words are scanned. The walk's steps stay the same for every word, the
// accumulator being secret. Empty by default; a range beyond the message is clipped.
struct PublicWords {
  std::size_t first = 0;
  std::size_t last = 0;
};
// The same as hash_to_point_ct(d, m) with the words of `pub` read by index.
[[nodiscard]] FlaggedPoint hash_to_point_ct(const HashDomain& d, const Message& m, PublicWords pub) noexcept;
[[nodiscard]] FlaggedPoint commit_ct(const CommitDomain& d, const Message& m, const Fq& r) noexcept;
[[nodiscard]] FlaggedFp commit_x_ct(const CommitDomain& d, const Message& m, const Fq& r) noexcept;

namespace detail {
// S(w) of every word into out, each by a full scan of S; `wide` takes the 256-bit form where the CPU has
// it (the constant-time check runs both). The hash runs the same 256-bit passes between its walk's products
// where the CPU has them, and the portable form before its walk elsewhere.
void select_generators(std::span<const std::uint16_t> words, MoraviAffine* out, bool wide) noexcept;
bool have_wide_select() noexcept;
}  // namespace detail

inline constexpr std::size_t kNodeWords = 52;
using NodeMessage = std::array<std::uint16_t, kNodeWords>;
// One entry per 52-word message, in order; equal to hashing each message alone.
[[nodiscard]] std::vector<FlaggedFp> hash_many(const HashDomain& d, std::span<const NodeMessage> messages);

// Node uses.
const HashDomain& merkle_crh_domain();
// The 52 words of a tree node: altitude (10 bits), left (255 bits), right (255 bits).
// Words from kNodeRightOnlyFrom on hold bits of the right node alone.
inline constexpr std::size_t kNodeRightOnlyFrom = 27;
NodeMessage merkle_crh_message(std::uint8_t altitude, const Fp& left, const Fp& right);
[[nodiscard]] Fp tesmara_merkle_combine(std::uint8_t altitude, const Fp& left, const Fp& right);
[[nodiscard]] Fp tesmara_path_root(const Fp& leaf, std::span<const Fp, 32> siblings, std::uint32_t position);
// E_0 = 2 and E_(l+1) = combine(l, E_l, E_l): 33 roots, built once.
const std::vector<Fp>& tesmara_empty_roots();
[[nodiscard]] FlaggedPoint tesmara_note_commit(std::span<const std::uint8_t, 32> g_d,
                                               std::span<const std::uint8_t, 32> pk_d, std::uint64_t v,
                                               const Fp& rho, const Fp& psi, const Fq& rcm);
// CommitIvk(ak_x, nk) with trapdoor rivk, in constant time; the caller also counts a zero value as absent.
[[nodiscard]] FlaggedFp tesmara_commit_ivk(const Fp& ak_x, const Fp& nk, const Fq& rivk);

}  // namespace corvantile
