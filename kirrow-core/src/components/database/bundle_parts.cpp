/*
 * Checks a bundle's proof length and flags against its version before the parts are used, and
 * words the failure.
 */
#include "kirrow_core/database/bundle_parts.hpp"

namespace kirrow_core::database {

std::string BundlePartsError::text() const {
  if (kind == Kind::NonCanonicalProofSize)
    return "Tesmara proof has non-canonical length " + std::to_string(actual) + "; expected " +
           std::to_string(expected) + " bytes";
  return "bundle flags are not representable under the bundle's value pool and protocol version";
}

std::optional<BundlePartsError> check_bundle_parts(std::size_t action_count, const BundleFlags& flags,
                                                   std::size_t proof_length, const BundleVersion& version) {
  if (version.protocol_version != ProtocolVersion::InsecureV1) {
    // The length grows with the actions: 2 actions need 2720 + 2 * 2272 = 7264 bytes. InsecureV1
    // skips this test but not the flag test below.
    const std::size_t expected = 2720 + 2272 * action_count;
    if (proof_length != expected)
      return BundlePartsError{BundlePartsError::Kind::NonCanonicalProofSize, expected, proof_length};
  }
  // Harvenel exists only under V3 and takes either flag value. For the other pools, V3 demands
  // cross-address off and every other version demands it on.
  bool representable = false;
  if (version.value_pool == ValuePool::Harvenel)
    representable = version.protocol_version == ProtocolVersion::V3;
  else if (version.protocol_version == ProtocolVersion::V3)
    representable = !flags.cross_address_enabled;
  else
    representable = flags.cross_address_enabled;
  if (!representable) return BundlePartsError{BundlePartsError::Kind::UnrepresentableFlags, 0, 0};
  return std::nullopt;
}

}  // namespace kirrow_core::database
