#pragma once
// SerializationError: the one error every reader of chain data returns.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/serialization/io_error.hpp"

namespace norla_chain {

// Variant order is fixed: it is also the order of the debug rendering.
enum class SerializationErrorKind : std::uint8_t {
  Io,
  Parse,
  Utf8Error,
  TryFromSliceError,
  TryFromIntError,
  FromHexError,
  Amount,
  BadTransactionBalance,
  Script,
  Opcode,
  Num,
};

const char* serialization_error_kind_name(SerializationErrorKind kind) noexcept;

class SerializationError {
 public:
  // An Io error with the standard short-read error; exists so that error slots can be default-built.
  SerializationError();
  // Wraps an I/O error as Io in a new shared holder; short reads surface this way.
  SerializationError(IoError io);  // NOLINT(google-explicit-constructor): the conversion is the point
  static SerializationError from_shared_io(std::shared_ptr<const IoError> io);

  // A fixed English message naming the broken rule, e.g. "non-canonical CompactSize".
  static SerializationError parse(std::string message);
  // UTF-8 decoding error: valid prefix length and the length of the bad sequence (none when the input ended
  // inside a sequence).
  static SerializationError utf8(std::size_t valid_up_to, std::optional<std::uint8_t> error_len);
  static SerializationError try_from_slice();
  // A count that does not fit the integer form it must take.
  static SerializationError try_from_int();
  // A hexadecimal decoding error, given as the decoder's text ("Odd number of digits", ...).
  static SerializationError from_hex(std::string decoder_text);
  // An amount error: its text and its variant index in the amount module's enumeration.
  static SerializationError amount(std::string text, int code = 0);
  static SerializationError bad_transaction_balance();
  static SerializationError script(std::string text);
  static SerializationError opcode(std::string text);
  static SerializationError num(std::string text);

  SerializationErrorKind kind() const noexcept { return kind_; }
  bool is_parse(std::string_view message) const noexcept {
    return kind_ == SerializationErrorKind::Parse && payload_ == message;
  }
  // The payload's display text (the Parse message, the amount error's text, ...); empty for Io.
  const std::string& payload_text() const noexcept { return payload_; }
  // The shared I/O error of an Io error, else null.
  const std::shared_ptr<const IoError>& io_error() const noexcept { return io_; }
  // The carried amount error's variant index (Amount only).
  int code() const noexcept { return code_; }

  // Display: "io error: ...", "parse error: ...", ...
  std::string message() const;
  // Debug: variant name and payload, e.g. Parse("non-canonical CompactSize").
  std::string debug() const;

  // Conversion to an I/O error: Io gives back its own error when this is the only reference to it, else a
  // new error of the same kind and text; BadTransactionBalance gives invalid data "bad transaction balance:
  // non-zero with no Velmont shielded spends or outputs"; everything else gives invalid data with the
  // payload's text.
  IoError into_io_error() &&;
  IoError to_io_error() const&;

  friend bool operator==(const SerializationError& a, const SerializationError& b);

 private:
  SerializationErrorKind kind_ = SerializationErrorKind::Io;
  int code_ = 0;
  std::string payload_;
  std::shared_ptr<const IoError> io_;
};

}  // namespace norla_chain
