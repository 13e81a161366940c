// Constant-time check of the secret paths, run under Valgrind's memcheck by CTest
// (brelm_constant_time_valgrind): every secret is marked undefined, so memcheck reports each branch and
// memory index that depends on one. Values that are public by design (public keys, signatures,
// addresses, the shared secret handed to the caller) are marked defined before anything looks at them.
//   valgrind --error-exitcode=1 <build>/bin/brelm_ct_check [section]
// Sections: velmont-keys tesmara-keys tesmara-raw-address tesmara-note-commitment note-diversifiers reddsa bip32 scalar-mul marso-field-inverse
// bls-scalar-field bls-base-field
// bls-final-exponentiation mlkem (all by default), and
// deliberate-leak, which must fail. Known reports are suppressed, each with its reason, in ct_check.supp.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "bls12_381/fp.hpp"
#include "bls12_381/pairing.hpp"
#include "bls12_381/scalar.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"
#include "marso_curves/curves.hpp"
#include "platform/bip32.hpp"
#include "platform/mlkem.hpp"
#include "reddsa/reddsa.hpp"
#include "corvantile/corvantile.hpp"
#include "tesmara/address.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "velmont_crypto/keys.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "velmont_crypto/primitives.hpp"

namespace {

template <class T>
void secret(T& v) {
  VALGRIND_MAKE_MEM_UNDEFINED(&v, sizeof v);
}
void secret_bytes(void* p, std::size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
template <class T>
void published(const T& v) {
  VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
}
void published_bytes(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

template <std::size_t N>
std::array<std::uint8_t, N> pattern(std::uint8_t mul, std::uint8_t add) {
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(i * mul + add);
  return a;
}

bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "brelm_ct_check: %s\n", what);
  return ok;
}

// Spending key -> expanded key -> full viewing key bytes.
bool velmont_keys() {
  auto sk = pattern<32>(29, 3);
  secret(sk);
  auto expanded = velmont_crypto::velmont_expand_spending_key(sk);
  published(expanded.has_value());
  if (!check(expanded.has_value(), "velmont key expansion failed")) return false;
  auto fvk = velmont_crypto::velmont_fvk_to_bytes(velmont_crypto::velmont_fvk_from_expanded(*expanded));
  published(fvk);
  return check(fvk != std::array<std::uint8_t, 96>{}, "velmont full viewing key is zero");
}

// Spending key -> full viewing key -> incoming viewing keys -> the first external and internal addresses.
bool tesmara_keys() {
  auto skb = pattern<32>(17, 5);
  secret(skb);
  auto sk = tesmara::tesmara_spending_key_from_bytes(skb);
  published(sk.has_value());
  if (!check(sk.has_value(), "tesmara spending key refused")) return false;
  const auto fvk = tesmara::tesmara_fvk_from_sk(*sk);
  auto fvk_bytes = tesmara::tesmara_fvk_to_bytes(fvk);
  published(fvk_bytes);
  auto addr = tesmara::tesmara_fvk_address_at(fvk, tesmara::DiversifierIndex::from_u64(0),
                                              tesmara::TesmaraKeyScope::External);
  auto addr_bytes = addr.to_raw_bytes();
  published(addr_bytes);
  // The internal scope derives its rivk from a PRF of the key and commits again.
  auto internal = tesmara::tesmara_fvk_address_at(fvk, tesmara::DiversifierIndex::from_u64(0),
                                                  tesmara::TesmaraKeyScope::Internal);
  auto internal_bytes = internal.to_raw_bytes();
  published(internal_bytes);
  return check(fvk_bytes != std::array<std::uint8_t, 96>{}, "tesmara full viewing key is zero") &&
         check(internal_bytes != addr_bytes, "tesmara internal address equals the external one");
}

// The commitment of a note whose every part is secret (recipient, its diversified base, value, rho, seed),
// of both versions, as a wallet computes it for a note it has just decrypted: only the commitment, which
// goes on chain as cmx, is published.
bool tesmara_note_commitment() {
  const auto sk = tesmara::tesmara_spending_key_from_bytes(pattern<32>(23, 9));
  if (!check(sk.has_value(), "tesmara spending key refused")) return false;
  auto rho_bytes = pattern<32>(7, 1);
  rho_bytes[31] &= 0x3f;  // below the field's modulus
  const auto rho = tesmara::Rho::from_bytes(rho_bytes);
  if (!check(rho.present.to_bool_vartime(), "tesmara rho refused")) return false;
  bool ok = true;
  for (const auto version : {tesmara::NoteVersion::V1, tesmara::NoteVersion::V2}) {
    tesmara::Note note{tesmara::tesmara_fvk_address_at(tesmara::tesmara_fvk_from_sk(*sk),
                                                       tesmara::DiversifierIndex::from_u64(3),
                                                       tesmara::TesmaraKeyScope::External),
                       tesmara::NoteValue::from_raw(1'234'567'890), rho.value,
                       tesmara::RandomSeed::from_bytes_unchecked(pattern<32>(31, 3)), version};
    tesmara::MoraviPoint g_d = note.recipient.g_d();
    const auto want = tesmara::tesmara_note_commitment_checked(note, g_d);
    secret(note);
    published(note.version);  // which rcm derivation: fixed by the transaction's version, public
    secret(g_d);
    auto got = tesmara::tesmara_note_commitment_checked(note, g_d);
    published(got);
    ok &= check(got.present.to_bool_vartime() && want.present.to_bool_vartime(), "tesmara note commitment absent");
    ok &= check(tesmara::tesmara_point_to_bytes_vartime(got.value) == tesmara::tesmara_point_to_bytes_vartime(want.value),
                "tesmara note commitment differs on secret inputs");
    // As a scan forms it: rho is the action's nullifier, public, and its words are read by index.
    published(note.rho);
    auto scanned = tesmara::tesmara_note_commitment_checked(note, g_d, tesmara::RhoIs::Public);
    published(scanned);
    ok &= check(scanned.present.to_bool_vartime() &&
                    tesmara::tesmara_point_to_bytes_vartime(scanned.value) ==
                        tesmara::tesmara_point_to_bytes_vartime(want.value),
                "tesmara note commitment with a public rho differs");
  }
  // Both generator scans on secret words (the hash takes the 256-bit one where the CPU has it), a count
  // that leaves the wide form's last block short.
  std::array<std::uint16_t, 11> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>((i * 389 + 7) % 1024);
  const auto table = corvantile::s_table();
  for (const bool wide : {false, true}) {
    if (wide && !corvantile::detail::have_wide_select()) {
      std::printf("tesmara-note-commitment: no AVX2 here, the portable generator scan only\n");
      continue;
    }
    std::array<std::uint16_t, 11> w = words;
    secret(w);
    std::array<marso_curves::MoraviAffine, 11> got{};
    corvantile::detail::select_generators(w, got.data(), wide);
    published(got);
    for (std::size_t i = 0; i < words.size(); ++i)
      ok &= check(got[i].x == table[words[i]].x && got[i].y == table[words[i]].y,
                  wide ? "wide generator scan picks a wrong entry" : "generator scan picks a wrong entry");
  }
  return ok;
}

// A received note's diversifier, secret (it tells which of the wallet's addresses was paid), hashed to its
// diversified base as trial decryption does in either pool: only the base's use in the note's checks
// follows, so it is published here to compare it with the address derivation's form.
bool note_diversifiers() {
  const auto sk = tesmara::tesmara_spending_key_from_bytes(pattern<32>(41, 13));
  if (!check(sk.has_value(), "tesmara spending key refused")) return false;
  const auto fvk = tesmara::tesmara_fvk_from_sk(*sk);
  bool ok = true;
  for (std::uint64_t j = 0; j < 3; ++j) {
    const tesmara::TesmaraAddress addr =
        tesmara::tesmara_fvk_address_at(fvk, tesmara::DiversifierIndex::from_u64(j), tesmara::TesmaraKeyScope::External);
    std::array<std::uint8_t, 11> d = addr.diversifier().bytes;
    const tesmara::Bytes32 want = tesmara::tesmara_point_to_bytes(tesmara::tesmara_diversify_hash_public(d));
    secret(d);
    tesmara::MoraviPoint g_d = tesmara::tesmara_diversify_hash(d);
    published(g_d);
    ok &= check(tesmara::tesmara_point_to_bytes(g_d) == want, "tesmara diversify hash differs on a secret diversifier");
    // The note's recipient rebuilt from its stored diversifier, as a wallet does to spend it.
    tesmara::Bytes32 pk_d = tesmara::tesmara_point_to_bytes(fvk.scoped_ivk(tesmara::TesmaraKeyScope::External)
                                                                .address(tesmara::Diversifier{d})
                                                                .pk_d());
    published(pk_d);
    ok &= check(pk_d == tesmara::tesmara_point_to_bytes(addr.pk_d()), "tesmara address of a secret diversifier differs");
  }
  // Velmont's diversify hash of a received note's diversifier (a group hash: BLAKE2s, a point decoding
  // by the scalar field's constant-time root, the cofactor). Whether d has a base is the note's
  // acceptance, published with the answer.
  const std::array<std::uint8_t, 11> vd_bytes{0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81, 0x92, 0xa3, 0xb4};
  for (std::uint8_t k = 0; k < 4; ++k) {
    std::array<std::uint8_t, 11> vd = vd_bytes;
    vd[0] = static_cast<std::uint8_t>(vd[0] + k);
    const auto want = velmont_crypto::velmont_diversify_hash(vd);
    secret(vd);
    auto got = velmont_crypto::velmont_diversify_hash(vd);
    published(got);
    ok &= check(got.has_value() == want.has_value() &&
                    (!want || ternak::ternak_point_to_bytes(got->p) == ternak::ternak_point_to_bytes(want->p)),
                "velmont diversify hash differs on a secret diversifier");
  }
  return ok;
}

// Raw-address transmission keys (a real one, the identity, non-canonical and small x coordinates) decoded
// from secret bytes: the validity is the only output, published once it is a choice.
bool tesmara_raw_address() {
  const auto sk = tesmara::tesmara_spending_key_from_bytes(pattern<32>(17, 5));
  if (!check(sk.has_value(), "tesmara spending key refused")) return false;
  const auto raw = tesmara::tesmara_fvk_address_at(tesmara::tesmara_fvk_from_sk(*sk),
                                                   tesmara::DiversifierIndex::from_u64(0),
                                                   tesmara::TesmaraKeyScope::External)
                       .to_raw_bytes();
  std::vector<tesmara::Bytes32> keys(7, tesmara::Bytes32{});
  std::copy(raw.begin() + 11, raw.end(), keys[0].begin());
  keys[2].fill(0xff);
  for (std::uint8_t x = 1; x <= 4; ++x) keys[2 + x][0] = x;
  bool ok = true;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool want = tesmara::tesmara_transmission_key_from_bytes(keys[i]).present.to_bool_vartime();
    auto hidden = keys[i];
    secret(hidden);
    const auto got = tesmara::tesmara_transmission_key_from_bytes(hidden);
    tesmara::Choice present = got.present;
    published(present);
    ok &= check(present.to_bool_vartime() == want, "tesmara raw address validity differs on secret bytes");
    ok &= check(i > 2 || want == (i == 0), "tesmara raw address validity is wrong");
  }
  return ok;
}

class SecretRandom final : public reddsa::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x3c + 7 * i);
    secret_bytes(out.data(), out.size());
  }
};

