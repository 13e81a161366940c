#pragma once
// The signer role over a whole PCDT: the transparent inputs (ECDSA over each input's own signature hash
// under its recorded hash type) and the shielded spends and actions (spend-authorising signatures over the
// shielded signature hash). The signature hashes are computed once, when the signer is made; each
// signature clears the modifiable flags the signature commits to.
//
// A PCDT reaches the signer from outside: every malformed value is an error, never a stop.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravo_primitives/sighash.hpp"
#include "platform/error_kinds.hpp"
#include "pcdt/effects.hpp"
#include "pcdt/pcdt.hpp"
#include "reddsa/random.hpp"
#include "tesmara/keys.hpp"
#include "velmont_crypto/keys.hpp"

namespace pcdt {

struct SignerError {
  enum class Kind : std::uint8_t {
    InvalidIndex,       // no input, spend or action at that index
    WrongKey,           // the key does not sign what the input names
    UnsupportedScript,  // a transparent input that is not pay-to-public-key-hash
    InvalidSighashType,
    InvalidSecretKey,
    Parse,              // the section does not parse
    Velmont,            // the pool library's signer refused
    Action,
  };
  Kind kind = Kind::InvalidIndex;
  std::string detail;
  // "InvalidIndex", "Velmont(WrongSpendAuthorizingKey)", "Parse(...)"
  std::string debug() const;
};

// Why no signer opens on a PCDT; `detail` is the refusal's debug form, which is also the message.
namespace signer_create_error {
// The global section names no transaction this signer can form.
struct Global {
  static constexpr std::string_view kName = "Global";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Global(" + detail + ")"; }
};
// The transaction cannot be formed from the PCDT.
struct Effects {
  static constexpr std::string_view kName = "Effects";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Effects(" + detail + ")"; }
};
}  // namespace signer_create_error

using SignerCreateError = platform::ErrorKinds<signer_create_error::Global, signer_create_error::Effects>;

class PcdtSigner {
 public:
  [[nodiscard]] static platform::Result<PcdtSigner, SignerCreateError> create(Pcdt pcdt);

  // P2PKH inputs only: the key's public key must hash to the script's. Adds the signature as a partial
  // signature under the compressed public key.
  [[nodiscard]] platform::Status<SignerError> sign_transparent(std::size_t index,
                                                               std::span<const std::uint8_t, 32> secret_key);
  [[nodiscard]] platform::Status<SignerError> sign_velmont(std::size_t index,
                                                           const velmont_crypto::SpendAuthorizingKey& ask,
                                                           reddsa::RandomSource& rng);
  [[nodiscard]] platform::Status<SignerError> sign_tesmara(std::size_t index, const tesmara::SpendAuthorizingKey& ask,
                                                           reddsa::RandomSource& rng);
  [[nodiscard]] platform::Status<SignerError> sign_harvenel(std::size_t index, const tesmara::SpendAuthorizingKey& ask,
                                                            reddsa::RandomSource& rng);

  const Pcdt& pcdt() const { return pcdt_; }
  Pcdt finish() && { return std::move(pcdt_); }

 private:
  PcdtSigner(Pcdt pcdt, dravo_primitives::TxDigestCache cache, Bytes32 shielded, GlobalChoice choice)
      : pcdt_(std::move(pcdt)), cache_(std::move(cache)), shielded_sighash_(shielded), choice_(choice) {}
  platform::Status<SignerError> sign_in_section(PcdtActionBundle& section, std::uint8_t note_version,
                                                std::uint8_t bundle_version, std::size_t index,
                                                const tesmara::SpendAuthorizingKey& ask, reddsa::RandomSource& rng);
  void shielded_signed();

  Pcdt pcdt_;
  dravo_primitives::TxDigestCache cache_;
  Bytes32 shielded_sighash_{};
  GlobalChoice choice_;
};

}  // namespace pcdt
