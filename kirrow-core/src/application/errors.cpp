/*
 * Builds WalletError values from a kind plus a message, a localized text or an errno, and turns
 * such errors back into the text a user reads. The two halves meet in the error's message and
 * source: the display functions prefer the message and fall back to the source's text. Wording is
 * looked up by id through i18n::localize, so ids, argument names and the localized texts have to
 * stay in step. A separate function words the refusals for privacy policy violations.
 */
#include "kirrow_core/application/errors.hpp"

#include <cstring>

namespace kirrow_core::application {

WalletError error_from_kind(ErrorKind kind) { return WalletError::literal(kind, {}); }

WalletError error_with_message(ErrorKind kind, std::string message) {
  return WalletError::literal(kind, std::move(message));
}

WalletError error_localized(ErrorKind kind, std::string_view id, const i18n::Args& args) {
  return WalletError::literal(kind, i18n::localize(id, args));
}

// Takes the errno value as an argument, so callers must capture it before another call can
// overwrite it. The number is stored beside its strerror text, which wallet_error_display appends
// when the error has no message.
WalletError error_from_errno(ErrorKind kind, int err) {
  ErrorSource source;
  source.type = ErrorSource::Type::Io;
  source.text = std::strerror(err);
  source.io_errno = err;
  return WalletError::with_source(kind, std::move(source));
}

std::string error_kind_message(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Generic: return i18n::localize("err-kind-generic");
    case ErrorKind::Init: return i18n::localize("err-kind-init");
    case ErrorKind::Chain: return i18n::localize("err-kind-chain");
    case ErrorKind::Sync: return i18n::localize("err-kind-sync");
    case ErrorKind::RpcCli: break;
  }
  // RpcCli leaves the switch by its break and shares the generic wording; wallet_error_display
  // gets here with that kind only when the message is empty.
  return i18n::localize("err-kind-generic");
}

// Joins the kind's text and one detail with ": ". A message wins over a source, so a source's text
// is not shown when both are present; with neither, the kind's text stands alone.
std::string wallet_error_display(const WalletError& error) {
  // The client error's own text stands for the kind.
  if (error.kind() == ErrorKind::RpcCli && !error.message().empty()) return error.message();
  std::string out = error_kind_message(error.kind());
  if (!error.message().empty()) {
    out += ": " + error.message();
  } else if (error.source()) {
    out += ": " + error.source()->text;
  }
  return out;
}

std::string format_wallet_error(const WalletError& error) {
  std::string out = wallet_error_display(error);
  out += "\n\n[ " + i18n::localize("err-ux-A") + " ]\n";
  out += "[ " + i18n::localize("err-ux-B") + ": " + std::string(kIssueTracker) + " " + i18n::localize("err-ux-C") + " ]";
  return out;
}

std::string privacy_policy_message(PrivacyPolicyViolation violation, std::string_view pool) {
  using V = PrivacyPolicyViolation;
  // Both views point at string literals, so an Entry can be returned from the lambda and kept
  // without owning anything.
  struct Entry {
    std::string_view id;
    std::string_view policy;
  };
  // Pairs each violation with its text id and the name of the policy that would permit the
  // operation. Several violations share one policy: recipient, change and receiver all map to
  // AllowRevealedRecipients.
  auto entry = [&]() -> Entry {
    switch (violation) {
      case V::NoPrivacyNotAllowed: return {"err-privpol-no-privacy-not-allowed", {}};
      case V::LinkingAddressesNotAllowed: return {"err-privpol-linking-addrs-not-allowed", "AllowLinkingAccountAddresses"};
      case V::FullyTransparentNotAllowed: return {"err-privpol-fully-transparent-not-allowed", "AllowFullyTransparent"};
      case V::TransparentSenderNotAllowed: return {"err-privpol-transparent-sender-not-allowed", "AllowRevealedSenders"};
      case V::TransparentRecipientNotAllowed:
        return {"err-privpol-transparent-recipient-not-allowed", "AllowRevealedRecipients"};
      case V::TransparentChangeNotAllowed: return {"err-privpol-transparent-change-not-allowed", "AllowRevealedRecipients"};
      case V::TransparentReceiverNotAllowed:
        return {"err-privpol-transparent-receiver-not-allowed", "AllowRevealedRecipients"};
      case V::RevealingAmountNotAllowed: return {"err-privpol-revealing-amount-not-allowed", "AllowRevealedAmounts"};
      case V::RevealingReceiverAmountsNotAllowed:
        return {"err-privpol-revealing-receiver-amounts-not-allowed", "AllowRevealedAmounts"};
    }
    return {"err-privpol-no-privacy-not-allowed", {}};
  }();
  // This text takes the parameter and policy itself, so it returns without the added
  // recommendation that the other violations get.
  if (violation == V::NoPrivacyNotAllowed) {
    return i18n::localize(entry.id, {{"parameter", "privacyPolicy"}, {"policy", "NoPrivacy"}});
  }
  i18n::Args args;
  // Only this text is given a pool; for the other violations the pool argument is ignored.
  if (violation == V::RevealingAmountNotAllowed) args.emplace_back("pool", std::string(pool));
  return i18n::localize(entry.id, args) + " " +
         i18n::localize("rec-privpol-privacy-weakening", {{"parameter", "privacyPolicy"}, {"policy", std::string(entry.policy)}});
}

}  // namespace kirrow_core::application
