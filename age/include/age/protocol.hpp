#pragma once
// The age v1 encryption flow: file key, header MAC, payload key, recipients and identities, the
// encryptor and the decryptor.
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "age/armor.hpp"
#include "age/error.hpp"
#include "age_core/format.hpp"
#include "platform/secret.hpp"
#include "age_core/stream.hpp"

namespace age {

using age_core::AgeStanza;
namespace age_header = age_core::age_header;

// 16 random bytes per file; wiped when released.
class FileKey {
 public:
  FileKey() = default;
  explicit FileKey(std::span<const std::uint8_t, 16> bytes) { std::copy(bytes.begin(), bytes.end(), k_.begin()); }
  static FileKey generate();
  // Copies a decrypted 16-byte buffer into a file key and wipes the source.
  static FileKey wrap_file_key_copy(platform::SecretVec&& plaintext);
  FileKey(const FileKey&) = delete;
  FileKey& operator=(const FileKey&) = delete;
  FileKey(FileKey&& o) noexcept { k_ = o.k_; platform::secure_wipe(o.k_.data(), 16); }
  FileKey& operator=(FileKey&& o) noexcept {
    k_ = o.k_;
    platform::secure_wipe(o.k_.data(), 16);
    return *this;
  }
  ~FileKey() { platform::secure_wipe(k_.data(), k_.size()); }
  std::span<const std::uint8_t, 16> bytes() const { return k_; }

 private:
  std::array<std::uint8_t, 16> k_{};
};

struct WrapOutput {
  std::vector<AgeStanza> stanzas;
  Labels labels;
};

class Recipient {
 public:
  virtual ~Recipient() = default;
  [[nodiscard]] virtual platform::Result<WrapOutput, AgeEncryptError> wrap_file_key(const FileKey& key) = 0;
};

// nullopt: the stanza (or none of the stanzas) is addressed to this identity.
using UnwrapResult = std::optional<platform::Result<FileKey, AgeDecryptError>>;

class Identity {
 public:
  virtual ~Identity() = default;
  [[nodiscard]] virtual UnwrapResult unwrap_stanza(const AgeStanza& stanza) = 0;
  // The first stanza that gives an answer decides.
  [[nodiscard]] virtual UnwrapResult unwrap_stanzas(const std::vector<AgeStanza>& stanzas);
};

// Key schedule.
platform::SecretVec age_mac_key(const FileKey& key);
bool age_verify_header_mac(const age_header::V1& header, const platform::SecretVec& mac_key);
[[nodiscard]] platform::Result<age_header::V1, AgeEncryptError> age_seal_header(std::vector<AgeStanza> stanzas, platform::SecretVec mac_key);
[[nodiscard]] platform::Result<platform::SecretVec, AgeDecryptError> age_payload_key(const FileKey& key, const age_header::V1& header,
                                                                         std::span<const std::uint8_t, 16> nonce);

// A streaming encryption: write plaintext, then finish().
class EncryptWriter final : public age_core::Writer {
 public:
  age_core::IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override { return payload_->write(buf); }
  [[nodiscard]] age_core::IoStatus finish();
  EncryptWriter(std::unique_ptr<ArmoredWriter> armor, std::unique_ptr<age_core::PayloadWriter> payload)
      : armor_(std::move(armor)), payload_(std::move(payload)) {}

 private:
  std::unique_ptr<ArmoredWriter> armor_;
  std::unique_ptr<age_core::PayloadWriter> payload_;
};

// Wraps a fresh file key to every recipient, writes header and nonce, returns the payload writer.
[[nodiscard]] platform::Result<std::unique_ptr<EncryptWriter>, AgeEncryptError> encrypt_to(
    age_core::Writer& out, std::span<Recipient* const> recipients, bool armor = false);
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, AgeEncryptError> encrypt(
    std::span<const std::uint8_t> plaintext, std::span<Recipient* const> recipients, bool armor = false);

class Decryptor {
 public:
  // Plain byte source (binary files).
  [[nodiscard]] static platform::Result<Decryptor, AgeDecryptError> open(age_core::Reader& input);
  // Buffered, possibly armored source: the decryptor reads through its own armor reader.
  [[nodiscard]] static platform::Result<Decryptor, AgeDecryptError> open_buffered(std::unique_ptr<age_core::BufReader> input);
  // A binary file held in memory, read with the plain header reader.
  [[nodiscard]] static platform::Result<Decryptor, AgeDecryptError> open_binary_bytes(std::span<const std::uint8_t> file);
  // Convenience: a possibly armored file held in memory (the bytes must outlive the decryptor).
  [[nodiscard]] static platform::Result<Decryptor, AgeDecryptError> open_bytes(std::span<const std::uint8_t> file);

  const age_header::V1& header() const { return header_; }
  bool is_scrypt_only() const { return age_core::header_is_scrypt_only(header_); }
  // The first identity that answers decides; consumes the decryptor.
  [[nodiscard]] platform::Result<std::unique_ptr<age_core::Reader>, AgeDecryptError> decrypt(
      std::span<Identity* const> identities) &&;
  // With a file key already unwrapped.
  [[nodiscard]] platform::Result<std::unique_ptr<age_core::Reader>, AgeDecryptError> decrypt_with_key(const FileKey& key) &&;

  Decryptor(Decryptor&&) = default;
  Decryptor& operator=(Decryptor&&) = default;

 private:
  Decryptor() = default;
  [[nodiscard]] static platform::Result<Decryptor, AgeDecryptError> finish_open(Decryptor d, age_core::Reader& rest,
                                                                                platform::Result<age_core::AgeHeader, age_core::HeaderReadError> h);
  age_header::V1 header_;
  std::array<std::uint8_t, 16> nonce_{};
  std::unique_ptr<age_core::BufReader> owned_source_;
  std::unique_ptr<ArmoredReader> armor_;
  std::unique_ptr<age_core::SliceReader> slice_;
  age_core::Reader* rest_ = nullptr;
};

// Whole-plaintext reads, as the key store uses them.
[[nodiscard]] platform::Result<platform::SecretVec, AgeDecryptError> decrypt_to_bytes(std::span<const std::uint8_t> file,
                                                                              std::span<Identity* const> identities);
[[nodiscard]] platform::Result<platform::SecretString, AgeDecryptError> decrypt_to_text(std::span<const std::uint8_t> file,
                                                                              std::span<Identity* const> identities);
// Reads a plaintext reader to its end into wiped memory.
[[nodiscard]] age_core::IoResult<platform::SecretVec> read_plaintext(age_core::Reader& r, std::size_t capacity_hint = 0);

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace age