template <class C>
bool reddsa_sign() {
  (void)C::mul_base(reddsa::KeyKind::SpendAuth, C::scalar_from_u128(1, 0));  // tables from public data
  auto wide = pattern<64>(29, 1);
  auto sk_scalar = C::scalar_from_wide(wide);
  secret(sk_scalar);
  const auto sk = reddsa::SigningKey<C, reddsa::KeyKind::SpendAuth>::from_scalar(sk_scalar);
  SecretRandom rng;
  const std::vector<std::uint8_t> msg(32, 0x42);
  auto sig = sk.sign(msg, rng);
  published(sig);
  auto vk = sk.verification_key().bytes();
  published(vk);
  return check(reddsa::verify_bytes<C, reddsa::KeyKind::SpendAuth>(vk, msg, sig).ok(), "RedDSA signature fails");
}

// Master key from a seed, a hardened and a normal child, and the public key.
bool bip32() {
  auto seed = pattern<32>(13, 7);
  secret(seed);
  auto master = platform::bip32_master_key(seed);
  published(master.ok());
  if (!check(master.ok(), "BIP32 master key failed")) return false;
  auto hardened = platform::bip32_derive_private_child(master.value(), 0x80000000u | 44u);
  published(hardened.ok());
  if (!check(hardened.ok(), "BIP32 hardened child failed")) return false;
  auto child = platform::bip32_derive_private_child(hardened.value(), 1);
  published(child.ok());
  if (!check(child.ok(), "BIP32 child failed")) return false;
  auto pub = platform::bip32_public_key(child.value());
  published_bytes(&pub, sizeof pub);
  return check(pub.depth == 2, "BIP32 depth");
}

