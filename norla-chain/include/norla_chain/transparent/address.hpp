#pragma once
// Transparent addresses: P2SH, P2PKH (Base58Check with two-byte prefixes) and Tex (Bech32m).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/parameters/network_kind.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_chain::transparent {

using parameters::NetworkKind;

struct TransparentAddress {
  enum class Kind : std::uint8_t { PayToScriptHash, PayToPublicKeyHash, Tex };
  Kind kind = Kind::PayToPublicKeyHash;
  NetworkKind network_kind = NetworkKind::Mainnet;
  std::array<std::uint8_t, 20> hash{};

  std::string to_string() const;
  // TransparentAddress { network_kind: Mainnet, pub_key_hash: "..." }
  std::string debug() const;
  friend bool operator==(const TransparentAddress&, const TransparentAddress&) = default;
};

[[nodiscard]] platform::Result<TransparentAddress, SerializationError> transparent_address_from_str(std::string_view text);
// The P2PKH or P2SH address an output's script pays to; `mainnet` selects the network kind.
std::optional<TransparentAddress> transparent_address_from_lock_script(const Output& output, bool mainnet);
std::optional<TransparentAddress> transparent_address_from_lock_script(const Output& output,
                                                                       const parameters::Network& network);
// The standard lock script of a P2PKH or P2SH address; none for Tex.
std::optional<Script> lock_script_for(const TransparentAddress& address);

// A parsed payment address as the RPC address methods hold it.
struct ParsedAddress {
  enum class Kind : std::uint8_t { Transparent, Velmont, Unified };
  Kind kind = Kind::Transparent;
  TransparentAddress transparent;           // Transparent
  NetworkKind network_kind = NetworkKind::Mainnet;  // Velmont and Unified
  std::array<std::uint8_t, 43> velmont{};  // Velmont: diversifier (11) then transmission key (32)
};

// The single payment-address text: the transparent text, or the Velmont Bech32 text with the
// address's own network prefix ("zs", "brelmvelmont", "zregtestvelmont"); none for a unified address.
std::optional<std::string> payment_address(const ParsedAddress& address);

// Codecs used by the address forms.
std::string base58check_encode(std::span<const std::uint8_t> payload);
std::optional<std::vector<std::uint8_t>> base58check_decode(std::string_view text);
std::string bech32m_encode(std::string_view hrp, std::span<const std::uint8_t> data8);
std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> data8);
// Accepts the Bech32 and the Bech32m checksum; texts up to 1,023 characters.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> bech32_decode_any(std::string_view text);

}  // namespace norla_chain::transparent
