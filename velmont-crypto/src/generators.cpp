/*
 * Decodes pinned 32-byte encodings into prime-order curve points and hands them out by reference.
 * The accessors keep their points in function-local statics, so decoding happens on the first call
 * and later calls return the same object. A constant that does not decode, or decodes to the
 * identity, fails the assertion in decode.
 */
#include "velmont_crypto/generators.hpp"

#include "platform/panic.hpp"
#include "velmont_crypto/generators_data.hpp"

namespace velmont_crypto {

namespace {
ternak::SubgroupPoint decode(const std::array<std::uint8_t, 32>& b) {
  // The identity is tested separately because it belongs to the prime-order subgroup, yet it
  // generates nothing.
  auto p = ternak::ternak_subgroup_point_from_bytes(b);
  BRELM_ASSERT(p.has_value() && !ternak::ternak_point_is_identity(p.value.p).to_bool_vartime(),
               "pinned Velmont generator is a prime-order point");
  return p.value;
}
}  // namespace

const std::array<ternak::SubgroupPoint, kPedersenGeneratorCount>& PEDERSEN_GENERATORS() {
  using namespace generated;
  static const std::array<ternak::SubgroupPoint, kPedersenGeneratorCount> g = {
      decode(kPedersenGenerator0), decode(kPedersenGenerator1), decode(kPedersenGenerator2),
      decode(kPedersenGenerator3), decode(kPedersenGenerator4), decode(kPedersenGenerator5)};
  return g;
}

#define VELMONT_GENERATOR(fn, constant)                         \
  const ternak::SubgroupPoint& fn() {                            \
    static const ternak::SubgroupPoint p = decode(generated::constant); \
    return p;                                                    \
  }
VELMONT_GENERATOR(GEN_SPENDING_KEY, kGenSpendingKey)
VELMONT_GENERATOR(GEN_PROOF_KEY, kGenProofKey)
VELMONT_GENERATOR(GEN_NOTE_COMMIT_RANDOMNESS, kGenNoteCommitRandomness)
VELMONT_GENERATOR(GEN_NULLIFIER_POSITION, kGenNullifierPosition)
VELMONT_GENERATOR(GEN_VALUE_COMMIT_VALUE, kGenValueCommitValue)
VELMONT_GENERATOR(GEN_VALUE_COMMIT_RANDOMNESS, kGenValueCommitRandomness)
#undef VELMONT_GENERATOR

}  // namespace velmont_crypto
