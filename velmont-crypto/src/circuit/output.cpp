/*
 * Builds the constraints for one output. synthesize gathers the value bits, the encoding of g_d
 * and the bits of pk_d into one hash input, adds a blinding multiple of a fixed base to the hash
 * and exposes the u coordinate of the sum; epk is derived from the same g_d on the way. Absent
 * witnesses travel as empty optionals through the same calls. output_public_inputs lists the
 * public values, and its order has to stay in step with the order of exposure in synthesize.
 */
#include "velmont_crypto/circuit/output.hpp"

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "support.hpp"
#include "velmont_crypto/circuit/constants.hpp"
#include "velmont_crypto/circuit/pedersen_hash.hpp"

namespace velmont_crypto {

using namespace circuit_detail;
using karvel::WitnessBit;

OutputCircuit::~OutputCircuit() {
  // The wipe covers the value held inside the optional, so it must run before the member itself is
  // destroyed.
  if (commitment_randomness) platform::secure_wipe(&*commitment_randomness, sizeof(*commitment_randomness));
  if (esk) platform::secure_wipe(&*esk, sizeof(*esk));
}

R1csStatus OutputCircuit::synthesize(R1csConstraintSystem& cs) && {
  auto value_bits = value_commitment_gadget(cs, value_commitment_opening);
  if (!value_bits) return platform::err(value_bits.error());
  std::vector<CircuitBool> note_input = std::move(value_bits.value());

  std::optional<ternak::ExtendedPoint> g_d_point;
  if (payment_address) g_d_point = payment_address_g_d(*payment_address).p;
  auto g_d = TernakPointVar::allocate(cs, g_d_point);
  if (!g_d) return platform::err(g_d.error());
  // Without this, a g_d whose order divides 8 would be accepted and epk = [esk] g_d would take at
  // most eight values.
  if (auto st = g_d.value().check_not_small_order(cs); !st) return st;
  auto g_d_bits = g_d.value().encode_bits(cs);
  if (!g_d_bits) return platform::err(g_d_bits.error());
  note_input.insert(note_input.end(), g_d_bits.value().begin(), g_d_bits.value().end());

  // epk = [esk] g_d.
  auto esk_bits = ternak_scalar_bits_le(cs, esk);
  if (!esk_bits) return platform::err(esk_bits.error());
  auto epk = g_d.value().mul_bits(cs, esk_bits.value());
  if (!epk) return platform::err(epk.error());
  if (auto st = epk.value().expose(cs); !st) return st;

  // pk_d as the bits of its encoding, unchecked: v little-endian, then the parity of u.
  std::optional<Scalar> pk_v;
  std::optional<bool> pk_u_odd;
  if (payment_address) {
    auto a = ternak::ternak_point_to_affine(payment_address->pk_d().p);
    pk_v = a.v;
    // This parity must agree with the last bit that encode_bits produces for a point, since both
    // encodings enter the same hash.
    pk_u_odd = bls12_381::scalar_is_odd(a.u).to_bool_vartime();
  }
  auto v_bits = karvel::field_to_bools_le(cs, pk_v);
  if (!v_bits) return platform::err(v_bits.error());
  note_input.insert(note_input.end(), v_bits.value().begin(), v_bits.value().end());
  auto sign = WitnessBit::allocate(cs, pk_u_odd);
  if (!sign) return platform::err(sign.error());
  note_input.push_back(CircuitBool::plain(sign.value()));
  // Each point takes 255 bits for v and one for the parity of u, so two points fill 512 and the
  // value has the remaining 64. A different length would shift the hash windows and change the
  // commitment.
  if (note_input.size() != 576)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(note_input.size()) +
                    "\n right: 576");

  auto cm = pedersen_hash_gadget(cs, PedersenPersonalisation::note_commit(), note_input);
  if (!cm) return platform::err(cm.error());
  // The blinding is added outside the hash: the result is cm + [rcm] G, with G the base of the
  // note commitment table.
  auto rcm_bits = ternak_scalar_bits_le(cs, commitment_randomness);
  if (!rcm_bits) return platform::err(rcm_bits.error());
  auto rcm_point = fixed_base_mul(cs, note_commit_randomness_table(), rcm_bits.value());
  if (!rcm_point) return platform::err(rcm_point.error());
  auto full = cm.value().add(cs, rcm_point.value());
  if (!full) return platform::err(full.error());
  // The commitment is the u coordinate alone; v stays a private witness. It is exposed after epk,
  // as the last public input.
  return full.value().u().expose_as_input(cs);
}

std::array<Scalar, 5> output_public_inputs(const ternak::ExtendedPoint& cv, const ternak::ExtendedPoint& epk,
                                           const ternak::TernakBase& cmu) {
  // The circuit exposes affine u and v, so the extended points are normalised before they are
  // listed.
  auto c = ternak::ternak_point_to_affine(cv), e = ternak::ternak_point_to_affine(epk);
  return {c.u, c.v, e.u, e.v, cmu};
}

}  // namespace velmont_crypto
