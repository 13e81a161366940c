#pragma once
// Signature hashes of versions 3 to 6 and the entry points script verification uses.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/result.hpp"

namespace norla_chain::transaction {

// A transparent input being signed; its absence is the shielded case (hash type 0x01).
struct TransparentSigInput {
  std::uint8_t hash_type = 0x01;
  std::size_t index = 0;
  std::vector<std::uint8_t> script_code;    // versions 3 and 4
  std::vector<std::uint8_t> script_pubkey;  // of the spent output
  std::uint64_t value = 0;                  // of the spent output
};

// The per-transaction digests every signature hash of one transaction starts from, plus the
// outputs its transparent inputs spend (one per input, in input order).
class SigningContext {
 public:
  SigningContext(SharedTransaction tx, std::vector<transparent::Output> previous_outputs);

  const Transaction& transaction() const { return *tx_; }
  const std::vector<transparent::Output>& previous_outputs() const { return prevouts_; }

  // Panics for Mulvec-era versions: "Signature hashing for pre-Cravensole transactions is not supported."
  Bytes32 signature_hash(const std::optional<TransparentSigInput>& input) const;

 private:
  Bytes32 v4_hash(const std::optional<TransparentSigInput>& input) const;
  Bytes32 v5_hash(const std::optional<TransparentSigInput>& input) const;

  SharedTransaction tx_;
  std::vector<transparent::Output> prevouts_;
  // Versions 3 and 4.
  Bytes32 v4_prevouts_{}, v4_sequence_{}, v4_outputs_{};
  std::optional<Bytes32> v4_joinsplits_, v4_spends_, v4_outputs_shielded_;
  // Versions 5 and 6.
  TxidPartDigests parts_;
  std::optional<std::pair<Bytes32, Bytes32>> input_digests_;  // amounts, scripts
};

// Why a bridge signature hash cannot be computed.
struct SighashError {
  enum class Kind : std::uint8_t { PreCravensole, NoPreviousOutput, NoTransparentPart, InvalidPreviousValue, NoInput };
  Kind kind = Kind::NoInput;
  std::size_t index = 0;
  std::size_t input_count = 0;
  std::string message() const;
};

// The shielded hash without an input, else the hash for input i with the script code.
[[nodiscard]] platform::Result<Bytes32, SighashError> compute_transparent_sighash(
    const SigningContext& ctx, std::uint8_t hash_type, const std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>& input);
// Accepts only 0x01, 0x02, 0x03, 0x81, 0x82, 0x83 ("hash type should be canonical"); a failed
// precondition panics.
Bytes32 sighash_with_canonical_type(const SigningContext& ctx, std::uint32_t hash_type,
                                    const std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>& input);
Bytes32 sighash_with_raw_type(const SigningContext& ctx, std::uint8_t hash_type,
                              const std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>& input);

// The parsed hash type handed over by the script interpreter.
struct ParsedHashType {
  enum class Signed : std::uint8_t { All, None, Single };
  std::uint32_t raw = 0;
  Signed outputs = Signed::All;
  bool anyone_can_pay = false;
};

// Nothing when the script interpreter should treat the signature as invalid.
std::optional<Bytes32> script_sighash_callback(const SigningContext& ctx, std::size_t input_index,
                                               std::span<const std::uint8_t> script_code, const ParsedHashType& type);

// The pieces of a JoinSplit that the RPC shows: ephemeral key, proof and the two note ciphertexts,
// cut from its 1,698- or 1,802-byte encoding.
struct JoinSplitRawParts {
  Bytes32 ephemeral_key{};
  std::vector<std::uint8_t> proof;
  std::array<std::vector<std::uint8_t>, 2> ciphertexts;
};
JoinSplitRawParts joinsplit_raw_parts(const JoinSplit& js);

}  // namespace norla_chain::transaction
