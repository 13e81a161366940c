#pragma once
// The "public-receipts" operation: which outputs of a public zAVI transfer pay outside parties. Outputs
// back to one of the transfer's own signers are change and are left out.
#include <cstdint>
#include <string>
#include <string_view>

#include "brelm_zavi/payloads.hpp"
#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {

// Why a script's receipts cannot be read.
namespace receipts_error {
struct MissingHeight {
  static constexpr std::string_view kName = "MissingHeight";
  std::string message() const { return "missing next block height"; }
};
struct MissingScript {
  static constexpr std::string_view kName = "MissingScript";
  std::string message() const { return "missing public token script"; }
};
struct ScriptHex {
  static constexpr std::string_view kName = "ScriptHex";
  platform::HexError error;
  std::string message() const { return error.message(); }
};
// The transfer push or its message does not read.
struct TransferWire {
  static constexpr std::string_view kName = "TransferWire";
  brelm_zavi::TransferWireError error{};
  std::string message() const { return brelm_zavi::message(error); }
};
// More outputs than the height allows.
struct OutputCount {
  static constexpr std::string_view kName = "OutputCount";
  std::string message() const { return "unsupported BTC output count at this height"; }
};
// A signer's key that is not a valid compressed secp256k1 key.
struct PublicKey {
  static constexpr std::string_view kName = "PublicKey";
  std::string message() const { return "malformed public key"; }
};
}  // namespace receipts_error
using ReceiptsError =
    platform::ErrorKinds<receipts_error::MissingHeight, receipts_error::MissingScript, receipts_error::ScriptHex,
                         receipts_error::TransferWire, receipts_error::OutputCount, receipts_error::PublicKey>;

// Reads `height` (the next block's) and `relay_payload` (the carrier script as hex) of the request;
// answers an array of ["BTC", tm address, satoshis] in the envelope's output order.
[[nodiscard]] platform::Result<platform::json::JsonValue, ReceiptsError> public_receipts(const Request& r,
                                                                                        std::uint32_t activation_height);

}  // namespace zavi_engine
