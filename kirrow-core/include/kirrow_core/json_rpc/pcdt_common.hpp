#pragma once
// What the PCDT methods share: the Base64 parameter form with its size limit, the result encoding, the
// wallet's proprietary fields read back from a PCDT that came from outside, the privacy-policy
// acknowledgement, and the one table that turns a failed PCDT operation into a legacy error object.
//
// PCDTs carry secrets (binding keys, randomisers): neither a PCDT nor its Base64 text is ever logged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dravo_client_backend/privacy_policy.hpp"
#include "dravo_protocol/network.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

using platform::jsonrpc::ErrorObject;
using dravo_client_backend::PrivacyPolicy;

// The largest accepted length of the Base64 text itself.
inline constexpr std::size_t kMaxPcdtParameterLength = 10'485'760;

inline constexpr std::string_view kProposalInfoKey = "dravo_client_backend:proposal_info";
inline constexpr std::string_view kPrivacyPolicyKey = "kirrow.v1.privacy_policy";
inline constexpr std::string_view kSeedFingerprintKey = "kirrow.v1.seed_fingerprint";
inline constexpr std::string_view kAccountIndexKey = "kirrow.v1.account_index";
inline constexpr std::string_view kScopeKey = "kirrow.v1.scope";
inline constexpr std::string_view kAddressIndexKey = "kirrow.v1.address_index";

// A failed PCDT operation; `error` is the library failure's debug form (not translated).
struct PcdtOpError {
  enum class Kind : std::uint8_t {
    Parse,
    Serialize,
    Combine,
    ProveVelmont,
    ProveTesmara,
    FinalizeSpends,
    Extract,
    SignerInit,
    RecordSigningHints,
    TaskFailed,
  };
  Kind kind = Kind::Parse;
  std::string error;
  std::string task;  // TaskFailed only: "pcdt_prove" or "pcdt_extract"
};
ErrorObject pcdt_error_message(const PcdtOpError& e);

// "NotPcdt", "TooShort", "UnknownVersion(3)", "Invalid(...)", "MissingRequiredField(\"...\")".
std::string parse_error_debug(const pcdt::PcdtParseError& e);

// The size limit before any decoding (-8), then Base64 (-22), then the PCDT (-22).
[[nodiscard]] platform::Result<pcdt::Pcdt, ErrorObject> pcdt_from_base64(std::string_view text);
// Standard padded Base64 of the serialised PCDT.
[[nodiscard]] platform::Result<std::string, ErrorObject> pcdt_to_base64(const pcdt::Pcdt& pcdt);

struct SigningHints {
  std::array<std::uint8_t, 32> seed_fingerprint{};
  std::uint32_t account_index = 0;
  friend bool operator==(const SigningHints&, const SigningHints&) = default;
};
// None unless both entries are there; then the fingerprint's length is checked before the index's.
[[nodiscard]] platform::Result<std::optional<SigningHints>, ErrorObject> read_signing_hints(
    const pcdt::ProprietaryMap& global);

// What the transaction the PCDT describes reveals on chain, by the step rule over its own contents:
// transparent inputs (and how many addresses they spend from), transparent outputs, and value crossing
// between shielded pools (more than one pool with a non-zero value balance).
PrivacyPolicy revealed_privacy_policy(const pcdt::Pcdt& pcdt);

// The acknowledged policy must allow both what the PCDT reveals and, when the creator recorded one, the
// recorded policy. A record that is not one of the seven names is refused.
[[nodiscard]] platform::Status<ErrorObject> check_recorded_policy(const pcdt::Pcdt& pcdt, PrivacyPolicy acknowledged);

// pcdt_inspect's description: what the creator recorded, nothing verified; malformed hints and a
// non-UTF-8 policy only leave their members out.
platform::json::JsonValue inspect_result(const dravo_protocol::WalletNetwork& network, const pcdt::Pcdt& p);

}  // namespace kirrow_core::json_rpc::pcdt_methods
