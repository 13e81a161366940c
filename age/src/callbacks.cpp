/*
 * Asks the user questions, either through a pinentry program or directly on a terminal. Pinentry
 * speaks the line-based Assuan protocol over the child's pipes: a command is sent, then lines are
 * read until OK or ERR settles it. Once a pinentry has been found, its failure is reported and the
 * terminal is not tried instead; the terminal serves when no program is found, and for public
 * strings. request_passphrase() keeps the reason for a failure in last_error_, while the other
 * questions just return nothing.
 */
#include "age/callbacks.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <termios.h>
#include <unistd.h>

#include "age/messages.hpp"
#include "age_core/process.hpp"
#include "platform/secure.hpp"
#include "platform/utf8.hpp"

namespace age {
namespace {

using age_core::IoError;

// A command is one line, so CR and LF in its argument must be encoded or the rest would be read as
// another command; % is encoded because it starts an escape. "50%" becomes "50%25".
std::string assuan_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '\r' || c == '\n') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Appends to out, so a value split over several D lines is joined. "a%25b" gives "a%b"; a % with
// fewer than two characters after it is copied as it stands.
void assuan_unescape_into(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
}

// A minimal Assuan client over a pinentry's pipes.
class Pinentry {
 public:
  static std::optional<Pinentry> start(const std::string& path) {
    auto c = age_core::spawn_piped(path, {}, age_core::SpawnOptions{});
    if (!c.ok()) return std::nullopt;
    Pinentry p;
    p.child_ = std::move(c).value();
    p.in_ = std::make_unique<age_core::BufferedReader>(p.child_->stdout_pipe(), 4096);
    std::string greeting;
    if (p.read_response(greeting).code != 0) return std::nullopt;
    return p;
  }
  struct Response {
    int code = 0;  // 0 = OK, -1 = I/O failure, else the ERR code
    std::string text;  // the ERR line's description
  };
  // Sends a command; data lines are collected into data (percent-decoded).
  Response command(std::string_view line, std::string& data) {
    // The copy adds the LF and is wiped after sending. line itself must hold no CR or LF, so
    // callers pass free text through assuan_escape().
    std::string l(line);
    l.push_back('\n');
    auto w = age_core::write_all(child_->stdin_pipe(), l);
    platform::secure_wipe(l.data(), l.size());
    if (!w.ok()) return {-1, {}};
    return read_response(data);
  }
  Response command(std::string_view line) {
    std::string ignored;
    return command(line, ignored);
  }

