#pragma once
// The transparent sections of a partially created transaction (PCDT), as the transparent builder fills
// them, and the output information a wallet reads back from them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_transparent/builder.hpp"
#include "dravo_transparent/script.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace dravo_transparent {

using Bytes = std::vector<std::uint8_t>;

struct PcdtTransparentInput {
  std::array<std::uint8_t, 32> prevout_txid{};
  std::uint32_t prevout_index = 0;
  std::optional<std::uint32_t> sequence;
  std::optional<std::uint32_t> required_time_lock_time;
  std::optional<std::uint32_t> required_height_lock_time;
  std::optional<Bytes> script_sig;
  std::uint64_t value = 0;
  std::vector<ParsedItem> script_pubkey;  // reserved kinds kept
  std::optional<std::vector<Opcode>> redeem_script;
  std::map<Bytes, Bytes> partial_signatures;
  std::uint8_t sighash_type = kSighashAll;
  std::map<Bytes, Bytes> bip32_derivation;
  std::map<Bytes, Bytes> ripemd160_preimages, sha256_preimages, hash160_preimages, hash256_preimages;
  std::map<std::string, Bytes> proprietary;
};

struct PcdtTransparentOutput {
  std::uint64_t value = 0;
  std::vector<Opcode> script_pubkey;
  std::optional<std::vector<Opcode>> redeem_script;
  std::map<Bytes, Bytes> bip32_derivation;
  std::optional<std::string> user_address;
  std::map<std::string, Bytes> proprietary;
};

struct PcdtTransparentBundle {
  std::vector<PcdtTransparentInput> inputs;
  std::vector<PcdtTransparentOutput> outputs;
};

// None when the builder holds neither inputs nor outputs.
std::optional<PcdtTransparentBundle> build_transparent_pcdt_bundle(const TransparentBuilder& builder);

inline constexpr const char* kOutputInfoKey = "dravo_client_backend:output_info";

// The decoded output information of one output: a tag 0..3, with 16 bytes for tags 1 to 3.
struct OutputInfo {
  std::uint32_t tag = 0;
  std::optional<std::array<std::uint8_t, 16>> payload;
  friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

struct OutputInfoEntry {
  std::optional<dravo_address::ParsedAddress> user_address;
  std::optional<OutputInfo> info;
};

namespace output_info_decode_error {
struct EndOfInput {
  static constexpr std::string_view kName = "EndOfInput";
  std::string message() const { return "unexpected end of input"; }
};
struct VarintOverflow {
  static constexpr std::string_view kName = "VarintOverflow";
  std::string message() const { return "varint overflows 32 bits"; }
};
struct UnknownVariant {
  static constexpr std::string_view kName = "UnknownVariant";
  std::uint32_t tag = 0;
  std::string message() const { return "unknown output info variant " + std::to_string(tag); }
  std::string debug() const { return "UnknownVariant { tag: " + std::to_string(tag) + " }"; }
};
}  // namespace output_info_decode_error

using OutputInfoDecodeError =
    platform::ErrorKinds<output_info_decode_error::EndOfInput, output_info_decode_error::VarintOverflow,
                         output_info_decode_error::UnknownVariant>;

namespace output_info_read_error {
// `detail` is the address parser's text.
struct InvalidUserAddress {
  static constexpr std::string_view kName = "InvalidUserAddress";
  std::string detail;
  std::string message() const { return "Invalid user address: " + detail; }
  std::string debug() const { return "InvalidUserAddress(\"" + detail + "\")"; }
};
struct UndecodableOutputInfo {
  static constexpr std::string_view kName = "UndecodableOutputInfo";
  OutputInfoDecodeError error;
  std::string message() const { return "Failed to decode proprietary output info: " + error.message(); }
  std::string debug() const { return "UndecodableOutputInfo(" + error.debug() + ")"; }
};
}  // namespace output_info_read_error

using OutputInfoReadError =
    platform::ErrorKinds<output_info_read_error::InvalidUserAddress, output_info_read_error::UndecodableOutputInfo>;

// Visits every output in order; a user address that is no address, or output information that does not
// decode, stops the walk with an error carrying the cause.
[[nodiscard]] platform::Result<std::vector<OutputInfoEntry>, OutputInfoReadError> read_output_info(
    const PcdtTransparentBundle& bundle);
// The compact record: an unsigned LEB128 tag of at most 5 bytes (32 bits), then 16 raw bytes for tags 1-3.
[[nodiscard]] platform::Result<OutputInfo, OutputInfoDecodeError> decode_output_info(
    std::span<const std::uint8_t> bytes);
Bytes encode_output_info(const OutputInfo& info);

}  // namespace dravo_transparent
