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

#include "equihash/verify.hpp"
#include "platform/clock.hpp"
#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/u256.hpp"

namespace zavi_engine::light {

using Bytes32 = std::array<std::uint8_t, 32>;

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

namespace clock_error {
struct BeforeEpoch {
  static constexpr std::string_view kName = "BeforeEpoch";
  std::string message() const { return "system clock is before the Unix epoch"; }
};
}  // namespace clock_error
using ClockError = platform::ErrorKinds<clock_error::BeforeEpoch>;

// Why a header, or a run of them, is refused. `message()` is the text the light answer carries.
namespace light_header_error {
// Not exactly 2974 hex digits.
struct RawLength {
  static constexpr std::string_view kName = "RawLength";
  std::size_t digits = 0;
  std::string message() const { return "invalid raw header length"; }
  std::string debug() const { return "RawLength { digits: " + std::to_string(digits) + " }"; }
};
struct Hex {
  static constexpr std::string_view kName = "Hex";
  platform::HexError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Hex(\"" + error.message() + "\")"; }
};
// Not 1487 bytes, or no 1344-byte solution length prefix.
struct Framing {
  static constexpr std::string_view kName = "Framing";
  std::string message() const { return "invalid Brelm Equihash header length"; }
};
struct Version {
  static constexpr std::string_view kName = "Version";
  std::int32_t version = 0;
  std::string message() const { return "invalid bRelm block version"; }
  std::string debug() const { return "Version { version: " + std::to_string(version) + " }"; }
};
// A negative, oversized or zero compact value.
struct CompactBits {
  static constexpr std::string_view kName = "CompactBits";
  std::uint32_t bits = 0;
  std::string message() const { return "invalid compact Brelm difficulty"; }
  std::string debug() const { return "CompactBits { bits: " + std::to_string(bits) + " }"; }
};
// A target of zero or above the production limit.
struct TargetLimit {
  static constexpr std::string_view kName = "TargetLimit";
  std::uint32_t bits = 0;
  std::string message() const { return "Brelm target outside the production limit"; }
  std::string debug() const { return "TargetLimit { bits: " + std::to_string(bits) + " }"; }
};
// The height, header count and context depth do not fit together.
struct Range {
  static constexpr std::string_view kName = "Range";
  std::string message() const { return "invalid light header range"; }
};
struct ContextLink {
  static constexpr std::string_view kName = "ContextLink";
  std::string message() const { return "inconsistent verified header context"; }
};
struct ContextGenesis {
  static constexpr std::string_view kName = "ContextGenesis";
  std::string message() const { return "wrong context genesis"; }
};
struct Clock {
  static constexpr std::string_view kName = "Clock";
  ClockError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Clock(" + error.debug() + ")"; }
};
struct Genesis {
  static constexpr std::string_view kName = "Genesis";
  std::string message() const { return "wrong Brelm genesis"; }
};
struct EmptyContext {
  static constexpr std::string_view kName = "EmptyContext";
  std::string message() const { return "empty header context"; }
};
// Not linked to the previous header, or its time outside the median-time and future bounds.
struct ParentOrTime {
  static constexpr std::string_view kName = "ParentOrTime";
  std::string message() const { return "invalid Brelm parent or timestamp"; }
};
struct Difficulty {
  static constexpr std::string_view kName = "Difficulty";
  std::uint32_t bits = 0;
  std::uint32_t expected = 0;
  std::string message() const { return "incorrect Brelm difficulty for this branch"; }
  std::string debug() const {
    return "Difficulty { bits: " + std::to_string(bits) + ", expected: " + std::to_string(expected) + " }";
  }
};
struct Work {
  static constexpr std::string_view kName = "Work";
  std::string message() const { return "insufficient Brelm proof of work"; }
};
struct Solution {
  static constexpr std::string_view kName = "Solution";
  equihash::SolutionError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Solution(" + std::string(error.kind_text()) + ")"; }
};
}  // namespace light_header_error
using LightHeaderError =
    platform::ErrorKinds<light_header_error::RawLength, light_header_error::Hex, light_header_error::Framing,
                         light_header_error::Version, light_header_error::CompactBits, light_header_error::TargetLimit,
                         light_header_error::Range, light_header_error::ContextLink, light_header_error::ContextGenesis,
                         light_header_error::Clock, light_header_error::Genesis, light_header_error::EmptyContext,
                         light_header_error::ParentOrTime, light_header_error::Difficulty, light_header_error::Work,
                         light_header_error::Solution>;

// The 1487 bytes of a raw header given as exactly 2974 hex digits.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, LightHeaderError> decode_raw_header(std::string_view hex);
// `Framing` or `Version`.
[[nodiscard]] platform::Result<LightHeader, LightHeaderError> parse_light_header(std::span<const std::uint8_t> bytes);
// `CompactBits` or `TargetLimit`.
[[nodiscard]] platform::Result<platform::U256, LightHeaderError> compact_to_target(std::uint32_t bits);
std::uint32_t target_to_compact(const platform::U256& target);
platform::U256 production_limit();
std::uint32_t window_median_time(const HeaderWindow& window, std::size_t skip);
std::uint32_t expected_bits(const HeaderWindow& window, std::uint32_t height, std::uint32_t parent_median,
                            const platform::U256& limit);
// The header hash read as a little-endian number is at most the target (equality passes).
bool hash_meets_target(const Bytes32& hash, const platform::U256& target);
// floor(2^256 / (target + 1)) for a non-zero target.
platform::U256 header_work(const platform::U256& target);

// The clock's wall time as whole seconds since 1970.
[[nodiscard]] platform::Result<std::uint64_t, ClockError> wall_clock_seconds(const platform::Clock& clock);

// The future bound is read off `clock` (the system clock without one), so tests can pin it.
[[nodiscard]] platform::Result<platform::json::JsonValue, LightHeaderError> check_light_headers(
    std::uint32_t height, const std::vector<std::string>& context, const std::vector<std::string>& headers,
    const platform::Clock& clock);
[[nodiscard]] platform::Result<platform::json::JsonValue, LightHeaderError> check_light_headers(
    std::uint32_t height, const std::vector<std::string>& context, const std::vector<std::string>& headers);

}  // namespace zavi_engine::light
