#pragma once
// brelm-equihash: solve or verify the Equihash (200, 9) proof of work of a serialized block header.
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "brelm_equihash/tool_error.hpp"
#include "platform/result.hpp"

namespace brelm_equihash {

using Bytes32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kPrefixLen = 108;     // header fields ahead of the nonce
inline constexpr std::size_t kTargetOffset = 104;  // compact target, u32 little-endian
inline constexpr std::size_t kNonceLen = 32;
inline constexpr std::size_t kHeaderLen = 1487;
inline constexpr std::uint8_t kSolutionPrefix[3] = {0xFD, 0x40, 0x05};  // CompactSize 1344

inline constexpr const char* kUsage = "usage: brelm-equihash solve PREFIX_HEX | verify HEADER_HEX";

// The 256-bit target (most significant byte first) of a compact target.
[[nodiscard]] platform::Result<Bytes32, CompactTargetError> target_from_compact(std::uint32_t compact);

// Double SHA-256 of the header, bytes reversed (the last digest byte first).
Bytes32 pow_hash(std::span<const std::uint8_t> header);

// Whether a proof-of-work hash is at most the target, both read as big-endian numbers.
bool meets_target(const Bytes32& hash, const Bytes32& target);

// Checks length, solution prefix, Equihash solution and target; the proof-of-work hash or the
// refusal.
[[nodiscard]] platform::Result<Bytes32, HeaderCheckError> verify_header(std::span<const std::uint8_t> header);

// 32 bytes from a random source ("/dev/urandom" for the tool); the tool prints the refusal after
// "cannot seed mining nonce: ".
[[nodiscard]] platform::Result<Bytes32, SeedReadError> read_seed(const char* path);


// The whole program on its arguments (without the program name): one line to out on success, one
// line to err on failure; returns the exit status.
int run(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace brelm_equihash
