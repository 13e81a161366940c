#pragma once
// The authorised Velmont bundle a transaction carries: spend and output descriptions with their proof
// bytes and signatures. Apart from the builder, so that holding a transaction needs no circuit or
// proving-system header.
#include <array>
#include <cstdint>
#include <vector>

#include "reddsa/reddsa.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/keys.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "velmont_crypto/value.hpp"

namespace velmont_crypto {

// A Groth16 proof in its 192-byte encoding (the same type as groth16::ProofBytes).
using ProofBytes = std::array<std::uint8_t, 192>;

// The authorised forms the verifier checks.
struct SpendDescription {
  ValueCommitment cv;
  ternak::TernakBase anchor;
  Nullifier nullifier;
  RedTernakVerificationKey rk;
  ProofBytes zkproof{};
  reddsa::Signature spend_auth_sig;
};

struct OutputDescription {
  ValueCommitment cv;
  ternak::TernakBase cmu;
  EphemeralKeyBytes ephemeral_key{};
  EncCiphertext enc_ciphertext{};
  OutCiphertext out_ciphertext{};
  ProofBytes zkproof{};
};

struct AuthorizedBundle {
  std::vector<SpendDescription> spends;
  std::vector<OutputDescription> outputs;
  std::int64_t value_balance = 0;
  reddsa::Signature binding_sig;
};

}  // namespace velmont_crypto
