// The encryption identity file, read once: the bytes that were read are the bytes that are parsed, and a
// plaintext file's buffer is wiped as soon as its identities are taken out.
#include <fstream>
#include <system_error>

#include "age/identity_file.hpp"
#include "age_core/io.hpp"
#include "kirrow_core/config/encryption_identity.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "config/file_read_error.hpp"
#include "kirrow_core/config/paths.hpp"
#include "platform/secure.hpp"
#include "platform/utf8.hpp"

namespace kirrow_core::config {

namespace fs = std::filesystem;

// Turns the configured identity path into an EncryptionIdentity or an InitError. The path is
// checked for existence and read into a wiped buffer, then the age decryptor decides the branch.
// An age file is kept as ciphertext, and only if it is passphrase-encrypted. Other content is
// parsed as identity text and converted entry by entry. Each failure leaves as an InitError, which
// prints as the localized prefix followed by its non-empty parts.
std::string InitError::to_string() const {
  std::string out = i18n::localize("err-kind-init");
  if (!text.empty()) out += ": " + text;
  if (!source.empty()) out += ": " + source;
  return out;
}

namespace {

// The text is built before the return statement moves id and args away, so that order must stay.
InitError with_path(std::string id, const std::string& path) {
  std::vector<std::pair<std::string, std::string>> args{{"path", path}};
  std::string text = i18n::localize(id, args);
  return InitError{std::move(id), std::move(args), std::move(text), {}};
}

// The whole file in a buffer that is wiped when released.
platform::Result<platform::SecretVec, FileReadError> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::err(FileReadError{file_read_error::Os{errno}});
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return platform::err(FileReadError{file_read_error::SizeUnknown{ec}});
  platform::SecretVec buf(static_cast<std::size_t>(size));
  // An empty file skips the read, so gcount stays 0, equals the size and yields an empty buffer.
  if (size > 0) in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(size));
  // If the file shrank from 100 bytes to 80 after it was measured, gcount is 80 and this reports
  // ShortRead instead of returning a partly filled buffer.
  if (in.bad() || static_cast<std::uint64_t>(in.gcount()) != size)
    return platform::err(FileReadError{file_read_error::ShortRead{}});
  return buf;
}

}  // namespace

InitError identity_not_usable_error(const fs::path& path, std::string error) {
  const std::string shown = path.string();
  std::vector<std::pair<std::string, std::string>> args{{"path", shown}, {"error", std::move(error)}};
  std::string text = i18n::localize("err-init-identity-not-usable", args);
  return InitError{"err-init-identity-not-usable", std::move(args), std::move(text), {}};
}

platform::Result<EncryptionIdentity, InitError> load_encryption_identity(const KirrowConfig& config) {
  const fs::path path = encryption_identity_path(config);
  const std::string shown = path.string();
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || st.type() == fs::file_type::not_found)
    return platform::err(with_path("err-init-identity-not-found", shown));
  auto read = read_all(path);
  // There is no message id here, only a source, so the error prints as the prefix and the read
  // error's own message.
  if (!read.ok()) return platform::err(InitError{{}, {}, {}, read.error().message()});
  platform::SecretVec bytes = std::move(read).value();

  EncryptionIdentity out;
  out.require_backup = config.require_backup();

  bool encrypted = false;
  bool passphrase = false;
  {
    // A failed open is not an error: it sends the bytes to the plaintext parser below. The block
    // ends the decryptor before the buffer it was given is moved or wiped.
    auto dec = age::Decryptor::open_bytes(bytes.span());
    if (dec.ok()) {
      encrypted = true;
      passphrase = dec.value().is_scrypt_only();
    }
  }
  if (encrypted) {
    if (!passphrase)
      return platform::err(with_path("err-init-identity-not-passphrase-encrypted", shown));
    // The ciphertext is handed over undecrypted, and identities stays empty.
    out.encrypted_identity = std::move(bytes);
    return out;
  }

  if (!platform::is_valid_utf8(path.native()))
    return platform::err(with_path("err-init-path-not-utf8", shown));
  // The wipe runs whether or not parsing succeeded, and has to follow it because the reader works
  // on this same buffer.
  auto file = [&] {
    age_core::SliceReader reader(bytes.span());
    auto parsed = age::parse_identity_file(reader, shown);
    // The identities now live in their own wiped holders; the file's text goes.
    platform::secure_wipe(bytes.data(), bytes.size());
    bytes = platform::SecretVec();
    return parsed;
  }();
  if (!file.ok()) return platform::err(InitError{{}, {}, {}, file.error().to_string()});
  for (const auto& entry : file.value().entries) {
    auto id = age::entry_into_identity(entry);
    // One unusable entry fails the whole load; identities already converted are dropped with out.
    if (!id.ok()) return platform::err(identity_not_usable_error(path, id.error().to_string()));
    out.identities.push_back(std::move(id).value());
  }
  return out;
}

}  // namespace kirrow_core::config
