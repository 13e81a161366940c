/*
 * Runs a plugin as a child process in a temporary directory of its own and talks to it in stanzas
 * over its stdin and stdout. Once a connection is open, a sending phase writes commands ending in
 * "done", and an answering phase replies to the plugin's commands until the plugin sends "done".
 * Both phases write through write_command, while read_stanza gathers input lines in receive_ until
 * they parse. With debugging on, stanzas are also copied to stderr, subject to the Redact setting.
 */
#include "age_core/plugin.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "age_core/base64.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/secure.hpp"
#include "platform/utf8.hpp"

namespace age_core {
namespace {

// Builds the debug text only; write_command sends the plugin the full stanza. Under Redact::Body,
// tag "x" with argument "a" and a 16-byte body becomes "-> x a" and a line that gives just the
// size, 16 bytes. Redact::Args puts one mark per argument, so their number stays visible, and
// shows the body.
std::string redacted_text(std::string_view tag, const std::vector<std::string>& args,
                          std::span<const std::uint8_t> body, Redact redact) {
  if (redact == Redact::None) return encode_stanza(AgeStanza{std::string(tag), args, {body.begin(), body.end()}});
  std::string out("-> ");
  out.append(tag);
  if (redact == Redact::Args) {
    for (std::size_t i = 0; i < args.size(); ++i) out.append(" <redacted>");
    out.push_back('\n');
    out.append(BASE64_NOPAD.encode(body));
    out.push_back('\n');
  } else {
    for (const auto& a : args) {
      out.push_back(' ');
      out.append(a);
    }
    out.append("\n<redacted ");
    out.append(std::to_string(body.size()));
    out.append(" bytes>\n");
  }
  return out;
}


}  // namespace

IoResult<std::unique_ptr<PluginConnection>> PluginConnection::open(const std::string& program_path,
                                                                   std::string_view state_machine) {
  std::unique_ptr<PluginConnection> c(new PluginConnection());
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl(tmp && tmp[0] == '/' ? tmp : "/tmp");
  tmpl.append("/.tmpXXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return platform::err(IoError::from_errno(errno));
  // From here on an early return also removes the directory, because destroying c runs the
  // destructor.
  c->tmpdir_ = buf.data();
  const char* dbg = std::getenv("AGEDEBUG");
  c->debug_ = dbg && std::string_view(dbg) == "plugin";
  char resolved[PATH_MAX];
  // Resolve a relative program path now: the child starts in tmpdir_, where it would name
  // something else.
  if (!::realpath(program_path.c_str(), resolved)) return platform::err(IoError::from_errno(errno));
  SpawnOptions opt;
  opt.cwd = c->tmpdir_;
  opt.inherit_stderr = c->debug_;
  std::string arg("--age-plugin=");
  arg.append(state_machine);
  auto child = spawn_piped(resolved, {arg}, opt);
  if (!child.ok()) return platform::err(std::move(child).error());
  c->child_ = std::move(child).value();
  c->input_ = std::make_unique<BufferedReader>(c->child_->stdout_pipe(), 8192);
  return c;
}

PluginConnection::~PluginConnection() {
  child_.reset();  // closes both pipes; the plugin sees the end of its input
  platform::secure_wipe(receive_.data(), receive_.capacity());
  if (!tmpdir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tmpdir_, ec);
  }
}

bool PluginConnection::debug_copy(std::string_view text) {
  if (!debug_) return true;
  bool ok = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
  return std::fflush(stderr) == 0 && ok;
}

IoStatus PluginConnection::write_command(std::string_view tag, const std::vector<std::string>& args,
                                         std::span<const std::uint8_t> body, Redact redact) {
  std::string text = encode_stanza(AgeStanza{std::string(tag), args, {body.begin(), body.end()}});
  auto& w = child_->stdin_pipe();
  // One write for the whole stanza; a short write fails the command.
  auto n = w.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // text is a second copy of the arguments and body, so for a redacted command each way out below
  // wipes it.
  bool secret = redact != Redact::None;
  if (!n.ok()) {
    if (secret) platform::secure_wipe(text.data(), text.size());
    return platform::err(std::move(n).error());
  }
  if (*n != text.size()) {
    if (secret) platform::secure_wipe(text.data(), text.size());
    return platform::err(IoError(IoErrorKind::WriteZero, "failed to write the whole stanza to the plugin"));
  }
  if (secret) platform::secure_wipe(text.data(), text.size());
  // A debug copy that cannot be written fails the command as the pipe write would.
  errno = 0;
  // Clearing errno first means a failure that sets no errno is reported as EIO and not as some
  // older error.
  if (!debug_copy(redacted_text(tag, args, body, redact))) return platform::err(IoError::from_errno(errno ? errno : EIO));
  return {};
}

// Tries to parse what has been gathered and, if that is incomplete, adds one more line and tries
// again. Input that ends before a stanza is complete gives UnexpectedEof, even between two
// stanzas.
IoResult<AgeStanza> PluginConnection::read_stanza() {
  while (true) {
    auto p = age_parse_stanza(receive_);
    if (p.status == ParseStatus::Complete) {
      // The parsed stanza refers into the buffer: take the owned copy before the buffer is wiped.
      AgeStanza st = p.value.to_stanza();
      // Bytes past the parsed stanza are kept for the next call, which parses them before it reads
      // more input.
      std::vector<std::uint8_t> rest(receive_.begin() + static_cast<std::ptrdiff_t>(p.consumed), receive_.end());
      platform::secure_wipe(receive_.data(), receive_.capacity());
      receive_ = std::move(rest);
      (void)debug_copy(redacted_text(st.tag, st.args, st.body, st.tag == "file-key" ? Redact::Body : Redact::None));
      return st;
    }
    if (p.status == ParseStatus::Error) {
      (void)debug_copy(std::string(receive_.begin(), receive_.end()));
      return platform::err(IoError(IoErrorKind::InvalidData, "invalid response"));
    }
    std::vector<std::uint8_t> line;
    auto r = read_until_lf(*input_, line);
    if (!r.ok()) return platform::err(std::move(r).error());
    if (*r == 0) return platform::err(IoError(IoErrorKind::UnexpectedEof, "incomplete response"));
    if (!platform::is_valid_utf8(line)) return platform::err(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    receive_.insert(receive_.end(), line.begin(), line.end());
    platform::secure_wipe(line.data(), line.size());
  }
}

// Makes two separate draws, so a call writes zero, one or two extra stanzas. With uniform numbers
// from 0 to 99, each draw has a 5 percent chance.
IoStatus PluginConnection::grease_draw() {
  for (int i = 0; i < 2; ++i) {
    if (platform::os_random_below(100) < 5) {
      auto g = make_grease_stanza();
      BRELM_TRY_VOID(write_command(g.tag, g.args, g.body));
    }
  }
  return {};
}

IoStatus PluginConnection::Sender::send(std::string_view tag, const std::vector<std::string>& args,
                                        std::span<const std::uint8_t> body, Redact redact) {
  BRELM_TRY_VOID(c_.grease_draw());
  return c_.write_command(tag, args, body, redact);
}

// If steps fails, its error is returned and "done" is not sent, so the plugin is not told that the
// phase is complete.
IoStatus PluginConnection::run_sending_phase(const std::function<IoStatus(Sender&)>& steps) {
  Sender s(*this);
  BRELM_TRY_VOID(steps(s));
  BRELM_TRY_VOID(grease_draw());
  return write_command("done", {}, {});
}

IoStatus PluginConnection::Reply::ok(std::span<const std::uint8_t> body, Redact redact) {
  return c_.write_command("ok", {}, body, redact);
}
IoStatus PluginConnection::Reply::ok_with_args(const std::vector<std::string>& args, std::span<const std::uint8_t> body) {
  return c_.write_command("ok", args, body);
}
IoStatus PluginConnection::Reply::fail() { return c_.write_command("fail", {}, {}); }

// Handles one stanza per turn until "done". The handler must send its own answer through Reply;
// nothing here checks that it did. A command outside the list is answered with "unsupported" and
// the phase goes on.
IoStatus PluginConnection::run_answering_phase(const std::vector<std::string>& commands,
                                               const std::function<IoStatus(const AgeStanza&, Reply&)>& handler) {
  while (true) {
    auto st = read_stanza();
    if (!st.ok()) return platform::err(std::move(st).error());
    if (st->tag == "done") return {};
    bool accepted = false;
    for (const auto& c : commands) accepted = accepted || c == st->tag;
    if (accepted) {
      Reply r(*this);
      BRELM_TRY_VOID(handler(*st, r));
    } else {
      BRELM_TRY_VOID(write_command("unsupported", {}, {}));
    }
    // The handler got this stanza by reference, so whatever must outlast its call has to be copied
    // there.
    if (!st->body.empty()) platform::secure_wipe(st->body.data(), st->body.size());
  }
}

}  // namespace age_core