bool scalar_mul() {
  auto wide = pattern<64>(31, 9);
  auto k = marso_curves::Fq::from_uniform_bytes(wide);
  secret(k);
  auto p = marso_curves::moravi_point_mul(marso_curves::moravi_generator(), k);
  published(p);
  // The split form trial decryption uses: public tables, the secret recoded once and reused.
  const auto tables = marso_curves::moravi_mul_tables(marso_curves::moravi_generator());
  auto recoded = marso_curves::moravi_recode_scalar(k);
  auto q = marso_curves::moravi_point_mul_prepared(tables, recoded);
  published(q);
  // And with the affine tables a batch of ephemeral keys shares.
  const marso_curves::MoraviPoint base = marso_curves::moravi_generator();
  const auto affine = marso_curves::moravi_mul_tables_affine(std::span<const marso_curves::MoraviPoint>(&base, 1));
  auto qa = marso_curves::moravi_point_mul_prepared(affine[0], recoded);
  published(qa);
  // And with the comb tables a batch with several keys uses.
  const auto comb = marso_curves::moravi_comb_tables_affine(std::span<const marso_curves::MoraviPoint>(&base, 1));
  auto qc = marso_curves::moravi_point_mul_prepared(comb[0], recoded);
  published(qc);
  // And with the projective comb tables of a secret base (a note's diversified base, multiplied by ivk and esk).
  auto secret_base = marso_curves::moravi_point_mul(base, marso_curves::Fq::from_u64(7));
  secret(secret_base);
  const auto base_comb = marso_curves::moravi_comb_tables(secret_base);
  auto qs = marso_curves::moravi_point_mul_prepared(base_comb, recoded);
  published(qs);
  published(secret_base);
  const auto want_s = marso_curves::moravi_point_mul(secret_base, k);
  published(want_s);
  return check(marso_curves::moravi_point_to_affine(qs) == marso_curves::moravi_point_to_affine(want_s),
               "prepared scalar multiplication with projective comb tables of a secret base") &&
         check(!marso_curves::moravi_point_to_affine(p).to_bytes().empty(), "scalar multiplication") &&
         check(marso_curves::moravi_point_to_affine(p) == marso_curves::moravi_point_to_affine(q),
               "prepared scalar multiplication") &&
         check(marso_curves::moravi_point_to_affine(p) == marso_curves::moravi_point_to_affine(qa),
               "prepared scalar multiplication with affine tables") &&
         check(marso_curves::moravi_point_to_affine(p) == marso_curves::moravi_point_to_affine(qc),
               "prepared scalar multiplication with comb tables");
}

