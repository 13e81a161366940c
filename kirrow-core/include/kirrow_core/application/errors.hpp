#pragma once
// How the wallet's errors reach a person: the kind's message, the plain form and the user-facing form
// with its feedback footer, and the builders the commands use.
#include <cstdint>
#include <string>
#include <string_view>

#include "kirrow_core/database/wallet_error.hpp"
#include "kirrow_core/i18n/i18n.hpp"

namespace kirrow_core::application {

// Where the feedback footer and the RPC error texts that carry it send people: the project's own issue
// tracker, as the README names it. The catalogue's err-ux-C pads the footer to this address's length.
inline constexpr std::string_view kIssueTracker = "https://github.com/brelm-project/brelm/issues";

WalletError error_from_kind(ErrorKind kind);
// The text is kept as the error's message (the source in the plain form).
WalletError error_with_message(ErrorKind kind, std::string message);
// A catalogue message rendered now, with its id and arguments kept for callers that branch on them.
WalletError error_localized(ErrorKind kind, std::string_view id, const i18n::Args& args = {});
// An I/O failure: its text, and the errno for callers that branch on it.
WalletError error_from_errno(ErrorKind kind, int err);

std::string error_kind_message(ErrorKind kind);
// The kind's message, then ": " and the message or source when there is one.
std::string wallet_error_display(const WalletError& error);
// The plain form, an empty line and the two bracketed footer lines (the last without a line feed).
std::string format_wallet_error(const WalletError& error);

// Why a proposal breaks the requested privacy policy.
enum class PrivacyPolicyViolation : std::uint8_t {
  NoPrivacyNotAllowed,
  LinkingAddressesNotAllowed,
  FullyTransparentNotAllowed,
  TransparentSenderNotAllowed,
  TransparentRecipientNotAllowed,
  TransparentChangeNotAllowed,
  TransparentReceiverNotAllowed,
  RevealingAmountNotAllowed,  // with the pool's display name
  RevealingReceiverAmountsNotAllowed,
};

// The refusal, and (except for NoPrivacyNotAllowed) the weaker policy that would allow the transaction.
std::string privacy_policy_message(PrivacyPolicyViolation violation, std::string_view pool = {});

}  // namespace kirrow_core::application
