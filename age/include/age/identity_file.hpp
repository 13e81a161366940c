#pragma once
// Identity files (one identity per line, "#" comments), the size-limited line reader they are read
// through, passphrase-encrypted identity files, and recipient strings.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "age/callbacks.hpp"
#include "age/plugin.hpp"
#include "age/x25519.hpp"

namespace age {

inline constexpr std::uint64_t kIdentityFileBudget = 16u * 1024 * 1024;

// A byte budget over a buffered source: more input than the budget is an error, not a silent stop.
class SizeLimitedLineReader {
 public:
  SizeLimitedLineReader(age_core::BufReader& inner, std::uint64_t budget) : inner_(inner), remaining_(budget) {}
  // Appends the next line (with its LF) to dest; 0 at the end. The appended bytes must be UTF-8.
  [[nodiscard]] age_core::IoResult<std::size_t> read_line(std::string& dest);
  // The next line without its ending ("\n", or "\r\n"); nothing at the end.
  [[nodiscard]] age_core::IoResult<std::optional<std::string>> next_line();

 private:
  age_core::BufReader& inner_;
  std::uint64_t remaining_;
  bool exceeded_ = false;
};

using AgeIdentityFileEntry = std::variant<X25519Identity, AgePluginIdentity>;

struct AgeIdentityFile {
  std::vector<AgeIdentityFileEntry> entries;
  std::optional<std::string> filename;
};

[[nodiscard]] age_core::IoResult<AgeIdentityFile> parse_identity_file(age_core::BufReader& input,
                                                                      std::optional<std::string> filename);
[[nodiscard]] age_core::IoResult<AgeIdentityFile> open_identity_file(const std::string& filename);
// No name, or "-", is standard input (even if a file named "-" exists); else the named file.
[[nodiscard]] age_core::IoResult<std::unique_ptr<age_core::Reader>> open_input(const std::optional<std::string>& name);

// An X25519 entry becomes its identity; a plugin entry resolves its program and becomes a plugin
// identity client with the given callbacks.
[[nodiscard]] platform::Result<std::unique_ptr<Identity>, PluginResolveError> entry_into_identity(
    const AgeIdentityFileEntry& entry, Callbacks& callbacks);
// The same with the non-interactive answers (messages dropped, every question declined).
[[nodiscard]] platform::Result<std::unique_ptr<Identity>, PluginResolveError> entry_into_identity(
    const AgeIdentityFileEntry& entry);
// In file order: an X25519 entry gives its public key; a plugin entry gives a plugin recipient group of
// its plugin holding that identity alone (the plugin wraps to the identity's own recipient). A plugin
// that cannot be found fails the whole call.
[[nodiscard]] platform::Result<std::vector<std::unique_ptr<Recipient>>, PluginResolveError> entries_to_recipients(
    const std::vector<AgeIdentityFileEntry>& entries, Callbacks& callbacks);

struct ScryptSettings {
  std::optional<std::uint8_t> max_work_factor;     // replaces target + 4 when set
  std::optional<std::uint8_t> target_work_factor;  // measured when absent
};

class EncryptedIdentity;

// An error of the header reading; nothing when the file is not passphrase-encrypted; else the identity,
// locked until its first use. The bytes are copied: the identity keeps its own.
[[nodiscard]] platform::Result<std::optional<std::unique_ptr<EncryptedIdentity>>, AgeDecryptError> open_encrypted_identity(
    std::span<const std::uint8_t> file, std::optional<std::string> filename, Callbacks& callbacks,
    ScryptSettings settings = {});

// An identity file encrypted to one passphrase; asks once, keeps the outcome.
class EncryptedIdentity final : public Identity {
 public:
  // The decrypted entries (asking for the passphrase on first use), or the stored error.
  [[nodiscard]] platform::Result<std::vector<AgeIdentityFileEntry>, AgeDecryptError> unlock();
  [[nodiscard]] platform::Result<std::vector<std::unique_ptr<Recipient>>, AgeEncryptError> recipients();
  UnwrapResult unwrap_stanza(const AgeStanza& stanza) override { return unwrap_stanzas({stanza}); }
  UnwrapResult unwrap_stanzas(const std::vector<AgeStanza>& stanzas) override;
  int passphrase_requests() const { return asked_; }

 private:
  friend platform::Result<std::optional<std::unique_ptr<EncryptedIdentity>>, AgeDecryptError> open_encrypted_identity(
      std::span<const std::uint8_t>, std::optional<std::string>, Callbacks&, ScryptSettings);
  EncryptedIdentity(std::span<const std::uint8_t> file, std::optional<std::string> filename, Callbacks& cb,
                    ScryptSettings s)
      : bytes_(file.begin(), file.end()), filename_(std::move(filename)), callbacks_(cb), settings_(s) {}
  std::vector<std::uint8_t> bytes_;
  std::optional<Decryptor> decryptor_;
  std::optional<std::string> filename_;
  Callbacks& callbacks_;
  ScryptSettings settings_;
  std::optional<std::vector<AgeIdentityFileEntry>> entries_;
  std::optional<AgeDecryptError> failed_;
  int asked_ = 0;
};

// One unlock attempt over an opened, passphrase-only decryptor.
[[nodiscard]] platform::Result<std::vector<AgeIdentityFileEntry>, AgeDecryptError> unlock_encrypted_identity(
    Decryptor decryptor, std::optional<std::string> filename, Callbacks& callbacks, ScryptSettings settings = {});

// Recipient strings: native kinds in input order, then one plugin group per plugin name (byte order).
[[nodiscard]] platform::Result<std::vector<std::unique_ptr<Recipient>>, AgeReadError> parse_recipients(
    const std::vector<std::string>& strings, Callbacks& callbacks);

}  // namespace age
