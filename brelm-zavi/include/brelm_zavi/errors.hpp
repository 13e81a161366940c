#pragma once
// The one-byte result kinds of zAVI operations.
#include <cstdint>
#include <string>
#include <string_view>

namespace brelm_zavi {

enum class BtcError : std::uint8_t {
  Policy,
  Inactive,
  Expired,
  Amount,
  BitcoinReplay,
  Shape,
  MissingInput,
  Owner,
  Conservation,
  Collision,
};
std::string_view name(BtcError e);
// "BTC: <name>"
std::string message(BtcError e);

// Bytes 0..9 are Asset(inner), then Inactive = 10 ... PrivateCredit = 18.
class BtcSpvError {
 public:
  enum class Kind : std::uint8_t {
    Asset,
    Inactive,
    Policy,
    Frozen,
    Registration,
    Derivation,
    BitcoinHeaders,
    BitcoinDepth,
    BitcoinProof,
    PrivateCredit,
  };
  // Policy; only for containers that need a default value.
  BtcSpvError() : byte_(11) {}
  static BtcSpvError asset(BtcError inner) { return BtcSpvError(static_cast<std::uint8_t>(inner)); }
  static BtcSpvError of(Kind k);
  // None for a byte above 18 (those stand for success).
  static bool from_byte(std::uint8_t b, BtcSpvError& out);

  Kind kind() const { return byte_ < 10 ? Kind::Asset : static_cast<Kind>(byte_ - 9); }
  BtcError asset_error() const { return static_cast<BtcError>(byte_); }  // meaningful for Asset only
  std::uint8_t byte() const { return byte_; }
  // "BTC SPV v2: <name>", with "(<inner>)" after Asset.
  std::string message() const;
  friend bool operator==(BtcSpvError, BtcSpvError) = default;

 private:
  explicit BtcSpvError(std::uint8_t b) : byte_(b) {}
  std::uint8_t byte_;
};

}  // namespace brelm_zavi
