#pragma once
// Minimal blocking I/O for the age layer: I/O errors with a kind, a text and an optional typed payload,
// byte sources, buffered sources and sinks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace age_core {

enum class IoErrorKind {
  Other,
  UnexpectedEof,
  InvalidData,
  WriteZero,
  ConnectionAborted,
  NotFound,
  PermissionDenied,
  BrokenPipe,
  Interrupted,
  InvalidInput,
};

std::string_view io_error_kind_name(IoErrorKind kind);

// Typed content carried by an I/O error (armor errors, the plugin-died report).
class IoErrorPayload {
 public:
  virtual ~IoErrorPayload() = default;
  virtual std::string text() const = 0;
  virtual std::string debug() const = 0;
};

class IoError {
 public:
  IoError() = default;
  IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  IoError(IoErrorKind kind, std::shared_ptr<const IoErrorPayload> payload)
      : kind_(kind), message_(payload->text()), payload_(std::move(payload)) {}
  static IoError from_errno(int errnum);

  IoErrorKind kind() const { return kind_; }
  std::string to_string() const { return payload_ ? payload_->text() : message_; }
  const IoErrorPayload* payload() const { return payload_.get(); }
  template <class P>
  const P* payload_as() const {
    return dynamic_cast<const P*>(payload_.get());
  }
  // A copy with the same kind and text but without the payload object.
  IoError detached_copy() const { return IoError(kind_, to_string()); }

 private:
  IoErrorKind kind_ = IoErrorKind::Other;
  std::string message_;
  std::shared_ptr<const IoErrorPayload> payload_;
};

template <class T>
using IoResult = platform::Result<T, IoError>;
using IoStatus = platform::Status<IoError>;

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means the end of the data (for a non-empty buffer).
  [[nodiscard]] virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

// A source with a view of its buffered bytes.
class BufReader : public Reader {
 public:
  // The buffered bytes, refilled from the source when empty; empty at the end of the data.
  [[nodiscard]] virtual IoResult<std::span<const std::uint8_t>> fill_buf() = 0;
  virtual void consume(std::size_t n) = 0;
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
};

class Writer {
 public:
  virtual ~Writer() = default;
  [[nodiscard]] virtual IoResult<std::size_t> write(std::span<const std::uint8_t> buf) = 0;
  [[nodiscard]] virtual IoStatus flush() { return {}; }
};

// Reads exactly buf.size() bytes ("failed to fill whole buffer" at an early end).
[[nodiscard]] IoStatus read_exact(Reader& r, std::span<std::uint8_t> buf);
// Writes all bytes ("failed to write whole buffer" when the sink takes none).
[[nodiscard]] IoStatus write_all(Writer& w, std::span<const std::uint8_t> buf);
[[nodiscard]] IoStatus write_all(Writer& w, std::string_view text);
// Appends one line (through the next LF, or to the end) to out; returns the bytes appended.
[[nodiscard]] IoResult<std::size_t> read_until_lf(BufReader& r, std::vector<std::uint8_t>& out);
// Reads to the end, appending to out.
[[nodiscard]] IoStatus read_to_end(Reader& r, std::vector<std::uint8_t>& out);

class SliceReader final : public BufReader {
 public:
  explicit SliceReader(std::span<const std::uint8_t> data) : data_(data) {}
  explicit SliceReader(std::string_view text)
      : data_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  IoResult<std::span<const std::uint8_t>> fill_buf() override { return data_.subspan(pos_); }
  void consume(std::size_t n) override { pos_ += n; }
  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// A buffer over any Reader.
class BufferedReader final : public BufReader {
 public:
  BufferedReader(Reader& inner, std::size_t capacity = 8192) : inner_(inner), buf_(capacity) {}
  IoResult<std::span<const std::uint8_t>> fill_buf() override;
  void consume(std::size_t n) override { pos_ += n; }

 private:
  Reader& inner_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

class VecWriter final : public Writer {
 public:
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    out.insert(out.end(), buf.begin(), buf.end());
    return buf.size();
  }
  std::vector<std::uint8_t> out;
};

}  // namespace age_core
