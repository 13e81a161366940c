// Reading lines and secrets from standard input and the controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/wipe.hpp"

#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"

namespace kirrow_core::commands {

namespace {

// How often a blocked read looks at its stop token.
constexpr int kStopPollMillis = 100;

}  // namespace

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &old_) != 0) return;
  termios t = old_;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ECHONL;
  // TCSANOW: input typed before the switch stays queued rather than being flushed.
  active_ = ::tcsetattr(fd, TCSANOW, &t) == 0;
}

EchoOff::~EchoOff() {
  if (active_) (void)::tcsetattr(fd_, TCSANOW, &old_);
}

platform::Result<LineRead, int> read_line(int fd, bool no_echo, std::stop_token stop) {
  std::optional<EchoOff> echo;
  if (no_echo) echo.emplace(fd);
  // One byte at a time, so nothing after the line is taken from a shared descriptor. The line may be a
  // password or a phrase: it grows in a secret buffer, whose growth wipes what it leaves behind.
  platform::SecretVec buf;
  buf.reserve(256);
  LineRead out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kStopPollMillis);
    if (ready < 0 && errno != EINTR) return platform::err(errno);
    if (stop.stop_requested()) return platform::err(ECANCELED);
    if (ready <= 0) continue;
    platform::Wiped<std::uint8_t> c;
    const ssize_t n = ::read(fd, &c.v, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return platform::err(errno);
    }
    if (n == 0) {
      out.eof = buf.empty();
      break;
    }
    if (c.v == '\n') break;
    buf.append(std::span<const std::uint8_t>(&c.v, 1));
  }
  if (!buf.empty() && buf[buf.size() - 1] == '\r') out.bytes = platform::SecretVec(buf.span().first(buf.size() - 1));
  else out.bytes = std::move(buf);
  return out;
}

platform::Result<platform::SecretVec, WalletError> prompt_secret(std::string_view prompt, std::stop_token stop) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return platform::err(application::error_from_errno(ErrorKind::Generic, errno));
  const std::string text(prompt);
  // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
  std::optional<EchoOff> echo(std::in_place, tty);
  (void)!::write(tty, text.data(), text.size());
  auto line = read_line(tty, false, stop);
  echo.reset();
  ::close(tty);
  if (!line.ok()) return platform::err(application::error_from_errno(ErrorKind::Generic, line.error()));
  return std::move(line.value().bytes);
}

}  // namespace kirrow_core::commands
