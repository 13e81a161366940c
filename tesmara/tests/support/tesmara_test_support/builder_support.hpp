#pragma once
// Wallet pieces for builder tests: a seeded random source, keys with their first address, and
// notes placed at position 0 of an otherwise empty tree (the path's root is the anchor).
#include <random>

#include "tesmara_test_support/support.hpp"
#include "tesmara/builder.hpp"

namespace tesmara::test {

class SeededRandom final : public reddsa::RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : g_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(g_());
  }

 private:
  std::mt19937_64 g_;
};

struct TestWallet {
  SpendingKey sk;
  FullViewingKey fvk;
  TesmaraAddress address;
  TesmaraAddress internal;
  explicit TestWallet(reddsa::RandomSource& rng)
      : sk(tesmara_spending_key_random(rng)),
        fvk(FullViewingKey::from_spending_key(sk)),
        address(fvk.address_at(DiversifierIndex{}, TesmaraKeyScope::External)),
        internal(fvk.address_at(DiversifierIndex{}, TesmaraKeyScope::Internal)) {}
  SpendAuthorizingKey ask() const { return SpendAuthorizingKey::from_spending_key(sk); }
};

struct PlacedNote {
  Note note;
  MerklePath path;
  Anchor anchor;
};
inline PlacedNote place_note(const TesmaraAddress& to, std::uint64_t value, NoteVersion version,
                             reddsa::RandomSource& rng) {
  Note n = tesmara_note_new(to, NoteValue{value}, tesmara_rho_dummy(rng), version, rng);
  MerklePath p;
  p.position = 0;
  for (std::uint8_t i = 0; i < kMerkleDepth; ++i) p.auth_path[i] = tesmara_empty_root(i);
  const Anchor a = p.root(tesmara_note_cmx(n).inner);
  return PlacedNote{n, p, a};
}

// The insecure first version, with cross-address transfers, and V3, without them.
inline constexpr BundleVersion kTesV1 = BundleVersion::tesmara(ProtocolVersion::InsecureV1);
inline constexpr BundleVersion kTesV3 = BundleVersion::tesmara(ProtocolVersion::V3);

inline Flags all_flags(BundleVersion v) {
  return Flags{true, true, !(v.value_pool == ValuePool::Tesmara && v.protocol_version == ProtocolVersion::V3)};
}

// Proofs of a fixed shape, for tests of everything around the proving system.
class FakeProver final : public ActionProver {
 public:
  explicit FakeProver(std::uint8_t version) : version_(version) {}
  std::uint8_t circuit_version() const noexcept override { return version_; }
  platform::Result<std::vector<std::uint8_t>, ProofCreationError> create_proof(std::span<const ActionWitness> c,
                                                                             std::span<const ActionInstance>,
                                                                             reddsa::RandomSource&) const override {
    return std::vector<std::uint8_t>(c.size(), 0xAB);
  }

 private:
  std::uint8_t version_;
};

}  // namespace tesmara::test
