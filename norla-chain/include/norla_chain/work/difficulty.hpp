#pragma once
// Proof-of-work targets and work: the header's compact difficulty, its 256-bit expanded threshold, the
// work a threshold represents and the running sum of work of a chain.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/work/u256.hpp"

namespace norla_chain::work {

class ExpandedDifficulty;
class Work;

// The header's 32-bit difficulty: exponent E in bits 24..31, sign bit 23, mantissa in bits 0..22; it
// denotes M * 256^(E - 3).
class CompactDifficulty {
 public:
  static constexpr unsigned PRECISION = 24;
  static constexpr std::uint32_t SIGN_BIT = 0x00800000;
  static constexpr std::uint32_t UNSIGNED_MANTISSA_MASK = 0x007fffff;
  static constexpr std::int32_t OFFSET = 3;

  constexpr CompactDifficulty() = default;
  explicit constexpr CompactDifficulty(std::uint32_t bits) : bits_(bits) {}
  constexpr std::uint32_t bits() const noexcept { return bits_; }

  // None for a negative, overflowing or zero value.
  std::optional<ExpandedDifficulty> to_expanded() const;
  std::optional<Work> to_work() const;
  // The difficulty number shown to people: how many times harder than `limit` (the network's limit).
  double relative_to(const ExpandedDifficulty& limit) const;

  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const { return w.write_u32_le(bits_); }
  [[nodiscard]] static Result<CompactDifficulty, SerializationError> dravo_deserialize(Reader& r);
  static constexpr std::uint64_t dravo_serialized_size() noexcept { return 4; }

  // CompactDifficulty(0x1f07ffff, Some(ExpandedDifficulty("...")))
  std::string debug() const;

  friend constexpr bool operator==(CompactDifficulty, CompactDifficulty) = default;

 private:
  std::uint32_t bits_ = 0;
};

// A 256-bit threshold; a block hash, read as a little-endian number, meets it when not above it.
class ExpandedDifficulty {
 public:
  // `value` must not be zero for a valid threshold; to_compact() refuses zero.
  explicit ExpandedDifficulty(const U256& value) : v_(value) {}
  // The hash as a number: its internal bytes little-endian (the text form is then big-endian).
  static ExpandedDifficulty from_hash(const block::Hash& hash);

  const U256& value() const noexcept { return v_; }
  CompactDifficulty to_compact() const;
  std::optional<Work> to_work() const;
  // True when the hash, as a number, is at most this threshold.
  bool is_met_by(const block::Hash& hash) const;

  // ExpandedDifficulty("<64 hex digits, most significant first>")
  std::string debug() const;
  // The display form: the 64 digits alone.
  std::string to_string() const { return v_.to_hex64(); }

  friend bool operator==(const ExpandedDifficulty&, const ExpandedDifficulty&) = default;
  friend auto operator<=>(const ExpandedDifficulty&, const ExpandedDifficulty&) = default;

 private:
  U256 v_;
};

// Writes the display form as it is: a requested width, fill or alignment is ignored (and consumed).
std::ostream& operator<<(std::ostream& os, const ExpandedDifficulty& d);

// The main network's built-in limit: 2^243 - 1 through compact form and back (0x0007ffff << 224,
// compact 0x1f07ffff).
ExpandedDifficulty mainnet_target_difficulty_limit();

// Expected number of hashes to find a block at a threshold.
class Work {
 public:
  constexpr Work() = default;
  explicit constexpr Work(u128 v) : v_(v) {}
  constexpr u128 as_u128() const noexcept { return v_; }
  friend constexpr bool operator==(Work, Work) = default;
  friend constexpr auto operator<=>(Work, Work) = default;

 private:
  u128 v_ = 0;
};

// The work of part of a chain.
class PartialCumulativeWork {
 public:
  constexpr PartialCumulativeWork() = default;
  explicit constexpr PartialCumulativeWork(u128 v) : v_(v) {}
  constexpr u128 as_u128() const noexcept { return v_; }
  // Overflow stops the task: "Work values do not overflow".
  PartialCumulativeWork operator+(Work w) const;
  PartialCumulativeWork& operator+=(Work w) { return *this = *this + w; }
  // Underflow stops the task: every subtracted Work must have been added before.
  PartialCumulativeWork operator-(Work w) const;
  PartialCumulativeWork& operator-=(Work w) { return *this = *this - w; }
  friend constexpr bool operator==(PartialCumulativeWork, PartialCumulativeWork) = default;
  friend constexpr auto operator<=>(PartialCumulativeWork, PartialCumulativeWork) = default;

 private:
  u128 v_ = 0;
};

// Decimal text of a 128-bit number.
std::string u128_to_string(u128 v);

}  // namespace norla_chain::work
