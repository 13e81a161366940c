#pragma once
// The passphrase (scrypt) recipient and identity.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "age/protocol.hpp"

namespace age {

inline constexpr std::string_view kScryptSaltLabel = "age-encryption.org/v1/scrypt";

// About one second of scrypt work on this machine, as a base-2 work factor (10 to 63; 18 when the
// clock cannot be read).
std::uint8_t target_scrypt_work_factor();
// The same rule over a measuring function: the time of one derivation at log_n, or nothing when the
// clock went backwards.
std::uint8_t target_scrypt_work_factor_with(const std::function<std::optional<std::chrono::nanoseconds>(unsigned)>& measure);
// The whole argument must be decimal digits without a leading zero, at most 255.
std::optional<std::uint8_t> parse_work_factor(std::string_view text);

class ScryptRecipient final : public Recipient {
 public:
  ScryptRecipient(platform::SecretString passphrase, std::uint8_t log_n) : pass_(std::move(passphrase)), log_n_(log_n) {}
  // Measures the work factor now.
  explicit ScryptRecipient(platform::SecretString passphrase) : ScryptRecipient(std::move(passphrase), target_scrypt_work_factor()) {}
  platform::Result<WrapOutput, AgeEncryptError> wrap_file_key(const FileKey& key) override;

 private:
  platform::SecretString pass_;
  std::uint8_t log_n_;
};

class ScryptIdentity final : public Identity {
 public:
  // Measures the target work factor; the maximum is target + 4.
  explicit ScryptIdentity(platform::SecretString passphrase) : ScryptIdentity(std::move(passphrase), target_scrypt_work_factor()) {}
  ScryptIdentity(platform::SecretString passphrase, std::uint8_t target)
      : pass_(std::move(passphrase)), target_(target), max_(static_cast<unsigned>(target) + 4) {}
  void set_max_work_factor(unsigned max) { max_ = max; }
  std::uint8_t target_work_factor() const { return target_; }
  unsigned max_work_factor() const { return max_; }
  UnwrapResult unwrap_stanza(const AgeStanza& stanza) override;

 private:
  platform::SecretString pass_;
  std::uint8_t target_;
  unsigned max_;
};

}  // namespace age
