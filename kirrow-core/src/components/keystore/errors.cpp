#include "kirrow_core/keystore/errors.hpp"

#include <array>
#include <sstream>

#include "platform/panic.hpp"

namespace kirrow_core::keystore {

namespace {

struct MessageText {
  std::string_view id;
  std::string_view text;
};

// English texts; a text of two catalogue lines keeps its line break.
constexpr std::array kMessages = {
    MessageText{"err-keystore-missing-recipients", "The wallet has not been set up to store key material securely."},
    MessageText{"rec-keystore-missing-recipients", "Have you run '{$init_cmd}'?"},
    MessageText{"err-keystore-empty-recipients", "No age recipients were derived from the encryption identity file."},
    MessageText{"err-keystore-recipient-indirection",
                "Refusing to store the age recipient entry '{$entry}': '@'-prefixed indirection is not\n"
                "supported in the wallet's recipient set."},
    MessageText{"err-keystore-incorrect-passphrase", "The wallet passphrase entered was incorrect."},
    MessageText{"err-keystore-timeout-too-large", "The requested unlock timeout is too large."},
    MessageText{"err-keystore-already-initialized", "Keystore age recipients already initialized"},
    MessageText{"err-keystore-key-material-mismatch",
                "Decrypted key material does not match the fingerprint it is stored under. The wallet\n"
                "database is corrupted or has been tampered with."},
    MessageText{"err-keystore-no-such-mnemonic", "The wallet holds no mnemonic phrase with seed fingerprint {$seedfp}."},
    MessageText{"err-wallet-locked", "Wallet is locked"},
    MessageText{"err-keystore-prompt-cancelled", "Passphrase entry was cancelled."},
    MessageText{"err-keystore-prompt-timeout", "Passphrase entry timed out."},
    MessageText{"err-keystore-prompt-failed", "Could not ask for the wallet passphrase: {$error}"},
    MessageText{"err-init-identity-not-found",
                "Encryption identity file could not be located at {$path}. An identity can be generated using "
                "generate-encryption-identity."},
    MessageText{"err-init-identity-not-passphrase-encrypted", "{$path} is not encrypted with a passphrase"},
    MessageText{"err-init-path-not-utf8", "{$path} is not currently supported (not UTF-8)"},
    MessageText{"err-init-identity-not-usable", "Identity file at {$path} is not usable: {$error}"},
};

std::string substitute(std::string_view text, const MessageArgs& args) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '$') {
      const auto close = text.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 2, close - i - 2);
        for (const auto& [k, v] : args) {
          if (k == name) {
            out += v;
            break;
          }
        }
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string keystore_message(std::string_view id, const MessageArgs& args) {
  for (const auto& m : kMessages) {
    if (m.id == id) return substitute(m.text, args);
  }
  platform::panic("unknown key-store message id");
}

WalletError keystore_wallet_error(ErrorKind kind, std::string_view id, const MessageArgs& args) {
  return WalletError::literal(kind, keystore_message(id, args));
}

std::string KeyStoreError::debug() const {
  switch (kind_) {
    case Kind::MissingRecipients: return "MissingRecipients";
    case Kind::EmptyRecipients: return "EmptyRecipients";
    case Kind::RecipientIndirection: {
      std::string out = "RecipientIndirection(\"";
      for (char c : detail_) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\")";
    }
    case Kind::IncorrectPassphrase: return "IncorrectPassphrase";
    case Kind::TimeoutTooLarge: return "TimeoutTooLarge";
    case Kind::NoIdentities: return "NoIdentities";
  }
  return "KeyStoreError";
}

void keystore_error_message(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir,
                            std::ostream& out) {
  using K = KeyStoreError::Kind;
  switch (error.kind()) {
    case K::MissingRecipients: {
      if (!datadir) platform::panic("must be set by command before running any code using paths");
      out << keystore_message("err-keystore-missing-recipients") << '\n';
      const std::string init_cmd = "kirrow -d " + datadir->string() + " init-wallet-encryption";
      out << keystore_message("rec-keystore-missing-recipients", {{"init_cmd", init_cmd}});
      return;
    }
    case K::EmptyRecipients: out << keystore_message("err-keystore-empty-recipients"); return;
    case K::RecipientIndirection:
      out << keystore_message("err-keystore-recipient-indirection", {{"entry", error.entry()}});
      return;
    case K::IncorrectPassphrase: out << keystore_message("err-keystore-incorrect-passphrase"); return;
    case K::TimeoutTooLarge: out << keystore_message("err-keystore-timeout-too-large"); return;
    case K::NoIdentities: out << error.entry(); return;
  }
}

std::string keystore_error_text(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir) {
  std::ostringstream out;
  keystore_error_message(error, datadir, out);
  return out.str();
}

WalletError wallet_error_from(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir) {
  ErrorSource source;
  source.type = ErrorSource::Type::Other;
  source.text = keystore_error_text(error, datadir);
  return WalletError::with_source(ErrorKind::Generic, std::move(source));
}

platform::Result<std::vector<std::string>, KeyStoreError> recipient_entries(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') {
      if (line.front() == '@') return platform::err(KeyStoreError::recipient_indirection(std::string(line)));
      out.emplace_back(line);
    }
    if (last) break;
    start = end + 1;
  }
  if (out.empty()) return platform::err(KeyStoreError::empty_recipients());
  return out;
}

}  // namespace kirrow_core::keystore
