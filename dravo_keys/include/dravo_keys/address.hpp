#pragma once
// The wallet's address values: unified addresses with their pool receivers, and the conversion of a
// parsed address string into a wallet address for the wallet's network (and back).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "tesmara/address.hpp"
#include "velmont_crypto/address.hpp"

namespace dravo_keys {

using dravo_address::NetworkType;
using dravo_address::Revision;
using dravo_protocol::WalletNetwork;
using dravo_transparent::TransparentAddress;

struct UnifiedAddress {
  std::optional<tesmara::TesmaraAddress> tesmara;
  std::optional<velmont_crypto::PaymentAddress> velmont;
  std::optional<TransparentAddress> transparent;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> unknown_receivers;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> unknown_metadata;
  std::optional<std::uint32_t> expiry_height;
  std::optional<std::uint64_t> expiry_time;

  bool has_shielded() const { return tesmara || velmont; }
  friend bool operator==(const UnifiedAddress& a, const UnifiedAddress& b);
};

struct TexAddress {
  std::array<std::uint8_t, 20> hash{};
  friend bool operator==(const TexAddress&, const TexAddress&) = default;
};

// Velmont, transparent, unified or TEX.
using WalletAddress = std::variant<velmont_crypto::PaymentAddress, TransparentAddress, UnifiedAddress, TexAddress>;

struct AddressConversionError {
  enum class Kind : std::uint8_t { IncorrectNetwork, Unsupported, Target };
  Kind kind = Kind::Target;
  NetworkType expected = NetworkType::Main, actual = NetworkType::Main;  // IncorrectNetwork
  std::string text;  // Unsupported: kind name; Target: the conversion's own error
  // "Address is for {actual} but we expected {expected}", "Dravo {} addresses are not supported", or the text.
  std::string message() const;
};

// A container whose items a revision cannot hold.
struct NotRepresentable {
  Revision revision = Revision::R0;
  dravo_address::UnifiedParseError cause;
  std::string debug() const;
};

// A shielded receiver of a Unified Address that is no address of its pool.
namespace unified_receiver_error {
struct InvalidTesmara {
  static constexpr std::string_view kName = "InvalidTesmara";
  std::string message() const { return "Invalid Tesmara receiver in Unified Address"; }
};
struct InvalidVelmont {
  static constexpr std::string_view kName = "InvalidVelmont";
  std::string message() const { return "Invalid Velmont receiver in Unified Address"; }
};
}  // namespace unified_receiver_error

using UnifiedReceiverError =
    platform::ErrorKinds<unified_receiver_error::InvalidTesmara, unified_receiver_error::InvalidVelmont>;

// Container -> address.
[[nodiscard]] platform::Result<UnifiedAddress, UnifiedReceiverError> unified_address_from_container(
    const dravo_address::UnifiedAddressContainer& container);
[[nodiscard]] platform::Result<dravo_address::UnifiedAddressContainer, NotRepresentable>
unified_address_container_for_revision(const UnifiedAddress& address, Revision revision);
// R0 when it can hold the address, otherwise R2.
dravo_address::ParsedAddress unified_address_container(const UnifiedAddress& address, NetworkType network);
// Tesmara (3), Velmont (2), the transparent receiver (0 or 1), then the unknown receivers.
std::vector<std::uint32_t> unified_address_receiver_types(const UnifiedAddress& address);

using Receiver = std::variant<tesmara::TesmaraAddress, velmont_crypto::PaymentAddress, TransparentAddress>;
dravo_address::ParsedAddress single_receiver_address(const Receiver& receiver, NetworkType network, Revision revision);

[[nodiscard]] platform::Result<WalletAddress, AddressConversionError> convert_address_for_network(
    dravo_address::ParsedAddress address, NetworkType wanted);
std::optional<WalletAddress> decode_address_for_network(const WalletNetwork& network, std::string_view text);
std::string encode_address_for_network(const WalletAddress& address, const WalletNetwork& network);
std::string encode_address_string(const UnifiedAddress& address, const WalletNetwork& network);

// JSON-RPC error of an address list: code -8, "Not a valid Dravo address", the failing text as data.
struct AddressListError {
  int code = -8;
  std::string message = "Not a valid Dravo address";
  std::string data;
};
[[nodiscard]] platform::Result<std::vector<WalletAddress>, AddressListError> parse_address_list(
    const std::vector<std::string>& texts, const WalletNetwork& network);

}  // namespace dravo_keys
