/*
 * Provides byte-stream helpers: errors sorted by kind, plus loops that turn single reads and
 * writes into whole-buffer, whole-line or whole-stream operations. The loops retry on Interrupted
 * and hand other errors to the caller. Buffered reading goes in two steps: fill_buf shows the
 * bytes at hand, then consume moves past the ones used. A read of zero bytes into a non-empty
 * buffer means the end of input.
 */
#include "age_core/io.hpp"

#include "platform/secure.hpp"
#include "platform/wipe.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace age_core {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::InvalidInput: return "InvalidInput";
  }
  return "Other";
}

IoError IoError::from_errno(int e) {
  IoErrorKind k = IoErrorKind::Other;
  switch (e) {
    case ENOENT: k = IoErrorKind::NotFound; break;
    case EACCES: case EPERM: k = IoErrorKind::PermissionDenied; break;
    case EPIPE: k = IoErrorKind::BrokenPipe; break;
    case EINTR: k = IoErrorKind::Interrupted; break;
    default: break;
  }
  return IoError(k, std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
}

// Copies at most what one fill_buf call exposes, so a short count is normal: with 3 bytes buffered
// and room for 10 it returns 3. For a non-empty buf, 0 means the end of input.
IoResult<std::size_t> BufReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  auto avail = fill_buf();
  if (!avail.ok()) return platform::err(std::move(avail).error());
  std::size_t n = std::min(buf.size(), avail->size());
  std::copy_n(avail->begin(), n, buf.begin());
  consume(n);
  return n;
}

IoResult<std::span<const std::uint8_t>> BufferedReader::fill_buf() {
  // Refill only once all earlier bytes are consumed, since the read overwrites buf_ and with it
  // any span handed out before. At the end of input end_ becomes 0, so the span is empty and a
  // later call asks the inner reader again.
  if (pos_ >= end_) {
    while (true) {
      auto r = inner_.read(buf_);
      if (!r.ok()) {
        if (r.error().kind() == IoErrorKind::Interrupted) continue;
        return platform::err(std::move(r).error());
      }
      pos_ = 0;
      end_ = *r;
      break;
    }
  }
  return std::span<const std::uint8_t>(buf_).subspan(pos_, end_ - pos_);
}

IoStatus read_exact(Reader& r, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = r.read(buf.subspan(got));
    if (!n.ok()) {
      if (n.error().kind() == IoErrorKind::Interrupted) continue;
      return platform::err(std::move(n).error());
    }
    if (*n == 0) return platform::err(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    got += *n;
  }
  return {};
}

IoStatus write_all(Writer& w, std::span<const std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = w.write(buf.subspan(done));
    if (!n.ok()) {
      if (n.error().kind() == IoErrorKind::Interrupted) continue;
      return platform::err(std::move(n).error());
    }
    if (*n == 0) return platform::err(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    done += *n;
  }
  return {};
}

IoStatus write_all(Writer& w, std::string_view text) {
  return write_all(w, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Appends up to and including the next LF and returns the number of bytes added. With "ab\ncd"
// buffered it adds 3 bytes and leaves "cd". A last line without LF is returned as it stands, so
// only a result of 0 means nothing was left.
IoResult<std::size_t> read_until_lf(BufReader& r, std::vector<std::uint8_t>& out) {
  std::size_t total = 0;
  while (true) {
    auto avail = r.fill_buf();
    if (!avail.ok()) {
      if (avail.error().kind() == IoErrorKind::Interrupted) continue;
      return platform::err(std::move(avail).error());
    }
    if (avail->empty()) return total;
    auto it = std::find(avail->begin(), avail->end(), std::uint8_t{'\n'});
    bool found = it != avail->end();
    std::size_t n = found ? static_cast<std::size_t>(it - avail->begin()) + 1 : avail->size();
    // Copy before consume: the span points into the reader's own buffer.
    out.insert(out.end(), avail->begin(), avail->begin() + n);
    r.consume(n);
    total += n;
    if (found) return total;
  }
}

IoStatus read_to_end(Reader& r, std::vector<std::uint8_t>& out) {
  std::uint8_t buf[8192];
  const platform::WipeOnExit wipe(buf);
  while (true) {
    auto n = r.read(buf);
    if (!n.ok()) {
      if (n.error().kind() == IoErrorKind::Interrupted) continue;
      return platform::err(std::move(n).error());
    }
    if (*n == 0) return {};
    out.insert(out.end(), buf, buf + *n);
  }
}

}  // namespace age_core
