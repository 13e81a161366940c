/*
 * Builds the text of a wallet error, from a localised message, a literal one, or a source error.
 * Each factory fills only the fields its variant has. text() returns a non-empty message as it is,
 * and otherwise composes one from the kind and the source.
 */
#include "kirrow_core/database/wallet_error.hpp"

#include <string>

#include "kirrow_core/i18n/i18n.hpp"

namespace kirrow_core {

std::string render_message(std::string_view message_id, const MessageArgs& args) { return i18n::localize(message_id, args); }

std::string error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Generic: break;
    case ErrorKind::Init: return i18n::localize("err-kind-init");
    case ErrorKind::Chain: return i18n::localize("err-kind-chain");
    case ErrorKind::Sync: return i18n::localize("err-kind-sync");
    case ErrorKind::RpcCli: break;
  }
  return i18n::localize("err-kind-generic");
}

WalletError WalletError::localised(ErrorKind kind, std::string_view message_id, MessageArgs args) {
  WalletError e;
  e.kind_ = kind;
  e.message_id_ = std::string(message_id);
  e.message_ = render_message(message_id, args);
  // Moved only after render_message has read the arguments; the other way round the message would
  // be rendered without them.
  e.args_ = std::move(args);
  return e;
}

WalletError WalletError::literal(ErrorKind kind, std::string message) {
  WalletError e;
  e.kind_ = kind;
  e.message_ = std::move(message);
  return e;
}

WalletError WalletError::with_source(ErrorKind kind, ErrorSource source) {
  WalletError e;
  e.kind_ = kind;
  e.source_ = std::move(source);
  return e;
}

std::string WalletError::arg(std::string_view name) const {
  for (const auto& [k, v] : args_) {
    if (k == name) return v;
  }
  // An unknown name and an argument stored as empty text give the same result.
  return {};
}

std::string WalletError::text() const {
  // with_source leaves the message empty, so its errors reach the composed form below: the kind
  // text, then ": " and the source's text.
  if (!message_.empty()) return message_;
  std::string out(error_kind_text(kind_));
  if (source_) out += ": " + source_->text;
  return out;
}

}  // namespace kirrow_core
