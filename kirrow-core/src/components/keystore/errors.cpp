/*
 * Turns keystore failures into text for logs and users, and reads recipient lists, which can fail
 * with two of those errors. For a user-facing error, wallet_error_from takes its text from
 * keystore_error_text, which collects what keystore_error_message writes to a stream; the wording
 * is mostly looked up by message id through i18n. The data directory is passed along the whole
 * chain because one message has to name it.
 */
#include "kirrow_core/keystore/errors.hpp"

#include <sstream>

#include "kirrow_core/i18n/i18n.hpp"
#include "platform/panic.hpp"

namespace kirrow_core::keystore {

std::string keystore_message(std::string_view id, const MessageArgs& args) { return i18n::localize(id, args); }

WalletError keystore_wallet_error(ErrorKind kind, std::string_view id, const MessageArgs& args) {
  return WalletError::literal(kind, keystore_message(id, args));
}

// Gives the untranslated name of the kind. Only RecipientIndirection carries its detail, quoted,
// with quotes and backslashes escaped: @a"b becomes RecipientIndirection("@a\"b").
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

// Writes no line break after the message, so the caller ends the line. The data directory may be
// absent for every kind except MissingRecipients, which panics without it.
void keystore_error_message(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir,
                            std::ostream& out) {
  using K = KeyStoreError::Kind;
  switch (error.kind()) {
    case K::MissingRecipients: {
      if (!datadir) platform::panic("must be set by command before running any code using paths");
      out << keystore_message("err-keystore-missing-recipients") << '\n';
      // The suggested command repeats the data directory in use, so that running it acts on the
      // same wallet.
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
    // The entry is already the complete message here and is written without a lookup.
    case K::NoIdentities: out << error.entry(); return;
  }
}

std::string keystore_error_text(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir) {
  std::ostringstream out;
  keystore_error_message(error, datadir, out);
  return out.str();
}

// The keystore kind does not survive the conversion: the result is always Generic, and only the
// rendered text tells the cases apart.
WalletError wallet_error_from(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir) {
  ErrorSource source;
  source.type = ErrorSource::Type::Other;
  source.text = keystore_error_text(error, datadir);
  return WalletError::with_source(ErrorKind::Generic, std::move(source));
}

// One entry per line, in order and with duplicates kept; blank lines and those starting with # are
// skipped. For example, "# team\n key1 \n" yields just "key1".
platform::Result<std::vector<std::string>, KeyStoreError> recipient_entries(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound is inclusive so that empty text, or the empty piece after a final line break, still
  // gets one pass and leaves through last.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    // Tested after trimming, so an indented # or @ counts as well.
    if (!line.empty() && line.front() != '#') {
      // A single @ line rejects the whole text, and the entries gathered before it are dropped.
      if (line.front() == '@') return platform::err(KeyStoreError::recipient_indirection(std::string(line)));
      out.emplace_back(line);
    }
    if (last) break;
    start = end + 1;
  }
  // Text with nothing but blanks and comments is an error, so a successful result holds at least
  // one entry.
  if (out.empty()) return platform::err(KeyStoreError::empty_recipients());
  return out;
}

}  // namespace kirrow_core::keystore