// The scalar field's product kernels (the MULX one where this CPU has it, and the portable one) on
// secret operands, then trial decryption's key agreement: a secret incoming viewing key times a public
// ephemeral key, through the embedded curve's point formulas over that field.
bool bls_scalar_field() {
  auto wa = pattern<64>(23, 5), wb = pattern<64>(41, 7);
  auto a = bls12_381::scalar_from_bytes_wide(wa), b = bls12_381::scalar_from_bytes_wide(wb);
  secret(a);
  secret(b);
  bls12_381::Scalar mp, sp;
  bls12_381::detail::scalar_mul_portable(mp.l, a.l, b.l);
  bls12_381::detail::scalar_square_portable(sp.l, a.l);
  bls12_381::Scalar m = a * b, sq = bls12_381::scalar_square(a);
  published(mp);
  published(sp);
  published(m);
  published(sq);
  bool ok = check(m == mp && sq == sp, "scalar field kernels disagree");
  // The inversion's fixed chain on the secret.
  auto inv = bls12_381::scalar_invert(a);
  bls12_381::Scalar unit = inv.value * a;
  published(inv);
  published(unit);
  ok &= check(inv.has_value() && unit == bls12_381::Scalar::one(), "scalar field inverse is wrong");
#ifndef BLS_NO_ADX_KERNELS
  // Valgrind runs MULX/ADX code but reports no ADX to the program, so under it the kernels are called
  // directly; otherwise only where the CPU has them.
  if (bls12_381::detail::kHaveMulxAdx || (RUNNING_ON_VALGRIND && __builtin_cpu_supports("bmi2"))) {
    auto mx = bls12_381::detail::scalar_mul_adx(a.l, b.l);
    auto sx = bls12_381::detail::scalar_square_adx(a.l);
    published(mx);
    published(sx);
    ok &= check(bls12_381::Scalar{{mx.l[0], mx.l[1], mx.l[2], mx.l[3]}} == mp &&
                    bls12_381::Scalar{{sx.l[0], sx.l[1], sx.l[2], sx.l[3]}} == sp,
                "scalar field MULX kernels disagree");
    // Both matrix updates of the inversion on the secret.
    const bls12_381::Scalar ix = bls12_381::detail::scalar_gcd_invert(a, true);
    const bls12_381::Scalar ip = bls12_381::detail::scalar_gcd_invert(a, false);
    published(ix);
    published(ip);
    ok &= check(ix == inv.value && ip == inv.value, "scalar field inversion kernels disagree");
  } else {
    std::printf("bls-scalar-field: no MULX here, portable kernels only\n");
  }
#endif
  // The square roots on the secret, and the decoding of a secret point's encoding (as nk, ak and pk_d
  // are decoded): the root of unity's logarithm by whole-table scans.
  const auto root = bls12_381::scalar_sqrt(a);
  const auto ratio = bls12_381::scalar_sqrt_ratio(a, b);
  const bls12_381::Choice root_ok =
      bls12_381::bls_scalar_ct_eq(bls12_381::scalar_square(root.root),
                                  bls12_381::scalar_conditional_select(bls12_381::Scalar::ROOT_OF_UNITY * a, a,
                                                                       root.is_square)) &
      bls12_381::bls_scalar_ct_eq(bls12_381::scalar_square(ratio.root) * b,
                                  bls12_381::scalar_conditional_select(bls12_381::Scalar::ROOT_OF_UNITY * a, a,
                                                                       ratio.is_square));
  published(root_ok);
  ok &= check(root_ok.to_bool_vartime(), "scalar field square roots are wrong");
  ternak::ExtendedPoint point = ternak::ExtendedPoint::identity();
  for (std::uint8_t v = 7; ternak::ternak_point_is_identity(point).to_bool_vartime(); ++v) {
    std::array<std::uint8_t, 32> enc{};
    enc[0] = v;
    const auto p = ternak::ternak_point_from_bytes(enc);
    if (p.has_value()) point = ternak::ternak_point_mul_by_cofactor(p.value);
  }
  auto point_bytes = ternak::ternak_point_to_bytes(point);
  const auto public_bytes = point_bytes;
  secret(point_bytes);
  auto decoded = ternak::ternak_subgroup_point_from_bytes(point_bytes);
  published(decoded);
  const auto decoded_bytes = ternak::ternak_point_to_bytes(decoded.value.p);
  ok &= check(decoded.has_value() && decoded_bytes == public_bytes, "secret point encoding does not decode");
  ternak::ExtendedPoint epk = ternak::ExtendedPoint::identity();
  for (std::uint8_t v = 2;; ++v) {  // a public point of the prime-order subgroup
    std::array<std::uint8_t, 32> enc{};
    enc[0] = v;
    auto p = ternak::ternak_point_from_bytes(enc);
    if (p.has_value()) {
      epk = ternak::ternak_point_mul_by_cofactor(p.value);
      break;
    }
  }
  auto ivk_bytes = pattern<64>(19, 3);
  secret(ivk_bytes);
  const auto ivk = velmont_crypto::velmont_prepare_ivk(ternak::ternak_scalar_from_wide(ivk_bytes));
  auto shared = velmont_crypto::velmont_ka_agree_prepared(ivk, velmont_crypto::velmont_prepare_base(epk));
  published(shared);
  // Trial decryption's agreements: a key prepared alone (projective table), in a batch (affine table) and
  // in a batch for several keys (split affine tables).
  const std::array<velmont_crypto::EphemeralKeyBytes, 1> keys{ternak::ternak_point_to_bytes(epk)};
  const auto batch = velmont_crypto::velmont_batch_prepare_epks(keys);
  const auto split = velmont_crypto::velmont_batch_prepare_epks(keys, 2);
  const auto alone = velmont_crypto::velmont_prepare_epk(epk, keys[0]);
  auto batch_shared = velmont_crypto::velmont_ka_agree_epk(ivk, *batch[0]);
  auto split_shared = velmont_crypto::velmont_ka_agree_epk(ivk, *split[0]);
  auto alone_shared = velmont_crypto::velmont_ka_agree_epk(ivk, alone);
  published(batch_shared);
  published(split_shared);
  published(alone_shared);
  ok &= check(batch_shared == shared && split_shared == shared && alone_shared == shared,
              "velmont prepared key agreements disagree");
  return ok && check(!ternak::ternak_point_is_identity(shared).to_bool_vartime(), "velmont key agreement");
}

