/*
 * Creates a new age X25519 identity and writes it, with its creation time and public key as
 * comment lines, to the configured identity file, a named file or stdout. With a passphrase the
 * whole text is first sealed with scrypt. The passphrase is read and the contents completed before
 * the destination is touched, so a failure up to that point leaves no file behind. An existing
 * file is refused, because replacing an identity would lose the key to what was encrypted to it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "age/protocol.hpp"
#include "age/scrypt.hpp"
#include "age/x25519.hpp"
#include "age_core/primitives.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/config/paths.hpp"
#include "platform/publish.hpp"
#include "platform/utf8.hpp"

namespace kirrow_core::commands {

namespace {

using application::error_localized;
namespace fs = std::filesystem;

// Takes one line from a file or stdin ("-"), or asks twice at the prompt when no file is named.
// Both ways end in the same UTF-8 and emptiness checks.
platform::Result<platform::SecretString, WalletError> read_passphrase(const std::optional<std::string>& file,
                                                                      std::stop_token stop) {
  platform::SecretVec bytes;
  if (file) {
    const bool is_stdin = *file == "-";
    const int fd = is_stdin ? STDIN_FILENO : ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    auto failed = [&](int e) {
      return error_localized(ErrorKind::Generic, "cmd-generate-encryption-identity-passphrase-file-failed",
                             {{"path", *file}, {"error", std::strerror(e)}});
    };
    if (fd < 0) return platform::err(failed(errno));
    auto line = read_line(fd, false, stop);
    // Closed before the result is examined, so success and failure both release the descriptor.
    // The read error is held in line, so close cannot overwrite it. Stdin is not ours to close.
    if (!is_stdin) ::close(fd);
    if (!line.ok()) return platform::err(failed(line.error()));
    // The loop that follows drops trailing carriage returns, so a line read as "abc\r" from a file
    // with CR LF endings gives the passphrase "abc".
    bytes = std::move(line.value().bytes);
    while (!bytes.empty() && (bytes.data()[bytes.size() - 1] == '\r')) bytes = platform::SecretVec(bytes.span().first(bytes.size() - 1));
  } else {
    auto first = prompt_secret(i18n::localize("cmd-generate-encryption-identity-passphrase-prompt"), stop);
    if (!first.ok()) return platform::err(std::move(first).error());
    auto second = prompt_secret(i18n::localize("cmd-generate-encryption-identity-passphrase-confirm"), stop);
    if (!second.ok()) return platform::err(std::move(second).error());
    // A typing mistake here would seal the file with a passphrase the user does not know, hence
    // the second entry.
    if (!first.value().ct_equal(second.value())) {
      return platform::err(error_localized(ErrorKind::Generic, "cmd-generate-encryption-identity-passphrase-mismatch"));
    }
    bytes = std::move(first.value());
  }
  // A view into bytes, so it is taken only after either branch has settled their final value.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!platform::is_valid_utf8(text)) {
    return platform::err(application::error_with_message(ErrorKind::Generic, "invalid utf-8 sequence in passphrase"));
  }
  // Checked after the trimming above, so a line holding only carriage returns is refused as well.
  if (bytes.empty()) return platform::err(error_localized(ErrorKind::Generic, "cmd-generate-encryption-identity-passphrase-empty"));
  return platform::SecretString(text);
}

// Returns an empty string when the time cannot be converted or the year falls outside 0 to 9999;
// the identity text then simply has no creation line. The leading "#" makes it a comment in an age
// identity file.
std::string created_line() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::gmtime_r(&now, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) return {};
  char buf[64];
  std::strftime(buf, sizeof buf, "# created: %Y-%m-%dT%H:%M:%SZ\n", &tm);
  return buf;
}

}  // namespace

CommandResult generate_encryption_identity(const application::GenerateEncryptionIdentityCmd& cmd,
                                           const Config& config, std::stop_token stop) {
  const age::X25519Identity identity = age::X25519Identity::generate();
  const std::string recipient = identity.to_public().to_string();
  std::optional<platform::SecretString> passphrase;
  if (cmd.passphrase) {
    auto p = read_passphrase(cmd.passphrase_file, stop);
    if (!p.ok()) return platform::err(std::move(p).error());
    passphrase = std::move(p).value();
  }
  // Built in one buffer reserved up front, so no reallocation leaves a copy of the key behind.
  std::string buf;
  // The appends below have to stay within these 512 bytes for that to hold; raise the figure if
  // more lines are added.
  buf.reserve(512);
  buf += created_line();
  buf += "# public key: " + recipient + "\n";
  {
    const platform::SecretString key = identity.to_string();
    buf += key.view();
  }
  buf += "\n";
  // text needs its own copy, since buf is wiped on the next line. Until then buf holds the secret
  // key in an ordinary string, so no return may be placed between the two.
  platform::SecretString text(buf);
  platform::secure_wipe(buf.data(), buf.size());
  platform::SecretVec contents;
  if (passphrase) {
    // Moves the passphrase out of the optional, which must not be read for its value afterwards.
    age::ScryptRecipient scrypt(std::move(*passphrase));
    age::Recipient* recipients[] = {&scrypt};
    const std::string_view plain = text.view();
    // The last argument is the armor flag, the one export_mnemonic fills from cmd.armor; set here,
    // it makes the sealed identity a text file.
    auto encrypted = age::encrypt(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                                  recipients, true);
    if (!encrypted.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, encrypted.error().to_string()));
    contents = platform::SecretVec(std::span<const std::uint8_t>(encrypted.value()));
    // The ciphertext has been handed to contents by now; the library's buffer is cleared once it
    // is no longer needed.
    platform::secure_wipe(encrypted.value().data(), encrypted.value().size());
  } else {
    const std::string_view plain = text.view();
    contents = platform::SecretVec(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  }

  // Returns before the closing messages, so only the identity is output. The flush is tested too,
  // as buffered data may fail to reach its target only then.
  if (cmd.output && *cmd.output == "-") {
    if (std::fwrite(contents.data(), 1, contents.size(), stdout) != contents.size() || std::fflush(stdout) != 0) {
      return platform::err(application::error_from_errno(ErrorKind::Generic, errno));
    }
    return platform::Unit{};
  }
  const fs::path dest = cmd.output ? fs::path(*cmd.output) : config::encryption_identity_path(config);
  auto write_failed = [&](std::string error) {
    return error_localized(ErrorKind::Init, "cmd-generate-encryption-identity-write-failed",
                           {{"path", dest.string()}, {"error", std::move(error)}});
  };
  // A bare file name has an empty parent path and needs no directory.
  if (!dest.parent_path().empty()) {
    // umask can only be read by setting it, so it is set to 0 and at once to the old mask plus
    // 0077. New directories then get no group or other permissions, for example 0700 under an old
    // mask of 022. The mask belongs to the whole process, so it is restored before ec is examined
    // and the function can return.
    const mode_t old = ::umask(0);
    ::umask(old | 0077);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    ::umask(old);
    if (ec) return platform::err(write_failed(std::strerror(ec.value())));
  }
  // An exclusive twin: one left by an interrupted run holds key material, so it is reported, not removed.
  auto published = platform::files::publish_bytes(dest, platform::files::TwinMode::exclusive(".tmp"), contents.span());
  if (!published.ok()) {
    const platform::files::PublishError& e = published.error();
    using Kind = platform::files::PublishError::Kind;
    switch (e.kind) {
      case Kind::Exists:
        return platform::err(error_localized(ErrorKind::Init, "cmd-generate-encryption-identity-exists", {{"path", dest.string()}}));
      // The file is already in place here and a later step failed, so this is worded apart from a
      // failed write. If a twin is left over, its path is given, because it holds key material the
      // user has to deal with.
      case Kind::PostPublication:
        if (!e.twin.empty())
          return platform::err(error_localized(ErrorKind::Init, "cmd-generate-encryption-identity-post-publication-twin",
                                               {{"path", dest.string()}, {"twin", e.twin.string()}, {"error", e.text()}}));
        return platform::err(error_localized(ErrorKind::Init, "cmd-generate-encryption-identity-post-publication",
                                             {{"path", dest.string()}, {"error", e.text()}}));
      case Kind::Create:
        // In this case the existing file is the twin, not the destination, so the message names
        // the twin's path.
        if (e.error == std::errc::file_exists)
          return platform::err(write_failed(e.twin.string() + ": " + e.text()));
        return platform::err(write_failed(e.text()));
      case Kind::Write:
      case Kind::Publish: return platform::err(write_failed(e.text()));
    }
  }
  // The public key is shown here because in a file sealed with a passphrase it cannot be read.
  std::fprintf(stderr, "%s\n%s\n", i18n::localize("cmd-generate-encryption-identity-written", {{"path", dest.string()}}).c_str(),
               i18n::localize("cmd-generate-encryption-identity-public-key", {{"pubkey", recipient}}).c_str());
  std::fflush(stderr);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
