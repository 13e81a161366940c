// The one buffered reader of one-shot mode.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "zavi_engine/one_shot.hpp"
#include "io.hpp"

namespace zavi_engine {

using io::os_error;

using platform::err;

std::string input_error::Os::message() const { return os_error(code); }

// Reads only once the buffer is used up. After a success, pos_ == len_ therefore means end of
// input, which is how the callers detect it. The end is remembered in eof_, so the descriptor is
// not read again.
platform::Status<InputError> InputReader::fill() {
  if (pos_ < len_ || eof_) return {};
  ssize_t n;
  do n = ::read(fd_, buf_.data(), buf_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return err(InputError(input_error::Os{errno}));
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  if (n == 0) eof_ = true;
  return {};
}

// The bound includes the newline, which is dropped from the result. With a bound of 5, "abcd\n" is
// returned as "abcd" and "abcde\n" is refused. At most bound + 1 bytes are consumed, and those
// after the newline stay buffered for the next call. Input that ends without a newline is refused
// too.
platform::Result<std::string, InputError> InputReader::read_bounded_line(std::size_t bound) {
  std::string line;
  while (line.size() <= bound) {
    BRELM_TRY_VOID(fill());
    if (pos_ == len_) break;  // end of input
    const std::size_t want = std::min(len_ - pos_, bound + 1 - line.size());
    const auto* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', want);
    const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - start) + 1 : want;
    line.append(reinterpret_cast<const char*>(start), take);
    pos_ += take;
    if (nl) {
      if (line.size() > bound) break;
      line.pop_back();
      return line;
    }
  }
  return err(InputError(input_error::Line{}));
}

// Gathers the bytes over as many refills as it takes. If the input ends early, the front of out
// has already been written.
platform::Status<InputError> InputReader::read_exact(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    BRELM_TRY_VOID(fill());
    if (pos_ == len_) return err(InputError(input_error::UnexpectedEnd{}));
    const std::size_t take = std::min(len_ - pos_, out.size() - got);
    std::memcpy(out.data() + got, buf_.data() + pos_, take);
    // What passed through the buffer may be a seed.
    platform::secure_wipe(buf_.data() + pos_, take);
    pos_ += take;
    got += take;
  }
  return {};
}

// Consumes nothing, but may have to read from the descriptor first. An empty optional means end of
// input.
platform::Result<std::optional<std::uint8_t>, InputError> InputReader::peek() {
  BRELM_TRY_VOID(fill());
  if (pos_ == len_) return std::optional<std::uint8_t>();
  return std::optional<std::uint8_t>(buf_[pos_]);
}

// Keeps the same bound and, on failure, the same consumption as InputReader. The returned view
// points into bytes, so it is valid only as long as they are.
platform::Result<std::string_view, InputError> ByteCursor::read_bounded_line(std::size_t bound) {
  const std::uint8_t* start = bytes.data() + pos;
  const std::size_t window = std::min(remaining(), bound);
  const void* nl = window ? std::memchr(start, '\n', window) : nullptr;  // an empty string may have no data
  if (!nl) {
    pos += std::min(remaining(), bound + 1);
    return err(InputError(input_error::Line{}));
  }
  const auto len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - start);
  pos += len + 1;
  return std::string_view(reinterpret_cast<const char*>(start), len);
}

platform::Status<InputError> ByteCursor::read_exact(std::span<std::uint8_t> out) {
  if (remaining() < out.size()) {
    // A short input is used up entirely and out is left untouched, unlike in InputReader.
    pos = bytes.size();
    return err(InputError(input_error::UnexpectedEnd{}));
  }
  if (!out.empty()) std::memcpy(out.data(), bytes.data() + pos, out.size());
  pos += out.size();
  return {};
}

platform::Result<std::optional<std::uint8_t>, InputError> ByteCursor::peek() const {
  if (remaining() == 0) return std::optional<std::uint8_t>();
  return std::optional<std::uint8_t>(bytes[pos]);
}

}  // namespace zavi_engine