// The base field's product and square (the MULX kernels, expanded inline, where this CPU has them or
// under Valgrind; the portable ones always) and its inversion on secret operands.
bool bls_base_field_inverse(const bls12_381::Fp381& a) {
  const auto inv = bls12_381::fp_invert(a);
  bls12_381::Fp381 product = a * inv.value;
  published(product);
  return check(product == bls12_381::Fp381::one(), "base field inverse is wrong");
}

// The square roots' fixed chains (Fp, and Fp2 through the norm) on a secret.
bool bls_base_field_roots(const bls12_381::Fp381& a) {
  const auto root = bls12_381::fp_sqrt(a);
  const auto root2 = bls12_381::fp2_sqrt(bls12_381::Fp2{a, a});
  // p = 3 mod 4: the power squares to a or to -a.
  const bls12_381::Fp381 sq = bls12_381::fp_square(root.value);
  bls12_381::Choice ok = bls12_381::fp_ct_eq(sq, a) | bls12_381::fp_ct_eq(sq, -a);
  published(root2);
  published(ok);
  return check(ok.to_bool_vartime(), "base field root is wrong");
}

bool bls_base_field() {
  bls12_381::Fp381 a{}, b{};
  const auto wa = pattern<48>(37, 11), wb = pattern<48>(19, 3);
  std::memcpy(a.l, wa.data(), 48);
  std::memcpy(b.l, wb.data(), 48);
  a.l[5] &= 0x0fffffffffffffffULL;  // below p: valid Montgomery forms
  b.l[5] &= 0x0fffffffffffffffULL;
  secret(a);
  secret(b);
  bls12_381::Fp381 mp, sp;
  bls12_381::detail::fp_mul_portable(mp.l, a.l, b.l);
  bls12_381::detail::fp_sqr_portable(sp.l, a.l);
  published(mp);
  published(sp);
#ifndef BLS_NO_ADX_KERNELS
  if (bls12_381::detail::kHaveMulxAdx || (RUNNING_ON_VALGRIND && __builtin_cpu_supports("bmi2"))) {
    auto mx = bls12_381::detail::fp_mul_adx(a.l, b.l);
    auto sx = bls12_381::detail::fp_sqr_adx(a.l);
    published(mx);
    published(sx);
    // Three squares in a row (multipliers taken two at a time) against the reducing square.
    bls12_381::Fp381 s3, w3 = bls12_381::fp_square(bls12_381::fp_square(bls12_381::fp_square(a)));
    bls12_381::detail::fp_sqr_n_unreduced_adx(s3.l, a.l, 3);
    const bls12_381::Choice s3_ok = bls12_381::fp_ct_eq(s3 * bls12_381::Fp381::one(), w3);  // s3 below 2p
    published(s3_ok);
    // Both matrix updates of the inversion on the secret.
    auto ix = bls12_381::detail::fp_gcd_invert(a, true);
    auto ip = bls12_381::detail::fp_gcd_invert(a, false);
    published(ix);
    published(ip);
    return check(std::memcmp(mx.l, mp.l, 48) == 0 && std::memcmp(sx.l, sp.l, 48) == 0 && s3_ok.to_bool_vartime(),
                 "base field MULX kernels disagree") &&
           check(std::memcmp(ix.l, ip.l, 48) == 0, "base field inversion kernels disagree") &&
           bls_base_field_inverse(a) && bls_base_field_roots(a);
  }
  std::printf("bls-base-field: no MULX here, portable kernels only\n");
#endif
  return bls_base_field_inverse(a) && bls_base_field_roots(a);
}

