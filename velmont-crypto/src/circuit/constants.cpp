/*
 * Supplies the curve constants that the circuit gadgets read: the factor linking the Edwards and
 * Montgomery forms, 3-bit window tables for six fixed bases, and the Pedersen window tables in
 * both forms. Each is built on first use inside a function-local static, so later calls return a
 * reference to the same object. Table points are computed in extended coordinates and normalised
 * in batches; the Pedersen ones then also pass through montgomery_from_edwards, which itself reads
 * montgomery_scale.
 */
#include "velmont_crypto/circuit/constants.hpp"
#include "platform/hex.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/panic.hpp"
#include "velmont_crypto/generators.hpp"

namespace velmont_crypto {

using ternak::ExtendedPoint;
using ternak::TernakAffinePoint;
using ternak::TernakBase;

const TernakBase& montgomery_scale() {
  static const TernakBase s = [] {
    static constexpr char kHex[] = "2762de61e862645e31de341e77d764e5ce4069703da88abd8f4535f7cf82b8d9";
    const auto be = platform::hex_decode(kHex);
    BRELM_ASSERT(be.ok() && be.value().size() == 32, "Montgomery scale is 32 bytes of hex");
    // The hex is written most significant byte first, while the scalar decoder takes the least
    // significant first, so the bytes are copied in reverse.
    std::array<std::uint8_t, 32> le{};
    std::copy(be.value().rbegin(), be.value().rend(), le.begin());
    auto r = bls12_381::scalar_from_canonical_bytes(le);
    BRELM_ASSERT(r.has_value(), "Montgomery scale is canonical");
    return r.value;
  }();
  return s;
}

// Maps (u, v) to x = (1 + v) / (1 - v) and y = scale * x / u. The identity (0, 1) has no affine
// Montgomery image and panics, so callers must not pass it.
CoordinatePair montgomery_from_edwards(const TernakAffinePoint& p) {
  if (p.v == TernakBase::one()) platform::panic("we never encounter the point at infinity");
  // On the curve u = 0 leaves only v = 1 or v = -1, and the first is already excluded. For v = -1
  // the formula gives x = 0 / 2 = 0 but y = 0 / 0, so (0, 0) is returned directly.
  if (bls12_381::scalar_is_zero(p.u).to_bool_vartime()) return {TernakBase::zero(), TernakBase::zero()};
  // Both inverses exist: v != 1 and u != 0.
  TernakBase x = (TernakBase::one() + p.v) * bls12_381::scalar_invert(TernakBase::one() - p.v).value;
  TernakBase y = x * bls12_381::scalar_invert(p.u).value * montgomery_scale();
  return {x, y};
}

// Fills t[w][k] with [k * 8^w] g, so a scalar cut into 3-bit digits is multiplied by adding one
// entry per window, with no doublings.
FixedBaseTable build_fixed_base_table(const ternak::SubgroupPoint& g) {
  // All 84 * 7 non-identity points first, then one batch normalisation.
  std::vector<ExtendedPoint> pts;
  pts.reserve(kFixedBaseWindows * 7);
  ExtendedPoint base = g.p;
  for (std::size_t w = 0; w < kFixedBaseWindows; ++w) {
    ternak::NielsPoint step = ternak::ternak_point_to_niels(base);
    ExtendedPoint cur = base;
    for (int k = 1; k < 8; ++k) {
      pts.push_back(cur);
      cur = ternak::ternak_point_add_niels(cur, step);
    }
    // The loop has added step seven times to a start of one base, so cur is already the next
    // window's base.
    base = cur;  // [8] base
  }
  std::vector<TernakAffinePoint> aff(pts.size());
  ternak::ternak_point_batch_normalize(pts, aff);
  FixedBaseTable t;
  for (std::size_t w = 0; w < kFixedBaseWindows; ++w) {
    // Digit 0 selects the identity (0, 1), which is written by hand because pts holds just digits
    // 1 to 7.
    t[w][0] = {TernakBase::zero(), TernakBase::one()};
    for (std::size_t k = 1; k < 8; ++k) {
      // The digit k is shifted by one in the flat array: t[2][3] comes from aff[16] and holds [3 *
      // 64] g.
      const auto& a = aff[w * 7 + (k - 1)];
      t[w][k] = {a.u, a.v};
    }
  }
  return t;
}

#define VELMONT_FIXED_TABLE(fn, gen)                                                     \
  const FixedBaseTable& fn() {                                                           \
    static const std::unique_ptr<const FixedBaseTable> t =                               \
        std::make_unique<const FixedBaseTable>(build_fixed_base_table(gen()));          \
    return *t;                                                                           \
  }
VELMONT_FIXED_TABLE(proof_key_table, GEN_PROOF_KEY)
VELMONT_FIXED_TABLE(note_commit_randomness_table, GEN_NOTE_COMMIT_RANDOMNESS)
VELMONT_FIXED_TABLE(nullifier_position_table, GEN_NULLIFIER_POSITION)
VELMONT_FIXED_TABLE(value_commit_value_table, GEN_VALUE_COMMIT_VALUE)
VELMONT_FIXED_TABLE(value_commit_randomness_table, GEN_VALUE_COMMIT_RANDOMNESS)
VELMONT_FIXED_TABLE(spending_key_table, GEN_SPENDING_KEY)
#undef VELMONT_FIXED_TABLE

namespace {
// Both tables hold the same points at the same [generator][window][entry] indices; precompute in
// the hash relies on that match.
struct PedersenTables {
  PedersenCircuitWindowTable montgomery;
  PedersenEdwardsWindowTable edwards;
};
const PedersenTables& pedersen_tables() {
  static const std::unique_ptr<const PedersenTables> tables = [] {
    auto t = std::make_unique<PedersenTables>();
    for (std::size_t i = 0; i < kPedersenCircuitGenerators; ++i) {
      std::vector<ExtendedPoint> pts;
      pts.reserve(kPedersenCircuitWindows * kPedersenCircuitWindowEntries);
      ExtendedPoint gen = PEDERSEN_GENERATORS()[i].p;
      for (std::size_t j = 0; j < kPedersenCircuitWindows; ++j) {
        ternak::NielsPoint step = ternak::ternak_point_to_niels(gen);
        ExtendedPoint g = gen;
        // Entry m is [m + 1] gen, starting at one and not zero, so no entry is chosen as the
        // identity.
        for (std::size_t m = 0; m < kPedersenCircuitWindowEntries; ++m) {
          pts.push_back(g);
          g = ternak::ternak_point_add_niels(g, step);
        }
        // Four doublings space the windows by 16. With digits of size 1 to 4, earlier windows sum
        // to at most 4 when the next contributes at least 16, which keeps the points of a
        // Montgomery addition distinct.
        for (int d = 0; d < 4; ++d) gen = ternak::ternak_point_double(gen);
      }
      std::vector<TernakAffinePoint> aff(pts.size());
      ternak::ternak_point_batch_normalize(pts, aff);
      for (std::size_t j = 0; j < kPedersenCircuitWindows; ++j)
        for (std::size_t m = 0; m < kPedersenCircuitWindowEntries; ++m) {
          const auto& e = aff[j * kPedersenCircuitWindowEntries + m];
          t->edwards[i][j][m] = e;
          t->montgomery[i][j][m] = montgomery_from_edwards(e);
        }
    }
    return std::unique_ptr<const PedersenTables>(std::move(t));
  }();
  return *tables;
}
}  // namespace

const PedersenCircuitWindowTable& pedersen_circuit_windows() { return pedersen_tables().montgomery; }
const PedersenEdwardsWindowTable& pedersen_circuit_windows_edwards() { return pedersen_tables().edwards; }

}  // namespace velmont_crypto
