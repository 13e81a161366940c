/*
 * Builds the error values of the age code and turns them into text. The larger error types carry a
 * kind and the fields that this kind needs; factories set both together, and the formatting
 * methods switch on kind and read the matching fields. to_string() gives the message for the user,
 * mostly looked up by id through fl(), while debug() gives a structural form with field names and
 * quoted strings. Errors nest: an encryption or key file error can hold a decryption, I/O or
 * plugin error and takes its text from there.
 */
#include "age/error.hpp"

#include <algorithm>

#include "age/messages.hpp"
#include "platform/panic.hpp"

namespace age {
namespace {

// Only the quote and the backslash are escaped: a"b becomes "a\"b". Control characters pass
// through unchanged.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string debug_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + quote(v[i]);
  return out + "]";
}

std::string debug_labels(const Labels& l) { return debug_list(std::vector<std::string>(l.begin(), l.end())); }

std::string io_debug(const IoError& e) {
  // A payload prints its own debug form, unquoted, so an armor error shows as error:
  // LineContainsCr; without a payload the message text is quoted.
  if (e.payload()) return "Custom { kind: " + std::string(age_core::io_error_kind_name(e.kind())) + ", error: " + e.payload()->debug() + " }";
  return "Custom { kind: " + std::string(age_core::io_error_kind_name(e.kind())) + ", error: " + quote(e.to_string()) + " }";
}

// 2^n in decimal digits, for powers beyond the 64-bit number a message argument holds.
std::string power_of_two_text(int n) {
  std::string digits = "1";  // least significant digit first
  for (int i = 0; i < n; ++i) {
    int carry = 0;
    // Doubles the decimal digits in place. From 8, the digit gives 16, so 6 stays and the carry of
    // 1 is appended as the next higher digit: "61", which reads 16 once reversed.
    for (char& d : digits) {
      const int v = (d - '0') * 2 + carry;
      d = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    if (carry) digits.push_back(static_cast<char>('0' + carry));
  }
  return {digits.rbegin(), digits.rend()};
}

// Turns bytes into valid UTF-8, replacing a broken sequence with U+FFFD, since a plugin may put
// any bytes in a stanza body. E2 82 41 becomes one U+FFFD followed by A: the lead byte asks for
// three bytes, 41 is no continuation byte, and k stops at 2.
std::string utf8_lossy(const std::vector<std::uint8_t>& b) {
  std::string out;
  std::size_t i = 0;
  const std::string repl = "\xEF\xBF\xBD";
  while (i < b.size()) {
    unsigned char c = b[i];
    // The lead byte's high bits give the length: 110 means 2, 1110 means 3, 11110 means 4. 0 marks
    // a byte that cannot start a sequence, such as a lone continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= b.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (b[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b[i + k] & 0x3F);
      // Well-formed bits are not enough: overlong forms, surrogates and values above 0x10FFFF are
      // refused too. C0 80 decodes to 0, which is below 0x80, so it is overlong.
      ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
           (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
    }
    if (!ok) {
      out += repl;
      // Skip one byte, plus continuation bytes that belong to this broken sequence.
      std::size_t k = 1;
      while (len > 1 && k < len && i + k < b.size() && (b[i + k] & 0xC0) == 0x80) ++k;
      i += (len > 1 && i + len > b.size()) ? k : (len > 1 ? k : 1);
      continue;
    }
    out.append(reinterpret_cast<const char*>(b.data() + i), len);
    i += len;
  }
  return out;
}

}  // namespace

std::string format_labels(const Labels& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

std::string PluginResolveError::to_string() const {
  if (kind == Kind::InvalidPluginName) return fl("err-invalid-plugin-name", {{"name", name}});
  return fl("err-missing-plugin", {{"plugin_name", name}}) + "\n" + fl("rec-missing-plugin");
}
std::string PluginResolveError::debug() const {
  if (kind == Kind::InvalidPluginName) return "InvalidPluginName { name: " + quote(name) + " }";
  return "MissingPlugin { binary_name: " + quote(name) + " }";
}

std::string PluginDiedError::text() const {
  return fl("err-plugin-died", {{"plugin_name", binary_name}}) + "\n" +
         fl("rec-plugin-died-1", {{"env_var", "AGEDEBUG=plugin"}}) + "\n" + fl("rec-plugin-died-2");
}
std::string PluginDiedError::debug() const { return "PluginDiedError { binary_name: " + quote(binary_name) + " }"; }

// Sets only the fields that Kind::Identity uses; the rest keep their defaults, so check kind
// before reading any other field. The two factories below do the same for their kinds.
AgePluginError AgePluginError::identity(std::string bin, std::string msg) {
  AgePluginError e;
  e.kind = Kind::Identity;
  e.binary_name = std::move(bin);
  e.message = std::move(msg);
  return e;
}
AgePluginError AgePluginError::recipient_error(std::string bin, std::string recipient, std::string msg) {
  AgePluginError e;
  e.kind = Kind::Recipient;
  e.binary_name = std::move(bin);
  e.recipient = std::move(recipient);
  e.message = std::move(msg);
  return e;
}
AgePluginError AgePluginError::other(std::string kind, std::vector<std::string> metadata, std::string msg) {
  AgePluginError e;
  e.kind = Kind::Other;
  e.other_kind = std::move(kind);
  e.metadata = std::move(metadata);
  e.message = std::move(msg);
  return e;
}
// The caller must have checked the tag. The first argument becomes the kind, later ones the
// metadata, and the body the message. Arguments "recipient" and "0" give Kind::Other with
// other_kind "recipient" and metadata "0", not Kind::Recipient.
AgePluginError AgePluginError::from_error_stanza(const age_core::AgeStanza& st) {
  BRELM_ASSERT(st.tag == "error", "from_error_stanza takes an error stanza");
  std::string kind = st.args.empty() ? "unknown" : st.args[0];
  std::vector<std::string> md;
  if (st.args.size() > 1) md.assign(st.args.begin() + 1, st.args.end());
  return other(std::move(kind), std::move(md), utf8_lossy(st.body));
}

std::string AgePluginError::to_string() const {
  switch (kind) {
    case Kind::Identity: return fl("err-plugin-identity", {{"plugin_name", binary_name}, {"message", message}});
    case Kind::Recipient:
      return fl("err-plugin-recipient", {{"plugin_name", binary_name}, {"recipient", recipient}, {"message", message}});
    case Kind::Other: {
      // With other_kind internal, metadata a and message failed, this gives "(internal a) failed";
      // an empty message leaves no trailing space.
      std::string out = "(" + other_kind;
      for (const auto& m : metadata) out += " " + m;
      out += ")";
      if (!message.empty()) out += " " + message;
      return out;
    }
  }
  return {};
}
std::string AgePluginError::debug() const {
  switch (kind) {
    case Kind::Identity: return "Identity { binary_name: " + quote(binary_name) + ", message: " + quote(message) + " }";
    case Kind::Recipient:
      return "Recipient { binary_name: " + quote(binary_name) + ", recipient: " + quote(recipient) +
             ", message: " + quote(message) + " }";
    case Kind::Other:
      return "Other { kind: " + quote(other_kind) + ", metadata: " + debug_list(metadata) + ", message: " + quote(message) + " }";
  }
  return {};
}

// A single error stands alone, with no line break added at the end. Several get a heading and one
// "- " entry each, and the result then ends with a LF.
std::string plugin_errors_text(const std::vector<AgePluginError>& errors) {
  BRELM_ASSERT(!errors.empty(), "a plugin error list is never empty");
  if (errors.size() == 1) return errors[0].to_string();
  std::string out = fl("err-plugin-multiple") + "\n";
  for (const auto& e : errors) out += "- " + e.to_string() + "\n";
  return out;
}

// Wraps the armor error as the payload of an InvalidData I/O error, so that the reader in
// armor.cpp can return it through the ordinary I/O result while its own debug form stays
// reachable. b64 matters only for Kind::Base64.
IoError ArmorReadError::io(Kind k, std::string b64) {
  return IoError(IoErrorKind::InvalidData, std::make_shared<ArmorReadError>(k, std::move(b64)));
}
std::string ArmorReadError::text() const {
  switch (kind) {
    case Kind::Base64: return base64;
    case Kind::InvalidBeginMarker: return "invalid armor begin marker";
    case Kind::InvalidUtf8: return "stream did not contain valid UTF-8";
    case Kind::LineContainsCr: return "line contains CR";
    case Kind::MissingPadding: return "invalid armor (last line is missing padding)";
    case Kind::NotWrappedAt64Chars: return "invalid armor (not wrapped at 64 characters)";
    case Kind::ShortLineInMiddle: return "invalid armor (short line in middle of encoding)";
    case Kind::TrailingGarbage: return "invalid armor (non-whitespace characters after end marker)";
  }
  return {};
}
std::string ArmorReadError::debug() const {
  // Indexed by the numeric value of kind, so the names must stay in the order of the enumerators;
  // a new kind needs its entry at the same position. The same holds for the lists in the debug()
  // methods below.
  static const char* names[] = {"Base64", "InvalidBeginMarker", "InvalidUtf8", "LineContainsCr", "MissingPadding",
                                "NotWrappedAt64Chars", "ShortLineInMiddle", "TrailingGarbage"};
  std::string n = names[static_cast<int>(kind)];
  return kind == Kind::Base64 ? n + "(" + quote(base64) + ")" : n;
}

AgeDecryptError AgeDecryptError::excessive_work(std::uint8_t required, std::uint8_t target) {
  AgeDecryptError e(Kind::ExcessiveWork);
  e.required = required;
  e.target = target;
  return e;
}
AgeDecryptError AgeDecryptError::from_io(IoError io) {
  AgeDecryptError e(Kind::Io);
  e.io = std::move(io);
  return e;
}
AgeDecryptError AgeDecryptError::plugin_errors(std::vector<AgePluginError> errors) {
  AgeDecryptError e(Kind::Plugin);
  e.plugin = std::move(errors);
  return e;
}
AgeDecryptError AgeDecryptError::plugin_resolve(PluginResolveError r) {
  AgeDecryptError e(Kind::PluginResolve);
  e.resolve = std::move(r);
  return e;
}
AgeDecryptError AgeDecryptError::clone() const {
  // The copy's I/O error is replaced by its detached_copy(); the other fields are copied as they
  // are. An error without io is a plain copy.
  AgeDecryptError c = *this;
  if (c.io) c.io = c.io->detached_copy();
  return c;
}

std::string AgeDecryptError::to_string() const {
  switch (kind) {
    case Kind::DecryptionFailed: return fl("err-decryption-failed");
    case Kind::ExcessiveWork:
      return fl("err-excessive-work") + "\n" + fl("rec-excessive-work", {{"duration", [&]() -> platform::FluentValue {
                                                    // Each step of the work factor doubles the scrypt
                                                    // work, and target stands for about one second, so
                                                    // the duration is 2 to the power of the difference.
                                                    // With required 22 and target 18 it is 16. A
                                                    // required value below target is held at 0, giving
                                                    // 1, as a negative shift is undefined.
                                                    const int diff = std::max(0, static_cast<int>(required) - static_cast<int>(target));
                                                    // 1ll << 62 is the largest power of two that a
                                                    // signed 64-bit number holds; from 63 on the digits
                                                    // are made as text. The difference can reach 255,
                                                    // since both factors are 8-bit.
                                                    if (diff < 63) return static_cast<long long>(1ll << diff);
                                                    // The same digits a number would show.
                                                    return power_of_two_text(diff);
                                                  }()}});
    case Kind::InvalidHeader: return fl("err-header-invalid");
    case Kind::InvalidMac: return fl("err-header-mac-invalid");
    // io, like resolve below, is optional: an error built without it prints as an empty string
    // rather than reading an empty optional.
    case Kind::Io: return io ? io->to_string() : std::string();
    case Kind::KeyDecryptionFailed: return fl("err-key-decryption");
    case Kind::NoMatchingKeys: return fl("err-no-matching-keys");
    case Kind::Plugin: return plugin_errors_text(plugin);
    case Kind::PluginResolve: return resolve ? resolve->to_string() : std::string();
    case Kind::UnknownFormat: return fl("err-unknown-format") + "\n" + fl("rec-unknown-format");
  }
  return {};
}

std::string AgeDecryptError::debug() const {
  static const char* names[] = {"DecryptionFailed", "ExcessiveWork", "InvalidHeader", "InvalidMac", "Io",
                                "KeyDecryptionFailed", "NoMatchingKeys", "Plugin", "PluginResolve", "UnknownFormat"};
  std::string n = names[static_cast<int>(kind)];
  switch (kind) {
    case Kind::ExcessiveWork:
      return n + " { required: " + std::to_string(required) + ", target: " + std::to_string(target) + " }";
    case Kind::Io: return n + "(" + (io ? io_debug(*io) : "") + ")";
    case Kind::Plugin: {
      std::string out = n + "([";
      for (std::size_t i = 0; i < plugin.size(); ++i) out += (i ? ", " : "") + plugin[i].debug();
      return out + "])";
    }
    case Kind::PluginResolve: return n + "(" + (resolve ? resolve->debug() : "") + ")";
    default: return n;
  }
}

AgeEncryptError AgeEncryptError::encrypted_identities(AgeDecryptError d) {
  AgeEncryptError e(Kind::EncryptedIdentities);
  e.decrypt = std::move(d);
  return e;
}
// Keeps both label sets in the order given. At least one must be non-empty, which to_string()
// asserts.
AgeEncryptError AgeEncryptError::incompatible(Labels l, Labels r) {
  AgeEncryptError e(Kind::IncompatibleRecipients);
  e.l_labels = std::move(l);
  e.r_labels = std::move(r);
  return e;
}
// The single set goes into l_labels; r_labels stays empty and is not read for this kind.
AgeEncryptError AgeEncryptError::invalid_labels(Labels l) {
  AgeEncryptError e(Kind::InvalidRecipientLabels);
  e.l_labels = std::move(l);
  return e;
}
AgeEncryptError AgeEncryptError::from_io(IoError io) {
  AgeEncryptError e(Kind::Io);
  e.io = std::move(io);
  return e;
}
AgeEncryptError AgeEncryptError::plugin_errors(std::vector<AgePluginError> errors) {
  AgeEncryptError e(Kind::Plugin);
  e.plugin = std::move(errors);
  return e;
}
AgeEncryptError AgeEncryptError::plugin_resolve(PluginResolveError r) {
  AgeEncryptError e(Kind::PluginResolve);
  e.resolve = std::move(r);
  return e;
}

std::string AgeEncryptError::to_string() const {
  switch (kind) {
    case Kind::EncryptedIdentities: return decrypt ? decrypt->to_string() : std::string();
    case Kind::IncompatibleRecipients:
      BRELM_ASSERT(!(l_labels.empty() && r_labels.empty()), "incompatible recipients carry labels");
      // When one side has no labels, the message names only those of the other side, whichever
      // side that is. A set with a against a set with b takes the two-way message below.
      if (l_labels.empty()) return fl("err-incompatible-recipients-oneway", {{"labels", format_labels(r_labels)}});
      if (r_labels.empty()) return fl("err-incompatible-recipients-oneway", {{"labels", format_labels(l_labels)}});
      return fl("err-incompatible-recipients-twoway", {{"left", format_labels(l_labels)}, {"right", format_labels(r_labels)}});
    case Kind::InvalidRecipientLabels: return fl("err-invalid-recipient-labels", {{"labels", format_labels(l_labels)}});
    case Kind::Io: return io ? io->to_string() : std::string();
    case Kind::MissingRecipients: return fl("err-missing-recipients");
    case Kind::MixedRecipientAndPassphrase: return fl("err-mixed-recipient-passphrase");
    case Kind::Plugin: return plugin_errors_text(plugin);
    case Kind::PluginResolve: return resolve ? resolve->to_string() : std::string();
  }
  return {};
}

std::string AgeEncryptError::debug() const {
  static const char* names[] = {"EncryptedIdentities", "IncompatibleRecipients", "InvalidRecipientLabels", "Io",
                                "MissingRecipients", "MixedRecipientAndPassphrase", "Plugin", "PluginResolve"};
  std::string n = names[static_cast<int>(kind)];
  switch (kind) {
    case Kind::EncryptedIdentities: return n + "(" + (decrypt ? decrypt->debug() : "") + ")";
    case Kind::IncompatibleRecipients:
      return n + " { l_labels: " + debug_labels(l_labels) + ", r_labels: " + debug_labels(r_labels) + " }";
    case Kind::InvalidRecipientLabels: return n + "(" + debug_labels(l_labels) + ")";
    case Kind::Io: return n + "(" + (io ? io_debug(*io) : "") + ")";
    case Kind::Plugin: {
      std::string out = n + "([";
      for (std::size_t i = 0; i < plugin.size(); ++i) out += (i ? ", " : "") + plugin[i].debug();
      return out + "])";
    }
    case Kind::PluginResolve: return n + "(" + (resolve ? resolve->debug() : "") + ")";
    default: return n;
  }
}

// Kinds that wrap another error give that error's own text, without naming the file.
std::string KeyFileError::to_string() const {
  switch (kind) {
    case Kind::EncryptedIdentities: return decrypt ? decrypt->to_string() : std::string();
    case Kind::IdentityEncryptedWithoutPassphrase:
      return fl("err-read-identity-encrypted-without-passphrase", {{"filename", filename}});
    case Kind::IdentityNotFound: return fl("err-read-identity-not-found", {{"filename", filename}});
    case Kind::InvalidRecipient: return fl("err-read-invalid-recipient", {{"recipient", recipient}});
    case Kind::InvalidRecipientsFile:
      return fl("err-read-invalid-recipients-file",
                {{"filename", filename}, {"line_number", static_cast<long long>(line_number)}});
    case Kind::Io: return io ? io->to_string() : std::string();
    case Kind::MissingRecipientsFile: return fl("err-read-missing-recipients-file", {{"filename", filename}});
    case Kind::MultipleStdin: return fl("err-read-multiple-stdin");
    case Kind::PluginResolve: return resolve ? resolve->to_string() : std::string();
  }
  return {};
}

// An absent filename means standard input for NoIdentities, which then picks another message,
// while IdentityFileContainsPlugin fills in an empty name.
std::string AgeIdentityFileConvertError::to_string() const {
  switch (kind) {
    case Kind::FailedToWriteOutput: return fl("err-failed-to-write-output", {{"err", io ? io->to_string() : ""}});
    case Kind::IdentityFileContainsPlugin:
      return fl("err-identity-file-contains-plugin", {{"filename", filename.value_or("")}, {"plugin_name", plugin_name}}) +
             "\n" + fl("rec-identity-file-contains-plugin", {{"plugin_name", plugin_name}});
    case Kind::NoIdentities:
      if (filename) return fl("err-no-identities-in-file", {{"filename", *filename}});
      return fl("err-no-identities-in-stdin");
  }
  return {};
}

std::string AgeReadError::to_string() const {
  if (kind == Kind::InvalidRecipient) return fl("err-read-invalid-recipient", {{"recipient", recipient}});
  // Any kind other than InvalidRecipient is taken to be a plugin resolve error.
  return resolve ? resolve->to_string() : std::string();
}

}  // namespace age