// The Fp2 product kernels against the lazily reduced product over base-field kernels.
bool bls_fp2_product() {
  bls12_381::Fp2 a{}, b{};
  const auto wa = pattern<96>(23, 5), wb = pattern<96>(41, 9);
  std::memcpy(&a, wa.data(), 96);
  std::memcpy(&b, wb.data(), 96);
  for (bls12_381::Fp381* c : {&a.c0, &a.c1, &b.c0, &b.c1}) c->l[5] &= 0x0fffffffffffffffULL;
  secret(a);
  secret(b);
  const bls12_381::Fp2 want = bls12_381::fp2_reduce_wide(bls12_381::fp2_mul_wide(a, b));
  published(want);
#ifndef BLS_NO_ADX_KERNELS
  if (bls12_381::detail::kHaveMulxAdx || (RUNNING_ON_VALGRIND && __builtin_cpu_supports("bmi2"))) {
    bls12_381::Fp2 got;
    bls12_381::detail::Fp2MulScratch s;
    bls12_381::detail::fp2_mul_c0_adx(got.c0.l, s, &a, &b);
    bls12_381::detail::fp2_mul_c1_adx(got.c1.l, s);
    published(got);
    return check(std::memcmp(&got, &want, 96) == 0, "Fp2 product kernels disagree");
  }
  std::printf("bls-fp2-product: no MULX here, portable kernels only\n");
#endif
  return true;
}

