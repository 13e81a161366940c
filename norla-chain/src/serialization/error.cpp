/*
 * Builds, compares and renders I/O errors and serialization errors, which can each hold the other.
 * A serialization error carries either a shared I/O error, for the Io kind, or a text payload; the
 * payload factories start from parse, which drops the I/O error, and then overwrite the kind. The
 * message text puts a prefix for the kind before the payload, while the debug text shows the
 * kind's name and quoted contents. Going back to an I/O error either returns the held one or makes
 * a new one from kind and text.
 */
#include <cerrno>
#include <cstring>

#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io_error.hpp"

namespace norla_chain {

namespace {
// Escapes just the double quote and the backslash; control characters and non-ASCII bytes pass
// through unchanged.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}
}  // namespace

const char* io_error_kind_name(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return "Other";
}

// Both permission codes fold into one kind, and a code not listed here, 0 included, becomes Other.
// from_errno keeps the exact number beside the kind.
IoErrorKind io_error_kind_from_errno(int code) noexcept {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    default: return IoErrorKind::Other;
  }
}

IoError IoError::unexpected_eof() { return IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }
IoError IoError::write_zero() { return IoError(IoErrorKind::WriteZero, "failed to write whole buffer"); }

IoError IoError::from_errno(int code) {
  // The number is part of the text as well: code 2 ends in " (os error 2)".
  IoError e(io_error_kind_from_errno(code), std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
  // A non-zero os_code is what makes debug choose the Os form.
  e.os_code = code;
  return e;
}

// Stores a copy of the error as the source, so the caller's object may go away; the new message is
// the prefixed text of that error.
IoError IoError::wrap(const SerializationError& error, IoErrorKind kind) {
  IoError e(kind, error.message());
  e.source = std::make_shared<const SerializationError>(error);
  return e;
}

// Callable on a temporary or a moved error only: it appends to the message in place and moves the
// whole object out, so kind, os_code and source survive.
IoError IoError::with_path(std::string_view path) && {
  message += " at path ";
  message += quoted(path);
  return std::move(*this);
}

std::string IoError::debug() const {
  // Zero stands for an error that did not come from the system, which is shown in the Custom form.
  if (os_code != 0)
    return "Os { code: " + std::to_string(os_code) + ", kind: " + io_error_kind_name(kind) +
           ", message: " + quoted(message) + " }";
  return std::string("Custom { kind: ") + io_error_kind_name(kind) + ", error: " + quoted(message) + " }";
}

const char* serialization_error_kind_name(SerializationErrorKind kind) noexcept {
  switch (kind) {
    case SerializationErrorKind::Io: return "Io";
    case SerializationErrorKind::Parse: return "Parse";
    case SerializationErrorKind::Utf8Error: return "Utf8Error";
    case SerializationErrorKind::TryFromSliceError: return "TryFromSliceError";
    case SerializationErrorKind::TryFromIntError: return "TryFromIntError";
    case SerializationErrorKind::FromHexError: return "FromHexError";
    case SerializationErrorKind::Amount: return "Amount";
    case SerializationErrorKind::BadTransactionBalance: return "BadTransactionBalance";
    case SerializationErrorKind::Script: return "Script";
    case SerializationErrorKind::Opcode: return "Opcode";
    case SerializationErrorKind::Num: return "Num";
  }
  return "Io";
}

// A default error holds an end-of-input I/O error. from_shared_io starts here and swaps the
// pointer, and parse starts here and clears it.
SerializationError::SerializationError() : io_(std::make_shared<const IoError>(IoError::unexpected_eof())) {}

SerializationError::SerializationError(IoError io)
    : kind_(SerializationErrorKind::Io), io_(std::make_shared<const IoError>(std::move(io))) {}

// Shares the pointer without copying the error. It must not be null, because message, debug and
// the comparison dereference it for the Io kind.
SerializationError SerializationError::from_shared_io(std::shared_ptr<const IoError> io) {
  SerializationError e;
  e.io_ = std::move(io);
  return e;
}

SerializationError SerializationError::parse(std::string message) {
  SerializationError e;
  e.kind_ = SerializationErrorKind::Parse;
  e.payload_ = std::move(message);
  // Payload kinds hold no I/O error; the factories below inherit this by starting from parse.
  e.io_.reset();
  return e;
}

// With an error length of 1 at index 3 the text is "invalid utf-8 sequence of 1 bytes from index
// 3". No length means the input ended inside a character, giving "incomplete utf-8 byte sequence
// from index 3".
SerializationError SerializationError::utf8(std::size_t valid_up_to, std::optional<std::uint8_t> error_len) {
  SerializationError e = parse(
      error_len ? "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
                      std::to_string(valid_up_to)
                : "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to));
  e.kind_ = SerializationErrorKind::Utf8Error;
  return e;
}

SerializationError SerializationError::try_from_slice() {
  SerializationError e = parse("could not convert slice to array");
  e.kind_ = SerializationErrorKind::TryFromSliceError;
  return e;
}

SerializationError SerializationError::try_from_int() {
  SerializationError e = parse("out of range integral type conversion attempted");
  e.kind_ = SerializationErrorKind::TryFromIntError;
  return e;
}

SerializationError SerializationError::from_hex(std::string decoder_text) {
  SerializationError e = parse(std::move(decoder_text));
  e.kind_ = SerializationErrorKind::FromHexError;
  return e;
}

SerializationError SerializationError::amount(std::string text, int code) {
  SerializationError e = parse(std::move(text));
  e.kind_ = SerializationErrorKind::Amount;
  // The code takes part in equality but is printed by neither message nor debug, so two errors
  // with the same text can still differ.
  e.code_ = code;
  return e;
}

SerializationError SerializationError::bad_transaction_balance() {
  // The payload stays empty because message and to_io_error each supply fixed text for this kind.
  SerializationError e = parse("");
  e.kind_ = SerializationErrorKind::BadTransactionBalance;
  return e;
}

SerializationError SerializationError::script(std::string text) {
  SerializationError e = parse(std::move(text));
  e.kind_ = SerializationErrorKind::Script;
  return e;
}
SerializationError SerializationError::opcode(std::string text) {
  SerializationError e = parse(std::move(text));
  e.kind_ = SerializationErrorKind::Opcode;
  return e;
}
SerializationError SerializationError::num(std::string text) {
  SerializationError e = parse(std::move(text));
  e.kind_ = SerializationErrorKind::Num;
  return e;
}

std::string SerializationError::message() const {
  switch (kind_) {
    case SerializationErrorKind::Io: return "io error: " + io_->message;
    case SerializationErrorKind::Parse: return "parse error: " + payload_;
    case SerializationErrorKind::Utf8Error: return "string was not UTF-8: " + payload_;
    case SerializationErrorKind::TryFromSliceError: return "slice was the wrong length: " + payload_;
    case SerializationErrorKind::TryFromIntError: return "CompactSize too large: " + payload_;
    case SerializationErrorKind::FromHexError: return "string was not hex: " + payload_;
    case SerializationErrorKind::Amount: return "input couldn't be parsed as a drib `Amount`: " + payload_;
    case SerializationErrorKind::BadTransactionBalance:
      return "transaction balance is non-zero but doesn't have Velmont shielded spends or outputs";
    case SerializationErrorKind::Script: return "script error: " + payload_;
    case SerializationErrorKind::Opcode: return "script opcode error: " + payload_;
    case SerializationErrorKind::Num: return "script number error: " + payload_;
  }
  return payload_;
}

std::string SerializationError::debug() const {
  const std::string name = serialization_error_kind_name(kind_);
  switch (kind_) {
    case SerializationErrorKind::Io: return name + "(" + io_->debug() + ")";
    case SerializationErrorKind::BadTransactionBalance: return name;
    // Amount is shown as a struct with a named field, BadTransactionBalance as a bare name, and
    // the others as a name around one value.
    case SerializationErrorKind::Amount: return name + " { source: " + quoted(payload_) + " }";
    default: return name + "(" + quoted(payload_) + ")";
  }
}

IoError SerializationError::into_io_error() && {
  // The only holder takes the error itself (system code and source included); while a copy still shares
  // it, a new error with the same kind and text.
  if (kind_ == SerializationErrorKind::Io && io_.use_count() == 1) return *io_;
  return to_io_error();
}

// Leaves this error intact. An Io error keeps just its kind and message here, losing os_code and
// source. Other payload kinds become InvalidData with the bare payload as message and a copy of
// this error as source, so the prefixed text is still reachable through the source.
IoError SerializationError::to_io_error() const& {
  if (kind_ == SerializationErrorKind::Io) return IoError(io_->kind, io_->message);
  if (kind_ == SerializationErrorKind::BadTransactionBalance)
    return IoError(IoErrorKind::InvalidData, "bad transaction balance: non-zero with no Velmont shielded spends or outputs");
  IoError e(IoErrorKind::InvalidData, payload_);
  e.source = std::make_shared<const SerializationError>(*this);
  return e;
}

// Kinds are compared first, so io_ is dereferenced only when both sides are Io. The I/O errors are
// compared by kind and text, not by pointer; differences in os_code or source do not count.
bool operator==(const SerializationError& a, const SerializationError& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == SerializationErrorKind::Io) return a.io_->kind == b.io_->kind && a.io_->message == b.io_->message;
  return a.payload_ == b.payload_ && a.code_ == b.code_;
}

}  // namespace norla_chain
