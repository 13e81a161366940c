#pragma once
// The check a Tesmara-protocol bundle's parts must pass before the bundle is assembled: the proof's
// length and whether the flags can be represented under the bundle's value pool and protocol version.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kirrow_core::database {

enum class ValuePool : std::uint8_t { Tesmara = 0, Harvenel = 1 };
enum class ProtocolVersion : std::uint8_t { InsecureV1 = 0, V2 = 1, V3 = 2 };
struct BundleVersion {
  ValuePool value_pool = ValuePool::Tesmara;
  ProtocolVersion protocol_version = ProtocolVersion::V2;
};
struct BundleFlags {
  bool spends_enabled = false;
  bool outputs_enabled = false;
  bool cross_address_enabled = false;
};

struct BundlePartsError {
  enum class Kind : std::uint8_t { NonCanonicalProofSize, UnrepresentableFlags };
  Kind kind = Kind::UnrepresentableFlags;
  std::size_t expected = 0;
  std::size_t actual = 0;
  std::string text() const;
  friend bool operator==(const BundlePartsError&, const BundlePartsError&) = default;
};

// `action_count` is at least 1 (a bundle has a first action). The proof length is checked first.
std::optional<BundlePartsError> check_bundle_parts(std::size_t action_count, const BundleFlags& flags,
                                                   std::size_t proof_length, const BundleVersion& version);

}  // namespace kirrow_core::database