// The Miller value of the batched proof check depends on the verifier's secret coefficients.
bool bls_final_exponentiation() {
  bls12_381::Fp12 f{};
  bls12_381::Fp2* parts[] = {&f.c0.c0, &f.c0.c1, &f.c0.c2, &f.c1.c0, &f.c1.c1, &f.c1.c2};
  std::uint8_t mul = 41;
  for (auto* p : parts) {
    for (auto* c : {&p->c0, &p->c1}) {
      const auto w = pattern<48>(mul, static_cast<std::uint8_t>(mul + 5));
      std::memcpy(c->l, w.data(), 48);
      c->l[5] &= 0x0fffffffffffffffULL;
      mul = static_cast<std::uint8_t>(mul + 6);
    }
  }
  const bls12_381::Gt vartime = bls12_381::final_exponentiation_vartime({f});
  secret(f);
  bls12_381::Gt g = bls12_381::final_exponentiation({f});
  published(g);
  return check(bls12_381::gt_ct_eq(g, vartime).to_bool_vartime(), "constant-time final exponentiation differs");
}

// Decapsulation of a valid ciphertext and of a tampered one (the implicit-rejection path).
bool mlkem() {
  namespace kem = platform::mlkem768;
  const auto d = pattern<32>(3, 1), z = pattern<32>(5, 2), m = pattern<32>(7, 3);
  auto kp = kem::keygen_internal(d, z);
  auto enc = kem::encaps_internal(kp.ek, m);
  if (!check(enc.has_value(), "ML-KEM encapsulation failed")) return false;
  // dk = dk_pke (1152 bytes) || ek || H(ek) || z: the embedded encapsulation key and its hash are public.
  std::vector<std::uint8_t> dk = kp.dk;
  secret_bytes(dk.data(), 1152);
  secret_bytes(dk.data() + dk.size() - 32, 32);
  auto ss = kem::decaps(dk, enc->ciphertext);
  published(ss.has_value());
  if (!check(ss.has_value(), "ML-KEM decapsulation failed")) return false;
  published(*ss);
  bool ok = check(*ss == enc->shared_secret, "ML-KEM shared secrets differ");
  auto tampered = enc->ciphertext;
  tampered[5] ^= 1;
  auto rejected = kem::decaps(dk, tampered);
  published(rejected.has_value());
  if (rejected) published(*rejected);
  ok &= check(rejected.has_value() && *rejected != enc->shared_secret, "ML-KEM implicit rejection");
  return ok;
}

