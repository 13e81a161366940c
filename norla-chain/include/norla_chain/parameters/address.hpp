#pragma once
// Transparent payout addresses of the subsidy rules: founders' slots, funding-stream recipients and
// lockbox disbursements. Kept to what those rules need (kind, network, 20-byte hash, lock script);
// the transaction model's own address type converts from `hash`, `kind` and `network_kind`.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/network_kind.hpp"
#include "norla_chain/serialization/error.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

class PayoutAddress {
 public:
  enum class Kind : std::uint8_t { PayToScriptHash, PayToPublicKeyHash, Tex };

  // The transparent address forms: Base58Check with the two-byte prefixes 1C B8 / 1D 25 (P2PKH
  // main / test), 1C BD / 1C BA (P2SH main / test), or Bech32m "tex" / "raroraro" / "texregtest" for
  // the TEX kind. The error is the address parser's.
  [[nodiscard]] static platform::Result<PayoutAddress, SerializationError> parse(std::string_view text);
  static PayoutAddress from_parts(NetworkKind network, Kind kind, const std::array<std::uint8_t, 20>& hash);

  NetworkKind network_kind() const { return network_; }
  Kind kind() const { return kind_; }
  const std::array<std::uint8_t, 20>& hash() const { return hash_; }
  bool is_tex() const { return kind_ == Kind::Tex; }

  // P2PKH: 76 A9 14 <hash> 88 AC; P2SH: A9 14 <hash> 87. A TEX address pays like P2PKH.
  std::vector<std::uint8_t> lock_script() const;
  // The encoded text form (Base58Check, or Bech32m for TEX).
  std::string to_string() const;

  friend bool operator==(const PayoutAddress&, const PayoutAddress&) = default;
  friend auto operator<=>(const PayoutAddress&, const PayoutAddress&) = default;

 private:
  NetworkKind network_ = NetworkKind::Mainnet;
  Kind kind_ = Kind::PayToScriptHash;
  std::array<std::uint8_t, 20> hash_{};
};

}  // namespace norla_chain::parameters
