#pragma once
// Block headers: the fixed-shape front of every block, 1,487 bytes with a production (200, 9) solution and
// 177 bytes with the 36-byte regression-test solution.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/work/difficulty.hpp"

namespace norla_chain::block {

// A transaction Merkle root, internal byte order (shown reversed, like a hash).
struct MerkleRoot {
  std::array<std::uint8_t, 32> bytes{};
  std::string to_string() const;  // reversed hex
  std::string debug() const;      // Root("...")
  friend bool operator==(const MerkleRoot&, const MerkleRoot&) = default;
};

// An Equihash solution: 1,344 bytes (Common, every production header) or 36 bytes (Regtest).
class Solution {
 public:
  static constexpr std::size_t COMMON_LEN = 1344;
  static constexpr std::size_t REGTEST_LEN = 36;
  enum class Kind : std::uint8_t { Common, Regtest };

  // An all-zero Common solution.
  Solution() = default;
  // 36 bytes give Regtest, 1,344 Common; any other length: Parse("incorrect equihash solution size").
  [[nodiscard]] static Result<Solution, SerializationError> from_bytes(std::span<const std::uint8_t> bytes);

  Kind kind() const noexcept { return len_ == REGTEST_LEN ? Kind::Regtest : Kind::Common; }
  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.data(), len_}; }
  std::size_t size() const noexcept { return len_; }
  // EquihashSolution("<hex of the bytes in stored order>")
  std::string debug() const;

  // CompactSize length (FD 40 05 or 24), then the bytes.
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<Solution, SerializationError> dravo_deserialize(Reader& r);
  std::uint64_t dravo_serialized_size() const noexcept { return compact_size_len(len_) + len_; }

  friend bool operator==(const Solution& a, const Solution& b) {
    return a.len_ == b.len_ && std::equal(a.bytes_.begin(), a.bytes_.begin() + a.len_, b.bytes_.begin());
  }

 private:
  std::array<std::uint8_t, COMMON_LEN> bytes_{};
  std::uint16_t len_ = COMMON_LEN;
};

// The header's time may run at most two hours ahead of the local clock; one kind, `InvalidBlockTime`.
struct BlockTimeError {
  enum class Kind : std::uint8_t { InvalidBlockTime };
  DateTime time;
  Height height;
  Hash hash;
  DateTime limit;  // now + 2 hours
  Kind kind = Kind::InvalidBlockTime;
  // "invalid time ... in block header Height(h) block::Hash(\"...\"): block time is more than 2 hours in the
  // future (...). Hint: check your machine's date, time, and time zone."
  std::string message() const;
  // InvalidBlockTime(time, Height(h), block::Hash("..."), limit)
  std::string debug() const;
};

struct Header {
  std::uint32_t version = 4;
  Hash previous_block_hash;
  MerkleRoot merkle_root;
  // Meaning depends on the network upgrade (see commitment.hpp).
  std::array<std::uint8_t, 32> commitment_bytes{};
  // Whole seconds, within the u32 range.
  DateTime time{};
  work::CompactDifficulty difficulty_threshold;
  std::array<std::uint8_t, 32> nonce{};
  Solution solution;

  // Fixed fields before the solution: version through nonce.
  static constexpr std::size_t FIXED_LEN = 140;
  // The Equihash input: version through difficulty threshold.
  static constexpr std::size_t POW_INPUT_LEN = 108;

  // Refuses (I/O error) a version below 4 ("version must be at least 4") or with bit 31 set ("high bit was
  // set in version field") before writing anything.
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<Header, SerializationError> dravo_deserialize(Reader& r);
  std::uint64_t dravo_serialized_size() const noexcept { return FIXED_LEN + solution.dravo_serialized_size(); }

  // SHA-256d of the serialization, written straight into the hash. A header the writer refuses is a broken
  // invariant ("Sha256dWriter is infallible").
  Hash hash() const;
  // The time as a u32 timestamp.
  DateTime32 time32() const;

  // Passes when the time is at most now + 7,200 s; height and hash only label the error.
  [[nodiscard]] platform::Status<BlockTimeError> time_is_valid(DateTime now, Height height, const Hash& hash) const;

  // Header { version: 4, previous_block_hash: ..., ... }
  std::string debug() const;

  friend bool operator==(const Header&, const Header&) = default;
};

// A header in a headers message: the header, then a transaction count (written as 0, read and dropped).
struct CountedHeader {
  std::shared_ptr<const Header> header;

  static constexpr std::uint64_t kMaxAllocation = 160;

  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<CountedHeader, SerializationError> dravo_deserialize(Reader& r);
  std::uint64_t dravo_serialized_size() const noexcept { return header->dravo_serialized_size() + 1; }
  std::string debug() const { return "CountedHeader { header: " + header->debug() + " }"; }
};

}  // namespace norla_chain::block
