/*
 * Runs external plugin programs as recipients and identities. Bech32 text is parsed into a plugin
 * name plus the original string, PluginProgram::find turns the name into an executable on the
 * path, and the group or client starts it afresh for each wrap or unwrap. A run has two phases:
 * the requests are sent first, then the plugin's commands are answered in a callback. Commands
 * that talk to the user go through one shared helper, and plugin errors gather in a list that is
 * judged after the exchange. A background notice tells the user when a run takes long.
 */
#include "age/plugin.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "age/messages.hpp"
#include "age_core/base64.hpp"
#include "age_core/plugin.hpp"
#include "age_core/process.hpp"
#include "platform/bech32.hpp"
#include "platform/native_lock.hpp"

namespace age {

using age_core::IoErrorKind;
using age_core::IoStatus;
using age_core::PluginConnection;
using age_core::Redact;

namespace {
constexpr std::string_view kPluginIdentityPrefix = "AGE-PLUGIN-";

// Borrows the body-to-text conversion of from_error_stanza by building a throwaway error stanza
// and keeping its message.
std::string lossy(const std::vector<std::uint8_t>& b) {
  return AgePluginError::from_error_stanza({"error", {}, b}).message;
}

// Decimal index with an optional leading '+', no overflow.
std::optional<std::size_t> parse_index(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::size_t>(c - '0');
    // Rearranged from v * 10 + d > SIZE_MAX so that the test itself cannot overflow. With a 64-bit
    // size_t and v at 1844674407370955161, a digit 5 gives exactly SIZE_MAX and passes, while 6 is
    // refused.
    if (v > (SIZE_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The "confirm" command, shared by both state machines.
IoStatus answer_confirm(const AgeStanza& st, PluginConnection::Reply& reply, Callbacks& cb,
                        std::vector<AgePluginError>& errors) {
  if (st.args.empty()) {
    errors.push_back(AgePluginError::internal("confirm command must have at least one metadata argument"));
    return reply.fail();
  }
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < st.args.size() && i < 2; ++i) {
    auto d = age_core::BASE64_NOPAD.decode(st.args[i]);
    if (!d) {
      errors.push_back(AgePluginError::internal("The first two metadata arguments to the confirm command must be Base64-encoded"));
      return reply.fail();
    }
    texts.push_back(lossy(*d));
  }
  std::optional<std::string_view> no;
  if (texts.size() > 1) no = texts[1];
  auto answer = cb.confirm(lossy(st.body), texts[0], no);
  // No answer at all is a failure, kept apart from a "no".
  if (!answer) return reply.fail();
  return reply.ok_with_args({*answer ? "yes" : "no"});
}

// The commands that talk to the user, shared by both state machines; nothing for any other command.
std::optional<IoStatus> answer_user_request(const AgeStanza& st, PluginConnection::Reply& reply, Callbacks& cb,
                                            std::vector<AgePluginError>& errors) {
  if (st.tag == "msg") {
    cb.display_message(lossy(st.body));
    return reply.ok();
  }
  if (st.tag == "confirm") return answer_confirm(st, reply, cb, errors);
  if (st.tag == "request-public") {
    auto v = cb.request_public_string(lossy(st.body));
    if (!v) return reply.fail();
    return reply.ok(bytes_of(*v));
  }
  if (st.tag == "request-secret") {
    auto v = cb.request_passphrase(lossy(st.body));
    if (!v) return reply.fail();
    // The result is held while the secret is wiped, so the wipe happens whether or not the reply
    // went out.
    auto r = reply.ok(v->bytes(), Redact::Body);
    v->wipe();
    return r;
  }
  return std::nullopt;
}

}  // namespace

// Names become part of a program name searched for on the path, so slashes and backslashes are
// refused, as is an empty name.
bool valid_plugin_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

platform::Result<AgePluginRecipient, KeyTextError> parse_plugin_recipient(std::string_view text) {
  auto d = platform::bech32_decode(text);
  if (!d.ok()) return platform::err(KeyTextError(key_text_error::InvalidBech32{}));
  // At least one character must follow the prefix: age1 alone has size 4 and fails, while age1foo
  // gives foo. The full text is kept too, as that is what the plugin is sent.
  if (d->hrp.size() <= 4 || d->hrp.compare(0, 4, "age1") != 0) return platform::err(KeyTextError(key_text_error::InvalidHrp{}));
  std::string name = d->hrp.substr(4);
  if (!valid_plugin_name(name)) return platform::err(KeyTextError(key_text_error::InvalidPluginName{}));
  return AgePluginRecipient{std::move(name), std::string(text)};
}

// The prefix AGE-PLUGIN-FOO- yields foo; lowering it lets it match the name taken from a recipient
// such as age1foo. AGE-PLUGIN-- passes the prefix test but leaves an empty name, which
// valid_plugin_name refuses.
platform::Result<AgePluginIdentity, KeyTextError> parse_plugin_identity(std::string_view text) {
  auto d = platform::bech32_decode(text);
  if (!d.ok()) return platform::err(KeyTextError(key_text_error::InvalidBech32{}));
  const std::string& hrp = d->hrp;
  if (hrp.size() <= kPluginIdentityPrefix.size() || hrp.compare(0, kPluginIdentityPrefix.size(), kPluginIdentityPrefix) != 0 ||
      hrp.back() != '-')
    return platform::err(KeyTextError(key_text_error::InvalidHrp{}));
  std::string name = hrp.substr(kPluginIdentityPrefix.size());
  while (!name.empty() && name.back() == '-') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!valid_plugin_name(name)) return platform::err(KeyTextError(key_text_error::InvalidPluginName{}));
  return AgePluginIdentity{std::move(name), std::string(text)};
}

bool is_wsl() {
  std::ifstream f("/proc/sys/kernel/osrelease");
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find("microsoft") != std::string::npos || s.find("wsl") != std::string::npos;
}

platform::Result<PluginProgram, PluginResolveError> PluginProgram::find(std::string_view plugin_name) {
  if (!valid_plugin_name(plugin_name)) return platform::err(PluginResolveError::invalid_name(std::string(plugin_name)));
  std::string binary = "age-plugin-" + std::string(plugin_name);
  auto path = age_core::find_program_in_path(binary);
  // WSL can run Windows programs as well, so the .exe name is tried second. The binary name in the
  // result and in the error stays without the suffix.
  if (!path && is_wsl()) path = age_core::find_program_in_path(binary + ".exe");
  if (!path) return platform::err(PluginResolveError::missing(binary));
  return PluginProgram{binary, *path};
}

// An end of stream in mid-exchange is taken to mean that the plugin exited, and becomes
// ConnectionAborted carrying the binary's name. Other errors pass through unchanged.
IoError map_plugin_death(const std::string& binary_name, IoError e) {
  if (e.kind() != IoErrorKind::UnexpectedEof) return e;
  return IoError(IoErrorKind::ConnectionAborted, std::make_shared<PluginDiedError>(binary_name));
}

// Starts a thread that gives one message unless the object is destroyed within the delay. The
// thread uses this object's lock and flag, which is why the destructor has to join it.
PluginWaitNotice::PluginWaitNotice(std::string binary_name, std::chrono::milliseconds delay, Sink sink) {
  try {
    thread_ = std::thread([this, binary_name = std::move(binary_name), delay, sink = std::move(sink)] {
      {
        platform::NativeUniqueLock lk(mu_);
        // wait_for returns the predicate's value: true means stopped, false means that the delay
        // ran out. The block ends before the message goes out, so the sink runs without mu_ held.
        if (cv_.wait_for(lk.native(), delay, [this]() REQUIRES(mu_) { return stopped_; })) return;
      }
      std::string text = fl("plugin-waiting-on-binary", {{"binary_name", binary_name}});
      if (sink) {
        sink(text);
      } else {
        std::fprintf(stderr, "%s\n", text.c_str());
      }
    });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

PluginWaitNotice::~PluginWaitNotice() {
  {
    platform::MutexLock lk(mu_);
    // Set under the lock so that the thread cannot miss it between testing the flag and going to
    // sleep. If the sink is already running, join waits until it returns.
    stopped_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// Keeps just the entries whose plugin name matches, so callers can pass the same full list for
// several plugins.
platform::Result<std::unique_ptr<PluginRecipientGroup>, PluginResolveError> PluginRecipientGroup::create(
    std::string_view plugin_name, const std::vector<AgePluginRecipient>& recipients,
    const std::vector<AgePluginIdentity>& identities, Callbacks& callbacks) {
  auto p = PluginProgram::find(plugin_name);
  if (!p.ok()) return platform::err(std::move(p).error());
  std::unique_ptr<PluginRecipientGroup> g(new PluginRecipientGroup(std::move(p).value(), callbacks));
  for (const auto& r : recipients)
    if (r.plugin_name == plugin_name) g->recipients_.push_back(r);
  for (const auto& i : identities)
    if (i.plugin_name == plugin_name) g->identities_.push_back(i);
  return g;
}

platform::Result<WrapOutput, AgeEncryptError> PluginRecipientGroup::wrap_file_key(const FileKey& key) {
  auto conn = PluginConnection::open(program_.path, "recipient-v1");
  if (!conn.ok()) return platform::err(AgeEncryptError::from_io(std::move(conn).error()));
  auto& c = **conn;
  PluginWaitNotice notice(program_.binary_name, notice_delay_, notice_sink_);

  std::vector<AgeStanza> stanzas;
  std::vector<AgePluginError> errors;
  std::optional<Labels> labels;
  auto sent = c.run_sending_phase([&](PluginConnection::Sender& s) -> IoStatus {
    // Order matters later: the plugin reports errors by index, and the handler looks that index up
    // in these same lists.
    for (const auto& r : recipients_) BRELM_TRY_VOID(s.send("add-recipient", {r.recipient}, {}));
    for (const auto& i : identities_) BRELM_TRY_VOID(s.send("add-identity", {i.identity}, {}, Redact::Args));
    BRELM_TRY_VOID(s.send("extension-labels", {}, {}));
    return s.send("wrap-file-key", {}, key.bytes(), Redact::Body);
  });
  IoStatus answered;
  if (sent.ok()) {
    answered = c.run_answering_phase(
        {"msg", "confirm", "request-public", "request-secret", "recipient-stanza", "labels", "error"},
        [&](const AgeStanza& st, PluginConnection::Reply& reply) -> IoStatus {
          if (auto answered_user = answer_user_request(st, reply, callbacks_, errors)) return *answered_user;
          if (st.tag == "recipient-stanza") {
            // Malformed stanzas are recorded as errors yet answered with ok, so the exchange runs
            // on and one wrap can report several problems. Well-formed arguments 0, X25519, abc
            // become a stanza with tag X25519 and the argument abc.
            if (st.args.size() < 2) {
              errors.push_back(AgePluginError::internal("recipient-stanza command must have at least two metadata arguments"));
            } else if (st.args[0] != "0") {
              errors.push_back(AgePluginError::internal("plugin wrapped file key to a file we didn't provide"));
            } else {
              stanzas.push_back(AgeStanza{st.args[1], {st.args.begin() + 2, st.args.end()}, st.body});
            }
            return reply.ok();
          }
          if (st.tag == "labels") {
            if (labels) {
              errors.push_back(AgePluginError::internal("labels command must not be sent more than once"));
            } else {
              // Building the set drops repeats, so a, b, a gives size 2 against 3 arguments and is
              // refused.
              Labels set(st.args.begin(), st.args.end());
              if (set.size() < st.args.size()) {
                errors.push_back(AgePluginError::internal("labels command must not contain duplicate labels"));
              } else {
                labels = std::move(set);
              }
            }
            return reply.ok();
          }
          // "error"
          std::optional<std::size_t> index;
          if (st.args.size() == 2) index = parse_index(st.args[1]);
          // With two recipients sent, the arguments recipient and 1 point at the second; index 2
          // or a malformed number falls through to the generic error.
          if (index && st.args[0] == "recipient" && *index < recipients_.size()) {
            const auto& r = recipients_[*index];
            errors.push_back(AgePluginError::recipient_error("age-plugin-" + r.plugin_name, r.recipient, lossy(st.body)));
          } else if (index && st.args[0] == "identity" && *index < identities_.size()) {
            errors.push_back(AgePluginError::identity("age-plugin-" + identities_[*index].plugin_name, lossy(st.body)));
          } else {
            errors.push_back(AgePluginError::from_error_stanza(st));
          }
          return reply.ok();
        });
  }
  IoStatus phase = sent.ok() ? std::move(answered) : std::move(sent);
  if (!phase.ok()) return platform::err(AgeEncryptError::from_io(map_plugin_death(program_.binary_name, phase.error())));
  if (!stanzas.empty() && errors.empty()) return WrapOutput{std::move(stanzas), labels.value_or(Labels{})};
  // From here on the result is an error, and these two lines make sure the list says why: stanzas
  // that came with errors are discarded, and a plugin that gave neither has failed too.
  if (!stanzas.empty()) errors.push_back(AgePluginError::internal("Plugin returned both stanzas and errors"));
  if (errors.empty()) errors.push_back(AgePluginError::internal("Plugin returned neither stanzas nor errors"));
  return platform::err(AgeEncryptError::plugin_errors(std::move(errors)));
}

UnwrapResult PluginIdentityClient::unwrap_stanzas(const std::vector<AgeStanza>& stanzas) {
  using R = platform::Result<FileKey, AgeDecryptError>;
  auto conn = PluginConnection::open(program_.path, "identity-v1");
  if (!conn.ok()) return std::nullopt;  // a plugin that cannot be started gives no answer
  auto& c = **conn;
  PluginWaitNotice notice(program_.binary_name);
  auto sent = c.run_sending_phase([&](PluginConnection::Sender& s) -> IoStatus {
    for (const auto& i : identities_) BRELM_TRY_VOID(s.send("add-identity", {i.identity}, {}, Redact::Args));
    for (const auto& st : stanzas) {
      // The leading 0 is the file index, as one file is offered per run; wrap_file_key strips the
      // same field from stanzas coming back. Tag X25519 with argument abc is sent as 0, X25519,
      // abc.
      std::vector<std::string> args = {"0", st.tag};
      args.insert(args.end(), st.args.begin(), st.args.end());
      BRELM_TRY_VOID(s.send("recipient-stanza", args, st.body));
    }
    return {};
  });
  std::optional<FileKey> file_key;
  bool bad_key = false;
  std::vector<AgePluginError> errors;
  IoStatus answered;
  if (sent.ok()) {
    answered = c.run_answering_phase(
        {"msg", "confirm", "request-public", "request-secret", "file-key", "error"},
        [&](const AgeStanza& st, PluginConnection::Reply& reply) -> IoStatus {
          if (auto answered_user = answer_user_request(st, reply, callbacks_, errors)) return *answered_user;
          if (st.tag == "file-key") {
            // A second key, or one for another file, is refused and leaves the first result
            // standing, even if that was a key of the wrong length.
            if (st.args.size() != 1 || st.args[0] != "0" || file_key || bad_key) return reply.fail();
            if (st.body.size() == 16) {
              file_key.emplace(std::span<const std::uint8_t, 16>(st.body.data(), 16));
            } else {
              bad_key = true;
            }
            return reply.ok();
          }
          // "error"
          std::optional<std::size_t> index;
          if (st.args.size() == 2) index = parse_index(st.args[1]);
          if (index && st.args[0] == "identity" && *index < identities_.size()) {
            errors.push_back(AgePluginError::identity("age-plugin-" + identities_[*index].plugin_name, lossy(st.body)));
          } else {
            std::vector<std::string> md;
            if (st.args.size() > 1) md.assign(st.args.begin() + 1, st.args.end());
            errors.push_back(AgePluginError::other(st.args.empty() ? "unknown" : st.args[0], std::move(md), lossy(st.body)));
          }
          return reply.ok();
        });
  }
  IoStatus phase = sent.ok() ? std::move(answered) : std::move(sent);
  if (!phase.ok()) return R(platform::err(AgeDecryptError::from_io(map_plugin_death(program_.binary_name, phase.error()))));
  // The order sets the priority: a broken exchange comes first, then a wrong-length key, then a
  // good key even when errors were also reported, unlike in wrap_file_key. Errors alone fail the
  // unwrap; with none of these the plugin had no match, and the caller may try the next identity.
  if (bad_key) return R(platform::err(AgeDecryptError(AgeDecryptError::Kind::DecryptionFailed)));
  if (file_key) return R(std::move(*file_key));
  if (!errors.empty()) return R(platform::err(AgeDecryptError::plugin_errors(std::move(errors))));
  return std::nullopt;
}

}  // namespace age
