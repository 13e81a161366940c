/*
 * Builds the constraints showing that the prover may spend a note, without revealing which one.
 * The synthesize step threads the same wires through its parts: the nk behind the ivk also keys
 * the nullifier, the value bits of cv also enter the note commitment, and the Merkle path bits
 * also give the position. Public inputs are exposed along the way, and spend_public_inputs must
 * list the verifier's values in that same order. Missing witnesses travel as empty optionals, and
 * a gadget's error ends the synthesis at once. A separate reader parses optional tree nodes from
 * bytes.
 */
#include "velmont_crypto/circuit/spend.hpp"

#include <string_view>

#include "karvel/gadgets/blake2s.hpp"
#include "karvel/gadgets/lookup.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "support.hpp"
#include "velmont_crypto/circuit/constants.hpp"
#include "velmont_crypto/circuit/pedersen_hash.hpp"

namespace velmont_crypto {

using namespace circuit_detail;
using karvel::NumCombination;
using karvel::WitnessBit;

namespace {

// Both strings are exactly the eight bytes of a BLAKE2s personalisation and keep the two hashes
// apart. Changing one changes the statement being proved.
constexpr std::string_view kIvkPersonalisation = "Dravoivk";
constexpr std::string_view kNfPersonalisation = "Dravo_nf";

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void append(std::vector<CircuitBool>& to, const std::vector<CircuitBool>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The lengths are fixed by the circuit's layout and not by the witness, so a mismatch is a
// programming error and panics instead of returning an error.
void check_length(const std::vector<CircuitBool>& bits, std::size_t want) {
  if (bits.size() != want)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(bits.size()) +
                    "\n right: " + std::to_string(want));
}

// The bytes are wiped in place and the optional stays engaged, so it must not be read as a value
// afterwards.
template <class T>
void wipe(std::optional<T>& v) {
  if (v) platform::secure_wipe(&*v, sizeof(T));
}

// Expands to several statements and declares both lhs and lhs_r in the current scope. It therefore
// needs braces under an if, and a name not yet used in that scope.
#define TRY(lhs, expr)                                \
  auto lhs##_r = (expr);                              \
  if (!lhs##_r) return platform::err(lhs##_r.error()); \
  auto lhs = std::move(lhs##_r.value())
#define TRY_STATUS(expr)                \
  do {                                  \
    auto st_ = (expr);                  \
    if (!st_) return platform::err(st_.error()); \
  } while (0)

}  // namespace

const ternak::SubgroupPoint& payment_address_g_d(const PaymentAddress& address) { return address.g_d(); }

// Exposes cv = [v] V + [rcv] R and returns the bits of v, so that the caller builds on the very
// wires that were committed to.
R1csResult<std::vector<CircuitBool>> value_commitment_gadget(R1csConstraintSystem& cs,
                                                            const std::optional<ValueCommitmentOpening>& opening) {
  std::optional<std::uint64_t> v;
  std::optional<ternak::TernakScalar> rcv;
  if (opening) {
    v = opening->value.inner();
    rcv = opening->randomness.rcv;
  }
  TRY(value_bits, karvel::u64_to_bools_le(cs, v));
  TRY(vpoint, fixed_base_mul(cs, value_commit_value_table(), value_bits));
  // Written out instead of using TRY so that the local copy of rcv is wiped before this call's
  // error is returned.
  auto rcv_bits_r = ternak_scalar_bits_le(cs, rcv);
  wipe(rcv);
  if (!rcv_bits_r) return platform::err(rcv_bits_r.error());
  TRY(rpoint, fixed_base_mul(cs, value_commit_randomness_table(), rcv_bits_r.value()));
  TRY(cv, vpoint.add(cs, rpoint));
  TRY_STATUS(cv.expose(cs));
  return value_bits;
}

SpendCircuit::~SpendCircuit() {
  wipe(commitment_randomness);
  wipe(ar);
}

R1csStatus SpendCircuit::synthesize(R1csConstraintSystem& cs) && {
  std::optional<ternak::ExtendedPoint> ak_point;
  std::optional<ternak::TernakScalar> nsk;
  if (proof_generation_key) {
    ak_point = proof_key_ak_point(*proof_generation_key);
    nsk = proof_generation_key->nsk;
  }
  // Spend authority: rk = ak + [alpha] G.
  TRY(ak, TernakPointVar::allocate(cs, ak_point));
  // A small-order ak would add only a small-order point to [alpha] G, and rk would no longer
  // depend on a secret key.
  TRY_STATUS(ak.check_not_small_order(cs));
  TRY(alpha_bits, ternak_scalar_bits_le(cs, ar));
  TRY(alpha_point, fixed_base_mul(cs, spending_key_table(), alpha_bits));
  TRY(rk, ak.add(cs, alpha_point));
  TRY_STATUS(rk.expose(cs));

  // nk = [nsk] H; ivk = CRH(ak, nk).
  auto nsk_bits_r = ternak_scalar_bits_le(cs, nsk);
  wipe(nsk);
  if (!nsk_bits_r) return platform::err(nsk_bits_r.error());
  TRY(nk, fixed_base_mul(cs, proof_key_table(), nsk_bits_r.value()));
  TRY(ivk_input, ak.encode_bits(cs));
  TRY(nk_bits, nk.encode_bits(cs));
  append(ivk_input, nk_bits);
  // Copying the wires of nk ties the nullifier to the key that also determines ivk, and through it
  // pk_d.
  std::vector<CircuitBool> nf_input = nk_bits;
  check_length(ivk_input, 512);
  check_length(nf_input, 256);
  TRY(ivk_bits, karvel::blake2s_personalized(cs, ivk_input, bytes_of(kIvkPersonalisation)));
  // Indices 0 to 250 stay and the last five of the 256 output bits are dropped.
  ivk_bits.erase(ivk_bits.begin() + 251, ivk_bits.end());  // the capacity of a Ternak scalar

  // The note's address: g_d of small order is refused, pk_d = [ivk] g_d.
  std::optional<ternak::ExtendedPoint> g_d_point;
  if (payment_address) g_d_point = payment_address_g_d(*payment_address).p;
  TRY(g_d, TernakPointVar::allocate(cs, g_d_point));
  TRY_STATUS(g_d.check_not_small_order(cs));
  // pk_d is computed and never witnessed, so the note commitment below can only open for an
  // address that belongs to this ivk.
  TRY(pk_d, g_d.mul_bits(cs, ivk_bits));

  TRY(value_bits, value_commitment_gadget(cs, value_commitment_opening));
  NumCombination value_sum = NumCombination::zero();
  {
    // The sum of 2^i times bit i: bits 1, 0, 1 give 1 + 4 = 5. With 64 bits it cannot wrap in the
    // field, so it is zero only for a zero value.
    Scalar coeff = Scalar::one();
    for (const auto& b : value_bits) {
      value_sum = std::move(value_sum).add_scaled_bool(one(), b, coeff);
      coeff = bls12_381::scalar_double(coeff);
    }
  }

  // Note commitment.
  std::vector<CircuitBool> note_input = value_bits;
  TRY(g_d_bits, g_d.encode_bits(cs));
  append(note_input, g_d_bits);
  TRY(pk_d_bits, pk_d.encode_bits(cs));
  append(note_input, pk_d_bits);
  // 64 value bits plus two point encodings of 256 bits each, in the order value, g_d, pk_d.
  check_length(note_input, 576);
  TRY(cm_hash, pedersen_hash_gadget(cs, PedersenPersonalisation::note_commit(), note_input));
  TRY(rcm_bits, ternak_scalar_bits_le(cs, commitment_randomness));
  TRY(rcm_point, fixed_base_mul(cs, note_commit_randomness_table(), rcm_bits));
  TRY(cm, cm_hash.add(cs, rcm_point));

  // Merkle path from cmu to the root.
  BRELM_ASSERT(auth_path.size() == kSpendTreeDepth, "an authentication path has 32 levels");
  WitnessNum cur = cm.u();
  std::vector<CircuitBool> position_bits;
  position_bits.reserve(kSpendTreeDepth);
  for (std::size_t i = 0; i < kSpendTreeDepth; ++i) {
    const auto& step = auth_path[i];
    std::optional<bool> is_right;
    std::optional<Scalar> sibling_value;
    // A missing step leaves both values empty, but the level is still built, so the number of
    // levels never depends on the witness.
    if (step) {
      is_right = step->is_right;
      sibling_value = step->sibling;
    }
    TRY(right_bit, WitnessBit::allocate(cs, is_right));
    CircuitBool cur_is_right = CircuitBool::plain(right_bit);
    // Level 0 comes first, so the bits are the leaf position in little-endian order: right turns
    // at levels 0 and 2 only mean position 5.
    position_bits.push_back(cur_is_right);
    TRY(sibling, WitnessNum::allocate(cs, [&]() { return need(sibling_value); }));
    TRY(ordered, WitnessNum::swap_if(cs, cur, sibling, cur_is_right));
    TRY(hash_input, ordered.first.decompose_le(cs));
    TRY(right_half, ordered.second.decompose_le(cs));
    append(hash_input, right_half);
    TRY(parent, pedersen_hash_gadget(cs, PedersenPersonalisation::merkle_level(i), hash_input));
    cur = parent.u();
  }

  // The root must be the anchor unless the note's value is zero.
  TRY(rt, WitnessNum::allocate(cs, [&]() { return need(anchor); }));
  // Enforces (cur - rt) * value = 0. A value of 5 forces cur to equal rt, while a value of 0
  // leaves rt free, so a zero-value note needs no real path.
  karvel::enforce_lcs(cs, lc({{cur.variable(), Scalar::one()}, {rt.variable(), -Scalar::one()}}),
                      value_sum.combination(), LinearCombination::zero());
  TRY_STATUS(rt.expose_as_input(cs));

  // Nullifier: PRF_nf(nk, cm + [position] J).
  TRY(pos_point, fixed_base_mul(cs, nullifier_position_table(), position_bits));
  TRY(rho, cm.add(cs, pos_point));
  TRY(rho_bits, rho.encode_bits(cs));
  append(nf_input, rho_bits);
  check_length(nf_input, 512);
  TRY(nf_bits, karvel::blake2s_personalized(cs, nf_input, bytes_of(kNfPersonalisation)));
  return karvel::pack_bits_into_inputs(cs, nf_bits);
}

std::array<Scalar, 7> spend_public_inputs(const ternak::ExtendedPoint& rk, const ternak::ExtendedPoint& cv,
                                          const ternak::TernakBase& anchor, std::span<const std::uint8_t, 32> nf) {
  auto r = ternak::ternak_point_to_affine(rk), c = ternak::ternak_point_to_affine(cv);
  std::array<std::uint8_t, 32> low{};
  for (int i = 0; i < 32; ++i) low[i] = nf[i];
  // The 256 nullifier bits do not fit one field element and are split 254 + 2. For nf[31] = 0xC5,
  // low[31] becomes 0x05 and hi becomes 3.
  low[31] &= 0x3f;  // bits 0..253
  Scalar lo = bls12_381::scalar_from_canonical_bytes(low).value;  // below 2^254 < q
  Scalar hi = bls12_381::scalar_from_u64((nf[31] >> 6) & 3);
  return {r.u, r.v, c.u, c.v, anchor, lo, hi};
}

// Advances the input only on success, by 1 byte for an absent node and 33 for a present one. On an
// error the span is left as it was.
NodeReadResult read_optional_node(std::span<const std::uint8_t>& in) {
  using Kind = karvel::IoErrorInfo::Kind;
  auto eof = [] { return platform::err(karvel::IoErrorInfo{Kind::UnexpectedEof, "failed to fill whole buffer"}); };
  if (in.empty()) return eof();
  std::uint8_t flag = in[0];
  if (flag == 0) {
    in = in.subspan(1);
    return std::optional<Node>();
  }
  if (flag != 1) return platform::err(karvel::IoErrorInfo{Kind::InvalidInput, "non-canonical presence flag"});
  if (in.size() < 33) return eof();
  std::array<std::uint8_t, 32> repr;
  for (int i = 0; i < 32; ++i) repr[i] = in[1 + i];
  if (!ternak::ternak_base_from_bytes(repr))
    return platform::err(karvel::IoErrorInfo{Kind::InvalidData, "Non-canonical encoding of Ternak base field value."});
  in = in.subspan(33);
  return std::optional<Node>(Node{repr});
}

}  // namespace velmont_crypto
