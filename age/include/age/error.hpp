/*
 * Describes failures as values, mostly a kind enumerator beside fields that matter only for
 * certain kinds, so code that handles an error looks at the kind first. The types nest: plugin,
 * plugin lookup and I/O errors sit inside the decryption error, which in turn can sit inside the
 * encryption and key file errors. Two classes are instead payloads carried within an I/O error, so
 * that a plugin's death or malformed armor can pass through interfaces that report nothing but I/O
 * errors.
 */
#pragma once
// The error types of the age layer and their (localised) texts.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "age_core/format.hpp"
#include "age_core/io.hpp"

namespace age {

using age_core::IoError;
using age_core::IoErrorKind;
using Labels = std::set<std::string>;

// Labels is an ordered set, so walking it does not depend on insertion order: inserting "b", "a",
// "b" leaves "a", "b".
std::string format_labels(const Labels& labels);

struct PluginResolveError {
  enum class Kind { InvalidPluginName, MissingPlugin } kind = Kind::MissingPlugin;
  std::string name;  // InvalidPluginName: the name; MissingPlugin: the binary name
  // The braces fill members in declaration order, so kind must stay first and name second.
  static PluginResolveError invalid_name(std::string n) { return {Kind::InvalidPluginName, std::move(n)}; }
  static PluginResolveError missing(std::string binary) { return {Kind::MissingPlugin, std::move(binary)}; }
  std::string to_string() const;
  std::string debug() const;
  friend bool operator==(const PluginResolveError&, const PluginResolveError&) = default;
};

// Payload of an I/O error of kind connection aborted: the plugin's output ended mid-conversation.
class PluginDiedError final : public age_core::IoErrorPayload {
 public:
  // Inside the parentheses the name means the parameter, which hides the member, so the member is
  // initialised from the argument and not from itself.
  explicit PluginDiedError(std::string binary_name) : binary_name(std::move(binary_name)) {}
  std::string text() const override;
  std::string debug() const override;
  std::string binary_name;
};

struct AgePluginError {
  enum class Kind { Identity, Recipient, Other } kind = Kind::Other;
  std::string binary_name;  // Identity, Recipient
  std::string recipient;    // Recipient
  std::string other_kind;   // Other
  std::vector<std::string> metadata;  // Other
  std::string message;
  static AgePluginError identity(std::string bin, std::string msg);
  static AgePluginError recipient_error(std::string bin, std::string recipient, std::string msg);
  static AgePluginError other(std::string kind, std::vector<std::string> metadata, std::string msg);
  // Has no enumerator of its own: it is told apart by the kind text "internal", with empty
  // metadata.
  static AgePluginError internal(std::string msg) { return other("internal", {}, std::move(msg)); }
  // From an "error" stanza: kind = first argument or "unknown", metadata = the rest, message = body.
  static AgePluginError from_error_stanza(const age_core::AgeStanza& stanza);
  std::string to_string() const;
  std::string debug() const;
  // Compares every field, message and metadata order included, so the same failure worded
  // differently is unequal.
  friend bool operator==(const AgePluginError&, const AgePluginError&) = default;
};

std::string plugin_errors_text(const std::vector<AgePluginError>& errors);

class ArmorReadError final : public age_core::IoErrorPayload {
 public:
  enum class Kind {
    Base64, InvalidBeginMarker, InvalidUtf8, LineContainsCr, MissingPadding, NotWrappedAt64Chars,
    ShortLineInMiddle, TrailingGarbage
  };
  explicit ArmorReadError(Kind k, std::string base64_text = {}) : kind(k), base64(std::move(base64_text)) {}
  // Returns an IoError so that a format fault can leave through a reader's ordinary error type,
  // while the payload keeps the exact kind.
  static IoError io(Kind k, std::string base64_text = {});
  std::string text() const override;
  std::string debug() const override;
  Kind kind;
  std::string base64;
};

struct AgeDecryptError {
  enum class Kind {
    DecryptionFailed, ExcessiveWork, InvalidHeader, InvalidMac, Io, KeyDecryptionFailed, NoMatchingKeys,
    Plugin, PluginResolve, UnknownFormat
  } kind = Kind::DecryptionFailed;
  // Scrypt work factors are base-two logarithms of the cost, so required 22 against target 18
  // means 2^4 = 16 times the work.
  std::uint8_t required = 0, target = 0;  // ExcessiveWork
  std::optional<IoError> io;
  std::vector<AgePluginError> plugin;
  std::optional<PluginResolveError> resolve;

