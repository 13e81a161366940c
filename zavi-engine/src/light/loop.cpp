// The light-mode line loop: one bounded request line in, one flushed answer line out.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "zavi_engine/light.hpp"
#include "../io.hpp"

namespace zavi_engine::light {

using io::os_error;
using io::write_all;

using platform::err;

namespace {


// A buffered reader over a descriptor that never takes more bytes than asked for one line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) { buf_.resize(64 * 1024); }

  // Appends up to `limit` bytes of the next line (through its newline) to `line`. False at a read error,
  // with `error` set to the system's error number.
  bool read_line(std::string& line, std::size_t limit, int& error) {
    while (line.size() < limit) {
      if (pos_ == len_) {
        if (eof_) return true;
        ssize_t n;
        do n = ::read(fd_, buf_.data(), buf_.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) {
          // A closed standard input reads as the end of input.
          if (errno == EBADF) {
            eof_ = true;
            return true;
          }
          error = errno;
          return false;
        }
        if (n == 0) {
          eof_ = true;
          return true;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const std::size_t want = std::min(len_ - pos_, limit - line.size());
      const char* start = buf_.data() + pos_;
      const void* nl = std::memchr(start, '\n', want);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : want;
      line.append(start, take);
      pos_ += take;
      if (nl) return true;
    }
    return true;
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace

std::string light_loop_error::Read::message() const { return os_error(code); }
std::string light_loop_error::Write::message() const { return os_error(code); }

platform::Status<LightLoopError> run_light_loop(int in_fd, int out_fd) {
  LineReader reader(in_fd);
  std::string line;
  for (;;) {
    line.clear();
    int error = 0;
    if (!reader.read_line(line, kMaxRequestLine + 1, error)) return err(LightLoopError(light_loop_error::Read{error}));
    if (line.empty()) return {};
    if (line.size() > kMaxRequestLine) return err(LightLoopError(light_loop_error::TooLong{}));

    auto answer = handle_light_request(line);
    platform::json::JsonWriter w;
    w.begin_object();
    if (answer) {
      w.key("ok");
      w.boolean(true);
      w.key("result");
      w.sorted_value(answer.value());
    } else {
      w.key("error");
      w.string(answer.error().message());
      w.key("ok");
      w.boolean(false);
    }
    w.end_object();
    std::string out = std::move(w).take();
    out += '\n';
    // Written straight to the descriptor: nothing stays buffered once the answer is out.
    if (auto s = write_all(out_fd, out); !s)
      return err(LightLoopError(light_loop_error::Write{s.error().get_if<io::write_error::Os>()->code}));
  }
}

}  // namespace zavi_engine::light