 private:
  // Reads until a line that ends the exchange. D lines are added to data, and lines of other
  // kinds, such as comments, are passed over. End of input before OK or ERR counts as an I/O
  // failure, code -1.
  Response read_response(std::string& data) {
    while (true) {
      std::vector<std::uint8_t> raw;
      auto r = age_core::read_until_lf(*in_, raw);
      if (!r.ok() || *r == 0) return {-1, {}};
      std::string line(raw.begin(), raw.end());
      platform::secure_wipe(raw.data(), raw.size());
      if (!line.empty() && line.back() == '\n') line.pop_back();
      Response resp{};
      bool done = false;
      if (line == "OK" || line.rfind("OK ", 0) == 0) {
        done = true;
      } else if (line.rfind("ERR ", 0) == 0) {
        resp.code = std::atoi(line.c_str() + 4);
        // 0 means OK in Response, so an ERR whose number does not parse must not keep it.
        if (resp.code == 0) resp.code = -1;
        // For "ERR 83886179 Operation cancelled" the search from index 4 finds the space after the
        // number, and text becomes "Operation cancelled".
        if (const auto space = line.find(' ', 4); space != std::string::npos) resp.text = line.substr(space + 1);
        done = true;
      } else if (line.rfind("D ", 0) == 0) {
        assuan_unescape_into(std::string_view(line).substr(2), data);
      } else if (line.rfind("INQUIRE", 0) == 0) {
        // No inquiry from the pinentry is answered here: CAN cancels it, and the loop waits for
        // the final OK or ERR.
        auto w = age_core::write_all(child_->stdin_pipe(), "CAN\n");
        if (!w.ok()) return {-1, {}};
      }
      platform::secure_wipe(line.data(), line.size());
      if (done) return resp;
    }
  }
  // Declared before in_, so in_, which reads from this child's pipe, is destroyed first.
  std::unique_ptr<age_core::ChildProcess> child_;
  std::unique_ptr<age_core::BufferedReader> in_;
};

// libgpg-error codes (low 16 bits).
constexpr int kErrCanceled = 99;
constexpr int kErrFullyCanceled = 198;
constexpr int kErrTimeout = 62;
constexpr int kErrNotConfirmed = 114;

PromptError prompt_error_of(const Pinentry::Response& r) {
  if (r.code < 0) return PromptError{PromptError::Kind::Io, IoError(age_core::IoErrorKind::BrokenPipe, "pinentry failed")};
  // The high bits name the part that raised the error; the low 16 hold the code. 83886179 is 5 *
  // 2^24 + 99, so it yields 99, cancelled.
  int c = r.code & 0xffff;
  if (c == kErrTimeout) return PromptError{PromptError::Kind::Timeout, std::nullopt};
  if (c == kErrCanceled || c == kErrFullyCanceled) return PromptError{PromptError::Kind::Cancelled, std::nullopt};
  // Anything else is the pinentry failing (a curses one without a terminal, say), not the user's answer.
  return PromptError{PromptError::Kind::Io,
                     IoError(age_core::IoErrorKind::Other, "pinentry failed: " + (r.text.empty() ? "error " + std::to_string(r.code) : r.text))};
}

// A pinentry's own stdin and stdout are our pipes: a terminal one must be told which terminal to
// use. Unknown options are refused by older pinentries and are not needed for the prompt.
bool tell_terminal(Pinentry& p, const std::string& tty_path) {
  const int fd = ::open(tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;  // no terminal to name: a graphical pinentry may still work
  const char* name = ::ttyname(fd);
  std::string tty = name != nullptr ? name : tty_path;
  ::close(fd);
  // "/dev/tty" names the controlling terminal only from inside this session; prefer its device name,
  // found on a standard descriptor that is that terminal.
  if (tty == "/dev/tty") {
    for (int std_fd : {STDIN_FILENO, STDERR_FILENO, STDOUT_FILENO}) {
      // A descriptor on a terminal of another session would name the wrong device.
      if (::isatty(std_fd) == 0 || ::tcgetsid(std_fd) != ::getsid(0)) continue;
      if (const char* own = ::ttyname(std_fd)) {
        tty = own;
        break;
      }
    }
  }
  // Only a failed pipe, a code below 0, stops the setup; an ERR reply to an option is let pass.
  if (p.command("OPTION ttyname=" + assuan_escape(tty)).code < 0) return false;
  if (const char* term = std::getenv("TERM"); term != nullptr && *term != '\0') {
    if (p.command("OPTION ttytype=" + assuan_escape(term)).code < 0) return false;
  }
  const char* ctype = std::getenv("LC_ALL");
  if (ctype == nullptr || *ctype == '\0') ctype = std::getenv("LC_CTYPE");
  if (ctype == nullptr || *ctype == '\0') ctype = std::getenv("LANG");
  if (ctype != nullptr && *ctype != '\0') {
    if (p.command("OPTION lc-ctype=" + assuan_escape(ctype)).code < 0) return false;
  }
  return true;
}

struct Tty {
  int fd = -1;
  ~Tty() {
    if (fd >= 0) ::close(fd);
  }
};

// Echo off from before the prompt is shown until the answer has been read.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &old_) == 0) {
      termios t = old_;
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // With ECHO off, ECHONL still shows the line feed of the Enter key, so later output starts
      // on a new line.
      t.c_lflag |= ECHONL;
      // Only settings that were read and then changed are put back; when fd is no terminal,
      // nothing is touched.
      restore_ = ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
  }
  ~EchoOff() {
    if (restore_) ::tcsetattr(fd_, TCSANOW, &old_);
  }

 private:
  int fd_;
  termios old_{};
  bool restore_ = false;
};

// Reads a byte at a time so that nothing after the LF is taken from the descriptor. A blank line
// gives an empty string. End of input or an error gives nothing, unless some characters came
// first, which then count as the line.
std::optional<std::string> read_tty_line(int fd) {
  std::string line;
  bool ok = true;
  while (true) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = !line.empty();
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!ok) {
    platform::secure_wipe(line.data(), line.size());
    return std::nullopt;
  }
  return line;
}

