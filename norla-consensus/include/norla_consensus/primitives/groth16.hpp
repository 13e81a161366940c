#pragma once
// Mulvec JoinSplit Groth16 proofs of version 4 transactions: the item built from a JoinSplit (the
// multipacked primary input and the parsed proof) and the verification of one item on the pool. JoinSplit
// proofs are neither batched, retried nor cached.
#include <array>
#include <memory>
#include <vector>

#include "batch_control/error.hpp"
#include "batch_control/future.hpp"
#include "groth16/params.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace norla_consensus::primitives::groth16 {

inline constexpr std::size_t kPrimaryInputBytes = 272;
inline constexpr std::size_t kPublicInputs = 9;

struct Item {
  ::groth16::Groth16Proof proof;
  std::vector<::groth16::Scalar> inputs;  // 9 scalars
};

// h_sig = BLAKE2b-256("DravoComputehSig", random seed || nullifiers || joinSplitPubKey).
std::array<std::uint8_t, 32> joinsplit_h_sig(const norla_chain::transaction::JoinSplit& js,
                                             const std::array<std::uint8_t, 32>& joinsplit_pubkey);
// rt, h_sig, nf1, h1, nf2, h2, cm1, cm2, vpub_old, vpub_new (little-endian).
std::array<std::uint8_t, kPrimaryInputBytes> joinsplit_primary_input(
    const norla_chain::transaction::JoinSplit& js, const std::array<std::uint8_t, 32>& joinsplit_pubkey);
// Bits of each byte most significant first, cut into 254-bit scalars; bit i of a chunk weighs 2^i.
std::vector<::groth16::Scalar> multipack_bytes(std::span<const std::uint8_t> bytes);

// MalformedGroth16 for a PHGR13 proof or a proof that does not parse.
[[nodiscard]] platform::Result<Item, TransactionError> joinsplit_groth16_item(
    const norla_chain::transaction::JoinSplit& js, const std::array<std::uint8_t, 32>& joinsplit_pubkey);

// The Mulvec verifying key the verifier uses. The program carries none of its own yet; until one is installed
// every JoinSplit proof fails as verified against a malformed key.
void install_mulvec_verifying_key(const ::groth16::Groth16VerifyingKey& key);
namespace key_bytes_error {
// The bytes are no verifying key; the reader's own refusal.
struct Read {
  static constexpr std::string_view kName = "Read";
  ::groth16::ReadError error;
  std::string message() const { return error.message; }
  std::string debug() const { return "Read(\"" + error.message + "\")"; }
};
// A verifying key, but not of the JoinSplit circuit: `inputs` counts its input points.
struct InputCount {
  static constexpr std::string_view kName = "InputCount";
  std::size_t inputs = 0;
  std::string message() const { return "unexpected input count"; }
  std::string debug() const { return "InputCount { inputs: " + std::to_string(inputs) + " }"; }
};
}  // namespace key_bytes_error
using KeyBytesError = platform::ErrorKinds<key_bytes_error::Read, key_bytes_error::InputCount>;
[[nodiscard]] platform::Status<KeyBytesError> install_mulvec_verifying_key_bytes(std::span<const std::uint8_t> bytes);

using Answer = platform::Result<platform::Unit, batch_control::BoxedError>;

// One proof verified on the pool. Both failures are the boxed TransactionError Groth16: with the verifier's
// text for a refused proof, with the dropped-response message for a job the pool dropped.
batch_control::Future<Answer> verify_groth16_on_pool(Item item);

// Boxes any error as the TransactionError Groth16 holding its text.
batch_control::BoxedError groth16_error_from_boxed(const batch_control::BoxedError& error);

}  // namespace norla_consensus::primitives::groth16