  AgeDecryptError() = default;
  // Not explicit, so a bare Kind converts where this error is expected. It sets nothing else:
  // Kind::Io given here leaves io empty, which is why kinds with data have the factories below.
  AgeDecryptError(Kind k) : kind(k) {}
  static AgeDecryptError excessive_work(std::uint8_t required, std::uint8_t target);
  static AgeDecryptError from_io(IoError e);
  static AgeDecryptError plugin_errors(std::vector<AgePluginError> errors);
  static AgeDecryptError plugin_resolve(PluginResolveError e);
  // A copy whose I/O error keeps its kind and text but not its payload object.
  AgeDecryptError clone() const;
  std::string to_string() const;
  std::string debug() const;
};

struct AgeEncryptError {
  enum class Kind {
    EncryptedIdentities, IncompatibleRecipients, InvalidRecipientLabels, Io, MissingRecipients,
    MixedRecipientAndPassphrase, Plugin, PluginResolve
  } kind = Kind::MissingRecipients;
  // Held by value, so AgeDecryptError must stay fully defined above this struct.
  std::optional<AgeDecryptError> decrypt;  // EncryptedIdentities
  Labels l_labels, r_labels;               // IncompatibleRecipients; InvalidRecipientLabels uses l_labels
  std::optional<IoError> io;
  std::vector<AgePluginError> plugin;
  std::optional<PluginResolveError> resolve;

  AgeEncryptError() = default;
  // Converts implicitly and sets the kind alone, as in AgeDecryptError; Kind::Plugin given here
  // has an empty error list.
  AgeEncryptError(Kind k) : kind(k) {}
  static AgeEncryptError encrypted_identities(AgeDecryptError e);
  static AgeEncryptError incompatible(Labels l, Labels r);
  static AgeEncryptError invalid_labels(Labels l);
  static AgeEncryptError from_io(IoError e);
  static AgeEncryptError plugin_errors(std::vector<AgePluginError> errors);
  static AgeEncryptError plugin_resolve(PluginResolveError e);
  std::string to_string() const;
  std::string debug() const;
};

// Errors of reading identity and recipient files.
struct KeyFileError {
  // There are no factories here: whoever creates the error sets the kind and its matching fields,
  // since a default value is Io with an empty io.
  enum class Kind {
    EncryptedIdentities, IdentityEncryptedWithoutPassphrase, IdentityNotFound, InvalidRecipient,
    InvalidRecipientsFile, Io, MissingRecipientsFile, MultipleStdin, PluginResolve
  } kind = Kind::Io;
  std::optional<AgeDecryptError> decrypt;
  std::string filename, recipient;
  std::size_t line_number = 0;
  std::optional<IoError> io;
  std::optional<PluginResolveError> resolve;
  std::string to_string() const;
};

struct AgeIdentityFileConvertError {
  enum class Kind { FailedToWriteOutput, IdentityFileContainsPlugin, NoIdentities } kind = Kind::NoIdentities;
  std::optional<IoError> io;
  // Optional, so that having no file name stays distinct from an empty one, as in AgeIdentityFile.
  std::optional<std::string> filename;
  std::string plugin_name;
  std::string to_string() const;
};

// Errors of turning recipient strings into recipients.
struct AgeReadError {
  enum class Kind { InvalidRecipient, PluginResolve } kind = Kind::InvalidRecipient;
  std::string recipient;
  // Keeps the whole lookup error, so the caller can still tell an invalid plugin name from a
  // missing program.
  std::optional<PluginResolveError> resolve;
  std::string to_string() const;
};

}  // namespace age
