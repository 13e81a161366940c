// Deposit-right values: decoders, domain-separated hashes, the tree climb, and the witness-to-public
// and public-to-instance conversions.
#include <algorithm>

#include "brelm_token_primitives/deposit_right.hpp"
#include "brelm_zavi/deposit_right.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"
#include "tesmara/value.hpp"
#include "vird2_poseidon/poseidon.hpp"

namespace brelm_token_primitives {

using marso_curves::Fp;
using marso_curves::Fq;

namespace {

namespace dre = deposit_right_error;

// Both ends are inclusive: zero is refused and kMaxDepositRightAmount itself is accepted. The leaf
// and the value commitment share this check, so they agree on which amounts exist.
bool amount_valid(std::uint64_t amount) { return amount >= 1 && amount <= kMaxDepositRightAmount; }

// Holds a decoded secret field element and wipes it when the call ends.
using WipedFp = platform::Wiped<Fp>;

}  // namespace

// Fixed layout: root in bytes 0 to 31, nullifier in 32 to 63, value commitment from 64 on.
// from_bytes reads the same offsets, so the two must change together.
std::array<std::uint8_t, DepositRightPublic::kSize> DepositRightPublic::to_bytes() const {
  std::array<std::uint8_t, kSize> out{};
  std::copy(root.begin(), root.end(), out.begin());
  std::copy(nullifier.begin(), nullifier.end(), out.begin() + 32);
  std::copy(value_commitment.begin(), value_commitment.end(), out.begin() + 64);
  return out;
}

// Splits the bytes without checking them. Range and curve checks wait until
// deposit_right_instance, so a value read here may still be refused there.
DepositRightPublic DepositRightPublic::from_bytes(std::span<const std::uint8_t, kSize> b) {
  DepositRightPublic p;
  std::copy(b.begin(), b.begin() + 32, p.root.begin());
  std::copy(b.begin() + 32, b.begin() + 64, p.nullifier.begin());
  std::copy(b.begin() + 64, b.end(), p.value_commitment.begin());
  return p;
}

// Refuses an encoding that is not the canonical one for its field element, so two different byte
// strings cannot stand for the same value. Zero passes here, unlike in
// deposit_right_field_from_bytes.
platform::Result<Fp, DepositRightError> decode_deposit_right_field(const Bytes32& bytes) {
  const auto v = marso_curves::fp_from_repr_checked(bytes);
  if (!v.has_value_vartime()) return platform::err(dre::NoncanonicalField{});
  return v.value;
}

// The stricter decoder for secrets: the canonical check comes first, then zero is refused with its
// own error.
platform::Result<Fp, DepositRightError> deposit_right_field_from_bytes(const Bytes32& bytes) {
  const auto v = marso_curves::fp_from_repr_checked(bytes);
  if (!v.has_value_vartime()) return platform::err(dre::NoncanonicalField{});
  if (v.value.is_zero().to_bool_vartime()) return platform::err(dre::ZeroSecret{});
  return v.value;
}

platform::Result<Bytes32, DepositRightError> deposit_right_owner_hash(const platform::SecretBytes<32>& secret) {
  auto s = deposit_right_field_from_bytes(secret.expose());
  if (!s.ok()) return platform::err(s.error());
  WipedFp held{s.value()};
  // The result still holds its own copy of the secret after held takes one. This wipes the first;
  // held's destructor wipes the second.
  platform::secure_wipe(&s.value(), sizeof(Fp));
  return vird2_poseidon::poseidon_hash<2>({Fp::from_u64(kDepositRightOwnerTag), held.v}).to_bytes();
}

platform::Result<Bytes32, DepositRightError> deposit_right_leaf(const Bytes32& owner_hash, const Bytes32& nonce,
                                                                std::uint64_t amount) {
  // The pool's own leaf hash: the same tag, inputs and check order. Past the amount, all it can refuse is a
  // field out of range.
  if (!amount_valid(amount)) return platform::err(dre::InvalidAmount{});
  // The amount was tested above, so a refusal here can be reported as a field error without hiding
  // a bad amount.
  auto leaf = brelm_zavi::deposit_right_commitment(owner_hash, nonce, amount);
  if (!leaf.ok()) return platform::err(dre::NoncanonicalField{});
  return *leaf;
}

// Hashes tag, secret and nonce under a tag separate from the owner hash. The nonce gives two
// deposits under one secret different nullifiers; the amount is not an input.
platform::Result<Bytes32, DepositRightError> deposit_right_nullifier(const platform::SecretBytes<32>& secret,
                                                                     const Bytes32& nonce) {
  auto s = deposit_right_field_from_bytes(secret.expose());
  if (!s.ok()) return platform::err(s.error());
  WipedFp held{s.value()};
  platform::secure_wipe(&s.value(), sizeof(Fp));
  auto n = decode_deposit_right_field(nonce);
  if (!n.ok()) return platform::err(n.error());
  return vird2_poseidon::poseidon_hash<3>({Fp::from_u64(kDepositRightNullifierTag), held.v, n.value()}).to_bytes();
}

platform::Result<Bytes32, DepositRightError> deposit_right_value_commitment(std::uint64_t amount,
                                                                            const platform::SecretBytes<32>& blind) {
  if (!amount_valid(amount)) return platform::err(dre::InvalidAmount{});
  const auto rcv = tesmara::ValueCommitTrapdoor::from_bytes(blind.expose());
  if (!rcv.has_value_vartime()) return platform::err(dre::NoncanonicalValueBlind{});
  // Subtracting a zero note value turns the unsigned amount into the signed ValueSum that the
  // commitment function takes; the number itself is unchanged.
  const tesmara::ValueSum value = tesmara::NoteValue::from_raw(amount) - tesmara::NoteValue::from_raw(0);
  return tesmara::value_commitment_derive(value, rcv.value).to_bytes();
}

// Recomputes the root from a leaf and its siblings, lowest level first. Bit number level of
// position says which side the running node is on. For position 5 (binary 101) the node is the
// right child at level 0, the left at level 1 and the right at level 2.
platform::Result<Bytes32, DepositRightError> deposit_right_climb(
    const Bytes32& leaf, std::span<const Bytes32, kDepositRightTreeDepth> siblings, std::uint32_t position) {
  auto start = decode_deposit_right_field(leaf);
  if (!start.ok()) return platform::err(start.error());
  Fp node = start.value();
  for (unsigned level = 0; level < kDepositRightTreeDepth; ++level) {
    auto s = decode_deposit_right_field(siblings[level]);
    if (!s.ok()) return platform::err(s.error());
    const auto l = static_cast<std::uint8_t>(level);
    // The child order matters because the node hash is not symmetric, and the level is hashed in
    // as well. Swapping the arguments would give a different root.
    node = ((position >> level) & 1u) ? brelm_zavi::deposit_right_node_hash(l, s.value(), node)
                                      : brelm_zavi::deposit_right_node_hash(l, node, s.value());
  }
  return node.to_bytes();
}

// Derives the three public values from the witness and stops at the first error. The secret is
// decoded before the amount is tested, so a witness with both wrong reports the secret.
platform::Result<DepositRightPublic, DepositRightError> deposit_right_public_values(const DepositRightWitness& w) {
  auto owner = deposit_right_owner_hash(w.secret);
  if (!owner.ok()) return platform::err(owner.error());
  auto leaf = deposit_right_leaf(owner.value(), w.nonce, w.amount);
  if (!leaf.ok()) return platform::err(leaf.error());
  auto root = deposit_right_climb(leaf.value(), w.siblings, w.position);
  if (!root.ok()) return platform::err(root.error());
  auto nullifier = deposit_right_nullifier(w.secret, w.nonce);
  if (!nullifier.ok()) return platform::err(nullifier.error());
  auto commitment = deposit_right_value_commitment(w.amount, w.value_blind);
  if (!commitment.ok()) return platform::err(commitment.error());
  return DepositRightPublic{root.value(), nullifier.value(), commitment.value()};
}

platform::Result<DepositRightInstance, DepositRightError> deposit_right_instance(const DepositRightPublic& p) {
  const auto cv = tesmara::ValueCommitment::from_bytes(p.value_commitment);
  if (!cv.has_value_vartime()) return platform::err(dre::InvalidValueCommitment{});
  // The identity has no affine coordinates, so it must be refused before coordinates() supplies x
  // and y for the instance.
  if (cv.value.inner().is_identity_vartime()) return platform::err(dre::IdentityCommitment{});
  const auto [x, y] = cv.value.coordinates();
  auto root = decode_deposit_right_field(p.root);
  if (!root.ok()) return platform::err(root.error());
  auto nullifier = decode_deposit_right_field(p.nullifier);
  if (!nullifier.ok()) return platform::err(nullifier.error());
  return DepositRightInstance{root.value(), nullifier.value(), x, y};
}

}  // namespace brelm_token_primitives
