#pragma once
// A valid deposit-right witness and byte helpers shared by the deposit-right tests.
#include <array>
#include <cstdint>

#include "brelm_token_primitives/deposit_right.hpp"
#include "marso_curves/fields.hpp"

namespace deposit_right_test {

using brelm_token_primitives::Bytes32;
using brelm_token_primitives::DepositRightWitness;

// p and q, little-endian: the smallest non-canonical encodings of the two fields.
inline Bytes32 fp_modulus() {
  Bytes32 b = (marso_curves::Fp::zero() - marso_curves::Fp::one()).to_bytes();
  b[0] += 1;  // p - 1 ends in 0x00 .. 0x01 with the low byte 0x00; adding one gives p
  return b;
}
inline Bytes32 fq_modulus() {
  Bytes32 b = (marso_curves::Fq::zero() - marso_curves::Fq::one()).to_bytes();
  b[0] += 1;
  return b;
}

inline Bytes32 fp_bytes(std::uint64_t v) { return marso_curves::Fp::from_u64(v).to_bytes(); }

inline DepositRightWitness valid_witness(std::uint64_t amount = 150'000'000, std::uint32_t position = 0xA5A5A5A5u) {
  DepositRightWitness w;
  for (std::size_t i = 0; i < w.siblings.size(); ++i) w.siblings[i] = fp_bytes(1000 + 17 * i);
  w.secret = platform::SecretBytes<32>(fp_bytes(0x5EC2E7));
  w.nonce = fp_bytes(0x0DDBA11);
  w.value_blind = platform::SecretBytes<32>(marso_curves::Fq::from_u64(0xB11D).to_bytes());
  w.amount = amount;
  w.position = position;
  return w;
}

}  // namespace deposit_right_test