bool tty_write(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> find_pinentry_program() {
  const char* env = std::getenv("PINENTRY_PROGRAM");
  // A value that is not valid Unicode counts as unset.
  if (env == nullptr || !platform::is_valid_utf8(std::string_view(env))) return age_core::find_program_in_path("pinentry");
  const std::string_view name(env);
  // A bare name is looked up in PATH. When it is not found there is no second search for
  // "pinentry", and prompt_secret() turns to the terminal.
  if (name.find('/') == std::string_view::npos) return age_core::find_program_in_path(name);
  // A path the user gave, relative ones against the current directory; made absolute so the child
  // runs the file that was checked.
  std::error_code ec;
  const auto path = std::filesystem::absolute(std::filesystem::path(name), ec);
  if (ec) return std::nullopt;
  return age_core::find_program_in_path(path.lexically_normal().string());
}

// The two routes differ: a pinentry shows description and prompt and asks again on an empty
// answer, up to 16 times in all; the terminal shows description alone and takes an empty answer as
// Cancelled.
platform::Result<platform::SecretString, PromptError> prompt_secret(std::string_view description, std::string_view prompt,
                                                          const std::string& tty_path) {
  if (auto program = find_pinentry_program()) {
    auto p = Pinentry::start(*program);
    if (!p) return platform::err(PromptError{PromptError::Kind::Io, IoError(age_core::IoErrorKind::Other, "failed to start pinentry")});
    Pinentry::Response r;
    if (!tell_terminal(*p, tty_path)) return platform::err(prompt_error_of(Pinentry::Response{-1, {}}));
    if ((r = p->command("SETDESC " + assuan_escape(description))).code != 0) return platform::err(prompt_error_of(r));
    if ((r = p->command("SETPROMPT " + assuan_escape(prompt))).code != 0) return platform::err(prompt_error_of(r));
    if ((r = p->command("SETTIMEOUT 30")).code != 0) return platform::err(prompt_error_of(r));
    // Input is required: an empty answer is asked again with the error text shown.
    for (int attempt = 0; attempt < 16; ++attempt) {
      // A fresh string for each attempt, because command() appends to what it is given.
      std::string pin;
      r = p->command("GETPIN", pin);
      if (r.code != 0) {
        platform::secure_wipe(pin.data(), pin.size());
        return platform::err(prompt_error_of(r));
      }
      if (!pin.empty()) {
        platform::SecretString out(pin);
        platform::secure_wipe(pin.data(), pin.size());
        (void)p->command("BYE");
        return out;
      }
      if ((r = p->command("SETERROR " + assuan_escape(fl("cli-secret-input-required")))).code != 0)
        return platform::err(prompt_error_of(r));
    }
    return platform::err(PromptError{PromptError::Kind::Cancelled, std::nullopt});
  }
  Tty tty{::open(tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (tty.fd < 0) return platform::err(PromptError{PromptError::Kind::Io, IoError::from_errno(errno)});
  std::string text(description);
  text += ": ";
  // Declared after tty, so echo is restored before the descriptor is closed.
  EchoOff quiet(tty.fd);
  if (!tty_write(tty.fd, text))
    return platform::err(PromptError{PromptError::Kind::Io, IoError::from_errno(errno)});
  auto line = read_tty_line(tty.fd);
  if (!line) return platform::err(PromptError{PromptError::Kind::Io, IoError(age_core::IoErrorKind::UnexpectedEof, "no input")});
  platform::SecretString out(*line);
  platform::secure_wipe(line->data(), line->size());
  if (out.empty()) return platform::err(PromptError{PromptError::Kind::Cancelled, std::nullopt});
  return out;
}

void TerminalCallbacks::display_message(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// True for yes, false for a clear no, and nothing when no answer was obtained, as after a timeout
// or a broken pipe. The lookup is for the name pinentry in PATH; PINENTRY_PROGRAM plays no part
// here.
std::optional<bool> TerminalCallbacks::confirm(std::string_view message, std::string_view yes,
                                               std::optional<std::string_view> no) {
  if (auto program = age_core::find_program_in_path("pinentry")) {
    auto p = Pinentry::start(*program);
    if (!p) return std::nullopt;
    if (!tell_terminal(*p, tty_)) return std::nullopt;
    if (p->command("SETDESC " + assuan_escape(message)).code != 0) return std::nullopt;
    if (p->command("SETOK " + assuan_escape(yes)).code != 0) return std::nullopt;
    if (no && p->command("SETCANCEL " + assuan_escape(*no)).code != 0) return std::nullopt;
    if (p->command("SETTIMEOUT 30").code != 0) return std::nullopt;
    auto r = p->command("CONFIRM");
    if (r.code == 0) return true;
    int c = r.code & 0xffff;
    if (r.code > 0 && (c == kErrNotConfirmed || c == kErrCanceled)) return false;
    return std::nullopt;
  }
  Tty tty{::open(tty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (tty.fd < 0) return std::nullopt;
  // Asks again until the answer is y, yes, n or no in either case; a blank line repeats the
  // question, and end of input leaves with no answer.
  while (true) {
    std::string q(message);
    q += ": (y/n) ";
    if (!tty_write(tty.fd, q)) return std::nullopt;
    auto line = read_tty_line(tty.fd);
    if (!line) return std::nullopt;
    std::string l;
    for (char c : *line) l.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (l == "y" || l == "yes") return true;
    if (l == "n" || l == "no") return false;
  }
}

// Echo stays on, as the answer is not secret. A blank line counts as no answer.
std::optional<std::string> TerminalCallbacks::request_public_string(std::string_view description) {
  Tty tty{::open(tty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (tty.fd < 0) return std::nullopt;
  if (!tty_write(tty.fd, description)) return std::nullopt;
  auto line = read_tty_line(tty.fd);
  if (!line || line->empty()) return std::nullopt;
  return line;
}

std::optional<platform::SecretString> TerminalCallbacks::request_passphrase(std::string_view description) {
  // Cleared first, so that after a success no error from an earlier call remains.
  last_error_.reset();
  auto r = prompt_secret(description, fl("cli-passphrase-prompt"), tty_);
  if (!r.ok()) {
    last_error_ = std::move(r).error();
    return std::nullopt;
  }
  return std::move(r).value();
}

}  // namespace age
