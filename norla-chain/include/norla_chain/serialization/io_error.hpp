#pragma once
// I/O errors of byte sources and sinks. The kinds are part of what callers and peers see, so they are a
// closed enumeration; the message is the error's display text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norla_chain {

class SerializationError;

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  AddrInUse,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  Other,
};

// The kind's name as its debug form shows it ("UnexpectedEof").
const char* io_error_kind_name(IoErrorKind kind) noexcept;

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  // Set when a whole serialization error travels inside an I/O error (the wire codec's writer path).
  std::shared_ptr<const SerializationError> source;
  // Operating-system error number, 0 when the error did not come from the system.
  int os_code = 0;

  IoError() = default;
  IoError(IoErrorKind k, std::string msg) : kind(k), message(std::move(msg)) {}

  // The standard short-read error: "failed to fill whole buffer".
  static IoError unexpected_eof();
  // The standard short-write error: "failed to write whole buffer".
  static IoError write_zero();
  // From an errno value: "<strerror text> (os error N)".
  static IoError from_errno(int code);
  // Kind other (or the given kind) carrying the whole serialization error; the text is its display.
  static IoError wrap(const SerializationError& error, IoErrorKind kind = IoErrorKind::Other);

  // Appends " at path \"...\"" to the text, as errors about a named file read.
  IoError with_path(std::string_view path) &&;

  const std::string& to_string() const noexcept { return message; }
  // "Custom { kind: InvalidData, error: \"...\" }" or "Os { code: 2, kind: NotFound, message: \"...\" }".
  std::string debug() const;

  friend bool operator==(const IoError& a, const IoError& b) {
    return a.kind == b.kind && a.message == b.message && a.os_code == b.os_code;
  }
};

IoErrorKind io_error_kind_from_errno(int code) noexcept;

}  // namespace norla_chain
