#pragma once
// Light header chain checking: a run of raw Equihash headers checked against what a header and its
// trusted predecessors can prove (links, times, difficulty, proof of work, the solution and the pinned
// genesis), without a chain of the engine's own.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/u256.hpp"

namespace zavi_engine::light {

using Bytes32 = std::array<std::uint8_t, 32>;
template <class T>
using Result = platform::Result<T, std::string>;

inline constexpr std::size_t kRawHeaderBytes = 1487;
inline constexpr std::size_t kRawHeaderHexDigits = 2 * kRawHeaderBytes;
inline constexpr std::size_t kMaxHeadersPerCall = 256;
inline constexpr std::size_t kContextDepth = 113;  // 102 for the mean target + 11 for the median time
inline constexpr std::size_t kMeanWindow = 102;
inline constexpr std::size_t kMedianSpan = 11;
inline constexpr std::int64_t kWindowTimespan = 2550;
inline constexpr std::int64_t kMinDampedTimespan = 2142;
inline constexpr std::int64_t kMaxDampedTimespan = 3366;
inline constexpr std::uint64_t kMaxTimeAfterMedian = 5400;
inline constexpr std::uint64_t kMaxFutureTime = 7200;
inline constexpr std::uint32_t kProductionLimitBits = 0x200fffff;

struct LightHeader {
  std::int32_t version = 0;
  Bytes32 prev_hash{};
  Bytes32 merkle_root{};
  Bytes32 commitments{};
  std::uint32_t time = 0;
  std::uint32_t bits = 0;
  Bytes32 nonce{};
  std::vector<std::uint8_t> solution;  // 1344 bytes
  Bytes32 hash{};                      // internal order
};

struct WindowEntry {
  LightHeader header;
  platform::U256 target;
};
using HeaderWindow = std::deque<WindowEntry>;

// The 1487 bytes of a raw header given as exactly 2974 hex digits.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_raw_header(std::string_view hex);
[[nodiscard]] Result<LightHeader> parse_light_header(std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<platform::U256> compact_to_target(std::uint32_t bits);
std::uint32_t target_to_compact(const platform::U256& target);
platform::U256 production_limit();
std::uint32_t window_median_time(const HeaderWindow& window, std::size_t skip);
std::uint32_t expected_bits(const HeaderWindow& window, std::uint32_t height, std::uint32_t parent_median,
                            const platform::U256& limit);
// The header hash read as a little-endian number is at most the target (equality passes).
bool hash_meets_target(const Bytes32& hash, const platform::U256& target);
// floor(2^256 / (target + 1)) for a non-zero target.
platform::U256 header_work(const platform::U256& target);

// The local clock as whole seconds since 1970; injectable so tests can pin it.
using Clock = Result<std::uint64_t> (*)();
Result<std::uint64_t> system_clock_seconds();

[[nodiscard]] Result<platform::json::JsonValue> check_light_headers(std::uint32_t height,
                                                                    const std::vector<std::string>& context,
                                                                    const std::vector<std::string>& headers,
                                                                    Clock clock = system_clock_seconds);

}  // namespace zavi_engine::light
