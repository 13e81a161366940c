#pragma once
// The wallet's record of whom a PCDT output pays, kept in the output's proprietary map, and its reading
// from the actions of an action section together with the note each action creates.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_address/parse.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "tesmara/note.hpp"

namespace pcdt {

inline constexpr const char* kOutputInfoKey = "dravo_client_backend:output_info";

struct OutputRecipientInfo {
  enum class Kind : std::uint8_t { External = 0, EphemeralTransparent = 1, InternalShielded = 2, InternalTransparent = 3 };
  Kind kind = Kind::External;
  std::optional<std::array<std::uint8_t, 16>> account;  // the account's UUID, for every kind but External
  friend bool operator==(const OutputRecipientInfo&, const OutputRecipientInfo&) = default;
};

// The compact form: the variant index as a u32 variable-length integer, then 16 raw bytes for variants
// 1 to 3; bytes after it are ignored. The error is the decoder's failure.
[[nodiscard]] platform::Result<OutputRecipientInfo, DecodeFailure> decode_output_recipient_info(std::span<const std::uint8_t> bytes);
Bytes encode_output_recipient_info(const OutputRecipientInfo& info);

struct ActionOutputInfo {
  OutputRecipientInfo recipient_info;
  std::optional<dravo_address::ParsedAddress> user_address;
  tesmara::Note note;
};

// Why the walk over the actions' output records stops; `detail` is the parser's or decoder's text.
namespace action_output_info_error {
struct InvalidUserAddress {
  static constexpr std::string_view kName = "InvalidUserAddress";
  std::string detail;
  std::string message() const { return "Invalid user_address: " + detail; }
  std::string debug() const { return "InvalidUserAddress(\"" + detail + "\")"; }
};
struct UndecodableRecipientInfo {
  static constexpr std::string_view kName = "UndecodableRecipientInfo";
  std::string detail;
  std::string message() const {
    return "Failed to decode the proprietary output info with the compact encoding: " + detail;
  }
  std::string debug() const { return "UndecodableRecipientInfo(\"" + detail + "\")"; }
};
}  // namespace action_output_info_error

using ActionOutputInfoError = platform::ErrorKinds<action_output_info_error::InvalidUserAddress,
                                                   action_output_info_error::UndecodableRecipientInfo>;

// One entry per action, in order: a record when the action has both a recipient record and a note that
// can be rebuilt, else none, so that an entry's position is its action index. An unparseable user address
// or recipient record ends the walk.
[[nodiscard]] platform::Result<std::vector<std::optional<ActionOutputInfo>>, ActionOutputInfoError> read_action_output_infos(
    const std::vector<PcdtAction>& actions, std::uint8_t note_version);

}  // namespace pcdt
