/*
 * Turns a JoinSplit and its public key into a Groth16 proof with public inputs, and verifies such
 * items on the thread pool. The fields are laid out as one byte string, cut into 254-bit scalars
 * and stored in an Item beside the decoded proof. Verification uses one process-wide prepared key,
 * guarded by a mutex, which has to be installed before an item is submitted. Failures found on the
 * pool are all rewrapped as transaction errors of kind Groth16.
 */
#include "norla_consensus/primitives/groth16.hpp"

#include <mutex>
#include <optional>

#include "groth16/verifier.hpp"
#include "norla_consensus/primitives/pool.hpp"
#include "platform/blake2.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::primitives::groth16 {

namespace tx = norla_chain::transaction;
using ::groth16::Scalar;

// The personal string is exactly 16 characters, the size of BLAKE2b's personalization field.
// Changing it, or the order of the updates, changes every h_sig and so the public input built from
// it.
std::array<std::uint8_t, 32> joinsplit_h_sig(const tx::JoinSplit& js, const std::array<std::uint8_t, 32>& pubkey) {
  auto h = platform::Blake2b::with_personal(32, "DravoComputehSig");
  h.update(js.random_seed);
  h.update(js.nullifiers[0]);
  h.update(js.nullifiers[1]);
  h.update(pubkey);
  std::array<std::uint8_t, 32> out{};
  const auto digest = h.finalize();
  if (digest.size() != 32) platform::panic("32 byte array");
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

std::array<std::uint8_t, kPrimaryInputBytes> joinsplit_primary_input(const tx::JoinSplit& js,
                                                                     const std::array<std::uint8_t, 32>& pubkey) {
  std::array<std::uint8_t, kPrimaryInputBytes> out{};
  std::size_t at = 0;
  // Appends at the running offset without checking for room, so the field sizes must add up to no
  // more than kPrimaryInputBytes. The order of the calls below is the layout the proof is checked
  // against; note that each nullifier is followed by its mac.
  auto put = [&](std::span<const std::uint8_t> b) {
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += b.size();
  };
  const auto h_sig = joinsplit_h_sig(js, pubkey);
  put(js.anchor);
  put(h_sig);
  put(js.nullifiers[0]);
  put(js.macs[0]);
  put(js.nullifiers[1]);
  put(js.macs[1]);
  put(js.commitments[0]);
  put(js.commitments[1]);
  for (std::uint64_t v : {js.vpub_old, js.vpub_new}) {
    std::array<std::uint8_t, 8> le{};
    // Low byte first: a value of 258 becomes 2, 1 and six zero bytes.
    for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
    put(le);
  }
  return out;
}

// Bits are read from the top of each byte but fill the scalar from its lowest bit: a lone byte
// 0x80 gives the scalar 1, and 0x01 gives 128. Chunks ignore byte boundaries, so 32 bytes make two
// scalars, the second holding the last 2 bits. Empty input gives no scalars.
std::vector<Scalar> multipack_bytes(std::span<const std::uint8_t> bytes) {
  const std::size_t nbits = bytes.size() * 8;
  std::vector<Scalar> out;
  for (std::size_t start = 0; start < nbits; start += 254) {
    std::array<std::uint8_t, 32> le{};
    const std::size_t end = std::min(nbits, start + 254);
    for (std::size_t bit = start; bit < end; ++bit) {
      const bool set = (bytes[bit / 8] >> (7 - bit % 8)) & 1;  // most significant bit of each byte first
      const std::size_t i = bit - start;
      if (set) le[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    // Below 2^254, so always canonical.
    const auto s = bls12_381::scalar_from_canonical_bytes(le);
    if (!s.has_value()) platform::panic("a 254-bit chunk is a canonical scalar");
    out.push_back(s.value);
  }
  return out;
}

platform::Result<Item, TransactionError> joinsplit_groth16_item(const tx::JoinSplit& js,
                                                                const std::array<std::uint8_t, 32>& pubkey) {
  const auto input = joinsplit_primary_input(js, pubkey);
  Item item;
  item.inputs = multipack_bytes(input);
  // Has to come before the copy below, whose buffer holds just the 192 bytes of a compressed
  // BLS12-381 Groth16 proof: 48 + 96 + 48.
  if (!js.is_groth()) {
    return platform::err(TransactionError::with_text(
        TransactionError::Kind::MalformedGroth16,
        "expected Groth16 proof in JoinSplit but found PHGR13 (wrong transaction version?)"));
  }
  std::array<std::uint8_t, 192> bytes{};
  std::copy(js.proof.begin(), js.proof.end(), bytes.begin());
  auto proof = ::groth16::read_groth16_proof(bytes);
  if (!proof.ok()) return platform::err(TransactionError::with_text(TransactionError::Kind::MalformedGroth16, proof.error().message));
  item.proof = proof.value();
  return item;
}

namespace {
// Never torn down: pool jobs may still verify while the process exits.
platform::Mutex& key_mu() {
  static auto* mu = new platform::Mutex;
  return *mu;
}
// Null until the first install. The reference may be used only while key_mu is held.
std::shared_ptr<const ::groth16::Groth16PreparedKey>& key_slot() REQUIRES(key_mu()) {
  static auto* key = new std::shared_ptr<const ::groth16::Groth16PreparedKey>;
  return *key;
}
// Returns a shared copy, so a job keeps its key alive even if another is installed while it runs.
std::shared_ptr<const ::groth16::Groth16PreparedKey> current_key() {
  platform::MutexLock lock(key_mu());
  return key_slot();
}
using Outcome = std::optional<::groth16::VerifyResult>;
}  // namespace

void install_mulvec_verifying_key(const ::groth16::Groth16VerifyingKey& key) {
  // Prepared before the lock is taken, so readers wait only for the pointer to be replaced.
  auto prepared = std::make_shared<const ::groth16::Groth16PreparedKey>(::groth16::prepare_groth16_key(key));
  platform::MutexLock lock(key_mu());
  key_slot() = std::move(prepared);
}

platform::Status<KeyBytesError> install_mulvec_verifying_key_bytes(std::span<const std::uint8_t> bytes) {
  ::groth16::ByteReader r(bytes);
  auto key = ::groth16::read_groth16_verifying_key(r);
  if (!key.ok()) return platform::err(KeyBytesError(key_bytes_error::Read{key.error()}));
  // A Groth16 key carries one ic point for the constant term plus one for each public input, hence
  // the + 1. A mismatch returns before installing, leaving the current key in place.
  if (key.value().ic.size() != kPublicInputs + 1)
    return platform::err(KeyBytesError(key_bytes_error::InputCount{key.value().ic.size()}));
  install_mulvec_verifying_key(key.value());
  return {};
}

// Keeps only the message of the given error; a null error becomes an empty message.
batch_control::BoxedError groth16_error_from_boxed(const batch_control::BoxedError& error) {
  return batch_control::box(
      TransactionError::with_text(TransactionError::Kind::Groth16, error ? error->message() : std::string()));
}

batch_control::Future<Answer> verify_groth16_on_pool(Item item) {
  // Read on the calling thread, so a key installed after this call doesn't affect the item. If
  // none is installed yet, the job answers InvalidVerifyingKey.
  auto key = current_key();
  // Both failures, a refused proof and a job the pool dropped, reach the caller as Groth16 errors.
  auto dropped = [] { return Answer(platform::err(groth16_error_from_boxed(batch_control::text_error(kPoolDroppedMessage)))); };
  // The same drop answer serves twice: here for a promise destroyed unset, and below for a job
  // that ends with no outcome.
  auto out = std::make_shared<batch_control::Promise<Answer>>(dropped);
  auto f = out->future();
  run_on_pool<Outcome>(
      [key, item = std::move(item)]() -> Outcome {
        if (!key) return ::groth16::VerifyResult(platform::err(::groth16::ProofVerificationError::InvalidVerifyingKey));
        return ::groth16::verify_groth16_proof(*key, item.proof, item.inputs);
      },
      [] { return Outcome(); },
      [out, dropped](const Outcome& o) {
        if (!o) {
          out->set(dropped());
        } else if (o->ok()) {
          out->set(platform::Unit{});
        } else {
          out->set(platform::err(groth16_error_from_boxed(
              batch_control::text_error(std::string(::groth16::to_message(o->error()))))));
        }
      });
  return f;
}

}  // namespace norla_consensus::primitives::groth16
