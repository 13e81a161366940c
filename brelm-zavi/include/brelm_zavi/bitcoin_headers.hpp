#pragma once
// The Bitcoin main-network header chain kept inside every zAVI state, from a bootstrap checkpoint on:
// proof of work, retargeting, median time past and version floors; every valid header is kept and the
// active chain ends at the most work.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brelm_zavi/tagged_hash.hpp"
#include "brelm_zavi/u256.hpp"
#include "platform/persistent_ordered_map.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

using HeaderBytes = std::array<std::uint8_t, 80>;

struct BitcoinHeader {
  Hash32 hash{};         // display order
  Hash32 prev_hash{};    // display order
  Hash32 merkle_root{};  // display order
  std::uint32_t time = 0;
  std::uint32_t bits = 0;
  std::int32_t version = 0;
};

struct HeaderPoint {
  std::uint32_t height = 0;
  Hash32 hash{};
  Hash32 merkle_root{};
  std::uint32_t time = 0;
  std::uint32_t bits = 0;
  Hash32 chainwork{};  // big-endian
  friend bool operator==(const HeaderPoint&, const HeaderPoint&) = default;
};

struct BitcoinHeaderEntry {
  HeaderPoint point;
  Hash32 prev_hash{};
  std::uint32_t period_start_time = 0;
  std::optional<Hash32> skip_hash;
};

enum class BitcoinHeaderError : std::uint8_t {
  InvalidBootstrap,
  BatchSize,
  UnknownParent,
  HeightOverflow,
  InvalidTarget,
  UnexpectedBits,
  HighHash,
  TimeTooOld,
  TimeTooNew,
  ObsoleteVersion,
  WorkOverflow,
};

struct BitcoinHeaderBootstrap {
  std::vector<std::uint32_t> times;  // up to ten ancestors' times, oldest first, then the header's own
  HeaderBytes header{};
  Hash32 chainwork{};  // big-endian
  std::uint32_t height = 0;
  std::uint32_t period_start_time = 0;
};

// The three Bitcoin main-network parameters.
struct BitcoinChainParams {
  U256 pow_limit;  // 2^224 - 1
  std::uint32_t retarget_interval = 2016;
  std::uint32_t target_timespan = 1'209'600;
};
const BitcoinChainParams& bitcoin_mainnet_params();
// The Bitcoin genesis block header.
const HeaderBytes& bitcoin_genesis_header();

struct BitcoinHeaderChain {
  platform::PersistentOrderedMap<Hash32, BitcoinHeaderEntry> headers;
  platform::PersistentOrderedMap<std::uint32_t, U256> work_by_bits;
  std::vector<std::uint32_t> bootstrap_times;
  U256 pow_limit;
  std::uint32_t retarget_interval = 2016;
  std::uint32_t target_timespan = 1'209'600;
  Hash32 best_hash{};
  Hash32 bootstrap_commitment{};
  std::uint32_t bootstrap_height = 0;
};

template <class T>
using HeaderResult = platform::Result<T, BitcoinHeaderError>;

BitcoinHeader parse_bitcoin_header(const HeaderBytes& bytes);
[[nodiscard]] HeaderResult<BitcoinHeaderChain> bootstrap_header_chain(const BitcoinHeaderBootstrap& bootstrap);
[[nodiscard]] HeaderResult<HeaderPoint> add_bitcoin_header(BitcoinHeaderChain& chain, const HeaderBytes& header,
                                                         bool check_time, std::uint32_t now);
// `bytes` holds `count` headers of 80 bytes; all or nothing.
[[nodiscard]] HeaderResult<HeaderPoint> add_bitcoin_headers(BitcoinHeaderChain& chain,
                                                          std::span<const std::uint8_t> bytes, std::size_t count,
                                                          bool check_time, std::uint32_t now);
HeaderPoint best_bitcoin_header(const BitcoinHeaderChain& chain);
std::optional<HeaderPoint> active_bitcoin_header_at(const BitcoinHeaderChain& chain, std::uint32_t height);
std::optional<std::uint32_t> bitcoin_confirmations(const BitcoinHeaderChain& chain, std::uint32_t height,
                                                   const Hash32& hash);
std::optional<Hash32> bitcoin_ancestor_hash(const BitcoinHeaderChain& chain, const Hash32& start, std::uint32_t height);
std::uint32_t median_time_past(const BitcoinHeaderChain& chain, const BitcoinHeaderEntry& entry);
[[nodiscard]] HeaderResult<std::uint32_t> next_work_required(const BitcoinChainParams& params, std::uint32_t parent_bits,
                                                           std::uint32_t parent_period_start_time,
                                                           std::uint32_t parent_time);
[[nodiscard]] HeaderResult<U256> target_from_bits(const U256& pow_limit, std::uint32_t bits);
[[nodiscard]] HeaderResult<U256> block_work(const U256& target);
// Bitcoin's compact encoding of a non-zero target.
std::uint32_t compact_from_target(const U256& target);
// Bitcoin's skip-list height.
std::uint32_t skip_height(std::uint32_t height);

}  // namespace brelm_zavi