// The constant-time inversion of both Marso base fields, on a secret element and on a secret zero.
template <class F>
bool marso_field_inverse(std::uint8_t mul, std::uint8_t add) {
  F a = F::from_uniform_bytes(pattern<64>(mul, add));
  F zero = F::zero();
  secret(a);
  secret(zero);
  const auto inv = marso_curves::ct_invert(a);
  const auto none = marso_curves::ct_invert(zero);
  F product = a * inv.value;
  published(product);
  published(none);
  return check(product == F::one(), "marso field inverse is wrong") &&
         check(none.value == F::zero() && !none.present.to_bool_vartime(), "the inverse of zero is not none");
}

// Branches on a secret on purpose: the check must report it (brelm_constant_time_valgrind_detects).
bool deliberate_leak() {
  auto k = pattern<32>(11, 1);
  secret(k);
  volatile int sink = 0;
  if (k[3] & 1) sink = sink + 1;
  return true;
}

struct Section {
  const char* name;
  bool (*run)();
  bool by_default = true;
};
constexpr Section kSections[] = {
    {"velmont-keys", velmont_keys}, {"tesmara-keys", tesmara_keys}, {"tesmara-raw-address", tesmara_raw_address},
    {"tesmara-note-commitment", tesmara_note_commitment}, {"note-diversifiers", note_diversifiers},
    {"reddsa", [] { return reddsa_sign<reddsa::TernakCurve>() && reddsa_sign<reddsa::MoraviCurve>(); }},
    {"bip32", bip32},         {"scalar-mul", scalar_mul},
    {"marso-field-inverse",
     [] { return marso_field_inverse<marso_curves::Fp>(13, 7) && marso_field_inverse<marso_curves::Fq>(29, 5); }},  {"bls-scalar-field", bls_scalar_field},
    {"bls-base-field", bls_base_field}, {"bls-fp2-product", bls_fp2_product},
    {"bls-final-exponentiation", bls_final_exponentiation}, {"mlkem", mlkem},
    {"deliberate-leak", deliberate_leak, false},
};

}  // namespace

int main(int argc, char** argv) {
  int failed = 0, ran = 0;
  for (const auto& s : kSections) {
    if (argc > 1 ? std::string_view(argv[1]) != s.name : !s.by_default) continue;
    ++ran;
    const bool ok = s.run();
    std::printf("%s: %s\n", s.name, ok ? "ok" : "FAILED");
    failed += ok ? 0 : 1;
  }
  if (ran == 0) {
    std::fprintf(stderr, "brelm_ct_check: unknown section\n");
    return 2;
  }
  if (!RUNNING_ON_VALGRIND) std::printf("note: not under valgrind, so only the results were checked\n");
  return failed ? 1 : 0;
}
